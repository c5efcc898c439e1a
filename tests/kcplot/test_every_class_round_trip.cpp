// Every class the library registers, populated with a non-default value in every persisted
// member, is written, read, compared equal and written again into the very same bytes: at
// every format version a layout changed in, and at the newest. The classes come from the
// library's registry, so a class added later has no populator here and fails the test until
// it is given one.
//
// Writers make the newest layout at any version except the font style's, which leaves out its
// embedded font before the font existed. So a populated node reads back whole exactly from the
// first version at which its layout (its own and its children's) is the newest one; each row
// names that version, and the test shows both sides of it: the round trip holds from there on
// and does not hold just before. The old layouts themselves are read by each class's own tests
// from hand-made records.
#include <map>
#include <string>
#include <vector>
#include "KcPlRegistry.h"
#include "KcPlTestUtil.h"
#include "kcogl/KcOglGeometry.h"
#include "kcogl/KcOglImage.h"
#include "kcutil/KcUVector.h"

namespace {

typedef KcPlSegmentOfPoints::ColorList ColorList;

// Every named version, each the first with its change.
const uint32_t kVersions[] = {
    KCU_FORMAT_VERSION_OLDEST,
    KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED,
    KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT,
    KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER,
    KCU_FORMAT_VERSION_TEXT_ROTATION,
    KCU_FORMAT_VERSION_IMAGE_FILE_BYTES,
    KCU_FORMAT_VERSION_TEXT_LINE_CORNERS,
    KCU_FORMAT_VERSION_TEXT_OUTLINE,
    KCU_FORMAT_VERSION_CURRENT,
};

// A rotation by its cosine and sine, and a translation, as nine doubles.
void Matrix(double (&m)[9], double c, double s, double dx, double dy)
{
    const double values[9] = {c, s, 0.0, -s, c, 0.0, dx, dy, 1.0};
    for (int i = 0; i < 9; ++i)
        m[i] = values[i];
}

ColorList Colors(size_t count)
{
    ColorList colors;
    for (size_t i = 0; i < count; ++i)
        colors.push_back(KcPlColor(static_cast<unsigned char>(10 + i), 20, 30,
                                   static_cast<unsigned char>(200 + i)));
    return colors;
}

KcPlSolidColorBrush* Solid(unsigned char red)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(red, 2, 3, 4);
    return brush;
}

// Segments of every kind, stroked, and coloured where their interface takes colours (curves
// take none).
const double kPoints[] = {0.1, -7.0, 3e7, 2.5, -0.5, 1e-30, 4.0, 4.0};

KcOglNode* PointList()
{
    const ColorList colors = Colors(4);
    return new KcPlPointListSegment(true, kPoints, 8, &colors);
}

KcOglNode* PolyLine()
{
    const ColorList colors = Colors(4);
    return new KcPlPolyLineSegment(true, kPoints, 8, &colors);
}

KcOglNode* PolyBezier()
{
    return new KcPlPolyBezierSegment(true, kPoints, 8);
}

KcOglNode* PolyQuadratic()
{
    return new KcPlPolyQuadraticBezierSegment(true, kPoints, 6);
}

KcOglNode* PolyTriangle()
{
    const ColorList colors = Colors(3);
    return new KcPlPolyTriangle(true, kPoints, 6, &colors);
}

KcOglNode* Arc()
{
    KcPlArcSegment* arc = new KcPlArcSegment();
    const double center[2] = {3.0, 4.0};
    arc->SetCenterPoint(center);
    arc->SetMajorRadius(2.0);
    arc->SetMinorRadius(1.0);
    arc->SetStartRadian(-1.0);
    arc->SetEndRadian(3.5);
    arc->SetRotationRadian(0.1);
    arc->SetSweepDirection(NEGATIVE_SWEEP);
    arc->SetIsStroked(true);
    return arc;
}

KcOglNode* Circle()
{
    KcPlCircleSegment* circle = new KcPlCircleSegment();
    const double center[2] = {10.5, -20.25};
    circle->SetCenterPoint(center);
    circle->SetRadius(1.0 / 3.0);
    circle->SetIsStroked(true);
    return circle;
}

