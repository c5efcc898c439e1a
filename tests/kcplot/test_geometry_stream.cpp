#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcplot/KcPlGeometryStream.h"
#include "kcutil/KcUError.h"

namespace {

// Starts what the builder uses and gives the shared figure styles back before the leak check.
class KcPlGeometryStreamTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlGeometryStream::Initialise();
        KcPlPathFigure::Initialise();
    }
    void TearDown() override
    {
        KcPlCacheManager::Discard();
        KcPlPathFigure::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlTest::TearDown();
    }
};

enum class Kind { PointList, PolyLine, Bezier, Quadratic, Triangle };

KcUAutoRefPtr<KcPlPathFigureStyle> MakeFigureStyle(int connect_rule = 0, bool closed = false)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style(new KcPlPathFigureStyle());
    style->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(connect_rule));
    style->SetIsClosed(closed);
    return style;
}

KcUAutoRefPtr<KcPlPathStreamStyle> MakeStreamStyle(int fill_rule = 2)
{
    KcUAutoRefPtr<KcPlPathStreamStyle> style(new KcPlPathStreamStyle());
    style->SetFillRule(static_cast<KtPlotPathFillRule>(fill_rule));
    return style;
}

// Point i is (i, -i); with vertex colours its colour is red i % 256, green i / 256, so every
// point of a chunk can be traced back to its index.
void AddSegment(KcPlGeometryStream& gs, Kind kind, int points, bool stroked = true,
                int first_index = 0)
{
    switch (kind) {
    case Kind::PointList: gs.PointListSegmentBegin(stroked); break;
    case Kind::PolyLine: gs.PolyLineSegmentBegin(stroked); break;
    case Kind::Bezier: gs.PolyBezierSegmentBegin(stroked); break;
    case Kind::Quadratic: gs.PolyQuadraticBezierSegmentBegin(stroked); break;
    case Kind::Triangle: gs.PolyTriangleSegmentBegin(); break;
    }
    for (int i = first_index; i < first_index + points; ++i) {
        gs.Color(((i % 256) + 0.5) / 255.0, ((i / 256) + 0.5) / 255.0, 0.5 / 255.0, 1.0);
        double xy[2] = {double(i), double(-i)};
        switch (kind) {
        case Kind::PointList: gs.PointListSegmentPoint(xy); break;
        case Kind::PolyLine: gs.PolyLineSegmentPoint(xy); break;
        case Kind::Bezier: gs.PolyBezierSegmentPoint(xy); break;
        case Kind::Quadratic: gs.PolyQuadraticBezierSegmentPoint(xy); break;
        case Kind::Triangle: gs.PolyTriangleSegmentPoint(xy); break;
        }
    }
    switch (kind) {
    case Kind::PointList: gs.PointListSegmentEnd(); break;
    case Kind::PolyLine: gs.PolyLineSegmentEnd(); break;
    case Kind::Bezier: gs.PolyBezierSegmentEnd(); break;
    case Kind::Quadratic: gs.PolyQuadraticBezierSegmentEnd(); break;
    case Kind::Triangle: gs.PolyTriangleSegmentEnd(); break;
    }
}

// The point segment at index, or null (also past the end).
const KcPlSegmentOfPoints* PointsOf(const KcPlPathFigure* figure, int index)
{
    const KcURefPtrVector<KcPlSegment>& segments = figure->GetSegments();
    if (index < 0 || index >= segments.Size())
        return nullptr;
    return dynamic_cast<const KcPlSegmentOfPoints*>(segments[index]);
}

// A point segment as the range of point indices it holds: (first, last), or (-1, -1) when it
// has no points. Checks on the way that the points are consecutive and that colours, when
// present, belong to the same points.
std::pair<int, int> RangeOf(const KcPlSegmentOfPoints* segment)
{
    if (!segment) {
        ADD_FAILURE() << "not a point segment";
        return {-4, -4};
    }
    const KcOglArray2f& points = segment->GetPoints();
    if (points.GetNum() == 0)
        return {-1, -1};
    const int first = int(points.GetX(0));
    for (size_t i = 0; i < points.GetNum(); ++i) {
        EXPECT_EQ(points.GetX(i), float(first + int(i)));
        EXPECT_EQ(points.GetY(i), -float(first + int(i)));
    }
    if (const auto* colors = segment->GetColors()) {
        EXPECT_EQ(colors->size(), points.GetNum());
        for (size_t i = 0; i < colors->size() && i < points.GetNum(); ++i) {
            const int index = first + int(i);
            EXPECT_EQ((*colors)[i], KcPlColor(index % 256, index / 256, 0, 255)) << index;
        }
    }
    return {first, int(points.GetX(points.GetNum() - 1))};
}

typedef std::vector<std::pair<int, int>> Ranges;

// One range per figure, each figure expected to hold one point segment.
Ranges FigureRanges(const KcPlPathFigureList& figures)
{
    Ranges ranges;
    for (int f = 0; f < figures.Size(); ++f) {
        EXPECT_EQ(figures[f]->GetSegments().Size(), 1) << "figure " << f;
        if (figures[f]->GetSegments().Empty()) {
            ranges.push_back({-3, -3});
            continue;
        }
        const KcPlSegmentOfPoints* segment = PointsOf(figures[f], 0);
        EXPECT_NE(segment, nullptr);
        ranges.push_back(segment ? RangeOf(segment) : std::make_pair(-2, -2));
    }
    return ranges;
}

} // namespace

TEST_F(KcPlGeometryStreamTest, ComponentStartsErrorAndMemoryServicesOnce)
{
    const int error_count = KcUError::GetInitCount();
    const int memory_count = KcUMemory::GetInitCount();
    EXPECT_TRUE(KcPlGeometryStream::IsInitialised());
    KcPlGeometryStream::Initialise(); // nested: no further start
    EXPECT_EQ(KcUError::GetInitCount(), error_count);
    EXPECT_EQ(KcUMemory::GetInitCount(), memory_count);
    KcPlGeometryStream::Terminate();
    EXPECT_TRUE(KcPlGeometryStream::IsInitialised());
    EXPECT_EQ(KcUError::GetInitCount(), error_count);
    KcPlGeometryStream::Terminate(); // the last end stops both services
    EXPECT_FALSE(KcPlGeometryStream::IsInitialised());
    EXPECT_EQ(KcUError::GetInitCount(), error_count - 1);
    EXPECT_EQ(KcUMemory::GetInitCount(), memory_count - 1);
    KcPlGeometryStream::Initialise();
    EXPECT_EQ(KcUError::GetInitCount(), error_count);
    EXPECT_EQ(KcUMemory::GetInitCount(), memory_count);
}

