#include "KcPlToolPrinter.h"
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>
#include "kcogl/KcOglImage.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"
#if defined(KCPLOT_TOOL_WITH_RENDER)
#include "kcplot_render/KcRdFonts.h"
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define KCPL_TOOL_PRINTF(string_index, first_to_check) \
    __attribute__((format(printf, string_index, first_to_check)))
#else
#define KCPL_TOOL_PRINTF(string_index, first_to_check)
#endif

namespace {

// The values after a node's class name: printed separated by commas, or in JSON one string
// each.
class Line {
public:
    KCPL_TOOL_PRINTF(2, 3) void Add(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0)
            std::vsnprintf(&value[0], value.size() + 1, format, again);
        va_end(again);
        m_values.push_back(std::move(value));
    }
    // "1 figure", "2 figures".
    void Count(long long count, const char* name)
    {
        Add("%lld %s%s", count, name, count == 1 ? "" : "s");
    }
    void Flag(bool on, const char* name)
    {
        if (on)
            Add("%s", name);
    }
    // Nine doubles, as the six that place a point.
    void Matrix(const char* name, const double (*m)[9])
    {
        if (m)
            Add("%s [%g %g %g %g] + (%g, %g)", name, (*m)[0], (*m)[1], (*m)[3], (*m)[4], (*m)[6],
                (*m)[7]);
    }
    void Color(const KcPlColor& c)
    {
        Add("rgba(%u, %u, %u, %u)", c.Red(), c.Green(), c.Blue(), c.Alpha());
    }
    void Text(const char* name, const std::string& utf8);
    void Text(const char* name, const KcUWideString& text) { Text(name, text.ToUTF8()); }

    const std::vector<std::string>& Values() const { return m_values; }

private:
    std::vector<std::string> m_values;
};

void Line::Text(const char* name, const std::string& utf8)
{
    Add("%s%s%s", name, *name ? " " : "", KcPlToolQuoted(utf8).c_str());
}

template <class T>
bool Is(const KcOglNode* node)
{
    return dynamic_cast<const T*>(node) != nullptr;
}

const KcOglGeometry* GeometryOf(const KcPlCoreShape& shape)
{
    return shape.GetGeomRef() ? shape.GetGeomRef()->GetGeometry(0) : nullptr;
}

// An embedded font's registration, as a reader of the document gets it: its route, the name
// it registered under or why it was refused, and the face its text draws with. Asking
// registers the font (it goes again with the node).
void EmbeddedFontLine(Line& o, const KcPlEmbeddedFont& font)
{
    const std::string& type = font.GetFontType().Std();
    if (type == "T2Embed")
        o.Add("embedding route");
    else if (type == "OpenType" || type == "ObfuscatedOpenType")
        o.Add("memory route");
    else
        o.Add("no route");
    KcPlEmbeddedFont& loaded = const_cast<KcPlEmbeddedFont&>(font);
    const KcUWideString& name = loaded.GetSubFontName();
    if (name.IsEmpty()) {
        const std::string& why = font.GetRegistrationRefusal().Std();
        o.Text("refused:", why.empty() ? std::string("no name to draw it by") : why);
        return;
    }
    o.Text("registered as", name);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    int weight = 400;
    bool italic = false;
    font.GetEmbeddedStyle(&weight, &italic);
    std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(name, weight, italic);
    if (!face)
        o.Add("no face draws it");
    else if (face->GetSource() != "memory")
        o.Text("draws with the system's", face->GetFamily() + " " + face->GetStyle());
    else
        o.Text("draws with its face", face->GetPostScriptName().empty()
                                          ? face->GetFamily() + " " + face->GetStyle()
                                          : face->GetPostScriptName());
#endif
}