KcOglNode* Ellipse()
{
    KcPlEllipseSegment* ellipse = new KcPlEllipseSegment();
    const double center[2] = {-1.0, 2.0};
    ellipse->SetCenterPoint(center);
    ellipse->SetMajorRadius(5.0);
    ellipse->SetMinorRadius(2.5);
    ellipse->SetRotationRadian(0.5);
    ellipse->SetIsStroked(true);
    return ellipse;
}

KcPlPathFigureStyle* NewFigureStyle()
{
    KcPlPathFigureStyle* style = new KcPlPathFigureStyle();
    style->SetIsClosed(true);
    style->SetIsFilled(true);
    style->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(1));
    return style;
}
KcOglNode* FigureStyle() { return NewFigureStyle(); }

KcPlPathFigure* NewFigure()
{
    KcPlPathFigure* figure = new KcPlPathFigure(NewFigureStyle());
    figure->AddSegment(static_cast<KcPlSegment*>(PolyLine()));
    figure->AddSegment(static_cast<KcPlSegment*>(Arc()));
    return figure;
}
KcOglNode* Figure() { return NewFigure(); }

KcURefPtrVector<KcPlPathFigure> Clip()
{
    KcURefPtrVector<KcPlPathFigure> clip;
    clip.PushBack(NewFigure());
    return clip;
}

KcOglNode* StreamStyle()
{
    KcPlPathStreamStyle* style = new KcPlPathStreamStyle();
    style->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    double m[9];
    Matrix(m, -1.0, 0.0, 2.0, 3.0);
    style->SetTransform(m);
    return style;
}

KcPlStroke* NewStroke()
{
    KcPlStroke* stroke = new KcPlStroke();
    stroke->SetBrush(Solid(9));
    stroke->SetStartCap(static_cast<KtPlotStrokeCap>(1));
    stroke->SetEndCap(static_cast<KtPlotStrokeCap>(2));
    stroke->SetDashStartCap(static_cast<KtPlotStrokeCap>(3));
    stroke->SetDashEndCap(static_cast<KtPlotStrokeCap>(1));
    stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(2));
    stroke->SetJoinMiterLimit(4.0);
    stroke->SetJoinMiterAngle(0.1);
    stroke->SetConsistentThickness(0.5);
    stroke->SetAdaptivePatterns(true);
    stroke->SetDashOffset(-1.5);
    stroke->SetLinePattern(static_cast<KtPlotLinePattern>(7));
    stroke->SetLinePatternScale(2.5);
    stroke->DashPatternBegin();
    stroke->DashPatternGapPair(3.0, 1.0);
    stroke->DashPatternEnd();
    stroke->OffsetThicknessBegin();
    stroke->OffsetThicknessFactor(0.0, 1.0);
    stroke->OffsetThicknessFactor(1.0, 2.0);
    stroke->OffsetThicknessEnd();
    return stroke;
}
KcOglNode* Stroke() { return NewStroke(); }

KcOglNode* SolidBrush() { return Solid(200); }
// The brush persists nothing of its own.
KcOglNode* VertexBrush() { return new KcPlVertexColorBrush(); }

KcPlLinearGradientBrush* NewLinear()
{
    KcPlLinearGradientBrush* linear = new KcPlLinearGradientBrush();
    double m[9];
    Matrix(m, 0.6, 0.8, 1.0, 2.0);
    linear->SetTransform(m);
    linear->SetOpacityFactor(0.75);
    const double start[2] = {0.5, -0.25};
    const double end[2] = {1.0 / 3.0, 1e300};
    linear->SetStartPoint(start);
    linear->SetEndPoint(end);
    linear->OffsetColorsBegin();
    linear->OffsetColor(0.0, 255, 0, 0, 255);
    linear->OffsetColor(0.5, 0, 255, 0, 128);
    linear->OffsetColorsEnd();
    linear->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(1));
    return linear;
}
KcOglNode* Linear() { return NewLinear(); }

