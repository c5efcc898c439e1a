// A fixed sheet of many classes, written and compared byte for byte with the committed file
// tests/data/golden-sheet.kcn. Every build (64-bit, 32-bit, any compiler) must write the very
// same bytes, so that files move between platforms unchanged, and must read the file back into
// an equal sheet.
//
// A deliberate layout change makes the comparison fail. Regenerate the file with
//   KCPLOT_UPDATE_GOLDEN=1 ./build/default/tests/test_kcplot --gtest_filter='KcPlGoldenFile*'
// then check that the 32-bit build passes with the new file (scripts/test-m32.sh) and commit
// it with the change, saying why the bytes moved.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "KcPlTestUtil.h"
#include "kcogl/KcOglImage.h"
#include "kcutil/KcUVector.h"

namespace {

const char kGoldenName[] = "golden-sheet.kcn";

// KCPLOT_TEST_DATA_DIR is a macro the build must supply. The std::string around it lets + join the
// pieces, which two plain character arrays would not allow.
std::string GoldenPath() { return std::string(KCPLOT_TEST_DATA_DIR) + "/" + kGoldenName; }

// Returns false if the file cannot be opened, leaving *bytes untouched, or if a read fails midway,
// leaving the part read so far. An empty file is a success with an empty vector.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    // Binary mode matters on Windows: text mode would turn 0x0D 0x0A into 0x0A and take 0x1A for
    // the end of the file, and the sheet's font bytes hold just that sequence.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    uint8_t chunk[4096];
    size_t got;
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell the two
    // apart, and it must be asked before the file is closed.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Replaces the file at path. A failed write can leave a shortened file behind, since opening with
// "wb" has already cut the old contents.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may not reach the disk until then.
    return std::fclose(file) == 0 && ok;
}

typedef KcPlSegmentOfPoints::ColorList ColorList;

ColorList Colors(std::initializer_list<KcPlColor> colors)
{
    ColorList list;
    for (const KcPlColor& c : colors)
        list.push_back(c);
    return list;
}

// Values whose bit patterns show a byte-order, width or rounding fault: a third, a tenth,
// negative zero, a large and a tiny magnitude.
const double kThird = 1.0 / 3.0;
// Neither a tenth nor a third is exact in binary, so a detour through float would show: 0.1 would
// come back as about 0.10000000149.
const double kTenth = 0.1;

// Rotations are given by their cosine and sine as literals: a computed sine may differ in its
// last bit between mathematics libraries, which is not what this test is about.
void Matrix(double (&m)[9], double c, double s, double dx, double dy)
{
    // Three rows of three, with the translation at indices 6 and 7. For c = 0, s = 1, dx = 4, dy =
    // -4 the array is 0, 1, 0, -1, 0, 0, 4, -4, 1. When s is 0.0 the element at index 3 is -0.0,
    // which equals 0.0 but has other bits.
    const double values[9] = {c, s, 0.0, -s, c, 0.0, dx, dy, 1.0};
    for (int i = 0; i < 9; ++i)
        m[i] = values[i];
}

// Hands back a bare new brush. Each caller here puts it straight into a KcUAutoRefPtr, either a
// local one or the one that add() makes.
KcPlSolidColorBrush* Solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(r, g, b, a);
    return brush;
}

