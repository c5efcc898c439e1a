// The cairo renderer: sheets streamed in code, drawn, and probed pixel by pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "KcPlToolDemo.h"
#include "KcRdGolden.h"
#include "KcRdTestSheet.h"
#include "kcogl/KcOglImage.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdTesselator.h"
#include "kcutil/KcUError.h"

using namespace kcrd_sheet;

namespace {

// Builds small sheets in code, renders them through cairo to an image or a file, and checks the
// result pixel by pixel or by its bytes, counts and messages. Each test fills a Drawing, whose
// Render hands a cairo surface to an Image; the surface is asserted non-null before it is probed,
// since the probes read its pixels. Probe positions count pixels from the lower left, which equal
// page units on the default page of 100 by 100. Tests that need options, reports, progress calls
// or error texts pass the Drawing's sheet straight to KcRdRenderImage or KcRdRenderFile. Tables of
// cases build a fresh Drawing for each row, so nothing carries over between rows.
class KcRdCairoRenderTest : public KcRdSheetTest {};

} // namespace

// ---- Fills, fill rules, clips, opacity --------------------------------------------------------

TEST_F(KcRdCairoRenderTest, SolidFillInsidePaperOutside)
{
    Drawing drawing;
    drawing.Fill(Solid(kRed), Rect(20, 20, 80, 80));
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image.surface), 100);
    EXPECT_EQ(cairo_image_surface_get_height(image.surface), 100);
    EXPECT_COLOR(image.surface, 50, 50, (kRed));
    EXPECT_COLOR(image.surface, 21, 79, (kRed)); // y up: the top left corner of the square
    EXPECT_COLOR(image.surface, 10, 50, (kWhite));
    EXPECT_COLOR(image.surface, 50, 90, (kWhite));
}

// Two nested squares are one path, so the rule alone decides whether the centre is painted. Point
// (20, 20) lies between the squares and is blue under each rule, which tells a hole from a path
// that was not drawn.
TEST_F(KcRdCairoRenderTest, FillRulesDecideTheHole)
{
    struct Case {
        const char* name;
        KtPlotPathFillRule rule;
        bool inner_reversed;
        bool centre_filled;
    };
    // At the centre a ray crosses two outlines, so even-odd leaves a hole in both directions.
    // Non-zero adds the windings: 1 + 1 = 2 fills the centre, 1 - 1 = 0 leaves it open. The
    // default rule fills each figure by itself, so the inner square is painted even when reversed.
    const Case cases[] = {
        {"even-odd, same direction", KT_PLOT_PATH_FILL_RULE_EVEN_ODD, false, false},
        {"even-odd, reversed", KT_PLOT_PATH_FILL_RULE_EVEN_ODD, true, false},
        {"non-zero, same direction", KT_PLOT_PATH_FILL_RULE_NON_ZERO, false, true},
        {"non-zero, reversed", KT_PLOT_PATH_FILL_RULE_NON_ZERO, true, false},
        {"each figure on its own, reversed", KT_PLOT_PATH_FILL_RULE_DEFAULT, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        drawing.FillRule(c.rule);
        // The inner square is a copy in the outer square's direction; reversing its points changes
        // the winding and not the shape.
        const std::vector<double> inner = Rect(35, 35, 65, 65);
        drawing.Path(PathStyle(Solid(kBlue)), {Figure(Rect(10, 10, 90, 90)),
                                               Figure(c.inner_reversed ? Reversed(inner) : inner)});
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 20, 20, (kBlue));
        if (c.centre_filled)
            EXPECT_COLOR(image.surface, 50, 50, (kBlue));
        else
            EXPECT_COLOR(image.surface, 50, 50, (kWhite));
    }
}

// Guards the default rule against being drawn as one fill per figure, which would look right with
// opaque paint and wrong with a see-through one.
TEST_F(KcRdCairoRenderTest, DefaultRulePaintsOverlappingFiguresOnce)
{
    // Two overlapping figures of a see-through fill: the overlap is no darker than the rest.
    Drawing drawing;
    drawing.Path(PathStyle(Solid(Rgba{0, 0, 255, 128})),
                 {Figure(Rect(10, 10, 60, 60)), Figure(Rect(40, 40, 90, 90))});
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    // Alpha 128 over white leaves 255 - 128 = 127 of red and green and keeps blue at 255. If each
    // figure were blended in turn, the overlap at (50, 50) would fall to about 127 * 127 / 255 =
    // 63, so comparing it with a point covered by one figure shows a second coat.
    const Rgba single = Probe(image.surface, 20, 20);
    EXPECT_TRUE(Near(single, Rgba{127, 127, 255, 255})) << single;
    EXPECT_TRUE(Near(Probe(image.surface, 50, 50), single)) << Probe(image.surface, 50, 50);
}

// Each case is drawn by a function into its own Drawing and then read at the same two points. The
// clip cases paint 10..90 across, so (70, 50) is white only if the clip works. The opacity cases
// stop at 50 across, so there the outside point merely confirms that the paint stays in its shape.
TEST_F(KcRdCairoRenderTest, ClipsAndOpacity)
{
    struct Case {
        const char* name;
        std::function<void(Drawing&)> draw;
        Rgba inside;  // at (30, 50)
        Rgba outside; // at (70, 50)
    };
    // The lambdas below hold this by reference, so it has to live until the loop has run the last
    // of them.
    const std::vector<double> left_half = Rect(0, 0, 50, 100);
    const Case cases[] = {
        {"canvas clip",
         [&](Drawing& d) {
             // The clip is in force between CanvasBegin and CanvasEnd, so the fill has to be added
             // between the two.
             d.CanvasBegin(Canvas(1.0, &left_half));
             d.Fill(Solid(kRed), Rect(10, 10, 90, 90));
             d.CanvasEnd();
         },
         kRed, kWhite},
        {"path style clip",
         [&](Drawing& d) {
             KcPlPathStyle* style = PathStyle(Solid(kRed));
             KcPlPathFigureList clip;
             clip.PushBack(Figure(left_half));
             style->SetClipGeometry(clip);
             d.Path(style, {Figure(Rect(10, 10, 90, 90))});
         },
         kRed, kWhite},
        {"viewport clip in world coordinates",
         [&](Drawing& d) {
             auto* viewport = new KcPlViewportStyle();
             double world[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}; // halves the shapes
             // The world transform applies to the clip as well as to the shapes. The clip of 100
             // by 200 becomes 50 by 100 on the page; a clip taken in page units would reach x =
             // 100 and let the red through at (70, 50).
             viewport->SetWorldTransform(world);
             KcPlPathFigureList clip;
             clip.PushBack(Figure(Rect(0, 0, 100, 200))); // the left half once halved
             viewport->SetClipGeometry(clip);
             d.ViewportBegin(viewport);
             d.Fill(Solid(kRed), Rect(20, 20, 180, 180)); // 10..90 on the page
             d.ViewportEnd();
         },
         kRed, kWhite},
        {"path style opacity",
         [&](Drawing& d) {
             KcPlPathStyle* style = PathStyle(Solid(kRed));
             // Half opaque red over white gives 255 * 0.5 = 127.5 for green and blue, expected as
             // 127.
             style->SetOpacityFactor(0.5);
             d.Path(style, {Figure(Rect(10, 10, 50, 90))});
         },
         Rgba{255, 127, 127, 255}, kWhite},
        {"canvas and path opacity multiply",
         [&](Drawing& d) {
             d.CanvasBegin(Canvas(0.5));
             KcPlPathStyle* style = PathStyle(Solid(kRed));
             // The factors multiply: 0.5 * 0.5 = 0.25, so three quarters of the white remains, 255
             // * 0.75 = 191. Applying just one of them would give 127.
             style->SetOpacityFactor(0.5);
             d.Path(style, {Figure(Rect(10, 10, 50, 90))});
             d.CanvasEnd();
         },
         Rgba{255, 191, 191, 255}, kWhite},
        {"opacity mask",
         [&](Drawing& d) {
             KcPlPathStyle* style = PathStyle(Solid(kRed));
             // The mask gives its alpha and not its colour: black at 128 lets about half the red
             // through, leaving 255 - 128 = 127 of the white in green and blue. Any darkening of
             // the red would mean the mask's colour had leaked in.
             style->SetOpacityMask(Solid(Rgba{0, 0, 0, 128}));
             d.Path(style, {Figure(Rect(10, 10, 50, 90))});
         },
         Rgba{255, 127, 127, 255}, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        c.draw(drawing);
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 30, 50, (c.inside));
        EXPECT_COLOR(image.surface, 70, 50, (c.outside));
    }
}