KcOglNode* Radial()
{
    KcPlRadialGradientBrush* radial = new KcPlRadialGradientBrush();
    double m[9];
    Matrix(m, 0.0, 1.0, -1.0, 2.0);
    radial->SetTransform(m);
    radial->SetOpacityFactor(0.25);
    const double center[2] = {5.0, 6.0};
    const double origin[2] = {4.5, 6.5};
    radial->SetCenterPoint(center);
    radial->SetGradientOriginPoint(origin);
    radial->SetMajorRadius(3.0);
    radial->SetMinorRadius(0.1);
    // Two stops: an edit of one stop cannot end, and would stay open for the thread's next
    // radial brush.
    radial->OffsetColorsBegin();
    radial->OffsetColor(0.25, 1, 2, 3, 4);
    radial->OffsetColor(0.75, 5, 6, 7, 8);
    radial->OffsetColorsEnd();
    radial->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(2));
    return radial;
}

// Rows of nine bytes, which old layouts padded to twelve.
KcOglNode* Image()
{
    KcPlImageBrush* image = new KcPlImageBrush();
    double m[9];
    Matrix(m, 1.0, 0.0, -5.0, 5.0);
    image->SetTransform(m);
    image->SetOpacityFactor(0.5);
    const int source_origin[2] = {1, 2};
    const int source_size[2] = {3, 4};
    image->SetViewSource(source_origin, source_size);
    const double destination_origin[2] = {-0.5, 0.25};
    const double destination_size[2] = {10.0, 20.0};
    image->SetViewDestination(destination_origin, destination_size);
    image->SetTileMode(static_cast<KtPlotBrushTileMode>(3));
    image->SetTileOffset(0.25);
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGB24);
    std::vector<unsigned char> pixels(2 * 3 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 11 + 7);
    image->SetImageFromMemory(&header, pixels.data());
    return image;
}

// Two committed patterns and a third left open, whose collected pairs are persisted.
KcOglNode* Hatch()
{
    KcPlHatchBrush* hatch = new KcPlHatchBrush();
    hatch->SetWidth(16.5);
    hatch->SetHeight(-8.25);
    const double origin[2] = {1.25, -3.5};
    hatch->PatternBegin(origin, 0.75, 4.0, 0.125);
    hatch->PatternGapPair(1.0, 2.0);
    hatch->PatternEnd();
    hatch->PatternBegin(origin, -1.0, 0.5, 2.0);
    hatch->PatternGapPair(3.0, 4.0);
    hatch->PatternEnd();
    hatch->PatternBegin(origin, 0.5, 1.0, 0.0);
    hatch->PatternGapPair(5.0, 6.0);
    return hatch;
}

KcOglNode* HatchPattern()
{
    const double origin[2] = {1.5, -2.5};
    KcPlHatchBrush::KcPlHatchPattern* pattern =
        KcPlHatchBrush::KcPlHatchPattern::Create(origin, 0.5, 2.0, 0.25);
    KcUFloatVector values;
    for (double v : {1.0, 2.0, 3.0, 4.0})
        values.PushBack(v);
    pattern->SetPattern(values);
    return pattern;
}

KcPlPathStyle* NewPathStyle()
{
    KcPlPathStyle* style = new KcPlPathStyle();
    style->SetFill(NewLinear());
    style->SetStroke(NewStroke());
    double m[9];
    Matrix(m, 0.6, -0.8, 2.0, 3.0);
    style->SetTransform(m);
    style->SetOpacityFactor(0.875);
    style->SetOpacityMask(Solid(5));
    KcURefPtrVector<KcPlPathFigure> clip = Clip();
    style->SetClipGeometry(clip);
    return style;
}
KcOglNode* PathStyle() { return NewPathStyle(); }

