#pragma once
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

// What a canvas gives the paths inside it: edge anti-aliasing, an optional transform, an
// opacity factor, an optional opacity mask and optional clip figures.
class KCPLOT_API KcPlCanvasStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlCanvasStyle);

public:
    KcPlCanvasStyle() {}

    void SetAntiAliasEdges(bool anti_alias) { m_anti_alias_edges = anti_alias; }
    bool GetAntiAliasEdges() const { return m_anti_alias_edges; }
    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetTransform(double* values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }
    // Kept only within [0, 1]; anything else, NaN included, leaves the factor as it was.
    void SetOpacityFactor(double factor);
    double GetOpacityFactor() const { return m_opacity_factor; }
    // The new brush (if any) is referenced before the old one (if any) is released.
    void SetOpacityMask(KcPlBrush* mask) { m_opacity_mask = mask; }
    const KcPlBrush* GetOpacityMask() const { return m_opacity_mask.GetPtr(); }
    // Creates the style's figure list on first use and swaps contents with the caller's list:
    // the caller gets the previous figures back (none on the first call). When memory runs out
    // nothing changes.
    void SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures);
    // Null while no clip geometry was set.
    const KcURefPtrVector<KcPlPathFigure>* GetClipGeometry() const { return m_clip_geometry; }

protected:
    ~KcPlCanvasStyle() override;
    // Transforms by exact values, the mask by identity and then by content; an absent clip
    // list equals an empty one.
    int EqualsImpl(const KcOglNode* other) const override;
    // Anti-aliasing as a Boolean, the transform block, the opacity factor as a Float, the mask
    // as a node record, then an Int32 figure count and each figure as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    // Data older than version 210 holds two legacy wide strings before the figure count; they
    // are read and dropped. A count of 0 or less leaves the clip geometry absent.
    void ReadContents(KcUReadStream* stream) override;

private:
    bool m_anti_alias_edges = false;
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor = 1.0;
    KcUAutoRefPtr<KcPlBrush> m_opacity_mask;
    KcURefPtrVector<KcPlPathFigure>* m_clip_geometry = nullptr;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlCanvasStyle>;
