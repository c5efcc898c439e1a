#include "kcplot/KcPlGeometryStream.h"
#include "KcPlRegistry.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "KcPlSegmentBlock.h"
#include "KcPlStyleCache.h"
#include "kcplot/KcPlConicSegment.h"
#include "kcutil/KcUError.h"

namespace {
constexpr double kColorScale = 255.0;
// A figure above this is completed before the chunks of a split follow it.
constexpr int kFigureComplexityLimit = 50;
// Chunk sizes in coordinates (two per point).
constexpr size_t kPolyLineChunk = 200;
constexpr size_t kPointListChunk = 1000;
// A pending buffer up to this many floats stays allocated between segments (256 KiB); a larger
// one goes back when its segment ends.
constexpr size_t kKeptPendingFloats = size_t(1) << 16;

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
// buffer: without colours in one block (with the figure room asked for), with them as separate
// allocations. Null when memory runs out or the kind has no points.
KcPlSegment* MakeSegment(KcPlSegment::SegmentType kind, bool stroked, const float* coordinates,
                         size_t count, const KcPlGeometryStream::ColorList* colors,
                         KcPlSegmentBlock::Room room = KcPlSegmentBlock::SEGMENT_ONLY)
{
    if (!colors)
        return KcPlSegmentBlock::Make(kind, stroked, coordinates, count, room);
    const KcPlSingleCoords coords{coordinates, count};
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT:
        return new KcPlPointListSegment(stroked, coords, colors);
    case KcPlSegment::POLY_LINE_SEGMENT:
        return new KcPlPolyLineSegment(stroked, coords, colors);
    case KcPlSegment::POLY_TRIANGLE_SEGMENT:
        return new KcPlPolyTriangle(stroked, coords, colors);
    default:
        return nullptr; // the Bezier kinds carry no colours
    }
}

// A segment made without room for its points or colours holds fewer than it was given.
bool IsWhole(const KcPlSegment* segment, size_t count,
             const KcPlGeometryStream::ColorList* colors)
{
    const auto* points = dynamic_cast<const KcPlSegmentOfPoints*>(segment);
    return points && points->GetPoints().GetNum() == count / 2 &&
           (colors == nullptr) == (points->GetColors() == nullptr);
}
} // namespace

void KcPlGeometryStream::Initialise() { KcPlStartComponent(KT_PLOT_COMPONENT_GEOMETRY_STREAM); }

void KcPlGeometryStream::Terminate() { KcPlEndComponent(KT_PLOT_COMPONENT_GEOMETRY_STREAM); }

int KcPlGeometryStream::IsInitialised()
{
    return KcPlIsComponentStarted(KT_PLOT_COMPONENT_GEOMETRY_STREAM);
}

KCPL_ALLOCATION_DEFINE(KcPlGeometryStream)

KcPlGeometryStream::KcPlGeometryStream(bool vertex_colors) : m_vertex_colors(vertex_colors) {}

KcPlGeometryStream::KcPlGeometryStream(const KcPlGeometryStream& other)
    : m_color(other.m_color), m_style(other.m_style), m_flush_chunk(other.m_flush_chunk),
      m_chunk_overlap(other.m_chunk_overlap), m_chunks(other.m_chunks),
      m_figures(other.m_figures), m_open_figure(other.m_open_figure), m_begun(other.m_begun),
      m_in_segment(other.m_in_segment), m_segment_stroked(other.m_segment_stroked),
      m_vertex_colors(other.m_vertex_colors), m_segment_kind(other.m_segment_kind),
      m_error(other.m_error), m_error_call(other.m_error_call)
{
    if (!CopyPendingFrom(other))
        Fail("KcPlGeometryStream(const KcPlGeometryStream&)");
}

// Points without their colours would shift every later colour: when either cannot be copied,
// both are left empty.
bool KcPlGeometryStream::CopyPendingFrom(const KcPlGeometryStream& other)
{
    m_pending_size = 0;
    m_colors.clear();
    bool copied = true;
    if (other.m_pending_size > m_pending_capacity) {
        float* data = KcPlSegmentBlock::NewBuffer(other.m_pending_size);
        if (data) {
            ReleasePending();
            m_pending = data;
            m_pending_capacity = other.m_pending_size;
        } else {
            copied = false;
        }
    }
    if (copied) {
        try {
            m_colors = other.m_colors;
        } catch (const std::bad_alloc&) {
            m_colors.clear();
            copied = false;
        }
    }
    if (copied && other.m_pending_size > 0) {
        std::memcpy(m_pending, other.m_pending, other.m_pending_size * sizeof(float));
        m_pending_size = other.m_pending_size;
    }
    UpdateFastCapacity();
    return copied;
}

