/*
 * Checks the point-based plot segments: point lists, polylines, cubic and quadratic Bézier chains,
 * and triangles. Make builds a segment of a chosen Kind from flat x, y coordinates and an optional
 * colour list, and tables of rows then compare its bounds, complexity, colours, flags and equality
 * with expected values. RoundTrip and the bare-stream helpers send segments through writing and
 * reading, including truncated input, false counts and failing allocations. The fixture registers
 * the classes before each test and releases them in reverse order. The last test runs without the
 * fixture, because it checks that registration itself.
 */
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include "KcPlTestUtil.h"

namespace {

typedef KcPlSegmentOfPoints::ColorList ColorList;

// NaN compares unequal to everything, itself included, so results that hold it are checked with
// std::isnan or through their effect on bounds and equality.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts the point segment classes itself, as the path figure's component does in the library.
class KcPlPointSegmentTest : public KcPlTest {
protected:
    // The common fixture starts first, then the bases, then the concrete classes. The lifecycle
    // test at the end shows that a class's Initialise also starts its bases and that a base stays
    // up until its last user terminates, so each call here needs its match in TearDown.
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlSegment::Initialise();
        KcPlSegmentOfPoints::Initialise();
        KcPlPointListSegment::Initialise();
        KcPlPolyLineSegment::Initialise();
        KcPlPolyBezierSegment::Initialise();
        KcPlPolyQuadraticBezierSegment::Initialise();
        KcPlPolyTriangle::Initialise();
    }
    // Undoes SetUp in exact reverse, so a class is released before the bases it was registered
    // under and the common fixture goes last. A class added to SetUp must be added here too, or
    // its registration outlives the test.
    void TearDown() override
    {
        KcPlPolyTriangle::Terminate();
        KcPlPolyQuadraticBezierSegment::Terminate();
        KcPlPolyBezierSegment::Terminate();
        KcPlPolyLineSegment::Terminate();
        KcPlPointListSegment::Terminate();
        KcPlSegmentOfPoints::Terminate();
        KcPlSegment::Terminate();
        KcPlTest::TearDown();
    }
};

// Picks the concrete class in table rows and loops. A new value needs a case in both NameOf and
// Make, since their fallbacks return "?" and a null pointer.
enum class Kind { PointList, PolyLine, Cubic, Quadratic, Triangle };

const char* NameOf(Kind kind)
{
    switch (kind) {
    case Kind::PointList: return "point list";
    case Kind::PolyLine: return "polyline";
    case Kind::Cubic: return "cubic";
    case Kind::Quadratic: return "quadratic";
    case Kind::Triangle: return "triangle";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when an enumerator is left out.
    return "?";
}

// Values alternate x and y, so {0, 0, 10, 5, -3, 2} is three points. The count is not checked
// here, which lets tests pass odd lists on to the constructors.
KcUFloatVector Coords(std::initializer_list<double> values)
{
    KcUFloatVector v;
    for (double x : values)
        v.PushBack(x);
    return v;
}

ColorList Colors(std::initializer_list<KcPlColor> colors) { return ColorList(colors); }

// The Bézier kinds take no colours.
KcPlSegmentOfPoints* Make(Kind kind, bool stroked, const KcUFloatVector& coords,
                          const ColorList* colors = nullptr)
{
    // Each call makes a new object that the caller must take over, as the tests do with
    // SegmentPtr. A colour list given for a Bézier kind is dropped without complaint, so a loop
    // over all kinds can pass the same list to each.
    switch (kind) {
    case Kind::PointList: return new KcPlPointListSegment(stroked, coords, colors);
    case Kind::PolyLine: return new KcPlPolyLineSegment(stroked, coords, colors);
    case Kind::Cubic: return new KcPlPolyBezierSegment(stroked, coords);
    case Kind::Quadratic: return new KcPlPolyQuadraticBezierSegment(stroked, coords);
    case Kind::Triangle: return new KcPlPolyTriangle(stroked, coords, colors);
    }
    return nullptr;
}

// Holds what Make returns through the shared point-segment base, so one test body can serve all
// five kinds.
typedef KcUAutoRefPtr<KcPlSegmentOfPoints> SegmentPtr;

// Starting from a filled box shows whether GetBounds replaces the box or merely extends it. For
// the single point (7, -1), extending would give (1, -1) to (7, 4) instead of a box with both
// corners at (7, -1).
KcLBox2f BoundsOf(const KcPlSegment& segment)
{
    KcLBox2f box(1, 2, 3, 4); // must be emptied first
    segment.GetBounds(&box);
    return box;
}

// Writes a segment as a record and reads it back against the segment base.
KcUAutoRefPtr<KcPlSegment> RoundTrip(const KcPlSegment* segment)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, segment);
    // The checks in this helper are non-fatal, so a failed trip still returns, possibly with null.
    // Callers assert IsNonNull before they use the result.
    EXPECT_FALSE(out.IsError());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcOglNode* read = KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType());
    EXPECT_FALSE(in.IsError());
    // Nothing may be left over: a reader that stopped short of the record's end would otherwise go
    // unnoticed here and upset whatever follows it in a longer stream.
    EXPECT_EQ(in.GetRemaining(), 0u);
    // The cast relies on ReadChecked having been given the KcPlSegment type, and a null result
    // stays null through it.
    return KcUAutoRefPtr<KcPlSegment>(static_cast<KcPlSegment*>(read));
}

// A polyline whose reader and writer a test can call on a bare stream.
class OpenPolyLine : public KcPlPolyLineSegment {
public:
    // Makes a segment with no contents yet, for ReadContents to fill.
    OpenPolyLine() {}
    OpenPolyLine(bool stroked, const KcUFloatVector& coords, const ColorList* colors)
        : KcPlPolyLineSegment(stroked, coords, colors)
    {
    }
    using KcPlPolyLineSegment::ReadContents;
    using KcPlPolyLineSegment::WriteContents;
    // The public destructor lets tests declare these objects as plain locals, without a reference
    // pointer.
    ~OpenPolyLine() override {}
};

