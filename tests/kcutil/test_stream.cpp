/*
 * Writes values through KcUWriteStream and reads them back through KcUReadStream, from memory and
 * from files, and compares the bytes in between with ones built by hand. Data starts with an
 * 8-byte header of magic and version, followed by little-endian values without type tags, so
 * reader and writer must agree on the order. An error sticks: the first code is kept and later
 * reads give zeros, until PopLimit clears an error that arose inside a record. The damage, window
 * and record tests follow that rule through cut data, false counts, window refills and nested
 * limits. Tests that make files use scratch paths.
 */
#include "kcutil/KcUStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUTempFile.h"
#include "kcutil/KcUVector.h"
#include "kcutil_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes with the header, so that whole streams can be compared as vectors.
Bytes StreamBytes(const KcUWriteStream& stream)
{
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

// A stream's bytes after the 8-byte header.
Bytes Body(const KcUWriteStream& stream)
{
    // The stream must have its header: one refused for its version has size 0, and the offset of 8
    // below would lie past its end.
    Bytes all = StreamBytes(stream);
    return Bytes(all.begin() + KCU_STREAM_HEADER_SIZE, all.end());
}

// Builds the header without the writer, so it can check the writer and can also carry versions the
// writer refuses. The version goes lowest byte first: 238 gives EE 00 00 00.
Bytes HeaderThen(const Bytes& body, uint32_t version = KCU_FORMAT_VERSION_CURRENT)
{
    Bytes out = {'K',
                 'C',
                 'N',
                 'S',
                 static_cast<uint8_t>(version),
                 static_cast<uint8_t>(version >> 8),
                 static_cast<uint8_t>(version >> 16),
                 static_cast<uint8_t>(version >> 24)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---------------------------------------------------------------- round trips

const double kArray[] = {1.5, -2.0, 1e300};
const uint8_t kBytes[] = {0, 255, 7};
const float kSingles[] = {1.25f, -3.5f};
// The first two characters take one UTF-16 unit and the last a surrogate pair, so the text is four
// units long.
const char16_t kWide[] = u"\u00e9\u20ac\U0001F600";

// The order and sizes here are a contract with ExpectEveryValue. The stream holds no tags to
// resynchronise on, so a change in one function needs the same change in the other.
void WriteEveryValue(KcUWriteStream& s)
{
    s.WriteBoolean(true);
    s.WriteBoolean(false);
    s.WriteNat8(0xAB);
    s.WriteInt32(std::numeric_limits<int32_t>::min());
    s.WriteInt32(-2);
    s.WriteNat32(0xFFFFFFFFu);
    s.WriteEnum(7);
    s.WriteFloat(3.141592653589793);
    s.WriteFloat(-0.0);
    s.WriteFloat(std::numeric_limits<double>::infinity());
    s.WriteFloat(std::numeric_limits<double>::quiet_NaN());
    s.WriteFloat(std::numeric_limits<double>::denorm_min());
    s.WriteFloatArray(kArray, 3);
    // Read back through the vector overload, which takes its size from the stored count. The array
    // before it is read into a fixed buffer whose size the caller states.
    s.WriteFloatArray(kArray, 2);
    // No count is stored for these bytes, so the reader has to know the 3 by itself.
    s.WriteNat8Array(kBytes, 3);
    s.WriteNat8Array(kBytes, 3);
    s.WriteString("hello");
    // The length is given because the zero byte would end a plain C string after "a".
    s.WriteString(KcUString("a\0b", 3));
    s.WriteString("");
    s.WriteWideString(KcUWideString(kWide));
    s.WriteWideString(KcUWideString());
    s.WriteSingleValues(kSingles, 2);
    s.WriteBytes("xyz", 3);
}

void ExpectEveryValue(KcUReadStream& s)
{
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_FALSE(s.ReadBoolean());
    EXPECT_EQ(0xAB, s.ReadNat8());
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), s.ReadInt32());
    EXPECT_EQ(-2, s.ReadInt32());
    EXPECT_EQ(0xFFFFFFFFu, s.ReadNat32());
    EXPECT_EQ(7, s.ReadEnum());
    EXPECT_EQ(3.141592653589793, s.ReadFloat());
    // -0.0 equals 0.0, so the comparison alone would also pass if the sign were lost. The signbit
    // check shows that it survived.
    const double negative_zero = s.ReadFloat();
    EXPECT_EQ(0.0, negative_zero);
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), s.ReadFloat());
    // NaN is unequal to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE(std::isnan(s.ReadFloat()));
    EXPECT_EQ(std::numeric_limits<double>::denorm_min(), s.ReadFloat());

    double fixed[3] = {};
    s.ReadFloatArray(fixed, 3);
    EXPECT_EQ(0, std::memcmp(kArray, fixed, sizeof fixed));
    KcUFloatVector vector;
    s.ReadFloatArray(vector);
    ASSERT_EQ(2u, vector.Size());
    EXPECT_EQ(1.5, vector[0]);
    EXPECT_EQ(-2.0, vector[1]);

    uint8_t bytes[3] = {};
    s.ReadNat8Array(bytes, 3);
    EXPECT_EQ(0, std::memcmp(kBytes, bytes, 3));
    uint8_t more[3] = {};
    s.ReadNat8Array(more, 3);
    EXPECT_EQ(0, std::memcmp(kBytes, more, 3));

    KcUString text;
    s.ReadString(text);
    EXPECT_EQ(KcUString("hello"), text);
    // The same object takes three strings in turn, so each read must replace the old content. The
    // last one is empty and has to clear the three characters before it.
    s.ReadString(text);
    EXPECT_EQ(KcUString("a\0b", 3), text);
    s.ReadString(text);
    EXPECT_EQ(0u, text.GetLength());

    KcUWideString wide;
    s.ReadWideString(wide);
    EXPECT_EQ(KcUWideString(kWide), wide);
    // Starts with text in it, to show that an empty string in the stream clears the buffer and
    // does not leave it as it was.
    KcUWideStringBuffer wide_buffer(u"stale");
    s.ReadWideString(wide_buffer);
    EXPECT_TRUE(wide_buffer.IsEmpty());

    float singles[2] = {};
    s.ReadSingleValues(singles, 2);
    EXPECT_EQ(kSingles[0], singles[0]);
    EXPECT_EQ(kSingles[1], singles[1]);
    char raw[3] = {};
    s.ReadBytes(raw, 3);
    EXPECT_EQ(0, std::memcmp("xyz", raw, 3));

    EXPECT_FALSE(s.IsError()) << s.GetErrorCode();
    // Nothing may be left over: a reader that took fewer bytes than were written would show up
    // here even if the values looked right.
    EXPECT_EQ(0u, s.GetRemaining());
}

