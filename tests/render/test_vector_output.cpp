// SVG and PDF output held against independent readers: each sheet is drawn to PNG by the
// renderer and to SVG and PDF, which rsvg-convert (librsvg2-bin) and poppler (poppler-utils:
// pdftocairo, and pdftoppm's own rasteriser) draw back at the same resolution; at most 1 % of
// the pixels may differ by more than 32 of 255 in any channel (pdftoppm's figures are only
// shown, see Reader),
// both pictures laid over white. One sheet per brush kind, clips, opacity masks,
// text, and the kcplot command's demo sheet. pdfinfo and pdffonts check the PDF's page and its
// embedded font subsets. Tests whose tool is missing are skipped.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KCRD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KCRD_SANITIZED 1
#endif
#endif

#include "KcPlFontTestUtil.h"
#include "KcPlToolDemo.h"
#include "KcRdTestSheet.h"
#include "kcogl/KcOglImage.h"
#include "kcplot_render/KcRdFonts.h"

using namespace kcrd_sheet;

namespace {

constexpr int kChannelTolerance = 32;
constexpr double kDifferingFraction = 0.01;

bool HaveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The output of a command, or empty when it fails.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            out.clear();
    }
    return out;
}

// The picture laid over white, as opaque RGB24.
cairo_surface_t* OverWhite(cairo_surface_t* picture)
{
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                                      cairo_image_surface_get_width(picture),
                                                      cairo_image_surface_get_height(picture));
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

// Fraction of the pixels that differ by more than the tolerance in a channel; -1 when the
// sizes differ. With marks, the pixels that differ are painted red on a faded copy of a and the
// picture written there.
double Differing(cairo_surface_t* a, cairo_surface_t* b, const char* marks = nullptr)
{
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) || !w ||
        !h)
        return -1;
    Image wa(OverWhite(a)), wb(OverWhite(b));
    const int sa = cairo_image_surface_get_stride(wa.surface);
    const int sb = cairo_image_surface_get_stride(wb.surface);
    long differing = 0;
    for (int y = 0; y < h; ++y) {
        const auto* ra = reinterpret_cast<const uint32_t*>(
            cairo_image_surface_get_data(wa.surface) + size_t(y) * sa);
        auto* rb = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(wb.surface) +
                                               size_t(y) * sb);
        for (int x = 0; x < w; ++x) {
            bool differs = false;
            for (int shift = 0; shift < 24 && !differs; shift += 8)
                differs = std::abs(int((ra[x] >> shift) & 255) - int((rb[x] >> shift) & 255)) >
                          kChannelTolerance;
            differing += differs;
            if (marks) // red, or a's colour a quarter as strong
                rb[x] = differs ? 0xffff0000 : 0xffc0c0c0 | ((ra[x] >> 2) & 0x3f3f3f);
        }
    }
    if (marks) {
        cairo_surface_mark_dirty(wb.surface);
        cairo_surface_write_to_png(wb.surface, marks);
    }
    return double(differing) / (double(w) * h);
}

// An independent reader of an output format, drawing a file at a resolution into a PNG. Splash,
// poppler's own rasteriser, snaps stroke edges to whole pixels ("stroke adjustment", which it
// cannot be told to leave) and filters images in patterns tile by tile at its own resolution:
// its figures are shown for comparison and only its page size is held.
struct Reader {
    const char* label;     // in the log and in file names
    const char* extension; // of the file written
    const char* tool;
    // The command drawing IN at DPI into OUT (a PNG file).
    std::string (*command)(const std::string& in, const std::string& dpi, const std::string& out);
    double differing; // the fraction of pixels allowed to differ
};

const Reader kReaders[] = {
    {"SVG", "svg", "rsvg-convert",
     [](const std::string& in, const std::string& dpi, const std::string& out) {
         return "rsvg-convert -f png --dpi-x " + dpi + " --dpi-y " + dpi + " -o '" + out +
                "' '" + in + "'";
     },
     kDifferingFraction},
    {"PDF", "pdf", "pdftocairo",
     [](const std::string& in, const std::string& dpi, const std::string& out) {
         return "pdftocairo -png -singlefile -r " + dpi + " '" + in + "' '" +
                out.substr(0, out.size() - 4) + "'";
     },
     kDifferingFraction},
    {"PDF-splash", "pdf", "pdftoppm",
     [](const std::string& in, const std::string& dpi, const std::string& out) {
         return "pdftoppm -png -singlefile -r " + dpi + " '" + in + "' '" +
                out.substr(0, out.size() - 4) + "'";
     },
     1.0},
};

