#include "KcPlToolDemo.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>
#include "kcogl/KcOglImage.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Searched in this order: the smaller files first, since the whole file travels in the sheet.
const char* const kFontDirectory = "/usr/share/fonts/truetype/dejavu/";
struct FontFile {
    const char* name;
    const char16_t* family;
};
const FontFile kFontFiles[] = {{"DejaVuSansMono.ttf", u"DejaVu Sans Mono"},
                               {"DejaVuSerif.ttf", u"DejaVu Serif"},
                               {"DejaVuSans.ttf", u"DejaVu Sans"}};

// The family a document would name the font by: the file's, for the files searched.
KcUWideString FamilyOf(const std::string& path)
{
    for (const FontFile& file : kFontFiles) {
        const std::string name = file.name;
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0)
            return KcUWideString(file.family);
    }
    return KcUWideString(u"DejaVu");
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char block[65536];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + count);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

typedef std::vector<double> Coords;

// A point on a circle: the corners of stars and polygons.
void PushPolar(Coords* xy, double cx, double cy, double r, double angle)
{
    xy->push_back(cx + r * std::cos(angle));
    xy->push_back(cy + r * std::sin(angle));
}

Coords Rectangle(double x0, double y0, double x1, double y1)
{
    return {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
}

// The nine-double matrix of a rotation by angle about (px, py).
void RotationAbout(double angle, double px, double py, double (&m)[9])
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double values[9] = {c, s, 0, -s, c, 0, px - (c * px - s * py), py - (s * px + c * py), 1};
    for (int i = 0; i < 9; ++i)
        m[i] = values[i];
}

// Streams the sheet. Everything the builder makes is held in one list until the sheet is done:
// the plot stream keeps its current styles as plain pointers, and the style cache may exchange
// a node the builder made for an equal one it already holds.
class SheetBuilder {
public:
    bool Build(const std::string& font_file, KcPlToolSheet* sheet);

private:
    template <class T, class... Args>
    T* New(Args&&... args)
    {
        T* node = new T(static_cast<Args&&>(args)...);
        if (node && !m_held.PushBack(node)) {
            node->Ref();
            node->Unref();
            node = nullptr;
        }
        if (!node)
            m_short = true;
        return node;
    }

    // Setters keep the old value when memory runs out: each one that matters is checked, and
    // one that did not take fails the sheet.
    void Took(bool taken)
    {
        if (!taken)
            m_short = true;
    }

    KcPlSolidColorBrush* Solid(unsigned char r, unsigned char g, unsigned char b,
                               unsigned char a = 255);
    // Dashed when asked: 3 on, 1.5 off, 0.5 on, 1.5 off.
    KcPlStroke* Stroke(KcPlBrush* brush, double thickness, bool dashed);
    KcPlPathStyle* PathStyle(KcPlBrush* fill, KcPlStroke* stroke);
    KcPlPathFigureStyle* FigureStyle(bool closed, bool filled);
    // One closed rectangle figure, appended.
    bool AddRectangleFigure(double x0, double y0, double x1, double y1, KcPlPathFigureList* list);
    KcPlCanvasStyle* Canvas(const double* matrix, double x0, double y0, double x1, double y1);

    // One point segment of the kind, with a colour before each point when colours are given.
    static void Points(KcPlGeometryStream& g, KcPlSegment::SegmentType kind, bool stroked,
                       const Coords& xy, const std::vector<KcPlColor>* colors = nullptr);
    // One figure holding one point segment.
    bool Figure(KcPlGeometryStream& g, bool closed, bool filled, KcPlSegment::SegmentType kind,
                const Coords& xy, const std::vector<KcPlColor>* colors = nullptr);

    // Streams one path: the figures the callback builds become its core shapes.
    template <class Build>
    bool Path(KcPlPathStyle* style, bool vertex_colors, Build&& build)
    {
        if (!style)
            return false;
        m_stream->PathBegin(style);
        KcPlGeometryStream geometry(vertex_colors);
        geometry.Begin(m_stream_style);
        const bool built = build(geometry);
        geometry.End();
        m_stream->SetPathFigures(geometry.GetPathFigures());
        m_stream->PathEnd();
        ++m_paths;
        return built && Whole(geometry);
    }

    // A stream that dropped anything fails the sheet, naming the call.
    bool Whole(const KcPlGeometryStream& geometry)
    {
        if (geometry.IsError() && m_failure.empty())
            m_failure = std::string("KcPlGeometryStream::") + geometry.GetErrorCall();
        return !geometry.IsError();
    }
    bool Whole(const KcPlStream& stream)
    {
        if (stream.IsError() && m_failure.empty())
            m_failure = std::string("KcPlStream::") + stream.GetErrorCall();
        return !stream.IsError();
    }

public:
    // The call in which memory ran out, when a stream said so.
    const std::string& GetFailure() const { return m_failure; }

private:

    bool Text(KcPlFontStyle* font, KcPlTextStyle* style, const char16_t* const* lines,
              int count, const double* bounded);

    bool BuildTile(KcPlResource* tile);
    bool BuildSheet(KcPlEmbeddedFont* font, const KcUWideString& family);

    KcURefPtrVector<KcOglNode> m_held;
    KcPlResource* m_tile = nullptr;
    KcPlStream* m_stream = nullptr;
    KcPlPathStreamStyle* m_stream_style = nullptr;
    int m_paths = 0;
    int m_texts = 0;
    std::string m_failure;
    bool m_short = false;
};

KcPlSolidColorBrush* SheetBuilder::Solid(unsigned char r, unsigned char g, unsigned char b,
                                         unsigned char a)
{
    KcPlSolidColorBrush* brush = New<KcPlSolidColorBrush>();
    if (brush)
        brush->SetColor(r, g, b, a);
    return brush;
}

KcPlStroke* SheetBuilder::Stroke(KcPlBrush* brush, double thickness, bool dashed)
{
    KcPlStroke* stroke = brush ? New<KcPlStroke>() : nullptr;
    if (!stroke)
        return nullptr;
    stroke->SetBrush(brush);
    stroke->SetConsistentThickness(thickness);
    stroke->SetJoinMiterLimit(4.0);
    if (dashed) {
        stroke->DashPatternBegin();
        stroke->DashPatternGapPair(3.0, 1.5);
        stroke->DashPatternGapPair(0.5, 1.5);
        stroke->DashPatternEnd();
        Took(stroke->GetDashPattern().GetNum() == 2);
    }
    return stroke;
}

