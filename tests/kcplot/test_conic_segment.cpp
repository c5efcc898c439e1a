#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include "KcPlTestUtil.h"

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Where a test computes an expected value with the library's own formula, the two agree to a
// few units in the last place, not exactly: an optimised build may evaluate the formula in
// another order or fold its trigonometry at compile time (1.0000000874227797 against ...7764
// at -O2). 1e-12 is far below every effect these tests look for (the smallest, 8.7e-8).
const double kSameFormula = 1e-12;

// Starts the conic classes itself, as the path figure's component does in the library.
class KcPlConicSegmentTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlArcSegment::Initialise();
        KcPlCircleSegment::Initialise();
        KcPlEllipseSegment::Initialise();
    }
    void TearDown() override
    {
        KcPlEllipseSegment::Terminate();
        KcPlCircleSegment::Terminate();
        KcPlArcSegment::Terminate();
        KcPlTest::TearDown();
    }
};

KcUAutoRefPtr<KcPlArcSegment> MakeArc(double a, double b, double start, double end,
                                      KtPlotArcSweepDirection sweep, double rotation = 0.0,
                                      double cx = 0.0, double cy = 0.0)
{
    KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
    double centre[2] = {cx, cy};
    arc->SetCenterPoint(centre);
    arc->SetMajorRadius(a);
    arc->SetMinorRadius(b);
    arc->SetStartRadian(start);
    arc->SetEndRadian(end);
    arc->SetRotationRadian(rotation);
    arc->SetSweepDirection(sweep);
    return arc;
}

KcLBox2f BoundsOf(const KcPlSegment& segment)
{
    KcLBox2f box(1, 2, 3, 4); // must be emptied first
    segment.GetBounds(&box);
    return box;
}

void ExpectBox(const KcLBox2f& box, double minx, double miny, double maxx, double maxy,
               double tolerance)
{
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_NEAR(box.GetMin().x(), minx, tolerance);
    EXPECT_NEAR(box.GetMin().y(), miny, tolerance);
    EXPECT_NEAR(box.GetMax().x(), maxx, tolerance);
    EXPECT_NEAR(box.GetMax().y(), maxy, tolerance);
}

// The bytes of a node written as one record.
std::vector<uint8_t> RecordOf(const KcOglNode* node)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    return KcPlBytesOf(out);
}

KcOglNode* ReadRecord(const std::vector<uint8_t>& bytes)
{
    KcUReadStream in(bytes.data(), bytes.size());
    return KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType());
}

std::string Describe(double start, double end, KtPlotArcSweepDirection sweep)
{
    return std::to_string(start) + " to " + std::to_string(end) +
           (sweep == POSITIVE_SWEEP ? " positive" : " negative");
}

} // namespace

