#pragma once
#include "kcplot/KcPlCanvasStyle.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlFontStyle.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlTextStyle.h"
#include "kcplot/KcPlViewportStyle.h"
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;
class KcUReadStream;

// Every style in effect for one core shape: the viewport and canvas styles of the containers it
// was drawn in, and what its kind adds (a path's style and fill rule, or a text's text and font
// styles). An appearance references the styles; it copies nothing.
//
// Its component also registers the two appearance kinds, the container styles, the path style
// with every brush, and the text and font styles.
class KCPLOT_API KcPlAppearance : public KcOglNode {
    KCPL_NODE_DECLARE(KcPlAppearance);

public:
    enum AppearanceType {
        PATH_FIGURE_APPEARANCE = 0,
        TEXT_APPEARANCE = 1
    };

    // Each style setter references the new style (if any) before it releases the old one.
    void SetViewportStyle(KcPlViewportStyle* style) { m_viewport_style = style; }
    const KcPlViewportStyle* GetViewportStyle() const { return m_viewport_style.GetPtr(); }
    void SetCanvasStyle(KcPlCanvasStyle* style) { m_canvas_style = style; }
    const KcPlCanvasStyle* GetCanvasStyle() const { return m_canvas_style.GetPtr(); }

    virtual AppearanceType GetAppearanceType() const = 0;
    // What owners of an appearance compare with: EqualsImpl of the argument. Null, or a node
    // of another class than this one, is unequal.
    virtual int Equals(const KcOglNode* other) const;

protected:
    KcPlAppearance() {}
    ~KcPlAppearance() override {}
    // The viewport style through its own Equals, the canvas style through the node's; styles
    // that are the same object (both empty included) are equal, exactly one empty is not.
    int EqualsImpl(const KcOglNode* other) const override;
    // The viewport style, then the canvas style, each as a node record (empty as null).
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;
    // Whether other is a node of exactly this object's class, the one EqualsImpl reads it as.
    bool IsSameClass(const KcOglNode* other) const;

private:
    KcUAutoRefPtr<KcPlViewportStyle> m_viewport_style;
    KcUAutoRefPtr<KcPlCanvasStyle> m_canvas_style;

    KCPL_FIELDS_DECLARE();
};

// The appearance of a path: adds its fill rule and its path style.
class KCPLOT_API KcPlPathFigureAppearance : public KcPlAppearance {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPathFigureAppearance);

public:
    // Fill rule 2, no styles.
    KcPlPathFigureAppearance() {}

    void SetPathStyle(KcPlPathStyle* style) { m_path_style = style; }
    const KcPlPathStyle* GetPathStyle() const { return m_path_style.GetPtr(); }
    void SetFillRule(KtPlotPathFillRule rule) { m_fill_rule = rule; }
    KtPlotPathFillRule GetFillRule() const { return m_fill_rule; }

    AppearanceType GetAppearanceType() const override { return PATH_FIGURE_APPEARANCE; }
    int Equals(const KcOglNode* other) const override;

protected:
    ~KcPlPathFigureAppearance() override {}
    // The base's comparison, the fill rule, then the path style through the node's Equals.
    int EqualsImpl(const KcOglNode* other) const override;
    // The base's fields, the fill rule as an Enum, then the path style as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KtPlotPathFillRule m_fill_rule = KT_PLOT_PATH_FILL_RULE_DEFAULT;
    KcUAutoRefPtr<KcPlPathStyle> m_path_style;

    KCPL_FIELDS_DECLARE();
};

// The appearance of a text: adds its text style and its font style.
class KCPLOT_API KcPlTextAppearance : public KcPlAppearance {
    KCPL_NODE_DECLARE_CREATABLE(KcPlTextAppearance);

public:
    // No styles.
    KcPlTextAppearance() {}

    void SetTextStyle(KcPlTextStyle* style) { m_text_style = style; }
    const KcPlTextStyle* GetTextStyle() const { return m_text_style.GetPtr(); }
    void SetFontStyle(KcPlFontStyle* style) { m_font_style = style; }
    const KcPlFontStyle* GetFontStyle() const { return m_font_style.GetPtr(); }

    AppearanceType GetAppearanceType() const override { return TEXT_APPEARANCE; }
    int Equals(const KcOglNode* other) const override;

protected:
    ~KcPlTextAppearance() override {}
    // The base's comparison, the text style through its own Equals, then the font style
    // through the node's.
    int EqualsImpl(const KcOglNode* other) const override;
    // The base's fields, then the text style and the font style as node records.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcUAutoRefPtr<KcPlTextStyle> m_text_style;
    KcUAutoRefPtr<KcPlFontStyle> m_font_style;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlAppearance>;
