#include <cstring>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include "KcPlFontTestUtil.h"
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFontImp.h"
#include "kcplot/KcPlMemoryFile.h"

// Reaches the registry's own entry point, which only font nodes call.
struct KcPlEmbeddedFontImpTestAccess {
    // Calls the registry without a node in between. The fixed "Name" is the canonical name, so it
    // is what the log lines of these calls quote.
    static bool AddFont(KcPlEmbeddedFontImp& registry, KcPlMemoryFile* file,
                        KcUWideString& sub_font_name)
    {
        // AddFont takes no data argument: it works on the file set here, so the file has to be set
        // before each call and stay alive during it.
        registry.SetFontMemoryFile(file);
        return registry.AddFont(0, 3, 1, u"Name", u"Log", sub_font_name, false);
    }
};

namespace {

using kcpl_font_test::DejaVuFont;
using kcpl_font_test::MakeEot;

// The font classes until the library's start reaches them, with the font-embedding module
// built beside the suite.
class KcPlFontRegistryTest : public KcPlTest {
protected:
    // The registry class starts before the node class that uses it, and TearDown ends them in the
    // opposite order.
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
#ifdef KCPLOT_T2EMBED_MODULE
        KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
#endif
        // Baseline for AddedPlatformFonts. The process's fonts outlive a test:
        // MissingEntryPointsAreLogged ends with a font that could not be deleted, so later tests
        // have to count differences and not totals.
        m_platform_fonts = KcPlatformMemoryFontCount();
        m_quiet.reset(new KcPlLogCapture());
    }
    void TearDown() override
    {
        // Captures made in a test body are gone by now, so captures end in the reverse of the
        // order in which they began.
        m_quiet.reset();
        KcPlEmbeddedFont::Terminate();
        KcPlEmbeddedFontImp::Terminate();
        // The hidden entry point and the library path are settings of the process, not of the
        // fixture; null resets them so that one test's choice does not reach the next.
        KcPlatformHideProcName(nullptr);
        KcPlatformSetT2EmbedPath(nullptr);
        KcPlTest::TearDown();
    }
    // Returns the registry that the first load creates, so call it after a font has been loaded.
    // ASSERT_NE cannot be used in a function that returns a value; the empty static registry gives
    // the caller something to refer to after the expectation has failed, instead of a null
    // dereference.
    KcPlEmbeddedFontImp& Registry()
    {
        static KcPlEmbeddedFontImp none;
        KcPlEmbeddedFontImp* registry = KcPlEmbeddedFont::GetFontRegistry();
        EXPECT_NE(registry, nullptr);
        return registry ? *registry : none;
    }
    // Fonts this test added to the process.
    size_t AddedPlatformFonts() const { return KcPlatformMemoryFontCount() - m_platform_fonts; }

    size_t m_platform_fonts = 0;
    // What no test looks at stays out of the output.
    std::unique_ptr<KcPlLogCapture> m_quiet;
};

// Builds a node but does not load it. Tests can therefore still replace the log font name or the
// privilege, or arm an allocation failure, before GetSubFontName or LoadFont starts the
// registration.
KcUAutoRefPtr<KcPlEmbeddedFont> Font(const char* type, const std::vector<uint8_t>& bytes,
                                     const wchar_t* canonical_name = L"DejaVu Sans",
                                     const wchar_t* identifier = L"")
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont(type, bytes, canonical_name, identifier));
    font->SetLogFontName(L"DejaVu Log Font Name");
    // The default privilege is "no embedding", which the embedding library refuses; without this
    // line the T2Embed tests would fail for a reason they are not about.
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
    return font;
}

// Asks the platform, not the registry, whether a font added from memory answers to this name. Null
// means that the details of the face are not wanted.
bool Found(const KcUWideString& face_name)
{
    return KcPlatformFindMemoryFont(face_name.GetString(), nullptr);
}

bool Found(const char16_t* face_name) { return KcPlatformFindMemoryFont(face_name, nullptr); }

std::string Utf8(const KcUWideString& text) { return text.ToUTF8(); }