TEST_F(KcPlGeometryStreamTest, LongPolyLinesAndPointListsAreSplitIntoFigures)
{
    struct Row {
        const char* name;
        Kind kind;
        int points;
        bool stroked;
        int fill_rule;
        int connect_rule;
        Ranges expected;
    };
    const Row rows[] = {
        {"150 stroked, shared point", Kind::PolyLine, 150, true, 2, 0, {{0, 99}, {99, 149}}},
        {"150 stroked, rule 1", Kind::PolyLine, 150, true, 2, 1, {{0, 99}, {100, 149}}},
        {"150 not stroked", Kind::PolyLine, 150, false, 2, 0, {{0, 149}}},
        {"150 fill rule 0", Kind::PolyLine, 150, true, 0, 0, {{0, 149}}},
        {"201 stroked", Kind::PolyLine, 201, true, 2, 0, {{0, 99}, {99, 199}, {199, 200}}},
        {"201 rule 1", Kind::PolyLine, 201, true, 2, 1, {{0, 99}, {100, 199}, {200, 200}}},
        {"100 is one chunk", Kind::PolyLine, 100, true, 2, 0, {{0, 99}}},
        {"101 stroked", Kind::PolyLine, 101, true, 2, 0, {{0, 99}, {99, 100}}},
        {"600 point list", Kind::PointList, 600, true, 2, 0, {{0, 499}, {500, 599}}},
        {"600 point list, not stroked, fill rule 0", Kind::PointList, 600, false, 0, 0,
         {{0, 499}, {500, 599}}},
        {"500 point list", Kind::PointList, 500, false, 0, 1, {{0, 499}}},
        {"1001 point list", Kind::PointList, 1001, true, 2, 0,
         {{0, 499}, {500, 999}, {1000, 1000}}},
        {"600 triangles are never split", Kind::Triangle, 600, false, 2, 0, {{0, 599}}},
        // Chunks end exactly where the points do.
        {"200 stroked", Kind::PolyLine, 200, true, 2, 0, {{0, 99}, {99, 199}}},
        {"300 rule 1", Kind::PolyLine, 300, true, 2, 1, {{0, 99}, {100, 199}, {200, 299}}},
        {"298 stroked", Kind::PolyLine, 298, true, 2, 0, {{0, 99}, {99, 199}, {199, 297}}},
        {"1000 point list", Kind::PointList, 1000, true, 2, 0, {{0, 499}, {500, 999}}},
    };
    for (const bool vertex_colors : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (vertex_colors ? ", vertex colours" : ""));
            KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(row.connect_rule);
            KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle(row.fill_rule);
            KcPlGeometryStream gs(vertex_colors);
            gs.Begin(stream_style.GetPtr());
            gs.PathFigureBegin(style.GetPtr());
            AddSegment(gs, row.kind, row.points, row.stroked);
            gs.PathFigureEnd();
            gs.End();
            EXPECT_EQ(FigureRanges(gs.GetPathFigures()), row.expected);
            KcPlCacheManager::Discard(); // each row meets its own style first
            for (int f = 0; f < gs.GetPathFigures().Size(); ++f) {
                const KcPlPathFigure* figure = gs.GetPathFigures()[f];
                EXPECT_EQ(figure->GetStyle(), style.GetPtr()) << "chunks keep the figure style";
                ASSERT_FALSE(figure->GetSegments().Empty());
                const KcPlSegmentOfPoints* segment = PointsOf(figure, 0);
                ASSERT_NE(segment, nullptr);
                EXPECT_EQ(segment->GetIsVertexColor(), vertex_colors);
                EXPECT_EQ(segment->GetIsStroked(), row.stroked && row.kind != Kind::Triangle);
            }
        }
    }
}

// The builder keeps its point buffer from segment to segment (and gives a very large one
// back): every segment of a run must hold its own points and colours, none left over from the
// segment before, whichever kinds follow each other.
TEST_F(KcPlGeometryStreamTest, SegmentsInARunHoldOnlyTheirOwnPoints)
{
    struct Step {
        Kind kind;
        int points;
        int first_index;
    };
    // 40,000 points outgrow the buffer that is kept; the short segments after it start afresh.
    const Step steps[] = {{Kind::PolyLine, 7, 0},       {Kind::Triangle, 6, 100},
                          {Kind::PolyLine, 40000, 50},  {Kind::PointList, 3, 7},
                          {Kind::PolyLine, 1, 3},       {Kind::Triangle, 40, 2000},
                          {Kind::PointList, 70, 300}};
    for (const bool vertex_colors : {false, true}) {
        SCOPED_TRACE(vertex_colors ? "vertex colours" : "no colours");
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
        KcPlGeometryStream gs(vertex_colors);
        gs.Begin(stream_style.GetPtr());
        Ranges expected;
        for (const Step& step : steps) {
            gs.PathFigureBegin(style.GetPtr());
            // Not stroked: nothing is split, so each figure holds its segment whole.
            AddSegment(gs, step.kind, step.points, false, step.first_index);
            gs.PathFigureEnd();
            expected.push_back({step.first_index, step.first_index + step.points - 1});
        }
        gs.End();
        EXPECT_EQ(FigureRanges(gs.GetPathFigures()), expected);
    }
}

