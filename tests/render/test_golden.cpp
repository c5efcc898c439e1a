// Golden pictures: small sheets, one per family of drawing features, and the kcplot command's
// demo sheet, rendered and compared with committed references (see KcRdGolden.h for the
// tolerance), with a few facts probed in each; and the demo's shapes at every level of detail.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KcPlFontTestUtil.h"
#include "KcPlToolDemo.h"
#include "KcPlatformFonts.h"
#include "KcRdGolden.h"
#include "KcRdTestSheet.h"
#include "kcogl/KcOglImage.h"
#include "kcplot_render/KcRdFonts.h"

using namespace kcrd_sheet;

namespace {

// Every golden picture is drawn at this resolution and level of detail: the references were
// made with them.
constexpr double kGoldenDpi = 96.0;
constexpr unsigned int kGoldenLod = KcPlotTesselator::LOD_MEDIUM;

cairo_surface_t* RenderGolden(const KcRdSheet& sheet)
{
    KcRdRenderOptions options;
    options.dpi = kGoldenDpi;
    options.lod = kGoldenLod;
    std::string error;
    cairo_surface_t* image = KcRdRenderImage(sheet, options, &error);
    EXPECT_NE(image, nullptr) << error;
    return image;
}

// Counts the pixels of a page in pixel units whose colour is not the paper's, inside any of
// the boxes of page coordinates given (x0, y0, x1, y1) and outside them all; pixel centres
// decide.
struct InkCount {
    int inside = 0;
    int outside = 0;
};
InkCount CountInk(cairo_surface_t* image, const Rgba& paper,
                  const std::vector<std::vector<double>>& boxes)
{
    InkCount count;
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const double x = col + 0.5, y = h - row - 0.5;
            if (Near(Probe(image, x, y), paper))
                continue;
            bool inside = false;
            for (const std::vector<double>& b : boxes)
                inside = inside || (x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]);
            ++(inside ? count.inside : count.outside);
        }
    return count;
}

// Which primary a pixel is close to: 'r', 'g', 'b', 'y' (red and green), or '?'.
char Dominant(cairo_surface_t* image, double x, double y)
{
    const Rgba c = Probe(image, x, y);
    if (c.r > 200 && c.g > 200 && c.b < 60)
        return 'y';
    return c.r > c.g + 100 && c.r > c.b + 100   ? 'r'
           : c.g > c.r + 100 && c.g > c.b + 100 ? 'g'
           : c.b > c.r + 100 && c.b > c.g + 100 ? 'b'
                                                : '?';
}

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

// The sheet classes, the font registry with the font-embedding module built beside the suite,
// and a quiet host log.
class KcRdGoldenTest : public KcRdSheetTest {
protected:
    void SetUp() override
    {
        KcRdSheetTest::SetUp();
        KcPlEmbeddedFont::Initialise();
#ifdef KCPLOT_T2EMBED_MODULE
        KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
#endif
        m_quiet.reset(new KcPlLogCapture());
    }
    void TearDown() override
    {
        m_quiet.reset();
        KcPlEmbeddedFont::Terminate();
        KcPlatformSetT2EmbedPath(nullptr);
        KcRdFontLibrary::Get().Purge();
        KcRdSheetTest::TearDown();
    }

    // The command's demo sheet, in its embedded DejaVu font (no text without one).
    static bool BuildDemo(KcPlToolSheet* demo, KcRdSheet* sheet)
    {
        if (!KcPlToolBuildSheet(KcPlToolFindDemoFont(), demo))
            return false;
        sheet->paper = demo->paper.GetPtr();
        return sheet->AddResource(demo->resource.GetPtr());
    }

    std::unique_ptr<KcPlLogCapture> m_quiet;
};

// ---- The demo sheet ---------------------------------------------------------------------------

