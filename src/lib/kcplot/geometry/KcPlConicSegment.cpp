#include "kcplot/KcPlConicSegment.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <cmath>
#include <limits>
#include "kcutil/KcUStream.h"

// The rotation is narrowed to single precision for bounds; IEEE singles make that defined for
// every double (out-of-range values become infinities).
static_assert(std::numeric_limits<float>::is_iec559, "conic bounds need IEEE single precision");

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// An axis on which the ellipse extends less than this adds nothing to a box.
constexpr double kMinAxisExtent = 1e-12;
constexpr int kFullTurnComplexity = 33;

// The unit axes of a rotation as bounds use them: the rotation, its cosine and its sine each
// rounded to single precision.
void SingleUnitAxes(double rotation, KcLVec2f* u, KcLVec2f* v)
{
    const float r = static_cast<float>(rotation);
    const double c = static_cast<float>(std::cos(static_cast<double>(r)));
    const double s = static_cast<float>(std::sin(static_cast<double>(r)));
    *u = KcLVec2f(c, s);
    *v = KcLVec2f(-s, c);
}

// The two points of the full ellipse centre + A cos t + B sin t that are extreme on axis k
// (0 = x, 1 = y), and the parameter angle of the maximum (the minimum lies half a turn on).
// False when the ellipse extends less than kMinAxisExtent on that axis.
bool AxisExtremes(const KcLPos2f& centre, const KcLVec2f& a, const KcLVec2f& b, int k,
                  KcLPos2f* min_point, KcLPos2f* max_point, double* max_angle)
{
    const double ak = a[k];
    const double bk = b[k];
    const double extent = std::sqrt(ak * ak + bk * bk);
    if (std::fabs(extent) < kMinAxisExtent)
        return false;
    const KcLVec2f offset(-(ak * a.x() + bk * b.x()) / extent,
                          -(ak * a.y() + bk * b.y()) / extent);
    *min_point = centre + offset;
    *max_point = centre - offset;
    // At t = atan2(bk, ak): cos t = ak / extent and sin t = bk / extent, which is the maximum.
    *max_angle = std::atan2(bk, ak);
    return true;
}

// Whole turns taken off a finite angle: the result lies in [0, 2 pi).
double ReduceAngle(double angle)
{
    double reduced = std::fmod(angle, kTwoPi);
    if (reduced < 0.0)
        reduced += kTwoPi;
    // A tiny negative remainder can round up to a whole turn.
    if (reduced >= kTwoPi)
        reduced = 0.0;
    return reduced;
}

