#include "kcplot/KcPlSegment.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlSegment>;

// Narrowing a coordinate relies on IEEE singles: out-of-range values become infinities and NaNs
// stay NaNs, with no check in the conversion loop.
static_assert(std::numeric_limits<float>::is_iec559, "points need IEEE single precision");

namespace {
// Bytes of one persisted colour: red, green, blue, alpha.
constexpr size_t kColorBytes = 4;
// Colours are moved through the stream in blocks of this many.
constexpr size_t kColorBlock = 64;

KcPlSegmentOfPoints::ColorList* NewColorList()
{
    void* block = KcUMemory::Alloc(sizeof(KcPlSegmentOfPoints::ColorList), 1);
    return block ? new (block) KcPlSegmentOfPoints::ColorList() : nullptr;
}

void DeleteColorList(KcPlSegmentOfPoints::ColorList* colors)
{
    if (!colors)
        return;
    typedef KcPlSegmentOfPoints::ColorList ColorList;
    colors->~ColorList();
    KcUMemory::Dealloc(colors, sizeof(ColorList), 1);
}

// The colour list: a Nat32 count (0 for none), then each colour as four Nat8, moved in blocks.
// A count is checked against what remains before the list is made; colours up to the first
// stream error are kept.
struct ColorsPart {
    typedef KcPlSegmentOfPoints::ColorList ColorList;
    static void Write(KcUWriteStream* stream, const ColorList* colors)
    {
        const size_t count = colors ? colors->size() : 0;
        if (count > UINT32_MAX) {
            stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
            return;
        }
        stream->WriteNat32(static_cast<uint32_t>(count));
        uint8_t bytes[kColorBlock * kColorBytes];
        for (size_t first = 0; first < count; first += kColorBlock) {
            const size_t n = std::min(kColorBlock, count - first);
            for (size_t i = 0; i < n; ++i) {
                const KcPlColor& color = (*colors)[first + i];
                bytes[kColorBytes * i + 0] = color.Red();
                bytes[kColorBytes * i + 1] = color.Green();
                bytes[kColorBytes * i + 2] = color.Blue();
                bytes[kColorBytes * i + 3] = color.Alpha();
            }
            stream->WriteBytes(bytes, n * kColorBytes);
        }
    }
    static void Read(KcUReadStream* stream, ColorList*& field)
    {
        DeleteColorList(field);
        field = nullptr;
        // A failed point array ends the reading before the count.
        if (stream->IsError())
            return;
        const uint32_t count = stream->ReadCount(kColorBytes);
        if (stream->IsError() || count == 0)
            return;
        ColorList* colors = NewColorList();
        if (!colors) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return;
        }
        try {
            colors->reserve(count);
        } catch (const std::bad_alloc&) {
            DeleteColorList(colors);
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return;
        }
        field = colors;
        uint8_t bytes[kColorBlock * kColorBytes];
        for (size_t first = 0; first < count && !stream->IsError(); first += kColorBlock) {
            const size_t n = std::min<size_t>(kColorBlock, count - first);
            stream->ReadBytes(bytes, n * kColorBytes);
            // A block that failed was not read: the colours before it stay.
            if (stream->IsError())
                break;
            for (size_t i = 0; i < n; ++i) {
                // Reserved above: appending does not allocate.
                colors->push_back(KcPlColor(bytes[kColorBytes * i], bytes[kColorBytes * i + 1],
                                            bytes[kColorBytes * i + 2],
                                            bytes[kColorBytes * i + 3]));
            }
        }
    }
    static bool Equal(const ColorList* a, const ColorList* b)
    {
        if (!a || !b)
            return a == b;
        return *a == *b;
    }
    static int Rows() { return 2; }
};