// Segment contents as a stream: stroked, two points, a colour count and then `colour_bytes`
// bytes of colours.
std::vector<uint8_t> PointContents(uint32_t colour_count, size_t colour_bytes)
{
    KcUWriteStream out;
    out.WriteBoolean(true);
    // The count is in points, not coordinates, so 2 announces the four singles that follow.
    out.WriteNat32(2);
    const float points[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    out.WriteSingleValues(points, 4);
    out.WriteNat32(colour_count);
    // Bytes run 0, 1, 2 and so on, four to a colour, so the second colour is (4, 5, 6, 7). The
    // loop ignores colour_count, which is how a test makes the announced and the present amounts
    // disagree.
    for (size_t i = 0; i < colour_bytes; ++i)
        out.WriteNat8(static_cast<uint8_t>(i));
    return KcPlBytesOf(out);
}

} // namespace

TEST_F(KcPlPointSegmentTest, PointListsBoundAndCountEveryPoint)
{
    // For these three kinds the complexity is simply the number of points, so the same column also
    // checks the size of the point array.
    struct Row {
        KcUFloatVector coords;
        bool empty;
        double minx, miny, maxx, maxy;
        int complexity;
    };
    // In the NaN row the points are (1, NaN) and (2, 3). The x range is 1 to 2, while y has only
    // the 3 to go by and runs from 3 to 3; both points still count, so the complexity is 2.
    const Row rows[] = {
        {Coords({0, 0, 10, 5, -3, 2}), false, -3, 0, 10, 5, 3},
        {Coords({7, -1}), false, 7, -1, 7, -1, 1},
        // An odd count gives no points at all.
        {Coords({1, 2, 3}), true, 0, 0, 0, 0, 0},
        {Coords({}), true, 0, 0, 0, 0, 0},
        // A NaN coordinate never widens the box.
        {Coords({1, kNaN, 2, 3}), false, 1, 3, 2, 3, 2},
    };
    for (Kind kind : {Kind::PointList, Kind::PolyLine, Kind::Triangle}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ", " + std::to_string(row.coords.Size()) +
                         " coordinates");
            SegmentPtr segment(Make(kind, true, row.coords));
            const KcLBox2f box = BoundsOf(*segment);
            EXPECT_EQ(box.IsEmpty(), row.empty);
            // An empty box has no corners worth comparing, so the zeros in those rows are not
            // used.
            if (!row.empty) {
                EXPECT_EQ(box, KcLBox2f(row.minx, row.miny, row.maxx, row.maxy));
            }
            EXPECT_EQ(segment->GetPointComplexity(), row.complexity);
            EXPECT_EQ(segment->GetPoints().GetNum(), static_cast<size_t>(row.complexity));
        }
    }
    SegmentPtr line(Make(Kind::PolyLine, true, Coords({0, 0, 1, 1})));
    line->GetBounds(nullptr); // does nothing
}

