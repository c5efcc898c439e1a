#include "KcRdSvgWriter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot_render/KcRdTesselator.h"
#include "kcutil/KcUTempFile.h"

namespace {

bool Finite(double v) { return std::isfinite(v); }

bool Invertible(const cairo_matrix_t& m)
{
    cairo_matrix_t inverse = m;
    return Finite(m.xx) && Finite(m.yx) && Finite(m.xy) && Finite(m.yy) && Finite(m.x0) &&
           Finite(m.y0) && cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS &&
           Finite(inverse.xx) && Finite(inverse.yx) && Finite(inverse.xy) &&
           Finite(inverse.yy) && Finite(inverse.x0) && Finite(inverse.y0);
}

cairo_matrix_t MatrixOfNine(const double* e)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, e[0], e[1], e[3], e[4], e[6], e[7]);
    return m;
}

// Whether the map keeps circles round (a rotation, reflection and uniform scale): then a pen
// stroked after it is the pen before it, scaled.
bool Conformal(const cairo_matrix_t& m, double* scale)
{
    const double a = m.xx * m.xx + m.yx * m.yx;
    const double b = m.xy * m.xy + m.yy * m.yy;
    const double dot = m.xx * m.xy + m.yx * m.yy;
    if (!(a > 0) || std::fabs(a - b) > 1e-9 * a || std::fabs(dot) > 1e-9 * a)
        return false;
    *scale = std::sqrt(a);
    return true;
}

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

KcPlBrush::Type TypeOf(const KcPlBrush* brush)
{
    return const_cast<KcPlBrush*>(brush)->GetBrushType();
}

bool SolidOrNone(const KcPlBrush* brush)
{
    return !brush || TypeOf(brush) == KcPlBrush::SOLID_COLOR_BRUSH;
}

bool NoClip(const KcURefPtrVector<KcPlPathFigure>* clip) { return !clip || clip->Empty(); }

bool FullOpacity(double factor) { return factor >= 1; }

// Whether the shape is drawn here (see the header); shapes without a representation draw
// nothing either way.
bool Streamable(const KcPlCoreShape* shape)
{
    const KcPlCoreShapeRepresentation* representation = RepresentationOf(shape);
    if (!representation)
        return true;
    if (representation->GetRepresentionType() != KcPlCoreShapeRepresentation::PATH_FIGURE_CORE_SHAPE)
        return false;
    const KcPlAppearance* appearance = representation->GetAppearance();
    if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::PATH_FIGURE_APPEARANCE)
        return false;
    const auto* path = static_cast<const KcPlPathFigureAppearance*>(appearance);
    const KcPlPathStyle* style = path->GetPathStyle();
    if (!style || !FullOpacity(style->GetOpacityFactor()) || style->GetOpacityMask() ||
        !NoClip(style->GetClipGeometry()) || !SolidOrNone(style->GetFill()))
        return false;
    if (const KcPlStroke* stroke = style->GetStroke())
        if (!SolidOrNone(stroke->GetBrush()))
            return false;
    if (const KcPlViewportStyle* viewport = appearance->GetViewportStyle())
        if (!NoClip(viewport->GetClipGeometry()))
            return false;
    if (const KcPlCanvasStyle* canvas = appearance->GetCanvasStyle())
        if (!FullOpacity(canvas->GetOpacityFactor()) || canvas->GetOpacityMask() ||
            !NoClip(canvas->GetClipGeometry()))
            return false;
    return true;
}

// The file, filled through a buffer; numbers formatted here, as printf for every coordinate
// would cost more than everything else.
class Output {
public:
    Output(KcUAtomicFile& file, const std::function<void(uint64_t)>& writing)
        : m_file(file), m_writing(writing)
    {
        m_buffer.resize(kBlock);
    }

