#pragma once
#include "kclinear/KcLBox2f.h"
#include "kcplot/KcPlFields.h"
#include "kcogl/KcOglGeometry.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;
class KcUReadStream;

// One drawable piece of a sheet: a representation (figures or text lines with their
// appearance) reached through a host geometry reference, the transform that places it, a
// transparency flag and a draw order number. Core shapes are made by the plot stream and never
// copied.
//
// Its component also registers the transform, the appearances and the representations.
class KCPLOT_API KcPlCoreShape : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlCoreShape);

public:
    // Not transparent, draw order 1, no transform, no geometry reference.
    KcPlCoreShape() {}

    // The new node (if any) is referenced before the previous one (if any) is released.
    void SetTransform(KcPlTransform* transform) { m_transform = transform; }
    const KcPlTransform* GetTransform() const { return m_transform.GetPtr(); }
    void SetGeomRef(KcOglGeomRef* geom_ref) { m_geom_ref = geom_ref; }
    KcOglGeomRef* GetGeomRef() { return m_geom_ref.GetPtr(); }
    const KcOglGeomRef* GetGeomRef() const { return m_geom_ref.GetPtr(); }
    void SetTransparency(bool transparency) { m_transparency = transparency; }
    bool GetIsTransparency() const { return m_transparency; }
    // For a path shape the number of figures it holds, for a text shape 1. Not persisted.
    void SetDrawOrderNum(int draw_order) { m_draw_order_num = draw_order; }
    int GetDrawOrderNum() const { return m_draw_order_num; }

    // Writes the representation's 2D bounds into the box (a path representation merges into
    // what the box holds, a text one replaces it), then maps the box by the transform when there
    // is one. Without a representation behind the geometry reference the box is left unchanged;
    // a null box does nothing.
    void CalcBoundingBox(KcLBox2f* box) const;

protected:
    KcPlCoreShape(const KcPlCoreShape&) = delete;
    KcPlCoreShape& operator=(const KcPlCoreShape&) = delete;
    // Releases the geometry reference, then the transform.
    ~KcPlCoreShape() override {}
    // A core shape equals no other node, not even one with the same contents.
    int EqualsImpl(const KcOglNode* other) const override;
    // The transparency as a Boolean, the transform as a node record, then the geometry of the
    // geometry reference as a node record (null without one). The draw order is not written.
    void WriteContents(KcUWriteStream* stream) const override;
    // A geometry read is given to a new geometry reference that the shape holds.
    void ReadContents(KcUReadStream* stream) override;

private:
    bool m_transparency = false;
    int m_draw_order_num = 1;
    KcUAutoRefPtr<KcPlTransform> m_transform;
    KcUAutoRefPtr<KcOglGeomRef> m_geom_ref;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlCoreShape>;