TEST_F(KcPlConicSegmentTest, ArcBoundsAndComplexityInBothDirections)
{
    const KtPlotArcSweepDirection P = POSITIVE_SWEEP, N = NEGATIVE_SWEEP;
    struct Row {
        double start, end;
        KtPlotArcSweepDirection sweep;
        double minx, miny, maxx, maxy;
        int complexity;
    };
    // Radii 2 and 1, centre (0, 0), no rotation.
    const Row rows[] = {
        {0, kPi, P, -2, 0, 2, 1, 17},
        {0, kPi, N, -2, -1, 2, 0, 17},
        {0, kPi / 2, P, 0, 0, 2, 1, 9},
        {0, kPi / 2, N, -2, -1, 2, 1, 25},
        {0, kTwoPi, P, -2, -1, 2, 1, 33}, // the default angles
        {0, 0, P, -2, -1, 2, 1, 33},
        {0, 0, N, -2, -1, 2, 1, 33},
        {-1, 1, P, 2 * std::cos(1.0), -std::sin(1.0), 2, std::sin(1.0), 11},
        // 10 - 2 pi (third quadrant) on through -pi/2 and 0 to 20 - 6 pi (first quadrant).
        {10, 20, P, 2 * std::cos(10.0), -1, 2, std::sin(20.0), 19},
        // Start angle above the end angle, the cases whose extremes used to be dropped.
        {3 * kPi / 2, kPi / 2, P, 0, -1, 2, 1, 17},
        {3 * kPi / 2, kPi / 2, N, -2, -1, 0, 1, 17},
        {kPi, 0, P, -2, -1, 2, 0, 17},
        {kPi, 0, N, -2, 0, 2, 1, 17},
        {kPi / 2, 0, P, -2, -1, 2, 1, 25},
        {kPi / 2, 0, N, 0, 0, 2, 1, 9},
        {kTwoPi, 0, P, -2, -1, 2, 1, 33},
        // The default full turn under a negative sweep.
        {0, kTwoPi, N, -2, -1, 2, 1, 33},
        // Angles many turns away reduce to the same arcs.
        {0 + 8 * kPi, kPi + 8 * kPi, P, -2, 0, 2, 1, 17},
        {0.5 - 6 * kPi, 2.5 - 6 * kPi, N, -2, -1, 2, std::sin(2.5), 22},
        {-1 + 8 * kPi, 1 + 8 * kPi, P, 2 * std::cos(1.0), -std::sin(1.0), 2, std::sin(1.0), 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.start, row.end, row.sweep));
        KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, row.start, row.end, row.sweep);
        ExpectBox(BoundsOf(*arc), row.minx, row.miny, row.maxx, row.maxy, 1e-9);
        EXPECT_EQ(arc->GetPointComplexity(), row.complexity);
    }
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, 0, kPi, P);
    arc->GetBounds(nullptr); // does nothing
}

// For any pair of angles, the box must be the box of the part that is drawn, measured as the
// complexity measures it: from the reduced start angle in the sweep direction, a full turn when
// the reduced angles are equal. Sampled densely, rotated, off centre.
TEST_F(KcPlConicSegmentTest, ArcBoxIsTheBoxOfTheDrawnPart)
{
    const double a = 3, b = 1.25, rotation = 0.4, cx = -1, cy = 2;
    const float r = static_cast<float>(rotation);
    const double c = static_cast<float>(std::cos(static_cast<double>(r)));
    const double s = static_cast<float>(std::sin(static_cast<double>(r)));
    const double angles[] = {-2 * kPi, -4.0, -kPi / 2, -0.3, 0, 0.3, kPi / 3, kPi, 2.9, 4.4,
                             kTwoPi - 0.01, 7.5, 12.0, 40.0};
    for (KtPlotArcSweepDirection sweep : {POSITIVE_SWEEP, NEGATIVE_SWEEP}) {
        for (double start : angles) {
            for (double end : angles) {
                SCOPED_TRACE(Describe(start, end, sweep));
                KcUAutoRefPtr<KcPlArcSegment> arc =
                    MakeArc(a, b, start, end, sweep, rotation, cx, cy);
                auto reduce = [](double x) {
                    double y = std::fmod(x, kTwoPi);
                    return y < 0 ? y + kTwoPi : y;
                };
                const double rs = reduce(start), re = reduce(end);
                double span = sweep == POSITIVE_SWEEP ? reduce(re - rs) : reduce(rs - re);
                if (span == 0)
                    span = kTwoPi;
                KcLBox2f sampled;
                const int steps = 40000;
                for (int k = 0; k <= steps; ++k) {
                    const double t =
                        rs + (sweep == POSITIVE_SWEEP ? 1 : -1) * span * k / steps;
                    sampled.ExtendBy(KcLPos2f(cx + a * std::cos(t) * c - b * std::sin(t) * s,
                                              cy + a * std::cos(t) * s + b * std::sin(t) * c));
                }
                const KcLBox2f box = BoundsOf(*arc);
                ExpectBox(box, sampled.GetMin().x(), sampled.GetMin().y(), sampled.GetMax().x(),
                          sampled.GetMax().y(), 1e-6);
                const int expected_complexity = static_cast<int>(1 + 32 * span / kTwoPi);
                // The complexity truncates; rounding of the fraction may fall either side of an
                // integer only for whole fractions, which the table avoids except the full turn.
                EXPECT_NEAR(arc->GetPointComplexity(), expected_complexity, 1);
                if (span == kTwoPi) {
                    EXPECT_EQ(arc->GetPointComplexity(), 33);
                }
            }
        }
    }
}

