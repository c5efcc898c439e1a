#include <functional>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlConicSegment.h"

namespace {

struct CountRow {
    const char* name;
    int (*class_type)();
    int registrations;
};

void ExpectCounts(std::initializer_list<CountRow> rows)
{
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.registrations == 0) {
            EXPECT_EQ(row.class_type(), 0);
            EXPECT_EQ(KcOglNode::FindType(row.name), 0);
        } else {
            EXPECT_EQ(KcOglNode::FindType(row.name), row.class_type());
            EXPECT_EQ(KcOglNode::GetRegistrationCount(row.class_type()), row.registrations);
        }
    }
}

// Everything the appearance component reaches, with the registrations one KcPlAppearance start
// makes: the base once for itself and once more in each kind's group.
void ExpectComponentCounts(int base, int path_figure, int text, int styles)
{
    ExpectCounts({
        {"KcPlAppearance", &KcPlAppearance::GetClassType, base},
        {"KcPlPathFigureAppearance", &KcPlPathFigureAppearance::GetClassType, path_figure},
        {"KcPlTextAppearance", &KcPlTextAppearance::GetClassType, text},
        {"KcPlViewportStyle", &KcPlViewportStyle::GetClassType, styles},
        {"KcPlCanvasStyle", &KcPlCanvasStyle::GetClassType, styles},
        {"KcPlPathStyle", &KcPlPathStyle::GetClassType, styles},
        {"KcPlSolidColorBrush", &KcPlSolidColorBrush::GetClassType, styles},
        {"KcPlImageBrush", &KcPlImageBrush::GetClassType, styles},
        {"KcPlTextStyle", &KcPlTextStyle::GetClassType, styles},
        {"KcPlFontStyle", &KcPlFontStyle::GetClassType, styles},
    });
}

template <class T>
KcUAutoRefPtr<T> New()
{
    return KcUAutoRefPtr<T>(new T());
}

KcPlPathFigure* Circle(double radius)
{
    KcPlCircleSegment* circle = new KcPlCircleSegment();
    circle->SetRadius(radius);
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(circle);
    return figure;
}

KcUAutoRefPtr<KcPlViewportStyle> Viewport(double e6)
{
    KcUAutoRefPtr<KcPlViewportStyle> style = New<KcPlViewportStyle>();
    double m[9] = {1, 0, 0, 0, 1, 0, e6, 2, 1};
    style->SetWorldTransform(m);
    KcURefPtrVector<KcPlPathFigure> clip;
    clip.PushBack(Circle(4));
    style->SetClipGeometry(clip);
    return style;
}

KcUAutoRefPtr<KcPlCanvasStyle> Canvas(double opacity)
{
    KcUAutoRefPtr<KcPlCanvasStyle> style = New<KcPlCanvasStyle>();
    style->SetAntiAliasEdges(true);
    style->SetOpacityFactor(opacity);
    return style;
}

KcUAutoRefPtr<KcPlPathStyle> PathStyle(unsigned char red)
{
    KcUAutoRefPtr<KcPlPathStyle> style = New<KcPlPathStyle>();
    KcPlSolidColorBrush* fill = new KcPlSolidColorBrush();
    fill->SetColor(red, 2, 3, 255);
    style->SetFill(fill);
    KcPlStroke* stroke = new KcPlStroke();
    stroke->SetConsistentThickness(2.5);
    style->SetStroke(stroke);
    return style;
}

KcUAutoRefPtr<KcPlTextStyle> TextStyle(double em_height)
{
    KcUAutoRefPtr<KcPlTextStyle> style = New<KcPlTextStyle>();
    style->SetTextEmHeight(em_height);
    style->SetCharacterSpacing(1.5);
    return style;
}

KcUAutoRefPtr<KcPlFontStyle> FontStyle(const char16_t* typeface)
{
    KcUAutoRefPtr<KcPlFontStyle> style = New<KcPlFontStyle>();
    style->SetTypeface(KcUWideString(typeface));
    style->SetPointSize(12);
    return style;
}

KcUAutoRefPtr<KcPlPathFigureAppearance> FullPathAppearance()
{
    KcUAutoRefPtr<KcPlPathFigureAppearance> a = New<KcPlPathFigureAppearance>();
    a->SetViewportStyle(Viewport(1).GetPtr());
    a->SetCanvasStyle(Canvas(0.5).GetPtr());
    a->SetPathStyle(PathStyle(1).GetPtr());
    a->SetFillRule(static_cast<KtPlotPathFillRule>(7));
    return a;
}

