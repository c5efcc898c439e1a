#pragma once
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlResource.h"
#include "kcplot/KcPlTransform.h"

// What a renderer keeps for a geometry brush between frames (a tile drawn once, say). The
// renderer derives from it; the library only holds the object and, through the virtual
// destructor, deletes it.
class KCPLOT_API KcPlCachedGeometryBrush {
public:
    virtual ~KcPlCachedGeometryBrush();

protected:
    KcPlCachedGeometryBrush() {}
    KcPlCachedGeometryBrush(const KcPlCachedGeometryBrush&) {}
    KcPlCachedGeometryBrush& operator=(const KcPlCachedGeometryBrush&) { return *this; }
};

// Fills an area with a tile of recorded drawing: the core shapes of a resource, mapped from a
// view source rectangle to a view destination rectangle and repeated by a tile mode. A renderer
// may attach a cached geometry brush, which the brush owns but neither persists nor compares.
// The component "KcPlGeometryBrush" registers the brush base, this class and KcPlResource.
class KCPLOT_API KcPlGeometryBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlGeometryBrush);

public:
    KcPlGeometryBrush();

    // Nine doubles row by row (KcPlOptionalMatrix); null changes nothing.
    void SetTransform(const double* transform);
    // The nine values, or null while absent.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }

    // Stored only within [0, 1]; NaN and everything else keep the old value.
    void SetOpacityFactor(double opacity_factor);
    double GetOpacityFactor() const { return m_opacity_factor; }

    // Origin (x, y) and size (width, height); both pairs are stored only when both sizes are
    // above 0 (NaN is not). Null arguments change nothing.
    void SetViewSource(const double* origin, const double* size);
    void SetViewDestination(const double* origin, const double* size);
    const double (*GetViewSourceOrigin() const)[2] { return &m_view_source_origin; }
    const double (*GetViewSourceSize() const)[2] { return &m_view_source_size; }
    const double (*GetViewDestinationOrigin() const)[2] { return &m_view_destination_origin; }
    const double (*GetViewDestinationSize() const)[2] { return &m_view_destination_size; }

    void SetTileMode(KtPlotBrushTileMode tile_mode) { m_tile_mode = tile_mode; }
    KtPlotBrushTileMode GetTileMode() const { return m_tile_mode; }
    void SetTileOffset(double tile_offset) { m_tile_offset = tile_offset; }
    double GetTileOffset() const { return m_tile_offset; }

    // The new resource (if any) gains a reference, the old one (if any) is released; null
    // clears it.
    void SetGeometryResource(KcPlResource* resource) { m_geometry_resource = resource; }
    const KcPlResource* GetGeometryResource() const { return m_geometry_resource.GetPtr(); }

    // The brush takes the object over and deletes it when the brush is destroyed. A different
    // object (or null) in place of the one held deletes the one held first; the one held again
    // changes nothing.
    void SetCachedGeometryBrush(KcPlCachedGeometryBrush* cached);
    const KcPlCachedGeometryBrush* GetCachedGeometryBrush() const { return m_cached; }

    Type GetBrushType() override { return GEOMETRY_BRUSH; }
    // True when the opacity factor is below 1.0 (or NaN, as a stream may hold). The resource's
    // shapes are not examined.
    bool IsTransparent() const override;

protected:
    // Deletes the cached geometry brush, then releases the resource.
    ~KcPlGeometryBrush() override;
    // Transform, opacity factor, the eight view values, tile mode and tile offset, all exactly;
    // the resource and the cached geometry brush take no part.
    int EqualsImpl(const KcOglNode* other) const override;
    // An optional matrix, nine Floats (opacity factor, view source origin and size, view
    // destination origin and size), the tile mode as an Enum, the tile offset as a Float, then
    // the resource as a node record. The cached geometry brush is not written.
    void WriteContents(KcUWriteStream* stream) const override;
    // The opacity factor and view values are stored as read, without the setters' checks; the
    // resource read replaces the one held.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor;
    double m_view_source_origin[2];
    double m_view_source_size[2];
    double m_view_destination_origin[2];
    double m_view_destination_size[2];
    KtPlotBrushTileMode m_tile_mode;
    double m_tile_offset;
    KcUAutoRefPtr<KcPlResource> m_geometry_resource;
    KcPlCachedGeometryBrush* m_cached;

    KCPL_FIELDS_DECLARE();
};