// Both angles reduce by whole turns before anything is measured, so a sweep never covers more
// than one turn: box and complexity agree on the part drawn.
TEST_F(KcPlConicSegmentTest, ArcAnglesReduceByWholeTurnsForBoxAndCost)
{
    const struct {
        double start, end;
        KtPlotArcSweepDirection sweep;
        double minx, miny, maxx, maxy;
        int complexity;
    } rows[] = {
        {0, 3 * kPi, POSITIVE_SWEEP, -2, 0, 2, 1, 17},
        {3 * kPi, 0, NEGATIVE_SWEEP, -2, 0, 2, 1, 17},
        {0, 4 * kPi, POSITIVE_SWEEP, -2, -1, 2, 1, 33},
        {-kPi / 2, 2 * kPi, POSITIVE_SWEEP, 0, -1, 2, 0, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Describe(row.start, row.end, row.sweep));
        KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, row.start, row.end, row.sweep);
        ExpectBox(BoundsOf(*arc), row.minx, row.miny, row.maxx, row.maxy, 1e-9);
        EXPECT_EQ(arc->GetPointComplexity(), row.complexity);
    }
}

TEST_F(KcPlConicSegmentTest, ArcComplexityFromAnyAngles)
{
    const KtPlotArcSweepDirection P = POSITIVE_SWEEP, N = NEGATIVE_SWEEP;
    const double big = std::numeric_limits<double>::max();
    const struct {
        double start, end;
        KtPlotArcSweepDirection sweep;
        int complexity;
    } rows[] = {
        {0, kTwoPi, P, 33},
        {0, kPi, P, 17},
        {0, kPi / 2, P, 9},
        {-1, 1, P, 11},
        {10, 20, P, 19},
        {1e6, 1e6 + 1, P, 6},
        {1e6, 1e6 + 1, N, 27},
        {-7, -6.5, P, 3},
        {-7, -6.5, N, 30},
        {5, 5, N, 33},
        // Any direction other than 1 is negative.
        {0, kPi / 2, static_cast<KtPlotArcSweepDirection>(5), 25},
        {0, kPi / 2, static_cast<KtPlotArcSweepDirection>(-1), 25},
        // Undefined angles cost a full turn, never an undefined conversion.
        {kNaN, 1, P, 33},
        {0, kNaN, N, 33},
        {kInf, 0, P, 33},
        {0, -kInf, P, 33},
        {kInf, kInf, N, 33},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Describe(row.start, row.end, row.sweep));
        KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, row.start, row.end, row.sweep);
        EXPECT_EQ(arc->GetPointComplexity(), row.complexity);
    }
    // The largest finite angles reduce like any other.
    for (double start : {big, -big, 1e300, -1e-300}) {
        for (double end : {big, -big, 0.5, 1e18}) {
            KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, start, end, P);
            const int complexity = arc->GetPointComplexity();
            EXPECT_GE(complexity, 1);
            EXPECT_LE(complexity, 33);
        }
    }
}

