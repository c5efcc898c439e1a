// Small documents imported and their sheets checked for structure: what each construct becomes,
// the cascade, references, what is reported as left out, and hostile documents refused.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "KcImTestUtil.h"

namespace {

class SvgImport : public KcImTest {};

TEST_F(SvgImport, ShapesBecomeTheirSegmentKinds)
{
    struct Case {
        const char* element;
        const char* kinds;
    } cases[] = {
        {"<rect x='1' y='1' width='10' height='5'/>", "L|"},
        {"<rect x='1' y='1' width='10' height='6' rx='2'/>", "LALALALAL|"},
        {"<circle cx='5' cy='5' r='3'/>", "O|"},
        {"<ellipse cx='5' cy='5' rx='3' ry='2'/>", "E|"},
        {"<line x1='0' y1='0' x2='9' y2='9' stroke='black'/>", "L|"},
        {"<polygon points='0,0 10,0 5,8'/>", "L|"},
        {"<polyline points='0,0 10,0 5,8 2,9 3,3 4,4 6,6 7,7 8,8 9,9 1,2 3,4'/>", "L|"},
        {"<path d='M0 0 C1 1 2 1 3 0'/>", "LC|"},        // a lone curve keeps its start
        {"<path d='M0 0 Q1 1 2 0 L3 3 A2 2 0 0 1 7 3'/>", "LQLAL|"},
        {"<path d='M0 0 L5 5 M10 10 L20 20 Z'/>", "L|L|"},
        {"<path d='M0 0'/>", ""},                         // draws nothing
        {"<rect width='0' height='5'/>", ""},
        {"<circle r='-1'/>", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Import(KcImSvg(c.element))) << c.element << ": " << m_result.error;
        std::string kinds;
        for (int i = 0; i < Shapes().Size(); ++i)
            kinds += KindsOf(Shapes()[i]);
        EXPECT_EQ(kinds, c.kinds) << c.element;
    }
}

TEST_F(SvgImport, ArcsKeepTheirCentreAndSweep)
{
    ASSERT_TRUE(Import(KcImSvg("<path d='M0 0 A5 5 0 0 0 10 0'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const KcPlPathFigure* figure = (*FiguresOf(Shapes()[0]))[0];
    const auto* arc = dynamic_cast<const KcPlArcSegment*>(figure->GetSegments()[1]);
    ASSERT_NE(arc, nullptr);
    EXPECT_NEAR((*arc->GetCenterPoint())[0], 5, 1e-12);
    EXPECT_NEAR(arc->GetMajorRadius(), 5, 1e-12);
    EXPECT_EQ(arc->GetSweepDirection(), NEGATIVE_SWEEP);
    EXPECT_NEAR(arc->GetEndRadian() - arc->GetStartRadian(), -3.14159265358979, 1e-9);
    // Figures are closed and filled as the path says.
    EXPECT_TRUE(figure->GetStyle()->GetIsFilled());
    EXPECT_FALSE(figure->GetStyle()->GetIsClosed());
}

TEST_F(SvgImport, PaperAndViewportFollowSizeViewBoxAndAspect)
{
    struct Case {
        const char* root;
        double width, height;
        double x, y; // where user point (10, 10) lands on the paper (y up)
    } cases[] = {
        {"width='200' height='100'", 200, 100, 10, 90},
        {"width='2in' height='1in'", 192, 96, 10, 86},
        {"viewBox='0 0 20 10'", 20, 10, 10, 0},
        {"width='200' viewBox='0 0 20 10'", 200, 100, 100, 0},   // height from the box
        {"width='100' height='100' viewBox='0 0 20 10'", 100, 100, 50, 25},   // meet, centred
        {"width='100' height='100' viewBox='0 0 20 10' preserveAspectRatio='xMinYMin'", 100,
         100, 50, 50},
        {"width='100' height='100' viewBox='0 0 20 10' preserveAspectRatio='none'", 100, 100,
         50, 0},
        {"width='100' height='100' viewBox='0 0 20 10' preserveAspectRatio='xMidYMid slice'",
         100, 100, 50, 0},
        {"width='100%' height='100%' viewBox='0 0 30 40'", 30, 40, 10, 30},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Import(KcImSvg("<rect width='1' height='1'/>", c.root))) << c.root;
        EXPECT_NEAR(m_result.width, c.width, 1e-9) << c.root;
        EXPECT_NEAR(m_result.height, c.height, 1e-9) << c.root;
        ASSERT_EQ(Shapes().Size(), 1);
        const double* w = *PathAppearanceOf(Shapes()[0])->GetViewportStyle()->GetWorldTransform();
        EXPECT_NEAR(w[0] * 10 + w[3] * 10 + w[6], c.x, 1e-9) << c.root;
        EXPECT_NEAR(w[1] * 10 + w[4] * 10 + w[7], c.y, 1e-9) << c.root;
        EXPECT_EQ(m_result.paper->GetUnits(), KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
    }
}

TEST_F(SvgImport, TheCascadeResolvesBeforeStreaming)
{
    struct Case {
        const char* body;
        KcPlColor fill;
    } cases[] = {
        {"<rect width='5' height='5' fill='red'/>", KcPlColor(255, 0, 0, 255)},
        {"<g fill='blue'><rect width='5' height='5'/></g>", KcPlColor(0, 0, 255, 255)},
        {"<style>rect{fill:lime}</style><rect width='5' height='5' fill='red'/>",
         KcPlColor(0, 255, 0, 255)},                              // sheet over attribute
        {"<style>.a{fill:lime} rect{fill:red}</style><rect class='b a' width='5' height='5'/>",
         KcPlColor(0, 255, 0, 255)},                              // class over type
        {"<style>#i{fill:navy} .a{fill:red}</style><rect id='i' class='a' width='5' height='5'/>",
         KcPlColor(0, 0, 128, 255)},                              // id over class
        {"<style>#i{fill:navy}</style><rect id='i' style='fill:teal' width='5' height='5'/>",
         KcPlColor(0, 128, 128, 255)},                            // style attribute last
        {"<g style='color:#102030'><rect fill='currentColor' width='5' height='5'/></g>",
         KcPlColor(16, 32, 48, 255)},
        {"<rect fill='rgba(0,0,255,0.5)' fill-opacity='0.5' width='5' height='5'/>",
         KcPlColor(0, 0, 255, 64)},
        {"<g fill='red'><rect fill='inherit' width='5' height='5'/></g>", KcPlColor(255, 0, 0, 255)},
        {"<rect width='5' height='5'/>", KcPlColor(0, 0, 0, 255)},   // black by default
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Import(KcImSvg(c.body))) << c.body;
        ASSERT_EQ(Shapes().Size(), 1) << c.body;
        const KcPlColor fill = SolidFillOf(Shapes()[0]);
        EXPECT_TRUE(fill.Red() == c.fill.Red() && fill.Green() == c.fill.Green() &&
                    fill.Blue() == c.fill.Blue() && fill.Alpha() == c.fill.Alpha())
            << c.body << ": " << int(fill.Red()) << "," << int(fill.Green()) << ","
            << int(fill.Blue()) << "," << int(fill.Alpha());
    }
}

TEST_F(SvgImport, StyleSheetSelectorsMatchTheirContext)
{
    // Each case: a rule that paints the last rect lime, or fails to and leaves it red.
    struct Case {
        const char* rule;
        bool matches;
    } cases[] = {
        {"g rect", true},          {"svg > rect", false},   {"g > rect", true},
        {"#outer rect", true},     {"#inner > g rect", false},
        {"circle + rect", true},   {"ellipse + rect", false}, {"ellipse ~ rect", true},
        {"rect:first-child", false}, {"circle:first-child", false},
        {"[x]", true},             {"[y]", false},          {"rect[x='1']", true},
        {"rect[x='2']", false},    {"[class~=two]", true},  {"[class~=tw]", false},
        {"[lang|=en]", true},      {"[x^='1']", true},      {"[class$='o']", true},
        {"[class*='e t']", true},  {"g#outer > g#inner > rect.two", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(Import(KcImSvg(
            std::string("<style>rect { fill: red } ") + c.rule +
            " { fill: lime }</style><g id='outer'><g id='inner'><ellipse rx='1' ry='1'/>"
            "<circle r='1'/><rect class='one two' lang='en-GB' x='1' width='5' height='5'/>"
            "</g></g>")));
        ASSERT_EQ(Shapes().Size(), 3);
        EXPECT_EQ(SolidFillOf(Shapes()[2]).Green(), c.matches ? 255 : 0);
        EXPECT_EQ(Unsupported("CSS rule"), 0);
    }
}

TEST_F(SvgImport, HiddenAndUndisplayedElementsDrawNothing)
{
    ASSERT_TRUE(Import(KcImSvg("<g display='none'><rect width='5' height='5'/></g>"
                               "<g visibility='hidden'><rect width='5' height='5'/>"
                               "<rect visibility='visible' fill='red' width='5' height='5'/></g>"
                               "<rect fill='none' width='5' height='5'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    EXPECT_EQ(SolidFillOf(Shapes()[0]).Red(), 255);
}

TEST_F(SvgImport, ConditionsChooseWhatIsDrawn)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<switch><rect requiredExtensions='http://example.org/x' fill='red' width='5' "
        "height='5'/><rect systemLanguage='fr, de' fill='red' width='5' height='5'/>"
        "<rect systemLanguage='de, en-GB' fill='lime' width='5' height='5'/>"
        "<rect fill='red' width='5' height='5'/></switch>"
        "<rect systemLanguage='fr' fill='red' width='5' height='5'/>"
        // Features of a static drawing hold, scripting and animation ones do not.
        "<switch><rect requiredFeatures='http://www.w3.org/TR/SVG11/feature#SVGDOM' fill='red' "
        "width='5' height='5'/><rect requiredFeatures='' fill='red' width='5' height='5'/>"
        "<rect requiredFeatures='http://www.w3.org/TR/SVG11/feature#BasicText' fill='blue' "
        "width='5' height='5'/></switch>")));
    ASSERT_EQ(Shapes().Size(), 2);
    EXPECT_EQ(SolidFillOf(Shapes()[0]).Green(), 255);
    EXPECT_EQ(SolidFillOf(Shapes()[1]).Blue(), 255);
}

TEST_F(SvgImport, StrokesCarryWidthCapsJoinsAndDashes)
{
    ASSERT_TRUE(Import(KcImSvg("<path d='M0 0 L10 0' stroke='blue' stroke-width='3' "
                               "stroke-linecap='round' stroke-linejoin='bevel' "
                               "stroke-miterlimit='7' stroke-dasharray='1 2 3' "
                               "stroke-dashoffset='2' fill='none'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const KcPlPathStyle* style = PathStyleOf(Shapes()[0]);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->GetFill(), nullptr);
    const KcPlStroke* stroke = style->GetStroke();
    ASSERT_NE(stroke, nullptr);
    EXPECT_EQ(stroke->GetConsistentThickness(), 3);
    EXPECT_EQ(stroke->GetJoinMiterLimit(), 7);
    EXPECT_EQ(stroke->GetDashOffset(), 2);
    // An odd dash list is repeated: 1 2 3 1 2 3.
    ASSERT_EQ(stroke->GetDashPattern().GetNum(), 3u);
    EXPECT_EQ(stroke->GetPackedCaps(), 0xaa); // round at every end

    // A percentage is of the viewport's normalised diagonal: here 200 by 100.
    ASSERT_TRUE(Import(KcImSvg("<g stroke-width='2%'><path d='M0 0 L10 0' stroke='blue'/></g>",
                               "width='200' height='100'")));
    ASSERT_EQ(Shapes().Size(), 1);
    EXPECT_NEAR(PathStyleOf(Shapes()[0])->GetStroke()->GetConsistentThickness(),
                0.02 * std::sqrt((200.0 * 200 + 100 * 100) / 2), 1e-12);
}

TEST_F(SvgImport, PaintOrderCanPutTheStrokeUnderTheFill)
{
    ASSERT_TRUE(Import(KcImSvg("<rect paint-order='stroke' fill='red' stroke='blue' width='5' "
                               "height='5'/><rect paint-order='normal' fill='red' stroke='blue' "
                               "width='5' height='5'/>")));
    ASSERT_EQ(Shapes().Size(), 3);
    EXPECT_EQ(PathStyleOf(Shapes()[0])->GetFill(), nullptr);
    EXPECT_NE(PathStyleOf(Shapes()[0])->GetStroke(), nullptr);
    EXPECT_NE(PathStyleOf(Shapes()[1])->GetFill(), nullptr);
    EXPECT_EQ(PathStyleOf(Shapes()[1])->GetStroke(), nullptr);
    EXPECT_NE(PathStyleOf(Shapes()[2])->GetStroke(), nullptr);
}

TEST_F(SvgImport, TransformsComposeThroughGroupsUseAndSymbols)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<defs><symbol id='s' viewBox='0 0 10 10'><rect id='r' width='10' height='10'/></symbol>"
        "</defs><g transform='translate(10 20)'><g transform='scale(2)'>"
        "<use xlink:href='#s' x='1' y='1' width='5' height='5'/></g></g>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const double* t = *PathStyleOf(Shapes()[0])->GetTransform();
    // (10, 10) of the symbol: scale 0.5 into the 5 x 5 viewport, +1, *2, +(10, 20).
    EXPECT_NEAR(t[0] * 10 + t[3] * 10 + t[6], 22, 1e-12);
    EXPECT_NEAR(t[1] * 10 + t[4] * 10 + t[7], 32, 1e-12);
}

TEST_F(SvgImport, MarkersAreDrawnAtVerticesAlongTheirDirections)
{
    // The marker's content point (1, 0) lands where each case expects it, shape by shape after
    // the marked path (shape 0).
    auto marker = [](const std::string& orient) {
        return "<marker id='m' refX='0' refY='0' markerWidth='10' markerHeight='10' "
               "overflow='visible' markerUnits='userSpaceOnUse' orient='" +
               orient + "'><rect width='2' height='1'/></marker>";
    };
    struct Point {
        double x, y;
    };
    const double h = std::sqrt(0.5);
    struct Case {
        const char* orient;
        const char* shape;
        std::vector<Point> expected;
    } cases[] = {
        // Start along the first segment, the corner on the bisector, the end along the last.
        {"auto", "<path style='marker:url(#m)' d='M0 0 L10 0 L10 10'/>",
         {{1, 0}, {10 + h, h}, {10, 11}}},
        // The shorthand is not a presentation attribute; each longhand marks its vertices.
        {"auto", "<path marker='url(#m)' marker-end='url(#m)' d='M0 0 L10 0 L10 10'/>",
         {{10, 11}}},
        {"auto-start-reverse", "<polyline marker-start='url(#m)' points='0 0 10 0 10 10'/>",
         {{-1, 0}}},
        {"90", "<line stroke='red' marker-start='url(#m)' marker-end='url(#m)' x2='10'/>", {{0, 1}, {10, 1}}},
        // A closed subpath's first vertex lies between its closing and its first segment.
        {"auto", "<polygon marker-start='url(#m)' points='0 0 10 0 10 10 0 10'/>",
         {{h, -h}}},
        // Curves leave along their first control point and arrive from their last.
        {"auto", "<path marker-start='url(#m)' marker-end='url(#m)' d='M0 0 C0 5 5 10 10 10'/>",
         {{0, 1}, {11, 10}}},
        {"auto", "<path marker-end='url(#m)' d='M0 0 A5 5 0 0 1 10 0'/>", {{10, 1}}},
        // Markers also come with nothing to paint on the path itself.
        {"auto", "<path fill='none' marker-end='url(#m)' d='M0 0 L0 -10'/>", {{0, -11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        ASSERT_TRUE(Import(KcImSvg(marker(c.orient) + c.shape)));
        const int painted = std::string(c.shape).find("fill='none'") == std::string::npos;
        ASSERT_EQ(Shapes().Size(), painted + static_cast<int>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const int shape = painted + static_cast<int>(i);
            const double* t = *PathStyleOf(Shapes()[shape])->GetTransform();
            EXPECT_NEAR(t[0] + t[6], c.expected[i].x, 1e-9) << i;
            EXPECT_NEAR(t[1] + t[7], c.expected[i].y, 1e-9) << i;
        }
    }
}

TEST_F(SvgImport, MarkersScaleByTheStrokeAndMapTheirViewBox)
{
    // Stroke width 2, a 4 x 4 viewport showing 0..8 with the reference point (4, 4) at the
    // vertex: content (6, 4) is one unit of viewport, two of user space, to the right.
    ASSERT_TRUE(Import(KcImSvg(
        "<marker id='m' viewBox='0 0 8 8' refX='4' refY='4' markerWidth='4' markerHeight='4'>"
        "<rect width='8' height='8'/></marker>"
        "<path stroke='black' stroke-width='2' marker-end='url(#m)' d='M0 0 L10 0'/>")));
    ASSERT_EQ(Shapes().Size(), 2);
    const double* t = *PathStyleOf(Shapes()[1])->GetTransform();
    EXPECT_NEAR(t[0] * 6 + t[3] * 4 + t[6], 12, 1e-9);
    EXPECT_NEAR(t[1] * 6 + t[4] * 4 + t[7], 0, 1e-9);
    // The viewport clips the marker's content (overflow is hidden by default).
    const KcPlCanvasStyle* canvas = PathAppearanceOf(Shapes()[1])->GetCanvasStyle();
    ASSERT_NE(canvas, nullptr);
    EXPECT_NE(canvas->GetClipGeometry(), nullptr);
    EXPECT_EQ(PathAppearanceOf(Shapes()[0])->GetCanvasStyle()->GetClipGeometry(), nullptr);
}

TEST_F(SvgImport, MarkerCyclesAndMissingMarkersAreReported)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<marker id='m' overflow='visible'><path marker-end='url(#m)' d='M0 0 L1 0'/></marker>"
        "<path marker-end='url(#m)' d='M0 0 L5 0'/>"
        "<path marker-end='url(#nothing)' d='M0 0 L5 0'/>")));
    EXPECT_EQ(Unsupported("marker cycle"), 1);
    EXPECT_EQ(Unsupported("missing reference"), 1);
    EXPECT_EQ(Shapes().Size(), 3); // both paths and the marker's path once
}

TEST_F(SvgImport, GradientsInheritThroughHrefAndMapTheirUnits)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<linearGradient id='base' spreadMethod='reflect'><stop offset='0' stop-color='red'/>"
        "<stop offset='1' stop-color='blue' stop-opacity='0.5'/></linearGradient>"
        "<linearGradient id='g' xlink:href='#base' x2='0.5'/>"
        "<radialGradient id='r' xlink:href='#base' gradientUnits='userSpaceOnUse' cx='5' cy='5' "
        "r='4' fx='3' fy='4' gradientTransform='scale(2)'/>"
        "<rect x='10' y='20' width='40' height='10' fill='url(#g)'/>"
        "<rect width='10' height='10' fill='url(#r)' fill-opacity='0.5'/>")));
    ASSERT_EQ(Shapes().Size(), 2);
    const auto* linear =
        dynamic_cast<const KcPlLinearGradientBrush*>(PathStyleOf(Shapes()[0])->GetFill());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->GetSpreadMethod(), KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT);
    EXPECT_EQ((*linear->GetEndPoint())[0], 0.5);
    const double* m = *linear->GetTransform();   // the bounding box
    EXPECT_EQ(m[0], 40);
    EXPECT_EQ(m[4], 10);
    EXPECT_EQ(m[6], 10);
    EXPECT_EQ(m[7], 20);
    ASSERT_EQ(linear->GetOffsetColors()->GetCount(), 2);
    EXPECT_EQ(linear->GetOffsetColors()->GetColor(1).Alpha(), 128);
    const auto* radial =
        dynamic_cast<const KcPlRadialGradientBrush*>(PathStyleOf(Shapes()[1])->GetFill());
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ((*radial->GetGradientOriginPoint())[0], 3);
    EXPECT_EQ(radial->GetMajorRadius(), 4);
    EXPECT_EQ((*radial->GetTransform())[0], 2);
    EXPECT_EQ(radial->GetOpacityFactor(), 0.5);

    // In user units, percentages are of the referencing viewport.
    ASSERT_TRUE(Import(KcImSvg("<linearGradient id='u' gradientUnits='userSpaceOnUse' x1='10%' "
                               "x2='50%'><stop stop-color='red'/><stop offset='1'/>"
                               "</linearGradient><rect width='200' height='100' fill='url(#u)'/>",
                               "width='200' height='100'")));
    const auto* user =
        dynamic_cast<const KcPlLinearGradientBrush*>(PathStyleOf(Shapes()[0])->GetFill());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ((*user->GetStartPoint())[0], 20);
    EXPECT_EQ((*user->GetEndPoint())[0], 100);
}