// The obfuscation of XPS documents as its published sample gives it: the GUID's digits as 16
// bytes in text order, and font byte i combined with GUID byte 15 - i % 16.
std::vector<uint8_t> XpsObfuscate(std::vector<uint8_t> font, const std::string& guid)
{
    // Braces and hyphens are dropped, which leaves the digits in text order. The GUID must hold at
    // least 32 of them: with too few, substr or stoi below would throw.
    std::string digits;
    for (char c : guid)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    uint8_t guid_bytes[16] = {};
    for (int i = 0; i < 16; ++i)
        guid_bytes[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    // With kGuid, byte 0 is 0x4E and byte 15 is 0x1E, so font[0] and font[16] are combined with
    // 0x1E and font[15] and font[31] with 0x4E. The first 32 bytes change, or fewer when the font
    // is shorter. Exclusive-or undoes itself, so applying the same GUID again gives the font back.
    for (size_t i = 0; i < 32 && i < font.size(); ++i)
        font[i] ^= guid_bytes[16 - (i % 16) - 1];
    return font;
}

// The wide identifiers in the tables below spell out the same digits; if this value changes they
// must change too, or the fonts will no longer decode.
const char kGuid[] = "{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}";

// Gives embedded data whose font the registry does not rename. Such a font is loaded under its own
// names, with the kNotRenamed message in the log.
std::vector<uint8_t> NonCompliant(const std::vector<uint8_t>& eot)
{
    return kcpl_font_test::NonCompliantEot(eot);
}

// Lower-case hexadecimal without leading zeros.
bool IsHexName(const KcUWideString& name)
{
    // The empty name of a refused font fails here, and so does a bare "0".
    if (name.IsEmpty() || name[0] == u'0')
        return false;
    for (size_t i = 0; i < name.GetLength(); ++i)
        if (!((name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'a' && name[i] <= u'f')))
            return false;
    return true;
}

unsigned long HexValue(const KcUWideString& name)
{
    // Expects a name that has passed IsHexName, since stoul throws when it finds no digit to read.
    return std::stoul(Utf8(name), nullptr, 16);
}

// Accepts "RZTMP_" followed by one or more decimal digits. Searching backwards from position 0
// makes rfind a prefix test, and the size check rejects the six-character prefix standing alone.
bool IsMemoryFontName(const KcUWideString& name)
{
    const std::string text = Utf8(name);
    if (text.rfind("RZTMP_", 0) != 0 || text.size() == 6)
        return false;
    for (size_t i = 6; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The registry's account of an embedded font it did not load under a temporary name.
std::vector<std::string> Logged(const char* canonical_name, const char* what)
{
    // The registry writes this account as four separate messages, and the tests compare the whole
    // list, so the pieces and their order matter. Logged("Name", kNotRenamed) gives "Canonical
    // name: ", "Name", "," and then the reason.
    return {"Canonical name: ", canonical_name, ",", what};
}

const char kNotRenamed[] = "not renamed: its full name is neither its family name nor its "
                           "family and style names; loading it under its own names";
// Expected both when the library file does not load and when its load function is missing.
const char kNoLibrary[] =
    "not loaded: the font-embedding library cannot be called (error 0xffffffff)";
const char kRefusedByDefault[] =
    "refused by the embedding privilege 4 (no embedding, the default); a document's privilege "
    "is set with KcPlEmbeddedFont::SetPrivilege (error 0x117)";

// Takes the first list by value, so the constants and temporaries passed in are left alone and
// calls can be nested to build a log in order.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char kAdding[] = "Adding T2Embed style font";

} // namespace

TEST_F(KcPlFontRegistryTest, MemoryRoute)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    // The check above has to come first, because these slices need a font of at least 2000 bytes.
    // This one still begins like a font, but its tables run past the end.
    std::vector<uint8_t> truncated(ttf.begin(), ttf.begin() + 2000);
    std::vector<uint8_t> garbage(4096, 0x5A);
    std::vector<uint8_t> tiny(ttf.begin(), ttf.begin() + 20);
    std::string lower_guid = "4e4b9f3c-c930-4c43-be37-b0b8d6a0b61e";

    struct Row {
        const char* what;
        const char* type;
        std::vector<uint8_t> bytes;
        const wchar_t* identifier;
        const wchar_t* canonical_name;
        bool added;
        bool vertical; // the sub font name starts with "@"
        const char* logged = nullptr; // the refusal's reason, when it is logged
    };
    // Start of the message for an identifier that yields no key; the reason and the quoted
    // identifier are appended for each row.
    const std::string no_key = "ObfuscatedOpenType font refused: no key, ";
    const char* const kNoGuid = "the last segment of its part name is not a GUID";
    const char* const kFewDigits = "its identifier holds fewer than 32 hexadecimal digits";
    // Fonts that are not fonts once de-obfuscated (or at all).
    const char* const kNotRenamed = "";
    // An identifier fails in two ways. When it yields no key, the reason depends on its form: the
    // rows with path separators are judged by their last segment, so a GUID in a folder does not
    // count, and those without by their number of digits. When it yields a wrong key, the data
    // decodes to something that is not a font, and the rename refuses it. In the row ending in
    // ".odttf 12", the d, f, 1 and 2 are hexadecimal digits too, but they come after the first 32
    // and must be ignored.
    const Row rows[] = {
        {"plain", "OpenType", ttf, L"", L"DejaVu Sans", true, false},
        {"vertical", "OpenType", ttf, L"", L"@DejaVu Sans", true, true},
        {"plain, identifier ignored", "OpenType", ttf, L"{zz}", L"DejaVu Sans", true, false},
        {"obfuscated", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid),
         L"{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}", L"DejaVu Sans", true, false},
        {"obfuscated, digits in lower case and more after",
         "ObfuscatedOpenType", XpsObfuscate(ttf, lower_guid),
         L"4e4b9f3c-c930-4c43-be37-b0b8d6a0b61e.odttf 12", L"@DejaVu Sans", true, true},
        // A package reader passes the whole part name: the GUID is its file name's.
        {"obfuscated, part name", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid),
         L"/Documents/1/Resources/Fonts/{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}.odttf",
         L"DejaVu Sans", true, false},
        {"obfuscated, part name without braces or extension", "ObfuscatedOpenType",
         XpsObfuscate(ttf, lower_guid),
         L"/Documents/1/Resources/Fonts/4e4b9f3c-c930-4c43-be37-b0b8d6a0b61e", L"DejaVu Sans",
         true, false},
        {"obfuscated, part name without hyphens, backslashes", "ObfuscatedOpenType",
         XpsObfuscate(ttf, kGuid),
         L"Documents\\1\\Resources\\Fonts\\4E4B9F3CC9304C43BE37B0B8D6A0B61E.odttf",
         L"DejaVu Sans", true, false},
        {"obfuscated, part name without a GUID", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid),
         L"/Documents/1/Resources/Fonts/Face.odttf", L"DejaVu Sans", false, false, kNoGuid},
        {"obfuscated, the GUID in a folder of the part name", "ObfuscatedOpenType",
         XpsObfuscate(ttf, kGuid), L"/Fonts/4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E/Face.odttf",
         L"DejaVu Sans", false, false, kNoGuid},
        {"obfuscated, a GUID with something more in the file name", "ObfuscatedOpenType",
         XpsObfuscate(ttf, kGuid), L"/Fonts/{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}x.odttf",
         L"DejaVu Sans", false, false, kNoGuid},
        {"obfuscated, wrong identifier", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid),
         L"{A1B2C3D4-1111-2222-3333-444455556666}", L"DejaVu Sans", false, false, kNotRenamed},
        {"obfuscated, 31 digits", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid),
         L"{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61}", L"DejaVu Sans", false, false, kFewDigits},
        {"obfuscated, no identifier", "ObfuscatedOpenType", XpsObfuscate(ttf, kGuid), L"",
         L"DejaVu Sans", false, false, kFewDigits},
        {"not obfuscated at all", "ObfuscatedOpenType", ttf,
         L"{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}", L"DejaVu Sans", false, false, kNotRenamed},
        {"obfuscated, shorter than its prefix", "ObfuscatedOpenType", tiny,
         L"{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}", L"DejaVu Sans", false, false, kNotRenamed},
        {"truncated", "OpenType", truncated, L"", L"DejaVu Sans", false, false, kNotRenamed},
        {"not a font", "OpenType", garbage, L"", L"DejaVu Sans", false, false, kNotRenamed},
    };
    KcPlLogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Makes Messages() hold this row's output alone, since the capture is shared by all rows.
        log.Clear();
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font(row.type, row.bytes, row.canonical_name,
                                                    row.identifier);
        const KcUWideString name = font->GetSubFontName();
        // The memory route leaves the data at its start, whether the font was added or refused.
        // The embedding route instead leaves it at the end after a successful load.
        EXPECT_EQ(font->GetFontData().GetPosition(), 0u);
        // A refusal is logged, and the node tells it too.
        std::string refusal;
        // Compares addresses, not text: the local kNotRenamed, which hides the file-level constant
        // of that name, serves as a marker. A null pointer means that no refusal is expected, and
        // another pointer is the reason for a missing key.
        if (row.logged == kNotRenamed)
            refusal = std::string(row.type) + " font refused: it cannot be renamed (not an "
                      "OpenType or TrueType font or collection, damaged, or its name table would "
                      "reach 64 KiB)";
        else if (row.logged)
            refusal = no_key + row.logged + ": \"" + Utf8(font->GetIdentifier()) + "\"";
        // A font that is added logs nothing on this route, so the expected list is then empty.
        EXPECT_EQ(log.Messages(),
                  refusal.empty() ? std::vector<std::string>() : std::vector<std::string>({refusal}));
        EXPECT_EQ(font->GetRegistrationRefusal().Std(), refusal);
        if (!row.added) {
            EXPECT_TRUE(name.IsEmpty()) << Utf8(name);
            EXPECT_EQ(Registry().GetMemoryFontCount(), 0);
            EXPECT_EQ(AddedPlatformFonts(), 0u);
            continue;
        }
        const std::string text = Utf8(name);
        // The "@" belongs to the name given to the node. The registry and the platform know the
        // font without it, so it is cut off before the comparisons.
        const std::string face = row.vertical ? text.substr(1) : text;
        EXPECT_EQ(text[0] == '@', row.vertical) << text;
        EXPECT_TRUE(IsMemoryFontName(KcUWideString::FromUTF8(face.c_str()))) << text;
        ASSERT_EQ(Registry().GetMemoryFontCount(), 1);
        EXPECT_EQ(Utf8(Registry().GetMemoryFontName(0)), face);
        EXPECT_EQ(AddedPlatformFonts(), 1u);
        // A renderer finds it under its new name, and not under its old one.
        EXPECT_TRUE(Found(KcUWideString::FromUTF8(face.c_str())));
        EXPECT_FALSE(Found(u"DejaVu Sans"));
        // Cleared while the node is still alive, so the platform must lose the font now and not
        // when the node goes. The node then ends after its registration has already been removed.
        Registry().ClearFonts();
        EXPECT_FALSE(Found(KcUWideString::FromUTF8(face.c_str())));
    }
}