TEST_F(KcPlConicSegmentTest, ArcDegenerateAndUndefinedCases)
{
    // A zero radius: only the start and end points.
    KcUAutoRefPtr<KcPlArcSegment> flat = MakeArc(0, 1, 0, kPi / 2, POSITIVE_SWEEP, 0, 1, 1);
    ExpectBox(BoundsOf(*flat), 1, 1, 1, 2, 1e-12);
    KcUAutoRefPtr<KcPlArcSegment> point = MakeArc(0, 0, 0.3, 2, NEGATIVE_SWEEP, 0, 5, -5);
    ExpectBox(BoundsOf(*point), 5, -5, 5, -5, 0);
    // A negative major radius mirrors the arc: from (-2, 0) up to (0, 1).
    KcUAutoRefPtr<KcPlArcSegment> mirrored = MakeArc(-2, 1, 0, kPi / 2, POSITIVE_SWEEP);
    ExpectBox(BoundsOf(*mirrored), -2, 0, 0, 1, 1e-9);
    // The same arc over the other three quarters reaches every extreme but (2, 0)'s mirror.
    KcUAutoRefPtr<KcPlArcSegment> mirrored_rest = MakeArc(-2, 1, kPi / 2, 0, POSITIVE_SWEEP);
    ExpectBox(BoundsOf(*mirrored_rest), -2, -1, 2, 1, 1e-9);
    // Undefined angles count as a full turn: the whole ellipse, whose end points add nothing.
    KcUAutoRefPtr<KcPlArcSegment> undefined = MakeArc(2, 1, kNaN, 1, POSITIVE_SWEEP);
    ExpectBox(BoundsOf(*undefined), -2, -1, 2, 1, 1e-9);
    KcUAutoRefPtr<KcPlArcSegment> infinite = MakeArc(2, 1, 0, kInf, NEGATIVE_SWEEP);
    ExpectBox(BoundsOf(*infinite), -2, -1, 2, 1, 1e-9);
}

TEST_F(KcPlConicSegmentTest, RotatedArcUsesSingleAxes)
{
    // Rotated a quarter turn: the upper half becomes the left half.
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP, kPi / 2, 1, 1);
    ExpectBox(BoundsOf(*arc), 0, -1, 1, 3, 1e-6);
    // The axes come from the rotation rounded to single precision: cos of the rounded quarter
    // turn is about -4.4e-8 rather than 6e-17, which moves the end point (at angle pi) right.
    const float r = static_cast<float>(kPi / 2);
    const double c = static_cast<float>(std::cos(static_cast<double>(r)));
    const double s = static_cast<float>(std::sin(static_cast<double>(r)));
    const KcLBox2f box = BoundsOf(*arc);
    EXPECT_NEAR(box.GetMax().x(), 1 - 2 * c - std::sin(kPi) * s, kSameFormula);
    EXPECT_GT(box.GetMax().x() - 1, 8e-8);
}

TEST_F(KcPlConicSegmentTest, StartAndEndPointsUseTheAxesAsGiven)
{
    KcUAutoRefPtr<KcPlArcSegment> arc =
        MakeArc(2, 3, kPi / 3, -kPi / 4, POSITIVE_SWEEP, 1.0, 10, 20);
    const KcLVec2f u(2, 0), v(0, -0.5); // neither unit nor normalised
    const KcLPos2f start = arc->StartPoint(u, v);
    EXPECT_NEAR(start.x(), 10 + 2 * std::cos(kPi / 3) * 2, kSameFormula);
    EXPECT_NEAR(start.y(), 20 + 3 * std::sin(kPi / 3) * -0.5, kSameFormula);
    const KcLPos2f end = arc->EndPoint(u, v);
    EXPECT_NEAR(end.x(), 10 + 2 * std::cos(-kPi / 4) * 2, kSameFormula);
    EXPECT_NEAR(end.y(), 20 + 3 * std::sin(-kPi / 4) * -0.5, kSameFormula);
}

TEST_F(KcPlConicSegmentTest, DefaultsAndSetters)
{
    KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
    EXPECT_EQ((*arc->GetCenterPoint())[0], 0.0);
    EXPECT_EQ(arc->GetEndRadian(), kTwoPi);
    EXPECT_EQ(arc->GetSweepDirection(), POSITIVE_SWEEP);
    EXPECT_TRUE(arc->GetIsStroked());
    EXPECT_EQ(arc->GetSegmentType(), KcPlSegment::ARC_SEGMENT);
    double centre[2] = {3, 4};
    arc->SetCenterPoint(centre);
    arc->SetCenterPoint(nullptr); // changes nothing
    EXPECT_EQ((*arc->GetCenterPoint())[1], 4.0);
    // With zero radii the default arc's box is its centre.
    ExpectBox(BoundsOf(*arc), 3, 4, 3, 4, 0);

    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    EXPECT_EQ(circle->GetRadius(), 0.0);
    EXPECT_TRUE(circle->GetIsStroked());
    EXPECT_EQ(circle->GetSegmentType(), KcPlSegment::CIRCLE_SEGMENT);
    circle->SetCenterPoint(nullptr);
    EXPECT_EQ((*circle->GetCenterPoint())[0], 0.0);

    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    EXPECT_EQ(ellipse->GetRotationRadian(), 0.0);
    EXPECT_TRUE(ellipse->GetIsStroked());
    EXPECT_EQ(ellipse->GetSegmentType(), KcPlSegment::ELLIPSE_SEGMENT);
    // Zero radii: no extent on either axis, an empty box.
    EXPECT_TRUE(BoundsOf(*ellipse).IsEmpty());
}