TEST(KcUStreamRoundTrip, EveryValueThroughMemory)
{
    KcUWriteStream out;
    WriteEveryValue(out);
    ASSERT_FALSE(out.IsError());
    KcUReadStream in(out.GetData(), out.GetSize());
    EXPECT_EQ(static_cast<uint32_t>(KCU_FORMAT_VERSION_CURRENT), in.GetCurrentReadVersion());
    ExpectEveryValue(in);
}

TEST(KcUStreamRoundTrip, EveryValueThroughFile)
{
    const std::string path = kcutil_test::ScratchPath("roundtrip.kcns");
    {
        KcUWriteStream out(path.c_str());
        WriteEveryValue(out);
        // Close tells whether the file was written, so its result has to be checked before the
        // file is read back.
        ASSERT_TRUE(out.Close());
    }
    KcUReadStream in(path.c_str());
    ASSERT_FALSE(in.IsError());
    ExpectEveryValue(in);
    std::remove(path.c_str());
}

TEST(KcUStreamRoundTrip, FileWrittenByDestructorWhenNotClosed)
{
    const std::string path = kcutil_test::ScratchPath("unclosed.kcns");
    {
        KcUWriteStream out(path.c_str());
        // There is no Close here. The closing brace runs the destructor, which has to write the
        // file before the read stream below opens it.
        out.WriteInt32(1234);
    }
    KcUReadStream in(path.c_str());
    EXPECT_EQ(1234, in.ReadInt32());
    EXPECT_FALSE(in.IsError());
    std::remove(path.c_str());
}

TEST(KcUStreamFile, IoFailuresAreReported)
{
    // The parent directory is expected not to exist, so the path can be opened neither for writing
    // nor for reading.
    const std::string missing_dir = kcutil_test::ScratchPath("no-such-dir") + "/x.kcns";
    KcUWriteStream out(missing_dir.c_str());
    out.WriteInt32(1);
    EXPECT_FALSE(out.Close());
    EXPECT_EQ(KCU_STREAM_ERROR_IO, out.GetErrorCode());

    KcUReadStream in(missing_dir.c_str());
    EXPECT_EQ(KCU_STREAM_ERROR_IO, in.GetErrorCode());
    // A stream that failed to open can still be read from and gives zeros, so a caller may read a
    // whole layout and check for the error once at the end.
    EXPECT_EQ(0, in.ReadInt32());
}

TEST(KcUStreamFile, FailedStreamIsNotWritten)
{
    const std::string path = kcutil_test::ScratchPath("bad-version.kcns");
    {
        // One past the current version puts the stream in error from the start. Close then returns
        // false and leaves no file behind.
        KcUWriteStream out(path.c_str(), KCU_FORMAT_VERSION_CURRENT + 1);
        out.WriteInt32(1);
        EXPECT_FALSE(out.Close());
    }
    EXPECT_FALSE(kcutil_test::FileExists(path));
}

// ---------------------------------------------------------------- exact bytes

TEST(KcUStreamFormat, HeaderIsMagicThenVersion)
{
    KcUWriteStream out;
    // 0xEE is 238, the current format version, and 0xD2 below is 210. Raising the current version
    // means changing this expected byte too.
    EXPECT_EQ((Bytes{'K', 'C', 'N', 'S', 0xEE, 0, 0, 0}), StreamBytes(out));
    KcUWriteStream old(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED);
    EXPECT_EQ((Bytes{'K', 'C', 'N', 'S', 0xD2, 0, 0, 0}), StreamBytes(old));
}