TEST_F(KcPlFontRegistryTest, MemoryRouteLeavesNothingBehindWhenMemoryRunsOut)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSansMono.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSansMono.ttf");
    // An empty font makes the registry and is refused at once.
    KcUAutoRefPtr<KcPlEmbeddedFont> empty = Font("OpenType", {});
    empty->LoadFont();
    ASSERT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr);

    // The registry's list takes storage for a few fonts when the registry is made; fonts
    // held fill it, so that the next one needs it to grow.
    std::vector<KcUAutoRefPtr<KcPlEmbeddedFont>> held;
    while (Registry().GetMemoryFontCount() < 8) {
        held.push_back(Font("OpenType", ttf));
        ASSERT_FALSE(held.back()->GetSubFontName().IsEmpty());
    }
    // Taken with the eight held fonts in place, so a failed attempt must return to this figure and
    // not to zero.
    const size_t platform_fonts = AddedPlatformFonts();

    // Each allocation of the route fails in turn (the record, the copy of the font and its
    // growth for the new name table, then the list that keeps it, after the font was added)
    // until the font is added; each failure is refused as such.
    bool added = false;
    // Declared outside the loop because its last value is checked. The break skips the increment,
    // so n ends as the first number whose failure did not stop the font; n - 1 attempts failed
    // before it.
    uint64_t n = 1;
    for (; n < 50 && !added; ++n) {
        SCOPED_TRACE(n);
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("OpenType", ttf);
        // Counted after the node is made and before the failure is armed: the node's own blocks
        // are part of the baseline, and the numbered allocations are those of the load.
        const size_t blocks = KcUMemory::GetLiveBlocks();
        KcUMemory::FailNthAllocation(n);
        added = !font->GetSubFontName().IsEmpty();
        // Zero disarms the failure, so the checks below run with allocation working again. When
        // the load needed fewer than n allocations, it also stops the pending failure from hitting
        // later code.
        KcUMemory::FailNthAllocation(0);
        if (added) {
            EXPECT_EQ(Registry().GetMemoryFontCount(), 9);
            EXPECT_EQ(AddedPlatformFonts(), platform_fonts + 1);
            break;
        }
        EXPECT_EQ(Registry().GetMemoryFontCount(), 8);
        EXPECT_EQ(AddedPlatformFonts(), platform_fonts);
        // What the attempt had allocated before the failure must have been released, including
        // when the font had already been added to the platform and had to be taken out again.
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
        EXPECT_EQ(font->GetRegistrationRefusal().Std(), "out of memory");
    }
    EXPECT_TRUE(added);
    // A final n of 3 means that the failures of allocations 1 and 2 were both exercised; a lower
    // value would mean that the load hardly touched the counted allocator.
    EXPECT_GE(n, 3u);
    // The node went, and its font with it.
    EXPECT_EQ(Registry().GetMemoryFontCount(), 8);
    EXPECT_EQ(AddedPlatformFonts(), platform_fonts);
    // Nothing calls ClearFonts here: the eight fonts leave the platform because their nodes are
    // destroyed.
    held.clear();
    EXPECT_EQ(AddedPlatformFonts(), 0u);
}