void KcPlGeometryStream::ReleasePending()
{
    KcPlSegmentBlock::FreeBuffer(m_pending, m_pending_capacity);
    m_pending = nullptr;
    m_pending_size = 0;
    m_pending_capacity = 0;
    m_fast_capacity = 0;
}

// The fast path may fill the buffer only while no colour goes with each point, and while
// chunking only up to a full chunk.
void KcPlGeometryStream::UpdateFastCapacity()
{
    const bool colors = m_vertex_colors && TakesColors(m_segment_kind);
    m_fast_capacity = colors ? 0 : m_pending_capacity;
    if (m_flush_chunk != 0)
        m_fast_capacity = std::min(m_fast_capacity, FullChunk());
}

// The floats of a full chunk in the buffer: after the first, a chunk starts with the shared
// point when there is one.
size_t KcPlGeometryStream::FullChunk() const
{
    return m_flush_chunk + (m_chunk_overlap && !m_chunks.Empty() ? 2 : 0);
}

// The floats of a buffer that holds any full chunk with its shared point.
size_t KcPlGeometryStream::ChunkBuffer() const { return m_flush_chunk + 2; }

// Whether the open segment is split at its end, by the stream style it sees now.
bool KcPlGeometryStream::SplitsNow(KcPlSegment::SegmentType kind) const
{
    if (kind == KcPlSegment::POINT_LIST_SEGMENT)
        return true;
    return kind == KcPlSegment::POLY_LINE_SEGMENT && m_segment_stroked &&
           (m_style.IsNull() || m_style->GetFillRule() == KT_PLOT_PATH_FILL_RULE_DEFAULT);
}

// A full buffer of one chunk becomes the chunk's segment as it stands, its points where they
// were written, and a fresh buffer takes the next chunk; a larger buffer, kept from a longer
// segment, stays and the chunk is copied out of it. Under a shared boundary the last point
// becomes the next chunk's first. Without memory for the segment, the buffer or the chunk list,
// chunking stops and the buffer keeps growing: the segment's end then builds the rest from it.
void KcPlGeometryStream::FlushChunk()
{
    // The list grows by doubling, so that the push below cannot fail.
    const int chunks = m_chunks.Size();
    const bool room = chunks < m_chunks.Capacity() ||
                      (chunks <= INT_MAX / 2 && m_chunks.Reserve(chunks < 4 ? 4 : 2 * chunks));
    const bool hand_over = m_pending_capacity == ChunkBuffer();
    const size_t size = m_pending_size;
    float* next = room && hand_over ? KcPlSegmentBlock::NewBuffer(ChunkBuffer()) : nullptr;
    KcPlSegment* segment = nullptr;
    if (next)
        segment = KcPlSegmentBlock::Adopt(m_segment_kind, m_segment_stroked, m_pending,
                                          m_pending_capacity, size);
    else if (room && !hand_over)
        segment = MakeSegment(m_segment_kind, m_segment_stroked, m_pending, size, nullptr,
                              KcPlSegmentBlock::WITH_FIGURE);
    if (!segment) {
        KcPlSegmentBlock::FreeBuffer(next, ChunkBuffer());
        m_flush_chunk = 0;
        UpdateFastCapacity();
        return;
    }
    const float* full = m_pending;
    if (next) {
        m_pending = next; // the full buffer is the segment's now
        m_pending_capacity = ChunkBuffer();
    }
    if (m_chunk_overlap) {
        m_pending[0] = full[size - 2];
        m_pending[1] = full[size - 1];
    }
    m_chunks.PushBack(segment);
    m_pending_size = m_chunk_overlap ? 2 : 0;
    UpdateFastCapacity();
}

KcPlGeometryStream& KcPlGeometryStream::operator=(const KcPlGeometryStream& other)
{
    if (this == &other)
        return *this;
    m_color = other.m_color;
    m_style = other.m_style;
    m_error = other.m_error;
    m_error_call = other.m_error_call;
    m_figures = other.m_figures;
    m_open_figure = other.m_open_figure;
    m_begun = other.m_begun;
    m_in_segment = other.m_in_segment;
    m_segment_stroked = other.m_segment_stroked;
    m_vertex_colors = other.m_vertex_colors;
    m_segment_kind = other.m_segment_kind;
    m_flush_chunk = other.m_flush_chunk;
    m_chunk_overlap = other.m_chunk_overlap;
    m_chunks = other.m_chunks; // segments are immutable: sharing them is copying them
    if (!CopyPendingFrom(other)) // left empty when it cannot be copied
        Fail("operator=");
    return *this;
}