// Checks that a canvas clip is taken in the canvas's space, after the path style's own transform.
// Clipping the untransformed shape would remove the red square, which starts out wholly in the
// lower half.
TEST_F(KcRdCairoRenderTest, CanvasClipsWhereThePathStyleMovesTheShape)
{
    // The canvas keeps its upper half; the path's own transform lifts a lower square into it.
    Drawing drawing;
    const std::vector<double> upper = Rect(0, 50, 100, 100);
    drawing.CanvasBegin(Canvas(1.0, &upper));
    KcPlPathStyle* lifted = PathStyle(Solid(kRed));
    // Matrices are nine numbers with points as row vectors, so the translation sits in the last
    // row, at indices 6 and 7. The square's 10..40 in y becomes 60..90, inside the clip's 50..100.
    double up[9] = {1, 0, 0, 0, 1, 0, 0, 50, 1};
    lifted->SetTransform(up);
    drawing.Path(lifted, {Figure(Rect(10, 10, 40, 40))});
    drawing.Fill(Solid(kBlue), Rect(60, 10, 90, 40)); // stays below: clipped
    drawing.CanvasEnd();
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_COLOR(image.surface, 25, 75, (kRed));
    // White here shows that the square was moved and left nothing at its untransformed place.
    EXPECT_COLOR(image.surface, 25, 25, (kWhite));
    EXPECT_COLOR(image.surface, 75, 25, (kWhite));
}

TEST_F(KcRdCairoRenderTest, ShapesTransformedByCanvasAndDrawnInOrder)
{
    Drawing drawing;
    double right[9] = {1, 0, 0, 0, 1, 0, 50, 0, 1};
    // The shift of 50 lasts until CanvasEnd. The green fill comes after it and must stay at its
    // own coordinates, 0..60 across.
    drawing.CanvasBegin(Canvas(1.0, nullptr, right));
    drawing.Fill(Solid(kRed), Rect(0, 0, 40, 40)); // 50..90
    drawing.CanvasEnd();
    drawing.Fill(Solid(kGreen), Rect(0, 0, 60, 20)); // over the red where they meet
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_COLOR(image.surface, 70, 30, (kRed));
    // Point (55, 10) is inside both the shifted red, 50..90 by 0..40, and the green, 0..60 by
    // 0..20, so it shows which was drawn last.
    EXPECT_COLOR(image.surface, 55, 10, (kGreen));
    // The red square would cover this point if the canvas transform were ignored.
    EXPECT_COLOR(image.surface, 20, 30, (kWhite));
}

// ---- Gradients --------------------------------------------------------------------------------

TEST_F(KcRdCairoRenderTest, LinearGradientSpreads)
{
    // The ramp runs from x = 20 to x = 50, so a position is (x - 20) / 30 ramps along. The
    // expected colours are worked out for x = 65, which is 1.5 ramps, and x = 78, which is 1.933
    // ramps.
    struct Case {
        KtPlotGradientBrushMethod spread;
        Rgba at_65; // a ramp and a half: past the end
        Rgba at_78; // nearly two ramps
    };
    const Rgba mid{127, 0, 127, 255};
    // At x = 78, repeat takes the fraction 0.933: red 255 * 0.067 = 17 and blue 238. Reflect runs
    // the second ramp backwards, 2 - 1.933 = 0.067, which swaps the two. At 1.5 ramps both give
    // the same middle colour, so the second probe is the one that separates them. Pad holds the
    // last stop at both points.
    const Case cases[] = {
        {KT_PLOT_GRADIENT_BRUSH_METHOD_PAD, kBlue, kBlue},
        {KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT, mid, Rgba{17, 0, 238, 255}},
        {KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT, mid, Rgba{238, 0, 17, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.spread));
        Drawing drawing;
        auto* gradient = new KcPlLinearGradientBrush();
        const double start[2] = {20, 0}, end[2] = {50, 0};
        gradient->SetStartPoint(start);
        gradient->SetEndPoint(end);
        gradient->OffsetColorsBegin();
        gradient->OffsetColor(0.0, 255, 0, 0, 255);
        gradient->OffsetColor(1.0, 0, 0, 255, 255);
        gradient->OffsetColorsEnd();
        gradient->SetSpreadMethod(c.spread);
        drawing.Fill(gradient, Rect(0, 0, 100, 100));
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        // Pixel centres sit half a unit right of the probe's column edge.
        EXPECT_COLOR(image.surface, 20, 50, (kRed));
        // Half way along the ramp is x = 35, (35 - 20) / 30 = 0.5. This point is inside the ramp,
        // so the spread method must not change it.
        EXPECT_COLOR(image.surface, 34.5, 50, (mid));
        EXPECT_COLOR(image.surface, 64.5, 50, (c.at_65));
        EXPECT_COLOR(image.surface, 78.5, 50, (c.at_78));
    }
}

// Covers the brush's own transform and opacity, both of which have to act on the paint without
// moving or fading the page-sized shape's outline.
TEST_F(KcRdCairoRenderTest, GradientTransformAndOpacity)
{
    // A vertical ramp made by turning a horizontal one a quarter turn, at half opacity.
    Drawing drawing;
    auto* gradient = new KcPlLinearGradientBrush();
    const double start[2] = {0, 0}, end[2] = {100, 0};
    gradient->SetStartPoint(start);
    gradient->SetEndPoint(end);
    // The ramp's end (100, 0) goes to (0, 100), so red lies at the bottom of the page and blue at
    // the top. Turning the other way would put the ramp below the page and leave blue out of it.
    double turn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // (x, y) -> (-y, x)
    gradient->SetTransform(turn);
    gradient->SetOpacityFactor(0.5);
    gradient->OffsetColorsBegin();
    gradient->OffsetColor(0.0, 255, 0, 0, 255);
    gradient->OffsetColor(1.0, 0, 0, 255, 255);
    gradient->OffsetColorsEnd();
    drawing.Fill(gradient, Rect(0, 0, 100, 100));
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    // At y = 1 the ramp is still almost pure red; half opacity over white raises green and blue to
    // about 128. The probe at y = 99 is the same for blue.
    EXPECT_COLOR(image.surface, 50, 1, (Rgba{255, 128, 128, 255}));
    EXPECT_COLOR(image.surface, 50, 99, (Rgba{128, 128, 255, 255}));
}

TEST_F(KcRdCairoRenderTest, RadialGradientFromCentreToEllipse)
{
    Drawing drawing;
    auto* gradient = new KcPlRadialGradientBrush();
    // Using a pixel's centre makes the ramp start exactly on a sampled point, so the pixel there
    // is the pure first stop. The origin point is set to the same place, which keeps the ramp
    // symmetrical.
    const double centre[2] = {50.5, 49.5}; // a pixel's centre
    gradient->SetCenterPoint(centre);
    gradient->SetGradientOriginPoint(centre);
    gradient->SetMajorRadius(40);
    gradient->SetMinorRadius(10);
    gradient->OffsetColorsBegin();
    gradient->OffsetColor(0.0, 0, 255, 0, 255);
    gradient->OffsetColor(1.0, 0, 0, 255, 255);
    gradient->OffsetColorsEnd();
    drawing.Fill(gradient, Rect(0, 0, 100, 100));
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_COLOR(image.surface, 50, 50, (kGreen));
    // The radii stretch the ramp separately in each direction: 20 units along x is 20 / 40 = 0.5,
    // while about 20 units along y is twice the minor radius of 10 and so past the last stop. With
    // the radii swapped, the two probes would trade colours.
    EXPECT_COLOR(image.surface, 70.5, 50.5, (Rgba{0, 127, 127, 255})); // half way along x
    EXPECT_COLOR(image.surface, 50.5, 70.5, (kBlue));                  // beyond the minor radius
}

// ---- Images -----------------------------------------------------------------------------------