TEST_F(KcPlFontRegistryTest, CompliantEmbeddedFontsTakeConsecutiveHexadecimalNames)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSansMono.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSansMono.ttf");
    KcPlLogCapture log;
    unsigned long previous = 0;
    // Shows that the names count in base 16. Over sixteen consecutive values the last digit takes
    // each value once, so a to f must turn up. Decimal names would also break the step check: "9"
    // followed by "10" would be read as 9 and then 16.
    bool letter_seen = false;
    // Sixteen consecutive names hold one with a letter digit.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        log.Clear();
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot, L"DejaVu Sans Mono");
        const KcUWideString name = font->GetSubFontName();
        ASSERT_TRUE(IsHexName(name)) << Utf8(name);
        // The first name has no predecessor, and the test does not assume where the count starts.
        if (i > 0) {
            EXPECT_EQ(HexValue(name), previous + 1);
        }
        previous = HexValue(name);
        letter_seen = letter_seen || Utf8(name).find_first_of("abcdef") != std::string::npos;
        EXPECT_EQ(log.Messages(), std::vector<std::string>({kAdding}));
        EXPECT_EQ(Registry().GetFontReferenceCount(), 1);
        EXPECT_EQ(Registry().GetMemoryFontCount(), 0);
        // Found under the temporary name, and its own family is not taken.
        EXPECT_TRUE(Found(name));
        EXPECT_FALSE(Found(u"DejaVu Sans Mono"));
        // The embedding route reads its data through to the end, unlike the memory route, which
        // leaves the position at 0.
        EXPECT_TRUE(font->GetFontData().Eof());
        // The count must go on after this: the next name is still expected to be one higher, so a
        // name is not used again once its font is gone.
        Registry().ClearFonts();
        EXPECT_FALSE(Found(name));
    }
    EXPECT_TRUE(letter_seen);
    EXPECT_TRUE(Registry().IsEmbeddingLibraryBound());
}

TEST_F(KcPlFontRegistryTest, NonCompliantEmbeddedFontKeepsItsOwnNames)
{
    const std::vector<uint8_t> eot = NonCompliant(MakeEot(DejaVuFont("DejaVuSans.ttf")));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    struct Row {
        const wchar_t* canonical_name;
        const char* logged_name;
        const char16_t* sub_font_name;
    };
    // Longer than a face name can hold, so that cutting it off shows. Its first 31 characters end
    // in "Longe".
    const wchar_t* long_log_name = L"DejaVu Sans Log Font Name Longer Than A Face";
    // The log quotes the canonical name even where the sub font name comes from elsewhere. The
    // accented row shows that the log writes "?" for a character outside ASCII while the name
    // given to the node keeps it.
    const Row rows[] = {
        {L"DejaVu Sans", "DejaVu Sans", u"DejaVu Sans"},
        // 31 characters fit a face name; 32 do not, and the log font name's first 31 stand in.
        {L"DejaVu Sans with 31 characters.", "DejaVu Sans with 31 characters.",
         u"DejaVu Sans with 31 characters."},
        {L"DejaVu Sans with 32 characters..", "DejaVu Sans with 32 characters..",
         u"DejaVu Sans Log Font Name Longe"},
        {L"D\u00e9jaVu", "D?jaVu", u"D\u00e9jaVu"},
        // Without a canonical name the font is loaded but gives no name.
        {nullptr, "", u""},
    };
    KcPlLogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged_name);
        log.Clear();
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot, row.canonical_name);
        // Replaces the name set by Font, which is possible because nothing has been loaded yet.
        font->SetLogFontName(long_log_name);
        font->LoadFont();
        EXPECT_EQ(font->PeekSubFontName(), KcUWideString(row.sub_font_name));
        EXPECT_EQ(log.Messages(), Join({kAdding}, Logged(row.logged_name, kNotRenamed)));
        EXPECT_EQ(Registry().GetFontReferenceCount(), 1);
        // Loaded under the family name of its own tables.
        EXPECT_TRUE(Found(u"DejaVu Sans"));
        // Needed between rows: the same family and style loaded again under its own name would be
        // refused as a clash.
        Registry().ClearFonts();
        EXPECT_FALSE(Found(u"DejaVu Sans"));
    }
}

