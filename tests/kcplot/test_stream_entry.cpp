#include <cmath>
#include <functional>
#include <limits>
#include <vector>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlStream.h"

namespace {

const double kNoStroke = std::numeric_limits<double>::quiet_NaN();

struct Rect {
    double x0, y0, x1, y1;
};

KcPlPathFigure* RectFigure(const Rect& r)
{
    const double coords[] = {r.x0, r.y0, r.x1, r.y0, r.x1, r.y1, r.x0, r.y1};
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(new KcPlPolyLineSegment(true, coords, 8, nullptr));
    return figure;
}

void FillFigures(KcPlPathFigureList& figures, const std::vector<Rect>& rects)
{
    for (const Rect& r : rects)
        figures.PushBack(RectFigure(r));
}

// What a case puts on an entry's style.
struct StyleSetup {
    std::vector<Rect> clip;
    // A clip list that exists but holds no figure.
    bool empty_clip_list = false;
    std::vector<double> matrix; // nine values, or none
    double thickness = kNoStroke;
};

template <class Style>
void SetClip(Style* style, const StyleSetup& setup)
{
    if (setup.clip.empty() && !setup.empty_clip_list)
        return;
    KcPlPathFigureList clip;
    FillFigures(clip, setup.clip);
    style->SetClipGeometry(clip);
}

std::vector<double> Matrix(std::initializer_list<double> values) { return values; }

// (x, y) -> (-y + 10, x + 20): a quarter turn, then a translation.
const std::vector<double> kQuarterTurn = Matrix({0, 1, 0, -1, 0, 0, 10, 20, 1});
// (x, y) -> (x + y, y).
const std::vector<double> kSkew = Matrix({1, 0, 0, 1, 1, 0, 0, 0, 1});
const std::vector<double> kDouble = Matrix({2, 0, 0, 0, 2, 0, 0, 0, 1});

KcUAutoRefPtr<KcPlPathStyle> MakePathStyle(const StyleSetup& setup)
{
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    SetClip(style.GetPtr(), setup);
    if (!setup.matrix.empty())
        style->SetTransform(std::vector<double>(setup.matrix).data());
    if (!std::isnan(setup.thickness)) {
        KcPlStroke* stroke = new KcPlStroke();
        stroke->SetConsistentThickness(setup.thickness);
        style->SetStroke(stroke);
    }
    return style;
}

KcUAutoRefPtr<KcPlCanvasStyle> MakeCanvasStyle(const StyleSetup& setup)
{
    KcUAutoRefPtr<KcPlCanvasStyle> style(new KcPlCanvasStyle());
    SetClip(style.GetPtr(), setup);
    if (!setup.matrix.empty())
        style->SetTransform(std::vector<double>(setup.matrix).data());
    return style;
}

// The matrix goes to the world transform, which bounds never apply.
KcUAutoRefPtr<KcPlViewportStyle> MakeViewportStyle(const StyleSetup& setup)
{
    KcUAutoRefPtr<KcPlViewportStyle> style(new KcPlViewportStyle());
    SetClip(style.GetPtr(), setup);
    if (!setup.matrix.empty())
        style->SetWorldTransform(std::vector<double>(setup.matrix).data());
    return style;
}

KcUAutoRefPtr<KcPlTextStyle> MakeTextStyle(const StyleSetup& setup)
{
    KcUAutoRefPtr<KcPlTextStyle> style(new KcPlTextStyle());
    SetClip(style.GetPtr(), setup);
    if (!setup.matrix.empty())
        style->SetTransform(std::vector<double>(setup.matrix).data());
    return style;
}

KcUAutoRefPtr<KcPlPath> MakePath(KcPlPathStyle* style, const std::vector<Rect>& rects)
{
    KcUAutoRefPtr<KcPlPath> path(new KcPlPath(style));
    KcPlPathFigureList figures;
    FillFigures(figures, rects);
    path->SetPathFigures(figures);
    return path;
}

// A container holding one unstyled path per rectangle.
template <class Container>
void AddPaths(Container* container, const std::vector<Rect>& rects)
{
    for (const Rect& r : rects)
        container->AddEntry(MakePath(nullptr, {r}).GetPtr());
}

struct Expected {
    bool empty;
    Rect box;
};
const Expected kEmpty = {true, {0, 0, 0, 0}};
Expected Box(double x0, double y0, double x1, double y1) { return {false, {x0, y0, x1, y1}}; }

void ExpectBox(const KcLBox2f& box, const Expected& expected)
{
    if (expected.empty) {
        EXPECT_TRUE(box.IsEmpty()) << box.GetMin().x() << " " << box.GetMin().y() << " "
                                   << box.GetMax().x() << " " << box.GetMax().y();
        return;
    }
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_DOUBLE_EQ(box.GetMin().x(), expected.box.x0);
    EXPECT_DOUBLE_EQ(box.GetMin().y(), expected.box.y0);
    EXPECT_DOUBLE_EQ(box.GetMax().x(), expected.box.x1);
    EXPECT_DOUBLE_EQ(box.GetMax().y(), expected.box.y1);
}

// Bounds are computed into a box that already holds something, so that emptying it first is
// part of what is checked.
KcLBox2f BoundsOf(const KcPlStreamEntry& entry)
{
    KcLBox2f box(-100, -100, 100, 100);
    entry.GetBounds(&box);
    return box;
}

} // namespace

