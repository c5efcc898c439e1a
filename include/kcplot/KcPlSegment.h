#pragma once
#include <cstddef>
#include "kcplot/KcPlFields.h"
#include <vector>
#include "kclinear/KcLBox2f.h"
#include "kcogl/KcOglArray.h"
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUVector.h"

// One piece of a path figure. Segments are immutable once built or read.
class KCPLOT_API KcPlSegment : public KcOglNode {
    KCPL_NODE_DECLARE(KcPlSegment);

public:
    // Stored in files and switched on by renderers: the values never change.
    enum SegmentType {
        NO_SEGMENT = 0,
        POINT_LIST_SEGMENT = 1,
        POLY_LINE_SEGMENT = 2,
        POLY_BEZIER_SEGMENT = 3,
        POLY_QUADRATIC_BEZIER_SEGMENT = 4,
        CIRCLE_SEGMENT = 5,
        ELLIPSE_SEGMENT = 6,
        ARC_SEGMENT = 7,
        POLY_TRIANGLE_SEGMENT = 8
    };

    virtual SegmentType GetSegmentType() const = 0;
    // Empties the box, then extends it by the segment; a null box does nothing.
    virtual void GetBounds(KcLBox2f* box) const = 0;
    virtual bool GetIsStroked() const = 0;
    // The cost by which geometry is split and grouped.
    virtual int GetPointComplexity() const = 0;
    // Same registered class, whatever the contents.
    virtual bool operator==(const KcPlSegment& other) const;
    virtual bool operator!=(const KcPlSegment& other) const;

protected:
    KcPlSegment() {}
    ~KcPlSegment() override {}
    int EqualsImpl(const KcOglNode* other) const override = 0;
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlSegment(const KcPlSegment&) = delete;
    virtual KcPlSegment& operator=(const KcPlSegment&) const;
};

// Coordinates already in single precision: count floats x0, y0, x1, y1, ... at data. Builders
// that narrow as they collect hand them over in one copy.
struct KcPlSingleCoords {
    const float* data;
    size_t count;
};

// A segment stored as a list of points in single precision, with optional colours, one per
// point. Coordinates arrive as doubles x0, y0, x1, y1, ... and are narrowed to the nearest
// single-precision value (IEEE: a value beyond the single range becomes an infinity); every query
// widens them back exactly.
class KCPLOT_API KcPlSegmentOfPoints : public KcPlSegment {
    KCPL_NODE_DECLARE(KcPlSegmentOfPoints);

public:
    typedef std::vector<KcPlColor, KcUMemorySTLAllocSizeOf<KcPlColor>> ColorList;

    // No points, no colour list, not stroked.
    KcPlSegmentOfPoints();

    const KcOglArray2f& GetPoints() const { return m_points; }
    // The colour list, or null when the segment carries none. An empty list is a list.
    const ColorList* GetColors() const { return m_colors; }
    // True when a colour list is present, even an empty one.
    bool GetIsVertexColor() const { return m_colors != nullptr; }
    // True when a colour list is present and one of its colours has alpha below 255.
    bool IsTransparent() const;

    bool GetIsStroked() const override { return m_stroked; }
    // The number of points (at most INT_MAX).
    int GetPointComplexity() const override;
    // Every point.
    void GetBounds(KcLBox2f* box) const override;

    using KcPlSegment::operator==;
    using KcPlSegment::operator!=;
    // Same registered class, same stroked flag, the same points compared as singles (a NaN is
    // never equal) and the same colour list (both absent, or equal lengths and colours).
    virtual bool operator==(const KcPlSegmentOfPoints& other) const;
    bool operator!=(const KcPlSegmentOfPoints& other) const { return !(*this == other); }

protected:
    // An odd number of coordinates gives no points at all. A non-null colour list is copied,
    // also when it is empty; the number of colours is not checked against the points. When
    // memory runs out the segment is left without points, or without its colour list.
    KcPlSegmentOfPoints(bool stroked, const KcUFloatVector& coords, const ColorList* colors);
    // The same from count doubles at coords (x0, y0, x1, y1, ...), for builders that hold their
    // coordinates in a buffer of their own: the points are converted in one pass with one
    // allocation, and no KcUFloatVector is made. A null coords gives no points.
    KcPlSegmentOfPoints(bool stroked, const double* coords, size_t count,
                        const ColorList* colors);
    // The same from coordinates already in single precision: one allocation and one copy.
    KcPlSegmentOfPoints(bool stroked, const KcPlSingleCoords& coords, const ColorList* colors);
    ~KcPlSegmentOfPoints() override;
    // For a subclass that places its points in its own block: the segment, stroked or not,
    // holds the count / 2 points at coords, which live as long as it does and are never freed
    // by it. Only while building; an odd count gives no points.
    void PlacePoints(bool stroked, float* coords, size_t count);

    int EqualsImpl(const KcOglNode* other) const override;
    // Boolean stroked, the point array, Nat32 colour count (0 without a list), then four Nat8
    // red, green, blue, alpha per colour.
    void WriteContents(KcUWriteStream* stream) const override;
    // A colour count of 0 leaves the segment without a colour list. A count the stream cannot
    // hold fails it (TOO_LARGE) before anything is allocated; reading stops at the first error.
    void ReadContents(KcUReadStream* stream) override;

private:
    void SetCoordinates(const double* coords, size_t count);
    void SetCoordinates(const KcPlSingleCoords& coords);
    void SetColors(const ColorList* colors);

