#include "KcRdSvgWriter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "KcRdBrushPattern.h"
#include "KcRdShapeStyles.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlImageBrush.h"
#include "kcplot_render/KcRdFonts.h"
#include "kcplot_render/KcRdGeometry.h"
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

// A radial gradient as cairo draws it: the unit circle of a space where the ellipse is that
// circle, with its focus there; false when the brush paints nothing.
bool RadialPlan(const KcPlRadialGradientBrush* brush, double* fx, double* fy)
{
    const double* c = *brush->GetCenterPoint();
    const double* f = *brush->GetGradientOriginPoint();
    const double rx = brush->GetMajorRadius(), ry = brush->GetMinorRadius();
    if (!Finite(c[0]) || !Finite(c[1]) || !Finite(f[0]) || !Finite(f[1]) || !(rx > 0) ||
        !(ry > 0) || !Finite(rx) || !Finite(ry))
        return false;
    *fx = (f[0] - c[0]) / rx;
    *fy = (f[1] - c[1]) / ry;
    return Finite(*fx) && Finite(*fy);
}

// Brushes written here: solid colours, linear gradients, images, and radial gradients whose
// focus lies inside the ellipse (SVG 1.1 readers move a focus outside it onto the edge, where cairo
// draws a cone).
bool Writable(const KcPlBrush* brush)
{
    if (!brush)
        return true;
    switch (TypeOf(brush)) {
    case KcPlBrush::SOLID_COLOR_BRUSH:
    case KcPlBrush::LINEAR_GRADIENT_BRUSH:
    case KcPlBrush::IMAGE_BRUSH: return true;
    case KcPlBrush::RADIAL_GRADIENT_BRUSH: {
        double fx, fy;
        const auto* radial = static_cast<const KcPlRadialGradientBrush*>(brush);
        return !RadialPlan(radial, &fx, &fy) || fx * fx + fy * fy < 0.998;
    }
    default: return false;
    }
}

// Whether the shape is drawn here (see the header); shapes without a representation draw
// nothing either way.
bool Streamable(const KcPlCoreShape* shape)
{
    const KcPlCoreShapeRepresentation* representation = RepresentationOf(shape);
    if (!representation)
        return true;
    const KcPlAppearance* appearance = representation->GetAppearance();
    if (const KcPlCanvasStyle* canvas = appearance ? appearance->GetCanvasStyle() : nullptr)
        if (canvas->GetOpacityMask())
            return false;
    switch (representation->GetRepresentionType()) {
    case KcPlCoreShapeRepresentation::PATH_FIGURE_CORE_SHAPE: {
        if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::PATH_FIGURE_APPEARANCE)
            return false;
        const KcPlPathStyle* style =
            static_cast<const KcPlPathFigureAppearance*>(appearance)->GetPathStyle();
        if (!style || style->GetOpacityMask() || !Writable(style->GetFill()))
            return false;
        const KcPlStroke* stroke = style->GetStroke();
        return !stroke || Writable(stroke->GetBrush());
    }
    case KcPlCoreShapeRepresentation::TEXT_CORE_SHAPE: {
        if (!appearance || appearance->GetAppearanceType() != KcPlAppearance::TEXT_APPEARANCE)
            return true; // no text appearance: nothing is laid out
        const KcPlTextStyle* style =
            static_cast<const KcPlTextAppearance*>(appearance)->GetTextStyle();
        if (!style)
            return true;
        // Text with point colours (it has none) is black.
        const KcPlBrush* fill = style->GetFill();
        return !style->GetOpacityMask() &&
               (Writable(fill) || TypeOf(fill) == KcPlBrush::VERTEX_COLOR_BRUSH);
    }
    default: return false;
    }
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
    // A matrix entry or coordinate that must keep its precision.
    void Precise(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", Finite(v) ? v : 0.0);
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
        m_curves = false;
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
        if (m_curves) {
            m_out.Char('l');
            m_separate = false;
            m_curves = false;
        }
        Pair(qx - m_x, qy - m_y);
        m_x = qx;
        m_y = qy;
        ++m_lines;
    }
    // A cubic piece, its control points relative to where it starts, as its end is.
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        int64_t q[6];
        Map(x1, y1, &q[0], &q[1]);
        Map(x2, y2, &q[2], &q[3]);
        Map(x3, y3, &q[4], &q[5]);
        if (!m_curves) {
            m_out.Char('c');
            m_separate = false;
            m_curves = true;
        }
        for (int i = 0; i < 6; i += 2)
            Pair(q[i] - m_x, q[i + 1] - m_y);
        m_x = q[4];
        m_y = q[5];
        ++m_lines;
    }
    void Close()
    {
        m_out.Char('z');
        m_curves = false;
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
    bool m_curves = false; // the last command was "c"
};

