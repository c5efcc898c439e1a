#include <cstring>
#include <functional>
#include "KcPlFontTestUtil.h"
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

// The font classes until the library's start reaches them.
class KcPlEmbeddedFontTest : public KcPlTest {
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

const uint8_t kBytes[] = {0x00, 0x01, 0x00, 0x00, 0x7F, 0x80, 0xFF};

KcUAutoRefPtr<KcPlEmbeddedFont> FullFont()
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    font->SetFontType(KcUString("ObfuscatedOpenType"));
    font->SetBuffer(kBytes, sizeof kBytes);
    font->SetIdentifier(L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    font->SetRequestType(7);
    font->SetCanoncialName(L"@Canon");
    font->SetLogFontName(L"Log Font");
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_EDITABLE);
    font->SetCharacterSetType(static_cast<KtPlotEmbeddedFontCharacterCode>(3));
    return font;
}

// A font record at a format version, its contents written by hand: old layouts exist only here,
// since the writer always produces the newest one.
std::vector<uint8_t> HandRecord(uint32_t version, const std::function<void(KcUWriteStream&)>& fill)
{
    KcUWriteStream out(version);
    out.WriteNat8(1);
    out.WriteString("KcPlEmbeddedFont");
    const size_t length_at = out.Tell();
    out.WriteNat32(0);
    fill(out);
    out.PatchNat32(length_at, static_cast<uint32_t>(out.Tell() - length_at - 4));
    out.WriteInt32(0x5EA1); // a value after the record shows that reading resumes there
    return KcPlBytesOf(out);
}

// Reads a hand-made record and the value after it.
KcUAutoRefPtr<KcPlEmbeddedFont> ReadHand(const std::vector<uint8_t>& bytes)
{
    KcUReadStream in(bytes.data(), bytes.size());
    KcUAutoRefPtr<KcPlEmbeddedFont> font(static_cast<KcPlEmbeddedFont*>(
        KcOglNode::ReadChecked(&in, KcPlEmbeddedFont::GetClassType())));
    EXPECT_EQ(in.ReadInt32(), 0x5EA1);
    EXPECT_FALSE(in.IsError());
    return font;
}

std::vector<uint8_t> BytesOf(const KcPlMemoryFile& file)
{
    const uint8_t* p = static_cast<const uint8_t*>(file.GetDataPtr());
    return std::vector<uint8_t>(p, p + file.GetSize());
}

std::string Utf8(const char16_t* text) { return KcUWideString(text).ToUTF8(); }

} // namespace

TEST_F(KcPlEmbeddedFontTest, Defaults)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    EXPECT_EQ(font->GetFontType(), KcUString(""));
    EXPECT_EQ(font->GetRequestType(), 0u);
    EXPECT_EQ(font->GetPrivilege(), KT_PLOT_EMBEDDED_FONT_PRIVILEGE_NO_EMBEDDING);
    EXPECT_EQ(static_cast<int>(font->GetPrivilege()), 4);
    EXPECT_EQ(static_cast<int>(font->GetCharacterSetType()), 1);
    EXPECT_TRUE(font->GetIdentifier().IsEmpty());
    EXPECT_TRUE(font->GetCanonicalName().IsEmpty());
    EXPECT_TRUE(font->GetLogFontName().IsEmpty());
    EXPECT_TRUE(font->PeekSubFontName().IsEmpty());
    EXPECT_EQ(font->GetFontData().GetSize(), 0u);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
}

