#include <cmath>
#include <string>
#include <vector>
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlStream.h"

namespace {

class KcPlStreamTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
    }
    void TearDown() override
    {
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlTest::TearDown();
    }
};

typedef KcUAutoRefPtr<KcPlStream> StreamPtr;

// The styles a scripted stream is driven with, kept alive by the test as callers must.
struct Styles {
    KcUAutoRefPtr<KcPlViewportStyle> viewport{new KcPlViewportStyle()};
    KcUAutoRefPtr<KcPlCanvasStyle> canvas{new KcPlCanvasStyle()};
    KcUAutoRefPtr<KcPlPathStyle> path{new KcPlPathStyle()};
    KcUAutoRefPtr<KcPlTextStyle> text{new KcPlTextStyle()};
    KcUAutoRefPtr<KcPlFontStyle> font{new KcPlFontStyle()};
};

// One letter per call: B Begin, E End, V/v viewport begin/end, C/c canvas, P/p path, T/t text,
// S a snap point.
void Drive(KcPlStream* stream, const Styles& styles, const char* calls)
{
    for (const char* c = calls; *c; ++c) {
        switch (*c) {
        case 'B': stream->Begin(); break;
        case 'E': stream->End(); break;
        case 'V': stream->ViewportBegin(styles.viewport.GetPtr()); break;
        case 'v': stream->ViewportEnd(); break;
        case 'C': stream->CanvasBegin(styles.canvas.GetPtr()); break;
        case 'c': stream->CanvasEnd(); break;
        case 'P': stream->PathBegin(styles.path.GetPtr()); break;
        case 'p': stream->PathEnd(); break;
        case 'T': stream->TextBegin(styles.font.GetPtr(), styles.text.GetPtr()); break;
        case 't': stream->TextEnd(); break;
        case 'S': {
            double point[2] = {static_cast<double>(c - calls), 0.5};
            stream->SnapPoint(point);
            break;
        }
        default: ADD_FAILURE() << "unknown call " << *c;
        }
    }
}

const int kNone = -1;   // no current container / entry
const int kStream = 99; // the stream itself is the current container

int CurrentContainerOf(const KcPlStream* stream)
{
    const KcPlStreamEntryContainer* current = stream->GetCurrentContainer();
    if (!current)
        return kNone;
    if (current == stream)
        return kStream;
    return current->GetEntryType();
}

KcLPos2f Map(const KcLMatrix3f& m, double x, double y) { return m.Apply(KcLPos2f(x, y)); }

} // namespace

TEST_F(KcPlStreamTest, NewStreamState)
{
    StreamPtr stream(new KcPlStream(7));
    EXPECT_EQ(stream->GetDrawOrder(), 7u);
    EXPECT_EQ(StreamPtr(new KcPlStream())->GetDrawOrder(), 0u);
    EXPECT_EQ(stream->GetType(), KcPlStreamEntry::CONTAINER_ENTRY);
    EXPECT_EQ(stream->GetEntryType(), KcPlStreamEntry::CONTAINER_ENTRY);
    EXPECT_FALSE(stream->GetIsBegun());
    EXPECT_EQ(stream->GetCurrentContainer(), nullptr);
    EXPECT_TRUE(stream->GetCurrentMatrix() == KcLMatrix3f());
    EXPECT_EQ(stream->GetRecenterThreshold(), 0.0);
    stream->RecenterThreshold(2.5);
    EXPECT_EQ(stream->GetRecenterThreshold(), 2.5);
    EXPECT_EQ(stream->GetSnapPoints().GetNum(), 0u);
    EXPECT_TRUE(stream->GetCoreShapes().Empty());
    EXPECT_FALSE(stream->IsVertexColorBrush());
}

