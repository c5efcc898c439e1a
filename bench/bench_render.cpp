// The reference renderer on the million-point sheet (100 stroked polylines of 10,000 points,
// the kcplot command's benchmark sheet), side by side with peers and floors in one process:
// - the whole page through KcRdRenderImage at 96 dpi and the medium level of detail, every
//   cache built, drawn and thrown away again in each iteration, against cairo stroking the same
//   polylines itself (move_to/line_to and cairo_stroke, same width, joins, colours, image size,
//   transform and anti-aliasing);
// - tessellation alone (KcRdTesselator::Build of every representation into a new cache) against
//   the floor of copying the points into a std::vector<double>;
// - the tessellator's statistics pass (triangle count, bounds and primitive kinds of every
//   representation, no cache) against tessellating them;
// - the bytes the built caches hold per point, from the capacities of their vectors and from
//   malloc's own count, against the 16 bytes of a point's two doubles;
// - a page of geometry brushes nested 4 deep, 30 and 100 squares a level, against the second it
//   must stay well inside;
// - the page written as SVG by KcRdRenderFile against cairo's SVG surface stroking the same
//   polylines into a file (bytes written per point beside);
// - the same sheet with 300 text labels as a real plot has, written as SVG by KcRdRenderFile
//   against a cairo-only program drawing the polylines and the labels' outlines (cairo_text_path)
//   into its SVG surface, and against the renderer drawing into cairo's surface
//   (stream_svg false); and the peak memory of processes that build that sheet and write its
//   PNG or SVG;
// - the peak memory of a whole process that reads the sheet's file and writes the PNG or the
//   SVG, at 10^6 and 10^7 points (this program run again as a child, which reports the peak of
//   its own address space, VmHWM: the rusage of a child counts the parent's pages it forked
//   with).
#include <benchmark/benchmark.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KcPlToolDemo.h"
#include "kclinear/KcLMatrix3f.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdTesselator.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define KCPLOT_BENCH_MALLINFO2 1
#endif

