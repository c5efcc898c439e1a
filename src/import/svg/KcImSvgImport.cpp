// The SVG importer: the document is read with pugixml, the style cascade is resolved per element,
// and every drawn element is streamed into the plot stream.
//
// Coordinates. Everything is streamed in the root's user units (y down): the viewport's world
// transform maps them onto the paper (viewBox and preserveAspectRatio, then the flip to y up).
// Each path and text carries the whole transform of its element (its CTM) in its own style, so
// canvases carry none: the stream's appearance takes only the innermost canvas's clip and
// opacity, so canvases are opened flat, one per run of elements that share a clip and a group
// opacity, rather than one per group.
#include "kcplot_import/KcImSvg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "KcImSvgGrammar.h"
#include "KcImSvgImage.h"
#include "kcogl/KcOglImage.h"
#include "kcplot/kcplot.h"

namespace kcim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// One em of the renderer's text is the face's ascender-to-descender box, not the font size; the
// box of the faces documents name most often (and that Debian's fontconfig gives the generic
// families: Noto), in ems. Others take 1.15, about the middle of common faces.
const std::pair<const char*, double>* FindFace(const std::string& family);

bool IsCommonFace(const std::string& family) { return FindFace(family) != nullptr; }

double EmHeightPerFontSize(const std::string& family)
{
    const std::pair<const char*, double>* face = FindFace(family);
    return face ? face->second : 1.15;
}

const std::pair<const char*, double>* FindFace(const std::string& family)
{
    static const std::pair<const char*, double> kFaces[] = {
        {"noto", 1.362},       {"sans-serif", 1.362}, {"sans", 1.362},  {"serif", 1.362},
        {"verdana", 1.362},    {"dejavu", 1.164},     {"bitstream vera", 1.164},
        {"liberation sans", 1.117}, {"arial", 1.117}, {"helvetica", 1.117},
        {"liberation serif", 1.107}, {"times", 1.107}, {"liberation mono", 1.133},
        {"courier", 1.133},    {"monospace", 1.164},  {"cantarell", 1.2}};
    const std::string name = Lower(family);
    for (const auto& face : kFaces)
        if (name.compare(0, std::strlen(face.first), face.first) == 0)
            return &face;
    return nullptr;
}

struct Paint {
    enum Kind { NONE, COLOR, URL, CURRENT };
    Kind kind = NONE;
    Color color;
    std::string url;
    // The paint used when the reference cannot be resolved ("url(#a) red").
    Kind fallback = NONE;
    Color fallback_color;
};

// The computed style of one element.
struct Style {
    // Inherited.
    Paint fill;
    double fill_opacity = 1;
    bool fill_evenodd = false;
    Paint stroke;
    double stroke_width = 1;
    bool stroke_width_percent = false; // of the viewport's normalised diagonal
    double stroke_opacity = 1;
    int linecap = 0;  // butt, square, round
    int linejoin = 0; // miter, bevel, round
    double miterlimit = 4;
    std::vector<double> dasharray;
    double dashoffset = 0;
    Color color;
    bool visible = true;
    bool clip_evenodd = false;
    std::string font_family = "serif"; // what SVG renderers take when none is named
    double font_size = 16;
    int font_weight = 400;
    bool italic = false;
    int anchor = 0; // start, middle, end
    bool stroke_first = false; // paint-order puts the stroke under the fill
    std::string marker_start, marker_mid, marker_end;
    // Not inherited.
    double opacity = 1;
    bool display = true;
    std::string clip_path, mask, filter;
    Color stop_color;
    double stop_opacity = 1;
    std::string overflow;
    Style()
    {
        fill.kind = Paint::COLOR;
    }
    void ResetUninherited()
    {
        opacity = 1;
        display = true;
        clip_path.clear();
        mask.clear();
        filter.clear();
        stop_color = Color();
        stop_opacity = 1;
        overflow.clear();
    }
};

const char* const kPresentationAttributes[] = {
    "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width", "stroke-opacity",
    "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "color", "visibility", "clip-rule", "font-family", "font-size",
    "font-weight", "font-style", "text-anchor", "opacity", "display", "clip-path", "mask",
    "filter", "stop-color", "stop-opacity", "marker-start", "marker-mid", "marker-end",
    "overflow", "font", "paint-order"}; // the marker shorthand is for style sheets only

bool IsPresentationAttribute(const char* name)
{
    for (const char* p : kPresentationAttributes)
        if (!std::strcmp(p, name))
            return true;
    return false;
}

// "url(#id)" -> "id"; empty for anything else.
std::string UrlId(const std::string& value)
{
    const std::string v = Trim(value);
    if (v.compare(0, 4, "url(") != 0)
        return std::string();
    const size_t close = v.find(')');
    if (close == std::string::npos)
        return std::string();
    std::string inner = Trim(v.substr(4, close - 4));
    if (inner.size() >= 2 && (inner[0] == '"' || inner[0] == '\''))
        inner = inner.substr(1, inner.size() - 2);
    if (inner.empty() || inner[0] != '#')
        return std::string();
    return inner.substr(1);
}

// An href's fragment ("#id" -> "id"); empty for anything else.
std::string HrefId(const std::string& href)
{
    const std::string v = Trim(href);
    return v.size() > 1 && v[0] == '#' ? v.substr(1) : std::string();
}

bool ParsePaint(const std::string& value, Paint* paint)
{
    const std::string v = Trim(value);
    Paint p;
    if (v == "none") {
        p.kind = Paint::NONE;
    } else if (v == "currentColor" || Lower(v) == "currentcolor") {
        p.kind = Paint::CURRENT;
    } else if (v.compare(0, 4, "url(") == 0) {
        const size_t close = v.find(')');
        if (close == std::string::npos)
            return false;
        p.kind = Paint::URL;
        p.url = UrlId(v.substr(0, close + 1));
        const std::string rest = Trim(v.substr(close + 1));
        if (rest == "none")
            p.fallback = Paint::NONE;
        else if (Lower(rest) == "currentcolor")
            p.fallback = Paint::CURRENT;
        else if (ParseColor(rest, &p.fallback_color))
            p.fallback = Paint::COLOR;
    } else if (ParseColor(v, &p.color)) {
        p.kind = Paint::COLOR;
    } else {
        return false;
    }
    *paint = p;
    return true;
}