// What an area or a line is painted with: a colour, or a gradient written before it.
struct SvgPaint {
    bool none = false; // paints nothing (a gradient without a usable stop)
    unsigned gradient = 0; // its id ("g" and it for a gradient, "p" for an image), or 0
    char kind = 'g';
    KcPlColor color = KcPlColor(0, 0, 0, 255);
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

void Paint(Output& out, const char* attribute, const SvgPaint& paint)
{
    if (!paint.gradient) {
        Paint(out, attribute, paint.color);
        return;
    }
    out.Char(' ');
    out.Text(attribute);
    out.Text("=\"url(#");
    out.Char(paint.kind);
    out.Number(paint.gradient);
    out.Text(")\"");
}

void Matrix(Output& out, const char* attribute, const cairo_matrix_t& m)
{
    out.Char(' ');
    out.Text(attribute);
    out.Text("=\"matrix(");
    const double e[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (int i = 0; i < 6; ++i) {
        if (i)
            out.Char(' ');
        out.Precise(e[i]);
    }
    out.Text(")\"");
}

// The stops as cairo keeps them: offsets clamped to 0..1, a NaN offset dropped, in order of
// offset with equal ones in the order given; alpha scaled by the opacity. False without a stop.
bool WriteStops(Output& out, const KcPlOffsetColorList* stops, double opacity)
{
    if (!stops)
        return false;
    std::vector<std::pair<double, KcPlColor>> sorted;
    for (int i = 0; i < stops->GetCount(); ++i) {
        const double offset = stops->GetOffset(i);
        if (!std::isnan(offset))
            sorted.emplace_back(std::min(std::max(offset, 0.0), 1.0), stops->GetColor(i));
    }
    if (sorted.empty())
        return false;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::pair<double, KcPlColor>& a,
                        const std::pair<double, KcPlColor>& b) { return a.first < b.first; });
    for (const auto& stop : sorted) {
        out.Text("<stop offset=\"");
        out.Precise(stop.first);
        out.Text("\" stop-color=\"");
        out.Color(stop.second);
        out.Char('"');
        const double alpha = stop.second.Alpha() / 255.0 * opacity;
        if (alpha < 1) {
            out.Text(" stop-opacity=\"");
            out.Number(alpha);
            out.Char('"');
        }
        out.Text("/>");
    }
    return true;
}

const char* SpreadOf(KtPlotGradientBrushMethod method)
{
    switch (method) {
    case KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT: return "reflect";
    case KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT: return "repeat";
    default: return "pad";
    }
}

// Ids of the definitions written so far.
struct Ids {
    unsigned gradients = 0;
    unsigned clips = 0;
    unsigned images = 0;
    // Image patterns written, by brush and transform (0: the brush paints nothing), so that
    // shapes sharing a brush share its picture.
    std::map<std::tuple<const void*, double, double, double, double, double, double>, unsigned>
        image_patterns;
    double page_width = 0, page_height = 0; // device pixels
};