// Points are narrowed as they arrive; the result must be the nearest single, as a segment
// built from the same doubles holds, also for values a single cannot hold.
TEST_F(KcPlGeometryStreamTest, PointsAreTheNearestSinglesOfTheDoublesGiven)
{
    const double values[] = {0.1, -1.0 / 3.0, 1e-46, 16777217.0, 3.5e38, -1e300,
                             std::numeric_limits<double>::quiet_NaN(), 2.5};
    const size_t count = sizeof values / sizeof values[0];
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcPlGeometryStream gs;
    gs.Begin(stream_style.GetPtr());
    gs.PathFigureBegin(style.GetPtr());
    gs.PolyLineSegmentBegin(false);
    for (size_t i = 0; i < count; i += 2)
        gs.PolyLineSegmentPoint(const_cast<double*>(&values[i]));
    gs.PolyLineSegmentEnd();
    gs.PathFigureEnd();
    gs.End();
    ASSERT_EQ(gs.GetPathFigures().Size(), 1);
    const KcPlSegmentOfPoints* segment = PointsOf(gs.GetPathFigures()[0], 0);
    ASSERT_NE(segment, nullptr);
    KcUAutoRefPtr<KcPlPolyLineSegment> reference(
        new KcPlPolyLineSegment(false, values, count, nullptr));
    const KcOglArray2f& got = segment->GetPoints();
    ASSERT_EQ(got.GetNum(), count / 2);
    for (size_t i = 0; i < count; ++i) {
        const float want = static_cast<float>(values[i]);
        const float have = got.GetData()[i];
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(have)) << i;
        else
            EXPECT_EQ(have, want) << i;
        EXPECT_EQ(std::memcmp(&have, reference->GetPoints().GetData() + i, sizeof have), 0) << i;
    }
}

// Whether a polyline is split is decided at its end, by the stream style then in force: a
// style given while the segment is open can start or stop the split.
TEST_F(KcPlGeometryStreamTest, StreamStyleGivenDuringASegmentDecidesItsSplit)
{
    struct Row {
        const char* name;
        int fill_rule_at_begin;
        int fill_rule_at_end; // -1: End() releases the style
        int connect_rule;
        Ranges expected;
    };
    const Row rows[] = {
        {"split undone", 2, 0, 0, {{0, 249}}},
        {"split undone, rule 1", 2, 0, 1, {{0, 249}}},
        {"split started", 0, 2, 0, {{0, 99}, {99, 199}, {199, 249}}},
        {"style released", 2, -1, 1, {{0, 99}, {100, 199}, {200, 249}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(row.connect_rule);
        KcUAutoRefPtr<KcPlPathStreamStyle> at_begin = MakeStreamStyle(row.fill_rule_at_begin);
        KcUAutoRefPtr<KcPlPathStreamStyle> at_end =
            MakeStreamStyle(row.fill_rule_at_end < 0 ? 2 : row.fill_rule_at_end);
        KcPlGeometryStream gs;
        gs.Begin(at_begin.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        gs.PolyLineSegmentBegin(true);
        for (int i = 0; i < 250; ++i) {
            if (i == 230) {
                if (row.fill_rule_at_end < 0)
                    gs.End();
                else
                    gs.Begin(at_end.GetPtr());
            }
            double xy[2] = {double(i), double(-i)};
            gs.PolyLineSegmentPoint(xy);
        }
        gs.PolyLineSegmentEnd();
        gs.PathFigureEnd();
        gs.End();
        EXPECT_EQ(FigureRanges(gs.GetPathFigures()), row.expected);
        KcPlCacheManager::Discard();
    }
}

TEST_F(KcPlGeometryStreamTest, FigureAboveTheLimitIsCompletedBeforeTheChunks)
{
    struct Row {
        int first_points;
        // Segments per figure, in order; the first figure's first segment is the short line.
        std::vector<int> segments_per_figure;
        Ranges last_segment_ranges;
    };
    const Row rows[] = {
        {60, {1, 1, 1}, {{1000, 1059}, {0, 99}, {99, 149}}},
        {50, {2, 1}, {{0, 99}, {99, 149}}}, // 50 is not above the limit: chunk 0 joins it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first_points);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(0);
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle(2);
        KcPlGeometryStream gs;
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        AddSegment(gs, Kind::PolyLine, row.first_points, true, 1000);
        AddSegment(gs, Kind::PolyLine, 150, true);
        gs.PathFigureEnd();
        gs.End();
        const KcPlPathFigureList& figures = gs.GetPathFigures();
        ASSERT_EQ(figures.Size(), int(row.segments_per_figure.size()));
        Ranges last;
        for (int f = 0; f < figures.Size(); ++f) {
            const KcURefPtrVector<KcPlSegment>& segments = figures[f]->GetSegments();
            ASSERT_EQ(segments.Size(), row.segments_per_figure[f]);
            last.push_back(RangeOf(PointsOf(figures[f], segments.Size() - 1)));
            EXPECT_EQ(figures[f]->GetStyle(), style.GetPtr());
        }
        EXPECT_EQ(last, row.last_segment_ranges);
        EXPECT_EQ(RangeOf(PointsOf(figures[0], 0)),
                  std::make_pair(1000, 1000 + row.first_points - 1));
        KcPlCacheManager::Discard();
    }
}

TEST_F(KcPlGeometryStreamTest, LaterSegmentsOfASplitFigureGoIntoTheFigureLeftOpen)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(0);
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle(2);
    KcPlGeometryStream gs;
    gs.Begin(stream_style.GetPtr());
    gs.PathFigureBegin(style.GetPtr());
    AddSegment(gs, Kind::PolyLine, 150, true);
    AddSegment(gs, Kind::PolyLine, 3, true, 500);
    gs.PathFigureEnd();
    ASSERT_EQ(gs.GetPathFigures().Size(), 3);
    EXPECT_EQ(FigureRanges(gs.GetPathFigures()), (Ranges{{0, 99}, {99, 149}, {500, 502}}));
}

TEST_F(KcPlGeometryStreamTest, ColourChannelsWrapToTheirLowEightBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double value;
        unsigned char expected;
    };
    const Row rows[] = {
        {0.0, 0},     {1.0, 255},    {0.5, 127},    {0.999, 254}, {1.2, 50}, // 306 -> 50
        {2.0, 254},   {-0.5, 129},   {-1.0, 1},     {nan, 0},     {inf, 0},
        {-inf, 0},    {1e300, 0},    {-1e300, 0},
        // Far beyond the int range, still the low byte: 765000000178 = 0xB2_1D_8D_A2_B2.
        {3000000000.7, 0xB2},
        {-3000000000.7, 0x4E},
        {std::numeric_limits<double>::max(), 0}, // the product overflows to infinity
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
        KcPlGeometryStream gs(true);
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        gs.PolyLineSegmentBegin(false);
        gs.Color(row.value, 0.0, 1.0, row.value);
        double xy[2] = {1, 2};
        gs.PolyLineSegmentPoint(xy);
        gs.Color(1.0, 0.5, 0.0, 1.0);
        gs.PolyLineSegmentPoint(xy);
        gs.PolyLineSegmentEnd();
        gs.PathFigureEnd();
        ASSERT_EQ(gs.GetPathFigures().Size(), 1);
        ASSERT_NE(PointsOf(gs.GetPathFigures()[0], 0), nullptr);
        const auto* colors = PointsOf(gs.GetPathFigures()[0], 0)->GetColors();
        ASSERT_NE(colors, nullptr);
        ASSERT_EQ(colors->size(), 2u);
        EXPECT_EQ((*colors)[0], KcPlColor(row.expected, 0, 255, row.expected));
        EXPECT_EQ((*colors)[1], KcPlColor(255, 127, 0, 255));
    }
}

TEST_F(KcPlGeometryStreamTest, CurrentColourIsSetOnlyInsideASegmentAndCarriesOver)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcPlGeometryStream gs(true);
    double xy[2] = {0, 0};
    gs.Color(1, 1, 1, 1); // before Begin: ignored
    gs.Begin(stream_style.GetPtr());
    gs.Color(1, 1, 1, 1); // no figure: ignored
    gs.PathFigureBegin(style.GetPtr());
    gs.Color(1, 1, 1, 1); // no segment: ignored
    gs.PointListSegmentBegin(false);
    gs.PointListSegmentPoint(xy); // opaque black, the default
    gs.Color(0, 0, 1, 0.5);
    gs.PointListSegmentPoint(xy);
    gs.PointListSegmentEnd();
    gs.PolyTriangleSegmentBegin();
    gs.PolyTriangleSegmentPoint(xy); // the colour carries over into the next segment
    gs.PolyTriangleSegmentEnd();
    gs.PolyBezierSegmentBegin(true); // Bezier points record no colours
    for (int i = 0; i < 7; ++i)
        gs.PolyBezierSegmentPoint(xy);
    gs.PolyBezierSegmentEnd();
    gs.PathFigureEnd();
    ASSERT_EQ(gs.GetPathFigures().Size(), 1);
    const KcPlPathFigure* figure = gs.GetPathFigures()[0];
    ASSERT_EQ(figure->GetSegments().Size(), 3);
    const auto* list = PointsOf(figure, 0)->GetColors();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*list, (KcPlGeometryStream::ColorList{KcPlColor(0, 0, 0, 255),
                                                    KcPlColor(0, 0, 255, 127)}));
    ASSERT_NE(PointsOf(figure, 1)->GetColors(), nullptr);
    EXPECT_EQ(*PointsOf(figure, 1)->GetColors(),
              (KcPlGeometryStream::ColorList{KcPlColor(0, 0, 255, 127)}));
    EXPECT_EQ(PointsOf(figure, 2)->GetColors(), nullptr);
    EXPECT_EQ(figure->GetSegments()[2]->GetPointComplexity(), 32);
}

