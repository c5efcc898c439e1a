#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCanvasStyle.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlViewportStyle.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMatrix[9] = {2, 0, 0, 0, 3, 0, -4, 8, 1};
const int32_t kSentinel = 0x5A5A5A5A;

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

template <class Style>
void SetClip(Style* style, std::initializer_list<double> radii)
{
    KcURefPtrVector<KcPlPathFigure> figures;
    for (double r : radii)
        figures.PushBack(Circle(r));
    style->SetClipGeometry(figures);
}

template <class Style>
KcUAutoRefPtr<Style> New()
{
    return KcUAutoRefPtr<Style>(new Style());
}

struct Matrix {
    double values[9];
    Matrix(const double (&from)[9]) { std::memcpy(values, from, sizeof(values)); }
    double* get() { return values; }
};

KcUAutoRefPtr<KcPlViewportStyle> FullViewport()
{
    KcUAutoRefPtr<KcPlViewportStyle> style = New<KcPlViewportStyle>();
    style->SetWorldTransform(Matrix(kMatrix).get());
    SetClip(style.GetPtr(), {1, 2});
    return style;
}

KcUAutoRefPtr<KcPlCanvasStyle> FullCanvas()
{
    KcUAutoRefPtr<KcPlCanvasStyle> style = New<KcPlCanvasStyle>();
    style->SetAntiAliasEdges(true);
    style->SetTransform(Matrix(kMatrix).get());
    style->SetOpacityFactor(0.25);
    style->SetOpacityMask(Solid(9));
    SetClip(style.GetPtr(), {3, 4, 5});
    return style;
}

KcUAutoRefPtr<KcPlPaperStyle> FullPaper()
{
    KcUAutoRefPtr<KcPlPaperStyle> style = New<KcPlPaperStyle>();
    style->SetVisible(false);
    style->SetColor(1, 2, 3, 4);
    style->SetUnits(static_cast<KtPlotPaperAttributeUnits>(7));
    double size[2] = {210, 297};
    style->SetSize(size);
    style->SetClip(10, 10, 0, 5);
    style->SetTransform(Matrix(kMatrix).get());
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

template <class Style>
Style* Read(KcUReadStream& in)
{
    return static_cast<Style*>(KcOglNode::ReadChecked(&in, Style::GetClassType()));
}

// The contents of a node's record in a stream holding only that record.
std::vector<uint8_t> ContentsOf(const KcOglNode* node, const char* name)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen(name) + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

} // namespace

class KcPlContainerStyleTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlPathStyle::Initialise();
        KcPlViewportStyle::Initialise();
        KcPlCanvasStyle::Initialise();
        KcPlPaperStyle::Initialise();
    }
    void TearDown() override
    {
        KcPlPaperStyle::Terminate();
        KcPlCanvasStyle::Terminate();
        KcPlViewportStyle::Terminate();
        KcPlPathStyle::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlContainerStyleTest, RegisteredUnderTheNodeWithCreationStubs)
{
    struct Row {
        const char* name;
        std::function<int()> type;
        std::function<int()> is_initialised;
    };
    const Row rows[] = {
        {"KcPlViewportStyle", &KcPlViewportStyle::GetClassType, &KcPlViewportStyle::IsInitialised},
        {"KcPlCanvasStyle", &KcPlCanvasStyle::GetClassType, &KcPlCanvasStyle::IsInitialised},
        {"KcPlPaperStyle", &KcPlPaperStyle::GetClassType, &KcPlPaperStyle::IsInitialised},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.is_initialised());
        EXPECT_EQ(KcOglNode::FindType(row.name), row.type());
        EXPECT_EQ(KcOglNode::GetParentType(row.type()), KcOglNode::GetClassType());
        EXPECT_NE(KcOglNode::GetCreateFunction(row.type()), nullptr);
    }
}

