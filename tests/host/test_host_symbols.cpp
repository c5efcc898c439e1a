// A host program linked with the shared library that defines functions under the names of the
// Windows services the library's Linux form stands in for. The library's own calls must still
// reach its stand-ins: fonts in the Windows font-embedding format are registered through the
// module the stand-in binds.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "KcPlFontFiles.h"
#include "KcPlatformFonts.h"
#include "kcplot/kcplot.h"

namespace {
int g_host_calls = 0;
}

// The host's own functions of those names, as another library of the host might bring them.
extern "C" HMODULE LoadLibraryA(LPCSTR)
{
    ++g_host_calls;
    return nullptr;
}

extern "C" FARPROC GetProcAddress(HMODULE, LPCSTR)
{
    ++g_host_calls;
    return nullptr;
}

TEST(HostSymbols, FontEmbeddingIsBoundInsideTheLibrary)
{
    const std::vector<uint8_t> eot =
        kcpl_font_test::MakeEot(kcpl_font_test::DejaVuFont("DejaVuSans.ttf"));
    if (eot.empty())
        GTEST_SKIP() << "needs DejaVuSans.ttf (fonts-dejavu-core) and mkeot (eot-utils)";
    KcPlDB::Initialise();
    KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
    {
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        font->SetFontType(KcUString("T2Embed"));
        font->SetBuffer(eot.data(), static_cast<int>(eot.size()));
        font->SetCanoncialName(L"DejaVu Sans");
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        EXPECT_FALSE(font->GetSubFontName().IsEmpty());
    }
    KcPlatformSetT2EmbedPath(nullptr);
    KcPlDB::Terminate();
    EXPECT_EQ(g_host_calls, 0);
}
