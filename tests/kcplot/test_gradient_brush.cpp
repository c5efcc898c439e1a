/*
 * Exercises the linear and radial gradient brushes: their setters, stop lists, equality, record
 * format, and behaviour on damaged input or failed allocation. Tests common to both run once per
 * class through a typed fixture, with small templates supplying the example brush, record name,
 * scalar count and reader probe. Building a stop list opens an edit that is shared by all brushes
 * of one class, so a helper that begins an edit must run while that class has none open. The end
 * call closes the edit only when the brush it is called on has at least two stops, and each test
 * must leave both classes closed. The format tests compare streams written by the brush with
 * streams or bytes put together by hand.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include "KcPlTestUtil.h"

namespace {

typedef KcPlLinearGradientBrush Linear;
typedef KcPlRadialGradientBrush Radial;

// One gradient stop as the tests see it. Equality is exact on the offset, so a stop with a NaN
// offset does not even equal itself, and tests with such offsets look at the list directly.
struct Stop {
    double offset;
    KcPlColor color;
    bool operator==(const Stop& other) const
    {
        return offset == other.offset && color == other.color;
    }
};
typedef std::vector<Stop> Stops;

// Copies a brush's stops in list order. A brush without a list and one with an empty list both
// give an empty vector, so tests that care about the difference also check GetOffsetColors() for
// null.
template <class B>
Stops StopsOf(const B* brush)
{
    Stops stops;
    const KcPlOffsetColorList* list = brush->GetOffsetColors();
    for (int i = 0; list && i < list->GetCount(); ++i)
        stops.push_back({list->GetOffset(i), list->GetColor(i)});
    return stops;
}

template <class B>
KcUAutoRefPtr<B> New()
{
    return KcUAutoRefPtr<B>(new B());
}

// Adds one stop by splitting the colour into its four channels. It opens no edit itself: with no
// edit open in the class, or no list on the brush, the stop is dropped silently.
template <class B>
void AddStop(B* brush, double offset, const KcPlColor& c = KcPlColor(1, 2, 3, 4))
{
    brush->OffsetColor(offset, c.Red(), c.Green(), c.Blue(), c.Alpha());
}

// Runs a whole edit. Give it at least two stops, or the end call leaves the class's edit open. If
// the brush has already begun, the inner begin is refused, but the stops still go into its list
// and the end closes the edit.
template <class B>
void BuildStops(B* brush, const Stops& stops)
{
    brush->OffsetColorsBegin();
    for (const Stop& s : stops)
        AddStop(brush, s.offset, s.color);
    brush->OffsetColorsEnd();
}

// True when no edit of the class is open: only then can a fresh brush begin one. Leaves a
// closed state closed.
template <class B>
bool EditIsClosed()
{
    KcUAutoRefPtr<B> probe = New<B>();
    probe->OffsetColorsBegin();
    // A refused begin makes no list, so a null list here means that another brush holds the edit.
    // The probe has changed nothing at this point and can simply be dropped.
    if (!probe->GetOffsetColors())
        return false;
    // The probe has now opened an edit of its own. Two stops are needed before the end call will
    // close it again; with one, the check itself would leave the class open.
    AddStop(probe.GetPtr(), 0.0);
    AddStop(probe.GetPtr(), 1.0);
    probe->OffsetColorsEnd();
    return true;
}

// A brush whose stop list is finished; made while no edit is open.
template <class B>
KcUAutoRefPtr<B> Finished()
{
    // If an edit were already open, the begin would be refused and the brush returned without a
    // list, which would make it useless to CloseEditWith.
    KcUAutoRefPtr<B> finished = New<B>();
    finished->OffsetColorsBegin();
    AddStop(finished.GetPtr(), 0.0);
    AddStop(finished.GetPtr(), 1.0);
    finished->OffsetColorsEnd();
    return finished;
}

// Closes the class's open edit from a finished brush: it takes a stop while any edit of its
// class is open, and its end call closes the edit.
template <class B>
void CloseEditWith(B* finished)
{
    // The finished brush already holds two stops, so this third one keeps it above the minimum
    // that the end call asks for. The brush that opened the edit keeps whatever stops it had, even
    // none or one.
    AddStop(finished, 2.0);
    finished->OffsetColorsEnd();
}

// Nine Floats in stored order. Element 6 is 10, which the copy test looks for after changing its
// source array, and element 7 is -20, the one value that the equality test alters.
const double kMatrix[9] = {2, 0.5, 0, -0.25, 3, 0, 10, -20, 1};

// A linear brush with its fields moved off their defaults, so that a field lost in a round trip
// shows up. Call it with no linear edit open, or the brush comes back without stops.
KcUAutoRefPtr<Linear> FullLinear()
{
    KcUAutoRefPtr<Linear> brush = New<Linear>();
    brush->SetTransform(kMatrix);
    brush->SetOpacityFactor(0.75);
    const double start[2] = {1.5, -2.5};
    const double end[2] = {100.25, 7};
    brush->SetStartPoint(start);
    brush->SetEndPoint(end);
    // The offsets are out of order and one lies above 1, since the list must keep them as given,
    // neither sorted nor clamped.
    BuildStops(brush.GetPtr(), {{0.8, KcPlColor(10, 20, 30, 40)},
                                {0.2, KcPlColor(50, 60, 70, 80)},
                                {1.5, KcPlColor(90, 100, 110, 0)}});
    // The cast lets a plain number through as the method. Later tests expect exactly 7 back from
    // the getter and in the written record.
    brush->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(7));
    return brush;
}

// The radial counterpart, with the same need for a closed edit. The negative minor radius is
// deliberate input: the setter and the reader are both expected to keep -0.5 as it is.
KcUAutoRefPtr<Radial> FullRadial()
{
    KcUAutoRefPtr<Radial> brush = New<Radial>();
    brush->SetTransform(kMatrix);
    brush->SetOpacityFactor(0.25);
    const double center[2] = {3, 4};
    const double origin[2] = {-5, 6.5};
    brush->SetCenterPoint(center);
    brush->SetGradientOriginPoint(origin);
    brush->SetMajorRadius(12.5);
    brush->SetMinorRadius(-0.5);
    BuildStops(brush.GetPtr(), {{0.0, KcPlColor(1, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}});
    // Zero differs from the default of 2, so a spread method that was skipped in writing or
    // reading would be noticed.
    brush->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(0));
    return brush;
}

// There is no general body, only one specialisation per class, so a further brush class added to
// the typed tests needs its own version of this and of the helpers below.
template <class B>
KcUAutoRefPtr<B> Full();
template <>
KcUAutoRefPtr<Linear> Full<Linear>()
{
    return FullLinear();
}
template <>
KcUAutoRefPtr<Radial> Full<Radial>()
{
    return FullRadial();
}

template <class B>
const char* NameOf();
template <>
const char* NameOf<Linear>()
{
    return "KcPlLinearGradientBrush";
}
template <>
const char* NameOf<Radial>()
{
    return "KcPlRadialGradientBrush";
}

// The Floats between the transform block and the stop count.
template <class B>
int ScalarCount();
template <>
int ScalarCount<Linear>()
{
    // The opacity factor, then x and y of the start point, then x and y of the end point.
    return 5;
}
template <>
int ScalarCount<Radial>()
{
    // The opacity factor, two coordinates each for the centre and the gradient origin, and the two
    // radii: 1 + 2 + 2 + 1 + 1.
    return 7;
}

// The bytes after the record head in a stream holding only the brush's record.
std::vector<uint8_t> ContentsOf(const KcOglNode* node, const char* name)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    // The head is one marker byte, a four-byte name length, the name and a four-byte payload size,
    // matching WriteRecord. Both class names have 23 characters, so 1 + 4 + 23 + 4 = 32 bytes are
    // skipped after the stream header.
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen(name) + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

// A write stream starts with its own header, which has to be cut off before its bytes can be
// compared with a record's contents or placed inside another stream.
std::vector<uint8_t> PayloadOf(const KcUWriteStream& contents)
{
    return std::vector<uint8_t>(contents.GetData() + KCU_STREAM_HEADER_SIZE,
                                contents.GetData() + contents.GetSize());
}

// Frames contents written into their own stream as one record of the named class.
void WriteRecord(KcUWriteStream* out, const char* name, const KcUWriteStream& contents)
{
    const std::vector<uint8_t> payload = PayloadOf(contents);
    out->WriteNat8(1);
    out->WriteString(name);
    // The payload size in front of the contents is what allows a reader to step over a record it
    // could not use; the damaged count test depends on this.
    out->WriteNat32(static_cast<uint32_t>(payload.size()));
    out->WriteBytes(payload.data(), payload.size());
}

// Reaches the reader directly, so that what a damaged list leaves behind can be seen.
class LinearProbe : public Linear {
public:
    using Linear::ReadContents;

protected:
    ~LinearProbe() override {}
};
class RadialProbe : public Radial {
public:
    using Radial::ReadContents;

protected:
    ~RadialProbe() override {}
};
// The probes may add functions but no data: a member that made one larger than its brush would
// stop the build here.
static_assert(sizeof(LinearProbe) == sizeof(Linear), "freed with the brush's own size");
static_assert(sizeof(RadialProbe) == sizeof(Radial), "freed with the brush's own size");

// Maps a brush class to its probe, so that a typed test can create the right one from its type
// parameter alone.
template <class B>
struct ProbeOf;
template <>
struct ProbeOf<Linear> {
    typedef LinearProbe Type;
};
template <>
struct ProbeOf<Radial> {
    typedef RadialProbe Type;
};

} // namespace

// Registers both classes around each test. Tests on one class still need the other, because the
// teardown checks the edits of both.
class KcPlGradientTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        Linear::Initialise();
        Radial::Initialise();
    }
    // The checks create brushes of their own, so they come before the classes are terminated. They
    // report an open edit but do not close it, so a test must finish its own edits. Termination
    // runs in the reverse order of the set-up.
    void TearDown() override
    {
        // The edit state is process-wide: a test that leaves an edit open spoils the next.
        EXPECT_TRUE(EditIsClosed<Linear>()) << "a linear gradient edit was left open";
        EXPECT_TRUE(EditIsClosed<Radial>()) << "a radial gradient edit was left open";
        Radial::Terminate();
        Linear::Terminate();
        KcPlTest::TearDown();
    }
};

// Adds nothing to the fixture; it exists so that each typed test is instantiated once for the
// linear and once for the radial brush, as TypeParam.
template <class B>
class KcPlGradientEachTest : public KcPlGradientTest {};
typedef ::testing::Types<Linear, Radial> KcPlGradientClasses;
TYPED_TEST_SUITE(KcPlGradientEachTest, KcPlGradientClasses);

TEST_F(KcPlGradientTest, RegisteredUnderTheBrushWithCreationStubs)
{
    for (int type : {Linear::GetClassType(), Radial::GetClassType()}) {
        EXPECT_TRUE(KcOglNode::IsTypeValid(type));
        EXPECT_EQ(KcOglNode::GetParentType(type), KcPlBrush::GetClassType());
        EXPECT_NE(KcOglNode::GetCreateFunction(type), nullptr);
    }
    EXPECT_EQ(KcOglNode::FindType("KcPlLinearGradientBrush"), Linear::GetClassType());
    EXPECT_EQ(KcOglNode::FindType("KcPlRadialGradientBrush"), Radial::GetClassType());
    EXPECT_TRUE(Linear::IsInitialised());
    EXPECT_TRUE(Radial::IsInitialised());
    // Read against the brush base, a gradient record yields its own class.
    KcUAutoRefPtr<Radial> radial = FullRadial();
    KcUWriteStream out;
    KcOglNode::Write(&out, radial.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    // The expected class given here is the base, and the record's name has to select the derived
    // class. The dynamic cast then proves that a radial brush was created and not merely some
    // brush.
    KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlBrush::GetClassType()));
    EXPECT_TRUE(dynamic_cast<Radial*>(read.GetPtr()));
}

// The layout test writes a fresh radial brush and expects these same values in bytes, so a changed
// default must be changed in both places. The points are readable from the start, whereas the
// transform and the stop list are null until set.
TEST_F(KcPlGradientTest, FreshBrushesHaveTheirDefaults)
{
    KcUAutoRefPtr<Linear> linear = New<Linear>();
    EXPECT_EQ(linear->GetTransform(), nullptr);
    EXPECT_EQ(linear->GetOpacityFactor(), 1.0);
    EXPECT_EQ((*linear->GetStartPoint())[0], 0.0);
    EXPECT_EQ((*linear->GetStartPoint())[1], 0.0);
    EXPECT_EQ((*linear->GetEndPoint())[0], 0.0);
    EXPECT_EQ((*linear->GetEndPoint())[1], 0.0);
    EXPECT_EQ(linear->GetOffsetColors(), nullptr);
    EXPECT_EQ(linear->GetSpreadMethod(), 2);
    EXPECT_EQ(linear->GetBrushType(), 3);
    EXPECT_FALSE(linear->IsTransparent());

    KcUAutoRefPtr<Radial> radial = New<Radial>();
    EXPECT_EQ(radial->GetTransform(), nullptr);
    EXPECT_EQ(radial->GetOpacityFactor(), 1.0);
    EXPECT_EQ((*radial->GetCenterPoint())[0], 0.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[1], 0.0);
    EXPECT_EQ(radial->GetMajorRadius(), 0.0);
    EXPECT_EQ(radial->GetMinorRadius(), 0.0);
    EXPECT_EQ(radial->GetOffsetColors(), nullptr);
    EXPECT_EQ(radial->GetSpreadMethod(), 2);
    EXPECT_EQ(radial->GetBrushType(), 4);
    EXPECT_FALSE(radial->IsTransparent());
}

TYPED_TEST(KcPlGradientEachTest, OpacityFactorKeptOnlyWithinZeroToOne)
{
    // The value passed to the setter, and the factor expected afterwards.
    struct Row {
        double value;
        double kept;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both ends of the range are accepted. A rejected value leaves the earlier 0.3 in place
    // instead of being clamped: 1.0000001 gives 0.3, not 1.0. Since -0.0 == 0.0, that row does not
    // check the sign.
    const Row rows[] = {{0.5, 0.5},  {0.0, 0.0},        {1.0, 1.0},  {-0.0, -0.0},
                        {-0.1, 0.3}, {1.0000001, 0.3}, {nan, 0.3}, {inf, 0.3}};
    for (const Row& row : rows) {
        KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
        // A starting value that is neither the default nor one of the inputs, so a refused call
        // can be told from one that resets the factor.
        brush->SetOpacityFactor(0.3);
        brush->SetOpacityFactor(row.value);
        EXPECT_EQ(brush->GetOpacityFactor(), row.kept) << row.value;
    }
}

TYPED_TEST(KcPlGradientEachTest, TransparentOnlyBelowFullOpacity)
{
    // Every stop fully transparent: only the opacity factor counts.
    struct Row {
        double opacity;
        bool transparent;
    };
    // Even 0.9999999 counts as transparent; there is no tolerance just below 1. At exactly 1.0 the
    // brush is opaque although both of its stops have alpha 0.
    const Row rows[] = {{1.0, false}, {0.5, true}, {0.0, true}, {0.9999999, true}};
    for (const Row& row : rows) {
        KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
        BuildStops(brush.GetPtr(), {{0, KcPlColor(0, 0, 0, 0)}, {1, KcPlColor(9, 9, 9, 0)}});
        brush->SetOpacityFactor(row.opacity);
        EXPECT_EQ(brush->IsTransparent(), row.transparent) << row.opacity;
    }
}

TYPED_TEST(KcPlGradientEachTest, TransformCopiedAndNullIgnored)
{
    KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
    // Null on a fresh brush must not create a transform, and null on a brush that has one, further
    // down, must not remove it.
    brush->SetTransform(nullptr);
    EXPECT_EQ(brush->GetTransform(), nullptr);
    double values[9];
    std::memcpy(values, kMatrix, sizeof(values));
    brush->SetTransform(values);
    values[6] = 99; // the brush holds its own copy
    ASSERT_NE(brush->GetTransform(), nullptr);
    EXPECT_EQ(std::memcmp(*brush->GetTransform(), kMatrix, sizeof(kMatrix)), 0);
    brush->SetTransform(nullptr);
    ASSERT_NE(brush->GetTransform(), nullptr);
    // The source array holds 99 here by now, so 10 shows both that the values were copied and that
    // the second null call left them alone.
    EXPECT_EQ((*brush->GetTransform())[6], 10.0);
}

TEST_F(KcPlGradientTest, PointsAndRadiiStoredUnchanged)
{
    KcUAutoRefPtr<Linear> linear = FullLinear();
    EXPECT_EQ((*linear->GetStartPoint())[0], 1.5);
    EXPECT_EQ((*linear->GetStartPoint())[1], -2.5);
    EXPECT_EQ((*linear->GetEndPoint())[0], 100.25);
    EXPECT_EQ((*linear->GetEndPoint())[1], 7.0);
    // A null point is ignored and the former coordinates stay, as the two checks after these calls
    // show.
    linear->SetStartPoint(nullptr);
    linear->SetEndPoint(nullptr);
    EXPECT_EQ((*linear->GetStartPoint())[0], 1.5);
    EXPECT_EQ((*linear->GetEndPoint())[1], 7.0);

    KcUAutoRefPtr<Radial> radial = FullRadial();
    EXPECT_EQ((*radial->GetCenterPoint())[0], 3.0);
    EXPECT_EQ((*radial->GetCenterPoint())[1], 4.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[0], -5.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[1], 6.5);
    EXPECT_EQ(radial->GetMajorRadius(), 12.5);
    // Radii are not checked or clamped by the setter, so a negative one is returned as given.
    EXPECT_EQ(radial->GetMinorRadius(), -0.5);
    radial->SetCenterPoint(nullptr);
    radial->SetGradientOriginPoint(nullptr);
    EXPECT_EQ((*radial->GetCenterPoint())[1], 4.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[0], -5.0);
}

TYPED_TEST(KcPlGradientEachTest, StopEditOnOneBrush)
{
    // One call on the brush; the offset matters only for 'C'.
    struct Step {
        char op; // 'B' begin, 'C' a stop at the offset, 'E' end
        double offset;
    };
    // A sequence of calls and the state expected after it: whether a list exists, its offsets in
    // order, and whether the class's edit is still open.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        bool has_list;
        std::vector<double> offsets;
        bool open_after;
    };
    // Two rules explain these rows. An end call with fewer than two stops does not close the edit,
    // so a later stop and end can still complete it. A begin on a brush that already has a list is
    // refused, so in that row 0.3 arrives with no edit open and is dropped, leaving 0.1 and 0.2.
    const Row rows[] = {
        {"begin, two stops, end", {{'B', 0}, {'C', 0.2}, {'C', 0.8}, {'E', 0}}, true,
         {0.2, 0.8}, false},
        {"one stop: the end leaves the edit open", {{'B', 0}, {'C', 0.5}, {'E', 0}}, true,
         {0.5}, true},
        {"a second stop and end close it",
         {{'B', 0}, {'C', 0.5}, {'E', 0}, {'C', 0.7}, {'E', 0}}, true, {0.5, 0.7}, false},
        {"no stops: the end leaves the edit open", {{'B', 0}, {'E', 0}}, true, {}, true},
        {"stops and end without a begin", {{'C', 0.1}, {'C', 0.2}, {'E', 0}}, false, {}, false},
        {"a second begin on a brush with a list",
         {{'B', 0}, {'C', 0.1}, {'C', 0.2}, {'E', 0}, {'B', 0}, {'C', 0.3}, {'E', 0}}, true,
         {0.1, 0.2}, false},
        {"stops after the edit closed",
         {{'B', 0}, {'C', 0}, {'C', 1}, {'E', 0}, {'C', 2}, {'E', 0}}, true, {0, 1}, false},
        {"offsets kept in call order, any value",
         {{'B', 0}, {'C', 0.8}, {'C', 0.2}, {'C', 1.5}, {'C', -3}, {'E', 0}}, true,
         {0.8, 0.2, 1.5, -3}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
        for (const Step& step : row.steps) {
            if (step.op == 'B')
                brush->OffsetColorsBegin();
            else if (step.op == 'C')
                AddStop(brush.GetPtr(), step.offset);
            else
                brush->OffsetColorsEnd();
        }
        // Checked apart from the offsets, because an absent list and an empty one both yield no
        // offsets.
        EXPECT_EQ(brush->GetOffsetColors() != nullptr, row.has_list);
        std::vector<double> offsets;
        for (const Stop& s : StopsOf(brush.GetPtr()))
            offsets.push_back(s.offset);
        EXPECT_EQ(offsets, row.offsets);
        EXPECT_EQ(!EditIsClosed<TypeParam>(), row.open_after);
        // Two more stops are enough even when the list is still empty, so this end call always
        // closes the edit before the next row's fresh brush begins one.
        if (row.open_after) {
            AddStop(brush.GetPtr(), 8);
            AddStop(brush.GetPtr(), 9);
            brush->OffsetColorsEnd();
        }
    }
}

TYPED_TEST(KcPlGradientEachTest, StopsKeepTheirColoursAndOddOffsets)
{
    KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    brush->OffsetColorsBegin();
    brush->OffsetColor(0.25, 1, 2, 3, 4);
    // A NaN offset is stored like any other value, and the high channel values would expose a
    // channel narrowed to a signed byte.
    brush->OffsetColor(nan, 255, 254, 253, 0);
    brush->OffsetColor(-0.0, 9, 8, 7, 6);
    brush->OffsetColorsEnd();
    const KcPlOffsetColorList* list = brush->GetOffsetColors();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetColor(0), KcPlColor(1, 2, 3, 4));
    EXPECT_EQ(list->GetColor(1), KcPlColor(255, 254, 253, 0));
    EXPECT_EQ(list->GetColor(2), KcPlColor(9, 8, 7, 6));
    // A NaN compares unequal to itself and -0.0 compares equal to 0.0, so neither could be
    // confirmed with a plain equality check.
    EXPECT_TRUE(std::isnan(list->GetOffset(1)));
    EXPECT_TRUE(std::signbit(list->GetOffset(2)));
    // Outside the list: offset 0 and opaque black.
    EXPECT_EQ(list->GetOffset(-1), 0.0);
    EXPECT_EQ(list->GetOffset(3), 0.0);
    EXPECT_EQ(list->GetColor(3), KcPlColor());
}

TYPED_TEST(KcPlGradientEachTest, OneOpenEditPerClassAcrossItsBrushes)
{
    KcUAutoRefPtr<TypeParam> owner = New<TypeParam>(), other = New<TypeParam>();
    owner->OffsetColorsBegin();
    AddStop(owner.GetPtr(), 0.1);
    // The other brush can neither begin nor, without a list, take stops or end the edit.
    other->OffsetColorsBegin();
    AddStop(other.GetPtr(), 0.5);
    other->OffsetColorsEnd();
    EXPECT_EQ(other->GetOffsetColors(), nullptr);
    AddStop(owner.GetPtr(), 0.9);
    // The refused calls on the other brush must not have closed the owner's edit.
    EXPECT_FALSE(EditIsClosed<TypeParam>());
    owner->OffsetColorsEnd();
    // The owner's 0.1 and 0.9 only; the 0.5 offered to the other brush must not have landed in
    // this list.
    EXPECT_EQ(StopsOf(owner.GetPtr()).size(), 2u);
    EXPECT_TRUE(EditIsClosed<TypeParam>());
    // Closed again, the other brush may begin.
    BuildStops(other.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
    EXPECT_EQ(StopsOf(other.GetPtr()).size(), 2u);

    // While an edit is open, stops go to any brush of the class that already has a list, and
    // that brush's end closes the class's edit.
    KcUAutoRefPtr<TypeParam> open = New<TypeParam>();
    open->OffsetColorsBegin();
    AddStop(open.GetPtr(), 0.3);
    // This brush did not open the edit, but it has a list from before, and that is all the stop
    // call needs besides an open edit. It goes from two stops to three.
    AddStop(other.GetPtr(), 2.0);
    other->OffsetColorsEnd();
    EXPECT_EQ(StopsOf(other.GetPtr()).size(), 3u);
    EXPECT_TRUE(EditIsClosed<TypeParam>());
    // The edit was closed by the other brush, so this stop is dropped and the brush that opened
    // the edit stays at one stop for good: its list exists, so it cannot begin again.
    AddStop(open.GetPtr(), 0.4);
    EXPECT_EQ(StopsOf(open.GetPtr()).size(), 1u);
}

TEST_F(KcPlGradientTest, EachClassHasItsOwnEdit)
{
    // Runs both ways round, since an edit wrongly shared between the classes might show in one
    // direction only.
    for (bool linear_open : {true, false}) {
        SCOPED_TRACE(linear_open ? "linear edit open" : "radial edit open");
        KcUAutoRefPtr<Linear> linear = New<Linear>();
        KcUAutoRefPtr<Radial> radial = New<Radial>();
        if (linear_open) {
            linear->OffsetColorsBegin();
            // A full radial edit opens and closes while the linear one stays open. Were the state
            // shared, this begin would be refused and the radial brush would have no stops.
            BuildStops(radial.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
            EXPECT_EQ(StopsOf(radial.GetPtr()).size(), 2u);
            EXPECT_TRUE(EditIsClosed<Radial>());
            EXPECT_FALSE(EditIsClosed<Linear>());
            // Closes the edit opened above, as the teardown requires. The list is still empty, so
            // both stops are needed.
            BuildStops(linear.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
        } else {
            radial->OffsetColorsBegin();
            BuildStops(linear.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
            EXPECT_EQ(StopsOf(linear.GetPtr()).size(), 2u);
            EXPECT_TRUE(EditIsClosed<Linear>());
            EXPECT_FALSE(EditIsClosed<Radial>());
            BuildStops(radial.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
        }
        // The begin call was refused on the already-begun brush; the stops went in.
        EXPECT_EQ(StopsOf(linear.GetPtr()).size(), 2u);
        EXPECT_EQ(StopsOf(radial.GetPtr()).size(), 2u);
    }
}

TYPED_TEST(KcPlGradientEachTest, ReadingWhileAnEditIsOpenProducesTheStopsRead)
{
    // Built before the owner begins, because a begin during the owner's edit would be refused and
    // there would be no stops to compare.
    const KcUAutoRefPtr<TypeParam> full = Full<TypeParam>();
    KcUAutoRefPtr<TypeParam> owner = New<TypeParam>();
    owner->OffsetColorsBegin();
    AddStop(owner.GetPtr(), 0.1);
    // The reader has to fill the stop list without going through the begin call, which would be
    // refused while the owner's edit is open.
    KcUAutoRefPtr<TypeParam> read = KcPlRoundTrip(full.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(StopsOf(read.GetPtr()), StopsOf(full.GetPtr()));
    EXPECT_TRUE(read->Equals(full.GetPtr()));
    // The edit goes on undisturbed.
    EXPECT_FALSE(EditIsClosed<TypeParam>());
    AddStop(owner.GetPtr(), 0.2);
    owner->OffsetColorsEnd();
    EXPECT_EQ(StopsOf(owner.GetPtr()).size(), 2u);
    EXPECT_TRUE(EditIsClosed<TypeParam>());
}

TYPED_TEST(KcPlGradientEachTest, ReadingAOneStopBrushOpensNoEdit)
{
    // A brush with one stop, its edit then closed from another brush.
    KcUAutoRefPtr<TypeParam> closer = Finished<TypeParam>();
    KcUAutoRefPtr<TypeParam> single = New<TypeParam>();
    single->OffsetColorsBegin();
    AddStop(single.GetPtr(), 0.5, KcPlColor(7, 7, 7, 7));
    // An end call on the single brush would not close the edit with one stop. Ending it from
    // another brush gives a one-stop brush with no edit open, which is the state to be written and
    // read.
    CloseEditWith(closer.GetPtr());
    ASSERT_TRUE(EditIsClosed<TypeParam>());

    KcUAutoRefPtr<TypeParam> read = KcPlRoundTrip(single.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(StopsOf(read.GetPtr()), (Stops{{0.5, KcPlColor(7, 7, 7, 7)}}));
    // Had the reader used the normal begin and end calls, a one-stop list would have left an edit
    // open here.
    EXPECT_TRUE(EditIsClosed<TypeParam>());

    // Nor does reading one brush or another close an edit open elsewhere.
    KcUAutoRefPtr<TypeParam> owner = New<TypeParam>();
    owner->OffsetColorsBegin();
    // Made while the owner's edit is open, so its begin is refused and it carries no stop list.
    // The loop thus reads one brush with a single stop and one with none.
    const KcUAutoRefPtr<TypeParam> full = Full<TypeParam>();
    for (const TypeParam* original : {single.GetPtr(), full.GetPtr()}) {
        KcUAutoRefPtr<TypeParam> again = KcPlRoundTrip(original);
        ASSERT_TRUE(again.IsNonNull());
        EXPECT_EQ(StopsOf(again.GetPtr()), StopsOf(original));
        EXPECT_FALSE(EditIsClosed<TypeParam>());
    }
    // The owner still has an empty list. Its second begin is refused, the two stops go in and the
    // end closes the edit.
    BuildStops(owner.GetPtr(), {{0, KcPlColor()}, {1, KcPlColor()}});
    EXPECT_EQ(StopsOf(owner.GetPtr()).size(), 2u);
    EXPECT_TRUE(EditIsClosed<TypeParam>());
}

TYPED_TEST(KcPlGradientEachTest, RoundTripsThroughMemoryAndFile)
{
    const KcUAutoRefPtr<TypeParam> full = Full<TypeParam>();
    // Covers the absent transform and the absent stop list, which must come back as null and not
    // as an identity matrix or an empty list.
    const KcUAutoRefPtr<TypeParam> fresh = New<TypeParam>();
    for (const TypeParam* original : {full.GetPtr(), fresh.GetPtr()}) {
        KcUAutoRefPtr<TypeParam> from_memory = KcPlRoundTrip(original);
        // One file a class: the two instances of this test may run at once.
        const std::string file =
            std::string(KcOglNode::GetTypeName(TypeParam::GetClassType())) + ".kcn";
        KcUAutoRefPtr<TypeParam> from_file = KcPlRoundTripFile(original, file);
        for (const TypeParam* read : {from_memory.GetPtr(), from_file.GetPtr()}) {
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(read->Equals(original));
            EXPECT_EQ(StopsOf(read), StopsOf(original));
            EXPECT_EQ(read->GetOpacityFactor(), original->GetOpacityFactor());
            EXPECT_EQ(read->GetSpreadMethod(), original->GetSpreadMethod());
            EXPECT_EQ(read->GetTransform() != nullptr, original->GetTransform() != nullptr);
            EXPECT_EQ(read->GetOffsetColors() != nullptr,
                      original->GetOffsetColors() != nullptr);
            // Writing the copy again and comparing bytes also catches a difference that Equals
            // might overlook.
            EXPECT_EQ(ContentsOf(read, NameOf<TypeParam>()),
                      ContentsOf(original, NameOf<TypeParam>()));
        }
    }
}

// Compares with literal values and not through Equals, so a field missing from both the reader and
// the comparison cannot go unnoticed.
TEST_F(KcPlGradientTest, ReadBackFieldByField)
{
    KcUAutoRefPtr<Linear> linear = KcPlRoundTrip(FullLinear().GetPtr());
    ASSERT_TRUE(linear.IsNonNull());
    ASSERT_NE(linear->GetTransform(), nullptr);
    EXPECT_EQ(std::memcmp(*linear->GetTransform(), kMatrix, sizeof(kMatrix)), 0);
    EXPECT_EQ(linear->GetOpacityFactor(), 0.75);
    EXPECT_EQ((*linear->GetStartPoint())[0], 1.5);
    EXPECT_EQ((*linear->GetStartPoint())[1], -2.5);
    EXPECT_EQ((*linear->GetEndPoint())[0], 100.25);
    EXPECT_EQ((*linear->GetEndPoint())[1], 7.0);
    EXPECT_EQ(StopsOf(linear.GetPtr()), (Stops{{0.8, KcPlColor(10, 20, 30, 40)},
                                               {0.2, KcPlColor(50, 60, 70, 80)},
                                               {1.5, KcPlColor(90, 100, 110, 0)}}));
    EXPECT_EQ(linear->GetSpreadMethod(), 7);

    KcUAutoRefPtr<Radial> radial = KcPlRoundTrip(FullRadial().GetPtr());
    ASSERT_TRUE(radial.IsNonNull());
    ASSERT_NE(radial->GetTransform(), nullptr);
    EXPECT_EQ(std::memcmp(*radial->GetTransform(), kMatrix, sizeof(kMatrix)), 0);
    EXPECT_EQ(radial->GetOpacityFactor(), 0.25);
    EXPECT_EQ((*radial->GetCenterPoint())[0], 3.0);
    EXPECT_EQ((*radial->GetCenterPoint())[1], 4.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[0], -5.0);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[1], 6.5);
    EXPECT_EQ(radial->GetMajorRadius(), 12.5);
    EXPECT_EQ(radial->GetMinorRadius(), -0.5);
    EXPECT_EQ(StopsOf(radial.GetPtr()),
              (Stops{{0.0, KcPlColor(1, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}}));
    EXPECT_EQ(radial->GetSpreadMethod(), 0);
}

TEST_F(KcPlGradientTest, PersistedLayoutsByteForByte)
{
    // Both layouts start with the transform block: the node base writes no bytes, and the
    // linear gradient does not even go through it.
    KcUWriteStream linear;
    // The flag says that nine transform Floats follow; when it is false they are left out
    // entirely, as in the radial case below.
    linear.WriteBoolean(true);
    for (double v : kMatrix)
        linear.WriteFloat(v);
    for (double v : {0.75, 1.5, -2.5, 100.25, 7.0})
        linear.WriteFloat(v);
    // The count comes first, then 8 + 4 = 12 bytes per stop, and the spread method last. The whole
    // linear payload is 1 + 72 + 40 + 4 + 36 + 4 = 157 bytes.
    linear.WriteNat32(3);
    const Stops linear_stops = {{0.8, KcPlColor(10, 20, 30, 40)},
                                {0.2, KcPlColor(50, 60, 70, 80)},
                                {1.5, KcPlColor(90, 100, 110, 0)}};
    for (const Stop& s : linear_stops) {
        linear.WriteFloat(s.offset);
        for (uint8_t b : {s.color.Red(), s.color.Green(), s.color.Blue(), s.color.Alpha()})
            linear.WriteNat8(b);
    }
    linear.WriteEnum(7);
    EXPECT_EQ(ContentsOf(FullLinear().GetPtr(), NameOf<Linear>()), PayloadOf(linear));

    KcUWriteStream radial;
    // A fresh radial brush: no transform, opacity 1, six zero values for points and radii, no
    // stops and spread method 2. That an absent list is written as count 0 is fixed here too.
    radial.WriteBoolean(false);
    for (double v : {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0})
        radial.WriteFloat(v);
    radial.WriteNat32(0);
    radial.WriteEnum(2);
    EXPECT_EQ(ContentsOf(New<Radial>().GetPtr(), NameOf<Radial>()), PayloadOf(radial));
    EXPECT_EQ(PayloadOf(radial).size(), 1u + 7 * 8 + 4 + 4);

    // The documented example, as literal bytes.
    KcUAutoRefPtr<Linear> example = New<Linear>();
    const double end[2] = {1, 0};
    example->SetEndPoint(end);
    example->OffsetColorsBegin();
    AddStop(example.GetPtr(), 0.5, KcPlColor(10, 20, 30, 255));
    example->OffsetColorsEnd(); // one stop: still open, closed below
    // The false transform flag, then the opacity 1.0 as an eight-byte double with its lowest byte
    // first.
    std::vector<uint8_t> bytes = {0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    // The start point, two zero doubles.
    bytes.insert(bytes.end(), 16, 0);
    // The end point 1.0 and 0.0, then the stop count 1 in four bytes, lowest byte first.
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})
        bytes.push_back(b);
    // The offset 0.5, the channels 10, 20, 30 and 255 in hexadecimal, and the spread method 2 in
    // four bytes.
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0x0A, 0x14, 0x1E, 0xFF, 2, 0, 0, 0})
        bytes.push_back(b);
    EXPECT_EQ(ContentsOf(example.GetPtr(), NameOf<Linear>()), bytes);
    // Comes after the comparison, because it changes the record; the second stop lets the end call
    // close the edit.
    AddStop(example.GetPtr(), 0.75);
    example->OffsetColorsEnd();
}

TYPED_TEST(KcPlGradientEachTest, EqualityComparesTheSharedFields)
{
    // The settings for the brush compared with the base, and whether the two should be equal.
    struct Row {
        const char* name;
        bool transform;
        double opacity;
        Stops stops;
        int spread;
        bool equal;
    };
    const Stops two = {{0.0, KcPlColor(1, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}};
    Stops three = two;
    three.push_back({2.0, KcPlColor(5, 6, 7, 8)});
    // Apart from the first, each row departs from the base in one setting only, so a failure names
    // the field that was not compared.
    const Row rows[] = {
        {"equal fields, other objects", true, 0.5, two, 2, true},
        {"transform on one side only", false, 0.5, two, 2, false},
        {"opacity", true, 0.25, two, 2, false},
        {"one stop more", true, 0.5, three, 2, false},
        {"no stop list on one side", true, 0.5, {}, 2, false},
        {"spread method", true, 0.5, two, 1, false},
    };
    auto make = [](bool transform, double opacity, const Stops& stops, int spread) {
        KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
        if (transform)
            brush->SetTransform(kMatrix);
        brush->SetOpacityFactor(opacity);
        // An empty row means no list at all. Calling BuildStops with no stops would create an
        // empty list and leave the edit open, which would spoil the brushes made after it.
        if (!stops.empty())
            BuildStops(brush.GetPtr(), stops);
        brush->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(spread));
        return brush;
    };
    const KcUAutoRefPtr<TypeParam> base = make(true, 0.5, two, 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const KcUAutoRefPtr<TypeParam> other = make(row.transform, row.opacity, row.stops,
                                                    row.spread);
        // Asked in both directions, since a missing transform or a shorter list could be handled
        // properly from one side and not from the other.
        EXPECT_EQ(base->Equals(other.GetPtr()) != 0, row.equal);
        EXPECT_EQ(other->Equals(base.GetPtr()) != 0, row.equal);
        // The brush base compares classes only.
        EXPECT_TRUE(static_cast<const KcPlBrush&>(*base) == *other);
    }
}

TEST_F(KcPlGradientTest, EqualityOfShapesAndStops)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Differs from kMatrix in element 7 only, -20.5 against -20.
    const double other_matrix[9] = {2, 0.5, 0, -0.25, 3, 0, 10, -20.5, 1};
    // The first point equals the start point of the full linear brush, and the second differs from
    // it in y alone. Used as an end point, centre or origin, each differs from what the full brush
    // holds there.
    const double p[2] = {1.5, -2.5};
    const double q[2] = {1.5, -2.25};
    typedef std::function<void(Linear*)> LinearChange;
    const std::pair<const char*, LinearChange> linear_rows[] = {
        {"transform value", [&](Linear* b) { b->SetTransform(other_matrix); }},
        {"start point", [&](Linear* b) { b->SetStartPoint(q); }},
        {"end point", [&](Linear* b) { b->SetEndPoint(p); }},
    };
    for (const auto& row : linear_rows) {
        SCOPED_TRACE(row.first);
        KcUAutoRefPtr<Linear> a = FullLinear(), b = FullLinear();
        row.second(b.GetPtr());
        EXPECT_FALSE(a->Equals(b.GetPtr()));
    }
    typedef std::function<void(Radial*)> RadialChange;
    const std::pair<const char*, RadialChange> radial_rows[] = {
        {"centre", [&](Radial* b) { b->SetCenterPoint(q); }},
        {"gradient origin", [&](Radial* b) { b->SetGradientOriginPoint(p); }},
        {"major radius", [](Radial* b) { b->SetMajorRadius(12.75); }},
        {"minor radius", [](Radial* b) { b->SetMinorRadius(0.5); }},
        {"NaN radius", [&](Radial* b) { b->SetMajorRadius(nan); }},
    };
    for (const auto& row : radial_rows) {
        SCOPED_TRACE(row.first);
        KcUAutoRefPtr<Radial> a = FullRadial(), b = FullRadial();
        row.second(b.GetPtr());
        EXPECT_FALSE(a->Equals(b.GetPtr()));
        // A NaN never equals anything, not even a NaN.
        row.second(a.GetPtr());
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, std::string(row.first) != "NaN radius");
    }

    // Stop lists: offsets and each colour channel count; an absent list differs from an empty
    // one.
    const Stops base = {{0.0, KcPlColor(1, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}};
    // Each row alters one value of the base list, except the last, which swaps the two stops:
    // order counts even though the set of stops is the same.
    const std::pair<const char*, Stops> stop_rows[] = {
        {"offset", {{0.0, KcPlColor(1, 2, 3, 4)}, {0.5, KcPlColor(5, 6, 7, 8)}}},
        {"red", {{0.0, KcPlColor(9, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}}},
        {"green", {{0.0, KcPlColor(1, 9, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}}},
        {"blue", {{0.0, KcPlColor(1, 2, 9, 4)}, {1.0, KcPlColor(5, 6, 7, 8)}}},
        {"alpha", {{0.0, KcPlColor(1, 2, 3, 4)}, {1.0, KcPlColor(5, 6, 7, 9)}}},
        {"order", {{1.0, KcPlColor(5, 6, 7, 8)}, {0.0, KcPlColor(1, 2, 3, 4)}}},
    };
    for (const auto& row : stop_rows) {
        SCOPED_TRACE(row.first);
        // The third brush has equal stops in a list of its own, so equality has to come from the
        // contents and not from a shared list pointer.
        KcUAutoRefPtr<Linear> a = New<Linear>(), b = New<Linear>(), c = New<Linear>();
        BuildStops(a.GetPtr(), base);
        BuildStops(b.GetPtr(), row.second);
        BuildStops(c.GetPtr(), base);
        EXPECT_FALSE(a->Equals(b.GetPtr()));
        EXPECT_TRUE(a->Equals(c.GetPtr()));
    }
    // The closing brush must be finished before the empty one begins. It then ends that edit,
    // which leaves a list with no stops and no edit open; an end call on the empty brush itself
    // would not close it.
    KcUAutoRefPtr<Linear> absent = New<Linear>(), empty = New<Linear>();
    KcUAutoRefPtr<Linear> closer = Finished<Linear>();
    empty->OffsetColorsBegin();
    CloseEditWith(closer.GetPtr());
    ASSERT_NE(empty->GetOffsetColors(), nullptr);
    EXPECT_FALSE(absent->Equals(empty.GetPtr()));
    EXPECT_TRUE(absent->Equals(New<Linear>().GetPtr()));
}

TYPED_TEST(KcPlGradientEachTest, DamagedStopCountAllocatesNothing)
{
    KcUWriteStream contents;
    contents.WriteBoolean(false);
    for (int i = 0; i < ScalarCount<TypeParam>(); ++i)
        contents.WriteFloat(0.5);
    // The largest 32-bit count would need about 51 GB at 12 bytes a stop, while only the four
    // bytes of the spread method follow. The reader has to compare the count with what remains
    // before it allocates.
    contents.WriteNat32(0xFFFFFFFFu);
    contents.WriteEnum(2);

    // Read directly: the count is refused before any list is made.
    KcUAutoRefPtr<typename ProbeOf<TypeParam>::Type> probe(new typename ProbeOf<TypeParam>::Type());
    // Taken after the probe and the contents exist, so that a difference later on can only come
    // from the read.
    const size_t blocks = KcUMemory::GetLiveBlocks();
    KcUReadStream direct(contents.GetData(), contents.GetSize());
    probe->ReadContents(&direct);
    EXPECT_EQ(direct.GetErrorCode(), KCU_STREAM_ERROR_TOO_LARGE);
    EXPECT_EQ(probe->GetOffsetColors(), nullptr);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);

    // As a record: that record reads as null and the stream goes on with the next one.
    KcUWriteStream out;
    WriteRecord(&out, NameOf<TypeParam>(), contents);
    KcUAutoRefPtr<TypeParam> next = Full<TypeParam>();
    KcOglNode::Write(&out, next.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> damaged(KcOglNode::ReadChecked(&in, TypeParam::GetClassType()));
    EXPECT_TRUE(damaged.IsNull());
    // The error belongs to the one record. The outer stream must stay usable, or the intact brush
    // after it could not be read.
    EXPECT_FALSE(in.IsError());
    KcUAutoRefPtr<KcOglNode> after(KcOglNode::ReadChecked(&in, TypeParam::GetClassType()));
    ASSERT_TRUE(after.IsNonNull());
    EXPECT_TRUE(after->Equals(next.GetPtr()));
}

TYPED_TEST(KcPlGradientEachTest, ACountThatFitsIsReadInFull)
{
    // Two stops announced and present, then the stream ends before the spread method: the
    // stops read are kept, the stream is failed.
    KcUWriteStream contents;
    contents.WriteBoolean(false);
    for (int i = 0; i < ScalarCount<TypeParam>(); ++i)
        contents.WriteFloat(0.5);
    // Two stops need 2 * 12 = 24 bytes, exactly what remains in the stream, so the count check
    // must accept a count that fits with nothing to spare.
    contents.WriteNat32(2);
    for (double offset : {0.25, 0.75}) {
        contents.WriteFloat(offset);
        for (uint8_t b : {1, 2, 3, 4})
            contents.WriteNat8(b);
    }
    KcUAutoRefPtr<typename ProbeOf<TypeParam>::Type> probe(new typename ProbeOf<TypeParam>::Type());
    KcUReadStream in(contents.GetData(), contents.GetSize());
    probe->ReadContents(&in);
    // The failure comes from the missing spread method, not from the count, so the error is the
    // truncated kind and not the too-large one used for a refused count.
    EXPECT_EQ(in.GetErrorCode(), KCU_STREAM_ERROR_TRUNCATED);
    EXPECT_EQ(StopsOf(probe.GetPtr()),
              (Stops{{0.25, KcPlColor(1, 2, 3, 4)}, {0.75, KcPlColor(1, 2, 3, 4)}}));
}

TYPED_TEST(KcPlGradientEachTest, TruncatedAtEveryLengthReadsAsNull)
{
    const KcUAutoRefPtr<TypeParam> full = Full<TypeParam>();
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    // Starts with a bare stream header and no record, and stops one byte short of the full stream,
    // so each cut, wherever it falls in the record, must give null and a failed stream.
    for (size_t size = KCU_STREAM_HEADER_SIZE; size < bytes.size(); ++size) {
        KcUReadStream in(bytes.data(), size);
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, TypeParam::GetClassType()));
        EXPECT_TRUE(read.IsNull()) << size;
        EXPECT_TRUE(in.IsError()) << size;
    }
    // Many of those reads broke off among the stops, and none may have left an edit open.
    EXPECT_TRUE(EditIsClosed<TypeParam>());
}

TYPED_TEST(KcPlGradientEachTest, CreationStubAndStopListFailCleanlyWithoutMemory)
{
    // The next allocation fails; passing 0 afterwards turns the failure off again, before anything
    // else needs memory.
    KcUMemory::FailNthAllocation(1);
    void* node = KcOglNode::GetCreateFunction(TypeParam::GetClassType())(nullptr, 0);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(node, nullptr);

    // Without memory for the list no edit is opened.
    KcUAutoRefPtr<TypeParam> brush = New<TypeParam>();
    KcUMemory::FailNthAllocation(1);
    brush->OffsetColorsBegin();
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(brush->GetOffsetColors(), nullptr);
    // Had the edit been marked open before the list was obtained, there would be an open edit and
    // no list on this brush to end it with.
    EXPECT_TRUE(EditIsClosed<TypeParam>());
    // A stop that cannot be stored is dropped; the edit goes on.
    brush->OffsetColorsBegin();
    // Set after a successful begin, so that it is storing the stop that fails and not creating the
    // list. The lost 0.1 leaves 0.2 and 0.3, just enough for the end call to close the edit.
    KcUMemory::FailNthAllocation(1);
    AddStop(brush.GetPtr(), 0.1);
    KcUMemory::FailNthAllocation(0);
    AddStop(brush.GetPtr(), 0.2);
    AddStop(brush.GetPtr(), 0.3);
    brush->OffsetColorsEnd();
    EXPECT_EQ(StopsOf(brush.GetPtr()).size(), 2u);
}

TEST_F(KcPlGradientTest, OpacityThatIsNotANumberReadsAsTransparent)
{
    // The reader keeps the factor as stored; a NaN must not pass for opaque.
    KcUAutoRefPtr<KcPlLinearGradientBrush> brush(new KcPlLinearGradientBrush());
    KcUWriteStream out;
    KcOglNode::Write(&out, brush.GetPtr());
    std::vector<uint8_t> bytes = KcPlBytesOf(out);
    // No transform: the flag byte, then the factor. The record ends with 16 + 16 + 4 + 4 bytes.
    const size_t factor = bytes.size() - (8 + 16 + 16 + 4 + 4);
    // Guards the offset: the byte before the factor must be the false transform flag. If the
    // layout changes, the test should stop here and not patch some other field.
    ASSERT_EQ(bytes[factor - 1], 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t bits;
    std::memcpy(&bits, &nan, 8);
    // Stores the bits lowest byte first, as the stream does, whatever the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i)
        bytes[factor + i] = static_cast<uint8_t>(bits >> (8 * i));
    KcUReadStream in(bytes.data(), bytes.size());
    KcUAutoRefPtr<KcOglNode> read(
        KcOglNode::ReadChecked(&in, KcPlLinearGradientBrush::GetClassType()));
    ASSERT_TRUE(read.IsNonNull());
    auto* gradient = static_cast<KcPlLinearGradientBrush*>(read.GetPtr());
    EXPECT_TRUE(std::isnan(gradient->GetOpacityFactor()));
    // Comparisons with a NaN are false, so a check of the form factor < 1 would call this brush
    // opaque. The condition has to be put so that a failed comparison means transparent.
    EXPECT_TRUE(gradient->IsTransparent());
}