double ParseOpacity(const std::string& value, double old)
{
    Length l;
    if (!ParseLength(value, &l))
        return old;
    double v = l.unit == Length::PERCENT ? l.value / 100 : l.value;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

const char* LocalName(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool HasName(const pugi::xml_node& node, const char* name)
{
    return !std::strcmp(LocalName(node.name()), name);
}

std::string Attribute(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute a = node.attribute(name);
    return a ? std::string(a.value()) : std::string();
}

std::string Href(const pugi::xml_node& node)
{
    pugi::xml_attribute a = node.attribute("href");
    if (!a)
        a = node.attribute("xlink:href");
    if (!a) {
        for (pugi::xml_attribute b = node.first_attribute(); b; b = b.next_attribute())
            if (!std::strcmp(LocalName(b.name()), "href"))
                return b.value();
    }
    return a ? std::string(a.value()) : std::string();
}

// Conditional processing: requiredExtensions names none we have, systemLanguage must name
// English (the language other renderers take without being told one), requiredFeatures are
// taken as met (SVG 2 drops them).
bool ConditionsHold(const pugi::xml_node& node)
{
    const pugi::xml_attribute extensions = node.attribute("requiredExtensions");
    if (extensions)
        return false;
    // Features of a static drawing hold; those of scripting, animation, filters, SVG fonts and
    // foreign content do not (an empty list holds nothing).
    const pugi::xml_attribute features = node.attribute("requiredFeatures");
    if (features) {
        const std::string list = features.value();
        if (Trim(list).empty())
            return false;
        static const char* const kMissing[] = {"DOM", "Animation", "Script", "Filter", "Font",
                                               "Extensibility", "Cursor", "View"};
        for (const char* missing : kMissing)
            if (list.find(missing) != std::string::npos)
                return false;
    }
    const pugi::xml_attribute languages = node.attribute("systemLanguage");
    if (languages) {
        std::string list = std::string(",") + languages.value() + ",";
        bool english = false;
        size_t start = 0;
        while (start < list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            const std::string tag = Lower(Trim(list.substr(start, comma - start)));
            if (tag == "en" || tag.compare(0, 3, "en-") == 0)
                english = true;
            start = comma + 1;
        }
        return english;
    }
    return true;
}

// A preserveAspectRatio value.
struct Aspect {
    int align_x = 1, align_y = 1; // 0 min, 1 mid, 2 max
    bool none = false;
    bool slice = false;
};

Aspect ParseAspect(const std::string& value)
{
    Aspect a;
    std::string v = Trim(value);
    if (v.compare(0, 5, "defer") == 0)
        v = Trim(v.substr(5));
    if (v.compare(0, 4, "none") == 0) {
        a.none = true;
        return a;
    }
    if (v.size() >= 8 && v[0] == 'x' && v[4] == 'Y') {
        const std::string x = v.substr(1, 3), y = v.substr(5, 3);
        a.align_x = x == "Min" ? 0 : x == "Max" ? 2 : 1;
        a.align_y = y == "Min" ? 0 : y == "Max" ? 2 : 1;
        a.slice = v.find("slice") != std::string::npos;
    }
    return a;
}

// The map from a view box onto a viewport rectangle.
Matrix ViewBoxMatrix(const double vb[4], const Aspect& aspect, double x, double y, double w,
                     double h)
{
    double sx = w / vb[2], sy = h / vb[3];
    if (!aspect.none) {
        const double s = aspect.slice ? std::max(sx, sy) : std::min(sx, sy);
        sx = sy = s;
    }
    double tx = x - vb[0] * sx, ty = y - vb[1] * sy;
    if (!aspect.none) {
        tx += (w - vb[2] * sx) * aspect.align_x / 2;
        ty += (h - vb[3] * sy) * aspect.align_y / 2;
    }
    return {sx, 0, 0, sy, tx, ty};
}

bool ParseViewBox(const std::string& value, double vb[4])
{
    std::vector<double> v;
    if (value.empty() || !ParseNumberList(value, &v) || v.size() != 4 || !(v[2] > 0) ||
        !(v[3] > 0))
        return false;
    for (int i = 0; i < 4; ++i)
        vb[i] = v[i];
    return true;
}

// A clip in root user units, made of the geometry of a clipPath's children.
struct Clip {
    Path path;
    bool evenodd = false;
    bool empty = false; // clips everything away
};
typedef std::shared_ptr<const Clip> ClipPtr;

bool SameSegment(const Segment& a, const Segment& b)
{
    return a.kind == b.kind && a.x == b.x && a.y == b.y && a.x1 == b.x1 && a.y1 == b.y1 &&
           a.x2 == b.x2 && a.y2 == b.y2 && a.arc.cx == b.arc.cx && a.arc.cy == b.arc.cy &&
           a.arc.rx == b.arc.rx && a.arc.ry == b.arc.ry && a.arc.phi == b.arc.phi &&
           a.arc.theta == b.arc.theta && a.arc.sweep == b.arc.sweep;
}

bool SameClip(const Clip& a, const Clip& b)
{
    if (a.evenodd != b.evenodd || a.empty != b.empty || a.path.size() != b.path.size())
        return false;
    for (size_t i = 0; i < a.path.size(); ++i) {
        const Subpath &p = a.path[i], &q = b.path[i];
        if (p.x0 != q.x0 || p.y0 != q.y0 || p.closed != q.closed ||
            p.segments.size() != q.segments.size())
            return false;
        for (size_t k = 0; k < p.segments.size(); ++k)
            if (!SameSegment(p.segments[k], q.segments[k]))
                return false;
    }
    return true;
}

// A mask that is one shape painted with a gradient: the gradient's luminance becomes an opacity
// mask brush of each element drawn under it, mapped into that element's own units.
struct GradientMask {
    pugi::xml_node gradient;
    Matrix to_root; // the gradient's user units (the mask shape's) to root user units
    double bbox[4] = {0, 0, 0, 0};
    bool has_bbox = false;
    double opacity = 1;
    double viewport_w = 100, viewport_h = 100;
};
typedef std::shared_ptr<const GradientMask> GradientMaskPtr;

// What surrounds an element.
struct Context {
    Matrix ctm;              // the element's user units to root user units
    double group_opacity = 1;
    std::vector<ClipPtr> clips;
    GradientMaskPtr mask;
    // A clip inside the same clip adds nothing (nested groups often repeat one).
    void PushClip(const ClipPtr& clip)
    {
        for (const ClipPtr& c : clips)
            if (c == clip || SameClip(*c, *clip))
                return;
        clips.push_back(clip);
    }
    double viewport_w = 100, viewport_h = 100;
    int depth = 0;
    int use_depth = 0;
};

class Importer {
public:
    Importer(const KcImSvgInput& input, KcPlStream* stream, KcImSvgResult* result)
        : m_input(input), m_stream(stream), m_result(result)
    {
    }
    bool Run();

private:
    template <class T>
    T* New()
    {
        T* node = new T();
        if (node && !m_result->nodes.PushBack(node)) {
            node->Ref();
            node->Unref();
            node = nullptr;
        }
        if (!node)
            m_out_of_memory = true;
        return node;
    }
    void Unsupported(const std::string& kind, int count = 1)
    {
        m_result->unsupported[kind] += count;
    }
    bool Fail(const std::string& why)
    {
        if (m_result->error.empty())
            m_result->error = why;
        return false;
    }

    bool Load();
    bool CheckTree();
    void CollectStyleSheets();
    void IndexIds();

    // The cascade.
    void ComputeStyle(const pugi::xml_node& node, const Style& parent, Style* style);
    void ApplyDeclaration(const std::string& name, const std::string& value, const Style& parent,
                          Style* style);
    bool Matches(const SimpleSelector& selector, const pugi::xml_node& node) const;

    double LengthAttribute(const pugi::xml_node& node, const char* name, double percent_base,
                           double font_size, double fallback) const;

    // Drawing.
    void Element(const pugi::xml_node& node, const Context& parent, const Style& parent_style);
    void Children(const pugi::xml_node& node, const Context& context, const Style& style);
    void Use(const pugi::xml_node& node, const Context& context, const Style& style);
    void NestedSvg(const pugi::xml_node& node, const Context& context, const Style& style,
                   double w, double h, const std::string& view_box, const std::string& aspect);
    bool ShapeGeometry(const pugi::xml_node& node, const Context& context, const Style& style,
                       Path* path, int* conic, double conic_values[5]);
    void Shape(const pugi::xml_node& node, const Context& context, const Style& style);
    void ShapePasses(const Path& path, int conic, const double v[5], const Context& inner,
                     const Style& style, KcPlBrush* fill, KcPlStroke* stroke);
    void Text(const pugi::xml_node& node, const Context& context, const Style& style);
    void ImageElement(const pugi::xml_node& node, const Context& context, const Style& style);
    void ReportUnsupportedAttributes(const pugi::xml_node& node, const Style& style);
    // The markers of a path, line, polyline or polygon, drawn after it.
    void Markers(const Path& path, const Context& context, const Style& style);
    void Marker(const std::string& reference, double x, double y, double angle,
                bool start, const Context& context, const Style& style);
    // The cascade down to node from the root, for elements drawn where they are referenced.
    void ComputeStyleFromRoot(const pugi::xml_node& node, Style* style);

    // Clips: the element's own clip-path resolved into root user units (bbox in its own).
    bool AddClip(const pugi::xml_node& node, const Style& style, const Context& context,
                 const double* bbox, Context* out);
    // The bounding box of a group's shapes in its user units (text left out); false when
    // there are none.
    bool GroupBounds(const pugi::xml_node& node, const Context& context, const Style& style,
                     double box[4]);
    void AddBounds(const pugi::xml_node& node, const Matrix& to_group, const Context& context,
                   const Style& parent_style, int use_depth, bool* any, double box[4]);
    // The shapes of a clipPath or mask, in root units; user is the referencing element's
    // context (its transform and viewport).
    bool ClipGeometry(const pugi::xml_node& clip_node, const Context& user, const double* bbox,
                      Clip* clip, const char* units = "clipPathUnits");
    // Streaming.
    bool EnsureCanvas(const Context& context);
    void CloseCanvas();
    KcPlBrush* MakeBrush(const Paint& paint, double opacity, const Style& style,
                         const double* bbox, bool* none, const Context* context = nullptr);
    // viewport: the referencing element's, for lengths in percent (null: 100 by 100).
    // luminance: stops of the colours' luminance as alpha, for masks; outer maps the
    // gradient's user units into the brush's.
    KcPlBrush* Gradient(const pugi::xml_node& node, double opacity, const double* bbox,
                        const Context* viewport, bool luminance = false,
                        const Matrix* outer = nullptr);
    // A mask of one shape filled with a gradient, as that shape's clip and a gradient mask.
    bool MaskAsGradient(const std::string& reference, const Context& user, GradientMaskPtr* mask,
                        ClipPtr* clip);
    // The context's gradient mask as a brush in the units that local maps to root units.
    KcPlBrush* MaskBrush(const Context& context, const Matrix& local);
    KcPlBrush* Pattern(const pugi::xml_node& node, double opacity, const double* bbox,
                       const Context& context);
    // A mask whose shapes are all filled with one solid colour, as a clip (in root units) and
    // an opacity; false when it cannot be expressed so.
    bool MaskAsClip(const std::string& reference, const Context& user, double* opacity,
                    ClipPtr* clip);
    KcPlStroke* MakeStroke(const Style& style, const Context& context, const double* bbox);
    bool Figures(const Path& path, bool filled, bool stroked, KcPlPathStreamStyle* stream_style,
                 KcPlPathFigureList* figures);
    bool ConicFigure(int conic, const double v[5], bool filled, bool stroked,
                     KcPlPathStreamStyle* stream_style, KcPlPathFigureList* figures);
    void StreamPath(const Context& context, KcPlPathStyle* style, bool evenodd,
                    const std::function<bool(KcPlPathStreamStyle*, KcPlPathFigureList*)>& build);
    bool ApplyInnerClip(const Context& context, const Matrix& local, KcPlPathStyle* style);

    bool Count();

    const KcImSvgInput& m_input;
    KcPlStream* m_stream;
    KcImSvgResult* m_result;
    std::vector<uint8_t> m_bytes;
    pugi::xml_document m_document;
    pugi::xml_node m_root;
    std::string m_base_directory;
    std::unordered_map<std::string, pugi::xml_node> m_ids;
    std::vector<StyleRule> m_rules;
    std::unordered_set<const void*> m_use_stack;
    size_t m_drawn = 0;
    size_t m_segments = 0;
    bool m_refused = false;
    bool m_out_of_memory = false;

    KcPlPathStreamStyle* m_nonzero = nullptr;
    KcPlPathStreamStyle* m_evenodd = nullptr;
    KcPlPathFigureStyle* m_figure_styles[2][2] = {};
    // The open canvas and what it was opened for.
    bool m_canvas_open = false;
    ClipPtr m_canvas_clip;
    double m_canvas_opacity = 1;
};

bool Importer::Load()
{
    const KcImSvgLimits& limits = m_input.limits;
    const uint8_t* data = m_input.data;
    size_t size = m_input.size;
    if (!data) {
        if (m_input.path.empty())
            return Fail("no document given");
        if (!ReadFileBytes(m_input.path, limits.max_bytes, &m_bytes))
            return Fail(m_input.path + ": cannot be read, or is larger than " +
                        std::to_string(limits.max_bytes) + " bytes");
        data = m_bytes.data();
        size = m_bytes.size();
        const size_t slash = m_input.path.find_last_of('/');
        m_base_directory = slash == std::string::npos ? "." : m_input.path.substr(0, slash);
    } else if (size > limits.max_bytes) {
        return Fail("the document is larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    if (!m_input.base_directory.empty())
        m_base_directory = m_input.base_directory;
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
        std::vector<uint8_t> inflated;
        std::string error;
        if (!Gunzip(data, size, limits.max_bytes, &inflated, &error))
            return Fail(error);
        m_bytes.swap(inflated);
        data = m_bytes.data();
        size = m_bytes.size();
    }
    // No DOCTYPE processing: entities declared there are never expanded; the five predefined
    // ones and character references are.
    const unsigned int options = pugi::parse_default & ~pugi::parse_doctype;
    const pugi::xml_parse_result parsed =
        m_document.load_buffer(data, size, options | pugi::parse_ws_pcdata_single,
                               pugi::encoding_auto);
    if (!parsed)
        return Fail(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                    std::to_string(parsed.offset));
    m_root = m_document.document_element();
    if (!m_root || !HasName(m_root, "svg"))
        return Fail("not an SVG document: the root element is not svg");
    return true;
}

bool Importer::CheckTree()
{
    // Iterative: the tree may be deep.
    size_t elements = 0;
    int depth = 0;
    pugi::xml_node node = m_root;
    while (node) {
        if (node.type() == pugi::node_element) {
            if (++elements > m_input.limits.max_elements)
                return Fail("more than " + std::to_string(m_input.limits.max_elements) +
                            " elements");
        }
        if (node.first_child()) {
            node = node.first_child();
            if (++depth > m_input.limits.max_depth)
                return Fail("elements nested deeper than " +
                            std::to_string(m_input.limits.max_depth));
            continue;
        }
        while (node && node != m_root && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (!node || node == m_root)
            break;
        node = node.next_sibling();
    }
    return true;
}

void Importer::IndexIds()
{
    // A plain walk (no XPath): the first element of an id wins.
    pugi::xml_node node = m_root;
    while (node) {
        if (node.type() == pugi::node_element) {
            const pugi::xml_attribute id = node.attribute("id");
            if (id && *id.value())
                m_ids.emplace(id.value(), node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != m_root && !node.next_sibling())
            node = node.parent();
        if (!node || node == m_root)
            break;
        node = node.next_sibling();
    }
}

void Importer::CollectStyleSheets()
{
    pugi::xml_node node = m_root;
    int skipped = 0;
    while (node) {
        if (node.type() == pugi::node_element && HasName(node, "style")) {
            std::string text;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                    text += child.value();
            if (text.find("@import") != std::string::npos)
                Unsupported("external resource");
            ParseStyleSheet(text, &m_rules, &skipped);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != m_root && !node.next_sibling())
            node = node.parent();
        if (!node || node == m_root)
            break;
        node = node.next_sibling();
    }
    if (m_rules.size() > m_input.limits.max_style_rules) {
        Unsupported("CSS rule", static_cast<int>(m_rules.size() - m_input.limits.max_style_rules));
        m_rules.resize(m_input.limits.max_style_rules);
    }
    if (skipped)
        Unsupported("CSS rule", skipped);
    std::stable_sort(m_rules.begin(), m_rules.end(), [](const StyleRule& a, const StyleRule& b) {
        return a.selector.Specificity() < b.selector.Specificity();
    });
}

namespace {

pugi::xml_node PreviousElement(const pugi::xml_node& node)
{
    pugi::xml_node p = node.previous_sibling();
    while (p && p.type() != pugi::node_element)
        p = p.previous_sibling();
    return p;
}

bool MatchesCompound(const SimpleSelector& selector, const pugi::xml_node& node)
{
    if (!node || node.type() != pugi::node_element)
        return false;
    if (!selector.type.empty() && selector.type != LocalName(node.name()))
        return false;
    if (!selector.id.empty() && selector.id != node.attribute("id").value())
        return false;
    if (!selector.classes.empty()) {
        const std::string classes = std::string(" ") + node.attribute("class").value() + " ";
        std::string normal;
        for (char c : classes)
            normal.push_back(IsSpace(c) ? ' ' : c);
        for (const std::string& name : selector.classes)
            if (normal.find(" " + name + " ") == std::string::npos)
                return false;
    }
    for (const SimpleSelector::AttributeTest& test : selector.attributes) {
        const pugi::xml_attribute a = node.attribute(test.name.c_str());
        if (!a)
            return false;
        const std::string value = a.value();
        const std::string& want = test.value;
        bool ok = true;
        switch (test.op) {
        case '=': ok = value == want; break;
        case '~': {
            std::string normal = " ";
            for (char c : value)
                normal.push_back(IsSpace(c) ? ' ' : c);
            ok = !want.empty() && (normal + " ").find(" " + want + " ") != std::string::npos;
            break;
        }
        case '|': ok = value == want || value.compare(0, want.size() + 1, want + "-") == 0; break;
        case '^': ok = !want.empty() && value.compare(0, want.size(), want) == 0; break;
        case '$':
            ok = !want.empty() && value.size() >= want.size() &&
                 value.compare(value.size() - want.size(), want.size(), want) == 0;
            break;
        case '*': ok = !want.empty() && value.find(want) != std::string::npos; break;
        default: break;
        }
        if (!ok)
            return false;
    }
    if (selector.first_child && PreviousElement(node))
        return false;
    return true;
}

} // namespace

bool Importer::Matches(const SimpleSelector& selector, const pugi::xml_node& node) const
{
    if (!MatchesCompound(selector, node))
        return false;
    // The context, nearest first; each compound takes the nearest element that fits, which
    // keeps matching linear in the document's depth.
    pugi::xml_node at = node;
    for (size_t k = 0; k < selector.context.size(); ++k) {
        const SimpleSelector& part = selector.context[k];
        const char combinator = selector.combinators[k];
        pugi::xml_node next;
        if (combinator == '>') {
            next = at.parent();
            if (!MatchesCompound(part, next))
                return false;
        } else if (combinator == '+') {
            next = PreviousElement(at);
            if (!MatchesCompound(part, next))
                return false;
        } else if (combinator == '~') {
            for (next = PreviousElement(at); next && !MatchesCompound(part, next);)
                next = PreviousElement(next);
            if (!next)
                return false;
        } else {
            for (next = at.parent(); next && next.type() == pugi::node_element &&
                                     !MatchesCompound(part, next);)
                next = next.parent();
            if (!next || next.type() != pugi::node_element)
                return false;
        }
        at = next;
    }
    return true;
}

void Importer::ApplyDeclaration(const std::string& name, const std::string& raw,
                                const Style& parent, Style* s)
{
    const std::string value = Trim(raw);
    if (value == "inherit") {
        // Every property we keep may be inherited explicitly.
        if (name == "fill") s->fill = parent.fill;
        else if (name == "stroke") s->stroke = parent.stroke;
        else if (name == "opacity") s->opacity = parent.opacity;
        else if (name == "display") s->display = parent.display;
        else if (name == "clip-path") s->clip_path = parent.clip_path;
        else if (name == "stop-color") s->stop_color = parent.stop_color;
        else if (name == "stop-opacity") s->stop_opacity = parent.stop_opacity;
        else if (name == "mask") s->mask = parent.mask;
        else if (name == "filter") s->filter = parent.filter;
        return;  // the inherited properties already hold the parent's values
    }
    Paint paint;
    Length length;
    if (name == "fill") {
        if (ParsePaint(value, &paint))
            s->fill = paint;
    } else if (name == "stroke") {
        if (ParsePaint(value, &paint))
            s->stroke = paint;
    } else if (name == "fill-opacity") {
        s->fill_opacity = ParseOpacity(value, s->fill_opacity);
    } else if (name == "stroke-opacity") {
        s->stroke_opacity = ParseOpacity(value, s->stroke_opacity);
    } else if (name == "opacity") {
        s->opacity = ParseOpacity(value, s->opacity);
    } else if (name == "fill-rule") {
        if (value == "evenodd" || value == "nonzero")
            s->fill_evenodd = value == "evenodd";
    } else if (name == "clip-rule") {
        if (value == "evenodd" || value == "nonzero")
            s->clip_evenodd = value == "evenodd";
    } else if (name == "stroke-width") {
        if (ParseLength(value, &length) && length.value >= 0) {
            // Percentages are of the viewport, known where the stroke is made.
            s->stroke_width_percent = length.unit == Length::PERCENT;
            s->stroke_width = s->stroke_width_percent ? length.value
                                                      : ResolveLength(length, 100, s->font_size);
        }
    } else if (name == "stroke-linecap") {
        if (value == "butt") s->linecap = 0;
        else if (value == "square") s->linecap = 1;
        else if (value == "round") s->linecap = 2;
    } else if (name == "stroke-linejoin") {
        if (value == "miter" || value == "miter-clip" || value == "arcs") s->linejoin = 0;
        else if (value == "bevel") s->linejoin = 1;
        else if (value == "round") s->linejoin = 2;
    } else if (name == "stroke-miterlimit") {
        double v = 0;
        if (ParseNumber(value, &v) && v >= 1)
            s->miterlimit = v;
    } else if (name == "stroke-dasharray") {
        std::vector<Length> lengths;
        if (value == "none") {
            s->dasharray.clear();
        } else if (ParseLengthList(value, &lengths)) {
            std::vector<double> dashes;
            bool bad = false;
            double total = 0;
            for (const Length& l : lengths) {
                const double v = ResolveLength(l, 100, s->font_size);
                bad = bad || v < 0;
                total += v;
                dashes.push_back(v);
            }
            if (!bad) {
                if (dashes.size() % 2)
                    dashes.insert(dashes.end(), dashes.begin(), dashes.end());
                if (!(total > 0))
                    dashes.clear();
                s->dasharray = dashes;
            }
        }
    } else if (name == "stroke-dashoffset") {
        if (ParseLength(value, &length))
            s->dashoffset = ResolveLength(length, 100, s->font_size);
    } else if (name == "color") {
        Color c;
        if (ParseColor(value, &c))
            s->color = c;
    } else if (name == "visibility") {
        if (value == "visible" || value == "hidden" || value == "collapse")
            s->visible = value == "visible";
    } else if (name == "display") {
        s->display = value != "none";
    } else if (name == "font-family") {
        // The renderer takes one name: the first of the list whose face is known to be common
        // (a document's own or web font is seldom installed, and its fallback is the list's
        // generic family), else the first.
        std::string chosen;
        size_t start = 0;
        while (start < value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            std::string family = Trim(value.substr(start, comma - start));
            start = comma + 1;
            if (family.size() >= 2 && (family[0] == '\'' || family[0] == '"'))
                family = family.substr(1, family.size() - 2);
            if (family.empty())
                continue;
            if (chosen.empty())
                chosen = family;
            if (IsCommonFace(family)) {
                chosen = family;
                break;
            }
        }
        if (!chosen.empty())
            s->font_family = chosen;
    } else if (name == "font-size") {
        static const std::pair<const char*, double> kNamed[] = {
            {"xx-small", 9}, {"x-small", 10}, {"small", 13}, {"medium", 16},
            {"large", 18},   {"x-large", 24}, {"xx-large", 32}};
        for (const auto& named : kNamed)
            if (value == named.first)
                s->font_size = named.second;
        if (value == "larger")
            s->font_size = parent.font_size * 1.2;
        else if (value == "smaller")
            s->font_size = parent.font_size / 1.2;
        else if (ParseLength(value, &length) && length.value >= 0)
            s->font_size = ResolveLength(length, parent.font_size, parent.font_size);
    } else if (name == "font-weight") {
        double v = 0;
        if (value == "normal") s->font_weight = 400;
        else if (value == "bold") s->font_weight = 700;
        else if (value == "bolder") s->font_weight = std::min(900, parent.font_weight + 300);
        else if (value == "lighter") s->font_weight = std::max(100, parent.font_weight - 300);
        else if (ParseNumber(value, &v) && v >= 1 && v <= 1000) s->font_weight = int(v);
    } else if (name == "font-style") {
        s->italic = value == "italic" || value == "oblique";
    } else if (name == "text-anchor") {
        if (value == "start") s->anchor = 0;
        else if (value == "middle") s->anchor = 1;
        else if (value == "end") s->anchor = 2;
    } else if (name == "clip-path") {
        s->clip_path = value == "none" ? std::string() : value;
    } else if (name == "mask") {
        s->mask = value == "none" ? std::string() : value;
    } else if (name == "filter") {
        s->filter = value == "none" ? std::string() : value;
    } else if (name == "marker" || name == "marker-start" || name == "marker-mid" ||
               name == "marker-end") {
        const std::string url = value == "none" ? std::string() : value;
        if (name == "marker" || name == "marker-start")
            s->marker_start = url;
        if (name == "marker" || name == "marker-mid")
            s->marker_mid = url;
        if (name == "marker" || name == "marker-end")
            s->marker_end = url;
    } else if (name == "stop-color") {
        Color c;
        if (Lower(value) == "currentcolor")
            s->stop_color = s->color;
        else if (ParseColor(value, &c))
            s->stop_color = c;
    } else if (name == "stop-opacity") {
        s->stop_opacity = ParseOpacity(value, s->stop_opacity);
    } else if (name == "overflow") {
        s->overflow = value;
    } else if (name == "paint-order") {
        // The stroke goes first when named before the fill, or named alone before markers.
        const size_t stroke = value.find("stroke"), fill = value.find("fill");
        s->stroke_first = stroke != std::string::npos && (fill == std::string::npos || stroke < fill);
    } else if (name == "font") {
        // The shorthand: its size and family are what drawing needs.
        std::vector<std::string> words;
        std::string word;
        for (char c : value + " ") {
            if (IsSpace(c)) {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        for (size_t i = 0; i < words.size(); ++i) {
            if (ParseLength(words[i].substr(0, words[i].find('/')), &length) &&
                length.unit != Length::NUMBER) {
                s->font_size = ResolveLength(length, parent.font_size, parent.font_size);
                std::string family;
                for (size_t k = i + 1; k < words.size(); ++k)
                    family += (k > i + 1 ? " " : "") + words[k];
                if (!family.empty())
                    ApplyDeclaration("font-family", family, parent, s);
                break;
            }
            if (words[i] == "bold")
                s->font_weight = 700;
            else if (words[i] == "italic" || words[i] == "oblique")
                s->italic = true;
        }
    }
}

void Importer::ComputeStyle(const pugi::xml_node& node, const Style& parent, Style* style)
{
    *style = parent;
    style->ResetUninherited();
    // Presentation attributes, then the sheets' rules by specificity, then the style attribute.
    // font-size first: lengths in em depend on it.
    const pugi::xml_attribute size = node.attribute("font-size");
    if (size)
        ApplyDeclaration("font-size", size.value(), parent, style);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (IsPresentationAttribute(a.name()) && std::strcmp(a.name(), "font-size"))
            ApplyDeclaration(a.name(), a.value(), parent, style);
    for (const StyleRule& rule : m_rules)
        if (Matches(rule.selector, node))
            for (const auto& d : rule.declarations)
                ApplyDeclaration(d.first, d.second, parent, style);
    const pugi::xml_attribute inline_style = node.attribute("style");
    if (inline_style) {
        Declarations declarations;
        ParseDeclarations(inline_style.value(), &declarations);
        for (const auto& d : declarations)
            if (d.first == "font-size")
                ApplyDeclaration(d.first, d.second, parent, style);
        for (const auto& d : declarations)
            if (d.first != "font-size")
                ApplyDeclaration(d.first, d.second, parent, style);
    }
    // currentColor is resolved where it is used, against the element's own color.
}

double Importer::LengthAttribute(const pugi::xml_node& node, const char* name,
                                 double percent_base, double font_size, double fallback) const
{
    const pugi::xml_attribute a = node.attribute(name);
    Length l;
    if (!a || !ParseLength(a.value(), &l))
        return fallback;
    return ResolveLength(l, percent_base, font_size);
}

bool Importer::Count()
{
    if (++m_drawn > m_input.limits.max_drawn) {
        if (!m_refused)
            Fail("more than " + std::to_string(m_input.limits.max_drawn) +
                 " elements to draw (use instances counted)");
        m_refused = true;
        return false;
    }
    return !m_refused && !m_out_of_memory;
}

void Importer::ReportUnsupportedAttributes(const pugi::xml_node& node, const Style& style)
{
    if (!style.filter.empty())
        Unsupported("filter");
    (void)node;
}

void Importer::Children(const pugi::xml_node& node, const Context& context, const Style& style)
{
    for (pugi::xml_node child = node.first_child(); child && !m_refused;
         child = child.next_sibling())
        if (child.type() == pugi::node_element)
            Element(child, context, style);
}

void Importer::Element(const pugi::xml_node& node, const Context& parent,
                       const Style& parent_style)
{
    if (!Count())
        return;
    // Elements of other vocabularies (editors' metadata, XInclude) are not drawn by anyone.
    const char* colon = std::strchr(node.name(), ':');
    if (colon && std::strncmp(node.name(), "svg:", 4) != 0)
        return;
    const char* name = LocalName(node.name());
    static const char* const kSkipped[] = {"defs", "symbol", "clipPath", "mask", "pattern",
                                           "linearGradient", "radialGradient", "style",
                                           "title", "desc", "metadata", "marker", "font",
                                           "font-face", "cursor", "view", "filter", "stop"};
    for (const char* skipped : kSkipped)
        if (!std::strcmp(name, skipped))
            return;
    static const char* const kAnimation[] = {"animate", "set", "animateTransform",
                                             "animateMotion", "animateColor"};
    for (const char* animation : kAnimation)
        if (!std::strcmp(name, animation)) {
            Unsupported("animation");
            return;
        }
    if (!std::strcmp(name, "script")) {
        Unsupported("script");
        return;
    }
    if (!std::strcmp(name, "foreignObject")) {
        Unsupported("foreignObject");
        return;
    }
    if (parent.depth + 1 > m_input.limits.max_depth) {
        Unsupported("nesting too deep");
        return;
    }
    if (!ConditionsHold(node))
        return;
    Style style;
    ComputeStyle(node, parent_style, &style);
    if (!style.display)
        return;
    Context context = parent;
    context.depth = parent.depth + 1;
    Matrix local;
    const pugi::xml_attribute transform = node.attribute("transform");
    if (transform && !ParseTransform(transform.value(), &local)) {
        Unsupported("bad transform");
        return;
    }
    context.ctm = parent.ctm * local;
    ReportUnsupportedAttributes(node, style);
    if (!style.mask.empty()) {
        double factor = 1;
        ClipPtr clip;
        if (MaskAsClip(style.mask, context, &factor, &clip)) {
            style.opacity *= factor;
            if (clip)
                context.PushClip(clip);
            if (!(style.opacity > 0))
                return;
        } else {
            GradientMaskPtr gradient;
            if (!context.mask && MaskAsGradient(style.mask, context, &gradient, &clip)) {
                context.mask = gradient;
                context.PushClip(clip);
            } else {
                Unsupported("mask");
            }
        }
    }

    const bool group = !std::strcmp(name, "g") || !std::strcmp(name, "a") ||
                       !std::strcmp(name, "switch") || !std::strcmp(name, "svg") ||
                       !std::strcmp(name, "use");
    if (group) {
        context.group_opacity *= style.opacity;
        if (!AddClip(node, style, context, nullptr, &context))
            return;
    }
    if (!std::strcmp(name, "g") || !std::strcmp(name, "a")) {
        Children(node, context, style);
    } else if (!std::strcmp(name, "switch")) {
        // The first child whose conditions hold.
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element && ConditionsHold(child)) {
                Element(child, context, style);
                break;
            }
    } else if (!std::strcmp(name, "svg")) {
        const double w = LengthAttribute(node, "width", parent.viewport_w, style.font_size,
                                         parent.viewport_w);
        const double h = LengthAttribute(node, "height", parent.viewport_h, style.font_size,
                                         parent.viewport_h);
        const double x = LengthAttribute(node, "x", parent.viewport_w, style.font_size, 0);
        const double y = LengthAttribute(node, "y", parent.viewport_h, style.font_size, 0);
        context.ctm = context.ctm * Matrix::Translate(x, y);
        NestedSvg(node, context, style, w, h, Attribute(node, "viewBox"),
                  Attribute(node, "preserveAspectRatio"));
    } else if (!std::strcmp(name, "use")) {
        Use(node, context, style);
    } else if (!std::strcmp(name, "text")) {
        Text(node, context, style);
    } else if (!std::strcmp(name, "image")) {
        ImageElement(node, context, style);
    } else if (!std::strcmp(name, "path") || !std::strcmp(name, "rect") ||
               !std::strcmp(name, "circle") || !std::strcmp(name, "ellipse") ||
               !std::strcmp(name, "line") || !std::strcmp(name, "polyline") ||
               !std::strcmp(name, "polygon")) {
        Shape(node, context, style);
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                for (const char* animation : kAnimation)
                    if (HasName(child, animation))
                        Unsupported("animation");
    } else if (!std::strcmp(name, "textPath") || !std::strcmp(name, "tspan")) {
        // Only inside text.
    } else {
        Unsupported(std::string("element ") + name);
    }
}

void Importer::NestedSvg(const pugi::xml_node& node, const Context& context, const Style& style,
                         double w, double h, const std::string& view_box,
                         const std::string& aspect)
{
    if (!(w > 0) || !(h > 0))
        return;
    Context inner = context;
    double vb[4];
    // A nested viewport clips to its rectangle unless overflow says otherwise.
    const bool clips = style.overflow != "visible" && style.overflow != "auto";
    if (clips && context.depth > 1) {
        auto clip = std::make_shared<Clip>();
        Subpath rect;
        rect.closed = true;
        const double corners[4][2] = {{w, 0}, {w, h}, {0, h}, {0, 0}};
        for (const auto& corner : corners) {
            Segment seg;
            seg.x = corner[0];
            seg.y = corner[1];
            rect.segments.push_back(seg);
        }
        clip->path = TransformPath(Path{rect}, context.ctm);
        inner.clips.push_back(clip);
    }
    if (ParseViewBox(view_box, vb)) {
        inner.ctm = context.ctm * ViewBoxMatrix(vb, ParseAspect(aspect), 0, 0, w, h);
        inner.viewport_w = vb[2];
        inner.viewport_h = vb[3];
    } else {
        inner.viewport_w = w;
        inner.viewport_h = h;
    }
    Children(node, inner, style);
}

void Importer::Use(const pugi::xml_node& node, const Context& context, const Style& style)
{
    const std::string href = Href(node);
    const std::string id = HrefId(href);
    if (id.empty()) {
        if (!href.empty())
            Unsupported("external resource");
        return;
    }
    const auto found = m_ids.find(id);
    if (found == m_ids.end()) {
        Unsupported("missing reference");
        return;
    }
    const pugi::xml_node target = found->second;
    // The target may not contain the use itself, directly or through other uses.
    for (pugi::xml_node up = node; up; up = up.parent())
        if (up == target) {
            Unsupported("use cycle");
            return;
        }
    if (m_use_stack.count(target.internal_object()) ||
        context.use_depth >= m_input.limits.max_use_depth) {
        Unsupported("use cycle");
        return;
    }
    Context inner = context;
    inner.use_depth = context.use_depth + 1;
    const double x = LengthAttribute(node, "x", context.viewport_w, style.font_size, 0);
    const double y = LengthAttribute(node, "y", context.viewport_h, style.font_size, 0);
    inner.ctm = context.ctm * Matrix::Translate(x, y);
    m_use_stack.insert(target.internal_object());
    if (HasName(target, "symbol") || HasName(target, "svg")) {
        if (!Count()) {
            m_use_stack.erase(target.internal_object());
            return;
        }
        Style symbol_style;
        ComputeStyle(target, style, &symbol_style);
        if (symbol_style.display) {
            inner.group_opacity *= symbol_style.opacity;
            Matrix own;
            if (HasName(target, "svg") || ParseTransform(Attribute(target, "transform"), &own))
                inner.ctm = inner.ctm * own;
            const double w = LengthAttribute(node, "width", context.viewport_w, style.font_size,
                                             LengthAttribute(target, "width", context.viewport_w,
                                                             style.font_size, context.viewport_w));
            const double h = LengthAttribute(node, "height", context.viewport_h,
                                             style.font_size,
                                             LengthAttribute(target, "height",
                                                             context.viewport_h, style.font_size,
                                                             context.viewport_h));
            if (AddClip(target, symbol_style, inner, nullptr, &inner))
                NestedSvg(target, inner, symbol_style, w, h, Attribute(target, "viewBox"),
                          Attribute(target, "preserveAspectRatio"));
        }
    } else {
        Element(target, inner, style);
    }
    m_use_stack.erase(target.internal_object());
}

bool Importer::ShapeGeometry(const pugi::xml_node& node, const Context& context,
                             const Style& style, Path* path, int* conic, double v[5])
{
    const char* name = LocalName(node.name());
    const double vw = context.viewport_w, vh = context.viewport_h;
    const double diagonal = std::sqrt((vw * vw + vh * vh) / 2);
    const double fs = style.font_size;
    *conic = 0;
    auto line_to = [](Subpath* sub, double x, double y) {
        Segment seg;
        seg.x = x;
        seg.y = y;
        sub->segments.push_back(seg);
    };
    if (!std::strcmp(name, "path")) {
        std::string error;
        const size_t left = m_input.limits.max_segments > m_segments
                                ? m_input.limits.max_segments - m_segments
                                : 0;
        if (!ParsePathData(Attribute(node, "d"), path, left, &error)) {
            if (error == "too many path segments") {
                Fail("more than " + std::to_string(m_input.limits.max_segments) +
                     " path segments");
                m_refused = true;
                return false;
            }
            Unsupported("path data error");
        }
    } else if (!std::strcmp(name, "rect")) {
        const double x = LengthAttribute(node, "x", vw, fs, 0);
        const double y = LengthAttribute(node, "y", vh, fs, 0);
        const double w = LengthAttribute(node, "width", vw, fs, 0);
        const double h = LengthAttribute(node, "height", vh, fs, 0);
        if (!(w > 0) || !(h > 0))
            return false;
        double rx = LengthAttribute(node, "rx", vw, fs, -1);
        double ry = LengthAttribute(node, "ry", vh, fs, -1);
        if (rx < 0 && ry >= 0)
            rx = ry;
        if (ry < 0 && rx >= 0)
            ry = rx;
        rx = std::min(std::max(rx, 0.0), w / 2);
        ry = std::min(std::max(ry, 0.0), h / 2);
        Subpath sub;
        sub.closed = true;
        if (rx > 0 && ry > 0) {
            sub.x0 = x + rx;
            sub.y0 = y;
            auto corner = [&](double cx, double cy, double start) {
                Segment seg;
                seg.kind = Segment::ARC;
                seg.arc.cx = cx;
                seg.arc.cy = cy;
                seg.arc.rx = rx;
                seg.arc.ry = ry;
                seg.arc.theta = start;
                seg.arc.sweep = kPi / 2;
                seg.x = cx + rx * std::cos(start + kPi / 2);
                seg.y = cy + ry * std::sin(start + kPi / 2);
                sub.segments.push_back(seg);
            };
            line_to(&sub, x + w - rx, y);
            corner(x + w - rx, y + ry, -kPi / 2);
            line_to(&sub, x + w, y + h - ry);
            corner(x + w - rx, y + h - ry, 0);
            line_to(&sub, x + rx, y + h);
            corner(x + rx, y + h - ry, kPi / 2);
            line_to(&sub, x, y + ry);
            corner(x + rx, y + ry, kPi);
        } else {
            sub.x0 = x;
            sub.y0 = y;
            line_to(&sub, x + w, y);
            line_to(&sub, x + w, y + h);
            line_to(&sub, x, y + h);
            line_to(&sub, x, y);
        }
        path->push_back(sub);
    } else if (!std::strcmp(name, "circle") || !std::strcmp(name, "ellipse")) {
        const bool circle = !std::strcmp(name, "circle");
        const double cx = LengthAttribute(node, "cx", vw, fs, 0);
        const double cy = LengthAttribute(node, "cy", vh, fs, 0);
        double rx, ry;
        if (circle) {
            rx = ry = LengthAttribute(node, "r", diagonal, fs, 0);
        } else {
            rx = LengthAttribute(node, "rx", vw, fs, -1);
            ry = LengthAttribute(node, "ry", vh, fs, -1);
            if (rx < 0)
                rx = ry;
            if (ry < 0)
                ry = rx;
        }
        if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx * ry))
            return false;
        *conic = rx == ry ? 1 : 2;
        v[0] = cx;
        v[1] = cy;
        v[2] = rx;
        v[3] = ry;
        v[4] = 0;
        // The same geometry as a path, for bounds and clips.
        Subpath sub;
        sub.closed = true;
        sub.x0 = cx + rx;
        sub.y0 = cy;
        for (int q = 0; q < 2; ++q) {
            Segment seg;
            seg.kind = Segment::ARC;
            seg.arc.cx = cx;
            seg.arc.cy = cy;
            seg.arc.rx = rx;
            seg.arc.ry = ry;
            seg.arc.theta = q * kPi;
            seg.arc.sweep = kPi;
            seg.x = q ? cx + rx : cx - rx;
            seg.y = cy;
            sub.segments.push_back(seg);
        }
        path->push_back(sub);
    } else if (!std::strcmp(name, "line")) {
        Subpath sub;
        sub.x0 = LengthAttribute(node, "x1", vw, fs, 0);
        sub.y0 = LengthAttribute(node, "y1", vh, fs, 0);
        line_to(&sub, LengthAttribute(node, "x2", vw, fs, 0), LengthAttribute(node, "y2", vh, fs, 0));
        path->push_back(sub);
    } else {
        // polyline, polygon: an odd last number is dropped, as is everything after an error.
        std::vector<double> numbers;
        const std::string points = Attribute(node, "points");
        Scanner s(points);
        s.SkipSpace();
        double value = 0;
        while (s.Number(&value)) {
            numbers.push_back(value);
            s.SkipCommaSpace();
            if (numbers.size() / 2 > m_input.limits.max_segments)
                break;
        }
        if (numbers.size() < 4)
            return false;
        Subpath sub;
        sub.x0 = numbers[0];
        sub.y0 = numbers[1];
        for (size_t i = 2; i + 1 < numbers.size(); i += 2)
            line_to(&sub, numbers[i], numbers[i + 1]);
        sub.closed = !std::strcmp(name, "polygon");
        path->push_back(sub);
    }
    size_t segments = 0;
    for (const Subpath& sub : *path)
        segments += sub.segments.size() + 1;
    m_segments += segments;
    if (m_segments > m_input.limits.max_segments) {
        Fail("more than " + std::to_string(m_input.limits.max_segments) + " path segments");
        m_refused = true;
        return false;
    }
    return !path->empty();
}

bool Importer::ClipGeometry(const pugi::xml_node& clip_node, const Context& user,
                            const double* bbox, Clip* clip, const char* units)
{
    Style clip_style;
    ComputeStyle(clip_node, Style(), &clip_style);
    Matrix m = user.ctm;
    Matrix own;
    if (ParseTransform(Attribute(clip_node, "transform"), &own))
        m = m * own;
    if (Attribute(clip_node, units) == "objectBoundingBox") {
        if (!bbox)
            return false;
        m = m * Matrix{bbox[2] - bbox[0], 0, 0, bbox[3] - bbox[1], bbox[0], bbox[1]};
    }
    Context context = user;
    context.clips.clear();
    bool any = false;
    // A mask's groups are walked into, their transforms composed; a clip path has none.
    const bool is_mask = std::strcmp(units, "clipPathUnits") != 0;
    std::function<void(const pugi::xml_node&, const Matrix&, const Style&, int)> walk =
        [&](const pugi::xml_node& parent, const Matrix& parent_m, const Style& parent_style,
            int depth) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || !Count())
            continue;
        pugi::xml_node shape = child;
        Matrix child_m = parent_m;
        Matrix t;
        if (ParseTransform(Attribute(child, "transform"), &t))
            child_m = child_m * t;
        Style style;
        ComputeStyle(child, parent_style, &style);
        if (is_mask && HasName(child, "g")) {
            if (style.display && depth < 32)
                walk(child, child_m, style, depth + 1);
            continue;
        }
        if (HasName(child, "use")) {
            const auto found = m_ids.find(HrefId(Href(child)));
            if (found == m_ids.end())
                continue;
            shape = found->second;
            child_m = child_m * Matrix::Translate(LengthAttribute(child, "x", 100, 16, 0),
                                                  LengthAttribute(child, "y", 100, 16, 0));
            if (ParseTransform(Attribute(shape, "transform"), &t))
                child_m = child_m * t;
            Style target_style;
            ComputeStyle(shape, style, &target_style);
            style = target_style;
        }
        // A mask's shapes are its filled ones, under their fill rule.
        const bool mask = std::strcmp(units, "clipPathUnits") != 0;
        if (!style.display || !style.visible || (mask && style.fill.kind == Paint::NONE))
            continue;
        if (HasName(shape, "text")) {
            Unsupported("text in clip path");
            continue;
        }
        Path path;
        int conic = 0;
        double v[5];
        if (!ShapeGeometry(shape, context, style, &path, &conic, v))
            continue;
        clip->evenodd = mask ? style.fill_evenodd : style.clip_evenodd;
        const Path mapped = TransformPath(path, child_m);
        clip->path.insert(clip->path.end(), mapped.begin(), mapped.end());
        any = true;
    }
        };
    walk(clip_node, m, clip_style, 0);
    clip->empty = !any;
    if (!clip_style.clip_path.empty() && HasName(clip_node, "clipPath"))
        Unsupported("clip-path on clipPath");
    return true;
}

bool Importer::GroupBounds(const pugi::xml_node& node, const Context& context,
                           const Style& style, double box[4])
{
    // Measuring is not drawing: the segments met on the way are counted when drawn.
    const size_t segments = m_segments;
    bool any = false;
    if (HasName(node, "use")) {
        AddBounds(node, Matrix(), context, style, context.use_depth, &any, box);
    } else {
        for (pugi::xml_node child = node.first_child(); child && !m_refused;
             child = child.next_sibling())
            if (child.type() == pugi::node_element)
                AddBounds(child, Matrix(), context, style, context.use_depth, &any, box);
    }
    m_segments = segments;
    return any && !m_refused;
}

void Importer::AddBounds(const pugi::xml_node& node, const Matrix& to_group,
                         const Context& context, const Style& parent_style, int use_depth,
                         bool* any, double box[4])
{
    if (!Count() || m_refused)
        return;
    Style style;
    ComputeStyle(node, parent_style, &style);
    if (!style.display)
        return;
    Matrix m = to_group;
    Matrix own;
    if (node.attribute("transform") && ParseTransform(Attribute(node, "transform"), &own))
        m = m * own;
    const char* name = LocalName(node.name());
    if (!std::strcmp(name, "g") || !std::strcmp(name, "a") || !std::strcmp(name, "switch")) {
        for (pugi::xml_node child = node.first_child(); child && !m_refused;
             child = child.next_sibling())
            if (child.type() == pugi::node_element)
                AddBounds(child, m, context, style, use_depth, any, box);
        return;
    }
    if (!std::strcmp(name, "use")) {
        const auto found = m_ids.find(HrefId(Href(node)));
        if (found == m_ids.end() || use_depth >= m_input.limits.max_use_depth ||
            HasName(found->second, "symbol") || HasName(found->second, "svg"))
            return;
        for (pugi::xml_node up = node; up; up = up.parent())
            if (up == found->second)
                return;
        m = m * Matrix::Translate(
                    LengthAttribute(node, "x", context.viewport_w, style.font_size, 0),
                    LengthAttribute(node, "y", context.viewport_h, style.font_size, 0));
        AddBounds(found->second, m, context, style, use_depth + 1, any, box);
        return;
    }
    Path path;
    if (!std::strcmp(name, "image")) {
        const double x = LengthAttribute(node, "x", context.viewport_w, style.font_size, 0);
        const double y = LengthAttribute(node, "y", context.viewport_h, style.font_size, 0);
        const double w = LengthAttribute(node, "width", context.viewport_w, style.font_size, 0);
        const double h = LengthAttribute(node, "height", context.viewport_h, style.font_size, 0);
        if (!(w > 0) || !(h > 0))
            return;
        Subpath rect;
        rect.x0 = x;
        rect.y0 = y;
        const double corners[3][2] = {{x + w, y}, {x + w, y + h}, {x, y + h}};
        for (const auto& c : corners) {
            Segment corner;
            corner.x = c[0];
            corner.y = c[1];
            rect.segments.push_back(corner);
        }
        path.push_back(rect);
    } else if (!std::strcmp(name, "path") || !std::strcmp(name, "rect") ||
               !std::strcmp(name, "circle") || !std::strcmp(name, "ellipse") ||
               !std::strcmp(name, "line") || !std::strcmp(name, "polyline") ||
               !std::strcmp(name, "polygon")) {
        int conic = 0;
        double v[5];
        if (!ShapeGeometry(node, context, style, &path, &conic, v))
            return;
    } else {
        return;
    }
    double b[4];
    if (!PathBounds(TransformPath(path, m), b))
        return;
    if (!*any) {
        std::copy(b, b + 4, box);
        *any = true;
        return;
    }
    box[0] = std::min(box[0], b[0]);
    box[1] = std::min(box[1], b[1]);
    box[2] = std::max(box[2], b[2]);
    box[3] = std::max(box[3], b[3]);
}

bool Importer::AddClip(const pugi::xml_node& node, const Style& style, const Context& context,
                       const double* bbox, Context* out)
{
    (void)node;
    if (style.clip_path.empty())
        return true;
    const std::string id = UrlId(style.clip_path);
    const auto found = m_ids.find(id);
    if (id.empty() || found == m_ids.end() || !HasName(found->second, "clipPath"))
        return true; // a missing clip clips nothing
    double group_box[4];
    if (!bbox && Attribute(found->second, "clipPathUnits") == "objectBoundingBox" &&
        GroupBounds(node, context, style, group_box))
        bbox = group_box;
    auto clip = std::make_shared<Clip>();
    if (!ClipGeometry(found->second, context, bbox, clip.get())) {
        Unsupported("clip-path in bounding-box units on a group");
        return true;
    }
    if (clip->empty)
        return false; // nothing is drawn through an empty clip
    out->PushClip(clip);
    return true;
}

void Importer::CloseCanvas()
{
    if (m_canvas_open)
        m_stream->CanvasEnd();
    m_canvas_open = false;
}

bool Importer::EnsureCanvas(const Context& context)
{
    const ClipPtr clip = context.clips.empty() ? ClipPtr() : context.clips.front();
    if (m_canvas_open && clip == m_canvas_clip && context.group_opacity == m_canvas_opacity)
        return true;
    CloseCanvas();
    KcPlCanvasStyle* canvas = New<KcPlCanvasStyle>();
    if (!canvas)
        return false;
    canvas->SetAntiAliasEdges(true);
    if (context.group_opacity < 1)
        canvas->SetOpacityFactor(context.group_opacity);
    if (clip) {
        KcPlPathFigureList figures;
        if (!Figures(clip->path, true, false, clip->evenodd ? m_evenodd : m_nonzero, &figures))
            return false;
        canvas->SetClipGeometry(figures);
    }
    m_stream->CanvasBegin(canvas);
    m_canvas_open = true;
    m_canvas_clip = clip;
    m_canvas_opacity = context.group_opacity;
    ++m_result->canvases;
    return true;
}

bool Importer::ApplyInnerClip(const Context& context, const Matrix& local, KcPlPathStyle* style)
{
    // The canvas takes the outermost clip; the path style the next one, in the path's own units.
    if (context.clips.size() < 2)
        return true;
    if (context.clips.size() > 2)
        Unsupported("clip-path nested more than two deep");
    Matrix inverse;
    if (!local.Invert(&inverse))
        return false;
    Path mapped = TransformPath(context.clips[1]->path, inverse);
    KcPlPathFigureList figures;
    if (!Figures(mapped, true, false, m_nonzero, &figures))
        return false;
    style->SetClipGeometry(figures);
    return true;
}

KcPlBrush* Importer::Gradient(const pugi::xml_node& start, double opacity, const double* bbox,
                              const Context* viewport, bool luminance, const Matrix* outer)
{
    // Attributes and stops come from the first element of the href chain that has them.
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node n = start; n && chain.size() < 16;) {
        if (std::find(chain.begin(), chain.end(), n) != chain.end())
            break;
        chain.push_back(n);
        const auto found = m_ids.find(HrefId(Href(n)));
        if (found == m_ids.end())
            break;
        n = found->second;
        if (!HasName(n, "linearGradient") && !HasName(n, "radialGradient"))
            break;
    }
    auto attribute = [&](const char* name) -> std::string {
        for (const pugi::xml_node& n : chain)
            if (n.attribute(name))
                return n.attribute(name).value();
        return std::string();
    };
    pugi::xml_node stops_from;
    for (const pugi::xml_node& n : chain) {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && HasName(c, "stop")) {
                stops_from = n;
                break;
            }
        if (stops_from)
            break;
    }
    struct Stop {
        double offset;
        uint8_t r, g, b, a;
    };
    std::vector<Stop> stops;
    if (stops_from) {
        // Stops inherit (colour, and stop properties given as inherit) from where the gradient
        // is defined, not from where it is used.
        Style base;
        ComputeStyleFromRoot(stops_from, &base);
        double last = 0;
        for (pugi::xml_node c = stops_from.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || !HasName(c, "stop"))
                continue;
            Style s;
            ComputeStyle(c, base, &s);
            double offset = ParseOpacity(Attribute(c, "offset"), 0);
            offset = std::max(offset, last);
            last = offset;
            double alpha = s.stop_color.alpha * s.stop_opacity;
            if (luminance) {
                // The luminance of the sRGB values, as masks take it; the colour is unused.
                alpha *= (0.2125 * s.stop_color.r + 0.7154 * s.stop_color.g +
                          0.0721 * s.stop_color.b) / 255;
                s.stop_color.r = s.stop_color.g = s.stop_color.b = 255;
            }
            stops.push_back({offset, s.stop_color.r, s.stop_color.g, s.stop_color.b,
                             static_cast<uint8_t>(std::lround(alpha * 255))});
            if (stops.size() > 4096)
                break;
        }
    }
    if (stops.empty())
        return nullptr; // paints nothing
    const bool user_space = attribute("gradientUnits") == "userSpaceOnUse";
    Matrix m;
    if (!user_space) {
        if (!bbox || !(bbox[2] > bbox[0]) || !(bbox[3] > bbox[1]))
            return nullptr; // a bounding box without area paints nothing
        m = Matrix{bbox[2] - bbox[0], 0, 0, bbox[3] - bbox[1], bbox[0], bbox[1]};
    }
    Matrix gt;
    if (ParseTransform(attribute("gradientTransform"), &gt))
        m = m * gt;
    if (outer)
        m = *outer * m;
    if (stops.size() == 1) {
        KcPlSolidColorBrush* solid = New<KcPlSolidColorBrush>();
        if (solid)
            solid->SetColor(stops[0].r, stops[0].g, stops[0].b,
                            static_cast<uint8_t>(std::lround(stops[0].a * opacity)));
        return solid;
    }
    const double vw = viewport ? viewport->viewport_w : 100;
    const double vh = viewport ? viewport->viewport_h : 100;
    auto coordinate = [&](const char* name, double fallback, double base) {
        const std::string text = attribute(name);
        Length l;
        if (text.empty() || !ParseLength(text, &l))
            return fallback;
        if (!user_space && l.unit == Length::PERCENT)
            return l.value / 100;
        return ResolveLength(l, base, 16);
    };
    const std::string spread = attribute("spreadMethod");
    const KtPlotGradientBrushMethod method =
        spread == "reflect" ? KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT
        : spread == "repeat" ? KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT
                             : KT_PLOT_GRADIENT_BRUSH_METHOD_PAD;
    double nine[9];
    m.ToNine(nine);
    const bool linear = HasName(chain.front(), "linearGradient");
    const double unit = user_space ? 0 : 1; // percentages of the box are fractions
    (void)unit;
    if (linear) {
        KcPlLinearGradientBrush* brush = New<KcPlLinearGradientBrush>();
        if (!brush)
            return nullptr;
        const double p0[2] = {coordinate("x1", 0, vw), coordinate("y1", 0, vh)};
        const double p1[2] = {coordinate("x2", user_space ? vw : 1, vw), coordinate("y2", 0, vh)};
        brush->SetStartPoint(p0);
        brush->SetEndPoint(p1);
        brush->SetSpreadMethod(method);
        brush->SetTransform(nine);
        brush->SetOpacityFactor(opacity);
        brush->OffsetColorsBegin();
        for (const Stop& s : stops)
            brush->OffsetColor(s.offset, s.r, s.g, s.b, s.a);
        brush->OffsetColorsEnd();
        return brush;
    }
    KcPlRadialGradientBrush* brush = New<KcPlRadialGradientBrush>();
    if (!brush)
        return nullptr;
    const double cx = coordinate("cx", user_space ? vw / 2 : 0.5, vw);
    const double cy = coordinate("cy", user_space ? vh / 2 : 0.5, vh);
    const double r = coordinate("r", user_space ? std::sqrt((vw * vw + vh * vh) / 2) / 2 : 0.5,
                                std::sqrt((vw * vw + vh * vh) / 2));
    const double centre[2] = {cx, cy};
    const double focus[2] = {coordinate("fx", cx, vw), coordinate("fy", cy, vh)};
    if (!(r > 0))
        return nullptr;
    brush->SetCenterPoint(centre);
    brush->SetGradientOriginPoint(focus);
    brush->SetMajorRadius(r);
    brush->SetMinorRadius(r);
    brush->SetSpreadMethod(method);
    brush->SetTransform(nine);
    brush->SetOpacityFactor(opacity);
    brush->OffsetColorsBegin();
    for (const Stop& s : stops)
        brush->OffsetColor(s.offset, s.r, s.g, s.b, s.a);
    brush->OffsetColorsEnd();
    return brush;
}

