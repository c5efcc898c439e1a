#include "kcplot/KcPlGeometryStream.h"
#include <algorithm>
#include <cmath>
#include <new>
#include "KcPlStyleCache.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"

namespace {
KcUComponent s_geometry_stream_component;
const char* const kIdent = "kcplot KcPlGeometryStream 1";

constexpr double kColorScale = 255.0;
// A figure above this is completed before the chunks of a split follow it.
constexpr int kFigureComplexityLimit = 50;
// Chunk sizes in coordinates (two per point).
constexpr size_t kPolyLineChunk = 200;
constexpr size_t kPointListChunk = 1000;

// A channel becomes the low eight bits of value * 255 truncated toward zero, so values above 1
// wrap (1.2 -> 306 -> 50) and negative ones take their two's-complement bits (-1 -> 255). The
// reduction goes through fmod, which is exact, so no value reaches an undefined conversion.
// NaN gives 0; so do the infinities, the limit of the large values, whose low eight bits are
// all 0 (every double of magnitude 2^60 and above is a multiple of 256).
unsigned char ChannelToByte(double value)
{
    const double scaled = value * kColorScale;
    if (!std::isfinite(scaled))
        return 0;
    const double wrapped = std::fmod(std::trunc(scaled), 256.0); // an integer in (-256, 256)
    return static_cast<unsigned char>(static_cast<int>(wrapped) & 0xFF);
}

bool TakesColors(KcPlSegment::SegmentType kind)
{
    return kind == KcPlSegment::POINT_LIST_SEGMENT || kind == KcPlSegment::POLY_LINE_SEGMENT ||
           kind == KcPlSegment::POLY_TRIANGLE_SEGMENT;
}

// A point segment of the kind over count coordinates, converted straight from the builder's
// buffer; null when memory runs out or the kind has no points.
KcPlSegment* MakeSegment(KcPlSegment::SegmentType kind, bool stroked, const double* coordinates,
                         size_t count, const KcPlGeometryStream::ColorList* colors)
{
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT:
        return new KcPlPointListSegment(stroked, coordinates, count, colors);
    case KcPlSegment::POLY_LINE_SEGMENT:
        return new KcPlPolyLineSegment(stroked, coordinates, count, colors);
    case KcPlSegment::POLY_BEZIER_SEGMENT:
        return new KcPlPolyBezierSegment(stroked, coordinates, count);
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
        return new KcPlPolyQuadraticBezierSegment(stroked, coordinates, count);
    case KcPlSegment::POLY_TRIANGLE_SEGMENT:
        return new KcPlPolyTriangle(stroked, coordinates, count, colors);
    default:
        return nullptr;
    }
}
} // namespace

void KcPlGeometryStream::Initialise()
{
    if (!s_geometry_stream_component.Initialise("KcPlGeometryStream", kIdent))
        return;
    KcUError::Initialise();
    KcUMemory::Initialise();
}

void KcPlGeometryStream::Terminate()
{
    if (!s_geometry_stream_component.Terminate())
        return;
    KcUMemory::Terminate();
    KcUError::Terminate();
}

int KcPlGeometryStream::IsInitialised() { return s_geometry_stream_component.IsInitialised(); }

KCPL_ALLOCATION_DEFINE(KcPlGeometryStream)

KcPlGeometryStream::KcPlGeometryStream(bool vertex_colors) : m_vertex_colors(vertex_colors) {}

KcPlGeometryStream::KcPlGeometryStream(const KcPlGeometryStream& other)
    : m_color(other.m_color), m_style(other.m_style), m_coordinates(other.m_coordinates),
      m_figures(other.m_figures), m_open_figure(other.m_open_figure), m_begun(other.m_begun),
      m_in_segment(other.m_in_segment), m_segment_stroked(other.m_segment_stroked),
      m_vertex_colors(other.m_vertex_colors), m_segment_kind(other.m_segment_kind)
{
    try {
        m_colors = other.m_colors;
    } catch (const std::bad_alloc&) {
        // Points without their colours would shift every later colour: drop both.
        m_colors.clear();
        m_coordinates.Clear();
    }
    if (m_coordinates.Size() != other.m_coordinates.Size()) {
        m_coordinates.Clear();
        m_colors.clear();
    }
}

