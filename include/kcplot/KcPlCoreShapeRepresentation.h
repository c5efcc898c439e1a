#pragma once
#include "kclinear/KcLBox2f.h"
#include "kcplot/KcPlFields.h"
#include "kclinear/KcLMatrix3f.h"
#include "kclinear/KcLPrimitiveTypes.h"
#include "kcogl/KcOglBox3f.h"
#include "kcogl/KcOglGeometry.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlTextLine.h"
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;
class KcUReadStream;
class KcPlCachedGeometry;
class KcPlotGeomStatistic;

// The host geometry behind a core shape: a list of figures or of text lines painted with one
// appearance. It holds no triangles of its own; the installed tessellator builds a cached
// geometry at its level of detail, which the representation keeps, checks before every use and
// draws, picks and emits primitives through. Bounds, triangle count and primitive kinds are
// answered without building the cache when none is valid, through the tessellator's statistics
// pass.
//
// Its component ("KcPlGeomRef") also registers the text lines and the path figures with their
// segments. The persisted form holds no contents of the host geometry base, and never the cache.
class KCPLOT_API KcPlCoreShapeRepresentation : public KcOglGeometry {
    KCPL_NODE_DECLARE(KcPlCoreShapeRepresentation);

public:
    enum CoreShapeType {
        PATH_FIGURE_CORE_SHAPE = 0,
        TEXT_CORE_SHAPE = 1
    };

    // May be null.
    const KcPlAppearance* GetAppearance() const { return m_appearance.GetPtr(); }
    // The new appearance (if any) is referenced before the old one (if any) is released.
    void SetAppearance(KcPlAppearance* appearance) { m_appearance = appearance; }

    // May be null.
    const KcPlCachedGeometry* GetCachedGeometry() const { return m_cached_geometry; }
    KcPlCachedGeometry* EditCachedGeometry() { return m_cached_geometry; }
    // Only stores the pointer: the representation owns the new cache from then on, and whoever
    // replaces a cache disposes of the previous one. A tessellator, handed a const
    // representation, attaches its cache through a const_cast: representations are never
    // const objects.
    void SetCachedGeometry(KcPlCachedGeometry* cache) { m_cached_geometry = cache; }

    // Primitive kinds, 3D box and triangle count at once: from the cache when it is valid
    // (true), otherwise what the tessellator's statistics pass reports; false, with the
    // statistic untouched, when there is neither a valid cache nor a tessellator.
    bool CalcStatistics(KcPlotGeomStatistic* statistic) const;
    // Identity, or the world transform of the appearance's viewport style; a null matrix does
    // nothing.
    void GetWorldToModelSpaceTransform(KcLMatrix3f* matrix) const;

    // -- Host geometry. All drawing goes through the cache: no vertex arrays are offered. -----
    KcOglVertexArray* GetVertexArray(KcOglVertexArrayGenerator* generator, int* count) override;
    // Clears the cache, if one is attached.
    void ClearCachedData() override;
    void InvalidateCachedData() override;
    unsigned int GetVertexProps() const override;
    // Through the cache, tessellating first when it is not valid; nothing when that fails.
    void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) const override;
    // The numeric queries never tessellate: with a valid cache the host geometry answers from
    // it, otherwise the statistics pass does; with neither, an empty box, 0 and NONE.
    KcOglBox3f GetBoundingBox() override;
    unsigned int GetTris() const override;
    KcLPrimitiveTypes::Enum GetPrimitiveTypes() override;
    // The render state every representation sends first (multisample, then stencil and Gouraud
    // from the path style's fill and stroke); nothing when no cache can be made valid.
    void OGSRender(KcOglOGSContext* context) override;
    void PickFrustum(KcOglPickFrustumContext* context) override;

    // The shape's 2D bounds in its own coordinates.
    virtual void GetBoundingBox(KcLBox2f* box) const = 0;
    virtual CoreShapeType GetRepresentionType() const = 0;

protected:
    KcPlCoreShapeRepresentation() : m_cached_geometry(nullptr) {}
    // Destroys the cache and releases the appearance.
    ~KcPlCoreShapeRepresentation() override;
    int EqualsImpl(const KcOglNode* other) const override = 0;
    // The appearance as a node record; nothing of the host geometry base.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;
    // Hands the context to the cache, when one is attached.
    void RenderCache(KcOglOGSContext* context) const;

