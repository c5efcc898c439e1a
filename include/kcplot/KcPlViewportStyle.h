#pragma once
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

// What a viewport gives the paths inside it: a world transform and optional clip figures.
class KCPLOT_API KcPlViewportStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlViewportStyle);

public:
    KcPlViewportStyle() {}

    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetWorldTransform(double* values) { m_world_transform.Set(values); }
    // The nine doubles, or null while no world transform was set.
    const double (*GetWorldTransform() const)[9] { return m_world_transform.Get(); }
    // Always null: a viewport has no transform besides its world transform.
    const double (*GetTransform() const)[9] { return nullptr; }
    // Creates the style's figure list on first use and swaps contents with the caller's list:
    // the caller gets the previous figures back (none on the first call). When memory runs out
    // nothing changes.
    void SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures);
    // Null while no clip geometry was set.
    const KcURefPtrVector<KcPlPathFigure>* GetClipGeometry() const { return m_clip_geometry; }

    // What owners of a viewport style compare with; null or a node of another class is unequal.
    virtual int Equals(const KcOglNode* other) const;

protected:
    ~KcPlViewportStyle() override;
    // Transforms by exact values; an absent clip list equals an empty one.
    int EqualsImpl(const KcOglNode* other) const override;
    // The world transform block, then a Nat32 figure count and each figure as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlOptionalMatrix m_world_transform;
    KcURefPtrVector<KcPlPathFigure>* m_clip_geometry = nullptr;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlViewportStyle>;