KcPlPathStyle* SheetBuilder::PathStyle(KcPlBrush* fill, KcPlStroke* stroke)
{
    KcPlPathStyle* style = New<KcPlPathStyle>();
    if (style) {
        style->SetFill(fill);
        style->SetStroke(stroke);
    }
    return style;
}

KcPlPathFigureStyle* SheetBuilder::FigureStyle(bool closed, bool filled)
{
    KcPlPathFigureStyle* style = New<KcPlPathFigureStyle>();
    if (style) {
        style->SetIsClosed(closed);
        style->SetIsFilled(filled);
    }
    return style;
}

bool SheetBuilder::AddRectangleFigure(double x0, double y0, double x1, double y1,
                                      KcPlPathFigureList* list)
{
    const Coords xy = Rectangle(x0, y0, x1, y1);
    KcPlPathFigure* figure = New<KcPlPathFigure>(FigureStyle(true, true));
    KcPlPolyLineSegment* edge = New<KcPlPolyLineSegment>(false, xy.data(), xy.size(), nullptr);
    // A segment without room for its points is made empty.
    return figure && edge && edge->GetPoints().GetNum() == xy.size() / 2 && figure->GetStyle() &&
           figure->AddSegment(edge) && list->PushBack(figure);
}

KcPlCanvasStyle* SheetBuilder::Canvas(const double* matrix, double x0, double y0, double x1,
                                      double y1)
{
    KcPlCanvasStyle* canvas = New<KcPlCanvasStyle>();
    KcPlPathFigureList clip;
    if (!canvas || !AddRectangleFigure(x0, y0, x1, y1, &clip))
        return nullptr;
    canvas->SetAntiAliasEdges(true);
    if (matrix) {
        canvas->SetTransform(const_cast<double*>(matrix));
        Took(canvas->GetTransform() != nullptr);
    }
    canvas->SetClipGeometry(clip);
    return canvas->GetClipGeometry() ? canvas : nullptr;
}

void SheetBuilder::Points(KcPlGeometryStream& g, KcPlSegment::SegmentType kind, bool stroked,
                          const Coords& xy, const std::vector<KcPlColor>* colors)
{
    typedef void (KcPlGeometryStream::*PointFn)(double* const);
    PointFn point = nullptr;
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT:
        g.PointListSegmentBegin(stroked);
        point = &KcPlGeometryStream::PointListSegmentPoint;
        break;
    case KcPlSegment::POLY_LINE_SEGMENT:
        g.PolyLineSegmentBegin(stroked);
        point = &KcPlGeometryStream::PolyLineSegmentPoint;
        break;
    case KcPlSegment::POLY_BEZIER_SEGMENT:
        g.PolyBezierSegmentBegin(stroked);
        point = &KcPlGeometryStream::PolyBezierSegmentPoint;
        break;
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
        g.PolyQuadraticBezierSegmentBegin(stroked);
        point = &KcPlGeometryStream::PolyQuadraticBezierSegmentPoint;
        break;
    case KcPlSegment::POLY_TRIANGLE_SEGMENT:
        g.PolyTriangleSegmentBegin();
        point = &KcPlGeometryStream::PolyTriangleSegmentPoint;
        break;
    default:
        return;
    }
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        if (colors && i / 2 < colors->size()) {
            const KcPlColor& c = (*colors)[i / 2];
            g.Color(c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0, c.Alpha() / 255.0);
        }
        double p[2] = {xy[i], xy[i + 1]};
        (g.*point)(p);
    }
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT: g.PointListSegmentEnd(); break;
    case KcPlSegment::POLY_LINE_SEGMENT: g.PolyLineSegmentEnd(); break;
    case KcPlSegment::POLY_BEZIER_SEGMENT: g.PolyBezierSegmentEnd(); break;
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT: g.PolyQuadraticBezierSegmentEnd(); break;
    default: g.PolyTriangleSegmentEnd(); break;
    }
}

bool SheetBuilder::Figure(KcPlGeometryStream& g, bool closed, bool filled,
                          KcPlSegment::SegmentType kind, const Coords& xy,
                          const std::vector<KcPlColor>* colors)
{
    KcPlPathFigureStyle* style = FigureStyle(closed, filled);
    if (!style)
        return false;
    g.PathFigureBegin(style);
    Points(g, kind, true, xy, colors);
    g.PathFigureEnd();
    return true;
}

bool SheetBuilder::Text(KcPlFontStyle* font, KcPlTextStyle* style, const char16_t* const* lines,
                        int count, const double* bounded)
{
    if (!font || !style)
        return false;
    m_stream->TextBegin(font, style);
    for (int i = 0; i < count; ++i) {
        double at[2] = {0.0, 0.0 - 6.0 * i};
        m_stream->AddText(KcUWideString(lines[i]), at);
    }
    if (bounded) {
        double corners[8];
        for (int i = 0; i < 8; ++i)
            corners[i] = bounded[i];
        m_stream->AddBoundedText(KcUWideString(u"bounded: four corners"), corners);
    }
    m_stream->TextEnd();
    ++m_texts;
    return true;
}

// The tile of the geometry brush: a drawing of its own, streamed before the sheet, since
// destroying a stream empties the style cache.
bool SheetBuilder::BuildTile(KcPlResource* tile)
{
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
    KcPlPathStreamStyle* stream_style = New<KcPlPathStreamStyle>();
    KcPlCanvasStyle* canvas = Canvas(nullptr, 0, 0, 10, 10);
    if (stream.IsNull() || !stream_style || !canvas)
        return false;
    m_stream = stream.GetPtr();
    m_stream_style = stream_style;
    stream->SetPathStreamStyle(stream_style);
    stream->Begin();
    stream->CanvasBegin(canvas);
    const bool drawn = Path(PathStyle(Solid(40, 120, 200), Stroke(Solid(0, 0, 0), 0.2, false)),
                            false, [&](KcPlGeometryStream& g) {
                                KcPlPathFigureStyle* style = FigureStyle(true, true);
                                KcPlCircleSegment* dot = New<KcPlCircleSegment>();
                                if (!style || !dot)
                                    return false;
                                const double centre[2] = {5, 5};
                                dot->SetCenterPoint(centre);
                                dot->SetRadius(3);
                                g.PathFigureBegin(style);
                                g.CircleSegment(dot);
                                g.PathFigureEnd();
                                return Figure(g, true, false, KcPlSegment::POLY_LINE_SEGMENT,
                                              Rectangle(0, 0, 10, 10));
                            });
    stream->CanvasEnd();
    stream->End();
    const bool whole = Whole(*stream);
    tile->AddGeometry(stream.GetPtr());
    m_paths = 0;
    m_stream = nullptr;
    return drawn && whole && !m_short && !tile->GetGeometry().Empty();
}