using KcPlStreamEntryTest = KcPlTest;

TEST_F(KcPlStreamEntryTest, UnrefBelowTwoDestroysTheEntry)
{
    struct Case {
        int refs;
        bool destroyed;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
        SCOPED_TRACE(c.refs);
        const size_t live = KcUMemory::GetLiveBlocks();
        KcPlPath* path = new KcPlPath(nullptr);
        for (int i = 0; i < c.refs; ++i)
            path->Ref();
        path->Unref();
        EXPECT_EQ(KcUMemory::GetLiveBlocks() == live, c.destroyed);
        if (!c.destroyed) {
            EXPECT_EQ(path->GetRefCount(), unsigned(c.refs - 1));
            while (KcUMemory::GetLiveBlocks() != live)
                path->Unref();
        }
    }
}

TEST_F(KcPlStreamEntryTest, EachKindIsFreedWithItsOwnSizeAndReleasesWhatItHolds)
{
    KcUAutoRefPtr<KcPlViewportStyle> viewport_style(new KcPlViewportStyle());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas_style(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlPathStyle> path_style(new KcPlPathStyle());
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    KcUAutoRefPtr<KcPlTextLine> line(new KcPlTextLine());
    struct Case {
        const char* name;
        std::function<KcPlStreamEntry*()> make;
        KcPlStreamEntry::EntryType type;
    };
    const Case cases[] = {
        {"container", [] { return new KcPlStreamEntryContainer(); },
         KcPlStreamEntry::CONTAINER_ENTRY},
        {"viewport", [&] { return new KcPlViewport(viewport_style.GetPtr()); },
         KcPlStreamEntry::VIEWPORT_ENTRY},
        {"canvas", [&] { return new KcPlCanvas(canvas_style.GetPtr()); },
         KcPlStreamEntry::CANVAS_ENTRY},
        {"path", [&] {
             KcPlPath* path = new KcPlPath(path_style.GetPtr());
             KcPlPathFigureList figures;
             FillFigures(figures, {{0, 0, 1, 1}});
             path->SetPathFigures(figures);
             return path;
         }, KcPlStreamEntry::PATH_ENTRY},
        {"text", [&] {
             KcPlText* text = new KcPlText(font_style.GetPtr(), text_style.GetPtr());
             text->AddTextLine(line.GetPtr());
             return text;
         }, KcPlStreamEntry::TEXT_ENTRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t live = KcUMemory::GetLiveBlocks();
        const size_t mismatches = KcUMemory::GetSizeMismatchCount();
        KcPlStreamEntry* entry = c.make();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetEntryType(), c.type);
        EXPECT_EQ(entry->GetRefCount(), 0u);
        EXPECT_EQ(entry->GetData(), 0u);
        entry->SetData(0x123456789ABCDEF0ull);
        EXPECT_EQ(entry->GetData(), 0x123456789ABCDEF0ull);
        entry->Ref();
        entry->Unref();
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
        EXPECT_EQ(KcUMemory::GetSizeMismatchCount(), mismatches);
    }
    for (const KcOglNode* node : std::initializer_list<const KcOglNode*>{
             viewport_style.GetPtr(), canvas_style.GetPtr(), path_style.GetPtr(),
             text_style.GetPtr(), font_style.GetPtr(), line.GetPtr()})
        EXPECT_EQ(node->GetRefCount(), 1);
}

TEST_F(KcPlStreamEntryTest, HoldersCountOnTheEntrysOwnCount)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    KcPlCanvas* canvas = new KcPlCanvas(nullptr);
    canvas->Ref(); // the test's own reference
    {
        KcPlStreamEntryList entries;
        entries.PushBack(canvas);
        entries.PushBack(nullptr);
        EXPECT_EQ(canvas->GetRefCount(), 2u);
        {
            KcPlStreamEntryList copy(entries);
            KcUAutoRefPtr<KcPlStreamEntry> held(canvas);
            EXPECT_EQ(canvas->GetRefCount(), 4u);
            EXPECT_EQ(copy.Size(), 2);
            EXPECT_EQ(copy[1], nullptr);
        }
        EXPECT_EQ(canvas->GetRefCount(), 2u);
        entries.Replace(0, canvas);
        EXPECT_EQ(canvas->GetRefCount(), 2u);
        entries.Erase(0);
        EXPECT_EQ(canvas->GetRefCount(), 1u);
        entries.Insert(0, canvas);
    }
    EXPECT_EQ(canvas->GetRefCount(), 1u);
    canvas->Unref();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);

    // An entry held only by a vector goes with the vector's last release.
    {
        KcPlStreamEntryList entries;
        entries.PushBack(new KcPlText(nullptr, nullptr));
        EXPECT_EQ(entries[0]->GetRefCount(), 1u);
        entries.PopBack();
    }
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