// A figure with one segment of every kind, in the order of their type numbers.
KcPlPathFigure* EverySegmentFigure(KcPlPathFigureStyle* style)
{
    KcPlPathFigure* figure = new KcPlPathFigure(style);
    const ColorList three = Colors({{1, 2, 3, 4}, {250, 251, 252, 253}, {0, 0, 0, 255}});
    // Six doubles make three points, one for each colour in the list. The count passed with an
    // array is the number of doubles, not of points.
    const double points[] = {kTenth, -7.0, 3e7, 2.5, -0.0, 1e-30};
    // The stroke flag alternates from segment to segment, true first and false for the triangles
    // at the end, so both values reach the file.
    figure->AddSegment(new KcPlPointListSegment(true, points, 6, &three));
    figure->AddSegment(new KcPlPolyLineSegment(false, points, 6, &three));
    // Seven points: a start point and three more for each of two cubic curves, which meet at (4,
    // 0)... the fourth point is (4, 0), the end of the first curve. The quadratic list below works
    // alike with two more points per curve, 1 + 2 * 2 = 5 points or ten doubles.
    const double cubic[] = {0, 0, 1, 2, 3, 2, 4, 0, 5, -kThird, 6, 1, 7, 0};
    figure->AddSegment(new KcPlPolyBezierSegment(true, cubic, 14));
    const double quadratic[] = {0, 0, 1, 1, 2, 0, 3, -1, 4, 0};
    figure->AddSegment(new KcPlPolyQuadraticBezierSegment(false, quadratic, 10));

    KcPlCircleSegment* circle = new KcPlCircleSegment();
    const double circle_center[2] = {10.5, -20.25};
    circle->SetCenterPoint(circle_center);
    circle->SetRadius(kThird);
    circle->SetIsStroked(true);
    figure->AddSegment(circle);

    KcPlEllipseSegment* ellipse = new KcPlEllipseSegment();
    const double ellipse_center[2] = {-1.0, 2.0};
    ellipse->SetCenterPoint(ellipse_center);
    ellipse->SetMajorRadius(5.0);
    ellipse->SetMinorRadius(2.5);
    ellipse->SetRotationRadian(0.4487989505128276);
    ellipse->SetIsStroked(false);
    figure->AddSegment(ellipse);

    KcPlArcSegment* arc = new KcPlArcSegment();
    const double arc_center[2] = {3.0, 4.0};
    arc->SetCenterPoint(arc_center);
    arc->SetMajorRadius(2.0);
    arc->SetMinorRadius(1.0);
    // The angles are literals in radians, about -60 and 225 degrees. Like the matrices, they are
    // not computed, so no rounding in the test itself can move the bytes.
    arc->SetStartRadian(-1.0471975511965976);
    arc->SetEndRadian(3.9269908169872414);
    arc->SetRotationRadian(kTenth);
    arc->SetSweepDirection(NEGATIVE_SWEEP);
    arc->SetIsStroked(true);
    figure->AddSegment(arc);

    // Six points form two separate triangles, (0,0) (1,0) (0,1) and (1,1) (2,1) (1,2), with one
    // colour per vertex.
    const double triangles[] = {0, 0, 1, 0, 0, 1, 1, 1, 2, 1, 1, 2};
    const ColorList six = Colors({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120},
                                  {130, 140, 150, 160}, {170, 180, 190, 200},
                                  {210, 220, 230, 240}});
    figure->AddSegment(new KcPlPolyTriangle(false, triangles, 12, &six));
    return figure;
}

// Lists four corners without repeating the first: size 10 gives (0,0), (10,0), (10,10), (0,10).
// Whether the outline closes is thus left to the style. It passes a null colour list, unlike the
// polyline in EverySegmentFigure.
KcPlPathFigure* Square(KcPlPathFigureStyle* style, double size)
{
    KcPlPathFigure* figure = new KcPlPathFigure(style);
    const double corners[] = {0, 0, size, 0, size, size, 0, size};
    figure->AddSegment(new KcPlPolyLineSegment(true, corners, 8, nullptr));
    return figure;
}

