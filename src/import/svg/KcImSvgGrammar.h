#pragma once
// The small grammars of SVG attribute values, each a checked parser over a string: numbers,
// lengths, colours, transforms, path data, style declarations and simple style sheets.
// Internal to kcplot_import (the tests use them directly).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kcim {

// An affine map (a c e; b d f): (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    static Matrix Translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Matrix Scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
    static Matrix Rotate(double radians);
    // This map applied after other.
    Matrix operator*(const Matrix& other) const;
    void Apply(double x, double y, double* ox, double* oy) const;
    bool Invert(Matrix* inverse) const;
    bool IsIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    bool IsFinite() const;
    // Lengths scale by this under the map (the square root of the determinant's size).
    double MeanScale() const;
    bool operator==(const Matrix& o) const
    {
        return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e && f == o.f;
    }
    // The nine-double form of the library: e0 = a, e1 = b, e3 = c, e4 = d, e6 = e, e7 = f.
    void ToNine(double (&m)[9]) const;
};

// Reads numbers, flags, commas and white space from [p, end).
class Scanner {
public:
    Scanner(const char* begin, const char* end) : m_p(begin), m_end(end) {}
    explicit Scanner(const std::string& text) : Scanner(text.data(), text.data() + text.size()) {}
    // The scanner keeps pointers into its text: a temporary would leave them dangling.
    explicit Scanner(std::string&&) = delete;
    void SkipSpace();
    // White space with at most one comma in it.
    void SkipCommaSpace();
    // An SVG number: sign, digits, fraction, exponent ("1e-2.5" is 1e-2 then .5). Leaves the
    // position unchanged and gives false when none starts here or it is not finite.
    bool Number(double* value);
    // A single 0 or 1 (arc flags may be packed without separators: "a1 1 0 00.5.5").
    bool Flag(bool* value);
    bool Consume(char c);
    bool AtEnd() const { return m_p >= m_end; }
    char Peek() const { return m_p < m_end ? *m_p : '\0'; }
    const char* Position() const { return m_p; }
    size_t Remaining() const { return static_cast<size_t>(m_end - m_p); }
    void Advance(size_t n) { m_p = m_p + n <= m_end ? m_p + n : m_end; }

private:
    const char* m_p;
    const char* m_end;
};

bool IsSpace(char c);
std::string Trim(const std::string& text);
std::string Lower(const std::string& text);

// The whole text is one number (surrounding white space allowed).
bool ParseNumber(const std::string& text, double* value);
// Numbers separated by white space and commas; false on anything else.
bool ParseNumberList(const std::string& text, std::vector<double>* values);

struct Length {
    enum Unit { NUMBER, PX, PT, PC, MM, CM, IN, EM, EX, PERCENT };
    double value = 0;
    Unit unit = NUMBER;
};
bool ParseLength(const std::string& text, Length* length);
// Lengths separated by white space and commas.
bool ParseLengthList(const std::string& text, std::vector<Length>* lengths);
// In user units; percentages of percent_base, em and ex of the font size.
double ResolveLength(const Length& length, double percent_base, double font_size);

struct Color {
    uint8_t r = 0, g = 0, b = 0;
    double alpha = 1; // from rgba() and #rrggbbaa forms
};
// #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() with numbers or percentages, hsl()/hsla(),
// the 147 named colours and transparent. currentColor is the caller's.
bool ParseColor(const std::string& text, Color* color);

// A transform list: matrix, translate, scale, rotate (with a centre), skewX, skewY.
bool ParseTransform(const std::string& text, Matrix* matrix);

// Path geometry in user units. Arcs keep their centre form.
struct Arc {
    double cx = 0, cy = 0, rx = 0, ry = 0, phi = 0, theta = 0, sweep = 0;
};
struct Segment {
    enum Kind { LINE, CUBIC, QUAD, ARC };
    Kind kind = LINE;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // control points
    double x = 0, y = 0;                    // end point
    Arc arc;
};
struct Subpath {
    double x0 = 0, y0 = 0;
    std::vector<Segment> segments;
    bool closed = false;
};
typedef std::vector<Subpath> Path;

// Endpoint form to centre form (radii scaled up when too small); false when the arc is a
// straight line (a zero radius) or nothing (equal end points).
bool ArcToCentre(double x0, double y0, double rx, double ry, double phi_degrees, bool large,
                 bool sweep, double x, double y, Arc* arc);
// Path data, every command relative and absolute. Parsing stops at the first error, keeping what
// came before it (as SVG renders up to the error); false then. More than max_segments
// segments is an error too.
bool ParsePathData(const std::string& text, Path* path, size_t max_segments, std::string* error);
// Arcs as cubic curves, each a quarter turn at most.
void ArcToCubics(const Arc& arc, std::vector<Segment>* out);
// Every point through the map; arcs become cubic curves unless the map keeps circles round
// and unflipped.
Path TransformPath(const Path& path, const Matrix& m);
// Bounds of the geometry (curves sampled); false when empty.
bool PathBounds(const Path& path, double box[4]);

// "name: value; ..." with names lowered and !important dropped.
typedef std::vector<std::pair<std::string, std::string>> Declarations;
void ParseDeclarations(const std::string& text, Declarations* out);

// Style sheets of selectors in comma lists: compounds of a type or *, .class, #id, [attribute]
// tests and :first-child, joined by the descendant, child (>), next-sibling (+) and
// subsequent-sibling (~) combinators.
struct SimpleSelector {
    std::string type; // empty: any
    std::vector<std::string> classes;
    std::string id;
    struct AttributeTest {
        std::string name;
        char op = 0; // 0 present, '=' equal, '~' a word of, '|' equal or a prefix before '-',
                     // '^' starts, '$' ends, '*' contains
        std::string value;
    };
    std::vector<AttributeTest> attributes;
    bool first_child = false;
    // The compounds that must hold around the element, nearest first, each with the
    // combinator that leads from it to the one after it: ' ', '>', '+' or '~'.
    std::vector<SimpleSelector> context;
    std::string combinators;
    // Of the whole selector, as a number ordered like CSS's (ids, classes, types).
    int Specificity() const;
};
struct StyleRule {
    SimpleSelector selector;
    Declarations declarations;
    int order = 0;
};
// Rules with other selectors (other pseudo-classes, pseudo-elements, namespaces) and at-rules
// are left out and counted in *skipped.
void ParseStyleSheet(const std::string& text, std::vector<StyleRule>* rules, int* skipped);

} // namespace kcim