// The node's values and children as its class describes its fields: a shown field's value on
// the line under its label, each child and list element under its label.
class FieldValues : public KcPlFieldVisitor {
public:
    explicit FieldValues(Line& line) : m_line(line) {}
    void Field(const KcPlFieldInfo& info, const KcPlFieldValue& value) override
    {
        if (!(info.flags & KCPL_FIELD_SHOWN) || (info.flags & KCPL_FIELD_OLD_LAYOUTS_ONLY))
            return;
        switch (info.kind) {
        case KT_PLOT_FIELD_BOOLEAN:
            m_line.Flag(value.number != 0.0, info.label);
            break;
        case KT_PLOT_FIELD_NAT8:
        case KT_PLOT_FIELD_INT32:
        case KT_PLOT_FIELD_NAT32:
        case KT_PLOT_FIELD_ENUM:
        case KT_PLOT_FIELD_ENUM_LOW_BYTE:
            m_line.Add("%s %d", info.label, static_cast<int>(value.number));
            break;
        case KT_PLOT_FIELD_FLOAT:
            if (!value.numbers) {
                m_line.Add("%s %g", info.label, value.number);
                break;
            }
            // Several Floats of one field: "origin (1, 2)".
            {
                std::string values;
                for (int i = 0; i < value.count; ++i) {
                    char number[32];
                    std::snprintf(number, sizeof number, "%s%g", i ? ", " : "", value.numbers[i]);
                    values += number;
                }
                m_line.Add("%s (%s)", info.label, values.c_str());
            }
            break;
        case KT_PLOT_FIELD_COLOR:
            m_line.Add("rgba(%u, %u, %u, %u)", value.rgba[0], value.rgba[1], value.rgba[2],
                       value.rgba[3]);
            break;
        case KT_PLOT_FIELD_MATRIX:
            m_line.Matrix(info.label, reinterpret_cast<const double(*)[9]>(value.numbers));
            break;
        case KT_PLOT_FIELD_NODES:
            m_line.Count(value.count, info.name);
            break;
        default:
            break;
        }
    }

private:
    Line& m_line;
};

class FieldChildren : public KcPlFieldVisitor {
public:
    explicit FieldChildren(KcPlToolPrinter& printer) : m_printer(printer) {}
    void Field(const KcPlFieldInfo& info, const KcPlFieldValue& value) override
    {
        if (info.flags & KCPL_FIELD_OLD_LAYOUTS_ONLY)
            return;
        if (info.kind == KT_PLOT_FIELD_CHILD || info.kind == KT_PLOT_FIELD_SHARED)
            m_printer.Child(info.label, value.node);
        else if (info.kind == KT_PLOT_FIELD_NODES)
            for (int i = 0; i < value.count; ++i)
                m_printer.Entry(info.label, value.item(value.list, i));
    }

private:
    KcPlToolPrinter& m_printer;
};

void DescribedValues(Line& line, const KcOglNode* node)
{
    FieldValues values(line);
    KcPlDescribeFields(node, values);
}

void DescribedChildren(KcPlToolPrinter& printer, const KcOglNode* node)
{
    FieldChildren children(printer);
    KcPlDescribeFields(node, children);
}

const char* const kImageFormats[] = {"no format", "grey", "grey+alpha", "RGB", "BGR", "RGBA",
                                     "BGRA"};

// What the tree shows of each class: a few values, then the children. The first row whose
// class the node is of is taken, so derived classes come before their bases.
struct Row {
    bool (*is)(const KcOglNode*);
    void (*values)(Line&, const KcOglNode*);
    void (*children)(KcPlToolPrinter&, const KcOglNode*);
};

#define KCPL_TOOL_ROW(Class, values, children)                                                \
    {&Is<Class>,                                                                              \
     [](Line& o, const KcOglNode* n) {                                                        \
         const Class& x = *static_cast<const Class*>(n);                                      \
         (void)o;                                                                             \
         (void)x;                                                                             \
         values;                                                                              \
     },                                                                                       \
     [](KcPlToolPrinter& p, const KcOglNode* n) {                                             \
         const Class& x = *static_cast<const Class*>(n);                                      \
         (void)p;                                                                             \
         (void)x;                                                                             \
         children;                                                                            \
     }}

// Rows of classes that describe their fields: the children (and with the first form the
// values too) come from the description.
#define KCPL_TOOL_DESCRIBED_ROW(Class) {&Is<Class>, &DescribedValues, &DescribedChildren}
#define KCPL_TOOL_DESCRIBED_CHILDREN_ROW(Class, values)                                       \
    {&Is<Class>,                                                                              \
     [](Line& o, const KcOglNode* n) {                                                        \
         const Class& x = *static_cast<const Class*>(n);                                      \
         (void)x;                                                                             \
         values;                                                                              \
     },                                                                                       \
     &DescribedChildren}

typedef KcPlHatchBrush::KcPlHatchPattern KcPlHatchPattern;