TEST_F(KcPlContainerStyleTest, Defaults)
{
    KcUAutoRefPtr<KcPlPaperStyle> paper = New<KcPlPaperStyle>();
    EXPECT_TRUE(paper->GetVisible());
    EXPECT_EQ(paper->GetColor(), KcPlColor(255, 255, 255, 255));
    EXPECT_EQ(paper->GetUnits(), 1);
    EXPECT_EQ(paper->GetSize()[0], 8.5);
    EXPECT_EQ(paper->GetSize()[1], 11.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(paper->GetClip(0)[i], 0.0) << i;
    EXPECT_EQ(paper->GetTransform(), nullptr);

    KcUAutoRefPtr<KcPlCanvasStyle> canvas = New<KcPlCanvasStyle>();
    EXPECT_FALSE(canvas->GetAntiAliasEdges());
    EXPECT_EQ(canvas->GetTransform(), nullptr);
    EXPECT_EQ(canvas->GetOpacityFactor(), 1.0);
    EXPECT_EQ(canvas->GetOpacityMask(), nullptr);
    EXPECT_EQ(canvas->GetClipGeometry(), nullptr);

    KcUAutoRefPtr<KcPlViewportStyle> viewport = New<KcPlViewportStyle>();
    EXPECT_EQ(viewport->GetWorldTransform(), nullptr);
    EXPECT_EQ(viewport->GetClipGeometry(), nullptr);
    // A viewport has no transform of its own, whatever its world transform.
    viewport->SetWorldTransform(Matrix(kMatrix).get());
    ASSERT_NE(viewport->GetWorldTransform(), nullptr);
    EXPECT_EQ((*viewport->GetWorldTransform())[7], 8.0);
    EXPECT_EQ(viewport->GetTransform(), nullptr);
}

TEST_F(KcPlContainerStyleTest, SettersRefuseOutOfRangeValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct OpacityRow {
        double value;
        bool kept;
    };
    const OpacityRow opacities[] = {{0.0, true},  {1.0, true},   {0.125, true}, {1.5, false},
                                    {-0.1, false}, {kNaN, false}, {-inf, false}};
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = New<KcPlCanvasStyle>();
    for (const OpacityRow& row : opacities) {
        canvas->SetOpacityFactor(0.5);
        canvas->SetOpacityFactor(row.value);
        EXPECT_EQ(canvas->GetOpacityFactor(), row.kept ? row.value : 0.5) << row.value;
    }

    struct SizeRow {
        double width, height;
        bool kept;
    };
    const SizeRow sizes[] = {{4, 5, true},     {1e-300, 7, true}, {0, 5, false},
                             {5, 0, false},    {-1, 5, false},    {5, -1, false},
                             {kNaN, 5, false}, {5, kNaN, false},  {-0.0, 5, false}};
    KcUAutoRefPtr<KcPlPaperStyle> paper = New<KcPlPaperStyle>();
    for (const SizeRow& row : sizes) {
        double start[2] = {20, 30};
        paper->SetSize(start);
        double size[2] = {row.width, row.height};
        paper->SetSize(size);
        SCOPED_TRACE(testing::Message() << row.width << " " << row.height);
        EXPECT_EQ(paper->GetSize()[0], row.kept ? row.width : 20);
        EXPECT_EQ(paper->GetSize()[1], row.kept ? row.height : 30);
    }
    paper->SetSize(nullptr);
    EXPECT_EQ(paper->GetSize()[0], 20);

    struct ClipRow {
        double x0, y0, x1, y1;
        bool kept;
    };
    const ClipRow clips[] = {{1, 2, 3, 4, true},    {10, 10, 0, 5, true}, {0, 0, -1, -1, true},
                             {3, 1, 3, 9, false},   {1, 2, 5, 2, false},  {0, 0, 0, 0, false},
                             {-0.0, 1, 0.0, 2, false},
                             {std::nan(""), 0, 1, 1, false}, {0, 0, 1, std::nan(""), false}};
    for (const ClipRow& row : clips) {
        SCOPED_TRACE(testing::Message() << row.x0 << " " << row.y0 << " " << row.x1 << " "
                                        << row.y1);
        paper->SetClip(-1, -2, -3, -4);
        paper->SetClip(row.x0, row.y0, row.x1, row.y1);
        const double* clip = paper->GetClip(0);
        const double expected[4] = {row.kept ? row.x0 : -1, row.kept ? row.y0 : -2,
                                    row.kept ? row.x1 : -3, row.kept ? row.y1 : -4};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(clip[i], expected[i]) << i;
    }
    // Whatever the index, the first value.
    EXPECT_EQ(paper->GetClip(3), paper->GetClip(0));
    EXPECT_EQ(paper->GetClip(100), paper->GetClip(0));
}

TEST_F(KcPlContainerStyleTest, CanvasMaskHoldsOneReference)
{
    KcUAutoRefPtr<KcPlBrush> a(Solid(1)), b(Solid(2));
    {
        KcUAutoRefPtr<KcPlCanvasStyle> canvas = New<KcPlCanvasStyle>();
        canvas->SetOpacityMask(a.GetPtr());
        canvas->SetOpacityMask(a.GetPtr());
        EXPECT_EQ(a->GetRefCount(), 2);
        canvas->SetOpacityMask(b.GetPtr());
        EXPECT_EQ(a->GetRefCount(), 1);
        EXPECT_EQ(canvas->GetOpacityMask(), b.GetPtr());
    }
    EXPECT_EQ(b->GetRefCount(), 1);
}

template <class Style>
void CheckClipSwap()
{
    KcUAutoRefPtr<Style> style = New<Style>();
    KcUAutoRefPtr<KcPlPathFigure> f1(Circle(1)), f2(Circle(2)), g(Circle(3));
    KcURefPtrVector<KcPlPathFigure> figures;
    figures.PushBack(f1.GetPtr());
    figures.PushBack(f2.GetPtr());
    style->SetClipGeometry(figures);
    EXPECT_TRUE(figures.Empty());
    const KcURefPtrVector<KcPlPathFigure>* clip = style->GetClipGeometry();
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->Size(), 2);
    EXPECT_EQ(f1->GetRefCount(), 2);
    figures.PushBack(g.GetPtr());
    style->SetClipGeometry(figures);
    EXPECT_EQ(style->GetClipGeometry(), clip);
    ASSERT_EQ(clip->Size(), 1);
    EXPECT_EQ(clip->ItemAt(0), g.GetPtr());
    ASSERT_EQ(figures.Size(), 2);
    EXPECT_EQ(figures[1], f2.GetPtr());
    EXPECT_EQ(f2->GetRefCount(), 2);
    // When the list cannot be made, the caller keeps its figures.
    KcUAutoRefPtr<Style> starved = New<Style>();
    KcUMemory::FailNthAllocation(1);
    starved->SetClipGeometry(figures);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(starved->GetClipGeometry(), nullptr);
    EXPECT_EQ(figures.Size(), 2);
}