// Writes the sheet in the reader's format, has the reader draw it at the PNG's resolution (in
// its own page size: the sizes must agree) and reads that picture back; null (with a failure
// recorded) when a step fails.
cairo_surface_t* DrawnBack(const KcRdSheet& sheet, const Reader& reader, const std::string& name)
{
    const KcRdRenderOptions options;
    const std::string vector = TempPath(name + "." + reader.extension);
    const std::string drawn = TempPath(name + "." + reader.label + ".png");
    std::string error;
    {
#ifdef KCRD_SANITIZED
        // cairo 1.16's SVG and PDF surfaces never free some of the surfaces they draw patterns
        // and masks from.
        __lsan::ScopedDisabler not_ours;
#endif
        if (!KcRdRenderFile(sheet, options, vector.c_str(), &error)) {
            ADD_FAILURE() << name << ": " << error;
            return nullptr;
        }
    }
    const std::string command =
        reader.command(vector, std::to_string(int(options.dpi)), drawn) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command << " failed";
        return nullptr;
    }
    cairo_surface_t* read = cairo_image_surface_create_from_png(drawn.c_str());
    if (cairo_surface_status(read) != CAIRO_STATUS_SUCCESS) {
        ADD_FAILURE() << "cannot read " << drawn;
        cairo_surface_destroy(read);
        return nullptr;
    }
    std::remove(vector.c_str());
    std::remove(drawn.c_str());
    return read;
}

// Writes the sheet as SVG (cairo's leaks not reported, as in DrawnBack) and reads its text
// back into text, removing the file; false, with the error, when the write fails.
bool SvgText(const KcRdSheet& sheet, const std::string& name, std::string* text,
             std::string* error)
{
    const std::string path = TempPath(name + ".svg");
    {
#ifdef KCRD_SANITIZED
        __lsan::ScopedDisabler not_ours;
#endif
        if (!KcRdRenderFile(sheet, KcRdRenderOptions(), path.c_str(), error))
            return false;
    }
    std::ifstream in(path);
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return true;
}

// Draws the sheet to PNG and has every reader draw it back and compares; the fractions go to
// the test's output.
void ExpectSameInEveryFormat(const KcRdSheet& sheet, const std::string& name,
                             double pdf_differing = kDifferingFraction)
{
    std::string error;
    Image png(KcRdRenderImage(sheet, KcRdRenderOptions(), &error));
    ASSERT_NE(png.surface, nullptr) << error;
    const int w = cairo_image_surface_get_width(png.surface);
    const int h = cairo_image_surface_get_height(png.surface);
    for (const Reader& reader : kReaders) {
        if (!HaveTool(reader.tool)) {
            std::printf("[ skipped  ] %s %s: no %s\n", name.c_str(), reader.label, reader.tool);
            continue;
        }
        Image back(DrawnBack(sheet, reader, name));
        if (!back.surface)
            continue;
        const double fraction = Differing(png.surface, back.surface);
        std::printf("[ compared ] %-14s %-10s %6.3f %% of %d x %d pixels differ\n", name.c_str(),
                    reader.label, fraction * 100, w, h);
        EXPECT_GE(fraction, 0.0) << name << ": the picture's size differs";
        const bool pdf = !std::strcmp(reader.extension, "pdf");
        const double bound = pdf ? std::max(reader.differing, pdf_differing) : reader.differing;
        if (!(fraction >= 0 && fraction <= bound)) {
            const std::string stem = TempPath(name + "." + reader.label);
            cairo_surface_write_to_png(back.surface, (stem + "-drawn.png").c_str());
            cairo_surface_write_to_png(png.surface, TempPath(name + ".expected.png").c_str());
            Differing(png.surface, back.surface, (stem + "-differ.png").c_str());
            ADD_FAILURE() << name << " as " << reader.label << ": " << fraction * 100
                          << " % of the pixels differ (at most " << bound * 100
                          << " %); drawn back: " << stem << "-drawn.png, the pixels that "
                          << "differ: " << stem << "-differ.png";
        }
    }
}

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

KcPlLinearGradientBrush* Ramp(double x0, double y0, double x1, double y1,
                              const std::vector<std::pair<double, Rgba>>& stops)
{
    auto* linear = new KcPlLinearGradientBrush();
    const double start[2] = {x0, y0}, end[2] = {x1, y1};
    linear->SetStartPoint(start);
    linear->SetEndPoint(end);
    linear->OffsetColorsBegin();
    for (const auto& stop : stops)
        linear->OffsetColor(stop.first, static_cast<unsigned char>(stop.second.r),
                            static_cast<unsigned char>(stop.second.g),
                            static_cast<unsigned char>(stop.second.b),
                            static_cast<unsigned char>(stop.second.a));
    linear->OffsetColorsEnd();
    return linear;
}

// A star and a bar crossing it, both painted with the brush, over a paper of 200 by 120.
void Painted(Drawing* drawing, KcPlBrush* brush)
{
    std::vector<double> star;
    for (int i = 0; i <= 10; ++i) {
        const double r = i % 2 ? 22 : 55;
        star.push_back(70 + r * std::sin(kPi * i / 5));
        star.push_back(60 + r * std::cos(kPi * i / 5));
    }
    drawing->Fill(brush, star);
    drawing->Fill(brush, Rect(120, 15, 190, 105));
}