const Row kRows[] = {
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlResource, (o.Add("recenter threshold %g", x.GetRecenterThreshold()),
                       o.Count(x.GetSnapPoints().GetNum(), "snap point"),
                       o.Count(x.GetGeometry().Size(), "core shape"))),
    KCPL_TOOL_ROW(KcPlCoreShape, o.Flag(x.GetIsTransparency(), "transparent"),
                  (p.Child("transform", x.GetTransform()),
                   p.Child("representation", GeometryOf(x)))),
    KCPL_TOOL_ROW(KcPlTransform,
                  o.Add("[%g %g %g %g] + (%g, %g)", x.GetTransform().GetMatrix()[0],
                        x.GetTransform().GetMatrix()[1], x.GetTransform().GetMatrix()[2],
                        x.GetTransform().GetMatrix()[3], x.GetTransform().GetTranslation()[0],
                        x.GetTransform().GetTranslation()[1]),
                  {}),
    KCPL_TOOL_DESCRIBED_ROW(KcPlCoreShapePathFigure),
    KCPL_TOOL_DESCRIBED_ROW(KcPlCoreShapeText),
    KCPL_TOOL_DESCRIBED_ROW(KcPlPathFigureAppearance),
    KCPL_TOOL_DESCRIBED_ROW(KcPlTextAppearance),
    KCPL_TOOL_DESCRIBED_ROW(KcPlViewportStyle),
    KCPL_TOOL_DESCRIBED_ROW(KcPlCanvasStyle),
    KCPL_TOOL_DESCRIBED_ROW(KcPlPathStyle),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlStroke, (o.Add("thickness %g", x.GetConsistentThickness()),
                     o.Count(x.GetDashPattern().GetNum(), "dash pair"),
                     o.Add("line pattern %d", x.GetLinePattern()),
                     o.Add("caps 0x%02x, join %d", x.GetPackedCaps(), x.GetJoinStyle()))),
    KCPL_TOOL_DESCRIBED_ROW(KcPlSolidColorBrush),
    KCPL_TOOL_ROW(KcPlLinearGradientBrush,
                  (o.Add("(%g, %g) to (%g, %g)", (*x.GetStartPoint())[0],
                         (*x.GetStartPoint())[1], (*x.GetEndPoint())[0], (*x.GetEndPoint())[1]),
                   o.Count(x.GetOffsetColors() ? x.GetOffsetColors()->GetCount() : 0, "stop"),
                   o.Add("opacity %g", x.GetOpacityFactor())),
                  {}),
    KCPL_TOOL_ROW(KcPlRadialGradientBrush,
                  (o.Add("centre (%g, %g), radii %g and %g", (*x.GetCenterPoint())[0],
                         (*x.GetCenterPoint())[1], x.GetMajorRadius(), x.GetMinorRadius()),
                   o.Count(x.GetOffsetColors() ? x.GetOffsetColors()->GetCount() : 0, "stop"),
                   o.Add("opacity %g", x.GetOpacityFactor())),
                  {}),
    KCPL_TOOL_ROW(KcPlImageBrush,
                  (x.GetImageHeader()
                       ? o.Add("image %d x %d %s", x.GetImageHeader()->GetWidth(),
                               x.GetImageHeader()->GetHeight(),
                               KcOglImageHeader::IsValidFormat(x.GetImageHeader()->GetFormat())
                                   ? kImageFormats[x.GetImageHeader()->GetFormat()]
                                   : "of an unknown format")
                       : o.Add("no image in memory"),
                   o.Flag(x.GetImageFile() != nullptr, "image file"),
                   o.Add("opacity %g", x.GetOpacityFactor())),
                  {}),
    // A hatch brush's patterns are children, but a null one is left out.
    KCPL_TOOL_ROW(KcPlHatchBrush,
                  (o.Add("%g x %g", x.GetWidth(), x.GetHeight()),
                   o.Count(x.GetHatchPatternCount(), "pattern")),
                  for (int i = 0; i < x.GetHatchPatternCount(); ++i)
                      p.Child("", x.GetHatchPattern(i))),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlHatchPattern, (o.Add("angle %g, spacing %g", x.GetAngle(), x.GetSpacing()),
                           o.Count(x.GetPattern().GetNum(), "dash pair"))),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlGeometryBrush,
        (o.Add("source (%g, %g) %g x %g", (*x.GetViewSourceOrigin())[0],
               (*x.GetViewSourceOrigin())[1], (*x.GetViewSourceSize())[0],
               (*x.GetViewSourceSize())[1]),
         o.Add("destination (%g, %g) %g x %g", (*x.GetViewDestinationOrigin())[0],
               (*x.GetViewDestinationOrigin())[1], (*x.GetViewDestinationSize())[0],
               (*x.GetViewDestinationSize())[1]),
         o.Add("opacity %g", x.GetOpacityFactor()))),
    KCPL_TOOL_DESCRIBED_ROW(KcPlTextStyle),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlFontStyle, (o.Text("typeface", x.GetOwnTypeface()), o.Add("%d pt", x.GetPointSize()),
                        o.Add("weight %d", x.GetWeight()))),
    KCPL_TOOL_ROW(KcPlEmbeddedFont,
                  (o.Text("", x.GetFontType().Std()),
                   o.Add("%u bytes", x.GetFontData().GetSize()),
                   o.Text("name", x.GetCanonicalName()), o.Add("privilege %d", x.GetPrivilege()),
                   EmbeddedFontLine(o, x)),
                  {}),
    KCPL_TOOL_ROW(KcPlTextLine,
                  (o.Text("", x.GetString()),
                   o.Add("at (%g, %g)", (*x.GetPoint())[0], (*x.GetPoint())[1]),
                   o.Flag(x.GetIsBounded(), "bounded")),
                  {}),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(KcPlPathFigure,
                                     (o.Count(x.GetSegments().Size(), "segment"),
                                      o.Add("complexity %d", x.GetPointComplexity()))),
    KCPL_TOOL_DESCRIBED_ROW(KcPlPathFigureStyle),
    KCPL_TOOL_DESCRIBED_ROW(KcPlPathStreamStyle),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlPaperStyle,
        (o.Flag(x.GetVisible(), "visible"), o.Color(x.GetColor()),
         o.Add("%g x %g %s", x.GetSize()[0], x.GetSize()[1], KcPlToolUnitName(x.GetUnits())),
         o.Add("clip (%g, %g)-(%g, %g)", x.GetClip(0)[0], x.GetClip(0)[1], x.GetClip(0)[2],
               x.GetClip(0)[3]),
         o.Matrix("transform", x.GetTransform()))),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlArcSegment, (o.Add("centre (%g, %g), radii %g and %g", (*x.GetCenterPoint())[0],
                               (*x.GetCenterPoint())[1], x.GetMajorRadius(), x.GetMinorRadius()),
                         o.Add("from %g to %g", x.GetStartRadian(), x.GetEndRadian()),
                         o.Add("complexity %d", x.GetPointComplexity()))),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlCircleSegment, o.Add("centre (%g, %g), radius %g", (*x.GetCenterPoint())[0],
                                 (*x.GetCenterPoint())[1], x.GetRadius())),
    KCPL_TOOL_DESCRIBED_CHILDREN_ROW(
        KcPlEllipseSegment,
        (o.Add("centre (%g, %g), radii %g and %g", (*x.GetCenterPoint())[0],
               (*x.GetCenterPoint())[1], x.GetMajorRadius(), x.GetMinorRadius()),
         o.Add("rotation %g", x.GetRotationRadian()))),
    KCPL_TOOL_ROW(KcPlSegmentOfPoints,
                  (o.Count(x.GetPoints().GetNum(), "point"),
                   o.Flag(x.GetIsStroked(), "stroked"),
                   o.Flag(x.GetIsVertexColor(), "vertex colours")),
                  {}),
};