bool Importer::MaskAsGradient(const std::string& reference, const Context& user,
                              GradientMaskPtr* out, ClipPtr* clip)
{
    const auto found = m_ids.find(UrlId(reference));
    if (found == m_ids.end() || !HasName(found->second, "mask") ||
        Attribute(found->second, "maskContentUnits") == "objectBoundingBox")
        return false;
    const pugi::xml_node mask = found->second;
    Style mask_style;
    ComputeStyle(mask, Style(), &mask_style);
    pugi::xml_node shape;
    Style shape_style;
    for (pugi::xml_node c = mask.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        Style style;
        ComputeStyle(c, mask_style, &style);
        if (!style.display)
            continue;
        if (shape)
            return false; // one shape only
        shape = c;
        shape_style = style;
    }
    if (!shape)
        return false;
    static const char* const kShapes[] = {"rect", "circle", "ellipse", "path", "polygon"};
    bool is_shape = false;
    for (const char* name : kShapes)
        is_shape = is_shape || HasName(shape, name);
    if (!is_shape || shape_style.stroke.kind != Paint::NONE || !shape_style.mask.empty() ||
        !shape_style.clip_path.empty() || !shape_style.filter.empty() || !shape_style.visible ||
        shape_style.fill.kind != Paint::URL)
        return false;
    const auto gradient = m_ids.find(shape_style.fill.url);
    if (gradient == m_ids.end() || (!HasName(gradient->second, "linearGradient") &&
                                    !HasName(gradient->second, "radialGradient")))
        return false;
    Matrix own;
    if (shape.attribute("transform") && !ParseTransform(Attribute(shape, "transform"), &own))
        return false;
    Context shape_context = user;
    shape_context.ctm = user.ctm * own;
    Path path;
    int conic = 0;
    double v[5];
    if (!ShapeGeometry(shape, shape_context, shape_style, &path, &conic, v))
        return false;
    auto result = std::make_shared<GradientMask>();
    result->gradient = gradient->second;
    result->to_root = shape_context.ctm;
    result->has_bbox = PathBounds(path, result->bbox);
    result->opacity = shape_style.fill_opacity * shape_style.opacity * mask_style.opacity;
    result->viewport_w = user.viewport_w;
    result->viewport_h = user.viewport_h;
    auto shapes = std::make_shared<Clip>();
    if (!ClipGeometry(mask, user, nullptr, shapes.get(), "maskContentUnits"))
        return false;
    *out = result;
    *clip = shapes;
    return true;
}