TEST_F(KcPlEmbeddedFontTest, OnlyTheThreeFontTypesAreTaken)
{
    struct Row {
        const char* type;
        bool taken;
    };
    const Row rows[] = {
        {"T2Embed", true},          {"OpenType", true},    {"ObfuscatedOpenType", true},
        {"t2embed", false},         {"OpenType ", false},  {"TrueType", false},
        {"", false},                {"Open", false},       {"ObfuscatedOpenTypeX", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        font->SetFontType(KcUString("OpenType"));
        font->SetFontType(KcUString(row.type));
        const KcUString expected(row.taken ? row.type : "OpenType");
        EXPECT_EQ(font->GetFontType(), expected);
        // Registration reads the type from the font data.
        EXPECT_EQ(font->GetFontData().FontType(), expected);
    }
}

TEST_F(KcPlEmbeddedFontTest, SetBufferCopiesAndIgnoresEmptyInput)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    std::vector<uint8_t> source(kBytes, kBytes + sizeof kBytes);
    font->SetBuffer(source.data(), static_cast<int>(source.size()));
    source[0] = 0x42; // the node holds its own copy
    EXPECT_EQ(BytesOf(font->GetFontData()), std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes));

    const uint8_t other[] = {9, 8};
    font->SetBuffer(nullptr, 2);
    font->SetBuffer(other, 0);
    font->SetBuffer(other, -5);
    EXPECT_EQ(font->GetFontData().GetSize(), sizeof kBytes);

    font->SetBuffer(other, 2);
    EXPECT_EQ(BytesOf(font->GetFontData()), std::vector<uint8_t>({9, 8}));
    EXPECT_EQ(font->GetFontData().GetPosition(), 0u);
}

TEST_F(KcPlEmbeddedFontTest, IdentifierReachesTheFontData)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    font->SetIdentifier(L"abc");
    EXPECT_EQ(font->GetFontData().Identifier(), KcUWideString(u"abc"));
    font->SetIdentifier(nullptr);
    EXPECT_TRUE(font->GetIdentifier().IsEmpty());
    EXPECT_TRUE(font->GetFontData().Identifier().IsEmpty());
}

TEST_F(KcPlEmbeddedFontTest, EqualityComparesEveryPersistedField)
{
    struct Row {
        const char* what;
        std::function<void(KcPlEmbeddedFont&)> change;
        bool equal;
    };
    const uint8_t last_differs[] = {0x00, 0x01, 0x00, 0x00, 0x7F, 0x80, 0xFE};
    const uint8_t shorter[] = {0x00, 0x01, 0x00, 0x00, 0x7F, 0x80};
    const Row rows[] = {
        {"nothing", [](KcPlEmbeddedFont&) {}, true},
        {"type", [](KcPlEmbeddedFont& f) { f.SetFontType(KcUString("OpenType")); }, false},
        {"request type", [](KcPlEmbeddedFont& f) { f.SetRequestType(8); }, false},
        {"canonical name", [](KcPlEmbeddedFont& f) { f.SetCanoncialName(L"Canon"); }, false},
        {"log font name", [](KcPlEmbeddedFont& f) { f.SetLogFontName(L"Log"); }, false},
        {"privilege",
         [](KcPlEmbeddedFont& f) { f.SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE); },
         false},
        {"character set",
         [](KcPlEmbeddedFont& f) {
             f.SetCharacterSetType(KT_PLOT_EMBEDDED_FONT_CHARACTER_CODE_DEFAULT);
         },
         false},
        {"identifier", [](KcPlEmbeddedFont& f) { f.SetIdentifier(L"{x}"); }, false},
        {"last byte",
         [&](KcPlEmbeddedFont& f) { f.SetBuffer(last_differs, sizeof last_differs); }, false},
        {"byte count", [&](KcPlEmbeddedFont& f) { f.SetBuffer(shorter, sizeof shorter); }, false},
    };
    KcUAutoRefPtr<KcPlEmbeddedFont> a = FullFont();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KcUAutoRefPtr<KcPlEmbeddedFont> b = FullFont();
        row.change(*b);
        EXPECT_EQ(*a == *b, row.equal);
        EXPECT_EQ(*b == *a, row.equal);
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
    }
    KcUAutoRefPtr<KcPlEmbeddedFont> empty1(new KcPlEmbeddedFont()), empty2(new KcPlEmbeddedFont());
    EXPECT_TRUE(*empty1 == *empty2);
}