#undef KCPL_TOOL_ROW
#undef KCPL_TOOL_DESCRIBED_ROW
#undef KCPL_TOOL_DESCRIBED_CHILDREN_ROW

const Row* RowOf(const KcOglNode* node)
{
    for (const Row& row : kRows)
        if (row.is(node))
            return &row;
    return nullptr;
}

} // namespace

namespace {

// The length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when the bytes
// there are none (a stray continuation byte, a cut or overlong sequence, a surrogate).
size_t Utf8At(const std::string& text, size_t i, uint32_t* code_point)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0, least = 0;
    if (lead < 0x80)
        return *code_point = lead, 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, value = lead & 0x1f, least = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, value = lead & 0x0f, least = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, value = lead & 0x07, least = 0x10000;
    else
        return 0;
    if (text.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *code_point = value;
    return length;
}

// Characters a terminal acts on or that reorder or break what follows: C0 and C1 controls,
// DEL, the line and paragraph separators and the bidirectional embeddings and isolates.
bool IsControl(uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::string Escaped(const std::string& text, bool quoting)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = Utf8At(text, i, &c);
        char escape[16];
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
            continue;
        }
        if (IsControl(c)) {
            std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(c));
            out += escape;
        } else if (quoting && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

} // namespace

std::string KcPlToolPrintable(const std::string& text) { return Escaped(text, false); }