TEST_F(KcPlGeometryStreamTest, CallsBeforeBeginOrAfterBeginWithoutStyleAreIgnored)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
    for (const bool begin_null : {false, true}) {
        KcPlGeometryStream gs;
        if (begin_null)
            gs.Begin(nullptr);
        gs.PathFigureBegin(style.GetPtr());
        for (Kind kind : {Kind::PointList, Kind::PolyLine, Kind::Bezier, Kind::Quadratic,
                          Kind::Triangle})
            AddSegment(gs, kind, 600);
        gs.ArcSegment(arc.GetPtr());
        gs.PathFigureEnd();
        gs.End();
        EXPECT_TRUE(gs.GetPathFigures().Empty());
        EXPECT_EQ(gs.GetPathStreamStyle(), nullptr);
        EXPECT_EQ(arc->GetRefCount(), 1);
    }
    EXPECT_FALSE(KcPlCacheManager::Exists()) << "no figure was opened, nothing was shared";
}

TEST_F(KcPlGeometryStreamTest, NextPassStartsOnlyOnceTheFiguresAreTaken)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> first = MakeStreamStyle(), second = MakeStreamStyle();
    KcPlGeometryStream gs;
    gs.Begin(first.GetPtr());
    EXPECT_EQ(gs.GetPathStreamStyle(), first.GetPtr());
    gs.PathFigureBegin(style.GetPtr());
    AddSegment(gs, Kind::PolyLine, 3);
    gs.PathFigureEnd();
    gs.End();
    EXPECT_EQ(gs.GetPathStreamStyle(), nullptr);
    EXPECT_EQ(first->GetRefCount(), 1);
    ASSERT_EQ(gs.GetPathFigures().Size(), 1);

    gs.Begin(second.GetPtr()); // the style is taken, the pass is not started
    EXPECT_EQ(gs.GetPathStreamStyle(), second.GetPtr());
    EXPECT_EQ(second->GetRefCount(), 2);
    gs.PathFigureBegin(style.GetPtr());
    AddSegment(gs, Kind::PolyLine, 3);
    gs.PathFigureEnd();
    EXPECT_EQ(gs.GetPathFigures().Size(), 1);

    gs.GetPathFigures().Clear(); // the caller takes the figures
    gs.Begin(second.GetPtr());
    gs.PathFigureBegin(style.GetPtr());
    AddSegment(gs, Kind::PolyLine, 4);
    gs.PathFigureEnd();
    gs.End();
    EXPECT_EQ(FigureRanges(gs.GetPathFigures()), (Ranges{{0, 3}}));
    EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(KcPlGeometryStreamTest, EndWithAFigureOpenKeepsThePassUntilTheFigureIsDone)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    // Fill rule 0 would keep the polyline whole; after End there is no stream style, so the
    // polyline ended afterwards is split.
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle(0);
    KcPlGeometryStream gs;
    gs.Begin(stream_style.GetPtr());
    gs.PathFigureBegin(style.GetPtr());
    gs.PolyLineSegmentBegin(true);
    for (int i = 0; i < 150; ++i) {
        double xy[2] = {double(i), double(-i)};
        gs.PolyLineSegmentPoint(xy);
        if (i == 10)
            gs.End(); // releases the style, the segment stays open
    }
    EXPECT_EQ(gs.GetPathStreamStyle(), nullptr);
    EXPECT_EQ(stream_style->GetRefCount(), 1);
    gs.PolyLineSegmentEnd();
    gs.PathFigureEnd();
    EXPECT_EQ(FigureRanges(gs.GetPathFigures()), (Ranges{{0, 99}, {99, 149}}));
    gs.End(); // no figure open: idle now
    gs.GetPathFigures().Clear();
    gs.PathFigureBegin(style.GetPtr());
    AddSegment(gs, Kind::PolyLine, 3);
    gs.PathFigureEnd();
    EXPECT_TRUE(gs.GetPathFigures().Empty());
}

