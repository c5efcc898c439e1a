// A compressed embedded font registers through the font registry like the same font stored
// uncompressed: the embedding route decodes it in the font-embedding module.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "KcFfMtx.h"
#include "KcPlFontTestUtil.h"
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

using namespace kcpl_font_test;

class KcPlCompressedFontTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
#ifndef KCPLOT_T2EMBED_MODULE
        GTEST_SKIP() << "built without the font-embedding module";
#else
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
        KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
        m_quiet.reset(new KcPlLogCapture());
        m_started = true;
#endif
    }
    void TearDown() override
    {
        if (m_started) {
            m_quiet.reset();
            KcPlEmbeddedFont::Terminate();
            KcPlEmbeddedFontImp::Terminate();
            KcPlatformSetT2EmbedPath(nullptr);
        }
        KcPlTest::TearDown();
    }
    bool m_started = false;
    std::unique_ptr<KcPlLogCapture> m_quiet;
};

TEST_F(KcPlCompressedFontTest, RegistersLikeTheSameFontUncompressed)
{
    const std::vector<uint8_t> eot = ReadFile(std::string(KCPLOT_TEST_DATA_DIR) + "/fonts/fontawesome-3.2.1-webfont.eot");
    ASSERT_GT(eot.size(), 16u);
    auto le32 = [&eot](size_t at) {
        return uint32_t(eot[at]) | uint32_t(eot[at + 1]) << 8 | uint32_t(eot[at + 2]) << 16 | uint32_t(eot[at + 3]) << 24;
    };
    const std::vector<uint8_t> mtx(eot.begin() + (le32(0) - le32(4)), eot.begin() + le32(0));
    std::vector<uint8_t> ttf;
    ASSERT_EQ(KcFfMtxDecode(mtx.data(), mtx.size(), ttf), KC_MTX_OK);
    const EotNames names{u"FontAwesome", u"Regular", u"Version 3.2.0 2013", u"FontAwesome Regular"};
    // The font's own permission is preview and print (fsType 4).
    const std::vector<uint8_t> uncompressed = BuildEot(ttf, names, 0x00020002, 0, 4);

    size_t sizes[2] = {0, 0};
    const std::vector<uint8_t>* files[2] = {&eot, &uncompressed};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "compressed" : "uncompressed");
        KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont("T2Embed", *files[i], L"FontAwesome Regular"));
        font->SetLogFontName(L"FontAwesome");
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_PREVIEW_PRINT);
        const KcUWideString name = font->GetSubFontName();
        ASSERT_FALSE(name.IsEmpty());
        KcPlatformMemoryFace face{};
        ASSERT_TRUE(KcPlatformFindMemoryFont(name.GetString(), &face));
        sizes[i] = face.size;
    }
    // Both carry the same font under a temporary name of the same length.
    EXPECT_EQ(sizes[0], sizes[1]);
}

} // namespace
