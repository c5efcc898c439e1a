#pragma once
// Sheets streamed in code for the renderer's tests: paths, canvases, viewports and texts on a
// paper of pixels, drawn, and probed pixel by pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "KcPlTestUtil.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdTesselator.h"
#include "kcutil/KcUError.h"

namespace kcrd_sheet {

constexpr double kPi = 3.14159265358979323846;

inline std::string TempPath(const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// Straight RGBA of a pixel.
struct Rgba {
    int r, g, b, a;
};

inline ::std::ostream& operator<<(::std::ostream& out, const Rgba& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// The pixel under page point (x, y) of a page in pixel units, y up.
inline Rgba Probe(cairo_surface_t* image, double x, double y)
{
    cairo_surface_flush(image);
    const int h = cairo_image_surface_get_height(image);
    const int col = int(std::floor(x));
    const int row = int(std::floor(h - y));
    if (col < 0 || row < 0 || col >= cairo_image_surface_get_width(image) || row >= h)
        return Rgba{-1, -1, -1, -1};
    const uint32_t p =
        reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                          size_t(row) * cairo_image_surface_get_stride(image))[col];
    const int a = int(p >> 24);
    auto un = [a](uint32_t v) { return a ? int((v * 255 + a / 2) / a) : 0; };
    return Rgba{un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), a};
}

inline bool Near(const Rgba& c, const Rgba& want, int tolerance = 8)
{
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance && std::abs(c.a - want.a) <= tolerance;
}

#define EXPECT_COLOR(image, x, y, ...)                                                             \
    do {                                                                                           \
        const ::kcrd_sheet::Rgba got_ = ::kcrd_sheet::Probe(image, x, y);                          \
        const ::kcrd_sheet::Rgba want_ = ::kcrd_sheet::Rgba __VA_ARGS__;                           \
        EXPECT_TRUE(::kcrd_sheet::Near(got_, want_))                                               \
            << "at (" << (x) << ", " << (y) << "): " << got_ << ", expected " << want_;            \
    } while (0)

inline const Rgba kWhite{255, 255, 255, 255};
inline const Rgba kRed{255, 0, 0, 255};
inline const Rgba kGreen{0, 255, 0, 255};
inline const Rgba kBlue{0, 0, 255, 255};
inline const Rgba kBlack{0, 0, 0, 255};

// Owns a cairo surface for a test.
struct Image {
    cairo_surface_t* surface = nullptr;
    explicit Image(cairo_surface_t* s) : surface(s) {}
    ~Image()
    {
        if (surface)
            cairo_surface_destroy(surface);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

inline std::vector<double> Rect(double x0, double y0, double x1, double y1)
{
    return {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
}

inline std::vector<double> Reversed(const std::vector<double>& xy)
{
    std::vector<double> out;
    for (size_t i = xy.size(); i >= 2; i -= 2) {
        out.push_back(xy[i - 2]);
        out.push_back(xy[i - 1]);
    }
    return out;
}

inline KcPlSolidColorBrush* Solid(const Rgba& c)
{
    auto* brush = new KcPlSolidColorBrush();
    brush->SetColor(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                    static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.a));
    return brush;
}

inline KcPlPathFigureStyle* FigureStyle(bool closed, bool filled)
{
    auto* style = new KcPlPathFigureStyle();
    style->SetIsClosed(closed);
    style->SetIsFilled(filled);
    return style;
}

// One figure of one point segment.
enum Kind { POLYLINE, MARKS, TRIANGLES };
inline KcPlPathFigure* Figure(const std::vector<double>& xy, Kind kind = POLYLINE,
                              bool closed = true, bool filled = true,
                              const std::vector<Rgba>* colors = nullptr)
{
    KcPlSegmentOfPoints::ColorList list;
    if (colors)
        for (const Rgba& c : *colors)
            list.push_back(
                KcPlColor(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                          static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.a)));
    auto* figure = new KcPlPathFigure(FigureStyle(closed, filled));
    const KcPlSegmentOfPoints::ColorList* given = colors ? &list : nullptr;
    KcPlSegment* segment =
        kind == POLYLINE
            ? static_cast<KcPlSegment*>(new KcPlPolyLineSegment(true, xy.data(), xy.size(), given))
        : kind == MARKS
            ? static_cast<KcPlSegment*>(new KcPlPointListSegment(true, xy.data(), xy.size(), given))
            : static_cast<KcPlSegment*>(new KcPlPolyTriangle(true, xy.data(), xy.size(), given));
    figure->AddSegment(segment);
    return figure;
}

inline KcPlPathStyle* PathStyle(KcPlBrush* fill, KcPlStroke* stroke = nullptr)
{
    auto* style = new KcPlPathStyle();
    style->SetFill(fill);
    style->SetStroke(stroke);
    return style;
}

inline KcPlStroke* Stroke(KcPlBrush* brush, double width)
{
    auto* stroke = new KcPlStroke();
    stroke->SetBrush(brush);
    stroke->SetConsistentThickness(width);
    return stroke;
}

inline KcPlCanvasStyle* Canvas(double opacity = 1.0, const std::vector<double>* clip = nullptr,
                               double* transform = nullptr)
{
    auto* canvas = new KcPlCanvasStyle();
    canvas->SetAntiAliasEdges(true);
    canvas->SetOpacityFactor(opacity);
    if (transform)
        canvas->SetTransform(transform);
    if (clip) {
        KcPlPathFigureList figures;
        figures.PushBack(Figure(*clip));
        canvas->SetClipGeometry(figures);
    }
    return canvas;
}

// Streams paths into core shapes on a paper of pixels (one unit a pixel at 96 dpi). The styles
// are held until the builder goes, since the stream keeps only plain pointers to them.
class Drawing {
public:
    explicit Drawing(double width = 100, double height = 100, bool paper = true)
        : m_stream(new KcPlStream())
    {
        if (paper) {
            m_sheet.paper = new KcPlPaperStyle();
            m_sheet.paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
            double size[2] = {width, height};
            m_sheet.paper->SetSize(size);
        }
        m_stream->Begin();
    }

