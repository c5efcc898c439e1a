#include "KcImSvgGrammar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kcim {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

Matrix Matrix::Rotate(double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Matrix Matrix::operator*(const Matrix& o) const
{
    Matrix r;
    r.a = a * o.a + c * o.b;
    r.b = b * o.a + d * o.b;
    r.c = a * o.c + c * o.d;
    r.d = b * o.c + d * o.d;
    r.e = a * o.e + c * o.f + e;
    r.f = b * o.e + d * o.f + f;
    return r;
}

void Matrix::Apply(double x, double y, double* ox, double* oy) const
{
    *ox = a * x + c * y + e;
    *oy = b * x + d * y + f;
}

bool Matrix::Invert(Matrix* inverse) const
{
    const double det = a * d - b * c;
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det))
        return false;
    Matrix r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    r.e = -(r.a * e + r.c * f);
    r.f = -(r.b * e + r.d * f);
    if (!r.IsFinite())
        return false;
    *inverse = r;
    return true;
}

bool Matrix::IsFinite() const
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
           std::isfinite(e) && std::isfinite(f);
}

double Matrix::MeanScale() const { return std::sqrt(std::fabs(a * d - b * c)); }

void Matrix::ToNine(double (&m)[9]) const
{
    const double v[9] = {a, b, 0, c, d, 0, e, f, 1};
    for (int i = 0; i < 9; ++i)
        m[i] = v[i];
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b]))
        ++b;
    while (e > b && IsSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string Lower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void Scanner::SkipSpace()
{
    while (m_p < m_end && IsSpace(*m_p))
        ++m_p;
}

void Scanner::SkipCommaSpace()
{
    SkipSpace();
    if (m_p < m_end && *m_p == ',') {
        ++m_p;
        SkipSpace();
    }
}

bool Scanner::Number(double* value)
{
    const char* p = m_p;
    std::string digits;
    if (p < m_end && (*p == '+' || *p == '-'))
        digits.push_back(*p++);
    bool any = false;
    while (p < m_end && IsDigit(*p)) {
        digits.push_back(*p++);
        any = true;
    }
    if (p < m_end && *p == '.') {
        digits.push_back(*p++);
        while (p < m_end && IsDigit(*p)) {
            digits.push_back(*p++);
            any = true;
        }
    }
    if (!any)
        return false;
    // An exponent only when digits follow it: "1em" is 1 and a unit.
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < m_end && (*q == '+' || *q == '-'))
            ++q;
        if (q < m_end && IsDigit(*q)) {
            digits.append(p, q);
            p = q;
            while (p < m_end && IsDigit(*p))
                digits.push_back(*p++);
        }
    }
    if (digits.size() > 400)
        return false;
    const double parsed = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(parsed))
        return false;
    *value = parsed;
    m_p = p;
    return true;
}

bool Scanner::Flag(bool* value)
{
    if (m_p < m_end && (*m_p == '0' || *m_p == '1')) {
        *value = *m_p == '1';
        ++m_p;
        return true;
    }
    return false;
}

bool Scanner::Consume(char c)
{
    if (m_p < m_end && *m_p == c) {
        ++m_p;
        return true;
    }
    return false;
}

bool ParseNumber(const std::string& text, double* value)
{
    Scanner s(text);
    s.SkipSpace();
    double v = 0;
    if (!s.Number(&v))
        return false;
    s.SkipSpace();
    if (!s.AtEnd())
        return false;
    *value = v;
    return true;
}

bool ParseNumberList(const std::string& text, std::vector<double>* values)
{
    values->clear();
    Scanner s(text);
    s.SkipSpace();
    while (!s.AtEnd()) {
        double v = 0;
        if (!s.Number(&v))
            return false;
        values->push_back(v);
        s.SkipCommaSpace();
    }
    return true;
}