// Counts beyond an int saturate: a segment read from a document may hold more points.
int SaturatedInt(uint64_t value)
{
    return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// A box accumulated in locals, with the NaN rule of KcLBox2f::ExtendBy (a NaN coordinate never
// replaces a bound), handed to the box once at the end.
struct BoundsAccumulator {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool any = false;

    void Add(double x, double y)
    {
        any = true;
        if (x < min_x)
            min_x = x;
        if (y < min_y)
            min_y = y;
        if (x > max_x)
            max_x = x;
        if (y > max_y)
            max_y = y;
    }
    void StoreIn(KcLBox2f* box) const
    {
        box->MakeEmpty();
        if (!any)
            return;
        box->ExtendBy(KcLPos2f(min_x, min_y));
        box->ExtendBy(KcLPos2f(max_x, max_y));
    }
};

// The parameters in (0, 1) where one axis of a cubic with coordinates p0..p3 has a zero
// derivative. Returns how many were stored (0 to 2).
int CubicExtremeParameters(double p0, double p1, double p2, double p3, double t[2])
{
    // The derivative divided by 3: a t^2 + b t + c.
    const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double b = 2.0 * (p0 - 2.0 * p1 + p2);
    const double c = p1 - p0;
    double candidates[2];
    int n = 0;
    if (a == 0.0) {
        if (b != 0.0)
            candidates[n++] = -c / b;
    } else {
        const double d = b * b - 4.0 * a * c;
        if (d >= 0.0) {
            const double root = std::sqrt(d);
            candidates[n++] = (root - b) / (2.0 * a);
            candidates[n++] = (-root - b) / (2.0 * a);
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // The ends are added on their own; a NaN fails both tests.
        if (candidates[i] > 0.0 && candidates[i] < 1.0)
            t[kept++] = candidates[i];
    }
    return kept;
}

void AddCubic(const float* p, BoundsAccumulator& bounds)
{
    const double x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3];
    const double x2 = p[4], y2 = p[5], x3 = p[6], y3 = p[7];
    double t[4];
    int n = CubicExtremeParameters(x0, x1, x2, x3, t);
    n += CubicExtremeParameters(y0, y1, y2, y3, t + n);
    for (int i = 0; i < n; ++i) {
        const double s = 1.0 - t[i];
        const double w0 = s * s * s;
        const double w1 = 3.0 * s * s * t[i];
        const double w2 = 3.0 * s * t[i] * t[i];
        const double w3 = t[i] * t[i] * t[i];
        bounds.Add(w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3, w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3);
    }
    bounds.Add(x0, y0);
    bounds.Add(x3, y3);
}

// The parameter in (0, 1) where one axis of a quadratic has a zero derivative, if any.
bool QuadraticExtremeParameter(double p0, double p1, double p2, double* t)
{
    const double a = p0 - 2.0 * p1 + p2;
    const double b = p1 - p0;
    if (a == 0.0)
        return false;
    const double candidate = -b / a;
    if (!(candidate > 0.0 && candidate < 1.0))
        return false;
    *t = candidate;
    return true;
}

void AddQuadratic(const float* p, BoundsAccumulator& bounds)
{
    const double x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3], x2 = p[4], y2 = p[5];
    double t[2];
    int n = 0;
    if (QuadraticExtremeParameter(x0, x1, x2, &t[n]))
        ++n;
    if (QuadraticExtremeParameter(y0, y1, y2, &t[n]))
        ++n;
    for (int i = 0; i < n; ++i) {
        const double s = 1.0 - t[i];
        const double w0 = s * s;
        const double w1 = 2.0 * s * t[i];
        const double w2 = t[i] * t[i];
        bounds.Add(w0 * x0 + w1 * x1 + w2 * x2, w0 * y0 + w1 * y1 + w2 * y2);
    }
    bounds.Add(x0, y0);
    bounds.Add(x2, y2);
}