TEST_F(KcPlContainerStyleTest, ClipGeometrySwapsWithTheCallersList)
{
    {
        SCOPED_TRACE("viewport");
        CheckClipSwap<KcPlViewportStyle>();
    }
    {
        SCOPED_TRACE("canvas");
        CheckClipSwap<KcPlCanvasStyle>();
    }
}

TEST_F(KcPlContainerStyleTest, RoundTripsThroughMemoryAndFile)
{
    KcUAutoRefPtr<KcPlViewportStyle> viewport = FullViewport();
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = FullCanvas();
    KcUAutoRefPtr<KcPlPaperStyle> paper = FullPaper();
    const KcUAutoRefPtr<KcPlViewportStyle> viewports[] = {
        KcPlRoundTrip(viewport.GetPtr()), KcPlRoundTripFile(viewport.GetPtr(), "viewport.kcn")};
    const KcUAutoRefPtr<KcPlCanvasStyle> canvases[] = {
        KcPlRoundTrip(canvas.GetPtr()), KcPlRoundTripFile(canvas.GetPtr(), "canvas.kcn")};
    const KcUAutoRefPtr<KcPlPaperStyle> papers[] = {
        KcPlRoundTrip(paper.GetPtr()), KcPlRoundTripFile(paper.GetPtr(), "paper.kcn")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "memory" : "file");
        const KcPlViewportStyle* v = viewports[i].GetPtr();
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->Equals(viewport.GetPtr()));
        ASSERT_NE(v->GetWorldTransform(), nullptr);
        EXPECT_EQ(std::memcmp(*v->GetWorldTransform(), kMatrix, sizeof(kMatrix)), 0);
        ASSERT_NE(v->GetClipGeometry(), nullptr);
        EXPECT_EQ(v->GetClipGeometry()->Size(), 2);

        const KcPlCanvasStyle* c = canvases[i].GetPtr();
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->Equals(canvas.GetPtr()));
        EXPECT_TRUE(c->GetAntiAliasEdges());
        EXPECT_EQ(c->GetOpacityFactor(), 0.25);
        ASSERT_NE(c->GetOpacityMask(), nullptr);
        EXPECT_TRUE(c->GetOpacityMask()->Equals(canvas->GetOpacityMask()));
        ASSERT_NE(c->GetClipGeometry(), nullptr);
        ASSERT_EQ(c->GetClipGeometry()->Size(), 3);
        EXPECT_TRUE(c->GetClipGeometry()->ItemAt(2)->Equals(canvas->GetClipGeometry()->ItemAt(2)));

        const KcPlPaperStyle* p = papers[i].GetPtr();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->Equals(paper.GetPtr()));
        EXPECT_FALSE(p->GetVisible());
        EXPECT_EQ(p->GetColor(), KcPlColor(1, 2, 3, 4));
        EXPECT_EQ(p->GetUnits(), 7);
        EXPECT_EQ(p->GetSize()[1], 297.0);
        EXPECT_EQ(p->GetClip(0)[2], 0.0);
        EXPECT_EQ(p->GetClip(0)[3], 5.0);
        ASSERT_NE(p->GetTransform(), nullptr);
    }

    // Fresh styles keep their absences.
    KcUAutoRefPtr<KcPlViewportStyle> plain_viewport =
        KcPlRoundTrip(New<KcPlViewportStyle>().GetPtr());
    KcUAutoRefPtr<KcPlCanvasStyle> plain_canvas = KcPlRoundTrip(New<KcPlCanvasStyle>().GetPtr());
    KcUAutoRefPtr<KcPlPaperStyle> plain_paper = KcPlRoundTrip(New<KcPlPaperStyle>().GetPtr());
    ASSERT_TRUE(plain_viewport.IsNonNull() && plain_canvas.IsNonNull() && plain_paper.IsNonNull());
    EXPECT_EQ(plain_viewport->GetWorldTransform(), nullptr);
    EXPECT_EQ(plain_viewport->GetClipGeometry(), nullptr);
    EXPECT_EQ(plain_canvas->GetTransform(), nullptr);
    EXPECT_EQ(plain_canvas->GetOpacityMask(), nullptr);
    EXPECT_EQ(plain_canvas->GetClipGeometry(), nullptr);
    EXPECT_EQ(plain_paper->GetTransform(), nullptr);
    EXPECT_TRUE(plain_paper->Equals(New<KcPlPaperStyle>().GetPtr()));
}