KcUAutoRefPtr<KcPlTextAppearance> FullTextAppearance()
{
    KcUAutoRefPtr<KcPlTextAppearance> a = New<KcPlTextAppearance>();
    a->SetViewportStyle(Viewport(1).GetPtr());
    a->SetCanvasStyle(Canvas(0.5).GetPtr());
    a->SetTextStyle(TextStyle(10).GetPtr());
    a->SetFontStyle(FontStyle(u"Courier").GetPtr());
    return a;
}

} // namespace

// Without the library started, so that every count is the component's own.
TEST(KcPlAppearanceComponentTest, RegistersItsClassesAndTheKindsCountTheirOwnStarts)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    ASSERT_FALSE(KcPlDB::IsInitialised());
    ExpectComponentCounts(0, 0, 0, 0);
    EXPECT_FALSE(KcPlAppearance::IsInitialised());

    KcPlAppearance::Initialise();
    EXPECT_TRUE(KcPlAppearance::IsInitialised());
    ExpectComponentCounts(3, 1, 1, 1);
    EXPECT_EQ(KcOglNode::GetParentType(KcPlAppearance::GetClassType()), KcOglNode::GetClassType());
    for (int type : {KcPlPathFigureAppearance::GetClassType(), KcPlTextAppearance::GetClassType()}) {
        EXPECT_EQ(KcOglNode::GetParentType(type), KcPlAppearance::GetClassType());
        EXPECT_NE(KcOglNode::GetCreateFunction(type), nullptr);
    }
    EXPECT_EQ(KcOglNode::GetCreateFunction(KcPlAppearance::GetClassType()), nullptr);

    // Nested starts of the kinds do no component work but register the kind once more.
    KcPlPathFigureAppearance::Initialise();
    KcPlTextAppearance::Initialise();
    KcPlTextAppearance::Initialise();
    ExpectComponentCounts(6, 2, 3, 1);

    KcPlTextAppearance::Terminate();
    KcPlTextAppearance::Terminate();
    KcPlPathFigureAppearance::Terminate();
    ExpectComponentCounts(3, 1, 1, 1);
    EXPECT_TRUE(KcPlTextAppearance::IsInitialised());

    KcPlAppearance::Terminate();
    ExpectComponentCounts(0, 0, 0, 0);
    EXPECT_FALSE(KcPlAppearance::IsInitialised());
    EXPECT_FALSE(KcPlPathFigureAppearance::IsInitialised());
    EXPECT_FALSE(KcOglNode::IsInitialised());
    // An unmatched end does nothing.
    KcPlAppearance::Terminate();
    ExpectComponentCounts(0, 0, 0, 0);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

TEST(KcPlAppearanceComponentTest, AKindStartedAloneStartsTheComponentAndEndsIt)
{
    KcPlTextAppearance::Initialise();
    EXPECT_TRUE(KcPlAppearance::IsInitialised());
    ExpectComponentCounts(4, 1, 2, 1);
    KcPlTextAppearance::Terminate();
    ExpectComponentCounts(0, 0, 0, 0);
    EXPECT_FALSE(KcOglNode::IsInitialised());
}

class KcPlAppearanceTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlPathFigureAppearance::Initialise();
        KcPlTextAppearance::Initialise();
    }
    void TearDown() override
    {
        KcPlTextAppearance::Terminate();
        KcPlPathFigureAppearance::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlAppearanceTest, NewAppearancesHaveNoStylesAndTheDefaultFillRule)
{
    KcUAutoRefPtr<KcPlPathFigureAppearance> path = New<KcPlPathFigureAppearance>();
    KcUAutoRefPtr<KcPlTextAppearance> text = New<KcPlTextAppearance>();
    EXPECT_EQ(path->GetAppearanceType(), KcPlAppearance::PATH_FIGURE_APPEARANCE);
    EXPECT_EQ(text->GetAppearanceType(), KcPlAppearance::TEXT_APPEARANCE);
    EXPECT_EQ(static_cast<int>(KcPlAppearance::PATH_FIGURE_APPEARANCE), 0);
    EXPECT_EQ(static_cast<int>(KcPlAppearance::TEXT_APPEARANCE), 1);
    EXPECT_EQ(path->GetFillRule(), 2);
    EXPECT_EQ(path->GetViewportStyle(), nullptr);
    EXPECT_EQ(path->GetCanvasStyle(), nullptr);
    EXPECT_EQ(path->GetPathStyle(), nullptr);
    EXPECT_EQ(text->GetTextStyle(), nullptr);
    EXPECT_EQ(text->GetFontStyle(), nullptr);

    // The record ends with its length and contents: two empty styles, fill rule 2, no path style.
    KcUWriteStream out;
    KcOglNode::Write(&out, path.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    const std::vector<uint8_t> tail = {0x07, 0, 0, 0, 0x00, 0x00, 0x02, 0, 0, 0, 0x00};
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - tail.size(), bytes.end()), tail);

    KcUAutoRefPtr<KcPlPathFigureAppearance> read = KcPlRoundTrip(path.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(read->GetFillRule(), 2);
    EXPECT_EQ(read->GetPathStyle(), nullptr);
    EXPECT_TRUE(read->Equals(path.GetPtr()));
    KcUAutoRefPtr<KcPlTextAppearance> read_text = KcPlRoundTrip(text.GetPtr());
    ASSERT_TRUE(read_text.IsNonNull());
    EXPECT_TRUE(read_text->Equals(text.GetPtr()));
}