namespace {

struct UnitName {
    const char* name;
    Length::Unit unit;
};
const UnitName kUnits[] = {{"px", Length::PX}, {"pt", Length::PT}, {"pc", Length::PC},
                           {"mm", Length::MM}, {"cm", Length::CM}, {"in", Length::IN},
                           {"em", Length::EM}, {"ex", Length::EX}, {"%", Length::PERCENT}};

bool ScanLength(Scanner& s, Length* length)
{
    double v = 0;
    if (!s.Number(&v))
        return false;
    Length l;
    l.value = v;
    const std::string next = Lower(std::string(s.Position(), std::min<size_t>(2, s.Remaining())));
    for (const UnitName& unit : kUnits) {
        const size_t n = std::strlen(unit.name);
        if (next.compare(0, n, unit.name) == 0) {
            l.unit = unit.unit;
            s.Advance(n);
            break;
        }
    }
    *length = l;
    return true;
}

} // namespace

bool ParseLength(const std::string& text, Length* length)
{
    const std::string t = Trim(text);
    Scanner s(t);
    Length l;
    if (!ScanLength(s, &l) || !s.AtEnd())
        return false;
    *length = l;
    return true;
}

bool ParseLengthList(const std::string& text, std::vector<Length>* lengths)
{
    lengths->clear();
    const std::string t = Trim(text);
    Scanner s(t);
    while (!s.AtEnd()) {
        Length l;
        if (!ScanLength(s, &l))
            return false;
        lengths->push_back(l);
        s.SkipCommaSpace();
    }
    return true;
}

double ResolveLength(const Length& l, double percent_base, double font_size)
{
    switch (l.unit) {
    case Length::NUMBER:
    case Length::PX: return l.value;
    case Length::PT: return l.value * 96.0 / 72.0;
    case Length::PC: return l.value * 16.0;
    case Length::MM: return l.value * 96.0 / 25.4;
    case Length::CM: return l.value * 96.0 / 2.54;
    case Length::IN: return l.value * 96.0;
    case Length::EM: return l.value * font_size;
    case Length::EX: return l.value * font_size / 2.0;
    case Length::PERCENT: return l.value * percent_base / 100.0;
    }
    return l.value;
}

namespace {

struct NamedColor {
    const char* name;
    uint32_t rgb;
};
// The SVG and CSS named colours, sorted by name.
const NamedColor kNamedColors[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4}, {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4},
    {"black", 0x000000}, {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a}, {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c}, {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b}, {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b}, {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b}, {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xadff2f}, {"grey", 0x808080}, {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082}, {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00},
    {"limegreen", 0x32cd32}, {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa}, {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371}, {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead},
    {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000}, {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f}, {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6},
    {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"snow", 0xfffafa}, {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c},
    {"teal", 0x008080}, {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee}, {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32}};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint8_t ClampByte(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<uint8_t>(v + 0.5);
}

double Clamp01(double v) { return !(v > 0) ? 0 : v > 1 ? 1 : v; }

// The comma- or space-separated arguments of a functional notation; percentages marked.
bool FunctionArguments(const std::string& body, std::vector<double>* values,
                       std::vector<bool>* percent)
{
    Scanner s(body);
    s.SkipSpace();
    while (!s.AtEnd()) {
        double v = 0;
        if (!s.Number(&v))
            return false;
        const bool p = s.Consume('%');
        s.Consume('d'), s.Consume('e'), s.Consume('g'); // hsl hues in degrees
        values->push_back(v);
        percent->push_back(p);
        s.SkipSpace();
        if (!s.Consume(',') && !s.Consume('/')) {
            s.SkipSpace();
            continue;
        }
        s.SkipSpace();
    }
    return true;
}

double HueToRgb(double m1, double m2, double h)
{
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (h * 6 < 1)
        return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1)
        return m2;
    if (h * 3 < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

} // namespace