TEST_F(KcPlEmbeddedFontTest, CurrentLayoutByteByByte)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    const uint8_t bytes[] = {0xAA, 0xBB};
    font->SetBuffer(bytes, 2);
    font->SetFontType(KcUString("OpenType"));
    font->SetIdentifier(L"I");
    font->SetRequestType(0x01020304);
    font->SetCanoncialName(L"C");
    font->SetLogFontName(L"L");
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_PREVIEW_PRINT);

    KcUWriteStream out;
    KcOglNode::Write(&out, font.GetPtr());
    const std::vector<uint8_t> all = KcPlBytesOf(out);
    const std::vector<uint8_t> expected = {
        0x02, 0x00, 0x00, 0x00,                                     // byte count, once
        0xAA, 0xBB,                                                 // the bytes, raw
        0x08, 0x00, 0x00, 0x00, 'O', 'p', 'e', 'n', 'T', 'y', 'p', 'e', // type
        0x01, 0x00, 0x00, 0x00, 'I', 0x00,                          // identifier
        0x04, 0x03, 0x02, 0x01,                                     // request type
        0x01, 0x00, 0x00, 0x00, 'C', 0x00,                          // canonical name
        0x01, 0x00, 0x00, 0x00, 'L', 0x00,                          // log font name
        0x01, 0x00, 0x00, 0x00,                                     // privilege
        0x01, 0x00, 0x00, 0x00,                                     // character set type
    };
    ASSERT_GE(all.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(all.end() - expected.size(), all.end()), expected);
}

TEST_F(KcPlEmbeddedFontTest, RoundTripAtTheCurrentVersion)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> font = FullFont();
    KcUAutoRefPtr<KcPlEmbeddedFont> read = KcPlRoundTrip(font.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(*read == *font);
    EXPECT_EQ(read->GetFontData().FontType(), KcUString("ObfuscatedOpenType"));
    EXPECT_EQ(read->GetFontData().Identifier(), font->GetIdentifier());
    EXPECT_EQ(read->GetFontData().GetPosition(), 0u);
    EXPECT_TRUE(read->PeekSubFontName().IsEmpty());

    KcUAutoRefPtr<KcPlEmbeddedFont> empty(new KcPlEmbeddedFont());
    KcUAutoRefPtr<KcPlEmbeddedFont> read_empty = KcPlRoundTripFile(empty.GetPtr(), "font.kcn");
    ASSERT_TRUE(read_empty.IsNonNull());
    EXPECT_TRUE(*read_empty == *empty);
}

TEST_F(KcPlEmbeddedFontTest, RegisteredFontReadsBackUnregistered)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont("OpenType", ttf, L"DejaVu Sans"));
    const KcUWideString name = font->GetSubFontName();
    ASSERT_FALSE(name.IsEmpty());

    KcUAutoRefPtr<KcPlEmbeddedFont> read = KcPlRoundTrip(font.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(*read == *font);
    EXPECT_TRUE(read->PeekSubFontName().IsEmpty());
    // Registered again on first use, under a name of its own.
    const KcUWideString again = read->GetSubFontName();
    EXPECT_FALSE(again.IsEmpty());
    EXPECT_NE(again, name);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 2);
}