TEST_F(KcPlFontRegistryTest, EmbeddedFontOfAPresentFamilyTakesItsCanonicalName)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    // The fallback loads "DejaVu Sans" under its own name.
    KcUAutoRefPtr<KcPlEmbeddedFont> own = Font("T2Embed", NonCompliant(eot));
    // Reading the name is what loads this font, so the family is present before the second node is
    // tried.
    ASSERT_EQ(own->GetSubFontName(), KcUWideString(u"DejaVu Sans"));
    KcPlLogCapture log;
    KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot, L"Document Sans");
    EXPECT_EQ(font->GetSubFontName(), KcUWideString(u"Document Sans"));
    EXPECT_EQ(log.Messages(), std::vector<std::string>({kAdding}));
    // The one reference is that of the first font. The second node received its canonical name
    // without another load, because its family was already there.
    EXPECT_EQ(Registry().GetFontReferenceCount(), 1);
}

TEST_F(KcPlFontRegistryTest, PrivilegeRestrictsTheEmbeddingLibrary)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    // The document's "no embedding" reaches the library as its restricted licence, which
    // refuses the load; the other privileges, and unknown ones as the default, let it load.
    struct Row {
        int privilege;
        bool loaded;
    };
    // 0 and 0x105 are none of the four known privileges; of the six values, 4 alone is refused.
    const Row rows[] = {{1, true}, {2, true}, {3, true}, {4, false}, {0, true}, {0x105, true}};
    KcPlLogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.privilege);
        log.Clear();
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot);
        // Overrides the installable privilege that Font sets, and must come before GetSubFontName,
        // which starts the load.
        font->SetPrivilege(static_cast<KtPlotEmbeddedFontPrivilege>(row.privilege));
        EXPECT_EQ(!font->GetSubFontName().IsEmpty(), row.loaded);
        EXPECT_EQ(Registry().GetFontReferenceCount(), row.loaded ? 1 : 0);
        EXPECT_EQ(log.Messages(), row.loaded ? std::vector<std::string>({kAdding})
                                             : Join({kAdding}, Logged("DejaVu Sans", kRefusedByDefault)));
        Registry().ClearFonts();
    }
}

TEST_F(KcPlFontRegistryTest, MissingEntryPointsAreLogged)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    struct Row {
        const char* hidden;
        bool loaded;
        std::vector<std::string> log_on_load;
        // Does double duty: the registry logs one message for a font it fails to delete, so the
        // size of this list is also the number of fonts expected to stay in the process.
        std::vector<std::string> log_on_clear;
    };
    // Binding happens at the first load, so the "Failed to get" message follows kAdding. A missing
    // load function stops the font; the other two functions are not needed for loading, and a
    // missing delete function shows when the fonts are cleared.
    const Row rows[] = {
        {"TTLoadEmbeddedFont", false,
         Join({kAdding, "Failed to get TTLoadEmbeddedFont"}, Logged("DejaVu Sans", kNoLibrary)),
         {}},
        // Without the information call the font is loaded under its temporary name directly.
        {"TTGetEmbeddedFontInfo", true, {kAdding, "Failed to get TTGetEmbeddedFontInfo"}, {}},
        {"TTDeleteEmbeddedFont", true, {kAdding, "Failed to get TTDeleteEmbeddedFont"},
         {"KcPlEmbeddedFontImp::clearFonts FAILED to delete a font!\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hidden);
        // A registry binds the library once: each row starts a new one.
        KcPlEmbeddedFont::Terminate();
        // Restarted while the font class is down, so that the class starts again on a fresh
        // database, as it did in SetUp.
        KcPlDB::Terminate();
        KcPlDB::Initialise();
        KcPlEmbeddedFont::Initialise();
        // Null first forgets the name hidden by the previous row, so that one entry point at a
        // time is missing. Both calls must come before the load that binds the library.
        KcPlatformHideProcName(nullptr);
        KcPlatformHideProcName(row.hidden);
        // A baseline for each row, since a row may leave a font behind that AddedPlatformFonts
        // would go on counting.
        const size_t platform_fonts = KcPlatformMemoryFontCount();

        KcPlLogCapture log;
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot);
        const KcUWideString name = font->GetSubFontName();
        EXPECT_EQ(!name.IsEmpty(), row.loaded);
        EXPECT_EQ(log.Messages(), row.log_on_load);
        EXPECT_EQ(Registry().GetFontReferenceCount(), row.loaded ? 1 : 0);
        log.Clear();
        Registry().ClearFonts();
        EXPECT_EQ(log.Messages(), row.log_on_clear);
        // The registry drops its reference even when the deletion failed, so it does not try that
        // font again.
        EXPECT_EQ(Registry().GetFontReferenceCount(), 0);
        // A font the library could not delete stays with the process.
        EXPECT_EQ(KcPlatformMemoryFontCount() - platform_fonts, row.log_on_clear.size());
    }
}

TEST_F(KcPlFontRegistryTest, LibraryThatDoesNotLoadIsTriedAgain)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    // Replaces the path set by SetUp; this works because no load has bound the library yet.
    KcPlatformSetT2EmbedPath("/nonexistent/libkct2embed.so");
    KcPlLogCapture log;
    KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", eot);
    EXPECT_TRUE(font->GetSubFontName().IsEmpty());
    EXPECT_FALSE(Registry().IsEmbeddingLibraryBound());
    // No "Failed to get" message is expected, as in the hidden entry point rows: the library
    // itself is absent, so no function was looked up.
    EXPECT_EQ(log.Messages(), Join({kAdding}, Logged("DejaVu Sans", kNoLibrary)));
    // The data has not been read, so the same node can be loaded again from its start.
    EXPECT_EQ(font->GetFontData().GetPosition(), 0u);