KcPlCanvasStyle* NewCanvas()
{
    KcPlCanvasStyle* canvas = new KcPlCanvasStyle();
    canvas->SetAntiAliasEdges(true);
    double m[9];
    Matrix(m, 0.8, 0.6, -10.0, 10.0);
    canvas->SetTransform(m);
    canvas->SetOpacityFactor(1.0 / 3.0);
    canvas->SetOpacityMask(Solid(6));
    KcURefPtrVector<KcPlPathFigure> clip = Clip();
    canvas->SetClipGeometry(clip);
    return canvas;
}
KcOglNode* Canvas() { return NewCanvas(); }

KcPlViewportStyle* NewViewport()
{
    KcPlViewportStyle* viewport = new KcPlViewportStyle();
    double m[9];
    Matrix(m, 1.0, 0.0, 72.0, -72.0);
    viewport->SetWorldTransform(m);
    KcURefPtrVector<KcPlPathFigure> clip = Clip();
    viewport->SetClipGeometry(clip);
    return viewport;
}
KcOglNode* Viewport() { return NewViewport(); }

KcOglNode* Paper()
{
    KcPlPaperStyle* paper = new KcPlPaperStyle();
    paper->SetVisible(false);
    paper->SetColor(250, 240, 230, 220);
    paper->SetUnits(static_cast<KtPlotPaperAttributeUnits>(2));
    double size[2] = {210.0, 297.0};
    paper->SetSize(size);
    paper->SetClip(1.0, 2.0, 209.0, 296.0);
    double m[9];
    Matrix(m, 0.0, -1.0, 4.0, 5.0);
    paper->SetTransform(m);
    return paper;
}

KcPlEmbeddedFont* NewEmbeddedFont()
{
    // The node persists its bytes as they are, whatever they hold.
    KcPlEmbeddedFont* font = new KcPlEmbeddedFont();
    const unsigned char bytes[] = {0x00, 0x01, 0x00, 0x00, 0x80, 0x7F, 0xFF, 0xFE};
    font->SetFontType(KcUString("OpenType"));
    font->SetBuffer(bytes, static_cast<int>(sizeof bytes));
    font->SetIdentifier(L"{0123abcd-4567-89ef-0123-456789ABCDEF}");
    font->SetRequestType(3);
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_EDITABLE);
    font->SetCharacterSetType(static_cast<KtPlotEmbeddedFontCharacterCode>(2));
    font->SetCanoncialName(L"Round Sans");
    font->SetLogFontName(L"RoundSans");
    return font;
}
KcOglNode* EmbeddedFont() { return NewEmbeddedFont(); }

KcPlFontStyle* NewFontStyle()
{
    KcPlFontStyle* style = new KcPlFontStyle();
    style->SetTypeface(KcUWideString(u"Round Sans \u00e9"));
    style->SetPointSize(12);
    style->SetCharacterTraits(5);
    style->SetWeight(static_cast<KtPlotFontStyleWeight>(700));
    style->SetCharacterSet(static_cast<KtPlotFontStyleCharacterSet>(1));
    style->SetFontPitch(static_cast<KtPlotFontPitch>(2));
    style->SetFontFamily(static_cast<KtPlotFontFamily>(3));
    style->SetEmbeddedFont(NewEmbeddedFont());
    return style;
}
KcOglNode* FontStyle() { return NewFontStyle(); }

KcPlTextStyle* NewTextStyle()
{
    KcPlTextStyle* style = new KcPlTextStyle();
    style->SetTextEmHeight(2.5);
    style->SetCharacterSpacing(0.1);
    style->SetRotation(-1.5);
    style->SetHorizontalAlignment(static_cast<KtPlotTextHorizontalAlignment>(2));
    style->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(1));
    style->SetIsSideways(true);
    style->SetIsRightToLeft(true);
    style->SetIsOutLine(true);
    style->SetFill(Solid(7));
    double m[9];
    Matrix(m, 0.6, 0.8, 1.0, 1.0);
    style->SetTransform(m);
    style->SetOpacityFactor(0.625);
    style->SetOpacityMask(NewLinear());
    KcURefPtrVector<KcPlPathFigure> clip = Clip();
    style->SetClipGeometry(clip);
    return style;
}
KcOglNode* TextStyle() { return NewTextStyle(); }