TEST_F(KcPlConicSegmentTest, CircleAndEllipseBounds)
{
    const struct {
        double cx, cy, radius;
        double minx, miny, maxx, maxy;
    } circles[] = {
        {1, 1, 2, -1, -1, 3, 3},
        {1, 1, -2, -1, -1, 3, 3},
        {-4, 0.5, 0, -4, 0.5, -4, 0.5},
    };
    for (const auto& row : circles) {
        KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
        double centre[2] = {row.cx, row.cy};
        circle->SetCenterPoint(centre);
        circle->SetRadius(row.radius);
        SCOPED_TRACE(row.radius);
        ExpectBox(BoundsOf(*circle), row.minx, row.miny, row.maxx, row.maxy, 0);
        EXPECT_EQ(circle->GetPointComplexity(), 32);
    }
    const struct {
        double a, b, rotation;
        double minx, miny, maxx, maxy;
        double tolerance;
    } ellipses[] = {
        {2, 1, 0, -1, 0, 3, 2, 0},
        {2, 1, kPi / 2, 0, -1, 2, 3, 1e-6},
        {-2, -1, kPi / 2, 0, -1, 2, 3, 1e-6},
        {2, 1, kPi / 4, 1 - std::sqrt(2.5), 1 - std::sqrt(2.5), 1 + std::sqrt(2.5),
         1 + std::sqrt(2.5), 1e-6},
        // A line along x: no extent on y, but both ends of the line.
        {2, 0, 0, -1, 1, 3, 1, 0},
    };
    for (const auto& row : ellipses) {
        SCOPED_TRACE(std::to_string(row.a) + ", " + std::to_string(row.rotation));
        KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
        double centre[2] = {1, 1};
        ellipse->SetCenterPoint(centre);
        ellipse->SetMajorRadius(row.a);
        ellipse->SetMinorRadius(row.b);
        ellipse->SetRotationRadian(row.rotation);
        ExpectBox(BoundsOf(*ellipse), row.minx, row.miny, row.maxx, row.maxy, row.tolerance);
        EXPECT_EQ(ellipse->GetPointComplexity(), 32);
    }
    // Extents below 1e-12 on both axes: nothing at all.
    KcUAutoRefPtr<KcPlEllipseSegment> tiny(new KcPlEllipseSegment());
    tiny->SetMajorRadius(1e-13);
    tiny->SetMinorRadius(1e-13);
    EXPECT_TRUE(BoundsOf(*tiny).IsEmpty());
}