namespace {

// A 2 by 2 image: red, green on the first row; blue, white on the second.
KcPlImageBrush* Checker(KtPlotBrushTileMode mode, const double* place_size)
{
    // The pixels are straight RGBA bytes, row by row from the top. All four colours differ, so any
    // flip or shift of the tile can be read from single probes. The place size sets the size of
    // one tile, whose lower left corner is the page's origin.
    auto* brush = new KcPlImageBrush();
    KcUAutoRefPtr<KcOglImageHeader> header(new KcOglImageHeader(2, 2, KCOGL_IMAGE_FORMAT_RGBA32));
    const unsigned char pixels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                      0,   0, 255, 255, 255, 255, 255, 255};
    brush->SetImageFromMemory(header.GetPtr(), pixels);
    const double place[2] = {0, 0};
    brush->SetViewDestination(place, place_size);
    brush->SetTileMode(mode);
    return brush;
}

} // namespace

// The 50-unit tile fits the 100-unit page twice each way, so there is one neighbour to the right,
// one above and one on the diagonal. The first tile must look the same in each mode; the modes
// differ in the neighbours.
TEST_F(KcRdCairoRenderTest, ImageBrushPixelsAndTileModes)
{
    struct Spot {
        double x, y;
        Rgba color;
    };
    struct Case {
        KtPlotBrushTileMode mode;
        std::vector<Spot> probes;
    };
    // Each image pixel is 25 units; the first row lies at the top of the 50-unit tile.
    const std::vector<Spot> first_tile = {
        {12.5, 37.5, kRed}, {37.5, 37.5, kGreen}, {12.5, 12.5, kBlue}, {37.5, 12.5, kWhite}};
    // To follow a probe, take off the tile's 50 units and mirror the rest where the mode flips.
    // With FLIP_X, x = 62.5 is 12.5 into the second tile and mirrors to 37.5, which is green. With
    // FLIP_XY, (62.5, 87.5) is (12.5, 37.5) in its tile and mirrors to (37.5, 12.5), white. With
    // NONE, the paper shows outside the first tile.
    const Case cases[] = {
        {KT_PLOT_BRUSH_TILE_MODE_NONE, {{62.5, 37.5, kWhite}, {12.5, 87.5, kWhite}}},
        {KT_PLOT_BRUSH_TILE_MODE_TILE,
         {{62.5, 37.5, kRed}, {12.5, 87.5, kRed}, {87.5, 62.5, kWhite}}},
        {KT_PLOT_BRUSH_TILE_MODE_FLIP_X,
         {{62.5, 37.5, kGreen}, {87.5, 37.5, kRed}, {12.5, 87.5, kRed}}},
        {KT_PLOT_BRUSH_TILE_MODE_FLIP_Y,
         {{62.5, 37.5, kRed}, {12.5, 87.5, kBlue}, {12.5, 62.5, kRed}}},
        {KT_PLOT_BRUSH_TILE_MODE_FLIP_XY,
         {{62.5, 37.5, kGreen}, {12.5, 87.5, kBlue}, {62.5, 87.5, kWhite}}},
    };
    const double size[2] = {50, 50};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Drawing drawing;
        drawing.Fill(Checker(c.mode, size), Rect(0, 0, 100, 100));
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        for (const Spot& p : first_tile)
            EXPECT_COLOR(image.surface, p.x, p.y, (p.color));
        for (const Spot& p : c.probes)
            EXPECT_COLOR(image.surface, p.x, p.y, (p.color));
    }
}

// The first half checks how the bytes of each format become colours, the second which part of an
// image is shown.
TEST_F(KcRdCairoRenderTest, ImageFormatsAndViewSource)
{
    struct Case {
        KtOglImageFormat format;
        // The bytes of a single pixel, as many as the format has channels, since the image is 1 by
        // 1.
        std::vector<unsigned char> pixel;
        Rgba color; // over white
    };
    // The values are uneven so that swapped channels show: the same three bytes give red 10 as RGB
    // and red 200 as BGR. Alpha is straight, not multiplied in: black at 128 over white gives 127,
    // and bytes {0, 0, 255, 128} give full blue in RGBA and full red in BGRA, with 127 in the two
    // channels that let the white through.
    const Case cases[] = {
        {KCOGL_IMAGE_FORMAT_GREY8, {100}, Rgba{100, 100, 100, 255}},
        {KCOGL_IMAGE_FORMAT_GREY_ALPHA16, {0, 128}, Rgba{127, 127, 127, 255}},
        {KCOGL_IMAGE_FORMAT_RGB24, {10, 20, 200}, Rgba{10, 20, 200, 255}},
        {KCOGL_IMAGE_FORMAT_BGR24, {10, 20, 200}, Rgba{200, 20, 10, 255}},
        {KCOGL_IMAGE_FORMAT_RGBA32, {0, 0, 255, 128}, Rgba{127, 127, 255, 255}},
        {KCOGL_IMAGE_FORMAT_BGRA32, {0, 0, 255, 128}, Rgba{255, 127, 127, 255}},
    };
    const double size[2] = {100, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        Drawing drawing;
        auto* brush = new KcPlImageBrush();
        KcUAutoRefPtr<KcOglImageHeader> header(new KcOglImageHeader(1, 1, c.format));
        brush->SetImageFromMemory(header.GetPtr(), c.pixel.data());
        const double place[2] = {0, 0};
        brush->SetViewDestination(place, size);
        drawing.Fill(brush, Rect(0, 0, 100, 100));
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 50, 50, (c.color));
    }

    // The view source picks the image's second column; a source reaching past the image shows
    // nothing there; one of absurd size draws nothing and breaks nothing.
    struct Source {
        // Origin and size count image pixels, with row 0 at the top. The left and right colours
        // are read at y = 90, in the top half of the page, where the image's first row is shown.
        int origin[2], size[2];
        Rgba left, right;
    };
    // The source is stretched over the whole 100-unit destination. In the second case columns 1
    // and 2 take 50 units each: column 1 is green and column 2 does not exist, so the right half
    // stays paper. In the last case one image pixel would be 100 / 1000000 = 0.0001 units wide.
    const Source sources[] = {
        {{1, 0}, {1, 2}, kGreen, kGreen},
        {{1, 0}, {2, 2}, kGreen, kWhite},
        {{0, 0}, {1000000, 1000000}, kWhite, kWhite},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.size[0]);
        Drawing drawing;
        KcPlImageBrush* brush = Checker(KT_PLOT_BRUSH_TILE_MODE_NONE, size);
        brush->SetViewSource(s.origin, s.size);
        drawing.Fill(brush, Rect(0, 0, 100, 100));
        // This shape follows the image, so finding it black shows that a source the renderer turns
        // down does not end the drawing of the sheet.
        drawing.Fill(Solid(kBlack), Rect(0, 0, 5, 5)); // drawn after it all the same
        LogCapture log;
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 20, 90, (s.left));
        EXPECT_COLOR(image.surface, 80, 90, (s.right));
        EXPECT_COLOR(image.surface, 2, 2, (kBlack));
    }
}

// An image file that cannot be used is a matter for the log, not a failed render: the surface is
// still returned and the shapes after it are drawn.
TEST_F(KcRdCairoRenderTest, ImageFilesArePngOnly)
{
    const std::string png = TempPath("kcrd-image-brush.png");
    {
        // The good file is made with cairo itself, opaque blue throughout, so the test needs no
        // data file beside it.
        cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        cairo_t* cr = cairo_create(source);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(source, png.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(source);
    }
    const std::string text = TempPath("kcrd-image-brush.txt");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the renderer opens it.
    std::ofstream(text) << "not an image at all";

    // A null log text is itself a check: the good image must leave the log empty.
    struct Case {
        std::string path;
        Rgba color;
        const char* logged; // part of the log line, or null
    };
    const Case cases[] = {
        {png, kBlue, nullptr},
        {text, kWhite, "not a PNG file"},
        {TempPath("kcrd-no-such-image.png"), kWhite, "cannot be opened"},
    };
    const double size[2] = {100, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Drawing drawing;
        auto* brush = new KcPlImageBrush();
        brush->SetImageFromFile(KcUWideString::FromUTF8(c.path.c_str()));
        // Holds for the missing file too: the brush keeps the file's name when it is set, and the
        // trouble with the file shows up in the render.
        ASSERT_NE(brush->GetImageFile(), nullptr);
        const double place[2] = {0, 0};
        brush->SetViewDestination(place, size);
        drawing.Fill(brush, Rect(0, 0, 100, 100));
        drawing.Fill(Solid(kRed), Rect(0, 0, 10, 10));
        // Started after the sheet is built and just before the render, so the text checked below
        // comes from rendering.
        LogCapture log;
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 50, 50, (c.color));
        EXPECT_COLOR(image.surface, 5, 5, (kRed));
        if (c.logged)
            EXPECT_NE(log.text.find(c.logged), std::string::npos) << log.text;
        else
            EXPECT_EQ(log.text, "");
    }
    std::remove(png.c_str());
    std::remove(text.c_str());
}

