/*
 * Checks an in-memory font file class, its full-name compliance test, and the functions that swap
 * byte order, sum table checksums and rewrite a font's name table. Hand-made fonts come from small
 * builders that lay tables out at known offsets, so that expected sizes and positions can be
 * worked out by hand. A buffer wrapper passes them to the rename call, and a separate checksum
 * routine judges the result. Later tests repeat this on installed fonts, with FreeType and, where
 * installed, fontTools and ots-sanitize as outside judges; those needing missing tools or fonts
 * are skipped. Refusal tests also compare the buffer with its state before the call.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include "KcPlFontFiles.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlMemoryFile.h"
#include "kcutil/KcUMemory.h"

using namespace kcpl_font_test;

namespace {

// ---- Memory file --------------------------------------------------------------------------

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    // Byte i holds i modulo 256, so a shifted or misplaced copy shows up as a wrong value and not
    // merely as a wrong length.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

std::vector<uint8_t> Contents(const KcPlMemoryFile& file)
{
    // An empty file gives a null pointer and size 0, which makes an empty range and so an empty
    // vector.
    const uint8_t* p = static_cast<const uint8_t*>(file.GetDataPtr());
    return std::vector<uint8_t>(p, p + file.GetSize());
}

TEST(KcPlMemoryFileTest, ReadStopsAtTheEndAndRewindStartsAgain)
{
    const std::vector<uint8_t> bytes = Counting(60);
    KcPlMemoryFile file;
    // A file that was given no data already counts as being at its end.
    EXPECT_TRUE(file.Eof());
    ASSERT_EQ(file.Set(bytes.data(), 60), KcPlMemoryFile::kOk);
    uint8_t buffer[100];
    EXPECT_EQ(file.Read(buffer, 50), 50u);
    EXPECT_FALSE(file.Eof());
    // 100 bytes are asked for but 60 - 50 = 10 remain. The short count is the result, and the
    // bytes land at the start of the buffer, so buffer[0] is 50 and buffer[9] is 59.
    EXPECT_EQ(file.Read(buffer, 100), 10u);
    EXPECT_EQ(file.GetPosition(), 60u);
    EXPECT_EQ(buffer[0], 50);
    EXPECT_EQ(buffer[9], 59);
    EXPECT_EQ(file.Read(buffer, 100), 0u);
    EXPECT_TRUE(file.Eof());

    file.Rewind();
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0, 1, 2}));
    // A null destination reads nothing and leaves the position at 3, so a later read with a real
    // buffer would continue from there.
    EXPECT_EQ(file.Read(nullptr, 5), 0u);
    EXPECT_EQ(file.GetPosition(), 3u);
}

TEST(KcPlMemoryFileTest, SetReplacesDataAndClearEmpties)
{
    KcPlMemoryFile file;
    const std::vector<uint8_t> first = Counting(8), second = {9, 8, 7};
    file.Set(first.data(), 8);
    uint8_t buffer[4];
    file.Read(buffer, 4);
    // Set again without Clear: the old bytes are freed (a leak check would show them), the
    // position starts over.
    EXPECT_EQ(file.Set(second.data(), 3), KcPlMemoryFile::kOk);
    EXPECT_EQ(Contents(file), second);
    EXPECT_EQ(file.GetPosition(), 0u);

    // A null pointer with a nonzero length is an error, yet the call still drops the data held
    // before. Callers can't count on the old contents after this failure.
    EXPECT_EQ(file.Set(nullptr, 4), KcPlMemoryFile::kInvalidArgument);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetDataPtr(), nullptr);
    // Length 0 is a valid request that leaves the file empty, in contrast to the null pointer
    // above.
    EXPECT_EQ(file.Set(second.data(), 0), KcPlMemoryFile::kOk);
    EXPECT_EQ(file.GetSize(), 0u);

    file.Set(second.data(), 3);
    file.Clear();
    EXPECT_EQ(file.GetDataPtr(), nullptr);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_TRUE(file.Eof());
    // The cast through int32_t keeps the value negative where long has 64 bits. Converted straight
    // from the unsigned constant it would be a large positive number there and would not match.
    EXPECT_EQ(KcPlMemoryFile::kOutOfMemory, static_cast<long>(static_cast<int32_t>(0x8007000Eu)));
}

TEST(KcPlMemoryFileTest, CopiesOwnTheirBytes)
{
    KcPlMemoryFile file;
    const std::vector<uint8_t> bytes = Counting(16);
    file.Set(bytes.data(), 16);
    file.SetFontType(KcUString("T2Embed"));
    file.SetIdentifier(KcUWideString(u"{guid}"));
    uint8_t buffer[5];
    file.Read(buffer, 5);

    KcPlMemoryFile copy(file);
    // Different pointers prove a deep copy. The read position 5 and both text labels travel with
    // the bytes.
    EXPECT_NE(copy.GetDataPtr(), file.GetDataPtr());
    EXPECT_EQ(Contents(copy), bytes);
    EXPECT_EQ(copy.GetPosition(), 5u);
    EXPECT_EQ(copy.FontType(), KcUString("T2Embed"));
    EXPECT_EQ(copy.Identifier(), KcUWideString(u"{guid}"));

    KcPlMemoryFile assigned;
    const std::vector<uint8_t> other = {1};
    assigned.Set(other.data(), 1);
    assigned = file;
    // Changing the source after the assignment tells a real copy from a shared buffer: with
    // sharing, the first byte of the assigned file would read 0xEE and not 0.
    static_cast<uint8_t*>(file.GetDataPtr())[0] = 0xEE;
    EXPECT_EQ(Contents(assigned), bytes);
    // Self-assignment must keep the contents. An operator that freed its own buffer before copying
    // from the right-hand side would lose them here.
    assigned = assigned;
    EXPECT_EQ(Contents(assigned), bytes);

    KcPlMemoryFile empty;
    assigned = empty;
    EXPECT_EQ(assigned.GetSize(), 0u);
    EXPECT_EQ(assigned.GetDataPtr(), nullptr);
}

// ---- Compliance test ----------------------------------------------------------------------

bool Compliant(const std::vector<uint8_t>& eot)
{
    // A fresh file for each call means no answer kept from an earlier header can influence this
    // one.
    KcPlMemoryFile file;
    file.Set(eot.data(), static_cast<unsigned int>(eot.size()));
    return file.IsCompliantFont();
}

TEST(KcPlMemoryFileTest, ComplianceComparesTheFullName)
{
    struct Row {
        const char16_t* family;
        const char16_t* style;
        const char16_t* full;
        bool compliant;
    };
    // The full name passes when it equals the family, or the family, one space and the style. A
    // leading @ is dropped from the family but not from the full name, so "@Foo" accepts "Foo
    // Bold" and refuses "@Foo Bold". An empty style still leaves the space, which is why "Foo "
    // passes.
    const Row rows[] = {
        {u"Foo", u"Bold", u"Foo Bold", true},
        {u"Foo", u"Bold", u"Foo", true},
        {u"Foo", u"Bold", u"Bar", false},
        {u"@Foo", u"Bold", u"Foo Bold", true},
        {u"@Foo", u"Bold", u"Foo", true},
        {u"@Foo", u"Bold", u"@Foo Bold", false},
        {u"Foo", u"Bold", u"foo bold", false}, // exact comparison
        {u"Foo", u"", u"Foo ", true},
        {u"", u"", u"", true},
        {u"Fo\u00e9", u"Bold", u"Bar", true}, // a family beyond ASCII is always compliant
        {u"\u5b8b\u4f53", u"Regular", u"", true},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> eot =
            BuildEot({1, 2, 3, 4}, EotNames{row.family, row.style, u"Version 1", row.full});
        EXPECT_EQ(Compliant(eot), row.compliant)
            << KcUWideString(row.family).ToUTF8() << " / " << KcUWideString(row.full).ToUTF8();
    }
}

TEST(KcPlMemoryFileTest, ComplianceAnswerIsKeptUntilTheDataChanges)
{
    // Without font data, the file ends with the full name and the fixed fields after it, so the
    // name can be located by counting back from the end.
    std::vector<uint8_t> eot = BuildEot({}, EotNames{u"Foo", u"Bold", u"", u"Bar"});
    KcPlMemoryFile file;
    file.Set(eot.data(), static_cast<unsigned int>(eot.size()));
    EXPECT_FALSE(file.IsCompliantFont());
    // Edit the full name in place to "Foo": the kept answer still says no.
    uint8_t* data = static_cast<uint8_t*>(file.GetDataPtr());
    // "Bar" is three UTF-16 units, 6 bytes, so it starts 24 + 6 bytes before the end. The
    // assertion on 'B' guards this arithmetic before anything is written. The low byte of each
    // unit comes first, so the edits go to offsets 0, 2 and 4.
    const size_t full_name = eot.size() - 24 - 6; // the 2.2 fields after the names: 24 bytes
    ASSERT_EQ(data[full_name], 'B');
    data[full_name + 2] = 'o';
    data[full_name + 4] = 'o';
    data[full_name] = 'F';
    EXPECT_FALSE(file.IsCompliantFont());
    // New data is tested again.
    std::vector<uint8_t> edited(data, data + file.GetSize());
    // The bytes go through a separate vector because Set frees the buffer that data points into.
    file.Set(edited.data(), static_cast<unsigned int>(edited.size()));
    EXPECT_TRUE(file.IsCompliantFont());
    file.Clear();
    EXPECT_FALSE(file.IsCompliantFont());

    // The non-ASCII answer is not kept: the family edited to ASCII is judged on its names.
    eot = BuildEot({}, EotNames{u"F\u00f6o", u"Bold", u"", u"Bar"});
    file.Set(eot.data(), static_cast<unsigned int>(eot.size()));
    EXPECT_TRUE(file.IsCompliantFont());
    // The family's byte count sits at 82 and its text at 84, so the second unit is at 86 and 87.
    // Writing 'o' and 0 there turns the family into plain "Foo", which then fails against "Bar".
    static_cast<uint8_t*>(file.GetDataPtr())[82 + 2 + 2] = 'o';
    static_cast<uint8_t*>(file.GetDataPtr())[82 + 2 + 3] = 0;
    EXPECT_FALSE(file.IsCompliantFont());
}

TEST(KcPlMemoryFileTest, HeadersTooShortOrNamesTooLongAreNotCompliant)
{
    const std::vector<uint8_t> eot = BuildEot({}, EotNames{u"Foo", u"Bold", u"1.0", u"Foo Bold"});
    ASSERT_TRUE(Compliant(eot));
    // The full name ends 24 bytes before the end (the 2.2 fields); any cut before that fails.
    const size_t needed = eot.size() - 24;
    // Tries each shorter prefix in turn, so a cut inside a length field, inside a name or between
    // two names must be noticed as well.
    for (size_t length = 1; length < needed; ++length) {
        std::vector<uint8_t> cut(eot.begin(), eot.begin() + static_cast<long>(length));
        EXPECT_FALSE(Compliant(cut)) << length;
    }
    // A header cut exactly after the full name still passes, which shows that the test does not
    // depend on the fields that follow.
    EXPECT_TRUE(Compliant(std::vector<uint8_t>(eot.begin(), eot.begin() + static_cast<long>(needed))));

    // 127 units fit the 128-unit buffer with its end marker; 128 do not. Each row would be
    // compliant but for the length of one name.
    for (int which = 0; which < 4; ++which) {
        // 127 and 128 lie on either side of the limit. 32767 units take 65534 bytes, the largest
        // even count that a 16-bit length field can hold.
        for (size_t units : {127u, 128u, 32767u}) {
            const std::u16string x(units, u'x');
            EotNames names{u"Foo", u"Bold", u"1.0", u"Foo"};
            // Family and full name change together, so the names still match and a refusal can
            // come only from the length.
            if (which == 0)
                names.family = names.full = x;
            if (which == 1)
                names.style = x;
            if (which == 2)
                names.version = x;
            if (which == 3) {
                names.family = u"F\u00f6o"; // compliant whatever the full name is
                names.full = x;
            }
            EXPECT_EQ(Compliant(BuildEot({}, names)), units <= 127) << which << " " << units;
        }
    }

    // An odd byte count cannot hold UTF-16 text.
    std::vector<uint8_t> odd = eot;
    // The family "Foo" has a byte count of 6. Setting 5 leaves two and a half units, which must be
    // refused rather than rounded down.
    odd[82] = 5;
    EXPECT_FALSE(Compliant(odd));
    // A real header from Debian's mkeot.
    const std::vector<uint8_t> real = MakeEot(DejaVuFont("DejaVuSans.ttf"));
    if (!real.empty()) {
        EXPECT_TRUE(Compliant(real)); // "DejaVu Sans" / "Book" / "DejaVu Sans"
    }
}

// ---- Byte order and checksums -------------------------------------------------------------

TEST(KcPlFontTableTest, SwapByteOrderFollowsTheFormat)
{
    EXPECT_EQ(KcPlFormatSize(kKcPlHeadTableFormat), 54u);
    EXPECT_EQ(KcPlFormatSize(kKcPlOffsetTableFormat), 12u);
    EXPECT_EQ(KcPlFormatSize(kKcPlTableEntryFormat), 16u);
    EXPECT_EQ(KcPlFormatSize(kKcPlNameHeaderFormat), 6u);
    EXPECT_EQ(KcPlFormatSize(kKcPlNameRecordFormat), 12u);

    std::vector<uint8_t> head = Counting(54);
    const std::vector<uint8_t> original = head;
    ASSERT_TRUE(SwapByteOrder(head.data(), head.size(), kKcPlHeadTableFormat));
    // version (l), ..., flags (s), units per em (s), created (L)
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 4),
              (std::vector<uint8_t>{3, 2, 1, 0}));
    EXPECT_EQ(head[16], 17);
    EXPECT_EQ(head[17], 16);
    // The eight bytes from 20 to 27 are reversed as one value. Swapping them as two 4-byte halves
    // would put 23 at offset 20.
    EXPECT_EQ(head[20], 27);
    EXPECT_EQ(head[27], 20);
    EXPECT_EQ(head[52], 53);
    // Swapping is its own inverse, so the same call converts a record in either direction.
    ASSERT_TRUE(SwapByteOrder(head.data(), head.size(), kKcPlHeadTableFormat));
    EXPECT_EQ(head, original);

    std::vector<uint8_t> entry = Counting(16);
    ASSERT_TRUE(SwapByteOrder(entry.data(), entry.size(), kKcPlTableEntryFormat));
    // The four tag bytes stay in place because they are characters, while the three 32-bit values
    // after them are reversed one by one.
    EXPECT_EQ(entry, (std::vector<uint8_t>{0, 1, 2, 3, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}));

    std::vector<uint8_t> skipped = {1, 2, 3, 4, 5};
    // Here x passes over one byte, s swaps the next two, and the last two bytes stay as they are
    // under c and the unknown character.
    ASSERT_TRUE(SwapByteOrder(skipped.data(), skipped.size(), "xsc?"));
    EXPECT_EQ(skipped, (std::vector<uint8_t>{1, 3, 2, 4, 5}));

    // A format longer than the record changes nothing.
    std::vector<uint8_t> short_head = Counting(53);
    // 53 bytes are one short of the 54 the format needs. The size has to be checked before the
    // first swap, or the early fields would already be reversed when the shortage is found.
    EXPECT_FALSE(SwapByteOrder(short_head.data(), short_head.size(), kKcPlHeadTableFormat));
    EXPECT_EQ(short_head, Counting(53));
    EXPECT_FALSE(SwapByteOrder(nullptr, 54, kKcPlHeadTableFormat));
}

TEST(KcPlFontTableTest, ChecksumSumsBigEndianWordsAndPadsTheLastWithZeros)
{
    // The words are 1, 0xFFFFFFFF and the half word 0x1234. The first two add up to 2^32, which
    // wraps to 0, so the 10-byte sum is just the padded tail, 0x12340000.
    const uint8_t words[] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
    EXPECT_EQ(CalcTableChecksum(words, 4), 1u);
    EXPECT_EQ(CalcTableChecksum(words, 8), 0u); // modulo 2^32
    EXPECT_EQ(CalcTableChecksum(words, 10), 0x12340000u);
    EXPECT_EQ(CalcTableChecksum(words, 0), 0u);
    // A table that ends the buffer off a word boundary is read to its end and no further.
    for (uint32_t length = 1; length <= 7; ++length) {
        // The block is exactly as long as the table, so a read of a whole last word would leave
        // the allocation and a memory checker could report it. For length 5 the expected sum is
        // 0x01010101 + 0x01000000 = 0x02010101.
        uint8_t* exact = static_cast<uint8_t*>(std::malloc(length));
        std::memset(exact, 0x01, length);
        uint32_t expected = 0;
        for (uint32_t i = 0; i < length; ++i)
            expected += 0x01u << (8 * (3 - i % 4));
        EXPECT_EQ(CalcTableChecksum(exact, length), expected) << length;
        std::free(exact);
    }
}

// ---- Name-table rewrite: hand-made fonts ---------------------------------------------------

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    // The bytes are widened to unsigned before shifting. A plain uint8_t would become a signed
    // int, and a first byte of 0x80 or more shifted by 24 would not fit in it.
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint16_t Be16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // The shifts run 24, 16, 8, 0, so the most significant byte is stored first whatever the byte
    // order of the machine.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void Append16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

struct Table {
    // Must hold at least four characters, since BuildFont copies four bytes from it; shorter tags
    // need padding with spaces.
    std::string tag;
    std::vector<uint8_t> bytes;
};

// A font of the tables, each 4-byte aligned, directory checksums left zero.
std::vector<uint8_t> BuildFont(const std::vector<Table>& tables, uint32_t version = 0x00010000)
{
    // The directory gets its full size first: 12 bytes of header plus 16 for each table. That is a
    // multiple of 4, so the first table starts aligned, and the entries can be filled in while
    // tables are appended behind them.
    std::vector<uint8_t> font(12 + 16 * tables.size(), 0);
    Put32(font, 0, version);
    Put16(font, 4, static_cast<uint16_t>(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        const size_t entry = 12 + 16 * i;
        std::memcpy(&font[entry], tables[i].tag.data(), 4);
        // The offset must be taken before the insertion below, while the size of the font is still
        // the place where this table will begin.
        Put32(font, entry + 8, static_cast<uint32_t>(font.size()));
        // The directory records the true length without padding. A 54-byte head table is listed as
        // 54 although it occupies 56 bytes.
        Put32(font, entry + 12, static_cast<uint32_t>(tables[i].bytes.size()));
        font.insert(font.end(), tables[i].bytes.begin(), tables[i].bytes.end());
        // Rounds the size up to a multiple of 4 with zero bytes, for example 98 to 100, so that
        // the next table starts on a word boundary.
        font.resize((font.size() + 3) & ~size_t(3), 0);
    }
    return font;
}

std::vector<uint8_t> HeadTable()
{
    // The checksum adjustment at offset 8 stays zero, as do the directory checksums. The rename
    // has to produce correct values itself and can't pass by keeping old ones.
    std::vector<uint8_t> head(54, 0);
    Put32(head, 0, 0x00010000);
    // The magic number that the rename requires; one of the malformed fonts flips a bit in it.
    Put32(head, 12, 0x5F0F3CF5);
    Put16(head, 18, 2048);
    return head;
}

struct NameRecord {
    // The order matches the order in which NameTable writes them. The length is in bytes, and the
    // offset counts from the start of the string storage, not of the table.
    uint16_t platform, encoding, language, id, length, offset;
};

// A name table: header, records, then storage bytes up to the total size.
std::vector<uint8_t> NameTable(const std::vector<NameRecord>& records, size_t total)
{
    std::vector<uint8_t> name;
    Append16(name, 0);
    Append16(name, static_cast<uint16_t>(records.size()));
    // Storage begins right after the records: with three of them, at 6 + 12 * 3 = 42.
    Append16(name, static_cast<uint16_t>(6 + 12 * records.size()));
    for (const NameRecord& r : records)
        for (uint16_t v : {r.platform, r.encoding, r.language, r.id, r.length, r.offset})
            Append16(name, v);
    // The filler letter depends on its position, so bytes copied to a wrong place are likely to
    // differ. A total smaller than the header and records adds nothing.
    for (size_t i = name.size(); i < total; ++i)
        name.push_back(static_cast<uint8_t>('a' + i % 26));
    return name;
}

// The example font: a 100-byte name table whose storage starts at 42.
std::vector<uint8_t> SmallFont()
{
    // The directory takes 12 + 32 = 44 bytes, head follows and is padded up to 100, and the name
    // table fills 100 to 200. Storage is 100 - 42 = 58 bytes, and the last string ends at 16 + 20
    // = 36 within it.
    const std::vector<NameRecord> records = {
        {1, 0, 0, 1, 5, 0}, {3, 1, 0x409, 1, 10, 6}, {3, 1, 0x409, 4, 20, 16}};
    return BuildFont({{"head", HeadTable()}, {"name", NameTable(records, 100)}});
}

// A malloc'd font buffer as RenameFont takes it.
struct FontBuffer {
    // The extra bytes raise the capacity but not the length, which gives the rename room to append
    // in place. Their contents are left unset.
    explicit FontBuffer(const std::vector<uint8_t>& font, size_t extra = 0)
        : length(static_cast<uint32_t>(font.size())),
          capacity(static_cast<uint32_t>(font.size() + extra))
    {
        // An empty font still asks for one byte, because malloc(0) may return null, and the
        // truncation tests start at length 0.
        bytes = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
        if (!font.empty())
            std::memcpy(bytes, font.data(), font.size());
    }
    ~FontBuffer() { std::free(bytes); }
    // The pointer, length and capacity are passed so that the rename can replace them when it
    // moves or grows the block. A pointer taken from this object beforehand may be stale after a
    // success.
    bool Rename(const char16_t* name) { return RenameFont(KcUWideString(name), bytes, length, capacity); }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes, bytes + length); }

    unsigned char* bytes;
    uint32_t length;
    uint32_t capacity;
};

// Finds a table's directory entry; npos when absent.
size_t EntryOf(const std::vector<uint8_t>& font, const char* tag)
{
    // Tables are looked up by comparing the four tag bytes, and the result is the offset of the
    // 16-byte entry. The table's own offset is at +8 in it and its length at +12.
    for (size_t i = 0; i < Be16(font, 4); ++i)
        if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0)
            return 12 + 16 * i;
    return std::string::npos;
}

// Checks the checksums as the OpenType format defines them, with its own summation.
void ExpectChecksumsHold(const std::vector<uint8_t>& font)
{
    // Adds byte by byte, with a weight that depends on the position within the word. A table whose
    // length is not a multiple of 4 is thereby summed as if zeros followed it.
    auto sum = [&font](size_t at, size_t length) {
        uint32_t s = 0;
        for (size_t i = 0; i < length; ++i)
            s += static_cast<uint32_t>(font[at + i]) << (8 * (3 - i % 4));
        return s;
    };
    // The sum over the whole font works on complete words, so the padded size is checked first. A
    // failed assertion returns from this helper alone, and the calling test carries on.
    ASSERT_EQ(font.size() % 4, 0u);
    for (size_t i = 0; i < Be16(font, 4); ++i) {
        const size_t entry = 12 + 16 * i;
        uint32_t expected = sum(Be32(font, entry + 8), Be32(font, entry + 12));
        // The head checksum is defined with the adjustment at offset 8 taken as zero, so its
        // stored value is subtracted from the sum that included it.
        if (std::memcmp(&font[entry], "head", 4) == 0)
            expected -= Be32(font, Be32(font, entry + 8) + 8);
        EXPECT_EQ(Be32(font, entry + 4), expected) << std::string(&font[entry], &font[entry] + 4);
    }
    // The adjustment is chosen last, to bring the sum of the whole font to this constant. A change
    // to any byte after that would normally break the balance.
    EXPECT_EQ(sum(0, font.size()), 0xB1B0AFBAu);
}

TEST(KcPlFontTableTest, RenameAppendsTheNameTableWithTheNewName)
{
    const std::vector<uint8_t> font = SmallFont();
    ASSERT_EQ(font.size() % 4, 0u);
    FontBuffer buffer(font);
    ASSERT_TRUE(buffer.Rename(u"RZTMP_7"));
    const std::vector<uint8_t> renamed = buffer.Bytes();

    // Seven characters take 14 bytes, so the 100-byte table grows to 114, and 2 bytes of padding
    // bring the file from 200 to 316.
    ASSERT_EQ(renamed.size(), font.size() + 114 + 2);
    const size_t name_entry = EntryOf(renamed, "name");
    EXPECT_EQ(Be32(renamed, name_entry + 8), font.size());
    EXPECT_EQ(Be32(renamed, name_entry + 12), 114u);
    const size_t table = font.size();
    // The old table, then the name in UTF-16BE, then two zero bytes.
    const size_t old_name = Be32(font, EntryOf(font, "name") + 8);
    // Compares only the 58 bytes of storage. The records before it differ on purpose, because the
    // Windows ones now have a new length and offset.
    EXPECT_EQ(std::memcmp(&renamed[table + 42], &font[old_name + 42], 58), 0);
    const char ascii[] = "RZTMP_7";
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(renamed[table + 100 + 2 * i], 0);
        EXPECT_EQ(renamed[table + 100 + 2 * i + 1], ascii[i]);
    }
    EXPECT_EQ(renamed[table + 114], 0);
    EXPECT_EQ(renamed[table + 115], 0);
    // Windows records point at it; the Macintosh record keeps its string.
    EXPECT_EQ(Be16(renamed, table + 6 + 8), 5);
    EXPECT_EQ(Be16(renamed, table + 6 + 10), 0);
    for (size_t record : {1u, 2u}) {
        EXPECT_EQ(Be16(renamed, table + 6 + 12 * record + 8), 14);
        // The new string starts at byte 100 of the table. Offsets count from storage at 42, hence
        // 58, and both Windows records share that one string.
        EXPECT_EQ(Be16(renamed, table + 6 + 12 * record + 10), 58);
    }
    // Nothing before the new table moved but the directory entries and the adjustment.
    EXPECT_EQ(std::memcmp(&renamed[old_name], &font[old_name], 100), 0);
    ExpectChecksumsHold(renamed);

    // Renaming again appends once more, and still balances.
    ASSERT_TRUE(buffer.Rename(u"RZTMP_8"));
    // The second rename starts from the 114-byte table: 114 + 14 = 128, already a multiple of 4,
    // so no padding is added. The earlier name tables stay in the file as unreferenced bytes.
    EXPECT_EQ(buffer.length, renamed.size() + 128);
    ExpectChecksumsHold(buffer.Bytes());
}

TEST(KcPlFontTableTest, RenameGrowsTheBufferOrUsesItsCapacity)
{
    const std::vector<uint8_t> font = SmallFont();
    FontBuffer roomy(font, 4096);
    unsigned char* const before = roomy.bytes;
    ASSERT_TRUE(roomy.Rename(u"N"));
    // With enough spare capacity the table is appended in place, so neither the pointer nor the
    // capacity changes.
    EXPECT_EQ(roomy.bytes, before);
    EXPECT_EQ(roomy.capacity, font.size() + 4096);

    FontBuffer exact(font);
    ASSERT_TRUE(exact.Rename(u"N"));
    EXPECT_GE(exact.capacity, exact.length);
    // Both ways of getting the space must give the same font, byte for byte.
    EXPECT_EQ(exact.Bytes(), roomy.Bytes());

    // A font whose length is not a multiple of 4 gets its table on a word boundary.
    std::vector<uint8_t> odd = font;
    odd.push_back(0);
    odd.push_back(0);
    FontBuffer unaligned(odd);
    ASSERT_TRUE(unaligned.Rename(u"N"));
    const std::vector<uint8_t> renamed = unaligned.Bytes();
    // The length is 202 here, so two more zero bytes come first and the table starts at 204.
    EXPECT_EQ(Be32(renamed, EntryOf(renamed, "name") + 8), font.size() + 4);
    ExpectChecksumsHold(renamed);
}

// The library's own buffers grow through KcPlMemoryFile: to the exact size, the old buffer
// given back; when the new one cannot be had, the rename fails with the font untouched.
TEST(KcPlFontTableTest, RenameGrowsMemoryFileBuffersOrKeepsTheOldOne)
{
    const std::vector<uint8_t> font = SmallFont();
    // Renamed through the default growth, this font is the expected result for the memory file's
    // allocator further down.
    FontBuffer heap(font);
    ASSERT_TRUE(heap.Rename(u"N"));

    // The counters are read before the first library allocation, so the later checks compare
    // differences and don't depend on what else is alive.
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const size_t live = KcUMemory::GetLiveBytes();
    uint32_t length = static_cast<uint32_t>(font.size()), capacity = length;
    unsigned char* bytes = KcPlMemoryFile::AllocBuffer(capacity);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, font.data(), font.size());
    unsigned char* const before = bytes;

    // Makes the growth fail for lack of memory. The 0 after the call turns this off again, so that
    // the retry can succeed.
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(RenameFont(KcUWideString(u"N"), bytes, length, capacity,
                            KcPlMemoryFile::GrowBuffer));
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(length, font.size());
    EXPECT_EQ(capacity, font.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), font);
    // No bytes beyond the original buffer remain allocated, so the failed attempt left nothing
    // behind.
    EXPECT_EQ(KcUMemory::GetLiveBytes(), live + font.size());

    ASSERT_TRUE(RenameFont(KcUWideString(u"N"), bytes, length, capacity,
                           KcPlMemoryFile::GrowBuffer));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), heap.Bytes());
    // The growth goes exactly to the needed size: 102 bytes of name table padded to 104, so 200 +
    // 104 = 304.
    EXPECT_EQ(capacity, length);
    // One block more than at the start means that the old buffer was given back when the new one
    // took its place.
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks + 1);
    EXPECT_EQ(KcUMemory::GetLiveBytes(), live + length);
    // The release takes the capacity as the rename left it. The live byte count returns to its
    // starting value only if that figure agrees with what was allocated.
    KcPlMemoryFile::FreeBuffer(bytes, capacity);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    EXPECT_EQ(KcUMemory::GetLiveBytes(), live);
}

// Every malformed font fails and leaves the buffer as it was.
void ExpectRefused(const std::vector<uint8_t>& font, const char16_t* name = u"RZTMP_1")
{
    // Built without spare capacity, so the rename would have to grow the block. The unchanged
    // pointer shows that the font was refused before the buffer was replaced.
    FontBuffer buffer(font);
    unsigned char* const before = buffer.bytes;
    EXPECT_FALSE(buffer.Rename(name));
    EXPECT_EQ(buffer.bytes, before);
    EXPECT_EQ(buffer.length, font.size());
    EXPECT_EQ(buffer.capacity, font.size());
    EXPECT_EQ(buffer.Bytes(), font);
}

TEST(KcPlFontTableTest, RenameRefusesMalformedFontsAndChangesNothing)
{
    const std::vector<uint8_t> good = SmallFont();
    const size_t head = Be32(good, EntryOf(good, "head") + 8);
    const size_t name = Be32(good, EntryOf(good, "name") + 8);
    struct Row {
        const char* what;
        // Damages a copy of the good font in place, so each row starts from the same valid bytes.
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Several values miss by little. The name table is 100 bytes at the very end of the font, so
    // length 101 runs past it. Nine records need 6 + 108 = 114 bytes. In the 58 bytes of storage,
    // offset 50 with length 10 ends at 60, and length 59 at offset 0 is one too many.
    const Row rows[] = {
        {"collection", [](std::vector<uint8_t>& f) { std::memcpy(&f[0], "ttcf", 4); }},
        {"unknown signature", [](std::vector<uint8_t>& f) { Put32(f, 0, 0x00020000); }},
        {"directory past the end", [](std::vector<uint8_t>& f) { Put16(f, 4, 100); }},
        {"no tables", [](std::vector<uint8_t>& f) { Put16(f, 4, 0); }},
        {"no name table", [](std::vector<uint8_t>& f) { std::memcpy(&f[EntryOf(f, "name")], "nome", 4); }},
        {"no head table", [](std::vector<uint8_t>& f) { std::memcpy(&f[EntryOf(f, "head")], "hood", 4); }},
        {"wrong magic", [head](std::vector<uint8_t>& f) { f[head + 12] ^= 1; }},
        {"head too short", [](std::vector<uint8_t>& f) { Put32(f, EntryOf(f, "head") + 12, 53); }},
        {"name table outside", [](std::vector<uint8_t>& f) { Put32(f, EntryOf(f, "name") + 8, 0xFFFFFFF0u); }},
        {"name table running past the end", [](std::vector<uint8_t>& f) { Put32(f, EntryOf(f, "name") + 12, 101); }},
        {"table length wrapping around", [](std::vector<uint8_t>& f) { Put32(f, EntryOf(f, "name") + 12, 0xFFFFFFFFu); }},
        {"name table smaller than its header", [](std::vector<uint8_t>& f) { Put32(f, EntryOf(f, "name") + 12, 5); }},
        {"records past the table", [name](std::vector<uint8_t>& f) { Put16(f, name + 2, 9); }},
        {"storage past the table", [name](std::vector<uint8_t>& f) { Put16(f, name + 4, 101); }},
        {"string past the table", [name](std::vector<uint8_t>& f) { Put16(f, name + 6 + 12 + 10, 50); }},
        {"string length past the table", [name](std::vector<uint8_t>& f) { Put16(f, name + 6 + 8, 59); }},
        {"format 1 without its tag count", [name](std::vector<uint8_t>& f) {
             // Seven records end at 6 + 7 * 12 = 90, and storage is set to start there too. Format
             // 1 keeps a 2-byte tag count right after the records, and no room is left for it.
             Put16(f, name, 1);
             Put16(f, name + 2, 7);
             Put16(f, name + 4, 90);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> font = good;
        row.spoil(font);
        ExpectRefused(font);
    }
    // An empty new name is refused even when the font itself is good.
    ExpectRefused(good, u"");
}

TEST(KcPlFontTableTest, NameTableStopsShortOf65536Bytes)
{
    // The old table plus the new name must stay below 2^16 bytes.
    const std::vector<NameRecord> records = {{3, 1, 0x409, 1, 2, 0}};
    // The name adds 6 bytes: 65529 becomes 65535 and is accepted, while 65530 becomes 65536 and is
    // refused. The padding that follows the table does not count towards this limit.
    for (size_t old_length : {65529u, 65530u, 65535u}) {
        const std::vector<uint8_t> font = BuildFont({{"head", HeadTable()}, {"name", NameTable(records, old_length)}});
        FontBuffer buffer(font);
        EXPECT_EQ(buffer.Rename(u"abc"), old_length + 6 <= 65535) << old_length;
        if (old_length + 6 > 65535) {
            EXPECT_EQ(buffer.Bytes(), font);
        } else {
            ExpectChecksumsHold(buffer.Bytes());
        }
    }
    // A name longer than a name table can hold.
    const std::vector<uint8_t> font = SmallFont();
    // 40000 characters take 80000 bytes, more than a 16-bit string length can express. The
    // temporary string lives until the call ends, so the pointer into it stays valid.
    ExpectRefused(font, std::u16string(40000, u'x').c_str());
}

// ---- Name-table rewrite: real fonts and independent oracles --------------------------------

// The names FreeType reads from the Windows records 0 to 6 of a font.
std::vector<std::pair<int, std::u16string>> WindowsNames(const std::vector<uint8_t>& font)
{
    std::vector<std::pair<int, std::u16string>> names;
    FT_Library library;
    // Failure gives an empty list, not an error. Callers therefore have to check that the names
    // they expect were really seen.
    if (FT_Init_FreeType(&library) != 0)
        return names;
    FT_Face face;
    // FreeType reads straight from the vector without copying it, so the font must outlive the
    // face. It does, because the face is closed before the return.
    if (FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0) {
        for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
            FT_SfntName n;
            if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.platform_id != TT_PLATFORM_MICROSOFT)
                continue;
            std::u16string text;
            // Joins big-endian byte pairs into UTF-16 units. The test on at + 1 leaves out a last
            // odd byte and prevents a read past the string.
            for (FT_UInt at = 0; at + 1 < n.string_len; at += 2)
                text.push_back(static_cast<char16_t>(n.string[at] << 8 | n.string[at + 1]));
            names.emplace_back(n.name_id, text);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return names;
}

// fontTools' own reading: every table checksum (fontTools.ttLib.sfnt.calcChecksum, head with
// its adjustment zeroed), the whole font's sum, and the name it reads in records 1 to 4.
const char kFontToolsCheck[] = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.sfnt import calcChecksum
path, expected = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
font = TTFont(path, checkChecksums=2)
for tag in font.reader.keys():
    font.reader[tag]  # raises on a table checksum mismatch
head = font.reader.tables['head']
whole = bytearray(data)
assert calcChecksum(bytes(whole)) == 0xB1B0AFBA, 'checksum adjustment'
for name_id in (1, 2, 3, 4):
    record = font['name'].getName(name_id, 3, 1, 0x409)
    assert record is not None and record.toUnicode() == expected, (name_id, record)
print('ok')
)PY";

TEST(KcPlFontTableTest, RenamedDejaVuFontsPassTheOracles)
{
    const std::vector<std::string> fonts = DejaVuCoreFonts();
    if (fonts.empty())
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const bool have_ots = HaveTool("ots-sanitize");
    const std::string python = FontToolsPython();
    const std::string script = ScratchPath("check_font.py");
    // One less than the array size, so that the terminating zero does not end up in the Python
    // file.
    WriteFile(script, reinterpret_cast<const uint8_t*>(kFontToolsCheck), sizeof kFontToolsCheck - 1);

    for (const std::string& path : fonts) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> original = ReadFile(path);
        FontBuffer buffer(original);
        ASSERT_TRUE(buffer.Rename(u"RZTMP_42"));
        const std::vector<uint8_t> renamed = buffer.Bytes();
        ExpectChecksumsHold(renamed);

        // FreeType reads the new name in every Windows record 1 to 4, the old one elsewhere.
        int changed[5] = {};
        // Records 1 to 4 must carry the new name and are counted by identifier. Record 16, where
        // present, has to keep another text.
        for (const auto& name : WindowsNames(renamed)) {
            if (name.first >= 1 && name.first <= 4) {
                EXPECT_EQ(name.second, u"RZTMP_42") << name.first;
                ++changed[name.first];
            } else if (name.first == 16) {
                EXPECT_NE(name.second, u"RZTMP_42");
            }
        }
        // Guards the loop above, which would pass without checking anything if FreeType had
        // returned no names.
        for (int id = 1; id <= 4; ++id)
            EXPECT_GT(changed[id], 0) << id;

        const std::string file = ScratchPath("renamed.ttf");
        ASSERT_TRUE(WriteFile(file, renamed));
        if (have_ots) {
            EXPECT_EQ(Shell("ots-sanitize '" + file + "' '" + ScratchPath("ots.ttf") + "' >/dev/null 2>&1"), 0);
        }
        if (!python.empty()) {
            EXPECT_EQ(Shell(python + " '" + script + "' '" + file + "' RZTMP_42 >/dev/null"), 0);
        }
    }
    // The skip comes after the checks that could run, so the FreeType results still count while
    // the missing tool remains visible in the report.
    if (!have_ots || python.empty())
        GTEST_SKIP() << "ots-sanitize or python3-fonttools missing: only FreeType checked";
}

// A small real font: DejaVu Sans cut down to a few glyphs by fontTools' subsetter.
std::vector<uint8_t> SmallRealFont()
{
    // A missing tool or font, or a failed subsetter run, gives an empty vector, which the caller
    // turns into a skip.
    const std::string python = FontToolsPython();
    const std::string source = DejaVuFont("DejaVuSans.ttf");
    if (python.empty() || source.empty())
        return {};
    const std::string out = ScratchPath("subset.ttf");
    if (Shell(python + " -m fontTools.subset '" + source + "' --text=Ab --output-file='" + out +
            "' >/dev/null 2>&1") != 0)
        return {};
    return ReadFile(out);
}

TEST(KcPlFontTableTest, TruncatedRealFontsAreRefused)
{
    const std::vector<uint8_t> small = SmallRealFont();
    if (small.empty())
        GTEST_SKIP() << "python3-fonttools or fonts-dejavu-core missing";
    {
        // The uncut font must be accepted first. Otherwise the refusals below could have a cause
        // other than the cut.
        FontBuffer whole(small);
        ASSERT_TRUE(whole.Rename(u"RZTMP_1"));
        if (HaveTool("ots-sanitize")) {
            WriteFile(ScratchPath("small.ttf"), whole.Bytes());
            EXPECT_EQ(Shell("ots-sanitize '" + ScratchPath("small.ttf") + "' /dev/null >/dev/null 2>&1"), 0);
        }
    }
    // Tables end 4-byte aligned: the last table ends within 3 bytes of the end.
    size_t last_end = 0;
    // Takes the furthest table end and not the file size. A cut that removes just the padding
    // after the last table leaves every table whole, so a refusal can't be demanded there.
    for (size_t i = 0; i < Be16(small, 4); ++i)
        last_end = std::max<size_t>(last_end, Be32(small, 12 + 16 * i + 8) + Be32(small, 12 + 16 * i + 12));
    // The subset is small enough to try each length, starting with the empty file.
    for (size_t length = 0; length < last_end; ++length) {
        FontBuffer cut(std::vector<uint8_t>(small.begin(), small.begin() + static_cast<long>(length)));
        ASSERT_FALSE(cut.Rename(u"RZTMP_1")) << length;
        ASSERT_EQ(cut.length, length);
    }

    // A full font at sampled lengths: through the directory, around each table's end, and at
    // random.
    const std::vector<uint8_t> big = ReadFile(DejaVuFont("DejaVuSans.ttf"));
    std::vector<size_t> lengths;
    // Covers the header, the whole directory and 8 bytes beyond it, one length at a time, because
    // a cut there changes which entries can be read.
    for (size_t length = 0; length < 12 + 16 * size_t(Be16(big, 4)) + 8; ++length)
        lengths.push_back(length);
    for (size_t i = 0; i < Be16(big, 4); ++i) {
        const size_t end = Be32(big, 12 + 16 * i + 8) + Be32(big, 12 + 16 * i + 12);
        // One and two bytes before a table's end are the narrowest cuts that still damage that
        // table, if it is the last one reached.
        for (size_t d = 1; d <= 2; ++d)
            lengths.push_back(end - d);
    }
    // The fixed seed gives the same lengths on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(random() % big.size());
    for (size_t length : lengths) {
        // Leaves out lengths within 3 bytes of the end, where the cut may have removed nothing but
        // padding.
        if (length >= big.size() - 3)
            continue;
        FontBuffer cut(std::vector<uint8_t>(big.begin(), big.begin() + static_cast<long>(length)));
        EXPECT_FALSE(cut.Rename(u"RZTMP_1")) << length;
    }
}

TEST(KcPlFontTableTest, FontWithoutWindowsNamesGetsThem)
{
    // A font made for the Mac only: the rename adds the Windows family, subfamily and full
    // names, so that the new name can be found; before, it reported a success that changed
    // no record a lookup reads.
    const std::vector<NameRecord> records = {{1, 0, 0, 1, 5, 0}, {1, 0, 0, 2, 7, 5}};
    // Two records put storage at 30, which leaves 50 bytes of it in the 80-byte table. The Mac
    // strings use the first 12.
    std::vector<uint8_t> table = NameTable(records, 80);
    const std::vector<uint8_t> font = BuildFont({{"head", HeadTable()}, {"name", table}});
    FontBuffer buffer(font);
    ASSERT_TRUE(buffer.Rename(u"RZTMP_3"));
    const std::vector<uint8_t> renamed = buffer.Bytes();
    ExpectChecksumsHold(renamed);
    const size_t name = Be32(renamed, EntryOf(renamed, "name") + 8);
    ASSERT_EQ(Be16(renamed, name + 2), 5); // two Mac records, three Windows ones after them
    // Three added records move the storage from 30 to 6 + 60 = 66, so this header field has to be
    // rewritten along with the record count.
    EXPECT_EQ(Be16(renamed, name + 4), 6 + 5 * 12);
    const uint16_t windows_ids[] = {1, 2, 4};
    for (size_t i = 0; i < 5; ++i) {
        const size_t record = name + 6 + 12 * i;
        const bool windows = i >= 2;
        EXPECT_EQ(Be16(renamed, record), windows ? 3 : 1) << i;
        if (windows) {
            EXPECT_EQ(Be16(renamed, record + 6), windows_ids[i - 2]);
            EXPECT_EQ(Be16(renamed, record + 8), 14);
        }
    }
    // The Mac strings stay where their records say.
    EXPECT_EQ(Be16(renamed, name + 6 + 8), 5);
    // The second Mac string keeps offset 5 although the storage moved by 36 bytes, because offsets
    // are relative to the storage start and its old contents were moved as one piece.
    EXPECT_EQ(Be16(renamed, name + 6 + 12 + 10), 5);
    // Each Windows record points at the name.
    const size_t storage = name + Be16(renamed, name + 4);
    // Follows each Windows record from the header's storage offset to its text, as a reader of the
    // font would, and so checks both values together.
    for (size_t i = 2; i < 5; ++i) {
        const size_t at = storage + Be16(renamed, name + 6 + 12 * i + 10);
        std::u16string text;
        for (size_t u = 0; u < 7; ++u)
            text.push_back(static_cast<char16_t>(Be16(renamed, at + 2 * u)));
        EXPECT_EQ(text, u"RZTMP_3") << i;
    }
}

// A collection of two faces that share every table but their names, as fontTools writes it;
// the faces are subsets of DejaVu Sans, the second one's family renamed.
std::vector<uint8_t> TwinCollection(const std::string& python)
{
    const std::string font = DejaVuFont("DejaVuSans.ttf");
    const std::string out = ScratchPath("twin.ttc");
    // The two faces get the same subset, so their glyph tables come out equal and can be stored
    // once when the collection is saved with sharing on. The family strings in records 1, 4 and 16
    // are what sets them apart.
    const std::string script =
        "from fontTools.ttLib import TTFont, TTCollection\n"
        "from fontTools import subset\n"
        "faces = []\n"
        "for family in ('DejaVu Sans', 'DejaVu Twin'):\n"
        "    f = TTFont('" + font + "')\n"
        "    s = subset.Subsetter(); s.populate(text='Hello'); s.subset(f)\n"
        "    for r in f['name'].names:\n"
        "        if r.nameID in (1, 4, 16): r.string = family\n"
        "    faces.append(f)\n"
        "c = TTCollection(); c.fonts = faces; c.save('" + out + "', shareTables=True)\n";
    const std::string file = ScratchPath("twin.py");
    WriteFile(file, reinterpret_cast<const uint8_t*>(script.data()), script.size());
    // The font is tested before the command runs, so a missing font ends here without starting
    // Python.
    if (font.empty() || Shell(python + " '" + file + "' >/dev/null 2>&1") != 0)
        return {};
    return ReadFile(out);
}

// The table directory of a collection's face: tag to offset.
std::map<std::string, uint32_t> FaceTables(const std::vector<uint8_t>& ttc, size_t face)
{
    std::map<std::string, uint32_t> tables;
    // The face offsets start at byte 12 of the collection, 4 bytes each, and point to an ordinary
    // table directory. The offsets in that directory count from the start of the file, so those of
    // different faces can be compared directly.
    const size_t directory = Be32(ttc, 12 + 4 * face);
    for (size_t i = 0; i < Be16(ttc, directory + 4); ++i) {
        const size_t entry = directory + 12 + 16 * i;
        tables[std::string(&ttc[entry], &ttc[entry] + 4)] = Be32(ttc, entry + 8);
    }
    return tables;
}

TEST(KcPlFontTableTest, CollectionHasEveryFaceRenamedAndItsTablesShared)
{
    const std::string python = FontToolsPython();
    if (python.empty() || DejaVuFont("DejaVuSans.ttf").empty())
        GTEST_SKIP() << "python3-fonttools or fonts-dejavu-core is missing (scripts/deps.sh)";
    const std::vector<uint8_t> ttc = TwinCollection(python);
    ASSERT_FALSE(ttc.empty());
    ASSERT_EQ(std::memcmp(ttc.data(), "ttcf", 4), 0);
    std::map<std::string, uint32_t> before[2] = {FaceTables(ttc, 0), FaceTables(ttc, 1)};
    // Confirms that sharing really took place. Without it, the later check that shared tables stay
    // shared would show nothing.
    ASSERT_EQ(before[0].at("glyf"), before[1].at("glyf"));

    struct Row {
        const char16_t* named; // the document's face name
        int face;              // the face that takes the name
    };
    // Here the lookup ignores letter case and a leading @, unlike the compliance test, which
    // compares exactly. A name that matches no face, or an empty one, falls back to face 0.
    const Row rows[] = {{u"DejaVu Twin", 1}, {u"@dejavu twin", 1}, {u"DejaVu Sans", 0},
                        {u"Nothing Like It", 0}, {u"", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.named).ToUTF8());
        FontBuffer buffer(ttc);
        // Starts at a value that is no valid face, so a call that did not report its choice would
        // be noticed.
        int face = -1;
        ASSERT_TRUE(RenameFontCollection(KcUWideString(u"RZTMP_9"), KcUWideString(row.named),
                                         buffer.bytes, buffer.length, buffer.capacity, &face));
        EXPECT_EQ(face, row.face);
        const std::vector<uint8_t> renamed = buffer.Bytes();
        // Only the name tables moved, each face to one of its own after the old file.
        for (size_t f = 0; f < 2; ++f) {
            std::map<std::string, uint32_t> after = FaceTables(renamed, f);
            // Walks the tables known before the rename: the name table must now lie behind the old
            // file, and the others must keep their offsets.
            for (const auto& table : before[f]) {
                if (table.first == "name")
                    EXPECT_GE(after.at("name"), ttc.size());
                else
                    EXPECT_EQ(after.at(table.first), table.second) << table.first;
            }
        }
        // Separate name tables are needed because the two faces end up with different names.
        EXPECT_NE(FaceTables(renamed, 0).at("name"), FaceTables(renamed, 1).at("name"));
        // The first 12 bytes, which hold the tag, the version and the number of faces, stay as
        // they were.
        EXPECT_EQ(std::memcmp(renamed.data(), ttc.data(), 12), 0);

        // fontTools reads every face with its new name; ots-sanitize takes the collection.
        const std::string file = ScratchPath("renamed.ttc");
        ASSERT_TRUE(WriteFile(file, renamed));
        const std::string names = ScratchPath("names.txt");
        // Prints the family and the full name of each face joined by a slash, with the faces in
        // order and separated by a space.
        ASSERT_EQ(Shell(python + " -c \"from fontTools.ttLib import TTCollection; c = "
                                 "TTCollection('" + file + "'); print(' '.join(f['name'].getName(1, "
                                 "3, 1, 0x409).toUnicode() + '/' + f['name'].getName(4, 3, 1, "
                                 "0x409).toUnicode() for f in c.fonts))\" > '" + names + "'"),
                  0);
        const std::vector<uint8_t> text = ReadFile(names);
        // The chosen face takes the plain name, and the other takes it with an underscore and its
        // own index. With face 1 chosen, face 0 therefore becomes RZTMP_9_0, and the two can't be
        // confused in a lookup.
        const std::string expected = row.face == 1
                                         ? "RZTMP_9_0/RZTMP_9_0 RZTMP_9/RZTMP_9\n"
                                         : "RZTMP_9/RZTMP_9 RZTMP_9_1/RZTMP_9_1\n";
        EXPECT_EQ(std::string(text.begin(), text.end()), expected);
        if (HaveTool("ots-sanitize")) {
            EXPECT_EQ(Shell("ots-sanitize '" + file + "' '" + ScratchPath("ots.ttc") +
                            "' >/dev/null 2>&1"),
                      0);
        }
    }
    // RenameFont names face 0; a collection whose face is damaged is refused untouched.
    FontBuffer plain(ttc);
    ASSERT_TRUE(plain.Rename(u"RZTMP_1"));
    std::vector<uint8_t> damaged = ttc;
    // The offset of face 1 is at 12 + 4 * 1 = 16. Face 0 is still intact and would be the one to
    // take the name, yet the whole collection is refused.
    Put32(damaged, 16, static_cast<uint32_t>(ttc.size())); // face 1 past the end
    ExpectRefused(damaged);
    std::vector<uint8_t> none = ttc;
    // The number of faces is stored at offset 8. With zero faces there is nothing to rename, which
    // counts as a failure.
    Put32(none, 8, 0); // no face
    ExpectRefused(none);
}

} // namespace