TEST_F(KcPlContainerStyleTest, ContentsByteByByte)
{
    KcUAutoRefPtr<KcPlPaperStyle> paper = New<KcPlPaperStyle>();
    paper->SetVisible(false);
    paper->SetColor(1, 2, 3, 4);
    paper->SetUnits(static_cast<KtPlotPaperAttributeUnits>(7));
    double size[2] = {2, 3};
    paper->SetSize(size);
    paper->SetClip(10, 10, 0, 5);
    const std::vector<uint8_t> paper_bytes = {
        0x00,                                           // not visible
        0x01, 0x02, 0x03, 0x04,                         // red, green, blue, alpha
        0x07, 0x00, 0x00, 0x00,                         // units 7
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, // width 2.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40, // height 3.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40, // clip x0 10.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40, // clip y0 10.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // clip x1 0.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x40, // clip y1 5.0
        0x00};                                          // no transform
    EXPECT_EQ(ContentsOf(paper.GetPtr(), "KcPlPaperStyle"), paper_bytes);

    KcUAutoRefPtr<KcPlCanvasStyle> canvas = New<KcPlCanvasStyle>();
    canvas->SetAntiAliasEdges(true);
    const std::vector<uint8_t> canvas_bytes = {
        0x01,                                           // anti-aliased edges
        0x00,                                           // no transform
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, // opacity 1.0
        0x00,                                           // no mask
        0x00, 0x00, 0x00, 0x00};                        // clip count 0 (Int32)
    EXPECT_EQ(ContentsOf(canvas.GetPtr(), "KcPlCanvasStyle"), canvas_bytes);

    KcUAutoRefPtr<KcPlViewportStyle> viewport = New<KcPlViewportStyle>();
    const std::vector<uint8_t> viewport_bytes = {
        0x00,                    // no world transform
        0x00, 0x00, 0x00, 0x00}; // clip count 0 (Nat32)
    EXPECT_EQ(ContentsOf(viewport.GetPtr(), "KcPlViewportStyle"), viewport_bytes);
}