std::string KcPlToolQuoted(const std::string& text) { return '"' + Escaped(text, true) + '"'; }

void KcPlToolPrinter::Prepare(const KcOglNode* node)
{
    m_counting = true;
    Count(node, 0);
    m_counting = false;
}

void KcPlToolPrinter::Print(const KcOglNode* node)
{
    m_json_need_comma = false;
    m_json_open_children = false;
    PrintAt("", node, 0);
}

void KcPlToolPrinter::Child(const char* label, const KcOglNode* node)
{
    if (node)
        Entry(label, node);
}

void KcPlToolPrinter::Entry(const char* label, const KcOglNode* node)
{
    if (m_counting)
        Count(node, m_depth + 1);
    else
        PrintAt(label, node, m_depth + 1);
}

KcPlToolPrinter::Seen& KcPlToolPrinter::Numbered(const KcOglNode* node)
{
    Seen& seen = m_seen[node];
    if (seen.reached > 1 && seen.number == 0)
        seen.number = m_next_number++;
    return seen;
}

void KcPlToolPrinter::Count(const KcOglNode* node, int depth)
{
    if (!node || depth > kMaxDepth || m_seen[node].reached++ > 0)
        return;
    if (const Row* row = RowOf(node)) {
        const int outer = m_depth;
        m_depth = depth;
        row->children(*this, node);
        m_depth = outer;
    }
}

void KcPlToolPrinter::PrintAt(const char* label, const KcOglNode* node, int depth)
{
    if (m_json) {
        PrintJsonAt(label, node, depth);
        return;
    }
    for (int i = 0; i < depth; ++i)
        std::fputs("  ", m_out);
    if (*label)
        std::fprintf(m_out, "%s: ", label);
    if (!node) {
        std::fputs("(null)\n", m_out);
        return;
    }
    const char* name = KcOglNode::GetTypeName(node->GetType());
    std::fputs(name ? name : "(unregistered class)", m_out);
    Seen& seen = Numbered(node);
    if (seen.number)
        std::fprintf(m_out, " #%d", seen.number);
    if (seen.printed) {
        std::fputs(" (again)\n", m_out);
        return;
    }
    seen.printed = true;
    const Row* row = RowOf(node);
    if (row) {
        Line line;
        row->values(line, node);
        const char* separator = "  ";
        for (const std::string& value : line.Values()) {
            std::fprintf(m_out, "%s%s", separator, value.c_str());
            separator = ", ";
        }
    }
    std::fputc('\n', m_out);
    if (!row)
        return;
    if (depth >= kMaxDepth) {
        for (int i = 0; i <= depth; ++i)
            std::fputs("  ", m_out);
        std::fputs("(deeper levels left out)\n", m_out);
        return;
    }
    const int outer = m_depth;
    m_depth = depth;
    row->children(*this, node);
    m_depth = outer;
}

// {"class": ..., "label": ..., "id": N, "again": true, "values": [...], "children": [...]}:
// the same tree, a shared node numbered ("id") where it is first given and only referred to
// ("again") where it is met again; a missing list entry is null.
void KcPlToolPrinter::PrintJsonAt(const char* label, const KcOglNode* node, int depth)
{
    // Children are separated by commas: the first child of a node opens its list.
    if (m_json_open_children) {
        std::fputs(",\"children\":[", m_out);
        m_json_open_children = false;
    } else if (m_json_need_comma) {
        std::fputc(',', m_out);
    }
    m_json_need_comma = true;
    if (!node) {
        if (*label)
            std::fprintf(m_out, "{\"label\":%s,\"class\":null}", KcPlToolJsonString(label).c_str());
        else
            std::fputs("null", m_out);
        return;
    }
    const char* name = KcOglNode::GetTypeName(node->GetType());
    std::fputc('{', m_out);
    if (*label)
        std::fprintf(m_out, "\"label\":%s,", KcPlToolJsonString(label).c_str());
    std::fprintf(m_out, "\"class\":%s",
                 name ? KcPlToolJsonString(name).c_str() : "null");
    Seen& seen = Numbered(node);
    if (seen.number)
        std::fprintf(m_out, ",\"id\":%d", seen.number);
    if (seen.printed) {
        std::fputs(",\"again\":true}", m_out);
        return;
    }
    seen.printed = true;
    const Row* row = RowOf(node);
    if (row) {
        Line line;
        row->values(line, node);
        std::fputs(",\"values\":[", m_out);
        const char* separator = "";
        for (const std::string& value : line.Values()) {
            std::fprintf(m_out, "%s%s", separator, KcPlToolJsonString(value).c_str());
            separator = ",";
        }
        std::fputc(']', m_out);
    }
    if (row && depth >= kMaxDepth) {
        std::fputs(",\"deeper_levels_left_out\":true}", m_out);
        return;
    }
    if (row) {
        const int outer = m_depth;
        m_depth = depth;
        m_json_open_children = true;
        row->children(*this, node);
        if (m_json_open_children)
            m_json_open_children = false; // no children: no list
        else
            std::fputc(']', m_out);
        m_depth = outer;
    }
    std::fputc('}', m_out);
}

