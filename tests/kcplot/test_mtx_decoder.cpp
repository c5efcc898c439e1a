// The MicroType Express decoder on real compressed web fonts (one in tests/data/fonts, more in
// the cache scripts/fetch-mtx-fonts.sh fills), against Debian's libeot as the oracle,
// ots-sanitize and, where the cache holds the uncompressed font too, fontTools; and on damaged
// data of every stage.
#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "KcFfMtx.h"
#include "KcPlFontFiles.h"

using namespace kcpl_font_test;

namespace {

#ifdef KCPLOT_EOT_ORACLE
const char kOracle[] = KCPLOT_EOT_ORACLE;
#else
const char kOracle[] = "";
#endif

uint32_t LE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint16_t BE16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

void PutBE16(std::vector<uint8_t>& b, size_t at, unsigned v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutBE16(b, at, v >> 16);
    PutBE16(b, at + 2, v & 0xFFFF);
}

// The font data of an Embedded OpenType file: its last FontDataSize bytes within EOTSize.
std::vector<uint8_t> FontData(const std::vector<uint8_t>& eot)
{
    if (eot.size() < 16)
        return {};
    const uint32_t size = LE32(eot, 0), data = LE32(eot, 4);
    if (size > eot.size() || data > size)
        return {};
    return std::vector<uint8_t>(eot.begin() + (size - data), eot.begin() + size);
}

// The real compressed files: the one in the repository and those of the cache.
std::vector<std::string> CompressedFonts()
{
    std::vector<std::string> files = {std::string(KCPLOT_TEST_DATA_DIR) + "/fonts/fontawesome-3.2.1-webfont.eot"};
    const char* cache = std::getenv("KCPLOT_FONT_CACHE");
    const char* home = std::getenv("HOME");
    const std::string dir = cache && *cache ? std::string(cache) + "/mtx"
                            : home          ? std::string(home) + "/.cache/kcplot/fonts/mtx"
                                            : std::string();
    if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
        std::vector<std::string> cached;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eot") == 0)
                cached.push_back(dir + "/" + name);
        }
        closedir(d);
        std::sort(cached.begin(), cached.end());
        files.insert(files.end(), cached.begin(), cached.end());
    }
    return files;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& mtx, KtFfMtxResult* result)
{
    std::vector<uint8_t> font;
    *result = KcFfMtxDecode(mtx.data(), mtx.size(), font);
    return font;
}

// The three decompressed blocks of MTX data.
bool Blocks(const std::vector<uint8_t>& mtx, std::vector<uint8_t> blocks[3])
{
    auto u24 = [&mtx](size_t at) { return size_t(mtx[at]) << 16 | size_t(mtx[at + 1]) << 8 | mtx[at + 2]; };
    const size_t starts[4] = {10, u24(4), u24(7), mtx.size()};
    for (int i = 0; i < 3; ++i)
        if (KcFfLzcompDecode(mtx.data() + starts[i], starts[i + 1] - starts[i], mtx[0], 64 << 20,
                             blocks[i]) != KC_MTX_OK)
            return false;
    return true;
}

uint32_t FontChecksum(const std::vector<uint8_t>& font)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < font.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k)
            w = w << 8 | (i + k < font.size() ? font[i + k] : 0);
        sum += w;
    }
    return sum;
}

// The offset of a table of a font, 0 when it has none.
size_t TableOffset(const std::vector<uint8_t>& font, const char* tag, uint32_t* length = nullptr)
{
    const unsigned n = BE16(font, 4);
    for (unsigned i = 0; i < n; ++i) {
        const size_t e = 12 + 16 * i;
        if (std::memcmp(&font[e], tag, 4) == 0) {
            if (length)
                *length = BE32(font, e + 12);
            return BE32(font, e + 8);
        }
    }
    return 0;
}