private:
    KcPlCoreShapeRepresentation(const KcPlCoreShapeRepresentation&) = delete;
    KcPlCoreShapeRepresentation& operator=(const KcPlCoreShapeRepresentation&) = delete;

    // The cache is attached, valid, and at the tessellator's level of detail; a cache at another
    // level is given the tessellator's level (which discards its geometry) and is not valid.
    bool IsValidCachedGeometry() const;
    // A valid cache, tessellating when needed; false when none can be had.
    bool ValidCachedGeometry() const;
    bool Tessellate() const;

    KcUAutoRefPtr<KcPlAppearance> m_appearance;
    KcPlCachedGeometry* m_cached_geometry;

    KCPL_FIELDS_DECLARE();
};

// A representation of path figures, in drawing order, painted with a path-figure appearance.
class KCPLOT_API KcPlCoreShapePathFigure : public KcPlCoreShapeRepresentation {
    KCPL_NODE_DECLARE_CREATABLE(KcPlCoreShapePathFigure);

public:
    KcPlCoreShapePathFigure() {}
    // Each figure gains a reference.
    explicit KcPlCoreShapePathFigure(const KcURefPtrVector<KcPlPathFigure>& figures)
        : m_figures(figures)
    {
    }

    const KcURefPtrVector<KcPlPathFigure>* GetRepresentation() const { return &m_figures; }

    // The shared render state, then the cache draws.
    void OGSRender(KcOglOGSContext* context) override;
    // Merges every figure's bounds into the box without emptying it first: an empty box gets the
    // figures' bounds alone, a non-empty one their union with it. A null box does nothing.
    void GetBoundingBox(KcLBox2f* box) const override;
    using KcPlCoreShapeRepresentation::GetBoundingBox;
    CoreShapeType GetRepresentionType() const override { return PATH_FIGURE_CORE_SHAPE; }

protected:
    ~KcPlCoreShapePathFigure() override {}
    // Figure lists equal position by position; the appearance takes no part.
    int EqualsImpl(const KcOglNode* other) const override;
    // The appearance, an Int32 figure count, each figure as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcURefPtrVector<KcPlPathFigure> m_figures;

    KCPL_FIELDS_DECLARE();
};

// A representation of text lines, in order, painted with a text appearance. The line list is
// optional: absent until the constructor or a read makes one.
class KCPLOT_API KcPlCoreShapeText : public KcPlCoreShapeRepresentation {
    KCPL_NODE_DECLARE_CREATABLE(KcPlCoreShapeText);

public:
    // No line list.
    KcPlCoreShapeText() : m_lines(nullptr) {}
    // A list of its own copied from the given one, each line gaining a reference. A null
    // argument, or a list that cannot be allocated, leaves the representation without one.
    explicit KcPlCoreShapeText(const KcURefPtrVector<KcPlTextLine>* lines);

    // May be null.
    const KcURefPtrVector<KcPlTextLine>* GetRepresentation() const { return m_lines; }

    // The shared render state, multisample again, then the cache draws.
    void OGSRender(KcOglOGSContext* context) override;
    // Empties the box, then merges each line's rectangle: its point and its size (a line without
    // bounds is as wide as its code units times the em height, and an em height high), mapped by
    // the text style's transform, then rotated about the origin by the style's rotation. With
    // clip figures the result is intersected with their bounds. Without a text style or lines
    // the box stays empty; a null box does nothing.
    void GetBoundingBox(KcLBox2f* box) const override;
    using KcPlCoreShapeRepresentation::GetBoundingBox;
    CoreShapeType GetRepresentionType() const override { return TEXT_CORE_SHAPE; }

protected:
    // Releases every line and frees the list.
    ~KcPlCoreShapeText() override;
    // The same list object (both absent included) is equal, exactly one absent is not,
    // otherwise lines equal position by position; the appearance takes no part.
    int EqualsImpl(const KcOglNode* other) const override;
    // The appearance, an Int32 line count (0 without a list), each line as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    // A count of 0 leaves the list absent.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcURefPtrVector<KcPlTextLine>* m_lines;

    KCPL_FIELDS_DECLARE();
};