KcPlBrush* Importer::MaskBrush(const Context& context, const Matrix& local)
{
    if (!context.mask)
        return nullptr;
    const GradientMask& mask = *context.mask;
    Matrix inverse;
    if (!local.Invert(&inverse))
        return nullptr;
    const Matrix outer = inverse * mask.to_root;
    Context viewport;
    viewport.viewport_w = mask.viewport_w;
    viewport.viewport_h = mask.viewport_h;
    KcPlBrush* brush = Gradient(mask.gradient, mask.opacity, mask.has_bbox ? mask.bbox : nullptr,
                                &viewport, true, &outer);
    if (!brush) {
        // A gradient that paints nothing lets nothing through.
        KcPlSolidColorBrush* none = New<KcPlSolidColorBrush>();
        if (none)
            none->SetColor(255, 255, 255, 0);
        brush = none;
    }
    return brush;
}

bool Importer::MaskAsClip(const std::string& reference, const Context& user, double* opacity,
                          ClipPtr* clip)
{
    const auto found = m_ids.find(UrlId(reference));
    if (found == m_ids.end() || !HasName(found->second, "mask") ||
        Attribute(found->second, "maskContentUnits") == "objectBoundingBox")
        return false;
    const pugi::xml_node mask = found->second;
    Style mask_style;
    ComputeStyle(mask, Style(), &mask_style);
    // Every child a shape filled with one and the same solid colour: the mask is that colour's
    // luminance over the shapes, nothing outside them.
    bool first = true;
    double factor = 0;
    // The shapes, groups walked into (a group's opacity or clip cannot be expressed so).
    std::vector<std::pair<pugi::xml_node, Style>> children;
    std::function<bool(const pugi::xml_node&, const Style&, int)> collect =
        [&](const pugi::xml_node& parent, const Style& parent_style, int depth) {
            for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element)
                    continue;
                Style style;
                ComputeStyle(c, parent_style, &style);
                if (!HasName(c, "g")) {
                    children.emplace_back(c, style);
                    continue;
                }
                if (!style.display)
                    continue;
                if (depth >= 32 || style.opacity < 1 || !style.clip_path.empty() ||
                    !style.mask.empty() || !style.filter.empty() ||
                    !collect(c, style, depth + 1))
                    return false;
            }
            return true;
        };
    if (!collect(mask, mask_style, 0))
        return false;
    for (const auto& entry : children) {
        const pugi::xml_node& c = entry.first;
        static const char* const kShapes[] = {"rect", "circle", "ellipse", "path", "polygon"};
        bool shape = false;
        for (const char* name : kShapes)
            shape = shape || HasName(c, name);
        const Style& style = entry.second;
        if (!style.display)
            continue;
        if (!shape || style.stroke.kind != Paint::NONE || !style.mask.empty() ||
            !style.clip_path.empty() || !style.filter.empty())
            return false;
        Color color = style.fill.color;
        if (style.fill.kind == Paint::CURRENT)
            color = style.color;
        else if (style.fill.kind == Paint::NONE)
            continue;
        else if (style.fill.kind != Paint::COLOR)
            return false;
        // The luminance of the sRGB values, as masks take it.
        const double luminance = (0.2125 * color.r + 0.7154 * color.g + 0.0721 * color.b) / 255;
        const double value = luminance * color.alpha * style.fill_opacity * style.opacity *
                             (style.visible ? 1 : 0);
        if (!first && std::fabs(value - factor) > 1e-3)
            return false;
        factor = value;
        first = false;
    }
    if (first) {
        *opacity = 0; // an empty mask lets nothing through
        *clip = ClipPtr();
        return true;
    }
    auto shapes = std::make_shared<Clip>();
    if (!ClipGeometry(mask, user, nullptr, shapes.get(), "maskContentUnits"))
        return false;
    *opacity = factor * mask_style.opacity;
    *clip = shapes;
    return true;
}

