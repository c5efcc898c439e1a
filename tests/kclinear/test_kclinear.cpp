#include "kclinear/kclinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 1e-12;

void ExpectPosNear(const KcLPos2f& expected, const KcLPos2f& actual)
{
    EXPECT_NEAR(expected.x(), actual.x(), kTol);
    EXPECT_NEAR(expected.y(), actual.y(), kTol);
}

void ExpectBoxNear(const KcLBox2f& expected, const KcLBox2f& actual)
{
    ASSERT_FALSE(actual.IsEmpty());
    ExpectPosNear(expected.GetMin(), actual.GetMin());
    ExpectPosNear(expected.GetMax(), actual.GetMax());
}

// Row-by-row 3x3 matrices used throughout the mapping-convention tests.
const double kRotate90[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
const double kSkewX2[9] = {1, 0, 0, 2, 1, 0, 0, 0, 1};
const double kTranslate1_0[9] = {1, 0, 0, 0, 1, 0, 1, 0, 1};
const double kGeneral[9] = {2, 3, 0, -1, 4, 0, 5, -6, 1};

// ---------------------------------------------------------------- vectors

TEST(KcLVec2f, DefaultIsZeroAndOperatorsCombine)
{
    EXPECT_EQ(KcLVec2f(0, 0), KcLVec2f());

    const KcLVec2f a(1, 2), b(3, -5);
    EXPECT_EQ(KcLVec2f(4, -3), a + b);
    EXPECT_EQ(KcLVec2f(-2, 7), a - b);
    EXPECT_EQ(KcLVec2f(-1, -2), -a);
    EXPECT_EQ(KcLVec2f(2, 4), a * 2.0);
    EXPECT_EQ(KcLVec2f(2, 4), 2.0 * a);
    EXPECT_DOUBLE_EQ(-7.0, a.Dot(b));
    EXPECT_NE(a, b);
    EXPECT_DOUBLE_EQ(1.0, a[0]);
    EXPECT_DOUBLE_EQ(2.0, a[1]);
}

TEST(KcLVec2f, NormalizeReturnsOldLengthAndYieldsUnitVector)
{
    struct Case { KcLVec2f in; double length; KcLVec2f out; };
    const Case cases[] = {
        {{3, 4}, 5.0, {0.6, 0.8}},
        {{-3, -4}, 5.0, {-0.6, -0.8}},
        {{0, 2}, 2.0, {0, 1}},
        // Squaring would overflow; the length must still come out right.
        {{3e200, 4e200}, 5e200, {0.6, 0.8}},
    };
    for (const Case& c : cases) {
        KcLVec2f v = c.in;
        EXPECT_DOUBLE_EQ(c.length, v.Length());
        EXPECT_DOUBLE_EQ(c.length, v.Normalize());
        EXPECT_NEAR(c.out.x(), v.x(), kTol);
        EXPECT_NEAR(c.out.y(), v.y(), kTol);
        EXPECT_NEAR(1.0, v.Length(), kTol);
    }
}

TEST(KcLVec2f, NormalizeOfZeroStaysZero)
{
    KcLVec2f v;
    EXPECT_EQ(0.0, v.Normalize());
    EXPECT_EQ(KcLVec2f(), v);
    EXPECT_FALSE(std::isnan(v.x()));
}

TEST(KcLPos2f, PointMinusPointIsVectorAndPointPlusVectorIsPoint)
{
    const KcLPos2f a(1, 2), b(4, -2);
    const KcLVec2f d = b - a;
    EXPECT_EQ(KcLVec2f(3, -4), d);
    EXPECT_EQ(b, a + d);
    EXPECT_EQ(a, b - d);
}

// ---------------------------------------------------------------- 2x2 matrices

TEST(KcLMatrix2f, MapsRowVectorThroughRows)
{
    const KcLMatrix2f m(2, 3, 5, 7);
    // (x, y) -> (m0*x + m2*y, m1*x + m3*y)
    EXPECT_EQ(KcLPos2f(2, 3), m.Apply(KcLPos2f(1, 0)));
    EXPECT_EQ(KcLPos2f(5, 7), m.Apply(KcLPos2f(0, 1)));
    EXPECT_EQ(KcLVec2f(2 * 1 + 5 * 10, 3 * 1 + 7 * 10), m.Apply(KcLVec2f(1, 10)));
    EXPECT_DOUBLE_EQ(2.0 * 7 - 3 * 5, m.Determinant());
    EXPECT_TRUE(KcLMatrix2f().IsIdentity());
    EXPECT_FALSE(m.IsIdentity());
}

TEST(KcLRotation2f, TurnsCounterClockwise)
{
    struct Case { double degrees; KcLPos2f in; KcLPos2f out; };
    const Case cases[] = {
        {90, {1, 0}, {0, 1}},
        {90, {0, 1}, {-1, 0}},
        {-90, {1, 0}, {0, -1}},
        {180, {1, 2}, {-1, -2}},
        {45, {1, 0}, {std::sqrt(0.5), std::sqrt(0.5)}},
    };
    for (const Case& c : cases) {
        const KcLRotation2f rotation(c.degrees * kPi / 180.0);
        EXPECT_DOUBLE_EQ(c.degrees * kPi / 180.0, rotation.GetAngle());
        ExpectPosNear(c.out, KcLMatrix2f(rotation).Apply(c.in));
    }
}

TEST(KcLMatrix2f, ProductAppliesLeftOperandFirst)
{
    const KcLMatrix2f rotate(KcLRotation2f(kPi / 2));
    const KcLMatrix2f stretchX(2, 0, 0, 1);
    const KcLPos2f p(1, 0);

    // rotate: (1,0)->(0,1); stretch leaves it.
    ExpectPosNear(KcLPos2f(0, 1), (rotate * stretchX).Apply(p));
    // stretch: (1,0)->(2,0); rotate -> (0,2).
    ExpectPosNear(KcLPos2f(0, 2), (stretchX * rotate).Apply(p));

    const KcLMatrix2f a(2, 3, 5, 7), b(-1, 4, 0.5, 2);
    const KcLPos2f q(0.3, -1.7);
    ExpectPosNear(b.Apply(a.Apply(q)), (a * b).Apply(q));
}

TEST(KcLMatrix2f, InverseRoundTrips)
{
    const KcLMatrix2f cases[] = {
        KcLMatrix2f(),
        KcLMatrix2f(2, 3, 5, 7),
        KcLMatrix2f(KcLRotation2f(0.7)),
        KcLMatrix2f(1e-6, 0, 0, 1e-6),  // tiny but well conditioned
        KcLMatrix2f(0, 1, 1, 0),        // mirror: negative determinant
    };
    for (const KcLMatrix2f& m : cases) {
        KcLMatrix2f inv(9, 9, 9, 9);
        ASSERT_TRUE(m.Inverse(inv));
        const KcLMatrix2f product = m * inv;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(KcLMatrix2f()[i], product[i], kTol) << "entry " << i;
        const KcLPos2f p(3, -4);
        ExpectPosNear(p, inv.Apply(m.Apply(p)));
    }
}

TEST(KcLMatrix2f, InverseInPlaceUsesOriginalValues)
{
    KcLMatrix2f m(2, 0, 0, 4);
    ASSERT_TRUE(m.Inverse(m));
    EXPECT_EQ(KcLMatrix2f(0.5, 0, 0, 0.25), m);
}

TEST(KcLMatrix2f, SingularInverseFailsAndGivesIdentity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const KcLMatrix2f cases[] = {
        KcLMatrix2f(0, 0, 0, 0),
        KcLMatrix2f(1, 2, 2, 4),
        // Second row is 0.3 x the first, but rounding leaves det ~3e-18, not 0.
        KcLMatrix2f(0.1, 0.7, 0.1 * 0.3, 0.7 * 0.3),
        KcLMatrix2f(1e6, 1e6, 1e6, 1e6),
        KcLMatrix2f(nan, 0, 0, 1),
    };
    for (const KcLMatrix2f& m : cases) {
        KcLMatrix2f inv(9, 9, 9, 9);
        EXPECT_FALSE(m.Inverse(inv)) << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
        EXPECT_TRUE(inv.IsIdentity());
    }
}

// ---------------------------------------------------------------- affine maps

TEST(KcLAffine2f, AppliesMatrixThenTranslation)
{
    const KcLAffine2f a(KcLMatrix2f(2, 0, 0, 3), KcLVec2f(10, 20));
    EXPECT_EQ(KcLPos2f(12, 23), a.Apply(KcLPos2f(1, 1)));
    EXPECT_EQ(KcLPos2f(1, 1), KcLAffine2f().Apply(KcLPos2f(1, 1)));
    EXPECT_TRUE(KcLAffine2f().IsIdentity());
}

TEST(KcLAffine2f, ProductAppliesLeftOperandFirst)
{
    const KcLAffine2f rotate(KcLMatrix2f(KcLRotation2f(kPi / 2)), KcLVec2f());
    const KcLAffine2f shift(KcLMatrix2f(), KcLVec2f(1, 0));
    const KcLPos2f origin(0, 0);

    ExpectPosNear(KcLPos2f(0, 1), (shift * rotate).Apply(origin));
    ExpectPosNear(KcLPos2f(1, 0), (rotate * shift).Apply(origin));

    const KcLAffine2f a(KcLMatrix2f(2, 3, 5, 7), KcLVec2f(-1, 4));
    const KcLAffine2f b(KcLMatrix2f(0.5, -1, 2, 1), KcLVec2f(3, 0.25));
    const KcLPos2f q(0.3, -1.7);
    ExpectPosNear(b.Apply(a.Apply(q)), (a * b).Apply(q));
}

TEST(KcLAffine2f, InverseRoundTripsAndSingularGivesIdentity)
{
    const KcLAffine2f a(KcLMatrix2f(2, 3, 5, 7), KcLVec2f(-1, 4));
    KcLAffine2f inv;
    ASSERT_TRUE(a.Inverse(inv));
    for (const KcLPos2f& p : {KcLPos2f(0, 0), KcLPos2f(3, -4), KcLPos2f(-1e3, 7)}) {
        ExpectPosNear(p, inv.Apply(a.Apply(p)));
        ExpectPosNear(p, a.Apply(inv.Apply(p)));
    }

    const KcLAffine2f singular(KcLMatrix2f(1, 2, 2, 4), KcLVec2f(5, 6));
    KcLAffine2f result(KcLMatrix2f(9, 9, 9, 9), KcLVec2f(9, 9));
    EXPECT_FALSE(singular.Inverse(result));
    EXPECT_TRUE(result.IsIdentity());
}

TEST(KcLAffine2f, EqualityIsExactOnEachOfSixCoefficients)
{
    const double base[9] = {2, 3, 0, 5, 7, 0, 11, 13, 1};
    const KcLAffine2f reference = KcLAffine2f::FromNineDoubles(base);
    EXPECT_EQ(reference, KcLAffine2f::FromNineDoubles(base));
    for (int i : {0, 1, 3, 4, 6, 7}) {
        double changed[9];
        std::copy(base, base + 9, changed);
        changed[i] = std::nextafter(changed[i], 100.0);
        EXPECT_NE(reference, KcLAffine2f::FromNineDoubles(changed)) << "element " << i;
    }
}

TEST(KcLAffine2f, FromNullPointerIsIdentity)
{
    EXPECT_TRUE(KcLAffine2f::FromNineDoubles(nullptr).IsIdentity());
}

// ---------------------------------------------------------------- 3x3 matrices

TEST(KcLMatrix3f, DefaultAndMakeIdentity)
{
    KcLMatrix3f m(kGeneral);
    EXPECT_DOUBLE_EQ(-6.0, m[7]);
    EXPECT_DOUBLE_EQ(-6.0, m.GetValues()[7]);
    EXPECT_NE(KcLMatrix3f(), m);
    m.MakeIdentity();
    EXPECT_EQ(KcLMatrix3f(), m);
    EXPECT_TRUE(m.ToAffine().IsIdentity());
}

TEST(KcLMatrix3f, MapsRowVectorAndAgreesWithAffineForms)
{
    struct Case { const char* name; const double* e; KcLPos2f in; KcLPos2f out; };
    const Case cases[] = {
        {"rotate 90", kRotate90, {1, 0}, {0, 1}},
        {"rotate 90", kRotate90, {0, 1}, {-1, 0}},
        {"skew e3=2", kSkewX2, {0, 1}, {2, 1}},
        {"skew e3=2", kSkewX2, {1, 0}, {1, 0}},
        {"translate", kTranslate1_0, {2, 3}, {3, 3}},
        // (2*1 + -1*2 + 5, 3*1 + 4*2 - 6)
        {"general", kGeneral, {1, 2}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KcLMatrix3f m(c.e);
        ExpectPosNear(c.out, m.Apply(c.in));
        ExpectPosNear(c.out, KcLAffine2f::FromNineDoubles(c.e).Apply(c.in));
        ExpectPosNear(c.out, m.ToAffine().Apply(c.in));
    }
}

TEST(KcLMatrix3f, RotationMatchesKcLRotation2f)
{
    const KcLMatrix3f m(kRotate90);
    const KcLMatrix2f expected(KcLRotation2f(kPi / 2));
    const KcLMatrix2f linear = m.ToAffine().GetMatrix();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(expected[i], linear[i], kTol) << "entry " << i;
}

TEST(KcLMatrix3f, TimesEqualsAppliesArgumentFirst)
{
    const KcLPos2f origin(0, 0);

    KcLMatrix3f translateThenRotate(kRotate90);
    translateThenRotate *= KcLMatrix3f(kTranslate1_0);
    // (0,0) -> (1,0) -> (0,1)
    ExpectPosNear(KcLPos2f(0, 1), translateThenRotate.Apply(origin));

    KcLMatrix3f rotateThenTranslate(kTranslate1_0);
    rotateThenTranslate *= KcLMatrix3f(kRotate90);
    // (0,0) -> (0,0) -> (1,0)
    ExpectPosNear(KcLPos2f(1, 0), rotateThenTranslate.Apply(origin));

    // Same rule for arbitrary matrices, and consistent with affine products.
    KcLMatrix3f current(kGeneral);
    const KcLMatrix3f first(kSkewX2);
    current *= first;
    const KcLPos2f p(0.5, -2);
    ExpectPosNear(KcLMatrix3f(kGeneral).Apply(first.Apply(p)), current.Apply(p));
    EXPECT_EQ(first.ToAffine() * KcLMatrix3f(kGeneral).ToAffine(), current.ToAffine());
}

TEST(KcLMatrix3f, TimesEqualsSelf)
{
    KcLMatrix3f m(kTranslate1_0);
    m *= m;
    ExpectPosNear(KcLPos2f(2, 0), m.Apply(KcLPos2f(0, 0)));
}

// ---------------------------------------------------------------- boxes

TEST(KcLBox2f, DefaultIsEmptyWithZeroSize)
{
    const KcLBox2f box;
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(KcLVec2f(), box.GetSize());
    EXPECT_EQ(KcLPos2f(), box.GetCenter());
    EXPECT_EQ(box, KcLBox2f(5, 5, 1, 1));  // any inverted box is the empty box
}

TEST(KcLBox2f, ExtendByPointsGrowsFromEmpty)
{
    KcLBox2f box;
    box.ExtendBy(KcLPos2f(1, 2));
    EXPECT_FALSE(box.IsEmpty());  // a single point is a box of zero size
    EXPECT_EQ(KcLVec2f(0, 0), box.GetSize());
    EXPECT_EQ(KcLPos2f(1, 2), box.GetMin());
    EXPECT_EQ(KcLPos2f(1, 2), box.GetMax());

    box.ExtendBy(KcLPos2f(-3, 5));
    EXPECT_EQ(KcLBox2f(-3, 2, 1, 5), box);
    EXPECT_EQ(KcLVec2f(4, 3), box.GetSize());
    EXPECT_EQ(KcLPos2f(-1, 3.5), box.GetCenter());

    box.MakeEmpty();
    EXPECT_TRUE(box.IsEmpty());
}

TEST(KcLBox2f, ExtendByBox)
{
    struct Case { const char* name; KcLBox2f target; KcLBox2f other; KcLBox2f expected; };
    const Case cases[] = {
        {"empty other changes nothing", {0, 0, 1, 1}, KcLBox2f(), {0, 0, 1, 1}},
        // Empty on x only: its finite y range must not leak into the result.
        {"half-empty other changes nothing", {0, 0, 1, 1}, {3, -10, 2, 10}, {0, 0, 1, 1}},
        {"empty target takes other", KcLBox2f(), {2, 3, 4, 5}, {2, 3, 4, 5}},
        {"union", {0, 0, 1, 1}, {-1, 0.5, 0.5, 3}, {-1, 0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcLBox2f box = c.target;
        box.ExtendBy(c.other);
        EXPECT_EQ(c.expected, box);
    }
    KcLBox2f empty;
    empty.ExtendBy(KcLBox2f());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(KcLBox2f, Intersection)
{
    struct Case { const char* name; KcLBox2f a; KcLBox2f b; bool empty; KcLBox2f expected; };
    const Case cases[] = {
        {"overlap", {0, 0, 2, 2}, {1, -1, 3, 1}, false, {1, 0, 2, 1}},
        {"contained", {0, 0, 4, 4}, {1, 1, 2, 2}, false, {1, 1, 2, 2}},
        {"shared edge", {0, 0, 1, 1}, {1, 0, 2, 1}, false, {1, 0, 1, 1}},
        {"disjoint in x", {0, 0, 1, 1}, {2, 0, 3, 1}, true, {}},
        {"disjoint in y only", {0, 0, 1, 1}, {0, 2, 1, 3}, true, {}},
        {"with empty", {0, 0, 1, 1}, KcLBox2f(), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcLBox2f box = c.a;
        box.Intersection(c.b);
        EXPECT_EQ(c.empty, box.IsEmpty());
        EXPECT_EQ(c.expected, box);
        EXPECT_EQ(box, c.b.GetIntersection(c.a));
        if (c.empty) {
            // Must be the canonical empty box so later ExtendBy starts clean.
            EXPECT_EQ(KcLVec2f(), box.GetSize());
            box.ExtendBy(KcLPos2f(7, 8));
            EXPECT_EQ(KcLBox2f(7, 8, 7, 8), box);
        }
    }
}

TEST(KcLBox2f, CornersRunCounterClockwiseFromMin)
{
    const KcLBox2f box(1, 2, 3, 5);
    EXPECT_EQ(KcLPos2f(1, 2), box.GetCorner(0));
    EXPECT_EQ(KcLPos2f(3, 2), box.GetCorner(1));
    EXPECT_EQ(KcLPos2f(3, 5), box.GetCorner(2));
    EXPECT_EQ(KcLPos2f(1, 5), box.GetCorner(3));
}

TEST(KcLBox2f, TransformBoundsAllFourCorners)
{
    const double h = std::sqrt(0.5);
    const KcLMatrix2f rotate45(KcLRotation2f(kPi / 4));
    struct Case { const char* name; KcLMatrix2f m; KcLBox2f in; KcLBox2f out; };
    const Case cases[] = {
        // Corners (0,0),(h,h),(0,2h),(-h,h): min/max alone would miss x = -h.
        {"rotate 45 unit box", rotate45, {0, 0, 1, 1}, {-h, 0, h, 2 * h}},
        {"mirror swaps min and max", KcLMatrix2f(-1, 0, 0, -2), {1, 1, 2, 3}, {-2, -6, -1, -2}},
        {"skew", KcLMatrix2f(1, 0, 2, 1), {0, 0, 1, 1}, {0, 0, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcLBox2f box = c.in;
        box.Transform(c.m);
        ExpectBoxNear(c.out, box);
    }

    KcLBox2f box(0, 0, 1, 1);
    box.Transform(KcLAffine2f(rotate45, KcLVec2f(10, -1)));
    ExpectBoxNear(KcLBox2f(10 - h, -1, 10 + h, -1 + 2 * h), box);
}

TEST(KcLBox2f, TransformOfEmptyStaysEmpty)
{
    KcLBox2f box;
    box.Transform(KcLAffine2f(KcLMatrix2f(-1, 0, 0, 1), KcLVec2f(3, 4)));
    EXPECT_TRUE(box.IsEmpty());
    box.Transform(KcLMatrix2f(0, 1, 1, 0));
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(KcLVec2f(), box.GetSize());
}

// ---------------------------------------------------------------- primitive flags

TEST(KcLPrimitiveTypes, FlagsCombineWithoutOverlap)
{
    using P = KcLPrimitiveTypes;
    const P::Enum all[] = {P::POINTS, P::LINES, P::TRIANGLES, P::QUADS, P::POLYGONS, P::TEXT};
    P::Enum combined = P::NONE;
    for (P::Enum kind : all) {
        EXPECT_FALSE(P::Has(combined, kind)) << "bit shared by " << kind;
        combined |= kind;
        EXPECT_TRUE(P::Has(combined, kind));
    }
    const P::Enum mesh = P::TRIANGLES | P::QUADS;
    EXPECT_TRUE(P::Has(mesh, P::QUADS));
    EXPECT_FALSE(P::Has(mesh, P::LINES));
    EXPECT_FALSE(P::Has(P::NONE, P::POINTS));
}

} // namespace