TEST_F(KcPlStreamTest, ProtocolRefusals)
{
    struct Case {
        const char* calls;
        bool begun;
        int entry;     // type of the open entry, or kNone
        int container; // type of the current container, kStream or kNone
        int root_entries;
        const char* why;
    };
    const Case cases[] = {
        {"", false, kNone, kNone, 0, "new stream"},
        {"B", true, kNone, kStream, 0, "begun"},
        {"BB", true, kNone, kStream, 0, "a second Begin changes nothing"},
        {"BE", false, kNone, kStream, 0, "ended; the stream stays current"},
        {"BEB", true, kNone, kStream, 0, "a stream without entries can begin again"},
        {"BVvEB", false, kNone, kStream, 1, "Begin is refused once the stream holds entries"},
        {"BCE", true, kNone, KcPlStreamEntry::CANVAS_ENTRY, 0, "End with an open canvas"},
        {"BCEcE", false, kNone, kStream, 1, "End after CanvasEnd completes"},
        {"V", false, kNone, kNone, 0, "no container before Begin"},
        {"P", false, kNone, kNone, 0, "no entry before Begin"},
        {"BVCcv", true, kNone, kStream, 1, "viewport holding a canvas"},
        {"BVc", true, kNone, KcPlStreamEntry::VIEWPORT_ENTRY, 0, "CanvasEnd in a viewport"},
        {"BCv", true, kNone, KcPlStreamEntry::CANVAS_ENTRY, 0, "ViewportEnd in a canvas"},
        {"Bv", true, kNone, kStream, 0, "closing the stream itself"},
        {"BCTP", true, KcPlStreamEntry::TEXT_ENTRY, KcPlStreamEntry::CANVAS_ENTRY, 0,
         "PathBegin during a text"},
        {"BCPT", true, KcPlStreamEntry::PATH_ENTRY, KcPlStreamEntry::CANVAS_ENTRY, 0,
         "TextBegin during a path"},
        {"BCPt", true, KcPlStreamEntry::PATH_ENTRY, KcPlStreamEntry::CANVAS_ENTRY, 0,
         "TextEnd during a path"},
        {"BCTp", true, KcPlStreamEntry::TEXT_ENTRY, KcPlStreamEntry::CANVAS_ENTRY, 0,
         "PathEnd during a text"},
        {"BCPVc", true, KcPlStreamEntry::PATH_ENTRY, KcPlStreamEntry::CANVAS_ENTRY, 0,
         "containers neither open nor close while an entry is open"},
        {"BCPpTtc", true, kNone, kStream, 1, "entries one after another"},
        {"BP", true, KcPlStreamEntry::PATH_ENTRY, kStream, 0, "a path at the root"},
        {"BEVc", false, kNone, KcPlStreamEntry::VIEWPORT_ENTRY, 0, "open after End"},
        {"BEVB", false, kNone, KcPlStreamEntry::VIEWPORT_ENTRY, 0,
         "Begin is refused while a container is open"},
        {"BEVvB", false, kNone, kStream, 1, "and after it closed, for the entry it left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.calls) + ": " + c.why);
        Styles styles;
        StreamPtr stream(new KcPlStream());
        Drive(stream.GetPtr(), styles, c.calls);
        EXPECT_EQ(stream->GetIsBegun(), c.begun);
        EXPECT_EQ(stream->GetIsEntryOpen(), c.entry != kNone);
        EXPECT_EQ(stream->GetCurrentEntry() ? static_cast<int>(
                                                  stream->GetCurrentEntry()->GetEntryType())
                                            : kNone,
                  c.entry);
        EXPECT_EQ(CurrentContainerOf(stream.GetPtr()), c.container);
        EXPECT_EQ(stream->GetEntries().Size(), c.root_entries);
        // Whatever is left open goes with the stream (the fixture counts the blocks).
    }
}

TEST_F(KcPlStreamTest, ContainersFormTheTreeAndEntriesStayOutOfIt)
{
    Styles styles;
    StreamPtr stream(new KcPlStream());
    Drive(stream.GetPtr(), styles, "BVCPpTtcCcvE");
    ASSERT_EQ(stream->GetEntries().Size(), 1);
    const KcPlStreamEntry* viewport = stream->GetEntries()[0];
    ASSERT_EQ(viewport->GetEntryType(), KcPlStreamEntry::VIEWPORT_ENTRY);
    const KcPlStreamEntryList& inside =
        static_cast<const KcPlStreamEntryContainer*>(viewport)->GetEntries();
    ASSERT_EQ(inside.Size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(inside[i]->GetEntryType(), KcPlStreamEntry::CANVAS_ENTRY);
        EXPECT_EQ(inside[i]->GetRefCount(), 1u);
        EXPECT_TRUE(static_cast<const KcPlStreamEntryContainer*>(inside[i])->GetEntries().Empty());
        EXPECT_EQ(static_cast<const KcPlCanvas*>(inside[i])->GetStyle(), styles.canvas.GetPtr());
    }
    // Two canvases and the viewport hold the styles; the path and text entries are gone.
    EXPECT_EQ(styles.canvas->GetRefCount(), 3);
    EXPECT_EQ(styles.viewport->GetRefCount(), 2);
    EXPECT_EQ(styles.path->GetRefCount(), 1);
    EXPECT_EQ(styles.text->GetRefCount(), 1);
    EXPECT_EQ(styles.font->GetRefCount(), 1);
}

TEST_F(KcPlStreamTest, CurrentStylesAreSetEvenWhenRefusedAndClearedByContainerEnds)
{
    Styles styles;
    StreamPtr stream(new KcPlStream());
    Drive(stream.GetPtr(), styles, "BVCT");
    EXPECT_EQ(stream->GetCurrentViewportStyle(), styles.viewport.GetPtr());
    EXPECT_EQ(stream->GetCurrentCanvasStyle(), styles.canvas.GetPtr());
    EXPECT_EQ(stream->GetCurrentTextStyle(), styles.text.GetPtr());
    EXPECT_EQ(stream->GetCurrentFontStyle(), styles.font.GetPtr());

    // A path refused during the text still makes its style current.
    Drive(stream.GetPtr(), styles, "P");
    EXPECT_EQ(stream->GetCurrentEntry()->GetEntryType(), KcPlStreamEntry::TEXT_ENTRY);
    EXPECT_EQ(stream->GetCurrentPathStyle(), styles.path.GetPtr());
    EXPECT_EQ(styles.path->GetRefCount(), 1) << "the refused path was discarded";

    // Null styles open nothing and change nothing.
    Drive(stream.GetPtr(), styles, "t");
    stream->PathBegin(nullptr);
    stream->TextBegin(styles.font.GetPtr(), nullptr);
    stream->CanvasBegin(nullptr);
    EXPECT_FALSE(stream->GetIsEntryOpen());
    EXPECT_EQ(stream->GetCurrentPathStyle(), styles.path.GetPtr());
    EXPECT_EQ(stream->GetCurrentTextStyle(), styles.text.GetPtr());
    EXPECT_EQ(stream->GetCurrentCanvasStyle(), styles.canvas.GetPtr());

    // Path, text and font styles outlive their entries.
    Drive(stream.GetPtr(), styles, "c");
    EXPECT_EQ(stream->GetCurrentCanvasStyle(), nullptr);
    EXPECT_EQ(stream->GetCurrentContainer()->GetEntryType(), KcPlStreamEntry::VIEWPORT_ENTRY);
    EXPECT_EQ(stream->GetCurrentTextStyle(), styles.text.GetPtr());
    EXPECT_EQ(stream->GetCurrentPathStyle(), styles.path.GetPtr());
    // A CanvasEnd in the viewport only clears the canvas style again.
    Drive(stream.GetPtr(), styles, "Cc");
    Drive(stream.GetPtr(), styles, "c");
    EXPECT_EQ(stream->GetCurrentContainer()->GetEntryType(), KcPlStreamEntry::VIEWPORT_ENTRY);
    Drive(stream.GetPtr(), styles, "v");
    EXPECT_EQ(stream->GetCurrentViewportStyle(), nullptr);
}

TEST_F(KcPlStreamTest, CanvasAndPathMatricesCompose)
{
    // Canvas: a quarter turn and a shift; path: a scale and a shift. Inside the path a point
    // goes through the path's matrix first, then the canvas's.
    double quarter_turn[9] = {0, 1, 0, -1, 0, 0, 10, 20, 1};
    double scale_shift[9] = {2, 0, 0, 0, 3, 0, 1, 1, 1};
    Styles styles;
    styles.canvas->SetTransform(quarter_turn);
    styles.path->SetTransform(scale_shift);
    StreamPtr stream(new KcPlStream());

    Drive(stream.GetPtr(), styles, "BC");
    EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 0), KcLPos2f(10, 21));
    EXPECT_EQ(stream->GetTransformMarks(), unsigned(KcPlStream::CANVAS_TRANSFORM_BIT));
    Drive(stream.GetPtr(), styles, "P");
    // (1, 0) -> path (3, 1) -> canvas (-1 + 10, 3 + 20).
    EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 0), KcLPos2f(9, 23));
    EXPECT_EQ(stream->GetTransformMarks(),
              unsigned(KcPlStream::CANVAS_TRANSFORM_BIT | KcPlStream::PATH_TRANSFORM_BIT));
    Drive(stream.GetPtr(), styles, "p");
    EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 0), KcLPos2f(10, 21));
    Drive(stream.GetPtr(), styles, "c");
    EXPECT_TRUE(stream->GetCurrentMatrix() == KcLMatrix3f());
    EXPECT_EQ(stream->GetTransformMarks(), 0u);

    // A text's matrix behaves the same; a viewport pushes none.
    KcUAutoRefPtr<KcPlViewportStyle> viewport(new KcPlViewportStyle());
    viewport->SetWorldTransform(quarter_turn);
    styles.text->SetTransform(scale_shift);
    stream->ViewportBegin(viewport.GetPtr());
    EXPECT_TRUE(stream->GetCurrentMatrix() == KcLMatrix3f());
    Drive(stream.GetPtr(), styles, "T");
    EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 0), KcLPos2f(3, 1));
    EXPECT_EQ(stream->GetTransformMarks(), unsigned(KcPlStream::TEXT_TRANSFORM_BIT));
    Drive(stream.GetPtr(), styles, "tv");
    EXPECT_TRUE(stream->GetCurrentMatrix() == KcLMatrix3f());
}