struct Case {
    const char* name;
    std::function<void(Drawing*)> draw;
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"solid",
         [](Drawing* d) {
             d->Path(PathStyle(Solid(Rgba{200, 40, 40, 255}), Stroke(Solid(kBlack), 3)),
                     {Figure(Rect(20, 20, 90, 100))});
             d->Path(PathStyle(nullptr, Stroke(Solid(Rgba{30, 90, 200, 160}), 9)),
                     {Figure({10, 10, 190, 110, 190, 10}, POLYLINE, false, false)});
         }},
        {"vertex-colour",
         [](Drawing* d) {
             const std::vector<Rgba> colors = {kRed, kGreen, kBlue, kRed, kBlue, kWhite};
             d->Path(PathStyle(new KcPlVertexColorBrush()),
                     {Figure({20, 10, 180, 10, 180, 110, 20, 10, 180, 110, 20, 110}, TRIANGLES,
                             true, true, &colors)});
         }},
        {"linear",
         [](Drawing* d) {
             KcPlLinearGradientBrush* ramp =
                 Ramp(20, 0, 70, 30, {{0, kRed}, {0.5, Rgba{255, 255, 0, 255}}, {1, kBlue}});
             ramp->SetSpreadMethod(KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT);
             Painted(d, ramp);
         }},
        {"radial-focal",
         [](Drawing* d) {
             auto* radial = new KcPlRadialGradientBrush();
             const double centre[2] = {100, 60}, origin[2] = {120, 75};
             radial->SetCenterPoint(centre);
             radial->SetGradientOriginPoint(origin);
             radial->SetMajorRadius(80);
             radial->SetMinorRadius(50);
             radial->OffsetColorsBegin();
             radial->OffsetColor(0.0, 255, 255, 0, 255);
             radial->OffsetColor(0.6, 0, 160, 0, 255);
             radial->OffsetColor(1.0, 0, 0, 200, 255);
             radial->OffsetColorsEnd();
             Painted(d, radial);
         }},
        {"image",
         [](Drawing* d) {
             const double at[2] = {10, 10};
             Painted(d, CheckerBrush(at, 12));
         }},
        {"hatch",
         [](Drawing* d) {
             auto* hatch = new KcPlHatchBrush();
             const double origin[2] = {0, 0};
             hatch->PatternBegin(origin, kPi / 4, 6.0, 0.0);
             hatch->PatternEnd();
             hatch->PatternBegin(origin, -kPi / 4, 9.0, 2.0);
             hatch->PatternGapPair(4, 3);
             hatch->PatternEnd();
             Painted(d, hatch);
         }},
        {"geometry-tile",
         [](Drawing* d) {
             Drawing source(0, 0, false);
             source.Fill(Solid(kRed), Rect(0, 0, 10, 10));
             source.Fill(Solid(kBlue), Rect(0, 0, 5, 5));
             source.Fill(Solid(kGreen), Rect(0, 8, 10, 10));
             KcUAutoRefPtr<KcPlResource> tile(source.Resource());
             auto* brush = new KcPlGeometryBrush();
             const double origin[2] = {0, 0}, size[2] = {10, 10};
             const double place[2] = {10, 10}, place_size[2] = {20, 20};
             brush->SetViewSource(origin, size);
             brush->SetViewDestination(place, place_size);
             brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
             brush->SetGeometryResource(tile.GetPtr());
             Painted(d, brush);
         }},
        {"clip",
         [](Drawing* d) {
             const std::vector<double> clip = Rect(20, 20, 110, 100);
             d->CanvasBegin(Canvas(1.0, &clip));
             d->Path(PathStyle(Solid(Rgba{200, 40, 40, 255})),
                     {Figure({65, 0, 130, 60, 65, 120, 0, 60, 65, 0})});
             d->Path(PathStyle(nullptr, Stroke(Solid(Rgba{20, 20, 20, 255}), 8)),
                     {Figure({0, 10, 200, 110}, POLYLINE, false, false)});
             d->CanvasEnd();
             auto* style = PathStyle(Solid(Rgba{30, 90, 200, 255}));
             KcPlPathFigureList figures;
             figures.PushBack(Figure(Rect(130, 30, 180, 90)));
             style->SetClipGeometry(figures);
             d->Path(style, {Figure(Rect(120, 10, 200, 60))});
         }},
        {"opacity-mask",
         [](Drawing* d) {
             auto* style = PathStyle(Solid(Rgba{30, 90, 200, 255}), Stroke(Solid(kBlack), 4));
             style->SetOpacityMask(Ramp(20, 0, 180, 0, {{0, kBlack}, {1, Rgba{0, 0, 0, 0}}}));
             d->Path(style, {Figure(Rect(20, 20, 180, 100))});
             const std::vector<double> clip = Rect(0, 0, 200, 60);
             KcPlCanvasStyle* canvas = Canvas(0.5, &clip);
             d->CanvasBegin(canvas);
             d->Fill(Solid(kRed), Rect(60, 40, 140, 80));
             d->CanvasEnd();
         }},
    };
    return cases;
}

class KcRdVectorOutputTest : public KcRdSheetTest {
protected:
    void TearDown() override
    {
        KcRdFontLibrary::Get().Purge();
        KcRdSheetTest::TearDown();
    }
};

TEST_F(KcRdVectorOutputTest, EveryBrushKindDrawsTheSameInSvgAndPdf)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Drawing drawing(200, 120);
        c.draw(&drawing);
        ExpectSameInEveryFormat(drawing.Sheet(), c.name);
    }
}

