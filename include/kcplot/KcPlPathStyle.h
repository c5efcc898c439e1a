#pragma once
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

// The whole paint of one path: the brush that fills it, the stroke that outlines it, an
// optional transform, an opacity factor, an optional opacity mask and optional clip figures.
// Fill and stroke are shared with other owners and persisted as shared nodes.
//
// Its component also registers every brush class of the library.
class KCPLOT_API KcPlPathStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPathStyle);

public:
    KcPlPathStyle() {}

    // Each brush or stroke setter references the new node (if any) before it releases the old.
    void SetFill(KcPlBrush* fill) { m_fill = fill; }
    const KcPlBrush* GetFill() const { return m_fill.GetPtr(); }
    void SetStroke(KcPlStroke* stroke) { m_stroke = stroke; }
    const KcPlStroke* GetStroke() const { return m_stroke.GetPtr(); }
    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetTransform(double* values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }
    // Kept only within [0, 1]; anything else, NaN included, leaves the factor as it was.
    void SetOpacityFactor(double factor);
    double GetOpacityFactor() const { return m_opacity_factor; }
    void SetOpacityMask(KcPlBrush* mask) { m_opacity_mask = mask; }
    const KcPlBrush* GetOpacityMask() const { return m_opacity_mask.GetPtr(); }
    // Creates the style's figure list on first use and swaps contents with the caller's list:
    // the caller gets the previous figures back (none on the first call). When memory runs out
    // nothing changes.
    void SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures);
    // Null while no clip geometry was set.
    const KcURefPtrVector<KcPlPathFigure>* GetClipGeometry() const { return m_clip_geometry; }

protected:
    ~KcPlPathStyle() override;
    // Fill and stroke by identity, then by content; transforms by exact values; an absent
    // clip list equals an empty one.
    int EqualsImpl(const KcOglNode* other) const override;
    // Fill and stroke as shared nodes, the transform block, the opacity factor as a Float, the
    // mask as a node record, then a Nat32 figure count and each clip figure as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    // Data older than version 210 holds two legacy wide strings before the figure count; they
    // are read and dropped.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcUAutoRefPtr<KcPlBrush> m_fill;
    KcUAutoRefPtr<KcPlStroke> m_stroke;
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor = 1.0;
    KcUAutoRefPtr<KcPlBrush> m_opacity_mask;
    KcURefPtrVector<KcPlPathFigure>* m_clip_geometry = nullptr;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlPathStyle>;
