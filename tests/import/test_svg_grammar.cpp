// The SVG value grammars: numbers, lengths, colours, transforms, path data, declarations and
// style sheets, each against a table of inputs and what they must give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KcImSvgGrammar.h"

using namespace kcim;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SvgGrammar, NumbersListsAndTheirPackedForms)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<double> values;
    } cases[] = {
        {"1e-2.5", true, {0.01, 0.5}},       // an exponent ends at its digits
        {"-1-2", true, {-1, -2}},
        {"0.5.5", true, {0.5, 0.5}},
        {"  3 , 4  5", true, {3, 4, 5}},
        {"+.5e+1", true, {5}},
        {"1e", false, {}},                   // a dangling exponent letter is no number
        {"1,,2", false, {}},
        {"abc", false, {}},
        {"1e999", false, {}},                // not finite
        {"", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> values;
        EXPECT_EQ(ParseNumberList(c.text, &values), c.ok) << c.text;
        if (c.ok) {
            ASSERT_EQ(values.size(), c.values.size()) << c.text;
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_DOUBLE_EQ(values[i], c.values[i]) << c.text;
        }
    }
}

TEST(SvgGrammar, LengthsInEveryUnit)
{
    struct Case {
        const char* text;
        bool ok;
        double user_units; // percent of 200, font size 10
    } cases[] = {
        {"12", true, 12},    {"12px", true, 12},      {"72pt", true, 96},
        {"1in", true, 96},   {"2.54cm", true, 96},    {"25.4mm", true, 96},
        {"1pc", true, 16},   {"2em", true, 20},       {"2ex", true, 10},
        {"50%", true, 100},  {" 3PX ", true, 3},      {"1e1px", true, 10},
        {"px", false, 0},    {"12 px", false, 0},     {"12qq", false, 0},
    };
    for (const Case& c : cases) {
        Length length;
        EXPECT_EQ(ParseLength(c.text, &length), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(ResolveLength(length, 200, 10), c.user_units, 1e-9) << c.text;
        }
    }
}