TEST_F(KcPlAppearanceTest, SettersHoldOneReferenceAndDestructionReleasesEveryStyle)
{
    KcUAutoRefPtr<KcPlViewportStyle> viewport = Viewport(0);
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = Canvas(1);
    KcUAutoRefPtr<KcPlPathStyle> first = PathStyle(1);
    KcUAutoRefPtr<KcPlPathStyle> second = PathStyle(2);
    KcUAutoRefPtr<KcPlTextStyle> text_style = TextStyle(3);
    KcUAutoRefPtr<KcPlFontStyle> font_style = FontStyle(u"Arial");
    {
        KcUAutoRefPtr<KcPlPathFigureAppearance> path = New<KcPlPathFigureAppearance>();
        KcUAutoRefPtr<KcPlTextAppearance> text = New<KcPlTextAppearance>();
        path->SetViewportStyle(viewport.GetPtr());
        path->SetCanvasStyle(canvas.GetPtr());
        path->SetPathStyle(first.GetPtr());
        path->SetPathStyle(first.GetPtr());
        EXPECT_EQ(first->GetRefCount(), 2);
        path->SetPathStyle(second.GetPtr());
        EXPECT_EQ(first->GetRefCount(), 1);
        EXPECT_EQ(second->GetRefCount(), 2);
        EXPECT_EQ(path->GetPathStyle(), second.GetPtr());
        text->SetViewportStyle(viewport.GetPtr());
        text->SetTextStyle(text_style.GetPtr());
        text->SetFontStyle(font_style.GetPtr());
        EXPECT_EQ(viewport->GetRefCount(), 3);
        EXPECT_EQ(text_style->GetRefCount(), 2);
        text->SetFontStyle(nullptr);
        EXPECT_EQ(font_style->GetRefCount(), 1);
        EXPECT_EQ(text->GetFontStyle(), nullptr);
        text->SetFontStyle(font_style.GetPtr());
    }
    for (const KcOglNode* style :
         std::initializer_list<const KcOglNode*>{viewport.GetPtr(), canvas.GetPtr(),
                                                 first.GetPtr(), second.GetPtr(),
                                                 text_style.GetPtr(), font_style.GetPtr()})
        EXPECT_EQ(style->GetRefCount(), 1);
}

TEST_F(KcPlAppearanceTest, RoundTripsKeepEveryStyle)
{
    KcUAutoRefPtr<KcPlPathFigureAppearance> path = FullPathAppearance();
    KcUAutoRefPtr<KcPlTextAppearance> text = FullTextAppearance();
    {
        KcUAutoRefPtr<KcPlPathFigureAppearance> read_path = KcPlRoundTrip(path.GetPtr());
        ASSERT_TRUE(read_path.IsNonNull());
        EXPECT_EQ(read_path->GetFillRule(), 7);
        ASSERT_NE(read_path->GetPathStyle(), nullptr);
        ASSERT_NE(read_path->GetViewportStyle(), nullptr);
        ASSERT_NE(read_path->GetCanvasStyle(), nullptr);
        EXPECT_NE(read_path->GetPathStyle(), path->GetPathStyle());
        EXPECT_EQ(read_path->GetPathStyle()->GetRefCount(), 1);
        ASSERT_NE(read_path->GetViewportStyle()->GetClipGeometry(), nullptr);
        EXPECT_EQ(read_path->GetViewportStyle()->GetClipGeometry()->Size(), 1);
        EXPECT_TRUE(read_path->Equals(path.GetPtr()));
        EXPECT_TRUE(path->Equals(read_path.GetPtr()));

        KcUAutoRefPtr<KcPlTextAppearance> read_text = KcPlRoundTrip(text.GetPtr());
        ASSERT_TRUE(read_text.IsNonNull());
        ASSERT_NE(read_text->GetTextStyle(), nullptr);
        ASSERT_NE(read_text->GetFontStyle(), nullptr);
        EXPECT_EQ(read_text->GetTextStyle()->GetTextEmHeight(), 10);
        EXPECT_EQ(read_text->GetFontStyle()->GetOwnTypeface(), KcUWideString(u"Courier"));
        EXPECT_TRUE(read_text->Equals(text.GetPtr()));
    }
    // The appearance's own layout does not depend on the version (the styles' layouts do).
    KcUAutoRefPtr<KcPlPathFigureAppearance> bare = New<KcPlPathFigureAppearance>();
    bare->SetFillRule(static_cast<KtPlotPathFillRule>(7));
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_OLDEST),
        uint32_t(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED),
        uint32_t(KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT),
        uint32_t(KCU_FORMAT_VERSION_CURRENT)}) {
        SCOPED_TRACE(version);
        KcUAutoRefPtr<KcPlPathFigureAppearance> read = KcPlRoundTrip(bare.GetPtr(), version);
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_EQ(read->GetFillRule(), 7);
        EXPECT_TRUE(read->Equals(bare.GetPtr()));
    }
    KcUAutoRefPtr<KcPlPathFigureAppearance> from_file =
        KcPlRoundTripFile(path.GetPtr(), "appearance.bin");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(from_file->Equals(path.GetPtr()));
}