bool SheetBuilder::BuildSheet(KcPlEmbeddedFont* font, const KcUWideString& family)
{
    KcPlStream* s = m_stream;
    // A viewport over the page, clipped to its margins, with a world transform that maps
    // millimetres to the page's units.
    KcPlViewportStyle* viewport = New<KcPlViewportStyle>();
    KcPlPathFigureList margins;
    if (!viewport || !AddRectangleFigure(5, 5, 292, 205, &margins))
        return false;
    double world[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    viewport->SetWorldTransform(world);
    viewport->SetClipGeometry(margins);
    Took(viewport->GetWorldTransform() && viewport->GetClipGeometry());

    const double to_a[9] = {1, 0, 0, 0, 1, 0, 20, 20, 1};
    double rotate_b[9];
    RotationAbout(kPi / 6, 65, 45, rotate_b);
    const double to_c[9] = {1.2, 0, 0, 0, 1.2, 0, 160, 20, 1};
    KcPlCanvasStyle* canvas_a = Canvas(to_a, 0, 0, 130, 90);
    KcPlCanvasStyle* canvas_b = Canvas(rotate_b, 20, 10, 110, 80);
    KcPlCanvasStyle* canvas_c = Canvas(to_c, 0, 0, 110, 150);
    if (!canvas_a || !canvas_b || !canvas_c)
        return false;
    canvas_b->SetOpacityFactor(0.9);

    bool ok = true;
    s->Begin();
    const double snaps[][2] = {{0, 0}, {297, 0}, {297, 210}, {0, 210}, {148.5, 105}};
    for (const auto& snap : snaps) {
        double xy[2] = {snap[0], snap[1]};
        s->SnapPoint(xy);
    }
    s->ViewportBegin(viewport);

    s->CanvasBegin(canvas_a);
    // Every point-segment kind but triangles, under a dashed outline.
    ok = ok && Path(PathStyle(Solid(200, 40, 40), Stroke(Solid(20, 20, 20), 0.5, true)), false,
                    [&](KcPlGeometryStream& g) {
                        Coords star;
                        for (int i = 0; i < 10; ++i)
                            PushPolar(&star, 25, 25, i % 2 ? 8 : 20, kPi * i / 5 - kPi / 2);
                        const Coords cubic = {50, 10, 60, 40, 80, -10, 90, 20, 95, 35, 105, 5,
                                              115, 25};
                        const Coords quadratic = {50, 50, 65, 80, 80, 50, 95, 20, 110, 50};
                        return Figure(g, true, true, KcPlSegment::POLY_LINE_SEGMENT, star) &&
                               Figure(g, false, false, KcPlSegment::POLY_BEZIER_SEGMENT,
                                      cubic) &&
                               Figure(g, false, false,
                                      KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, quadratic);
                    });
    // A polyline long enough to be cut into pieces.
    ok = ok && Path(PathStyle(nullptr, Stroke(Solid(30, 90, 200), 0.3, false)), false,
                    [&](KcPlGeometryStream& g) {
                        Coords wave;
                        for (int i = 0; i < 260; ++i) {
                            wave.push_back(i * 0.5);
                            wave.push_back(70 + 8 * std::sin(i * 0.12));
                        }
                        return Figure(g, false, false, KcPlSegment::POLY_LINE_SEGMENT, wave);
                    });
    // Loose points, with a stroke equal to the first path's: one node for both.
    ok = ok && Path(PathStyle(nullptr, Stroke(Solid(20, 20, 20), 0.5, true)), false,
                    [&](KcPlGeometryStream& g) {
                        Coords scatter;
                        for (int i = 0; i < 80; ++i) {
                            scatter.push_back(5 + (i * 37) % 120);
                            scatter.push_back(5 + (i * 53) % 80);
                        }
                        return Figure(g, false, false, KcPlSegment::POINT_LIST_SEGMENT, scatter);
                    });

    s->CanvasBegin(canvas_b);
    // The conic kinds with a linear gradient.
    KcPlLinearGradientBrush* linear = New<KcPlLinearGradientBrush>();
    KcPlRadialGradientBrush* radial = New<KcPlRadialGradientBrush>();
    if (!linear || !radial)
        return false;
    const double start[2] = {25, 30}, end[2] = {95, 60};
    linear->SetStartPoint(start);
    linear->SetEndPoint(end);
    linear->OffsetColorsBegin();
    linear->OffsetColor(0.0, 255, 220, 0, 255);
    linear->OffsetColor(0.5, 255, 120, 0, 255);
    linear->OffsetColor(1.0, 180, 0, 60, 255);
    linear->OffsetColorsEnd();
    Took(linear->GetOffsetColors() && linear->GetOffsetColors()->GetCount() == 3);
    ok = ok && Path(PathStyle(linear, Stroke(Solid(20, 20, 20), 0.5, true)), false,
                    [&](KcPlGeometryStream& g) {
                        KcPlPathFigureStyle* style = FigureStyle(true, true);
                        KcPlCircleSegment* circle = New<KcPlCircleSegment>();
                        KcPlEllipseSegment* ellipse = New<KcPlEllipseSegment>();
                        KcPlArcSegment* arc = New<KcPlArcSegment>();
                        if (!style || !circle || !ellipse || !arc)
                            return false;
                        const double c1[2] = {40, 45}, c2[2] = {75, 45}, c3[2] = {60, 20};
                        circle->SetCenterPoint(c1);
                        circle->SetRadius(12);
                        ellipse->SetCenterPoint(c2);
                        ellipse->SetMajorRadius(15);
                        ellipse->SetMinorRadius(8);
                        ellipse->SetRotationRadian(0.3);
                        arc->SetCenterPoint(c3);
                        arc->SetMajorRadius(10);
                        arc->SetMinorRadius(6);
                        arc->SetStartRadian(0);
                        arc->SetEndRadian(3 * kPi / 4);
                        g.PathFigureBegin(style);
                        g.CircleSegment(circle);
                        g.EllipseSegment(ellipse);
                        g.PathFigureEnd();
                        KcPlPathFigureStyle* open = FigureStyle(false, false);
                        if (!open)
                            return false;
                        g.PathFigureBegin(open);
                        g.ArcSegment(arc);
                        g.PathFigureEnd();
                        return true;
                    });
    const double centre[2] = {95, 65}, origin[2] = {92, 62};
    radial->SetCenterPoint(centre);
    radial->SetGradientOriginPoint(origin);
    radial->SetMajorRadius(10);
    radial->SetMinorRadius(6);
    radial->OffsetColorsBegin();
    radial->OffsetColor(0.0, 255, 255, 255, 255);
    radial->OffsetColor(1.0, 60, 160, 60, 255);
    radial->OffsetColorsEnd();
    Took(radial->GetOffsetColors() && radial->GetOffsetColors()->GetCount() == 2);
    ok = ok && Path(PathStyle(radial, nullptr), false, [&](KcPlGeometryStream& g) {
             KcPlPathFigureStyle* style = FigureStyle(true, true);
             KcPlEllipseSegment* ellipse = New<KcPlEllipseSegment>();
             if (!style || !ellipse)
                 return false;
             ellipse->SetCenterPoint(centre);
             ellipse->SetMajorRadius(10);
             ellipse->SetMinorRadius(6);
             g.PathFigureBegin(style);
             g.EllipseSegment(ellipse);
             g.PathFigureEnd();
             return true;
         });
    // Painted by their point colours: triangles, one of them see-through, and a line whose
    // colours fade out; the line is cut into pieces, and only the faded piece's core shape is
    // transparent.
    KcPlVertexColorBrush* by_points = New<KcPlVertexColorBrush>();
    ok = ok && by_points &&
         Path(PathStyle(by_points, Stroke(by_points, 0.2, false)), true,
              [&](KcPlGeometryStream& g) {
                  const Coords corners = {25, 60, 40, 60, 32, 75, 45, 62, 60, 62, 52, 78};
                  const std::vector<KcPlColor> colors = {
                      KcPlColor(255, 0, 0, 255),   KcPlColor(0, 255, 0, 255),
                      KcPlColor(0, 0, 255, 255),   KcPlColor(255, 255, 0, 128),
                      KcPlColor(0, 255, 255, 128), KcPlColor(255, 0, 255, 128)};
                  Coords line;
                  std::vector<KcPlColor> fading;
                  for (int i = 0; i < 150; ++i) {
                      line.push_back(20 + i * 0.6);
                      line.push_back(15 + 3 * std::cos(i * 0.2));
                      fading.push_back(KcPlColor(static_cast<unsigned char>(i), 0, 120,
                                                 i < 100 ? 255 : 128));
                  }
                  return Figure(g, true, true, KcPlSegment::POLY_TRIANGLE_SEGMENT, corners,
                                &colors) &&
                         Figure(g, false, false, KcPlSegment::POLY_LINE_SEGMENT, line, &fading);
              });
    s->CanvasEnd();
    s->CanvasEnd();

    s->CanvasBegin(canvas_c);
    // A 4 by 4 RGBA checker held in memory, half of it see-through.
    KcPlImageBrush* image = New<KcPlImageBrush>();
    KcUAutoRefPtr<KcOglImageHeader> header(new KcOglImageHeader(4, 4, KCOGL_IMAGE_FORMAT_RGBA32));
    if (!image || header.IsNull())
        return false;
    unsigned char pixels[4 * 4 * 4];
    for (int i = 0; i < 16; ++i) {
        const bool dark = ((i / 4) + (i % 4)) % 2 != 0;
        const unsigned char rgba[4] = {static_cast<unsigned char>(dark ? 0 : 255),
                                       static_cast<unsigned char>(dark ? 100 : 200),
                                       static_cast<unsigned char>(dark ? 200 : 0),
                                       static_cast<unsigned char>(dark ? 160 : 255)};
        for (int c = 0; c < 4; ++c)
            pixels[4 * i + c] = rgba[c];
    }
    image->SetImageFromMemory(header.GetPtr(), pixels);
    Took(image->GetImageBuffer() != nullptr);
    const int source_origin[2] = {0, 0}, source_size[2] = {4, 4};
    const double place[2] = {0, 0}, place_size[2] = {10, 10};
    image->SetViewSource(source_origin, source_size);
    image->SetViewDestination(place, place_size);
    ok = ok && Path(PathStyle(image, nullptr), false, [&](KcPlGeometryStream& g) {
             return Figure(g, true, true, KcPlSegment::POLY_LINE_SEGMENT, Rectangle(0, 0, 40, 40));
         });
    // Two families of lines.
    KcPlHatchBrush* hatch = New<KcPlHatchBrush>();
    if (!hatch)
        return false;
    hatch->SetWidth(10);
    hatch->SetHeight(10);
    const double hatch_origin[2] = {0, 0};
    hatch->PatternBegin(hatch_origin, kPi / 4, 2.0, 0.0);
    hatch->PatternEnd();
    hatch->PatternBegin(hatch_origin, 3 * kPi / 4, 3.0, 0.0);
    hatch->PatternGapPair(2.0, 1.0);
    hatch->PatternEnd();
    Took(hatch->GetHatchPatternCount() == 2 && hatch->GetHatchPattern(1) &&
         hatch->GetHatchPattern(1)->GetPattern().GetNum() == 1);
    ok = ok && Path(PathStyle(hatch, Stroke(Solid(20, 20, 20), 0.5, true)), false,
                    [&](KcPlGeometryStream& g) {
                        return Figure(g, true, true, KcPlSegment::POLY_LINE_SEGMENT,
                                      Rectangle(50, 0, 90, 40));
                    });
    // The tile, repeated; the path's own transform moves it up a little.
    KcPlGeometryBrush* tiles = New<KcPlGeometryBrush>();
    if (!tiles)
        return false;
    const double tile_origin[2] = {0, 0}, tile_size[2] = {10, 10}, tile_place[2] = {0, 50},
                 tile_place_size[2] = {15, 15};
    tiles->SetViewSource(tile_origin, tile_size);
    tiles->SetViewDestination(tile_place, tile_place_size);
    tiles->SetGeometryResource(m_tile);
    KcPlPathStyle* tiled = PathStyle(tiles, nullptr);
    if (!tiled)
        return false;
    double up[9] = {1, 0, 0, 0, 1, 0, 0, 5, 1};
    tiled->SetTransform(up);
    Took(tiled->GetTransform() != nullptr);
    ok = ok && Path(tiled, false, [&](KcPlGeometryStream& g) {
             return Figure(g, true, true, KcPlSegment::POLY_LINE_SEGMENT, Rectangle(0, 50, 90, 90));
         });
    // A fill equal to the first path's: the cache makes them one node.
    ok = ok && Path(PathStyle(Solid(200, 40, 40), nullptr), false, [&](KcPlGeometryStream& g) {
             return Figure(g, true, true, KcPlSegment::POLY_LINE_SEGMENT,
                           {100, 0, 110, 20, 90, 20, 100, 0});
         });

    if (font) {
        KcPlFontStyle* regular = New<KcPlFontStyle>();
        KcPlFontStyle* bold = New<KcPlFontStyle>();
        KcPlTextStyle* labels = New<KcPlTextStyle>();
        KcPlTextStyle* turned = New<KcPlTextStyle>();
        if (!regular || !bold || !labels || !turned)
            return false;
        for (KcPlFontStyle* style : {regular, bold}) {
            style->SetTypeface(family);
            style->SetPointSize(12);
            style->SetEmbeddedFont(font);
        }
        bold->SetWeight(static_cast<KtPlotFontStyleWeight>(700));
        labels->SetTextEmHeight(4);
        labels->SetFill(Solid(20, 20, 20));
        double below[9] = {1, 0, 0, 0, 1, 0, 0, 130, 1};
        labels->SetTransform(below);
        Took(labels->GetTransform() != nullptr);
        turned->SetTextEmHeight(2);
        turned->SetRotation(kPi / 2);
        turned->SetFill(Solid(30, 90, 200));
        double beside[9] = {1, 0, 0, 0, 1, 0, 100, 45, 1};
        turned->SetTransform(beside);
        Took(turned->GetTransform() != nullptr);
        const char16_t* const label_lines[] = {u"kcplot demo sheet", u"Gr\u00fc\u00dfe \u2014 "
                                               u"\u2211 \u2248 \u03c0", u"every segment kind"};
        const double bounds[8] = {0, -24, 40, -24, 40, -20, 0, -20};
        const char16_t* const turned_lines[] = {
            u"a line longer than fifty code units goes to a core shape of its own",
            u"short"};
        ok = ok && Text(regular, labels, label_lines, 3, bounds) &&
             Text(bold, turned, turned_lines, 2, nullptr);
    }
    s->CanvasEnd();
    s->ViewportEnd();
    s->End();
    return ok;
}

bool SheetBuilder::Build(const std::string& font_file, KcPlToolSheet* sheet)
{
    m_tile = New<KcPlResource>();
    if (!m_tile || !BuildTile(m_tile))
        return false;

    // The font, from the file's bytes.
    const KcUWideString family = FamilyOf(font_file);
    KcPlEmbeddedFont* font = nullptr;
    std::vector<unsigned char> bytes;
    if (!font_file.empty() && ReadWholeFile(font_file, &bytes) && !bytes.empty() &&
        bytes.size() <= INT32_MAX) {
        font = New<KcPlEmbeddedFont>();
        if (!font)
            return false;
        font->SetFontType(KcUString("OpenType"));
        font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
        // The family names are ASCII: each code unit widens to itself.
        const std::u16string& units = family.Std();
        font->SetCanoncialName(std::wstring(units.begin(), units.end()).c_str());
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        if (font->GetFontData().GetSize() != bytes.size())
            return false;
    }

    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(1));
    KcPlPathStreamStyle* stream_style = New<KcPlPathStreamStyle>();
    KcPlPaperStyle* paper = New<KcPlPaperStyle>();
    KcPlResource* resource = New<KcPlResource>();
    if (stream.IsNull() || !stream_style || !paper || !resource)
        return false;
    // A4 across, in millimetres (a unit value of the renderer's).
    double size[2] = {297, 210};
    paper->SetSize(size);
    paper->SetUnits(static_cast<KtPlotPaperAttributeUnits>(2));
    paper->SetColor(250, 248, 240, 255);
    paper->SetClip(0, 0, 297, 210);

    m_stream = stream.GetPtr();
    m_stream_style = stream_style;
    stream->SetPathStreamStyle(stream_style);
    stream->RecenterThreshold(1000.0);
    const bool ok = BuildSheet(font, family) && Whole(*stream) && !m_short;
    resource->AddGeometry(stream.GetPtr());
    m_stream = nullptr;
    stream.Clear();
    if (!ok || resource->GetGeometry().Empty())
        return false;
    sheet->paper = paper;
    sheet->resource = resource;
    sheet->paths = m_paths;
    sheet->texts = m_texts;
    sheet->font_file = font ? font_file : std::string();
    return true;
}

