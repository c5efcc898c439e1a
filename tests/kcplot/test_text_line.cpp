#include <cmath>
#include <functional>
#include <limits>
#include "KcPlTestUtil.h"

namespace {

// The registration of text lines until the representation component does it.
class KcPlTextLineTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlTextLine::Initialise();
    }
    void TearDown() override
    {
        KcPlTextLine::Terminate();
        KcPlTest::TearDown();
    }
};

KcUAutoRefPtr<KcPlTextLine> Line(const char16_t* text, std::vector<double> values, bool bounded)
{
    return KcUAutoRefPtr<KcPlTextLine>(new KcPlTextLine(KcUWideString(text), values.data(), bounded));
}

std::vector<double> BoundsOf(const KcPlTextLine& line)
{
    if (!line.GetBounds())
        return {};
    return std::vector<double>(*line.GetBounds(), *line.GetBounds() + 8);
}

// A text-line record at a format version, its contents written by hand: old layouts exist
// only here, since the writer always produces the newest one.
std::vector<uint8_t> HandRecord(uint32_t version, const std::function<void(KcUWriteStream&)>& fill)
{
    KcUWriteStream out(version);
    out.WriteNat8(1);
    out.WriteString("KcPlTextLine");
    const size_t length_at = out.Tell();
    out.WriteNat32(0);
    fill(out);
    out.PatchNat32(length_at, static_cast<uint32_t>(out.Tell() - length_at - 4));
    return KcPlBytesOf(out);
}

KcUAutoRefPtr<KcPlTextLine> ReadLine(KcUReadStream& in)
{
    return KcUAutoRefPtr<KcPlTextLine>(
        static_cast<KcPlTextLine*>(KcOglNode::ReadChecked(&in, KcPlTextLine::GetClassType())));
}

} // namespace

TEST_F(KcPlTextLineTest, PointBoundsAndSize)
{
    struct Row {
        const char* what;
        std::vector<double> values;
        bool bounded;
        double x, y, width, height;
    };
    const Row rows[] = {
        {"axis-aligned rectangle", {1, 2, 5, 2, 5, 4, 1, 4}, true, 1, 2, 4, 2},
        {"rotated quadrilateral", {0, 0, 3, 1, 2, 4, -1, 3}, true, 0, 0, 4, 4},
        {"degenerate to a point", {7, 7, 7, 7, 7, 7, 7, 7}, true, 7, 7, 0, 0},
        // Only two values exist: an unbounded line must not read more (the sanitizer build
        // catches it).
        {"unbounded", {3, -4}, false, 3, -4, 0, 0},
    };
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlTextLine> line = Line(u"abc", row.values, row.bounded);
        EXPECT_EQ((*line->GetPoint())[0], row.x) << row.what;
        EXPECT_EQ((*line->GetPoint())[1], row.y) << row.what;
        EXPECT_EQ(line->GetIsBounded(), row.bounded) << row.what;
        EXPECT_EQ(line->GetBounds() != nullptr, row.bounded) << row.what;
        if (row.bounded) {
            EXPECT_EQ(BoundsOf(*line), row.values) << row.what;
        }
        double size[2] = {-1, -1};
        line->GetSize(size);
        EXPECT_EQ(size[0], row.width) << row.what;
        EXPECT_EQ(size[1], row.height) << row.what;
    }

    KcUAutoRefPtr<KcPlTextLine> empty(new KcPlTextLine());
    EXPECT_FALSE(empty->GetIsBounded());
    EXPECT_EQ((*empty->GetPoint())[0], 0.0);
    EXPECT_TRUE(empty->GetString().IsEmpty());
    KcUAutoRefPtr<KcPlTextLine> no_values(new KcPlTextLine(KcUWideString(u"x"), nullptr, true));
    EXPECT_FALSE(no_values->GetIsBounded());
    EXPECT_EQ((*no_values->GetPoint())[1], 0.0);
}