TEST_F(KcPlEmbeddedFontTest, OldLayoutsByVersion)
{
    // Before 219 a content type precedes the type and there is no identifier; fonts whose
    // content type is "application/vnd.ms-opentype" keep their type but never register.
    struct Row {
        uint32_t version;
        const char16_t* content_type;
        bool type_in_font_data;
    };
    const Row rows[] = {
        {KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1, u"application/vnd.ms-opentype", false},
        {KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1, u"application/x-font-ttf", true},
        {KCU_FORMAT_VERSION_OLDEST, u"", true},
        {KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER, nullptr, true},
        {KCU_FORMAT_VERSION_CURRENT, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const std::vector<uint8_t> record = HandRecord(row.version, [&](KcUWriteStream& out) {
            out.WriteNat32(sizeof kBytes);
            out.WriteNat8Array(kBytes, sizeof kBytes);
            if (row.content_type) {
                out.WriteWideString(KcUWideString(row.content_type));
                out.WriteString("OpenType");
            } else {
                out.WriteString("OpenType");
                out.WriteWideString(KcUWideString(u"ID"));
            }
            out.WriteNat32(5);
            out.WriteWideString(KcUWideString(u"Canon"));
            out.WriteWideString(KcUWideString(u"Log"));
            out.WriteEnum(2);
            out.WriteEnum(3);
        });
        KcUAutoRefPtr<KcPlEmbeddedFont> font = ReadHand(record);
        ASSERT_TRUE(font.IsNonNull());
        EXPECT_EQ(BytesOf(font->GetFontData()),
                  std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes));
        EXPECT_EQ(font->GetFontType(), KcUString("OpenType"));
        EXPECT_EQ(font->GetFontData().FontType(),
                  KcUString(row.type_in_font_data ? "OpenType" : ""));
        EXPECT_EQ(font->GetIdentifier(), KcUWideString(row.content_type ? u"" : u"ID"));
        EXPECT_EQ(font->GetFontData().Identifier(), font->GetIdentifier());
        EXPECT_EQ(font->GetRequestType(), 5u);
        EXPECT_EQ(font->GetCanonicalName(), KcUWideString(u"Canon"));
        EXPECT_EQ(font->GetLogFontName(), KcUWideString(u"Log"));
        EXPECT_EQ(font->GetPrivilege(), KT_PLOT_EMBEDDED_FONT_PRIVILEGE_EDITABLE);
        EXPECT_EQ(static_cast<int>(font->GetCharacterSetType()), 3);
        // Written back in the newest layout, it reads back equal.
        KcUAutoRefPtr<KcPlEmbeddedFont> again = KcPlRoundTrip(font.GetPtr());
        ASSERT_TRUE(again.IsNonNull());
        EXPECT_TRUE(*again == *font);
    }
}

TEST_F(KcPlEmbeddedFontTest, LegacyOpenTypeContentTypeRegistersNothing)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    for (const char16_t* content_type : {u"application/vnd.ms-opentype", u"font/ttf"}) {
        SCOPED_TRACE(Utf8(content_type));
        const uint32_t before_identifier = KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1;
        const std::vector<uint8_t> record = HandRecord(before_identifier, [&](KcUWriteStream& out) {
            out.WriteNat32(static_cast<uint32_t>(ttf.size()));
            out.WriteNat8Array(ttf.data(), static_cast<uint32_t>(ttf.size()));
            out.WriteWideString(KcUWideString(content_type));
            out.WriteString("OpenType");
            out.WriteNat32(0);
            out.WriteWideString(KcUWideString(u"DejaVu Sans"));
            out.WriteWideString(KcUWideString(u""));
            out.WriteEnum(4);
            out.WriteEnum(1);
        });
        KcUAutoRefPtr<KcPlEmbeddedFont> font = ReadHand(record);
        ASSERT_TRUE(font.IsNonNull());
        const bool legacy =
            KcUWideString(content_type) == KcUWideString(u"application/vnd.ms-opentype");
        EXPECT_EQ(font->GetSubFontName().IsEmpty(), legacy);
    }
}

