#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlHatchBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcplot/KcPlPathStyle.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMatrix[9] = {0, 1, 0, -1, 0, 0, 5, 6, 1};

// A figure of one circle; figures of different radii differ.
KcPlPathFigure* Circle(double radius)
{
    KcPlCircleSegment* circle = new KcPlCircleSegment();
    circle->SetRadius(radius);
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(circle);
    return figure;
}

KcPlSolidColorBrush* Solid(unsigned char red)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(red, 2, 3, 255);
    return brush;
}

KcPlStroke* Stroke(double thickness, KcPlBrush* brush = nullptr)
{
    KcPlStroke* stroke = new KcPlStroke();
    stroke->SetConsistentThickness(thickness);
    stroke->SetBrush(brush);
    return stroke;
}

KcUAutoRefPtr<KcPlPathStyle> NewStyle()
{
    return KcUAutoRefPtr<KcPlPathStyle>(new KcPlPathStyle());
}

void SetClip(KcPlPathStyle* style, std::initializer_list<double> radii)
{
    KcURefPtrVector<KcPlPathFigure> figures;
    for (double r : radii)
        figures.PushBack(Circle(r));
    style->SetClipGeometry(figures);
}

// A style with every field away from its default.
KcUAutoRefPtr<KcPlPathStyle> FullStyle()
{
    KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
    style->SetFill(Solid(200));
    style->SetStroke(Stroke(2.5, Solid(9)));
    double matrix[9];
    std::memcpy(matrix, kMatrix, sizeof(matrix));
    style->SetTransform(matrix);
    style->SetOpacityFactor(0.25);
    style->SetOpacityMask(new KcPlVertexColorBrush());
    SetClip(style.GetPtr(), {1, 2, 3});
    return style;
}

// Opens a record of a fresh node's class by hand; returns where its length goes. The fresh
// node is written first, so that its class takes name index 0 in the writer's table as in the
// reader's and the records nested through the writer name their classes in step. Readers pass
// over it with SkipFresh.
size_t BeginRecord(KcUWriteStream& out, const KcOglNode* fresh)
{
    KcOglNode::Write(&out, fresh);
    out.WriteNat8(2);
    out.WriteNat32(0);
    const size_t at = out.Tell();
    out.WriteNat32(0);
    return at;
}

// Only the fresh record's name matters: below version 210 its newest layout reads as damaged.
void SkipFresh(KcUReadStream& in)
{
    KcUAutoRefPtr<KcOglNode> fresh(KcOglNode::ReadChecked(&in, KcOglNode::GetClassType()));
}

void EndRecord(KcUWriteStream& out, size_t at)
{
    out.PatchNat32(at, static_cast<uint32_t>(out.Tell() - at - 4));
}

KcPlPathStyle* ReadStyle(KcUReadStream& in)
{
    return static_cast<KcPlPathStyle*>(KcOglNode::ReadChecked(&in, KcPlPathStyle::GetClassType()));
}

const int32_t kSentinel = 0x5A5A5A5A;

} // namespace

class KcPlPathStyleTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlPathStyle::Initialise();
    }
    void TearDown() override
    {
        KcPlPathStyle::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlPathStyleTest, ComponentRegistersEveryBrushAndUndoesItExactly)
{
    struct Row {
        const char* name;
        std::function<int()> type;
        const char* parent;
        bool creatable;
    };
    const Row rows[] = {
        {"KcPlPathStyle", &KcPlPathStyle::GetClassType, nullptr, true},
        {"KcPlBrush", &KcPlBrush::GetClassType, nullptr, false},
        {"KcPlHatchPattern", &KcPlHatchBrush::KcPlHatchPattern::GetClassType, nullptr, true},
        {"KcPlHatchBrush", &KcPlHatchBrush::GetClassType, "KcPlBrush", true},
        {"KcPlImageBrush", &KcPlImageBrush::GetClassType, "KcPlBrush", true},
        {"KcPlLinearGradientBrush", &KcPlLinearGradientBrush::GetClassType, "KcPlBrush", true},
        {"KcPlRadialGradientBrush", &KcPlRadialGradientBrush::GetClassType, "KcPlBrush", true},
        {"KcPlSolidColorBrush", &KcPlSolidColorBrush::GetClassType, "KcPlBrush", true},
        {"KcPlVertexColorBrush", &KcPlVertexColorBrush::GetClassType, "KcPlBrush", true},
    };
    auto check_registered = [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const int type = row.type();
            ASSERT_TRUE(KcOglNode::IsTypeValid(type));
            EXPECT_EQ(KcOglNode::FindType(row.name), type);
            const int parent = row.parent ? KcOglNode::FindType(row.parent)
                                          : KcOglNode::GetClassType();
            EXPECT_EQ(KcOglNode::GetParentType(type), parent);
            EXPECT_EQ(KcOglNode::GetCreateFunction(type) != nullptr, row.creatable);
        }
    };
    check_registered();
    EXPECT_TRUE(KcPlPathStyle::IsInitialised());

    // Alone, the component's list registers every class and its reverse leaves nothing
    // registered: every registration is undone as often as it was made.
    KcPlPathStyle::Terminate();
    KcPlDB::Terminate();
    ASSERT_EQ(KcOglNode::GetValidTypeCount(), 0);
    KcPlPathStyle::Initialise();
    check_registered();
    // Nested calls do nothing.
    std::vector<int> counts;
    for (const Row& row : rows)
        counts.push_back(KcOglNode::GetRegistrationCount(row.type()));
    KcPlPathStyle::Initialise();
    KcPlPathStyle::Terminate();
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(KcOglNode::GetRegistrationCount(rows[i].type()), counts[i]) << rows[i].name;
    KcPlPathStyle::Terminate();
    EXPECT_FALSE(KcPlPathStyle::IsInitialised());
    EXPECT_EQ(KcOglNode::GetValidTypeCount(), 0);
    for (const Row& row : rows)
        EXPECT_EQ(KcOglNode::FindType(row.name), 0) << row.name;

    KcPlDB::Initialise();
    KcPlPathStyle::Initialise();
}

TEST_F(KcPlPathStyleTest, DefaultsAndOpacityFactorRange)
{
    KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
    EXPECT_EQ(style->GetFill(), nullptr);
    EXPECT_EQ(style->GetStroke(), nullptr);
    EXPECT_EQ(style->GetTransform(), nullptr);
    EXPECT_EQ(style->GetOpacityFactor(), 1.0);
    EXPECT_EQ(style->GetOpacityMask(), nullptr);
    EXPECT_EQ(style->GetClipGeometry(), nullptr);

    struct Row {
        double value;
        bool kept;
    };
    const Row rows[] = {{0.0, true},   {1.0, true},   {0.75, true},
                        {-0.0, true},  {1.5, false},  {-0.1, false},
                        {kNaN, false}, {std::numeric_limits<double>::infinity(), false},
                        {1.0000000000000002, false}};
    for (const Row& row : rows) {
        style->SetOpacityFactor(0.5);
        style->SetOpacityFactor(row.value);
        EXPECT_EQ(style->GetOpacityFactor(), row.kept ? row.value : 0.5) << row.value;
    }
}

TEST_F(KcPlPathStyleTest, BrushAndStrokeSettersHoldOneReference)
{
    KcUAutoRefPtr<KcPlBrush> a(Solid(1)), b(Solid(2));
    KcUAutoRefPtr<KcPlStroke> stroke(Stroke(1));
    {
        KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
        style->SetFill(a.GetPtr());
        style->SetFill(a.GetPtr()); // again: still one reference
        style->SetOpacityMask(a.GetPtr());
        style->SetStroke(stroke.GetPtr());
        EXPECT_EQ(a->GetRefCount(), 3);
        EXPECT_EQ(stroke->GetRefCount(), 2);
        style->SetFill(b.GetPtr());
        style->SetOpacityMask(nullptr);
        EXPECT_EQ(a->GetRefCount(), 1);
        EXPECT_EQ(b->GetRefCount(), 2);
        EXPECT_EQ(style->GetFill(), b.GetPtr());
        EXPECT_EQ(style->GetOpacityMask(), nullptr);
    }
    // The style's death gives its references back.
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(stroke->GetRefCount(), 1);
}