TEST_F(KcPlTextLineTest, TextComplexityCountsCodeUnits)
{
    EXPECT_EQ(Line(u"abc", {0, 0}, false)->GetTextComplexity(), 3);
    EXPECT_EQ(Line(u"", {0, 0}, false)->GetTextComplexity(), 0);
    // One character outside the basic plane is two code units.
    EXPECT_EQ(Line(u"a\U0001F600", {0, 0}, false)->GetTextComplexity(), 3);
}

TEST_F(KcPlTextLineTest, CopiesDuplicateTheBounds)
{
    KcUAutoRefPtr<KcPlTextLine> bounded = Line(u"b", {1, 2, 5, 2, 5, 4, 1, 4}, true);
    KcUAutoRefPtr<KcPlTextLine> copy(new KcPlTextLine(*bounded));
    EXPECT_EQ(copy->GetRefCount(), 1);
    ASSERT_TRUE(copy->GetIsBounded());
    EXPECT_NE(copy->GetBounds(), bounded->GetBounds());
    EXPECT_TRUE(copy->Equals(bounded.GetPtr()));

    // Unbounded over bounded: the target loses its bounds (and their block).
    const size_t blocks = KcUMemory::GetLiveBlocks();
    KcUAutoRefPtr<KcPlTextLine> unbounded = Line(u"u", {9, 8}, false);
    *copy = *unbounded;
    EXPECT_FALSE(copy->GetIsBounded());
    EXPECT_EQ(copy->GetString(), KcUWideString(u"u"));
    EXPECT_EQ((*copy->GetPoint())[0], 9.0);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks); // one line more, one bounds array less
    EXPECT_EQ(copy->GetRefCount(), 1);

    // Bounded over unbounded, and onto itself.
    *copy = *bounded;
    EXPECT_TRUE(copy->Equals(bounded.GetPtr()));
    *copy = *copy;
    EXPECT_TRUE(copy->Equals(bounded.GetPtr()));
    EXPECT_NE(copy->GetBounds(), bounded->GetBounds());
}

TEST_F(KcPlTextLineTest, BoundsThatCannotBeAllocatedLeaveTheLineUnbounded)
{
    // The node is the first allocation, its bounds the second.
    const double values[8] = {1, 2, 5, 2, 5, 4, 1, 4};
    KcUMemory::FailNthAllocation(2);
    KcUAutoRefPtr<KcPlTextLine> line(
        new KcPlTextLine(KcUWideString(u"m"), const_cast<double*>(values), true));
    KcUMemory::FailNthAllocation(0);
    ASSERT_TRUE(line.IsNonNull());
    EXPECT_FALSE(line->GetIsBounded());
    EXPECT_EQ((*line->GetPoint())[0], 1.0);
}

TEST_F(KcPlTextLineTest, Equality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> box = {1, 2, 5, 2, 5, 4, 1, 4};
    struct Row {
        const char* what;
        KcUAutoRefPtr<KcPlTextLine> a, b;
        bool equal;
    };
    std::vector<double> other_corner = box;
    other_corner[5] = 4.5;
    std::vector<double> negative_zero = {-0.0, 2};
    const Row rows[] = {
        {"same fields", Line(u"t", box, true), Line(u"t", box, true), true},
        {"unbounded, same point", Line(u"t", {1, 2}, false), Line(u"t", {1, 2}, false), true},
        {"x differs", Line(u"t", {1, 2}, false), Line(u"t", {1.5, 2}, false), false},
        {"y differs", Line(u"t", {1, 2}, false), Line(u"t", {1, 3}, false), false},
        {"only one is bounded", Line(u"t", box, true), Line(u"t", box, false), false},
        {"a corner differs", Line(u"t", box, true), Line(u"t", other_corner, true), false},
        {"strings differ", Line(u"t", box, true), Line(u"T", box, true), false},
        {"zero and negative zero", Line(u"t", {0, 2}, false), Line(u"t", negative_zero, false),
         true},
        {"NaN point", Line(u"t", {nan, 2}, false), Line(u"t", {nan, 2}, false), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a->Equals(row.b.GetPtr()) != 0, row.equal) << row.what;
        EXPECT_EQ(row.b->Equals(row.a.GetPtr()) != 0, row.equal) << row.what;
        // Owners compare through the host's generic Equals as well.
        EXPECT_EQ(static_cast<const KcOglNode*>(row.a.GetPtr())->Equals(row.b.GetPtr()) != 0,
                  row.equal)
            << row.what;
    }
    KcUAutoRefPtr<KcPlTransform> not_a_line(new KcPlTransform());
    EXPECT_EQ(rows[0].a->Equals(not_a_line.GetPtr()), 0);
    EXPECT_EQ(rows[0].a->Equals(nullptr), 0);
}