namespace {

constexpr int kPoints = 1000000;
constexpr double kDpi = 96.0;
constexpr unsigned int kLod = KcPlotTesselator::LOD_MEDIUM;

struct Library {
    Library()
    {
        KcPlDB::Initialise();
        KcPlColor::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlStream::Initialise();
        KcPlRender::Initialise();
    }
    ~Library()
    {
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlRender::Terminate();
        KcPlStream::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlColor::Terminate();
        KcPlDB::Terminate();
    }
};

// What cairo needs to stroke one polyline as the renderer draws it.
struct Polyline {
    const float* xy = nullptr; // the segment's own points
    size_t count = 0;
    double rgba[4] = {0, 0, 0, 1};
    KcRdStrokeParams params;
    cairo_matrix_t world; // world transform, then the core shape's transform
    cairo_matrix_t shape;
};

struct Scene {
    KcPlToolSheet built;
    KcRdSheet sheet;
    std::vector<KcPlCoreShapeRepresentation*> representations;
    std::vector<Polyline> polylines;
    KcRdPage page;
    double paper_rgba[4] = {1, 1, 1, 1};
    bool paper_visible = false;
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
    size_t points = 0;
    std::string error; // why the scene cannot be measured; empty when it can
};

cairo_line_cap_t CapOf(KtPlotStrokeCap cap)
{
    switch (cap) {
    case KT_PLOT_STROKE_CAP_SQUARE: return CAIRO_LINE_CAP_SQUARE;
    case KT_PLOT_STROKE_CAP_ROUND: return CAIRO_LINE_CAP_ROUND;
    default: return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t JoinOf(KtPlotStrokeJoin join)
{
    switch (join) {
    case KT_PLOT_STROKE_JOIN_BEVEL: return CAIRO_LINE_JOIN_BEVEL;
    case KT_PLOT_STROKE_JOIN_ROUND: return CAIRO_LINE_JOIN_ROUND;
    default: return CAIRO_LINE_JOIN_MITER;
    }
}

// Reads the polylines back out of the core shapes, so that cairo strokes exactly what the
// renderer is handed.
bool Collect(const KcPlCoreShape* shape, Scene* scene)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    auto* representation =
        ref ? dynamic_cast<KcPlCoreShapePathFigure*>(ref->GetGeometry(0)) : nullptr;
    if (!representation)
        return false;
    scene->representations.push_back(representation);
    const KcPlAppearance* appearance = representation->GetAppearance();
    if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::PATH_FIGURE_APPEARANCE)
        return false;
    const auto* path = static_cast<const KcPlPathFigureAppearance*>(appearance);
    const KcPlStroke* stroke = path->GetPathStyle() ? path->GetPathStyle()->GetStroke() : nullptr;
    const auto* brush =
        stroke ? dynamic_cast<const KcPlSolidColorBrush*>(stroke->GetBrush()) : nullptr;
    if (!brush || path->GetPathStyle()->GetFill())
        return false;
    if (const KcPlCanvasStyle* canvas = appearance->GetCanvasStyle())
        scene->antialias = canvas->GetAntiAliasEdges() ? CAIRO_ANTIALIAS_DEFAULT
                                                       : CAIRO_ANTIALIAS_NONE;

    Polyline line;
    const KcPlColor& c = brush->GetColor();
    line.rgba[0] = c.Red() / 255.0;
    line.rgba[1] = c.Green() / 255.0;
    line.rgba[2] = c.Blue() / 255.0;
    line.rgba[3] = c.Alpha() / 255.0;
    line.params = KcRdStrokeParams::From(stroke);
    if (!line.params.dashes.empty())
        return false;
    KcLMatrix3f world;
    representation->GetWorldToModelSpaceTransform(&world);
    const double* e = world.GetValues();
    cairo_matrix_init(&line.world, e[0], e[1], e[3], e[4], e[6], e[7]);
    cairo_matrix_init_identity(&line.shape);
    if (const KcPlTransform* transform = shape->GetTransform()) {
        const KcLAffine2f& a = transform->GetTransform();
        const KcLMatrix2f& m = a.GetMatrix();
        cairo_matrix_init(&line.shape, m[0], m[1], m[2], m[3], a.GetTranslation().x(),
                          a.GetTranslation().y());
    }
    const KcURefPtrVector<KcPlPathFigure>& figures = *representation->GetRepresentation();
    if (figures.Size() != 1 || !figures[0] || figures[0]->GetSegments().Size() != 1)
        return false;
    const auto* segment =
        dynamic_cast<const KcPlSegmentOfPoints*>(figures[0]->GetSegments()[0]);
    if (!segment || !segment->GetIsStroked() || segment->GetPoints().GetNum() < 2)
        return false;
    line.xy = segment->GetPoints().GetData();
    line.count = segment->GetPoints().GetNum();
    scene->points += line.count;
    scene->polylines.push_back(line);
    return true;
}

Scene* MakeScene()
{
    static Library library;
    Scene* scene = new Scene();
    if (!KcPlToolBuildPointSheet(kPoints, &scene->built) ||
        !scene->sheet.AddResource(scene->built.resource.GetPtr())) {
        scene->error = "the benchmark sheet could not be built";
        return scene;
    }
    scene->sheet.paper = scene->built.paper.GetPtr();
    const KcPlPaperStyle* paper = scene->sheet.paper.GetPtr();
    const double* clip = paper ? paper->GetClip(0) : nullptr;
    if (!paper || paper->GetTransform() || (clip && (clip[0] != clip[2] || clip[1] != clip[3]))) {
        scene->error = "the sheet's paper is not the plain page cairo is given";
        return scene;
    }
    scene->paper_visible = paper->GetVisible();
    const KcPlColor& c = paper->GetColor();
    const double rgba[4] = {c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0,
                            c.Alpha() / 255.0};
    std::memcpy(scene->paper_rgba, rgba, sizeof rgba);
    for (int i = 0; i < scene->sheet.shapes.Size(); ++i) {
        if (!Collect(scene->sheet.shapes[i], scene)) {
            scene->error = "a shape of the sheet is not a plain stroked polyline";
            return scene;
        }
    }
    if (scene->points != size_t(kPoints)) {
        scene->error = "the sheet does not hold the points asked for";
        return scene;
    }
    scene->page = KcRdPageOf(scene->sheet, kDpi);
    if (scene->page.pixel_width <= 0 || scene->page.pixel_height <= 0)
        scene->error = "the sheet has no page";
    return scene;
}

// Made once; released at exit before the library ends (the library is started first).
Scene& TheScene()
{
    static const std::unique_ptr<Scene> scene(MakeScene());
    return *scene;
}

constexpr int kLabels = 300;
constexpr double kLabelEm = 3.0; // millimetres, as the sheet's paper

// The labels: a grid of numbers over the page, each in a page position.
struct Label {
    double x, y;
    std::u16string text;
};

std::vector<Label> Labels(const KcRdPage& page)
{
    std::vector<Label> labels;
    for (int i = 0; i < kLabels; ++i) {
        const int column = i % 20, row = i / 20;
        Label label;
        label.x = page.x0 + page.width * (0.02 + 0.048 * column);
        label.y = page.y0 + page.height * (0.03 + 0.064 * row);
        const std::string digits = "y = " + std::to_string(i * 0.125).substr(0, 6);
        label.text.assign(digits.begin(), digits.end());
        labels.push_back(label);
    }
    return labels;
}

// The point sheet's shapes with the labels' text shapes after them (in DejaVu Sans from the
// system, at kLabelEm), held by the stream that made them.
struct LabelledSheet {
    KcRdSheet sheet;
    KcUAutoRefPtr<KcPlStream> stream;
    KcUAutoRefPtr<KcPlFontStyle> font;
    KcUAutoRefPtr<KcPlTextStyle> style;
};

bool AddLabels(const KcRdSheet& points, LabelledSheet* out)
{
    out->sheet.paper = points.paper;
    out->sheet.shapes = points.shapes;
    out->stream = new KcPlStream();
    out->font = new KcPlFontStyle();
    out->style = new KcPlTextStyle();
    out->font->SetTypeface(u"DejaVu Sans");
    out->style->SetTextEmHeight(kLabelEm);
    KcUAutoRefPtr<KcPlSolidColorBrush> ink(new KcPlSolidColorBrush());
    ink->SetColor(20, 20, 20, 255);
    out->style->SetFill(ink.GetPtr());
    out->stream->Begin();
    for (const Label& label : Labels(KcRdPageOf(points, kDpi))) {
        out->stream->TextBegin(out->font.GetPtr(), out->style.GetPtr());
        double at[2] = {label.x, label.y};
        out->stream->AddText(KcUWideString(label.text.c_str()), at);
        out->stream->TextEnd();
    }
    out->stream->End();
    KcURefPtrVector<KcPlCoreShape>& shapes = out->stream->GetCoreShapes();
    if (shapes.Size() != kLabels)
        return false;
    for (int i = 0; i < shapes.Size(); ++i)
        if (!out->sheet.shapes.PushBack(shapes[i]))
            return false;
    return true;
}

LabelledSheet& TheLabelledSheet(std::string* error)
{
    static LabelledSheet* labelled = nullptr;
    static std::string failure;
    if (!labelled) {
        labelled = new LabelledSheet();
        Scene& scene = TheScene();
        failure = !scene.error.empty()               ? scene.error
                  : !AddLabels(scene.sheet, labelled) ? "the labels could not be streamed"
                                                     : "";
    }
    *error = failure;
    return *labelled;
}

void ClearCaches(Scene& scene)
{
    for (KcPlCoreShapeRepresentation* representation : scene.representations)
        representation->ClearCachedData();
}

cairo_surface_t* RenderWithRenderer(const Scene& scene, std::string* error)
{
    KcRdRenderOptions options;
    options.dpi = kDpi;
    options.lod = kLod;
    return KcRdRenderImage(scene.sheet, options, error);
}

// The same page drawn by cairo alone: the page transform the renderer sets up, the paper's
// colour, then each polyline stroked under its world and shape transforms.
void DrawWithCairo(cairo_t* cr, const Scene& scene)
{
    const KcRdPage& page = scene.page;
    const double scale = kDpi / page.units_per_inch;
    cairo_matrix_t m;
    // The page's top edge on the image's top row, as the renderer places it.
    cairo_matrix_init(&m, scale, 0, 0, -scale, -page.x0 * scale,
                      page.y0 * scale + page.height * scale);
    cairo_set_matrix(cr, &m);
    if (scene.paper_visible) {
        cairo_set_source_rgba(cr, scene.paper_rgba[0], scene.paper_rgba[1], scene.paper_rgba[2],
                              scene.paper_rgba[3]);
        cairo_paint(cr);
    }
    cairo_set_antialias(cr, scene.antialias);
    for (const Polyline& line : scene.polylines) {
        cairo_save(cr);
        cairo_transform(cr, &line.world);
        cairo_transform(cr, &line.shape);
        cairo_set_source_rgba(cr, line.rgba[0], line.rgba[1], line.rgba[2], line.rgba[3]);
        cairo_set_line_width(cr, line.params.width);
        cairo_set_line_cap(cr, CapOf(line.params.start_cap));
        cairo_set_line_join(cr, JoinOf(line.params.join));
        cairo_set_miter_limit(cr, line.params.miter_limit);
        cairo_move_to(cr, line.xy[0], line.xy[1]);
        for (size_t i = 1; i < line.count; ++i)
            cairo_line_to(cr, line.xy[2 * i], line.xy[2 * i + 1]);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

cairo_surface_t* RenderWithCairo(const Scene& scene)
{
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, scene.page.pixel_width, scene.page.pixel_height);
    cairo_t* cr = cairo_create(surface);
    DrawWithCairo(cr, scene);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

std::string TempDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string TempFile(const char* name)
{
    return TempDir() + "/kcplot-bench-" + std::to_string(getpid()) + "-" + name;
}

long FileBytes(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

// The page as cairo's SVG surface writes it, laid out as the renderer lays out a vector page
// (the PNG's pixels scaled to points by the device scale).
bool WriteSvgWithCairo(const Scene& scene, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const KcRdPage& page = scene.page;
    const double points = 72.0 / page.units_per_inch;
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
        &WriteToFile, file, page.width * points, page.height * points);
    cairo_surface_set_device_scale(surface, 72.0 / kDpi, 72.0 / kDpi);
    cairo_t* cr = cairo_create(surface);
    DrawWithCairo(cr, scene);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return std::fclose(file) == 0 && ok;
}

bool Usable(cairo_surface_t* surface)
{
    return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
}

// Whether the two sides drew the same picture: the pixels either side inked (not the paper's
// first pixel) and the pixels that differ, counted once.
void ComparePictures(Scene& scene, benchmark::State& state)
{
    std::string error;
    cairo_surface_t* ours = RenderWithRenderer(scene, &error);
    cairo_surface_t* theirs = RenderWithCairo(scene);
    ClearCaches(scene);
    if (Usable(ours) && Usable(theirs)) {
        const int w = scene.page.pixel_width, h = scene.page.pixel_height;
        const unsigned char* a = cairo_image_surface_get_data(ours);
        const unsigned char* b = cairo_image_surface_get_data(theirs);
        const int stride = cairo_image_surface_get_stride(ours);
        uint32_t paper = 0;
        std::memcpy(&paper, a, sizeof paper);
        double inked = 0, differing = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint32_t p = 0, q = 0;
                std::memcpy(&p, a + size_t(y) * stride + 4 * size_t(x), 4);
                std::memcpy(&q, b + size_t(y) * stride + 4 * size_t(x), 4);
                inked += (p != paper || q != paper) ? 1 : 0;
                differing += p != q ? 1 : 0;
            }
        }
        state.counters["pixels_inked"] = inked;
        state.counters["pixels_differing"] = differing;
    }
    if (ours)
        cairo_surface_destroy(ours);
    if (theirs)
        cairo_surface_destroy(theirs);
}

void BM_PeerCairoStroke(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    for (auto _ : state) {
        cairo_surface_t* surface = RenderWithCairo(scene);
        if (!Usable(surface))
            state.SkipWithError("cairo failed to draw the page");
        benchmark::DoNotOptimize(surface);
        cairo_surface_destroy(surface);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    ComparePictures(scene, state);
}

// Each iteration starts with no cache: everything is flattened, stroked, drawn and freed.
void BM_RenderSheet(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    std::string error;
    for (auto _ : state) {
        cairo_surface_t* surface = RenderWithRenderer(scene, &error);
        if (!Usable(surface))
            state.SkipWithError(("the renderer failed: " + error).c_str());
        benchmark::DoNotOptimize(surface);
        if (surface)
            cairo_surface_destroy(surface);
        ClearCaches(scene);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["pixels"] = double(scene.page.pixel_width) * scene.page.pixel_height;
}

void BM_PeerCairoSvg(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    const std::string path = TempFile("peer.svg");
    for (auto _ : state) {
        if (!WriteSvgWithCairo(scene, path))
            state.SkipWithError("cairo failed to write the SVG");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["bytes_per_point"] = double(FileBytes(path)) / kPoints;
    std::remove(path.c_str());
}

// As the kcplot command writes it: every cache dropped once its shape is drawn.
void BM_RenderSvg(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    const std::string path = TempFile("render.svg");
    KcRdRenderOptions options;
    options.dpi = kDpi;
    options.lod = kLod;
    options.keep_caches = false;
    std::string error;
    for (auto _ : state) {
        if (!KcRdRenderFile(scene.sheet, options, path.c_str(), &error))
            state.SkipWithError(("the renderer failed: " + error).c_str());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["bytes_per_point"] = double(FileBytes(path)) / kPoints;
    std::remove(path.c_str());
}

// The labelled page as a cairo-only program writes it: the polylines, then each label's
// outline filled, the labels in cairo's toy face at the em height.
void BM_PeerCairoLabelledSvg(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    const std::vector<Label> labels = Labels(scene.page);
    const std::string path = TempFile("peer-labelled.svg");
    const KcRdPage& page = scene.page;
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            state.SkipWithError("cannot write the peer's SVG");
            break;
        }
        const double points = 72.0 / page.units_per_inch;
        cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
            &WriteToFile, file, page.width * points, page.height * points);
        cairo_surface_set_device_scale(surface, 72.0 / kDpi, 72.0 / kDpi);
        cairo_t* cr = cairo_create(surface);
        DrawWithCairo(cr, scene);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_source_rgb(cr, 20 / 255.0, 20 / 255.0, 20 / 255.0);
        for (const Label& label : labels) {
            cairo_save(cr);
            cairo_translate(cr, label.x, label.y);
            cairo_scale(cr, kLabelEm, -kLabelEm);
            cairo_set_font_size(cr, 1.0);
            const std::string text(label.text.begin(), label.text.end());
            cairo_new_path(cr);
            cairo_move_to(cr, 0, 0);
            cairo_text_path(cr, text.c_str());
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo failed to write the SVG");
        cairo_surface_destroy(surface);
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    std::remove(path.c_str());
}

// The labelled page by KcRdRenderFile: streamed (arg 1) or through cairo's SVG surface (0).
void BM_RenderLabelledSvg(benchmark::State& state)
{
    std::string error;
    LabelledSheet& labelled = TheLabelledSheet(&error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string path = TempFile("render-labelled.svg");
    KcRdRenderOptions options;
    options.dpi = kDpi;
    options.lod = kLod;
    options.keep_caches = false;
    options.stream_svg = state.range(0) != 0;
    for (auto _ : state) {
        if (!KcRdRenderFile(labelled.sheet, options, path.c_str(), &error))
            state.SkipWithError(("the renderer failed: " + error).c_str());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["bytes_per_point"] = double(FileBytes(path)) / kPoints;
    std::ifstream in(path);
    const std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    state.counters["streamed"] = head.find("<g id=\"surface") == std::string::npos ? 1 : 0;
    std::remove(path.c_str());
}

// The process's peak resident memory so far in KiB (VmHWM), or -1 when it cannot be read.
long PeakKib()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long peak = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
            break;
    if (status)
        std::fclose(status);
    return peak;
}

// The child's side of BM_ProcessPeakMemory: reads the sheet and writes the picture, as the
// kcplot command does (caches dropped after every shape).
int PeakChild(const char* sheet_path, const char* picture)
{
    static Library library;
    KcRdSheet sheet;
    std::string error;
    KcRdRenderOptions options;
    options.dpi = kDpi;
    options.lod = kLod;
    options.keep_caches = false;
    if (!sheet.Read(sheet_path, &error) ||
        !KcRdRenderFile(sheet, options, picture, &error)) {
        std::fprintf(stderr, "bench_render: %s\n", error.c_str());
        return 1;
    }
    const long peak = PeakKib();
    std::printf("%ld\n", peak);
    return peak > 0 ? 0 : 1;
}

// The child's side of BM_LabelledPeakMemory: builds the labelled sheet and writes the picture,
// through cairo's SVG surface when asked.
int LabelledPeakChild(const char* picture, bool cairo)
{
    std::string error;
    LabelledSheet& labelled = TheLabelledSheet(&error);
    KcRdRenderOptions options;
    options.dpi = kDpi;
    options.lod = kLod;
    options.keep_caches = false;
    options.stream_svg = !cairo;
    if (!error.empty() || !KcRdRenderFile(labelled.sheet, options, picture, &error)) {
        std::fprintf(stderr, "bench_render: %s\n", error.c_str());
        return 1;
    }
    const long peak = PeakKib();
    std::printf("%ld\n", peak);
    std::fflush(stdout);
    std::_Exit(peak > 0 ? 0 : 1); // the sheet is not torn down: only the peak was asked for
}

std::string g_self; // this program, run again as the child

// The peak resident bytes of a child process that renders the sheet file into picture; 0 when
// it failed. The paths are the benchmark's own temporary names (no quotes in them).
double ChildPeakBytes(const std::string& sheet, const std::string& picture)
{
    const std::string command =
        sheet.empty() ? "'" + g_self + "' --peak-labelled-child '" + picture + "'"
                      : "'" + g_self + "' --peak-child '" + sheet + "' '" + picture + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return 0;
    long peak = 0;
    if (std::fscanf(child, "%ld", &peak) != 1)
        peak = 0;
    return pclose(child) == 0 ? double(peak) * 1024.0 : 0;
}

// Not a timing: whole processes reading the benchmark sheet's file and writing a PNG or an SVG
// of it, at 10^6 and 10^7 points. Reported: the PNG's bytes per point beyond a constant (the
// slope between the two sizes) and the SVG's peak over the PNG's at 10^7.
void BM_ProcessPeakMemory(benchmark::State& state)
{
    static Library library;
    const int sizes[2] = {1000000, 10000000};
    double png[2] = {0, 0}, svg[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const std::string sheet = TempFile("sheet.kcn");
            const std::string picture = TempFile("picture");
            FILE* quiet = std::fopen("/dev/null", "w");
            const int written = KcPlToolWritePointSheet(
                sheet.c_str(), std::to_string(sizes[k]).c_str(), quiet, stderr);
            if (quiet)
                std::fclose(quiet);
            if (written != 0) {
                state.SkipWithError("the sheet's file could not be written");
                return;
            }
            png[k] = ChildPeakBytes(sheet, picture + ".png");
            svg[k] = ChildPeakBytes(sheet, picture + ".svg");
            std::remove(sheet.c_str());
            std::remove((picture + ".png").c_str());
            std::remove((picture + ".svg").c_str());
            if (png[k] <= 0 || svg[k] <= 0) {
                state.SkipWithError("a child process failed to render the sheet");
                return;
            }
        }
    }
    const double points = double(sizes[1] - sizes[0]);
    state.counters["png_bytes_per_point"] = (png[1] - png[0]) / points;
    state.counters["svg_bytes_per_point"] = (svg[1] - svg[0]) / points;
    state.counters["png_peak_mib"] = png[1] / (1 << 20);
    state.counters["svg_peak_mib"] = svg[1] / (1 << 20);
    state.counters["svg_over_png_peak"] = svg[1] / png[1];
}

// Not a timing: processes building the labelled sheet and writing its PNG, its streamed SVG and
// its SVG through cairo's surface. Reported: the two SVG peaks over the PNG's.
void BM_LabelledPeakMemory(benchmark::State& state)
{
    double png = 0, svg = 0, cairo_svg = 0;
    for (auto _ : state) {
        const std::string picture = TempFile("labelled");
        png = ChildPeakBytes("", picture + ".png");
        svg = ChildPeakBytes("", picture + ".svg");
        cairo_svg = ChildPeakBytes("", picture + ".cairo.svg");
        std::remove((picture + ".png").c_str());
        std::remove((picture + ".svg").c_str());
        std::remove((picture + ".cairo.svg").c_str());
        if (png <= 0 || svg <= 0 || cairo_svg <= 0) {
            state.SkipWithError("a child process failed to render the labelled sheet");
            return;
        }
    }
    state.counters["png_peak_mib"] = png / (1 << 20);
    state.counters["svg_peak_mib"] = svg / (1 << 20);
    state.counters["svg_over_png_peak"] = svg / png;
    state.counters["cairo_svg_over_png_peak"] = cairo_svg / png;
}

// The least a flattening can do: widen every point into a vector of doubles of its own.
void BM_FloorCopyPointsToDouble(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const Polyline& line : scene.polylines) {
            std::vector<double> copy;
            copy.reserve(2 * line.count);
            for (size_t i = 0; i < 2 * line.count; ++i)
                copy.push_back(double(line.xy[i]));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Every representation built into a cache of its own, which is freed again, as a draw from
// cleared caches does.
void BM_TessellateSheet(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    size_t triangles = 0;
    for (auto _ : state) {
        triangles = 0;
        for (const KcPlCoreShapeRepresentation* representation : scene.representations) {
            KcRdCachedGeometry cache(representation);
            if (!KcRdTesselator::Build(representation, kLod, &cache))
                state.SkipWithError("a representation was not built");
            triangles += cache.GetNumTriangles();
            benchmark::DoNotOptimize(cache.GetFillTriangles().data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["triangles"] = double(triangles);
}

// What a bounds or triangle query without a valid cache costs: the installed tessellator's
// statistics pass over every representation. Its triangle count must be the tessellation's.
void BM_StatisticsSheet(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    KcRdTesselator tessellator(kLod);
    size_t triangles = 0;
    for (auto _ : state) {
        triangles = 0;
        for (const KcPlCoreShapeRepresentation* representation : scene.representations) {
            KcPlotGeomStatistic statistic;
            if (!tessellator.CalcStatistics(representation, &statistic))
                state.SkipWithError("a representation had no statistics");
            triangles += statistic.m_triangle_count;
            benchmark::DoNotOptimize(statistic.m_bounding_box);
        }
    }
    size_t built = 0;
    for (const KcPlCoreShapeRepresentation* representation : scene.representations) {
        KcRdCachedGeometry cache(representation);
        if (KcRdTesselator::Build(representation, kLod, &cache))
            built += cache.GetNumTriangles();
    }
    if (built != triangles)
        state.SkipWithError("the statistics pass counts other triangles than tessellation");
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["triangles"] = double(triangles);
}

struct CacheBytes {
    size_t flat = 0;     // flattened points and runs
    size_t polygons = 0; // the stroker's convex pieces
    size_t triangles = 0;
    size_t other = 0;    // the cache objects themselves and their text runs
    size_t Total() const { return flat + polygons + triangles + other; }
};

template <typename T> size_t Held(const std::vector<T>& v) { return v.capacity() * sizeof(T); }

void AddCacheBytes(const KcRdCachedGeometry& cache, CacheBytes* bytes)
{
    const KcRdFlatFigures& flat = cache.GetFlatFigures();
    bytes->flat += Held(flat.points) + Held(flat.colors) + Held(flat.fill_runs) +
                   Held(flat.fill_figure_end) + Held(flat.stroke_runs) + Held(flat.marks) +
                   Held(flat.triangles);
    // A plain stroke's outline is not made by drawing (asking for it here would make it).
    if (!cache.GetPlainStroke())
        bytes->polygons +=
            Held(cache.GetStrokePolygons().points) + Held(cache.GetStrokePolygons().runs);
    bytes->triangles += Held(cache.GetFillTriangles());
    bytes->other += sizeof(KcRdCachedGeometry) + Held(cache.GetTextRuns());
    for (const KcRdTextRun& run : cache.GetTextRuns())
        bytes->other += Held(run.glyphs);
}

size_t MallocInUse()
{
#if defined(KCPLOT_BENCH_MALLINFO2)
    const struct mallinfo2 info = mallinfo2();
    // Big vectors are mapped blocks of their own, which hblkhd counts.
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

// Not a timing: what the caches a draw leaves behind hold, measured once and reported as
// counters (bytes a point; a point's two doubles are 16).
void BM_RenderCacheMemory(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    CacheBytes bytes;
    double by_malloc = 0;
    for (auto _ : state) {
        ClearCaches(scene);
        const size_t before = MallocInUse();
        std::string error;
        cairo_surface_t* surface = RenderWithRenderer(scene, &error);
        if (!Usable(surface))
            state.SkipWithError(("the renderer failed: " + error).c_str());
        if (surface)
            cairo_surface_destroy(surface);
        const size_t after = MallocInUse();
        by_malloc = after > before ? double(after - before) : 0.0;
        bytes = CacheBytes();
        for (const KcPlCoreShapeRepresentation* representation : scene.representations) {
            const auto* cache =
                dynamic_cast<const KcRdCachedGeometry*>(representation->GetCachedGeometry());
            if (!cache) {
                state.SkipWithError("a drawn representation holds no cache");
                break;
            }
            AddCacheBytes(*cache, &bytes);
        }
        ClearCaches(scene);
    }
    const double points = double(kPoints);
    state.counters["bytes_per_point"] = double(bytes.Total()) / points;
    state.counters["flat_bytes_per_point"] = double(bytes.flat) / points;
    state.counters["polygon_bytes_per_point"] = double(bytes.polygons) / points;
    state.counters["triangle_bytes_per_point"] = double(bytes.triangles) / points;
#if defined(KCPLOT_BENCH_MALLINFO2)
    state.counters["malloc_bytes_per_point"] = by_malloc / points;
#else
    (void)by_malloc;
#endif
}

// Geometry brushes nested 4 deep, 100 squares a level (the kcplot command's builder): a page of
// tiles within tiles, which a renderer that replays every tile wherever it is painted draws as
// 100^4 shapes. One item is one page.
void BM_RenderNestedTiles(benchmark::State& state)
{
    static Library library;
    KcPlToolSheet built;
    KcRdSheet sheet;
    if (!KcPlToolBuildNestedTileSheet(4, int(state.range(0)), &built) ||
        !sheet.AddResource(built.resource.GetPtr())) {
        state.SkipWithError("the nested sheet could not be built");
        return;
    }
    sheet.paper = built.paper.GetPtr();
    KcRdRenderReport report;
    KcRdRenderOptions options;
    options.report = &report;
    std::string error;
    for (auto _ : state) {
        cairo_surface_t* surface = KcRdRenderImage(sheet, options, &error);
        if (!Usable(surface))
            state.SkipWithError(("the renderer failed: " + error).c_str());
        benchmark::DoNotOptimize(surface);
        if (surface)
            cairo_surface_destroy(surface);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["shapes_painted"] = double(report.shapes_painted);
    state.counters["flat_fills"] = double(report.flat_fills);
}

} // namespace

// Interleaved so that drift of the machine shows in every pair.
BENCHMARK(BM_PeerCairoStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopyPointsToDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TessellateSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopyPointsToDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TessellateSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderNestedTiles)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoLabelledSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLabelledSvg)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLabelledSvg)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoLabelledSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLabelledSvg)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLabelledSvg)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelledPeakMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessPeakMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0)
        return PeakChild(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--peak-labelled-child") == 0) {
        const std::string picture = argv[2];
        const std::string cairo = ".cairo.svg";
        return LabelledPeakChild(argv[2], picture.size() > cairo.size() &&
                                              picture.compare(picture.size() - cairo.size(),
                                                              cairo.size(), cairo) == 0);
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