std::string KcPlToolJsonString(const std::string& text)
{
    // What is not well-formed UTF-8 or is a control reads as in the text output (\xNN, \uNNNN);
    // then JSON's own escapes, which turn those backslashes into "\\".
    const std::string printable = Escaped(text, false);
    std::string out = "\"";
    for (const char c : printable) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

const char* KcPlToolUnitName(int units)
{
    switch (units) {
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS:
        return "pixels";
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_INCHES:
        return "inches";
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES:
        return "millimetres";
    default:
        return "units of an unknown kind";
    }
}

// Reading whole files.

namespace {

uint32_t Nat32At(const uint8_t* data) noexcept
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}

// The class a record head at the position names, when it names one by its text.
std::string ClassNameAt(const uint8_t* data, size_t size, size_t at)
{
    if (at + 5 > size || data[at] != 1)
        return std::string();
    const uint32_t length = Nat32At(data + at + 1);
    if (length == 0 || length > 255 || length > size - at - 5)
        return std::string();
    return std::string(reinterpret_cast<const char*>(data + at + 5), length);
}

// Why the top-level record at the position read as null although it is not a null record.
std::string DescribePassedOver(const uint8_t* data, size_t size, size_t at)
{
    const std::string name = ClassNameAt(data, size, at);
    if (name.empty())
        return "a record of a class named earlier (index " +
               std::to_string(at + 5 <= size ? Nat32At(data + at + 1) : 0) +
               ") was passed over: its contents are damaged, or its class cannot be made here";
    const int type = KcOglNode::FindType(name.c_str());
    // The name is the file's: quoted with what is not printable escaped (a NUL included).
    const std::string quoted = KcPlToolQuoted(name);
    if (type == 0)
        return "a record of class " + quoted + ", which this build does not know, was passed over";
    if (!KcOglNode::GetCreateFunction(type))
        return "a record of the abstract class " + quoted + " was passed over";
    return "the record of class " + quoted + " was passed over: its contents are damaged";
}

// Why reading stopped at the top-level record head at the position.
std::string DescribeStop(const uint8_t* data, size_t size, size_t at, int code)
{
    const uint8_t tag = data[at];
    char text[160];
    if (tag > 2) {
        std::snprintf(text, sizeof text,
                      "0x%02x is not a record tag (0 a null node, 1 or 2 a node record)", tag);
        return text;
    }
    if (code == KCU_STREAM_ERROR_TRUNCATED)
        return "the data ends inside the record that starts here (the file has " +
               std::to_string(size) + " bytes)";
    if (code == KCU_STREAM_ERROR_BAD_RECORD && at + 5 <= size) {
        const uint32_t value = Nat32At(data + at + 1);
        std::snprintf(text, sizeof text,
                      tag == 1 ? "a malformed record head: a class name of %u bytes (1 to 255)"
                               : "a malformed record head: class name index %u was never given",
                      value);
        return text;
    }
    return std::string("a record head that cannot be read: ") + KcUStreamErrorText(code);
}

constexpr size_t kInStep = static_cast<size_t>(-1);

// Whether a and b, from position at, agree on the next bytes, or on everything to their common
// end. The run is what separates the length fields of two nested record heads: the next
// head's tag and class index.
bool InStep(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size, size_t at)
{
    constexpr size_t kRun = 5;
    const size_t common = a_size < b_size ? a_size : b_size;
    if (at > common)
        return false;
    const size_t run = common - at < kRun ? common - at : kRun;
    return (run == kRun || a_size == b_size) && std::memcmp(a + at, b + at, run) == 0;
}

// The first byte at which a node stream and the one written again from its nodes part ways,
// or kInStep when they do not. A record whose contents read back shorter (a child passed over)
// changes the length fields of every record around it, ahead of the child itself: a difference
// of at most four bytes after which both go on in step is such a field, and is passed.
size_t FirstDivergence(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size)
{
    constexpr size_t kLengthField = 4;
    const size_t common = a_size < b_size ? a_size : b_size;
    size_t i = 0;
    while (i < common) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        size_t next = i + 1;
        while (next <= i + kLengthField && !InStep(a, a_size, b, b_size, next))
            ++next;
        if (next > i + kLengthField)
            return i;
        i = next;
    }
    return a_size == b_size ? kInStep : common;
}

} // namespace

