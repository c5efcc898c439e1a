#include "kcplot/KcPlFontStyle.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlFontStyle>;

namespace {
// Writers at older versions leave the embedded font out.
constexpr uint32_t kEmbeddedFontVersion = KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT;
} // namespace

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
    return m_typeface == other.m_typeface && m_character_traits == other.m_character_traits &&
           m_weight == other.m_weight && m_point_size == other.m_point_size &&
           m_character_set == other.m_character_set && m_family == other.m_family &&
           m_pitch == other.m_pitch;
}

int KcPlFontStyle::EqualsImpl(const KcOglNode* other) const
{
    return *this == *static_cast<const KcPlFontStyle*>(other) ? 1 : 0;
}

void KcPlFontStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteWideString(m_typeface);
    stream->WriteInt32(m_point_size);
    stream->WriteInt32(m_character_traits);
    stream->WriteEnum(m_weight);
    stream->WriteEnum(m_character_set);
    stream->WriteEnum(m_pitch);
    stream->WriteEnum(m_family);
    if (stream->GetFormatVersion() >= kEmbeddedFontVersion)
        KcPlWriteSharedChild(stream, m_embedded_font.GetPtr());
}

void KcPlFontStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    stream->ReadWideString(m_typeface);
    m_point_size = stream->ReadInt32();
    m_character_traits = stream->ReadInt32();
    m_weight = static_cast<KtPlotFontStyleWeight>(stream->ReadEnum());
    m_character_set = static_cast<KtPlotFontStyleCharacterSet>(stream->ReadEnum());
    m_pitch = static_cast<KtPlotFontPitch>(stream->ReadEnum());
    m_family = static_cast<KtPlotFontFamily>(stream->ReadEnum());
    if (stream->GetCurrentReadVersion() >= kEmbeddedFontVersion)
        KcPlReadSharedChild(stream, m_embedded_font);
}