// The members release the figures, the style and the colours; an open figure goes with its
// last reference.
KcPlGeometryStream::~KcPlGeometryStream() { ReleasePending(); }

void KcPlGeometryStream::Fail(const char* call)
{
    if (m_error != KT_PLOT_STREAM_OK)
        return;
    m_error = KT_PLOT_STREAM_ERROR_NO_MEMORY;
    m_error_call = call;
    KcUError::Log((std::string("KcPlGeometryStream: out of memory in ") + call).c_str());
}

const char* KcPlGeometryStream::CallName(KcPlSegment::SegmentType kind, const char* step)
{
    static const char* const kNames[][3] = {
        {"PointListSegmentBegin", "PointListSegmentPoint", "PointListSegmentEnd"},
        {"PolyLineSegmentBegin", "PolyLineSegmentPoint", "PolyLineSegmentEnd"},
        {"PolyBezierSegmentBegin", "PolyBezierSegmentPoint", "PolyBezierSegmentEnd"},
        {"PolyQuadraticBezierSegmentBegin", "PolyQuadraticBezierSegmentPoint",
         "PolyQuadraticBezierSegmentEnd"},
        {"PolyTriangleSegmentBegin", "PolyTriangleSegmentPoint", "PolyTriangleSegmentEnd"},
    };
    int row;
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT: row = 0; break;
    case KcPlSegment::POLY_LINE_SEGMENT: row = 1; break;
    case KcPlSegment::POLY_BEZIER_SEGMENT: row = 2; break;
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT: row = 3; break;
    case KcPlSegment::POLY_TRIANGLE_SEGMENT: row = 4; break;
    default: return "a segment call";
    }
    const int column = step[0] == 'B' ? 0 : step[0] == 'P' ? 1 : 2;
    return kNames[row][column];
}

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
    m_open_figure = KcPlSegmentBlock::NewFigure(style);
    if (m_open_figure.IsNull()) {
        Fail("PathFigureBegin");
        return;
    }
    // Without memory for the cache the figure keeps its own style, unshared.
    KcPlCacheManager* cache = KcPlCacheManager::Get();
    if (!cache) {
        Fail("PathFigureBegin");
        return;
    }
    bool refused = false;
    if (KcPlPathFigureStyle* shared = cache->FindOrAddFigureStyle(style, &refused))
        m_open_figure->SetStyle(shared);
    if (refused)
        Fail("PathFigureBegin");
}

