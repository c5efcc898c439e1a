/*
 * Checks how a stream turns paths and texts into core shapes: how figures and text lines are split
 * into groups, what is shared through the cache manager, when a shape counts as transparent, and
 * where it is placed. A test opens a stream on a canvas, begins a path or a text, hands over
 * figures or lines and reads the resulting core shapes. From a shape it goes through the geometry
 * reference to the representation, and from there to the appearance. The fixture starts the stream
 * and core shape classes before a test and empties the cache after it.
 */
#include <cmath>
#include <string>
#include <vector>
#include "KcPlNodeConventions.h"
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUError.h"

namespace {

// The cache manager is shared between streams, so what one test left in it would change the
// numbers of transforms, brushes and strokes that another test expects.
class KcPlConversionTest : public KcPlTest {
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so that its state surrounds that of
        // the classes started on top of it.
        KcPlTest::SetUp();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
    }
    void TearDown() override
    {
        // The cache holds references to transforms, so it is emptied while the classes are still
        // registered. The classes are then ended in the reverse order of their start.
        KcPlCacheManager::Discard();
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlTest::TearDown();
    }
};

typedef KcUAutoRefPtr<KcPlStream> StreamPtr;
typedef KcPlSegmentOfPoints::ColorList ColorList;

// A figure of one polyline with the given number of points (its point complexity); with an
// alpha, every point carries a colour of that alpha.
KcPlPathFigure* Figure(int points, int alpha = -1)
{
    // Point i lies at (i, i % 3), so four points give (0,0), (1,1), (2,2) and (3,0). With zero
    // points the array stays empty, which the grouping test uses for figures of complexity 0.
    std::vector<double> coords;
    for (int i = 0; i < points; ++i) {
        coords.push_back(i);
        coords.push_back(i % 3);
    }
    // Declared outside the condition because its address is passed to the segment below. With
    // alpha -1 a null pointer is passed instead, which stands for no point colours rather than for
    // an empty list.
    ColorList colors;
    if (alpha >= 0)
        colors.assign(points, KcPlColor(10, 20, 30, static_cast<unsigned char>(alpha)));
    // A new figure has no counted reference yet: after one PushBack its count is 1. The caller has
    // to hand the result to a list or a reference pointer, which then owns it.
    KcPlPathFigure* figure = new KcPlPathFigure();
    // The size counts doubles, not points: 30 points are passed as 60.
    figure->AddSegment(new KcPlPolyLineSegment(true, coords.data(), coords.size(),
                                               alpha >= 0 ? &colors : nullptr));
    return figure;
}

// Green and blue are fixed, so two of these brushes have the same colour exactly when red and
// alpha agree. The sharing tests rely on this: Solid(1) made twice should end up as one brush,
// while Solid(9) stays apart.
KcPlSolidColorBrush* Solid(unsigned char red, unsigned char alpha = 255)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(red, 2, 3, alpha);
    return brush;
}

// Looks at the geometry at index 0 and gives null when the shape has no geometry reference. The
// cast is unchecked, so that geometry has to be a representation.
const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape->GetGeomRef();
    return ref ? static_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

// The shape must come from a path: neither a missing geometry reference nor a text representation
// is caught here.
const KcPlPathFigureList& FiguresOf(const KcPlCoreShape* shape)
{
    return *static_cast<const KcPlCoreShapePathFigure*>(RepresentationOf(shape))
                ->GetRepresentation();
}

// A stream begun with one canvas open.
StreamPtr OpenStream(KcPlCanvasStyle* canvas)
{
    // No viewport is begun, so an appearance made on such a stream has a null viewport style. The
    // test that needs a viewport builds its stream by hand.
    StreamPtr stream(new KcPlStream());
    stream->Begin();
    stream->CanvasBegin(canvas);
    return stream;
}

// The placement of (x, y) under nine doubles.
KcLPos2f Apply9(const double (&e)[9], const KcLPos2f& p)
{
    // The doubles are laid out for row vectors: e[0], e[1] is the image of the x axis, e[3], e[4]
    // that of the y axis, and e[6], e[7] the shift. With {1,0,0, 0,1,0, 10,0,1} the point (2,3)
    // goes to (12,3). The third column is not used, as the maps here are affine.
    return KcLPos2f(e[0] * p.x() + e[3] * p.y() + e[6], e[1] * p.x() + e[4] * p.y() + e[7]);
}

// The placements go through sines, cosines and several products, and these may be rounded
// differently when multiplied in another order, so exact equality would be too strict.
void ExpectNear(const KcLPos2f& a, const KcLPos2f& b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-12);
    EXPECT_NEAR(a.y(), b.y(), 1e-12);
}

} // namespace

