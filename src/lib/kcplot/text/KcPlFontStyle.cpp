#include "kcplot/KcPlFontStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlFontStyle>;

KCPL_NODE_DEFINE(KcPlFontStyle, "KcPlFontStyle", KcOglNode)

KcPlFontStyle::KcPlFontStyle() : m_typeface(u"Arial") {}

KcPlFontStyle::~KcPlFontStyle() { m_embedded_font.Clear(); }

const KcUWideString& KcPlFontStyle::GetTypeface() const
{
    KcPlEmbeddedFont* font = m_embedded_font.GetPtr();
    if (!font)
        return m_typeface;
    // One registration attempt per request: GetSubFontName would try a second time.
    font->LoadFont();
    const KcUWideString& registered = font->PeekSubFontName();
    return registered.IsEmpty() ? m_typeface : registered;
}

// Both sides by their own typeface: the effective one could register a font as a side effect
// of comparing, and taking it for one side only would make the comparison depend on the order.
bool KcPlFontStyle::operator==(const KcPlFontStyle& other) const
{
    return EqualsImpl(&other) != 0;
}

// The one writer that follows the stream's version; equality passes over the embedded font.
template <class Archive, class... Self>
void KcPlFontStyle::Persist(Archive& a, Self&... s)
{
    a.WideString("typeface", s.m_typeface...);
    a.Int32("point size", s.m_point_size...);
    a.Int32("character traits", s.m_character_traits...);
    a.Enum("weight", s.m_weight...);
    a.Enum("character set", s.m_character_set...);
    a.Enum("pitch", s.m_pitch...);
    a.Enum("family", s.m_family...);
    a.Shared(KcPlField("embedded font")
                 .Since(KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT)
                 .WriterFollowsVersion()
                 .NotCompared(),
             s.m_embedded_font...);
}

KCPL_FIELDS_DEFINE(KcPlFontStyle, KcOglNode)