TEST(KcUStreamFormat, ValuesAreLittleEndian)
{
    // The lambdas below capture these arrays by reference, so the arrays must stay in scope until
    // the loop has run them.
    const double minus_two[] = {-2.0};
    const float one_single[] = {1.0f};
    const uint8_t nine[] = {9};
    struct Case {
        const char* name;
        std::function<void(KcUWriteStream&)> write;
        Bytes expected;
    };
    // Arrays of doubles and both kinds of string have a four-byte count in front. For wide strings
    // it counts UTF-16 units and not characters: U+1F600 is the pair D83D DE00, so its count is 2.
    // The value -2.0 is 0xC000000000000000, hence seven zero bytes and then C0.
    const Case cases[] = {
        {"Int32 -2", [](KcUWriteStream& s) { s.WriteInt32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"Nat32", [](KcUWriteStream& s) { s.WriteNat32(0x01020304); }, {4, 3, 2, 1}},
        {"Boolean", [](KcUWriteStream& s) { s.WriteBoolean(true); }, {1}},
        {"Float 1.0", [](KcUWriteStream& s) { s.WriteFloat(1.0); },
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"FloatArray", [&](KcUWriteStream& s) { s.WriteFloatArray(minus_two, 1); },
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        // The bytes alone: their count, where a layout has one, is the caller's.
        {"Nat8Array", [&](KcUWriteStream& s) { s.WriteNat8Array(nine, 1); }, {9}},
        {"String", [](KcUWriteStream& s) { s.WriteString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
        {"WideString BMP", [](KcUWriteStream& s) { s.WriteWideString(u"\u00e9\u20ac"); },
         {2, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20}},
        {"WideString pair", [](KcUWriteStream& s) { s.WriteWideString(u"\U0001F600"); },
         {2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}},
        {"SingleValues", [&](KcUWriteStream& s) { s.WriteSingleValues(one_single, 1); },
         {0, 0, 0x80, 0x3F}},
    };
    for (const Case& c : cases) {
        // A fresh stream for each case, so that its body holds that one value.
        KcUWriteStream out;
        c.write(out);
        EXPECT_EQ(c.expected, Body(out)) << c.name;
    }
}

TEST(KcUStreamFormat, AnyNonZeroByteReadsAsTrue)
{
    // Made by hand, because WriteBoolean(true) writes 1 and could not produce the 2 or the 0xFF.
    const Bytes data = HeaderThen({0, 1, 2, 0xFF});
    KcUReadStream in(data.data(), data.size());
    EXPECT_FALSE(in.ReadBoolean());
    EXPECT_TRUE(in.ReadBoolean());
    EXPECT_TRUE(in.ReadBoolean());
    EXPECT_TRUE(in.ReadBoolean());
}

// ---------------------------------------------------------------- versions and headers

TEST(KcUStreamVersion, OlderWriterVersionIsReadBack)
{
    // The casts give the list one element type, which the loop needs to deduce it. The reader must
    // report the version the writer was given, not the current one.
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_OLDEST),
        uint32_t(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED),
        uint32_t(KCU_FORMAT_VERSION_TEXT_LINE_CORNERS), uint32_t(KCU_FORMAT_VERSION_TEXT_OUTLINE)
    }) {
        KcUWriteStream out(version);
        out.WriteInt32(5);
        ASSERT_FALSE(out.IsError()) << version;
        EXPECT_EQ(version, out.GetFormatVersion());
        KcUReadStream in(out.GetData(), out.GetSize());
        EXPECT_EQ(version, in.GetCurrentReadVersion());
        EXPECT_EQ(5, in.ReadInt32());
        EXPECT_FALSE(in.IsError());
    }
}

TEST(KcUStreamVersion, WriterOutsideTheRangeWritesNothing)
{
    // The nearest version on either side of the accepted range, and 0. A refused stream stays at
    // size 0, without even a header, so that nobody can mistake its bytes for valid data.
    for (uint32_t version : {0u, uint32_t(KCU_FORMAT_VERSION_OLDEST - 1),
        uint32_t(KCU_FORMAT_VERSION_CURRENT + 1)}) {
        KcUWriteStream out(version);
        out.WriteInt32(5);
        out.WriteString("text");
        EXPECT_EQ(KCU_STREAM_ERROR_BAD_HEADER, out.GetErrorCode()) << version;
        EXPECT_EQ(0u, out.GetSize()) << version;
        EXPECT_FALSE(out.Close());
    }
}

TEST(KcUStreamVersion, BadHeadersAreRejected)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"short magic", {'K', 'C', 'N'}},
        {"magic only", {'K', 'C', 'N', 'S'}},
        {"short version", {'K', 'C', 'N', 'S', 0xEE, 0, 0}},
        {"wrong magic", {'K', 'C', 'N', 'X', 0xEE, 0, 0, 0, 1, 0, 0, 0}},
        {"too old", HeaderThen({1, 0, 0, 0}, 199)},
        {"too new", HeaderThen({1, 0, 0, 0}, 239)},
    };
    for (const Case& c : cases) {
        KcUReadStream in(c.data.data(), c.data.size());
        EXPECT_EQ(KCU_STREAM_ERROR_BAD_HEADER, in.GetErrorCode()) << c.name;
        // The last three cases hold a readable 1 after the header, so a stream that wrongly
        // accepted the header would return 1 here.
        EXPECT_EQ(0, in.ReadInt32()) << c.name;
        // Checked again because the read must not replace the first error with one of its own.
        EXPECT_EQ(KCU_STREAM_ERROR_BAD_HEADER, in.GetErrorCode()) << c.name;
    }
    // The pointer has to be checked before the size is believed, or the header would be read
    // through null.
    KcUReadStream null_data(nullptr, 100);
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_HEADER, null_data.GetErrorCode());
}

// ---------------------------------------------------------------- damaged data

TEST(KcUStreamDamage, TruncatedValueYieldsZeroAndLaterReadsStayZero)
{
    KcUWriteStream out;
    out.WriteInt32(5);
    out.WriteFloat(2.5);
    // Header, integer and float make 20 bytes. Cutting 3 leaves five of the float's eight, and a
    // value that is only partly there reads as 0.0, not as something built from the bytes present.
    KcUReadStream in(out.GetData(), out.GetSize() - 3);
    EXPECT_EQ(5, in.ReadInt32());
    EXPECT_EQ(0.0, in.ReadFloat());
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, in.GetErrorCode());
    // Three bytes are still there, but a failed stream reads nothing more.
    uint8_t rest[2] = {1, 1};
    in.ReadBytes(rest, 2);
    EXPECT_EQ(0, rest[0] | rest[1]);
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, in.GetErrorCode());
}