// A double truncated toward zero into [low, high]; NaN gives if_nan. Keeps every conversion to
// int defined whatever the double holds.
int TruncateToInt(double value, int low, int high, int if_nan)
{
    if (std::isnan(value))
        return if_nan;
    if (value <= static_cast<double>(low))
        return low;
    if (value >= static_cast<double>(high))
        return high;
    return static_cast<int>(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KcPlArcSegment

KCPL_NODE_DEFINE(KcPlArcSegment, "KcPlArcSegment", KcPlSegment)

KcPlArcSegment::KcPlArcSegment()
    : m_center{0.0, 0.0}, m_major_radius(0.0), m_minor_radius(0.0), m_start_radian(0.0),
      m_end_radian(kTwoPi), m_rotation_radian(0.0), m_sweep_direction(POSITIVE_SWEEP),
      m_stroked(true)
{
}

void KcPlArcSegment::SetCenterPoint(const double* center)
{
    if (!center)
        return;
    m_center[0] = center[0];
    m_center[1] = center[1];
}

KcLPos2f KcPlArcSegment::StartPoint(const KcLVec2f& u, const KcLVec2f& v) const
{
    return KcLPos2f(m_center[0], m_center[1]) + u * (m_major_radius * std::cos(m_start_radian)) +
           v * (m_minor_radius * std::sin(m_start_radian));
}

KcLPos2f KcPlArcSegment::EndPoint(const KcLVec2f& u, const KcLVec2f& v) const
{
    return KcLPos2f(m_center[0], m_center[1]) + u * (m_major_radius * std::cos(m_end_radian)) +
           v * (m_minor_radius * std::sin(m_end_radian));
}

// The drawn part is measured on the angles reduced into [0, 2 pi), exactly as the complexity
// measures it, so that the box and the cost describe the same arc: from the start angle in the
// sweep direction to the end angle, a full turn when both reduce to the same angle. Undefined
// (NaN or infinite) angles count as a full turn, as in the complexity.
bool KcPlArcSegment::GetDrawnPart(double* start, double* span) const
{
    if (!std::isfinite(m_start_radian) || !std::isfinite(m_end_radian))
        return false;
    const double reduced_start = ReduceAngle(m_start_radian);
    const double reduced_end = ReduceAngle(m_end_radian);
    const double difference = std::fabs(reduced_start - reduced_end);
    const bool positive = m_sweep_direction == POSITIVE_SWEEP;
    const bool direct = positive ? reduced_start < reduced_end : reduced_start > reduced_end;
    // Equal reduced angles leave difference 0 and direct false: a full turn.
    if (start)
        *start = reduced_start;
    if (span)
        *span = direct ? difference : kTwoPi - difference;
    return true;
}

bool KcPlArcSegment::IsWithinBounds(double angle) const
{
    // A degenerate ellipse contributes only its start and end points.
    if (m_major_radius == 0.0 || m_minor_radius == 0.0)
        return false;
    double reduced_start = 0.0;
    double span = kTwoPi;
    if (!GetDrawnPart(&reduced_start, &span) || span >= kTwoPi)
        return true;
    const bool positive = m_sweep_direction == POSITIVE_SWEEP;
    const double from_start =
        ReduceAngle(positive ? angle - reduced_start : reduced_start - angle);
    return from_start <= span;
}

void KcPlArcSegment::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    KcLVec2f u, v;
    SingleUnitAxes(m_rotation_radian, &u, &v);
    box->ExtendBy(StartPoint(u, v));
    box->ExtendBy(EndPoint(u, v));
    const KcLPos2f centre(m_center[0], m_center[1]);
    const KcLVec2f a = u * m_major_radius;
    const KcLVec2f b = v * m_minor_radius;
    for (int k = 0; k < 2; ++k) {
        KcLPos2f min_point, max_point;
        double max_angle = 0.0;
        if (!AxisExtremes(centre, a, b, k, &min_point, &max_point, &max_angle))
            continue;
        if (IsWithinBounds(max_angle + kPi))
            box->ExtendBy(min_point);
        if (IsWithinBounds(max_angle))
            box->ExtendBy(max_point);
    }
}

int KcPlArcSegment::GetPointComplexity() const
{
    const double start = m_start_radian;
    const double end = m_end_radian;
    // Undefined angles: the cost of the full ellipse, never an undefined conversion.
    if (!std::isfinite(start) || !std::isfinite(end))
        return kFullTurnComplexity;
    const double reduced_start = ReduceAngle(start);
    const double reduced_end = ReduceAngle(end);
    const double difference = std::fabs(reduced_start - reduced_end);
    const bool positive = m_sweep_direction == POSITIVE_SWEEP;
    const bool direct = positive ? reduced_start < reduced_end : reduced_start > reduced_end;
    const double fraction = direct ? difference / kTwoPi : 1.0 - difference / kTwoPi;
    // The fraction lies in [0, 1]; the clamp only guards the conversion.
    return TruncateToInt(1.0 + 32.0 * fraction, 1, kFullTurnComplexity, kFullTurnComplexity);
}

bool KcPlArcSegment::operator==(const KcPlArcSegment& other) const
{
    return EqualsImpl(&other) != 0;
}

template <class Archive, class... Self>
void KcPlArcSegment::Persist(Archive& a, Self&... s)
{
    a.Float("centre x", s.m_center[0]...);
    a.Float("centre y", s.m_center[1]...);
    a.Float("major radius", s.m_major_radius...);
    a.Float("minor radius", s.m_minor_radius...);
    a.Float("start angle in radians", s.m_start_radian...);
    a.Float("end angle in radians", s.m_end_radian...);
    a.Float("rotation in radians", s.m_rotation_radian...);
    a.Enum("sweep direction", s.m_sweep_direction...);
    a.Boolean("stroked", s.m_stroked...);
}

KCPL_FIELDS_DEFINE(KcPlArcSegment, KcPlSegment)

// ---------------------------------------------------------------------------------------------
// KcPlCircleSegment

KCPL_NODE_DEFINE(KcPlCircleSegment, "KcPlCircleSegment", KcPlSegment)

KcPlCircleSegment::KcPlCircleSegment() : m_center{0.0, 0.0}, m_radius(0.0), m_stroked(true) {}

void KcPlCircleSegment::SetCenterPoint(const double* center)
{
    if (!center)
        return;
    m_center[0] = center[0];
    m_center[1] = center[1];
}

void KcPlCircleSegment::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    box->ExtendBy(KcLPos2f(m_center[0] - m_radius, m_center[1] - m_radius));
    box->ExtendBy(KcLPos2f(m_center[0] + m_radius, m_center[1] + m_radius));
}