TEST_F(KcPlAppearanceTest, RecordsReadAgainstTheBaseAndEmptyStylesReadAsNull)
{
    KcUAutoRefPtr<KcPlPathFigureAppearance> empty = New<KcPlPathFigureAppearance>();
    KcUAutoRefPtr<KcPlPathFigureAppearance> full = FullPathAppearance();
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    KcOglNode::Write(&out, empty.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> first(
        KcOglNode::ReadChecked(&in, KcPlAppearance::GetClassType()));
    KcUAutoRefPtr<KcOglNode> second(
        KcOglNode::ReadChecked(&in, KcPlAppearance::GetClassType()));
    EXPECT_FALSE(in.IsError());
    ASSERT_TRUE(first.IsNonNull());
    ASSERT_TRUE(second.IsNonNull());
    EXPECT_EQ(first->GetType(), KcPlPathFigureAppearance::GetClassType());
    const auto* read_empty = static_cast<const KcPlPathFigureAppearance*>(second.GetPtr());
    EXPECT_EQ(read_empty->GetPathStyle(), nullptr);
    EXPECT_EQ(read_empty->GetViewportStyle(), nullptr);
    EXPECT_FALSE(read_empty->Equals(first.GetPtr()));
    // A text appearance record is refused where a path-figure appearance is expected.
    KcUAutoRefPtr<KcPlTextAppearance> text = FullTextAppearance();
    KcUWriteStream text_out;
    KcOglNode::Write(&text_out, text.GetPtr());
    KcUReadStream text_in(text_out.GetData(), text_out.GetSize());
    EXPECT_EQ(KcOglNode::ReadChecked(&text_in, KcPlPathFigureAppearance::GetClassType()),
              nullptr);
}

TEST_F(KcPlAppearanceTest, PathFigureEqualityByStyleContentAndFillRule)
{
    KcUAutoRefPtr<KcPlViewportStyle> viewport = Viewport(1);
    KcUAutoRefPtr<KcPlCanvasStyle> canvas = Canvas(0.5);
    KcUAutoRefPtr<KcPlPathStyle> path_style = PathStyle(1);
    auto shared = [&] {
        KcUAutoRefPtr<KcPlPathFigureAppearance> a = New<KcPlPathFigureAppearance>();
        a->SetViewportStyle(viewport.GetPtr());
        a->SetCanvasStyle(canvas.GetPtr());
        a->SetPathStyle(path_style.GetPtr());
        return a;
    };
    struct Case {
        const char* name;
        std::function<void(KcPlPathFigureAppearance*)> change;
        bool equal;
    };
    const Case cases[] = {
        {"same style objects", [](KcPlPathFigureAppearance*) {}, true},
        {"fill rule", [](KcPlPathFigureAppearance* a) {
             a->SetFillRule(static_cast<KtPlotPathFillRule>(1)); }, false},
        {"equal viewport style", [](KcPlPathFigureAppearance* a) {
             a->SetViewportStyle(Viewport(1).GetPtr()); }, true},
        {"other world transform", [](KcPlPathFigureAppearance* a) {
             a->SetViewportStyle(Viewport(9).GetPtr()); }, false},
        {"no viewport style", [](KcPlPathFigureAppearance* a) { a->SetViewportStyle(nullptr); },
         false},
        {"equal canvas style", [](KcPlPathFigureAppearance* a) {
             a->SetCanvasStyle(Canvas(0.5).GetPtr()); }, true},
        {"other canvas opacity", [](KcPlPathFigureAppearance* a) {
             a->SetCanvasStyle(Canvas(0.25).GetPtr()); }, false},
        {"no canvas style", [](KcPlPathFigureAppearance* a) { a->SetCanvasStyle(nullptr); },
         false},
        {"equal path style", [](KcPlPathFigureAppearance* a) {
             a->SetPathStyle(PathStyle(1).GetPtr()); }, true},
        {"other fill colour", [](KcPlPathFigureAppearance* a) {
             a->SetPathStyle(PathStyle(5).GetPtr()); }, false},
        {"no path style", [](KcPlPathFigureAppearance* a) { a->SetPathStyle(nullptr); }, false},
    };
    KcUAutoRefPtr<KcPlPathFigureAppearance> reference = shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlPathFigureAppearance> other = shared();
        c.change(other.GetPtr());
        EXPECT_EQ(bool(reference->Equals(other.GetPtr())), c.equal);
        EXPECT_EQ(bool(other->Equals(reference.GetPtr())), c.equal);
        // The host's generic comparison reaches the same answer.
        EXPECT_EQ(bool(static_cast<const KcOglNode*>(other.GetPtr())->Equals(reference.GetPtr())),
                  c.equal);
    }
}