TEST(SvgGrammar, ColoursInEveryForm)
{
    struct Case {
        const char* text;
        bool ok;
        int r, g, b;
        double alpha;
    } cases[] = {
        {"#f80", true, 255, 136, 0, 1},
        {"#FF8800", true, 255, 136, 0, 1},
        {"#ff880080", true, 255, 136, 0, 128 / 255.0},
        {"#f808", true, 255, 136, 0, 136 / 255.0},
        {"rgb(10, 20, 30)", true, 10, 20, 30, 1},
        {"rgb(100%,50%,0%)", true, 255, 128, 0, 1},
        {"rgba(0,0,255,0.25)", true, 0, 0, 255, 0.25},
        {"rgb(300,-5,0)", true, 255, 0, 0, 1},   // clamped
        {"hsl(120, 100%, 25%)", true, 0, 128, 0, 1},
        {"  cornflowerblue ", true, 100, 149, 237, 1},
        {"YellowGreen", true, 154, 205, 50, 1},
        {"transparent", true, 0, 0, 0, 0},
        {"#12", false, 0, 0, 0, 0},
        {"#ggg", false, 0, 0, 0, 0},
        {"rgb(1,2)", false, 0, 0, 0, 0},
        {"notacolour", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Color color;
        EXPECT_EQ(ParseColor(c.text, &color), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(color.r, c.r) << c.text;
            EXPECT_EQ(color.g, c.g) << c.text;
            EXPECT_EQ(color.b, c.b) << c.text;
            EXPECT_NEAR(color.alpha, c.alpha, 1e-9) << c.text;
        }
    }
}

TEST(SvgGrammar, TransformListsApplyRightToLeft)
{
    struct Case {
        const char* text;
        bool ok;
        double x, y; // where (1, 0) goes
    } cases[] = {
        {"translate(10)", true, 11, 0},
        {"translate(10 20) scale(2)", true, 12, 20},      // scale first, then translate
        {"scale(2) translate(10 20)", true, 22, 40},
        {"rotate(90)", true, 0, 1},
        {"rotate(90 1 1)", true, 2, 1},
        {"matrix(1 2 3 4 5 6)", true, 6, 8},
        {"skewX(45)", true, 1, 0},
        {"skewY(45)", true, 1, 1},
        {"translate(1,2),scale(3)", true, 4, 2},
        {"", true, 1, 0},
        {"rotate(90 1)", false, 0, 0},                    // a centre needs both coordinates
        {"scale()", false, 0, 0},
        {"shear(1)", false, 0, 0},
        {"translate(1", false, 0, 0},
    };
    for (const Case& c : cases) {
        Matrix m;
        EXPECT_EQ(ParseTransform(c.text, &m), c.ok) << c.text;
        if (c.ok) {
            double x = 0, y = 0;
            m.Apply(1, 0, &x, &y);
            EXPECT_NEAR(x, c.x, 1e-12) << c.text;
            EXPECT_NEAR(y, c.y, 1e-12) << c.text;
        }
    }
}

// The end points of every segment, in order, and the kinds.
std::string Describe(const Path& path)
{
    std::string out;
    char buffer[96];
    for (const Subpath& sub : path) {
        std::snprintf(buffer, sizeof buffer, "M%g,%g", sub.x0, sub.y0);
        out += buffer;
        for (const Segment& seg : sub.segments) {
            const char kind = "LCQA"[seg.kind];
            std::snprintf(buffer, sizeof buffer, " %c%g,%g", kind, std::round(seg.x * 1e6) / 1e6,
                          std::round(seg.y * 1e6) / 1e6);
            out += buffer;
        }
        if (sub.closed)
            out += " Z";
        out += ";";
    }
    return out;
}

TEST(SvgGrammar, PathDataCommandsRelativeAndAbsolute)
{
    struct Case {
        const char* d;
        bool ok;
        const char* path;
    } cases[] = {
        {"M10 20 L30 40", true, "M10,20 L30,40;"},
        {"m10 20 l5 5 5 5", true, "M10,20 L15,25 L20,30;"},
        {"M0 0 H10 V10 h-5 v-5 Z", true, "M0,0 L10,0 L10,10 L5,10 L5,5 Z;"},
        {"M1 2 3 4", true, "M1,2 L3,4;"},                     // moves go on as lines
        {"m1 2 3 4", true, "M1,2 L4,6;"},
        {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", true, "M0,0 C3,0 C6,0;"},
        {"M0 0 Q1 1 2 0 T4 0", true, "M0,0 Q2,0 Q4,0;"},
        {"M0 0 a1 1 0 00.5.5", true, "M0,0 A0.5,0.5;"},        // flags packed with numbers
        {"M0 0 A1 1 0 1 1 2 0", true, "M0,0 A2,0;"},
        {"M0 0 A0 1 0 0 0 2 0", true, "M0,0 L2,0;"},            // zero radius: a line
        {"M0 0 A1 1 0 0 0 0 0 L1 1", true, "M0,0 L1,1;"},       // to its own start: nothing
        {"M0 0 L1 1 Z L2 2", true, "M0,0 L1,1 Z;M0,0 L2,2;"},   // after Z from the start
        {"M0 0 L1 1 L", false, "M0,0 L1,1;"},                   // kept up to the error
        {"M0 0 X1 1", false, "M0,0;"},
        {"L1 1", false, ""},
        {"M0 0 A1 1 0 2 0 1 1", false, "M0,0;"},                // a flag is 0 or 1
    };
    for (const Case& c : cases) {
        Path path;
        std::string error;
        EXPECT_EQ(ParsePathData(c.d, &path, 1000, &error), c.ok) << c.d;
        EXPECT_EQ(Describe(path), c.path) << c.d;
        EXPECT_EQ(error.empty(), c.ok) << c.d;
    }
}

TEST(SvgGrammar, SmoothCurvesReflectOnlyAfterTheirOwnKind)
{
    Path path;
    ASSERT_TRUE(ParsePathData("M0 0 C0 1 1 1 1 0 S2 -1 2 0 L3 0 S4 1 4 0", &path, 100, nullptr));
    const std::vector<Segment>& s = path[0].segments;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_DOUBLE_EQ(s[1].x1, 1);   // reflection of (1, 1) about (1, 0)
    EXPECT_DOUBLE_EQ(s[1].y1, -1);
    EXPECT_DOUBLE_EQ(s[3].x1, 3);   // after a line the first control point is the current one
    EXPECT_DOUBLE_EQ(s[3].y1, 0);
}

TEST(SvgGrammar, ArcsTakeTheirCentreForm)
{
    struct Case {
        double x0, y0, rx, ry, phi;
        bool large, sweep;
        double x, y;
        double cx, cy, rx_out, theta, sweep_angle;
    } cases[] = {
        // A half circle either way round.
        {0, 0, 1, 1, 0, false, true, 2, 0, 1, 0, 1, kPi, kPi},
        {0, 0, 1, 1, 0, false, false, 2, 0, 1, 0, 1, kPi, -kPi},
        // Radii too small are scaled up to reach.
        {0, 0, 0.5, 0.5, 0, false, true, 4, 0, 2, 0, 2, kPi, kPi},
        // The large arc of a circle of radius 1 through (0, 0) and (1, 1).
        {0, 0, 1, 1, 0, true, true, 1, 1, 1, 0, 1, kPi, 1.5 * kPi},
        {0, 0, 1, 1, 0, false, true, 1, 1, 0, 1, 1, -kPi / 2, kPi / 2},
    };
    for (const Case& c : cases) {
        Arc arc;
        ASSERT_TRUE(ArcToCentre(c.x0, c.y0, c.rx, c.ry, c.phi, c.large, c.sweep, c.x, c.y, &arc));
        EXPECT_NEAR(arc.cx, c.cx, 1e-9);
        EXPECT_NEAR(arc.cy, c.cy, 1e-9);
        EXPECT_NEAR(arc.rx, c.rx_out, 1e-9);
        EXPECT_NEAR(std::remainder(arc.theta - c.theta, 2 * kPi), 0, 1e-9);
        EXPECT_NEAR(arc.sweep, c.sweep_angle, 1e-9);
        // Its end lies where the path goes.
        const double end = arc.theta + arc.sweep;
        EXPECT_NEAR(arc.cx + arc.rx * std::cos(end), c.x, 1e-9);
        EXPECT_NEAR(arc.cy + arc.ry * std::sin(end), c.y, 1e-9);
    }
    Arc arc;
    EXPECT_FALSE(ArcToCentre(0, 0, 0, 1, 0, false, true, 1, 1, &arc));
    EXPECT_FALSE(ArcToCentre(1, 1, 1, 1, 0, false, true, 1, 1, &arc));
}

TEST(SvgGrammar, PathDataStopsAtTheSegmentLimit)
{
    Path path;
    std::string error;
    EXPECT_FALSE(ParsePathData("M0 0 L1 1 2 2 3 3 4 4", &path, 3, &error));
    EXPECT_EQ(error, "too many path segments");
    EXPECT_LE(path[0].segments.size(), 4u);
}

TEST(SvgGrammar, TransformedArcsStayArcsOnlyUnderSimilarities)
{
    Path path;
    ASSERT_TRUE(ParsePathData("M0 0 A1 1 0 0 1 2 0", &path, 10, nullptr));
    const Path turned = TransformPath(path, Matrix::Rotate(kPi / 2) * Matrix::Scale(2, 2));
    ASSERT_EQ(turned[0].segments.size(), 1u);
    EXPECT_EQ(turned[0].segments[0].kind, Segment::ARC);
    EXPECT_NEAR(turned[0].segments[0].arc.rx, 2, 1e-12);
    const Path stretched = TransformPath(path, Matrix::Scale(2, 1));
    ASSERT_EQ(stretched[0].segments.size(), 2u); // a half turn, two quarter cubics
    EXPECT_EQ(stretched[0].segments[1].kind, Segment::CUBIC);
    EXPECT_NEAR(stretched[0].segments[1].x, 4, 1e-12);
    const Path flipped = TransformPath(path, Matrix::Scale(1, -1));
    EXPECT_EQ(flipped[0].segments[0].kind, Segment::CUBIC); // a mirror turns the sweep round
    double box[4];
    ASSERT_TRUE(PathBounds(path, box));
    EXPECT_NEAR(box[1], -1, 1e-3); // the top of the half circle (y down: the sweep goes up)
    EXPECT_NEAR(box[3], 0, 1e-12);
}

TEST(SvgGrammar, DeclarationsAndStyleSheets)
{
    Declarations d;
    ParseDeclarations(" FILL : red ; stroke:blue!important;;bad; opacity:0.5 ", &d);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], std::make_pair(std::string("fill"), std::string("red")));
    EXPECT_EQ(d[1].second, "blue");
    EXPECT_EQ(d[2].first, "opacity");

    std::vector<StyleRule> rules;
    int skipped = 0;
    ParseStyleSheet("/* c */ rect, .a.b { fill: red } #x{stroke:blue} g > rect {fill:green} "
                    "@media print { rect { fill: black } } circle:hover {fill:pink} *{opacity:1}",
                    &rules, &skipped);
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].selector.type, "rect");
    EXPECT_EQ(rules[1].selector.classes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rules[2].selector.id, "x");
    EXPECT_EQ(rules[3].selector.type, "rect");
    ASSERT_EQ(rules[3].selector.context.size(), 1u);
    EXPECT_EQ(rules[3].selector.context[0].type, "g");
    EXPECT_EQ(rules[3].selector.combinators, ">");
    EXPECT_TRUE(rules[4].selector.type.empty());
    EXPECT_EQ(skipped, 2); // the at-rule, the pseudo-class
    EXPECT_GT(rules[2].selector.Specificity(), rules[1].selector.Specificity());
    EXPECT_GT(rules[1].selector.Specificity(), rules[0].selector.Specificity());

    // Compounds and combinators, read right to left: the subject, then its context nearest
    // first.
    rules.clear();
    skipped = 0;
    ParseStyleSheet("#a  .b>rect[x] + circle:first-child { fill: red } "
                    "[stroke-dasharray|=\"3.14\"], g ~ [ rx ~= '3E' ] {fill:blue} "
                    "a[b=, p::before, c[d {fill:pink}",
                    &rules, &skipped);
    ASSERT_EQ(rules.size(), 3u);
    const SimpleSelector& s = rules[0].selector;
    EXPECT_EQ(s.type, "circle");
    EXPECT_TRUE(s.first_child);
    ASSERT_EQ(s.context.size(), 3u);
    EXPECT_EQ(s.combinators, "+> ");
    EXPECT_EQ(s.context[0].type, "rect");
    ASSERT_EQ(s.context[0].attributes.size(), 1u);
    EXPECT_EQ(s.context[0].attributes[0].op, 0);
    EXPECT_EQ(s.context[1].classes, (std::vector<std::string>{"b"}));
    EXPECT_EQ(s.context[2].id, "a");
    EXPECT_EQ(s.Specificity(), 10000 + 3 * 100 + 2); // .b, [x] and :first-child count as classes
    ASSERT_EQ(rules[1].selector.attributes.size(), 1u);
    EXPECT_EQ(rules[1].selector.attributes[0].op, '|');
    EXPECT_EQ(rules[1].selector.attributes[0].value, "3.14");
    ASSERT_EQ(rules[2].selector.attributes.size(), 1u);
    EXPECT_EQ(rules[2].selector.attributes[0].op, '~');
    EXPECT_EQ(rules[2].selector.attributes[0].value, "3E");
    EXPECT_EQ(rules[2].selector.combinators, "~");
    EXPECT_EQ(skipped, 3); // an unfinished test, a pseudo-element, an unclosed bracket
}

} // namespace
