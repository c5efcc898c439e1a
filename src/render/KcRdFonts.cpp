#include "kcplot_render/KcRdFonts.h"

// Placeholder bodies, replaced by the font library and the text layout.

struct KcRdFontLibrary::Impl {};

KcRdFace::~KcRdFace() {}
cairo_font_face_t* KcRdFace::GetCairoFace() { return nullptr; }
int KcRdFace::GetUnitsPerEm() const { return 1000; }
int KcRdFace::GetAscender() const { return 800; }
int KcRdFace::GetDescender() const { return -200; }

KcRdFontLibrary& KcRdFontLibrary::Get()
{
    static KcRdFontLibrary library;
    return library;
}
KcRdFontLibrary::KcRdFontLibrary() : m_impl(nullptr) {}
KcRdFontLibrary::~KcRdFontLibrary() {}
std::shared_ptr<KcRdFace> KcRdFontLibrary::Find(const KcUWideString&, int) { return nullptr; }
void KcRdFontLibrary::Purge() {}

bool KcRdLayoutText(const KcPlCoreShapeText*, std::vector<KcRdTextRun>*) { return false; }
bool KcRdFlattenGlyphs(const KcRdTextRun&, unsigned int, KcRdFlatFigures*) { return false; }
bool KcRdAppendGlyphPath(cairo_t*, const KcRdTextRun&) { return false; }