TEST_F(KcPlPointSegmentTest, CubicBoundsComeFromTheCurveExtrema)
{
    // With y control values 0, 4, -4, 0 the curve is y = 12t(1 - t)(1 - 2t). At t = 1/2 -
    // sqrt(3)/6 the product t(1 - t) is 1/6 and 1 - 2t is sqrt(3)/3, which gives 2 sqrt(3)/3,
    // about 1.155, well inside the control values of +-4.
    const double s = 2.0 * std::sqrt(3.0) / 3.0; // the S curve's extremes, at t = 1/2 -+ sqrt(3)/6
    struct Row {
        const char* what;
        KcUFloatVector coords;
        bool empty;
        double minx, miny, maxx, maxy;
        int complexity;
    };
    // The arch has y = 3t(1 - t), which peaks at 0.75 for t = 0.5, so a box drawn round the
    // control points would wrongly reach 1. In the monotone row the x steps are 1, 0 and 2, so the
    // slope is proportional to 3t^2 - 2t + 1 with discriminant 4 - 12 = -8: no turning point, and
    // the end points alone set the box. Points beyond the last whole curve, such as (100, 100),
    // must leave no trace in the bounds.
    const Row rows[] = {
        // y: a == 0, a single root at t = 0.5; x: roots exactly at t = 0 and t = 1 do not count.
        {"arch", Coords({0, 0, 0, 1, 1, 1, 1, 0}), false, 0, 0, 1, 0.75, 0},
        {"S curve, control points at +-4", Coords({0, 0, 1, 4, 2, -4, 3, 0}), false, 0, -s, 3,
         s, 0},
        {"straight line, no root", Coords({0, 0, 1, 1, 2, 2, 3, 3}), false, 0, 0, 3, 3, 0},
        {"monotone, negative discriminant", Coords({0, 0, 1, 0, 1, 0, 3, 0}), false, 0, 0, 3, 0,
         0},
        {"two curves", Coords({0, 0, 0, 1, 1, 1, 1, 0, 1, -1, 2, -1, 2, 0}), false, 0, -0.75, 2,
         0.75, 32},
        {"five points: first curve only", Coords({0, 0, 0, 1, 1, 1, 1, 0, 100, 100}), false, 0, 0,
         1, 0.75, 0},
        {"six points: first curve only", Coords({0, 0, 0, 1, 1, 1, 1, 0, 100, 100, -50, 9}),
         false, 0, 0, 1, 0.75, 0},
        {"three points", Coords({0, 0, 5, 5, 9, 9}), true, 0, 0, 0, 0, 0},
        {"no points", Coords({}), true, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SegmentPtr segment(Make(Kind::Cubic, true, row.coords));
        const KcLBox2f box = BoundsOf(*segment);
        EXPECT_EQ(box.IsEmpty(), row.empty);
        if (!row.empty) {
            // The extrema come from floating-point root finding, hence a small tolerance where the
            // point list test compares boxes exactly.
            EXPECT_NEAR(box.GetMin().x(), row.minx, 1e-12);
            EXPECT_NEAR(box.GetMin().y(), row.miny, 1e-12);
            EXPECT_NEAR(box.GetMax().x(), row.maxx, 1e-12);
            EXPECT_NEAR(box.GetMax().y(), row.maxy, 1e-12);
        }
        EXPECT_EQ(segment->GetPointComplexity(), row.complexity);
    }
}

TEST_F(KcPlPointSegmentTest, QuadraticBoundsComeFromTheCurveExtrema)
{
    // Same columns as in the cubic test, but here a curve takes three points and each further one
    // takes two more.
    struct Row {
        const char* what;
        KcUFloatVector coords;
        bool empty;
        double minx, miny, maxx, maxy;
        int complexity;
    };
    // The arch has y = 4t(1 - t), so it reaches 1 at t = 0.5, half the height of its control
    // point. In the overshoot row x = 3t^2 - 2t, which is -1/3 at t = 1/3, while y = 2t is linear
    // and gets its range from the end points.
    const Row rows[] = {
        {"arch", Coords({0, 0, 1, 2, 2, 0}), false, 0, 0, 2, 1, 0},
        {"two curves", Coords({0, 0, 1, 2, 2, 0, 3, -2, 4, 0}), false, 0, -1, 4, 1, 32},
        {"four points: first curve only", Coords({0, 0, 1, 2, 2, 0, 50, 50}), false, 0, 0, 2, 1,
         0},
        {"straight line, A == 0", Coords({0, 0, 1, 1, 2, 2}), false, 0, 0, 2, 2, 0},
        // x runs back past its start: extreme at t = 1/3 on x, none in (0, 1) on y.
        {"overshoot", Coords({0, 0, -1, 1, 1, 2}), false, -1.0 / 3.0, 0, 1, 2, 0},
        {"two points", Coords({0, 0, 1, 1}), true, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SegmentPtr segment(Make(Kind::Quadratic, true, row.coords));
        const KcLBox2f box = BoundsOf(*segment);
        EXPECT_EQ(box.IsEmpty(), row.empty);
        if (!row.empty) {
            EXPECT_NEAR(box.GetMin().x(), row.minx, 1e-12);
            EXPECT_NEAR(box.GetMin().y(), row.miny, 1e-12);
            EXPECT_NEAR(box.GetMax().x(), row.maxx, 1e-12);
            EXPECT_NEAR(box.GetMax().y(), row.maxy, 1e-12);
        }
        EXPECT_EQ(segment->GetPointComplexity(), row.complexity);
    }
}

// The analytic box of a curve chain must hold every point of the curves and be no larger than
// they reach; sampling finely gives both sides.
TEST_F(KcPlPointSegmentTest, BezierBoundsMatchSampledCurves)
{
    // A fixed seed gives the same curves on every run, so a failing trial can be repeated from its
    // number.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // The unsigned multiplication wraps modulo 2^32, which is well defined and is what keeps
        // the sequence going.
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the quotient lies in [0, 1) and the result in
        // [-10, 10).
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 20.0 - 10.0;
    };
    for (Kind kind : {Kind::Cubic, Kind::Quadratic}) {
        const size_t order = kind == Kind::Cubic ? 3 : 2;
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(std::string(NameOf(kind)) + " trial " + std::to_string(trial));
            KcUFloatVector coords;
            // Neighbouring curves share an end point, so two cubics need 7 points and two
            // quadratics need 5.
            const size_t points = 2 * order + 1; // two curves
            for (size_t i = 0; i < 2 * points; ++i)
                coords.PushBack(next());
            SegmentPtr segment(Make(kind, false, coords));
            const KcLBox2f box = BoundsOf(*segment);
            // Samples are taken from the stored singles, not from coords. Near 10, narrowing can
            // move a value by almost 5e-7, far more than the 1e-9 slack allowed below.
            const KcOglArray2f& p = segment->GetPoints();
            KcLBox2f sampled;
            // Steps from one shared end point to the next. For cubics first is 0 and then 3; at 6
            // the test 6 + 3 < 7 fails and the loop ends.
            for (size_t first = 0; first + order < p.GetNum(); first += order) {
                // An extreme lies at most 1/40000 in t from a sample. For cubics with coordinates
                // within 10 of zero the second derivative is at most 240, so the sampled box falls
                // short by no more than about 120 * (1/40000)^2 = 7.5e-8, well under the 1e-5
                // allowed below.
                const int steps = 20000;
                for (int k = 0; k <= steps; ++k) {
                    const double t = static_cast<double>(k) / steps, u = 1.0 - t;
                    double x, y;
                    if (order == 3) {
                        // These are the Bernstein weights of the cubic; at t = 0 and t = 1 just
                        // one of them is 1, so the samples include both end points exactly.
                        const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
                        x = y = 0;
                        for (int j = 0; j < 4; ++j) {
                            x += w[j] * p.GetX(first + j);
                            y += w[j] * p.GetY(first + j);
                        }
                    } else {
                        const double w[3] = {u * u, 2 * u * t, t * t};
                        x = y = 0;
                        for (int j = 0; j < 3; ++j) {
                            x += w[j] * p.GetX(first + j);
                            y += w[j] * p.GetY(first + j);
                        }
                    }
                    sampled.ExtendBy(KcLPos2f(x, y));
                }
            }
            // The first four checks say that the box holds every sample, with slack for rounding
            // only. The next four say that it is not noticeably larger. Either group alone would
            // pass a box that is too big or one that is slightly too small.
            EXPECT_LE(box.GetMin().x(), sampled.GetMin().x() + 1e-9);
            EXPECT_LE(box.GetMin().y(), sampled.GetMin().y() + 1e-9);
            EXPECT_GE(box.GetMax().x(), sampled.GetMax().x() - 1e-9);
            EXPECT_GE(box.GetMax().y(), sampled.GetMax().y() - 1e-9);
            EXPECT_NEAR(box.GetMin().x(), sampled.GetMin().x(), 1e-5);
            EXPECT_NEAR(box.GetMin().y(), sampled.GetMin().y(), 1e-5);
            EXPECT_NEAR(box.GetMax().x(), sampled.GetMax().x(), 1e-5);
            EXPECT_NEAR(box.GetMax().y(), sampled.GetMax().y(), 1e-5);
        }
    }
}