// A bounded line: its point and four corners.
KcPlTextLine* NewTextLine()
{
    double values[10] = {1.5, -2.5, 0.0, 0.25, 10.0, 0.0, 10.0, 3.0, 0.0, 3.0};
    return new KcPlTextLine(KcUWideString(u"\u00c4\u00df \u4e2d \U0001F600"), values, true);
}
KcOglNode* TextLine() { return NewTextLine(); }

KcPlPathFigureAppearance* NewPathAppearance()
{
    KcPlPathFigureAppearance* appearance = new KcPlPathFigureAppearance();
    appearance->SetViewportStyle(NewViewport());
    appearance->SetCanvasStyle(NewCanvas());
    appearance->SetPathStyle(NewPathStyle());
    appearance->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    return appearance;
}
KcOglNode* PathAppearance() { return NewPathAppearance(); }

KcPlTextAppearance* NewTextAppearance()
{
    KcPlTextAppearance* appearance = new KcPlTextAppearance();
    appearance->SetViewportStyle(NewViewport());
    appearance->SetCanvasStyle(NewCanvas());
    appearance->SetTextStyle(NewTextStyle());
    appearance->SetFontStyle(NewFontStyle());
    return appearance;
}
KcOglNode* TextAppearance() { return NewTextAppearance(); }

KcOglNode* Transform()
{
    KcPlTransform* transform = new KcPlTransform();
    double m[9];
    Matrix(m, 0.8, 0.6, 100.0, -0.5);
    transform->SetTransform(KcLAffine2f::FromNineDoubles(m));
    return transform;
}

KcPlCoreShapePathFigure* NewPathRepresentation()
{
    KcURefPtrVector<KcPlPathFigure> figures = Clip();
    figures.PushBack(NewFigure());
    KcPlCoreShapePathFigure* representation = new KcPlCoreShapePathFigure(figures);
    representation->SetAppearance(NewPathAppearance());
    return representation;
}
KcOglNode* PathRepresentation() { return NewPathRepresentation(); }

KcOglNode* TextRepresentation()
{
    KcURefPtrVector<KcPlTextLine> lines;
    lines.PushBack(NewTextLine());
    lines.PushBack(NewTextLine());
    KcPlCoreShapeText* representation = new KcPlCoreShapeText(&lines);
    representation->SetAppearance(NewTextAppearance());
    return representation;
}

KcPlCoreShape* NewCoreShape()
{
    KcPlCoreShape* shape = new KcPlCoreShape();
    shape->SetTransparency(true);
    shape->SetTransform(static_cast<KcPlTransform*>(Transform()));
    KcOglGeomRef* geom_ref = new KcOglGeomRef();
    geom_ref->SetGeometry(NewPathRepresentation());
    shape->SetGeomRef(geom_ref);
    return shape;
}
KcOglNode* CoreShape() { return NewCoreShape(); }

// The drawing of a finished stream: its core shapes, snap points and recenter threshold.
KcOglNode* Resource()
{
    KcPlStream* stream = new KcPlStream(0);
    stream->Ref();
    stream->Begin();
    double snap[2] = {0.5, -0.25};
    stream->SnapPoint(snap);
    stream->End();
    stream->RecenterThreshold(100.0);
    stream->GetCoreShapes().PushBack(NewCoreShape());
    stream->GetCoreShapes().PushBack(NewCoreShape());
    KcPlResource* resource = new KcPlResource();
    resource->AddGeometry(stream);
    stream->Unref();
    return resource;
}

KcOglNode* GeometryBrush()
{
    KcPlGeometryBrush* brush = new KcPlGeometryBrush();
    double m[9];
    Matrix(m, 0.0, 1.0, 4.0, -4.0);
    brush->SetTransform(m);
    brush->SetOpacityFactor(0.25);
    const double origin[2] = {0.1, -0.3};
    const double size[2] = {8.0, 16.0};
    brush->SetViewSource(origin, size);
    brush->SetViewDestination(size, origin);
    brush->SetTileMode(static_cast<KtPlotBrushTileMode>(2));
    brush->SetTileOffset(-0.5);
    brush->SetGeometryResource(static_cast<KcPlResource*>(Resource()));
    return brush;
}