TEST_F(KcPlGeometryStreamTest, OutOfOrderAndWrongKindCallsAreIgnored)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(), other = MakeFigureStyle(1);
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcPlGeometryStream gs(true);
    gs.Begin(stream_style.GetPtr());
    double p[2] = {1, -1}, q[2] = {2, -2}, r[2] = {3, -3};
    gs.PointListSegmentBegin(false); // no figure yet
    gs.PointListSegmentPoint(p);
    gs.PointListSegmentEnd();
    gs.PathFigureBegin(nullptr); // a figure needs a style
    gs.PathFigureBegin(style.GetPtr());
    gs.PathFigureBegin(other.GetPtr()); // a figure is open
    gs.PolyLineSegmentPoint(p);         // no segment open
    gs.PointListSegmentBegin(false);
    gs.PolyLineSegmentBegin(true); // a segment is open
    gs.Color(1, 0, 0, 1);
    gs.PointListSegmentPoint(p);
    gs.PolyLineSegmentPoint(q); // wrong kind: neither point nor colour
    gs.PolyTriangleSegmentPoint(q);
    gs.PolyBezierSegmentPoint(q);
    gs.PointListSegmentPoint(nullptr);
    gs.PathFigureEnd();      // a segment is open: the figure stays
    gs.PolyLineSegmentEnd(); // wrong kind
    gs.PointListSegmentPoint(r);
    gs.PointListSegmentEnd();
    gs.PointListSegmentEnd(); // nothing open
    gs.PathFigureEnd();
    gs.PathFigureEnd();
    ASSERT_EQ(gs.GetPathFigures().Size(), 1);
    const KcPlPathFigure* figure = gs.GetPathFigures()[0];
    EXPECT_EQ(figure->GetStyle(), style.GetPtr());
    ASSERT_EQ(figure->GetSegments().Size(), 1);
    const KcPlSegmentOfPoints* segment = PointsOf(figure, 0);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->GetSegmentType(), KcPlSegment::POINT_LIST_SEGMENT);
    EXPECT_FALSE(segment->GetIsStroked());
    ASSERT_EQ(segment->GetPoints().GetNum(), 2u);
    EXPECT_EQ(segment->GetPoints().GetX(0), 1.0f);
    EXPECT_EQ(segment->GetPoints().GetX(1), 3.0f);
    ASSERT_NE(segment->GetColors(), nullptr);
    EXPECT_EQ(*segment->GetColors(), (KcPlGeometryStream::ColorList{KcPlColor(255, 0, 0, 255),
                                                                    KcPlColor(255, 0, 0, 255)}));
}

TEST_F(KcPlGeometryStreamTest, ConicSegmentsJoinTheOpenFigureAtOnce)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    KcPlGeometryStream gs;
    gs.Begin(stream_style.GetPtr());
    gs.ArcSegment(arc.GetPtr()); // no figure: ignored
    gs.PathFigureBegin(style.GetPtr());
    gs.PolyLineSegmentBegin(false);
    double xy[2] = {0, 0};
    gs.PolyLineSegmentPoint(xy);
    gs.ArcSegment(arc.GetPtr()); // while the polyline is open: the arc comes first
    gs.CircleSegment(circle.GetPtr());
    gs.PolyLineSegmentPoint(xy);
    gs.PolyLineSegmentEnd();
    gs.EllipseSegment(ellipse.GetPtr());
    gs.ArcSegment(nullptr);
    gs.PathFigureEnd();
    ASSERT_EQ(gs.GetPathFigures().Size(), 1);
    const KcURefPtrVector<KcPlSegment>& segments = gs.GetPathFigures()[0]->GetSegments();
    ASSERT_EQ(segments.Size(), 5);
    EXPECT_EQ(segments[0], arc.GetPtr());
    EXPECT_EQ(segments[1], circle.GetPtr());
    EXPECT_EQ(segments[2]->GetSegmentType(), KcPlSegment::POLY_LINE_SEGMENT);
    EXPECT_EQ(segments[3], ellipse.GetPtr());
    EXPECT_EQ(segments[4], nullptr);
    EXPECT_EQ(arc->GetRefCount(), 2);
}

TEST_F(KcPlGeometryStreamTest, EmptySegmentsAndFiguresOfComplexityZero)
{
    struct Row {
        const char* name;
        Kind kind;
        int points;
        bool stroked;
        int segments; // in the figure, after a one-point point list that keeps it alive
    };
    const Row rows[] = {
        {"empty polyline, not split", Kind::PolyLine, 0, false, 2},
        {"empty polyline, split conditions", Kind::PolyLine, 0, true, 1},
        {"empty point list", Kind::PointList, 0, false, 1},
        {"empty cubic", Kind::Bezier, 0, true, 2},
        {"empty quadratic", Kind::Quadratic, 0, true, 2},
        {"empty triangles", Kind::Triangle, 0, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
        KcPlGeometryStream gs(true);
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        AddSegment(gs, Kind::PointList, 1);
        AddSegment(gs, row.kind, row.points, row.stroked);
        gs.PathFigureEnd();
        ASSERT_EQ(gs.GetPathFigures().Size(), 1);
        const KcURefPtrVector<KcPlSegment>& segments = gs.GetPathFigures()[0]->GetSegments();
        ASSERT_EQ(segments.Size(), row.segments);
        if (row.segments == 2) {
            EXPECT_EQ(segments[1]->GetPointComplexity(), 0);
        }
    }

    // Figures of complexity 0 are dropped: none, one cubic curve, one quadratic curve, an
    // empty polyline.
    struct Dropped {
        const char* name;
        Kind kind;
        int points;
    };
    const Dropped dropped[] = {{"no segments", Kind::PolyLine, -1},
                               {"one cubic curve", Kind::Bezier, 4},
                               {"one quadratic curve", Kind::Quadratic, 3},
                               {"empty polyline", Kind::PolyLine, 0}};
    for (const Dropped& row : dropped) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
        KcPlGeometryStream gs;
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        if (row.points >= 0)
            AddSegment(gs, row.kind, row.points, false);
        gs.PathFigureEnd();
        EXPECT_TRUE(gs.GetPathFigures().Empty());
        gs.PathFigureBegin(style.GetPtr()); // the pass goes on
        AddSegment(gs, row.kind == Kind::Bezier ? Kind::Bezier : Kind::PolyLine, 7, false);
        gs.PathFigureEnd();
        EXPECT_EQ(gs.GetPathFigures().Size(), 1);
    }
}

