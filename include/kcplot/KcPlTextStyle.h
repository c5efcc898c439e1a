#pragma once
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;
class KcUReadStream;

// How a run of text is laid out and painted: em height, character spacing, rotation about the
// origin of its coordinates, alignments, direction flags, fill, an optional transform, opacity
// and opacity mask, and optional clip figures. The fill is a brush several owners may share;
// the mask and the clip figures belong to the style.
class KCPLOT_API KcPlTextStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlTextStyle);

public:
    KcPlTextStyle() {}

    void SetTextEmHeight(double height) { m_text_em_height = height; }
    double GetTextEmHeight() const { return m_text_em_height; }
    void SetCharacterSpacing(double spacing) { m_character_spacing = spacing; }
    double GetCharacterSpacing() const { return m_character_spacing; }
    // Radians.
    void SetRotation(double rotation) { m_rotation = rotation; }
    double GetRotation() const { return m_rotation; }

    // Held in one byte: a value outside 0..255 is ignored.
    void SetHorizontalAlignment(KtPlotTextHorizontalAlignment alignment);
    KtPlotTextHorizontalAlignment GetHorizontalAlignment() const
    {
        return static_cast<KtPlotTextHorizontalAlignment>(m_horizontal_alignment);
    }
    void SetVerticalAlignment(KtPlotTextVerticalAlignment alignment);
    KtPlotTextVerticalAlignment GetVerticalAlignment() const
    {
        return static_cast<KtPlotTextVerticalAlignment>(m_vertical_alignment);
    }

    void SetIsSideways(bool sideways) { m_is_sideways = sideways; }
    bool GetIsSideways() const { return m_is_sideways; }
    void SetIsRightToLeft(bool right_to_left) { m_is_right_to_left = right_to_left; }
    bool GetIsRightToLeft() const { return m_is_right_to_left; }
    void SetIsOutLine(bool outline) { m_is_outline = outline; }
    bool GetIsOutLine() const { return m_is_outline; }

    // The new brush (if any) is referenced before the old one (if any) is released.
    void SetFill(KcPlBrush* fill) { m_fill = fill; }
    const KcPlBrush* GetFill() const { return m_fill.GetPtr(); }

    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetTransform(double* values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }

    // Kept only within [0, 1]; anything else, NaN included, leaves the factor as it was.
    void SetOpacityFactor(double factor);
    double GetOpacityFactor() const { return m_opacity_factor; }
    // Reference handling as the fill.
    void SetOpacityMask(KcPlBrush* mask) { m_opacity_mask = mask; }
    const KcPlBrush* GetOpacityMask() const { return m_opacity_mask.GetPtr(); }

    // Creates the style's figure list on first use and swaps contents with the caller's list:
    // the caller gets the previous figures back (none on the first call). When memory runs out
    // nothing changes.
    void SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures);
    // Null while no clip geometry was set.
    const KcURefPtrVector<KcPlPathFigure>* GetClipGeometry() const { return m_clip_geometry; }

    // What owners of a text style compare with; null or a node of another class is unequal.
    // Rotation, outline and opacity factor take no part.
    virtual int Equals(const KcOglNode* other) const;

protected:
    ~KcPlTextStyle() override;
    // Em height, spacing, alignments, fill, sideways and right-to-left, transform (exact
    // values), mask and clip figures, stopping at the first difference. Brushes are equal when
    // they are the same object, otherwise by content; an absent clip list equals an empty one.
    int EqualsImpl(const KcOglNode* other) const override;
    // Em height, spacing and rotation as Floats, the alignments as Nat8, the fill as a shared
    // node, sideways, right-to-left and outline as Booleans, the transform block, the opacity
    // factor as a Float, the mask as a node record, then a Nat32 figure count and each figure
    // as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    // Older data lacks the rotation (before 225) and the outline flag (before 238); before 210
    // the alignments are Enums and two legacy wide strings follow the mask, read and dropped.
    // The opacity factor is kept as read. A figure count of 0 leaves the clip geometry absent.
    void ReadContents(KcUReadStream* stream) override;

private:
    double m_text_em_height = 1.0;
    double m_character_spacing = 1.0;
    double m_rotation = 0.0;
    unsigned char m_horizontal_alignment = 0;
    unsigned char m_vertical_alignment = 0;
    bool m_is_sideways = false;
    bool m_is_right_to_left = false;
    bool m_is_outline = false;
    KcUAutoRefPtr<KcPlBrush> m_fill;
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor = 1.0;
    KcUAutoRefPtr<KcPlBrush> m_opacity_mask;
    KcURefPtrVector<KcPlPathFigure>* m_clip_geometry = nullptr;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlTextStyle>;