bool KcPlCircleSegment::operator==(const KcPlCircleSegment& other) const
{
    return EqualsImpl(&other) != 0;
}

template <class Archive, class... Self>
void KcPlCircleSegment::Persist(Archive& a, Self&... s)
{
    a.Float("centre x", s.m_center[0]...);
    a.Float("centre y", s.m_center[1]...);
    a.Float("radius", s.m_radius...);
    a.BooleanEnum("stroked", s.m_stroked...);
}

KCPL_FIELDS_DEFINE(KcPlCircleSegment, KcPlSegment)

// ---------------------------------------------------------------------------------------------
// KcPlEllipseSegment

KCPL_NODE_DEFINE(KcPlEllipseSegment, "KcPlEllipseSegment", KcPlSegment)

KcPlEllipseSegment::KcPlEllipseSegment()
    : m_center{0.0, 0.0}, m_major_radius(0.0), m_minor_radius(0.0), m_rotation_radian(0.0),
      m_stroked(true)
{
}

void KcPlEllipseSegment::SetCenterPoint(const double* center)
{
    if (!center)
        return;
    m_center[0] = center[0];
    m_center[1] = center[1];
}

void KcPlEllipseSegment::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    KcLVec2f u, v;
    SingleUnitAxes(m_rotation_radian, &u, &v);
    const KcLPos2f centre(m_center[0], m_center[1]);
    const KcLVec2f a = u * m_major_radius;
    const KcLVec2f b = v * m_minor_radius;
    for (int k = 0; k < 2; ++k) {
        KcLPos2f min_point, max_point;
        double max_angle = 0.0;
        if (!AxisExtremes(centre, a, b, k, &min_point, &max_point, &max_angle))
            continue;
        box->ExtendBy(min_point);
        box->ExtendBy(max_point);
    }
}

bool KcPlEllipseSegment::operator==(const KcPlEllipseSegment& other) const
{
    return EqualsImpl(&other) != 0;
}

template <class Archive, class... Self>
void KcPlEllipseSegment::Persist(Archive& a, Self&... s)
{
    a.Float("centre x", s.m_center[0]...);
    a.Float("centre y", s.m_center[1]...);
    a.Float("major radius", s.m_major_radius...);
    a.Float("minor radius", s.m_minor_radius...);
    a.Float("rotation in radians", s.m_rotation_radian...);
    a.BooleanEnum("stroked", s.m_stroked...);
}

KCPL_FIELDS_DEFINE(KcPlEllipseSegment, KcPlSegment)