KcPlBrush* Importer::Pattern(const pugi::xml_node& start, double opacity, const double* bbox,
                             const Context& context)
{
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node n = start; n && chain.size() < 16;) {
        if (std::find(chain.begin(), chain.end(), n) != chain.end())
            break;
        chain.push_back(n);
        const auto found = m_ids.find(HrefId(Href(n)));
        if (found == m_ids.end() || !HasName(found->second, "pattern"))
            break;
        n = found->second;
    }
    auto attribute = [&](const char* name) -> std::string {
        for (const pugi::xml_node& n : chain)
            if (n.attribute(name))
                return n.attribute(name).value();
        return std::string();
    };
    pugi::xml_node content;
    for (const pugi::xml_node& n : chain) {
        for (pugi::xml_node c = n.first_child(); c && !content; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                content = n;
        if (content)
            break;
    }
    if (!content)
        return nullptr;
    if (m_use_stack.count(content.internal_object()) ||
        context.use_depth >= m_input.limits.max_use_depth) {
        Unsupported("pattern cycle");
        return nullptr;
    }
    const bool box_units = attribute("patternUnits") != "userSpaceOnUse";
    const bool box_content = attribute("patternContentUnits") == "objectBoundingBox";
    if ((box_units || box_content) && (!bbox || !(bbox[2] > bbox[0]) || !(bbox[3] > bbox[1])))
        return nullptr;
    const double bw = bbox ? bbox[2] - bbox[0] : 0, bh = bbox ? bbox[3] - bbox[1] : 0;
    auto value = [&](const char* name, double along, double offset) {
        Length l;
        if (!ParseLength(attribute(name), &l))
            return box_units ? offset : 0.0;
        if (box_units)
            return offset + (l.unit == Length::PERCENT ? l.value / 100 : l.value) * along;
        return ResolveLength(l, along, 16);
    };
    const double x = value("x", box_units ? bw : context.viewport_w, box_units ? bbox[0] : 0);
    const double y = value("y", box_units ? bh : context.viewport_h, box_units ? bbox[1] : 0);
    const double w = value("width", box_units ? bw : context.viewport_w, 0);
    const double h = value("height", box_units ? bh : context.viewport_h, 0);
    if (!(w > 0) || !(h > 0) || !std::isfinite(w * h))
        return nullptr;
    Matrix content_map;
    double vb[4];
    if (ParseViewBox(attribute("viewBox"), vb))
        content_map = ViewBoxMatrix(vb, ParseAspect(attribute("preserveAspectRatio")), x, y, w, h);
    else if (box_content)
        content_map = Matrix{bw, 0, 0, bh, bbox[0], bbox[1]};
    Matrix pattern_transform;
    ParseTransform(attribute("patternTransform"), &pattern_transform);

    // The tile is a sheet of its own, streamed in the pattern's units.
    KcUAutoRefPtr<KcPlStream> tile_stream(new KcPlStream(0));
    KcPlResource* tile = New<KcPlResource>();
    KcPlGeometryBrush* brush = New<KcPlGeometryBrush>();
    if (tile_stream.IsNull() || !tile || !brush)
        return nullptr;
    KcPlStream* outer = m_stream;
    const bool outer_open = m_canvas_open;
    const ClipPtr outer_clip = m_canvas_clip;
    const double outer_opacity = m_canvas_opacity;
    m_stream = tile_stream.GetPtr();
    m_canvas_open = false;
    m_stream->SetPathStreamStyle(m_nonzero);
    m_stream->Begin();
    Context inner;
    inner.ctm = content_map;
    inner.depth = context.depth + 1;
    inner.use_depth = context.use_depth + 1;
    inner.viewport_w = context.viewport_w;
    inner.viewport_h = context.viewport_h;
    Style content_style;
    ComputeStyle(content, Style(), &content_style);
    m_use_stack.insert(content.internal_object());
    Children(content, inner, content_style);
    m_use_stack.erase(content.internal_object());
    CloseCanvas();
    m_stream->End();
    tile->AddGeometry(tile_stream.GetPtr());
    // Destroying the tile's stream discards the shared style caches; the main stream's paths
    // keep their own references.
    tile_stream.Clear();
    m_stream = outer;
    m_canvas_open = outer_open;
    m_canvas_clip = outer_clip;
    m_canvas_opacity = outer_opacity;
    if (tile->GetGeometry().Empty())
        return nullptr;
    const double origin[2] = {x, y}, size[2] = {w, h};
    brush->SetViewSource(origin, size);
    brush->SetViewDestination(origin, size);
    brush->SetGeometryResource(tile);
    brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
    double nine[9];
    pattern_transform.ToNine(nine);
    brush->SetTransform(nine);
    if (opacity < 1)
        brush->SetOpacityFactor(opacity);
    return brush;
}

