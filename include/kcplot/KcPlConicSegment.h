#pragma once
#include "kclinear/KcLBox2f.h"
#include "kcplot/KcPlFields.h"
#include "kclinear/KcLVec2f.h"
#include "kcplot/KcPlSegment.h"

// The direction in which an arc runs from its start angle to its end angle. Only
// POSITIVE_SWEEP is tested for: every other value behaves as NEGATIVE_SWEEP (and is kept,
// persisted and compared as it is).
enum KtPlotArcSweepDirection : int {
    NEGATIVE_SWEEP = 0,
    POSITIVE_SWEEP = 1
};

// Part of a possibly rotated ellipse between two parameter angles (radians). With the unit axes
// u = (cos r, sin r) and v = (-sin r, cos r) of the rotation r, the point at angle t is
// centre + a cos t u + b sin t v, a the major and b the minor radius.
//
// Which part is drawn: both angles are reduced into [0, 2 pi) by whole turns; the arc runs from
// the reduced start angle in the sweep direction (increasing angles under POSITIVE_SWEEP,
// decreasing otherwise) until it meets the reduced end angle, so it never covers more than one
// turn. Equal reduced angles make the full ellipse: the default arc, from 0 to 2 pi, is the full
// ellipse in either direction. Bounds and complexity both measure this part.
class KCPLOT_API KcPlArcSegment : public KcPlSegment {
    KCPL_NODE_DECLARE_CREATABLE(KcPlArcSegment);

public:
    // Centre (0, 0), radii 0, angles 0 to 2 pi, rotation 0, POSITIVE_SWEEP, stroked.
    KcPlArcSegment();

    // Copies two doubles (x, y); a null pointer changes nothing.
    void SetCenterPoint(const double* center);
    const double (*GetCenterPoint() const)[2] { return &m_center; }
    void SetMajorRadius(double radius) { m_major_radius = radius; }
    double GetMajorRadius() const { return m_major_radius; }
    void SetMinorRadius(double radius) { m_minor_radius = radius; }
    double GetMinorRadius() const { return m_minor_radius; }
    void SetStartRadian(double angle) { m_start_radian = angle; }
    double GetStartRadian() const { return m_start_radian; }
    void SetEndRadian(double angle) { m_end_radian = angle; }
    double GetEndRadian() const { return m_end_radian; }
    void SetRotationRadian(double angle) { m_rotation_radian = angle; }
    double GetRotationRadian() const { return m_rotation_radian; }
    void SetSweepDirection(KtPlotArcSweepDirection direction) { m_sweep_direction = direction; }
    KtPlotArcSweepDirection GetSweepDirection() const { return m_sweep_direction; }
    void SetIsStroked(bool stroked) { m_stroked = stroked; }
    bool GetIsStroked() const override { return m_stroked; }

    // centre + (a cos s) u + (b sin s) v for the start angle s and the axes given, which are
    // used as they are (not normalised).
    KcLPos2f StartPoint(const KcLVec2f& u, const KcLVec2f& v) const;
    // The same at the end angle.
    KcLPos2f EndPoint(const KcLVec2f& u, const KcLVec2f& v) const;
    // The drawn part: from *start, the start angle reduced into [0, 2 pi), over *span radians
    // (up to 2 pi, a full turn when the reduced angles are equal) in the sweep direction. False,
    // with nothing written, when an angle is NaN or infinite (a full turn for the bounds and the
    // complexity).
    bool GetDrawnPart(double* start, double* span) const;

    SegmentType GetSegmentType() const override { return ARC_SEGMENT; }
    // The start and end points and every extreme of the ellipse on the x and y axes that lies on
    // the drawn part, with the axes taken from the rotation in single precision. With a radius
    // of exactly 0 only the start and end points count.
    void GetBounds(KcLBox2f* box) const override;
    // 1 + 32 times the fraction of a turn drawn, truncated: 33 for a full ellipse, 17 for a
    // half. An angle that is NaN or infinite counts as a full turn (33).
    int GetPointComplexity() const override;