TEST_F(KcPlAppearanceTest, TextEqualityByStyleContent)
{
    KcUAutoRefPtr<KcPlTextStyle> text_style = TextStyle(10);
    KcUAutoRefPtr<KcPlFontStyle> font_style = FontStyle(u"Courier");
    auto shared = [&] {
        KcUAutoRefPtr<KcPlTextAppearance> a = New<KcPlTextAppearance>();
        a->SetTextStyle(text_style.GetPtr());
        a->SetFontStyle(font_style.GetPtr());
        return a;
    };
    struct Case {
        const char* name;
        std::function<void(KcPlTextAppearance*)> change;
        bool equal;
    };
    const Case cases[] = {
        {"same style objects", [](KcPlTextAppearance*) {}, true},
        {"equal text style", [](KcPlTextAppearance* a) { a->SetTextStyle(TextStyle(10).GetPtr()); },
         true},
        {"other em height", [](KcPlTextAppearance* a) { a->SetTextStyle(TextStyle(11).GetPtr()); },
         false},
        {"no text style", [](KcPlTextAppearance* a) { a->SetTextStyle(nullptr); }, false},
        {"equal font style", [](KcPlTextAppearance* a) {
             a->SetFontStyle(FontStyle(u"Courier").GetPtr()); }, true},
        {"other typeface", [](KcPlTextAppearance* a) {
             a->SetFontStyle(FontStyle(u"Arial").GetPtr()); }, false},
        {"no font style", [](KcPlTextAppearance* a) { a->SetFontStyle(nullptr); }, false},
        {"a viewport style", [](KcPlTextAppearance* a) {
             a->SetViewportStyle(Viewport(1).GetPtr()); }, false},
    };
    KcUAutoRefPtr<KcPlTextAppearance> reference = shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlTextAppearance> other = shared();
        c.change(other.GetPtr());
        EXPECT_EQ(bool(reference->Equals(other.GetPtr())), c.equal);
        EXPECT_EQ(bool(other->Equals(reference.GetPtr())), c.equal);
    }
}

TEST_F(KcPlAppearanceTest, EqualsRefusesNullAndNodesOfAnotherClass)
{
    KcUAutoRefPtr<KcPlPathFigureAppearance> path = New<KcPlPathFigureAppearance>();
    KcUAutoRefPtr<KcPlTextAppearance> text = New<KcPlTextAppearance>();
    KcUAutoRefPtr<KcPlViewportStyle> viewport = New<KcPlViewportStyle>();
    const KcPlAppearance* as_base = path.GetPtr();
    EXPECT_FALSE(path->Equals(nullptr));
    // Two empty appearances of different kinds: their base parts agree, their classes do not.
    EXPECT_FALSE(path->Equals(text.GetPtr()));
    EXPECT_FALSE(text->Equals(path.GetPtr()));
    EXPECT_FALSE(as_base->Equals(text.GetPtr()));
    EXPECT_FALSE(as_base->KcPlAppearance::Equals(text.GetPtr()));
    EXPECT_FALSE(path->Equals(viewport.GetPtr()));
    EXPECT_TRUE(as_base->KcPlAppearance::Equals(New<KcPlPathFigureAppearance>().GetPtr()));
}