    template <class T>
    T* Hold(T* node)
    {
        m_held.PushBack(node);
        return node;
    }

    void FillRule(KtPlotPathFillRule rule)
    {
        auto* style = Hold(new KcPlPathStreamStyle());
        style->SetFillRule(rule);
        m_stream->SetPathStreamStyle(style);
    }
    void CanvasBegin(KcPlCanvasStyle* canvas) { m_stream->CanvasBegin(Hold(canvas)); }
    void CanvasEnd() { m_stream->CanvasEnd(); }
    void ViewportBegin(KcPlViewportStyle* viewport) { m_stream->ViewportBegin(Hold(viewport)); }
    void ViewportEnd() { m_stream->ViewportEnd(); }

    void Path(KcPlPathStyle* style, std::initializer_list<KcPlPathFigure*> figures)
    {
        m_stream->PathBegin(Hold(style));
        KcPlPathFigureList list;
        for (KcPlPathFigure* figure : figures)
            list.PushBack(figure);
        m_stream->SetPathFigures(list);
        m_stream->PathEnd();
    }
    void Fill(KcPlBrush* brush, const std::vector<double>& xy)
    {
        Path(PathStyle(brush), {Figure(xy)});
    }

    void Text(KcPlTextStyle* text, KcPlFontStyle* font, const char16_t* line, double x, double y)
    {
        m_stream->TextBegin(Hold(font), Hold(text));
        double at[2] = {x, y};
        m_stream->AddText(KcUWideString(line), at);
        m_stream->TextEnd();
    }

    // The finished sheet (streaming ends at the first call).
    KcRdSheet& Sheet()
    {
        if (m_stream.GetPtr()) {
            m_stream->End();
            KcURefPtrVector<KcPlCoreShape>& shapes = m_stream->GetCoreShapes();
            for (int i = 0; i < shapes.Size(); ++i)
                m_sheet.shapes.PushBack(shapes[i]);
            m_stream = nullptr;
        }
        return m_sheet;
    }
    // The finished drawing moved into a resource (for a geometry brush's tile).
    KcPlResource* Resource()
    {
        auto* resource = new KcPlResource();
        m_stream->End();
        resource->AddGeometry(m_stream.GetPtr());
        m_stream = nullptr;
        return resource;
    }

    cairo_surface_t* Render(double dpi = 96.0)
    {
        KcRdRenderOptions options;
        options.dpi = dpi;
        std::string error;
        cairo_surface_t* image = KcRdRenderImage(Sheet(), options, &error);
        EXPECT_NE(image, nullptr) << error;
        return image;
    }

private:
    KcURefPtrVector<KcOglNode> m_held;
    KcUAutoRefPtr<KcPlStream> m_stream;
    KcRdSheet m_sheet;
};

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture() { KcUError::SetLogSink(&LogCapture::Sink, this, &m_old, &m_old_context); }
    ~LogCapture() { KcUError::SetLogSink(m_old, m_old_context); }
    std::string text;

private:
    static void Sink(const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->text += std::string(message) + "\n";
    }
    KcULogSink m_old = nullptr;
    void* m_old_context = nullptr;
};

} // namespace kcrd_sheet

// Starts what streaming sheets needs besides the library; uninstalls any tessellator the test
// installed.
class KcRdSheetTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlColor::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlStream::Initialise();
        KcPlEmbeddedFontImp::Initialise();
    }
    void TearDown() override
    {
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlEmbeddedFontImp::Terminate();
        KcPlStream::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlColor::Terminate();
        KcPlTest::TearDown();
    }
};