bool ParseColor(const std::string& input, Color* color)
{
    const std::string text = Trim(input);
    if (text.empty())
        return false;
    Color c;
    if (text[0] == '#') {
        const std::string hex = text.substr(1);
        int digits[8];
        if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8)
            return false;
        for (size_t i = 0; i < hex.size(); ++i)
            if ((digits[i] = HexDigit(hex[i])) < 0)
                return false;
        if (hex.size() <= 4) {
            c.r = static_cast<uint8_t>(digits[0] * 17);
            c.g = static_cast<uint8_t>(digits[1] * 17);
            c.b = static_cast<uint8_t>(digits[2] * 17);
            if (hex.size() == 4)
                c.alpha = digits[3] * 17 / 255.0;
        } else {
            c.r = static_cast<uint8_t>(digits[0] * 16 + digits[1]);
            c.g = static_cast<uint8_t>(digits[2] * 16 + digits[3]);
            c.b = static_cast<uint8_t>(digits[4] * 16 + digits[5]);
            if (hex.size() == 8)
                c.alpha = (digits[6] * 16 + digits[7]) / 255.0;
        }
        *color = c;
        return true;
    }
    const std::string lower = Lower(text);
    const size_t open = lower.find('(');
    if (open != std::string::npos) {
        if (lower.back() != ')')
            return false;
        const std::string name = Trim(lower.substr(0, open));
        std::vector<double> v;
        std::vector<bool> pc;
        if (!FunctionArguments(lower.substr(open + 1, lower.size() - open - 2), &v, &pc) ||
            (v.size() != 3 && v.size() != 4))
            return false;
        if (v.size() == 4)
            c.alpha = Clamp01(pc[3] ? v[3] / 100 : v[3]);
        if (name == "rgb" || name == "rgba") {
            c.r = ClampByte(pc[0] ? v[0] * 255 / 100 : v[0]);
            c.g = ClampByte(pc[1] ? v[1] * 255 / 100 : v[1]);
            c.b = ClampByte(pc[2] ? v[2] * 255 / 100 : v[2]);
        } else if (name == "hsl" || name == "hsla") {
            double h = std::fmod(v[0], 360.0) / 360.0;
            if (h < 0)
                h += 1;
            const double s = Clamp01(v[1] / 100), l = Clamp01(v[2] / 100);
            const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
            const double m1 = l * 2 - m2;
            c.r = ClampByte(255 * HueToRgb(m1, m2, h + 1.0 / 3));
            c.g = ClampByte(255 * HueToRgb(m1, m2, h));
            c.b = ClampByte(255 * HueToRgb(m1, m2, h - 1.0 / 3));
        } else {
            return false;
        }
        *color = c;
        return true;
    }
    if (lower == "transparent") {
        c.alpha = 0;
        *color = c;
        return true;
    }
    const NamedColor* begin = std::begin(kNamedColors);
    const NamedColor* end = std::end(kNamedColors);
    const NamedColor* found = std::lower_bound(
        begin, end, lower, [](const NamedColor& a, const std::string& b) { return a.name < b; });
    if (found == end || lower != found->name)
        return false;
    c.r = static_cast<uint8_t>(found->rgb >> 16);
    c.g = static_cast<uint8_t>(found->rgb >> 8);
    c.b = static_cast<uint8_t>(found->rgb);
    *color = c;
    return true;
}