TEST(KcUStreamDamage, FirstErrorWinsAndPresentBytesReadAsZero)
{
    const double values[] = {1.0, 2.0};
    KcUWriteStream out;
    out.WriteFloatArray(values, 2);
    out.WriteInt32(42);
    KcUReadStream in(out.GetData(), out.GetSize());
    // Filled with 9 so that a slot the failed read left untouched would show.
    double got[3] = {9, 9, 9};
    // The stored count is 2 and the caller asks for 3. The mismatch fails the read and zeroes all
    // three slots, although two good values are in the data.
    in.ReadFloatArray(got, 3);
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, in.GetErrorCode());
    EXPECT_EQ(0.0, got[0]);
    EXPECT_EQ(0.0, got[1]);
    EXPECT_EQ(0.0, got[2]);
    // The 42 is still in the data, but reading does not resume after the error.
    EXPECT_EQ(0, in.ReadInt32());
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, in.GetErrorCode());
}

TEST(KcUStreamDamage, HugeCountsFailWithoutAllocating)
{
    // A count of 4294967295 with eight bytes behind it. It must be turned down by comparing it
    // with what remains, before memory is requested for it.
    const Bytes data = HeaderThen({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::function<bool(KcUReadStream&)> read_is_empty;
    };
    const Case cases[] = {
        {"FloatArray",
         [](KcUReadStream& s) {
             KcUFloatVector v;
             // The vector starts with an element, so the failed read has to empty it. This push
             // comes before the allocation count is taken, so its own allocation is not measured.
             v.PushBack(1.0);
             const uint64_t calls = KcUMemory::GetAllocationCount();
             s.ReadFloatArray(v);
             return v.Empty() && KcUMemory::GetAllocationCount() == calls;
         }},
        {"temporary file",
         [](KcUReadStream& s) {
             KcUTempFile* file = new KcUTempFile;
             file->Ref();
             file->ReadContents(&s);
             // The name is tested before Unref, since the object may be gone afterwards. An empty
             // name shows that no file was made for the contents.
             const bool empty = *file->GetFilename() == '\0';
             file->Unref();
             return empty;
         }},
        {"String",
         [](KcUReadStream& s) {
             KcUString text("stale");
             s.ReadString(text);
             return text.GetLength() == 0;
         }},
        {"WideString",
         [](KcUReadStream& s) {
             KcUWideString text(u"stale");
             s.ReadWideString(text);
             return text.IsEmpty();
         }},
    };
    for (const Case& c : cases) {
        KcUReadStream in(data.data(), data.size());
        EXPECT_TRUE(c.read_is_empty(in)) << c.name;
        EXPECT_EQ(KCU_STREAM_ERROR_TOO_LARGE, in.GetErrorCode()) << c.name;
    }
}

TEST(KcUStreamDamage, CountsAreCheckedAgainstWhatRemains)
{
    struct Case {
        const char* name;
        Bytes body;
        bool signed_count;
        size_t item_size;
        uint32_t expected;
        int error;
    };
    // A count fits if count times item size is within the bytes after it. With eight bytes left, 2
    // items of 4 fit exactly and 3 would need 12. Item size 0 is taken as 1, so that such items
    // still have a bound. Read as signed, FF FF FF FF is -1 and is refused like a count that is
    // too large.
    const Case cases[] = {
        {"fits exactly", {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false, 4, 2, KCU_STREAM_OK},
        {"one too many", {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false, 4, 0,
         KCU_STREAM_ERROR_TOO_LARGE},
        {"item size 0 is 1", {2, 0, 0, 0, 1, 2}, false, 0, 2, KCU_STREAM_OK},
        {"item size 0 too many", {3, 0, 0, 0, 1, 2}, false, 0, 0, KCU_STREAM_ERROR_TOO_LARGE},
        {"signed fits", {1, 0, 0, 0, 1}, true, 1, 1, KCU_STREAM_OK},
        {"signed negative", {0xFF, 0xFF, 0xFF, 0xFF, 1}, true, 1, 0,
         KCU_STREAM_ERROR_TOO_LARGE},
        {"count itself cut", {1, 0}, false, 1, 0, KCU_STREAM_ERROR_TRUNCATED},
    };
    for (const Case& c : cases) {
        const Bytes data = HeaderThen(c.body);
        KcUReadStream in(data.data(), data.size());
        // A refused count comes back as 0, so a loop that runs over it does nothing.
        const uint32_t count = c.signed_count ? in.ReadCountInt32(c.item_size)
                                              : in.ReadCount(c.item_size);
        EXPECT_EQ(c.expected, count) << c.name;
        EXPECT_EQ(c.error, in.GetErrorCode()) << c.name;
    }
}

TEST(KcUStreamDamage, SkipPastTheEndIsTruncation)
{
    const Bytes data = HeaderThen({1, 2, 3, 4});
    KcUReadStream in(data.data(), data.size());
    in.Skip(3);
    EXPECT_EQ(1u, in.GetRemaining());
    EXPECT_FALSE(in.IsError());
    // One byte is left and two are to be skipped. The skip fails as a whole, and the byte still
    // there then reads as 0 and not as 4.
    in.Skip(2);
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, in.GetErrorCode());
    EXPECT_EQ(0, in.ReadNat8());
}

// ---------------------------------------------------------------- files read through a window

constexpr size_t kWindow = KcUReadStream::kFileWindowSize;
// Both sizes are taken from the reader itself, so the lengths tested below stay on its boundaries
// if it changes them.
constexpr size_t kDirect = KcUReadStream::kDirectReadSize;

bool WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may not reach the file until then.
    return std::fclose(file) == 0 && ok;
}

// A run of count bytes that differs from every other run of its length.
Bytes Pattern(size_t count, uint8_t seed)
{
    // The term i * 7 alone repeats after 256 bytes, so data displaced by that much would still
    // match. Adding i / 251 breaks the period: with seed 0, byte 0 is 0 but byte 256 is 1.
    Bytes run(count);
    for (size_t i = 0; i < count; ++i)
        run[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return run;
}

// Runs of the lengths where the window's refills and the direct reads change hands, each led
// in by a few bytes so that it starts at a different place in the window, then skips and
// records of those lengths; written through a growing write stream and read back from a file.
TEST(KcUStreamWindow, ReadsAcrossRefillsMatchWhatWasWritten)
{
    const size_t lengths[] = {1,          3,          kDirect - 1, kDirect,         kDirect + 1,
                              kWindow - 9, kWindow - 1, kWindow,     kWindow + 1,     2 * kWindow + 3,
                              7 * kWindow + 5};
    KcUWriteStream out;
    Bytes expected = HeaderThen({});
    // Raised once for each run or record and set back to 0 before reading. Both halves must loop
    // in the same order, so that Pattern makes the same bytes again. There are 5 * 11 + 11 = 66
    // runs, so the eight bits do not wrap.
    uint8_t seed = 0;
    for (size_t lead = 0; lead < 5; ++lead) {
        for (size_t length : lengths) {
            const Bytes in_lead = Pattern(lead, 200);
            const Bytes run = Pattern(length, ++seed);
            out.WriteBytes(in_lead.data(), lead);
            out.WriteBytes(run.data(), run.size());
            expected.insert(expected.end(), in_lead.begin(), in_lead.end());
            expected.insert(expected.end(), run.begin(), run.end());
        }
    }
    // A record of each length whose reader takes only its first value, then a skip of each.
    for (size_t length : lengths) {
        // The record's size is written as 0 and patched once the record is complete. For length 1
        // the record holds 5 bytes, and the one byte after it lies outside and is there to be
        // skipped.
        const size_t at = out.Tell();
        out.WriteNat32(0);
        const Bytes run = Pattern(length + 4, ++seed);
        out.WriteBytes(run.data(), run.size());
        out.PatchNat32(at, static_cast<uint32_t>(run.size()));
        out.WriteBytes(run.data(), length);
        expected.push_back(static_cast<uint8_t>(run.size()));
        expected.push_back(static_cast<uint8_t>(run.size() >> 8));
        expected.push_back(static_cast<uint8_t>(run.size() >> 16));
        expected.push_back(static_cast<uint8_t>(run.size() >> 24));
        expected.insert(expected.end(), run.begin(), run.end());
        expected.insert(expected.end(), run.begin(), run.begin() + length);
    }
    // A sentinel at the very end: it reads as -7 if the reads, limits and skips before it add up
    // to the exact position.
    out.WriteInt32(-7);
    expected.insert(expected.end(), {0xF9, 0xFF, 0xFF, 0xFF});
    ASSERT_FALSE(out.IsError());
    ASSERT_EQ(expected, StreamBytes(out)); // the raw buffer's growth loses and moves nothing

    const std::string path = kcutil_test::ScratchPath("window.kcns");
    // The file is made from the expected bytes and not by a write stream, so what follows tests
    // the reader alone.
    ASSERT_TRUE(WriteFileBytes(path, expected));
    KcUReadStream in(path.c_str());
    ASSERT_FALSE(in.IsError());
    EXPECT_EQ(expected.size(), in.GetSize());
    seed = 0;
    for (size_t lead = 0; lead < 5; ++lead) {
        for (size_t length : lengths) {
            const Bytes in_lead = Pattern(lead, 200);
            const Bytes run = Pattern(length, ++seed);
            Bytes got(lead + length);
            // Lead and run are read by separate calls, so the run's read starts further along in
            // the window by the length of the lead.
            in.ReadBytes(got.data(), lead);
            in.ReadBytes(got.data() + lead, length);
            ASSERT_TRUE(std::equal(in_lead.begin(), in_lead.end(), got.begin()))
                << lead << " " << length;
            ASSERT_TRUE(std::equal(run.begin(), run.end(), got.begin() + lead))
                << lead << " " << length;
        }
    }
    for (size_t length : lengths) {
        const Bytes run = Pattern(length + 4, ++seed);
        const uint32_t record = in.ReadNat32();
        size_t previous = 0;
        ASSERT_TRUE(in.PushLimit(record, &previous)) << length;
        EXPECT_EQ(run[0], in.ReadNat8()) << length;
        // One byte of the record has been read, so PopLimit has to pass over the other length + 3,
        // which for the longer records reach beyond the window. False means that no error occurred
        // inside the record.
        EXPECT_FALSE(in.PopLimit(previous)) << length;
        in.Skip(length);
    }
    EXPECT_EQ(-7, in.ReadInt32());
    EXPECT_FALSE(in.IsError()) << in.GetErrorCode();
    EXPECT_EQ(0u, in.GetRemaining());
    std::remove(path.c_str());
}

// Cut after the stream has opened (and filled its first window): the bytes the window holds
// read as written, the first read beyond them fails with IO, which a record does not clear,
// and every later read yields zeros.
TEST(KcUStreamWindow, FileCutWhileReadFailsWithIoError)
{
    const Bytes body = Pattern(4 * kWindow, 11);
    const Bytes bytes = HeaderThen(body);
    const std::string path = kcutil_test::ScratchPath("cut.kcns");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    struct Case {
        const char* name;
        size_t piece; // bytes a read takes: through the window, or straight from the file
        size_t cut;   // the file's size after the cut
    };
    // The first direct read ends at 9 + kWindow + kDirect (header and one byte before it); the
    // last case cuts the file inside what that read brings into the window after the run.
    const size_t first_run_end = 9 + kWindow + kDirect;
    const Case cases[] = {{"small reads", 100, kWindow},
                          {"direct reads", kWindow + kDirect, kWindow},
                          {"direct reads, cut in the read-ahead", kWindow + kDirect,
                           first_run_end + KcUReadStream::kReadAheadSize / 2}};
    for (const Case& c : cases) {
        // Written again for each case, because the case before has cut the file short.
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        KcUReadStream in(path.c_str());
        ASSERT_FALSE(in.IsError()) << c.name;
        size_t previous = 0;
        // The limit covers everything left and so makes the body one record. Leaving it later
        // shows that an IO error survives PopLimit.
        ASSERT_TRUE(in.PushLimit(in.GetRemaining(), &previous));
        EXPECT_EQ(body[0], in.ReadNat8()) << c.name;
        std::error_code error;
        // The file shrinks while the stream has it open. Some platforms refuse that, and the test
        // is then skipped and not failed.
        std::filesystem::resize_file(path, c.cut, error);
        if (error)
            GTEST_SKIP() << "cannot cut an open file here: " << error.message();
        size_t at = 1;
        Bytes got(c.piece);
        while (!in.IsError() && at < body.size()) {
            const size_t count = std::min(c.piece, body.size() - at);
            in.ReadBytes(got.data(), count);
            // Data is compared after a successful read. The read that meets the cut gives zeros,
            // which are checked after the loop.
            if (!in.IsError()) {
                ASSERT_EQ(0, std::memcmp(body.data() + at, got.data(), count)) << c.name;
            }
            // This advances past the failed read as well, which is why the bound below allows one
            // piece beyond the cut.
            at += count;
        }
        EXPECT_EQ(KCU_STREAM_ERROR_IO, in.GetErrorCode()) << c.name;
        EXPECT_LE(at, c.cut + c.piece) << c.name; // noticed at the cut, not at the end
        // The failed read must zero the whole buffer, including what it had already copied before
        // it met the cut.
        EXPECT_EQ(Bytes(c.piece, 0), got) << c.name;
        in.PopLimit(previous);
        EXPECT_EQ(KCU_STREAM_ERROR_IO, in.GetErrorCode()) << c.name;
        EXPECT_EQ(0u, in.ReadNat32()) << c.name;
    }
    std::remove(path.c_str());
}

// A write stream takes over the buffer a finished one gave back: it must hold only its own
// bytes, and two streams alive at once must never share one.
TEST(KcUWriteStreamBuffer, GivenBackBufferHoldsOnlyTheNewStreamsBytes)
{
    {
        // Its 196608 bytes of pattern go back with the buffer when the block ends, so leftovers
        // would be recognisable in the streams that follow.
        KcUWriteStream big;
        const Bytes run = Pattern(3 * 64 * 1024, 5);
        big.WriteBytes(run.data(), run.size());
        ASSERT_FALSE(big.IsError());
    }
    KcUWriteStream first;
    KcUWriteStream second;
    // The writes alternate between two live streams. In a shared buffer the bytes of one would
    // land among those of the other.
    first.WriteNat32(0x01020304);
    second.WriteInt32(-2);
    first.WriteNat8(9);
    EXPECT_NE(first.GetData(), second.GetData());
    EXPECT_EQ(HeaderThen({4, 3, 2, 1, 9}), StreamBytes(first));
    EXPECT_EQ(HeaderThen({0xFE, 0xFF, 0xFF, 0xFF}), StreamBytes(second));
    // And it grows on from there, keeping what it holds.
    const Bytes run = Pattern(5 * 64 * 1024, 6);
    // This run is longer than what the big stream wrote. The 13 bytes already held, header and two
    // values, have to stay in front of it.
    first.WriteBytes(run.data(), run.size());
    Bytes expected = HeaderThen({4, 3, 2, 1, 9});
    expected.insert(expected.end(), run.begin(), run.end());
    EXPECT_EQ(expected, StreamBytes(first));
}

// The file's size bounds a count, not the window: a count the file holds beyond the window is
// read, one more than the file holds fails without allocating.
TEST(KcUStreamWindow, CountsAreCheckedAgainstTheFileSize)
{
    // At eight bytes a value this comes to more than three windows, so a check against the window
    // alone would refuse a valid count.
    const uint32_t fits = static_cast<uint32_t>(3 * kWindow / 8 + 1);
    struct Case {
        const char* name;
        uint32_t count;
        int error;
    };
    const Case cases[] = {{"fits the file", fits, KCU_STREAM_OK},
                          {"one more than the file holds", fits + 1, KCU_STREAM_ERROR_TOO_LARGE},
                          {"huge", 0xFFFFFFFFu, KCU_STREAM_ERROR_TOO_LARGE}};
    const std::string path = kcutil_test::ScratchPath("count.kcns");
    for (const Case& c : cases) {
        {
            KcUWriteStream out(path.c_str());
            std::vector<double> values(fits);
            for (uint32_t i = 0; i < fits; ++i)
                values[i] = 0.5 * i;
            // The count and the values are written separately, in the layout of WriteFloatArray,
            // so that the count can claim more than the values that follow. The file itself holds
            // the same number of values in each case.
            out.WriteNat32(c.count);
            for (double value : values)
                out.WriteFloat(value);
            ASSERT_TRUE(out.Close());
        }
        KcUReadStream in(path.c_str());
        KcUFloatVector read;
        // Taken after the stream is open, so what opening it allocates is not counted.
        const uint64_t calls = KcUMemory::GetAllocationCount();
        in.ReadFloatArray(read);
        EXPECT_EQ(c.error, in.GetErrorCode()) << c.name;
        if (c.error != KCU_STREAM_OK) {
            EXPECT_TRUE(read.Empty()) << c.name;
            EXPECT_EQ(calls, KcUMemory::GetAllocationCount()) << c.name;
            continue;
        }
        ASSERT_EQ(fits, read.Size()) << c.name;
        // The last value lies beyond the first window, so it comes out right only if the refills
        // kept the position.
        EXPECT_EQ(0.5 * (fits - 1), read[fits - 1]) << c.name;
    }
    std::remove(path.c_str());
}

// ---------------------------------------------------------------- records

// A stream holding one length-prefixed record followed by the sentinel 99.
class KcUStreamRecord : public ::testing::Test {
protected:
    // The length field is reserved as 0, the body written, and the field patched when the size is
    // known. The reader is made last, over the finished bytes, because further writing could move
    // the buffer.
    void Build(const std::function<void(KcUWriteStream&)>& body)
    {
        const size_t length_at = m_out.Tell();
        m_out.WriteNat32(0);
        body(m_out);
        // The length leaves out its own four bytes: after three integers Tell has moved by 16, and
        // 12 is stored.
        m_out.PatchNat32(length_at, static_cast<uint32_t>(m_out.Tell() - length_at - 4));
        m_out.WriteInt32(99);
        ASSERT_FALSE(m_out.IsError());
        m_in.reset(new KcUReadStream(m_out.GetData(), m_out.GetSize()));
    }
    // Enters the record, checking the limit it reports.
    size_t Enter()
    {
        // The reader must stand on the length field. This suits the outermost record alone: it
        // expects the saved limit to be the whole size, which does not hold inside another record.
        const uint32_t length = m_in->ReadNat32();
        size_t previous = 0;
        EXPECT_TRUE(m_in->PushLimit(length, &previous));
        EXPECT_EQ(m_in->GetSize(), previous);
        EXPECT_EQ(length, m_in->GetRemaining());
        return previous;
    }
    // Declared before m_in and therefore destroyed after it, since the reader was given this
    // stream's memory.
    KcUWriteStream m_out;
    std::unique_ptr<KcUReadStream> m_in;
};

TEST_F(KcUStreamRecord, ShortReaderMovesToTheRecordEnd)
{
    Build([](KcUWriteStream& s) {
        s.WriteInt32(1);
        s.WriteInt32(2);
        s.WriteInt32(3);
    });
    const size_t previous = Enter();
    EXPECT_EQ(1, m_in->GetDepth());
    EXPECT_EQ(1, m_in->ReadInt32());
    // Eight bytes of the record are unread. PopLimit moves past them, or the next read would give
    // 2 and not 99. This lets a reader leave values at the end of a record unread.
    EXPECT_FALSE(m_in->PopLimit(previous));
    EXPECT_EQ(0, m_in->GetDepth());
    EXPECT_EQ(99, m_in->ReadInt32());
    EXPECT_FALSE(m_in->IsError());
}

TEST_F(KcUStreamRecord, OverrunIsContainedInTheRecord)
{
    Build([](KcUWriteStream& s) { s.WriteInt32(1); });
    const size_t previous = Enter();
    EXPECT_EQ(1, m_in->ReadInt32());
    // The sentinel follows in the data, but lies outside the record.
    EXPECT_EQ(0, m_in->ReadInt32());
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, m_in->GetErrorCode());
    // True reports that something failed inside the record. The error itself is cleared and the
    // position moved to the record's end, so the outer reader can go on with 99.
    EXPECT_TRUE(m_in->PopLimit(previous));
    EXPECT_FALSE(m_in->IsError());
    EXPECT_EQ(99, m_in->ReadInt32());
}

TEST_F(KcUStreamRecord, OnlyRecordLocalErrorsAreCleared)
{
    struct Case {
        int code;
        bool cleared;
    };
    // The first four are given up together with the record. The last three must outlast it,
    // because moving to the record's end does not put them right.
    const Case cases[] = {
        {KCU_STREAM_ERROR_TRUNCATED, true},     {KCU_STREAM_ERROR_TOO_LARGE, true},
        {KCU_STREAM_ERROR_BAD_RECORD, true},    {KCU_STREAM_ERROR_TOO_DEEP, true},
        {KCU_STREAM_ERROR_NO_MEMORY, false},    {KCU_STREAM_ERROR_IO, false},
        {KCU_STREAM_ERROR_INCONSISTENT, false},
    };
    Build([](KcUWriteStream& s) { s.WriteInt32(1); });
    for (const Case& c : cases) {
        // Each case needs a reader of its own, because the errors that are not cleared would carry
        // over into the next.
        KcUReadStream in(m_out.GetData(), m_out.GetSize());
        size_t previous = 0;
        ASSERT_TRUE(in.PushLimit(in.ReadNat32(), &previous));
        in.SetError(c.code);
        // The result is true for both kinds, so a caller that wants to know whether it may go on
        // has to ask IsError.
        EXPECT_TRUE(in.PopLimit(previous)) << c.code;
        if (c.cleared) {
            EXPECT_FALSE(in.IsError()) << c.code;
            EXPECT_EQ(99, in.ReadInt32()) << c.code;
        } else {
            EXPECT_EQ(c.code, in.GetErrorCode()) << c.code;
            EXPECT_EQ(0, in.ReadInt32()) << c.code;
            EXPECT_EQ(c.code, in.GetErrorCode()) << c.code;
        }
    }
}

TEST_F(KcUStreamRecord, ErrorFromBeforeTheRecordStays)
{
    Build([](KcUWriteStream& s) { s.WriteInt32(1); });
    const uint32_t length = m_in->ReadNat32();
    // This code is one that PopLimit clears when it arises inside a record. Here it was set before
    // the limit, so it has to stay, or data after a failed outer read would be taken as good.
    m_in->SetError(KCU_STREAM_ERROR_TRUNCATED); // the outer reader had already failed
    size_t previous = 0;
    // Succeeds on a failed stream too, so that each PushLimit still has its PopLimit.
    ASSERT_TRUE(m_in->PushLimit(length, &previous));
    EXPECT_EQ(0, m_in->ReadInt32());
    EXPECT_TRUE(m_in->PopLimit(previous));
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, m_in->GetErrorCode());
    EXPECT_EQ(0, m_in->ReadInt32());
}