TEST(KcFfMtxTest, RealCompressedFontsDecodeAsTheOracleDecodesThem)
{
    for (const std::string& path : CompressedFonts()) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> eot = ReadFile(path);
        ASSERT_GT(eot.size(), 16u);
        ASSERT_EQ(LE32(eot, 12) & 0x4, 0x4u) << "not a compressed file";
        KtFfMtxResult result = KC_MTX_MALFORMED;
        const std::vector<uint8_t> font = Decode(FontData(eot), &result);
        ASSERT_EQ(result, KC_MTX_OK);
        ASSERT_GE(font.size(), 12u);
        EXPECT_EQ(BE32(font, 0), 0x00010000u);
        EXPECT_EQ(FontChecksum(font), 0xB1B0AFBAu) << "checksum adjustment";
        EXPECT_LE(font.size(), KcFfMtxLimit(FontData(eot).size()));
        const std::string out = ScratchPath("mtx-decoded.ttf");
        ASSERT_TRUE(WriteFile(out, font));
        if (HaveTool("ots-sanitize")) {
            EXPECT_EQ(Shell("ots-sanitize '" + out + "' /dev/null >/dev/null 2>&1"), 0);
        }
        // The TrueType font the cache keeps beside a compressed one is the same font: fontTools
        // finds the same glyphs, character map and metrics in both.
        const std::string original = path.substr(0, path.size() - 4) + ".ttf";
        if (FileExists(original) && !FontToolsPython().empty()) {
            EXPECT_EQ(Shell(FontToolsPython() + " '" + KCPLOT_TEST_DATA_DIR + "/../tools/compare_outlines.py' '" +
                            out + "' '" + original + "'"),
                      0);
        }
        if (!*kOracle)
            continue;
        const std::string expected_path = ScratchPath("mtx-oracle.ttf");
        ASSERT_EQ(Shell(std::string("'") + kOracle + "' '" + path + "' '" + expected_path + "'"), 0);
        std::vector<uint8_t> expected = ReadFile(expected_path);
        // Byte for byte, but for the head table's checksum adjustment, which libeot gets
        // wrong (its fonts do not sum to 0xB1B0AFBA).
        ASSERT_EQ(font.size(), expected.size());
        const size_t head = TableOffset(font, "head");
        ASSERT_NE(head, 0u);
        ASSERT_EQ(TableOffset(expected, "head"), head);
        std::copy(font.begin() + head + 8, font.begin() + head + 12, expected.begin() + head + 8);
        EXPECT_TRUE(font == expected);
    }
}

TEST(KcFfMtxTest, LimitFollowsTheCompressedSize)
{
    EXPECT_EQ(KcFfMtxLimit(0), kKcFfMtxMinLimit);
    EXPECT_EQ(KcFfMtxLimit(1000), kKcFfMtxMinLimit);
    EXPECT_EQ(KcFfMtxLimit(100000), 100000 * kKcFfMtxMaxExpansion);
    EXPECT_EQ(KcFfMtxLimit(kKcFfMtxMaxFontSize), kKcFfMtxMaxFontSize);
    EXPECT_EQ(KcFfMtxLimit(SIZE_MAX), kKcFfMtxMaxFontSize);
}

class KcFfMtxDamageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mtx = FontData(ReadFile(std::string(KCPLOT_TEST_DATA_DIR) + "/fonts/fontawesome-3.2.1-webfont.eot"));
        ASSERT_FALSE(m_mtx.empty());
        ASSERT_TRUE(Blocks(m_mtx, m_blocks));
        std::vector<uint8_t> font;
        ASSERT_EQ(Rebuild(m_blocks[0], &font), KC_MTX_OK);
    }
    KtFfMtxResult Rebuild(const std::vector<uint8_t>& ctf, std::vector<uint8_t>* font = nullptr,
                          size_t limit = 64 << 20)
    {
        std::vector<uint8_t> scratch;
        std::vector<uint8_t>& out = font ? *font : scratch;
        const KtFfMtxResult r = KcFfCtfRebuild(ctf, m_blocks[1], m_blocks[2], limit, out);
        if (r != KC_MTX_OK) {
            EXPECT_TRUE(out.empty());
        }
        return r;
    }
    // The CTF block with its directory entry for tag changed (field 0 tag, 2 offset, 3 length).
    std::vector<uint8_t> Entry(const char* tag, int field, uint32_t value)
    {
        std::vector<uint8_t> ctf = m_blocks[0];
        for (unsigned i = 0; i < BE16(ctf, 4); ++i)
            if (std::memcmp(&ctf[12 + 16 * i], tag, 4) == 0)
                PutBE32(ctf, 12 + 16 * i + 4 * field, value);
        return ctf;
    }
    std::vector<uint8_t> m_mtx;
    std::vector<uint8_t> m_blocks[3];
};

