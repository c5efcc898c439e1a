#include "kclinear/KcLBox2f.h"

#include "kclinear/KcLAffine2f.h"
#include "kclinear/KcLMatrix2f.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

void KcLBox2f::MakeEmpty()
{
    min_.SetValue(kInfinity, kInfinity);
    max_.SetValue(-kInfinity, -kInfinity);
}

void KcLBox2f::SetValue(double minx, double miny, double maxx, double maxy)
{
    min_.SetValue(minx, miny);
    max_.SetValue(maxx, maxy);
}

void KcLBox2f::SetValue(const KcLPos2f& min, const KcLPos2f& max)
{
    min_ = min;
    max_ = max;
}

KcLPos2f KcLBox2f::GetCorner(int i) const
{
    assert(i >= 0 && i < 4);
    switch (i) {
    case 0: return min_;
    case 1: return KcLPos2f(max_.x(), min_.y());
    case 2: return max_;
    default: return KcLPos2f(min_.x(), max_.y());
    }
}

KcLVec2f KcLBox2f::GetSize() const
{
    if (IsEmpty())
        return KcLVec2f();
    return max_ - min_;
}

KcLPos2f KcLBox2f::GetCenter() const
{
    if (IsEmpty())
        return KcLPos2f();
    return min_ + (max_ - min_) * 0.5;
}

void KcLBox2f::ExtendBy(const KcLPos2f& p)
{
    min_.SetValue(std::min(min_.x(), p.x()), std::min(min_.y(), p.y()));
    max_.SetValue(std::max(max_.x(), p.x()), std::max(max_.y(), p.y()));
}

void KcLBox2f::ExtendBy(const KcLBox2f& box)
{
    // Checked explicitly: an empty box that is empty on one axis only still
    // holds finite bounds on the other, which would leak in.
    if (box.IsEmpty())
        return;
    ExtendBy(box.min_);
    ExtendBy(box.max_);
}

void KcLBox2f::Intersection(const KcLBox2f& box)
{
    min_.SetValue(std::max(min_.x(), box.min_.x()), std::max(min_.y(), box.min_.y()));
    max_.SetValue(std::min(max_.x(), box.max_.x()), std::min(max_.y(), box.max_.y()));
    // Normalise so that the result is the canonical empty box, not an
    // inverted one that would still report a meaningful-looking min/max.
    if (IsEmpty())
        MakeEmpty();
}

KcLBox2f KcLBox2f::GetIntersection(const KcLBox2f& box) const
{
    KcLBox2f result(*this);
    result.Intersection(box);
    return result;
}

template <typename Map>
void KcLBox2f::TransformCorners(const Map& map)
{
    if (IsEmpty())
        return;
    // Under rotation or skew the image of min/max alone is not enough;
    // all four corners are needed to bound the transformed parallelogram.
    const KcLBox2f source(*this);
    MakeEmpty();
    for (int i = 0; i < 4; ++i)
        ExtendBy(map.Apply(source.GetCorner(i)));
}

void KcLBox2f::Transform(const KcLAffine2f& transform)
{
    TransformCorners(transform);
}

void KcLBox2f::Transform(const KcLMatrix2f& matrix)
{
    TransformCorners(matrix);
}

bool KcLBox2f::operator==(const KcLBox2f& o) const
{
    const bool empty = IsEmpty();
    if (empty || o.IsEmpty())
        return empty == o.IsEmpty();
    return min_ == o.min_ && max_ == o.max_;
}
