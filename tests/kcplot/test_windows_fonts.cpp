// The font registry on the system's own services (Windows builds only): GDI's private memory
// fonts and the font-embedding library t2embed.dll, bound at run time. GDI is asked directly
// whether it draws with the face a font was registered under.
#if defined(_WIN32)
#include <cstdio>
#include <string>
#include <vector>
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

// Wine's own services stand in for the system's there, with known gaps (below).
bool RunsUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// fonts-dejavu-core where the suite runs under wine (its Z: drive is the Linux root); empty
// elsewhere.
std::vector<uint8_t> DejaVuSans()
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb");
    if (!file)
        return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

std::string Ascii(const std::u16string& text)
{
    char buffer[256];
    KcUWideString(text.c_str()).ExtractAsciiString(buffer, sizeof buffer);
    return buffer;
}

// The face GDI selects for a request of the name.
std::u16string FaceGdiSelects(const KcUWideString& name)
{
    LOGFONTW request = {};
    request.lfHeight = -32;
    request.lfCharSet = DEFAULT_CHARSET;
    for (size_t i = 0; i < name.GetLength() && i < LF_FACESIZE - 1; ++i)
        request.lfFaceName[i] = static_cast<wchar_t>(name[i]);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontIndirectW(&request);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    std::u16string result;
    for (const wchar_t* c = face; *c; ++c)
        result.push_back(static_cast<char16_t>(*c));
    return result;
}

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, const std::u16string& name)
{
    PutLE(out, static_cast<uint32_t>(name.size() * 2), 2);
    for (char16_t unit : name)
        PutLE(out, unit, 2);
}

// An uncompressed Embedded OpenType file (version 0x00020001) of the font, installable.
std::vector<uint8_t> Eot(const std::vector<uint8_t>& font)
{
    std::vector<uint8_t> out;
    PutLE(out, 0, 4); // EOTSize, below
    PutLE(out, static_cast<uint32_t>(font.size()), 4);
    PutLE(out, 0x00020001, 4);
    PutLE(out, 0, 4); // Flags
    for (int i = 0; i < 10; ++i)
        out.push_back(0); // PANOSE
    out.push_back(1);     // Charset
    out.push_back(0);     // Italic
    PutLE(out, 400, 4);   // Weight
    PutLE(out, 0, 2);     // fsType: installable
    PutLE(out, 0x504C, 2);
    for (int i = 0; i < 6 + 1 + 4; ++i) // ranges, checksum adjustment, reserved
        PutLE(out, 0, 4);
    PutLE(out, 0, 2);
    PutName(out, u"DejaVu Sans");
    PutLE(out, 0, 2);
    PutName(out, u"Book");
    PutLE(out, 0, 2);
    PutName(out, u"Version 2.37");
    PutLE(out, 0, 2);
    PutName(out, u"DejaVu Sans");
    PutLE(out, 0, 2);
    PutName(out, u""); // RootString
    out.insert(out.end(), font.begin(), font.end());
    const uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

class KcPlWindowsFontsTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
    }
    void TearDown() override
    {
        KcPlEmbeddedFont::Terminate();
        KcPlEmbeddedFontImp::Terminate();
        KcPlTest::TearDown();
    }
};

} // namespace

TEST_F(KcPlWindowsFontsTest, MemoryFontIsDrawnUnderItsTemporaryName)
{
    const std::vector<uint8_t> bytes = DejaVuSans();
    if (bytes.empty())
        GTEST_SKIP() << "DejaVuSans.ttf is not reachable";
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    font->SetFontType(KcUString("OpenType"));
    font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
    font->SetCanoncialName(L"DejaVu Sans");
    const KcUWideString name = font->GetSubFontName();
    ASSERT_EQ(name.Std().rfind(u"RZTMP_", 0), 0u) << "not registered";
    KcPlEmbeddedFontImp* registry = KcPlEmbeddedFont::GetFontRegistry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->GetMemoryFontCount(), 1);
    EXPECT_EQ(FaceGdiSelects(name), name.Std());

    // Cleared, the face is gone from the process (wine 8 still selects it by that name).
    registry->ClearFonts();
    EXPECT_EQ(registry->GetMemoryFontCount(), 0);
    if (!RunsUnderWine()) {
        EXPECT_NE(FaceGdiSelects(name), name.Std());
    }
}

TEST_F(KcPlWindowsFontsTest, EmbeddedFontGoesToTheSystemLibrary)
{
    // Wine's t2embed.dll has no TTGetEmbeddedFontInfo: the stub raises a structured exception
    // that ends the process.
    if (RunsUnderWine())
        GTEST_SKIP() << "wine's t2embed.dll does not implement TTGetEmbeddedFontInfo";
    const std::vector<uint8_t> bytes = DejaVuSans();
    if (bytes.empty())
        GTEST_SKIP() << "DejaVuSans.ttf is not reachable";
    const std::vector<uint8_t> eot = Eot(bytes);
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    font->SetFontType(KcUString("T2Embed"));
    font->SetBuffer(eot.data(), static_cast<int>(eot.size()));
    font->SetCanoncialName(L"DejaVu Sans");
    font->SetLogFontName(L"DejaVu Sans");
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
    const KcUWideString name = font->GetSubFontName();
    KcPlEmbeddedFontImp* registry = KcPlEmbeddedFont::GetFontRegistry();
    ASSERT_NE(registry, nullptr);
    // t2embed.dll is part of the system: binding it must work.
    EXPECT_TRUE(registry->IsEmbeddingLibraryBound());
    // What the system library made of it: a font reference and a face name GDI draws with, or
    // no reference and an empty name.
    const int references = registry->GetFontReferenceCount();
    std::printf("t2embed: %d font reference(s), sub font name \"%s\", GDI selects \"%s\"\n",
                references, Ascii(name.Std()).c_str(), Ascii(FaceGdiSelects(name)).c_str());
    if (references == 0) {
        EXPECT_TRUE(name.IsEmpty());
    } else {
        EXPECT_EQ(references, 1);
        EXPECT_EQ(FaceGdiSelects(name), name.Std());
    }
    registry->ClearFonts();
    EXPECT_EQ(registry->GetFontReferenceCount(), 0);
}
#endif