TEST_F(SvgImport, GradientStopsInheritFromWhereTheGradientIsDefined)
{
    // The second stop's colour: inherit and currentColor follow the gradient's ancestors, not
    // the shape it paints.
    ASSERT_TRUE(Import(KcImSvg(
        "<g stop-color='#ff0000' color='#00ff00'>"
        "<linearGradient id='a' stop-color='inherit'><stop offset='0' stop-color='black'/>"
        "<stop offset='1' stop-color='inherit'/></linearGradient>"
        "<linearGradient id='b'><stop offset='0' stop-color='black'/>"
        "<stop offset='1' stop-color='currentColor'/></linearGradient></g>"
        "<g stop-color='blue' color='blue'><rect fill='url(#a)' width='5' height='5'/>"
        "<rect fill='url(#b)' width='5' height='5'/></g>")));
    ASSERT_EQ(Shapes().Size(), 2);
    const uint32_t expected[2] = {0xff0000, 0x00ff00};
    for (int i = 0; i < 2; ++i) {
        const auto* brush =
            dynamic_cast<const KcPlLinearGradientBrush*>(PathStyleOf(Shapes()[i])->GetFill());
        ASSERT_NE(brush, nullptr);
        const KcPlColor c = brush->GetOffsetColors()->GetColor(1);
        EXPECT_EQ((uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | c.Blue(), expected[i])
            << i;
    }
}

TEST_F(SvgImport, ClipsGoToTheCanvasAndTheNextOneToThePath)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<clipPath id='a'><rect width='50' height='50'/></clipPath>"
        "<clipPath id='b'><circle cx='25' cy='25' r='20'/></clipPath>"
        "<g clip-path='url(#a)'><rect width='80' height='80'/>"
        "<rect clip-path='url(#b)' width='80' height='80'/></g><rect width='5' height='5'/>")));
    ASSERT_EQ(Shapes().Size(), 3);
    const KcPlCanvasStyle* first = PathAppearanceOf(Shapes()[0])->GetCanvasStyle();
    const KcPlCanvasStyle* second = PathAppearanceOf(Shapes()[1])->GetCanvasStyle();
    const KcPlCanvasStyle* third = PathAppearanceOf(Shapes()[2])->GetCanvasStyle();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->GetClipGeometry(), nullptr);
    EXPECT_EQ(first, second);          // one canvas for the run under one clip
    EXPECT_NE(PathStyleOf(Shapes()[1])->GetClipGeometry(), nullptr);
    EXPECT_EQ(PathStyleOf(Shapes()[0])->GetClipGeometry(), nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetClipGeometry(), nullptr);
    EXPECT_EQ(m_result.canvases, 2);
}