TEST_F(KcPlGeometryStreamTest, EqualFigureStylesShareOneNodeUntilTheCacheIsDiscarded)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> first = MakeFigureStyle(0, true);
    KcUAutoRefPtr<KcPlPathFigureStyle> equal = MakeFigureStyle(0, true);
    KcUAutoRefPtr<KcPlPathFigureStyle> other_rule = MakeFigureStyle(1, true);
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    {
        KcPlGeometryStream a, b;
        a.Begin(stream_style.GetPtr());
        b.Begin(stream_style.GetPtr());
        for (KcPlPathFigureStyle* style : {first.GetPtr(), equal.GetPtr(), other_rule.GetPtr()}) {
            a.PathFigureBegin(style);
            AddSegment(a, Kind::PolyLine, 150); // split: three figures' worth of style users
            a.PathFigureEnd();
        }
        b.PathFigureBegin(equal.GetPtr()); // another builder meets the same shared list
        AddSegment(b, Kind::PolyLine, 3);
        b.PathFigureEnd();

        const KcPlPathFigureList& figures = a.GetPathFigures();
        ASSERT_EQ(figures.Size(), 6);
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(figures[f]->GetStyle(), first.GetPtr()) << f;
        for (int f = 4; f < 6; ++f)
            EXPECT_EQ(figures[f]->GetStyle(), other_rule.GetPtr()) << f;
        ASSERT_EQ(b.GetPathFigures().Size(), 1);
        EXPECT_EQ(b.GetPathFigures()[0]->GetStyle(), first.GetPtr());
        ASSERT_NE(KcPlCacheManager::Get(), nullptr);
        EXPECT_EQ(KcPlCacheManager::Get()->GetFigureStyleCount(), 2u);
        // Test, cache and five figures hold the first style; the equal one only the test.
        EXPECT_EQ(first->GetRefCount(), 1 + 1 + 5);
        EXPECT_EQ(equal->GetRefCount(), 1);
        EXPECT_EQ(other_rule->GetRefCount(), 1 + 1 + 2);

        KcPlCacheManager::Discard();
        EXPECT_EQ(first->GetRefCount(), 1 + 5);
        EXPECT_EQ(other_rule->GetRefCount(), 1 + 2);

        // A fresh cache: the equal style is now the first one met.
        KcPlGeometryStream c;
        c.Begin(stream_style.GetPtr());
        c.PathFigureBegin(equal.GetPtr());
        AddSegment(c, Kind::PolyLine, 3);
        c.PathFigureEnd();
        ASSERT_EQ(c.GetPathFigures().Size(), 1);
        EXPECT_EQ(c.GetPathFigures()[0]->GetStyle(), equal.GetPtr());
    }
    KcPlCacheManager::Discard();
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(equal->GetRefCount(), 1);
    EXPECT_EQ(other_rule->GetRefCount(), 1);
}

TEST_F(KcPlGeometryStreamTest, CopiesShareFiguresAndOwnTheirPendingPoints)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcPlGeometryStream original(true);
    original.Begin(stream_style.GetPtr());
    original.PathFigureBegin(style.GetPtr());
    AddSegment(original, Kind::PointList, 2, false, 0);
    original.PathFigureEnd();
    original.PathFigureBegin(style.GetPtr());
    original.PolyLineSegmentBegin(false);
    for (int i = 10; i < 13; ++i) {
        original.Color(i / 255.0 + 0.001, 0, 0, 1);
        double xy[2] = {double(i), double(-i)};
        original.PolyLineSegmentPoint(xy);
    }

    KcPlGeometryStream copy(original);
    KcPlGeometryStream assigned;
    assigned = original;
    EXPECT_EQ(copy.GetPathStreamStyle(), stream_style.GetPtr());
    EXPECT_EQ(stream_style->GetRefCount(), 4);
    ASSERT_EQ(copy.GetPathFigures().Size(), 1);
    EXPECT_EQ(copy.GetPathFigures()[0], original.GetPathFigures()[0]);
    // The copy goes on in the same segment state with its own pending points and colours.
    copy.Color(13 / 255.0 + 0.001, 0, 0, 1);
    double next[2] = {13, -13};
    copy.PolyLineSegmentPoint(next);
    copy.PolyLineSegmentEnd();
    original.PolyLineSegmentEnd();
    assigned.PolyLineSegmentEnd();
    // All three ended their segment into the one open figure they share.
    original.PathFigureEnd();
    copy.PathFigureEnd();
    assigned.PathFigureEnd();
    ASSERT_EQ(original.GetPathFigures().Size(), 2);
    ASSERT_EQ(copy.GetPathFigures().Size(), 2);
    ASSERT_EQ(assigned.GetPathFigures().Size(), 2);
    const KcPlPathFigure* shared = original.GetPathFigures()[1];
    EXPECT_EQ(copy.GetPathFigures()[1], shared);
    EXPECT_EQ(assigned.GetPathFigures()[1], shared);
    ASSERT_EQ(shared->GetSegments().Size(), 3);
    EXPECT_EQ(RangeOf(PointsOf(shared, 0)), std::make_pair(10, 13)); // the copy's
    EXPECT_EQ(RangeOf(PointsOf(shared, 1)), std::make_pair(10, 12)); // the original's
    EXPECT_EQ(RangeOf(PointsOf(shared, 2)), std::make_pair(10, 12)); // the assigned one's
    EXPECT_EQ(shared->GetRefCount(), 3);
    assigned.GetPathFigures().Clear();

    // Assignment releases the target's own figures and takes the source's state.
    KcPlGeometryStream target;
    target.Begin(stream_style.GetPtr());
    target.PathFigureBegin(style.GetPtr());
    AddSegment(target, Kind::PolyLine, 5);
    target.PathFigureEnd();
    KcUAutoRefPtr<KcPlPathFigure> old(target.GetPathFigures()[0]);
    EXPECT_EQ(old->GetRefCount(), 2);
    target = copy;
    EXPECT_EQ(old->GetRefCount(), 1);
    EXPECT_EQ(shared->GetRefCount(), 3);
    const KcPlGeometryStream& same = target;
    target = same; // harmless
    EXPECT_EQ(shared->GetRefCount(), 3);
    ASSERT_EQ(target.GetPathFigures().Size(), 2);
    // The state came along: still begun, with vertex colours.
    target.PathFigureBegin(style.GetPtr());
    AddSegment(target, Kind::PolyLine, 2, false, 300);
    target.PathFigureEnd();
    ASSERT_EQ(target.GetPathFigures().Size(), 3);
    EXPECT_EQ(RangeOf(PointsOf(target.GetPathFigures()[2], 0)), std::make_pair(300, 301));
    ASSERT_NE(PointsOf(target.GetPathFigures()[2], 0), nullptr);
    EXPECT_NE(PointsOf(target.GetPathFigures()[2], 0)->GetColors(), nullptr);
    EXPECT_EQ(copy.GetPathFigures().Size(), 2);
}

