#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include "KcPlFontFiles.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlMemoryFile.h"

using namespace kcpl_font_test;

namespace {

#ifdef KCPLOT_T2EMBED_MODULE
const char kModulePath[] = KCPLOT_T2EMBED_MODULE;
#else
const char kModulePath[] = "";
#endif

// Binds the module built with the suite, and leaves the default search behind.
class KcPlatformBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!*kModulePath)
            GTEST_SKIP() << "built without the font-embedding module";
        KcPlatformSetT2EmbedPath(kModulePath);
    }
    void TearDown() override
    {
        KcPlatformHideProcName(nullptr);
        KcPlatformSetT2EmbedPath(nullptr);
    }
};

std::vector<uint8_t> Font(const char* name)
{
    const std::string path = DejaVuFont(name);
    return path.empty() ? std::vector<uint8_t>() : ReadFile(path);
}

#define REQUIRE_BYTES(bytes, what)                                                              \
    do {                                                                                        \
        if ((bytes).empty())                                                                    \
            GTEST_SKIP() << what << " is missing";                                              \
    } while (0)

std::vector<uint8_t> Renamed(const std::vector<uint8_t>& font, const char16_t* name)
{
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(font.size()));
    std::memcpy(bytes, font.data(), font.size());
    uint32_t length = static_cast<uint32_t>(font.size()), capacity = length;
    std::vector<uint8_t> out;
    if (RenameFont(KcUWideString(name), bytes, length, capacity))
        out.assign(bytes, bytes + length);
    std::free(bytes);
    return out;
}

HANDLE Add(const std::vector<uint8_t>& font, DWORD* faces = nullptr)
{
    DWORD count = 0;
    std::vector<uint8_t> copy = font; // the caller's bytes may go away at once
    HANDLE h = AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), nullptr, &count);
    if (faces)
        *faces = count;
    return h;
}

bool Found(const char16_t* name)
{
    return KcPlatformFindMemoryFont(name, nullptr);
}

// ---- Memory fonts ---------------------------------------------------------------------------

TEST(KcPlatformFontsTest, MemoryFontIsFoundUnderItsWindowsFamilyName)
{
    const std::vector<uint8_t> sans = Font("DejaVuSans.ttf"), mono = Font("DejaVuSansMono.ttf");
    REQUIRE_BYTES(sans, "DejaVuSans.ttf");
    REQUIRE_BYTES(mono, "DejaVuSansMono.ttf");
    const size_t before = KcPlatformMemoryFontCount();
    DWORD faces = 0;
    HANDLE h = Add(sans, &faces);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(faces, 1u);
    EXPECT_EQ(KcPlatformMemoryFontCount(), before + 1);

    KcPlatformMemoryFace face{};
    ASSERT_TRUE(KcPlatformFindMemoryFont(u"DejaVu Sans", &face));
    EXPECT_EQ(face.resource, h);
    EXPECT_EQ(face.face_index, 0);
    ASSERT_EQ(face.size, sans.size());
    EXPECT_EQ(std::memcmp(face.data, sans.data(), sans.size()), 0);
    EXPECT_TRUE(Found(u"dejavu SANS")); // face names ignore letter case
    EXPECT_FALSE(Found(u"DejaVu Sans Mono"));
    EXPECT_FALSE(Found(u"DejaVu"));
    EXPECT_FALSE(Found(u"DejaVu Sans Book"));
    EXPECT_FALSE(Found(nullptr));

    HANDLE m = Add(mono);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(Found(u"DejaVu Sans Mono"));
    EXPECT_EQ(RemoveFontMemResourceEx(h), TRUE);
    EXPECT_FALSE(Found(u"DejaVu Sans"));
    EXPECT_TRUE(Found(u"DejaVu Sans Mono"));
    EXPECT_EQ(RemoveFontMemResourceEx(h), FALSE);
    EXPECT_EQ(RemoveFontMemResourceEx(m), TRUE);
    EXPECT_EQ(RemoveFontMemResourceEx(nullptr), FALSE);
    EXPECT_EQ(KcPlatformMemoryFontCount(), before);
}