    void Text(const char* s)
    {
        const size_t n = std::strlen(s);
        Room(n);
        std::memcpy(m_buffer.data() + m_used, s, n);
        m_used += n;
    }
    void Char(char c)
    {
        Room(1);
        m_buffer[m_used++] = c;
    }
    // A count of hundredths in its shortest form: "-12.5", ".07", "3".
    void Hundredths(int64_t v)
    {
        Room(24);
        char* out = m_buffer.data() + m_used;
        char* p = out;
        uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        if (v < 0)
            *p++ = '-';
        const uint64_t whole = u / 100;
        const unsigned fraction = unsigned(u % 100);
        if (whole > 0) {
            char digits[20];
            int n = 0;
            for (uint64_t w = whole; w > 0; w /= 10)
                digits[n++] = char('0' + w % 10);
            while (n > 0)
                *p++ = digits[--n];
        } else if (fraction == 0) {
            *p++ = '0';
        }
        if (fraction != 0) {
            *p++ = '.';
            *p++ = char('0' + fraction / 10);
            if (fraction % 10 != 0)
                *p++ = char('0' + fraction % 10);
        }
        m_used += size_t(p - out);
    }
    // A value that needs more than hundredths (widths, opacities, sizes).
    void Number(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", Finite(v) ? v : 0.0);
        Text(text);
    }
    void Color(const KcPlColor& c)
    {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.Red(), c.Green(), c.Blue());
        Text(text);
    }

    bool Flush()
    {
        if (m_used > 0 && !m_file.Write(m_buffer.data(), m_used))
            return false;
        m_bytes += m_used;
        m_used = 0;
        if (m_writing)
            m_writing(m_bytes);
        return true;
    }
    bool IsError() const { return m_failed || m_file.IsError(); }
    uint64_t GetBytes() const { return m_bytes + m_used; }

private:
    static constexpr size_t kBlock = 64 * 1024;
    void Room(size_t n)
    {
        if (m_used + n > m_buffer.size() && !Flush())
            m_failed = true;
        if (m_used + n > m_buffer.size())
            m_used = 0; // the file has failed: what follows is dropped
    }
    KcUAtomicFile& m_file;
    const std::function<void(uint64_t)>& m_writing;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    uint64_t m_bytes = 0;
    bool m_failed = false;
};

// The d attribute of one path: every point mapped to the device and rounded to hundredths of a
// pixel, then written relative to the point before it, so that rounding never adds up. The
// first "m" of a path is absolute; pairs after an "m" are line segments.
class PathData {
public:
    PathData(Output& out, const cairo_matrix_t& ctm) : m_out(out), m_ctm(ctm) {}

    void Begin() { m_out.Text(" d=\""); }
    void End() { m_out.Char('"'); }

    void MoveTo(double x, double y)
    {
        int64_t qx, qy;
        Map(x, y, &qx, &qy);
        m_out.Char('m');
        m_separate = false;
        Pair(qx - m_x, qy - m_y);
        m_x = m_start_x = qx;
        m_y = m_start_y = qy;
        m_lines = 0;
    }
    void LineTo(double x, double y)
    {
        int64_t qx, qy;
        Map(x, y, &qx, &qy);
        // A repeated point adds nothing, unless it is all the subpath has: a line shorter than
        // the rounding still gets its round or square caps.
        if (qx == m_x && qy == m_y && m_lines > 0)
            return;
        Pair(qx - m_x, qy - m_y);
        m_x = qx;
        m_y = qy;
        ++m_lines;
    }
    void Close()
    {
        m_out.Char('z');
        m_separate = false;
        m_x = m_start_x;
        m_y = m_start_y;
    }

private:
    void Map(double x, double y, int64_t* qx, int64_t* qy) const
    {
        cairo_matrix_transform_point(&m_ctm, &x, &y);
        *qx = Quantise(x);
        *qy = Quantise(y);
    }
    static int64_t Quantise(double v)
    {
        // Far off the page a point only needs to stay far off it.
        constexpr double kFar = 1e13;
        v = Finite(v) ? std::min(std::max(v, -kFar), kFar) : 0.0;
        return int64_t(std::llround(v * 100));
    }
    void Number(int64_t v)
    {
        if (m_separate && v >= 0)
            m_out.Char(' ');
        m_out.Hundredths(v);
        m_separate = true;
    }
    void Pair(int64_t dx, int64_t dy)
    {
        Number(dx);
        Number(dy);
    }