TEST_F(KcFfMtxDamageTest, DamagedContainersAreRefused)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> data;
        KtFfMtxResult expected;
    };
    auto spoiled = [this](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> d = m_mtx;
        std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<long>(at));
        return d;
    };
    // The first block's 24-bit length all ones, after its run-length bit.
    std::vector<uint8_t> huge = m_mtx;
    huge[10] |= 0x7F;
    huge[11] = huge[12] = 0xFF;
    huge[13] |= 0x80;
    const Row rows[] = {
        {"nothing", {}, KC_MTX_MALFORMED},
        {"a header cut short", std::vector<uint8_t>(m_mtx.begin(), m_mtx.begin() + 9), KC_MTX_MALFORMED},
        {"version 0", spoiled(0, {0}), KC_MTX_MALFORMED},
        {"version 4", spoiled(0, {4}), KC_MTX_MALFORMED},
        {"second block before the first", spoiled(4, {0, 0, 9}), KC_MTX_MALFORMED},
        {"third block before the second", spoiled(7, {0, 0, 11}), KC_MTX_MALFORMED},
        {"third block past the end", spoiled(7, {0xFF, 0xFF, 0xFF}), KC_MTX_MALFORMED},
        {"a block longer than the limit allows", huge, KC_MTX_TOO_LARGE},
    };
    for (const Row& row : rows) {
        KtFfMtxResult result = KC_MTX_OK;
        EXPECT_TRUE(Decode(row.data, &result).empty()) << row.what;
        EXPECT_EQ(result, row.expected) << row.what;
    }
    // Cut anywhere: refused, and never read past the cut (the sanitizer builds check that).
    std::mt19937 random(5);
    std::vector<size_t> lengths = {10, 11, 12, 13, 14, m_mtx.size() - 1};
    for (int i = 0; i < 30; ++i)
        lengths.push_back(10 + random() % (m_mtx.size() - 10));
    for (size_t length : lengths) {
        KtFfMtxResult result = KC_MTX_OK;
        std::vector<uint8_t> cut(m_mtx.begin(), m_mtx.begin() + static_cast<long>(length));
        // The third block now ends at the cut: the offsets still point inside.
        EXPECT_TRUE(Decode(cut, &result).empty()) << length;
        EXPECT_NE(result, KC_MTX_OK) << length;
    }
}

TEST_F(KcFfMtxDamageTest, BlocksAreBoundedByTheirLimit)
{
    std::vector<uint8_t> out;
    const size_t first = BE32(m_mtx, 3) & 0xFFFFFF; // the second block's offset
    EXPECT_EQ(KcFfLzcompDecode(m_mtx.data() + 10, first - 10, m_mtx[0], m_blocks[0].size() - 1, out),
              KC_MTX_TOO_LARGE);
    out.clear();
    EXPECT_EQ(KcFfLzcompDecode(m_mtx.data() + 10, first - 10, m_mtx[0], m_blocks[0].size(), out), KC_MTX_OK);
    EXPECT_TRUE(out == m_blocks[0]);
    // The rebuilt font too.
    std::vector<uint8_t> font;
    EXPECT_EQ(Rebuild(m_blocks[0], &font), KC_MTX_OK);
    EXPECT_EQ(Rebuild(m_blocks[0], nullptr, font.size() - 1), KC_MTX_TOO_LARGE);
    EXPECT_EQ(Rebuild(m_blocks[0], nullptr, 1000), KC_MTX_TOO_LARGE);
}

