// A font carried by a document, registered through the font registry: the first byte picks the
// kind ("OpenType", "ObfuscatedOpenType" or "T2Embed", the last reaching the font-embedding
// module's loader) and the embedding privilege, the second the identifier's length (up to 63
// bytes, which follow), the font is the rest. The registry is cleared after every input.
#include <cstring>
#include <string>
#include "KcFuzzSupport.h"
#include "KcPlatformFonts.h"
#include "kcplot/kcplot.h"

// The registry's lists keep their storage when cleared; grown once here, they make no block
// of their own while the inputs run (each input holds at most a font or two).
struct KcPlEmbeddedFontImpTestAccess {
    static bool Reserve(KcPlEmbeddedFontImp& registry)
    {
        return registry.m_memory_fonts.Reserve(16) && registry.m_font_references.Reserve(16);
    }
};

namespace {

const char* const kKinds[] = {"OpenType", "ObfuscatedOpenType", "T2Embed"};

void StartRegistry()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    KcPlEmbeddedFontImp::Initialise();
    KcPlEmbeddedFont::Initialise();
    KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
    // The registry is made on the first load and lives for the process.
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    font->LoadFont();
    if (!KcPlEmbeddedFont::GetFontRegistry() ||
        !KcPlEmbeddedFontImpTestAccess::Reserve(*KcPlEmbeddedFont::GetFontRegistry()))
        KcFuzzFail("no font registry");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    StartRegistry();
    if (size < 2)
        return 0;
    const char* kind = kKinds[data[0] % 3];
    const int privilege = 1 + (data[0] / 3) % 4;
    const size_t id_length = data[1] % 64;
    if (size < 2 + id_length)
        return 0;
    wchar_t identifier[64];
    for (size_t i = 0; i < id_length; ++i)
        identifier[i] = static_cast<wchar_t>(data[2 + i]);
    identifier[id_length] = 0;
    const uint8_t* bytes = data + 2 + id_length;
    const size_t count = size - 2 - id_length;
    {
        KcFuzzMemoryBound bound(size);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        if (!font.GetPtr())
            return 0;
        font->SetFontType(KcUString(kind));
        font->SetIdentifier(identifier);
        font->SetBuffer(bytes, static_cast<int>(count));
        font->SetPrivilege(static_cast<KtPlotEmbeddedFontPrivilege>(privilege));
        font->SetCanoncialName(L"Fuzzed Face");
        font->SetLogFontName(L"Fuzzed");
        const KcUWideString name = font->GetSubFontName();
        (void)name;
        KcPlEmbeddedFont::GetFontRegistry()->ClearFonts();
    }
    return 0;
}