    Output& m_out;
    cairo_matrix_t m_ctm;
    int64_t m_x = 0, m_y = 0, m_start_x = 0, m_start_y = 0;
    size_t m_lines = 0; // line segments of the subpath so far
    bool m_separate = false;
};

void Paint(Output& out, const char* attribute, const KcPlColor& color)
{
    out.Char(' ');
    out.Text(attribute);
    out.Text("=\"");
    out.Color(color);
    out.Char('"');
    if (color.Alpha() != 255) {
        out.Char(' ');
        out.Text(attribute);
        out.Text("-opacity=\"");
        out.Number(color.Alpha() / 255.0);
        out.Char('"');
    }
}

KcPlColor ColorOf(const KcPlBrush* brush)
{
    if (!brush)
        return KcPlColor(0, 0, 0, 255);
    return static_cast<const KcPlSolidColorBrush*>(brush)->GetColor();
}

void AppendRuns(PathData& d, const std::vector<KcRdPoint>& points, const KcRdRun* runs,
                size_t count, bool close_all)
{
    const uint64_t size = points.size();
    for (size_t r = 0; r < count; ++r) {
        const KcRdRun& run = runs[r];
        if (run.count == 0 || uint64_t(run.first) + run.count > size)
            continue;
        const KcRdPoint* p = points.data() + run.first;
        d.MoveTo(p[0].x, p[0].y);
        for (uint32_t i = 1; i < run.count; ++i)
            d.LineTo(p[i].x, p[i].y);
        if (close_all || run.closed)
            d.Close();
    }
}

// One shape, painted in the cairo renderer's order: area fills, triangle lists, the stroke,
// marks. False when the shape holds something this writer does not draw as cairo would.
class ShapeWriter {
public:
    ShapeWriter(Output& out, const KcRdCachedGeometry& cache, const cairo_matrix_t& ctm,
                const KcPlPathFigureAppearance& appearance)
        : m_out(out), m_cache(cache), m_flat(cache.GetFlatFigures()), m_ctm(ctm),
          m_appearance(appearance), m_style(*appearance.GetPathStyle())
    {
    }

    bool Write()
    {
        const KcPlBrush* fill = m_style.GetFill();
        // Triangle lists without a fill but with colours are shaded by cairo's meshes.
        if (m_flat.triangles.size() >= 3 && !fill && !m_flat.colors.empty())
            return false;
        if (fill && !m_flat.fill_runs.empty())
            FillAreas(ColorOf(fill), fill->IsTransparent());
        if (fill && m_flat.triangles.size() >= 3)
            FillTriangles(ColorOf(fill));
        if (const KcPlStroke* stroke = m_style.GetStroke())
            Stroke(*stroke);
        Marks();
        return true;
    }

private:
    void Open(const KcPlColor& color, const char* rule)
    {
        m_out.Text("<path");
        Paint(m_out, "fill", color);
        if (rule) {
            m_out.Text(" fill-rule=\"");
            m_out.Text(rule);
            m_out.Char('"');
        }
    }
    void Close() { m_out.Text("/>\n"); }