TEST_F(KcPlConicSegmentTest, Equality)
{
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> same = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> other_sweep = MakeArc(2, 1, 0, kPi, NEGATIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> minus_zero = MakeArc(2, 1, -0.0, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> nan_a = MakeArc(2, 1, kNaN, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> nan_b = MakeArc(2, 1, kNaN, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlArcSegment> unstroked = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP);
    unstroked->SetIsStroked(false);
    const struct {
        const char* what;
        const KcPlArcSegment* a;
        const KcPlArcSegment* b;
        bool equal;
    } rows[] = {
        {"same values", arc.GetPtr(), same.GetPtr(), true},
        {"sweep differs", arc.GetPtr(), other_sweep.GetPtr(), false},
        {"zero and minus zero", arc.GetPtr(), minus_zero.GetPtr(), true},
        {"NaN never equal", nan_a.GetPtr(), nan_b.GetPtr(), false},
        {"stroked differs", arc.GetPtr(), unstroked.GetPtr(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(*row.a == *row.b, row.equal);
        EXPECT_EQ(*row.a != *row.b, !row.equal);
        EXPECT_EQ(row.a->Equals(row.b) != 0, row.equal);
    }
    // Each field takes part.
    for (int field = 0; field < 7; ++field) {
        KcUAutoRefPtr<KcPlArcSegment> changed = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP);
        double centre[2] = {field == 0 ? 1.0 : 0.0, field == 1 ? 1.0 : 0.0};
        changed->SetCenterPoint(centre);
        if (field == 2)
            changed->SetMajorRadius(3);
        if (field == 3)
            changed->SetMinorRadius(3);
        if (field == 4)
            changed->SetStartRadian(0.5);
        if (field == 5)
            changed->SetEndRadian(3);
        if (field == 6)
            changed->SetRotationRadian(0.1);
        EXPECT_FALSE(changed->Equals(arc.GetPtr())) << field;
    }

    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    ellipse->SetMajorRadius(2);
    ellipse->SetMinorRadius(1);
    KcUAutoRefPtr<KcPlArcSegment> full = MakeArc(2, 1, 0, kTwoPi, POSITIVE_SWEEP);
    EXPECT_FALSE(full->Equals(ellipse.GetPtr()));
    const KcPlSegment& full_base = *full;
    EXPECT_FALSE(full_base == static_cast<const KcPlSegment&>(*ellipse));
    EXPECT_TRUE(full_base == static_cast<const KcPlSegment&>(*other_sweep));

    KcUAutoRefPtr<KcPlCircleSegment> c1(new KcPlCircleSegment()), c2(new KcPlCircleSegment());
    EXPECT_TRUE(*c1 == *c2);
    c2->SetRadius(kNaN);
    c1->SetRadius(kNaN);
    EXPECT_FALSE(c1->Equals(c2.GetPtr()));
    KcUAutoRefPtr<KcPlEllipseSegment> e2(new KcPlEllipseSegment());
    e2->SetMajorRadius(2);
    e2->SetMinorRadius(1);
    EXPECT_TRUE(ellipse->Equals(e2.GetPtr()));
    e2->SetRotationRadian(-0.0);
    EXPECT_TRUE(*ellipse == *e2);
    e2->SetIsStroked(false);
    EXPECT_FALSE(*ellipse == *e2);
}

TEST_F(KcPlConicSegmentTest, EveryClassRoundTrips)
{
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2.5, -1, 10, -3, NEGATIVE_SWEEP, 0.25, 7, -8);
    KcUAutoRefPtr<KcPlArcSegment> odd_sweep =
        MakeArc(1, 1, 0, 1, static_cast<KtPlotArcSweepDirection>(7));
    odd_sweep->SetIsStroked(false);
    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    double centre[2] = {0.1, -1e30};
    circle->SetCenterPoint(centre);
    circle->SetRadius(4);
    KcUAutoRefPtr<KcPlCircleSegment> unstroked_circle(new KcPlCircleSegment());
    unstroked_circle->SetIsStroked(false);
    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    ellipse->SetCenterPoint(centre);
    ellipse->SetMajorRadius(3);
    ellipse->SetMinorRadius(2);
    ellipse->SetRotationRadian(-1.5);
    KcUAutoRefPtr<KcPlEllipseSegment> unstroked_ellipse(new KcPlEllipseSegment());
    unstroked_ellipse->SetIsStroked(false);
    const KcPlSegment* segments[] = {arc.GetPtr(), odd_sweep.GetPtr(), circle.GetPtr(),
                                     unstroked_circle.GetPtr(), ellipse.GetPtr(),
                                     unstroked_ellipse.GetPtr()};
    for (const KcPlSegment* segment : segments) {
        SCOPED_TRACE(segment->GetSegmentType());
        KcUAutoRefPtr<KcOglNode> read(ReadRecord(RecordOf(segment)));
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_EQ(read->GetType(), segment->GetType());
        EXPECT_TRUE(read->Equals(segment));
        EXPECT_EQ(static_cast<const KcPlSegment*>(read.GetPtr())->GetIsStroked(),
                  segment->GetIsStroked());
    }
    KcUAutoRefPtr<KcPlArcSegment> from_file = KcPlRoundTripFile(arc.GetPtr(), "arc.kcn");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(*from_file == *arc);
    KcUAutoRefPtr<KcPlArcSegment> odd_read = KcPlRoundTrip(odd_sweep.GetPtr());
    ASSERT_TRUE(odd_read.IsNonNull());
    EXPECT_EQ(static_cast<int>(odd_read->GetSweepDirection()), 7);
}

TEST_F(KcPlConicSegmentTest, PersistedLayouts)
{
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(3, 4, 5, 6, NEGATIVE_SWEEP, 7, 1, 2);
    arc->SetIsStroked(true);
    const std::vector<uint8_t> arc_bytes = RecordOf(arc.GetPtr());
    // Seven Floats, an Enum and a Boolean end the record.
    const size_t arc_contents = 7 * 8 + 4 + 1;
    ASSERT_GT(arc_bytes.size(), arc_contents);
    const uint8_t* p = &arc_bytes[arc_bytes.size() - arc_contents];
    for (int i = 0; i < 7; ++i) {
        double value;
        std::memcpy(&value, p + 8 * i, 8);
        EXPECT_EQ(value, static_cast<double>(i + 1));
    }
    EXPECT_EQ(std::vector<uint8_t>(p + 56, p + 61), (std::vector<uint8_t>{0, 0, 0, 0, 1}));

    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    const std::vector<uint8_t> circle_bytes = RecordOf(circle.GetPtr());
    // Stroked as an Enum of four bytes, not a Boolean.
    EXPECT_EQ(std::vector<uint8_t>(circle_bytes.end() - 4, circle_bytes.end()),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    uint32_t length = 0;
    std::memcpy(&length, &circle_bytes[circle_bytes.size() - 28 - 4], 4);
    EXPECT_EQ(length, 28u);
}

TEST_F(KcPlConicSegmentTest, AnyNonZeroStrokedEnumReadsTrue)
{
    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    circle->SetIsStroked(false);
    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    ellipse->SetIsStroked(false);
    const KcPlSegment* segments[] = {circle.GetPtr(), ellipse.GetPtr()};
    for (const KcPlSegment* segment : segments) {
        for (uint8_t value : {0, 1, 5, 255}) {
            std::vector<uint8_t> bytes = RecordOf(segment);
            bytes[bytes.size() - 4] = value;
            KcUAutoRefPtr<KcOglNode> read(ReadRecord(bytes));
            ASSERT_TRUE(read.IsNonNull());
            EXPECT_EQ(static_cast<const KcPlSegment*>(read.GetPtr())->GetIsStroked(), value != 0)
                << segment->GetSegmentType() << " " << int(value);
        }
    }
}

TEST_F(KcPlConicSegmentTest, TruncatedRecordsReadAsNull)
{
    KcUAutoRefPtr<KcPlArcSegment> arc = MakeArc(2, 1, 0, kPi, POSITIVE_SWEEP);
    KcUAutoRefPtr<KcPlCircleSegment> circle(new KcPlCircleSegment());
    KcUAutoRefPtr<KcPlEllipseSegment> ellipse(new KcPlEllipseSegment());
    const KcPlSegment* segments[] = {arc.GetPtr(), circle.GetPtr(), ellipse.GetPtr()};
    for (const KcPlSegment* segment : segments) {
        const std::vector<uint8_t> bytes = RecordOf(segment);
        for (size_t size = 0; size < bytes.size(); ++size) {
            KcUReadStream in(bytes.data(), size);
            KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlSegment::GetClassType()));
            EXPECT_TRUE(read.IsNull()) << segment->GetSegmentType() << " cut at " << size;
            EXPECT_TRUE(in.IsError());
        }
    }
}