bool ParseTransform(const std::string& text, Matrix* matrix)
{
    Scanner s(text);
    Matrix m;
    s.SkipSpace();
    while (!s.AtEnd()) {
        std::string name;
        while (!s.AtEnd() && ((s.Peek() >= 'a' && s.Peek() <= 'z') ||
                              (s.Peek() >= 'A' && s.Peek() <= 'Z'))) {
            name.push_back(s.Peek());
            s.Advance(1);
        }
        s.SkipSpace();
        if (!s.Consume('('))
            return false;
        double v[6];
        int n = 0;
        s.SkipSpace();
        while (n < 6 && s.Number(&v[n])) {
            ++n;
            s.SkipCommaSpace();
        }
        if (!s.Consume(')'))
            return false;
        Matrix t;
        const double deg = kPi / 180.0;
        if (name == "matrix" && n == 6) {
            t = {v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (name == "translate" && (n == 1 || n == 2)) {
            t = Matrix::Translate(v[0], n == 2 ? v[1] : 0);
        } else if (name == "scale" && (n == 1 || n == 2)) {
            t = Matrix::Scale(v[0], n == 2 ? v[1] : v[0]);
        } else if (name == "rotate" && (n == 1 || n == 3)) {
            t = Matrix::Rotate(v[0] * deg);
            if (n == 3)
                t = Matrix::Translate(v[1], v[2]) * t * Matrix::Translate(-v[1], -v[2]);
        } else if (name == "skewX" && n == 1) {
            t = {1, 0, std::tan(v[0] * deg), 1, 0, 0};
        } else if (name == "skewY" && n == 1) {
            t = {1, std::tan(v[0] * deg), 0, 1, 0, 0};
        } else {
            return false;
        }
        m = m * t;
        s.SkipCommaSpace();
    }
    if (!m.IsFinite())
        return false;
    *matrix = m;
    return true;
}

bool ArcToCentre(double x0, double y0, double rx, double ry, double phi_degrees, bool large,
                 bool sweep, double x, double y, Arc* arc)
{
    if (x0 == x && y0 == y)
        return false;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0)
        return false;
    const double phi = std::fmod(phi_degrees, 360.0) * kPi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double coef = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
    if (large == sweep)
        coef = -coef;
    const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
    Arc a;
    a.cx = cp * cx1 - sp * cy1 + (x0 + x) / 2;
    a.cy = sp * cx1 + cp * cy1 + (y0 + y) / 2;
    a.rx = rx;
    a.ry = ry;
    a.phi = phi;
    const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
    const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    a.theta = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (!sweep && delta > 0)
        delta -= 2 * kPi;
    else if (sweep && delta < 0)
        delta += 2 * kPi;
    a.sweep = delta;
    if (!std::isfinite(a.cx) || !std::isfinite(a.cy) || !std::isfinite(a.rx) ||
        !std::isfinite(a.ry) || !std::isfinite(a.theta) || !std::isfinite(a.sweep) ||
        a.sweep == 0)
        return false;
    *arc = a;
    return true;
}

bool ParsePathData(const std::string& text, Path* path, size_t max_segments, std::string* error)
{
    Scanner s(text);
    double cx = 0, cy = 0;         // current point
    double sx = 0, sy = 0;         // start of the subpath
    double qx = 0, qy = 0;         // last control point (for S, T)
    char previous = 0;
    char command = 0;
    size_t count = 0;
    Subpath* open = nullptr;
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    auto ensure = [&]() {
        if (!open) {
            path->push_back(Subpath());
            open = &path->back();
            open->x0 = cx;
            open->y0 = cy;
        }
    };
    auto add = [&](const Segment& seg) {
        ensure();
        open->segments.push_back(seg);
        return ++count <= max_segments;
    };
    s.SkipSpace();
    while (!s.AtEnd()) {
        const char c = s.Peek();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (!std::strchr("MmLlHhVvCcSsQqTtAaZz", c))
                return fail("unknown path command");
            if (!command && c != 'M' && c != 'm')
                return fail("path data does not begin with a move");
            command = c;
            s.Advance(1);
            s.SkipSpace();
        } else if (!command) {
            return fail("path data does not begin with a command");
        } else if (command == 'M') {
            command = 'L';
        } else if (command == 'm') {
            command = 'l';
        } else if (command == 'z' || command == 'Z') {
            return fail("numbers after a close command");
        }
        const bool rel = command >= 'a';
        const char up = static_cast<char>(rel ? command - 'a' + 'A' : command);
        double v[7];
        auto numbers = [&](int n) {
            for (int i = 0; i < n; ++i) {
                if (!s.Number(&v[i]))
                    return false;
                s.SkipCommaSpace();
            }
            return true;
        };
        Segment seg;
        switch (up) {
        case 'Z':
            if (open) {
                open->closed = true;
                cx = sx;
                cy = sy;
            }
            open = nullptr;
            s.SkipCommaSpace();
            break;
        case 'M':
            if (!numbers(2))
                return fail("a move needs two numbers");
            cx = rel ? cx + v[0] : v[0];
            cy = rel ? cy + v[1] : v[1];
            sx = cx;
            sy = cy;
            path->push_back(Subpath());
            open = &path->back();
            open->x0 = cx;
            open->y0 = cy;
            break;
        case 'L':
        case 'H':
        case 'V':
            if (!numbers(up == 'L' ? 2 : 1))
                return fail("a line needs its coordinates");
            if (up == 'L') {
                seg.x = rel ? cx + v[0] : v[0];
                seg.y = rel ? cy + v[1] : v[1];
            } else if (up == 'H') {
                seg.x = rel ? cx + v[0] : v[0];
                seg.y = cy;
            } else {
                seg.x = cx;
                seg.y = rel ? cy + v[0] : v[0];
            }
            if (!add(seg))
                return fail("too many path segments");
            break;
        case 'C':
        case 'S':
            if (!numbers(up == 'C' ? 6 : 4))
                return fail("a cubic curve needs its coordinates");
            seg.kind = Segment::CUBIC;
            if (up == 'C') {
                seg.x1 = rel ? cx + v[0] : v[0];
                seg.y1 = rel ? cy + v[1] : v[1];
                seg.x2 = rel ? cx + v[2] : v[2];
                seg.y2 = rel ? cy + v[3] : v[3];
                seg.x = rel ? cx + v[4] : v[4];
                seg.y = rel ? cy + v[5] : v[5];
            } else {
                const bool reflect = previous && std::strchr("CcSs", previous);
                seg.x1 = reflect ? 2 * cx - qx : cx;
                seg.y1 = reflect ? 2 * cy - qy : cy;
                seg.x2 = rel ? cx + v[0] : v[0];
                seg.y2 = rel ? cy + v[1] : v[1];
                seg.x = rel ? cx + v[2] : v[2];
                seg.y = rel ? cy + v[3] : v[3];
            }
            qx = seg.x2;
            qy = seg.y2;
            if (!add(seg))
                return fail("too many path segments");
            break;
        case 'Q':
        case 'T':
            if (!numbers(up == 'Q' ? 4 : 2))
                return fail("a quadratic curve needs its coordinates");
            seg.kind = Segment::QUAD;
            if (up == 'Q') {
                seg.x1 = rel ? cx + v[0] : v[0];
                seg.y1 = rel ? cy + v[1] : v[1];
                seg.x = rel ? cx + v[2] : v[2];
                seg.y = rel ? cy + v[3] : v[3];
            } else {
                const bool reflect = previous && std::strchr("QqTt", previous);
                seg.x1 = reflect ? 2 * cx - qx : cx;
                seg.y1 = reflect ? 2 * cy - qy : cy;
                seg.x = rel ? cx + v[0] : v[0];
                seg.y = rel ? cy + v[1] : v[1];
            }
            qx = seg.x1;
            qy = seg.y1;
            if (!add(seg))
                return fail("too many path segments");
            break;
        case 'A': {
            bool large = false, sweep = false;
            if (!numbers(3) || !s.Flag(&large))
                return fail("an arc needs radii, a rotation and two flags");
            s.SkipCommaSpace();
            if (!s.Flag(&sweep))
                return fail("an arc needs radii, a rotation and two flags");
            s.SkipCommaSpace();
            if (!s.Number(&v[5]))
                return fail("an arc needs its end point");
            s.SkipCommaSpace();
            if (!s.Number(&v[6]))
                return fail("an arc needs its end point");
            s.SkipCommaSpace();
            const double x = rel ? cx + v[5] : v[5], y = rel ? cy + v[6] : v[6];
            Arc arc;
            seg.x = x;
            seg.y = y;
            if (x == cx && y == cy)
                break; // an arc to its own start draws nothing
            if (ArcToCentre(cx, cy, v[0], v[1], v[2], large, sweep, x, y, &arc)) {
                seg.kind = Segment::ARC;
                seg.arc = arc;
            }
            seg.x = x;
            seg.y = y;
            if (!add(seg))
                return fail("too many path segments");
            break;
        }
        default:
            return fail("unknown path command");
        }
        if (up != 'Z' && up != 'M') {
            cx = seg.x;
            cy = seg.y;
        }
        if (up == 'Z') {
            // A command after Z without a move starts at the closed subpath's start.
            cx = sx;
            cy = sy;
        }
        previous = command;
        s.SkipSpace();
    }
    return true;
}