    void FillAreas(const KcPlColor& color, bool see_through)
    {
        const std::vector<KcRdRun>& runs = m_flat.fill_runs;
        KtPlotPathFillRule rule = m_appearance.GetFillRule();
        if (rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD || rule == KT_PLOT_PATH_FILL_RULE_NON_ZERO) {
            Open(color, rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD ? "evenodd" : nullptr);
            PathData d(m_out, m_ctm);
            d.Begin();
            AppendRuns(d, m_flat.points, runs.data(), runs.size(), true);
            d.End();
            Close();
            return;
        }
        // Each figure on its own under the non-zero rule; their union painted once.
        std::vector<std::pair<size_t, size_t>> figures;
        size_t begin = 0;
        for (uint32_t end : m_flat.fill_figure_end) {
            const size_t stop = std::min<size_t>(end, runs.size());
            if (stop > begin) {
                figures.emplace_back(begin, stop);
                begin = stop;
            }
        }
        if (begin < runs.size())
            figures.emplace_back(begin, runs.size());
        const bool group = figures.size() > 1 && see_through;
        KcPlColor paint = color;
        if (group) {
            m_out.Text("<g opacity=\"");
            m_out.Number(color.Alpha() / 255.0);
            m_out.Text("\">\n");
            paint = KcPlColor(color.Red(), color.Green(), color.Blue(), 255);
        }
        for (const auto& figure : figures) {
            Open(paint, nullptr);
            PathData d(m_out, m_ctm);
            d.Begin();
            AppendRuns(d, m_flat.points, runs.data() + figure.first,
                       figure.second - figure.first, true);
            d.End();
            Close();
        }
        if (group)
            m_out.Text("</g>\n");
    }

    void FillTriangles(const KcPlColor& color)
    {
        Open(color, nullptr);
        PathData d(m_out, m_ctm);
        d.Begin();
        const uint64_t size = m_flat.points.size();
        for (size_t t = 0; t + 3 <= m_flat.triangles.size(); t += 3) {
            const uint64_t a = m_flat.triangles[t], b = m_flat.triangles[t + 1],
                           c = m_flat.triangles[t + 2];
            if (a >= size || b >= size || c >= size)
                continue;
            d.MoveTo(m_flat.points[a].x, m_flat.points[a].y);
            d.LineTo(m_flat.points[b].x, m_flat.points[b].y);
            d.LineTo(m_flat.points[c].x, m_flat.points[c].y);
            d.Close();
        }
        d.End();
        Close();
    }

    void Stroke(const KcPlStroke& stroke)
    {
        const KcPlColor color = ColorOf(stroke.GetBrush());
        double scale = 0;
        const KcRdStrokeParams* plain = m_cache.GetPlainStroke();
        if (plain && Conformal(m_ctm, &scale)) {
            if (m_flat.stroke_runs.empty())
                return;
            m_out.Text("<path fill=\"none\"");
            Paint(m_out, "stroke", color);
            m_out.Text(" stroke-width=\"");
            m_out.Number(plain->width * scale);
            m_out.Char('"');
            if (plain->start_cap == KT_PLOT_STROKE_CAP_ROUND)
                m_out.Text(" stroke-linecap=\"round\"");
            else if (plain->start_cap == KT_PLOT_STROKE_CAP_SQUARE)
                m_out.Text(" stroke-linecap=\"square\"");
            // SVG's miter limit is cairo's and the stroker's (miter length over width); one
            // below 1 bevels every join, which SVG says with the join.
            if (plain->join == KT_PLOT_STROKE_JOIN_ROUND) {
                m_out.Text(" stroke-linejoin=\"round\"");
            } else if (plain->join == KT_PLOT_STROKE_JOIN_BEVEL || !(plain->miter_limit >= 1)) {
                m_out.Text(" stroke-linejoin=\"bevel\"");
            } else {
                m_out.Text(" stroke-miterlimit=\"");
                m_out.Number(plain->miter_limit);
                m_out.Char('"');
            }
            PathData d(m_out, m_ctm);
            d.Begin();
            AppendRuns(d, m_flat.points, m_flat.stroke_runs.data(), m_flat.stroke_runs.size(),
                       false);
            d.End();
            Close();
            return;
        }
        // The outline's convex pieces, filled together under the non-zero rule.
        const KcRdPolygons& polygons = m_cache.GetStrokePolygons();
        if (polygons.runs.empty())
            return;
        Open(color, nullptr);
        PathData d(m_out, m_ctm);
        d.Begin();
        AppendRuns(d, polygons.points, polygons.runs.data(), polygons.runs.size(), true);
        d.End();
        Close();
    }