TEST_F(KcPlPathStyleTest, ClipGeometrySwapsWithTheCallersList)
{
    KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
    KcUAutoRefPtr<KcPlPathFigure> f1(Circle(1)), f2(Circle(2)), f3(Circle(3)), g1(Circle(4)),
        g2(Circle(5));
    KcURefPtrVector<KcPlPathFigure> figures;
    for (KcPlPathFigure* f : {f1.GetPtr(), f2.GetPtr(), f3.GetPtr()})
        figures.PushBack(f);
    style->SetClipGeometry(figures);
    EXPECT_TRUE(figures.Empty());
    const KcURefPtrVector<KcPlPathFigure>* clip = style->GetClipGeometry();
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->Size(), 3);
    EXPECT_EQ(clip->ItemAt(2), f3.GetPtr());
    EXPECT_EQ(f1->GetRefCount(), 2); // ours and the style's: the swap took no extra reference

    figures.PushBack(g1.GetPtr());
    figures.PushBack(g2.GetPtr());
    style->SetClipGeometry(figures);
    // The same vector, now holding the new figures; the old ones come back to the caller.
    EXPECT_EQ(style->GetClipGeometry(), clip);
    ASSERT_EQ(clip->Size(), 2);
    EXPECT_EQ(clip->ItemAt(0), g1.GetPtr());
    ASSERT_EQ(figures.Size(), 3);
    EXPECT_EQ(figures[0], f1.GetPtr());
    EXPECT_EQ(f1->GetRefCount(), 2);
    figures.Clear();
    EXPECT_EQ(f1->GetRefCount(), 1);

    // Setting an empty list makes the clip present but empty.
    KcUAutoRefPtr<KcPlPathStyle> emptied = NewStyle();
    KcURefPtrVector<KcPlPathFigure> none;
    emptied->SetClipGeometry(none);
    ASSERT_NE(emptied->GetClipGeometry(), nullptr);
    EXPECT_TRUE(emptied->GetClipGeometry()->Empty());
}

TEST_F(KcPlPathStyleTest, ClipGeometryKeptByTheCallerWhenMemoryRunsOut)
{
    KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
    KcURefPtrVector<KcPlPathFigure> figures;
    figures.PushBack(Circle(1));
    KcUMemory::FailNthAllocation(1);
    style->SetClipGeometry(figures);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(style->GetClipGeometry(), nullptr);
    EXPECT_EQ(figures.Size(), 1);
}

TEST_F(KcPlPathStyleTest, RoundTripsThroughMemoryAndFile)
{
    KcUAutoRefPtr<KcPlPathStyle> style = FullStyle();
    KcUAutoRefPtr<KcPlPathStyle> from_memory = KcPlRoundTrip(style.GetPtr());
    KcUAutoRefPtr<KcPlPathStyle> from_file = KcPlRoundTripFile(style.GetPtr(), "path_style.kcn");
    for (const KcPlPathStyle* read : {from_memory.GetPtr(), from_file.GetPtr()}) {
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->Equals(style.GetPtr()));
        ASSERT_NE(read->GetFill(), nullptr);
        EXPECT_TRUE(read->GetFill()->Equals(style->GetFill()));
        ASSERT_NE(read->GetStroke(), nullptr);
        EXPECT_EQ(read->GetStroke()->GetConsistentThickness(), 2.5);
        ASSERT_NE(read->GetTransform(), nullptr);
        EXPECT_EQ(std::memcmp(*read->GetTransform(), kMatrix, sizeof(kMatrix)), 0);
        EXPECT_EQ(read->GetOpacityFactor(), 0.25);
        ASSERT_NE(read->GetOpacityMask(), nullptr);
        EXPECT_TRUE(dynamic_cast<const KcPlVertexColorBrush*>(read->GetOpacityMask()));
        ASSERT_NE(read->GetClipGeometry(), nullptr);
        ASSERT_EQ(read->GetClipGeometry()->Size(), 3);
        const KcPlPathFigure* second = read->GetClipGeometry()->ItemAt(1);
        EXPECT_TRUE(second->Equals(style->GetClipGeometry()->ItemAt(1)));
    }

    // A plain style keeps its absences: no transform, no mask, no clip.
    KcUAutoRefPtr<KcPlPathStyle> plain = KcPlRoundTrip(NewStyle().GetPtr());
    ASSERT_TRUE(plain.IsNonNull());
    EXPECT_EQ(plain->GetFill(), nullptr);
    EXPECT_EQ(plain->GetStroke(), nullptr);
    EXPECT_EQ(plain->GetTransform(), nullptr);
    EXPECT_EQ(plain->GetOpacityMask(), nullptr);
    EXPECT_EQ(plain->GetClipGeometry(), nullptr);
    EXPECT_EQ(plain->GetOpacityFactor(), 1.0);
}