KcPlBrush* Importer::MakeBrush(const Paint& paint, double opacity, const Style& style,
                               const double* bbox, bool* none, const Context* context)
{
    *none = false;
    Paint::Kind kind = paint.kind;
    Color color = paint.color;
    if (kind == Paint::URL) {
        const auto found = m_ids.find(paint.url);
        if (found != m_ids.end() && (HasName(found->second, "linearGradient") ||
                                     HasName(found->second, "radialGradient"))) {
            KcPlBrush* brush = Gradient(found->second, opacity, bbox, context);
            *none = !brush;
            return brush;
        }
        if (found != m_ids.end() && HasName(found->second, "pattern")) {
            KcPlBrush* brush =
                context ? Pattern(found->second, opacity, bbox, *context) : nullptr;
            if (!context)
                Unsupported("pattern on text");
            // A pattern that cannot paint (no tile, no content) gives way to the fallback.
            if (brush || paint.fallback == Paint::NONE) {
                *none = !brush;
                return brush;
            }
        }
        kind = paint.fallback;
        color = paint.fallback_color;
    }
    if (kind == Paint::CURRENT) {
        kind = Paint::COLOR;
        color = style.color;
    }
    if (kind != Paint::COLOR) {
        *none = true;
        return nullptr;
    }
    KcPlSolidColorBrush* brush = New<KcPlSolidColorBrush>();
    if (brush)
        brush->SetColor(color.r, color.g, color.b,
                        static_cast<uint8_t>(std::lround(color.alpha * opacity * 255)));
    return brush;
}

KcPlStroke* Importer::MakeStroke(const Style& style, const Context& context, const double* bbox)
{
    if (style.stroke.kind == Paint::NONE || !(style.stroke_width > 0))
        return nullptr;
    bool none = false;
    KcPlBrush* brush =
        MakeBrush(style.stroke, style.stroke_opacity, style, bbox, &none, &context);
    if (!brush)
        return nullptr;
    KcPlStroke* stroke = New<KcPlStroke>();
    if (!stroke)
        return nullptr;
    stroke->SetBrush(brush);
    const double diagonal = std::sqrt((context.viewport_w * context.viewport_w +
                                       context.viewport_h * context.viewport_h) / 2);
    stroke->SetConsistentThickness(style.stroke_width_percent
                                       ? style.stroke_width * diagonal / 100
                                       : style.stroke_width);
    const KtPlotStrokeCap cap = style.linecap == 1   ? KT_PLOT_STROKE_CAP_SQUARE
                                : style.linecap == 2 ? KT_PLOT_STROKE_CAP_ROUND
                                                     : KT_PLOT_STROKE_CAP_FLAT;
    stroke->SetStartCap(cap);
    stroke->SetEndCap(cap);
    stroke->SetDashStartCap(cap);
    stroke->SetDashEndCap(cap);
    stroke->SetJoinStyle(style.linejoin == 1   ? KT_PLOT_STROKE_JOIN_BEVEL
                         : style.linejoin == 2 ? KT_PLOT_STROKE_JOIN_ROUND
                                               : KT_PLOT_STROKE_JOIN_MITER);
    stroke->SetJoinMiterLimit(style.miterlimit);
    if (!style.dasharray.empty()) {
        stroke->DashPatternBegin();
        for (size_t i = 0; i + 1 < style.dasharray.size(); i += 2)
            stroke->DashPatternGapPair(style.dasharray[i], style.dasharray[i + 1]);
        stroke->DashPatternEnd();
        stroke->SetDashOffset(style.dashoffset);
    }
    return stroke;
}

bool Importer::Figures(const Path& path, bool filled, bool stroked,
                       KcPlPathStreamStyle* stream_style, KcPlPathFigureList* figures)
{
    KcPlPathFigureStyle*& open_style = m_figure_styles[0][filled];
    KcPlPathFigureStyle*& closed_style = m_figure_styles[1][filled];
    if (!open_style) {
        open_style = New<KcPlPathFigureStyle>();
        if (open_style)
            open_style->SetIsFilled(filled);
    }
    if (!closed_style) {
        closed_style = New<KcPlPathFigureStyle>();
        if (closed_style) {
            closed_style->SetIsFilled(filled);
            closed_style->SetIsClosed(true);
        }
    }
    if (!open_style || !closed_style)
        return false;
    KcPlGeometryStream g(false);
    g.Begin(stream_style);
    for (const Subpath& sub : path) {
        if (sub.segments.empty())
            continue;
        g.PathFigureBegin(sub.closed ? closed_style : open_style);
        // Each figure opens with a polyline from its start point, so that a figure of one curve
        // still counts (a lone curve has no point complexity of its own).
        enum Run { NONE, LINES, CUBICS, QUADS } run = LINES;
        double point[2] = {sub.x0, sub.y0};
        double cx = sub.x0, cy = sub.y0;
        g.PolyLineSegmentBegin(stroked);
        g.PolyLineSegmentPoint(point);
        auto end_run = [&]() {
            if (run == LINES)
                g.PolyLineSegmentEnd();
            else if (run == CUBICS)
                g.PolyBezierSegmentEnd();
            else if (run == QUADS)
                g.PolyQuadraticBezierSegmentEnd();
            run = NONE;
        };
        auto at = [&](double x, double y) {
            point[0] = x;
            point[1] = y;
            return point;
        };
        for (const Segment& seg : sub.segments) {
            switch (seg.kind) {
            case Segment::LINE:
                if (run != LINES) {
                    end_run();
                    g.PolyLineSegmentBegin(stroked);
                    g.PolyLineSegmentPoint(at(cx, cy));
                    run = LINES;
                }
                g.PolyLineSegmentPoint(at(seg.x, seg.y));
                break;
            case Segment::CUBIC:
                if (run != CUBICS) {
                    end_run();
                    g.PolyBezierSegmentBegin(stroked);
                    g.PolyBezierSegmentPoint(at(cx, cy));
                    run = CUBICS;
                }
                g.PolyBezierSegmentPoint(at(seg.x1, seg.y1));
                g.PolyBezierSegmentPoint(at(seg.x2, seg.y2));
                g.PolyBezierSegmentPoint(at(seg.x, seg.y));
                break;
            case Segment::QUAD:
                if (run != QUADS) {
                    end_run();
                    g.PolyQuadraticBezierSegmentBegin(stroked);
                    g.PolyQuadraticBezierSegmentPoint(at(cx, cy));
                    run = QUADS;
                }
                g.PolyQuadraticBezierSegmentPoint(at(seg.x1, seg.y1));
                g.PolyQuadraticBezierSegmentPoint(at(seg.x, seg.y));
                break;
            case Segment::ARC: {
                end_run();
                KcPlArcSegment* arc = New<KcPlArcSegment>();
                if (!arc)
                    return false;
                const double centre[2] = {seg.arc.cx, seg.arc.cy};
                arc->SetCenterPoint(centre);
                arc->SetMajorRadius(seg.arc.rx);
                arc->SetMinorRadius(seg.arc.ry);
                arc->SetRotationRadian(seg.arc.phi);
                arc->SetStartRadian(seg.arc.theta);
                arc->SetEndRadian(seg.arc.theta + seg.arc.sweep);
                arc->SetSweepDirection(seg.arc.sweep > 0 ? POSITIVE_SWEEP : NEGATIVE_SWEEP);
                arc->SetIsStroked(stroked);
                g.ArcSegment(arc);
                // The next piece starts at the exact end point.
                g.PolyLineSegmentBegin(stroked);
                g.PolyLineSegmentPoint(at(seg.x, seg.y));
                run = LINES;
                break;
            }
            }
            cx = seg.x;
            cy = seg.y;
        }
        end_run();
        g.PathFigureEnd();
    }
    g.End();
    figures->Swap(g.GetPathFigures());
    return !m_out_of_memory;
}