// Base64 of the bytes handed over, into the output.
class Base64 {
public:
    explicit Base64(Output& out) : m_out(out) {}
    static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length)
    {
        auto* self = static_cast<Base64*>(closure);
        for (unsigned i = 0; i < length; ++i) {
            self->m_group[self->m_held++] = data[i];
            if (self->m_held == 3)
                self->Group();
        }
        return self->m_out.IsError() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
    }
    void Finish()
    {
        if (m_held > 0)
            Group();
    }

private:
    void Group()
    {
        static const char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const unsigned n = m_held;
        for (unsigned i = n; i < 3; ++i)
            m_group[i] = 0;
        const uint32_t v = (uint32_t(m_group[0]) << 16) | (uint32_t(m_group[1]) << 8) | m_group[2];
        char text[4];
        for (int i = 0; i < 4; ++i)
            text[i] = kDigits[(v >> (18 - 6 * i)) & 63];
        if (n < 3)
            text[3] = '=';
        if (n < 2)
            text[2] = '=';
        for (char c : text)
            m_out.Char(c);
        m_held = 0;
    }
    Output& m_out;
    unsigned char m_group[3] = {0, 0, 0};
    unsigned m_held = 0;
};

// An image brush as a pattern over the tile's pixels, the picture embedded as a PNG. A tile
// that does not repeat is given a period wider than the page, so that it is shown once. Returns
// the pattern's id, 0 when the brush paints nothing.
unsigned WriteImagePattern(Output& out, Ids& ids, const KcPlImageBrush* brush,
                           const cairo_matrix_t& ctm)
{
    KcRdImageTile plan;
    if (!KcRdMakeImageTile(brush, &plan))
        return 0;
    cairo_matrix_t pixels_to_user = plan.user_to_pixels, to_device, from_device;
    bool ok = cairo_matrix_invert(&pixels_to_user) == CAIRO_STATUS_SUCCESS;
    cairo_matrix_multiply(&to_device, &pixels_to_user, &ctm);
    from_device = to_device;
    ok = ok && Invertible(to_device) && cairo_matrix_invert(&from_device) == CAIRO_STATUS_SUCCESS;
    const double tw = cairo_image_surface_get_width(plan.tile);
    const double th = cairo_image_surface_get_height(plan.tile);
    double x = 0, y = 0, w = tw, h = th;
    if (ok && !plan.repeats) {
        double x0 = 0, y0 = 0, x1 = tw, y1 = th;
        const double corners[4][2] = {{-1, -1},
                                      {ids.page_width + 1, -1},
                                      {-1, ids.page_height + 1},
                                      {ids.page_width + 1, ids.page_height + 1}};
        for (const auto& corner : corners) {
            double cx = corner[0], cy = corner[1];
            cairo_matrix_transform_point(&from_device, &cx, &cy);
            x0 = std::min(x0, cx);
            y0 = std::min(y0, cy);
            x1 = std::max(x1, cx);
            y1 = std::max(y1, cy);
        }
        x = std::floor(x0) - 1;
        y = std::floor(y0) - 1;
        w = std::ceil(x1) + 1 - x;
        h = std::ceil(y1) + 1 - y;
        ok = Finite(x) && Finite(y) && Finite(w) && Finite(h);
    }
    if (!ok) {
        cairo_surface_destroy(plan.tile);
        return 0;
    }
    const unsigned id = ++ids.images;
    out.Text("<pattern id=\"p");
    out.Number(id);
    out.Text("\" patternUnits=\"userSpaceOnUse\" x=\"");
    out.Precise(x);
    out.Text("\" y=\"");
    out.Precise(y);
    out.Text("\" width=\"");
    out.Precise(w);
    out.Text("\" height=\"");
    out.Precise(h);
    out.Char('"');
    Matrix(out, "patternTransform", to_device);
    // The content's origin is the tile's corner.
    out.Text("><image x=\"");
    out.Precise(-x);
    out.Text("\" y=\"");
    out.Precise(-y);
    out.Text("\" width=\"");
    out.Number(tw);
    out.Text("\" height=\"");
    out.Number(th);
    out.Text("\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,");
    Base64 encoder(out);
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(plan.tile, &Base64::Write, &encoder);
    encoder.Finish();
    cairo_surface_destroy(plan.tile);
    out.Text("\"/></pattern>\n");
    // A picture cairo could not encode leaves an empty pattern: nothing is painted.
    return status == CAIRO_STATUS_SUCCESS ? id : 0;
}