TEST_F(KcFfMtxDamageTest, DamagedCompactTablesAreRefused)
{
    const std::vector<uint8_t>& ctf = m_blocks[0];
    auto with = [&ctf](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> d = ctf;
        std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<long>(at));
        return d;
    };
    const size_t head = BE32(ctf, 12 + 16 * 6 + 8), maxp = BE32(ctf, 12 + 16 * 10 + 8);
    ASSERT_EQ(std::memcmp(&ctf[12 + 16 * 6], "head", 4), 0);
    ASSERT_EQ(std::memcmp(&ctf[12 + 16 * 10], "maxp", 4), 0);
    const size_t glyf = BE32(ctf, 12 + 16 * 5 + 8);
    struct Row {
        const char* what;
        std::vector<uint8_t> ctf;
    };
    const Row rows[] = {
        {"no tables", with(4, {0, 0})},
        {"more tables than the block holds", with(4, {0xFF, 0xFF})},
        {"a directory cut short", std::vector<uint8_t>(ctf.begin(), ctf.begin() + 100)},
        {"a table past the end", Entry("name", 2, 0xFFFFFFF0)},
        {"a table longer than the block", Entry("post", 3, 0x7FFFFFFF)},
        {"no head", Entry("head", 0, 0x68656164 + 1)},
        {"no maxp", Entry("maxp", 0, 0x6D617870 + 1)},
        {"a short head", Entry("head", 3, 20)},
        {"an unknown location format", with(head + 50, {0, 2})},
        {"more glyphs than the outlines hold", with(maxp + 4, {0xFF, 0xFF})},
        {"glyph outlines past the end", Entry("glyf", 2, static_cast<uint32_t>(ctf.size() + 1))},
        {"a glyph with more than 65,535 points", with(glyf, {0, 2, 253, 0xFF, 0xFF, 253, 0xFF, 0xFF})},
        {"a glyph whose points run past the end", with(glyf, {0, 1, 253, 0xFF, 0xF0})},
        {"a glyph whose code is not there", with(glyf + 29, {0, 200})},
        {"a glyph whose pushes are not there", with(glyf + 29, {5, 0})},
        {"a negative contour count behind the box marker", with(glyf, {0x7F, 0xFF, 0xFF, 0xFE})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Rebuild(row.ctf), KC_MTX_MALFORMED) << row.what;
    }
    std::vector<uint8_t> twice = ctf;
    std::memcpy(&twice[12 + 16 * 4], "cmap", 4); // gasp becomes a second cmap
    EXPECT_EQ(Rebuild(twice), KC_MTX_MALFORMED) << "two tables of one tag";
}