    using KcPlSegment::operator==;
    using KcPlSegment::operator!=;
    // Every field equal; doubles exactly (a NaN never equals, 0 equals -0).
    bool operator==(const KcPlArcSegment& other) const;
    bool operator!=(const KcPlArcSegment& other) const { return !(*this == other); }

protected:
    ~KcPlArcSegment() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Seven Floats: centre x, centre y, major radius, minor radius, start angle, end angle,
    // rotation; the sweep direction as an Enum; stroked as a Boolean.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    // Whether the point at parameter angle `angle` lies on the drawn part.
    bool IsWithinBounds(double angle) const;

    double m_center[2];
    double m_major_radius;
    double m_minor_radius;
    double m_start_radian;
    double m_end_radian;
    double m_rotation_radian;
    KtPlotArcSweepDirection m_sweep_direction;
    bool m_stroked;

    KCPL_FIELDS_DECLARE();
};

// A full circle.
class KCPLOT_API KcPlCircleSegment : public KcPlSegment {
    KCPL_NODE_DECLARE_CREATABLE(KcPlCircleSegment);

public:
    // Centre (0, 0), radius 0, stroked.
    KcPlCircleSegment();

    // Copies two doubles (x, y); a null pointer changes nothing.
    void SetCenterPoint(const double* center);
    const double (*GetCenterPoint() const)[2] { return &m_center; }
    void SetRadius(double radius) { m_radius = radius; }
    double GetRadius() const { return m_radius; }
    void SetIsStroked(bool stroked) { m_stroked = stroked; }
    bool GetIsStroked() const override { return m_stroked; }

    SegmentType GetSegmentType() const override { return CIRCLE_SEGMENT; }
    // (x - r, y - r) to (x + r, y + r); a negative radius gives the same box.
    void GetBounds(KcLBox2f* box) const override;
    int GetPointComplexity() const override { return 32; }

    using KcPlSegment::operator==;
    using KcPlSegment::operator!=;
    bool operator==(const KcPlCircleSegment& other) const;
    bool operator!=(const KcPlCircleSegment& other) const { return !(*this == other); }

protected:
    ~KcPlCircleSegment() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Three Floats: centre x, centre y, radius; stroked as an Enum 0 or 1 (any non-zero value
    // reads as true).
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    double m_center[2];
    double m_radius;
    bool m_stroked;

    KCPL_FIELDS_DECLARE();
};

// A full, possibly rotated ellipse: the full turn of the arc's geometry.
class KCPLOT_API KcPlEllipseSegment : public KcPlSegment {
    KCPL_NODE_DECLARE_CREATABLE(KcPlEllipseSegment);

public:
    // Centre (0, 0), radii 0, rotation 0, stroked.
    KcPlEllipseSegment();

    // Copies two doubles (x, y); a null pointer changes nothing.
    void SetCenterPoint(const double* center);
    const double (*GetCenterPoint() const)[2] { return &m_center; }
    void SetMajorRadius(double radius) { m_major_radius = radius; }
    double GetMajorRadius() const { return m_major_radius; }
    void SetMinorRadius(double radius) { m_minor_radius = radius; }
    double GetMinorRadius() const { return m_minor_radius; }
    void SetRotationRadian(double angle) { m_rotation_radian = angle; }
    double GetRotationRadian() const { return m_rotation_radian; }
    void SetIsStroked(bool stroked) { m_stroked = stroked; }
    bool GetIsStroked() const override { return m_stroked; }

    SegmentType GetSegmentType() const override { return ELLIPSE_SEGMENT; }
    // The extremes on the x and y axes, with the axes taken from the rotation in single
    // precision; an axis on which the ellipse extends less than 1e-12 adds nothing.
    void GetBounds(KcLBox2f* box) const override;
    int GetPointComplexity() const override { return 32; }

    using KcPlSegment::operator==;
    using KcPlSegment::operator!=;
    bool operator==(const KcPlEllipseSegment& other) const;
    bool operator!=(const KcPlEllipseSegment& other) const { return !(*this == other); }

protected:
    ~KcPlEllipseSegment() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Five Floats: centre x, centre y, major radius, minor radius, rotation; stroked as an Enum
    // 0 or 1 (any non-zero value reads as true).
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    double m_center[2];
    double m_major_radius;
    double m_minor_radius;
    double m_rotation_radian;
    bool m_stroked;

    KCPL_FIELDS_DECLARE();
};