void ArcToCubics(const Arc& arc, std::vector<Segment>* out)
{
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(arc.sweep) /
                                                              (kPi / 2) - 1e-9)));
    const double step = arc.sweep / pieces;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    const double cp = std::cos(arc.phi), sp = std::sin(arc.phi);
    auto point = [&](double t, double* x, double* y, double* dx, double* dy) {
        const double ex = arc.rx * std::cos(t), ey = arc.ry * std::sin(t);
        const double tx = -arc.rx * std::sin(t), ty = arc.ry * std::cos(t);
        *x = arc.cx + cp * ex - sp * ey;
        *y = arc.cy + sp * ex + cp * ey;
        *dx = cp * tx - sp * ty;
        *dy = sp * tx + cp * ty;
    };
    double t = arc.theta;
    double x0, y0, dx0, dy0;
    point(t, &x0, &y0, &dx0, &dy0);
    for (int i = 0; i < pieces; ++i) {
        double x1, y1, dx1, dy1;
        point(t + step, &x1, &y1, &dx1, &dy1);
        Segment seg;
        seg.kind = Segment::CUBIC;
        seg.x1 = x0 + k * dx0;
        seg.y1 = y0 + k * dy0;
        seg.x2 = x1 - k * dx1;
        seg.y2 = y1 - k * dy1;
        seg.x = x1;
        seg.y = y1;
        out->push_back(seg);
        x0 = x1;
        y0 = y1;
        dx0 = dx1;
        dy0 = dy1;
        t += step;
    }
}