    KcOglArray2f m_points;
    ColorList* m_colors;
    bool m_stroked;

    KCPL_FIELDS_DECLARE();
};

// Loose points.
class KCPLOT_API KcPlPointListSegment : public KcPlSegmentOfPoints {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPointListSegment);

public:
    KcPlPointListSegment() {}
    KcPlPointListSegment(bool stroked, const KcUFloatVector& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    KcPlPointListSegment(bool stroked, const double* coords, size_t count,
                         const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, count, colors)
    {
    }
    KcPlPointListSegment(bool stroked, const KcPlSingleCoords& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    SegmentType GetSegmentType() const override { return POINT_LIST_SEGMENT; }

protected:
    ~KcPlPointListSegment() override {}
};

// A polyline through its points.
class KCPLOT_API KcPlPolyLineSegment : public KcPlSegmentOfPoints {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPolyLineSegment);

public:
    KcPlPolyLineSegment() {}
    KcPlPolyLineSegment(bool stroked, const KcUFloatVector& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    KcPlPolyLineSegment(bool stroked, const double* coords, size_t count,
                        const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, count, colors)
    {
    }
    KcPlPolyLineSegment(bool stroked, const KcPlSingleCoords& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    SegmentType GetSegmentType() const override { return POLY_LINE_SEGMENT; }

protected:
    ~KcPlPolyLineSegment() override {}
};

// A chain of cubic curves (P0, P1, P2, P3), (P3, P4, P5, P6), ...; points after the last
// complete curve take no part in the bounds. Carries no colours.
class KCPLOT_API KcPlPolyBezierSegment : public KcPlSegmentOfPoints {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPolyBezierSegment);

public:
    KcPlPolyBezierSegment() {}
    KcPlPolyBezierSegment(bool stroked, const KcUFloatVector& coords)
        : KcPlSegmentOfPoints(stroked, coords, nullptr)
    {
    }
    KcPlPolyBezierSegment(bool stroked, const double* coords, size_t count)
        : KcPlSegmentOfPoints(stroked, coords, count, nullptr)
    {
    }
    KcPlPolyBezierSegment(bool stroked, const KcPlSingleCoords& coords)
        : KcPlSegmentOfPoints(stroked, coords, nullptr)
    {
    }
    SegmentType GetSegmentType() const override { return POLY_BEZIER_SEGMENT; }
    // The end points of each curve and its extremes on each axis, found from the roots of its
    // derivative; inner control points only count where the curve reaches them.
    void GetBounds(KcLBox2f* box) const override;
    // 32 for every curve after the first: 32 * ((N - 4) / 3), or 0 when not positive.
    int GetPointComplexity() const override;

protected:
    ~KcPlPolyBezierSegment() override {}
};

// A chain of quadratic curves (P0, P1, P2), (P2, P3, P4), ... Carries no colours.
class KCPLOT_API KcPlPolyQuadraticBezierSegment : public KcPlSegmentOfPoints {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPolyQuadraticBezierSegment);

public:
    KcPlPolyQuadraticBezierSegment() {}
    KcPlPolyQuadraticBezierSegment(bool stroked, const KcUFloatVector& coords)
        : KcPlSegmentOfPoints(stroked, coords, nullptr)
    {
    }
    KcPlPolyQuadraticBezierSegment(bool stroked, const double* coords, size_t count)
        : KcPlSegmentOfPoints(stroked, coords, count, nullptr)
    {
    }
    KcPlPolyQuadraticBezierSegment(bool stroked, const KcPlSingleCoords& coords)
        : KcPlSegmentOfPoints(stroked, coords, nullptr)
    {
    }
    SegmentType GetSegmentType() const override { return POLY_QUADRATIC_BEZIER_SEGMENT; }
    // The end points of each curve and its extreme on each axis.
    void GetBounds(KcLBox2f* box) const override;
    // 32 * ((N - 3) / 2), or 0 when not positive.
    int GetPointComplexity() const override;

protected:
    ~KcPlPolyQuadraticBezierSegment() override {}
};

// The vertices of filled triangles, grouped by the renderer. Never stroked: the flag it was
// given is kept, persisted and compared, but GetIsStroked reports false. Registered directly
// under KcPlSegment although it is stored like the other point segments.
class KCPLOT_API KcPlPolyTriangle : public KcPlSegmentOfPoints {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPolyTriangle);

public:
    KcPlPolyTriangle() {}
    KcPlPolyTriangle(bool stroked, const KcUFloatVector& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    KcPlPolyTriangle(bool stroked, const double* coords, size_t count, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, count, colors)
    {
    }
    KcPlPolyTriangle(bool stroked, const KcPlSingleCoords& coords, const ColorList* colors)
        : KcPlSegmentOfPoints(stroked, coords, colors)
    {
    }
    SegmentType GetSegmentType() const override { return POLY_TRIANGLE_SEGMENT; }
    bool GetIsStroked() const override { return false; }

protected:
    ~KcPlPolyTriangle() override {}
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlSegment>;