TEST_F(KcPlPointSegmentTest, ChainComplexityCountsCurvesAfterTheFirst)
{
    // Points 0 to 11; the quotient truncates toward zero before the multiplication.
    const int cubic[] = {0, 0, 0, 0, 0, 0, 0, 32, 32, 32, 64, 64};
    // The values are 32 for each whole curve after the first. Eleven points hold 10 / 2 = 5
    // quadratics, giving 4 * 32 = 128, but 10 / 3 = 3 cubics, giving 2 * 32 = 64. Too few points
    // for one curve must give 0, not a negative number.
    const int quadratic[] = {0, 0, 0, 0, 0, 32, 32, 64, 64, 96, 96, 128};
    for (size_t n = 0; n < 12; ++n) {
        KcUFloatVector coords;
        for (size_t i = 0; i < 2 * n; ++i)
            coords.PushBack(static_cast<double>(i));
        SegmentPtr c(Make(Kind::Cubic, true, coords));
        SegmentPtr q(Make(Kind::Quadratic, true, coords));
        EXPECT_EQ(c->GetPointComplexity(), cubic[n]) << n << " points";
        EXPECT_EQ(q->GetPointComplexity(), quadratic[n]) << n << " points";
    }
}

TEST_F(KcPlPointSegmentTest, CoordinatesAreNarrowedToSingles)
{
    // 1e300 lies far beyond the largest single, about 3.4e38, so it is stored as infinity with its
    // sign kept.
    SegmentPtr segment(Make(Kind::PolyLine, true, Coords({0.1, -2.5, 1e300, -1e300, kNaN, 0})));
    const KcOglArray2f& p = segment->GetPoints();
    // Fatal, because the lines below index points 0 to 2.
    ASSERT_EQ(p.GetNum(), 3u);
    EXPECT_EQ(p.GetX(0), 0.1f);
    // Widened back, 0.1f is about 0.1000000015, so this would fail if the segment kept the
    // doubles.
    EXPECT_NE(static_cast<double>(p.GetX(0)), 0.1);
    EXPECT_EQ(p.GetY(0), -2.5f);
    EXPECT_EQ(p.GetX(1), std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.GetY(1), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(p.GetX(2)));
    // Bounds widen the stored singles exactly.
    SegmentPtr tenth(Make(Kind::PointList, true, Coords({0.1, 0.1})));
    EXPECT_EQ(BoundsOf(*tenth).GetMin().x(), static_cast<double>(0.1f));
    // The segment already holds singles, so writing them as singles loses nothing more and the
    // copy compares equal.
    KcUAutoRefPtr<KcPlSegment> read = RoundTrip(tenth.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(read->Equals(tenth.GetPtr()));
}

TEST_F(KcPlPointSegmentTest, RawCoordinateConstructorsMatchTheVectorOnes)
{
    // The count passed with this array is in doubles, so 6 means three points, matching the three
    // colours below.
    const double raw[] = {1.5, -2, 3, 4e10, -0.0, 7};
    KcUFloatVector vector(raw, raw + 6);
    const ColorList colors = Colors({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // Each pair holds the raw-array form first and the vector form second, built with the same
    // flag and colours, so any difference comes from how the coordinates were taken in.
    KcUAutoRefPtr<KcPlSegment> pairs[][2] = {
        {new KcPlPointListSegment(true, raw, 6, &colors),
         new KcPlPointListSegment(true, vector, &colors)},
        {new KcPlPolyLineSegment(false, raw, 6, nullptr),
         new KcPlPolyLineSegment(false, vector, nullptr)},
        {new KcPlPolyBezierSegment(true, raw, 6), new KcPlPolyBezierSegment(true, vector)},
        {new KcPlPolyQuadraticBezierSegment(true, raw, 6),
         new KcPlPolyQuadraticBezierSegment(true, vector)},
        {new KcPlPolyTriangle(true, raw, 6, &colors), new KcPlPolyTriangle(true, vector, &colors)},
    };
    for (auto& pair : pairs) {
        ASSERT_TRUE(pair[0].IsNonNull() && pair[1].IsNonNull());
        EXPECT_TRUE(pair[0]->Equals(pair[1].GetPtr())) << pair[0]->GetSegmentType();
    }
    // No coordinates behind a count, or an odd count: no points.
    KcUAutoRefPtr<KcPlPolyLineSegment> null_coords(
        new KcPlPolyLineSegment(true, nullptr, 4, nullptr));
    // Five doubles give no points at all, rather than two points and a spare coordinate.
    KcUAutoRefPtr<KcPlPolyLineSegment> odd(new KcPlPolyLineSegment(true, raw, 5, nullptr));
    EXPECT_EQ(null_coords->GetPoints().GetNum(), 0u);
    EXPECT_EQ(odd->GetPoints().GetNum(), 0u);
    EXPECT_TRUE(BoundsOf(*odd).IsEmpty());
}

TEST_F(KcPlPointSegmentTest, ColourListStates)
{
    // A list with no entries is a different state from a null pointer: the segment then reports
    // vertex colours although it has none to show.
    const ColorList empty;
    const ColorList opaque = Colors({{1, 2, 3, 255}, {0, 0, 0, 255}});
    const ColorList one_translucent = Colors({{1, 2, 3, 255}, {9, 9, 9, 254}, {0, 0, 0, 255}});
    // vertex_color follows from whether a list was given at all, and transparent from whether any
    // alpha in it is below 255.
    struct Row {
        const char* what;
        const ColorList* colors;
        bool vertex_color;
        bool transparent;
    };
    const Row rows[] = {
        {"absent", nullptr, false, false},
        {"empty", &empty, true, false},
        {"all alphas 255", &opaque, true, false},
        {"one alpha 254", &one_translucent, true, true},
    };
    for (Kind kind : {Kind::PointList, Kind::PolyLine, Kind::Triangle}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ", " + row.what);
            // The segment has two points while the lists hold none, two or three colours, so the
            // answers must not depend on the counts matching.
            SegmentPtr segment(Make(kind, true, Coords({0, 0, 1, 1}), row.colors));
            EXPECT_EQ(segment->GetIsVertexColor(), row.vertex_color);
            EXPECT_EQ(segment->IsTransparent(), row.transparent);
            // Fatal, because a row with colours goes on to dereference the segment's list.
            ASSERT_EQ(segment->GetColors() != nullptr, row.colors != nullptr);
            if (row.colors) {
                // The segment holds its own copy.
                EXPECT_NE(segment->GetColors(), row.colors);
                EXPECT_EQ(*segment->GetColors(), *row.colors);
            }
        }
    }
    // The Bézier kinds never carry colours.
    SegmentPtr cubic(Make(Kind::Cubic, true, Coords({0, 0, 1, 1, 2, 2, 3, 3})));
    EXPECT_FALSE(cubic->GetIsVertexColor());
}

TEST_F(KcPlPointSegmentTest, ContentEquality)
{
    const ColorList empty;
    const ColorList red = Colors({{255, 0, 0, 255}, {255, 0, 0, 255}});
    const ColorList red_translucent = Colors({{255, 0, 0, 255}, {255, 0, 0, 254}});
    const ColorList one_red = Colors({{255, 0, 0, 255}});
    const KcUFloatVector line = Coords({0, 0, 1, 1});
    // Each row describes two segments and whether they are equal. Apart from the row for different
    // classes, at most one property differs, so a failure points at one comparison.
    struct Row {
        const char* what;
        Kind kind_a, kind_b;
        bool stroked_a, stroked_b;
        KcUFloatVector coords_a, coords_b;
        const ColorList *colors_a, *colors_b;
        bool equal;
    };
    // Points compare by value as stored singles. That makes 0.0 equal to -0.0 and 0.1 equal to
    // 0.1f, but a segment with a NaN coordinate does not equal one built from the same input. The
    // cubic row has just two points, showing that equality needs no complete curve.
    const Row rows[] = {
        {"same", Kind::PolyLine, Kind::PolyLine, true, true, line, line, &red, &red, true},
        {"stroked differs", Kind::PolyLine, Kind::PolyLine, true, false, line, line, nullptr,
         nullptr, false},
        {"a point differs", Kind::PolyLine, Kind::PolyLine, true, true, line,
         Coords({0, 0, 1, 2}), nullptr, nullptr, false},
        {"point counts differ", Kind::PolyLine, Kind::PolyLine, true, true, line,
         Coords({0, 0, 1, 1, 1, 1}), nullptr, nullptr, false},
        {"NaN in both", Kind::PolyLine, Kind::PolyLine, true, true, Coords({kNaN, 0}),
         Coords({kNaN, 0}), nullptr, nullptr, false},
        {"zero and minus zero", Kind::PolyLine, Kind::PolyLine, true, true, Coords({0.0, 1}),
         Coords({-0.0, 1}), nullptr, nullptr, true},
        {"equal as singles", Kind::PolyLine, Kind::PolyLine, true, true, Coords({0.1, 0}),
         Coords({static_cast<double>(0.1f), 0}), nullptr, nullptr, true},
        {"absent and empty colours", Kind::PolyLine, Kind::PolyLine, true, true, line, line,
         nullptr, &empty, false},
        {"both empty", Kind::PolyLine, Kind::PolyLine, true, true, line, line, &empty, &empty,
         true},
        {"colour counts differ", Kind::PolyLine, Kind::PolyLine, true, true, line, line, &red,
         &one_red, false},
        {"one alpha differs", Kind::PolyLine, Kind::PolyLine, true, true, line, line, &red,
         &red_translucent, false},
        {"different classes, same points", Kind::PolyLine, Kind::PointList, true, true, line,
         line, nullptr, nullptr, false},
        {"triangle stroked flag", Kind::Triangle, Kind::Triangle, true, false, line, line,
         nullptr, nullptr, false},
        {"cubics", Kind::Cubic, Kind::Cubic, true, true, line, line, nullptr, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SegmentPtr a(Make(row.kind_a, row.stroked_a, row.coords_a, row.colors_a));
        SegmentPtr b(Make(row.kind_b, row.stroked_b, row.coords_b, row.colors_b));
        // Comparing with 0 turns the result of Equals into a bool that can be matched with the
        // column. Both directions are tried, since equality must not depend on which side is
        // asked.
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
        EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
        // SegmentPtr refers to the point-segment type, so these operators compare contents, unlike
        // those of the plain segment base in the next test.
        EXPECT_EQ(*a == *b, row.equal);
        EXPECT_EQ(*a != *b, !row.equal);
    }
}

TEST_F(KcPlPointSegmentTest, BaseComparisonIsByClassOnly)
{
    SegmentPtr line(Make(Kind::PolyLine, true, Coords({0, 0, 1, 1})));
    SegmentPtr other_line(Make(Kind::PolyLine, false, Coords({5, 5})));
    SegmentPtr list(Make(Kind::PointList, true, Coords({0, 0, 1, 1})));
    // The static type of the reference selects the operator. Through KcPlSegment, two polylines
    // with different flags and different points still count as equal, so code that needs content
    // equality should call Equals or compare as KcPlSegmentOfPoints.
    const KcPlSegment& line_base = *line;
    EXPECT_TRUE(line_base == static_cast<const KcPlSegment&>(*other_line));
    EXPECT_FALSE(line_base != static_cast<const KcPlSegment&>(*other_line));
    EXPECT_FALSE(line_base == static_cast<const KcPlSegment&>(*list));
    EXPECT_TRUE(line_base != static_cast<const KcPlSegment&>(*list));
}

TEST_F(KcPlPointSegmentTest, TriangleIsNeverStrokedButKeepsItsFlag)
{
    SegmentPtr stroked(Make(Kind::Triangle, true, Coords({0, 0, 1, 0, 0, 1})));
    // The segment was built with stroked set to true, so the false answer comes from the class and
    // not from its data.
    EXPECT_FALSE(stroked->GetIsStroked());
    EXPECT_EQ(stroked->GetSegmentType(), KcPlSegment::POLY_TRIANGLE_SEGMENT);
    KcUAutoRefPtr<KcPlSegment> read = RoundTrip(stroked.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    // Equals takes the stored flag into account, as the triangle row in ContentEquality shows, so
    // a flag lost on the way through the stream would fail here.
    EXPECT_TRUE(read->Equals(stroked.GetPtr()));
    // The registry places it under the segment base, not under the point-segment base.
    EXPECT_TRUE(KcOglNode::IsSubType(KcPlPolyTriangle::GetClassType(),
                                     KcPlSegment::GetClassType()));
    // In C++ a triangle does convert to KcPlSegmentOfPoints, as Make relies on. A false answer
    // from IsSubType is therefore no proof that such a cast is invalid.
    EXPECT_FALSE(KcOglNode::IsSubType(KcPlPolyTriangle::GetClassType(),
                                      KcPlSegmentOfPoints::GetClassType()));
    EXPECT_TRUE(KcOglNode::IsSubType(KcPlPolyLineSegment::GetClassType(),
                                     KcPlSegmentOfPoints::GetClassType()));
}

TEST_F(KcPlPointSegmentTest, SegmentTypes)
{
    const struct {
        Kind kind;
        KcPlSegment::SegmentType type;
        bool stroked_reported;
    } rows[] = {
        {Kind::PointList, KcPlSegment::POINT_LIST_SEGMENT, true},
        {Kind::PolyLine, KcPlSegment::POLY_LINE_SEGMENT, true},
        {Kind::Cubic, KcPlSegment::POLY_BEZIER_SEGMENT, true},
        {Kind::Quadratic, KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, true},
        {Kind::Triangle, KcPlSegment::POLY_TRIANGLE_SEGMENT, false},
    };
    for (const auto& row : rows) {
        // No coordinates are given: the type and the reported stroke depend on the class and the
        // flag, not on having points.
        SegmentPtr segment(Make(row.kind, true, Coords({})));
        EXPECT_EQ(segment->GetSegmentType(), row.type) << NameOf(row.kind);
        EXPECT_EQ(segment->GetIsStroked(), row.stroked_reported) << NameOf(row.kind);
    }
}

TEST_F(KcPlPointSegmentTest, EveryClassRoundTripsThroughAStream)
{
    // Three colours go with five points, so the colour count has to be stored on its own and
    // cannot be derived from the point count.
    const ColorList colors = Colors({{1, 2, 3, 4}, {250, 251, 252, 253}, {0, 0, 0, 255}});
    // Five points do not fill a second cubic. The spare point is still part of the contents and
    // has to survive the trip, although bounds ignore it.
    const KcUFloatVector coords = Coords({0.1, -7, 3e7, 2.5, -0.0, 1e-30, 5, 6, 7, 8});
    for (Kind kind : {Kind::PointList, Kind::PolyLine, Kind::Cubic, Kind::Quadratic,
                      Kind::Triangle}) {
        for (bool stroked : {true, false}) {
            SCOPED_TRACE(std::string(NameOf(kind)) + (stroked ? ", stroked" : ""));
            SegmentPtr segment(Make(kind, stroked, coords, &colors));
            KcUAutoRefPtr<KcPlSegment> read = RoundTrip(segment.GetPtr());
            ASSERT_TRUE(read.IsNonNull());
            EXPECT_EQ(read->GetType(), segment->GetType());
            EXPECT_TRUE(read->Equals(segment.GetPtr()));
            // All five kinds made here derive from KcPlSegmentOfPoints in C++, triangles included,
            // so the cast holds whatever the registry says.
            const KcPlSegmentOfPoints* points =
                static_cast<const KcPlSegmentOfPoints*>(read.GetPtr());
            EXPECT_EQ(points->GetIsVertexColor(), segment->GetIsVertexColor());
        }
    }
    // And one through a file, with a colour list of more than one block of the writer.
    ColorList many;
    KcUFloatVector many_coords;
    for (int i = 0; i < 300; ++i) {
        // The cast wraps i past 255, so entry 256 starts again at 0. Alpha cycles through 255, 254
        // and 253, which makes the list transparent.
        many.push_back(KcPlColor(static_cast<unsigned char>(i), 1, 2,
                                 static_cast<unsigned char>(255 - i % 3)));
        many_coords.PushBack(i);
        many_coords.PushBack(-i);
    }
    KcUAutoRefPtr<KcPlPolyLineSegment> line(new KcPlPolyLineSegment(true, many_coords, &many));
    KcUAutoRefPtr<KcPlPolyLineSegment> from_file = KcPlRoundTripFile(line.GetPtr(), "segment.kcn");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(from_file->Equals(line.GetPtr()));
    EXPECT_TRUE(from_file->IsTransparent());
}

TEST_F(KcPlPointSegmentTest, PersistedLayout)
{
    const ColorList colors = Colors({{10, 20, 30, 40}});
    KcUAutoRefPtr<KcPlPolyLineSegment> line(
        new KcPlPolyLineSegment(true, Coords({1.0, -2.0}), &colors));
    // The contents should take 21 bytes: 1 for the flag, 4 for the point count, 8 for two singles,
    // 4 for the colour count and 4 for one colour.
    KcUWriteStream out;
    KcOglNode::Write(&out, line.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    // Stroked, one point (1, -2) as singles, one colour.
    const std::vector<uint8_t> contents = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                                           0x3F, 0x00, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00,
                                           0x00, 10,   20,   30,   40};
    // The steps below reach back past the contents to a 4-byte length field, so a shorter record
    // must stop the test here.
    ASSERT_GE(bytes.size(), contents.size() + 4);
    // The contents end the record, so they are matched from the back, which keeps the test
    // independent of what is written before the length.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - contents.size(), bytes.end()), contents);
    uint32_t length = 0;
    // Copied with memcpy because this offset need not be aligned for a uint32_t.
    std::memcpy(&length, &bytes[bytes.size() - contents.size() - 4], 4);
    EXPECT_EQ(length, contents.size());
}

TEST_F(KcPlPointSegmentTest, EmptyColourListReadsBackAbsent)
{
    const ColorList empty;
    SegmentPtr segment(Make(Kind::PolyLine, true, Coords({1, 2}), &empty));
    EXPECT_TRUE(segment->GetIsVertexColor());
    EXPECT_FALSE(segment->IsTransparent());
    // The stream stores just a count of colours, and both an empty and an absent list come down to
    // 0. The reader turns 0 into no list, so this is a case where a round trip does not give back
    // an equal segment.
    KcUAutoRefPtr<KcPlSegment> read = RoundTrip(segment.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    const KcPlSegmentOfPoints* points = static_cast<const KcPlSegmentOfPoints*>(read.GetPtr());
    EXPECT_FALSE(points->GetIsVertexColor());
    EXPECT_EQ(points->GetColors(), nullptr);
    EXPECT_FALSE(read->Equals(segment.GetPtr()));
}

TEST_F(KcPlPointSegmentTest, DamagedColourCountFailsBeforeAnyAllocation)
{
    struct Row {
        uint32_t count;
        size_t bytes_present;
        bool readable;
    };
    // A colour takes 4 bytes, so a count of 3 needs 12 where 8 are present. 0x40000000 * 4 is
    // exactly 2^32, which wraps to 0 in 32 bits, so a size check done in that width would let it
    // through.
    const Row rows[] = {
        {0xFFFFFFFFu, 8, false}, {0x40000000u, 8, false}, {3, 8, false},
        {2, 9, true}, // room for the count; the byte after the list is simply not read
        {2, 8, true}, {0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        const std::vector<uint8_t> data = PointContents(row.count, row.bytes_present);
        KcUReadStream in(data.data(), data.size());
        OpenPolyLine segment;
        // Sampled after the stream and the segment exist, so the difference covers ReadContents
        // alone.
        const uint64_t allocations = KcUMemory::GetAllocationCount();
        segment.ReadContents(&in);
        const uint64_t made = KcUMemory::GetAllocationCount() - allocations;
        if (row.readable) {
            EXPECT_FALSE(in.IsError());
            EXPECT_EQ(segment.GetIsVertexColor(), row.count > 0);
            if (row.count > 0) {
                ASSERT_NE(segment.GetColors(), nullptr);
                EXPECT_EQ(segment.GetColors()->size(), row.count);
                // Index 1 exists because the readable rows with colours all have a count of 2.
                EXPECT_EQ(segment.GetColors()->at(1), KcPlColor(4, 5, 6, 7));
            }
        } else {
            EXPECT_EQ(in.GetErrorCode(), KCU_STREAM_ERROR_TOO_LARGE);
            EXPECT_EQ(segment.GetColors(), nullptr);
            // Only the point array was allocated.
            EXPECT_EQ(made, 1u);
        }
        // Points come before colours in the stream, so they are kept even when the colour count is
        // refused.
        EXPECT_EQ(segment.GetPoints().GetNum(), 2u);
    }
}

TEST_F(KcPlPointSegmentTest, DamagedColourCountInARecordDropsOnlyThatSegment)
{
    KcUAutoRefPtr<KcPlPolyLineSegment> first(
        new KcPlPolyLineSegment(true, Coords({1, 2}), nullptr));
    const ColorList colors = Colors({{1, 2, 3, 4}});
    KcUAutoRefPtr<KcPlPointListSegment> second(
        new KcPlPointListSegment(false, Coords({3, 4}), &colors));
    KcUWriteStream out;
    KcOglNode::Write(&out, first.GetPtr());
    const size_t count_position = out.Tell() - 4; // the colour count ends the first record
    KcOglNode::Write(&out, second.GetPtr());
    // Just the count changes; the length of the first record stays right, so the reader can still
    // find where the second one starts.
    out.PatchNat32(count_position, 0xFFFFFFFFu);
    ASSERT_FALSE(out.IsError());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> damaged(KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType()));
    EXPECT_TRUE(damaged.IsNull());
    // The failure stays inside the damaged record. An error left on the outer stream would also
    // cost the caller every segment after it.
    EXPECT_FALSE(in.IsError());
    KcUAutoRefPtr<KcOglNode> intact(KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType()));
    ASSERT_TRUE(intact.IsNonNull());
    EXPECT_TRUE(intact->Equals(second.GetPtr()));
}

TEST_F(KcPlPointSegmentTest, TruncatedStreamsReadAsNothing)
{
    const ColorList colors = Colors({{1, 2, 3, 4}, {5, 6, 7, 8}});
    KcUAutoRefPtr<KcPlPolyTriangle> triangle(
        new KcPlPolyTriangle(true, Coords({0, 0, 1, 0, 0, 1}), &colors));
    KcUWriteStream out;
    KcOglNode::Write(&out, triangle.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    // Tries every length from nothing at all to one byte short. Each must give both a null result
    // and a stream error, so callers can tell a cut stream from a record that was merely dropped.
    for (size_t size = 0; size < bytes.size(); ++size) {
        KcUReadStream in(bytes.data(), size);
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType()));
        EXPECT_TRUE(read.IsNull()) << size << " bytes";
        EXPECT_TRUE(in.IsError()) << size << " bytes";
    }
    // The bare contents cut anywhere: a reader in error never makes up colours.
    KcUWriteStream contents;
    const OpenPolyLine source(true, Coords({1, 2, 3, 4}), &colors);
    source.WriteContents(&contents);
    const std::vector<uint8_t> raw = KcPlBytesOf(contents);
    // Begins where nothing but the stream header is left and stops one byte short of the whole.
    for (size_t size = KCU_STREAM_HEADER_SIZE; size < raw.size(); ++size) {
        KcUReadStream in(raw.data(), size);
        OpenPolyLine segment;
        segment.ReadContents(&in);
        EXPECT_TRUE(in.IsError()) << size << " bytes";
        // This covers cuts within the colour bytes too: with the first colour complete and the
        // second cut, the list is dropped rather than kept with one entry.
        EXPECT_EQ(segment.GetColors(), nullptr) << size << " bytes";
    }
}

TEST_F(KcPlPointSegmentTest, RunningOutOfMemoryLeavesConsistentSegments)
{
    const ColorList colors = Colors({{1, 2, 3, 4}, {5, 6, 7, 8}});
    const KcUFloatVector coords = Coords({1, 2, 3, 4});
    KcUAutoRefPtr<KcPlPolyLineSegment> reference(new KcPlPolyLineSegment(true, coords, &colors));
    // Moves the failure along one allocation at a time, so it strikes at different stages of
    // construction. Once n exceeds the number of allocations made, nothing fails and a complete
    // segment results.
    for (uint64_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        KcUMemory::FailNthAllocation(n);
        KcPlPolyLineSegment* made = new KcPlPolyLineSegment(true, coords, &colors);
        // Passing 0 turns the failure off before anything else allocates, such as the checks
        // below.
        KcUMemory::FailNthAllocation(0);
        // Null means that the object's own allocation failed, which leaves nothing to check.
        if (!made)
            continue;
        KcUAutoRefPtr<KcPlPolyLineSegment> segment(made);
        const size_t points = segment->GetPoints().GetNum();
        // The points are there in full or not at all; a count of 2 without its data, or a single
        // point, would be an inconsistent segment.
        EXPECT_TRUE(points == 0 || points == 2);
        // Missing colours are acceptable after a failure, but a list that exists must be complete.
        if (segment->GetColors()) {
            EXPECT_EQ(*segment->GetColors(), colors);
        }
    }
    // Written once with allocation working normally, so every pass below reads the same intact
    // record.
    KcUWriteStream out;
    KcOglNode::Write(&out, reference.GetPtr());
    for (uint64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUMemory::FailNthAllocation(n);
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType()));
        KcUMemory::FailNthAllocation(0);
        // Either the whole segment or none.
        if (read.IsNonNull()) {
            // Reading is stricter than construction: a segment that lost its points or colours to
            // a failed allocation must not be handed out as if it were whole.
            EXPECT_TRUE(read->Equals(reference.GetPtr()));
        }
    }
}