#ifdef KCPLOT_T2EMBED_MODULE
    KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
    log.Clear();
    // The node has no name yet, so asking again starts another load. A failed binding must not be
    // remembered, or this would stay empty.
    EXPECT_TRUE(IsHexName(font->GetSubFontName()));
    EXPECT_TRUE(Registry().IsEmbeddingLibraryBound());
    EXPECT_EQ(log.Messages(), std::vector<std::string>({kAdding}));
#endif
}

TEST_F(KcPlFontRegistryTest, ClearFontsRemovesEveryFontOfBothRoutes)
{
    const std::vector<uint8_t> sans = KcPlDejaVuFont("DejaVuSans.ttf");
    const std::vector<uint8_t> serif = KcPlDejaVuFont("DejaVuSerif.ttf");
    const std::vector<uint8_t> sans_eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    const std::vector<uint8_t> mono_eot = MakeEot(DejaVuFont("DejaVuSansMono.ttf"));
    KCPL_REQUIRE_FONT(serif, "DejaVuSerif.ttf");
    KCPL_REQUIRE_FONT(sans_eot, "mkeot of DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(mono_eot, "mkeot of DejaVuSansMono.ttf");
    // Two fonts for each route. DejaVu Sans comes in through both at once, which works because
    // each copy receives a temporary name of its own.
    KcUAutoRefPtr<KcPlEmbeddedFont> fonts[] = {
        Font("OpenType", sans),
        Font("ObfuscatedOpenType", XpsObfuscate(serif, kGuid), L"DejaVu Serif",
             L"{4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E}"),
        Font("T2Embed", sans_eot),
        Font("T2Embed", mono_eot, L"DejaVu Sans Mono"),
    };
    std::vector<KcUWideString> names;
    // The fonts are loaded here, in array order, when their names are asked for.
    for (auto& font : fonts) {
        names.push_back(font->GetSubFontName());
        ASSERT_FALSE(names.back().IsEmpty());
        EXPECT_TRUE(Found(names.back()));
    }
    EXPECT_EQ(Registry().GetMemoryFontCount(), 2);
    EXPECT_EQ(Registry().GetFontReferenceCount(), 2);
    EXPECT_EQ(AddedPlatformFonts(), 4u);

    KcPlLogCapture log;
    Registry().ClearFonts();
    EXPECT_EQ(Registry().GetMemoryFontCount(), 0);
    EXPECT_EQ(Registry().GetFontReferenceCount(), 0);
    EXPECT_EQ(AddedPlatformFonts(), 0u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_FALSE(Found(names[i]));
        // The nodes are not told.
        EXPECT_EQ(fonts[i]->PeekSubFontName(), names[i]);
    }
    // Clearing a registry that is already empty must do nothing and log nothing.
    Registry().ClearFonts();
    EXPECT_TRUE(log.Messages().empty());
    // Clearing removes the fonts but keeps the library bound for later loads.
    EXPECT_TRUE(Registry().IsEmbeddingLibraryBound());
}

TEST_F(KcPlFontRegistryTest, DataReadToItsEndIsRefused)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    KcPlLogCapture log;
    // The order of the types fixes the order of the expected log. "Other" adds nothing to it, and
    // neither do the calls made with no data left.
    for (const char* type : {"T2Embed", "OpenType", "Other"}) {
        SCOPED_TRACE(type);
        // Made directly and not through KcPlEmbeddedFont, so the test decides when it ends. It is
        // deleted before the file it was pointed at goes out of scope.
        KcPlEmbeddedFontImp* registry = new KcPlEmbeddedFontImp();
        ASSERT_NE(registry, nullptr);
        KcPlMemoryFile file;
        file.SetFontType(KcUString(type));
        KcUWideString name;
        // A file without data is already at its end, so it is refused whatever its type.
        EXPECT_FALSE(KcPlEmbeddedFontImpTestAccess::AddFont(*registry, &file, name));
        file.Set(bytes, sizeof bytes);
        uint8_t sink[8];
        // Eight bytes are asked for and four exist; the short read takes the file to its end,
        // which is the state the next call must refuse.
        EXPECT_EQ(file.Read(sink, sizeof sink), sizeof bytes);
        EXPECT_FALSE(KcPlEmbeddedFontImpTestAccess::AddFont(*registry, &file, name));
        // With data left: an unknown kind is accepted and adds nothing; so is an embedded
        // font that cannot be loaded; a memory font that cannot be read is refused.
        file.Rewind();
        // True means accepted, not loaded: the name must stay empty for all three types.
        EXPECT_EQ(KcPlEmbeddedFontImpTestAccess::AddFont(*registry, &file, name),
                  std::strcmp(type, "OpenType") != 0);
        EXPECT_TRUE(name.IsEmpty());
        delete registry;
    }
    // The embedding route's account of its one attempt (four bytes are no header), and the
    // memory route's refusal.
    EXPECT_EQ(log.Messages(),
              Join(Join(Join({kAdding}, Logged("Name", kNotRenamed)),
                        Logged("Name", "not loaded: the Embedded OpenType data is damaged or cut "
                                       "short (error 0x107)")),
                   {"OpenType font refused: it cannot be renamed (not an OpenType or TrueType "
                    "font or collection, damaged, or its name table would reach 64 KiB)"}));
}