// The brush's paint under ctm (the shape's coordinates to the device), writing a gradient's
// definition first. A brush that gives cairo no pattern paints nothing.
SvgPaint PaintOf(Output& out, Ids& ids, const KcPlBrush* brush, const cairo_matrix_t& ctm)
{
    SvgPaint paint;
    if (!brush)
        return paint;
    const KcPlBrush::Type type = TypeOf(brush);
    if (type == KcPlBrush::SOLID_COLOR_BRUSH) {
        paint.color = static_cast<const KcPlSolidColorBrush*>(brush)->GetColor();
        return paint;
    }
    if (type == KcPlBrush::VERTEX_COLOR_BRUSH)
        return paint; // black, as the renderer paints text with them
    paint.none = true;
    if (type == KcPlBrush::IMAGE_BRUSH) {
        const auto key = std::make_tuple(static_cast<const void*>(brush), ctm.xx, ctm.yx, ctm.xy,
                                         ctm.yy, ctm.x0, ctm.y0);
        auto it = ids.image_patterns.find(key);
        if (it == ids.image_patterns.end())
            it = ids.image_patterns
                     .emplace(key, WriteImagePattern(
                                       out, ids, static_cast<const KcPlImageBrush*>(brush), ctm))
                     .first;
        paint.none = it->second == 0;
        paint.gradient = it->second;
        paint.kind = 'p';
        return paint;
    }
    const double opacity = KcRdBrushOpacity(brush);
    const auto* gradient_transform = type == KcPlBrush::LINEAR_GRADIENT_BRUSH
        ? static_cast<const KcPlLinearGradientBrush*>(brush)->GetTransform()
        : static_cast<const KcPlRadialGradientBrush*>(brush)->GetTransform();
    cairo_matrix_t brush_matrix;
    cairo_matrix_init_identity(&brush_matrix);
    if (gradient_transform)
        brush_matrix = MatrixOfNine(*gradient_transform);
    if (!(opacity > 0) || !Invertible(brush_matrix))
        return paint;
    cairo_matrix_t to_device;
    cairo_matrix_multiply(&to_device, &brush_matrix, &ctm);
    const unsigned id = ++ids.gradients;
    if (type == KcPlBrush::LINEAR_GRADIENT_BRUSH) {
        const auto* linear = static_cast<const KcPlLinearGradientBrush*>(brush);
        const double* s = *linear->GetStartPoint();
        const double* e = *linear->GetEndPoint();
        if (!Finite(s[0]) || !Finite(s[1]) || !Finite(e[0]) || !Finite(e[1]) ||
            !linear->GetOffsetColors() || linear->GetOffsetColors()->GetCount() <= 0)
            return paint;
        out.Text("<linearGradient id=\"g");
        out.Number(id);
        out.Text("\" gradientUnits=\"userSpaceOnUse\" x1=\"");
        out.Precise(s[0]);
        out.Text("\" y1=\"");
        out.Precise(s[1]);
        out.Text("\" x2=\"");
        out.Precise(e[0]);
        out.Text("\" y2=\"");
        out.Precise(e[1]);
        out.Text("\" spreadMethod=\"");
        out.Text(SpreadOf(linear->GetSpreadMethod()));
        out.Char('"');
        Matrix(out, "gradientTransform", to_device);
        out.Char('>');
        const bool stops = WriteStops(out, linear->GetOffsetColors(), opacity);
        out.Text("</linearGradient>\n");
        if (!stops)
            return paint;
    } else if (type == KcPlBrush::RADIAL_GRADIENT_BRUSH) {
        const auto* radial = static_cast<const KcPlRadialGradientBrush*>(brush);
        double fx, fy;
        if (!RadialPlan(radial, &fx, &fy) || !radial->GetOffsetColors() ||
            radial->GetOffsetColors()->GetCount() <= 0)
            return paint;
        const double* c = *radial->GetCenterPoint();
        cairo_matrix_t from_unit, m;
        cairo_matrix_init(&from_unit, radial->GetMajorRadius(), 0, 0, radial->GetMinorRadius(),
                          c[0], c[1]);
        cairo_matrix_multiply(&m, &from_unit, &to_device);
        out.Text("<radialGradient id=\"g");
        out.Number(id);
        out.Text("\" gradientUnits=\"userSpaceOnUse\" cx=\"0\" cy=\"0\" r=\"1\" fx=\"");
        out.Precise(fx);
        out.Text("\" fy=\"");
        out.Precise(fy);
        out.Text("\" spreadMethod=\"");
        out.Text(SpreadOf(radial->GetSpreadMethod()));
        out.Char('"');
        Matrix(out, "gradientTransform", m);
        out.Char('>');
        const bool stops = WriteStops(out, radial->GetOffsetColors(), opacity);
        out.Text("</radialGradient>\n");
        if (!stops)
            return paint;
    } else {
        return paint;
    }
    paint.none = false;
    paint.gradient = id;
    return paint;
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
    ShapeWriter(Output& out, Ids& ids, const KcRdCachedGeometry& cache, const cairo_matrix_t& ctm,
                const KcPlPathFigureAppearance& appearance)
        : m_out(out), m_ids(ids), m_cache(cache), m_flat(cache.GetFlatFigures()), m_ctm(ctm),
          m_appearance(appearance), m_style(*appearance.GetPathStyle())
    {
    }

    bool Write()
    {
        const KcPlBrush* fill = m_style.GetFill();
        // Triangle lists without a fill but with colours are shaded by cairo's meshes.
        if (m_flat.triangles.size() >= 3 && !fill && !m_flat.colors.empty())
            return false;
        if (fill && (!m_flat.fill_runs.empty() || m_flat.triangles.size() >= 3)) {
            const SvgPaint paint = PaintOf(m_out, m_ids, fill, m_ctm);
            if (!paint.none && !m_flat.fill_runs.empty())
                FillAreas(paint, fill->IsTransparent());
            if (!paint.none && m_flat.triangles.size() >= 3)
                FillTriangles(paint);
        }
        if (const KcPlStroke* stroke = m_style.GetStroke())
            Stroke(*stroke);
        Marks();
        return true;
    }

private:
    void Open(const SvgPaint& paint, const char* rule)
    {
        m_out.Text("<path");
        Paint(m_out, "fill", paint);
        if (rule) {
            m_out.Text(" fill-rule=\"");
            m_out.Text(rule);
            m_out.Char('"');
        }
    }
    void Close() { m_out.Text("/>\n"); }

    void FillAreas(const SvgPaint& color, bool see_through)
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
        const std::vector<std::pair<size_t, size_t>> figures =
            m_flat.FillFigureRanges(runs.size());
        if (figures.size() > 1 && color.gradient) {
            GradientUnion(color, figures);
            return;
        }
        const bool group = figures.size() > 1 && see_through;
        SvgPaint paint = color;
        if (group) {
            m_out.Text("<g opacity=\"");
            m_out.Number(color.color.Alpha() / 255.0);
            m_out.Text("\">\n");
            paint.color = KcPlColor(color.color.Red(), color.color.Green(), color.color.Blue(), 255);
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

    // A gradient over the union of figures each filled under the non-zero rule: the union is a
    // clip path of one child per figure, the gradient a rectangle about them.
    void GradientUnion(const SvgPaint& paint, const std::vector<std::pair<size_t, size_t>>& figures)
    {
        const std::vector<KcRdRun>& runs = m_flat.fill_runs;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        const uint64_t size = m_flat.points.size();
        for (const KcRdRun& run : runs) {
            if (uint64_t(run.first) + run.count > size)
                continue;
            for (uint32_t i = 0; i < run.count; ++i) {
                double x = m_flat.points[run.first + i].x, y = m_flat.points[run.first + i].y;
                cairo_matrix_transform_point(&m_ctm, &x, &y);
                if (!Finite(x) || !Finite(y))
                    continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
        if (!(x0 <= x1 && y0 <= y1))
            return;
        // Far off the page nothing more than the page is needed.
        constexpr double kFar = 1e7;
        x0 = std::max(std::floor(x0) - 1, -kFar);
        y0 = std::max(std::floor(y0) - 1, -kFar);
        x1 = std::min(std::ceil(x1) + 1, kFar);
        y1 = std::min(std::ceil(y1) + 1, kFar);
        const unsigned id = ++m_ids.clips;
        m_out.Text("<clipPath id=\"c");
        m_out.Number(id);
        m_out.Text("\">");
        for (const auto& figure : figures) {
            m_out.Text("<path");
            PathData d(m_out, m_ctm);
            d.Begin();
            AppendRuns(d, m_flat.points, runs.data() + figure.first,
                       figure.second - figure.first, true);
            d.End();
            m_out.Text("/>");
        }
        m_out.Text("</clipPath>\n<rect x=\"");
        m_out.Number(x0);
        m_out.Text("\" y=\"");
        m_out.Number(y0);
        m_out.Text("\" width=\"");
        m_out.Number(x1 - x0);
        m_out.Text("\" height=\"");
        m_out.Number(y1 - y0);
        m_out.Char('"');
        Paint(m_out, "fill", paint);
        m_out.Text(" clip-path=\"url(#c");
        m_out.Number(id);
        m_out.Text(")\"/>\n");
    }

    void FillTriangles(const SvgPaint& color)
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
        const bool lines = m_cache.GetPlainStroke() ? !m_flat.stroke_runs.empty()
                                                    : !m_cache.GetStrokePolygons().runs.empty();
        if (!lines)
            return;
        const SvgPaint color = PaintOf(m_out, m_ids, stroke.GetBrush(), m_ctm);
        if (color.none)
            return;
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
        const SvgPaint paint = PaintOf(m_out, m_ids, brush, m_ctm);
        if (paint.none)
            return;
        Open(paint, nullptr);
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
    Ids& m_ids;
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
             "<svg xmlns=\"http://www.w3.org/2000/svg\" "
             "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"");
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

// The glyph outlines of a text shape's runs, as cairo draws them for the PNG (its curves
// kept), in the device's coordinates. A scratch context makes the path: on an unbounded
// recording surface, since cairo leaves out glyphs that fall outside a bounded one.
class TextWriter {
public:
    TextWriter() : m_surface(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr)) {}
    ~TextWriter() { cairo_surface_destroy(m_surface); }

    // Writes nothing when cairo cannot make the path (memory), as the PNG then shows nothing.
    void Write(Output& out, Ids& ids, const std::vector<KcRdTextRun>& runs,
               const cairo_matrix_t& ctm, const KcPlBrush* fill)
    {
        cairo_t* cr = cairo_create(m_surface);
        cairo_set_matrix(cr, &ctm);
        for (const KcRdTextRun& run : runs) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, run.matrix[0], run.matrix[1], run.matrix[2], run.matrix[3],
                              run.matrix[4], run.matrix[5]);
            if (run.face && Invertible(m))
                KcRdAppendGlyphPath(cr, run);
        }
        cairo_identity_matrix(cr);
        cairo_path_t* path = cairo_copy_path(cr);
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && path &&
                        path->status == CAIRO_STATUS_SUCCESS;
        if (ok && path->num_data > 0) {
            const SvgPaint paint = PaintOf(out, ids, fill, ctm);
            if (!paint.none) {
                out.Text("<path");
                Paint(out, "fill", paint);
                cairo_matrix_t identity;
                cairo_matrix_init_identity(&identity);
                PathData d(out, identity);
                d.Begin();
                for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
                    const cairo_path_data_t* p = &path->data[i];
                    switch (p->header.type) {
                    case CAIRO_PATH_MOVE_TO: d.MoveTo(p[1].point.x, p[1].point.y); break;
                    case CAIRO_PATH_LINE_TO: d.LineTo(p[1].point.x, p[1].point.y); break;
                    case CAIRO_PATH_CURVE_TO:
                        d.CurveTo(p[1].point.x, p[1].point.y, p[2].point.x, p[2].point.y,
                                  p[3].point.x, p[3].point.y);
                        break;
                    case CAIRO_PATH_CLOSE_PATH: d.Close(); break;
                    }
                }
                d.End();
                out.Text("/>\n");
            }
        }
        if (path)
            cairo_path_destroy(path);
        cairo_destroy(cr);
    }

private:
    cairo_surface_t* m_surface;
};