TEST_F(SvgImport, ClipLengthsInPercentAreOfTheReferencingViewport)
{
    ASSERT_TRUE(Import(KcImSvg("<clipPath id='c'><rect width='100%' height='50%'/></clipPath>"
                               "<rect clip-path='url(#c)' width='300' height='300'/>",
                               "width='200' height='100'")));
    ASSERT_EQ(Shapes().Size(), 1);
    const KcPlPathFigureList* clip =
        PathAppearanceOf(Shapes()[0])->GetCanvasStyle()->GetClipGeometry();
    ASSERT_NE(clip, nullptr);
    KcLBox2f box;
    (*clip)[0]->GetBounds(&box);
    EXPECT_EQ(box.GetMax().x(), 200);
    EXPECT_EQ(box.GetMax().y(), 50);
}

TEST_F(SvgImport, ClipsInBoundingBoxUnitsOnGroupsTakeTheBoxOfTheirShapes)
{
    // The box is of the group's shapes in its units, through their own transforms, nested
    // groups and uses; text does not count. The clip is the box's right half.
    const std::string clip = "<clipPath id='c' clipPathUnits='objectBoundingBox'>"
                             "<rect x='0.5' width='0.5' height='1'/></clipPath>"
                             "<rect id='r' width='10' height='10'/>";
    struct Case {
        const char* body;
        double x0, y0, x1, y1; // the clip's bounds in root units
    } cases[] = {
        {"<g clip-path='url(#c)'><rect x='10' y='10' width='10' height='10'/>"
         "<g transform='translate(30 0)'><circle cx='5' cy='40' r='5'/></g>"
         "<text x='90' y='90'>far</text></g>",
         25, 10, 40, 45},
        {"<g clip-path='url(#c)' transform='translate(10 10)'>"
         "<rect transform='scale(2)' width='10' height='5'/></g>",
         20, 10, 30, 20},
        {"<use xlink:href='#r' x='20' y='30' clip-path='url(#c)'/>", 25, 30, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(Import(KcImSvg(clip + c.body)));
        EXPECT_EQ(Unsupported("clip-path in bounding-box units on a group"), 0);
        ASSERT_GE(Shapes().Size(), 2);
        const KcPlPathFigureList* figures =
            PathAppearanceOf(Shapes()[1])->GetCanvasStyle()->GetClipGeometry();
        ASSERT_NE(figures, nullptr);
        ASSERT_EQ(figures->Size(), 1);
        KcLBox2f box;
        (*figures)[0]->GetBounds(&box);
        EXPECT_NEAR(box.GetMin().x(), c.x0, 1e-4);
        EXPECT_NEAR(box.GetMin().y(), c.y0, 1e-4);
        EXPECT_NEAR(box.GetMax().x(), c.x1, 1e-4);
        EXPECT_NEAR(box.GetMax().y(), c.y1, 1e-4);
    }
    // A group with nothing to measure cannot place the clip: reported, drawn unclipped.
    ASSERT_TRUE(Import(KcImSvg(clip + "<g clip-path='url(#c)'><text x='5' y='5'>a</text></g>")));
    EXPECT_EQ(Unsupported("clip-path in bounding-box units on a group"), 1);
}

TEST_F(SvgImport, GroupOpacityGoesToTheCanvasAndOwnOpacityToThePath)
{
    ASSERT_TRUE(Import(KcImSvg("<g opacity='0.5'><rect opacity='0.5' width='5' height='5'/></g>")));
    ASSERT_EQ(Shapes().Size(), 1);
    EXPECT_EQ(PathAppearanceOf(Shapes()[0])->GetCanvasStyle()->GetOpacityFactor(), 0.5);
    EXPECT_EQ(PathStyleOf(Shapes()[0])->GetOpacityFactor(), 0.5);
}

TEST_F(SvgImport, MasksOfOneSolidColourBecomeAClipAndAnOpacity)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<mask id='m'><circle cx='5' cy='5' r='4' fill='#808080'/><rect width='2' height='2' "
        "fill='gray'/></mask><mask id='two'><rect width='5' height='5' fill='white'/>"
        "<rect width='5' height='5' fill='black'/></mask><mask id='empty'/>"
        "<rect mask='url(#m)' width='10' height='10'/>"
        "<rect mask='url(#two)' width='10' height='10'/>"
        "<rect mask='url(#empty)' width='10' height='10'/>")));
    ASSERT_EQ(Shapes().Size(), 2);          // the empty mask lets nothing through
    EXPECT_NEAR(PathStyleOf(Shapes()[0])->GetOpacityFactor(), 128 / 255.0, 1e-3);
    EXPECT_NE(PathAppearanceOf(Shapes()[0])->GetCanvasStyle()->GetClipGeometry(), nullptr);
    EXPECT_EQ(Unsupported("mask"), 1);      // two luminances: drawn unmasked, reported

    // Groups inside the mask are walked into; the same mask or clip nested again adds nothing,
    // so nesting it deeply neither reports nor loses the clip.
    std::string nested;
    for (int i = 0; i < 4; ++i)
        nested += "<g mask='url(#g)' clip-path='url(#c)'>";
    nested += "<rect width='10' height='10'/>";
    for (int i = 0; i < 4; ++i)
        nested += "</g>";
    ASSERT_TRUE(Import(KcImSvg(
        "<mask id='g'><g transform='translate(1 1)'><g><rect width='5' height='5' "
        "fill='white'/></g></g></mask><clipPath id='c'><rect width='8' height='8'/></clipPath>"
        "<mask id='faded'><g opacity='0.5'><rect width='5' height='5' fill='white'/></g></mask>" +
        nested + "<rect mask='url(#faded)' width='10' height='10'/>")));
    ASSERT_EQ(Shapes().Size(), 2);
    EXPECT_EQ(Unsupported("mask"), 1); // a group's opacity inside a mask is not expressed
    EXPECT_EQ(Unsupported("clip-path nested more than two deep"), 0);
    EXPECT_EQ(m_result.unsupported.size(), 1u);
    const KcPlPathFigureList* clip =
        PathAppearanceOf(Shapes()[0])->GetCanvasStyle()->GetClipGeometry();
    ASSERT_NE(clip, nullptr);
    KcLBox2f box;
    (*clip)[0]->GetBounds(&box);
    EXPECT_NEAR(box.GetMin().x(), 1, 1e-9); // the mask's rectangle, moved by its group
    EXPECT_NEAR(box.GetMax().x(), 6, 1e-9);
    EXPECT_NE(PathStyleOf(Shapes()[0])->GetClipGeometry(), nullptr); // and the clip path
}