TEST_F(KcUStreamRecord, NestedOverrunLeavesTheOuterRecordReadable)
{
    // The outer record has 12 bytes: the inner length 4, the inner value 7, and an 8 of its own.
    Build([](KcUWriteStream& s) {
        s.WriteNat32(4);
        s.WriteInt32(7);
        s.WriteInt32(8);
    });
    const size_t outer = Enter();
    size_t inner = 0;
    ASSERT_TRUE(m_in->PushLimit(m_in->ReadNat32(), &inner));
    EXPECT_EQ(2, m_in->GetDepth());
    EXPECT_EQ(7, m_in->ReadInt32());
    EXPECT_EQ(0, m_in->ReadInt32()); // the 8 belongs to the outer record
    EXPECT_TRUE(m_in->PopLimit(inner));
    EXPECT_EQ(8, m_in->ReadInt32());
    // False, because the inner error was cleared when the inner record was left and does not count
    // against the outer one.
    EXPECT_FALSE(m_in->PopLimit(outer));
    EXPECT_EQ(0, m_in->GetDepth());
    EXPECT_EQ(99, m_in->ReadInt32());
    EXPECT_FALSE(m_in->IsError());
}

TEST_F(KcUStreamRecord, LengthBeyondTheDataFails)
{
    Build([](KcUWriteStream& s) { s.WriteInt32(1); });
    size_t previous = 0;
    // One byte more than is left. A refused limit is not entered, so the depth stays 0 and no
    // PopLimit is owed.
    EXPECT_FALSE(m_in->PushLimit(m_in->GetRemaining() + 1, &previous));
    EXPECT_EQ(KCU_STREAM_ERROR_TRUNCATED, m_in->GetErrorCode());
    EXPECT_EQ(0, m_in->GetDepth());
}