// Clip paths, each written once before its first use: a clip's figures under a transform.
class Clips {
public:
    Clips(Output& out, Ids& ids, unsigned int lod) : m_out(out), m_ids(ids), m_lod(lod) {}

    // The id of the clip path of the figures' area under the non-zero rule (0: an absent or
    // empty list, which clips nothing); false when nothing of the area is left to draw in.
    bool Find(const KcURefPtrVector<KcPlPathFigure>* figures, const cairo_matrix_t& ctm,
              unsigned* id)
    {
        *id = 0;
        if (!figures || figures->Empty())
            return true;
        const Key key(figures, ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0);
        auto it = m_known.find(key);
        if (it == m_known.end())
            it = m_known.emplace(key, Write(*figures, ctm)).first;
        *id = it->second;
        return *id != 0;
    }

private:
    unsigned Write(const KcURefPtrVector<KcPlPathFigure>& figures, const cairo_matrix_t& ctm)
    {
        KcRdFlatFigures flat;
        if (!KcRdFlattenFigures(figures, m_lod, &flat))
            return 0;
        // Figures that are not marked filled still bound the clip with their outlines.
        const std::vector<KcRdRun>& runs =
            flat.fill_runs.empty() ? flat.stroke_runs : flat.fill_runs;
        if (runs.empty())
            return 0;
        const unsigned id = ++m_ids.clips;
        m_out.Text("<clipPath id=\"c");
        m_out.Number(id);
        m_out.Text("\"><path");
        PathData d(m_out, ctm);
        d.Begin();
        AppendRuns(d, flat.points, runs.data(), runs.size(), true);
        d.End();
        m_out.Text("/></clipPath>\n");
        return id;
    }