TEST_F(SvgImport, MasksOfOneGradientShapeBecomeLuminanceOpacityMasks)
{
    // The gradient runs across the mask's rectangle (10..50) in the group's units; the group
    // moves by 100, its second shape scales by 2 in its own units.
    ASSERT_TRUE(Import(KcImSvg(
        "<linearGradient id='g'><stop offset='0' stop-color='white'/>"
        "<stop offset='1' stop-color='#808080' stop-opacity='0.5'/></linearGradient>"
        "<mask id='m'><rect x='10' width='40' height='10' fill='url(#g)' fill-opacity='0.5'/>"
        "</mask><mask id='strokes'><rect width='5' height='5' fill='url(#g)' stroke='red'/></mask>"
        "<g mask='url(#m)' transform='translate(100 0)'><rect width='60' height='10'/>"
        "<rect transform='scale(2)' width='30' height='5'/></g>"
        "<rect mask='url(#strokes)' width='10' height='10'/>",
        "width='200' height='100'")));
    ASSERT_EQ(Shapes().Size(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto* mask = dynamic_cast<const KcPlLinearGradientBrush*>(
            PathStyleOf(Shapes()[i])->GetOpacityMask());
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask->GetOffsetColors()->GetCount(), 2);
        EXPECT_EQ(mask->GetOffsetColors()->GetColor(0).Alpha(), 255);
        // The luminance of #808080 times its stop opacity.
        EXPECT_NEAR(mask->GetOffsetColors()->GetColor(1).Alpha(), 128 * 0.5, 1);
        EXPECT_EQ(mask->GetOpacityFactor(), 0.5);
        // The gradient's end (1, 0 in box units) is x = 50 of the group, 25 of the scaled shape.
        const double* m = *mask->GetTransform();
        EXPECT_NEAR(m[0] + m[6], i == 0 ? 50 : 25, 1e-9);
        // Outside the mask's shape nothing shows: its rectangle clips.
        EXPECT_NE(PathAppearanceOf(Shapes()[i])->GetCanvasStyle()->GetClipGeometry(), nullptr);
    }
    EXPECT_EQ(PathStyleOf(Shapes()[2])->GetOpacityMask(), nullptr);
    EXPECT_EQ(Unsupported("mask"), 1); // a stroked mask shape is drawn unmasked, reported
}