// Groups follow a running total of points: a figure joins the current group while the total stays
// below 100, and otherwise opens a new one. A stream style with fill rule 0 or 1 turns the
// splitting off, so that all figures land in one core shape. With fill rule 2 they are split just
// as without a stream style.
TEST_F(KcPlConversionTest, FiguresAreGroupedByComplexity)
{
    const int kNull = -1; // a null entry in the caller's list
    // Marks the rows in which no path stream style is set at all; the appearance is then expected
    // to have the default fill rule.
    const int kNoStreamStyle = -1;
    struct Case {
        std::vector<int> complexities;
        int fill_rule;
        std::vector<std::vector<int>> groups; // figure positions of each core shape
    };
    // In the first row 30, 60 and 90 fit, but a fourth 30 would give 120, so figures 3 and 4 form
    // a second group. In {99, 1} the total would be exactly 100, which is already too much,
    // whereas {0, 99, 0} stays at 99. A figure of 100 points or more still gets a shape, alone. In
    // the last row the null is skipped: 60 + 30 is 90, and the next 60 starts a new group.
    const Case cases[] = {
        {{30, 30, 30, 30, 30}, kNoStreamStyle, {{0, 1, 2}, {3, 4}}},
        {{150, 10, 10}, kNoStreamStyle, {{0}, {1, 2}}},
        {{30, 30, 30, 30, 30}, 0, {{0, 1, 2, 3, 4}}},
        {{150, 10, 10}, 1, {{0, 1, 2}}},
        {{30, 30, 30, 30, 30}, 2, {{0, 1, 2}, {3, 4}}},
        {{99, 1}, kNoStreamStyle, {{0}, {1}}},
        {{100}, kNoStreamStyle, {{0}}},
        {{50, 200, 10}, kNoStreamStyle, {{0}, {1}, {2}}},
        {{0, 99, 0}, kNoStreamStyle, {{0, 1, 2}}},
        {{60, kNull, 30, 60}, kNoStreamStyle, {{0, 2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.complexities) + " fill rule " +
                     std::to_string(c.fill_rule));
        KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        StreamPtr stream = OpenStream(canvas.GetPtr());
        // The style has to be in place before the figures are handed over, because they are
        // converted in that very call.
        if (c.fill_rule != kNoStreamStyle) {
            KcUAutoRefPtr<KcPlPathStreamStyle> stream_style(new KcPlPathStreamStyle());
            stream_style->SetFillRule(static_cast<KtPlotPathFillRule>(c.fill_rule));
            stream->SetPathStreamStyle(stream_style.GetPtr());
        }
        stream->PathBegin(style.GetPtr());
        KcPlPathFigureList figures;
        for (int complexity : c.complexities)
            figures.PushBack(complexity == kNull ? nullptr : Figure(complexity));
        // SetPathFigures takes the figures out of the caller's list, so this copy keeps the
        // pointers for the comparisons below.
        const KcPlPathFigureList given(figures);
        stream->SetPathFigures(figures);

        EXPECT_TRUE(figures.Empty());
        // The path must still be open at this point, since its figures are read through the
        // stream's current entry. That is why PathEnd comes last in the loop.
        const KcPlPathFigureList& held =
            static_cast<const KcPlPath*>(stream->GetCurrentEntry())->GetPathFigures();
        ASSERT_EQ(held.Size(), given.Size());
        // The path keeps the list as it was given, nulls included; it is the core shapes that
        // leave the nulls out.
        for (int i = 0; i < held.Size(); ++i)
            EXPECT_EQ(held[i], given[i]);

        const KcURefPtrVector<KcPlCoreShape>& shapes = stream->GetCoreShapes();
        // An ASSERT, because the loop below uses the position of a shape as an index into the
        // expected groups.
        ASSERT_EQ(shapes.Size(), static_cast<int>(c.groups.size()));
        for (int s = 0; s < shapes.Size(); ++s) {
            const std::vector<int>& group = c.groups[s];
            // The draw order number of a path shape is the number of its figures: five figures of
            // 30 points give shapes with 3 and 2.
            EXPECT_EQ(shapes[s]->GetDrawOrderNum(), static_cast<int>(group.size()));
            // The comparison is by pointer: a shape refers to the caller's figures themselves, in
            // their original order, and not to copies of them.
            const KcPlPathFigureList& in_shape = FiguresOf(shapes[s]);
            ASSERT_EQ(in_shape.Size(), static_cast<int>(group.size()));
            for (size_t f = 0; f < group.size(); ++f)
                EXPECT_EQ(in_shape[static_cast<int>(f)], given[group[f]]);
            // One transform and one appearance for the whole call.
            EXPECT_EQ(shapes[s]->GetTransform(), shapes[0]->GetTransform());
            EXPECT_EQ(RepresentationOf(shapes[s])->GetAppearance(),
                      RepresentationOf(shapes[0])->GetAppearance());
        }
        // The loop above has shown that the shapes share one appearance, so looking at that of the
        // first shape is enough.
        const auto* appearance = static_cast<const KcPlPathFigureAppearance*>(
            RepresentationOf(shapes[0])->GetAppearance());
        EXPECT_EQ(appearance->GetFillRule(),
                  c.fill_rule == kNoStreamStyle ? KT_PLOT_PATH_FILL_RULE_DEFAULT
                                                : static_cast<KtPlotPathFillRule>(c.fill_rule));
        stream->PathEnd();
    }
}

// Lines are grouped in the same way as figures, with the length of the text as the measure and 50
// as the limit that a group of several lines must stay below.
TEST_F(KcPlConversionTest, TextLinesAreGroupedByLength)
{
    struct Case {
        std::vector<int> lengths;
        std::vector<std::vector<int>> groups;
    };
    // 20 + 20 is 40, but a third 20 would make 60. 49 + 1 reaches 50 and is split. The line of 80
    // is over the limit by itself and still gets a shape. In the fourth row the 60 fits neither
    // with the 10 before it nor with the one after it, so the last two lines form a third group.
    // Without lines there are no shapes.
    const Case cases[] = {
        {{20, 20, 20}, {{0, 1}, {2}}},
        {{80}, {{0}}},
        {{49, 1}, {{0}, {1}}},
        {{10, 60, 10, 10}, {{0}, {1}, {2, 3}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lengths));
        KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
        KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
        KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
        StreamPtr stream = OpenStream(canvas.GetPtr());
        stream->TextBegin(font_style.GetPtr(), text_style.GetPtr());
        double point[2] = {1, 2};
        for (int length : c.lengths)
            stream->AddText(KcUWideString(std::u16string(length, u'x').c_str()), point);
        // Unlike the shapes of a path, which are read while the path is open, those of a text are
        // read after its end.
        stream->TextEnd();
        EXPECT_FALSE(stream->GetIsEntryOpen());

        const KcURefPtrVector<KcPlCoreShape>& shapes = stream->GetCoreShapes();
        ASSERT_EQ(shapes.Size(), static_cast<int>(c.groups.size()));
        for (int s = 0; s < shapes.Size(); ++s) {
            // A text shape has the draw order number 1 however many lines it holds, also for the
            // group of two lines of 20.
            EXPECT_EQ(shapes[s]->GetDrawOrderNum(), 1);
            const auto* rep = static_cast<const KcPlCoreShapeText*>(RepresentationOf(shapes[s]));
            // The line list is held by pointer and can be absent, so it is tested before it is
            // dereferenced.
            ASSERT_NE(rep->GetRepresentation(), nullptr);
            const KcPlTextLineList& lines = *rep->GetRepresentation();
            ASSERT_EQ(lines.Size(), static_cast<int>(c.groups[s].size()));
            for (size_t l = 0; l < c.groups[s].size(); ++l)
                EXPECT_EQ(lines[static_cast<int>(l)]->GetString().GetLength(),
                          static_cast<size_t>(c.lengths[c.groups[s][l]]));
            const auto* appearance =
                static_cast<const KcPlTextAppearance*>(rep->GetAppearance());
            // The cast above checks nothing, so the type is confirmed before the members of a text
            // appearance are used.
            ASSERT_EQ(appearance->GetAppearanceType(), KcPlAppearance::TEXT_APPEARANCE);
            EXPECT_EQ(appearance->GetTextStyle(), text_style.GetPtr());
            EXPECT_EQ(appearance->GetFontStyle(), font_style.GetPtr());
            EXPECT_EQ(appearance->GetCanvasStyle(), canvas.GetPtr());
            EXPECT_EQ(appearance->GetViewportStyle(), nullptr);
        }
    }
}

// A call that converts nothing must also change nothing. The same list is offered with no entry
// open and again with a text open, and has to come through both with its figure still in it.
TEST_F(KcPlConversionTest, NothingIsConvertedWithoutAnOpenPathOrFigures)
{
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    StreamPtr stream = OpenStream(canvas.GetPtr());
    KcPlPathFigureList figures;
    figures.PushBack(Figure(3));

    stream->SetPathFigures(figures); // no entry open
    stream->TextBegin(font_style.GetPtr(), text_style.GetPtr());
    stream->SetPathFigures(figures); // a text is open
    stream->TextEnd();               // without lines
    EXPECT_FALSE(stream->GetIsEntryOpen());
    stream->PathBegin(style.GetPtr());
    KcPlPathFigureList empty;
    stream->SetPathFigures(empty);
    EXPECT_EQ(figures.Size(), 1);
    // A count of 1 means that the list is still the sole holder, so neither of the two calls kept
    // a reference to the figure.
    EXPECT_EQ(figures[0]->GetRefCount(), 1);
    EXPECT_TRUE(stream->GetCoreShapes().Empty());
    // Beginning a path and giving it an empty list must not put a transform into the cache either.
    EXPECT_EQ(KcPlCacheManager::Get()->GetTransformCount(), 0u);

    // Figures given twice to one path all stay in it.
    stream->SetPathFigures(figures);
    // Figures of 3 and 4 points would fit into one group of 7, yet two shapes are expected: the
    // running total starts afresh with each SetPathFigures call.
    KcPlPathFigureList more;
    more.PushBack(Figure(4));
    stream->SetPathFigures(more);
    EXPECT_EQ(static_cast<const KcPlPath*>(stream->GetCurrentEntry())->GetPathFigures().Size(),
              2);
    EXPECT_EQ(stream->GetCoreShapes().Size(), 2);
    stream->PathEnd();
}

// What counts for sharing is the composed matrix, not the style it came from, and the sharing
// reaches across paths and across streams.
TEST_F(KcPlConversionTest, EqualMatricesShareOneTransform)
{
    // The shift sits in elements 6 and 7. The plain paths are therefore placed by the canvas
    // alone, at (10, 0), and the moved one at (10, 5), which makes two different transforms.
    double canvas_matrix[9] = {1, 0, 0, 0, 1, 0, 10, 0, 1};
    double other_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 5, 1};
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    canvas->SetTransform(canvas_matrix);
    KcUAutoRefPtr<KcPlPathStyle> plain(new KcPlPathStyle()), moved(new KcPlPathStyle());
    moved->SetTransform(other_matrix);
    StreamPtr stream = OpenStream(canvas.GetPtr());
    // The plain style is used twice in a row: its two paths should share a transform but still
    // have separate appearances.
    for (KcPlPathStyle* style : {plain.GetPtr(), plain.GetPtr(), moved.GetPtr()}) {
        stream->PathBegin(style);
        KcPlPathFigureList figures;
        figures.PushBack(Figure(3));
        stream->SetPathFigures(figures);
        stream->PathEnd();
    }
    // A second stream, while the first lives, meets the same transform.
    StreamPtr second = OpenStream(canvas.GetPtr());
    second->PathBegin(plain.GetPtr());
    KcPlPathFigureList figures;
    figures.PushBack(Figure(3));
    second->SetPathFigures(figures);

    const KcURefPtrVector<KcPlCoreShape>& shapes = stream->GetCoreShapes();
    ASSERT_EQ(shapes.Size(), 3);
    ASSERT_NE(shapes[0]->GetTransform(), nullptr);
    EXPECT_EQ(shapes[0]->GetTransform(), shapes[1]->GetTransform());
    EXPECT_NE(shapes[0]->GetTransform(), shapes[2]->GetTransform());
    EXPECT_EQ(second->GetCoreShapes()[0]->GetTransform(), shapes[0]->GetTransform());
    // Four core shapes in two streams need just two transforms, the shifts (10, 0) and (10, 5).
    EXPECT_EQ(KcPlCacheManager::Get()->GetTransformCount(), 2u);
    // Each path got an appearance of its own.
    EXPECT_NE(RepresentationOf(shapes[0])->GetAppearance(),
              RepresentationOf(shapes[1])->GetAppearance());
    // Two core shapes of the first stream, one of the second and the cache.
    EXPECT_EQ(shapes[0]->GetTransform()->GetRefCount(), 4);
    second->PathEnd();
}