TEST(KcPlatformFontsTest, RenamedFontIsFoundUnderItsNewNameOnly)
{
    const std::vector<uint8_t> sans = Font("DejaVuSans.ttf");
    REQUIRE_BYTES(sans, "DejaVuSans.ttf");
    const std::vector<uint8_t> renamed = Renamed(sans, u"RZTMP_900");
    ASSERT_FALSE(renamed.empty());
    // FreeType's own family name still reads the typographic family, which stays.
    {
        FT_Library library;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        FT_Face face;
        ASSERT_EQ(FT_New_Memory_Face(library, renamed.data(), static_cast<FT_Long>(renamed.size()), 0, &face), 0);
        EXPECT_STREQ(face->family_name, "DejaVu Sans");
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    HANDLE h = Add(renamed);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(Found(u"RZTMP_900"));
    EXPECT_FALSE(Found(u"DejaVu Sans"));
    RemoveFontMemResourceEx(h);
    EXPECT_FALSE(Found(u"RZTMP_900"));
}

TEST(KcPlatformFontsTest, FontsFreeTypeCannotOpenAreRefused)
{
    const std::vector<uint8_t> sans = Font("DejaVuSans.ttf");
    REQUIRE_BYTES(sans, "DejaVuSans.ttf");
    const size_t before = KcPlatformMemoryFontCount();
    std::vector<uint8_t> garbage(4096);
    std::mt19937 random(3);
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> no_tables = sans;
    no_tables[4] = no_tables[5] = 0;
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"random bytes", garbage},
        {"a font cut after its directory", std::vector<uint8_t>(sans.begin(), sans.begin() + 400)},
        {"a font with no tables", no_tables},
        {"one byte", {0}},
    };
    for (const Row& row : rows) {
        DWORD faces = 99;
        std::vector<uint8_t> copy = row.bytes;
        EXPECT_EQ(AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), nullptr, &faces), nullptr)
            << row.what;
        EXPECT_EQ(faces, 0u) << row.what;
    }
    // Wrong calls.
    std::vector<uint8_t> copy = sans;
    DWORD faces = 0;
    int reserved = 0;
    EXPECT_EQ(AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), &reserved, &faces), nullptr);
    EXPECT_EQ(AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), nullptr, nullptr), nullptr);
    EXPECT_EQ(AddFontMemResourceEx(copy.data(), 0, nullptr, &faces), nullptr);
    EXPECT_EQ(AddFontMemResourceEx(nullptr, 100, nullptr, &faces), nullptr);
    EXPECT_EQ(KcPlatformMemoryFontCount(), before);
    EXPECT_FALSE(Found(u"DejaVu Sans"));
}

// Files made by fontTools: a collection of two faces, and a font without Windows names.
TEST(KcPlatformFontsTest, EveryFaceOfACollectionAndOnlyFacesWithWindowsNames)
{
    const std::string python = FontToolsPython();
    const std::string a = DejaVuFont("DejaVuSans.ttf"), b = DejaVuFont("DejaVuSerif-Bold.ttf");
    if (python.empty() || a.empty() || b.empty())
        GTEST_SKIP() << "python3-fonttools or fonts-dejavu-core missing";
    const std::string ttc = ScratchPath("faces.ttc"), mac = ScratchPath("mac_names.ttf");
    ASSERT_EQ(Shell(python + " -c \"from fontTools.ttLib import TTFont, TTCollection; "
                           "c = TTCollection(); c.fonts = [TTFont('" + a + "'), TTFont('" + b +
                  "')]; c.save('" + ttc + "'); f = TTFont('" + a + "'); "
                  "f['name'].names = [n for n in f['name'].names if n.platformID != 3]; "
                  "f.save('" + mac + "')\" >/dev/null 2>&1"),
              0);

    DWORD faces = 0;
    HANDLE h = Add(ReadFile(ttc), &faces);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(faces, 2u);
    KcPlatformMemoryFace face{};
    ASSERT_TRUE(KcPlatformFindMemoryFont(u"DejaVu Serif", &face));
    EXPECT_EQ(face.face_index, 1);
    ASSERT_TRUE(KcPlatformFindMemoryFont(u"DejaVu Sans", &face));
    EXPECT_EQ(face.face_index, 0);
    RemoveFontMemResourceEx(h);
    EXPECT_FALSE(Found(u"DejaVu Serif"));

    EXPECT_EQ(Add(ReadFile(mac), &faces), nullptr);
    EXPECT_EQ(faces, 0u);
}

