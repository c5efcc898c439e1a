#include "KcPlToolRender.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KcPlToolOptions.h"
#include "KcPlToolPrinter.h"
#include "kclinear/KcLBox2f.h"
#include "kclinear/KcLMatrix3f.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"
#include "kcplot_render/KcRdTesselator.h"
#if defined(KCPLOT_TOOL_WITH_IMPORT)
#include "KcPlToolImport.h"
#endif

namespace {

struct Level {
    const char* name;
    unsigned int lod;
};
const Level kLevels[] = {{"low", KcPlotTesselator::LOD_LOW},
                         {"medium", KcPlotTesselator::LOD_MEDIUM},
                         {"high", KcPlotTesselator::LOD_HIGH}};

// A one-line display that rewrites itself at most ten times a second, only on a terminal.
class Progress {
public:
    Progress(FILE* err, const char* what)
        : m_err(err), m_what(what), m_tty(err && isatty(fileno(err)))
    {
    }
    ~Progress() { Finish(); }

    void Update(size_t done, size_t total)
    {
        if (!m_tty || total == 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (done < total && m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        char line[160];
        std::snprintf(line, sizeof line, "%s: %zu of %zu shapes (%3d %%)", m_what, done, total,
                      static_cast<int>(done * 100 / total));
        Show(line);
    }
    // The bytes of the file written so far: the last stage, long for a big SVG or PDF page,
    // which cairo writes only when the page ends.
    void Writing(const char* file, uint64_t bytes, bool done)
    {
        if (!m_tty)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!done && m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        char line[160];
        std::snprintf(line, sizeof line, "writing %s: %.1f MB%s", Tail(file),
                      double(bytes) / 1e6, done ? ", done" : "");
        Show(line);
    }
    void Finish()
    {
        if (m_shown)
            std::fputc('\n', m_err);
        m_shown = false;
        m_length = 0;
    }

private:
    // Rewrites the line, blanking what is left of a longer one.
    void Show(const char* line)
    {
        const int length = int(std::strlen(line));
        std::fprintf(m_err, "\r%s%*s", line, std::max(0, m_length - length), "");
        m_length = length;
        m_shown = true;
        std::fflush(m_err);
    }
    // At most the last 60 characters of a file name.
    static const char* Tail(const char* file)
    {
        const size_t length = std::strlen(file);
        return length > 60 ? file + length - 60 : file;
    }

    FILE* m_err;
    const char* m_what;
    int m_length = 0;
    bool m_tty;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_last;
};

bool ParseLevel(const char* text, unsigned int* lod)
{
    for (const Level& level : kLevels)
        if (!std::strcmp(text, level.name)) {
            *lod = level.lod;
            return true;
        }
    return false;
}

bool ParseDpi(const char* text, double* dpi)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!end || *end || !(value >= 1.0 && value <= 2400.0))
        return false;
    *dpi = value;
    return true;
}

// SVG and PDF pages measure in points; only a PNG has pixels.
bool IsVectorPicture(const char* picture)
{
    const size_t length = std::strlen(picture);
    return length >= 4 && (!strcasecmp(picture + length - 4, ".svg") ||
                           !strcasecmp(picture + length - 4, ".pdf"));
}

bool ParsePixels(const char* text, int* pixels)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > 100000)
        return false;
    *pixels = static_cast<int>(value);
    return true;
}

// The sheet of a node-stream file, or of an SVG document imported on the way.
bool ReadSheet(const char* path, KcRdSheet* sheet, FILE* err, std::string* error)
{
#if defined(KCPLOT_TOOL_WITH_IMPORT)
    if (KcPlToolIsSvgName(path)) {
        KcPlToolSheet imported;
        if (!KcPlToolImportSheet(path, &imported, err, error))
            return false;
        sheet->paper = imported.paper;
        if (!sheet->AddResource(imported.resource.GetPtr())) {
            *error = std::string(path) + ": out of memory";
            return false;
        }
        return true;
    }
#endif
    // A regular file is read through the stream's window, so that its bytes are not held beside
    // the nodes made of them (which doubled the memory a big sheet takes); a pipe or a device
    // is read whole first, which stops at the first block that is no node stream.
    bool regular = false;
    if (!KcPlToolCheckFile(path, err, kKcPlToolMaxFileBytes, &regular)) {
        error->clear();
        return false;
    }
    if (regular)
        return sheet->Read(path, error);
    std::vector<uint8_t> data;
    if (!KcPlToolReadFile(path, &data, err)) {
        error->clear();
        return false;
    }
    // The renderer's messages name the file they are about.
    return sheet->ReadBytes(data.data(), data.size(), path, error);
}