struct ClassCase {
    KcOglNode* (*make)();
    // The first version at which the node's layout, its children's included, is the newest.
    uint32_t newest_layout_since;
    // Below this version the node's writer makes the old layout itself (the font style leaves
    // out its embedded font), so the round trip holds there too.
    uint32_t old_layout_written_below = KCU_FORMAT_VERSION_OLDEST;
    // Core shapes never compare equal, even to themselves; their bytes still must agree.
    bool compares_equal = true;
    // The vertex-colour brush persists nothing of its own.
    bool has_members = true;

    bool RoundTripsAt(uint32_t version) const
    {
        return version >= newest_layout_since || version < old_layout_written_below;
    }
};

const uint32_t kAny = KCU_FORMAT_VERSION_OLDEST;
const uint32_t kStyles = KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED;

// One row per creatable class, by registered name.
const std::map<std::string, ClassCase>& Cases()
{
    static const std::map<std::string, ClassCase> cases = {
        {"KcPlPointListSegment", {&PointList, kAny}},
        {"KcPlPolyLineSegment", {&PolyLine, kAny}},
        {"KcPlPolyBezierSegment", {&PolyBezier, kAny}},
        {"KcPlPolyQuadraticBezierSegment", {&PolyQuadratic, kAny}},
        {"KcPlPolyTriangle", {&PolyTriangle, kAny}},
        {"KcPlArcSegment", {&Arc, kAny}},
        {"KcPlCircleSegment", {&Circle, kAny}},
        {"KcPlEllipseSegment", {&Ellipse, kAny}},
        {"KcPlPathFigure", {&Figure, kAny}},
        {"KcPlPathFigureStyle", {&FigureStyle, kAny}},
        {"KcPlPathStreamStyle", {&StreamStyle, kAny}},
        {"KcPlStroke", {&Stroke, kAny}},
        {"KcPlSolidColorBrush", {&SolidBrush, kAny}},
        {"KcPlVertexColorBrush", {&VertexBrush, kAny, kAny, true, false}},
        {"KcPlLinearGradientBrush", {&Linear, kAny}},
        {"KcPlRadialGradientBrush", {&Radial, kAny}},
        {"KcPlImageBrush", {&Image, KCU_FORMAT_VERSION_IMAGE_FILE_BYTES}},
        {"KcPlHatchBrush", {&Hatch, kAny}},
        {"KcPlHatchPattern", {&HatchPattern, kAny}},
        {"KcPlGeometryBrush", {&GeometryBrush, kStyles}},
        {"KcPlPathStyle", {&PathStyle, kStyles}},
        {"KcPlCanvasStyle", {&Canvas, kStyles}},
        {"KcPlViewportStyle", {&Viewport, kAny}},
        {"KcPlPaperStyle", {&Paper, kAny}},
        {"KcPlResource", {&Resource, kStyles}},
        {"KcPlPathFigureAppearance", {&PathAppearance, kStyles}},
        {"KcPlTextAppearance", {&TextAppearance, KCU_FORMAT_VERSION_TEXT_OUTLINE}},
        {"KcPlTextStyle", {&TextStyle, KCU_FORMAT_VERSION_TEXT_OUTLINE}},
        {"KcPlFontStyle",
         {&FontStyle, KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER,
          KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT}},
        {"KcPlTextLine", {&TextLine, KCU_FORMAT_VERSION_TEXT_LINE_CORNERS}},
        {"KcPlEmbeddedFont", {&EmbeddedFont, KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER}},
        {"KcPlTransform", {&Transform, kAny}},
        {"KcPlCoreShape", {&CoreShape, kStyles, kAny, false}},
        {"KcPlCoreShapePathFigure", {&PathRepresentation, kStyles}},
        {"KcPlCoreShapeText", {&TextRepresentation, KCU_FORMAT_VERSION_TEXT_OUTLINE}},
    };
    return cases;
}