// ---- Run-time binding -----------------------------------------------------------------------

TEST_F(KcPlatformBindingTest, OnlyTheFontEmbeddingLibraryIsBound)
{
    for (const char* name : {"t2embed.dll", "T2EMBED.DLL", "T2Embed.dll"}) {
        HMODULE module = LoadLibraryA(name);
        EXPECT_NE(module, nullptr) << name;
        EXPECT_EQ(FreeLibrary(module), TRUE);
    }
    for (const char* name : {"t2embed", "t2embed.dll.so", "libkct2embed.so", kModulePath, "",
                             "../t2embed.dll", "kernel32.dll"})
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST_F(KcPlatformBindingTest, EntryPointsResolveUnlessHidden)
{
    HMODULE module = LoadLibraryA("t2embed.dll");
    ASSERT_NE(module, nullptr);
    const char* const names[] = {"TTLoadEmbeddedFont", "TTDeleteEmbeddedFont",
                                 "TTGetEmbeddedFontInfo"};
    for (const char* name : names)
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(module, "TTEmbedFont"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "RenameFont"), nullptr); // the module exports its entry points only
    EXPECT_EQ(GetProcAddress(nullptr, names[0]), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);

    for (const char* hidden : names) {
        KcPlatformHideProcName(hidden);
        for (const char* name : names)
            EXPECT_EQ(GetProcAddress(module, name) == nullptr, name == hidden) << hidden << " " << name;
        KcPlatformHideProcName(nullptr);
    }
    EXPECT_EQ(DisableThreadLibraryCalls(module), TRUE);
    EXPECT_EQ(FreeLibrary(module), TRUE);
    // A released handle is no module any more.
    EXPECT_EQ(FreeLibrary(module), FALSE);
    EXPECT_EQ(GetProcAddress(module, names[0]), nullptr);
    EXPECT_EQ(DisableThreadLibraryCalls(module), FALSE);
    EXPECT_EQ(DisableThreadLibraryCalls(nullptr), FALSE);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST_F(KcPlatformBindingTest, ModuleIsLookedForWhereTheSettingsSay)
{
    KcPlatformSetT2EmbedPath("/nonexistent/libkct2embed.so");
    EXPECT_EQ(LoadLibraryA("t2embed.dll"), nullptr);
    KcPlatformSetT2EmbedPath("");
    EXPECT_EQ(LoadLibraryA("t2embed.dll"), nullptr);

    // Without a setting: the environment, then beside the binary holding the services (the
    // test program here, where there is no module).
    KcPlatformSetT2EmbedPath(nullptr);
    setenv("KCPLOT_T2EMBED_PATH", kModulePath, 1);
    HMODULE module = LoadLibraryA("t2embed.dll");
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
    unsetenv("KCPLOT_T2EMBED_PATH");
    EXPECT_EQ(LoadLibraryA("t2embed.dll"), nullptr);

    KcPlatformSetT2EmbedPath(kModulePath);
    module = LoadLibraryA("t2embed.dll");
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
}

TEST(KcPlatformFontsTest, InterlockedIncrementIsAtomicAndWraps)
{
    volatile LONG counter = 0;
    EXPECT_EQ(InterlockedIncrement(&counter), 1);
    EXPECT_EQ(InterlockedIncrement(&counter), 2);
    counter = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&counter), INT32_MIN);

    counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 20000; ++i)
                InterlockedIncrement(&counter);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