TEST_F(KcPlTextLineTest, RoundTripAtTheCurrentVersion)
{
    const KcUAutoRefPtr<KcPlTextLine> lines[] = {
        Line(u"bounded \u00e9\U0001F600", {1.25, -2, 5, -2, 5, 4, 1.25, 4}, true),
        Line(u"unbounded", {-3, 4}, false),
        Line(u"", {0, 0}, false),
    };
    for (const auto& line : lines) {
        KcUAutoRefPtr<KcPlTextLine> read = KcPlRoundTrip(line.GetPtr());
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_TRUE(read->Equals(line.GetPtr()));
        EXPECT_EQ(read->GetString(), line->GetString());
    }
    KcUAutoRefPtr<KcPlTextLine> from_file = KcPlRoundTripFile(lines[0].GetPtr(), "text_line.kcn");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(from_file->Equals(lines[0].GetPtr()));
}

TEST_F(KcPlTextLineTest, WriterProducesTheDocumentedLayout)
{
    KcUAutoRefPtr<KcPlTextLine> line = Line(u"h\u00e9", {1, 2, 3, 2, 3, 4, 1, 4}, true);
    KcUWriteStream written;
    KcOglNode::Write(&written, line.GetPtr());
    const std::vector<uint8_t> expected = HandRecord(KCU_FORMAT_VERSION_CURRENT, [](KcUWriteStream& s) {
        s.WriteFloat(1);
        s.WriteFloat(2);
        s.WriteBoolean(true);
        for (double v : {1, 2, 3, 2, 3, 4, 1, 4})
            s.WriteFloat(v);
        s.WriteWideString(KcUWideString(u"h\u00e9"));
    });
    EXPECT_EQ(KcPlBytesOf(written), expected);
}