// PathBegin writes into the style it is given: where the cache already knows an equal solid fill
// or an equal stroke, that object takes the place of the style's own. Equality is a matter of
// content, while the checks below compare pointers.
TEST_F(KcPlConversionTest, PathBeginSharesEqualFillsStrokesAndStrokeBrushes)
{
    // The style is returned without a counted reference, so the callers wrap it at once. The local
    // pointer holds the stroke until the style has taken a reference of its own.
    auto make_style = [](KcPlBrush* fill, KcPlBrush* stroke_brush, double thickness = 2.0) {
        KcPlPathStyle* style = new KcPlPathStyle();
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        stroke->SetBrush(stroke_brush);
        stroke->SetConsistentThickness(thickness);
        style->SetFill(fill);
        style->SetStroke(stroke.GetPtr());
        return style;
    };
    // The second style equals the first in everything, the third differs in its fill alone, and
    // the last in the thickness of its stroke alone.
    KcUAutoRefPtr<KcPlPathStyle> first(make_style(Solid(1), Solid(4))),
        second(make_style(Solid(1), Solid(4))), other(make_style(Solid(9), Solid(4))),
        thicker(make_style(Solid(1), Solid(4), 3.0));
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    StreamPtr stream = OpenStream(canvas.GetPtr());
    // No figures are given, as beginning the path is enough for the sharing.
    for (KcPlPathStyle* style : {first.GetPtr(), second.GetPtr(), other.GetPtr(), thicker.GetPtr()}) {
        stream->PathBegin(style);
        stream->PathEnd();
    }
    EXPECT_EQ(second->GetFill(), first->GetFill());
    EXPECT_EQ(second->GetStroke(), first->GetStroke());
    EXPECT_NE(other->GetFill(), first->GetFill());
    EXPECT_EQ(other->GetStroke(), first->GetStroke());
    // A stroke met for the first time still gets the shared brush.
    EXPECT_NE(thicker->GetStroke(), first->GetStroke());
    EXPECT_EQ(thicker->GetStroke()->GetBrush(), first->GetStroke()->GetBrush());
    // The styles bring eight brushes: red 1 three times, red 9 once and red 4 four times, hence
    // three different ones. Their four strokes come down to two, of thickness 2.0 and 3.0.
    EXPECT_EQ(KcPlCacheManager::Get()->GetBrushCount(), 3u); // two fills, one stroke brush
    EXPECT_EQ(KcPlCacheManager::Get()->GetStrokeCount(), 2u);

    // Brushes that are not solid colours are left as they are.
    KcUAutoRefPtr<KcPlBrush> gradient(new KcPlLinearGradientBrush());
    // The stroke of this style has no brush, so PathBegin has to cope with a null stroke brush
    // too.
    KcUAutoRefPtr<KcPlPathStyle> graded(make_style(gradient.GetPtr(), nullptr));
    stream->PathBegin(graded.GetPtr());
    EXPECT_EQ(graded->GetFill(), gradient.GetPtr());
    stream->PathEnd();

    // A refused path leaves its style alone.
    KcUAutoRefPtr<KcPlPathStyle> refused(make_style(Solid(1), nullptr));
    // This fill has the same colour as the shared one of the first style, so an accepted path
    // would replace it. An unchanged pointer therefore shows that the style was not touched.
    const KcPlBrush* own_fill = refused->GetFill();
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    // While a text is open no path can be begun, which is what makes the next PathBegin a refused
    // one.
    stream->TextBegin(font_style.GetPtr(), text_style.GetPtr());
    stream->PathBegin(refused.GetPtr());
    EXPECT_EQ(refused->GetFill(), own_fill);
    stream->TextEnd();
}