bool Importer::ConicFigure(int conic, const double v[5], bool filled, bool stroked,
                           KcPlPathStreamStyle* stream_style, KcPlPathFigureList* figures)
{
    KcPlPathFigureStyle* style = New<KcPlPathFigureStyle>();
    if (!style)
        return false;
    style->SetIsClosed(true);
    style->SetIsFilled(filled);
    KcPlGeometryStream g(false);
    g.Begin(stream_style);
    g.PathFigureBegin(style);
    const double centre[2] = {v[0], v[1]};
    if (conic == 1) {
        KcPlCircleSegment* circle = New<KcPlCircleSegment>();
        if (!circle)
            return false;
        circle->SetCenterPoint(centre);
        circle->SetRadius(v[2]);
        circle->SetIsStroked(stroked);
        g.CircleSegment(circle);
    } else {
        KcPlEllipseSegment* ellipse = New<KcPlEllipseSegment>();
        if (!ellipse)
            return false;
        ellipse->SetCenterPoint(centre);
        ellipse->SetMajorRadius(v[2]);
        ellipse->SetMinorRadius(v[3]);
        ellipse->SetIsStroked(stroked);
        g.EllipseSegment(ellipse);
    }
    g.PathFigureEnd();
    g.End();
    figures->Swap(g.GetPathFigures());
    return true;
}

void Importer::StreamPath(const Context& context, KcPlPathStyle* style, bool evenodd,
                          const std::function<bool(KcPlPathStreamStyle*, KcPlPathFigureList*)>&
                              build)
{
    KcPlPathStreamStyle* stream_style = evenodd ? m_evenodd : m_nonzero;
    KcPlPathFigureList figures;
    if (!build(stream_style, &figures) || figures.Empty())
        return;
    if (!EnsureCanvas(context))
        return;
    m_stream->SetPathStreamStyle(stream_style);
    m_stream->PathBegin(style);
    m_stream->SetPathFigures(figures);
    m_stream->PathEnd();
    ++m_result->paths;
}

void Importer::Shape(const pugi::xml_node& node, const Context& context, const Style& style)
{
    Path path;
    int conic = 0;
    double v[5];
    if (!ShapeGeometry(node, context, style, &path, &conic, v) || !style.visible)
        return;
    double bbox[4];
    const bool has_box = PathBounds(path, bbox);
    Context inner = context;
    if (!AddClip(node, style, context, has_box ? bbox : nullptr, &inner))
        return;
    bool no_fill = false;
    KcPlBrush* fill = nullptr;
    const bool line = HasName(node, "line");
    if (!line)
        fill = MakeBrush(style.fill, style.fill_opacity, style, has_box ? bbox : nullptr,
                         &no_fill, &context);
    KcPlStroke* stroke = MakeStroke(style, context, has_box ? bbox : nullptr);
    if (fill || stroke)
        ShapePasses(path, conic, v, inner, style, fill, stroke);
    const bool marked = HasName(node, "path") || line || HasName(node, "polyline") ||
                        HasName(node, "polygon");
    if (marked && !m_refused &&
        (!style.marker_start.empty() || !style.marker_mid.empty() || !style.marker_end.empty()))
        Markers(path, inner, style);
}

void Importer::ShapePasses(const Path& path, int conic, const double v[5], const Context& inner,
                           const Style& style, KcPlBrush* fill, KcPlStroke* stroke)
{
    // One path paints the fill and then the stroke; paint-order's stroke first takes two.
    const bool split = style.stroke_first && fill && stroke;
    for (int pass = 0; pass < (split ? 2 : 1); ++pass) {
        KcPlBrush* pass_fill = split ? (pass == 0 ? nullptr : fill) : fill;
        KcPlStroke* pass_stroke = split ? (pass == 0 ? stroke : nullptr) : stroke;
        KcPlPathStyle* path_style = New<KcPlPathStyle>();
        if (!path_style)
            return;
        path_style->SetFill(pass_fill);
        path_style->SetStroke(pass_stroke);
        if (style.opacity < 1)
            path_style->SetOpacityFactor(style.opacity);
        double nine[9];
        inner.ctm.ToNine(nine);
        path_style->SetTransform(nine);
        if (inner.mask)
            path_style->SetOpacityMask(MaskBrush(inner, inner.ctm));
        if (!ApplyInnerClip(inner, inner.ctm, path_style))
            return;
        const bool filled = pass_fill != nullptr;
        const bool stroked = pass_stroke != nullptr;
        StreamPath(inner, path_style, style.fill_evenodd,
                   [&](KcPlPathStreamStyle* stream_style, KcPlPathFigureList* figures) {
                       if (conic)
                           return ConicFigure(conic, v, filled, stroked, stream_style, figures);
                       return Figures(path, filled, stroked, stream_style, figures);
                   });
    }
}

namespace {

// A vertex of a path with the directions of the segments that meet there.
struct Vertex {
    double x = 0, y = 0;
    bool has_in = false, has_out = false;
    double in = 0, out = 0; // radians, in user units
};

double Direction(double dx, double dy, bool* ok)
{
    *ok = dx != 0 || dy != 0;
    return std::atan2(dy, dx);
}

// The directions at the start and end of a segment leaving (x0, y0); false where the segment
// has no length there.
void SegmentDirections(double x0, double y0, const Segment& seg, bool* has_start, double* start,
                       bool* has_end, double* end)
{
    switch (seg.kind) {
    case Segment::LINE:
        *start = *end = Direction(seg.x - x0, seg.y - y0, has_start);
        *has_end = *has_start;
        return;
    case Segment::QUAD:
        *start = Direction(seg.x1 - x0, seg.y1 - y0, has_start);
        if (!*has_start)
            *start = Direction(seg.x - x0, seg.y - y0, has_start);
        *end = Direction(seg.x - seg.x1, seg.y - seg.y1, has_end);
        if (!*has_end)
            *end = Direction(seg.x - x0, seg.y - y0, has_end);
        return;
    case Segment::CUBIC:
        *start = Direction(seg.x1 - x0, seg.y1 - y0, has_start);
        if (!*has_start)
            *start = Direction(seg.x2 - x0, seg.y2 - y0, has_start);
        if (!*has_start)
            *start = Direction(seg.x - x0, seg.y - y0, has_start);
        *end = Direction(seg.x - seg.x2, seg.y - seg.y2, has_end);
        if (!*has_end)
            *end = Direction(seg.x - seg.x1, seg.y - seg.y1, has_end);
        if (!*has_end)
            *end = Direction(seg.x - x0, seg.y - y0, has_end);
        return;
    case Segment::ARC: {
        // The tangent of the rotated ellipse, in the direction of the sweep.
        const Arc& a = seg.arc;
        const double sign = a.sweep < 0 ? -1 : 1;
        const double cp = std::cos(a.phi), sp = std::sin(a.phi);
        auto tangent = [&](double t, bool* ok, double* angle) {
            const double dx = -a.rx * std::sin(t) * sign, dy = a.ry * std::cos(t) * sign;
            *angle = Direction(cp * dx - sp * dy, sp * dx + cp * dy, ok);
        };
        tangent(a.theta, has_start, start);
        tangent(a.theta + a.sweep, has_end, end);
        return;
    }
    }
}

std::vector<Vertex> PathVertices(const Path& path)
{
    std::vector<Vertex> vertices;
    for (const Subpath& sub : path) {
        const size_t first = vertices.size();
        Vertex v;
        v.x = sub.x0;
        v.y = sub.y0;
        vertices.push_back(v);
        double x = sub.x0, y = sub.y0;
        std::vector<Segment> segments = sub.segments;
        if (sub.closed && (x != (segments.empty() ? x : segments.back().x) ||
                           y != (segments.empty() ? y : segments.back().y))) {
            Segment close;
            close.x = sub.x0;
            close.y = sub.y0;
            segments.push_back(close);
        }
        for (const Segment& seg : segments) {
            bool has_start = false, has_end = false;
            double start = 0, end = 0;
            SegmentDirections(x, y, seg, &has_start, &start, &has_end, &end);
            Vertex& from = vertices.back();
            if (has_start) {
                from.has_out = true;
                from.out = start;
            }
            Vertex to;
            to.x = seg.x;
            to.y = seg.y;
            to.has_in = has_end;
            to.in = end;
            vertices.push_back(to);
            x = seg.x;
            y = seg.y;
        }
        // A closed subpath's ends are one vertex, between its last and its first segment.
        if (sub.closed && vertices.size() > first + 1) {
            Vertex& head = vertices[first];
            Vertex& tail = vertices.back();
            head.has_in = tail.has_in;
            head.in = tail.in;
            tail.has_out = head.has_out;
            tail.out = head.out;
        }
    }
    return vertices;
}

// The marker angle at a vertex: the bisector of the directions that meet there.
double VertexAngle(const Vertex& v)
{
    if (v.has_in && v.has_out) {
        double d = v.out - v.in;
        while (d > kPi)
            d -= 2 * kPi;
        while (d < -kPi)
            d += 2 * kPi;
        return v.in + d / 2;
    }
    if (v.has_in)
        return v.in;
    return v.has_out ? v.out : 0;
}

} // namespace

void Importer::ComputeStyleFromRoot(const pugi::xml_node& node, Style* style)
{
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node up = node; up && up.type() == pugi::node_element; up = up.parent())
        chain.push_back(up);
    Style current;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Style next;
        ComputeStyle(*it, current, &next);
        current = next;
    }
    *style = current;
}

void Importer::Markers(const Path& path, const Context& context, const Style& style)
{
    const std::vector<Vertex> vertices = PathVertices(path);
    if (vertices.empty())
        return;
    for (size_t i = 0; i < vertices.size() && !m_refused; ++i) {
        const bool first = i == 0, last = i + 1 == vertices.size();
        const std::string& reference =
            first ? style.marker_start : last ? style.marker_end : style.marker_mid;
        if (!reference.empty())
            Marker(reference, vertices[i].x, vertices[i].y, VertexAngle(vertices[i]), first,
                   context, style);
        // A lone vertex is both the start and the end.
        if (first && last && !style.marker_end.empty())
            Marker(style.marker_end, vertices[i].x, vertices[i].y, VertexAngle(vertices[i]),
                   false, context, style);
    }
}

void Importer::Marker(const std::string& reference, double x, double y, double angle,
                      bool start, const Context& context, const Style& style)
{
    const std::string id = UrlId(reference);
    const auto found = m_ids.find(id);
    if (id.empty() || found == m_ids.end() || !HasName(found->second, "marker")) {
        Unsupported("missing reference");
        return;
    }
    const pugi::xml_node marker = found->second;
    // A marker drawn inside its own content would never end.
    if (m_use_stack.count(marker.internal_object()) ||
        context.use_depth >= m_input.limits.max_use_depth) {
        Unsupported("marker cycle");
        return;
    }
    if (!Count())
        return;
    Style marker_style;
    // display on a marker or around it does not hide it: it is drawn where it is referenced.
    ComputeStyleFromRoot(marker, &marker_style);
    const double vw = context.viewport_w, vh = context.viewport_h;
    const double w = LengthAttribute(marker, "markerWidth", vw, marker_style.font_size, 3);
    const double h = LengthAttribute(marker, "markerHeight", vh, marker_style.font_size, 3);
    if (!(w > 0) || !(h > 0))
        return;
    const std::string orient = Trim(Attribute(marker, "orient"));
    double rotation = 0;
    if (orient == "auto") {
        rotation = angle;
    } else if (orient == "auto-start-reverse") {
        rotation = start ? angle + kPi : angle;
    } else if (!orient.empty()) {
        Scanner scanner(orient);
        double degrees = 0;
        if (scanner.Number(&degrees))
            rotation = degrees * kPi / 180;
    }
    double scale = 1;
    if (Trim(Attribute(marker, "markerUnits")) != "userSpaceOnUse") {
        const double diagonal = std::sqrt((vw * vw + vh * vh) / 2);
        scale = style.stroke_width_percent ? style.stroke_width * diagonal / 100
                                           : style.stroke_width;
    }
    if (!(scale > 0) || !std::isfinite(scale))
        return;
    Matrix content; // marker content units to its viewport
    double vb[4];
    const bool has_view_box = ParseViewBox(Attribute(marker, "viewBox"), vb);
    if (has_view_box)
        content = ViewBoxMatrix(vb, ParseAspect(Attribute(marker, "preserveAspectRatio")), 0, 0,
                                w, h);
    double rx = 0, ry = 0;
    content.Apply(LengthAttribute(marker, "refX", vw, marker_style.font_size, 0),
                  LengthAttribute(marker, "refY", vh, marker_style.font_size, 0), &rx, &ry);
    Context inner = context;
    inner.use_depth = context.use_depth + 1;
    const Matrix viewport = context.ctm * Matrix::Translate(x, y) * Matrix::Rotate(rotation) *
                            Matrix::Scale(scale, scale) * Matrix::Translate(-rx, -ry);
    // The viewport clips unless overflow says otherwise; a clip past the two the stream can
    // hold is left out rather than losing the marker.
    const bool clips =
        marker_style.overflow != "visible" && marker_style.overflow != "auto";
    if (clips && inner.clips.size() < 2) {
        auto clip = std::make_shared<Clip>();
        Subpath rect;
        rect.closed = true;
        const double corners[4][2] = {{w, 0}, {w, h}, {0, h}, {0, 0}};
        for (const auto& corner : corners) {
            Segment seg;
            seg.x = corner[0];
            seg.y = corner[1];
            rect.segments.push_back(seg);
        }
        clip->path = TransformPath(Path{rect}, viewport);
        inner.clips.push_back(clip);
    }
    inner.ctm = viewport * content;
    if (has_view_box) {
        inner.viewport_w = vb[2];
        inner.viewport_h = vb[3];
    } else {
        inner.viewport_w = w;
        inner.viewport_h = h;
    }
    inner.group_opacity *= style.opacity;
    m_use_stack.insert(marker.internal_object());
    Children(marker, inner, marker_style);
    m_use_stack.erase(marker.internal_object());
}