TEST_F(KcRdGoldenTest, DemoSheet)
{
    if (KcPlToolFindDemoFont().empty())
        GTEST_SKIP() << "no DejaVu font installed (fonts-dejavu-core): the demo has no text";
    KcPlToolSheet demo;
    KcRdSheet sheet;
    ASSERT_TRUE(BuildDemo(&demo, &sheet));
    ASSERT_FALSE(demo.font_file.empty());
    Image image(RenderGolden(sheet));
    ASSERT_NE(image.surface, nullptr);
    // A4 across at 96 dpi.
    EXPECT_EQ(cairo_image_surface_get_width(image.surface), 1123);
    EXPECT_EQ(cairo_image_surface_get_height(image.surface), 794);
    KcRdExpectMatchesGolden(image.surface, "demo");

    const Rgba paper{250, 248, 240, 255};
    EXPECT_COLOR(image.surface, 3, 3, (paper)); // inside the page, outside the margins
    EXPECT_COLOR(image.surface, 1119, 790, (paper));
    EXPECT_COLOR(image.surface, 160, 153.5, (Rgba{200, 40, 40, 255})); // the star
    EXPECT_COLOR(image.surface, 638.5, 359.5, (Rgba{40, 120, 200, 255})); // the tile's disc
}

// ---- Brushes ----------------------------------------------------------------------------------

// A 2 by 2 image: red, green on the first row; blue, white on the second.
KcPlImageBrush* CheckerBrush(const double* place, double cell)
{
    auto* brush = new KcPlImageBrush();
    KcUAutoRefPtr<KcOglImageHeader> header(new KcOglImageHeader(2, 2, KCOGL_IMAGE_FORMAT_RGBA32));
    const unsigned char pixels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                      0,   0, 255, 255, 255, 255, 255, 255};
    brush->SetImageFromMemory(header.GetPtr(), pixels);
    const double size[2] = {2 * cell, 2 * cell};
    brush->SetViewDestination(place, size);
    brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
    return brush;
}