Path TransformPath(const Path& path, const Matrix& m)
{
    // Circles stay round under a similarity that keeps the orientation: arcs are mapped whole.
    const bool similar = std::fabs(m.a - m.d) < 1e-12 * (std::fabs(m.a) + 1) &&
                         std::fabs(m.b + m.c) < 1e-12 * (std::fabs(m.b) + 1) &&
                         (m.a * m.d - m.b * m.c) > 0;
    const double scale = m.MeanScale();
    const double turn = std::atan2(m.b, m.a);
    Path out;
    out.reserve(path.size());
    for (const Subpath& sub : path) {
        Subpath t;
        t.closed = sub.closed;
        m.Apply(sub.x0, sub.y0, &t.x0, &t.y0);
        for (const Segment& seg : sub.segments) {
            std::vector<Segment> pieces;
            if (seg.kind == Segment::ARC && !similar) {
                ArcToCubics(seg.arc, &pieces);
                if (!pieces.empty()) {
                    pieces.back().x = seg.x;
                    pieces.back().y = seg.y;
                }
            } else {
                pieces.push_back(seg);
            }
            for (Segment p : pieces) {
                m.Apply(p.x1, p.y1, &p.x1, &p.y1);
                m.Apply(p.x2, p.y2, &p.x2, &p.y2);
                m.Apply(p.x, p.y, &p.x, &p.y);
                if (p.kind == Segment::ARC) {
                    m.Apply(p.arc.cx, p.arc.cy, &p.arc.cx, &p.arc.cy);
                    p.arc.rx *= scale;
                    p.arc.ry *= scale;
                    p.arc.phi += turn;
                }
                t.segments.push_back(p);
            }
        }
        out.push_back(t);
    }
    return out;
}