// ---- Hatches and geometry tiles ---------------------------------------------------------------

TEST_F(KcRdCairoRenderTest, HatchLinesGapsDashesAndSkew)
{
    Drawing drawing;
    // The numbers after the origin are the angle, the distance between lines and the shift of the
    // dashes from one line to the next. Starting at y = 0.5 puts line k at y = 10 * k + 0.5, the
    // centre of a pixel row, so a line darkens one row fully and not two by halves.
    auto* hatch = new KcPlHatchBrush();
    // Horizontal lines through pixel centres, ten apart, dashed five on five off; each line's
    // dashes shifted five along by the skew.
    const double origin[2] = {0, 0.5};
    hatch->PatternBegin(origin, 0.0, 10.0, 5.0);
    hatch->PatternGapPair(5, 5);
    hatch->PatternEnd();
    drawing.Fill(hatch, Rect(0, 0, 100, 100));
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_COLOR(image.surface, 2.5, 50.5, (kWhite)); // line 5, shifted by 25: a gap
    EXPECT_COLOR(image.surface, 7.5, 50.5, (kBlack)); // and a dash
    EXPECT_COLOR(image.surface, 2.5, 60.5, (kBlack)); // line 6, shifted by 30
    EXPECT_COLOR(image.surface, 7.5, 60.5, (kWhite));
    EXPECT_COLOR(image.surface, 2.5, 55.5, (kWhite)); // between lines
    int dark_rows = 0;
    // Goes up the page one row at a time and moves to where the dash must be: x = 2.5 in the even
    // tens and x = 7.5 in the odd ones. Ten lines at ten-unit steps then give ten dark rows; a
    // wrong skew would lose some of them.
    for (int y = 0; y < 100; ++y)
        dark_rows += Probe(image.surface, 2.5 + 5 * (y / 10 % 2), y + 0.5).r < 128;
    EXPECT_EQ(dark_rows, 10);
}

TEST_F(KcRdCairoRenderTest, HatchFamiliesAtAnAngleStayInsideTheShape)
{
    Drawing drawing;
    auto* hatch = new KcPlHatchBrush();
    const double origin[2] = {0, 0};
    // The angle is in radians and turns the lines themselves; the 4.0 is the distance between
    // them, measured across.
    hatch->PatternBegin(origin, kPi / 2, 4.0, 0.0); // vertical lines
    hatch->PatternEnd();
    drawing.Fill(hatch, Rect(20, 20, 80, 80));
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    int dark = 0, outside = 0;
    for (int x = 0; x < 100; ++x) {
        // The lines sit at multiples of 4, on the edges between pixel columns, so one line may
        // tint two columns half grey. The threshold of 200 counts those too.
        dark += Probe(image.surface, x + 0.5, 50).r < 200;
        // At y = 90 the row runs above the square, which ends at 80. The stricter threshold of 250
        // catches even a faint trace of a line that escapes the shape.
        outside += Probe(image.surface, x + 0.5, 90).r < 250;
    }
    EXPECT_GE(dark, 14); // one line every four pixels across sixty
    // From x = 20 to x = 80 there are up to 16 lines, counting both edges, and two tinted columns
    // for each make 32.
    EXPECT_LE(dark, 32);
    EXPECT_EQ(outside, 0);
}

TEST_F(KcRdCairoRenderTest, GeometryBrushTiles)
{
    // A tile is 20 units wide on the page, so (25, 5) is 5 units into the second one: unpainted
    // without tiling, blue when repeated, and red when mirrored, because it then shows what the
    // first tile has at x = 15.
    struct Case {
        KtPlotBrushTileMode mode;
        Rgba second_tile; // at (25, 5)
    };
    const Case cases[] = {{KT_PLOT_BRUSH_TILE_MODE_NONE, kWhite},
                          {KT_PLOT_BRUSH_TILE_MODE_TILE, kBlue},
                          {KT_PLOT_BRUSH_TILE_MODE_FLIP_X, kRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The tile: red, its lower left quarter blue.
        KcUAutoRefPtr<KcPlResource> tile;
        {
            // Drawn without paper, so the tile holds its own two shapes and no page.
            Drawing source(0, 0, false);
            source.Fill(Solid(kRed), Rect(0, 0, 10, 10));
            source.Fill(Solid(kBlue), Rect(0, 0, 5, 5));
            tile = source.Resource();
        }
        Drawing drawing;
        auto* brush = new KcPlGeometryBrush();
        // The 10 by 10 view of the tile is shown at 20 by 20, twice its size, so its blue quarter
        // covers 0..10 on the page. Probes at 5 and 15 sit in the middle of the quarters.
        const double origin[2] = {0, 0}, size[2] = {10, 10}, place_size[2] = {20, 20};
        brush->SetViewSource(origin, size);
        brush->SetViewDestination(origin, place_size);
        brush->SetTileMode(c.mode);
        brush->SetGeometryResource(tile.GetPtr());
        drawing.Fill(brush, Rect(0, 0, 100, 100));
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 5, 5, (kBlue));
        EXPECT_COLOR(image.surface, 15, 15, (kRed));
        EXPECT_COLOR(image.surface, 25, 5, (c.second_tile));
    }
}

TEST_F(KcRdCairoRenderTest, GeometryBrushThatDrawsItselfStops)
{
    // A tile whose shape is painted with the brush of the tile itself: nesting stops at the
    // depth limit and the page is still drawn.
    auto* brush = new KcPlGeometryBrush();
    // Keeps the brush alive on its own account, so it can still be reached at the end, after the
    // drawings that used it are gone.
    KcUAutoRefPtr<KcPlBrush> hold(brush);
    KcUAutoRefPtr<KcPlResource> tile;
    {
        Drawing source(0, 0, false);
        source.Fill(Solid(kGreen), Rect(0, 0, 10, 10));
        // The brush is put into its own tile before it has a resource. The circle closes later,
        // when the resource is set on the brush.
        source.Fill(brush, Rect(2, 2, 8, 8));
        tile = source.Resource();
    }
    const double origin[2] = {0, 0}, size[2] = {10, 10};
    brush->SetViewSource(origin, size);
    brush->SetViewDestination(origin, size);
    brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
    brush->SetGeometryResource(tile.GetPtr());
    {
        Drawing drawing;
        drawing.Fill(brush, Rect(0, 0, 100, 100));
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        // The point (1, 1) lies in the green rim of the tile, outside the 2..8 square that nests.
        // At (51, 51) the same rim is seen in a tile further on, so repeating went on after the
        // nesting was cut short.
        EXPECT_COLOR(image.surface, 1, 1, (kGreen));
        EXPECT_COLOR(image.surface, 51, 51, (kGreen));
    }
    brush->SetGeometryResource(nullptr); // the resource holds the brush: break the cycle
}

// Guards against work that multiplies with each level. A renderer that replays the nested tiles
// would paint 100 * 100 * 100 * 100 shapes, while one that draws each level once adds up the
// levels.
TEST_F(KcRdCairoRenderTest, NestedGeometryBrushesAddTheirLevelsWork)
{
    // 4 levels of 100 shapes, through a file: replayed, it would be 10^8 shapes painted.
    constexpr int kLevels = 4, kShapes = 100;
    const std::string path = TempPath("kcrd-nested-tiles.kcn");
    {
        // In its own block, so the sheet in memory and the stream are gone before the file is
        // read; what is rendered has come wholly through the file.
        KcPlToolSheet tiles;
        ASSERT_TRUE(KcPlToolBuildNestedTileSheet(kLevels, kShapes, &tiles));
        KcUWriteStream out(path.c_str());
        KcPlToolWriteSheet(&out, tiles);
        ASSERT_TRUE(out.Close());
    }
    KcRdSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.Read(path.c_str(), &error)) << error;
    // The sheet itself has the 100 shapes of the page; the other levels are held by the brushes
    // and are not listed here.
    ASSERT_EQ(sheet.shapes.Size(), kShapes);
    LogCapture log;
    KcRdRenderReport report;
    KcRdRenderOptions options;
    options.report = &report;
    Image image(KcRdRenderImage(sheet, options, &error));
    ASSERT_NE(image.surface, nullptr) << error;
    // Each level below the page is drawn once; the page's tile is painted by each of its
    // squares, so its shapes count once per square: 100 + 300 + 100 x 100.
    EXPECT_EQ(report.tiles_drawn, size_t(kLevels - 1));
    EXPECT_EQ(report.flat_fills, 0u);
    // Written out: 100 for the page, 3 * 100 for drawing the tiles, and 100 * 100 for the page's
    // squares showing theirs, 10400 in all.
    EXPECT_EQ(report.shapes_painted, size_t(kShapes + (kLevels - 1) * kShapes + kShapes * kShapes));
    EXPECT_EQ(log.text, "");
    // A square of the page shows the tile: its own squares, and its gaps.
    EXPECT_NE(Probe(image.surface, 5, 5).a, 0);
    // The corner of the page is a gap between squares at each level, so the paper must show
    // through.
    EXPECT_COLOR(image.surface, 0.5, 0.5, (kWhite));

    std::remove(path.c_str());
}

