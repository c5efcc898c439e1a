/*
 * Exercises KcPlStroke: its packed and byte-wide fields, its dash and offset thickness edits, its
 * persisted record and its equality. An edit runs through begin, pairs and end, and its state
 * belongs to the class and not to one stroke, so a pair or end called on one stroke can act on an
 * edit opened by another. The helpers run whole edits, probe that shared state and cut or frame
 * records at byte level. Most tests run inside a fixture that starts and ends the class around
 * them; the last one does both itself to watch the memory count.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include "KcPlTestUtil.h"

namespace {

// Holds single precision values, as the stroke's arrays do, so that comparing two lists is exact
// and needs no tolerance.
typedef std::vector<std::pair<float, float>> Pairs;

// Copies the points out, so the result stays valid when the stroke changes or goes away. An empty
// array gives an empty list.
Pairs PairsOf(const KcOglArray2f& array)
{
    Pairs pairs;
    for (size_t i = 0; i < array.GetNum(); ++i)
        pairs.emplace_back(array.GetX(i), array.GetY(i));
    return pairs;
}

KcUAutoRefPtr<KcPlStroke> NewStroke() { return KcUAutoRefPtr<KcPlStroke>(new KcPlStroke()); }

// Runs a whole edit and does not check whether the stroke accepted it. Call it with no edit open:
// if a dash edit is open elsewhere, the begin here is refused, but the pairs join that edit and
// the end commits all of it to this stroke.
void CommitDash(KcPlStroke* stroke, const Pairs& pairs)
{
    stroke->DashPatternBegin();
    for (const auto& p : pairs)
        stroke->DashPatternGapPair(p.first, p.second);
    stroke->DashPatternEnd();
}

// The counterpart for offset thicknesses, with the same need for an idle state. Unlike a dash
// edit, it also takes on a stroke that has a line pattern.
void CommitThickness(KcPlStroke* stroke, const Pairs& pairs)
{
    stroke->OffsetThicknessBegin();
    for (const auto& p : pairs)
        stroke->OffsetThicknessFactor(p.first, p.second);
    stroke->OffsetThicknessEnd();
}

// True when no edit is open and nothing is collected: only then does a line pattern take, and
// a complete edit on a fresh stroke commit exactly its own pair. Leaves an idle state idle.
bool EditIsIdle()
{
    // The line pattern goes first because it only probes. With a dash edit open, the CommitDash
    // below would end that edit on the probe stroke and so destroy the state being asked about;
    // returning early leaves the edit as it was.
    KcUAutoRefPtr<KcPlStroke> patterned = NewStroke();
    patterned->SetLinePattern(static_cast<KtPlotLinePattern>(1));
    if (patterned->GetLinePattern() != 1)
        return false;
    // A leftover pair would show up beside {9, 9} and make the comparison fail. The class must be
    // started when this runs: without it line patterns still work but no edit opens, so the answer
    // would be false although nothing is open.
    KcUAutoRefPtr<KcPlStroke> probe = NewStroke();
    CommitDash(probe.GetPtr(), {{9, 9}});
    return PairsOf(probe->GetDashPattern()) == Pairs{{9, 9}};
}

// A stroke with every field away from its default.
KcUAutoRefPtr<KcPlStroke> FullStroke()
{
    // The numbers set below are exact in binary, and those in the pairs are exact in single
    // precision too, so a value read back can be compared with ==.
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    brush->SetColor(10, 20, 30, 40);
    // The stroke takes its own reference, so the brush outlives the local pointer that is released
    // on return.
    stroke->SetBrush(brush.GetPtr());
    // Together the four caps give the byte 0x6D: start 1 at bit 6 is 64, end 2 at bit 4 is 32,
    // dash start 3 at bit 2 is 12, dash end 1 adds 1, in total 109.
    stroke->SetStartCap(static_cast<KtPlotStrokeCap>(1));
    stroke->SetEndCap(static_cast<KtPlotStrokeCap>(2));
    stroke->SetDashStartCap(static_cast<KtPlotStrokeCap>(3));
    stroke->SetDashEndCap(static_cast<KtPlotStrokeCap>(1));
    stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(200));
    stroke->SetAdaptivePatterns(true);
    stroke->SetDashOffset(0.5);
    stroke->SetJoinMiterLimit(4.25);
    stroke->SetJoinMiterAngle(-1.0);
    stroke->SetConsistentThickness(2.5);
    // The scale has to be set before the dash pattern is committed, since a stroke that has dashes
    // refuses it. A scale alone does not keep dashes out. The line pattern itself stays at none
    // because it and a dash pattern exclude each other.
    stroke->SetLinePatternScale(3.75);
    CommitDash(stroke.GetPtr(), {{1, 2}, {3.5f, 0.25f}});
    CommitThickness(stroke.GetPtr(), {{0.5f, 1}, {-2, 8}, {16, 0}});
    return stroke;
}

// The contents of the stroke's record: what follows the record head in a stream holding only
// that record.
std::vector<uint8_t> ContentsOf(const KcPlStroke* stroke)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, stroke);
    // After the stream header come one marker byte, a four byte name length, the ten characters of
    // the name and a four byte payload length, so the contents start 19 bytes after the header.
    // WriteStrokeRecord writes the same frame and must change together with this sum.
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen("KcPlStroke") + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

// Frames contents written into their own stream as one stroke record.
void WriteStrokeRecord(KcUWriteStream* out, const KcUWriteStream& contents)
{
    out->WriteNat8(1);
    out->WriteString("KcPlStroke");
    // The contents stream begins with a stream header of its own. It is left out of both the
    // length and the copied bytes, as a record inside another stream has none.
    const size_t payload = contents.GetSize() - KCU_STREAM_HEADER_SIZE;
    out->WriteNat32(static_cast<uint32_t>(payload));
    out->WriteBytes(contents.GetData() + KCU_STREAM_HEADER_SIZE, payload);
}

} // namespace

// Starts the stroke class after the base fixture's set-up and ends it before the base's tear-down,
// so the two nest. Each start needs its matching end, because the class stays started until the
// last one.
class KcPlStrokeTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlStroke::Initialise();
    }
    void TearDown() override
    {
        KcPlStroke::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlStrokeTest, RegisteredUnderItsNameWithACreationStub)
{
    const int type = KcPlStroke::GetClassType();
    EXPECT_TRUE(KcOglNode::IsTypeValid(type));
    EXPECT_EQ(KcOglNode::FindType("KcPlStroke"), type);
    EXPECT_EQ(KcOglNode::GetParentType(type), KcOglNode::GetClassType());
    EXPECT_NE(KcOglNode::GetCreateFunction(type), nullptr);
    // A nested start and end leave the class as it was.
    KcPlStroke::Initialise();
    KcPlStroke::Terminate();
    EXPECT_TRUE(KcPlStroke::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsTypeValid(type));
    EXPECT_TRUE(EditIsIdle());
}

// The comparisons are exact, so a default that is moved, even in the last digits of the miter
// angle, shows up here. The last check ties the variable thickness flag to the empty offset
// thickness list.
TEST_F(KcPlStrokeTest, FreshStrokeHasItsDefaults)
{
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    EXPECT_EQ(stroke->GetBrush(), nullptr);
    EXPECT_EQ(stroke->GetPackedCaps(), 0);
    EXPECT_EQ(stroke->GetStartCap(), KT_PLOT_STROKE_CAP_DEFAULT);
    EXPECT_EQ(stroke->GetEndCap(), KT_PLOT_STROKE_CAP_DEFAULT);
    EXPECT_EQ(stroke->GetDashStartCap(), KT_PLOT_STROKE_CAP_DEFAULT);
    EXPECT_EQ(stroke->GetDashEndCap(), KT_PLOT_STROKE_CAP_DEFAULT);
    EXPECT_EQ(stroke->GetJoinStyle(), KT_PLOT_STROKE_JOIN_DEFAULT);
    EXPECT_EQ(stroke->GetLinePattern(), KT_PLOT_LINE_PATTERN_NONE);
    EXPECT_FALSE(stroke->GetAdaptivePatterns());
    EXPECT_EQ(stroke->GetDashOffset(), 0.0);
    EXPECT_EQ(stroke->GetJoinMiterLimit(), 0.0);
    EXPECT_EQ(stroke->GetJoinMiterAngle(), 0.17453294);
    EXPECT_EQ(stroke->GetConsistentThickness(), 0.0);
    EXPECT_EQ(stroke->GetLinePatternScale(), 0.0);
    EXPECT_EQ(stroke->GetDashPattern().GetNum(), 0u);
    EXPECT_EQ(stroke->GetVariableThickness().GetNum(), 0u);
    EXPECT_FALSE(stroke->GetIsThicknessVariable());
}

// Each cap takes two bits of one byte, at the shift given in its row. Setting a cap must clear its
// old two bits first and leave the other six alone.
TEST_F(KcPlStrokeTest, CapsShareOneByteAndRefuseValuesThatWouldSpill)
{
    typedef void (KcPlStroke::*Setter)(KtPlotStrokeCap);
    typedef KtPlotStrokeCap (KcPlStroke::*Getter)() const;
    struct Row {
        const char* name;
        Setter set;
        Getter get;
        int shift;
    };
    const Row rows[] = {
        {"dash end", &KcPlStroke::SetDashEndCap, &KcPlStroke::GetDashEndCap, 0},
        {"dash start", &KcPlStroke::SetDashStartCap, &KcPlStroke::GetDashStartCap, 2},
        {"end", &KcPlStroke::SetEndCap, &KcPlStroke::GetEndCap, 4},
        {"start", &KcPlStroke::SetStartCap, &KcPlStroke::GetStartCap, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
        // Every other cap at 3, this one at 1, then changed to 2.
        for (const Row& other : rows)
            (stroke.GetPtr()->*other.set)(static_cast<KtPlotStrokeCap>(3));
        (stroke.GetPtr()->*row.set)(static_cast<KtPlotStrokeCap>(1));
        (stroke.GetPtr()->*row.set)(static_cast<KtPlotStrokeCap>(2));
        // Worked for the end cap at shift 4: all caps at 3 give 0xFF, this one at 1 gives 0xDF,
        // and at 2 gives 0xEF, which is 0xFF without bit 4. If the setter only added bits, 1
        // followed by 2 would leave 3 and the byte would read 0xFF.
        const unsigned char packed = static_cast<unsigned char>(0xFF & ~(1u << row.shift));
        EXPECT_EQ(stroke->GetPackedCaps(), packed);
        EXPECT_EQ((stroke.GetPtr()->*row.get)(), 2);
        // Two bits hold 0 to 3. A 4 would set the lowest bit of the neighbouring cap, or leave the
        // byte altogether for the start cap, and -1 would set every bit from the shift upwards.
        // Such values are refused whole and the previous cap stays.
        for (int bad : {4, 7, 255, -1}) {
            (stroke.GetPtr()->*row.set)(static_cast<KtPlotStrokeCap>(bad));
            EXPECT_EQ(stroke->GetPackedCaps(), packed) << bad;
        }
        // The byte is persisted as it stands, right after the (null) brush record.
        EXPECT_EQ(ContentsOf(stroke.GetPtr())[1], packed);
        KcUAutoRefPtr<KcPlStroke> read = KcPlRoundTrip(stroke.GetPtr());
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_EQ(read->GetPackedCaps(), packed);
    }
}

// The join style and the line pattern are persisted in one byte each, so 255 is the largest value
// they take. Cut down to a byte, 256 would turn into 0; the setter keeps the earlier 255 instead.
TEST_F(KcPlStrokeTest, ByteWideValuesRefuseWhatDoesNotFit)
{
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(255));
    stroke->SetLinePattern(static_cast<KtPlotLinePattern>(255));
    for (int bad : {256, 511, -1}) {
        stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(bad));
        stroke->SetLinePattern(static_cast<KtPlotLinePattern>(bad));
        EXPECT_EQ(stroke->GetJoinStyle(), 255) << bad;
        EXPECT_EQ(stroke->GetLinePattern(), 255) << bad;
    }
}

// The stroke that opens an edit does not own it. The pairs gather in one shared list in call
// order, and the stroke whose end is called receives them all, while the opener stays empty.
TEST_F(KcPlStrokeTest, DashEditOpenedOnOneStrokeIsCommittedWhereItEnds)
{
    KcUAutoRefPtr<KcPlStroke> a = NewStroke(), b = NewStroke();
    a->DashPatternBegin();
    a->DashPatternGapPair(1, 2);
    b->DashPatternGapPair(3, 4); // collected for the one edit, whichever stroke is called
    b->DashPatternEnd();
    EXPECT_EQ(PairsOf(b->GetDashPattern()), (Pairs{{1, 2}, {3, 4}}));
    EXPECT_EQ(a->GetDashPattern().GetNum(), 0u);
    EXPECT_TRUE(EditIsIdle());
    // A is still free to take a pattern of its own.
    CommitDash(a.GetPtr(), {{5, 6}});
    EXPECT_EQ(PairsOf(a->GetDashPattern()), (Pairs{{5, 6}}));
}

// An end on a stroke that already holds a conflicting pattern must neither change that stroke nor
// close the edit or lose its pairs. The owner's own end afterwards shows that {1, 2} was still
// waiting.
TEST_F(KcPlStrokeTest, EndRefusedOnAStrokeThatCannotTakeTheEdit)
{
    // The edit stays open, with what it collected, for a stroke that can take it.
    struct Row {
        const char* name;
        bool dash;
        std::function<void(KcPlStroke*)> prepare;
    };
    const Row rows[] = {
        {"dash end on a stroke with a line pattern", true,
         [](KcPlStroke* s) { s->SetLinePattern(static_cast<KtPlotLinePattern>(4)); }},
        {"dash end on a stroke with a dash pattern", true,
         [](KcPlStroke* s) { CommitDash(s, {{7, 7}}); }},
        {"thickness end on a stroke with offset thicknesses", false,
         [](KcPlStroke* s) { CommitThickness(s, {{7, 7}}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlStroke> owner = NewStroke(), other = NewStroke();
        // Both strokes are prepared before the owner opens its edit, because the preparations run
        // edits or set a line pattern themselves and would be refused while one is open. The
        // second stroke is an equal twin that shows what the refused end must leave unchanged.
        row.prepare(other.GetPtr());
        const KcUAutoRefPtr<KcPlStroke> before = NewStroke();
        row.prepare(before.GetPtr());
        if (row.dash) {
            owner->DashPatternBegin();
            owner->DashPatternGapPair(1, 2);
            other->DashPatternEnd();
            EXPECT_TRUE(other->Equals(before.GetPtr()));
            owner->DashPatternEnd();
            EXPECT_EQ(PairsOf(owner->GetDashPattern()), (Pairs{{1, 2}}));
        } else {
            owner->OffsetThicknessBegin();
            owner->OffsetThicknessFactor(1, 2);
            other->OffsetThicknessEnd();
            EXPECT_TRUE(other->Equals(before.GetPtr()));
            owner->OffsetThicknessEnd();
            EXPECT_EQ(PairsOf(owner->GetVariableThickness()), (Pairs{{1, 2}}));
        }
        EXPECT_TRUE(EditIsIdle());
    }
}

// A begin checks the stroke it is called on, so a second edit cannot replace a pattern that is
// there. The twin prepared in the same way serves as the picture of the stroke before the attempt.
TEST_F(KcPlStrokeTest, BeginRefusedOnAStrokeThatAlreadyHasAPattern)
{
    struct Row {
        const char* name;
        bool dash;
        std::function<void(KcPlStroke*)> prepare;
    };
    const Row rows[] = {
        {"dash begin after a dash pattern", true,
         [](KcPlStroke* s) { CommitDash(s, {{1, 1}}); }},
        {"dash begin after a line pattern", true,
         [](KcPlStroke* s) { s->SetLinePattern(static_cast<KtPlotLinePattern>(2)); }},
        {"thickness begin after offset thicknesses", false,
         [](KcPlStroke* s) { CommitThickness(s, {{1, 1}}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlStroke> stroke = NewStroke(), before = NewStroke();
        row.prepare(stroke.GetPtr());
        row.prepare(before.GetPtr());
        // The refused begin makes the pair and end calls that follow it inert.
        if (row.dash)
            CommitDash(stroke.GetPtr(), {{5, 6}});
        else
            CommitThickness(stroke.GetPtr(), {{5, 6}});
        EXPECT_TRUE(stroke->Equals(before.GetPtr()));
        EXPECT_TRUE(EditIsIdle());
    }
    // The line pattern plays no part in offset thicknesses.
    KcUAutoRefPtr<KcPlStroke> patterned = NewStroke();
    patterned->SetLinePattern(static_cast<KtPlotLinePattern>(2));
    CommitThickness(patterned.GetPtr(), {{5, 6}});
    EXPECT_EQ(PairsOf(patterned->GetVariableThickness()), (Pairs{{5, 6}}));
}

// Dash and thickness edits share one open state, so at any moment at most one edit of either kind
// is open over all strokes. The owner goes through the same refusals as the other stroke, as
// having opened the edit gives it no privilege.
TEST_F(KcPlStrokeTest, OneEditAtATimeAcrossAllStrokes)
{
    for (bool dash_open : {true, false}) {
        SCOPED_TRACE(dash_open ? "dash edit open" : "thickness edit open");
        KcUAutoRefPtr<KcPlStroke> owner = NewStroke(), other = NewStroke();
        if (dash_open) {
            owner->DashPatternBegin();
            owner->DashPatternGapPair(1, 2);
        } else {
            owner->OffsetThicknessBegin();
            owner->OffsetThicknessFactor(1, 2);
        }
        // Neither kind of begin, nor the other kind's pairs and end, nor a line pattern, on
        // any stroke, gets through while the edit is open.
        for (KcPlStroke* s : {owner.GetPtr(), other.GetPtr()}) {
            // One of these two begins is of the kind already open. It must not restart the edit,
            // or the pair {1, 2} collected earlier would be missing from the commit below.
            s->DashPatternBegin();
            s->OffsetThicknessBegin();
            // Only the calls of the other kind are tried. A pair or end of the open kind would be
            // accepted and would change or close the edit.
            if (dash_open) {
                s->OffsetThicknessFactor(8, 8);
                s->OffsetThicknessEnd();
            } else {
                s->DashPatternGapPair(8, 8);
                s->DashPatternEnd();
            }
            s->SetLinePattern(static_cast<KtPlotLinePattern>(3));
            s->SetLinePatternScale(2.0);
            EXPECT_EQ(s->GetLinePattern(), KT_PLOT_LINE_PATTERN_NONE);
            EXPECT_EQ(s->GetLinePatternScale(), 0.0);
            EXPECT_EQ(s->GetDashPattern().GetNum(), 0u);
            EXPECT_EQ(s->GetVariableThickness().GetNum(), 0u);
        }
        if (dash_open)
            owner->DashPatternEnd();
        else
            owner->OffsetThicknessEnd();
        // These are references into the owner's own arrays, so they hold only as long as the owner
        // does. The second one shows that the commit went to the list of its own kind and left the
        // other empty.
        const KcOglArray2f& committed =
            dash_open ? owner->GetDashPattern() : owner->GetVariableThickness();
        const KcOglArray2f& untouched =
            dash_open ? owner->GetVariableThickness() : owner->GetDashPattern();
        EXPECT_EQ(PairsOf(committed), (Pairs{{1, 2}}));
        EXPECT_EQ(untouched.GetNum(), 0u);
        EXPECT_TRUE(EditIsIdle());
        // Idle again, the line pattern is accepted where no dash pattern is.
        other->SetLinePattern(static_cast<KtPlotLinePattern>(3));
        EXPECT_EQ(other->GetLinePattern(), 3);
    }
}

// The exclusion works in both directions, and whichever pattern comes first wins. The scale
// follows the line pattern here: a dashed stroke refuses both.
TEST_F(KcPlStrokeTest, LinePatternAndDashPatternExcludeEachOther)
{
    KcUAutoRefPtr<KcPlStroke> dashed = NewStroke();
    CommitDash(dashed.GetPtr(), {{1, 2}});
    dashed->SetLinePattern(static_cast<KtPlotLinePattern>(5));
    dashed->SetLinePatternScale(2.0);
    EXPECT_EQ(dashed->GetLinePattern(), KT_PLOT_LINE_PATTERN_NONE);
    EXPECT_EQ(dashed->GetLinePatternScale(), 0.0);

    KcUAutoRefPtr<KcPlStroke> patterned = NewStroke();
    patterned->SetLinePattern(static_cast<KtPlotLinePattern>(5));
    patterned->SetLinePatternScale(2.0);
    CommitDash(patterned.GetPtr(), {{1, 2}});
    EXPECT_EQ(patterned->GetDashPattern().GetNum(), 0u);
    EXPECT_EQ(patterned->GetLinePattern(), 5);
    EXPECT_EQ(patterned->GetLinePatternScale(), 2.0);

    // Pairs offered through a patterned stroke to an edit opened elsewhere are not collected.
    KcUAutoRefPtr<KcPlStroke> owner = NewStroke();
    owner->DashPatternBegin();
    // The owner's edit is open, but the stroke called has a line pattern, so {7, 7} is dropped.
    // Pairs are thus checked against the stroke they are called on, although the list they go to
    // is shared.
    patterned->DashPatternGapPair(7, 7);
    owner->DashPatternGapPair(1, 2);
    owner->DashPatternEnd();
    EXPECT_EQ(PairsOf(owner->GetDashPattern()), (Pairs{{1, 2}}));

    // Setting the pattern back to none makes room for a dash pattern again.
    patterned->SetLinePattern(KT_PLOT_LINE_PATTERN_NONE);
    CommitDash(patterned.GetPtr(), {{3, 4}});
    EXPECT_EQ(PairsOf(patterned->GetDashPattern()), (Pairs{{3, 4}}));
}

// An edit without pairs is valid: it closes normally and leaves an empty list, which does not
// block a later edit of the same kind as a filled one would.
TEST_F(KcPlStrokeTest, EmptyEditsAndSinglePrecision)
{
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    stroke->DashPatternBegin();
    stroke->DashPatternEnd();
    EXPECT_EQ(stroke->GetDashPattern().GetNum(), 0u);
    EXPECT_TRUE(EditIsIdle());
    CommitThickness(stroke.GetPtr(), {});
    EXPECT_FALSE(stroke->GetIsThicknessVariable());
    // Both empty, so both can still be set.
    CommitDash(stroke.GetPtr(), {});
    stroke->DashPatternBegin();
    // The values arrive as doubles and are kept as singles, so 0.1 reads back as 0.1f and not as
    // the double 0.1. In the thickness edit below, 1e300 is beyond the single range and becomes
    // infinity; it is not refused.
    stroke->DashPatternGapPair(0.1, 0.2);
    stroke->DashPatternEnd();
    ASSERT_EQ(stroke->GetDashPattern().GetNum(), 1u);
    EXPECT_EQ(stroke->GetDashPattern().GetX(0), 0.1f);
    EXPECT_EQ(stroke->GetDashPattern().GetY(0), 0.2f);
    stroke->OffsetThicknessBegin();
    stroke->OffsetThicknessFactor(0.3, 1e300);
    stroke->OffsetThicknessEnd();
    EXPECT_TRUE(stroke->GetIsThicknessVariable());
    EXPECT_EQ(stroke->GetVariableThickness().GetX(0), 0.3f);
    EXPECT_EQ(stroke->GetVariableThickness().GetY(0), std::numeric_limits<float>::infinity());
}

TEST_F(KcPlStrokeTest, ReadingAndWritingLeaveAnOpenEditAlone)
{
    // The full stroke has to be built before the loop opens an edit, since its own dash and
    // thickness edits would otherwise be refused.
    KcUAutoRefPtr<KcPlStroke> full = FullStroke();
    KcUAutoRefPtr<KcPlStroke> owner = NewStroke();
    for (bool dash_open : {true, false}) {
        SCOPED_TRACE(dash_open ? "dash edit open" : "thickness edit open");
        KcUAutoRefPtr<KcPlStroke> target = NewStroke();
        if (dash_open) {
            owner->DashPatternBegin();
            owner->DashPatternGapPair(1, 2);
        } else {
            owner->OffsetThicknessBegin();
            owner->OffsetThicknessFactor(1, 2);
        }
        // The stroke being read has both lists filled, so it brings pairs of its own while the
        // shared list holds {1, 2}. Reading must fill the new stroke without going through that
        // shared list.
        KcUAutoRefPtr<KcPlStroke> read = KcPlRoundTrip(full.GetPtr());
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_TRUE(read->Equals(full.GetPtr()));
        EXPECT_EQ(PairsOf(read->GetDashPattern()), PairsOf(full->GetDashPattern()));
        EXPECT_EQ(PairsOf(read->GetVariableThickness()), PairsOf(full->GetVariableThickness()));
        // The edit goes on with exactly what it had collected.
        if (dash_open) {
            owner->DashPatternGapPair(3, 4);
            // The edit is committed to a new target and not to the owner. The owner therefore
            // stays without patterns and can open the second round's edit.
            target->DashPatternEnd();
            EXPECT_EQ(PairsOf(target->GetDashPattern()), (Pairs{{1, 2}, {3, 4}}));
        } else {
            owner->OffsetThicknessFactor(3, 4);
            target->OffsetThicknessEnd();
            EXPECT_EQ(PairsOf(target->GetVariableThickness()), (Pairs{{1, 2}, {3, 4}}));
        }
        EXPECT_TRUE(EditIsIdle());
    }
}

TEST_F(KcPlStrokeTest, PairsAndCommitsSurviveAllocationFailures)
{
    // A pair that cannot be stored is dropped whole, so later pairs keep their places.
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    stroke->DashPatternBegin();
    // An argument of 1 makes the next allocation fail, and 0 switches the failures off again. The
    // switch stays on for just the one call, so the failure hits the storing of {1, 2} and nothing
    // else.
    KcUMemory::FailNthAllocation(1);
    stroke->DashPatternGapPair(1, 2);
    KcUMemory::FailNthAllocation(0);
    stroke->DashPatternGapPair(3, 4);
    stroke->DashPatternGapPair(5, 6);
    stroke->DashPatternEnd();
    EXPECT_EQ(PairsOf(stroke->GetDashPattern()), (Pairs{{3, 4}, {5, 6}}));

    // A commit without memory leaves the target empty and the edit closed.
    KcUAutoRefPtr<KcPlStroke> other = NewStroke();
    other->OffsetThicknessBegin();
    other->OffsetThicknessFactor(1, 2);
    // The pair is already collected, so the failure falls on the target's own storage. The edit
    // must close all the same, or each later begin on any stroke would be refused; the commit of
    // {7, 8} shows that the stroke itself is still usable.
    KcUMemory::FailNthAllocation(1);
    other->OffsetThicknessEnd();
    KcUMemory::FailNthAllocation(0);
    EXPECT_FALSE(other->GetIsThicknessVariable());
    EXPECT_TRUE(EditIsIdle());
    CommitThickness(other.GetPtr(), {{7, 8}});
    EXPECT_EQ(PairsOf(other->GetVariableThickness()), (Pairs{{7, 8}}));
}

// The fresh stroke covers the null brush and the empty lists, the full one the filled case.
// Comparing the record bytes as well as the equality catches a field that equality might pass
// over.
TEST_F(KcPlStrokeTest, RoundTripsThroughStreamAndFile)
{
    KcUAutoRefPtr<KcPlStroke> full = FullStroke();
    KcUAutoRefPtr<KcPlStroke> fresh = NewStroke();
    for (const KcPlStroke* original : {full.GetPtr(), fresh.GetPtr()}) {
        KcUAutoRefPtr<KcPlStroke> from_stream = KcPlRoundTrip(original);
        KcUAutoRefPtr<KcPlStroke> from_file = KcPlRoundTripFile(original, "stroke.kcn");
        for (const KcPlStroke* read : {from_stream.GetPtr(), from_file.GetPtr()}) {
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(*read == *original);
            EXPECT_TRUE(read->Equals(original));
            EXPECT_EQ(ContentsOf(read), ContentsOf(original));
        }
    }
    KcUAutoRefPtr<KcPlStroke> read = KcPlRoundTrip(full.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    // The brush is an owned child: a copy of its own, equal in content.
    ASSERT_NE(read->GetBrush(), nullptr);
    EXPECT_NE(read->GetBrush(), full->GetBrush());
    // The only reference is the one held by the stroke that was read, so reading must not leave
    // one of its own behind.
    EXPECT_EQ(read->GetBrush()->GetRefCount(), 1);
    EXPECT_TRUE(read->GetBrush()->Equals(full->GetBrush()));
    EXPECT_EQ(read->GetPackedCaps(), full->GetPackedCaps());
    EXPECT_EQ(read->GetJoinStyle(), 200);
    EXPECT_TRUE(read->GetAdaptivePatterns());
    EXPECT_EQ(read->GetDashOffset(), 0.5);
    EXPECT_EQ(read->GetJoinMiterLimit(), 4.25);
    EXPECT_EQ(read->GetJoinMiterAngle(), -1.0);
    EXPECT_EQ(read->GetConsistentThickness(), 2.5);
    EXPECT_EQ(read->GetLinePatternScale(), 3.75);
    EXPECT_EQ(PairsOf(read->GetDashPattern()), (Pairs{{1, 2}, {3.5f, 0.25f}}));
    EXPECT_EQ(PairsOf(read->GetVariableThickness()), (Pairs{{0.5f, 1}, {-2, 8}, {16, 0}}));
}

// Pins the order and width of the persisted fields, so any change here makes existing records
// unreadable. With this stroke the contents are 93 bytes: four single bytes, four eight byte
// values, a count and 16 bytes of dashes, a count and 24 bytes of thicknesses, then one byte and a
// last eight byte value.
TEST_F(KcPlStrokeTest, PersistedLayoutByteForByte)
{
    KcUAutoRefPtr<KcPlStroke> stroke = FullStroke();
    stroke->SetBrush(nullptr);
    KcUWriteStream expected;
    expected.WriteNat8(0); // null brush record
    expected.WriteNat8(stroke->GetPackedCaps());
    expected.WriteNat8(200);
    expected.WriteNat8(0);
    expected.WriteFloat(0.5);
    expected.WriteFloat(4.25);
    expected.WriteFloat(-1.0);
    expected.WriteFloat(2.5);
    const float dash[] = {1, 2, 3.5f, 0.25f};
    // The count is in pairs, while the values after it are single numbers, so 2 stands before four
    // values and 3 before six.
    expected.WriteNat32(2);
    expected.WriteSingleValues(dash, 4);
    const float thickness[] = {0.5f, 1, -2, 8, 16, 0};
    expected.WriteNat32(3);
    expected.WriteSingleValues(thickness, 6);
    expected.WriteBoolean(true);
    expected.WriteFloat(3.75);
    const std::vector<uint8_t> bytes = KcPlBytesOf(expected);
    EXPECT_EQ(ContentsOf(stroke.GetPtr()),
              std::vector<uint8_t>(bytes.begin() + KCU_STREAM_HEADER_SIZE, bytes.end()));
}

// A well formed record of another class in the brush slot is read past and dropped, without an
// error. The values after it show that reading continues at the right byte.
TEST_F(KcPlStrokeTest, BrushSlotHoldingAnotherClassReadsAsNoBrush)
{
    KcUAutoRefPtr<KcPlTransform> not_a_brush(new KcPlTransform());
    KcUWriteStream contents;
    KcOglNode::Write(&contents, not_a_brush.GetPtr());
    // 0x1B is 00 01 10 11 in bits, so the four caps from start to dash end hold 0, 1, 2 and 3,
    // each a different value.
    contents.WriteNat8(0x1B);
    contents.WriteNat8(7);
    contents.WriteNat8(9);
    for (double value : {1.0, 2.0, 3.0, 4.0})
        contents.WriteFloat(value);
    contents.WriteNat32(0);
    contents.WriteNat32(0);
    contents.WriteNat8(5); // any non-zero Boolean is true
    contents.WriteFloat(6.0);
    KcUWriteStream out;
    WriteStrokeRecord(&out, contents);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&in, KcPlStroke::GetClassType()));
    ASSERT_TRUE(node.IsNonNull());
    EXPECT_FALSE(in.IsError());
    const auto* stroke = static_cast<const KcPlStroke*>(node.GetPtr());
    EXPECT_EQ(stroke->GetBrush(), nullptr);
    EXPECT_EQ(stroke->GetPackedCaps(), 0x1B);
    EXPECT_EQ(stroke->GetJoinStyle(), 7);
    EXPECT_EQ(stroke->GetLinePattern(), 9);
    EXPECT_EQ(stroke->GetDashOffset(), 1.0);
    EXPECT_EQ(stroke->GetJoinMiterLimit(), 2.0);
    EXPECT_EQ(stroke->GetJoinMiterAngle(), 3.0);
    EXPECT_EQ(stroke->GetConsistentThickness(), 4.0);
    EXPECT_TRUE(stroke->GetAdaptivePatterns());
    EXPECT_EQ(stroke->GetLinePatternScale(), 6.0);
}

// Each row changes one field on the second stroke, where both directions must report a difference,
// and then on the first, which must make them equal again. The second half shows that the
// difference came from that field alone.
TEST_F(KcPlStrokeTest, EqualityFieldByField)
{
    struct Row {
        const char* name;
        std::function<void(KcPlStroke*)> change;
    };
    const Row rows[] = {
        {"start cap", [](KcPlStroke* s) { s->SetStartCap(static_cast<KtPlotStrokeCap>(1)); }},
        {"end cap", [](KcPlStroke* s) { s->SetEndCap(static_cast<KtPlotStrokeCap>(1)); }},
        {"dash start cap",
         [](KcPlStroke* s) { s->SetDashStartCap(static_cast<KtPlotStrokeCap>(1)); }},
        {"dash end cap", [](KcPlStroke* s) { s->SetDashEndCap(static_cast<KtPlotStrokeCap>(1)); }},
        {"join style", [](KcPlStroke* s) { s->SetJoinStyle(static_cast<KtPlotStrokeJoin>(1)); }},
        {"line pattern",
         [](KcPlStroke* s) { s->SetLinePattern(static_cast<KtPlotLinePattern>(1)); }},
        {"dash offset", [](KcPlStroke* s) { s->SetDashOffset(1e-300); }},
        {"miter limit", [](KcPlStroke* s) { s->SetJoinMiterLimit(1); }},
        {"miter angle", [](KcPlStroke* s) { s->SetJoinMiterAngle(0.17453295); }},
        {"consistent thickness", [](KcPlStroke* s) { s->SetConsistentThickness(1); }},
        {"adaptive patterns", [](KcPlStroke* s) { s->SetAdaptivePatterns(true); }},
        {"line pattern scale", [](KcPlStroke* s) { s->SetLinePatternScale(1); }},
        {"dash pattern", [](KcPlStroke* s) { CommitDash(s, {{1, 2}}); }},
        {"empty dash pair", [](KcPlStroke* s) { CommitDash(s, {{0, 0}}); }},
        {"variable thickness", [](KcPlStroke* s) { CommitThickness(s, {{1, 2}}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlStroke> a = NewStroke(), b = NewStroke();
        row.change(b.GetPtr());
        EXPECT_FALSE(*a == *b);
        EXPECT_TRUE(*a != *b);
        EXPECT_EQ(a->Equals(b.GetPtr()), 0);
        EXPECT_EQ(b->Equals(a.GetPtr()), 0);
        row.change(a.GetPtr());
        EXPECT_TRUE(*a == *b);
        EXPECT_EQ(a->Equals(b.GetPtr()), 1);
    }
    // Doubles compare by value: -0 equals 0, a NaN equals nothing, not even itself.
    KcUAutoRefPtr<KcPlStroke> a = NewStroke(), b = NewStroke();
    a->SetDashOffset(-0.0);
    EXPECT_TRUE(*a == *b);
    a->SetConsistentThickness(std::nan(""));
    EXPECT_FALSE(*a == *a);
}

// Brushes are compared by content, not by pointer, and two absent ones are equal. Brushes of
// different classes differ, whereas two separate vertex brushes with nothing set are equal.
TEST_F(KcPlStrokeTest, EqualityOfTheBrushChild)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> red(new KcPlSolidColorBrush()),
        red_too(new KcPlSolidColorBrush()), blue(new KcPlSolidColorBrush());
    red->SetColor(255, 0, 0, 255);
    red_too->SetColor(255, 0, 0, 255);
    blue->SetColor(0, 0, 255, 255);
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex(new KcPlVertexColorBrush()),
        vertex_too(new KcPlVertexColorBrush());
    struct Row {
        const char* name;
        KcPlBrush* a;
        KcPlBrush* b;
        bool equal;
    };
    const Row rows[] = {
        {"both absent", nullptr, nullptr, true},
        {"the same brush", red.GetPtr(), red.GetPtr(), true},
        {"only the first", red.GetPtr(), nullptr, false},
        {"only the second", nullptr, red.GetPtr(), false},
        {"equal colours", red.GetPtr(), red_too.GetPtr(), true},
        {"other colours", red.GetPtr(), blue.GetPtr(), false},
        {"other brush classes", red.GetPtr(), vertex.GetPtr(), false},
        {"two vertex brushes", vertex.GetPtr(), vertex_too.GetPtr(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlStroke> a = NewStroke(), b = NewStroke();
        a->SetBrush(row.a);
        b->SetBrush(row.b);
        EXPECT_EQ(*a == *b, row.equal);
        EXPECT_EQ(b->Equals(a.GetPtr()), row.equal ? 1 : 0);
    }
    // Setting a brush takes a reference and gives the old one back.
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    // The strokes of the loop are gone by now and have returned their references, so a count of 2
    // is the local pointer plus this stroke. Replacing or clearing the brush must bring the old
    // one back to 1.
    stroke->SetBrush(red.GetPtr());
    EXPECT_EQ(red->GetRefCount(), 2);
    stroke->SetBrush(blue.GetPtr());
    EXPECT_EQ(red->GetRefCount(), 1);
    EXPECT_EQ(blue->GetRefCount(), 2);
    stroke->SetBrush(nullptr);
    EXPECT_EQ(blue->GetRefCount(), 1);
}

// A node of another class and a null pointer both compare as 0. The calls through the base class
// must reach the same answer, since code that holds only a KcOglNode compares that way.
TEST_F(KcPlStrokeTest, EqualsRefusesWhatIsNotAStroke)
{
    KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
    KcUAutoRefPtr<KcPlTransform> transform(new KcPlTransform());
    EXPECT_EQ(stroke->Equals(transform.GetPtr()), 0);
    EXPECT_EQ(stroke->Equals(nullptr), 0);
    // The host's comparison agrees.
    KcUAutoRefPtr<KcPlStroke> other = NewStroke();
    EXPECT_EQ(static_cast<const KcOglNode*>(stroke.GetPtr())->Equals(other.GetPtr()), 1);
    EXPECT_EQ(static_cast<const KcOglNode*>(stroke.GetPtr())->Equals(transform.GetPtr()), 0);
}

// A wrong count inside a record must cost that record only. The record's length lets the reader
// step over the damaged stroke and find the intact one behind it.
TEST_F(KcPlStrokeTest, DamagedCountDropsOnlyThatStroke)
{
    KcUAutoRefPtr<KcPlStroke> full = FullStroke();
    const size_t dash_points = full->GetDashPattern().GetNum();
    const size_t thickness_points = full->GetVariableThickness().GetNum();
    // Offsets from the end of the record: the Boolean and the Float close it.
    const size_t tail = 1 + 8;
    // For the full stroke the closing fields take 9 bytes. The thickness count lies 9 + 4 + 24 =
    // 37 bytes from the end, and the dash count 37 + 4 + 16 = 57.
    const size_t thickness_count_from_end = tail + 4 + 8 * thickness_points;
    const size_t dash_count_from_end = thickness_count_from_end + 4 + 8 * dash_points;
    struct Row {
        const char* name;
        size_t from_end;
        uint32_t count;
    };
    const Row rows[] = {
        {"dash count at its maximum", dash_count_from_end, 0xFFFFFFFFu},
        {"dash count past the record", dash_count_from_end, 0x10000u},
        {"dash count one too large", dash_count_from_end, uint32_t(dash_points + 1)},
        {"thickness count at its maximum", thickness_count_from_end, 0xFFFFFFFFu},
        {"thickness count one too large", thickness_count_from_end,
         uint32_t(thickness_points + 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUWriteStream out;
        KcOglNode::Write(&out, full.GetPtr());
        // Taken before the second record is written, while the end of the stream is still the end
        // of the first record. Later the same sum would point into the intact stroke.
        const size_t position = out.GetSize() - row.from_end;
        KcOglNode::Write(&out, full.GetPtr());
        out.PatchNat32(position, row.count);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcOglNode> damaged(KcOglNode::ReadChecked(&in, KcPlStroke::GetClassType()));
        EXPECT_TRUE(damaged.IsNull());
        // Refused before allocating (memory exhausted would have failed the whole stream):
        // the error stayed in the record.
        EXPECT_FALSE(in.IsError());
        KcUAutoRefPtr<KcOglNode> intact(KcOglNode::ReadChecked(&in, KcPlStroke::GetClassType()));
        ASSERT_TRUE(intact.IsNonNull());
        EXPECT_TRUE(static_cast<const KcPlStroke*>(intact.GetPtr())->Equals(full.GetPtr()));
        EXPECT_EQ(in.GetRemaining(), 0u);
    }
}

// Cuts the stream at every length from the bare header to one byte short of complete. Unlike a
// damaged count, a missing end leaves nothing to step over to, so the stream itself must report
// the error.
TEST_F(KcPlStrokeTest, TruncatedStrokeReadsAsNullAndFailsTheStream)
{
    KcUAutoRefPtr<KcPlStroke> full = FullStroke();
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream in(out.GetData(), cut);
        KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&in, KcPlStroke::GetClassType()));
        EXPECT_TRUE(node.IsNull()) << cut;
        EXPECT_TRUE(in.IsError()) << cut;
    }
}

// Outside the library's start: the stroke class alone, so that its own last end can be seen.
TEST(KcPlStrokeLifecycleTest, LastEndGivesTheScratchBufferBackAndDropsAnOpenEdit)
{
    // The counts below mean something only if nothing else has started the class, as the end
    // called here would then not be the last one. The assertions stop the test in that case.
    ASSERT_FALSE(KcPlDB::IsInitialised());
    ASSERT_FALSE(KcPlStroke::IsInitialised());
    // Taken before any stroke exists. The strokes below live in inner scopes, so they are released
    // before the count is compared and only what the class itself holds can make a difference.
    const size_t live = KcUMemory::GetLiveBlocks();
    {
        // Without the class started no edit can open; the line pattern still works.
        KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
        CommitDash(stroke.GetPtr(), {{1, 2}});
        EXPECT_EQ(stroke->GetDashPattern().GetNum(), 0u);
        stroke->SetLinePattern(static_cast<KtPlotLinePattern>(3));
        EXPECT_EQ(stroke->GetLinePattern(), 3);
    }
    KcPlStroke::Initialise();
    EXPECT_TRUE(KcPlStroke::IsInitialised());
    EXPECT_NE(KcPlStroke::GetClassType(), 0);
    {
        KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
        stroke->DashPatternBegin();
        // The pairs are never committed and the stroke that opened the edit goes away first. The
        // open edit and its buffer are therefore left for Terminate to clear.
        for (int i = 0; i < 100; ++i)
            stroke->DashPatternGapPair(i, i);
    }
    KcPlStroke::Terminate();
    EXPECT_FALSE(KcPlStroke::IsInitialised());
    EXPECT_EQ(KcPlStroke::GetClassType(), 0);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);

    // A new start begins idle and empty.
    KcPlStroke::Initialise();
    // Were the open edit or its hundred pairs carried over from the previous run, the line pattern
    // probe or the {9, 9} commit would fail here.
    EXPECT_TRUE(EditIsIdle());
    KcPlStroke::Terminate();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);

    // A start without memory for the buffer refuses edits and nothing else.
    KcUMemory::FailNthAllocation(1);
    KcPlStroke::Initialise();
    KcUMemory::FailNthAllocation(0);
    EXPECT_TRUE(KcPlStroke::IsInitialised());
    {
        KcUAutoRefPtr<KcPlStroke> stroke = NewStroke();
        CommitDash(stroke.GetPtr(), {{1, 2}});
        CommitThickness(stroke.GetPtr(), {{1, 2}});
        EXPECT_EQ(stroke->GetDashPattern().GetNum(), 0u);
        EXPECT_FALSE(stroke->GetIsThicknessVariable());
        stroke->SetLinePatternScale(2.0);
        EXPECT_EQ(stroke->GetLinePatternScale(), 2.0);
    }
    KcPlStroke::Terminate();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}