bool PathBounds(const Path& path, double box[4])
{
    bool any = false;
    auto extend = [&](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        if (!any) {
            box[0] = box[2] = x;
            box[1] = box[3] = y;
            any = true;
        }
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    };
    for (const Subpath& sub : path) {
        double px = sub.x0, py = sub.y0;
        if (!sub.segments.empty())
            extend(px, py);
        for (const Segment& seg : sub.segments) {
            std::vector<Segment> pieces;
            if (seg.kind == Segment::ARC)
                ArcToCubics(seg.arc, &pieces);
            else
                pieces.push_back(seg);
            for (const Segment& p : pieces) {
                const int steps = p.kind == Segment::LINE ? 1 : 16;
                for (int i = 1; i <= steps; ++i) {
                    const double t = double(i) / steps, u = 1 - t;
                    if (p.kind == Segment::CUBIC)
                        extend(u * u * u * px + 3 * u * u * t * p.x1 + 3 * u * t * t * p.x2 +
                                   t * t * t * p.x,
                               u * u * u * py + 3 * u * u * t * p.y1 + 3 * u * t * t * p.y2 +
                                   t * t * t * p.y);
                    else if (p.kind == Segment::QUAD)
                        extend(u * u * px + 2 * u * t * p.x1 + t * t * p.x,
                               u * u * py + 2 * u * t * p.y1 + t * t * p.y);
                    else
                        extend(p.x, p.y);
                }
                px = p.x;
                py = p.y;
            }
            px = seg.x;
            py = seg.y;
        }
    }
    return any;
}

void ParseDeclarations(const std::string& text, Declarations* out)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(';', i);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(i, end - i);
        i = end + 1;
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = Lower(Trim(item.substr(0, colon)));
        std::string value = Trim(item.substr(colon + 1));
        const size_t bang = value.find('!');
        if (bang != std::string::npos)
            value = Trim(value.substr(0, bang));
        if (!name.empty() && !value.empty())
            out->emplace_back(name, value);
    }
}

int SimpleSelector::Specificity() const
{
    int own = (id.empty() ? 0 : 10000) +
              100 * static_cast<int>(classes.size() + attributes.size() + (first_child ? 1 : 0)) +
              (type.empty() ? 0 : 1);
    for (const SimpleSelector& s : context)
        own += s.Specificity();
    return own;
}

namespace {

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// One compound from text[*i]; stops before white space or a combinator.
bool ParseCompound(const std::string& text, size_t* at, SimpleSelector* selector)
{
    SimpleSelector s;
    size_t i = *at;
    const size_t begin = i;
    if (i < text.size() && text[i] == '*') {
        i = i + 1;
    } else {
        while (i < text.size() && IsNameChar(text[i]))
            s.type.push_back(text[i++]);
    }
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '>' && text[i] != '+' &&
           text[i] != '~') {
        const char kind = text[i++];
        if (kind == '[') {
            SimpleSelector::AttributeTest test;
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            while (i < text.size() && IsNameChar(text[i]))
                test.name.push_back(text[i++]);
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            if (test.name.empty() || i >= text.size())
                return false;
            if (text[i] != ']') {
                if (text[i] == '=') {
                    test.op = '=';
                    ++i;
                } else if (std::strchr("~|^$*", text[i]) && i + 1 < text.size() &&
                           text[i + 1] == '=') {
                    test.op = text[i];
                    i += 2;
                } else {
                    return false;
                }
                while (i < text.size() && IsSpace(text[i]))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    while (i < text.size() && text[i] != quote)
                        test.value.push_back(text[i++]);
                    if (i >= text.size())
                        return false;
                    ++i;
                } else {
                    while (i < text.size() && IsNameChar(text[i]))
                        test.value.push_back(text[i++]);
                }
                while (i < text.size() && IsSpace(text[i]))
                    ++i;
                if (i >= text.size() || text[i] != ']')
                    return false;
            }
            ++i;
            s.attributes.push_back(test);
            continue;
        }
        std::string name;
        while (i < text.size() && IsNameChar(text[i]))
            name.push_back(text[i++]);
        if (name.empty())
            return false;
        if (kind == '.')
            s.classes.push_back(name);
        else if (kind == '#' && s.id.empty())
            s.id = name;
        else if (kind == ':' && name == "first-child")
            s.first_child = true;
        else
            return false;
    }
    if (i == begin)
        return false;
    *at = i;
    *selector = s;
    return true;
}