TEST_F(KcPlStreamTest, NestedCanvasesEachPopTheirOwnMatrix)
{
    double shift[9] = {1, 0, 0, 0, 1, 0, 5, 0, 1};
    double twice[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    struct Case {
        bool outer_matrix, inner_matrix;
        KcLPos2f inside_inner, after_inner;
    };
    // Where (1, 1) goes: inner matrix first, then the outer one.
    const Case cases[] = {
        {true, true, KcLPos2f(7, 2), KcLPos2f(6, 1)},
        {true, false, KcLPos2f(6, 1), KcLPos2f(6, 1)},
        {false, true, KcLPos2f(2, 2), KcLPos2f(1, 1)},
        {false, false, KcLPos2f(1, 1), KcLPos2f(1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer_matrix) + std::to_string(c.inner_matrix));
        KcUAutoRefPtr<KcPlCanvasStyle> outer(new KcPlCanvasStyle()), inner(new KcPlCanvasStyle());
        if (c.outer_matrix)
            outer->SetTransform(shift);
        if (c.inner_matrix)
            inner->SetTransform(twice);
        StreamPtr stream(new KcPlStream());
        stream->Begin();
        stream->CanvasBegin(outer.GetPtr());
        stream->CanvasBegin(inner.GetPtr());
        EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 1), c.inside_inner);
        stream->CanvasEnd();
        EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 1), c.after_inner);
        EXPECT_EQ(stream->GetTransformMarks() != 0, c.outer_matrix);
        stream->CanvasEnd();
        EXPECT_TRUE(stream->GetCurrentMatrix() == KcLMatrix3f());
        EXPECT_EQ(stream->GetTransformMarks(), 0u);
        // A sibling canvas after both starts from the identity again.
        stream->CanvasBegin(inner.GetPtr());
        EXPECT_EQ(Map(stream->GetCurrentMatrix(), 1, 1),
                  c.inner_matrix ? KcLPos2f(2, 2) : KcLPos2f(1, 1));
        stream->CanvasEnd();
        stream->End();
        EXPECT_FALSE(stream->GetIsBegun());
    }
}