// Outside the library's start: the classes' own registration groups.
TEST(KcPlSegmentLifecycleTest, AbstractBasesAnswerWhetherTheyHaveAType)
{
    // Taken before any registration, for the leak check at the end. It is valid only if every
    // Initialise below is matched by a Terminate.
    const size_t live = KcUMemory::GetLiveBlocks();
    EXPECT_FALSE(KcPlSegment::IsInitialised());
    EXPECT_FALSE(KcPlSegmentOfPoints::IsInitialised());
    // Starting the concrete class alone has to bring up the segment base as well.
    KcPlPolyTriangle::Initialise();
    EXPECT_TRUE(KcPlSegment::IsInitialised());
    EXPECT_TRUE(KcPlPolyTriangle::IsInitialised());
    // The triangle's group does not pass through the point-segment base.
    EXPECT_FALSE(KcPlSegmentOfPoints::IsInitialised());
    // KcPlSegment now has two users, the triangle and the polyline, while KcPlSegmentOfPoints has
    // the polyline alone.
    KcPlPolyLineSegment::Initialise();
    EXPECT_TRUE(KcPlSegmentOfPoints::IsInitialised());
    // Takes down the point-segment base, which has lost its last user, but must leave KcPlSegment
    // up for the triangle.
    KcPlPolyLineSegment::Terminate();
    EXPECT_FALSE(KcPlSegmentOfPoints::IsInitialised());
    EXPECT_TRUE(KcPlSegment::IsInitialised());
    KcPlPolyTriangle::Terminate();
    EXPECT_FALSE(KcPlSegment::IsInitialised());
    EXPECT_FALSE(KcPlPolyTriangle::IsInitialised());
    // The node root was started along with the classes and has to go down with the last of them,
    // or its registry would show up in the block count below.
    EXPECT_FALSE(KcOglNode::IsInitialised());
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}