// Summary.

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

class Counter {
public:
    explicit Counter(KcPlToolSharing* sharing) : m_sharing(sharing) {}
    void Use(const void* node)
    {
        if (!node)
            return;
        ++m_sharing->uses;
        if (m_seen.insert(node).second)
            ++m_sharing->distinct;
    }

private:
    KcPlToolSharing* m_sharing;
    std::unordered_set<const void*> m_seen;
};

const char* const kSegmentNames[9] = {"none",   "point list", "polyline", "cubic Bezier",
                                      "quadratic Bezier", "circle", "ellipse", "arc",
                                      "triangles"};

void PrintSharing(FILE* out, const char* what, const KcPlToolSharing& before,
                  const KcPlToolSharing& after)
{
    std::fprintf(out, "  %-15s %3d distinct for %3d uses; read back %3d for %3d\n", what,
                 before.distinct, before.uses, after.distinct, after.uses);
}

bool SameSharing(const KcPlToolSharing& a, const KcPlToolSharing& b)
{
    return a.distinct == b.distinct && a.uses == b.uses;
}

// The system's cause of a failed file write, or what failed the stream before it.

} // namespace

const char* KcPlToolWriteFailureOf(const KcUWriteStream& stream)
{
    const char* text = stream.GetIOErrorText();
    return *text ? text : KcUStreamErrorText(stream.GetErrorCode());
}

