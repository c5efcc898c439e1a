#ifndef KCLINEAR_KCLBOX2F_H
#define KCLINEAR_KCLBOX2F_H

#include "kclinear/KcLVec2f.h"

class KcLAffine2f;
class KcLMatrix2f;

// An axis-aligned 2D box given by its min and max corners.
//
// The empty box has min = +inf and max = -inf, so that extending it by any
// point yields exactly that point with no extra branch. A box whose min
// exceeds its max on either axis counts as empty; a box of a single point
// (min == max) does not.
class KcLBox2f {
public:
    KcLBox2f() { MakeEmpty(); }
    KcLBox2f(const KcLPos2f& min, const KcLPos2f& max) : min_(min), max_(max) {}
    KcLBox2f(double minx, double miny, double maxx, double maxy) : min_(minx, miny), max_(maxx, maxy) {}

    void MakeEmpty();
    bool IsEmpty() const { return min_.x() > max_.x() || min_.y() > max_.y(); }

    // Bounds are taken as given; passing min > max makes an empty box.
    void SetValue(double minx, double miny, double maxx, double maxy);
    void SetValue(const KcLPos2f& min, const KcLPos2f& max);

    const KcLPos2f& GetMin() const { return min_; }
    const KcLPos2f& GetMax() const { return max_; }

    // i in 0..3, counter-clockwise from min:
    // (minx,miny), (maxx,miny), (maxx,maxy), (minx,maxy).
    KcLPos2f GetCorner(int i) const;

    // Zero for an empty box rather than the -inf an unguarded max - min gives.
    KcLVec2f GetSize() const;
    // The origin for an empty box, where the unguarded midpoint would be NaN.
    KcLPos2f GetCenter() const;

    void ExtendBy(const KcLPos2f& p);
    // An empty box adds nothing.
    void ExtendBy(const KcLBox2f& box);

    // Shrinks to the overlap with box; no overlap leaves the box empty.
    // Boxes sharing only an edge overlap in a zero-width box.
    void Intersection(const KcLBox2f& box);
    KcLBox2f GetIntersection(const KcLBox2f& box) const;

    // Replaces the box with the axis-aligned bounds of its transformed
    // corners. An empty box stays empty.
    void Transform(const KcLAffine2f& transform);
    void Transform(const KcLMatrix2f& matrix);

    // Every empty box equals every other, whatever bounds it holds;
    // non-empty boxes compare exactly.
    bool operator==(const KcLBox2f& o) const;
    bool operator!=(const KcLBox2f& o) const { return !(*this == o); }

private:
    template <typename Map>
    void TransformCorners(const Map& map);

    KcLPos2f min_;
    KcLPos2f max_;
};

#endif // KCLINEAR_KCLBOX2F_H