    void Marks()
    {
        if (m_flat.marks.empty())
            return;
        const KcPlStroke* stroke = m_style.GetStroke();
        const KcPlBrush* brush = stroke ? stroke->GetBrush() : m_style.GetFill();
        // Without a stroke a mark is one device pixel.
        const double det = std::fabs(m_ctm.xx * m_ctm.yy - m_ctm.xy * m_ctm.yx);
        const double side = stroke ? KcRdStrokeParams::From(stroke).width
                            : det > 0 && Finite(det) ? 1.0 / std::sqrt(det)
                                                     : 0.0;
        if (!(side > 0) || !Finite(side))
            return;
        const double h = side / 2;
        Open(ColorOf(brush), nullptr);
        PathData d(m_out, m_ctm);
        d.Begin();
        const uint64_t size = m_flat.points.size();
        for (uint32_t i : m_flat.marks) {
            if (i >= size)
                continue;
            const KcRdPoint& p = m_flat.points[i];
            d.MoveTo(p.x - h, p.y - h);
            d.LineTo(p.x + h, p.y - h);
            d.LineTo(p.x + h, p.y + h);
            d.LineTo(p.x - h, p.y + h);
            d.Close();
        }
        d.End();
        Close();
    }

    Output& m_out;
    const KcRdCachedGeometry& m_cache;
    const KcRdFlatFigures& m_flat;
    cairo_matrix_t m_ctm;
    const KcPlPathFigureAppearance& m_appearance;
    const KcPlPathStyle& m_style;
};

// The page's transform from page coordinates to the PNG's pixels (y flipped), with the
// paper's transform after it; false when the paper's transform cannot be used.
bool PageMatrix(const KcRdSheet& sheet, const KcRdPage& page, double scale,
                cairo_matrix_t* matrix)
{
    cairo_matrix_init(matrix, scale, 0, 0, -scale, -page.x0 * scale,
                      page.y0 * scale + page.height * scale);
    const KcPlPaperStyle* paper = sheet.paper.GetPtr();
    if (paper && paper->GetTransform()) {
        const cairo_matrix_t transform = MatrixOfNine(*paper->GetTransform());
        if (!Invertible(transform))
            return false;
        cairo_matrix_t result;
        cairo_matrix_multiply(&result, &transform, matrix);
        if (!Invertible(result))
            return false;
        *matrix = result;
    }
    return true;
}

void WriteHeader(Output& out, const KcRdSheet& sheet, const KcRdPage& page, double scale,
                 bool* clipped)
{
    const double points = 72.0 / page.units_per_inch;
    const double width = page.width * scale, height = page.height * scale;
    out.Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
    out.Number(page.width * points);
    out.Text("pt\" height=\"");
    out.Number(page.height * points);
    out.Text("pt\" viewBox=\"0 0 ");
    out.Number(width);
    out.Char(' ');
    out.Number(height);
    out.Text("\">\n");
    *clipped = false;
    const KcPlPaperStyle* paper = sheet.paper.GetPtr();
    if (!paper)
        return;
    if (paper->GetVisible()) {
        out.Text("<rect x=\"0\" y=\"0\" width=\"");
        out.Number(width);
        out.Text("\" height=\"");
        out.Number(height);
        out.Char('"');
        Paint(out, "fill", paper->GetColor());
        out.Text("/>\n");
    }
    // The paper's clip rectangle, in page coordinates under the page's own transform.
    const double* clip = paper->GetClip(0);
    if (clip[2] != clip[0] && clip[3] != clip[1] && Finite(clip[0]) && Finite(clip[1]) &&
        Finite(clip[2]) && Finite(clip[3])) {
        const double x0 = (std::min(clip[0], clip[2]) - page.x0) * scale;
        const double x1 = (std::max(clip[0], clip[2]) - page.x0) * scale;
        const double y0 = height - (std::max(clip[1], clip[3]) - page.y0) * scale;
        const double y1 = height - (std::min(clip[1], clip[3]) - page.y0) * scale;
        out.Text("<clipPath id=\"paper\"><rect x=\"");
        out.Number(x0);
        out.Text("\" y=\"");
        out.Number(y0);
        out.Text("\" width=\"");
        out.Number(x1 - x0);
        out.Text("\" height=\"");
        out.Number(y1 - y0);
        out.Text("\"/></clipPath>\n<g clip-path=\"url(#paper)\">\n");
        *clipped = true;
    }
}

} // namespace