TEST_F(KcPlContainerStyleTest, CanvasOldLayoutsByVersion)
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
    KcUAutoRefPtr<KcPlBrush> mask(Solid(6));
    KcUAutoRefPtr<KcPlPathFigure> f1(Circle(1)), f2(Circle(2));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        KcUWriteStream out(row.version);
        const size_t at = BeginRecord(out, New<KcPlCanvasStyle>().GetPtr());
        out.WriteNat8(2); // any non-zero value is true
        out.WriteBoolean(true);
        for (double v : kMatrix)
            out.WriteFloat(v);
        out.WriteFloat(0.75);
        KcOglNode::Write(&out, mask.GetPtr());
        if (row.legacy_strings) {
            out.WriteWideString(KcUWideString(u"legacy"));
            out.WriteWideString(KcUWideString(u"strings"));
        }
        out.WriteInt32(2);
        KcOglNode::Write(&out, f1.GetPtr());
        KcOglNode::Write(&out, f2.GetPtr());
        EndRecord(out, at);
        out.WriteInt32(kSentinel);

        KcUReadStream in(out.GetData(), out.GetSize());
        SkipFresh(in);
        KcUAutoRefPtr<KcPlCanvasStyle> read(Read<KcPlCanvasStyle>(in));
        EXPECT_EQ(in.ReadInt32(), kSentinel);
        EXPECT_FALSE(in.IsError());
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_TRUE(read->GetAntiAliasEdges());
        ASSERT_NE(read->GetTransform(), nullptr);
        EXPECT_EQ((*read->GetTransform())[6], -4.0);
        EXPECT_EQ(read->GetOpacityFactor(), 0.75);
        ASSERT_NE(read->GetOpacityMask(), nullptr);
        EXPECT_TRUE(read->GetOpacityMask()->Equals(mask.GetPtr()));
        ASSERT_NE(read->GetClipGeometry(), nullptr);
        ASSERT_EQ(read->GetClipGeometry()->Size(), 2);
        EXPECT_TRUE(read->GetClipGeometry()->ItemAt(1)->Equals(f2.GetPtr()));
    }
}

TEST_F(KcPlContainerStyleTest, ViewportAndPaperLayoutsDoNotDependOnTheVersion)
{
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1),
        uint32_t(KCU_FORMAT_VERSION_IMAGE_FILE_BYTES - 1)}) {
        SCOPED_TRACE(version);
        KcUAutoRefPtr<KcPlViewportStyle> viewport = FullViewport();
        KcUAutoRefPtr<KcPlPaperStyle> paper = FullPaper();
        KcUAutoRefPtr<KcPlViewportStyle> v = KcPlRoundTrip(viewport.GetPtr(), version);
        KcUAutoRefPtr<KcPlPaperStyle> p = KcPlRoundTrip(paper.GetPtr(), version);
        ASSERT_TRUE(v.IsNonNull() && p.IsNonNull());
        EXPECT_TRUE(v->Equals(viewport.GetPtr()));
        EXPECT_TRUE(p->Equals(paper.GetPtr()));
    }
}