    typedef std::tuple<const void*, double, double, double, double, double, double> Key;
    Output& m_out;
    Ids& m_ids;
    unsigned int m_lod;
    std::map<Key, unsigned> m_known;
};

// One shape as the cairo renderer paints it: its clips (viewport, canvas, style) as nested
// groups, its opacity as a group's, then its paths (from the cache) or text (its runs). False
// when something turns out not to be drawn here (see ShapeWriter::Write).
bool WriteShape(Output& out, Ids& ids, Clips& clips, TextWriter& text_writer,
                const KcPlCoreShape* shape, const KcPlCoreShapeRepresentation* representation,
                const KcRdCachedGeometry* cache, const std::vector<KcRdTextRun>& runs,
                const cairo_matrix_t& page_matrix, KcRdRenderReport& report)
{
    const KcRdShapeStyles styles = KcRdStylesOf(*representation);
    const bool text = styles.text;
    if (!styles.path_appearance && !styles.text_appearance)
        return true;
    const KcPlViewportStyle* viewport = styles.viewport;
    const KcPlCanvasStyle* canvas = styles.canvas;
    const KcPlPathStyle* path_style = styles.path_style;
    const KcPlTextStyle* text_style = styles.text_style;
    if (!path_style && !text_style)
        return true;

    const double opacity = styles.Opacity();
    if (!(opacity > 0))
        return true;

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
    if (!Invertible(world_matrix) || !Invertible(to_page) || !Invertible(shape_matrix) ||
        !Invertible(ctm))
        return true;

    // The clips in the order the renderer applies them, each in its own coordinates: the
    // viewport's in the world's, the canvas's in the canvas's (the shape's with the style's own
    // transform undone), the style's in the shape's.
    unsigned ids_of_clips[3] = {0, 0, 0};
    if (!clips.Find(viewport ? viewport->GetClipGeometry() : nullptr, to_page, &ids_of_clips[0]))
        return true;
    if (canvas && canvas->GetClipGeometry() && !canvas->GetClipGeometry()->Empty()) {
        const double(*style_transform)[9] =
            path_style ? path_style->GetTransform() : text_style->GetTransform();
        cairo_matrix_t from_canvas;
        cairo_matrix_init_identity(&from_canvas);
        if (style_transform)
            from_canvas = MatrixOfNine(*style_transform);
        if (cairo_matrix_invert(&from_canvas) != CAIRO_STATUS_SUCCESS || !Invertible(from_canvas))
            return true;
        cairo_matrix_t canvas_ctm;
        cairo_matrix_multiply(&canvas_ctm, &from_canvas, &ctm);
        if (!Invertible(canvas_ctm) ||
            !clips.Find(canvas->GetClipGeometry(), canvas_ctm, &ids_of_clips[1]))
            return true;
    }
    if (!clips.Find(path_style ? path_style->GetClipGeometry() : text_style->GetClipGeometry(), ctm,
                    &ids_of_clips[2]))
        return true;

    int groups = 0;
    for (unsigned id : ids_of_clips) {
        if (!id)
            continue;
        out.Text("<g clip-path=\"url(#c");
        out.Number(id);
        out.Text(")\">\n");
        ++groups;
    }
    if (opacity < 1) {
        out.Text("<g opacity=\"");
        out.Number(opacity);
        out.Text("\">\n");
        ++groups;
    }
    ++report.shapes_painted;
    bool ok = true;
    if (text)
        text_writer.Write(out, ids, runs, ctm, text_style->GetFill());
    else if (cache)
        ok = ShapeWriter(out, ids, *cache, ctm, *styles.path_appearance).Write();
    while (groups-- > 0)
        out.Text("</g>\n");
    return ok;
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
    Ids ids;
    ids.page_width = page.width * scale;
    ids.page_height = page.height * scale;
    Clips clips(out, ids, tesselator.GetLod());
    TextWriter text_writer;
    std::vector<KcRdTextRun> runs;
    for (int i = 0; draw && i < total && !out.IsError(); ++i) {
        const KcPlCoreShape* shape = sheet.shapes[i];
        // Representations are never const objects: drawing builds their caches.
        auto* representation =
            const_cast<KcPlCoreShapeRepresentation*>(RepresentationOf(shape));
        if (representation) {
            auto* cache = dynamic_cast<KcRdCachedGeometry*>(representation->EditCachedGeometry());
            const bool built =
                cache && cache->IsValid() && cache->GetLod() == tesselator.GetLod();
            const auto* text = dynamic_cast<const KcPlCoreShapeText*>(representation);
            // Text needs only its layout: the triangles a cache holds for its glyphs would
            // take most of the page's time.
            runs.clear();
            try {
                if (text && built)
                    runs = cache->GetTextRuns();
                else if (text)
                    KcRdLayoutText(text, &runs);
            } catch (const std::bad_alloc&) {
                runs.clear(); // drawn as the PNG draws text it cannot lay out: not at all
            }
            if (!text && !built) {
                tesselator.Tessellate(representation);
                cache = dynamic_cast<KcRdCachedGeometry*>(representation->EditCachedGeometry());
            }
            const bool usable = text || (cache && cache->IsValid());
            if (usable && !WriteShape(out, ids, clips, text_writer, shape, representation,
                                      text ? nullptr : cache, runs, page_matrix, report)) {
                file.Discard();
                return KcRdSvgResult::NOT_STREAMABLE;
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