// The sheet: its root nodes in the order written. Children held by several nodes (a figure
// style, a brush, the styles of the appearances, the embedded font) are the same objects, so
// the stream shares them.
std::vector<KcUAutoRefPtr<KcOglNode>> MakeSheet()
{
    std::vector<KcUAutoRefPtr<KcOglNode>> sheet;
    // Wraps a raw node in a reference-counting pointer and appends it. The order of these calls is
    // the order of the nodes in the file, and the reading test matches nodes by the same index, so
    // inserting or moving a call changes the golden bytes.
    const auto add = [&sheet](KcOglNode* node) { sheet.emplace_back(node); };
    // One scratch matrix for the whole function. It is refilled before each SetTransform or
    // SetWorldTransform, so keep every Matrix call next to the setter that uses it.
    double m[9];

    KcPlTransform* transform = new KcPlTransform();
    Matrix(m, 0.8660254037844387, 0.5, 100.0, -kThird);
    transform->SetTransform(KcLAffine2f::FromNineDoubles(m));
    add(transform);

    // Kept in a local pointer because later nodes use the same object: the stroke's brush, the
    // path style's opacity mask and the text style's fill. Making a second red brush there would
    // lose the sharing and change the bytes.
    KcUAutoRefPtr<KcPlSolidColorBrush> red(Solid(200, 30, 30, 255));
    add(red.GetPtr());
    add(Solid(30, 90, 200, 128));
    add(new KcPlVertexColorBrush());

    KcUAutoRefPtr<KcPlLinearGradientBrush> linear(new KcPlLinearGradientBrush());
    Matrix(m, 0.9950041652780258, -0.09983341664682815, 1.0, 2.0);
    linear->SetTransform(m);
    linear->SetOpacityFactor(0.75);
    const double start[2] = {0.0, -0.0};
    // 1e300 lies far above the largest float, about 3.4e38, so a coordinate narrowed to float
    // would turn into infinity.
    const double end[2] = {kThird, 1e300};
    linear->SetStartPoint(start);
    linear->SetEndPoint(end);
    // The colour stops are added one at a time between the Begin and End calls, here in rising
    // order of offset.
    linear->OffsetColorsBegin();
    linear->OffsetColor(0.0, 255, 0, 0, 255);
    linear->OffsetColor(kThird, 0, 255, 0, 128);
    linear->OffsetColor(1.0, 0, 0, 255, 0);
    linear->OffsetColorsEnd();
    // Enum values are cast from plain numbers throughout the sheet where no named constant is
    // used, so the setter gets this number even if the enumerators are renamed or renumbered.
    linear->SetSpreadMethod(static_cast<KtPlotGradientBrushMethod>(1));
    add(linear.GetPtr());

    KcPlRadialGradientBrush* radial = new KcPlRadialGradientBrush();
    const double center[2] = {5.0, 6.0};
    const double origin[2] = {4.5, 6.5};
    radial->SetCenterPoint(center);
    radial->SetGradientOriginPoint(origin);
    radial->SetMajorRadius(3.0);
    radial->SetMinorRadius(kTenth);
    radial->OffsetColorsBegin();
    radial->OffsetColor(0.25, 1, 2, 3, 4);
    radial->OffsetColor(0.5, 5, 6, 7, 8);
    radial->OffsetColorsEnd();
    add(radial);

    KcPlHatchBrush* hatch = new KcPlHatchBrush();
    hatch->SetWidth(16.5);
    hatch->SetHeight(-8.25);
    const double hatch_origin[2] = {1.25, -3.5};
    hatch->PatternBegin(hatch_origin, 0.75, 4.0, 0.125);
    hatch->PatternGapPair(1.0, 2.0);
    hatch->PatternGapPair(3.5, kTenth);
    hatch->PatternEnd();
    // A second pattern without gap pairs, so the file also covers an empty list inside the hatch,
    // next to the first pattern's two pairs.
    hatch->PatternBegin(hatch_origin, -1.0, 0.5, 2.0);
    hatch->PatternEnd();
    add(hatch);

    KcPlImageBrush* image = new KcPlImageBrush();
    Matrix(m, 1.0, 0.0, -5.0, 5.0);
    image->SetTransform(m);
    image->SetOpacityFactor(0.5);
    const int source_origin[2] = {1, 2};
    const int source_size[2] = {3, 4};
    image->SetViewSource(source_origin, source_size);
    const double destination_origin[2] = {-kThird, 0.0};
    const double destination_size[2] = {10.0, 20.0};
    image->SetViewDestination(destination_origin, destination_size);
    image->SetTileMode(static_cast<KtPlotBrushTileMode>(3));
    image->SetTileOffset(0.25);
    const KcOglImageHeader header(2, 3, KCOGL_IMAGE_FORMAT_RGBA32);
    // Two by three pixels at four bytes each make 24 bytes, which must agree with the header
    // above.
    std::vector<unsigned char> pixels(2 * 3 * 4);
    // Gives 24 different byte values: 7, 18, 29 and so on up to 249, then 23 * 11 + 7 = 260, which
    // the cast wraps to 4. A swapped or dropped byte therefore shows.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 11 + 7);
    image->SetImageFromMemory(&header, pixels.data());
    add(image);

    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    stroke->SetBrush(red.GetPtr());
    // The three caps get different values, 1, 2 and 3, so mixing up two of them in the stream
    // would be noticed.
    stroke->SetStartCap(static_cast<KtPlotStrokeCap>(1));
    stroke->SetEndCap(static_cast<KtPlotStrokeCap>(2));
    stroke->SetDashStartCap(static_cast<KtPlotStrokeCap>(3));
    stroke->SetJoinStyle(static_cast<KtPlotStrokeJoin>(2));
    stroke->SetJoinMiterLimit(4.0);
    stroke->SetJoinMiterAngle(kTenth);
    stroke->SetConsistentThickness(0.5);
    stroke->SetAdaptivePatterns(true);
    stroke->SetDashOffset(-1.5);
    stroke->SetLinePattern(static_cast<KtPlotLinePattern>(7));
    stroke->SetLinePatternScale(2.5);
    stroke->DashPatternBegin();
    stroke->DashPatternGapPair(3.0, 1.0);
    stroke->DashPatternGapPair(kThird, 0.5);
    stroke->DashPatternEnd();
    stroke->OffsetThicknessBegin();
    stroke->OffsetThicknessFactor(0.0, 1.0);
    stroke->OffsetThicknessFactor(1.0, 2.0);
    stroke->OffsetThicknessEnd();
    add(stroke.GetPtr());

    KcUAutoRefPtr<KcPlPathFigureStyle> closed(new KcPlPathFigureStyle());
    closed->SetIsClosed(true);
    closed->SetIsFilled(true);
    // Sets just the connect rule and leaves the closed and filled flags at their defaults, in
    // contrast to the style above.
    KcUAutoRefPtr<KcPlPathFigureStyle> open(new KcPlPathFigureStyle());
    open->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(1));
    // Each call builds a new figure with new segments. What the figures share with others is their
    // style: closed and open are used again by the clip squares below.
    add(EverySegmentFigure(closed.GetPtr()));
    add(EverySegmentFigure(open.GetPtr()));

    KcPlPathStreamStyle* stream_style = new KcPlPathStreamStyle();
    stream_style->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    Matrix(m, -1.0, 0.0, 0.0, 0.0);
    stream_style->SetTransform(m);
    add(stream_style);

    // These two squares are not roots of the sheet. They reach the file as children of the path,
    // canvas, viewport and text styles, which are all given this same vector.
    KcURefPtrVector<KcPlPathFigure> clip;
    clip.PushBack(Square(closed.GetPtr(), 10.0));
    clip.PushBack(Square(open.GetPtr(), kThird));

    KcUAutoRefPtr<KcPlPathStyle> path_style(new KcPlPathStyle());
    path_style->SetFill(linear.GetPtr());
    path_style->SetStroke(stroke.GetPtr());
    Matrix(m, 0.5403023058681398, 0.8414709848078965, 2.0, 3.0);
    path_style->SetTransform(m);
    path_style->SetOpacityFactor(0.875);
    path_style->SetOpacityMask(red.GetPtr());
    path_style->SetClipGeometry(clip);
    add(path_style.GetPtr());

    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    canvas->SetAntiAliasEdges(true);
    Matrix(m, 0.8775825618903728, 0.479425538604203, -10.0, 10.0);
    canvas->SetTransform(m);
    canvas->SetOpacityFactor(kThird);
    canvas->SetOpacityMask(linear.GetPtr());
    canvas->SetClipGeometry(clip);
    add(canvas.GetPtr());

    KcUAutoRefPtr<KcPlViewportStyle> viewport(new KcPlViewportStyle());
    Matrix(m, 1.0, 0.0, 72.0, -72.0);
    viewport->SetWorldTransform(m);
    viewport->SetClipGeometry(clip);
    add(viewport.GetPtr());

    KcPlPaperStyle* paper = new KcPlPaperStyle();
    paper->SetVisible(false);
    paper->SetColor(250, 240, 230, 220);
    paper->SetUnits(static_cast<KtPlotPaperAttributeUnits>(2));
    double paper_size[2] = {210.0, 297.0};
    paper->SetSize(paper_size);
    paper->SetClip(1.0, 2.0, 209.0, 296.0);
    Matrix(m, 1.0, 0.0, 0.0, 0.0);
    paper->SetTransform(m);
    add(paper);

    // Small fixed bytes: the node persists them as they are, whatever they hold.
    KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
    // Zero bytes occur among the data, so the length is passed with sizeof and cannot be found by
    // looking for a terminator.
    const unsigned char font_bytes[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7F,
                                        0xFF, 0xFE, 0x0D, 0x0A, 0x1A, 0x00, 0x42, 0x43};
    font->SetFontType(KcUString("OpenType"));
    font->SetBuffer(font_bytes, static_cast<int>(sizeof font_bytes));
    // The hexadecimal letters are in both cases, so any change of case on the way through the file
    // would make the nodes differ.
    font->SetIdentifier(L"{0123abcd-4567-89ef-0123-456789ABCDEF}");
    font->SetRequestType(3);
    font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_EDITABLE);
    // wchar_t has 16 bits on Windows and commonly 32 elsewhere. U+00E9 fits in one unit either
    // way, so the string has the same length on both.
    font->SetCanoncialName(L"Golden Sans \u00e9");
    font->SetLogFontName(L"GoldenSans");
    add(font.GetPtr());

    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    // U+1F600 lies outside the 16-bit range, so this UTF-16 literal holds it as a surrogate pair,
    // 0xD83D 0xDE00. A conversion that treats each unit as a whole character would break it.
    font_style->SetTypeface(KcUWideString(u"Golden Sans \u00e9 \U0001F600"));
    font_style->SetPointSize(12);
    font_style->SetCharacterTraits(5);
    font_style->SetWeight(static_cast<KtPlotFontStyleWeight>(700));
    font_style->SetCharacterSet(static_cast<KtPlotFontStyleCharacterSet>(1));
    font_style->SetFontPitch(static_cast<KtPlotFontPitch>(2));
    font_style->SetFontFamily(static_cast<KtPlotFontFamily>(3));
    font_style->SetEmbeddedFont(font.GetPtr());
    add(font_style.GetPtr());

    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    text_style->SetTextEmHeight(2.5);
    text_style->SetCharacterSpacing(kTenth);
    text_style->SetRotation(-1.5707963267948966);
    text_style->SetHorizontalAlignment(static_cast<KtPlotTextHorizontalAlignment>(2));
    text_style->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(1));
    text_style->SetIsSideways(true);
    text_style->SetIsRightToLeft(true);
    text_style->SetIsOutLine(true);
    text_style->SetFill(red.GetPtr());
    Matrix(m, 0.9449569463147377, 0.32719469679615226, 1.0, 1.0);
    text_style->SetTransform(m);
    text_style->SetOpacityFactor(0.625);
    text_style->SetOpacityMask(linear.GetPtr());
    text_style->SetClipGeometry(clip);
    add(text_style.GetPtr());

    // The flag must match the array: false goes with these two doubles, true with the ten below,
    // which are a point followed by the four corners of a 10 by 3 box.
    double unbounded[2] = {1.5, -2.5};
    add(new KcPlTextLine(KcUWideString(u"Hello, sheet"), unbounded, false));
    double bounded[10] = {0.0, 0.0, 0.0, 0.0, 10.0, 0.0, 10.0, 3.0, 0.0, 3.0};
    bounded[1] = kThird;
    add(new KcPlTextLine(KcUWideString(u"\u00c4\u00df \u4e2d\u6587 \U0001F600"), bounded,
                         true));

    KcPlGeometryBrush* geometry = new KcPlGeometryBrush();
    Matrix(m, 0.0, 1.0, 4.0, -4.0);
    geometry->SetTransform(m);
    geometry->SetOpacityFactor(0.25);
    const double view_origin[2] = {kTenth, -kThird};
    const double view_size[2] = {8.0, 16.0};
    geometry->SetViewSource(view_origin, view_size);
    geometry->SetViewDestination(view_size, view_origin);
    geometry->SetTileMode(static_cast<KtPlotBrushTileMode>(2));
    geometry->SetTileOffset(-0.5);
    // The resource is held by the brush alone and is not added to the sheet, so it is written as
    // an unshared child with its default contents.
    geometry->SetGeometryResource(new KcPlResource());
    add(geometry);

    // The appearances come last: every style they point to was already added as a root, so the
    // stream has met those objects before. Moving an appearance ahead of its styles would change
    // the bytes.
    KcPlPathFigureAppearance* path_appearance = new KcPlPathFigureAppearance();
    path_appearance->SetViewportStyle(viewport.GetPtr());
    path_appearance->SetCanvasStyle(canvas.GetPtr());
    path_appearance->SetPathStyle(path_style.GetPtr());
    path_appearance->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    add(path_appearance);
    KcPlTextAppearance* text_appearance = new KcPlTextAppearance();
    text_appearance->SetViewportStyle(viewport.GetPtr());
    text_appearance->SetTextStyle(text_style.GetPtr());
    text_appearance->SetFontStyle(font_style.GetPtr());
    add(text_appearance);
    return sheet;
}