TEST_F(KcPlContainerStyleTest, EqualityRules)
{
    Matrix matrix(kMatrix);
    Matrix nan_matrix(kMatrix);
    nan_matrix.values[0] = kNaN;
    KcUAutoRefPtr<KcPlBrush> shared_mask(Solid(1));
    {
        typedef std::function<void(KcPlViewportStyle*)> Change;
        auto nothing = [](KcPlViewportStyle*) {};
        struct Row {
            const char* name;
            Change a, b;
            bool equal;
        };
        const Row rows[] = {
            {"fresh", nothing, nothing, true},
            {"equal world transforms",
             [&](KcPlViewportStyle* s) { s->SetWorldTransform(matrix.get()); },
             [&](KcPlViewportStyle* s) { s->SetWorldTransform(matrix.get()); }, true},
            {"world transform on one side",
             [&](KcPlViewportStyle* s) { s->SetWorldTransform(matrix.get()); }, nothing, false},
            {"NaN in both world transforms",
             [&](KcPlViewportStyle* s) { s->SetWorldTransform(nan_matrix.get()); },
             [&](KcPlViewportStyle* s) { s->SetWorldTransform(nan_matrix.get()); }, false},
            {"empty clip against none", [](KcPlViewportStyle* s) { SetClip(s, {}); }, nothing,
             true},
            {"clip against none", [](KcPlViewportStyle* s) { SetClip(s, {1}); }, nothing, false},
            {"equal clips", [](KcPlViewportStyle* s) { SetClip(s, {1, 2}); },
             [](KcPlViewportStyle* s) { SetClip(s, {1, 2}); }, true},
            {"different clips", [](KcPlViewportStyle* s) { SetClip(s, {1, 2}); },
             [](KcPlViewportStyle* s) { SetClip(s, {1, 3}); }, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("viewport: ") + row.name);
            KcUAutoRefPtr<KcPlViewportStyle> a = New<KcPlViewportStyle>(),
                                             b = New<KcPlViewportStyle>();
            row.a(a.GetPtr());
            row.b(b.GetPtr());
            EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
            EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
        }
        // The viewport's own Equals refuses what is not a viewport style.
        KcUAutoRefPtr<KcPlViewportStyle> v = New<KcPlViewportStyle>();
        KcUAutoRefPtr<KcPlCanvasStyle> c = New<KcPlCanvasStyle>();
        EXPECT_EQ(v->Equals(nullptr), 0);
        EXPECT_EQ(v->Equals(c.GetPtr()), 0);
    }
    {
        typedef std::function<void(KcPlCanvasStyle*)> Change;
        auto nothing = [](KcPlCanvasStyle*) {};
        struct Row {
            const char* name;
            Change a, b;
            bool equal;
        };
        const Row rows[] = {
            {"fresh", nothing, nothing, true},
            {"anti-aliasing on one side", [](KcPlCanvasStyle* s) { s->SetAntiAliasEdges(true); },
             nothing, false},
            {"equal transforms", [&](KcPlCanvasStyle* s) { s->SetTransform(matrix.get()); },
             [&](KcPlCanvasStyle* s) { s->SetTransform(matrix.get()); }, true},
            {"transform on one side", [&](KcPlCanvasStyle* s) { s->SetTransform(matrix.get()); },
             nothing, false},
            {"different opacity", [](KcPlCanvasStyle* s) { s->SetOpacityFactor(0); }, nothing,
             false},
            {"the same mask", [&](KcPlCanvasStyle* s) { s->SetOpacityMask(shared_mask.GetPtr()); },
             [&](KcPlCanvasStyle* s) { s->SetOpacityMask(shared_mask.GetPtr()); }, true},
            {"equal masks", [](KcPlCanvasStyle* s) { s->SetOpacityMask(Solid(5)); },
             [](KcPlCanvasStyle* s) { s->SetOpacityMask(Solid(5)); }, true},
            {"different masks", [](KcPlCanvasStyle* s) { s->SetOpacityMask(Solid(5)); },
             [](KcPlCanvasStyle* s) { s->SetOpacityMask(Solid(6)); }, false},
            {"mask on one side", [](KcPlCanvasStyle* s) { s->SetOpacityMask(Solid(5)); }, nothing,
             false},
            {"empty clip against none", nothing, [](KcPlCanvasStyle* s) { SetClip(s, {}); },
             true},
            {"clip against empty", [](KcPlCanvasStyle* s) { SetClip(s, {1}); },
             [](KcPlCanvasStyle* s) { SetClip(s, {}); }, false},
            {"equal clips", [](KcPlCanvasStyle* s) { SetClip(s, {2}); },
             [](KcPlCanvasStyle* s) { SetClip(s, {2}); }, true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("canvas: ") + row.name);
            KcUAutoRefPtr<KcPlCanvasStyle> a = New<KcPlCanvasStyle>(), b = New<KcPlCanvasStyle>();
            row.a(a.GetPtr());
            row.b(b.GetPtr());
            EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
            EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
        }
    }
    {
        typedef std::function<void(KcPlPaperStyle*)> Change;
        auto nothing = [](KcPlPaperStyle*) {};
        struct Row {
            const char* name;
            Change b;
            bool equal;
        };
        const Row rows[] = {
            {"fresh", nothing, true},
            {"visible", [](KcPlPaperStyle* s) { s->SetVisible(false); }, false},
            {"alpha", [](KcPlPaperStyle* s) { s->SetColor(255, 255, 255, 254); }, false},
            {"red", [](KcPlPaperStyle* s) { s->SetColor(0, 255, 255, 255); }, false},
            {"units",
             [](KcPlPaperStyle* s) { s->SetUnits(static_cast<KtPlotPaperAttributeUnits>(2)); },
             false},
            {"width",
             [](KcPlPaperStyle* s) {
                 double size[2] = {8.25, 11};
                 s->SetSize(size);
             },
             false},
            {"height",
             [](KcPlPaperStyle* s) {
                 double size[2] = {8.5, 12};
                 s->SetSize(size);
             },
             false},
            {"the same size set again",
             [](KcPlPaperStyle* s) {
                 double size[2] = {8.5, 11};
                 s->SetSize(size);
             },
             true},
            {"clip", [](KcPlPaperStyle* s) { s->SetClip(0, 0, 1, 1); }, false},
            {"transform", [&](KcPlPaperStyle* s) { s->SetTransform(matrix.get()); }, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("paper: ") + row.name);
            KcUAutoRefPtr<KcPlPaperStyle> a = New<KcPlPaperStyle>(), b = New<KcPlPaperStyle>();
            row.b(b.GetPtr());
            EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
            EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
        }
    }
}