// A copy made in the middle of a long polyline, after some of its chunks were handed out,
// must end the polyline with every point. (Builders share their open figure, so each copy is
// ended on its own while the original is left unfinished.)
TEST_F(KcPlGeometryStreamTest, CopiesMadeWhileChunkingEndTheSameSegment)
{
    auto add = [](KcPlGeometryStream& gs, int first, int last) {
        for (int i = first; i < last; ++i) {
            double xy[2] = {double(i), double(-i)};
            gs.PolyLineSegmentPoint(xy);
        }
    };
    for (const int connect_rule : {0, 1}) {
        for (const bool assign : {false, true}) {
            SCOPED_TRACE(std::to_string(connect_rule) + (assign ? ", assigned" : ", copied"));
            KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(connect_rule);
            KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
            KcPlGeometryStream copy;
            {
                KcPlGeometryStream original;
                original.Begin(stream_style.GetPtr());
                original.PathFigureBegin(style.GetPtr());
                original.PolyLineSegmentBegin(true);
                add(original, 0, 230);
                if (assign) {
                    copy = original;
                } else {
                    KcPlGeometryStream made(original);
                    copy = made;
                }
                add(original, 230, 250); // not the copy's
            }
            add(copy, 230, 320);
            copy.PolyLineSegmentEnd();
            copy.PathFigureEnd();
            copy.End();
            const Ranges expected =
                connect_rule == 0 ? Ranges{{0, 99}, {99, 199}, {199, 299}, {299, 319}}
                                  : Ranges{{0, 99}, {100, 199}, {200, 299}, {300, 319}};
            EXPECT_EQ(FigureRanges(copy.GetPathFigures()), expected);
            KcPlCacheManager::Discard();
        }
    }
}

TEST_F(KcPlGeometryStreamTest, DestroyingABuilderWithAFigureOpenReleasesEverything)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
    {
        KcPlGeometryStream gs(true);
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        AddSegment(gs, Kind::PolyLine, 250);
        gs.ArcSegment(arc.GetPtr());
        gs.PolyLineSegmentBegin(true);
        double xy[2] = {1, 2};
        gs.PolyLineSegmentPoint(xy);
    }
    EXPECT_EQ(arc->GetRefCount(), 1);
    EXPECT_EQ(stream_style->GetRefCount(), 1);
    KcPlCacheManager::Discard();
    EXPECT_EQ(style->GetRefCount(), 1);
}

// Every allocation of a pass with splits and colours is made to fail in turn: the builder goes
// on without crashing, keeps a consistent result and gives every block back.
TEST_F(KcPlGeometryStreamTest, FailedAllocationsNeitherCrashNorLeak)
{
    // Without colours, long segments hand their chunks out as they fill: both ways are run.
    auto run = [](bool vertex_colors, KcPlPathFigureStyle* style,
                  KcPlPathStreamStyle* stream_style) {
        KcPlGeometryStream gs(vertex_colors);
        gs.Begin(stream_style);
        gs.PathFigureBegin(style);
        AddSegment(gs, Kind::PolyLine, 60, true, 1000);
        AddSegment(gs, Kind::PolyLine, 230);
        AddSegment(gs, Kind::PointList, 1100);
        AddSegment(gs, Kind::Bezier, 7);
        AddSegment(gs, Kind::Triangle, 6);
        gs.PathFigureEnd();
        gs.End();
        KcPlGeometryStream copy(gs);
        KcPlGeometryStream assigned;
        assigned = copy;
        int points = 0;
        for (int f = 0; f < assigned.GetPathFigures().Size(); ++f) {
            const KcPlPathFigure* figure = assigned.GetPathFigures()[f];
            EXPECT_GT(figure->GetPointComplexity(), 0);
            for (int s = 0; s < figure->GetSegments().Size(); ++s) {
                const KcPlSegmentOfPoints* segment = PointsOf(figure, s);
                if (!segment)
                    continue;
                points += int(segment->GetPoints().GetNum());
                // A colour that could not be kept takes its point with it. (A segment may
                // itself lose its points or its list when memory runs out.)
                const auto* colors = segment->GetColors();
                if (colors && !colors->empty() && segment->GetPoints().GetNum() > 0) {
                    EXPECT_EQ(colors->size(), segment->GetPoints().GetNum());
                }
            }
        }
        KcPlCacheManager::Discard();
        return points;
    };
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    for (const bool vertex_colors : {true, false}) {
        SCOPED_TRACE(vertex_colors ? "vertex colours" : "no colours");
        const size_t blocks = KcUMemory::GetLiveBlocks();
        const uint64_t before = KcUMemory::GetAllocationCount();
        const int all_points = run(vertex_colors, style.GetPtr(), stream_style.GetPtr());
        const uint64_t allocations = KcUMemory::GetAllocationCount() - before;
        EXPECT_EQ(all_points, 60 + 230 + 2 + 1100 + 7 + 6); // two shared boundary points
        ASSERT_EQ(KcUMemory::GetLiveBlocks(), blocks);
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(n);
            KcUMemory::FailNthAllocation(n);
            const int points = run(vertex_colors, style.GetPtr(), stream_style.GetPtr());
            KcUMemory::FailNthAllocation(0);
            EXPECT_LE(points, all_points);
            EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
            EXPECT_EQ(style->GetRefCount(), 1);
            EXPECT_EQ(stream_style->GetRefCount(), 1);
        }
    }
}