std::vector<uint8_t> WriteSheet(const std::vector<KcUAutoRefPtr<KcOglNode>>& sheet)
{
    // One stream serves all the nodes, which is what lets a child met in one node be shared by a
    // later one. Nothing is written here besides the nodes, neither a count nor a list of types,
    // so a reader has to know the sequence.
    KcUWriteStream out;
    for (const KcUAutoRefPtr<KcOglNode>& node : sheet)
        KcOglNode::Write(&out, node.GetPtr());
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_FALSE(out.IsError());
    return KcPlBytesOf(out);
}

// The first byte at which two files differ, for the failure message.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // If one file is the beginning of the other, the result is the shorter length; for equal files
    // it is their size. So {1, 2, 3} against {1, 9, 3} gives 1, and against {1, 2} gives 2.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// The classes of the sheet beyond those the library's start registers.
class KcPlGoldenFileTest : public KcPlTest {
protected:
    // The base fixture is set up first and, in TearDown, taken down last, with the classes ended
    // in the reverse order of their start. A class added to the sheet that the library's start
    // does not register needs a matching pair of calls here.
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlSolidColorBrush::Initialise();
        KcPlVertexColorBrush::Initialise();
        KcPlLinearGradientBrush::Initialise();
        KcPlRadialGradientBrush::Initialise();
        KcPlHatchBrush::Initialise();
        KcPlImageBrush::Initialise();
    }
    void TearDown() override
    {
        KcPlImageBrush::Terminate();
        KcPlHatchBrush::Terminate();
        KcPlRadialGradientBrush::Terminate();
        KcPlLinearGradientBrush::Terminate();
        KcPlVertexColorBrush::Terminate();
        KcPlSolidColorBrush::Terminate();
        KcPlTest::TearDown();
    }
};

} // namespace