TEST_F(KcPlFontRegistryTest, DestroyingTheRegistryRemovesItsFonts)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSansMono.ttf"));
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSansMono.ttf");
    KcPlEmbeddedFontImp* registry = new KcPlEmbeddedFontImp();
    ASSERT_NE(registry, nullptr);
    KcPlMemoryFile plain, embedded;
    plain.Set(ttf.data(), static_cast<unsigned int>(ttf.size()));
    plain.SetFontType(KcUString("OpenType"));
    embedded.Set(eot.data(), static_cast<unsigned int>(eot.size()));
    embedded.SetFontType(KcUString("T2Embed"));
    KcUWideString plain_name, embedded_name;
    EXPECT_TRUE(KcPlEmbeddedFontImpTestAccess::AddFont(*registry, &plain, plain_name));
    EXPECT_TRUE(KcPlEmbeddedFontImpTestAccess::AddFont(*registry, &embedded, embedded_name));
    EXPECT_TRUE(Found(plain_name));
    EXPECT_TRUE(Found(embedded_name));
    EXPECT_EQ(AddedPlatformFonts(), 2u);
    // ClearFonts is not called first, so the destructor alone has to take the fonts of both routes
    // out of the process.
    delete registry;
    EXPECT_EQ(AddedPlatformFonts(), 0u);
}

TEST_F(KcPlFontRegistryTest, DamagedEmbeddedFontsAddNothing)
{
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    // Bytes 4 to 7 hold the size of the font data, here set to 0xFFFFFFFF. The loader has to
    // compare the stated size with what the file really holds.
    std::vector<uint8_t> huge_data = eot;
    huge_data[4] = huge_data[5] = huge_data[6] = huge_data[7] = 0xFF; // FontDataSize
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"names cut off", std::vector<uint8_t>(eot.begin(), eot.begin() + 90)},
        {"header only", std::vector<uint8_t>(eot.begin(), eot.begin() + 200)},
        {"half the font data", std::vector<uint8_t>(eot.begin(), eot.begin() + eot.size() / 2)},
        {"font data larger than the file", huge_data},
        {"not an embedded font", std::vector<uint8_t>(4096, 0xA5)},
    };
    // Each damaged font must leave the counts at zero by itself. Nothing is cleared between rows,
    // so a leftover would also show in the rows after it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("T2Embed", row.bytes);
        EXPECT_TRUE(font->GetSubFontName().IsEmpty());
        EXPECT_EQ(Registry().GetFontReferenceCount(), 0);
        EXPECT_EQ(AddedPlatformFonts(), 0u);
    }
}

TEST_F(KcPlFontRegistryTest, FontsGoWithTheirNodes)
{
    // A host that reads and draws documents all day: every load of every route, again and
    // again, leaves the registry, the process's fonts and the live blocks as they were.
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    const std::vector<uint8_t> eot = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    struct Row {
        const char* type;
        std::vector<uint8_t> bytes;
        const wchar_t* identifier;
    };
    const Row rows[] = {
        {"OpenType", ttf, L""},
        {"ObfuscatedOpenType", XpsObfuscate(ttf, kGuid), L"/Documents/1/Resources/Fonts/"
                                                         L"4E4B9F3C-C930-4C43-BE37-B0B8D6A0B61E.odttf"},
        {"T2Embed", eot, L""},
        {"T2Embed", NonCompliant(eot), L""},
    };
    // Each node is destroyed at the end of its turn, which must free its registration. The last
    // row loads under its own names, so a leftover from an earlier round would make it clash and
    // return an empty name.
    auto load_all = [&rows]() {
        for (const Row& row : rows) {
            KcUAutoRefPtr<KcPlEmbeddedFont> font = Font(row.type, row.bytes, L"DejaVu Sans",
                                                        row.identifier);
            EXPECT_FALSE(font->GetSubFontName().IsEmpty()) << row.type;
        }
    };
    load_all(); // the registry and its lists
    // Measured after one full round, so storage that is made once and kept does not look like a
    // leak. The 20 rounds that follow make 80 loads.
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const uint64_t bytes = KcUMemory::GetLiveBytes();
    for (int i = 0; i < 20; ++i)
        load_all();
    EXPECT_EQ(Registry().GetMemoryFontCount(), 0);
    EXPECT_EQ(Registry().GetFontReferenceCount(), 0);
    EXPECT_EQ(AddedPlatformFonts(), 0u);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    // Bytes are compared as well as blocks, because a block that is kept but grows would not
    // change the block count.
    EXPECT_EQ(KcUMemory::GetLiveBytes(), bytes);

    // Two nodes of one font hold two registrations: each goes with its own node.
    KcUAutoRefPtr<KcPlEmbeddedFont> first = Font("OpenType", ttf);
    KcUAutoRefPtr<KcPlEmbeddedFont> second = Font("T2Embed", eot);
    const KcUWideString first_name = first->GetSubFontName();
    const KcUWideString second_name = second->GetSubFontName();
    EXPECT_EQ(AddedPlatformFonts(), 2u);
    // Releases the node, and with it the memory route's font. The embedding route's font, loaded
    // from the same typeface, must stay.
    first.Clear();
    EXPECT_FALSE(Found(first_name));
    EXPECT_TRUE(Found(second_name));
    EXPECT_EQ(Registry().GetFontReferenceCount(), 1);
}