KcPlGeometryStream& KcPlGeometryStream::operator=(const KcPlGeometryStream& other)
{
    if (this == &other)
        return *this;
    m_color = other.m_color;
    m_style = other.m_style;
    m_coordinates = other.m_coordinates; // left empty when it cannot be copied
    try {
        m_colors = other.m_colors;
    } catch (const std::bad_alloc&) {
        m_colors.clear();
        m_coordinates.Clear();
    }
    if (m_coordinates.Size() != other.m_coordinates.Size()) {
        m_coordinates.Clear();
        m_colors.clear();
    }
    m_figures = other.m_figures;
    m_open_figure = other.m_open_figure;
    m_begun = other.m_begun;
    m_in_segment = other.m_in_segment;
    m_segment_stroked = other.m_segment_stroked;
    m_vertex_colors = other.m_vertex_colors;
    m_segment_kind = other.m_segment_kind;
    return *this;
}

// The members release the figures, the style and the pending data; an open figure goes with
// its last reference.
KcPlGeometryStream::~KcPlGeometryStream() {}

void KcPlGeometryStream::Begin(KcPlPathStreamStyle* style)
{
    m_style = style;
    if (m_figures.Empty() && m_open_figure.IsNull() && !m_begun && !m_in_segment && style)
        m_begun = true;
}

void KcPlGeometryStream::End()
{
    m_style.Clear();
    if (m_begun && m_open_figure.IsNull())
        m_begun = false;
}

void KcPlGeometryStream::PathFigureBegin(KcPlPathFigureStyle* style)
{
    if (!m_begun || m_open_figure.IsNonNull() || m_in_segment || !style)
        return;
    m_open_figure = new KcPlPathFigure(style);
    if (m_open_figure.IsNull())
        return;
    // Without memory for the cache the figure keeps its own style, unshared.
    if (KcPlCacheManager* cache = KcPlCacheManager::Get())
        if (KcPlPathFigureStyle* shared = cache->FindOrAddFigureStyle(style))
            m_open_figure->SetStyle(shared);
}

void KcPlGeometryStream::PathFigureEnd()
{
    if (!m_begun || m_open_figure.IsNull() || m_in_segment)
        return;
    if (m_open_figure->GetPointComplexity() > 0)
        m_figures.PushBack(m_open_figure.GetPtr());
    m_open_figure.Clear();
}

void KcPlGeometryStream::Color(double red, double green, double blue, double alpha)
{
    if (!m_begun || m_open_figure.IsNull() || !m_in_segment)
        return;
    m_color.Set(ChannelToByte(red), ChannelToByte(green), ChannelToByte(blue),
                ChannelToByte(alpha));
}

void KcPlGeometryStream::PointListSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POINT_LIST_SEGMENT, stroked);
}

void KcPlGeometryStream::PointListSegmentPoint(double* const point)
{
    SegmentPoint(KcPlSegment::POINT_LIST_SEGMENT, point);
}

void KcPlGeometryStream::PointListSegmentEnd() { EndSegment(KcPlSegment::POINT_LIST_SEGMENT); }

void KcPlGeometryStream::PolyLineSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_LINE_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyLineSegmentPoint(double* const point)
{
    SegmentPoint(KcPlSegment::POLY_LINE_SEGMENT, point);
}

void KcPlGeometryStream::PolyLineSegmentEnd() { EndSegment(KcPlSegment::POLY_LINE_SEGMENT); }

void KcPlGeometryStream::PolyBezierSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_BEZIER_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyBezierSegmentPoint(double* const point)
{
    SegmentPoint(KcPlSegment::POLY_BEZIER_SEGMENT, point);
}