std::string KcPlToolFindDemoFont()
{
    for (const FontFile& font : kFontFiles) {
        const std::string path = std::string(kFontDirectory) + font.name;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            std::fclose(file);
            return path;
        }
    }
    return std::string();
}

bool KcPlToolBuildSheet(const std::string& font_file, KcPlToolSheet* sheet)
{
    if (!sheet)
        return false;
    *sheet = KcPlToolSheet();
    SheetBuilder builder;
    if (builder.Build(font_file, sheet))
        return true;
    *sheet = KcPlToolSheet();
    sheet->failure = builder.GetFailure();
    return false;
}

bool KcPlToolBuildPointSheet(int points, KcPlToolSheet* sheet)
{
    if (!sheet || points <= 0)
        return false;
    *sheet = KcPlToolSheet();
    constexpr int kPointsPerPolyline = 10000;
    KcUAutoRefPtr<KcPlPaperStyle> paper(new KcPlPaperStyle());
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    if (paper.IsNull() || resource.IsNull() || canvas.IsNull() || stream.IsNull())
        return false;
    double size[2] = {297, 210};
    paper->SetSize(size);
    paper->SetUnits(static_cast<KtPlotPaperAttributeUnits>(2));
    paper->SetColor(255, 255, 255, 255);

    const int lines = (points + kPointsPerPolyline - 1) / kPointsPerPolyline;
    // The plot stream keeps its current styles as plain pointers until it ends.
    KcURefPtrVector<KcOglNode> held;
    auto hold = [&held](KcOglNode* node) {
        if (node && !held.PushBack(node)) {
            node->Ref();
            node->Unref();
            return false;
        }
        return node != nullptr;
    };
    std::vector<double> coords;
    coords.reserve(2 * kPointsPerPolyline);
    bool ok = true;
    stream->Begin();
    stream->CanvasBegin(canvas.GetPtr());
    for (int line = 0; line < lines && ok; ++line) {
        const int count = std::min(kPointsPerPolyline, points - line * kPointsPerPolyline);
        coords.clear();
        // A saw-tooth that walks across the page, each line a little higher than the last.
        for (int i = 0; i < count; ++i) {
            coords.push_back(10.0 + 277.0 * i / kPointsPerPolyline);
            coords.push_back(10.0 + 190.0 * line / lines +
                             double((int64_t(i) * 7919 + line) % 1000) * 0.0015);
        }
        KcPlPathStyle* style = new KcPlPathStyle();
        KcPlStroke* stroke = new KcPlStroke();
        KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
        KcPlPathFigure* figure = new KcPlPathFigure();
        KcPlPolyLineSegment* segment =
            new KcPlPolyLineSegment(true, coords.data(), coords.size(), nullptr);
        const bool made = hold(style) & hold(stroke) & hold(brush) & hold(figure) & hold(segment);
        KcPlPathFigureList figures;
        ok = made && figure->AddSegment(segment) && figures.PushBack(figure);
        if (!ok)
            break;
        brush->SetColor(static_cast<unsigned char>(40 + line * 97 % 180), 60,
                        static_cast<unsigned char>(200 - line * 53 % 160), 255);
        stroke->SetBrush(brush);
        stroke->SetConsistentThickness(0.15);
        style->SetStroke(stroke);
        stream->PathBegin(style);
        stream->SetPathFigures(figures);
        stream->PathEnd();
    }
    stream->CanvasEnd();
    stream->End();
    if (!ok || stream->IsError())
        return false;
    resource->AddGeometry(stream.GetPtr());
    sheet->paper = paper.GetPtr();
    sheet->resource = resource.GetPtr();
    sheet->paths = lines;
    return true;
}