// ---- The font-embedding module --------------------------------------------------------------

class KcT2EmbedTest : public KcPlatformBindingTest {
protected:
    void SetUp() override
    {
        KcPlatformBindingTest::SetUp();
        if (IsSkipped())
            return;
        m_sans = Font("DejaVuSans.ttf");
        if (m_sans.empty())
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        m_module = LoadLibraryA("t2embed.dll");
        ASSERT_NE(m_module, nullptr);
        m_info = reinterpret_cast<decltype(&TTGetEmbeddedFontInfo)>(
            GetProcAddress(m_module, "TTGetEmbeddedFontInfo"));
        m_load = reinterpret_cast<decltype(&TTLoadEmbeddedFont)>(
            GetProcAddress(m_module, "TTLoadEmbeddedFont"));
        m_delete = reinterpret_cast<decltype(&TTDeleteEmbeddedFont)>(
            GetProcAddress(m_module, "TTDeleteEmbeddedFont"));
        ASSERT_TRUE(m_info && m_load && m_delete);
        m_fonts_before = KcPlatformMemoryFontCount();
    }
    void TearDown() override
    {
        if (m_module) {
            EXPECT_EQ(KcPlatformMemoryFontCount(), m_fonts_before) << "a test left a font behind";
            FreeLibrary(m_module);
        }
        KcPlatformBindingTest::TearDown();
    }

    // The DejaVu Sans names as its Embedded OpenType header carries them.
    static EotNames SansNames() { return EotNames{u"DejaVu Sans", u"Book", u"Version 2.37", u"DejaVu Sans"}; }

    LONG Info(const std::vector<uint8_t>& eot, ULONG* privilege = nullptr, ULONG privileges = LICENSE_DEFAULT)
    {
        EotStream stream{&eot};
        ULONG priv = 0, status = 0;
        const LONG result = m_info(TTLOAD_PRIVATE, &priv, privileges, &status, &EotStream::Read, &stream, nullptr);
        if (privilege)
            *privilege = priv;
        return result;
    }

    // Loads under the name (null: the font's own names); the reference, or null with the
    // result in *result.
    HANDLE Load(const std::vector<uint8_t>& eot, const char16_t* name, LONG* result,
                ULONG privileges = LICENSE_DEFAULT, size_t piece = 0, ULONG* privilege = nullptr)
    {
        EotStream stream{&eot, 0, piece};
        std::u16string wide = name ? name : u"";
        std::string narrow(wide.begin(), wide.end());
        HANDLE reference = reinterpret_cast<HANDLE>(1);
        ULONG priv = 0, status = 0;
        *result = m_load(&reference, TTLOAD_PRIVATE, &priv, privileges, &status, &EotStream::Read,
                         &stream, name ? &wide[0] : nullptr, name ? &narrow[0] : nullptr, nullptr);
        if (privilege)
            *privilege = priv;
        if (*result != E_NONE) {
            EXPECT_EQ(reference, nullptr);
        }
        return *result == E_NONE ? reference : nullptr;
    }

    HMODULE m_module = nullptr;
    decltype(&TTGetEmbeddedFontInfo) m_info = nullptr;
    decltype(&TTLoadEmbeddedFont) m_load = nullptr;
    decltype(&TTDeleteEmbeddedFont) m_delete = nullptr;
    std::vector<uint8_t> m_sans;
    size_t m_fonts_before = 0;
};