TEST_F(KcPlGoldenFileTest, SheetIsWrittenAsTheCommittedBytes)
{
    const std::vector<uint8_t> written = WriteSheet(MakeSheet());
    // The same sheet written twice is the same bytes: nothing depends on addresses or time.
    ASSERT_EQ(WriteSheet(MakeSheet()), written);

    // Just the exact value "1" asks for an update. The null check comes first because a
    // std::string must not be built from a null pointer.
    const char* update = std::getenv("KCPLOT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        // The update precedes the comparison, so the file just written is read back and checked in
        // the same run.
        ASSERT_TRUE(WriteWholeFile(GoldenPath(), written)) << "cannot write " << GoldenPath();
        std::printf("wrote %zu bytes to %s\n", written.size(), GoldenPath().c_str());
    }

    std::vector<uint8_t> golden;
    ASSERT_TRUE(ReadWholeFile(GoldenPath(), &golden))
        << "missing " << GoldenPath() << " (make it with KCPLOT_UPDATE_GOLDEN=1)";
    // Both checks below are needed. If the file held the 100 bytes written and 4 more, the first
    // difference would be at 100, equal to the written size, and the size comparison alone would
    // fail.
    const size_t at = FirstDifference(written, golden);
    EXPECT_EQ(written.size(), golden.size());
    EXPECT_EQ(at, written.size()) << "the sheet's bytes differ from " << kGoldenName
                                  << " first at offset " << at;
}