TEST_F(KcPlPathStyleTest, PlainStyleContentsByteByByte)
{
    KcUAutoRefPtr<KcPlPathStyle> style = NewStyle();
    style->SetOpacityFactor(0.5);
    KcUWriteStream out;
    KcOglNode::Write(&out, style.GetPtr());
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen("KcPlPathStyle") + 4;
    const std::vector<uint8_t> contents(out.GetData() + head, out.GetData() + out.GetSize());
    const std::vector<uint8_t> expected = {
        0x00,                                           // no fill
        0x00,                                           // no stroke
        0x00,                                           // no transform
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, // opacity 0.5
        0x00,                                           // no mask
        0x00, 0x00, 0x00, 0x00};                        // no clip figures
    EXPECT_EQ(contents, expected);
}

TEST_F(KcPlPathStyleTest, SharedFillAndStrokeAreWrittenOnceAndStaySharedAfterReading)
{
    KcUAutoRefPtr<KcPlBrush> fill(Solid(7));
    KcUAutoRefPtr<KcPlStroke> stroke(Stroke(3, Solid(8)));
    KcUAutoRefPtr<KcPlPathStyle> a = NewStyle(), b = NewStyle();
    for (KcPlPathStyle* s : {a.GetPtr(), b.GetPtr()}) {
        s->SetFill(fill.GetPtr());
        s->SetStroke(stroke.GetPtr());
    }
    b->SetOpacityFactor(0.5);
    KcUWriteStream out;
    KcOglNode::Write(&out, a.GetPtr());
    const size_t first = out.GetSize();
    KcOglNode::Write(&out, b.GetPtr());
    // The second record names its class by index and refers to fill and stroke by id (tag 3
    // and a Nat32 each): head 9, fill 5, stroke 5, transform flag 1, opacity 8, mask 1, count 4.
    ASSERT_EQ(out.GetSize() - first, size_t(9 + 5 + 5 + 1 + 8 + 1 + 4));
    EXPECT_EQ(out.GetData()[first + 9], 3);
    EXPECT_EQ(out.GetData()[first + 14], 3);

    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlPathStyle> ra(ReadStyle(in)), rb(ReadStyle(in));
    ASSERT_TRUE(ra.IsNonNull() && rb.IsNonNull());
    EXPECT_FALSE(in.IsError());
    EXPECT_TRUE(ra->Equals(a.GetPtr()));
    EXPECT_TRUE(rb->Equals(b.GetPtr()));
    ASSERT_NE(ra->GetFill(), nullptr);
    EXPECT_EQ(ra->GetFill(), rb->GetFill());
    ASSERT_NE(ra->GetStroke(), nullptr);
    EXPECT_EQ(ra->GetStroke(), rb->GetStroke());
}