// Glyph programs: the push values with a hop code, runs of bytes and words, a run of eight
// or more; a composite glyph with instructions; a glyph with its box given; the cvt coding; and
// the location table the CTF font leaves out. The CTF font is written field by field and the
// expected TrueType glyphs by hand.
TEST(KcFfMtxTest, GlyphProgramsCvtAndLocationsAreRebuilt)
{
    std::vector<uint8_t> ctf;
    auto u8 = [&ctf](std::initializer_list<unsigned> bytes) {
        for (unsigned b : bytes)
            ctf.push_back(static_cast<uint8_t>(b));
    };
    auto u16 = [&ctf](unsigned v) {
        ctf.push_back(static_cast<uint8_t>(v >> 8));
        ctf.push_back(static_cast<uint8_t>(v));
    };
    const char* tags[] = {"cvt ", "glyf", "head", "maxp"};
    u8({0, 1, 0, 0});
    u16(4);
    u16(64);
    u16(2);
    u16(0);
    for (const char* tag : tags) {
        u8({uint8_t(tag[0]), uint8_t(tag[1]), uint8_t(tag[2]), uint8_t(tag[3])});
        for (int i = 0; i < 12; ++i)
            u8({0}); // checksum, offset and length, below
    }
    size_t start = 0;
    auto begin = [&](int i) {
        start = ctf.size();
        PutBE32(ctf, 12 + 16 * i + 8, static_cast<uint32_t>(start));
    };
    auto end = [&](int i) { PutBE32(ctf, 12 + 16 * i + 12, static_cast<uint32_t>(ctf.size() - start)); };
    // cvt: 10, +300 (248: 238 + the next byte), -5 (239: minus the next byte), +1000 (238: a
    // word), +0.
    begin(0);
    u16(5);
    u8({10, 248, 62, 239, 5, 238, 0x03, 0xE8, 0});
    end(0);
    begin(1);
    // Glyph 0: one contour of two points (the first count is the end point, 1): (0, +5) on the
    // curve (triplet 1: y only), (+7, 0) off it (triplet 11: x only); 16 push values; 1 code byte.
    u16(1);
    u8({1, 0x01, 0x80 | 11, 5, 7, 16, 1});
    // Glyph 1: a composite of glyph 0 at (3, 4), with instructions: 1 push value, no code.
    u16(0xFFFF);
    u16(0);
    u16(0);
    u16(100);
    u16(100);
    u16(0x0100 | 0x0002);
    u16(0);
    u8({3, 4, 1, 0});
    // Glyph 2: the box marker, then one contour of one point, (0, 256 + 4) (triplet 3), and
    // the box given: -10 -20 30 40.
    u16(0x7FFF);
    u16(1);
    u16(0xFFF6);
    u16(0xFFEC);
    u16(30);
    u16(40);
    u8({0, 0x03, 4, 0, 0});
    end(1);
    begin(2);
    for (int i = 0; i < 54; ++i)
        u8({0}); // short locations
    end(2);
    begin(3);
    u8({0, 0, 0x50, 0});
    u16(3);
    end(3);
    // 1 2 hop 3 (giving 1 2 1 3 1), the word 300, ten zeros; then -7 for glyph 1.
    const std::vector<uint8_t> push = {1, 2, 0xFB, 3, 253, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 250, 7};
    const std::vector<uint8_t> code = {0x2E};
    std::vector<uint8_t> font;
    ASSERT_EQ(KcFfCtfRebuild(ctf, push, code, 1 << 20, font), KC_MTX_OK);
    EXPECT_EQ(FontChecksum(font), 0xB1B0AFBAu);
    ASSERT_EQ(BE16(font, 4), 5u); // loca added
    auto table = [&font](const char* tag) {
        uint32_t length = 0;
        const size_t at = TableOffset(font, tag, &length);
        return at ? std::vector<uint8_t>(font.begin() + at, font.begin() + at + length) : std::vector<uint8_t>();
    };
    EXPECT_EQ(table("cvt "), (std::vector<uint8_t>{0, 10, 0x01, 0x36, 0x01, 0x31, 0x05, 0x19, 0x05, 0x19}));
    const std::vector<uint8_t> glyphs = {
        // Glyph 0: box 0 5 7 5, end point 1, 22 bytes of instructions.
        0, 1, 0, 0, 0, 5, 0, 7, 0, 5, 0, 1, 0, 22,
        0xB4, 1, 2, 1, 3, 1,                         // PUSHB[4]: five bytes
        0xB8, 0x01, 0x2C,                            // PUSHW[0]: one word
        0x40, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // NPUSHB: ten bytes
        0x2E,                                        // the code
        0x37, 0x32,                                  // flags: on, x 0 short, y +5 short; off, x +7, y same
        0, 7, 5,                                     // x 0, +7; y +5
        0,                                           // padding
        // Glyph 1: -1, the box, the component, 3 bytes of instructions: PUSHW[0] -7.
        0xFF, 0xFF, 0, 0, 0, 0, 0, 100, 0, 100, 0x01, 0x02, 0, 0, 3, 4, 0, 3, 0xB8, 0xFF, 0xF9,
        0,
        // Glyph 2: the given box, end point 0, no instructions, x 0, y the word 260.
        0, 1, 0xFF, 0xF6, 0xFF, 0xEC, 0, 30, 0, 40, 0, 0, 0, 0, 0x13, 0, 0x01, 0x04,
    };
    EXPECT_EQ(table("glyf"), glyphs);
    EXPECT_EQ(table("loca"), (std::vector<uint8_t>{0, 0, 0, 21, 0, 32, 0, 41}));
    EXPECT_EQ(table("maxp"), (std::vector<uint8_t>{0, 0, 0x50, 0, 0, 3}));

    // The same font with too few push values left, a hop without two values before it, and a
    // glyph program whose code is not there.
    struct Row {
        const char* what;
        std::vector<uint8_t> push, code;
    };
    const Row rows[] = {
        {"pushes cut short", std::vector<uint8_t>(push.begin(), push.begin() + 12), code},
        {"a hop first", {0xFB, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, code},
        {"no code", push, {}},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> out;
        EXPECT_EQ(KcFfCtfRebuild(ctf, row.push, row.code, 1 << 20, out), KC_MTX_MALFORMED) << row.what;
        EXPECT_TRUE(out.empty()) << row.what;
    }
}

} // namespace