void KcPlGeometryStream::PolyBezierSegmentEnd() { EndSegment(KcPlSegment::POLY_BEZIER_SEGMENT); }

void KcPlGeometryStream::PolyQuadraticBezierSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyQuadraticBezierSegmentPoint(double* const point)
{
    SegmentPoint(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, point);
}

void KcPlGeometryStream::PolyQuadraticBezierSegmentEnd()
{
    EndSegment(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT);
}

void KcPlGeometryStream::PolyTriangleSegmentBegin()
{
    BeginSegment(KcPlSegment::POLY_TRIANGLE_SEGMENT, false);
}

void KcPlGeometryStream::PolyTriangleSegmentPoint(double* const point)
{
    SegmentPoint(KcPlSegment::POLY_TRIANGLE_SEGMENT, point);
}

void KcPlGeometryStream::PolyTriangleSegmentEnd()
{
    EndSegment(KcPlSegment::POLY_TRIANGLE_SEGMENT);
}

void KcPlGeometryStream::ArcSegment(KcPlArcSegment* segment) { AddConic(segment); }

void KcPlGeometryStream::CircleSegment(KcPlCircleSegment* segment) { AddConic(segment); }

void KcPlGeometryStream::EllipseSegment(KcPlEllipseSegment* segment) { AddConic(segment); }

void KcPlGeometryStream::AddConic(KcPlSegment* segment)
{
    if (m_open_figure.IsNull())
        return;
    m_open_figure->AddSegment(segment);
}

void KcPlGeometryStream::BeginSegment(KcPlSegment::SegmentType kind, bool stroked)
{
    if (!m_begun || m_open_figure.IsNull() || m_in_segment)
        return;
    if (kind == KcPlSegment::NO_SEGMENT || kind == KcPlSegment::ARC_SEGMENT)
        return;
    m_in_segment = true;
    m_segment_kind = kind;
    m_segment_stroked = stroked;
}

// The hot path: two doubles appended, and with vertex colours one colour; nothing else.
void KcPlGeometryStream::SegmentPoint(KcPlSegment::SegmentType kind, double* const point)
{
    if (!point || !InSegmentOf(kind))
        return;
    // Room for both values first, so that a point is stored whole or not at all; the buffer
    // doubles, so growth is amortised and the two appends below never allocate.
    const size_t size = m_coordinates.Size();
    if (m_coordinates.Capacity() - size < 2) {
        const size_t capacity = size < 32 ? 64 : size * 2;
        if (size > static_cast<size_t>(-1) / 4 || !m_coordinates.Reserve(capacity))
            return;
    }
    m_coordinates.PushBack(point[0]);
    m_coordinates.PushBack(point[1]);
    if (!m_vertex_colors || !TakesColors(kind))
        return;
    const size_t colors = m_colors.size();
    SegmentColor(kind, m_color);
    // A point whose colour could not be kept is dropped, so colours stay aligned with points.
    if (m_colors.size() == colors)
        m_coordinates.Resize(m_coordinates.Size() - 2);
}

void KcPlGeometryStream::SegmentColor(KcPlSegment::SegmentType kind, KcPlColor& color)
{
    if (!m_vertex_colors || !InSegmentOf(kind))
        return;
    try {
        m_colors.push_back(color);
    } catch (const std::bad_alloc&) {
        // The list is unchanged; the caller sees no new colour.
    }
}

void KcPlGeometryStream::EndSegment(KcPlSegment::SegmentType kind)
{
    if (!InSegmentOf(kind))
        return;
    try {
        BuildSegments(kind);
    } catch (const std::bad_alloc&) {
        // A colour list that could not be copied: that segment is dropped, nothing else.
    }
    m_in_segment = false;
    m_segment_kind = KcPlSegment::NO_SEGMENT;
    m_coordinates.Clear();
    m_colors.clear();
}