TEST_F(KcPlPathStyleTest, OldLayoutsByVersion)
{
    // Before version 210 two wide strings sit between the mask and the clip count; a reader
    // of such data drops them. The layout is built by hand: writers always write the newest.
    struct Row {
        uint32_t version;
        bool legacy_strings;
    };
    const Row rows[] = {{KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1, true},
        {KCU_FORMAT_VERSION_OLDEST, true}, {KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED, false},
        {KCU_FORMAT_VERSION_IMAGE_FILE_BYTES - 1, false}};
    KcUAutoRefPtr<KcPlBrush> fill(Solid(5));
    KcUAutoRefPtr<KcPlStroke> stroke(Stroke(4));
    KcUAutoRefPtr<KcPlBrush> mask(new KcPlVertexColorBrush());
    KcUAutoRefPtr<KcPlPathFigure> f1(Circle(1)), f2(Circle(2));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        KcUWriteStream out(row.version);
        const size_t at = BeginRecord(out, NewStyle().GetPtr());
        KcOglDB::WriteSharedNode(&out, fill.GetPtr());
        KcOglDB::WriteSharedNode(&out, stroke.GetPtr());
        out.WriteBoolean(true);
        for (double v : kMatrix)
            out.WriteFloat(v);
        out.WriteFloat(0.75);
        KcOglNode::Write(&out, mask.GetPtr());
        if (row.legacy_strings) {
            out.WriteWideString(KcUWideString(u"legacy one"));
            out.WriteWideString(KcUWideString(u""));
        }
        out.WriteNat32(2);
        KcOglNode::Write(&out, f1.GetPtr());
        KcOglNode::Write(&out, f2.GetPtr());
        EndRecord(out, at);
        out.WriteInt32(kSentinel);

        KcUReadStream in(out.GetData(), out.GetSize());
        SkipFresh(in);
        KcUAutoRefPtr<KcPlPathStyle> read(ReadStyle(in));
        EXPECT_EQ(in.ReadInt32(), kSentinel);
        EXPECT_FALSE(in.IsError());
        ASSERT_TRUE(read.IsNonNull());
        ASSERT_NE(read->GetFill(), nullptr);
        EXPECT_TRUE(read->GetFill()->Equals(fill.GetPtr()));
        ASSERT_NE(read->GetStroke(), nullptr);
        EXPECT_TRUE(read->GetStroke()->Equals(stroke.GetPtr()));
        ASSERT_NE(read->GetTransform(), nullptr);
        EXPECT_EQ((*read->GetTransform())[6], 5.0);
        EXPECT_EQ(read->GetOpacityFactor(), 0.75);
        EXPECT_NE(read->GetOpacityMask(), nullptr);
        ASSERT_NE(read->GetClipGeometry(), nullptr);
        ASSERT_EQ(read->GetClipGeometry()->Size(), 2);
        EXPECT_TRUE(read->GetClipGeometry()->ItemAt(1)->Equals(f2.GetPtr()));
    }
}

TEST_F(KcPlPathStyleTest, WritersAtEveryVersionWriteTheNewestLayout)
{
    KcUAutoRefPtr<KcPlPathStyle> style = FullStyle();
    KcUWriteStream current;
    KcOglNode::Write(&current, style.GetPtr());
    KcUWriteStream old(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1);
    KcOglNode::Write(&old, style.GetPtr());
    ASSERT_EQ(old.GetSize(), current.GetSize());
    EXPECT_EQ(std::memcmp(old.GetData() + KCU_STREAM_HEADER_SIZE,
                          current.GetData() + KCU_STREAM_HEADER_SIZE,
                          current.GetSize() - KCU_STREAM_HEADER_SIZE),
              0);
}