namespace {

struct Record {
    size_t at;
    KcUAutoRefPtr<KcOglNode> node;
};

// Data in the current layouts writes back byte for byte; the first byte where it does not is
// reported. Returns the exit status.
int CompareWrittenBack(const uint8_t* data, size_t size, const char* name, uint32_t version,
                       const std::vector<Record>& records, FILE* out, FILE* err, bool json)
{
    if (version != KCU_FORMAT_VERSION_CURRENT) {
        if (!json)
            std::fprintf(out, "(format version %u: older layouts are read, not compared byte "
                              "for byte)\n", version);
        return 0;
    }
    KcUWriteStream again;
    for (const Record& record : records)
        KcOglNode::Write(&again, record.node.GetPtr());
    const uint8_t* written = again.GetData();
    size_t first = FirstDivergence(data, size, written, again.GetSize());
    if (first == kInStep) {
        if (!again.IsError())
            return 0;
        first = size;
    }
    // A child passed over reads back as a null node where the file has a record or a shared
    // node, possibly right after the last bytes of its parent's length field.
    bool passed_over = false;
    for (size_t k = first; k <= first + 4 && k < size && k < again.GetSize() && !passed_over; ++k) {
        if (written[k] == 0 && (data[k] == 1 || data[k] == 2 || data[k] == 4)) {
            passed_over = true;
            first = k;
        }
    }
    size_t owner = 0;
    for (const Record& record : records)
        if (record.at <= first)
            owner = record.at;
    std::fprintf(err, "kcplot: %s: byte %zu, inside the record at byte %zu: %s\n", name, first,
                 owner,
                 again.IsError() ? "the nodes read cannot be written back"
                 : passed_over   ? "a record there was passed over: its contents are damaged, or "
                                   "its class is not one this build reads"
                                 : "the nodes read write back other bytes from here: damaged "
                                   "or unusual data");
    return 1;
}

int PrintStream(const uint8_t* data, size_t size, const char* name, FILE* out, FILE* err,
                bool json, void (*more)(const uint8_t*, size_t, FILE*))
{
    if (size < KCU_STREAM_HEADER_SIZE) {
        std::fprintf(err, "kcplot: %s is not a node stream (%zu bytes, fewer than a header's "
                          "%zu)\n", name, size, KCU_STREAM_HEADER_SIZE);
        return 1;
    }
    if (std::memcmp(data, KCU_STREAM_MAGIC, sizeof KCU_STREAM_MAGIC) != 0) {
        // Worded as the renderer words it, so that info and render say the same.
        std::fprintf(err, "kcplot: %s is not a node stream (it does not begin \"KCNS\")\n",
                     name);
        return 1;
    }
    const uint32_t version = Nat32At(data + 4);
    if (version < KCU_FORMAT_VERSION_OLDEST || version > KCU_FORMAT_VERSION_CURRENT) {
        std::fprintf(err, "kcplot: %s: byte 4: format version %u; this build reads %u to %u\n",
                     name, version, unsigned(KCU_FORMAT_VERSION_OLDEST),
                     unsigned(KCU_FORMAT_VERSION_CURRENT));
        return 1;
    }
    if (json)
        std::fprintf(out, "{\"file\":%s,\"format_version\":%u,\"bytes\":%zu,\"records\":[",
                     KcPlToolJsonString(name).c_str(), version, size);
    else
        std::fprintf(out, "%s: node stream, format version %u, %zu bytes\n", name, version,
                     size);

    std::vector<Record> records;
    int problems = 0;
    bool at_boundary = true;
    {
        // The stream holds its shared nodes until it goes; the records hold what they read.
        KcUReadStream stream(data, size);
        while (!stream.IsError() && stream.GetRemaining() > 0) {
            const size_t at = stream.GetPosition();
            KcOglNode* node = KcOglNode::ReadChecked(&stream, KcOglNode::GetClassType());
            if (stream.IsError()) {
                std::fprintf(err, "kcplot: %s: byte %zu: %s; nothing after it can be read\n",
                             name, at, DescribeStop(data, size, at, stream.GetErrorCode()).c_str());
                ++problems;
                at_boundary = false;
                break;
            }
            records.push_back(Record{at, node});
            if (!node && data[at] != 0) {
                std::fprintf(err, "kcplot: %s: byte %zu: %s\n", name, at,
                             DescribePassedOver(data, size, at).c_str());
                ++problems;
            }
        }
    }

    KcPlToolPrinter printer(out, json);
    for (const Record& record : records)
        printer.Prepare(record.node.GetPtr());
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (json && i > 0)
            std::fputc(',', out);
        if (record.node.IsNull() && data[record.at] != 0)
            std::fprintf(out, json ? "null" : "(the record at byte %zu, passed over)\n",
                         record.at);
        else
            printer.Print(record.node.GetPtr());
    }
    // The format has no end marker: a file cut between two records reads as a shorter, clean
    // file, and only the count can tell a reader who knows how many records to expect.
    if (!json)
        std::fprintf(out, "%zu top-level record%s read; the file %s at a record boundary\n",
                     records.size(), records.size() == 1 ? "" : "s",
                     at_boundary ? "ends" : "does not end");
    const int code = problems ? 1 : CompareWrittenBack(data, size, name, version, records, out,
                                                       err, json);
    if (json) {
        std::fprintf(out, "],\"records_read\":%zu,\"ends_at_record_boundary\":%s,"
                          "\"clean\":%s", records.size(), at_boundary ? "true" : "false",
                     code == 0 ? "true" : "false");
        if (more)
            more(data, size, out);
        std::fputs("}\n", out);
    }
    return code;
}

} // namespace

