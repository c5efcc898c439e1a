#pragma once
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

// What the host gives a whole streamed path: its fill rule and an optional transform.
class KCPLOT_API KcPlPathStreamStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPathStreamStyle);

public:
    KcPlPathStreamStyle() {}

    void SetFillRule(KtPlotPathFillRule rule) { m_fill_rule = rule; }
    KtPlotPathFillRule GetFillRule() const { return m_fill_rule; }
    // Copies nine doubles; a null argument changes nothing.
    void SetTransform(double* const values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }

    // Transforms compare by bit pattern.
    bool operator==(const KcPlPathStreamStyle& other) const { return EqualsImpl(&other) != 0; }
    bool operator!=(const KcPlPathStreamStyle& other) const { return !(*this == other); }

protected:
    ~KcPlPathStreamStyle() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // The fill rule as an Enum, then the transform block.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KtPlotPathFillRule m_fill_rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    KcPlOptionalMatrix m_transform;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlPathStreamStyle>;