TEST_F(KcPlStreamEntryTest, ContainersHoldOneReferencePerAddedEntry)
{
    KcUAutoRefPtr<KcPlPath> child(new KcPlPath(nullptr));
    {
        KcUAutoRefPtr<KcPlViewport> viewport(new KcPlViewport(nullptr));
        EXPECT_EQ(viewport->GetStyle(), nullptr);
        EXPECT_FALSE(viewport->AddEntry(nullptr));
        EXPECT_EQ(viewport->GetEntries().Size(), 0);
        EXPECT_TRUE(viewport->AddEntry(child.GetPtr()));
        EXPECT_TRUE(viewport->AddEntry(child.GetPtr()));
        EXPECT_EQ(viewport->GetEntries().Size(), 2);
        EXPECT_EQ(child->GetRefCount(), 3u);
    }
    EXPECT_EQ(child->GetRefCount(), 1u);
}

TEST_F(KcPlStreamEntryTest, SetPathFiguresMovesTheFiguresInOrder)
{
    KcUAutoRefPtr<KcPlPath> path = MakePath(nullptr, {{0, 0, 1, 1}});
    KcPlPathFigureList figures;
    FillFigures(figures, {{1, 1, 2, 2}, {2, 2, 3, 3}, {3, 3, 4, 4}});
    const KcPlPathFigureList before(figures);
    for (int i = 0; i < before.Size(); ++i)
        EXPECT_EQ(before[i]->GetRefCount(), 2);
    EXPECT_TRUE(path->SetPathFigures(figures));
    EXPECT_TRUE(figures.Empty());
    const KcPlPathFigureList& held = path->GetPathFigures();
    ASSERT_EQ(held.Size(), 4);
    for (int i = 0; i < before.Size(); ++i) {
        EXPECT_EQ(held[i + 1], before[i]);
        EXPECT_EQ(before[i]->GetRefCount(), 2);
    }

    // When the path cannot make room, the caller keeps its figures.
    KcUAutoRefPtr<KcPlPath> fresh(new KcPlPath(nullptr));
    figures = before;
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(fresh->SetPathFigures(figures));
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(figures.Size(), 3);
    EXPECT_TRUE(fresh->GetPathFigures().Empty());
    EXPECT_EQ(before[0]->GetRefCount(), 3);
}