TEST_F(KcPlTextLineTest, ReadsEveryLayout)
{
    // Before 237 a width and a height follow the point; the line is always bounded.
    const auto rectangle = [](KcUWriteStream& s) {
        s.WriteFloat(3);
        s.WriteFloat(4);
        s.WriteFloat(10); // width
        s.WriteFloat(2);  // height
        s.WriteWideString(KcUWideString(u"old"));
    };
    const auto quadrilateral = [](KcUWriteStream& s) {
        s.WriteFloat(3);
        s.WriteFloat(4);
        s.WriteBoolean(true);
        for (double v : {3, 4, 13, 5, 12, 7, 2, 6})
            s.WriteFloat(v);
        s.WriteWideString(KcUWideString(u"new"));
    };
    const auto unbounded = [](KcUWriteStream& s) {
        s.WriteFloat(3);
        s.WriteFloat(4);
        s.WriteBoolean(false);
        s.WriteWideString(KcUWideString(u"new"));
    };
    const std::vector<double> rectangle_corners = {3, 4, 13, 4, 13, 6, 3, 6};
    struct Row {
        uint32_t version;
        std::function<void(KcUWriteStream&)> fill;
        std::vector<double> bounds; // empty: unbounded
        const char16_t* text;
    };
    const Row rows[] = {
        {KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1, rectangle, rectangle_corners, u"old"},
        {KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT - 1, rectangle, rectangle_corners, u"old"},
        {KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1, rectangle, rectangle_corners, u"old"},
        {KCU_FORMAT_VERSION_TEXT_ROTATION - 1, rectangle, rectangle_corners, u"old"},
        {KCU_FORMAT_VERSION_IMAGE_FILE_BYTES, rectangle, rectangle_corners, u"old"},
        {KCU_FORMAT_VERSION_TEXT_LINE_CORNERS, quadrilateral, {3, 4, 13, 5, 12, 7, 2, 6}, u"new"},
        {KCU_FORMAT_VERSION_TEXT_LINE_CORNERS, unbounded, {}, u"new"},
        {KCU_FORMAT_VERSION_CURRENT, quadrilateral, {3, 4, 13, 5, 12, 7, 2, 6}, u"new"},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> bytes = HandRecord(row.version, row.fill);
        KcUReadStream in(bytes.data(), bytes.size());
        KcUAutoRefPtr<KcPlTextLine> line = ReadLine(in);
        ASSERT_TRUE(line.IsNonNull()) << row.version;
        EXPECT_FALSE(in.IsError()) << row.version;
        EXPECT_EQ((*line->GetPoint())[0], 3.0) << row.version;
        EXPECT_EQ((*line->GetPoint())[1], 4.0) << row.version;
        EXPECT_EQ(BoundsOf(*line), row.bounds) << row.version;
        // The string comes last: read right only when everything before it was.
        EXPECT_EQ(line->GetString(), KcUWideString(row.text)) << row.version;
    }
}

TEST_F(KcPlTextLineTest, DamagedRecordsReadAsNull)
{
    struct Row {
        const char* what;
        std::function<void(KcUWriteStream&)> fill;
    };
    const Row rows[] = {
        {"string length beyond the record",
         [](KcUWriteStream& s) {
             s.WriteFloat(0);
             s.WriteFloat(0);
             s.WriteBoolean(false);
             s.WriteNat32(0x7FFFFFFFu);
             s.WriteNat8(0x41);
         }},
        {"bounds cut short",
         [](KcUWriteStream& s) {
             s.WriteFloat(0);
             s.WriteFloat(0);
             s.WriteBoolean(true);
             s.WriteFloat(1);
             s.WriteFloat(2);
         }},
    };
    KcUAutoRefPtr<KcPlTextLine> next = Line(u"next", {5, 6}, false);
    for (const Row& row : rows) {
        // The damaged record, then a sound one that must still be read.
        std::vector<uint8_t> bytes = HandRecord(KCU_FORMAT_VERSION_CURRENT, row.fill);
        KcUWriteStream tail;
        KcOglNode::Write(&tail, next.GetPtr());
        bytes.insert(bytes.end(), tail.GetData() + KCU_STREAM_HEADER_SIZE,
                     tail.GetData() + tail.GetSize());
        KcUReadStream in(bytes.data(), bytes.size());
        EXPECT_TRUE(ReadLine(in).IsNull()) << row.what;
        EXPECT_FALSE(in.IsError()) << row.what;
        KcUAutoRefPtr<KcPlTextLine> after = ReadLine(in);
        ASSERT_TRUE(after.IsNonNull()) << row.what;
        EXPECT_TRUE(after->Equals(next.GetPtr())) << row.what;
    }

    // A stream that ends anywhere inside the record yields no line.
    KcUAutoRefPtr<KcPlTextLine> line = Line(u"cut", {1, 2, 5, 2, 5, 4, 1, 4}, true);
    KcUWriteStream out;
    KcOglNode::Write(&out, line.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream in(out.GetData(), cut);
        EXPECT_TRUE(ReadLine(in).IsNull()) << cut;
        EXPECT_TRUE(in.IsError()) << cut;
    }
}