TEST_F(KcRdVectorOutputTest, TextDrawsTheSameInSvgAndPdf)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    // A page with margins about the text, as a real sheet has.
    Drawing drawing(320, 170);
    auto* font = new KcPlFontStyle();
    font->SetTypeface(u"DejaVu Sans");
    auto* text = new KcPlTextStyle();
    text->SetTextEmHeight(30);
    text->SetFill(Solid(Rgba{30, 60, 160, 255}));
    drawing.Text(text, font, u"Wave AVAToffice", 30, 100);
    auto* second = new KcPlTextStyle();
    second->SetTextEmHeight(22);
    drawing.Text(second, font, u"Kerning: To, Yo", 40, 30);
    // Arabic right to left in DejaVu Sans, Devanagari from a fallback face.
    drawing.Text(second, font,
                 u"\u0633\u0644\u0627\u0645 \u0928\u092E\u0938\u094D\u0924\u0947", 40, 60);
    // poppler draws a PDF's glyphs through cairo's glyph cache, which puts every glyph on a
    // whole pixel; the PNG and the SVG reader place them where the layout says. On a sheet of
    // nothing but text that moves up to 2 % of the pixels (the demo, with text among its
    // shapes, stays within 1 %).
    ExpectSameInEveryFormat(drawing.Sheet(), "text", 3 * kDifferingFraction);
}

TEST_F(KcRdVectorOutputTest, DemoSheetDrawsTheSameInSvgAndPdf)
{
    if (KcPlToolFindDemoFont().empty())
        GTEST_SKIP() << "no DejaVu font installed (fonts-dejavu-core): the demo has no text";
    KcPlToolSheet demo;
    KcRdSheet sheet;
    ASSERT_TRUE(KcPlToolBuildSheet(KcPlToolFindDemoFont(), &demo));
    sheet.paper = demo.paper.GetPtr();
    ASSERT_TRUE(sheet.AddResource(demo.resource.GetPtr()));
    ExpectSameInEveryFormat(sheet, "demo");
}

// A page of plain geometry is streamed out by the renderer's own SVG writer (the cairo SVG
// surface's "surfaceN" group is absent), which draws back as the PNG in every feature it takes:
// the fill rules, a see-through union, triangle lists, marks with and without a stroke, plain
// strokes under a rotation, a round-capped dot, strokes that go as outlines (dashed, squeezed), the paper's clip and
// transform; and is smaller than cairo's SVG of the same page.
TEST_F(KcRdVectorOutputTest, PlainGeometrySvgIsStreamedAndDrawsAsThePng)
{
    if (!HaveTool("rsvg-convert"))
        GTEST_SKIP() << "no rsvg-convert (librsvg2-bin)";
    Drawing drawing(200, 120);
    const std::vector<double> inner = Rect(35, 35, 65, 65);
    drawing.FillRule(KT_PLOT_PATH_FILL_RULE_EVEN_ODD);
    drawing.Path(PathStyle(Solid(Rgba{200, 40, 40, 255})),
                 {Figure(Rect(10, 10, 90, 90)), Figure(inner)});
    drawing.FillRule(KT_PLOT_PATH_FILL_RULE_NON_ZERO);
    drawing.Path(PathStyle(Solid(Rgba{40, 160, 40, 255})),
                 {Figure(Rect(100, 10, 130, 40)), Figure(Reversed(Rect(110, 20, 120, 30)))});
    drawing.FillRule(KT_PLOT_PATH_FILL_RULE_DEFAULT);
    drawing.Path(PathStyle(Solid(Rgba{0, 0, 255, 128})),
                 {Figure(Rect(140, 10, 170, 40)), Figure(Rect(155, 25, 190, 60))});
    drawing.Path(PathStyle(Solid(Rgba{250, 150, 0, 255})),
                 {Figure({20, 95, 60, 95, 40, 115}, TRIANGLES, true, true)});
    drawing.Path(PathStyle(nullptr, Stroke(Solid(kBlue), 3)),
                 {Figure({70, 100, 80, 110, 90, 100}, MARKS, false, false)});
    drawing.Path(PathStyle(Solid(kBlack)), {Figure({100.5, 100.5}, MARKS, false, false)});
    KcPlStroke* round = Stroke(Solid(Rgba{30, 90, 200, 200}), 6);
    round->SetStartCap(KT_PLOT_STROKE_CAP_ROUND);
    round->SetEndCap(KT_PLOT_STROKE_CAP_ROUND);
    KcPlPathStyle* rotated = PathStyle(nullptr, round);
    double turn[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 120, 50, 1};
    rotated->SetTransform(turn);
    drawing.Path(rotated, {Figure({0, 0, 40, 0, 40, 30}, POLYLINE, false, false)});
    // A line shorter than the path data's rounding still has its round caps: a dot.
    KcPlStroke* dot = Stroke(Solid(Rgba{200, 0, 200, 255}), 10);
    dot->SetStartCap(KT_PLOT_STROKE_CAP_ROUND);
    dot->SetEndCap(KT_PLOT_STROKE_CAP_ROUND);
    drawing.Path(PathStyle(nullptr, dot), {Figure({98, 55, 98.001, 55}, POLYLINE, false, false)});
    KcPlStroke* dashed = Stroke(Solid(kBlack), 2);
    dashed->DashPatternBegin();
    dashed->DashPatternGapPair(6, 3);
    dashed->DashPatternEnd();
    drawing.Path(PathStyle(nullptr, dashed),
                 {Figure({10, 70, 190, 70}, POLYLINE, false, false)});
    KcPlPathStyle* squeezed = PathStyle(nullptr, Stroke(Solid(kBlack), 4));
    double squeeze[9] = {1, 0, 0, 0, 0.5, 0, 0, 0, 1};
    squeezed->SetTransform(squeeze);
    drawing.Path(squeezed, {Figure({140, 160, 190, 200, 190, 150}, POLYLINE, true, false)});
    KcRdSheet& sheet = drawing.Sheet();
    sheet.paper->SetColor(250, 250, 240, 255);
    sheet.paper->SetClip(5, 5, 195, 115);
    double shift[9] = {1, 0, 0, 0, 1, 0, 2, -1, 1};
    sheet.paper->SetTransform(shift);

    KcRdRenderOptions options;
    std::string error;
    const std::string streamed = TempPath("streamed.svg");
    ASSERT_TRUE(KcRdRenderFile(sheet, options, streamed.c_str(), &error)) << error;
    options.stream_svg = false;
    const std::string cairo = TempPath("streamed-cairo.svg");
    {
#ifdef KCRD_SANITIZED
        __lsan::ScopedDisabler not_ours;
#endif
        ASSERT_TRUE(KcRdRenderFile(sheet, options, cairo.c_str(), &error)) << error;
    }
    std::ifstream in(streamed);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("<g id=\"surface"), std::string::npos) << "written by cairo";
    EXPECT_NE(text.find("width=\"150pt\" height=\"90pt\""), std::string::npos)
        << text.substr(0, 300);
    std::ifstream other(cairo, std::ios::binary | std::ios::ate);
    EXPECT_LT(text.size(), size_t(other.tellg()));
    std::remove(streamed.c_str());
    std::remove(cairo.c_str());

    ExpectSameInEveryFormat(sheet, "streamed");
    Image back(DrawnBack(sheet, kReaders[0], "streamed-dot"));
    ASSERT_NE(back.surface, nullptr);
    EXPECT_TRUE(Near(Probe(back.surface, 100, 54), Rgba{200, 0, 200, 255}))
        << Probe(back.surface, 100, 54);
}