TEST_F(KcPlStreamEntryTest, TextLinesExistFromTheFirstLine)
{
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    KcUAutoRefPtr<KcPlTextLine> line(new KcPlTextLine());
    {
        KcUAutoRefPtr<KcPlText> text(new KcPlText(font_style.GetPtr(), text_style.GetPtr()));
        EXPECT_EQ(text->GetFontStyle(), font_style.GetPtr());
        EXPECT_EQ(text->GetTextStyle(), text_style.GetPtr());
        EXPECT_EQ(text->GetTextLines(), nullptr);
        KcUMemory::FailNthAllocation(1);
        EXPECT_FALSE(text->AddTextLine(line.GetPtr()));
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(text->GetTextLines(), nullptr);
        EXPECT_EQ(line->GetRefCount(), 1);

        EXPECT_TRUE(text->AddTextLine(line.GetPtr()));
        EXPECT_TRUE(text->AddTextLine(nullptr));
        ASSERT_NE(text->GetTextLines(), nullptr);
        EXPECT_EQ(text->GetTextLines()->Size(), 2);
        EXPECT_EQ((*text->GetTextLines())[0], line.GetPtr());
        EXPECT_EQ((*text->GetTextLines())[1], nullptr);
        EXPECT_EQ(line->GetRefCount(), 2);
        EXPECT_EQ(text_style->GetRefCount(), 2);
        EXPECT_EQ(font_style->GetRefCount(), 2);
    }
    EXPECT_EQ(line->GetRefCount(), 1);
    EXPECT_EQ(text_style->GetRefCount(), 1);
    EXPECT_EQ(font_style->GetRefCount(), 1);
}