TEST_F(KcUStreamRecord, MisuseCannotMoveReadingOutOfBounds)
{
    Build([](KcUWriteStream& s) { s.WriteInt32(1); });
    // With no record open the call does nothing, and the limit passed in is ignored.
    EXPECT_FALSE(m_in->PopLimit(12345)); // unmatched
    EXPECT_FALSE(m_in->IsError());
    const size_t previous = Enter();
    // The value does not match the limit saved on entry. The stream reports the mismatch and goes
    // back to its own saved limit, so a wrong argument cannot widen the range it reads.
    EXPECT_FALSE(m_in->PopLimit(previous + 1000));
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, m_in->GetErrorCode());
    // These four bytes are the sentinel after the record.
    EXPECT_EQ(4u, m_in->GetRemaining()); // the saved limit was restored
}

// ---------------------------------------------------------------- writer details

TEST(KcUWriteStreamPatch, PatchesOnlyInsideTheData)
{
    KcUWriteStream out;
    const size_t at = out.Tell();
    out.WriteNat32(0);
    out.WriteNat8(1);
    out.PatchNat32(at, 0xA1B2C3D4);
    EXPECT_EQ((Bytes{0xD4, 0xC3, 0xB2, 0xA1, 1}), Body(out));
    EXPECT_FALSE(out.IsError());
    // Three bytes are left for a patch of four. It is refused whole, so the data below is
    // unchanged and not half overwritten.
    out.PatchNat32(out.Tell() - 3, 5);
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, out.GetErrorCode());
    EXPECT_EQ((Bytes{0xD4, 0xC3, 0xB2, 0xA1, 1}), Body(out));

    KcUWriteStream far;
    // The largest size_t: adding the four bytes would wrap round to 3, so a check that adds first
    // would take this position for one inside the data.
    far.PatchNat32(static_cast<size_t>(-1), 5);
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, far.GetErrorCode());
}