int KcPlToolPrintStream(const uint8_t* data, size_t size, const char* name, FILE* out,
                        FILE* err)
{
    return PrintStream(data, size, name, out, err, false, nullptr);
}

int KcPlToolPrintStreamJson(const uint8_t* data, size_t size, const char* name, FILE* out,
                            FILE* err, void (*more)(const uint8_t*, size_t, FILE*))
{
    return PrintStream(data, size, name, out, err, true, more);
}


bool KcPlToolCheckFile(const char* path, FILE* err, size_t max_bytes, bool* regular)
{
    *regular = false;
    // A file that says its size is refused before any of it is read.
    std::error_code code;
    if (std::filesystem::is_regular_file(path, code)) {
        *regular = true;
        const uintmax_t size = std::filesystem::file_size(path, code);
        if (!code && size > max_bytes) {
            std::fprintf(err, "kcplot: %s: %llu bytes, more than the %zu this command reads\n",
                         path, static_cast<unsigned long long>(size), max_bytes);
            return false;
        }
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(err, "kcplot: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::fclose(file);
    return true;
}

bool KcPlToolReadFile(const char* path, std::vector<uint8_t>* data, FILE* err,
                      size_t max_bytes)
{
    data->clear();
    bool regular = false;
    if (!KcPlToolCheckFile(path, err, max_bytes, &regular))
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(err, "kcplot: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    bool too_large = false, no_memory = false;
    uint8_t block[65536];
    size_t count = 0;
    while (!too_large && (count = std::fread(block, 1, sizeof block, file)) > 0) {
        if (count > max_bytes - data->size()) {
            too_large = true;
            break;
        }
        try {
            data->insert(data->end(), block, block + count);
        } catch (const std::bad_alloc&) {
            no_memory = true;
            break;
        }
        // What does not begin as a node stream is not one, however long it goes on (a device
        // such as /dev/zero never ends).
        const size_t head = std::min(data->size(), sizeof KCU_STREAM_MAGIC);
        if (std::memcmp(data->data(), KCU_STREAM_MAGIC, head) != 0)
            break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error_number = errno;
    std::fclose(file);
    if (too_large || no_memory) {
        data->clear();
        data->shrink_to_fit();
        if (too_large)
            std::fprintf(err, "kcplot: %s: more than the %zu bytes this command reads\n", path,
                         max_bytes);
        else
            std::fprintf(err, "kcplot: cannot read %s: out of memory\n", path);
        return false;
    }
    if (failed) {
        std::fprintf(err, "kcplot: cannot read %s: %s\n", path, std::strerror(error_number));
        return false;
    }
    return true;
}