TEST_F(SvgImport, PatternsBecomeGeometryBrushes)
{
    ASSERT_TRUE(Import(KcImSvg("<pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'>"
                               "<rect width='2' height='2' fill='red'/></pattern>"
                               "<rect width='20' height='20' fill='url(#p)'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const auto* brush =
        dynamic_cast<const KcPlGeometryBrush*>(PathStyleOf(Shapes()[0])->GetFill());
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->GetGeometryResource()->GetGeometry().Size(), 1);
    EXPECT_EQ((*brush->GetViewSourceSize())[0], 4);

    // A pattern that cannot paint gives way to the paint's fallback, and without one to none.
    struct Case {
        const char* pattern;
        const char* fill;
        int shapes;
    } cases[] = {
        {"<pattern id='p'><rect width='2' height='2'/></pattern>", "url(#p) lime", 1},
        {"<pattern id='p' width='0' height='4'><rect width='2' height='2'/></pattern>",
         "url(#p) lime", 1},
        {"<pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'/>",
         "url(#p) lime", 1},
        {"<pattern id='p'><rect width='2' height='2'/></pattern>", "url(#p)", 0},
        {"<pattern id='p'><rect width='2' height='2'/></pattern>", "url(#p) none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + c.fill);
        ASSERT_TRUE(Import(KcImSvg(std::string(c.pattern) + "<rect width='20' height='20' fill='" +
                                   c.fill + "'/>")));
        ASSERT_EQ(Shapes().Size(), c.shapes);
        if (c.shapes) {
            EXPECT_EQ(SolidFillOf(Shapes()[0]).Green(), 255);
        }
    }
}

TEST_F(SvgImport, TextBecomesLinesInSystemFonts)
{
    ASSERT_TRUE(Import(KcImSvg("<text x='10' y='20' font-family=\"'DejaVu Sans', sans-serif\" "
                               "font-size='12' font-weight='bold' text-anchor='middle'>Hi "
                               "<tspan x='10' dy='15'>there</tspan></text>")));
    ASSERT_EQ(m_result.texts, 2);
    ASSERT_EQ(Shapes().Size(), 2);
    const auto* text = dynamic_cast<const KcPlCoreShapeText*>(RepresentationOf(Shapes()[1]));
    ASSERT_NE(text, nullptr);
    const auto* appearance = dynamic_cast<const KcPlTextAppearance*>(text->GetAppearance());
    EXPECT_EQ(appearance->GetFontStyle()->GetOwnTypeface(), KcUWideString(u"DejaVu Sans"));
    EXPECT_EQ(appearance->GetFontStyle()->GetWeight(), 700);
    EXPECT_EQ(appearance->GetTextStyle()->GetHorizontalAlignment(),
              KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER);
    const double* t = *appearance->GetTextStyle()->GetTransform();
    EXPECT_EQ(t[7], 35);   // y 20, then dy 15
    EXPECT_EQ(t[4], -1);   // laid out y up, flipped back
    EXPECT_EQ((*text->GetRepresentation())[0]->GetString(), KcUWideString(u"there"));

    // A family that is seldom installed gives way to the list's common one.
    struct Case {
        const char* families;
        const char16_t* typeface;
    } cases[] = {{"SVGFreeSansASCII,sans-serif", u"sans-serif"},
                 {"MyWebFont", u"MyWebFont"},
                 {"\"Liberation Serif\", serif", u"Liberation Serif"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Import(KcImSvg(std::string("<text font-family='") + c.families + "'>a</text>")));
        ASSERT_EQ(Shapes().Size(), 1);
        const auto* a = dynamic_cast<const KcPlTextAppearance*>(
            RepresentationOf(Shapes()[0])->GetAppearance());
        EXPECT_EQ(a->GetFontStyle()->GetOwnTypeface(), KcUWideString(c.typeface)) << c.families;
    }
}

TEST_F(SvgImport, PositionListsPlaceTextCharacterByCharacter)
{
    // Each case's lines as "text@x,y"; characters without a position run on in their line.
    struct Case {
        const char* text;
        const char* lines;
    } cases[] = {
        {"<text x='10 20 30' y='5'>abcd</text>", "a@10,5 b@20,5 cd@30,5"},
        {"<text x='10' y='5' dx='0 3' dy='0 0 4'>abc</text>", "a@10,5 b@13,5 c@13,9"},
        // An inner list takes over for its own characters; the outer one counts them.
        {"<text x='0 1 2 3' y='5'>a<tspan x='50 60'>bc</tspan>d</text>",
         "a@0,5 b@50,5 c@60,5 d@3,5"},
        // A character beyond the inner list falls back to the outer one.
        {"<text x='0 1 2 3' y='5'>a<tspan x='50'>bc</tspan></text>", "a@0,5 b@50,5 c@2,5"},
        // Collapsed white space takes no position; several bytes of one character take one.
        {"<text x='0 10 20' y='5'>a  \xC3\xA9z</text>", "a@0,5 \xC3\xA9z@20,5"},
        // A stray continuation byte (U+FFFD once decoded) is a character of its own.
        {"<text x='0 10' y='5'>\x80" "ab</text>", "\xEF\xBF\xBD@0,5 ab@10,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(Import(KcImSvg(c.text)));
        std::string lines;
        for (int i = 0; i < Shapes().Size(); ++i) {
            const auto* text = dynamic_cast<const KcPlCoreShapeText*>(RepresentationOf(Shapes()[i]));
            ASSERT_NE(text, nullptr);
            const auto* appearance =
                dynamic_cast<const KcPlTextAppearance*>(text->GetAppearance());
            const double* t = *appearance->GetTextStyle()->GetTransform();
            char position[64];
            std::snprintf(position, sizeof position, "@%g,%g", t[6], t[7]);
            lines += (lines.empty() ? "" : " ") +
                     (*text->GetRepresentation())[0]->GetString().ToUTF8() + position;
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(SvgImport, EmbeddedImagesBecomeImageBrushes)
{
    // A 1 x 1 red PNG.
    const char* png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
                      "iZk9HQAAAABJRU5ErkJggg==";
    ASSERT_TRUE(Import(KcImSvg(std::string("<image x='1' y='2' width='10' height='10' "
                                           "xlink:href='data:image/png;base64,") + png + "'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const auto* brush = dynamic_cast<const KcPlImageBrush*>(PathStyleOf(Shapes()[0])->GetFill());
    ASSERT_NE(brush, nullptr);
    ASSERT_NE(brush->GetImageHeader(), nullptr);
    EXPECT_EQ(brush->GetImageBuffer()[0], 255);
    EXPECT_EQ((*brush->GetViewDestinationSize())[0], 10);
}

TEST_F(SvgImport, ImagesAreReadOnlyFromRelativeFiles)
{
    const char* refs[] = {"/etc/passwd", "../secret.png", "a/../../b.png", "http://x/y.png",
                          "file:///tmp/a.png"};
    for (const char* ref : refs) {
        KcImSvgInput input;
        input.base_directory = "/tmp";
        ASSERT_TRUE(Import(KcImSvg(std::string("<image width='5' height='5' xlink:href='") + ref +
                                   "'/>"), input));
        EXPECT_EQ(Shapes().Size(), 0) << ref;
        EXPECT_EQ(Unsupported("external resource"), 1) << ref;
    }
}

TEST_F(SvgImport, WhatCannotBeDrawnIsListedByKind)
{
    ASSERT_TRUE(Import(KcImSvg(
        "<filter id='f'/><rect filter='url(#f)' width='5' height='5'/>"
        "<circle filter='url(#f)' r='2'/><script>alert(1)</script>"
        "<foreignObject width='5' height='5'/><rect width='5' height='5'>"
        "<animate attributeName='x' to='5'/></rect><use xlink:href='other.svg#a'/>"
        "<mask id='m'><circle r='5' fill='white'/><circle r='2' fill='black'/></mask>"
        "<rect mask='url(#m)' width='5' height='5'/>")));
    EXPECT_EQ(Unsupported("filter"), 2);
    EXPECT_EQ(Unsupported("script"), 1);
    EXPECT_EQ(Unsupported("foreignObject"), 1);
    EXPECT_EQ(Unsupported("animation"), 1);
    EXPECT_EQ(Unsupported("external resource"), 1);
    EXPECT_EQ(Unsupported("mask"), 1);
    EXPECT_EQ(Shapes().Size(), 4); // filtered and masked shapes are drawn without
}

TEST_F(SvgImport, UseCyclesAndSelfReferencesAreRefused)
{
    ASSERT_TRUE(Import(KcImSvg("<g id='a'><rect width='5' height='5'/><use xlink:href='#a'/></g>"
                               "<use id='self' xlink:href='#self'/>"
                               "<g id='p'><use xlink:href='#q'/></g><g id='q'><use xlink:href='#p'/>"
                               "</g>")));
    EXPECT_GE(Unsupported("use cycle"), 3);
    EXPECT_GE(Shapes().Size(), 1);
}

TEST_F(SvgImport, HostileDocumentsAreRefusedCleanly)
{
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<g>";
    for (int i = 0; i < 5000; ++i)
        deep += "</g>";
    // Each level uses the one below ten times: 10^5 rectangles if expanded, five times the
    // limit set below (the default limit refuses the same way, later).
    std::string bomb = "<defs><rect id='l0' width='1' height='1'/>";
    for (int i = 1; i <= 5; ++i) {
        bomb += "<g id='l" + std::to_string(i) + "'>";
        for (int k = 0; k < 10; ++k)
            bomb += "<use xlink:href='#l" + std::to_string(i - 1) + "'/>";
        bomb += "</g>";
    }
    bomb += "</defs><use xlink:href='#l5'/>";
    struct Case {
        std::string document;
        const char* error;
    } cases[] = {
        {KcImSvg(deep), "nested deeper"},
        {KcImSvg(bomb), "elements to draw"},
        {KcImSvg("", "width='1e9' height='10'"), "passes the limit"},
        {KcImSvg("", "width='0' height='10'"), "no area"},
        {"<svg><rect></svg>", "not well-formed"},
        {"<html/>", "not an SVG document"},
        {"", "not well-formed"},
    };
    KcImSvgInput input;
    input.limits.max_drawn = 20000;
    for (const Case& c : cases) {
        EXPECT_FALSE(Import(c.document, input)) << c.error;
        EXPECT_NE(m_result.error.find(c.error), std::string::npos) << m_result.error;
    }
}

TEST_F(SvgImport, EntitiesAreNeverExpanded)
{
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY lol 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            laughs += "&lol" + std::string(i > 1 ? std::to_string(i - 1) : "") + ";";
        laughs += "'>";
    }
    laughs += "]>" + KcImSvg("<text x='1' y='9'>&lol9;</text><rect width='5' height='5'/>");
    EXPECT_TRUE(Import(laughs)) << m_result.error;
    // The reference stays the text it is.
    ASSERT_EQ(Shapes().Size(), 2);
    const auto* text = dynamic_cast<const KcPlCoreShapeText*>(RepresentationOf(Shapes()[0]));
    ASSERT_NE(text, nullptr);
    EXPECT_LT((*text->GetRepresentation())[0]->GetString().GetLength(), 20u);
}

TEST_F(SvgImport, CompressedDocumentsAreInflatedWithinTheLimit)
{
    const std::string svg = KcImSvg("<rect width='5' height='5'/>" + std::string(4000, ' '));
    std::string gz(compressBound(svg.size()) + 64, '\0');
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(svg.data()));
    z.avail_in = static_cast<uInt>(svg.size());
    z.next_out = reinterpret_cast<Bytef*>(&gz[0]);
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    gz.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_TRUE(Import(gz)) << m_result.error;
    EXPECT_EQ(Shapes().Size(), 1);
    KcImSvgInput small;
    small.limits.max_bytes = 1000;
    EXPECT_FALSE(Import(gz, small));
    EXPECT_NE(m_result.error.find("larger than the limit"), std::string::npos);
    EXPECT_FALSE(Import(gz.substr(0, gz.size() / 2)));
}

TEST_F(SvgImport, ImportedSheetsPersistAndReadBack)
{
    ASSERT_TRUE(Import(KcImSvg("<circle cx='5' cy='5' r='4' fill='red' stroke='blue'/>"
                               "<path d='M0 0 A3 3 0 0 1 6 0 Q 8 8 9 0 C1 1 2 2 3 3'/>")));
    KcUWriteStream out;
    KcOglNode::Write(&out, m_result.paper.GetPtr());
    KcOglNode::Write(&out, m_resource.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> paper(KcOglNode::ReadChecked(&in, KcPlPaperStyle::GetClassType()));
    KcUAutoRefPtr<KcOglNode> resource(KcOglNode::ReadChecked(&in, KcPlResource::GetClassType()));
    EXPECT_FALSE(in.IsError());
    ASSERT_TRUE(resource.IsNonNull());
    EXPECT_TRUE(paper->Equals(m_result.paper.GetPtr()));
    EXPECT_EQ(static_cast<KcPlResource*>(resource.GetPtr())->GetGeometry().Size(),
              Shapes().Size());
}

} // namespace
