#pragma once
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"

// How one figure is closed, filled and connected. Figures with equal styles share one node.
class KCPLOT_API KcPlPathFigureStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPathFigureStyle);

public:
    KcPlPathFigureStyle() {}

    void SetIsClosed(bool closed) { m_closed = closed; }
    void SetIsFilled(bool filled) { m_filled = filled; }
    void SetPolyLineConnectRule(KtPlotPolyLineConnectRule rule) { m_connect_rule = rule; }
    bool GetIsClosed() const { return m_closed; }
    bool GetIsFilled() const { return m_filled; }
    KtPlotPolyLineConnectRule GetPolyLineConnectRule() const { return m_connect_rule; }

    bool operator==(const KcPlPathFigureStyle& other) const { return EqualsImpl(&other) != 0; }
    bool operator!=(const KcPlPathFigureStyle& other) const { return !(*this == other); }

protected:
    ~KcPlPathFigureStyle() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Closed and filled as Booleans, the connect rule as an Enum.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    bool m_closed = false;
    bool m_filled = false;
    KtPlotPolyLineConnectRule m_connect_rule = KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlPathFigureStyle>;