bool KcPlToolBuildNestedTileSheet(int levels, int shapes, KcPlToolSheet* sheet)
{
    if (!sheet || levels < 1 || shapes < 1)
        return false;
    *sheet = KcPlToolSheet();
    const int side = static_cast<int>(std::ceil(std::sqrt(double(shapes))));
    const double cell = 10, extent = side * cell;
    const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    KcUAutoRefPtr<KcPlPaperStyle> paper(new KcPlPaperStyle());
    KcUAutoRefPtr<KcPlPathFigureStyle> figure_style(new KcPlPathFigureStyle());
    if (paper.IsNull() || figure_style.IsNull())
        return false;
    figure_style->SetIsClosed(true);
    figure_style->SetIsFilled(true);
    KcUAutoRefPtr<KcPlResource> below;
    for (int level = levels; level >= 1; --level) {
        KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        if (resource.IsNull() || stream.IsNull() || style.IsNull())
            return false;
        if (below.IsNull()) {
            KcPlSolidColorBrush* solid = new KcPlSolidColorBrush();
            if (!solid)
                return false;
            const unsigned char* c = colours[level % 4];
            solid->SetColor(c[0], c[1], c[2], 255);
            style->SetFill(solid);
        } else {
            KcPlGeometryBrush* brush = new KcPlGeometryBrush();
            if (!brush)
                return false;
            double origin[2] = {0, 0}, source[2] = {extent, extent}, destination[2] = {cell, cell};
            brush->SetViewSource(origin, source);
            brush->SetViewDestination(origin, destination);
            brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
            brush->SetGeometryResource(below.GetPtr());
            style->SetFill(brush);
        }
        stream->Begin();
        bool ok = true;
        for (int i = 0; i < shapes && ok; ++i) {
            const double x = (i % side) * cell + 1, y = (i / side) * cell + 1, s = cell - 2;
            const double square[10] = {x, y, x + s, y, x + s, y + s, x, y + s, x, y};
            KcUAutoRefPtr<KcPlPathFigure> figure(new KcPlPathFigure(figure_style.GetPtr()));
            KcPlPolyLineSegment* segment = new KcPlPolyLineSegment(true, square, 10, nullptr);
            KcPlPathFigureList figures;
            ok = !figure.IsNull() && segment && figure->AddSegment(segment) &&
                 figures.PushBack(figure.GetPtr());
            if (!ok)
                break;
            stream->PathBegin(style.GetPtr());
            stream->SetPathFigures(figures);
            stream->PathEnd();
        }
        stream->End();
        if (!ok)
            return false;
        resource->AddGeometry(stream.GetPtr());
        below = resource;
    }
    paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
    double size[2] = {extent, extent};
    paper->SetSize(size);
    sheet->paper = paper.GetPtr();
    sheet->resource = below.GetPtr();
    sheet->paths = levels * shapes;
    return true;
}