TEST_F(KcPlConversionTest, TextEndSharesTheTextFill)
{
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
    KcUAutoRefPtr<KcPlTextStyle> first(new KcPlTextStyle()), second(new KcPlTextStyle());
    // Both fills are held here as well as in the styles. The brush that gets replaced thus stays
    // alive, and its address cannot be taken by a new object and blur the pointer comparison.
    KcUAutoRefPtr<KcPlBrush> first_fill(Solid(7)), second_fill(Solid(7));
    first->SetFill(first_fill.GetPtr());
    second->SetFill(second_fill.GetPtr());
    StreamPtr stream = OpenStream(canvas.GetPtr());
    for (KcPlTextStyle* style : {first.GetPtr(), second.GetPtr()}) {
        stream->TextBegin(font.GetPtr(), style);
        // The position may be null; the line still leads to a core shape.
        stream->AddText(KcUWideString(u"label"), nullptr);
        stream->TextEnd();
    }
    EXPECT_EQ(second->GetFill(), first_fill.GetPtr());
    // Sharing the fill does not merge the texts: each keeps a shape of its own.
    EXPECT_EQ(stream->GetCoreShapes().Size(), 2);
}

// An opacity factor below 1, or an alpha below 255 in the fill, the mask or a solid stroke, makes
// every shape of the path transparent. Point colours count only under a vertex colour stroke, and
// then for each group by itself.
TEST_F(KcPlConversionTest, PathTransparencyPerGroup)
{
    enum StrokeKind { NO_STROKE, STROKE_WITHOUT_BRUSH, SOLID_STROKE, VERTEX_STROKE };
    struct Case {
        const char* name;
        double opacity;
        int fill_alpha;  // -1: no fill
        int mask_alpha;  // -1: no mask
        StrokeKind stroke;
        int stroke_alpha;
        int first_points_alpha; // -1: no point colours
        bool expected[2];
    };
    // Several rows give the points an alpha of 200 and still expect opaque shapes: with no stroke,
    // a stroke without brush or a solid one, the point colours are not drawn. In the last row the
    // points are opaque, but the fill with alpha 100 settles it for both shapes.
    const Case cases[] = {
        {"half opacity", 0.5, 255, -1, NO_STROKE, 255, -1, {true, true}},
        {"opaque fill", 1.0, 255, -1, NO_STROKE, 255, -1, {false, false}},
        {"no styles at all", 1.0, -1, -1, NO_STROKE, 255, 200, {false, false}},
        {"transparent fill", 1.0, 100, -1, NO_STROKE, 255, -1, {true, true}},
        {"transparent mask", 1.0, 255, 100, NO_STROKE, 255, -1, {true, true}},
        {"opaque mask", 1.0, 255, 255, NO_STROKE, 255, -1, {false, false}},
        {"transparent solid stroke", 1.0, 255, -1, SOLID_STROKE, 100, 200, {true, true}},
        {"opaque solid stroke", 1.0, 255, -1, SOLID_STROKE, 255, 200, {false, false}},
        {"stroke without brush", 1.0, 255, -1, STROKE_WITHOUT_BRUSH, 255, 200, {false, false}},
        {"vertex stroke, one group translucent", 1.0, 255, -1, VERTEX_STROKE, 255, 200,
         {true, false}},
        {"vertex stroke, opaque points", 1.0, 255, -1, VERTEX_STROKE, 255, 255, {false, false}},
        {"vertex stroke, transparent fill", 1.0, 100, -1, VERTEX_STROKE, 255, 255, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        style->SetOpacityFactor(c.opacity);
        // The temporary pointer holds the new brush until the call is over, by which time the
        // style has a reference of its own.
        if (c.fill_alpha >= 0)
            style->SetFill(KcUAutoRefPtr<KcPlBrush>(Solid(1, c.fill_alpha)).GetPtr());
        if (c.mask_alpha >= 0)
            style->SetOpacityMask(KcUAutoRefPtr<KcPlBrush>(Solid(1, c.mask_alpha)).GetPtr());
        if (c.stroke != NO_STROKE) {
            KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
            if (c.stroke == SOLID_STROKE)
                stroke->SetBrush(KcUAutoRefPtr<KcPlBrush>(Solid(1, c.stroke_alpha)).GetPtr());
            if (c.stroke == VERTEX_STROKE)
                stroke->SetBrush(KcUAutoRefPtr<KcPlBrush>(new KcPlVertexColorBrush()).GetPtr());
            style->SetStroke(stroke.GetPtr());
        }
        KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
        StreamPtr stream = OpenStream(canvas.GetPtr());
        stream->PathBegin(style.GetPtr());
        // Two figures of 60 points: one core shape each; only the first may carry translucent
        // point colours.
        KcPlPathFigureList figures;
        figures.PushBack(Figure(60, c.first_points_alpha));
        // The second figure gets opaque point colours whenever the first has colours, and none
        // otherwise. Together they have 120 points, over the limit of a group, so the two are
        // judged separately.
        figures.PushBack(Figure(60, c.first_points_alpha >= 0 ? 255 : -1));
        stream->SetPathFigures(figures);
        const KcURefPtrVector<KcPlCoreShape>& shapes = stream->GetCoreShapes();
        ASSERT_EQ(shapes.Size(), 2);
        EXPECT_EQ(shapes[0]->GetIsTransparency(), c.expected[0]);
        EXPECT_EQ(shapes[1]->GetIsTransparency(), c.expected[1]);
        stream->PathEnd();
    }
}

TEST_F(KcPlConversionTest, TranslucentTriangleColoursMakeTheShapeTransparent)
{
    // Triangle lists are registered under the segment, not the point segments, yet their point
    // colours are drawn by a vertex-colour stroke just the same.
    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    stroke->SetBrush(KcUAutoRefPtr<KcPlBrush>(new KcPlVertexColorBrush()).GetPtr());
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetStroke(stroke.GetPtr());
    // The pass with 255 shows that it is the alpha, and not the mere presence of point colours,
    // that makes the shape transparent.
    for (unsigned char alpha : {128, 255}) {
        SCOPED_TRACE(int(alpha));
        const double coords[6] = {0, 0, 1, 0, 0, 1};
        KcPlSegmentOfPoints::ColorList colors(3, KcPlColor(10, 20, 30, alpha));
        KcPlPathFigure* figure = new KcPlPathFigure(new KcPlPathFigureStyle());
        figure->AddSegment(new KcPlPolyTriangle(false, coords, 6, &colors));
        KcPlPathFigureList figures;
        figures.PushBack(figure);
        KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
        StreamPtr stream = OpenStream(canvas.GetPtr());
        stream->PathBegin(style.GetPtr());
        stream->SetPathFigures(figures);
        ASSERT_EQ(stream->GetCoreShapes().Size(), 1);
        EXPECT_EQ(stream->GetCoreShapes()[0]->GetIsTransparency(), alpha < 255);
        stream->PathEnd();
    }
}

// A text is judged by its opacity factor and its fill. Without a fill, and at full opacity, it
// counts as opaque.
TEST_F(KcPlConversionTest, TextTransparency)
{
    struct Case {
        const char* name;
        double opacity;
        int fill_alpha; // -1: no fill
        bool expected;
    };
    const Case cases[] = {
        {"half opacity", 0.5, 255, true},
        {"transparent fill", 1.0, 100, true},
        {"opaque fill", 1.0, 255, false},
        {"no fill", 1.0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlTextStyle> style(new KcPlTextStyle());
        style->SetOpacityFactor(c.opacity);
        if (c.fill_alpha >= 0)
            style->SetFill(KcUAutoRefPtr<KcPlBrush>(Solid(1, c.fill_alpha)).GetPtr());
        KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
        KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
        StreamPtr stream = OpenStream(canvas.GetPtr());
        stream->TextBegin(font.GetPtr(), style.GetPtr());
        stream->AddText(KcUWideString(u"a"), nullptr);
        stream->TextEnd();
        ASSERT_EQ(stream->GetCoreShapes().Size(), 1);
        EXPECT_EQ(stream->GetCoreShapes()[0]->GetIsTransparency(), c.expected);
    }
}

// A point goes through the matrix of the stream style first, then that of the path, and that of
// the canvas last. The order matters: shifting (0,0) by (1,2) and then scaling by 2 and 3 gives
// (2,6), while scaling first would leave it at (1,2).
TEST_F(KcPlConversionTest, PlacementComposesCanvasPathAndStreamStyle)
{
    // Canvas: a rotation by 30 degrees followed by a skew, and a shift; the path: a scale; the
    // path stream style: a shift that acts first of all.
    const double pi = std::acos(-1.0);
    const double c30 = std::cos(pi / 6), s30 = std::sin(pi / 6);
    // The rotation takes (1,0) to (0.866, 0.5), and the skew moves that to (0.866 + 0.5 * 0.5,
    // 0.5), about (1.116, 0.5). These are the first two elements of the canvas matrix.
    const double skew = 0.5;
    // (x, y) -> rotate -> (c x - s y, s x + c y) -> skew x += skew * y.
    double canvas_matrix[9] = {c30 + skew * s30, s30, 0, -s30 + skew * c30, c30, 0, 7, -3, 1};
    double path_matrix[9] = {2, 0, 0, 0, 3, 0, 0, 0, 1};
    double stream_matrix[9] = {1, 0, 0, 0, 1, 0, 1, 2, 1};
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    canvas->SetTransform(canvas_matrix);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetTransform(path_matrix);
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style(new KcPlPathStreamStyle());
    stream_style->SetTransform(stream_matrix);

    for (bool with_stream_style : {false, true}) {
        SCOPED_TRACE(with_stream_style);
        StreamPtr stream = OpenStream(canvas.GetPtr());
        if (with_stream_style)
            stream->SetPathStreamStyle(stream_style.GetPtr());
        stream->PathBegin(style.GetPtr());
        // Taken as a copy after PathBegin. The matrix of the stream style applies only during the
        // conversion, so afterwards the current matrix must be back at this value.
        const KcLMatrix3f before = stream->GetCurrentMatrix();
        KcPlPathFigureList figures;
        figures.PushBack(Figure(3));
        stream->SetPathFigures(figures);
        EXPECT_TRUE(stream->GetCurrentMatrix() == before) << "the extra matrix is popped";
        ASSERT_EQ(stream->GetCoreShapes().Size(), 1);
        // This refers into a transform held by the stream's core shape, so it is used before the
        // stream goes out of scope at the end of the pass.
        const KcLAffine2f& placement = stream->GetCoreShapes()[0]->GetTransform()->GetTransform();
        // Three points that are not on one line determine an affine map, with (0,0) giving the
        // shift; the fourth confirms it away from the axes.
        for (const KcLPos2f& p : {KcLPos2f(0, 0), KcLPos2f(1, 0), KcLPos2f(0, 1), KcLPos2f(-2, 5)}) {
            KcLPos2f expected = with_stream_style ? Apply9(stream_matrix, p) : p;
            expected = Apply9(canvas_matrix, Apply9(path_matrix, expected));
            ExpectNear(placement.Apply(p), expected);
        }
        stream->PathEnd();
        stream->CanvasEnd();
    }

    // Text goes through the same placement, its style's matrix in the path's place.
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    text_style->SetTransform(path_matrix);
    KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
    StreamPtr stream = OpenStream(canvas.GetPtr());
    // Despite its name, the path stream style acts on texts too.
    stream->SetPathStreamStyle(stream_style.GetPtr());
    stream->TextBegin(font.GetPtr(), text_style.GetPtr());
    stream->AddText(KcUWideString(u"t"), nullptr);
    stream->TextEnd();
    ASSERT_EQ(stream->GetCoreShapes().Size(), 1);
    // The shift takes (1,1) to (2,3), the scale takes that to (4,9), and the canvas takes it to
    // about (10.861, 6.794).
    ExpectNear(stream->GetCoreShapes()[0]->GetTransform()->GetTransform().Apply(KcLPos2f(1, 1)),
               Apply9(canvas_matrix, Apply9(path_matrix, Apply9(stream_matrix, KcLPos2f(1, 1)))));
}

TEST_F(KcPlConversionTest, PathAppearanceHoldsTheCurrentStyles)
{
    KcUAutoRefPtr<KcPlViewportStyle> viewport(new KcPlViewportStyle());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    // Built by hand rather than with OpenStream, because a viewport has to be begun before the
    // canvas.
    StreamPtr stream(new KcPlStream());
    stream->Begin();
    stream->ViewportBegin(viewport.GetPtr());
    stream->CanvasBegin(canvas.GetPtr());
    stream->CanvasEnd(); // no current canvas style from here on
    stream->PathBegin(style.GetPtr());
    KcPlPathFigureList figures;
    figures.PushBack(Figure(3));
    stream->SetPathFigures(figures);
    stream->PathEnd();
    ASSERT_EQ(stream->GetCoreShapes().Size(), 1);
    const auto* appearance = static_cast<const KcPlPathFigureAppearance*>(
        RepresentationOf(stream->GetCoreShapes()[0])->GetAppearance());
    ASSERT_EQ(appearance->GetAppearanceType(), KcPlAppearance::PATH_FIGURE_APPEARANCE);
    EXPECT_EQ(appearance->GetViewportStyle(), viewport.GetPtr());
    EXPECT_EQ(appearance->GetCanvasStyle(), nullptr);
    EXPECT_EQ(appearance->GetPathStyle(), style.GetPtr());
    // The representation is the sole holder of the appearance; the stream keeps no reference to it
    // once the path is done.
    EXPECT_EQ(appearance->GetRefCount(), 1);
    stream->ViewportEnd();
    stream->End();
}

TEST_F(KcPlConversionTest, RunningOutOfMemoryAnywhereLeaksNothing)
{
    // Quiet: every failure is logged.
    KcULogSink old_sink = nullptr;
    void* old_context = nullptr;
    // The previous sink and its context are saved here, to be put back at the end.
    KcUError::SetLogSink([](const char*, void*) {}, nullptr, &old_sink, &old_context);

    double matrix[9] = {0, 1, 0, -1, 0, 0, 3, 4, 1};
    KcUAutoRefPtr<KcPlViewportStyle> viewport(new KcPlViewportStyle());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    canvas->SetTransform(matrix);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetTransform(matrix);
    style->SetFill(KcUAutoRefPtr<KcPlBrush>(Solid(1)).GetPtr());
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
    // 60, 60 and 150 points make three groups, so an allocation can also fail when some core
    // shapes exist already and others do not.
    KcPlPathFigureList master;
    for (int complexity : {60, 60, 150})
        master.PushBack(Figure(complexity));

    auto sheet = [&](uint64_t fail_at) {
        // Works on a copy, since SetPathFigures empties the list it is given. The copy is made
        // before the failure is armed, so it cannot be what fails.
        KcPlPathFigureList figures(master);
        KcUMemory::FailNthAllocation(fail_at);
        // A refused allocation makes this expression null instead of throwing, so the pointer is
        // tested before use.
        KcPlStream* raw = new KcPlStream();
        if (raw) {
            StreamPtr stream(raw);
            // No result is looked at between the calls: the whole sequence has to run through
            // whatever failed before.
            stream->Begin();
            stream->ViewportBegin(viewport.GetPtr());
            stream->CanvasBegin(canvas.GetPtr());
            stream->PathBegin(style.GetPtr());
            stream->SetPathFigures(figures);
            stream->PathEnd();
            stream->TextBegin(font.GetPtr(), text_style.GetPtr());
            double point[2] = {1, 1};
            for (const char16_t* text : {u"first", u"second", u"third"})
                stream->AddText(KcUWideString(text), point);
            stream->TextEnd();
            stream->SnapPoint(point);
            stream->CanvasEnd();
            stream->ViewportEnd();
            stream->End();
        }
        // Zero turns the failing off. The stream is gone by this line, so its destruction also ran
        // with the failure armed.
        KcUMemory::FailNthAllocation(0);
    };

    // The styles and the master list are already in this number. For the count to return to it,
    // what a stream put into the cache has to be gone as well.
    const size_t live = KcUMemory::GetLiveBlocks();
    const uint64_t start = KcUMemory::GetAllocationCount();
    sheet(0);
    // This also counts the copy of the list, made before the failure is armed, so the highest
    // values of n may lie past the last allocation and let the sheet run undisturbed.
    const uint64_t needed = KcUMemory::GetAllocationCount() - start;
    // Keeps the loop below from passing merely because there was hardly anything to fail.
    ASSERT_GT(needed, 20u);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
    for (uint64_t n = 1; n <= needed; ++n) {
        sheet(n);
        // Stops at the first leak, because the blocks left over would spoil the comparison in each
        // later pass.
        ASSERT_EQ(KcUMemory::GetLiveBlocks(), live) << "failing allocation " << n;
        // A count of 1 is the test's own pointer: no appearance, stream or cache entry still holds
        // the style.
        ASSERT_EQ(style->GetRefCount(), 1);
        ASSERT_EQ(canvas->GetRefCount(), 1);
    }
    KcUError::SetLogSink(old_sink, old_context);
}