TEST_F(KcPlPathStyleTest, EqualityRules)
{
    typedef std::function<void(KcPlPathStyle*)> Change;
    KcUAutoRefPtr<KcPlBrush> shared_fill(Solid(1));
    double matrix[9];
    std::memcpy(matrix, kMatrix, sizeof(matrix));
    double nan_matrix[9];
    std::memcpy(nan_matrix, kMatrix, sizeof(nan_matrix));
    nan_matrix[6] = kNaN;
    auto nothing = [](KcPlPathStyle*) {};
    struct Row {
        const char* name;
        Change a;
        Change b;
        bool equal;
    };
    const Row rows[] = {
        {"fresh styles", nothing, nothing, true},
        {"the same fill", [&](KcPlPathStyle* s) { s->SetFill(shared_fill.GetPtr()); },
         [&](KcPlPathStyle* s) { s->SetFill(shared_fill.GetPtr()); }, true},
        {"equal fills", [](KcPlPathStyle* s) { s->SetFill(Solid(1)); },
         [](KcPlPathStyle* s) { s->SetFill(Solid(1)); }, true},
        {"different fills", [](KcPlPathStyle* s) { s->SetFill(Solid(1)); },
         [](KcPlPathStyle* s) { s->SetFill(Solid(2)); }, false},
        {"fill of another class", [](KcPlPathStyle* s) { s->SetFill(Solid(1)); },
         [](KcPlPathStyle* s) { s->SetFill(new KcPlVertexColorBrush()); }, false},
        {"fill on one side", [](KcPlPathStyle* s) { s->SetFill(Solid(1)); }, nothing, false},
        {"equal strokes, distinct objects",
         [](KcPlPathStyle* s) { s->SetStroke(Stroke(2, Solid(3))); },
         [](KcPlPathStyle* s) { s->SetStroke(Stroke(2, Solid(3))); }, true},
        {"different strokes", [](KcPlPathStyle* s) { s->SetStroke(Stroke(2)); },
         [](KcPlPathStyle* s) { s->SetStroke(Stroke(3)); }, false},
        {"stroke on one side", [](KcPlPathStyle* s) { s->SetStroke(Stroke(2)); }, nothing,
         false},
        {"equal transforms", [&](KcPlPathStyle* s) { s->SetTransform(matrix); },
         [&](KcPlPathStyle* s) { s->SetTransform(matrix); }, true},
        {"transform on one side", [&](KcPlPathStyle* s) { s->SetTransform(matrix); }, nothing,
         false},
        {"a NaN in both transforms", [&](KcPlPathStyle* s) { s->SetTransform(nan_matrix); },
         [&](KcPlPathStyle* s) { s->SetTransform(nan_matrix); }, false},
        {"different opacity", [](KcPlPathStyle* s) { s->SetOpacityFactor(0.5); }, nothing,
         false},
        {"equal masks", [](KcPlPathStyle* s) { s->SetOpacityMask(Solid(4)); },
         [](KcPlPathStyle* s) { s->SetOpacityMask(Solid(4)); }, true},
        {"mask on one side", [](KcPlPathStyle* s) { s->SetOpacityMask(Solid(4)); }, nothing,
         false},
        {"empty clip against none", [](KcPlPathStyle* s) { SetClip(s, {}); }, nothing, true},
        {"no clip against empty", nothing, [](KcPlPathStyle* s) { SetClip(s, {}); }, true},
        {"clip against none", [](KcPlPathStyle* s) { SetClip(s, {1}); }, nothing, false},
        {"clip against empty", [](KcPlPathStyle* s) { SetClip(s, {1}); },
         [](KcPlPathStyle* s) { SetClip(s, {}); }, false},
        {"equal clips", [](KcPlPathStyle* s) { SetClip(s, {1, 2}); },
         [](KcPlPathStyle* s) { SetClip(s, {1, 2}); }, true},
        {"clips in another order", [](KcPlPathStyle* s) { SetClip(s, {1, 2}); },
         [](KcPlPathStyle* s) { SetClip(s, {2, 1}); }, false},
        {"clips of other lengths", [](KcPlPathStyle* s) { SetClip(s, {1, 2}); },
         [](KcPlPathStyle* s) { SetClip(s, {1}); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlPathStyle> a = NewStyle(), b = NewStyle();
        row.a(a.GetPtr());
        row.b(b.GetPtr());
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
        EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
    }
}

TEST_F(KcPlPathStyleTest, EmptyAndAbsentClipWriteTheSameBytes)
{
    KcUAutoRefPtr<KcPlPathStyle> none = NewStyle(), empty = NewStyle();
    SetClip(empty.GetPtr(), {});
    KcUWriteStream a, b;
    KcOglNode::Write(&a, none.GetPtr());
    KcOglNode::Write(&b, empty.GetPtr());
    EXPECT_EQ(KcPlBytesOf(a), KcPlBytesOf(b));
    // Read back, a count of 0 leaves the clip absent.
    KcUAutoRefPtr<KcPlPathStyle> read = KcPlRoundTrip(empty.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(read->GetClipGeometry(), nullptr);
}

TEST_F(KcPlPathStyleTest, ChildrenOfTheWrongClassAreDropped)
{
    // The fill slot holds a stroke, the stroke slot a brush, the mask record a stroke: each
    // field reads empty and the rest of the style is intact.
    KcUAutoRefPtr<KcPlStroke> stroke(Stroke(1));
    KcUAutoRefPtr<KcPlBrush> brush(Solid(1));
    KcUAutoRefPtr<KcPlPathFigure> figure(Circle(7));
    KcUWriteStream out;
    const size_t at = BeginRecord(out, NewStyle().GetPtr());
    KcOglDB::WriteSharedNode(&out, stroke.GetPtr());
    KcOglDB::WriteSharedNode(&out, brush.GetPtr());
    out.WriteBoolean(false);
    out.WriteFloat(0.5);
    KcOglNode::Write(&out, stroke.GetPtr());
    out.WriteNat32(1);
    KcOglNode::Write(&out, figure.GetPtr());
    EndRecord(out, at);

    KcUReadStream in(out.GetData(), out.GetSize());
    SkipFresh(in);
    KcUAutoRefPtr<KcPlPathStyle> read(ReadStyle(in));
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(read->GetFill(), nullptr);
    EXPECT_EQ(read->GetStroke(), nullptr);
    EXPECT_EQ(read->GetOpacityMask(), nullptr);
    EXPECT_EQ(read->GetOpacityFactor(), 0.5);
    ASSERT_NE(read->GetClipGeometry(), nullptr);
    ASSERT_EQ(read->GetClipGeometry()->Size(), 1);
    EXPECT_TRUE(read->GetClipGeometry()->ItemAt(0)->Equals(figure.GetPtr()));
}

TEST_F(KcPlPathStyleTest, DamagedCountsAndTruncationFailCleanly)
{
    // A clip count larger than the record can hold damages only that record: it reads as
    // null and the stream goes on after it.
    struct Row {
        const char* name;
        uint32_t version;
        uint32_t count;
        bool legacy_strings;
        uint32_t string_length;
    };
    const Row rows[] = {
        {"clip count past the end", KCU_FORMAT_VERSION_CURRENT, 1000, false, 0},
        {"clip count of all ones", KCU_FORMAT_VERSION_CURRENT, 0xFFFFFFFFu, false, 0},
        {"legacy string past the end", 209, 1, true, 0x7FFFFFFFu},
    };
    KcUAutoRefPtr<KcPlPathFigure> figure(Circle(1));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUWriteStream out(row.version);
        const size_t at = BeginRecord(out, NewStyle().GetPtr());
        out.WriteNat8(0);
        out.WriteNat8(0);
        out.WriteBoolean(false);
        out.WriteFloat(1.0);
        out.WriteNat8(0);
        if (row.legacy_strings)
            out.WriteNat32(row.string_length);
        out.WriteNat32(row.count);
        KcOglNode::Write(&out, figure.GetPtr());
        EndRecord(out, at);
        out.WriteInt32(kSentinel);
        KcUReadStream in(out.GetData(), out.GetSize());
        SkipFresh(in);
        KcUAutoRefPtr<KcPlPathStyle> read(ReadStyle(in));
        EXPECT_TRUE(read.IsNull());
        EXPECT_EQ(in.ReadInt32(), kSentinel);
        EXPECT_FALSE(in.IsError());
    }

    // Cut anywhere, a record is not a style, and nothing leaks.
    KcUAutoRefPtr<KcPlPathStyle> style = FullStyle();
    KcUWriteStream out;
    KcOglNode::Write(&out, style.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream in(out.GetData(), cut);
        KcUAutoRefPtr<KcPlPathStyle> read(ReadStyle(in));
        EXPECT_TRUE(read.IsNull()) << cut;
        EXPECT_TRUE(in.IsError()) << cut;
    }
}

TEST_F(KcPlPathStyleTest, ReadingSurvivesEveryAllocationFailing)
{
    KcUAutoRefPtr<KcPlPathStyle> style = FullStyle();
    KcUWriteStream out;
    KcOglNode::Write(&out, style.GetPtr());
    bool read_whole = false;
    for (uint64_t n = 1; n < 200 && !read_whole; ++n) {
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUMemory::FailNthAllocation(n);
        KcUAutoRefPtr<KcPlPathStyle> read(ReadStyle(in));
        KcUMemory::FailNthAllocation(0);
        // A failure either costs the style or leaves a part of it empty; never more.
        if (read.IsNonNull() && read->Equals(style.GetPtr()))
            read_whole = !in.IsError();
    }
    EXPECT_TRUE(read_whole);
}