TEST_F(KcPlStreamTest, SnapPointsAtEnd)
{
    struct Case {
        const char* calls;
        std::vector<float> expected; // x, y, ...
    };
    // Run gives each snap point x = its position in the script and y = 0.5.
    const Case cases[] = {
        {"BSSSE", {1, 0.5f, 2, 0.5f, 3, 0.5f}},
        {"BE", {}},
        {"SBSE", {0, 0.5f, 2, 0.5f}},
        {"BSCE", {}},             // End refused: nothing yet
        {"BSCEScE", {1, 0.5f, 4, 0.5f}},
        {"BSEBE", {}},            // the second pass has none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        Styles styles;
        StreamPtr stream(new KcPlStream());
        Drive(stream.GetPtr(), styles, c.calls);
        const KcOglArray2f& points = stream->GetSnapPoints();
        ASSERT_EQ(points.GetNum() * 2, c.expected.size());
        for (size_t i = 0; i < points.GetNum(); ++i) {
            EXPECT_EQ(points.GetX(i), c.expected[2 * i]);
            EXPECT_EQ(points.GetY(i), c.expected[2 * i + 1]);
        }
    }
    StreamPtr stream(new KcPlStream());
    stream->SnapPoint(nullptr);
    double precise[2] = {0.1, 1e300};
    stream->SnapPoint(precise);
    stream->Begin();
    stream->End();
    ASSERT_EQ(stream->GetSnapPoints().GetNum(), 1u);
    EXPECT_EQ(stream->GetSnapPoints().GetX(0), 0.1f);
    EXPECT_TRUE(std::isinf(stream->GetSnapPoints().GetY(0)));
}