// Bad numbers are drawn as the PNG draws them (nothing, or what is left of a figure) in valid
// SVG; a page that turns out to need cairo's meshes only once it is being written (a triangle
// list coloured by its points, without a fill brush) is written by cairo from the start.
TEST_F(KcRdVectorOutputTest, StreamedSvgOfBadNumbersAndOfPagesCairoMustFinish)
{
    if (!HaveTool("rsvg-convert"))
        GTEST_SKIP() << "no rsvg-convert (librsvg2-bin)";
    const double nan = std::nan("");
    struct Row {
        const char* name;
        std::function<void(Drawing*)> draw;
        bool streamed;
    };
    const Row rows[] = {
        {"bad numbers",
         [nan](Drawing* d) {
             double nan_matrix[9] = {nan, 0, 0, 0, 1, 0, 0, 0, 1};
             double singular[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
             d->CanvasBegin(Canvas(1.0, nullptr, nan_matrix));
             d->Fill(Solid(kBlue), Rect(0, 0, 100, 100));
             d->CanvasEnd();
             d->CanvasBegin(Canvas(1.0, nullptr, singular));
             d->Fill(Solid(kBlue), Rect(0, 0, 100, 100));
             d->CanvasEnd();
             d->Fill(Solid(kRed), {10, 10, nan, 50, 90, 10, 50, 90, 10, 10});
         },
         true},
        {"bad gradients, clips and opacity",
         [nan](Drawing* d) {
             // A gradient with no usable stop, one under a singular transform and a radial
             // one of no size paint nothing; a stop with a NaN offset is dropped.
             // (An edit of stops ends only with two of them.)
             KcPlLinearGradientBrush* no_stops = Ramp(0, 0, 100, 0, {{nan, kRed}, {nan, kBlue}});
             d->Fill(no_stops, Rect(10, 10, 60, 60));
             KcPlLinearGradientBrush* singular = Ramp(0, 0, 100, 0, {{0, kRed}, {1, kBlue}});
             double flat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
             singular->SetTransform(flat);
             d->Fill(singular, Rect(70, 10, 120, 60));
             auto* radial = new KcPlRadialGradientBrush();
             radial->SetMajorRadius(nan);
             d->Fill(radial, Rect(130, 10, 190, 60));
             d->Fill(Ramp(0, 0, nan, 0, {{0, kRed}, {1, kBlue}}), Rect(10, 70, 60, 110));
             d->Fill(Ramp(0, 0, 200, 0, {{0, kRed}, {nan, kGreen}, {1, kBlue}}),
                     Rect(70, 70, 120, 110));
             // A clip whose only figure is a point leaves nothing to draw in.
             const std::vector<double> dot = {150, 90};
             d->CanvasBegin(Canvas(1.0, &dot));
             d->Fill(Solid(kRed), Rect(130, 70, 190, 110));
             d->CanvasEnd();
             d->CanvasBegin(Canvas(-1.0));
             d->Fill(Solid(kRed), Rect(0, 0, 200, 120));
             d->CanvasEnd();
         },
         true},
        {"points' colours without a fill",
         [](Drawing* d) {
             d->Fill(Solid(kRed), Rect(10, 10, 90, 90));
             const std::vector<Rgba> colors = {kRed, kGreen, kBlue};
             // The stroke keeps the shape (one with neither brush is not drawn at all); a
             // triangle list has no outline to stroke.
             d->Path(PathStyle(nullptr, Stroke(Solid(kBlack), 1)),
                     {Figure({110, 10, 190, 10, 150, 110}, TRIANGLES, true, true, &colors)});
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Drawing drawing(200, 120);
        row.draw(&drawing);
        KcRdSheet& sheet = drawing.Sheet();
        std::string text, error;
        ASSERT_TRUE(SvgText(sheet, "streamed-bad", &text, &error)) << error;
        EXPECT_EQ(text.find("<g id=\"surface") == std::string::npos, row.streamed);
        ExpectSameInEveryFormat(sheet, std::string("streamed-") + (row.streamed ? "bad" : "mesh"));
    }

    // Far off the page (where cairo's own formats disagree on what is left): still SVG.
    Drawing far(200, 120);
    far.Path(PathStyle(nullptr, Stroke(Solid(kGreen), 4)),
             {Figure({150, 20, 1e30, -1e30, 190, 60}, POLYLINE, false, false)});
    const std::string path = TempPath("streamed-far.svg");
    std::string error;
    ASSERT_TRUE(KcRdRenderFile(far.Sheet(), KcRdRenderOptions(), path.c_str(), &error)) << error;
    const std::string drawn = TempPath("streamed-far.png");
    EXPECT_EQ(std::system(("rsvg-convert -o '" + drawn + "' '" + path + "' 2>&1").c_str()), 0);
    std::remove(path.c_str());
    std::remove(drawn.c_str());
}

// Real plot pages stream too: text (its glyph outlines), clips of every kind, opacity and
// gradients (on fills, strokes, marks and text, a see-through one over several figures) and
// images, each drawn back by rsvg-convert as the PNG within the tolerance above; what is still
// cairo's (opacity masks, a radial focus outside its ellipse) keeps its surface.
TEST_F(KcRdVectorOutputTest, PlotPagesAreStreamedAndDrawAsThePng)
{
    if (!HaveTool("rsvg-convert"))
        GTEST_SKIP() << "no rsvg-convert (librsvg2-bin)";
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    const bool fonts = !ttf.empty();
    struct Row {
        const char* name;
        std::function<void(Drawing*)> draw;
        bool streamed;
        bool text;
    };
    auto label = [](Drawing* d, KcPlBrush* fill, double em, const char16_t* line, double x,
                    double y, double rotation = 0) {
        auto* font = new KcPlFontStyle();
        font->SetTypeface(u"DejaVu Sans");
        auto* style = new KcPlTextStyle();
        style->SetTextEmHeight(em);
        style->SetFill(fill);
        style->SetRotation(rotation);
        d->Text(style, font, line, x, y);
    };
    const Row rows[] = {
        {"text",
         [&](Drawing* d) {
             label(d, Solid(Rgba{30, 60, 160, 255}), 26, u"Wave AVAToffice", 10, 70);
             label(d, nullptr, 14, u"x = 0.25 \u0633\u0644\u0627\u0645", 20, 20, kPi / 12);
             label(d, Ramp(10, 0, 190, 0, {{0, kRed}, {1, kBlue}}), 20, u"gradient", 60, 95);
         },
         true, true},
        {"clips",
         [&](Drawing* d) {
             auto* viewport = new KcPlViewportStyle();
             double world[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1};
             viewport->SetWorldTransform(world);
             KcPlPathFigureList margins;
             margins.PushBack(Figure(Rect(20, 20, 360, 220)));
             viewport->SetClipGeometry(margins);
             d->ViewportBegin(viewport);
             // Two shapes share the viewport's clip; the canvas's lies under a style
             // transform, the style's clips one shape more.
             d->Fill(Solid(Rgba{200, 40, 40, 255}), Rect(0, 0, 200, 240));
             d->Path(PathStyle(nullptr, Stroke(Solid(kBlack), 6)),
                     {Figure({0, 0, 400, 240, 400, 0}, POLYLINE, false, false)});
             // In the canvas's coordinates: the world's, before the style's shift.
             const std::vector<double> clip = Rect(230, 110, 290, 170);
             d->CanvasBegin(Canvas(1.0, &clip));
             KcPlPathStyle* moved = PathStyle(Solid(Rgba{40, 160, 40, 255}));
             double shift[9] = {1, 0, 0, 0, 1, 0, 220, 100, 1};
             moved->SetTransform(shift);
             d->Path(moved, {Figure(Rect(-20, -20, 100, 100))});
             d->CanvasEnd();
             KcPlPathStyle* clipped = PathStyle(Solid(Rgba{30, 90, 200, 255}));
             KcPlPathFigureList figures;
             figures.PushBack(Figure({300, 20, 380, 200, 220, 200}));
             clipped->SetClipGeometry(figures);
             d->Path(clipped, {Figure(Rect(200, 0, 400, 240))});
             d->ViewportEnd();
             label(d, Solid(kBlack), 16, u"clipped text", 120, 50);
         },
         true, false},
        {"opacity",
         [&](Drawing* d) {
             d->Fill(Solid(kBlue), Rect(10, 10, 190, 110));
             d->CanvasBegin(Canvas(0.5));
             // Overlapping figures of one shape show no seam under the group's opacity.
             KcPlPathStyle* half = PathStyle(Solid(kRed), Stroke(Solid(kBlack), 8));
             half->SetOpacityFactor(0.8);
             d->Path(half, {Figure(Rect(30, 30, 120, 90)), Figure(Rect(80, 50, 170, 100))});
             d->CanvasEnd();
             d->CanvasBegin(Canvas(std::nan("")));
             d->Fill(Solid(kGreen), Rect(0, 0, 200, 120));
             d->CanvasEnd();
         },
         true, false},
        {"gradients",
         [&](Drawing* d) {
             KcPlLinearGradientBrush* ramp =
                 Ramp(20, 0, 70, 30, {{0, kRed}, {0.5, Rgba{255, 255, 0, 255}}, {1, kBlue}});
             ramp->SetSpreadMethod(KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT);
             double turn[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 30, 0, 1};
             ramp->SetTransform(turn);
             d->Fill(ramp, Rect(10, 10, 90, 110));
             auto* radial = new KcPlRadialGradientBrush();
             const double centre[2] = {140, 60}, origin[2] = {150, 70};
             radial->SetCenterPoint(centre);
             radial->SetGradientOriginPoint(origin);
             radial->SetMajorRadius(40);
             radial->SetMinorRadius(25);
             radial->SetSpreadMethod(KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT);
             radial->OffsetColorsBegin();
             radial->OffsetColor(1.0, 0, 0, 200, 255); // given out of order
             radial->OffsetColor(0.0, 255, 255, 0, 255);
             radial->OffsetColor(0.6, 0, 160, 0, 120);
             radial->OffsetColorsEnd();
             radial->SetOpacityFactor(0.9);
             d->Fill(radial, Rect(95, 5, 195, 115));
             // A see-through gradient over two figures: their union, painted once.
             d->Path(PathStyle(Ramp(0, 0, 200, 0, {{0, Rgba{0, 0, 0, 200}}, {1, Rgba{0, 200, 0, 90}}}),
                               Stroke(Ramp(0, 0, 0, 120, {{0, kRed}, {1, kBlue}}), 5)),
                     {Figure(Rect(40, 40, 120, 80)), Figure(Rect(100, 60, 160, 100))});
             d->Path(PathStyle(nullptr, Stroke(Ramp(0, 0, 200, 0, {{0, kGreen}, {1, kRed}}), 4)),
                     {Figure({20, 112, 100, 112, 180, 112}, MARKS, false, false)});
         },
         true, false},
        {"radial-focus-outside",
         [](Drawing* d) {
             auto* radial = new KcPlRadialGradientBrush();
             const double centre[2] = {100, 60}, origin[2] = {170, 60};
             radial->SetCenterPoint(centre);
             radial->SetGradientOriginPoint(origin);
             radial->SetMajorRadius(50);
             radial->SetMinorRadius(40);
             radial->OffsetColorsBegin();
             radial->OffsetColor(0.0, 255, 255, 0, 255);
             radial->OffsetColor(1.0, 0, 0, 200, 255);
             radial->OffsetColorsEnd();
             d->Fill(radial, Rect(20, 10, 180, 110));
         },
         false, false},
        {"mask", [](Drawing* d) {
             auto* style = PathStyle(Solid(Rgba{30, 90, 200, 255}));
             style->SetOpacityMask(Ramp(20, 0, 180, 0, {{0, kBlack}, {1, Rgba{0, 0, 0, 0}}}));
             d->Path(style, {Figure(Rect(20, 20, 180, 100))});
         },
         false, false},
        {"images",
         [](Drawing* d) {
             // Tiled, flipped under a rotation, and once (its edges sharp where it ends).
             const double at[2] = {10, 10};
             d->Fill(CheckerBrush(at, 12), Rect(10, 10, 70, 110));
             KcPlImageBrush* flipped = CheckerBrush(at, 7);
             flipped->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_FLIP_XY);
             double turn[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
             flipped->SetTransform(turn);
             d->Path(PathStyle(nullptr, Stroke(flipped, 10)),
                     {Figure({80, 15, 120, 100, 130, 15}, POLYLINE, false, false)});
             const double once_at[2] = {150, 30};
             KcPlImageBrush* once = CheckerBrush(once_at, 15);
             once->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_NONE);
             d->Fill(once, Rect(140, 10, 195, 110));
         },
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.text && !fonts) {
            std::printf("[ skipped  ] %s: no DejaVu font\n", row.name);
            continue;
        }
        Drawing drawing(200, 120);
        row.draw(&drawing);
        KcRdSheet& sheet = drawing.Sheet();
        std::string text, error;
        ASSERT_TRUE(SvgText(sheet, std::string("plot-") + row.name, &text, &error)) << error;
        EXPECT_EQ(text.find("<g id=\"surface") == std::string::npos, row.streamed);

        Image png(KcRdRenderImage(sheet, KcRdRenderOptions(), &error));
        ASSERT_NE(png.surface, nullptr) << error;
        Image back(DrawnBack(sheet, kReaders[0], std::string("plot-") + row.name));
        ASSERT_NE(back.surface, nullptr);
        const double fraction = Differing(png.surface, back.surface);
        std::printf("[ compared ] plot-%-9s SVG %6.3f %% of the pixels differ\n", row.name,
                    fraction * 100);
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, kDifferingFraction);
        if (!(fraction >= 0 && fraction <= kDifferingFraction)) {
            const std::string stem = TempPath(std::string("plot-") + row.name);
            cairo_surface_write_to_png(back.surface, (stem + "-drawn.png").c_str());
            cairo_surface_write_to_png(png.surface, (stem + "-expected.png").c_str());
            Differing(png.surface, back.surface, (stem + "-differ.png").c_str());
        }
    }
}

// Output comes in blocks while the shapes are drawn, the file's size last; a write that fails
// leaves the old file as it was.
TEST_F(KcRdVectorOutputTest, StreamedSvgIsWrittenWhileItIsDrawn)
{
    Drawing drawing(200, 120);
    std::vector<double> zigzag;
    for (int i = 0; i < 2000; ++i) {
        zigzag.push_back(i * 0.1);
        zigzag.push_back(10 + (i * 37 % 100));
    }
    for (int k = 0; k < 40; ++k)
        drawing.Path(PathStyle(nullptr, Stroke(Solid(kBlue), 0.5)),
                     {Figure(zigzag, POLYLINE, false, false)});
    KcRdSheet& sheet = drawing.Sheet();
    KcRdRenderOptions options;
    size_t drawn = 0, drawn_at_first_block = 0;
    std::vector<uint64_t> reports;
    options.progress = [&](size_t done, size_t) { drawn = done; };
    options.writing = [&](uint64_t bytes) {
        if (reports.empty())
            drawn_at_first_block = drawn;
        reports.push_back(bytes);
    };
    const std::string path = TempPath("streamed-blocks.svg");
    std::string error;
    ASSERT_TRUE(KcRdRenderFile(sheet, options, path.c_str(), &error)) << error;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_LT(drawn_at_first_block, 40u);
    EXPECT_EQ(reports.back(), uint64_t(in.tellg()));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i], reports[i - 1]);
    std::remove(path.c_str());

    // A device that takes no bytes, under an SVG name.
    const std::string full = TempPath("streamed-full.svg");
    std::remove(full.c_str());
    if (symlink("/dev/full", full.c_str()) == 0) {
        error.clear();
        options.writing = nullptr;
        EXPECT_FALSE(KcRdRenderFile(sheet, options, full.c_str(), &error));
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        std::remove(full.c_str());
    }
}