TEST_F(KcT2EmbedTest, MkeotFileLoadsUnderTheGivenName)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    if (eot.empty())
        GTEST_SKIP() << "eot-utils (mkeot) is not installed";
    ULONG privilege = 0;
    EXPECT_EQ(Info(eot, &privilege), E_NONE);
    EXPECT_EQ(privilege, ULONG(EMBED_INSTALLABLE));

    for (size_t piece : {size_t(0), size_t(7)}) { // whole reads, and the stream in small pieces
        LONG result = -1;
        HANDLE reference = Load(eot, u"kct2e_a", &result, LICENSE_DEFAULT, piece);
        ASSERT_EQ(result, E_NONE);
        ASSERT_NE(reference, nullptr);
        KcPlatformMemoryFace face{};
        ASSERT_TRUE(KcPlatformFindMemoryFont(u"kct2e_a", &face));
        EXPECT_FALSE(Found(u"DejaVu Sans"));
        // The font added is the renamed font data, which the sanitizer accepts.
        if (piece == 0 && HaveTool("ots-sanitize")) {
            WriteFile(ScratchPath("loaded.ttf"), static_cast<const uint8_t*>(face.data), face.size);
            EXPECT_EQ(Shell("ots-sanitize '" + ScratchPath("loaded.ttf") + "' /dev/null >/dev/null 2>&1"), 0);
        }
        ULONG status = 1;
        EXPECT_EQ(m_delete(reference, 0, &status), E_NONE);
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(Found(u"kct2e_a"));
        EXPECT_EQ(m_delete(reference, 0, nullptr), E_FONTREFERENCEINVALID);
    }
    EXPECT_EQ(m_delete(nullptr, 0, nullptr), E_FONTREFERENCEINVALID);
}

TEST_F(KcT2EmbedTest, OwnNamesAndFamiliesAlreadyPresent)
{
    const std::vector<uint8_t> eot = BuildEot(m_sans, SansNames());
    LONG result = -1;
    HANDLE reference = Load(eot, nullptr, &result);
    ASSERT_EQ(result, E_NONE);
    EXPECT_TRUE(Found(u"DejaVu Sans"));
    // Its family is present now: the query says so, and a second load adds nothing.
    EXPECT_EQ(Info(eot), E_FONTNAMEALREADYEXISTS);
    const size_t fonts = KcPlatformMemoryFontCount();
    EXPECT_EQ(Load(eot, nullptr, &result), nullptr);
    EXPECT_EQ(result, E_FONTNAMEALREADYEXISTS);
    // A name already taken is refused too.
    EXPECT_EQ(Load(eot, u"DejaVu Sans", &result), nullptr);
    EXPECT_EQ(result, E_FONTNAMEALREADYEXISTS);
    EXPECT_EQ(KcPlatformMemoryFontCount(), fonts);
    EXPECT_EQ(m_delete(reference, 0, nullptr), E_NONE);
    EXPECT_EQ(Info(eot), E_NONE);
}

TEST_F(KcT2EmbedTest, HeaderVersionsAndEncryptedData)
{
    std::vector<uint8_t> xored = m_sans;
    for (uint8_t& b : xored)
        b ^= 0x50;
    struct Row {
        uint32_t version;
        uint32_t flags;
        const std::vector<uint8_t>* data;
    };
    const Row rows[] = {
        {0x00010000, 0, &m_sans},
        {0x00020001, 0, &m_sans},
        {0x00020002, 0, &m_sans},
        {0x00020002, TTEMBED_XORENCRYPTDATA, &xored},
        {0x00010000, TTEMBED_XORENCRYPTDATA | TTEMBED_SUBSET, &xored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.version << " " << row.flags);
        const std::vector<uint8_t> eot = BuildEot(*row.data, SansNames(), row.version, row.flags);
        EXPECT_EQ(Info(eot), E_NONE);
        LONG result = -1;
        HANDLE reference = Load(eot, u"kct2e_v", &result);
        ASSERT_EQ(result, E_NONE);
        KcPlatformMemoryFace face{};
        ASSERT_TRUE(KcPlatformFindMemoryFont(u"kct2e_v", &face));
        // Decrypted: the data starts as a TrueType font.
        EXPECT_EQ(static_cast<const uint8_t*>(face.data)[1], 0x01);
        EXPECT_EQ(m_delete(reference, 0, nullptr), E_NONE);
    }
}

