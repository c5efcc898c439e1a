/*
 * Exercises the hatch brush and its patterns through the public interface: building by begin, pair
 * and end calls, conversion to single precision, equality, persistence, damaged input and failed
 * allocations. Most checks flatten a brush into plain vectors of pairs, or a written node into its
 * content bytes, and compare those. The fixture registers both classes before a test body runs,
 * because reading and the creation functions go through the type registry. The allocation failure
 * switch is state shared with the memory layer, so a test that sets it has to reset it before its
 * next ordinary step.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include "KcPlTestUtil.h"

namespace {

typedef KcPlHatchBrush::KcPlHatchPattern Pattern;
typedef std::vector<std::pair<float, float>> Pairs;

// Copies the coordinates into a standard vector, so that dash patterns can be compared with
// brace-written expectations by plain equality. The comparison is exact, with no tolerance.
Pairs PairsOf(const KcOglArray2f& array)
{
    Pairs pairs;
    for (size_t i = 0; i < array.GetNum(); ++i)
        pairs.emplace_back(array.GetX(i), array.GetY(i));
    return pairs;
}

KcUAutoRefPtr<KcPlHatchBrush> NewBrush()
{
    return KcUAutoRefPtr<KcPlHatchBrush>(new KcPlHatchBrush());
}

// Both values are exact in binary, so they can be compared with EXPECT_EQ after a trip through a
// stream.
const double kOrigin[2] = {1.25, -3.5};

// One complete pattern with the given pairs.
void AddPattern(KcPlHatchBrush* brush, const Pairs& pairs, double angle = 0.5,
                double spacing = 2.0, double skew = 0.0)
{
    brush->PatternBegin(kOrigin, angle, spacing, skew);
    for (const auto& p : pairs)
        brush->PatternGapPair(p.first, p.second);
    brush->PatternEnd();
}

// The dash patterns of the brush's patterns, in order.
std::vector<Pairs> DashesOf(const KcPlHatchBrush* brush)
{
    std::vector<Pairs> dashes;
    for (int i = 0; i < brush->GetHatchPatternCount(); ++i) {
        const Pattern* p = brush->GetHatchPattern(i);
        // A null slot becomes the marker pair (-1, -1), which keeps it apart from a pattern
        // without pairs, whose list is empty. Expected dashes in these tests must therefore not
        // use that pair.
        dashes.push_back(p ? PairsOf(p->GetPattern()) : Pairs{{-1, -1}});
    }
    return dashes;
}

// Gives a brush with three finished patterns of two, zero and one pairs, so the empty pattern sits
// between two filled ones. Dimensions, angles, spacings and skews differ from each other, so that
// swapped fields show up. Tests refer to these patterns by index, so a change of order or values
// here reaches many of them.
KcUAutoRefPtr<KcPlHatchBrush> FullBrush()
{
    KcUAutoRefPtr<KcPlHatchBrush> brush = NewBrush();
    brush->SetWidth(16.5);
    brush->SetHeight(-8.25);
    AddPattern(brush.GetPtr(), {{1, 2}, {3.5f, 0.25f}}, 0.75, 4.0, 0.125);
    AddPattern(brush.GetPtr(), {}, -1.0, 0.5, 2.0);
    AddPattern(brush.GetPtr(), {{6, 7}}, 3.0, 1.0, -0.5);
    return brush;
}

// Drops the header that a write stream puts at its start. Without this, contents built in a stream
// of their own would carry a second header into the middle of a record.
std::vector<uint8_t> PayloadOf(const KcUWriteStream& contents)
{
    return std::vector<uint8_t>(contents.GetData() + KCU_STREAM_HEADER_SIZE,
                                contents.GetData() + contents.GetSize());
}

std::vector<uint8_t> ContentsOf(const KcOglNode* node, const char* name)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    // Skips what precedes a node's contents: the stream header, one marker byte, a four-byte name
    // length, the name and a four-byte content length. For "KcPlHatchBrush", with 14 characters,
    // that is 1 + 4 + 14 + 4 = 23 bytes after the header. The name passed in must be the one the
    // node is written under, or the cut falls in the wrong place.
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen(name) + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

// Frames hand-made contents the way a node is written, which lets a test put counts or nested
// records there that a real brush would not write. The length comes from the payload without its
// header, and a reader relies on it to find the next record.
void WriteRecord(KcUWriteStream* out, const char* name, const KcUWriteStream& contents)
{
    const std::vector<uint8_t> payload = PayloadOf(contents);
    out->WriteNat8(1);
    out->WriteString(name);
    out->WriteNat32(static_cast<uint32_t>(payload.size()));
    out->WriteBytes(payload.data(), payload.size());
}

// Reaches the reader directly, so that what a damaged list leaves behind can be seen.
class HatchProbe : public KcPlHatchBrush {
public:
    using KcPlHatchBrush::ReadContents;

protected:
    // Being protected, the destructor rules out a probe on the stack or a direct delete; tests
    // hold probes by counted reference instead.
    ~HatchProbe() override {}
};
// A data member added to the probe would break this, so the probe may only widen access.
static_assert(sizeof(HatchProbe) == sizeof(KcPlHatchBrush), "freed with the brush's own size");

} // namespace

class KcPlHatchBrushTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        // The pattern class is registered before the brush that holds it, and TearDown undoes the
        // steps in reverse.
        Pattern::Initialise();
        KcPlHatchBrush::Initialise();
    }
    void TearDown() override
    {
        KcPlHatchBrush::Terminate();
        Pattern::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlHatchBrushTest, RegisteredWithTheirParentsAndStubs)
{
    const int pattern = Pattern::GetClassType();
    const int brush = KcPlHatchBrush::GetClassType();
    EXPECT_EQ(KcOglNode::FindType("KcPlHatchPattern"), pattern);
    EXPECT_EQ(KcOglNode::FindType("KcPlHatchBrush"), brush);
    EXPECT_EQ(KcOglNode::GetParentType(pattern), KcOglNode::GetClassType());
    EXPECT_EQ(KcOglNode::GetParentType(brush), KcPlBrush::GetClassType());
    EXPECT_NE(KcOglNode::GetCreateFunction(pattern), nullptr);
    EXPECT_NE(KcOglNode::GetCreateFunction(brush), nullptr);
    // The pattern's component: a nested start and end register nothing more and leave the
    // class registered.
    const int registrations = KcOglNode::GetRegistrationCount(pattern);
    // The fixture has already started the class once, so this is a second, nested start. The
    // matching Terminate takes back just that one, and the class stays registered until TearDown.
    Pattern::Initialise();
    EXPECT_EQ(KcOglNode::GetRegistrationCount(pattern), registrations);
    Pattern::Terminate();
    EXPECT_TRUE(Pattern::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsTypeValid(pattern));
    EXPECT_TRUE(KcPlHatchBrush::IsInitialised());
}

TEST_F(KcPlHatchBrushTest, FreshBrushAndCreatedPattern)
{
    KcUAutoRefPtr<KcPlHatchBrush> brush = NewBrush();
    EXPECT_EQ(brush->GetWidth(), 0.0);
    EXPECT_EQ(brush->GetHeight(), 0.0);
    EXPECT_EQ(brush->GetHatchPatternCount(), 0);
    EXPECT_EQ(brush->GetBrushType(), 5);
    EXPECT_FALSE(brush->IsTransparent());
    // With no patterns, index 0 is already past the end and yields null.
    EXPECT_EQ(brush->GetHatchPattern(0), nullptr);

    KcUAutoRefPtr<Pattern> pattern(Pattern::Create(kOrigin, 0.5, 2.0, -0.25));
    ASSERT_TRUE(pattern.IsNonNull());
    EXPECT_EQ(pattern->GetRefCount(), 1); // the holder's only
    EXPECT_EQ((*pattern->GetOrigin())[0], 1.25);
    EXPECT_EQ((*pattern->GetOrigin())[1], -3.5);
    EXPECT_EQ(pattern->GetAngle(), 0.5);
    EXPECT_EQ(pattern->GetSpacing(), 2.0);
    EXPECT_EQ(pattern->GetSkew(), -0.25);
    EXPECT_EQ(pattern->GetPattern().GetNum(), 0u);
    // A null origin is refused by returning null, so the result needs no holder.
    EXPECT_EQ(Pattern::Create(nullptr, 0.5, 2.0, -0.25), nullptr);
}

TEST_F(KcPlHatchBrushTest, PatternProtocol)
{
    struct Step {
        char op; // 'B' begin (the angle given), 'P' a pair, 'E' end
        double a, b;
    };
    // The expected angles show which begin call a finished pattern came from, something the dashes
    // alone can't tell.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<Pairs> dashes;
        std::vector<double> angles;
    };
    // In the second row the begin with 0.9 must change nothing: the angle stays 0.5 and the pair
    // (1, 2) given before it is kept. In the last row the pair (9, 9) arrives between two
    // patterns; if it were buffered, the second pattern would come out as (9, 9), (5, 6) instead
    // of (5, 6).
    const Row rows[] = {
        {"begin, two pairs, end",
         {{'B', 0.5, 0}, {'P', 1, 2}, {'P', 3, 4}, {'E', 0, 0}},
         {{{1, 2}, {3, 4}}},
         {0.5}},
        {"a second begin while open is ignored",
         {{'B', 0.5, 0}, {'P', 1, 2}, {'B', 0.9, 0}, {'P', 3, 4}, {'E', 0, 0}},
         {{{1, 2}, {3, 4}}},
         {0.5}},
        {"pairs and end without a pattern", {{'P', 1, 2}, {'E', 0, 0}}, {}, {}},
        {"an end without pairs", {{'B', 0.5, 0}, {'E', 0, 0}}, {{}}, {0.5}},
        {"a begun pattern is not there until it ends", {{'B', 0.5, 0}, {'P', 1, 2}}, {}, {}},
        {"two patterns in turn",
         {{'B', 0.5, 0}, {'P', 1, 2}, {'E', 0, 0}, {'P', 9, 9}, {'E', 0, 0},
          {'B', 0.7, 0}, {'P', 5, 6}, {'E', 0, 0}},
         {{{1, 2}}, {{5, 6}}},
         {0.5, 0.7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new brush, since an open pattern or buffered values would carry over.
        // The row without an end also releases its brush while a pattern is still open.
        KcUAutoRefPtr<KcPlHatchBrush> brush = NewBrush();
        for (const Step& step : row.steps) {
            if (step.op == 'B')
                brush->PatternBegin(kOrigin, step.a, 2.0, 0.0);
            else if (step.op == 'P')
                brush->PatternGapPair(step.a, step.b);
            else
                brush->PatternEnd();
        }
        EXPECT_EQ(DashesOf(brush.GetPtr()), row.dashes);
        std::vector<double> angles;
        for (int i = 0; i < brush->GetHatchPatternCount(); ++i)
            angles.push_back(brush->GetHatchPattern(i)->GetAngle());
        EXPECT_EQ(angles, row.angles);
    }
}

TEST_F(KcPlHatchBrushTest, PatternsAreHeldByTheBrushAndFoundByIndex)
{
    KcUAutoRefPtr<KcPlHatchBrush> brush = FullBrush();
    ASSERT_EQ(brush->GetHatchPatternCount(), 3);
    const Pattern* first = brush->GetHatchPattern(0);
    ASSERT_NE(first, nullptr);
    // The count is one because the brush holds the sole reference: ending a pattern leaves no
    // extra one behind, and looking it up adds none. The pointer is therefore good only while the
    // brush keeps the pattern.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ((*first->GetOrigin())[0], 1.25);
    EXPECT_EQ(first->GetAngle(), 0.75);
    EXPECT_EQ(first->GetSpacing(), 4.0);
    EXPECT_EQ(first->GetSkew(), 0.125);
    // Covers a negative index, the count itself as the first index past the end, and one far
    // beyond.
    for (int bad : {-1, 3, 1000})
        EXPECT_EQ(brush->GetHatchPattern(bad), nullptr) << bad;
    // A begin with no origin opens nothing.
    brush->PatternBegin(nullptr, 0, 0, 0);
    // After the refused begin, the pair and the end find no open pattern and are ignored, so the
    // count stays at three.
    brush->PatternGapPair(1, 1);
    brush->PatternEnd();
    EXPECT_EQ(brush->GetHatchPatternCount(), 3);
}

TEST_F(KcPlHatchBrushTest, CommitRuleAndSinglePrecision)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    struct Row {
        const char* name;
        std::vector<double> values;
        Pairs expected;
    };
    // The largest float is 0x1.fffffep127 and the next step up would be 2^128, with the midpoint
    // at 0x1.ffffffp127. A value just below the midpoint rounds down to the largest float, while
    // the midpoint itself goes to infinity under round-to-even. 1e-300 is too small for a float
    // and becomes zero.
    const Row rows[] = {
        {"even: pairs in order", {0.1, 0.2, 3, 4}, {{0.1f, 0.2f}, {3, 4}}},
        {"beyond single range: infinities", {1e300, -1e300}, {{inf, -inf}}},
        {"just past the largest single rounds to it", {0x1.fffffefp127, -0x1.fffffefp127},
         {{largest, -largest}}},
        {"halfway past the largest single overflows", {0x1.ffffffp127, 1e-300},
         {{inf, 0.0f}}},
        {"odd: unchanged", {5, 6, 7}, {{9, 9}}},
        {"empty: becomes empty", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<Pattern> pattern(Pattern::Create(kOrigin, 0, 0, 0));
        ASSERT_TRUE(pattern.IsNonNull());
        // Every row starts from the pair (9, 9), which tells a refused list from an empty one:
        // three values leave (9, 9) in place, no values clear it.
        const double before[2] = {9, 9};
        pattern->SetPattern(KcUFloatVector(before, before + 2));
        const KcUFloatVector values(row.values.data(), row.values.data() + row.values.size());
        pattern->SetPattern(values);
        EXPECT_EQ(PairsOf(pattern->GetPattern()), row.expected);
    }
    KcUAutoRefPtr<Pattern> pattern(Pattern::Create(kOrigin, 0, 0, 0));
    // NaN is unequal even to itself, so this case can't be a table row compared with EXPECT_EQ and
    // is tested with isnan.
    const double with_nan[2] = {nan, -nan};
    pattern->SetPattern(KcUFloatVector(with_nan, with_nan + 2));
    ASSERT_EQ(pattern->GetPattern().GetNum(), 1u);
    EXPECT_TRUE(std::isnan(pattern->GetPattern().GetX(0)));
    EXPECT_TRUE(std::isnan(pattern->GetPattern().GetY(0)));
}

TEST_F(KcPlHatchBrushTest, RoundTripsThroughMemoryAndFile)
{
    const KcUAutoRefPtr<KcPlHatchBrush> full = FullBrush();
    const KcUAutoRefPtr<KcPlHatchBrush> fresh = NewBrush();
    // The fresh brush covers the smallest record, with zero dimensions, no patterns and an empty
    // buffer.
    for (const KcPlHatchBrush* original : {full.GetPtr(), fresh.GetPtr()}) {
        KcUAutoRefPtr<KcPlHatchBrush> from_memory = KcPlRoundTrip(original);
        KcUAutoRefPtr<KcPlHatchBrush> from_file = KcPlRoundTripFile(original, "hatch.kcn");
        for (const KcPlHatchBrush* read : {from_memory.GetPtr(), from_file.GetPtr()}) {
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(*read == *original);
            EXPECT_TRUE(read->Equals(original));
            EXPECT_EQ(read->GetWidth(), original->GetWidth());
            EXPECT_EQ(read->GetHeight(), original->GetHeight());
            EXPECT_EQ(DashesOf(read), DashesOf(original));
            // Comparing the written bytes also catches differences that brush equality passes
            // over, such as a changed angle or leftover buffer values.
            EXPECT_EQ(ContentsOf(read, "KcPlHatchBrush"), ContentsOf(original, "KcPlHatchBrush"));
            // Every field of every pattern, although equality looks at dash patterns alone.
            for (int i = 0; i < read->GetHatchPatternCount(); ++i) {
                const Pattern* a = read->GetHatchPattern(i);
                const Pattern* b = original->GetHatchPattern(i);
                ASSERT_NE(a, nullptr);
                // The pattern read must be a new object, not one shared with the brush that was
                // written.
                EXPECT_NE(a, b);
                EXPECT_EQ(a->GetRefCount(), 1);
                EXPECT_EQ((*a->GetOrigin())[0], (*b->GetOrigin())[0]);
                EXPECT_EQ((*a->GetOrigin())[1], (*b->GetOrigin())[1]);
                EXPECT_EQ(a->GetAngle(), b->GetAngle());
                EXPECT_EQ(a->GetSpacing(), b->GetSpacing());
                EXPECT_EQ(a->GetSkew(), b->GetSkew());
            }
        }
    }
    // A pattern on its own.
    KcUAutoRefPtr<Pattern> pattern = KcPlRoundTrip(full->GetHatchPattern(0));
    ASSERT_TRUE(pattern.IsNonNull());
    EXPECT_EQ(pattern->GetSkew(), 0.125);
    EXPECT_EQ(PairsOf(pattern->GetPattern()), (Pairs{{1, 2}, {3.5f, 0.25f}}));
}

TEST_F(KcPlHatchBrushTest, OpenPatternIsNotPersistedButItsBufferIs)
{
    KcUAutoRefPtr<KcPlHatchBrush> building = NewBrush();
    AddPattern(building.GetPtr(), {{1, 2}});
    // This second pattern stays open across the write, so its pair (3, 4) is in the brush's buffer
    // while the pattern itself is not yet in the list.
    building->PatternBegin(kOrigin, 0.5, 2.0, 0.0);
    building->PatternGapPair(3, 4);
    KcUAutoRefPtr<KcPlHatchBrush> read = KcPlRoundTrip(building.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(DashesOf(read.GetPtr()), (std::vector<Pairs>{{{1, 2}}}));
    // Nothing is open on the read brush, and its buffer holds values: it takes no new pattern.
    read->PatternEnd();
    // The begin is refused because the buffer is not empty, although no pattern is open. The pair
    // (5, 6) is then ignored too; had it been added to the buffer, the byte comparison below would
    // fail.
    read->PatternBegin(kOrigin, 0.5, 2.0, 0.0);
    read->PatternGapPair(5, 6);
    read->PatternEnd();
    EXPECT_EQ(read->GetHatchPatternCount(), 1);
    // The buffer went out as it was: written again, the read brush gives the same bytes.
    EXPECT_EQ(ContentsOf(read.GetPtr(), "KcPlHatchBrush"),
              ContentsOf(building.GetPtr(), "KcPlHatchBrush"));
    // The writer's own pattern is still open and ends normally.
    building->PatternEnd();
    EXPECT_EQ(DashesOf(building.GetPtr()), (std::vector<Pairs>{{{1, 2}}, {{3, 4}}}));
}

TEST_F(KcPlHatchBrushTest, PersistedLayoutByteForByte)
{
    KcUAutoRefPtr<KcPlHatchBrush> brush = NewBrush();
    brush->SetWidth(2.5);
    brush->SetHeight(4.0);
    AddPattern(brush.GetPtr(), {{1, 2}}, 0.75, 3.0, -1.0);
    // Left open on purpose, so that the buffer part of the layout holds the values 8 and 9 rather
    // than nothing.
    brush->PatternBegin(kOrigin, 0, 0, 0);
    brush->PatternGapPair(8, 9);

    KcUWriteStream pattern;
    // The order is origin x, origin y, angle, spacing, skew.
    for (double v : {1.25, -3.5, 0.75, 3.0, -1.0})
        pattern.WriteFloat(v);
    // A pattern's count is in pairs: 1 here, followed by two single-precision values.
    pattern.WriteNat32(1);
    const float dash[2] = {1, 2};
    pattern.WriteSingleValues(dash, 2);
    EXPECT_EQ(ContentsOf(brush->GetHatchPattern(0), "KcPlHatchPattern"), PayloadOf(pattern));

    KcUWriteStream expected;
    expected.WriteFloat(2.5);
    expected.WriteFloat(4.0);
    // Counts finished patterns; the open one is left out.
    expected.WriteNat32(1);
    WriteRecord(&expected, "KcPlHatchPattern", pattern);
    // Unlike the count inside a pattern, this one is in values, so the one buffered pair gives 2.
    // The values are written with WriteFloat, as the dimensions are, and not as singles.
    expected.WriteNat32(2);
    expected.WriteFloat(8);
    expected.WriteFloat(9);
    EXPECT_EQ(ContentsOf(brush.GetPtr(), "KcPlHatchBrush"), PayloadOf(expected));
    // Comes after the comparison, because ending the pattern would move the buffered pair into the
    // list and change the bytes.
    brush->PatternEnd();
}

TEST_F(KcPlHatchBrushTest, EqualityByDimensionsAndDashPatternsOnly)
{
    typedef std::function<void(KcPlHatchBrush*)> Build;
    struct Row {
        const char* name;
        Build build;
        bool equal;
    };
    // Builds the brush that the rows are measured against. Several rows call it and then change
    // one thing, so a new value here must also be repeated in the rows that spell out their own
    // brush.
    const auto base = [](KcPlHatchBrush* b) {
        b->SetWidth(3);
        b->SetHeight(4);
        AddPattern(b, {{1, 2}}, 0.5, 2.0, 0.0);
        AddPattern(b, {{3, 4}, {5, 6}}, 0.5, 2.0, 0.0);
    };
    const Row rows[] = {
        {"the same", base, true},
        {"other angles, spacings, skews and origins",
         [](KcPlHatchBrush* b) {
             const double origin[2] = {50, 60};
             b->SetWidth(3);
             b->SetHeight(4);
             b->PatternBegin(origin, 9.0, 8.0, 7.0);
             b->PatternGapPair(1, 2);
             b->PatternEnd();
             AddPattern(b, {{3, 4}, {5, 6}}, -1.0, 0.25, 3.0);
         },
         true},
        {"a pattern being built",
         [&](KcPlHatchBrush* b) {
             base(b);
             b->PatternBegin(kOrigin, 0, 0, 0);
             b->PatternGapPair(7, 7);
         },
         true},
        {"other width",
         [&](KcPlHatchBrush* b) {
             base(b);
             b->SetWidth(3.5);
         },
         false},
        {"other height",
         [&](KcPlHatchBrush* b) {
             base(b);
             b->SetHeight(-4);
         },
         false},
        {"one pattern more",
         [&](KcPlHatchBrush* b) {
             base(b);
             // A pattern without pairs still counts: three patterns are not equal to two, even
             // when the extra one is empty.
             AddPattern(b, {});
         },
         false},
        {"other dash values",
         [](KcPlHatchBrush* b) {
             b->SetWidth(3);
             b->SetHeight(4);
             AddPattern(b, {{1, 2}}, 0.5, 2.0, 0.0);
             AddPattern(b, {{3, 4}, {5, 6.5f}}, 0.5, 2.0, 0.0);
         },
         false},
        {"patterns in the other order",
         [](KcPlHatchBrush* b) {
             b->SetWidth(3);
             b->SetHeight(4);
             AddPattern(b, {{3, 4}, {5, 6}}, 0.5, 2.0, 0.0);
             AddPattern(b, {{1, 2}}, 0.5, 2.0, 0.0);
         },
         false},
    };
    KcUAutoRefPtr<KcPlHatchBrush> reference = NewBrush();
    base(reference.GetPtr());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlHatchBrush> other = NewBrush();
        row.build(other.GetPtr());
        EXPECT_EQ(*reference == *other, row.equal);
        // The operands are swapped compared with the line before, which checks that the result
        // doesn't depend on which side a brush stands.
        EXPECT_EQ(*other != *reference, !row.equal);
        EXPECT_EQ(reference->Equals(other.GetPtr()) != 0, row.equal);
        // Closes the pattern that the "being built" row leaves open; for the other rows it does
        // nothing. It has to follow the comparisons, since it would add a third pattern.
        other->PatternEnd();
    }
    // Patterns alone compare by their dash patterns.
    KcUAutoRefPtr<Pattern> a(Pattern::Create(kOrigin, 1, 2, 3));
    const double origin[2] = {7, 8};
    KcUAutoRefPtr<Pattern> b(Pattern::Create(origin, 4, 5, 6));
    // Neither pattern has pairs yet, so they are equal although origin, angle, spacing and skew
    // all differ.
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(a->Equals(b.GetPtr()));
    const double pair[2] = {1, 2};
    b->SetPattern(KcUFloatVector(pair, pair + 2));
    EXPECT_TRUE(*a != *b);
    EXPECT_FALSE(a->Equals(b.GetPtr()));
}

TEST_F(KcPlHatchBrushTest, DamagedCountsFailTheRecordBeforeAllocating)
{
    struct Row {
        const char* name;
        uint32_t pattern_count;
        uint32_t value_count;
    };
    // Each count asks for more than the stream holds. Six patterns are announced with just the
    // four bytes of the buffer count left, and in the last row two values are announced but one
    // follows. At eight bytes for a double, 0x20000000 values would come to 2^32 bytes, more than
    // a 32-bit size can hold.
    const Row rows[] = {
        {"pattern count", 0xFFFFFFFFu, 0},
        {"pattern count beyond the bytes left", 6, 0},
        {"buffer count", 0, 0x20000000u},
        {"buffer count one too many", 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUWriteStream contents;
        contents.WriteFloat(1);
        contents.WriteFloat(2);
        contents.WriteNat32(row.pattern_count);
        contents.WriteNat32(row.value_count);
        if (row.value_count == 2)
            contents.WriteFloat(5);

        KcUAutoRefPtr<HatchProbe> probe(new HatchProbe());
        KcUReadStream direct(contents.GetData(), contents.GetSize());
        // Taken after the probe and the stream exist, so their own blocks are in the baseline and
        // a difference can come only from the read.
        const size_t blocks = KcUMemory::GetLiveBlocks();
        probe->ReadContents(&direct);
        EXPECT_EQ(direct.GetErrorCode(), KCU_STREAM_ERROR_TOO_LARGE);
        EXPECT_EQ(probe->GetHatchPatternCount(), 0);
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);

        // As a record: read as null, the stream goes on with the next record.
        KcUWriteStream out;
        // The same contents now sit inside a record whose length is right. That length lets the
        // reader step over the rejected contents, so the stream itself stays free of error and the
        // solid brush behind it is still read.
        WriteRecord(&out, "KcPlHatchBrush", contents);
        KcUAutoRefPtr<KcPlSolidColorBrush> next(new KcPlSolidColorBrush());
        next->SetColor(1, 2, 3, 4);
        KcOglNode::Write(&out, next.GetPtr());
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcOglNode> damaged(
            KcOglNode::ReadChecked(&in, KcPlHatchBrush::GetClassType()));
        EXPECT_TRUE(damaged.IsNull());
        EXPECT_FALSE(in.IsError());
        // Asks for the parent class, which also accepts a record of a derived brush class.
        KcUAutoRefPtr<KcOglNode> after(KcOglNode::ReadChecked(&in, KcPlBrush::GetClassType()));
        ASSERT_TRUE(after.IsNonNull());
        EXPECT_TRUE(after->Equals(next.GetPtr()));
    }
}

TEST_F(KcPlHatchBrushTest, PatternListStopsAtTheFirstError)
{
    // Three patterns announced; the stream ends inside the second.
    const KcUAutoRefPtr<KcPlHatchBrush> full = FullBrush();
    KcUWriteStream contents;
    contents.WriteFloat(1);
    contents.WriteFloat(2);
    contents.WriteNat32(3);
    KcOglNode::Write(&contents, full->GetHatchPattern(0));
    KcOglNode::Write(&contents, full->GetHatchPattern(2));
    const std::vector<uint8_t> bytes = KcPlBytesOf(contents);
    KcUAutoRefPtr<HatchProbe> probe(new HatchProbe());
    // Cutting three bytes from the end lands within the last value of the second pattern written,
    // so the first one is complete and the third announced one has no bytes at all.
    KcUReadStream in(bytes.data(), bytes.size() - 3);
    probe->ReadContents(&in);
    EXPECT_TRUE(in.IsError());
    // The pattern that broke off is not kept, not even as a null slot, which would appear here as
    // (-1, -1). The probe is needed to see this, because reading through ReadChecked would give
    // null for the whole brush.
    EXPECT_EQ(DashesOf(probe.GetPtr()), (std::vector<Pairs>{{{1, 2}, {3.5f, 0.25f}}}));
}

TEST_F(KcPlHatchBrushTest, UnreadablePatternIsHeldAsNull)
{
    // A record of another class where a pattern belongs reads as null; the brush keeps its
    // place and the patterns after it.
    KcUAutoRefPtr<KcPlSolidColorBrush> stray(new KcPlSolidColorBrush());
    const KcUAutoRefPtr<KcPlHatchBrush> full = FullBrush();
    KcUWriteStream contents;
    contents.WriteFloat(1);
    contents.WriteFloat(2);
    contents.WriteNat32(2);
    KcOglNode::Write(&contents, stray.GetPtr());
    KcOglNode::Write(&contents, full->GetHatchPattern(2));
    // The buffer count of zero completes the contents, so the wrong class in the first slot is the
    // one irregular thing about this record.
    contents.WriteNat32(0);
    KcUWriteStream out;
    WriteRecord(&out, "KcPlHatchBrush", contents);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlHatchBrush> read(static_cast<KcPlHatchBrush*>(
        KcOglNode::ReadChecked(&in, KcPlHatchBrush::GetClassType())));
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_FALSE(in.IsError());
    ASSERT_EQ(read->GetHatchPatternCount(), 2);
    // The null slot keeps the second pattern at index 1, so callers that walk the patterns must
    // expect null below the count.
    EXPECT_EQ(read->GetHatchPattern(0), nullptr);
    ASSERT_NE(read->GetHatchPattern(1), nullptr);
    EXPECT_EQ(PairsOf(read->GetHatchPattern(1)->GetPattern()), (Pairs{{6, 7}}));
    // Equal to a brush with the same hole, not to one without it.
    KcUAutoRefPtr<KcPlHatchBrush> again = KcPlRoundTrip(read.GetPtr());
    ASSERT_TRUE(again.IsNonNull());
    EXPECT_TRUE(*again == *read);
    KcUAutoRefPtr<KcPlHatchBrush> whole = NewBrush();
    whole->SetWidth(1);
    whole->SetHeight(2);
    AddPattern(whole.GetPtr(), {{1, 2}});
    AddPattern(whole.GetPtr(), {{6, 7}});
    // Both orders are tried, so that the null slot is once on the right and once on the left of
    // the comparison.
    EXPECT_FALSE(*whole == *read);
    EXPECT_FALSE(*read == *whole);
}

TEST_F(KcPlHatchBrushTest, TruncatedAtEveryLengthReadsAsNull)
{
    const KcUAutoRefPtr<KcPlHatchBrush> full = FullBrush();
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    // Begins with a bare header and stops one byte short of the full record, so each proper prefix
    // from there on is tried.
    for (size_t size = KCU_STREAM_HEADER_SIZE; size < bytes.size(); ++size) {
        KcUReadStream in(bytes.data(), size);
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlHatchBrush::GetClassType()));
        EXPECT_TRUE(read.IsNull()) << size;
        // Here the stream must report the error too, unlike a damaged count inside a complete
        // record, since there is no next record to go on to.
        EXPECT_TRUE(in.IsError()) << size;
    }
}

TEST_F(KcPlHatchBrushTest, FailuresOfMemoryLeaveTheBrushUsable)
{
    // No memory for the pattern: nothing opens.
    KcUAutoRefPtr<KcPlHatchBrush> brush = NewBrush();
    // Passing 1 makes the next allocation fail and passing 0 turns this off again. It is reset
    // right after the call under test, so that later steps and the test's own containers allocate
    // normally.
    KcUMemory::FailNthAllocation(1);
    brush->PatternBegin(kOrigin, 0, 0, 0);
    KcUMemory::FailNthAllocation(0);
    brush->PatternGapPair(1, 2);
    brush->PatternEnd();
    EXPECT_EQ(brush->GetHatchPatternCount(), 0);
    // No memory to append the ended pattern: it is dropped and the brush is idle again.
    brush->PatternBegin(kOrigin, 0, 0, 0);
    // Set only after the begin has succeeded, so the failure strikes while the finished pattern is
    // being added to the list.
    KcUMemory::FailNthAllocation(1);
    brush->PatternEnd();
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(brush->GetHatchPatternCount(), 0);
    // This would be ignored if the failed end had left a pattern open or values in the buffer.
    AddPattern(brush.GetPtr(), {{3, 4}});
    EXPECT_EQ(DashesOf(brush.GetPtr()), (std::vector<Pairs>{{{3, 4}}}));
    // A pair that cannot be stored is dropped whole.
    KcUAutoRefPtr<KcPlHatchBrush> other = NewBrush();
    other->PatternBegin(kOrigin, 0, 0, 0);
    KcUMemory::FailNthAllocation(1);
    other->PatternGapPair(1, 2);
    KcUMemory::FailNthAllocation(0);
    other->PatternGapPair(5, 6);
    other->PatternEnd();
    // Had one value of the failed pair stayed, the buffer would hold three values, and an odd
    // number is not taken over: the pattern would come out empty instead of holding (5, 6).
    EXPECT_EQ(DashesOf(other.GetPtr()), (std::vector<Pairs>{{{5, 6}}}));
    // The creation stubs.
    for (int type : {KcPlHatchBrush::GetClassType(), Pattern::GetClassType()}) {
        KcUMemory::FailNthAllocation(1);
        // The creation function is reached through the registry, the way a type is created by
        // number, and has to return null when its allocation fails.
        void* node = KcOglNode::GetCreateFunction(type)(nullptr, 0);
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(node, nullptr);
    }
}