int KcPlToolWritePointSheet(const char* path, const char* points, FILE* out, FILE* err)
{
    char* end = nullptr;
    const long count = std::strtol(points, &end, 10);
    if (!end || *end || count < 1 || count > 100000000) {
        std::fprintf(err, "kcplot: bench-sheet: takes a number of points from 1 to 100000000, "
                          "not %s\n", points);
        return 2;
    }
    KcPlToolSheet sheet;
    if (!KcPlToolBuildPointSheet(static_cast<int>(count), &sheet)) {
        std::fprintf(err, "kcplot: the benchmark sheet could not be built: out of memory\n");
        return 1;
    }
    KcUWriteStream stream(path);
    KcPlToolWriteSheet(&stream, sheet);
    const size_t bytes = stream.GetSize();
    if (!stream.Close()) {
        std::fprintf(err, "kcplot: cannot write %s: %s\n", path, KcPlToolWriteFailureOf(stream));
        return 1;
    }
    std::fprintf(out, "wrote %s: %ld points in %d polylines, %zu bytes\n", path, count,
                 sheet.paths, bytes);
    return 0;
}

int KcPlToolWriteNestedTileSheet(const char* path, const char* levels, const char* shapes,
                                 FILE* out, FILE* err)
{
    char* end_levels = nullptr;
    char* end_shapes = nullptr;
    const long level_count = std::strtol(levels, &end_levels, 10);
    const long shape_count = std::strtol(shapes, &end_shapes, 10);
    if (!end_levels || *end_levels || level_count < 1 || level_count > 8 || !end_shapes ||
        *end_shapes || shape_count < 1 || shape_count > 10000) {
        std::fprintf(err, "kcplot: bench-sheet: --tiles takes 1 to 8 levels and 1 to 10000 shapes, "
                          "not %s and %s\n", levels, shapes);
        return 2;
    }
    KcPlToolSheet sheet;
    if (!KcPlToolBuildNestedTileSheet(static_cast<int>(level_count),
                                      static_cast<int>(shape_count), &sheet)) {
        std::fprintf(err, "kcplot: the nested-tile sheet could not be built: out of memory\n");
        return 1;
    }
    KcUWriteStream stream(path);
    KcPlToolWriteSheet(&stream, sheet);
    const size_t bytes = stream.GetSize();
    if (!stream.Close()) {
        std::fprintf(err, "kcplot: cannot write %s: %s\n", path, KcPlToolWriteFailureOf(stream));
        return 1;
    }
    std::fprintf(out, "wrote %s: %ld levels of %ld nested geometry-brush tiles, %zu bytes\n", path,
                 level_count, shape_count, bytes);
    return 0;
}

void KcPlToolWriteSheet(KcUWriteStream* stream, const KcPlToolSheet& sheet)
{
    KcOglNode::Write(stream, sheet.paper.GetPtr());
    KcOglNode::Write(stream, sheet.resource.GetPtr());
}

void KcPlToolSummarise(const KcPlResource& resource, KcPlToolSummary* summary)
{
    *summary = KcPlToolSummary();
    Counter fills(&summary->fills), strokes(&summary->strokes),
        figure_styles(&summary->figure_styles), fonts(&summary->fonts),
        stroke_brushes(&summary->stroke_brushes), transforms(&summary->transforms);
    const KcURefPtrVector<KcPlCoreShape>& shapes = resource.GetGeometry();
    for (int i = 0; i < shapes.Size(); ++i) {
        const KcPlCoreShape* shape = shapes[i];
        if (!shape)
            continue;
        transforms.Use(shape->GetTransform());
        if (shape->GetIsTransparency())
            ++summary->transparent_shapes;
        const KcPlCoreShapeRepresentation* representation = RepresentationOf(shape);
        if (const auto* path = dynamic_cast<const KcPlCoreShapePathFigure*>(representation)) {
            ++summary->path_shapes;
            const KcPlPathFigureList& figures = *path->GetRepresentation();
            for (int f = 0; f < figures.Size(); ++f) {
                if (!figures[f])
                    continue;
                ++summary->figures;
                figure_styles.Use(figures[f]->GetStyle());
                const KcURefPtrVector<KcPlSegment>& segments = figures[f]->GetSegments();
                for (int k = 0; k < segments.Size(); ++k) {
                    const KcPlSegment* segment = segments[k];
                    if (!segment)
                        continue;
                    const int kind = segment->GetSegmentType();
                    if (kind >= 0 && kind < 9)
                        ++summary->segments[kind];
                    if (const auto* points = dynamic_cast<const KcPlSegmentOfPoints*>(segment))
                        summary->points += static_cast<int>(points->GetPoints().GetNum());
                }
            }
            const auto* appearance =
                dynamic_cast<const KcPlPathFigureAppearance*>(path->GetAppearance());
            if (const KcPlPathStyle* style = appearance ? appearance->GetPathStyle() : nullptr) {
                fills.Use(style->GetFill());
                strokes.Use(style->GetStroke());
                if (style->GetStroke())
                    stroke_brushes.Use(style->GetStroke()->GetBrush());
            }
        } else if (const auto* text = dynamic_cast<const KcPlCoreShapeText*>(representation)) {
            ++summary->text_shapes;
            if (text->GetRepresentation())
                summary->text_lines += text->GetRepresentation()->Size();
            const auto* appearance = dynamic_cast<const KcPlTextAppearance*>(text->GetAppearance());
            if (const KcPlTextStyle* style = appearance ? appearance->GetTextStyle() : nullptr) {
                fills.Use(style->GetFill());
            }
            if (const KcPlFontStyle* style = appearance ? appearance->GetFontStyle() : nullptr)
                fonts.Use(style->GetEmbeddedFont());
        }
    }
}