TEST_F(KcPlStreamEntryTest, PathBoundsClipWidenThenTransform)
{
    struct Case {
        const char* name;
        std::vector<Rect> figures;
        StyleSetup style;
        Expected expected;
    };
    StyleSetup no_style;
    auto clip = [](std::vector<Rect> rects) {
        StyleSetup s;
        s.clip = rects;
        return s;
    };
    auto stroke = [](double thickness, StyleSetup s = StyleSetup()) {
        s.thickness = thickness;
        return s;
    };
    auto matrix = [](const std::vector<double>& m, StyleSetup s = StyleSetup()) {
        s.matrix = m;
        return s;
    };
    StyleSetup empty_clip_list;
    empty_clip_list.empty_clip_list = true;
    const Case cases[] = {
        {"one figure", {{1, 3, 2, 5}}, no_style, Box(1, 3, 2, 5)},
        {"figures merged", {{0, 0, 1, 1}, {2, 3, 4, 5}}, no_style, Box(0, 0, 4, 5)},
        {"no figures", {}, no_style, kEmpty},
        {"clip union intersected", {{0, 0, 4, 4}}, clip({{1, 1, 2, 2}, {3, 3, 5, 5}}),
         Box(1, 1, 4, 4)},
        {"clip disjoint", {{0, 0, 1, 1}}, clip({{5, 5, 6, 6}}), kEmpty},
        {"clip list without figures", {{0, 0, 1, 1}}, empty_clip_list, Box(0, 0, 1, 1)},
        {"stroke thickness 0", {{0, 0, 1, 1}}, stroke(0), Box(0, 0, 1, 1)},
        {"stroke thickness 3", {{0, 0, 1, 1}}, stroke(3), Box(-2, -2, 3, 3)},
        {"stroke after clip", {{0, 0, 4, 4}}, stroke(3, clip({{0, 0, 1, 1}})), Box(-2, -2, 3, 3)},
        // Widening the empty box's infinite corners would make it cover the plane.
        {"stroke without figures", {}, stroke(3), kEmpty},
        {"stroke after a disjoint clip", {{0, 0, 1, 1}}, stroke(3, clip({{5, 5, 6, 6}})),
         kEmpty},
        {"quarter turn", {{1, 3, 2, 5}}, matrix(kQuarterTurn), Box(5, 21, 7, 22)},
        {"skew", {{1, 3, 2, 5}}, matrix(kSkew), Box(4, 3, 7, 5)},
        {"transform after stroke", {{0, 0, 1, 1}}, matrix(kDouble, stroke(3)), Box(-4, -4, 6, 6)},
        {"transform after clip", {{0, 0, 4, 4}}, matrix(kDouble, clip({{0, 0, 1, 1}})),
         Box(0, 0, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlPathStyle> style = MakePathStyle(c.style);
        ExpectBox(BoundsOf(*MakePath(style.GetPtr(), c.figures)), c.expected);
    }
    ExpectBox(BoundsOf(*MakePath(nullptr, {{1, 3, 2, 5}})), Box(1, 3, 2, 5));
}

TEST_F(KcPlStreamEntryTest, ContainerBounds)
{
    struct Case {
        const char* name;
        std::vector<Rect> children;
        StyleSetup style;
        Expected canvas;
        // The world transform of a viewport is never applied.
        Expected viewport;
    };
    auto setup = [](std::vector<Rect> clip, std::vector<double> m) {
        StyleSetup s;
        s.clip = clip;
        s.matrix = m;
        return s;
    };
    const Case cases[] = {
        {"children merged", {{0, 0, 1, 1}, {2, 2, 3, 4}}, setup({}, {}), Box(0, 0, 3, 4),
         Box(0, 0, 3, 4)},
        {"no children", {}, setup({}, kQuarterTurn), kEmpty, kEmpty},
        {"clip outside the children", {{0, 0, 1, 1}}, setup({{5, 5, 6, 6}}, {}), kEmpty, kEmpty},
        {"clip across the children", {{0, 0, 4, 4}}, setup({{2, 2, 6, 6}}, {}), Box(2, 2, 4, 4),
         Box(2, 2, 4, 4)},
        {"quarter turn", {{1, 3, 2, 5}}, setup({}, kQuarterTurn), Box(5, 21, 7, 22),
         Box(1, 3, 2, 5)},
        {"skew", {{1, 3, 2, 5}}, setup({}, kSkew), Box(4, 3, 7, 5), Box(1, 3, 2, 5)},
        {"transform after clip", {{0, 0, 4, 4}}, setup({{0, 0, 1, 1}}, kDouble), Box(0, 0, 2, 2),
         Box(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlCanvasStyle> canvas_style = MakeCanvasStyle(c.style);
        KcUAutoRefPtr<KcPlCanvas> canvas(new KcPlCanvas(canvas_style.GetPtr()));
        AddPaths(canvas.GetPtr(), c.children);
        // Text entries have no bounds of their own and add nothing.
        canvas->AddEntry(KcUAutoRefPtr<KcPlText>(new KcPlText(nullptr, nullptr)).GetPtr());
        ExpectBox(BoundsOf(*canvas), c.canvas);

        KcUAutoRefPtr<KcPlViewportStyle> viewport_style = MakeViewportStyle(c.style);
        KcUAutoRefPtr<KcPlViewport> viewport(new KcPlViewport(viewport_style.GetPtr()));
        AddPaths(viewport.GetPtr(), c.children);
        ExpectBox(BoundsOf(*viewport), c.viewport);
    }
}

TEST_F(KcPlStreamEntryTest, NestedBoundsComposeInnermostFirst)
{
    // path (translated by 1) inside a canvas (scaled by 2) inside a clipped viewport.
    StyleSetup path_spec;
    path_spec.matrix = Matrix({1, 0, 0, 0, 1, 0, 1, 1, 1});
    StyleSetup canvas_spec;
    canvas_spec.matrix = kDouble;
    StyleSetup viewport_spec;
    viewport_spec.clip = {{0, 0, 3, 3}};
    KcUAutoRefPtr<KcPlPathStyle> path_style = MakePathStyle(path_spec);
    KcUAutoRefPtr<KcPlCanvasStyle> canvas_style = MakeCanvasStyle(canvas_spec);
    KcUAutoRefPtr<KcPlViewportStyle> viewport_style = MakeViewportStyle(viewport_spec);
    KcUAutoRefPtr<KcPlViewport> viewport(new KcPlViewport(viewport_style.GetPtr()));
    KcUAutoRefPtr<KcPlCanvas> canvas(new KcPlCanvas(canvas_style.GetPtr()));
    canvas->AddEntry(MakePath(path_style.GetPtr(), {{0, 0, 1, 1}}).GetPtr());
    viewport->AddEntry(canvas.GetPtr());
    ExpectBox(BoundsOf(*canvas), Box(2, 2, 4, 4));
    ExpectBox(BoundsOf(*viewport), Box(2, 2, 3, 3));
}

TEST_F(KcPlStreamEntryTest, TextAndPlainContainerBounds)
{
    StyleSetup setup;
    setup.clip = {{0, 0, 1, 1}};
    setup.matrix = kQuarterTurn;
    KcUAutoRefPtr<KcPlTextStyle> text_style = MakeTextStyle(setup);
    KcUAutoRefPtr<KcPlText> text(new KcPlText(nullptr, text_style.GetPtr()));
    text->AddTextLine(KcUAutoRefPtr<KcPlTextLine>(new KcPlTextLine()).GetPtr());
    ExpectBox(BoundsOf(*text), kEmpty);
    ExpectBox(BoundsOf(*KcUAutoRefPtr<KcPlText>(new KcPlText(nullptr, nullptr))), kEmpty);

    // A plain container has no bounds of its own: the box is left as it was.
    KcUAutoRefPtr<KcPlStreamEntryContainer> container(new KcPlStreamEntryContainer());
    AddPaths(container.GetPtr(), {{0, 0, 1, 1}});
    ExpectBox(BoundsOf(*container), Box(-100, -100, 100, 100));

    // No box, no work.
    KcUAutoRefPtr<KcPlCanvas> canvas(new KcPlCanvas(nullptr));
    KcUAutoRefPtr<KcPlViewport> viewport(new KcPlViewport(nullptr));
    KcUAutoRefPtr<KcPlPath> path = MakePath(nullptr, {{0, 0, 1, 1}});
    for (const KcPlStreamEntry* entry : std::initializer_list<const KcPlStreamEntry*>{
             text.GetPtr(), container.GetPtr(), canvas.GetPtr(), viewport.GetPtr(),
             path.GetPtr()})
        entry->GetBounds(nullptr);
}

TEST_F(KcPlStreamEntryTest, EqualityByTypeAndStyleIdentity)
{
    KcUAutoRefPtr<KcPlPathStyle> path_style = MakePathStyle(StyleSetup());
    KcUAutoRefPtr<KcPlPathStyle> equal_path_style = MakePathStyle(StyleSetup());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas_style = MakeCanvasStyle(StyleSetup());
    KcUAutoRefPtr<KcPlCanvasStyle> equal_canvas_style = MakeCanvasStyle(StyleSetup());
    KcUAutoRefPtr<KcPlViewportStyle> viewport_style = MakeViewportStyle(StyleSetup());
    KcUAutoRefPtr<KcPlViewportStyle> other_viewport_style = MakeViewportStyle(StyleSetup());
    ASSERT_TRUE(path_style->Equals(equal_path_style.GetPtr()));
    ASSERT_TRUE(canvas_style->Equals(equal_canvas_style.GetPtr()));

    KcUAutoRefPtr<KcPlPath> path = MakePath(path_style.GetPtr(), {{0, 0, 1, 1}});
    KcUAutoRefPtr<KcPlPath> same_style_path = MakePath(path_style.GetPtr(), {{5, 5, 6, 6}});
    KcUAutoRefPtr<KcPlPath> equal_style_path = MakePath(equal_path_style.GetPtr(), {});
    KcUAutoRefPtr<KcPlText> text(new KcPlText(nullptr, nullptr));
    KcUAutoRefPtr<KcPlText> other_text(new KcPlText(nullptr, MakeTextStyle({}).GetPtr()));

    struct EntryCase {
        const char* name;
        const KcPlStreamEntry* a;
        const KcPlStreamEntry* b;
        bool equal;
    };
    const EntryCase entry_cases[] = {
        {"paths with one style object", path.GetPtr(), same_style_path.GetPtr(), true},
        {"paths with equal styles", path.GetPtr(), equal_style_path.GetPtr(), false},
        {"path and text", path.GetPtr(), text.GetPtr(), false},
        {"texts", text.GetPtr(), other_text.GetPtr(), true},
    };
    for (const EntryCase& c : entry_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*c.a == *c.b, c.equal);
        EXPECT_EQ(*c.b == *c.a, c.equal);
        EXPECT_EQ(*c.a != *c.b, !c.equal);
    }

    auto canvas = [](KcPlCanvasStyle* style, std::initializer_list<KcPlStreamEntry*> entries) {
        KcUAutoRefPtr<KcPlCanvas> result(new KcPlCanvas(style));
        for (KcPlStreamEntry* e : entries)
            result->GetEntries().PushBack(e);
        return result;
    };
    auto viewport = [](KcPlViewportStyle* style, std::initializer_list<KcPlStreamEntry*> entries) {
        KcUAutoRefPtr<KcPlViewport> result(new KcPlViewport(style));
        for (KcPlStreamEntry* e : entries)
            result->GetEntries().PushBack(e);
        return result;
    };
    KcUAutoRefPtr<KcPlStreamEntryContainer> plain(new KcPlStreamEntryContainer());
    struct ContainerCase {
        const char* name;
        KcUAutoRefPtr<KcPlStreamEntryContainer> a;
        KcUAutoRefPtr<KcPlStreamEntryContainer> b;
        bool equal;
    };
    KcPlCanvasStyle* cs = canvas_style.GetPtr();
    KcPlPath* p = path.GetPtr();
    const ContainerCase container_cases[] = {
        {"canvases with one style object", canvas(cs, {}).GetPtr(), canvas(cs, {}).GetPtr(),
         true},
        {"canvases with equal styles", canvas(cs, {}).GetPtr(),
         canvas(equal_canvas_style.GetPtr(), {}).GetPtr(), false},
        {"same entries", canvas(cs, {p, nullptr}).GetPtr(), canvas(cs, {p, nullptr}).GetPtr(),
         true},
        {"entries equal by their own comparison", canvas(cs, {p}).GetPtr(),
         canvas(cs, {same_style_path.GetPtr()}).GetPtr(), true},
        {"entries that differ", canvas(cs, {p}).GetPtr(),
         canvas(cs, {equal_style_path.GetPtr()}).GetPtr(), false},
        {"one entry null", canvas(cs, {p}).GetPtr(), canvas(cs, {nullptr}).GetPtr(), false},
        {"entry counts", canvas(cs, {p}).GetPtr(), canvas(cs, {p, p}).GetPtr(), false},
        {"canvas and plain container", canvas(cs, {}).GetPtr(), plain.GetPtr(), false},
        {"viewport and canvas", viewport(viewport_style.GetPtr(), {}).GetPtr(),
         canvas(cs, {}).GetPtr(), false},
        // Viewports compare their entries, not their styles.
        {"viewports with other styles", viewport(viewport_style.GetPtr(), {p}).GetPtr(),
         viewport(other_viewport_style.GetPtr(), {p}).GetPtr(), true},
        {"viewports with other entries", viewport(viewport_style.GetPtr(), {p}).GetPtr(),
         viewport(viewport_style.GetPtr(), {text.GetPtr()}).GetPtr(), false},
    };
    for (const ContainerCase& c : container_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*c.a == *c.b, c.equal);
        EXPECT_EQ(*c.b == *c.a, c.equal);
    }
}

TEST_F(KcPlStreamEntryTest, TransformBitOfEachEntryType)
{
    struct Case {
        int type;
        KcPlStream::TransformBit bit;
        int value;
    };
    const Case cases[] = {
        {KcPlStreamEntry::CONTAINER_ENTRY, KcPlStream::NO_TRANSFORM_BIT, 0},
        {KcPlStreamEntry::CANVAS_ENTRY, KcPlStream::CANVAS_TRANSFORM_BIT, 1},
        {KcPlStreamEntry::PATH_ENTRY, KcPlStream::PATH_TRANSFORM_BIT, 2},
        {KcPlStreamEntry::TEXT_ENTRY, KcPlStream::TEXT_TRANSFORM_BIT, 4},
        {KcPlStreamEntry::VIEWPORT_ENTRY, KcPlStream::VIEWPORT_TRANSFORM_BIT, 8},
        {5, KcPlStream::NO_TRANSFORM_BIT, 0},
        {7, KcPlStream::NO_TRANSFORM_BIT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const KcPlStream::TransformBit bit =
            KcPlStream::GetTransformBit(static_cast<KcPlStreamEntry::EntryType>(c.type));
        EXPECT_EQ(bit, c.bit);
        EXPECT_EQ(static_cast<int>(bit), c.value);
    }
}