// A real compressed web font loads as the font it holds: decoded, renamed and accepted by the
// sanitizer, also when encrypted after compression or behind a version 1 header, and read in
// small pieces; damaged compressed data is refused.
TEST_F(KcT2EmbedTest, CompressedFontDataIsDecoded)
{
    const std::vector<uint8_t> eot = ReadFile(std::string(KCPLOT_TEST_DATA_DIR) + "/fonts/fontawesome-3.2.1-webfont.eot");
    REQUIRE_BYTES(eot, "tests/data/fonts/fontawesome-3.2.1-webfont.eot");
    auto le32 = [&eot](size_t at) {
        return uint32_t(eot[at]) | uint32_t(eot[at + 1]) << 8 | uint32_t(eot[at + 2]) << 16 | uint32_t(eot[at + 3]) << 24;
    };
    ASSERT_EQ(le32(12), uint32_t(TTEMBED_TTCOMPRESSED));
    const std::vector<uint8_t> mtx(eot.begin() + (le32(0) - le32(4)), eot.begin() + le32(0));
    std::vector<uint8_t> xored = mtx;
    for (uint8_t& b : xored)
        b ^= 0x50;
    const EotNames names{u"FontAwesome", u"Regular", u"Version 3.2.0 2013", u"FontAwesome Regular"};
    struct Row {
        const char* what;
        std::vector<uint8_t> eot;
    };
    const Row rows[] = {
        {"the file as published", eot},
        {"encrypted after compression",
         BuildEot(xored, names, 0x00020002, TTEMBED_TTCOMPRESSED | TTEMBED_XORENCRYPTDATA)},
        {"a version 1 header", BuildEot(mtx, names, 0x00010000, TTEMBED_TTCOMPRESSED)},
    };
    for (const Row& row : rows) {
        for (size_t piece : {size_t(0), size_t(7)}) {
            SCOPED_TRACE(testing::Message() << row.what << ", pieces of " << piece);
            EXPECT_EQ(Info(row.eot), E_NONE);
            LONG result = -1;
            HANDLE reference = Load(row.eot, u"kct2e_c", &result, LICENSE_DEFAULT, piece);
            ASSERT_EQ(result, E_NONE);
            KcPlatformMemoryFace face{};
            ASSERT_TRUE(KcPlatformFindMemoryFont(u"kct2e_c", &face));
            ASSERT_GT(face.size, 12u);
            EXPECT_EQ(std::memcmp(face.data, "\x00\x01\x00\x00", 4), 0);
            if (piece == 0 && HaveTool("ots-sanitize")) {
                WriteFile(ScratchPath("compressed.ttf"), static_cast<const uint8_t*>(face.data), face.size);
                EXPECT_EQ(Shell("ots-sanitize '" + ScratchPath("compressed.ttf") + "' /dev/null >/dev/null 2>&1"), 0);
            }
            EXPECT_EQ(m_delete(reference, 0, nullptr), E_NONE);
        }
    }
    const Row damaged[] = {
        {"cut in half", BuildEot(std::vector<uint8_t>(mtx.begin(), mtx.begin() + static_cast<long>(mtx.size() / 2)),
                                 names, 0x00020002, TTEMBED_TTCOMPRESSED)},
        {"encrypted, not flagged so", BuildEot(xored, names, 0x00020002, TTEMBED_TTCOMPRESSED)},
        {"its third block cut", BuildEot(std::vector<uint8_t>(mtx.begin(), mtx.end() - 1), names, 0x00020002,
                                         TTEMBED_TTCOMPRESSED)},
    };
    for (const Row& row : damaged) {
        LONG result = -1;
        EXPECT_EQ(Load(row.eot, u"kct2e_c", &result), nullptr) << row.what;
        EXPECT_EQ(result, E_ERRORDECOMPRESSINGFONTDATA) << row.what;
    }
    EXPECT_FALSE(Found(u"kct2e_c"));
}