TEST_F(KcRdCairoRenderTest, TileBudgetPaintsFromPixelsThenFlat)
{
    // 100 squares of the page paint a tile of 100 shapes: with a budget of 250 tile shapes the
    // recorded tile is replayed twice, then drawn into pixels and painted from them; with two
    // levels more, drawing the tiles spends the budget and the rest is flat grey, said once.
    struct Case {
        // Counts the page as one level, so two levels mean a page and a single tile.
        int levels;
        size_t flat_fills;
        size_t tiles_drawn;
    };
    // With two levels the tile is drawn twice, once as a recording and once into pixels, and no
    // square goes flat. With four levels the three tiles take 3 * 100 shapes, more than the 250
    // allowed, so one square still gets its tile and the other 99 are flat.
    const Case cases[] = {{2, 0, 2}, {4, 99, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        KcPlToolSheet tiles;
        ASSERT_TRUE(KcPlToolBuildNestedTileSheet(c.levels, 100, &tiles));
        KcRdSheet sheet;
        // The sheet is put together in memory from the built paper and resource, without a file in
        // between.
        sheet.paper = tiles.paper;
        ASSERT_TRUE(sheet.AddResource(tiles.resource.GetPtr()));
        std::string error;
        KcRdRenderReport report;
        KcRdRenderOptions options;
        // One unit is one pixel at 96 dots per inch, so 960 makes it ten pixels and a page of 100
        // units 1000 pixels across.
        options.dpi = 960; // tiles of 100 pixels
        options.report = &report;
        // Rendered first with the default budget, as the picture to compare against. It must have
        // no flat fills, or the comparison would say little.
        Image full(KcRdRenderImage(sheet, options, &error));
        ASSERT_NE(full.surface, nullptr) << error;
        EXPECT_EQ(report.flat_fills, 0u);

        LogCapture log;
        options.tile_shape_budget = 250;
        Image budgeted(KcRdRenderImage(sheet, options, &error));
        ASSERT_NE(budgeted.surface, nullptr) << error;
        EXPECT_EQ(report.flat_fills, c.flat_fills);
        EXPECT_EQ(report.tiles_drawn, c.tiles_drawn);
        // The budget is not a hard stop within a tile: painting may run past it by up to two tiles
        // of 100 shapes, 450 in all here.
        EXPECT_LE(report.tile_shapes_painted, options.tile_shape_budget + 2 * 100u);
        if (c.flat_fills == 0) {
            // Painting a tile from pixels may differ from replaying it along the edges of its
            // shapes, so a small share of the pixels, 0.3 percent, is allowed to differ.
            EXPECT_LE(KcRdGoldenDifferingFraction(full.surface, budgeted.surface), 0.003);
            EXPECT_EQ(log.text, "");
        } else {
            // The probe counts pixels, so on this larger image 950 is near the upper right corner,
            // in a square painted long after the budget was spent.
            EXPECT_COLOR(budgeted.surface, 950, 950, (Rgba{128, 128, 128, 255}));
            EXPECT_NE(log.text.find("drawn flat grey"), std::string::npos) << log.text;
            EXPECT_EQ(log.text.find('\n'), log.text.size() - 1) << "one warning: " << log.text;
        }
    }
}

// ---- Strokes, marks, vertex colours -----------------------------------------------------------

TEST_F(KcRdCairoRenderTest, StrokesAndMarks)
{
    // The green line is 10 wide around y = 70 and covers 65..75, so 67 is inside and 78 outside.
    // At x = 95 a square cap would have reached past the end at 90.
    Drawing drawing;
    drawing.Path(PathStyle(nullptr, Stroke(Solid(kGreen), 10)),
                 {Figure({10, 70, 90, 70}, POLYLINE, false, false)});
    // The same kind of coordinates as a line, but as marks: each point is painted by itself at the
    // stroke's width of 6, reaching 3 units from its point. So x = 25 is clear of the first mark,
    // and x = 35 shows that the two are not joined.
    drawing.Path(PathStyle(nullptr, Stroke(Solid(kBlue), 6)),
                 {Figure({20, 20, 50, 20}, MARKS, false, false)});
    drawing.Path(PathStyle(Solid(kRed)), {Figure({80.5, 20.5}, MARKS, false, false)});
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    EXPECT_COLOR(image.surface, 50, 70, (kGreen));
    EXPECT_COLOR(image.surface, 50, 67, (kGreen));
    EXPECT_COLOR(image.surface, 50, 78, (kWhite));
    EXPECT_COLOR(image.surface, 95, 70, (kWhite)); // flat caps
    EXPECT_COLOR(image.surface, 20, 20, (kBlue));
    EXPECT_COLOR(image.surface, 22, 22, (kBlue));
    EXPECT_COLOR(image.surface, 25, 20, (kWhite));
    EXPECT_COLOR(image.surface, 35, 20, (kWhite));
    EXPECT_COLOR(image.surface, 50, 20, (kBlue));
    // Without a stroke, a mark is one pixel of the fill.
    EXPECT_COLOR(image.surface, 80.5, 20.5, (kRed));
    EXPECT_COLOR(image.surface, 82.5, 20.5, (kWhite));
}

// A plain stroke is cairo's own stroke of the runs: the same pixels as cairo_stroke on the
// page's transform, in every cap, join and transform, open or closed, with a pattern brush too.
TEST_F(KcRdCairoRenderTest, PlainStrokesDrawAsCairoStrokesThem)
{
    // One row describes both drawings: the renderer's, through the path style and stroke, and the
    // one made by calling cairo directly.
    struct Case {
        const char* name;
        KtPlotStrokeCap cap;
        KtPlotStrokeJoin join;
        double miter_limit; // the stroke's, 0 for its default angle
        bool closed;
        bool scaled; // the path style squeezes the shape to half its height
        bool gradient;
    };
    const Case cases[] = {
        {"flat caps, miters", KT_PLOT_STROKE_CAP_FLAT, KT_PLOT_STROKE_JOIN_MITER, 0, false, false,
         false},
        {"round caps and joins", KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_JOIN_ROUND, 0, false,
         false, false},
        {"square caps, bevels", KT_PLOT_STROKE_CAP_SQUARE, KT_PLOT_STROKE_JOIN_BEVEL, 0, false,
         false, false},
        {"miters past a limit of 1.5", KT_PLOT_STROKE_CAP_FLAT, KT_PLOT_STROKE_JOIN_MITER, 1.5,
         false, false, false},
        {"closed", KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_JOIN_MITER, 0, true, false, false},
        {"squeezed, so the pen is too", KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_JOIN_ROUND, 0,
         false, true, false},
        {"a gradient brush", KT_PLOT_STROKE_CAP_SQUARE, KT_PLOT_STROKE_JOIN_MITER, 0, true,
         false, true},
    };
    // An open zigzag with three sharp corners. At (50, 80) the angle is about 39 degrees, a miter
    // ratio of 1 / sin(19.6 degrees) = 2.98; the other two are about 2.5. All are over the limit
    // of 1.5, so that case bevels them, and under the default of about 11.5, which keeps their
    // points.
    const std::vector<double> xy = {10, 10, 50, 80, 60, 20, 90, 60, 30, 55};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcPlBrush* brush = Solid(kBlue);
        // The brush and this pattern have to describe the same paint; a change to one needs the
        // same change to the other, here and in the gradient below.
        cairo_pattern_t* source = cairo_pattern_create_rgba(0, 0, 1, 1);
        if (c.gradient) {
            auto* gradient = new KcPlLinearGradientBrush();
            const double start[2] = {10, 0}, end[2] = {90, 0};
            gradient->SetStartPoint(start);
            gradient->SetEndPoint(end);
            gradient->OffsetColorsBegin();
            gradient->OffsetColor(0.0, 255, 0, 0, 255);
            gradient->OffsetColor(1.0, 0, 0, 255, 255);
            gradient->OffsetColorsEnd();
            // The solid brush has not been given to a stroke yet, so its reference is dropped here
            // before the variable takes the gradient.
            brush->Unref();
            brush = gradient;
            cairo_pattern_destroy(source);
            source = cairo_pattern_create_linear(10, 0, 90, 0);
            cairo_pattern_add_color_stop_rgba(source, 0, 1, 0, 0, 1);
            cairo_pattern_add_color_stop_rgba(source, 1, 0, 0, 1, 1);
        }
        KcPlStroke* stroke = Stroke(brush, 7);
        stroke->SetStartCap(c.cap);
        stroke->SetEndCap(c.cap);
        stroke->SetJoinStyle(c.join);
        stroke->SetJoinMiterLimit(c.miter_limit);
        KcPlPathStyle* style = PathStyle(nullptr, stroke);
        // Halves y for the pen as well as the points: a width of 7 stays 7 across a vertical line
        // and becomes 3.5 across a horizontal one.
        double squeeze[9] = {1, 0, 0, 0, 0.5, 0, 0, 0, 1};
        if (c.scaled)
            style->SetTransform(squeeze);
        Drawing drawing;
        drawing.Path(style, {Figure(xy, POLYLINE, c.closed, false)});
        Image ours(drawing.Render());
        ASSERT_NE(ours.surface, nullptr);

        cairo_surface_t* theirs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
        cairo_t* cr = cairo_create(theirs);
        // Opaque white first, in place of the paper that the renderer paints. It is done before
        // the page's matrix is set and covers the whole surface either way.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_matrix_t page;
        // The page has y going up and the surface has it going down, so y becomes 100 - y: the
        // first point, (10, 10), lands 90 rows below the top.
        cairo_matrix_init(&page, 1, 0, 0, -1, 0, 100);
        cairo_set_matrix(cr, &page);
        // Stays in force until the stroke is made, because cairo shapes the pen by the matrix at
        // the time of the stroke. Scaling just the points would leave the pen round.
        if (c.scaled)
            cairo_scale(cr, 1, 0.5);
        cairo_move_to(cr, xy[0], xy[1]);
        for (size_t i = 2; i < xy.size(); i += 2)
            cairo_line_to(cr, xy[i], xy[i + 1]);
        // Closing the path joins the last corner to the first, where an open path would have two
        // caps; adding a line back to the start would not do the same.
        if (c.closed)
            cairo_close_path(cr);
        cairo_set_line_width(cr, 7);
        cairo_set_line_cap(cr, c.cap == KT_PLOT_STROKE_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                               : c.cap == KT_PLOT_STROKE_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                                    : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, c.join == KT_PLOT_STROKE_JOIN_ROUND    ? CAIRO_LINE_JOIN_ROUND
                                : c.join == KT_PLOT_STROKE_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                                      : CAIRO_LINE_JOIN_MITER);
        // The default miter angle of about 10 degrees is a limit of 1 / sin(5 degrees).
        cairo_set_miter_limit(cr, c.miter_limit > 0 ? c.miter_limit
                                                    : 1 / std::sin(0.17453294 / 2));
        // Set after the matrix, since cairo ties a pattern to the user space in force when it is
        // set. The gradient's 10 and 90 are then page units.
        cairo_set_source(cr, source);
        cairo_stroke(cr);
        cairo_destroy(cr);
        cairo_pattern_destroy(source);
        // Exactly: the outline polygons come within the golden tolerance, not to the bit.
        cairo_surface_flush(ours.surface);
        cairo_surface_flush(theirs);
        // Counts the rows that differ, not the pixels. Each row is 100 pixels of 4 bytes, 400
        // bytes; the rows are found by each surface's own stride, so any padding after the pixels
        // is left out of the comparison.
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            differing += std::memcmp(cairo_image_surface_get_data(ours.surface) +
                                         y * cairo_image_surface_get_stride(ours.surface),
                                     cairo_image_surface_get_data(theirs) +
                                         y * cairo_image_surface_get_stride(theirs),
                                     400) != 0;
        EXPECT_EQ(differing, 0) << "rows";
        cairo_surface_destroy(theirs);
    }
}