TEST(KcUWriteStreamInput, NullSourcesFailTheStream)
{
    KcUWriteStream out;
    // Null is accepted together with a count of 0. The double array and the null string each write
    // a zero count and the byte array writes nothing, which makes the eight zero bytes below.
    out.WriteFloatArray(nullptr, 0);
    out.WriteNat8Array(nullptr, 0);
    out.WriteString(static_cast<const char*>(nullptr));
    EXPECT_FALSE(out.IsError());
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0}), Body(out));
    // Null with a count of 2 fails before the count is written, so the body stays at eight bytes.
    out.WriteFloatArray(nullptr, 2);
    EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, out.GetErrorCode());
    EXPECT_EQ(8u, Body(out).size());
}

// ---------------------------------------------------------------- context and services

class CountingContext : public KcUStreamContext {
public:
    // The counter belongs to the test and must outlive the context, whose destructor adds to it.
    explicit CountingContext(int* deaths) : m_deaths(deaths) {}
    ~CountingContext() override { ++*m_deaths; }

private:
    int* m_deaths;
};

TEST(KcUStreamContext, StreamOwnsItsContext)
{
    int deaths = 0;
    {
        KcUWriteStream out;
        out.SetContext(new CountingContext(&deaths));
        KcUStreamContext* second = new CountingContext(&deaths);
        // Setting another context deletes the first at once, which the count of 1 shows.
        out.SetContext(second);
        EXPECT_EQ(1, deaths);
        // Deleting on this call would leave the stream holding a pointer to a dead object, and its
        // destructor would delete that a second time.
        out.SetContext(second); // the same context again is not a replacement
        EXPECT_EQ(1, deaths);
        EXPECT_EQ(second, out.GetContext());
    }
    EXPECT_EQ(2, deaths);
    {
        const Bytes data = HeaderThen({});
        KcUReadStream in(data.data(), data.size());
        // The read stream takes ownership in the same way, so nothing here deletes the context by
        // hand.
        in.SetContext(new CountingContext(&deaths));
    }
    EXPECT_EQ(3, deaths);
}

} // namespace