TEST_F(KcPlEmbeddedFontTest, DamagedRecordsReadAsNull)
{
    // Each record is damaged in its byte counts; the node is dropped and reading resumes after
    // the record, without allocating what a count claims.
    struct Row {
        const char* what;
        std::function<void(KcUWriteStream&)> fill;
    };
    const Row rows[] = {
        {"count beyond the record",
         [](KcUWriteStream& out) {
             out.WriteNat32(0xFFFFFFF0u);
             out.WriteNat8Array(kBytes, sizeof kBytes);
         }},
        {"count short of the bytes",
         [](KcUWriteStream& out) {
             out.WriteNat32(3);
             out.WriteNat8Array(kBytes, sizeof kBytes);
         }},
        {"bytes cut short",
         [](KcUWriteStream& out) {
             out.WriteNat32(sizeof kBytes);
             out.WriteNat8Array(kBytes, 3);
         }},
        // Earlier versions of this library wrote the count twice; the version number does not
        // tell such records apart, and the count is taken for the bytes' own.
        {"count written twice",
         [](KcUWriteStream& out) {
             out.WriteNat32(sizeof kBytes);
             out.WriteNat32(sizeof kBytes);
             out.WriteNat8Array(kBytes, sizeof kBytes);
             out.WriteString("OpenType");
             out.WriteWideString(KcUWideString(u"ID"));
             out.WriteNat32(0);
             out.WriteWideString(KcUWideString(u"C"));
             out.WriteWideString(KcUWideString(u"L"));
             out.WriteEnum(4);
             out.WriteEnum(1);
         }},
        {"string length beyond the record",
         [](KcUWriteStream& out) {
             out.WriteNat32(0);
             out.WriteNat8Array(nullptr, 0);
             out.WriteNat32(0x7FFFFFFF);
         }},
        {"no fields after the bytes",
         [](KcUWriteStream& out) {
             out.WriteNat32(1);
             out.WriteNat8Array(kBytes, 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t blocks = KcUMemory::GetLiveBlocks();
        KcUAutoRefPtr<KcPlEmbeddedFont> font =
            ReadHand(HandRecord(KCU_FORMAT_VERSION_CURRENT, row.fill));
        EXPECT_TRUE(font.IsNull());
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    }
}

TEST_F(KcPlEmbeddedFontTest, FailedRegistrationIsTriedAgain)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    const char* guid = "{7B2D3A1C-55E0-4F6B-9C11-0A2B3C4D5E6F}";
    KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont(
        "ObfuscatedOpenType", KcPlObfuscate(ttf, guid), L"DejaVu Sans", L"{no key}"));
    EXPECT_TRUE(font->GetSubFontName().IsEmpty());
    EXPECT_TRUE(font->GetSubFontName().IsEmpty());
    ASSERT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 0);

    font->SetIdentifier(L"{7B2D3A1C-55E0-4F6B-9C11-0A2B3C4D5E6F}");
    const KcUWideString name = font->GetSubFontName();
    EXPECT_FALSE(name.IsEmpty());
    // Once registered, the font is not added again.
    EXPECT_EQ(font->GetSubFontName(), name);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 1);
}

TEST_F(KcPlEmbeddedFontTest, EmptyFontIsRefusedQuietly)
{
    KcPlLogCapture log;
    for (const char* type : {"T2Embed", "OpenType", "ObfuscatedOpenType"}) {
        SCOPED_TRACE(type);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont(type, {}));
        EXPECT_TRUE(font->GetSubFontName().IsEmpty());
    }
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(KcPlEmbeddedFontTest, LastTerminationDestroysTheRegistry)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    KcUAutoRefPtr<KcPlEmbeddedFont> held(KcPlMakeFont("OpenType", ttf, L"DejaVu Sans"));
    const KcUWideString name = held->GetSubFontName();
    ASSERT_FALSE(name.IsEmpty());
    EXPECT_TRUE(KcPlatformFindMemoryFont(name.GetString(), nullptr));

    // A nested start and end leave the registry and its fonts in place.
    KcPlEmbeddedFont::Initialise();
    KcPlEmbeddedFont::Terminate();
    EXPECT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
    EXPECT_TRUE(KcPlatformFindMemoryFont(name.GetString(), nullptr));

    // End every holder of the component, as the end of the library does.
    KcPlEmbeddedFont::Terminate();
    KcPlDB::Terminate();
    EXPECT_FALSE(KcPlEmbeddedFont::IsInitialised());
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
    EXPECT_FALSE(KcPlatformFindMemoryFont(name.GetString(), nullptr));
    KcPlDB::Initialise();
    KcPlEmbeddedFont::Initialise();
    // A node that outlived its registry goes without touching the new one.
    held.Clear();

    // A later font starts a new, empty registry.
    KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont("OpenType", ttf, L"DejaVu Sans"));
    EXPECT_FALSE(font->GetSubFontName().IsEmpty());
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 1);
}