TEST_F(KcT2EmbedTest, MalformedStreamsAreRefused)
{
    const std::vector<uint8_t> good = BuildEot(m_sans, SansNames());
    struct Row {
        const char* what;
        std::vector<uint8_t> eot;
        LONG expected;
    };
    auto spoiled = [&good](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> eot = good;
        std::copy(bytes.begin(), bytes.end(), eot.begin() + static_cast<long>(at));
        return eot;
    };
    std::vector<uint8_t> garbage(5000, 0x41);
    std::vector<uint8_t> short_names = BuildEot({1, 2, 3, 4}, SansNames());
    short_names[82] = 0xFE;
    short_names[83] = 0xFF;
    const Row rows[] = {
        {"data flagged compressed that is not", BuildEot(m_sans, SansNames(), 0x00020002, TTEMBED_TTCOMPRESSED),
         E_ERRORDECOMPRESSINGFONTDATA},
        {"unknown version", spoiled(8, {0, 0, 3, 0}), E_FONTDATAINVALID},
        {"wrong magic", spoiled(34, {0x4C, 0x51}), E_FONTDATAINVALID},
        {"font data beyond the stated size", spoiled(0, {0x10, 0, 0, 0}), E_FONTDATAINVALID},
        {"no font data", BuildEot({}, SansNames()), E_FONTDATAINVALID},
        {"a huge font data size the stream lacks", spoiled(0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF}),
         E_READFROMSTREAMFAILED},
        {"a name the stream lacks", short_names, E_READFROMSTREAMFAILED},
        {"data that is no font, renamed", BuildEot(garbage, SansNames()), E_NAMECHANGEFAILED},
    };
    for (const Row& row : rows) {
        LONG result = -1;
        EXPECT_EQ(Load(row.eot, u"kct2e_m", &result), nullptr) << row.what;
        EXPECT_EQ(result, row.expected) << row.what;
    }
    LONG result = -1;
    EXPECT_EQ(Load(BuildEot(garbage, EotNames{u"Garbage", u"", u"", u"Garbage"}), nullptr, &result), nullptr);
    EXPECT_EQ(result, E_ADDFONTFAILED);
    EXPECT_EQ(Info(spoiled(8, {0, 0, 3, 0})), E_FONTDATAINVALID);

    // Cut anywhere in the header, and at sampled places in the font data.
    const size_t header = good.size() - m_sans.size();
    std::vector<size_t> lengths;
    for (size_t length = 0; length < header + 16; ++length)
        lengths.push_back(length);
    std::mt19937 random(11);
    for (int i = 0; i < 20; ++i)
        lengths.push_back(header + random() % m_sans.size());
    for (size_t length : lengths) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
        EXPECT_EQ(Load(cut, u"kct2e_m", &result), nullptr) << length;
        EXPECT_NE(result, E_NONE) << length;
        if (length < header) {
            EXPECT_NE(Info(cut), E_NONE) << length;
        }
    }
    EXPECT_FALSE(Found(u"kct2e_m"));
}