TEST_F(KcRdGoldenTest, Brushes)
{
    // Squares of 60 on a grid of 70; the upper row first.
    auto corner = [](int column, int row) {
        return std::vector<double>{10.0 + 70 * column, 10.0 + 70 * (1 - row)};
    };
    const Rgba brick{200, 40, 40, 255};
    Drawing drawing(290, 150);
    {
        const std::vector<double> at = corner(0, 0);
        drawing.Fill(Solid(brick), Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    {
        const std::vector<double> at = corner(1, 0);
        auto* linear = new KcPlLinearGradientBrush();
        const double start[2] = {at[0], 0}, end[2] = {at[0] + 60, 0};
        linear->SetStartPoint(start);
        linear->SetEndPoint(end);
        linear->OffsetColorsBegin();
        linear->OffsetColor(0.0, 255, 0, 0, 255);
        linear->OffsetColor(0.5, 255, 255, 0, 255);
        linear->OffsetColor(1.0, 0, 0, 255, 255);
        linear->OffsetColorsEnd();
        drawing.Fill(linear, Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    {
        const std::vector<double> at = corner(2, 0);
        auto* radial = new KcPlRadialGradientBrush();
        const double centre[2] = {at[0] + 30.5, at[1] + 30.5};
        radial->SetCenterPoint(centre);
        radial->SetGradientOriginPoint(centre);
        radial->SetMajorRadius(30);
        radial->SetMinorRadius(20);
        radial->OffsetColorsBegin();
        radial->OffsetColor(0.0, 0, 255, 0, 255);
        radial->OffsetColor(1.0, 0, 0, 255, 255);
        radial->OffsetColorsEnd();
        drawing.Fill(radial, Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    {
        const std::vector<double> at = corner(3, 0);
        drawing.Fill(CheckerBrush(at.data(), 15), Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    {
        const std::vector<double> at = corner(0, 1);
        auto* hatch = new KcPlHatchBrush();
        const double origin[2] = {0, 0};
        hatch->PatternBegin(origin, kPi / 4, 6.0, 0.0);
        hatch->PatternEnd();
        hatch->PatternBegin(origin, -kPi / 4, 9.0, 0.0);
        hatch->PatternGapPair(4, 3);
        hatch->PatternEnd();
        drawing.Fill(hatch, Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    KcUAutoRefPtr<KcPlResource> tile;
    {
        // The tile: red, its lower left quarter blue, a green bar along its top.
        Drawing source(0, 0, false);
        source.Fill(Solid(kRed), Rect(0, 0, 10, 10));
        source.Fill(Solid(kBlue), Rect(0, 0, 5, 5));
        source.Fill(Solid(kGreen), Rect(0, 8, 10, 10));
        tile = source.Resource();
    }
    {
        const std::vector<double> at = corner(1, 1);
        auto* brush = new KcPlGeometryBrush();
        const double origin[2] = {0, 0}, size[2] = {10, 10}, place_size[2] = {20, 20};
        brush->SetViewSource(origin, size);
        brush->SetViewDestination(at.data(), place_size);
        brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
        brush->SetGeometryResource(tile.GetPtr());
        drawing.Fill(brush, Rect(at[0], at[1], at[0] + 60, at[1] + 60));
    }
    {
        const std::vector<double> at = corner(2, 1);
        const double x0 = at[0], y0 = at[1], x1 = at[0] + 60, y1 = at[1] + 60;
        const std::vector<Rgba> colors = {kRed, kGreen, kBlue, kRed, kBlue, Rgba{255, 255, 0, 255}};
        drawing.Path(PathStyle(new KcPlVertexColorBrush()),
                     {Figure({x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1}, TRIANGLES, true,
                             true, &colors)});
    }
    Image image(RenderGolden(drawing.Sheet()));
    ASSERT_NE(image.surface, nullptr);
    KcRdExpectMatchesGolden(image.surface, "brushes");

    cairo_surface_t* s = image.surface;
    EXPECT_COLOR(s, 40, 110, (brick));
    EXPECT_COLOR(s, 80, 110, (kRed)); // the linear ramp's stops
    EXPECT_COLOR(s, 110, 110, (Rgba{255, 255, 0, 255}));
    EXPECT_COLOR(s, 139, 110, (kBlue));
    EXPECT_COLOR(s, 180.5, 111, (kGreen)); // the radial ramp's centre, and past its rim
    EXPECT_COLOR(s, 152, 82, (kBlue));
    EXPECT_COLOR(s, 180.5, 136, (kBlue));
    // The image's first row at the top of every tile; probed at the pixels' centres (a
    // probe's y is a pixel's top edge), which are the image pixels' centres.
    EXPECT_COLOR(s, 227, 103, (kRed));
    EXPECT_COLOR(s, 242, 103, (kGreen));
    EXPECT_COLOR(s, 227, 88, (kBlue));
    EXPECT_COLOR(s, 242, 88, (kWhite));
    EXPECT_COLOR(s, 257, 133, (kRed));
    EXPECT_COLOR(s, 85, 15, (kBlue)); // the geometry tile, and again one tile along
    EXPECT_COLOR(s, 95, 25, (kRed));
    EXPECT_COLOR(s, 95, 29.5, (kGreen));
    EXPECT_COLOR(s, 105, 15, (kBlue));
    EXPECT_EQ(Dominant(s, 152, 12), 'r'); // the vertex colours at the corners
    EXPECT_EQ(Dominant(s, 208, 12), 'g');
    EXPECT_EQ(Dominant(s, 208, 68), 'b');
    EXPECT_EQ(Dominant(s, 152, 68), 'y');
    EXPECT_COLOR(s, 250, 40, (kWhite)); // the empty cell
}

// ---- Fill rules -------------------------------------------------------------------------------

TEST_F(KcRdGoldenTest, FillRules)
{
    // Two nested squares turning the same way, under each rule in turn, left to right.
    struct Case {
        KtPlotPathFillRule rule;
        bool hole;
    };
    const Case cases[] = {{KT_PLOT_PATH_FILL_RULE_EVEN_ODD, true},
                          {KT_PLOT_PATH_FILL_RULE_NON_ZERO, false},
                          {KT_PLOT_PATH_FILL_RULE_DEFAULT, false}};
    const Rgba fill{30, 90, 200, 255};
    Drawing drawing(295, 100);
    for (int i = 0; i < 3; ++i) {
        const double x = 10 + 95 * i;
        drawing.FillRule(cases[i].rule);
        drawing.Path(PathStyle(Solid(fill), Stroke(Solid(kBlack), 2)),
                     {Figure(Rect(x, 10, x + 80, 90)), Figure(Rect(x + 25, 35, x + 55, 65))});
    }
    Image image(RenderGolden(drawing.Sheet()));
    ASSERT_NE(image.surface, nullptr);
    KcRdExpectMatchesGolden(image.surface, "fill-rules");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(int(cases[i].rule));
        const double x = 10 + 95 * i;
        EXPECT_COLOR(image.surface, x + 12, 20, (fill));
        EXPECT_COLOR(image.surface, x + 40, 50, (cases[i].hole ? kWhite : fill));
    }
}

// ---- Strokes ----------------------------------------------------------------------------------

TEST_F(KcRdGoldenTest, Strokes)
{
    // A zig-zag per cell: a level run of 30, then three edges of 24 (a 3-4-5 triangle's), so
    // that with dashes of 12 and gaps of 12 every corner falls in the middle of a dash. Caps
    // by row (flat at the top), joins by column.
    const KtPlotStrokeCap caps[] = {KT_PLOT_STROKE_CAP_FLAT, KT_PLOT_STROKE_CAP_SQUARE,
                                    KT_PLOT_STROKE_CAP_ROUND, KT_PLOT_STROKE_CAP_TRIANGLE};
    const KtPlotStrokeJoin joins[] = {KT_PLOT_STROKE_JOIN_MITER, KT_PLOT_STROKE_JOIN_BEVEL,
                                      KT_PLOT_STROKE_JOIN_ROUND};
    const double width = 6;
    Drawing drawing(300, 200);
    auto origin = [](int row, int column) {
        return std::vector<double>{15.0 + 95 * column, 160.0 - 45 * row};
    };
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) {
            KcPlStroke* stroke = Stroke(Solid(Rgba{20, 20, 20, 255}), width);
            stroke->SetStartCap(caps[row]);
            stroke->SetEndCap(caps[row]);
            stroke->SetDashStartCap(caps[row]);
            stroke->SetDashEndCap(caps[row]);
            stroke->SetJoinStyle(joins[column]);
            stroke->SetJoinMiterLimit(4.0);
            stroke->DashPatternBegin();
            stroke->DashPatternGapPair(12, 12);
            stroke->DashPatternEnd();
            const std::vector<double> at = origin(row, column);
            const double x = at[0], y = at[1];
            drawing.Path(PathStyle(nullptr, stroke),
                         {Figure({x, y, x + 30, y, x + 44.4, y + 19.2, x + 58.8, y, x + 73.2,
                                  y + 19.2},
                                 POLYLINE, false, false)});
        }
    Image image(RenderGolden(drawing.Sheet()));
    ASSERT_NE(image.surface, nullptr);
    KcRdExpectMatchesGolden(image.surface, "strokes");
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) {
            SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
            const std::vector<double> at = origin(row, column);
            // The first gap spans 12 to 24; caps reach half the width into it.
            EXPECT_COLOR(image.surface, at[0] + 17.5, at[1], (kWhite));
            EXPECT_COLOR(image.surface, at[0] + 6, at[1], (Rgba{20, 20, 20, 255}));
            EXPECT_COLOR(image.surface, at[0] + 30, at[1] + 1, (Rgba{20, 20, 20, 255}));
        }
}

// ---- Clips ------------------------------------------------------------------------------------

TEST_F(KcRdGoldenTest, Clips)
{
    Drawing drawing(200, 100);
    // Left: a canvas clipped to 20..80 x 20..80; a square turned 45 degrees and a thick line
    // cross its edges.
    const std::vector<double> canvas_clip = Rect(20, 20, 80, 80);
    drawing.CanvasBegin(Canvas(1.0, &canvas_clip));
    drawing.Path(PathStyle(Solid(Rgba{200, 40, 40, 255})),
                 {Figure({50, 5, 95, 50, 50, 95, 5, 50, 50, 5})});
    drawing.Path(PathStyle(nullptr, Stroke(Solid(Rgba{20, 20, 20, 255}), 8)),
                 {Figure({0, 10, 100, 90}, POLYLINE, false, false)});
    drawing.CanvasEnd();
    // Right: a viewport that halves its world and moves it right by 100, clipped in world
    // coordinates to 40..160 x 40..160 (120..180 x 20..80 on the page); a disc-like star
    // crosses it.
    auto* viewport = new KcPlViewportStyle();
    double world[9] = {0.5, 0, 0, 0, 0.5, 0, 100, 0, 1};
    viewport->SetWorldTransform(world);
    KcPlPathFigureList clip;
    clip.PushBack(Figure(Rect(40, 40, 160, 160)));
    viewport->SetClipGeometry(clip);
    drawing.ViewportBegin(viewport);
    std::vector<double> star;
    for (int i = 0; i <= 16; ++i) {
        const double r = i % 2 ? 40 : 95;
        star.push_back(100 + r * std::cos(kPi * i / 8));
        star.push_back(100 + r * std::sin(kPi * i / 8));
    }
    drawing.Path(PathStyle(Solid(Rgba{30, 90, 200, 255})), {Figure(star)});
    drawing.ViewportEnd();
    Image image(RenderGolden(drawing.Sheet()));
    ASSERT_NE(image.surface, nullptr);
    KcRdExpectMatchesGolden(image.surface, "clips");

    // Nothing outside the clips (a pixel of antialiasing at their edges).
    const InkCount left = CountInk(image.surface, kWhite, {{19, 19, 81, 81}});
    const InkCount right = CountInk(image.surface, kWhite, {{119, 19, 181, 81}});
    const InkCount both = CountInk(image.surface, kWhite, {{19, 19, 81, 81}, {119, 19, 181, 81}});
    EXPECT_GT(left.inside, 2000);
    EXPECT_GT(right.inside, 2000);
    EXPECT_EQ(both.outside, 0);
    EXPECT_COLOR(image.surface, 50, 50, (Rgba{20, 20, 20, 255}));
    EXPECT_COLOR(image.surface, 25, 50, (Rgba{200, 40, 40, 255}));
    EXPECT_COLOR(image.surface, 150, 50, (Rgba{30, 90, 200, 255}));
}

// ---- Text in an embedded font -----------------------------------------------------------------

TEST_F(KcRdGoldenTest, TextInAnEmbeddedRenamedFont)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    // Both routes of the registry draw the same picture: the same font under another name.
    struct Row {
        const char* type;
        std::vector<uint8_t> bytes;
        std::function<bool(const std::string&)> renamed;
    };
    std::vector<Row> rows = {{"OpenType", ttf, [](const std::string& name) {
                                  return name.rfind("RZTMP_", 0) == 0 && name.size() > 6;
                              }}};
#ifdef KCPLOT_T2EMBED_MODULE
    rows.push_back({"T2Embed",
                    kcpl_font_test::BuildEot(ttf, {u"DejaVu Sans", u"Book", u"Version 2.37",
                                                   u"DejaVu Sans"}),
                    [](const std::string& name) {
                        for (char c : name)
                            if (!std::isxdigit(static_cast<unsigned char>(c)) ||
                                std::isupper(static_cast<unsigned char>(c)))
                                return false;
                        return !name.empty();
                    }});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont(row.type, row.bytes, L"Doc Sans"));
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        KcUAutoRefPtr<KcPlFontStyle> style(new KcPlFontStyle());
        style->SetTypeface(u"Doc Sans");
        style->SetEmbeddedFont(font.GetPtr());
        const std::string name = style->GetTypeface().ToUTF8(); // registers the font
        EXPECT_TRUE(row.renamed(name)) << name;
        std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(style->GetTypeface(), 400);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->GetSource(), "memory");
        face.reset();

        Drawing drawing(240, 160);
        auto* text = new KcPlTextStyle();
        text->SetTextEmHeight(28);
        text->SetRotation(kPi / 6);
        text->SetFill(Solid(Rgba{30, 60, 160, 255}));
        // The style turns the text about the origin: the line starts at (30, 30) on the page.
        const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
        drawing.Text(text, style.GetPtr(), u"Golden text", 30 * c + 30 * s, 30 * c - 30 * s);
        KcRdSheet& sheet = drawing.Sheet();
        ASSERT_EQ(sheet.shapes.Size(), 1);
        KcLBox2f box;
        sheet.shapes[0]->CalcBoundingBox(&box);
        Image image(RenderGolden(sheet));
        ASSERT_NE(image.surface, nullptr);
        KcRdExpectMatchesGolden(image.surface, "text-embedded");

        // Glyphs inside the text's box (the page is in pixels), none outside it.
        ASSERT_FALSE(box.IsEmpty());
        EXPECT_GT(box.GetMax().x() - box.GetMin().x(), 100);
        const InkCount ink =
            CountInk(image.surface, kWhite,
                     {{box.GetMin().x() - 2, box.GetMin().y() - 2, box.GetMax().x() + 2,
                       box.GetMax().y() + 2}});
        EXPECT_GT(ink.inside, 500);
        EXPECT_EQ(ink.outside, 0);

        KcPlEmbeddedFont::GetFontRegistry()->ClearFonts();
        KcRdFontLibrary::Get().Purge();
    }
}

// ---- Levels of detail -------------------------------------------------------------------------

// The statistics pass of every demo shape agrees with the cache drawing builds, at every level,
// and finer levels make more triangles.
class KcRdGoldenLevels : public KcRdGoldenTest {
protected:
    void TearDown() override
    {
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcRdGoldenTest::TearDown();
    }
    KcRdTesselator m_tesselator;
};

TEST_F(KcRdGoldenLevels, StatisticsMatchTheDrawnCachesAtEveryLevel)
{
    const KcPlotTesselator::LevelOfDetail levels[] = {
        KcPlotTesselator::LOD_LOW, KcPlotTesselator::LOD_MEDIUM, KcPlotTesselator::LOD_HIGH};
    std::vector<unsigned long> totals;
    for (KcPlotTesselator::LevelOfDetail level : levels) {
        SCOPED_TRACE(int(level));
        KcPlToolSheet demo;
        KcRdSheet sheet; // new shapes: no caches yet
        ASSERT_TRUE(BuildDemo(&demo, &sheet));
        m_tesselator.SetLod(level);
        KcPlotTesselator::SetTesselatorImpl(&m_tesselator);

        std::vector<KcPlotGeomStatistic> passes(size_t(sheet.shapes.Size()));
        unsigned long total = 0;
        for (int i = 0; i < sheet.shapes.Size(); ++i) {
            const KcPlCoreShapeRepresentation* representation = RepresentationOf(sheet.shapes[i]);
            ASSERT_NE(representation, nullptr) << i;
            ASSERT_EQ(representation->GetCachedGeometry(), nullptr) << i;
            ASSERT_TRUE(representation->CalcStatistics(&passes[size_t(i)])) << i;
            ASSERT_EQ(representation->GetCachedGeometry(), nullptr) << i << ": the pass built one";
            total += passes[size_t(i)].m_triangle_count;
        }
        totals.push_back(total);

        KcRdRenderOptions options;
        options.dpi = 24; // small: only the caches matter
        options.lod = level;
        std::string error;
        Image image(KcRdRenderImage(sheet, options, &error));
        ASSERT_NE(image.surface, nullptr) << error;
        ASSERT_EQ(KcPlotTesselator::GetTesselatorImpl(), &m_tesselator); // put back

        for (int i = 0; i < sheet.shapes.Size(); ++i) {
            SCOPED_TRACE(i);
            auto* representation =
                const_cast<KcPlCoreShapeRepresentation*>(RepresentationOf(sheet.shapes[i]));
            KcPlCachedGeometry* cache = representation->EditCachedGeometry();
            ASSERT_NE(cache, nullptr);
            EXPECT_TRUE(cache->IsValid());
            EXPECT_EQ(cache->GetLod(), unsigned(level));
            const KcPlotGeomStatistic& pass = passes[size_t(i)];
            EXPECT_EQ(representation->GetTris(), pass.m_triangle_count);
            EXPECT_TRUE(representation->GetBoundingBox() == pass.m_bounding_box);
            EXPECT_EQ(representation->GetPrimitiveTypes(), pass.m_primitive_types);
        }
    }
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_LT(totals[0], totals[1]);
    EXPECT_LT(totals[1], totals[2]);
}

} // namespace