std::vector<uint8_t> Write(const KcOglNode* node, uint32_t version)
{
    KcUWriteStream out(version);
    KcOglNode::Write(&out, node);
    EXPECT_FALSE(out.IsError());
    return KcPlBytesOf(out);
}

// Reads one record back against the class: null unless the whole record read cleanly.
KcUAutoRefPtr<KcOglNode> Read(const std::vector<uint8_t>& bytes, int type)
{
    KcUReadStream in(bytes.data(), bytes.size());
    KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&in, type));
    if (in.IsError() || in.GetRemaining() != 0)
        node.Clear();
    return node;
}

// What one round trip at a version gives: whether the node read back whole, compares equal
// to the one written, and writes the same bytes again.
struct Trip {
    bool read = false;
    bool equal = false;
    bool same_bytes = false;
    bool Holds(bool compares_equal) const
    {
        return read && same_bytes && (equal || !compares_equal);
    }
};

Trip RoundTrip(const KcOglNode* node, int type, uint32_t version)
{
    Trip trip;
    const std::vector<uint8_t> first = Write(node, version);
    KcUAutoRefPtr<KcOglNode> read = Read(first, type);
    if (read.IsNull())
        return trip;
    trip.read = true;
    trip.equal = node->Equals(read.GetPtr()) != 0;
    trip.same_bytes = Write(read.GetPtr(), version) == first;
    return trip;
}

using KcPlEveryClassTest = KcPlTest;

} // namespace

TEST_F(KcPlEveryClassTest, EveryCreatableClassHasAPopulator)
{
    for (const KcPlClassInfo* info : KcPlRegisteredClasses()) {
        // An abstract class is reached through its subclasses.
        if (!info->create)
            continue;
        EXPECT_EQ(Cases().count(info->name), 1u)
            << info->name << " is registered but has no populated instance here";
    }
    // A row for a class the library does not register, or cannot make, tests nothing.
    for (const auto& row : Cases()) {
        const int type = KcOglNode::FindType(row.first.c_str());
        EXPECT_NE(type, 0) << row.first;
        EXPECT_NE(KcOglNode::GetCreateFunction(type), nullptr) << row.first;
    }
}

TEST_F(KcPlEveryClassTest, PopulatedNodesRoundTripAtEveryVersion)
{
    for (const KcPlClassInfo* info : KcPlRegisteredClasses()) {
        const auto found = Cases().find(info->name);
        if (!info->create || found == Cases().end())
            continue; // the test above fails for a creatable class without a row
        const ClassCase& c = found->second;
        const int type = *info->type_slot;
        KcUAutoRefPtr<KcOglNode> node(c.make());
        ASSERT_TRUE(node.IsNonNull()) << info->name;
        ASSERT_EQ(node->GetType(), type) << info->name;
        // A populator that sets nothing would make every trip below pass trivially.
        KcUAutoRefPtr<KcOglNode> blank(static_cast<KcOglNode*>(info->create(nullptr, 0)));
        EXPECT_EQ(Write(node.GetPtr(), KCU_FORMAT_VERSION_CURRENT) !=
                      Write(blank.GetPtr(), KCU_FORMAT_VERSION_CURRENT),
                  c.has_members)
            << info->name << " is written as a default node";
        for (uint32_t version : kVersions) {
            SCOPED_TRACE(std::string(info->name) + " at version " + std::to_string(version));
            const Trip trip = RoundTrip(node.GetPtr(), type, version);
            if (c.RoundTripsAt(version)) {
                EXPECT_TRUE(trip.read);
                EXPECT_TRUE(trip.equal || !c.compares_equal);
                EXPECT_TRUE(trip.same_bytes);
            } else {
                // An older layout is read here: the node does not come back whole, or the
                // row names the wrong version.
                EXPECT_FALSE(trip.Holds(c.compares_equal));
            }
        }
    }
}