TEST_F(KcPlStreamTest, TextLinesOnlyIntoAnOpenText)
{
    Styles styles;
    StreamPtr stream(new KcPlStream());
    double point[8] = {1, 2, 3, 2, 3, 4, 1, 4};
    Drive(stream.GetPtr(), styles, "B");
    stream->AddText(KcUWideString(u"no text open"), point);
    Drive(stream.GetPtr(), styles, "CP");
    stream->AddText(KcUWideString(u"path open"), point);
    Drive(stream.GetPtr(), styles, "pT");
    const KcPlText* text = static_cast<const KcPlText*>(stream->GetCurrentEntry());
    stream->AddText(KcUWideString(u""), point);
    EXPECT_EQ(text->GetTextLines(), nullptr);
    stream->AddText(KcUWideString(u"plain"), point);
    stream->AddBoundedText(KcUWideString(u"bounded"), point);
    stream->AddText(KcUWideString(u"origin"), nullptr);
    const KcPlTextLineList* lines = text->GetTextLines();
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->Size(), 3);
    EXPECT_EQ((*lines)[0]->GetString(), KcUWideString(u"plain"));
    EXPECT_FALSE((*lines)[0]->GetIsBounded());
    EXPECT_EQ((*(*lines)[0]->GetPoint())[1], 2.0);
    EXPECT_TRUE((*lines)[1]->GetIsBounded());
    EXPECT_EQ((*(*lines)[1]->GetBounds())[5], 4.0);
    EXPECT_EQ((*(*lines)[2]->GetPoint())[0], 0.0);
}