int Render(const char* path, const char* picture, const KcRdRenderOptions& given, int width,
           int height, FILE* out, FILE* err)
{
    KcRdSheet sheet;
    std::string error;
    if (!ReadSheet(path, &sheet, err, &error)) {
        // An empty error: the reader has said what was wrong.
        if (!error.empty())
            std::fprintf(err, "kcplot: %s\n", error.c_str());
        return 1;
    }
    KcRdRenderOptions options = given;
    // A size in pixels sets the resolution: the other side follows the page's aspect.
    if (width > 0 || height > 0) {
        const KcRdPage page = KcRdPageOf(sheet, 96.0);
        const double inches = width > 0 ? page.width / page.units_per_inch
                                        : page.height / page.units_per_inch;
        const double dpi = (width > 0 ? width : height) / inches;
        if (!(inches > 0) || !std::isfinite(dpi)) {
            std::fprintf(err, "kcplot: %s: the page has no size to scale to %d pixels\n", path,
                         width > 0 ? width : height);
            return 1;
        }
        options.dpi = dpi;
    }
    // The sheet is drawn once: no shape needs its geometry after it is drawn.
    options.keep_caches = false;
    Progress progress(err, "drawing");
    options.progress = [&progress](size_t done, size_t total) { progress.Update(done, total); };
    uint64_t bytes_written = 0;
    options.writing = [&progress, &bytes_written, picture](uint64_t bytes) {
        bytes_written = bytes;
        progress.Writing(picture, bytes, false);
    };
    const auto start = std::chrono::steady_clock::now();
    const bool written = KcRdRenderFile(sheet, options, picture, &error);
    if (written && bytes_written)
        progress.Writing(picture, bytes_written, true);
    progress.Finish();
    if (!written) {
        if (error.find(picture) == std::string::npos)
            error = std::string(picture) + ": " + error;
        std::fprintf(err, "kcplot: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const KcRdPage page = KcRdPageOf(sheet, options.dpi);
    if (IsVectorPicture(picture))
        std::fprintf(out, "wrote %s: %.1f x %.1f pt, %d core shapes, in %.2f s\n", picture,
                     page.width * 72 / page.units_per_inch, page.height * 72 / page.units_per_inch,
                     sheet.shapes.Size(), seconds);
    else
        std::fprintf(out, "wrote %s: %d x %d pixels, %d core shapes, in %.2f s\n", picture,
                     page.pixel_width, page.pixel_height, sheet.shapes.Size(), seconds);
    return 0;
}

} // namespace

int KcPlToolRenderCommand(const KcPlToolArgs& args, FILE* out, FILE* err)
{
    const char* input = args.operands.empty() ? nullptr : args.operands[0];
    const char* output = args.Last('o');
    KcRdRenderOptions options;
    int width = 0, height = 0;
    bool lod_given = false;
    if (args.operands.size() > 1) {
        std::fprintf(err, "kcplot: render: unexpected argument %s\n", args.operands[1]);
        return 2;
    }
    for (const auto& option : args.options) {
        const char* value = option.second.c_str();
        if (option.first == 'L') {
            lod_given = true;
            if (!ParseLevel(value, &options.lod)) {
                std::fprintf(err, "kcplot: render: --lod takes low, medium or high, not %s\n",
                             value);
                return 2;
            }
        } else if (option.first == 'D') {
            if (!ParseDpi(value, &options.dpi)) {
                std::fprintf(err, "kcplot: render: --dpi takes a number from 1 to 2400, not %s\n",
                             value);
                return 2;
            }
        } else if (option.first == 'W' || option.first == 'H') {
            const bool is_width = option.first == 'W';
            if (!ParsePixels(value, is_width ? &width : &height)) {
                std::fprintf(err, "kcplot: render: %s takes a number of pixels from 1 to 100000, "
                                  "not %s\n", is_width ? "--width" : "--height", value);
                return 2;
            }
        }
    }
    if (!input || !output) {
        std::fprintf(err, "kcplot: render: needs a FILE and -o OUT.png, OUT.svg or OUT.pdf\n");
        return 2;
    }
    if (width > 0 && height > 0) {
        std::fprintf(err, "kcplot: render: takes --width or --height, not both\n");
        return 2;
    }
#if defined(KCPLOT_TOOL_WITH_IMPORT)
    // An SVG document is drawn once, at the size asked for: its curves at the finest level,
    // which keeps them within a fraction of a pixel of other renderers' at icon sizes.
    if (!lod_given && KcPlToolIsSvgName(input))
        options.lod = KcPlotTesselator::LOD_HIGH;
#else
    (void)lod_given;
#endif
    return Render(input, output, options, width, height, out, err);
}

int KcPlToolRenderPicture(const char* path, const char* picture, FILE* out, FILE* err)
{
    return Render(path, picture, KcRdRenderOptions(), 0, 0, out, err);
}

namespace {

// The representation's statistic box in page coordinates: its corners under the core shape's
// transform, then the viewport's world transform.
void ExtendByShapeBox(const KcPlCoreShape& shape, const KcPlCoreShapeRepresentation& representation,
                      const KcOglBox3f& box, KcLBox2f* page)
{
    if (box.IsEmpty())
        return;
    KcLMatrix3f world;
    representation.GetWorldToModelSpaceTransform(&world);
    const double* w = world.GetValues();
    for (int corner = 0; corner < 4; ++corner) {
        double x = corner & 1 ? box.GetMax().x : box.GetMin().x;
        double y = corner & 2 ? box.GetMax().y : box.GetMin().y;
        if (const KcPlTransform* transform = shape.GetTransform()) {
            const KcLPos2f p = transform->GetTransform().Apply(KcLPos2f(x, y));
            x = p.x();
            y = p.y();
        }
        page->ExtendBy(KcLPos2f(w[0] * x + w[3] * y + w[6], w[1] * x + w[4] * y + w[7]));
    }
}

} // namespace

namespace {

// The figures of one level of detail.
struct LevelFigures {
    const Level* level;
    unsigned long long triangles = 0;
    int with_points = 0;
    KcLBox2f bounds;
};

// The figures of every level, or none for data without core shapes.
std::vector<LevelFigures> GeometryOf(const uint8_t* data, size_t size, int* shapes)
{
    std::vector<LevelFigures> figures;
    KcRdSheet sheet;
    std::string error;
    *shapes = 0;
    if (!sheet.ReadBytes(data, size, nullptr, &error) || sheet.shapes.Size() == 0)
        return figures;
    *shapes = sheet.shapes.Size();
    KcPlotTesselator* previous = KcPlotTesselator::GetTesselatorImpl();
    for (const Level& level : kLevels) {
        KcRdTesselator tesselator(level.lod);
        KcPlotTesselator::SetTesselatorImpl(&tesselator);
        LevelFigures f;
        f.level = &level;
        for (int i = 0; i < sheet.shapes.Size(); ++i) {
            const KcOglGeomRef* ref = sheet.shapes[i]->GetGeomRef();
            const auto* representation = dynamic_cast<const KcPlCoreShapeRepresentation*>(
                ref ? ref->GetGeometry(0) : nullptr);
            KcPlotGeomStatistic statistic;
            if (!representation || !representation->CalcStatistics(&statistic))
                continue;
            f.triangles += statistic.m_triangle_count;
            if (KcLPrimitiveTypes::Has(statistic.m_primitive_types, KcLPrimitiveTypes::POINTS))
                ++f.with_points;
            ExtendByShapeBox(*sheet.shapes[i], *representation, statistic.m_bounding_box,
                             &f.bounds);
        }
        figures.push_back(f);
    }
    KcPlotTesselator::SetTesselatorImpl(previous);
    return figures;
}

} // namespace

void KcPlToolPrintGeometrySummary(const uint8_t* data, size_t size, FILE* out)
{
    int shapes = 0;
    const std::vector<LevelFigures> figures = GeometryOf(data, size, &shapes);
    if (figures.empty())
        return;
    std::fprintf(out, "geometry of %d core shapes, in page coordinates:\n", shapes);
    for (const LevelFigures& f : figures) {
        std::fprintf(out, "  level %-6s (%2u): %llu triangles", f.level->name, f.level->lod,
                     f.triangles);
        if (f.with_points)
            std::fprintf(out, ", points in %d shapes", f.with_points);
        if (!f.bounds.IsEmpty())
            std::fprintf(out, ", bounds (%g, %g) to (%g, %g)", f.bounds.GetMin().x(),
                         f.bounds.GetMin().y(), f.bounds.GetMax().x(), f.bounds.GetMax().y());
        std::fputc('\n', out);
    }
}

void KcPlToolPrintGeometryJson(const uint8_t* data, size_t size, FILE* out)
{
    int shapes = 0;
    const std::vector<LevelFigures> figures = GeometryOf(data, size, &shapes);
    std::fprintf(out, ",\"geometry\":{\"core_shapes\":%d,\"levels\":[", shapes);
    const char* separator = "";
    for (const LevelFigures& f : figures) {
        std::fprintf(out, "%s{\"level\":\"%s\",\"lod\":%u,\"triangles\":%llu,"
                          "\"shapes_with_points\":%d,\"bounds\":",
                     separator, f.level->name, f.level->lod, f.triangles, f.with_points);
        // %.9g keeps a float's value and never prints inf or nan, which JSON lacks.
        if (f.bounds.IsEmpty() || !std::isfinite(f.bounds.GetMin().x()) ||
            !std::isfinite(f.bounds.GetMin().y()) || !std::isfinite(f.bounds.GetMax().x()) ||
            !std::isfinite(f.bounds.GetMax().y()))
            std::fputs("null}", out);
        else
            std::fprintf(out, "[%.9g,%.9g,%.9g,%.9g]}", f.bounds.GetMin().x(),
                         f.bounds.GetMin().y(), f.bounds.GetMax().x(), f.bounds.GetMax().y());
        separator = ",";
    }
    std::fputs("]}", out);
}

void KcPlToolRenderShutDown()
{
    KcRdFontLibrary::Get().ShutDownFontconfig();
}
