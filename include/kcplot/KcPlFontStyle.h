#pragma once
#include "kcplot/KcPlEmbeddedFont.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUString.h"

class KcUWriteStream;
class KcUReadStream;

// Which font draws a run of text: a typeface name, point size, character traits, weight,
// character set, pitch and family, and optionally a font carried by the document, which
// several styles may share.
class KCPLOT_API KcPlFontStyle : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlFontStyle);

public:
    // Typeface "Arial", point size 50, weight 400, everything else 0, no embedded font.
    KcPlFontStyle();

    void SetTypeface(const KcUWideString& typeface) { m_typeface = typeface; }
    // The face name to draw with. With an embedded font, the font is first registered with the
    // system (once; a registration that produced no name is tried again on each call) and the
    // name it was registered under is returned; without one, or while registration gives no
    // name, the style's own typeface.
    const KcUWideString& GetTypeface() const;
    // The style's own typeface, whatever an embedded font is registered under. Never
    // registers anything.
    const KcUWideString& GetOwnTypeface() const { return m_typeface; }

    void SetPointSize(int size) { m_point_size = size; }
    int GetPointSize() const { return m_point_size; }
    void SetCharacterTraits(int traits) { m_character_traits = traits; }
    int GetCharacterTraits() const { return m_character_traits; }
    void SetWeight(KtPlotFontStyleWeight weight) { m_weight = weight; }
    KtPlotFontStyleWeight GetWeight() const { return m_weight; }
    void SetCharacterSet(KtPlotFontStyleCharacterSet set) { m_character_set = set; }
    KtPlotFontStyleCharacterSet GetCharacterSet() const { return m_character_set; }
    void SetFontPitch(KtPlotFontPitch pitch) { m_pitch = pitch; }
    KtPlotFontPitch GetFontPitch() const { return m_pitch; }
    void SetFontFamily(KtPlotFontFamily family) { m_family = family; }
    KtPlotFontFamily GetFontFamily() const { return m_family; }

    // The new font (if any) is referenced before the old one (if any) is released.
    void SetEmbeddedFont(KcPlEmbeddedFont* font) { m_embedded_font = font; }
    const KcPlEmbeddedFont* GetEmbeddedFont() const { return m_embedded_font.GetPtr(); }

    // Own typefaces, character traits, weight, point size, character set, family and pitch.
    // Comparing registers nothing and gives the same answer in either order; the embedded
    // font takes no part.
    bool operator==(const KcPlFontStyle& other) const;
    bool operator!=(const KcPlFontStyle& other) const { return !(*this == other); }

protected:
    ~KcPlFontStyle() override;
    int EqualsImpl(const KcOglNode* other) const override;
    // The own typeface as a WideString, point size and traits as Int32, weight, character set,
    // pitch and family as Enums, then, for a stream of version 216 or later, the embedded font
    // as a shared node.
    void WriteContents(KcUWriteStream* stream) const override;
    // Data older than version 216 has no embedded font.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcUWideString m_typeface;
    int m_point_size = 50;
    int m_character_traits = 0;
    KtPlotFontStyleWeight m_weight = KT_PLOT_FONT_STYLE_WEIGHT_DEFAULT;
    KtPlotFontStyleCharacterSet m_character_set = KT_PLOT_FONT_STYLE_CHARACTER_SET_DEFAULT;
    KtPlotFontPitch m_pitch = KT_PLOT_FONT_PITCH_DEFAULT;
    KtPlotFontFamily m_family = KT_PLOT_FONT_FAMILY_DEFAULT;
    KcUAutoRefPtr<KcPlEmbeddedFont> m_embedded_font;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlFontStyle>;
