#pragma once
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

// The sheet's paper: whether it shows, its colour, units, size, clip rectangle and an optional
// transform. A new paper is visible, opaque white, 8.5 by 11 in units 1, with a zero clip.
class KCPLOT_API KcPlPaperStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPaperStyle);

public:
    KcPlPaperStyle() {}

    void SetVisible(bool visible) { m_visible = visible; }
    bool GetVisible() const { return m_visible; }
    void SetColor(unsigned char red, unsigned char green, unsigned char blue,
                  unsigned char alpha)
    {
        m_color.Set(red, green, blue, alpha);
    }
    const KcPlColor& GetColor() const { return m_color; }
    void SetUnits(KtPlotPaperAttributeUnits units) { m_units = units; }
    KtPlotPaperAttributeUnits GetUnits() const { return m_units; }
    // Width and height from the array, kept only when both are greater than 0 (NaN is not);
    // otherwise, and for a null array, nothing changes.
    void SetSize(double* size);
    const double (&GetSize() const)[2] { return m_size; }
    // x0, y0, x1, y1, kept only when x1 - x0 and y1 - y0 are both non-zero: a reversed
    // rectangle is taken, a degenerate one ignored.
    void SetClip(double x0, double y0, double x1, double y1);
    // The first of the four clip values, whatever the argument.
    const double* GetClip(unsigned int index) const;
    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetTransform(double* values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }

protected:
    ~KcPlPaperStyle() override {}
    // Every field; doubles and transforms by exact values.
    int EqualsImpl(const KcOglNode* other) const override;
    // Visible as a Boolean, the colour as four Nat8, the units as an Enum, width, height and
    // the clip x0, y0, x1, y1 as Floats, then the transform block.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    bool m_visible = true;
    KcPlColor m_color = KcPlColor(255, 255, 255, 255);
    KtPlotPaperAttributeUnits m_units = KT_PLOT_PAPER_ATTRIBUTE_UNITS_DEFAULT;
    double m_size[2] = {8.5, 11.0};
    double m_clip[4] = {0.0, 0.0, 0.0, 0.0};
    KcPlOptionalMatrix m_transform;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlPaperStyle>;