TEST_F(KcPlContainerStyleTest, ClipCountsAreSignedForCanvasesOnly)
{
    // The canvas's Int32 count: 0 or less leaves the clip absent and the record intact. The
    // viewport's Nat32 count: the same bits are a count past the end, which damages the
    // record alone.
    struct Row {
        const char* name;
        const char* class_name;
        uint32_t count_bits;
        bool style_read;
    };
    const Row rows[] = {
        {"canvas, -1", "KcPlCanvasStyle", 0xFFFFFFFFu, true},
        {"canvas, most negative", "KcPlCanvasStyle", 0x80000000u, true},
        {"canvas, 0", "KcPlCanvasStyle", 0, true},
        {"canvas, past the end", "KcPlCanvasStyle", 0x7FFFFFFFu, false},
        {"canvas, one more than present", "KcPlCanvasStyle", 2, false},
        {"viewport, all ones", "KcPlViewportStyle", 0xFFFFFFFFu, false},
        {"viewport, past the end", "KcPlViewportStyle", 1000, false},
        {"viewport, 0", "KcPlViewportStyle", 0, true},
    };
    KcUAutoRefPtr<KcPlPathFigure> figure(Circle(1));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool canvas = std::strcmp(row.class_name, "KcPlCanvasStyle") == 0;
        KcUWriteStream out;
        KcUAutoRefPtr<KcOglNode> fresh(canvas ? static_cast<KcOglNode*>(new KcPlCanvasStyle())
                                              : new KcPlViewportStyle());
        const size_t at = BeginRecord(out, fresh.GetPtr());
        if (canvas) {
            out.WriteBoolean(false);
            out.WriteBoolean(false);
            out.WriteFloat(0.5);
            out.WriteNat8(0);
        } else {
            out.WriteBoolean(false);
        }
        out.WriteNat32(row.count_bits);
        if (row.count_bits != 0)
            KcOglNode::Write(&out, figure.GetPtr());
        EndRecord(out, at);
        out.WriteInt32(kSentinel);
        KcUReadStream in(out.GetData(), out.GetSize());
        SkipFresh(in);
        const int type =
            canvas ? KcPlCanvasStyle::GetClassType() : KcPlViewportStyle::GetClassType();
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, type));
        EXPECT_EQ(read.IsNonNull(), row.style_read);
        EXPECT_EQ(in.ReadInt32(), kSentinel);
        EXPECT_FALSE(in.IsError());
        if (read.IsNull())
            continue;
        const KcURefPtrVector<KcPlPathFigure>* clip =
            canvas ? static_cast<KcPlCanvasStyle*>(read.GetPtr())->GetClipGeometry()
                   : static_cast<KcPlViewportStyle*>(read.GetPtr())->GetClipGeometry();
        EXPECT_EQ(clip, nullptr);
        if (canvas) {
            EXPECT_EQ(static_cast<KcPlCanvasStyle*>(read.GetPtr())->GetOpacityFactor(), 0.5);
        }
    }
}