TEST_F(KcPlStreamTest, VertexColorBrushOfTheCurrentPathStyle)
{
    StreamPtr stream(new KcPlStream());
    stream->Begin();
    EXPECT_FALSE(stream->IsVertexColorBrush());
    struct Case {
        KcPlBrush* stroke_brush; // null: a stroke without brush
        bool has_stroke;
        bool expected;
    };
    const Case cases[] = {
        {new KcPlVertexColorBrush(), true, true},
        {new KcPlSolidColorBrush(), true, false},
        {nullptr, true, false},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        KcUAutoRefPtr<KcPlBrush> brush(c.stroke_brush);
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        if (c.has_stroke) {
            KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
            stroke->SetBrush(brush.GetPtr());
            style->SetStroke(stroke.GetPtr());
        }
        // Also when the path is refused (one is still open from the last case).
        stream->PathBegin(style.GetPtr());
        EXPECT_EQ(stream->IsVertexColorBrush(), c.expected);
    }
    stream->PathEnd();
}

TEST_F(KcPlStreamTest, PathStreamStyleIsHeldUntilReplaced)
{
    KcUAutoRefPtr<KcPlPathStreamStyle> first(new KcPlPathStreamStyle()),
        second(new KcPlPathStreamStyle());
    StreamPtr stream(new KcPlStream());
    stream->SetPathStreamStyle(first.GetPtr());
    EXPECT_EQ(first->GetRefCount(), 2);
    stream->SetPathStreamStyle(second.GetPtr());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(stream->GetPathStreamStyle(), second.GetPtr());
    stream->SetPathStreamStyle(nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(stream->GetPathStreamStyle(), nullptr);
    stream->SetPathStreamStyle(first.GetPtr());
    stream.Clear();
    EXPECT_EQ(first->GetRefCount(), 1);
}

TEST_F(KcPlStreamTest, DestroyingAStreamForgetsTheStyleCache)
{
    auto solid = [](unsigned char red) {
        KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
        brush->SetColor(red, 0, 0, 255);
        return brush;
    };
    KcUAutoRefPtr<KcPlBrush> first(solid(10));
    {
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        style->SetFill(first.GetPtr());
        StreamPtr stream(new KcPlStream());
        stream->Begin();
        stream->PathBegin(style.GetPtr());
        stream->PathEnd();
        ASSERT_TRUE(KcPlCacheManager::Exists());
        EXPECT_EQ(KcPlCacheManager::Get()->GetBrushCount(), 1u);
        EXPECT_EQ(first->GetRefCount(), 3) << "test, style and cache";
    }
    EXPECT_FALSE(KcPlCacheManager::Exists());
    EXPECT_EQ(first->GetRefCount(), 1);

    // An equal brush is met anew: the style keeps its own.
    KcUAutoRefPtr<KcPlBrush> again(solid(10));
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetFill(again.GetPtr());
    StreamPtr stream(new KcPlStream());
    stream->Begin();
    stream->PathBegin(style.GetPtr());
    EXPECT_EQ(style->GetFill(), again.GetPtr());
    stream->PathEnd();
    // Destroying a stream that never used the cache also leaves none.
    StreamPtr unused(new KcPlStream());
    unused.Clear();
    EXPECT_FALSE(KcPlCacheManager::Exists());
}

TEST_F(KcPlStreamTest, StreamDestroyedMidSheetReleasesWhatIsOpen)
{
    double shift[9] = {1, 0, 0, 0, 1, 0, 5, 0, 1};
    Styles styles;
    styles.canvas->SetTransform(shift);
    for (const char* calls : {"BVCP", "BVCCT", "BEV", "BVCcC"}) {
        SCOPED_TRACE(calls);
        StreamPtr stream(new KcPlStream());
        Drive(stream.GetPtr(), styles, calls);
        stream.Clear();
        EXPECT_EQ(styles.viewport->GetRefCount(), 1);
        EXPECT_EQ(styles.canvas->GetRefCount(), 1);
        EXPECT_EQ(styles.path->GetRefCount(), 1);
        EXPECT_EQ(styles.text->GetRefCount(), 1);
    }
}