void Importer::Text(const pugi::xml_node& node, const Context& context, const Style& style)
{
    if (!style.visible && !node.first_child())
        return;
    Context inner = context;
    if (!AddClip(node, style, context, nullptr, &inner))
        return;
    // Chunks: a new one at every character given its own x, y, dx or dy; character data runs
    // on. An element's position lists give its characters (its descendants' included) their
    // positions in order, an inner element's lists taking over for its own characters.
    struct Chunk {
        double x = 0, y = 0;
        std::string text;
        Style style;
    };
    struct Lists {
        std::vector<double> values[4]; // x, y, dx, dy
        size_t index = 0;
    };
    std::vector<Chunk> chunks;
    std::vector<Lists> lists;
    double pen_x = 0, pen_y = 0;
    auto read_lists = [&](const pugi::xml_node& n, double fs) {
        static const char* const kNames[4] = {"x", "y", "dx", "dy"};
        Lists l;
        for (int i = 0; i < 4; ++i) {
            std::vector<Length> lengths;
            const pugi::xml_attribute a = n.attribute(kNames[i]);
            if (!a || !ParseLengthList(a.value(), &lengths))
                continue;
            const double base = i % 2 ? context.viewport_h : context.viewport_w;
            for (const Length& length : lengths) {
                l.values[i].push_back(ResolveLength(length, base, fs));
                if (l.values[i].size() >= 65536)
                    break;
            }
        }
        return l;
    };
    // The next character's position, from the innermost list that still has one.
    auto place = [&](const Style& s) {
        bool given = false;
        for (int i = 0; i < 4; ++i)
            for (auto it = lists.rbegin(); it != lists.rend(); ++it)
                if (it->index < it->values[i].size()) {
                    const double v = it->values[i][it->index];
                    if (i == 0)
                        pen_x = v;
                    else if (i == 1)
                        pen_y = v;
                    else if (i == 2)
                        pen_x += v;
                    else
                        pen_y += v;
                    given = true;
                    break;
                }
        for (Lists& l : lists)
            ++l.index;
        if (given || chunks.empty()) {
            if (chunks.empty() || !chunks.back().text.empty()) {
                Chunk c;
                c.style = s;
                chunks.push_back(c);
            }
            chunks.back().x = pen_x;
            chunks.back().y = pen_y;
        }
        if (chunks.back().text.empty())
            chunks.back().style = s;
    };
    std::function<void(const pugi::xml_node&, const Style&, int)> walk =
        [&](const pugi::xml_node& n, const Style& s, int depth) {
            lists.push_back(read_lists(n, s.font_size));
            for (pugi::xml_node child = n.first_child(); child; child = child.next_sibling()) {
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                    // White space collapses to single spaces.
                    for (const char* p = child.value(); *p; ++p) {
                        const char c = IsSpace(*p) ? ' ' : *p;
                        if (c == ' ' && (chunks.empty() || chunks.back().text.empty() ||
                                         chunks.back().text.back() == ' '))
                            continue;
                        // Each character (not each byte of one) takes the next position.
                        // (A stray continuation byte first still opens the line.)
                        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || chunks.empty())
                            place(s);
                        // A chunk placed on its own does not start with a space.
                        if (c == ' ' && chunks.back().text.empty())
                            continue;
                        chunks.back().text.push_back(c);
                    }
                } else if (child.type() == pugi::node_element && depth < 16 && Count()) {
                    if (HasName(child, "tspan")) {
                        Style cs;
                        ComputeStyle(child, s, &cs);
                        if (cs.display)
                            walk(child, cs, depth + 1);
                    } else if (HasName(child, "textPath")) {
                        Unsupported("textPath");
                    } else if (HasName(child, "tref")) {
                        Unsupported("tref");
                    }
                }
            }
            // The characters of this element are done; its parent's lists went on with them.
            lists.pop_back();
        };
    walk(node, style, 0);
    // A text style's clip would be in the flipped line's units: only the canvas clips text.
    if (inner.clips.size() > 1)
        Unsupported("clip-path nested on text");
    for (Chunk& chunk : chunks) {
        while (!chunk.text.empty() && chunk.text.back() == ' ')
            chunk.text.pop_back();
        if (chunk.text.empty() || !chunk.style.visible)
            continue;
        const Style& s = chunk.style;
        bool no_fill = false;
        KcPlBrush* fill = MakeBrush(s.fill, s.fill_opacity, s, nullptr, &no_fill);
        if (!fill)
            continue;
        if (s.stroke.kind != Paint::NONE)
            Unsupported("text stroke");
        if (s.italic)
            Unsupported("italic text");
        KcPlFontStyle* font = New<KcPlFontStyle>();
        KcPlTextStyle* text_style = New<KcPlTextStyle>();
        if (!font || !text_style || !(s.font_size > 0))
            continue;
        font->SetTypeface(KcUWideString::FromUTF8(s.font_family.c_str()));
        font->SetPointSize(static_cast<int>(std::lround(std::min(s.font_size, 1e6))));
        font->SetWeight(static_cast<KtPlotFontStyleWeight>(s.font_weight));
        text_style->SetTextEmHeight(s.font_size * EmHeightPerFontSize(s.font_family));
        text_style->SetFill(fill);
        text_style->SetHorizontalAlignment(
            s.anchor == 1   ? KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER
            : s.anchor == 2 ? KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_RIGHT
                            : KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_LEFT);
        text_style->SetVerticalAlignment(KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BASELINE);
        if (style.opacity < 1)
            text_style->SetOpacityFactor(style.opacity);
        // Text is laid out y up: flipped back at its point.
        const Matrix m = inner.ctm * Matrix::Translate(chunk.x, chunk.y) * Matrix::Scale(1, -1);
        double nine[9];
        m.ToNine(nine);
        text_style->SetTransform(nine);
        if (inner.mask)
            text_style->SetOpacityMask(MaskBrush(inner, m));
        if (!EnsureCanvas(inner))
            return;
        m_stream->TextBegin(font, text_style);
        m_stream->AddText(KcUWideString::FromUTF8(chunk.text.c_str()), nullptr);
        m_stream->TextEnd();
        ++m_result->texts;
    }
}

void Importer::ImageElement(const pugi::xml_node& node, const Context& context,
                            const Style& style)
{
    if (!style.visible)
        return;
    const std::string href = Trim(Href(node));
    std::vector<uint8_t> bytes;
    const size_t max_bytes = m_input.limits.max_bytes;
    if (href.compare(0, 5, "data:") == 0) {
        std::string media;
        if (!DecodeDataUri(href, &bytes, &media)) {
            Unsupported("bad image data");
            return;
        }
        if (media == "image/svg+xml") {
            Unsupported("SVG image");
            return;
        }
    } else {
        // Relative files only: no scheme, no absolute path, no parent directory.
        const bool url = href.find(':') != std::string::npos;
        const bool absolute = !href.empty() && (href[0] == '/' || href[0] == '\\');
        const bool up = href == ".." || href.compare(0, 3, "../") == 0 ||
                        href.find("/../") != std::string::npos ||
                        (href.size() >= 3 && href.compare(href.size() - 3, 3, "/..") == 0);
        if (href.empty() || url || absolute || up || m_base_directory.empty() ||
            !m_input.allow_image_files) {
            Unsupported("external resource");
            return;
        }
        if (!ReadFileBytes(m_base_directory + "/" + href, max_bytes, &bytes)) {
            Unsupported("missing image");
            return;
        }
    }
    Image image;
    std::string error;
    if (!DecodeImage(bytes.data(), bytes.size(), m_input.limits.max_image_pixels, &image,
                     &error)) {
        Unsupported(error == "not a PNG or JPEG image" ? "image format" : "bad image");
        return;
    }
    const double vw = context.viewport_w, vh = context.viewport_h, fs = style.font_size;
    const double x = LengthAttribute(node, "x", vw, fs, 0);
    const double y = LengthAttribute(node, "y", vh, fs, 0);
    const double w = LengthAttribute(node, "width", vw, fs, image.width);
    const double h = LengthAttribute(node, "height", vh, fs, image.height);
    if (!(w > 0) || !(h > 0))
        return;
    const double vb[4] = {0, 0, double(image.width), double(image.height)};
    const Matrix place = ViewBoxMatrix(vb, ParseAspect(Attribute(node, "preserveAspectRatio")),
                                       x, y, w, h);
    const double dest_origin[2] = {place.e, place.f};
    const double dest_size[2] = {image.width * place.a, image.height * place.d};
    KcPlImageBrush* brush = New<KcPlImageBrush>();
    KcUAutoRefPtr<KcOglImageHeader> header(
        new KcOglImageHeader(image.height, image.width, KCOGL_IMAGE_FORMAT_RGBA32));  // rows first
    if (!brush || header.IsNull())
        return;
    brush->SetImageFromMemory(header.GetPtr(), image.rgba.data());
    const int source_origin[2] = {0, 0}, source_size[2] = {image.width, image.height};
    brush->SetViewSource(source_origin, source_size);
    brush->SetViewDestination(dest_origin, dest_size);
    // The brush puts the first row at the top of its rectangle, y up: flipped back here.
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 2 * dest_origin[1] + dest_size[1], 1};
    brush->SetTransform(flip);
    if (style.opacity < 1)
        brush->SetOpacityFactor(style.opacity);
    Context inner = context;
    double bbox[4] = {x, y, x + w, y + h};
    if (!AddClip(node, style, context, bbox, &inner))
        return;
    // The image's own rectangle within the viewport: a met image leaves the rest of the
    // viewport empty (the brush would repeat into it), a sliced one is cut to the viewport.
    const double x0 = std::max(x, dest_origin[0]), y0 = std::max(y, dest_origin[1]);
    const double x1 = std::min(x + w, dest_origin[0] + dest_size[0]);
    const double y1 = std::min(y + h, dest_origin[1] + dest_size[1]);
    if (!(x1 > x0) || !(y1 > y0))
        return;
    Path rect(1);
    rect[0].x0 = x0;
    rect[0].y0 = y0;
    rect[0].closed = true;
    const double corners[4][2] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& corner : corners) {
        Segment seg;
        seg.x = corner[0];
        seg.y = corner[1];
        rect[0].segments.push_back(seg);
    }
    KcPlPathStyle* path_style = New<KcPlPathStyle>();
    if (!path_style)
        return;
    path_style->SetFill(brush);
    double nine[9];
    inner.ctm.ToNine(nine);
    path_style->SetTransform(nine);
    if (inner.mask)
        path_style->SetOpacityMask(MaskBrush(inner, inner.ctm));
    if (!ApplyInnerClip(inner, inner.ctm, path_style))
        return;
    StreamPath(inner, path_style, false,
               [&](KcPlPathStreamStyle* stream_style, KcPlPathFigureList* figures) {
                   return Figures(rect, true, false, stream_style, figures);
               });
}

bool Importer::Run()
{
    if (!m_stream)
        return Fail("no stream given");
    if (!Load() || !CheckTree())
        return false;
    IndexIds();
    CollectStyleSheets();

    Style root_style;
    ComputeStyle(m_root, Style(), &root_style);
    // The paper: width and height (100 % and missing ones from the view box).
    double vb[4] = {0, 0, 0, 0};
    const bool has_view_box = ParseViewBox(Attribute(m_root, "viewBox"), vb);
    auto dimension = [&](const char* name, double from_box) {
        const pugi::xml_attribute a = m_root.attribute(name);
        Length l;
        if (!a || !ParseLength(a.value(), &l) || l.unit == Length::PERCENT)
            return from_box > 0 ? from_box : 100.0;
        return ResolveLength(l, 100, root_style.font_size);
    };
    double width = dimension("width", has_view_box ? vb[2] : 0);
    double height = dimension("height", has_view_box ? vb[3] : 0);
    // One side given and a view box: the other follows the box's aspect.
    if (has_view_box) {
        Length l;
        const bool w_given = m_root.attribute("width") && ParseLength(Attribute(m_root, "width"), &l) && l.unit != Length::PERCENT;
        const bool h_given = m_root.attribute("height") && ParseLength(Attribute(m_root, "height"), &l) && l.unit != Length::PERCENT;
        if (w_given && !h_given)
            height = width * vb[3] / vb[2];
        else if (h_given && !w_given)
            width = height * vb[2] / vb[3];
    }
    const double limit = m_input.limits.max_dimension;
    if (!(width > 0) || !(height > 0))
        return Fail("the document has no area (width or height not above 0)");
    if (!(width <= limit) || !(height <= limit))
        return Fail("the document's size " + std::to_string(width) + " x " +
                    std::to_string(height) + " passes the limit of " + std::to_string(limit) +
                    " pixels a side");
    m_result->width = width;
    m_result->height = height;

    KcPlPaperStyle* paper = New<KcPlPaperStyle>();
    KcPlViewportStyle* viewport = New<KcPlViewportStyle>();
    m_nonzero = New<KcPlPathStreamStyle>();
    m_evenodd = New<KcPlPathStreamStyle>();
    if (!paper || !viewport || !m_nonzero || !m_evenodd)
        return Fail("out of memory");
    m_nonzero->SetFillRule(KT_PLOT_PATH_FILL_RULE_NON_ZERO);
    m_evenodd->SetFillRule(KT_PLOT_PATH_FILL_RULE_EVEN_ODD);
    double size[2] = {width, height};
    paper->SetSize(size);
    paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
    paper->SetVisible(false);
    paper->SetClip(0, 0, width, height);
    m_result->paper = paper;

    Context context;
    context.viewport_w = width;
    context.viewport_h = height;
    if (has_view_box) {
        context.ctm = ViewBoxMatrix(vb, ParseAspect(Attribute(m_root, "preserveAspectRatio")), 0,
                                    0, width, height);
        context.viewport_w = vb[2];
        context.viewport_h = vb[3];
    }
    // Root user units to the paper: the view box's map, then y up.
    const Matrix world = Matrix{1, 0, 0, -1, 0, height} * context.ctm;
    double nine[9];
    world.ToNine(nine);
    viewport->SetWorldTransform(nine);
    context.ctm = Matrix();

    m_stream->SetPathStreamStyle(m_nonzero);
    m_stream->Begin();
    m_stream->ViewportBegin(viewport);
    context.depth = 1;
    context.group_opacity = root_style.opacity;
    ReportUnsupportedAttributes(m_root, root_style);
    if (AddClip(m_root, root_style, context, nullptr, &context))
        Children(m_root, context, root_style);
    CloseCanvas();
    m_stream->ViewportEnd();
    m_stream->End();
    if (m_out_of_memory)
        return Fail("out of memory");
    return !m_refused;
}

} // namespace

} // namespace kcim

bool KcImSvgImport(const KcImSvgInput& input, KcPlStream* stream, KcImSvgResult* result)
{
    if (!result)
        return false;
    *result = KcImSvgResult();
    kcim::Importer importer(input, stream, result);
    return importer.Run();
}