TEST_F(KcRdCairoRenderTest, VertexColours)
{
    Drawing drawing;
    // The brush holds no colours: they come with the figures, one for each point. The same brush
    // object therefore serves both the triangle's fill and the line's stroke.
    auto* points = new KcPlVertexColorBrush();
    const std::vector<Rgba> corners = {kRed, kGreen, kBlue};
    drawing.Path(PathStyle(points),
                 {Figure({10, 40, 90, 40, 50, 95}, TRIANGLES, true, true, &corners)});
    const std::vector<Rgba> ends = {kRed, kBlue};
    drawing.Path(PathStyle(nullptr, Stroke(points, 8)),
                 {Figure({10, 15, 90, 15}, POLYLINE, false, false, &ends)});
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    // Names the channel that leads both others by more than 100, or '?' if none does. The probes
    // near the corners are blends, so an exact colour would tie the test to the fine detail of the
    // shading.
    auto dominant = [&](double x, double y) {
        const Rgba c = Probe(image.surface, x, y);
        return c.r > c.g + 100 && c.r > c.b + 100   ? 'r'
               : c.g > c.r + 100 && c.g > c.b + 100 ? 'g'
               : c.b > c.r + 100 && c.b > c.g + 100 ? 'b'
                                                    : '?';
    };
    EXPECT_EQ(dominant(15, 42), 'r');
    EXPECT_EQ(dominant(85, 42), 'g');
    EXPECT_EQ(dominant(50, 90), 'b');
    EXPECT_COLOR(image.surface, 50, 30, (kWhite)); // below the triangle
    EXPECT_EQ(dominant(12, 15), 'r');
    EXPECT_EQ(dominant(88, 15), 'b');
    const Rgba middle = Probe(image.surface, 50, 15);
    // Half way between the red end at x = 10 and the blue end at x = 90, so both are near 127. The
    // wider tolerance of 20 allows for a line shaded in steps.
    EXPECT_TRUE(Near(middle, Rgba{127, 0, 127, 255}, 20)) << middle;
    // The line is 8 wide around y = 15 and ends at 19; the triangle starts at 40. This point
    // between them belongs to neither.
    EXPECT_COLOR(image.surface, 50, 22, (kWhite));
}

// ---- Text -------------------------------------------------------------------------------------

TEST_F(KcRdCairoRenderTest, TextInItsFillColour)
{
    Drawing drawing;
    // The font names the typeface, while the text style carries the size and the fill. The letters
    // stand on y = 30, and H has nothing below its baseline, so ink there would be out of place.
    auto* font = new KcPlFontStyle();
    font->SetTypeface(KcUWideString(u"DejaVu Sans"));
    auto* text = new KcPlTextStyle();
    text->SetTextEmHeight(40);
    text->SetFill(Solid(kBlue));
    drawing.Text(text, font, u"HH", 10, 30);
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    // Blue counts clear text colour inside the box from x = 10 and y = 30 up to the em height of
    // 40. Other counts blue outside that box, and also any blended pixel more than about two units
    // out, which leaves room for soft edges.
    int blue = 0, other = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const Rgba c = Probe(image.surface, x + 0.5, y + 0.5);
            if (Near(c, kBlue, 30))
                ++(y >= 30 && y < 70 && x >= 10 ? blue : other);
            else if (!Near(c, kWhite, 30) && (y < 28 || y > 72 || x < 8))
                ++other;
        }
    // A page with no ink at all is taken for a missing font and skips the test. Ink in the wrong
    // place still fails it, because other is then above zero.
    if (blue == 0 && other == 0)
        GTEST_SKIP() << "no face for the text (fonts not installed?)";
    EXPECT_GT(blue, 200);
    EXPECT_EQ(other, 0);
}