int KcPlToolCompareShapes(const KcPlResource& written, const KcPlResource& read,
                          std::string* difference)
{
    const KcURefPtrVector<KcPlCoreShape>& a = written.GetGeometry();
    const KcURefPtrVector<KcPlCoreShape>& b = read.GetGeometry();
    std::string first;
    int equal = 0;
    for (int i = 0; i < a.Size() && i < b.Size(); ++i) {
        const KcPlCoreShapeRepresentation* ra = RepresentationOf(a[i]);
        const KcPlCoreShapeRepresentation* rb = RepresentationOf(b[i]);
        const char* what = nullptr;
        if (!ra || !rb)
            what = "a representation is missing";
        else if (!ra->Equals(rb))
            what = "the representations differ";
        else if (!ra->GetAppearance() || !ra->GetAppearance()->Equals(rb->GetAppearance()))
            what = "the appearances differ";
        else if (!a[i]->GetTransform() || !a[i]->GetTransform()->Equals(b[i]->GetTransform()))
            what = "the transforms differ";
        else if (a[i]->GetIsTransparency() != b[i]->GetIsTransparency())
            what = "the transparency differs";
        if (!what)
            ++equal;
        else if (first.empty())
            first = "core shape " + std::to_string(i) + ": " + what;
    }
    if (first.empty() && a.Size() != b.Size())
        first = std::to_string(a.Size()) + " core shapes written, " + std::to_string(b.Size()) +
                " read";
    if (difference)
        *difference = first;
    return equal;
}

int KcPlToolRunDemo(const char* path, FILE* out, FILE* err)
{
    KcPlToolSheet sheet;
    const std::string font_file = KcPlToolFindDemoFont();
    if (!KcPlToolBuildSheet(font_file, &sheet)) {
        std::fprintf(err, "kcplot: the demo sheet could not be built: out of memory%s%s\n",
                     sheet.failure.empty() ? "" : " in ", sheet.failure.c_str());
        return 1;
    }
    if (sheet.font_file.empty())
        std::fprintf(out, "no DejaVu font found in %s: the sheet has no text\n", kFontDirectory);

    KcPlToolSummary summary;
    KcPlToolSummarise(*sheet.resource, &summary);
    std::fprintf(out, "streamed %d paths (and a tile) and %d texts into %d core shapes: %d path "
                 "figures, %d text (%d transparent)\n",
                 sheet.paths, sheet.texts, sheet.resource->GetGeometry().Size(),
                 summary.path_shapes, summary.text_shapes, summary.transparent_shapes);
    std::fprintf(out, "figures: %d, points: %d, text lines: %d\nsegments:", summary.figures,
                 summary.points, summary.text_lines);
    const char* separator = " ";
    for (int kind = 1; kind < 9; ++kind) {
        std::fprintf(out, "%s%s %d", separator, kSegmentNames[kind], summary.segments[kind]);
        separator = ", ";
    }
    std::fputc('\n', out);
    if (!sheet.font_file.empty()) {
        // Registration reads the embedded font's bytes, not the file.
        const KcUWideString* face = nullptr;
        for (int i = 0; i < sheet.resource->GetGeometry().Size() && !face; ++i) {
            const auto* text = dynamic_cast<const KcPlCoreShapeText*>(
                RepresentationOf(sheet.resource->GetGeometry()[i]));
            const auto* appearance =
                text ? dynamic_cast<const KcPlTextAppearance*>(text->GetAppearance()) : nullptr;
            if (appearance && appearance->GetFontStyle())
                face = &appearance->GetFontStyle()->GetTypeface();
        }
        std::fprintf(out, "font: %s, embedded as \"OpenType\", registered as \"%s\"\n",
                     sheet.font_file.c_str(), face ? face->ToUTF8().c_str() : "");
    }

    size_t bytes = 0;
    {
        KcUWriteStream stream(path);
        KcPlToolWriteSheet(&stream, sheet);
        bytes = stream.GetSize();
        if (!stream.Close()) {
            std::fprintf(err, "kcplot: cannot write %s: %s\n", path, KcPlToolWriteFailureOf(stream));
            return 1;
        }
    }
    std::fprintf(out, "wrote %s: %zu bytes (a paper style and a resource)\n", path, bytes);

    KcUAutoRefPtr<KcPlPaperStyle> paper;
    KcUAutoRefPtr<KcPlResource> resource;
    {
        KcUReadStream stream(path);
        paper = static_cast<KcPlPaperStyle*>(
            KcOglNode::ReadChecked(&stream, KcPlPaperStyle::GetClassType()));
        resource = static_cast<KcPlResource*>(
            KcOglNode::ReadChecked(&stream, KcPlResource::GetClassType()));
        if (stream.IsError() || stream.GetRemaining() != 0 || paper.IsNull() ||
            resource.IsNull()) {
            std::fprintf(err, "kcplot: %s does not read back (stopped at byte %zu)\n", path,
                         stream.GetPosition());
            return 1;
        }
    }
    KcPlToolSummary again;
    KcPlToolSummarise(*resource, &again);
    std::string difference;
    const int equal = KcPlToolCompareShapes(*sheet.resource, *resource, &difference);
    const int shapes = sheet.resource->GetGeometry().Size();
    const bool paper_equal = sheet.paper->Equals(paper.GetPtr()) != 0;
    const bool resource_equal = sheet.resource->Equals(resource.GetPtr()) != 0;
    const bool shared = SameSharing(summary.fills, again.fills) &&
                        SameSharing(summary.strokes, again.strokes) &&
                        SameSharing(summary.figure_styles, again.figure_styles) &&
                        SameSharing(summary.fonts, again.fonts);
    std::fprintf(out, "shared nodes, written once:\n");
    PrintSharing(out, "fills", summary.fills, again.fills);
    PrintSharing(out, "strokes", summary.strokes, again.strokes);
    PrintSharing(out, "figure styles", summary.figure_styles, again.figure_styles);
    PrintSharing(out, "embedded fonts", summary.fonts, again.fonts);
    std::fprintf(out, "shared in memory, written with each holder:\n");
    PrintSharing(out, "stroke brushes", summary.stroke_brushes, again.stroke_brushes);
    PrintSharing(out, "transforms", summary.transforms, again.transforms);
    std::fprintf(out, "read back: paper style %s, resource %s (snap points), %d of %d core "
                 "shapes equal\n  by representation, appearance, transform and transparency "
                 "(a core shape itself equals no other)\n",
                 paper_equal ? "equal" : "DIFFERENT", resource_equal ? "equal" : "DIFFERENT",
                 equal, shapes);
    if (!difference.empty())
        std::fprintf(out, "first difference: %s\n", difference.c_str());
    if (!shared)
        std::fprintf(out, "sharing of brushes, strokes, figure styles or fonts was lost\n");
    const bool same = paper_equal && resource_equal && equal == shapes &&
                      resource->GetGeometry().Size() == shapes && shared;
    std::fprintf(out, "%s\n",
                 same ? "everything read back equal" : "the sheet did NOT read back equal");
    return same ? 0 : 1;
}