bool ParseSimpleSelector(const std::string& input, SimpleSelector* selector)
{
    const std::string text = Trim(input);
    if (text.empty())
        return false;
    std::vector<SimpleSelector> compounds;
    std::string combinators;
    size_t i = 0;
    while (true) {
        SimpleSelector compound;
        if (!ParseCompound(text, &i, &compound))
            return false;
        compounds.push_back(compound);
        if (compounds.size() > 32)
            return false;
        size_t j = i;
        while (j < text.size() && IsSpace(text[j]))
            ++j;
        if (j >= text.size())
            break;
        char combinator = ' ';
        if (text[j] == '>' || text[j] == '+' || text[j] == '~') {
            combinator = text[j++];
            while (j < text.size() && IsSpace(text[j]))
                ++j;
        }
        combinators.push_back(combinator);
        i = j;
    }
    SimpleSelector subject = compounds.back();
    for (size_t k = compounds.size() - 1; k-- > 0;) {
        subject.context.push_back(compounds[k]);
        subject.combinators.push_back(combinators[k]);
    }
    *selector = subject;
    return true;
}

} // namespace

void ParseStyleSheet(const std::string& input, std::vector<StyleRule>* rules, int* skipped)
{
    // Comments out first.
    std::string text;
    for (size_t i = 0; i < input.size();) {
        if (input.compare(i, 2, "/*") == 0) {
            const size_t end = input.find("*/", i + 2);
            i = end == std::string::npos ? input.size() : end + 2;
        } else if (input.compare(i, 4, "<!--") == 0 || input.compare(i, 3, "-->") == 0) {
            i += input[i] == '<' ? 4 : 3;
        } else {
            text.push_back(input[i++]);
        }
    }
    size_t i = 0;
    int order = static_cast<int>(rules->size());
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size())
            break;
        const size_t open = text.find('{', i);
        if (open == std::string::npos)
            break;
        const std::string prelude = Trim(text.substr(i, open - i));
        // The block, nested braces (at-rules) included.
        int depth = 0;
        size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '{')
                ++depth;
            else if (text[close] == '}' && --depth == 0)
                break;
        }
        const std::string body = text.substr(open + 1, close > open ? close - open - 1 : 0);
        i = close + 1;
        if (!prelude.empty() && prelude[0] == '@') {
            if (skipped)
                ++*skipped;
            continue;
        }
        Declarations declarations;
        ParseDeclarations(body, &declarations);
        size_t start = 0;
        while (start <= prelude.size()) {
            size_t comma = prelude.find(',', start);
            if (comma == std::string::npos)
                comma = prelude.size();
            StyleRule rule;
            if (ParseSimpleSelector(prelude.substr(start, comma - start), &rule.selector)) {
                rule.declarations = declarations;
                rule.order = order++;
                rules->push_back(rule);
            } else if (skipped) {
                ++*skipped;
            }
            start = comma + 1;
        }
    }
}

} // namespace kcim