TEST_F(KcT2EmbedTest, WrongCallsAreRefused)
{
    const std::vector<uint8_t> eot = BuildEot(m_sans, SansNames());
    EotStream stream{&eot};
    HANDLE reference = nullptr;
    std::u16string wide = u"kct2e_w";
    char narrow[] = "kct2e_w";
    EXPECT_EQ(m_load(nullptr, TTLOAD_PRIVATE, nullptr, 0, nullptr, &EotStream::Read, &stream, nullptr,
                     nullptr, nullptr),
              E_INPUTPARAMINVALID);
    EXPECT_EQ(m_load(&reference, TTLOAD_PRIVATE, nullptr, 0, nullptr, nullptr, &stream, nullptr,
                     nullptr, nullptr),
              E_INPUTPARAMINVALID);
    // Both family names or neither.
    EXPECT_EQ(m_load(&reference, TTLOAD_PRIVATE, nullptr, 0, nullptr, &EotStream::Read, &stream,
                     &wide[0], nullptr, nullptr),
              E_INPUTPARAMINVALID);
    EXPECT_EQ(m_load(&reference, TTLOAD_PRIVATE, nullptr, 0, nullptr, &EotStream::Read, &stream,
                     nullptr, narrow, nullptr),
              E_INPUTPARAMINVALID);
    EXPECT_EQ(m_load(&reference, 0x4, nullptr, 0, nullptr, &EotStream::Read, &stream, nullptr,
                     nullptr, nullptr),
              E_FLAGSINVALID);
    EXPECT_EQ(m_info(TTLOAD_PRIVATE, nullptr, 0, nullptr, nullptr, &stream, nullptr), E_INPUTPARAMINVALID);

    // A callback that claims more bytes than were asked for is not believed.
    struct Liar {
        static unsigned long Read(void*, void* buffer, const unsigned long count)
        {
            std::memset(buffer, 0, count);
            return count + 1;
        }
    };
    EXPECT_EQ(m_load(&reference, TTLOAD_PRIVATE, nullptr, 0, nullptr, &Liar::Read, nullptr,
                     nullptr, nullptr, nullptr),
              E_READFROMSTREAMFAILED);
    EXPECT_FALSE(Found(u"kct2e_w"));
}

TEST_F(KcT2EmbedTest, PrivilegesAreTheFontsUnderTheClientsRestriction)
{
    struct Row {
        uint16_t fs_type;
        ULONG client;
        LONG expected;
        ULONG privilege;
    };
    const Row rows[] = {
        {0x0000, LICENSE_DEFAULT, E_NONE, EMBED_INSTALLABLE},
        {0x0000, LICENSE_EDITABLE, E_NONE, EMBED_EDITABLE},
        {0x0000, LICENSE_PREVIEWPRINT, E_NONE, EMBED_PREVIEWPRINT},
        {0x0000, LICENSE_NOEMBEDDING, E_PERMISSIONSINVALID, EMBED_NOEMBEDDING},
        {0x0008, LICENSE_DEFAULT, E_NONE, EMBED_EDITABLE},
        {0x0008, LICENSE_PREVIEWPRINT, E_NONE, EMBED_PREVIEWPRINT},
        {0x0004, LICENSE_EDITABLE, E_NONE, EMBED_PREVIEWPRINT},
        {0x000C, LICENSE_DEFAULT, E_NONE, EMBED_EDITABLE}, // the least restrictive bit counts
        {0x0002, LICENSE_DEFAULT, E_PERMISSIONSINVALID, EMBED_NOEMBEDDING},
        {0x0000, 3, E_PRIVSINVALID, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fs_type << " " << row.client);
        const std::vector<uint8_t> eot = BuildEot(m_sans, SansNames(), 0x00020002, 0, row.fs_type);
        ULONG privilege = 99;
        const LONG info = Info(eot, &privilege, row.client);
        EXPECT_EQ(info, row.client == 3 ? E_PRIVSINVALID : E_NONE);
        if (info == E_NONE) {
            EXPECT_EQ(privilege, row.privilege);
        }
        LONG result = -1;
        HANDLE reference = Load(eot, u"kct2e_p", &result, row.client, 0, &privilege);
        EXPECT_EQ(result, row.expected);
        if (row.privilege != 0) {
            EXPECT_EQ(privilege, row.privilege);
        }
        if (reference) {
            EXPECT_EQ(m_delete(reference, 0, nullptr), E_NONE);
        }
    }
}

} // namespace