KcRdSvgResult KcRdWriteStreamedSvg(const KcRdSheet& sheet, const KcRdRenderOptions& options,
                                   const KcRdPage& page, const char* path, std::string* error)
{
    const int total = sheet.shapes.Size();
    for (int i = 0; i < total; ++i)
        if (!Streamable(sheet.shapes[i]))
            return KcRdSvgResult::NOT_STREAMABLE;

    const std::string name = path;
    KcUAtomicFile file(path);
    if (file.IsError()) {
        *error = "cannot write " + name + ": " + file.GetErrorText();
        return KcRdSvgResult::FAILED;
    }
    Output out(file, options.writing);
    const double scale = options.dpi / page.units_per_inch;
    bool clipped = false;
    WriteHeader(out, sheet, page, scale, &clipped);
    cairo_matrix_t page_matrix;
    const bool draw = PageMatrix(sheet, page, scale, &page_matrix);

    KcRdTesselator tesselator(options.lod);
    KcRdRenderReport report;
    for (int i = 0; draw && i < total && !out.IsError(); ++i) {
        const KcPlCoreShape* shape = sheet.shapes[i];
        // Representations are never const objects: drawing builds their caches.
        auto* representation =
            const_cast<KcPlCoreShapeRepresentation*>(RepresentationOf(shape));
        if (representation) {
            auto* cache = dynamic_cast<KcRdCachedGeometry*>(representation->EditCachedGeometry());
            if (!cache || !cache->IsValid() || cache->GetLod() != tesselator.GetLod()) {
                tesselator.Tessellate(representation);
                cache = dynamic_cast<KcRdCachedGeometry*>(representation->EditCachedGeometry());
            }
            KcLMatrix3f world;
            representation->GetWorldToModelSpaceTransform(&world);
            const cairo_matrix_t world_matrix = MatrixOfNine(world.GetValues());
            cairo_matrix_t shape_matrix;
            cairo_matrix_init_identity(&shape_matrix);
            if (shape->GetTransform()) {
                const KcLAffine2f& a = shape->GetTransform()->GetTransform();
                const KcLMatrix2f& l = a.GetMatrix();
                cairo_matrix_init(&shape_matrix, l[0], l[1], l[2], l[3], a.GetTranslation().x(),
                                  a.GetTranslation().y());
            }
            cairo_matrix_t to_page, ctm;
            cairo_matrix_multiply(&to_page, &world_matrix, &page_matrix);
            cairo_matrix_multiply(&ctm, &shape_matrix, &to_page);
            const auto* appearance =
                static_cast<const KcPlPathFigureAppearance*>(representation->GetAppearance());
            if (cache && cache->IsValid() && Invertible(world_matrix) &&
                Invertible(shape_matrix) && Invertible(to_page) && Invertible(ctm)) {
                ++report.shapes_painted;
                if (!ShapeWriter(out, *cache, ctm, *appearance).Write()) {
                    file.Discard();
                    return KcRdSvgResult::NOT_STREAMABLE;
                }
            }
            if (!options.keep_caches)
                representation->ClearCachedData();
        }
        if (options.progress)
            options.progress(size_t(i) + 1, size_t(total));
    }
    if (clipped)
        out.Text("</g>\n");
    out.Text("</svg>\n");
    if (!out.Flush() || out.IsError() || !file.Commit()) {
        *error = "cannot write " + name + ": " + file.GetErrorText();
        return KcRdSvgResult::FAILED;
    }
    if (options.writing)
        options.writing(out.GetBytes());
    if (options.report)
        *options.report = report;
    return KcRdSvgResult::WRITTEN;
}