TEST_F(KcPlFontRegistryTest, EveryStyleOfAFamilyLoadsInItsOwnFace)
{
    struct Style {
        const char* file;
        int weight;
        bool italic;
    };
    // The order matters: the names and embedded copies below use the same indexes, and index 1,
    // the bold face, is loaded a second time later.
    const Style styles[] = {{"LiberationSans-Regular.ttf", 400, false},
                            {"LiberationSans-Bold.ttf", 700, false},
                            {"LiberationSans-Italic.ttf", 400, true},
                            {"LiberationSans-BoldItalic.ttf", 700, true}};
    std::vector<std::vector<uint8_t>> eots;
    for (const Style& style : styles) {
        eots.push_back(MakeEot(kcpl_font_test::LiberationFont(style.file)));
        KCPL_REQUIRE_FONT(eots.back(), std::string("mkeot of ") + style.file);
    }
    // Both passes use the same registry, so the first has to remove its fonts before the second
    // begins.
    for (bool compliant : {true, false}) {
        SCOPED_TRACE(compliant ? "compliant: temporary names" : "not compliant: own names");
        KcPlLogCapture log;
        std::vector<KcUAutoRefPtr<KcPlEmbeddedFont>> fonts;
        std::vector<KcUWideString> names;
        for (const std::vector<uint8_t>& eot : eots) {
            fonts.push_back(Font("T2Embed", compliant ? eot : NonCompliant(eot),
                                 L"Liberation Sans"));
            names.push_back(fonts.back()->GetSubFontName());
            EXPECT_FALSE(names.back().IsEmpty());
        }
        EXPECT_EQ(Registry().GetFontReferenceCount(), 4);
        EXPECT_EQ(AddedPlatformFonts(), 4u);
        // Each style is found as its own face, by its name and its style.
        std::set<uint64_t> serials;
        // In the second pass all four names are "Liberation Sans", so weight and italic are what
        // tell the faces apart. Four different serials show that no lookup fell back to another
        // style's face.
        for (size_t i = 0; i < 4; ++i) {
            KcPlatformMemoryFace face{};
            ASSERT_TRUE(KcPlatformFindMemoryFontStyle(names[i].GetString(), styles[i].weight,
                                                      styles[i].italic, &face));
            EXPECT_EQ(face.weight, styles[i].weight) << styles[i].file;
            EXPECT_EQ(face.italic, styles[i].italic) << styles[i].file;
            serials.insert(face.serial);
        }
        EXPECT_EQ(serials.size(), 4u);
        // The log tells what happened: nothing to tell for renamed fonts; otherwise that
        // each was not renamed, and no refusal.
        std::vector<std::string> expected;
        // Gives 4 messages for the renamed fonts and 20 for the others: kAdding plus the four
        // parts of the account, four times.
        for (int i = 0; i < 4; ++i) {
            expected.push_back(kAdding);
            if (!compliant)
                expected = Join(expected, Logged("Liberation Sans", kNotRenamed));
        }
        EXPECT_EQ(log.Messages(), expected);
        // The same font (family and style) a second time is the one clash; renamed fonts do
        // not clash at all.
        log.Clear();
        // The bold face again. Renamed, it gets a new name and becomes the fifth reference; under
        // its own names it meets the bold face already loaded, is refused, and the count stays at
        // 4.
        KcUAutoRefPtr<KcPlEmbeddedFont> again =
            Font("T2Embed", compliant ? eots[1] : NonCompliant(eots[1]), L"Liberation Sans");
        again->LoadFont();
        EXPECT_EQ(Registry().GetFontReferenceCount(), compliant ? 5 : 4);
        if (!compliant) {
            EXPECT_EQ(log.Messages(),
                      Join(Join({kAdding}, Logged("Liberation Sans", kNotRenamed)),
                           Logged("Liberation Sans", "not loaded: a font of the same family and "
                                                     "style is already loaded (error 0x10f)")));
        }
        // The nodes are released, not the registry cleared, so this also checks that the refused
        // second node takes nothing away that it did not add.
        fonts.clear();
        again.Clear();
        EXPECT_EQ(AddedPlatformFonts(), 0u);
    }
}

TEST_F(KcPlFontRegistryTest, FontWithMacNamesOnlyRegistersUnderItsNewName)
{
    // Before, the rename "succeeded" without a Windows record to carry the name, and the
    // system then refused the font.
    const std::string python = kcpl_font_test::FontToolsPython();
    const std::string source = DejaVuFont("DejaVuSans.ttf");
    if (python.empty() || source.empty())
        GTEST_SKIP() << "python3-fonttools or fonts-dejavu-core is missing (scripts/deps.sh)";
    const std::string out = kcpl_font_test::ScratchPath("mac-only.ttf");
    // Keeps the name records of platform 1, Macintosh, and drops the rest, so the saved font has
    // no Windows names. Its output is discarded; the exit status tells whether the file was
    // written.
    ASSERT_EQ(kcpl_font_test::Shell(
                  python + " -c \"from fontTools.ttLib import TTFont; f = TTFont('" + source +
                  "'); f['name'].names = [n for n in f['name'].names if n.platformID == 1]; "
                  "f.save('" + out + "')\" >/dev/null 2>&1"),
              0);
    const std::vector<uint8_t> mac = kcpl_font_test::ReadFile(out);
    ASSERT_FALSE(mac.empty());
    DWORD count = 0;
    // AddFontMemResourceEx takes a pointer to writable data, so it gets a copy and the original
    // bytes stay as they were for the node below.
    std::vector<uint8_t> copy = mac;
    // Shows that the platform refuses the font as it stands, so a success below must come from the
    // name record that the rename adds.
    EXPECT_EQ(AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), nullptr, &count),
              nullptr); // no Windows family name: the system cannot name it
    KcUAutoRefPtr<KcPlEmbeddedFont> font = Font("OpenType", mac);
    const KcUWideString name = font->GetSubFontName();
    // The refusal text is printed on failure, since it tells why no name was given.
    ASSERT_TRUE(IsMemoryFontName(name)) << Utf8(name) << font->GetRegistrationRefusal().Std();
    EXPECT_TRUE(Found(name));
}