// One page at the paper's size in points; the demo's embedded font goes in as a subset.
TEST_F(KcRdVectorOutputTest, PdfPageAndFonts)
{
    if (!HaveTool("pdfinfo") || !HaveTool("pdffonts"))
        GTEST_SKIP() << "no pdfinfo or pdffonts (poppler-utils)";
    if (KcPlToolFindDemoFont().empty())
        GTEST_SKIP() << "no DejaVu font installed (fonts-dejavu-core): the demo has no text";
    KcPlToolSheet demo;
    KcRdSheet sheet;
    ASSERT_TRUE(KcPlToolBuildSheet(KcPlToolFindDemoFont(), &demo));
    sheet.paper = demo.paper.GetPtr();
    ASSERT_TRUE(sheet.AddResource(demo.resource.GetPtr()));
    const std::string pdf = TempPath("kcrd-demo.pdf");
    std::string error;
    {
#ifdef KCRD_SANITIZED
        __lsan::ScopedDisabler not_ours; // as in DrawnBack
#endif
        ASSERT_TRUE(KcRdRenderFile(sheet, KcRdRenderOptions(), pdf.c_str(), &error)) << error;
    }

    const std::string info = Capture("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos) << info;
    // name type encoding emb sub uni object ID: every font embedded, as a subset.
    const std::string fonts = Capture("pdffonts '" + pdf + "'");
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < fonts.size()) {
        const size_t end = fonts.find('\n', at);
        rows.push_back(fonts.substr(at, end - at));
        at = end == std::string::npos ? fonts.size() : end + 1;
    }
    ASSERT_GT(rows.size(), 2u) << fonts;
    int embedded = 0;
    for (size_t i = 2; i < rows.size(); ++i) {
        if (rows[i].empty())
            continue;
        SCOPED_TRACE(rows[i]);
        // A subset's name carries a six-letter tag: ABCDEF+Name.
        EXPECT_EQ(rows[i].find('+'), 6u);
        EXPECT_NE(rows[i].find(" yes yes "), std::string::npos);
        ++embedded;
    }
    EXPECT_GT(embedded, 0) << fonts;
    std::remove(pdf.c_str());
}

} // namespace