// ---- Pages, files, reading --------------------------------------------------------------------

TEST_F(KcRdCairoRenderTest, PagesWithAndWithoutPaper)
{
    {
        // Without paper the page is made from the bounds of the drawing and a margin. Here 100 by
        // 50 gains 4 on the left and right and 2 above and below, giving 108 by 54 with its origin
        // at (-4, -2). At 96 dots per inch a unit is a pixel.
        Drawing drawing(0, 0, false);
        drawing.Fill(Solid(kRed), Rect(0, 0, 100, 50));
        const KcRdPage page = KcRdPageOf(drawing.Sheet(), 96);
        EXPECT_DOUBLE_EQ(page.x0, -4);
        EXPECT_DOUBLE_EQ(page.y0, -2);
        EXPECT_DOUBLE_EQ(page.width, 108);
        EXPECT_DOUBLE_EQ(page.height, 54);
        EXPECT_EQ(page.pixel_width, 108);
        EXPECT_EQ(page.pixel_height, 54);
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 54, 27, (kRed));
        // One pixel in from the corner lies in the margin, where nothing is painted.
        EXPECT_EQ(Probe(image.surface, 1, 1).a, 0); // no paper: transparent
    }
    {
        Drawing drawing;
        drawing.Sheet().paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES);
        double size[2] = {210, 297};
        drawing.Sheet().paper->SetSize(size);
        // 210 mm at 254 dots per inch is 210 / 25.4 * 254 = 2100 pixels, and 297 mm gives 2970.
        const KcRdPage page = KcRdPageOf(drawing.Sheet(), 254);
        EXPECT_EQ(page.pixel_width, 2100);
        EXPECT_EQ(page.pixel_height, 2970);
        drawing.Sheet().paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_INCHES);
        // Now 210 inches at 2400 dots per inch is 504000 pixels, by 712800. Working out the page
        // still succeeds; it is rendering that refuses the size, with a null surface and a message
        // that names the limit.
        const KcRdPage huge = KcRdPageOf(drawing.Sheet(), 2400);
        // The product is taken in 64 bits, as about 3.6 * 10^11 pixels would not fit in 32.
        EXPECT_GT(uint64_t(huge.pixel_width) * huge.pixel_height, uint64_t(1) << 28);
        KcRdRenderOptions options;
        options.dpi = 2400;
        std::string error;
        EXPECT_EQ(KcRdRenderImage(drawing.Sheet(), options, &error), nullptr);
        EXPECT_NE(error.find("2^28"), std::string::npos) << error;
        // A value that is not a number fails every comparison, so a plain test against a limit
        // would let it through; it needs its own refusal.
        options.dpi = std::nan("");
        EXPECT_EQ(KcRdRenderImage(drawing.Sheet(), options, &error), nullptr);
        EXPECT_NE(error.find("resolution"), std::string::npos) << error;
    }
    {
        // A hidden paper leaves the page transparent; its clip bounds the drawing.
        Drawing drawing;
        drawing.Fill(Solid(kRed), Rect(10, 10, 90, 90));
        drawing.Sheet().paper->SetVisible(false);
        drawing.Sheet().paper->SetClip(0, 0, 50, 100);
        Image image(drawing.Render());
        ASSERT_NE(image.surface, nullptr);
        EXPECT_COLOR(image.surface, 30, 50, (kRed));
        // The square reaches x = 90, so this point is empty because of the clip at 50 and not
        // because nothing was drawn there.
        EXPECT_EQ(Probe(image.surface, 70, 50).a, 0);
    }
    {
        // Neither paper nor shapes, so there is nothing to take a page size from: the result is
        // null with a message, not an empty picture.
        KcRdSheet empty;
        std::string error;
        EXPECT_EQ(KcRdRenderImage(empty, KcRdRenderOptions(), &error), nullptr);
        EXPECT_NE(error.find("nothing to draw"), std::string::npos) << error;
    }
}