TEST_F(KcPlContainerStyleTest, DamagedLegacyStringsAndTruncationFailCleanly)
{
    // A legacy string longer than the record damages the canvas record alone.
    {
        KcUWriteStream out(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1);
        const size_t at = BeginRecord(out, New<KcPlCanvasStyle>().GetPtr());
        out.WriteBoolean(false);
        out.WriteBoolean(false);
        out.WriteFloat(1);
        out.WriteNat8(0);
        out.WriteNat32(0x40000000u);
        out.WriteInt32(0);
        EndRecord(out, at);
        out.WriteInt32(kSentinel);
        KcUReadStream in(out.GetData(), out.GetSize());
        SkipFresh(in);
        KcUAutoRefPtr<KcPlCanvasStyle> read(Read<KcPlCanvasStyle>(in));
        EXPECT_TRUE(read.IsNull());
        EXPECT_EQ(in.ReadInt32(), kSentinel);
        EXPECT_FALSE(in.IsError());
    }
    // Cut anywhere, a record is not a style, and nothing leaks.
    KcUAutoRefPtr<KcPlViewportStyle> viewport = FullViewport();
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = FullCanvas();
    KcUAutoRefPtr<KcPlPaperStyle> paper = FullPaper();
    const KcOglNode* nodes[] = {viewport.GetPtr(), canvas.GetPtr(), paper.GetPtr()};
    for (const KcOglNode* node : nodes) {
        KcUWriteStream out;
        KcOglNode::Write(&out, node);
        for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
            KcUReadStream in(out.GetData(), cut);
            KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, node->GetType()));
            EXPECT_TRUE(read.IsNull()) << node->GetType() << " " << cut;
            EXPECT_TRUE(in.IsError()) << cut;
        }
    }
}

TEST_F(KcPlContainerStyleTest, ReadingSurvivesEveryAllocationFailing)
{
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = FullCanvas();
    KcUAutoRefPtr<KcPlViewportStyle> viewport = FullViewport();
    const KcOglNode* nodes[] = {canvas.GetPtr(), viewport.GetPtr()};
    for (const KcOglNode* node : nodes) {
        KcUWriteStream out;
        KcOglNode::Write(&out, node);
        bool read_whole = false;
        for (uint64_t n = 1; n < 200 && !read_whole; ++n) {
            KcUReadStream in(out.GetData(), out.GetSize());
            KcUMemory::FailNthAllocation(n);
            KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, node->GetType()));
            KcUMemory::FailNthAllocation(0);
            if (read.IsNonNull() && read->Equals(node))
                read_whole = !in.IsError();
        }
        EXPECT_TRUE(read_whole) << node->GetType();
    }
}