void KcPlGeometryStream::PathFigureEnd()
{
    if (!m_begun || m_open_figure.IsNull() || m_in_segment)
        return;
    if (m_open_figure->GetPointComplexity() > 0 && !m_figures.PushBack(m_open_figure.GetPtr()))
        Fail("PathFigureEnd");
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

void KcPlGeometryStream::PointListSegmentEnd() { EndSegment(KcPlSegment::POINT_LIST_SEGMENT); }

void KcPlGeometryStream::PolyLineSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_LINE_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyLineSegmentEnd() { EndSegment(KcPlSegment::POLY_LINE_SEGMENT); }

void KcPlGeometryStream::PolyBezierSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_BEZIER_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyBezierSegmentEnd() { EndSegment(KcPlSegment::POLY_BEZIER_SEGMENT); }

void KcPlGeometryStream::PolyQuadraticBezierSegmentBegin(bool stroked)
{
    BeginSegment(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, stroked);
}

void KcPlGeometryStream::PolyQuadraticBezierSegmentEnd()
{
    EndSegment(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT);
}

void KcPlGeometryStream::PolyTriangleSegmentBegin()
{
    BeginSegment(KcPlSegment::POLY_TRIANGLE_SEGMENT, false);
}

void KcPlGeometryStream::PolyTriangleSegmentEnd()
{
    EndSegment(KcPlSegment::POLY_TRIANGLE_SEGMENT);
}

void KcPlGeometryStream::ArcSegment(KcPlArcSegment* segment) { AddConic(segment, "ArcSegment"); }

void KcPlGeometryStream::CircleSegment(KcPlCircleSegment* segment)
{
    AddConic(segment, "CircleSegment");
}

void KcPlGeometryStream::EllipseSegment(KcPlEllipseSegment* segment)
{
    AddConic(segment, "EllipseSegment");
}

void KcPlGeometryStream::AddConic(KcPlSegment* segment, const char* call)
{
    if (m_open_figure.IsNull())
        return;
    if (!m_open_figure->AddSegment(segment))
        Fail(call);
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
    // Chunks are handed out early only where the split is known and no colours are recorded.
    m_flush_chunk = 0;
    m_chunk_overlap = false;
    if (SplitsNow(kind) && !(m_vertex_colors && TakesColors(kind))) {
        const KcPlPathFigureStyle* style = m_open_figure->GetStyle();
        m_flush_chunk = kind == KcPlSegment::POINT_LIST_SEGMENT ? kPointListChunk : kPolyLineChunk;
        m_chunk_overlap = kind == KcPlSegment::POLY_LINE_SEGMENT &&
                          (!style || style->GetPolyLineConnectRule() ==
                                         KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT);
    }
    UpdateFastCapacity();
}

// The buffer doubles, so growth is amortised; a point is stored whole or not at all.
bool KcPlGeometryStream::GrowPending()
{
    const size_t size = m_pending_size;
    if (size > static_cast<size_t>(-1) / (4 * sizeof(float)))
        return false;
    size_t capacity = size < 32 ? 64 : size * 2;
    // While chunking the buffer grows to one chunk exactly: it is handed over as the chunk's
    // block, which then stays a small pooled one.
    if (m_flush_chunk != 0 && size < ChunkBuffer())
        capacity = ChunkBuffer();
    float* data = KcPlSegmentBlock::NewBuffer(capacity);
    if (!data)
        return false;
    if (size > 0)
        std::memcpy(data, m_pending, size * sizeof(float));
    KcPlSegmentBlock::FreeBuffer(m_pending, m_pending_capacity);
    m_pending = data;
    m_pending_capacity = capacity;
    UpdateFastCapacity();
    return true;
}

// A point that needs room or a colour; SegmentPoint has checked the state.
void KcPlGeometryStream::SegmentPointSlow(KcPlSegment::SegmentType kind, const double* point)
{
    if (m_flush_chunk != 0 && m_pending_size >= FullChunk())
        FlushChunk();
    if (m_pending_capacity - m_pending_size < 2 && !GrowPending()) {
        Fail(CallName(kind, "Point"));
        return;
    }
    m_pending[m_pending_size] = static_cast<float>(point[0]);
    m_pending[m_pending_size + 1] = static_cast<float>(point[1]);
    m_pending_size += 2;
    if (!m_vertex_colors || !TakesColors(kind))
        return;
    const size_t colors = m_colors.size();
    SegmentColor(kind, m_color);
    // A point whose colour could not be kept is dropped, so colours stay aligned with points.
    if (m_colors.size() == colors) {
        m_pending_size -= 2;
        Fail(CallName(kind, "Point"));
    }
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
        Fail(CallName(kind, "End"));
    }
    m_in_segment = false;
    m_segment_kind = KcPlSegment::NO_SEGMENT;
    m_flush_chunk = 0;
    m_chunk_overlap = false;
    m_chunks.Clear();
    if (m_pending_capacity > kKeptPendingFloats)
        ReleasePending();
    m_pending_size = 0;
    UpdateFastCapacity();
    m_colors.clear();
}

void KcPlGeometryStream::BuildSegments(KcPlSegment::SegmentType kind)
{
    const size_t n = m_pending_size;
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
        if (SplitsNow(kind))
            Split(kind, kPolyLineChunk);
        else
            AddWhole(kind, colors);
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
        MakeSegment(kind, m_segment_stroked, m_pending + first, last - first, colors));
    if (!IsWhole(segment.GetPtr(), last - first, colors) ||
        !m_open_figure->AddSegment(segment.GetPtr())) {
        Fail(CallName(kind, "End"));
        return nullptr;
    }
    return segment.GetPtr(); // the figure holds it now
}

// One segment of every point: the chunks handed out early (a stream style given while the
// segment was open can undo the split) are joined again with the buffer.
void KcPlGeometryStream::AddWhole(KcPlSegment::SegmentType kind, const ColorList* colors)
{
    if (m_chunks.Empty()) {
        AddPending(kind, 0, m_pending_size, colors);
        return;
    }
    std::vector<float, KcUMemorySTLAllocSizeOf<float>> all;
    try {
        for (int j = 0; j < m_chunks.Size(); ++j) {
            const KcOglArray2f& points =
                static_cast<const KcPlSegmentOfPoints*>(m_chunks[j])->GetPoints();
            const size_t skip = m_chunk_overlap && j > 0 ? 2 : 0;
            all.insert(all.end(), points.GetData() + skip, points.GetData() + 2 * points.GetNum());
        }
        const size_t skip = m_chunk_overlap ? 2 : 0;
        if (m_pending_size > skip)
            all.insert(all.end(), m_pending + skip, m_pending + m_pending_size);
    } catch (const std::bad_alloc&) {
        Fail(CallName(kind, "End"));
        return;
    }
    KcUAutoRefPtr<KcPlSegment> segment(
        MakeSegment(kind, m_segment_stroked, all.data(), all.size(), colors));
    if (segment.IsNull() || !m_open_figure->AddSegment(segment.GetPtr()))
        Fail(CallName(kind, "End"));
}