// MakeSheet serves twice here: its nodes give the type to ask for at each position and the value
// to compare with. The final rewrite also shows that sharing survives reading, since children read
// back as separate copies would be written differently.
TEST_F(KcPlGoldenFileTest, CommittedFileReadsBackIntoTheSheet)
{
    std::vector<uint8_t> golden;
    ASSERT_TRUE(ReadWholeFile(GoldenPath(), &golden)) << "missing " << GoldenPath();
    const std::vector<KcUAutoRefPtr<KcOglNode>> sheet = MakeSheet();

    KcUReadStream in(golden.data(), golden.size());
    ASSERT_FALSE(in.IsError());
    std::vector<KcUAutoRefPtr<KcOglNode>> read;
    for (size_t i = 0; i < sheet.size(); ++i) {
        read.emplace_back(KcOglNode::ReadChecked(&in, sheet[i]->GetType()));
        // Must be fatal, as the next line dereferences the node and the following reads depend on
        // the stream's position after this one.
        ASSERT_TRUE(read.back().IsNonNull()) << "node " << i;
        EXPECT_TRUE(read.back()->Equals(sheet[i].GetPtr()))
            << "node " << i << " (" << KcOglNode::GetTypeName(sheet[i]->GetType()) << ")";
    }
    EXPECT_FALSE(in.IsError());
    // The loop stops after the sheet's own number of nodes, so extra data at the end of the file
    // would go unnoticed without this.
    EXPECT_EQ(in.GetRemaining(), 0u);

    // The font style's embedded font, a shared child, comes back with it.
    const KcPlFontStyle* font_style = nullptr;
    // The type comparison makes the static_cast valid. The pointer found stays good because read
    // keeps its reference to the node.
    for (const KcUAutoRefPtr<KcOglNode>& node : read)
        if (node->GetType() == KcPlFontStyle::GetClassType())
            font_style = static_cast<const KcPlFontStyle*>(node.GetPtr());
    ASSERT_NE(font_style, nullptr);
    ASSERT_NE(font_style->GetEmbeddedFont(), nullptr);

    // What was read writes the same bytes again.
    EXPECT_EQ(WriteSheet(read), golden);
}