// 32 per complete curve after the first, for curves of `step` new points each after a first
// curve of `first` points: 32 * ((N - first) / step) when positive, else 0.
int ChainComplexity(size_t points, size_t first, size_t step)
{
    if (points < first + step)
        return 0;
    return SaturatedInt(32u * static_cast<uint64_t>((points - first) / step));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KcPlSegment

KCPL_NODE_DEFINE_ABSTRACT(KcPlSegment, "KcPlSegment", KcOglNode)

bool KcPlSegment::operator==(const KcPlSegment& other) const
{
    return GetType() == other.GetType();
}

bool KcPlSegment::operator!=(const KcPlSegment& other) const { return !(*this == other); }

// Segments are not assigned by value: nothing is copied.
KcPlSegment& KcPlSegment::operator=(const KcPlSegment&) const
{
    return const_cast<KcPlSegment&>(*this);
}

void KcPlSegment::WriteContents(KcUWriteStream* stream) const { KcOglNode::WriteContents(stream); }

void KcPlSegment::ReadContents(KcUReadStream* stream) { KcOglNode::ReadContents(stream); }

// ---------------------------------------------------------------------------------------------
// KcPlSegmentOfPoints

KCPL_NODE_DEFINE_ABSTRACT(KcPlSegmentOfPoints, "KcPlSegmentOfPoints", KcPlSegment)

KcPlSegmentOfPoints::KcPlSegmentOfPoints() : m_colors(nullptr), m_stroked(false) {}

KcPlSegmentOfPoints::KcPlSegmentOfPoints(bool stroked, const KcUFloatVector& coords,
                                         const ColorList* colors)
    : m_colors(nullptr), m_stroked(stroked)
{
    SetCoordinates(coords.Data(), coords.Size());
    SetColors(colors);
}

KcPlSegmentOfPoints::KcPlSegmentOfPoints(bool stroked, const double* coords, size_t count,
                                         const ColorList* colors)
    : m_colors(nullptr), m_stroked(stroked)
{
    SetCoordinates(coords, count);
    SetColors(colors);
}

KcPlSegmentOfPoints::KcPlSegmentOfPoints(bool stroked, const KcPlSingleCoords& coords,
                                         const ColorList* colors)
    : m_colors(nullptr), m_stroked(stroked)
{
    SetCoordinates(coords);
    SetColors(colors);
}

KcPlSegmentOfPoints::~KcPlSegmentOfPoints() { DeleteColorList(m_colors); }

void KcPlSegmentOfPoints::SetCoordinates(const double* coords, size_t count)
{
    if (!coords || count == 0 || count % 2 != 0)
        return;
    // One allocation for all points; without it the segment has none.
    if (!m_points.SetNumUninitialised(count / 2))
        return;
    float* out = m_points.GetData();
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(coords[i]);
}

void KcPlSegmentOfPoints::SetCoordinates(const KcPlSingleCoords& coords)
{
    if (!coords.data || coords.count == 0 || coords.count % 2 != 0)
        return;
    if (!m_points.SetNumUninitialised(coords.count / 2))
        return;
    std::memcpy(m_points.GetData(), coords.data, coords.count * sizeof(float));
}

void KcPlSegmentOfPoints::PlacePoints(bool stroked, float* coords, size_t count)
{
    m_stroked = stroked;
    m_points.Place(count > 0 && count % 2 == 0 ? coords : nullptr, count / 2);
}

void KcPlSegmentOfPoints::SetColors(const ColorList* colors)
{
    if (!colors)
        return;
    ColorList* copy = NewColorList();
    if (!copy)
        return;
    try {
        copy->assign(colors->begin(), colors->end());
    } catch (const std::bad_alloc&) {
        DeleteColorList(copy);
        return;
    }
    m_colors = copy;
}

bool KcPlSegmentOfPoints::IsTransparent() const
{
    if (!m_colors)
        return false;
    for (const KcPlColor& color : *m_colors) {
        if (color.IsTransparent())
            return true;
    }
    return false;
}

int KcPlSegmentOfPoints::GetPointComplexity() const { return SaturatedInt(m_points.GetNum()); }

void KcPlSegmentOfPoints::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    BoundsAccumulator bounds;
    const float* p = m_points.GetData();
    const size_t n = m_points.GetNum();
    for (size_t i = 0; i < n; ++i)
        bounds.Add(p[2 * i], p[2 * i + 1]);
    bounds.StoreIn(box);
}

bool KcPlSegmentOfPoints::operator==(const KcPlSegmentOfPoints& other) const
{
    return GetType() == other.GetType() && EqualsImpl(&other) != 0;
}

// Points compare as singles: -0 equals 0, a NaN equals nothing.
template <class Archive, class... Self>
void KcPlSegmentOfPoints::Persist(Archive& a, Self&... s)
{
    a.Boolean("stroked", s.m_stroked...);
    a.Block("the points", s.m_points...);
    a.Custom("colour count", ColorsPart(), s.m_colors...);
}

KCPL_FIELDS_DEFINE(KcPlSegmentOfPoints, KcPlSegment)

// ---------------------------------------------------------------------------------------------
// Concrete point segments

KCPL_NODE_DEFINE(KcPlPointListSegment, "KcPlPointListSegment", KcPlSegmentOfPoints)

KCPL_NODE_DEFINE(KcPlPolyLineSegment, "KcPlPolyLineSegment", KcPlSegmentOfPoints)

KCPL_NODE_DEFINE(KcPlPolyBezierSegment, "KcPlPolyBezierSegment", KcPlSegmentOfPoints)

void KcPlPolyBezierSegment::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    BoundsAccumulator bounds;
    const float* p = GetPoints().GetData();
    const size_t n = GetPoints().GetNum();
    for (size_t i = 0; i + 3 < n; i += 3)
        AddCubic(p + 2 * i, bounds);
    bounds.StoreIn(box);
}

int KcPlPolyBezierSegment::GetPointComplexity() const
{
    return ChainComplexity(GetPoints().GetNum(), 4, 3);
}

KCPL_NODE_DEFINE(KcPlPolyQuadraticBezierSegment, "KcPlPolyQuadraticBezierSegment",
                 KcPlSegmentOfPoints)

void KcPlPolyQuadraticBezierSegment::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    BoundsAccumulator bounds;
    const float* p = GetPoints().GetData();
    const size_t n = GetPoints().GetNum();
    for (size_t i = 0; i + 2 < n; i += 2)
        AddQuadratic(p + 2 * i, bounds);
    bounds.StoreIn(box);
}

int KcPlPolyQuadraticBezierSegment::GetPointComplexity() const
{
    return ChainComplexity(GetPoints().GetNum(), 3, 2);
}

// Registered under KcPlSegment, not KcPlSegmentOfPoints, although it is stored like one.
KCPL_NODE_DEFINE(KcPlPolyTriangle, "KcPlPolyTriangle", KcPlSegment)