// Moves the open figure into the result and opens an empty one with the same style: next when
// given (a figure placed in a chunk's block), else a new one. Without memory for either step
// the open figure stays and takes what follows: geometry left unsplit rather than lost.
void KcPlGeometryStream::CompleteOpenFigure(KcPlPathFigureStyle* style, const char* call,
                                            KcPlPathFigure* next)
{
    KcPlPathFigure* following = next ? next : KcPlSegmentBlock::NewFigure(style);
    // The open figure's reference moves into the result as it is: a split takes a few counted
    // steps a chunk, each of them a locked instruction.
    if (!following || !m_figures.GetVector().PushBack(m_open_figure.GetPtr())) {
        const KcUAutoRefPtr<KcPlPathFigure> unused(following); // gives it back
        Fail(call);
        return;
    }
    m_open_figure.Release();
    m_open_figure = following;
}

void KcPlGeometryStream::Split(KcPlSegment::SegmentType kind, size_t chunk)
{
    // The chunks handed out early come first; the buffer holds the coordinates from `base` of
    // the whole segment on (the shared point before the next chunk included).
    const size_t early = static_cast<size_t>(m_chunks.Size());
    const size_t base = early == 0 ? 0 : early * chunk - (m_chunk_overlap ? 2 : 0);
    const size_t n = base + m_pending_size;
    const size_t chunks = n / chunk + (n % chunk != 0 ? 1 : 0);
    const ColorList* colors = m_vertex_colors ? &m_colors : nullptr;
    if (chunks == 0)
        return;
    if (chunks == 1 && early == 0) {
        AddPending(kind, 0, n, colors);
        return;
    }
    // The figure holds its style by reference; the figures opened here take the same node.
    KcPlPathFigureStyle* style = const_cast<KcPlPathFigureStyle*>(m_open_figure->GetStyle());
    const bool overlap = kind == KcPlSegment::POLY_LINE_SEGMENT &&
                         (!style || style->GetPolyLineConnectRule() ==
                                        KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT);
    const char* call = CallName(kind, "End");
    if (m_open_figure->GetPointComplexity() > kFigureComplexityLimit)
        CompleteOpenFigure(style, call, nullptr);
    ColorList chunk_colors;
    if (colors)
        chunk_colors.reserve(chunk / 2 + 1); // once per split; a shared point makes one more
    // Chunk j: handed out early, or made now from the buffer with room in its block for the
    // figure that will hold it (and, for the last, the figure opened after it). Every chunk has
    // points; one that could not be stored whole is null.
    auto chunk_at = [&](size_t j, KcUAutoRefPtr<KcPlSegment>& segment) -> KcPlSegment* {
        if (j < early)
            return m_chunks[static_cast<int>(j)]; // held there until the segment ends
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
        segment = MakeSegment(kind, m_segment_stroked, m_pending + (first - base), last - first,
                              chunk_list,
                              j + 1 == chunks ? KcPlSegmentBlock::WITH_FIGURES
                                              : KcPlSegmentBlock::WITH_FIGURE);
        if (!IsWhole(segment.GetPtr(), last - first, chunk_list)) {
            segment.Clear();
            Fail(call);
        }
        return segment.GetPtr();
    };
    // Each chunk goes into the open figure, which is then completed; the figure opened after it
    // comes from the next chunk's block, and after the last from the last one's. A chunk that
    // is missing completes no figure, so that no figure of complexity 0 reaches the result.
    // A chunk made here is held by made[j % 2] until the next but one is made.
    KcUAutoRefPtr<KcPlSegment> made[2];
    KcPlSegment* segment = chunk_at(0, made[0]);
    for (size_t j = 0; j < chunks; ++j) {
        KcPlSegment* next = j + 1 < chunks ? chunk_at(j + 1, made[(j + 1) % 2]) : nullptr;
        if (segment) {
            if (m_open_figure->AddSegment(segment)) {
                KcPlPathFigure* following =
                    next ? KcPlSegmentBlock::PlaceFigure(next, style)
                    : j + 1 == chunks ? KcPlSegmentBlock::PlaceOpenFigure(segment, style)
                                      : nullptr;
                CompleteOpenFigure(style, call, following);
            } else {
                Fail(call);
            }
        }
        segment = next;
    }
}