// A chunk of a split polyline or point list is one allocation: its segment, points, figure and
// that figure's segment list share a block. Measured in a builder whose buffers are warm, as
// the difference between two segments that differ only in their number of chunks.
TEST_F(KcPlGeometryStreamTest, EachChunkOfASplitCostsOneAllocation)
{
    struct Row {
        const char* name;
        Kind kind;
        int connect_rule;
        int short_points, long_points, extra_chunks;
    };
    const Row rows[] = {
        {"polyline, shared point", Kind::PolyLine, 0, 1000, 1990, 10},
        {"polyline, rule 1", Kind::PolyLine, 1, 1000, 2000, 10},
        {"point list", Kind::PointList, 0, 1000, 6000, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle(row.connect_rule);
        KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
        KcPlGeometryStream gs;
        auto allocations = [&](int points) {
            const uint64_t before = KcUMemory::GetAllocationCount();
            gs.Begin(stream_style.GetPtr());
            gs.PathFigureBegin(style.GetPtr());
            AddSegment(gs, row.kind, points);
            gs.PathFigureEnd();
            gs.End();
            const uint64_t count = KcUMemory::GetAllocationCount() - before;
            gs.GetPathFigures().Clear(); // keeps the list's storage
            return count;
        };
        // Cold, the chunk and figure lists grow by doubling: a few dozen allocations more for
        // a thousand chunks, not one per chunk.
        const int cold_points = 100 * row.long_points;
        const uint64_t cold_chunks =
            uint64_t(row.extra_chunks) * cold_points / (row.long_points - row.short_points);
        EXPECT_LE(allocations(cold_points), cold_chunks + 40);
        const uint64_t short_run = allocations(row.short_points);
        const uint64_t long_run = allocations(row.long_points);
        EXPECT_EQ(long_run - short_run, uint64_t(row.extra_chunks));
        // A figure of one short segment: the figure with its list, the segment with its points.
        EXPECT_EQ(allocations(50), 2u);
    }
}

// Nodes that share a block are still nodes of their own: each lives as long as it is held, in
// any order, and the block goes back with the last; they write the bytes of nodes made one by
// one and compare equal to them.
TEST_F(KcPlGeometryStreamTest, ChunksSharingABlockLiveAndPersistAsSeparateNodes)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    enum Keep { SEGMENTS, FIGURES, OPEN_FIGURE };
    for (const Keep keep : {SEGMENTS, FIGURES, OPEN_FIGURE}) {
        SCOPED_TRACE(keep);
        KcURefPtrVector<KcOglNode> kept;
        ASSERT_TRUE(kept.Reserve(3));
        const size_t blocks = KcUMemory::GetLiveBlocks();
        {
            KcPlGeometryStream gs;
            gs.Begin(stream_style.GetPtr());
            gs.PathFigureBegin(style.GetPtr());
            AddSegment(gs, Kind::PolyLine, 250);
            // The figure left open after the split takes the next segment.
            AddSegment(gs, Kind::Bezier, 7, true, 500);
            gs.PathFigureEnd();
            gs.End();
            const KcPlPathFigureList& figures = gs.GetPathFigures();
            ASSERT_EQ(FigureRanges(figures), (Ranges{{0, 99}, {99, 199}, {199, 249}, {500, 506}}));
            for (int f = 0; f < 3; ++f) {
                const KcPlSegment* segment = figures[f]->GetSegments()[0];
                const KcPlSegmentOfPoints* points = PointsOf(figures[f], 0);
                ASSERT_NE(points, nullptr);
                EXPECT_EQ(segment->GetType(), KcPlPolyLineSegment::GetClassType());
                EXPECT_EQ(figures[f]->GetType(), KcPlPathFigure::GetClassType());
                KcUAutoRefPtr<KcPlPolyLineSegment> alone(new KcPlPolyLineSegment(
                    true, KcPlSingleCoords{points->GetPoints().GetData(),
                                           2 * points->GetPoints().GetNum()},
                    nullptr));
                KcUAutoRefPtr<KcPlPathFigure> figure(new KcPlPathFigure(style.GetPtr()));
                figure->AddSegment(alone.GetPtr());
                EXPECT_TRUE(*figures[f] == *figure);
                KcUWriteStream a, b;
                KcOglNode::Write(&a, figures[f]);
                KcOglNode::Write(&b, figure.GetPtr());
                EXPECT_EQ(KcPlBytesOf(a), KcPlBytesOf(b));
                if (keep == SEGMENTS)
                    kept.PushBack(const_cast<KcPlSegment*>(segment));
                if (keep == FIGURES)
                    kept.PushBack(figures[f]);
            }
            EXPECT_EQ(figures[3]->GetSegments()[0]->GetSegmentType(),
                      KcPlSegment::POLY_BEZIER_SEGMENT);
            if (keep == OPEN_FIGURE)
                kept.PushBack(figures[3]);
        }
        KcPlCacheManager::Discard();
        EXPECT_GT(KcUMemory::GetLiveBlocks(), blocks);
        // Released first to last and last to first.
        while (!kept.Empty()) {
            if (kept.Size() % 2)
                kept.PopBack();
            else
                kept.Erase(0);
        }
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    }
}

// The builder keeps a large buffer from a long segment it did not split; a split that follows
// must not hand that whole buffer over as its first chunk's storage.
TEST_F(KcPlGeometryStreamTest, ChunksAfterALongUnsplitSegmentHoldOnlyTheirPoints)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style = MakeFigureStyle();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style = MakeStreamStyle();
    KcPlGeometryStream gs;
    auto pass = [&](int points, bool stroked) {
        gs.Begin(stream_style.GetPtr());
        gs.PathFigureBegin(style.GetPtr());
        AddSegment(gs, Kind::PolyLine, points, stroked);
        gs.PathFigureEnd();
        gs.End();
        KcPlPathFigureList figures;
        figures.Swap(gs.GetPathFigures());
        return figures;
    };
    pass(20000, false); // not stroked: one segment, from a buffer of 40,000 floats and more
    KcPlPathFigureList figures = pass(300, true);
    EXPECT_EQ(FigureRanges(figures), (Ranges{{0, 99}, {99, 199}, {199, 299}}));
    // Three chunks of at most 101 points, eight bytes a point, with their nodes.
    const size_t bytes = KcUMemory::GetLiveBytes();
    figures.Clear();
    EXPECT_LT(bytes - KcUMemory::GetLiveBytes(), size_t(3 * 1024));
}