// Lays one unusable shape after another on a single page, most of them page-sized, then a last one
// that must still be seen. One render therefore covers all of them, including any harm an earlier
// one could do to a later one.
TEST_F(KcRdCairoRenderTest, HostileShapesDrawNothingAndBreakNothing)
{
    Drawing drawing;
    const double nan = std::nan("");
    double nan_matrix[9] = {nan, 0, 0, 0, 1, 0, 0, 0, 1};
    // Takes every point to the origin and has no inverse. A renderer that needs the inverse, for a
    // brush or a clip, cannot get one here.
    double singular[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    drawing.CanvasBegin(Canvas(1.0, nullptr, nan_matrix));
    drawing.Fill(Solid(kBlue), Rect(0, 0, 100, 100));
    drawing.CanvasEnd();
    drawing.CanvasBegin(Canvas(1.0, nullptr, singular));
    drawing.Fill(Solid(kBlue), Rect(0, 0, 100, 100));
    drawing.CanvasEnd();
    drawing.Fill(new KcPlLinearGradientBrush(), Rect(0, 0, 100, 100)); // no stops
    auto* radial = new KcPlRadialGradientBrush();                      // zero radii
    // Both stops are the same opaque blue, so if the radii of zero were painted in any way it
    // would show on the page.
    radial->OffsetColorsBegin();
    radial->OffsetColor(0, 0, 0, 255, 255);
    radial->OffsetColor(1, 0, 0, 255, 255);
    radial->OffsetColorsEnd();
    drawing.Fill(radial, Rect(0, 0, 100, 100));
    drawing.Fill(new KcPlImageBrush(), Rect(0, 0, 100, 100)); // no image
    drawing.Fill(new KcPlHatchBrush(), Rect(0, 0, 100, 100)); // no patterns
    auto* dense = new KcPlHatchBrush();
    const double origin[2] = {0, 0};
    dense->PatternBegin(origin, 0.3, 1e-9, 0);
    dense->PatternGapPair(nan, -1);
    dense->PatternEnd();
    drawing.Fill(dense, Rect(0, 0, 100, 100));
    drawing.Fill(new KcPlGeometryBrush(), Rect(0, 0, 100, 100)); // no resource
    // The second point has no usable x. The remaining points form a triangle, (10, 10), (50, 90),
    // (90, 10), which contains (50, 40), and that part must still be painted red.
    drawing.Fill(Solid(kRed), {10, 10, nan, 50, 90, 10, 50, 90, 10, 10});
    Image image(drawing.Render());
    ASSERT_NE(image.surface, nullptr);
    // Inside the page-sized fills above and outside the red triangle, so any of them painting
    // would turn it from white.
    EXPECT_COLOR(image.surface, 5, 95, (kWhite));
    EXPECT_COLOR(image.surface, 50, 40, (kRed));
}

TEST_F(KcRdCairoRenderTest, ProgressCountsEveryShape)
{
    Drawing drawing;
    for (int i = 0; i < 5; ++i)
        drawing.Fill(Solid(kRed), Rect(10 * i, 0, 10 * i + 5, 5));
    // Taken from the sheet and not assumed to be 5, since the count that matters is the one of the
    // shapes the sheet ends up with.
    const size_t total = size_t(drawing.Sheet().shapes.Size());
    ASSERT_GE(total, 5u);
    std::vector<size_t> seen;
    KcRdRenderOptions options;
    // The total must be the same in each call. The calls are checked by number and by the last
    // value: one for each shape, ending on the total.
    options.progress = [&](size_t done, size_t all) {
        EXPECT_EQ(all, total);
        seen.push_back(done);
    };
    std::string error;
    Image image(KcRdRenderImage(drawing.Sheet(), options, &error));
    ASSERT_NE(image.surface, nullptr) << error;
    ASSERT_EQ(seen.size(), total);
    EXPECT_EQ(seen.back(), total);
    // The tesselator is shared by the whole process and not owned by the render, so one left set
    // would change how later code draws.
    EXPECT_EQ(KcPlotTesselator::GetTesselatorImpl(), nullptr); // put back as it was
}

TEST_F(KcRdCairoRenderTest, RenderFiles)
{
    Drawing drawing;
    drawing.Fill(Solid(kRed), Rect(20, 20, 80, 80));
    // Vector paints only: cairo 1.16's SVG surface never frees the recording surfaces it draws
    // from (hatches, tiles, images drawn once, groups), which the leak checker reports.
    auto* gradient = new KcPlLinearGradientBrush();
    const double start[2] = {0, 0}, end[2] = {20, 0};
    gradient->SetStartPoint(start);
    gradient->SetEndPoint(end);
    gradient->OffsetColorsBegin();
    gradient->OffsetColor(0.0, 255, 0, 0, 255);
    gradient->OffsetColor(1.0, 0, 0, 255, 255);
    gradient->OffsetColorsEnd();
    drawing.Fill(gradient, Rect(0, 0, 20, 20));
    KcRdRenderOptions options;
    // Twice 96, so the page of 100 units becomes 200 pixels in the PNG. The SVG's size in points
    // does not follow this setting.
    options.dpi = 192;
    std::string error;

    const std::string png = TempPath("kcrd-render.png");
    ASSERT_TRUE(KcRdRenderFile(drawing.Sheet(), options, png.c_str(), &error)) << error;
    cairo_surface_t* read = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(read), 200);
    EXPECT_EQ(cairo_image_surface_get_height(read), 200);
    cairo_surface_destroy(read);
    std::remove(png.c_str());

    // The ending is in capitals on purpose: the format is chosen from it without regard to case.
    const std::string svg = TempPath("kcrd-render.SVG");
    ASSERT_TRUE(KcRdRenderFile(drawing.Sheet(), options, svg.c_str(), &error)) << error;
    std::ifstream in(svg);
    // Read whole so that the text can be searched for real vector content, a path and a gradient,
    // and not merely an image wrapped in an SVG.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.rfind("<?xml", 0) == 0 || text.rfind("<svg", 0) == 0) << text.substr(0, 40);
    EXPECT_NE(text.find("<path"), std::string::npos);
    EXPECT_NE(text.find("linearGradient"), std::string::npos);
    EXPECT_NE(text.find("width=\"75pt\""), std::string::npos) << "100 pixels are 75 points";
    std::remove(svg.c_str());

    struct Bad {
        std::string path;
        const char* message;
    };
    // Two names whose ending picks no format, then one unwritable place for each of the three
    // formats. Each must return false with a message on a single line.
    const Bad bad[] = {
        {TempPath("kcrd-render.jpg"), ".png, .svg or .pdf"},
        {TempPath("kcrd-render"), ".png, .svg or .pdf"},
        {"/nonexistent-directory/picture.pdf", "cannot write"},
        {"/nonexistent-directory/picture.png", "cannot write"},
        {"/nonexistent-directory/picture.svg", "cannot write"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.path);
        // Cleared for each case, so a message left from the one before cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(KcRdRenderFile(drawing.Sheet(), options, b.path.c_str(), &error));
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Every format reports the bytes it has written while it writes, growing, ending with the
// file's size; an SVG or PDF page is written only as it ends, after every shape is drawn.
TEST_F(KcRdCairoRenderTest, RenderFilesReportWriting)
{
    // Twenty strokes with different slopes give each writer enough to write for its progress to be
    // seen, and a shape count to compare with below.
    Drawing drawing;
    for (int i = 0; i < 20; ++i)
        drawing.Path(PathStyle(nullptr, Stroke(Solid(kBlue), 1.5)),
                     {Figure({0, double(i), 100, double(i * 3 % 100), 50, 100}, POLYLINE, false,
                             false)});
    for (const char* extension : {"png", "svg", "pdf"}) {
        SCOPED_TRACE(extension);
        const std::string path = TempPath(std::string("kcrd-writing.") + extension);
        std::vector<uint64_t> reports;
        size_t shapes_when_written = 0, shapes_drawn = 0;
        KcRdRenderOptions options;
        options.progress = [&](size_t done, size_t) { shapes_drawn = done; };
        options.writing = [&](uint64_t bytes) {
            // Must be tested before the push, as the list is empty only during the first call. It
            // notes how many shapes were done when the first bytes were reported.
            if (reports.empty())
                shapes_when_written = shapes_drawn;
            reports.push_back(bytes);
        };
        std::string error;
        ASSERT_TRUE(KcRdRenderFile(drawing.Sheet(), options, path.c_str(), &error)) << error;
        // Opened at its end, so the position is the file's size, which the last report has to
        // match.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const uint64_t size = uint64_t(in.tellg());
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.back(), size);
        // All 20 shapes come before the first byte in each format, which lets a caller show
        // drawing and writing as two separate stages.
        EXPECT_EQ(shapes_when_written, 20u);
        // A report may repeat the previous number but must not fall below it.
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GE(reports[i], reports[i - 1]);
        std::remove(path.c_str());
    }
}

TEST_F(KcRdCairoRenderTest, ReadSheets)
{
    const std::string path = TempPath("kcrd-sheet.kcn");
    size_t shapes_written = 0;
    std::vector<uint8_t> bytes;
    {
        Drawing drawing;
        drawing.Fill(Solid(kRed), Rect(20, 20, 80, 80));
        drawing.Fill(Solid(kBlue), Rect(0, 0, 10, 10));
        KcRdSheet& sheet = drawing.Sheet();
        // Noted before writing, to check that the reader gathers as many from the two places they
        // are put in: one loose in the stream and the rest in a resource.
        shapes_written = size_t(sheet.shapes.Size());
        KcUWriteStream out(path.c_str());
        KcUAutoRefPtr<KcPlSolidColorBrush> stray(Solid(kGreen)); // skipped by the reader
        KcOglNode::Write(&out, stray.GetPtr());
        KcOglNode::Write(&out, sheet.paper.GetPtr());
        KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
        KcOglNode::Write(&out, sheet.shapes[0]); // a loose core shape
        for (int i = 1; i < sheet.shapes.Size(); ++i)
            resource->GetGeometry().PushBack(sheet.shapes[i]);
        KcOglNode::Write(&out, resource.GetPtr());
        // Left with its default settings. The check on the units after reading tells which of the
        // two papers the sheet has kept.
        KcUAutoRefPtr<KcPlPaperStyle> second(new KcPlPaperStyle()); // the first paper counts
        KcOglNode::Write(&out, second.GetPtr());
        // The good stream is kept in memory, since the broken cases below are cut from it and
        // altered.
        bytes.assign(out.GetData(), out.GetData() + out.GetSize());
        ASSERT_TRUE(out.Close());
    }
    {
        KcRdSheet sheet;
        std::string error;
        ASSERT_TRUE(sheet.Read(path.c_str(), &error)) << error;
        EXPECT_EQ(size_t(sheet.shapes.Size()), shapes_written);
        ASSERT_FALSE(sheet.paper.IsNull());
        EXPECT_EQ(sheet.paper->GetUnits(), KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
        Image image(KcRdRenderImage(sheet, KcRdRenderOptions(), &error));
        ASSERT_NE(image.surface, nullptr) << error;
        EXPECT_COLOR(image.surface, 50, 50, (kRed));
        EXPECT_COLOR(image.surface, 5, 5, (kBlue));
    }

    // Replaces the file's content at the same path each time. The temporary stream closes within
    // the statement, so the data is complete before the sheet reads it.
    auto write = [&](const std::vector<uint8_t>& data) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    };
    // A well-formed stream in memory that holds a brush and neither paper nor shape. It can be
    // read, but the sheet must still refuse it as having nothing to draw.
    KcUWriteStream only_brush;
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(Solid(kGreen));
    KcOglNode::Write(&only_brush, brush.GetPtr());
    std::vector<uint8_t> old_version = bytes;
    // Changes one byte, at offset 4, and leaves the rest as it was, so the refusal can come from
    // nothing but the version.
    old_version[4] = 99;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* message;
    };
    const Case cases[] = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
         "byte "},
        {"not a stream",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         "not a node stream"},
        {"unknown version", old_version, "format version"},
        {"nothing to draw", KcPlBytesOf(only_brush), "nothing to draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.data);
        KcRdSheet sheet;
        std::string error;
        EXPECT_FALSE(sheet.Read(path.c_str(), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // A failed read leaves the sheet empty, even for the truncated stream, where part of the
        // nodes may have been read before the end was met. Callers never see half a sheet.
        EXPECT_TRUE(sheet.paper.IsNull());
        EXPECT_TRUE(sheet.shapes.Empty());
    }
    // The file is removed first and then read once more, which makes the same path serve as the
    // missing file.
    std::remove(path.c_str());
    KcRdSheet sheet;
    std::string error;
    EXPECT_FALSE(sheet.Read(path.c_str(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}