void KcPlGeometryStream::BuildSegments(KcPlSegment::SegmentType kind)
{
    const size_t n = m_coordinates.Size();
    const ColorList* colors = m_vertex_colors ? &m_colors : nullptr;
    switch (kind) {
    case KcPlSegment::POLY_BEZIER_SEGMENT:
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
        AddPending(kind, 0, n, nullptr);
        break;
    case KcPlSegment::POLY_TRIANGLE_SEGMENT:
        AddPending(kind, 0, n, colors);
        break;
    case KcPlSegment::POLY_LINE_SEGMENT:
        if (m_segment_stroked &&
            (m_style.IsNull() || m_style->GetFillRule() == KT_PLOT_PATH_FILL_RULE_DEFAULT))
            Split(kind, kPolyLineChunk);
        else
            AddPending(kind, 0, n, colors);
        break;
    case KcPlSegment::POINT_LIST_SEGMENT:
        Split(kind, kPointListChunk);
        break;
    default:
        break; // circle and ellipse kinds have no points to build from
    }
}

// Appends a segment over pending coordinates [first, last) to the open figure; returns it, or
// null when it could not be made or kept.
const KcPlSegment* KcPlGeometryStream::AddPending(KcPlSegment::SegmentType kind, size_t first,
                                                  size_t last, const ColorList* colors)
{
    KcUAutoRefPtr<KcPlSegment> segment(
        MakeSegment(kind, m_segment_stroked, m_coordinates.Data() + first, last - first, colors));
    if (segment.IsNull() || !m_open_figure->AddSegment(segment.GetPtr()))
        return nullptr;
    return segment.GetPtr(); // the figure holds it now
}

// Moves the open figure into the result and opens an empty one with the same style. Without
// memory for either step the open figure stays and takes what follows: geometry left unsplit
// rather than lost.
void KcPlGeometryStream::CompleteOpenFigure(KcPlPathFigureStyle* style)
{
    KcUAutoRefPtr<KcPlPathFigure> next(new KcPlPathFigure(style));
    if (next.IsNull() || !m_figures.PushBack(m_open_figure.GetPtr()))
        return;
    m_open_figure = next;
}

void KcPlGeometryStream::Split(KcPlSegment::SegmentType kind, size_t chunk)
{
    const size_t n = m_coordinates.Size();
    const size_t chunks = n / chunk + (n % chunk != 0 ? 1 : 0);
    const ColorList* colors = m_vertex_colors ? &m_colors : nullptr;
    if (chunks == 0)
        return;
    if (chunks == 1) {
        AddPending(kind, 0, n, colors);
        return;
    }
    // The figure holds its style by reference; the figures opened here take the same node.
    KcPlPathFigureStyle* style = const_cast<KcPlPathFigureStyle*>(m_open_figure->GetStyle());
    const bool overlap = kind == KcPlSegment::POLY_LINE_SEGMENT &&
                         (!style || style->GetPolyLineConnectRule() ==
                                        KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT);
    if (m_open_figure->GetPointComplexity() > kFigureComplexityLimit)
        CompleteOpenFigure(style);
    ColorList chunk_colors;
    if (colors)
        chunk_colors.reserve(chunk / 2 + 1); // once per split; a shared point makes one more
    for (size_t j = 0; j < chunks; ++j) {
        size_t first = chunk * j;
        const size_t last = j + 1 == chunks ? n : first + chunk;
        if (overlap && j > 0)
            first -= 2;
        const ColorList* chunk_list = nullptr;
        if (colors) {
            const size_t count = colors->size();
            const auto begin = colors->begin();
            chunk_colors.assign(begin + static_cast<ptrdiff_t>(std::min(first / 2, count)),
                                begin + static_cast<ptrdiff_t>(std::min(last / 2, count)));
            chunk_list = &chunk_colors;
        }
        // Every chunk has points; one without (its points could not be stored) completes no
        // figure, so that no figure of complexity 0 reaches the result.
        const KcPlSegment* segment = AddPending(kind, first, last, chunk_list);
        if (segment && segment->GetPointComplexity() > 0)
            CompleteOpenFigure(style);
    }
}
