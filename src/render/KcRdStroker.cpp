#include "kcplot_render/KcRdStroker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "kcplot/KcPlStroke.h"

// Not on Windows, where GCC does not keep 32-byte vectors aligned on the stack.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define KCRD_VECTOR_KERNEL 1
#else
#define KCRD_VECTOR_KERNEL 0
#endif
#if KCRD_VECTOR_KERNEL && (defined(__x86_64__) || defined(__i386__))
#define KCRD_AVX2_KERNEL 1
#else
#define KCRD_AVX2_KERNEL 0
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
// A miter or bevel join whose edges are within this sine of straight on or of a reversal adds
// nothing: its polygons would be slivers whose area is rounding, kept or dropped by chance.
constexpr double kStraightSine = 1e-6;
// Polygon runs index points with 32 bits; stay where a signed index still reaches.
constexpr size_t kMaxPolygonPoints = size_t(1) << 31;

bool IsFinite(const KcRdPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Grows a vector geometrically so that repeated calls for many runs stay linear.
template <class T>
void ReserveMore(std::vector<T>* v, size_t more)
{
    const size_t need = v->size() + more;
    if (need > v->capacity())
        v->reserve(std::max(need, v->capacity() * 2));
}

// The run without its non-finite points: the input itself when every point is finite.
const KcRdPoint* CleanPoints(const KcRdPoint* points, size_t* count,
                             std::vector<KcRdPoint>* scratch)
{
    if (!points) {
        *count = 0;
        return nullptr;
    }
    size_t i = 0;
    while (i < *count && IsFinite(points[i]))
        ++i;
    if (i == *count)
        return points;
    scratch->assign(points, points + i);
    for (; i < *count; ++i)
        if (IsFinite(points[i]))
            scratch->push_back(points[i]);
    *count = scratch->size();
    return scratch->data();
}

double EffectiveWidth(double width)
{
    return (std::isfinite(width) && width > 0) ? width : KcRdStrokeParams::kHairline;
}

// A usable dash pattern: entries indexed modulo the list, over a cycle of even length.
struct Pattern {
    const double* entries = nullptr;
    size_t size = 0;   // entries in the list
    size_t cycle = 0;  // entries in one period (the list twice when its length is odd)
    double period = 0; // total length of one cycle

    double Entry(size_t i) const { return entries[i % size]; }
};

bool GetPattern(const KcRdStrokeParams& params, Pattern* pattern)
{
    const std::vector<double>& dashes = params.dashes;
    if (dashes.empty())
        return false;
    double total = 0;
    for (double d : dashes) {
        if (!(d >= 0) || !std::isfinite(d))
            return false;
        total += d;
    }
    const bool odd = dashes.size() % 2 != 0;
    pattern->entries = dashes.data();
    pattern->size = dashes.size();
    pattern->cycle = odd ? 2 * dashes.size() : dashes.size();
    pattern->period = odd ? 2 * total : total;
    return pattern->period > 0 && std::isfinite(pattern->period);
}

// One piece in a flat buffer of points.
struct PieceRecord {
    size_t first;
    size_t count;
    bool closed;
    bool run_start;
    bool run_end;
    KcRdPoint direction; // of the run where the piece begins (orients the caps of a dot)
};

// The length of an edge, or 0 when it is too short against its coordinates to have a
// direction (a few dozen units in the last place): such edges are taken as zero-length.
double EdgeLength(const KcRdPoint& a, const KcRdPoint& b, double* scale_out = nullptr)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double scale = std::fabs(a.x) + std::fabs(a.y) + std::fabs(b.x) + std::fabs(b.y);
    if (scale_out)
        *scale_out = scale;
    return len > 1e-14 * scale ? len : 0;
}

bool SamePoint(const KcRdPoint& a, const KcRdPoint& b) { return a.x == b.x && a.y == b.y; }

// Bounds of points, empty until the first point.
struct Bounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty = true;

    void Add(double x, double y)
    {
        if (empty) {
            x0 = x1 = x;
            y0 = y1 = y;
            empty = false;
            return;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    void Add(const Bounds& b)
    {
        if (b.empty)
            return;
        Add(b.x0, b.y0);
        Add(b.x1, b.y1);
    }
};

// Splits a run of finite points into its dashes, into points and records (both cleared first).
// False when the pattern would give too many pieces: the caller draws the run solid.
bool WalkDashes(const KcRdPoint* p, size_t n, bool closed, const Pattern& pattern, double offset,
                std::vector<KcRdPoint>* points, std::vector<PieceRecord>* records)
{
    points->clear();
    records->clear();
    const size_t edges = closed ? n : n - 1;
    double total = 0;
    double magnitude = 0;
    KcRdPoint first_direction = {1, 0};
    size_t last_edge = edges; // the last edge of non-zero length
    for (size_t e = 0; e < edges; ++e) {
        const KcRdPoint& a = p[e];
        const KcRdPoint& b = p[(e + 1) % n];
        magnitude = std::max(magnitude, std::fabs(a.x) + std::fabs(a.y));
        const double len = EdgeLength(a, b);
        if (len > 0) {
            if (last_edge == edges)
                first_direction = {(b.x - a.x) / len, (b.y - a.y) / len};
            last_edge = e;
        }
        total += len;
    }
    // Each period gives at most cycle / 2 dashes, and a partial period one more round.
    const double estimate =
        (total / pattern.period + 1.0) * static_cast<double>(pattern.cycle / 2);
    if (!(estimate <= kMaxDashPieces))
        return false;
    points->reserve(n + 2 * static_cast<size_t>(estimate) + 2);
    records->reserve(static_cast<size_t>(estimate) + 2);
    // Dash ends this close to a vertex are put on it, so that rounding leaves no sliver of an
    // edge (whose direction would be noise) at either side.
    const double snap = 1e-12 * (magnitude + total);

    // Where the run's start lies in the pattern. The end of a non-empty entry belongs to the
    // next one; a zero-length entry at the very position is kept (a dot, or nothing for a gap).
    if (!std::isfinite(offset))
        offset = 0;
    double phase = std::fmod(offset, pattern.period);
    if (phase < 0)
        phase += pattern.period;
    if (!(phase >= 0 && phase < pattern.period))
        phase = 0;
    size_t index = 0;
    for (size_t guard = 0;; ++guard) {
        const double entry = pattern.Entry(index);
        if (guard >= pattern.cycle) {
            index = 0;
            phase = 0;
            break;
        }
        if (phase > entry || (phase == entry && entry > 0)) {
            phase -= entry;
            index = (index + 1) % pattern.cycle;
        } else {
            break;
        }
    }
    double remaining = pattern.Entry(index) - phase;
    bool on = index % 2 == 0;

    auto add = [points](const KcRdPoint& q) {
        const KcRdPoint& last = points->back();
        if (last.x != q.x || last.y != q.y)
            points->push_back(q);
    };
    auto begin = [points, records](const KcRdPoint& at, const KcRdPoint& direction,
                                   bool run_start) {
        records->push_back({points->size(), 0, false, run_start, false, direction});
        points->push_back(at);
    };
    auto end = [points, records, &add](const KcRdPoint& at, bool run_end) {
        add(at);
        PieceRecord& record = records->back();
        record.count = points->size() - record.first;
        record.run_end = run_end;
    };

    if (on)
        begin(p[0], first_direction, true);
    // The bound above holds unless rounding misbehaves; this one holds regardless.
    size_t budget = 2 * static_cast<size_t>(estimate) + 2 * pattern.cycle + 4;
    for (size_t e = 0; e < edges; ++e) {
        const KcRdPoint a = p[e];
        const KcRdPoint b = p[(e + 1) % n];
        const double len = EdgeLength(a, b);
        if (!(len > 0))
            continue;
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const KcRdPoint direction = {dx / len, dy / len};
        double t = 0;
        for (;;) {
            const double left = len - t;
            if (remaining > left + snap) {
                remaining -= left;
                if (on)
                    add(b);
                break;
            }
            if (budget-- == 0)
                return false;
            const bool at_end = remaining >= left - snap;
            t = at_end ? len : t + remaining;
            const double f = t / len;
            const KcRdPoint q = (at_end || f >= 1) ? b : KcRdPoint{a.x + dx * f, a.y + dy * f};
            if (on)
                end(q, at_end && e == last_edge);
            index = (index + 1) % pattern.cycle;
            remaining = pattern.Entry(index);
            on = !on;
            if (on)
                begin(q, direction, false);
        }
    }
    if (on) {
        PieceRecord& last = records->back();
        const double entry = pattern.Entry(index);
        const bool fresh = points->size() - last.first == 1 && !last.run_start && entry > 0 &&
                           entry - remaining <= snap;
        if (fresh) {
            // A dash beginning at the end of the run: nothing of it lies on the run (on a
            // closed run the lap is over; the pattern at the start says what lies beyond).
            points->resize(last.first);
            records->pop_back();
        } else {
            end(closed ? p[0] : p[n - 1], true);
        }
    }

    if (closed) {
        if (!records->empty() && records->front().run_start && records->back().run_end) {
            if (records->size() == 1) {
                // One dash all around: the run itself.
                PieceRecord& only = records->front();
                if (only.count > 1) {
                    const KcRdPoint& a = (*points)[only.first];
                    const KcRdPoint& z = (*points)[only.first + only.count - 1];
                    if (a.x == z.x && a.y == z.y)
                        --only.count;
                }
                only.closed = true;
            } else {
                // The last dash runs on through the closing vertex into the first.
                const PieceRecord head = records->front();
                records->front().count = 0;
                for (size_t i = head.first + 1; i < head.first + head.count; ++i) {
                    const KcRdPoint q = (*points)[i];
                    add(q);
                }
                PieceRecord& last = records->back();
                last.count = points->size() - last.first;
            }
        }
        for (PieceRecord& record : *records) {
            record.run_start = false;
            record.run_end = false;
        }
    }
    return true;
}

// A point as segments store it, two floats; counted runs read either kind.
struct FloatPoint {
    float x, y;
};

// The bounds of a run's points, whether all are finite, and its shortest edge, squared.
struct RunScan {
    double x0, y0, x1, y1;
    bool finite;
    double least;
};

template <class P>
void ScanPortable(const P* p, size_t n, RunScan* scan)
{
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    // x * 0 is NaN for an infinity or a NaN, else 0.
    double finite = double(p[0].x) * 0 + double(p[0].y) * 0;
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < n; ++i) {
        const double x = p[i].x, y = p[i].y;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
        finite += x * 0 + y * 0;
        const double dx = x - double(p[i - 1].x), dy = y - double(p[i - 1].y);
        least = std::min(least, dx * dx + dy * dy);
    }
    *scan = {x0, y0, x1, y1, finite == 0, least};
}

// Joins are counted this many vertices at a time, in groups of four.
constexpr size_t kJoinBlock = 256;

// Which joins of a block must be built: bit j of word[w] for vertex 64 w + j of the block.
struct JoinFlags {
    uint64_t word[kJoinBlock / 64];
    bool short_edge; // an edge of the block is shorter than JoinTests::shortest
};

// The index of the lowest set bit of a non-zero mask.
inline unsigned LowestBit(uint64_t mask)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(mask));
#else
    unsigned i = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++i;
    }
    return i;
#endif
}

// The thresholds a join is counted against; see Stroker::CountPiece.
struct JoinTests {
    bool miter;
    double above;          // the unit dot product at the miter limit
    double sine_low, sine_high; // squared sines bounding straight on, with a margin
    double inner_long;     // squared length beyond which an edge has no inner bevel
    double flat_reach, sine_reach;
    double shortest;       // squared length below which an edge is not counted in blocks
};

// Counts the joins at the vertices first..last-1 of a run whose every edge has a direction
// (consecutive points differ), flagging in rare those that must be built: too close to call, or
// near enough to the bounds reached to widen them. Plain arithmetic and comparisons, no
// branches, so that the compiler can vectorise it.
template <class P>
void CountJoinsPortable(const P* p, size_t first, size_t last, const JoinTests& t,
                const Bounds& reached, JoinFlags* rare, size_t* triangles, size_t* points)
{
    for (uint64_t& word : rare->word)
        word = 0;
    bool short_edge = false;
    // Copied out, so that the stores to rare (which may alias anything) reload nothing.
    const bool miter = t.miter, upper = t.above >= 0, lower = t.above < 0;
    const double above2 = t.above * t.above;
    // Within this of above2 * |e0|^2 |e1|^2 the squared dot product is too close to call.
    const double band = 4e-9 * std::fabs(t.above) + 1e-17;
    const double sine_low = t.sine_low, sine_high = t.sine_high, inner_long = t.inner_long;
    const double flat = t.flat_reach, diagonal = t.flat_reach * 1.4142136;
    const double sine_reach = t.sine_reach;
    const double x0 = reached.x0, x1 = reached.x1, y0 = reached.y0, y1 = reached.y1;
    size_t tri = 0, pts = 0;
    for (size_t i = first; i < last; ++i) {
        const double px = p[i].x, py = p[i].y;
        const double e0x = px - double(p[i - 1].x), e0y = py - double(p[i - 1].y);
        const double e1x = double(p[i + 1].x) - px, e1y = double(p[i + 1].y) - py;
        const double l0 = e0x * e0x + e0y * e0y, l1 = e1x * e1x + e1y * e1y;
        short_edge |= (l0 < t.shortest) | (l1 < t.shortest);
        const double cross = e0x * e1y - e0y * e1x;
        const double dot = e0x * e1x + e0y * e1y;
        const double norms2 = l0 * l1;
        const double dot2 = dot * dot;
        const double cross2 = cross * cross;
        const double over_by = dot2 - above2 * norms2;
        // dot > above |e0| |e1|, compared squared.
        const bool over = (upper & (dot > 0) & (over_by > 0)) |
                          (lower & ((dot >= 0) | (over_by < 0)));
        // Straight on (or reversed) within the sine adds no join.
        const bool turns = cross2 >= sine_low * norms2;
        const bool tip = miter & over & turns;
        const bool odd = turns & ((cross2 <= sine_high * norms2) |
                                  (miter & (std::fabs(over_by) <= band * norms2)) |
                                  (std::max(l0, l1) < inner_long));
        // How far the vertex's polygons reach: half the width, h sqrt(2) for a miter of
        // cos >= 0, else 2 h |e0| |e1| / |cross| (2 h / sin, which h sqrt(2 / (1 + cos)) never
        // exceeds, and which is at least 2 h), compared squared.
        const double gap = std::min(std::min(x1 - px, px - x0), std::min(y1 - py, py - y0));
        const bool near = (gap <= flat) |
                          (tip & ((gap <= diagonal) |
                                  ((dot < 0) & (gap * gap * cross2 <= sine_reach * norms2))));
        const bool flagged = odd | near;
        if (flagged) {
            const size_t k = i - first;
            rare->word[k / 64] |= uint64_t(1) << (k % 64);
        }
        const size_t counted = size_t(!flagged);
        tri += counted * (size_t(turns) + size_t(tip));
        pts += counted * (3 * size_t(turns) + size_t(tip));
    }
    *triangles += tri;
    *points += pts;
    rare->short_edge = short_edge;
}


#if KCRD_VECTOR_KERNEL
// The same kernel four vertices at a time, in GCC/Clang vector types: the very operations of
// CountJoinsPortable in the same order (contraction into fused multiply-adds is off for this
// file), so every lane decides as the portable kernel does, whatever the instruction set.
// Every function taking or returning these is inlined: no calling convention is involved.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double V4d __attribute__((vector_size(32)));
typedef long long V4i __attribute__((vector_size(32)));

__attribute__((always_inline)) inline V4d Load4(const double* p)
{
    V4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline V4d Splat(double d) { return V4d{d, d, d, d}; }
__attribute__((always_inline)) inline V4d Min4(V4d a, V4d b) { return a < b ? a : b; }
__attribute__((always_inline)) inline V4d Max4(V4d a, V4d b) { return a > b ? a : b; }
__attribute__((always_inline)) inline V4d Abs4(V4d a)
{
    V4i bits;
    __builtin_memcpy(&bits, &a, sizeof bits);
    bits &= V4i{0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                0x7fffffffffffffffLL};
    __builtin_memcpy(&a, &bits, sizeof a);
    return a;
}

// The vertices of a block, their coordinates apart: x[k], y[k] hold the point before the block's
// k-th vertex, so that vertex k reads k, k + 1 and k + 2.
struct JoinBlock {
    double x[kJoinBlock + 6];
    double y[kJoinBlock + 6];
};

// Fills the block with the points first - 1 .. last (last - first vertices), padded to whole
// groups of four by repeating the last point (the padded lanes are not counted).
template <class P>
__attribute__((always_inline)) inline size_t FillBlock(const P* p, size_t first, size_t last,
                                                       JoinBlock* block)
{
    const size_t m = last - first;
    const size_t padded = (m + 3) & ~size_t(3);
    const P* q = p + first - 1;
    for (size_t k = 0; k < m + 2; ++k) {
        block->x[k] = q[k].x;
        block->y[k] = q[k].y;
    }
    for (size_t k = m + 2; k < padded + 2; ++k) {
        block->x[k] = q[m + 1].x;
        block->y[k] = q[m + 1].y;
    }
    return padded;
}

// The thresholds of JoinTests in every lane, and the bounds reached.
struct JoinConstants {
    V4d above2, band, sine_low, sine_high, inner_long, flat, diagonal, sine_reach;
    V4d x0, x1, y0, y1, shortest;
};

// Negated counts: comparisons give -1 for true. A vertex's join is a turn (one polygon) and,
// past the miter's limit, a tip (its second triangle and fourth point).
struct JoinSums {
    V4i short_edge, turns, tips;
};



// Vertices k .. k + 3 of the block, those of the lanes in valid; the flagged ones set their
// bits of bit in flags. The join style and the sign of the miter's dot product are the same for
// a whole run, so each has a loop of its own.
template <bool kMiter, bool kUpper>
__attribute__((always_inline)) inline void JoinGroup(const JoinBlock& block, size_t k, V4i valid,
                                                     V4i bit, const JoinConstants& c,
                                                     JoinSums* sums, V4i* flags)
{
    const V4d zero = Splat(0);
    const V4d ax = Load4(block.x + k), ay = Load4(block.y + k);
    const V4d px = Load4(block.x + k + 1), py = Load4(block.y + k + 1);
    const V4d bx = Load4(block.x + k + 2), by = Load4(block.y + k + 2);
    const V4d e0x = px - ax, e0y = py - ay;
    const V4d e1x = bx - px, e1y = by - py;
    const V4d l0 = e0x * e0x + e0y * e0y, l1 = e1x * e1x + e1y * e1y;
    // Each vertex's second edge; the block's first edge is tested apart.
    sums->short_edge |= (l1 < c.shortest) & valid;
    const V4d cross = e0x * e1y - e0y * e1x;
    const V4d dot = e0x * e1x + e0y * e1y;
    const V4d norms2 = l0 * l1;
    const V4d cross2 = cross * cross;
    const V4i turns = cross2 >= c.sine_low * norms2;
    V4i odd = (cross2 <= c.sine_high * norms2) | (Max4(l0, l1) < c.inner_long);
    const V4d gap = Min4(Min4(c.x1 - px, px - c.x0), Min4(c.y1 - py, py - c.y0));
    V4i near = gap <= c.flat;
    V4i tip = {0, 0, 0, 0};
    if (kMiter) {
        const V4d over_by = dot * dot - c.above2 * norms2;
        const V4i over = kUpper ? ((dot > zero) & (over_by > zero))
                                : ((dot >= zero) | (over_by < zero));
        tip = over & turns;
        odd |= Abs4(over_by) <= c.band * norms2;
        near |= tip & ((gap <= c.diagonal) |
                       ((dot < zero) & (gap * gap * cross2 <= c.sine_reach * norms2)));
    }
    // The flagged vertices are built instead of counted.
    const V4i flagged = ((turns & odd) | near) & valid;
    *flags |= flagged & bit;
    const V4i counted = ~flagged & valid;
    sums->turns += turns & counted;
    sums->tips += tip & counted;
}

// Flags are gathered in the lanes' bits, 16 groups to a word, and folded once a word.
template <bool kMiter, bool kUpper>
__attribute__((always_inline)) inline void JoinLoop(const JoinBlock& block, size_t m,
                                                    const JoinConstants& c, JoinSums* sums,
                                                    JoinFlags* rare)
{
    const V4i all = {-1, -1, -1, -1};
    for (size_t w = 0; w < kJoinBlock / 64; ++w) {
        const size_t end = std::min(m, 64 * w + 64);
        V4i flags = {0, 0, 0, 0};
        V4i bit = {1, 2, 4, 8};
        size_t k = 64 * w;
        for (; k + 4 <= end; k += 4) {
            JoinGroup<kMiter, kUpper>(block, k, all, bit, c, sums, &flags);
            bit <<= 4;
        }
        // Lanes past the block's end count nothing and are not flagged.
        if (k < end) {
            const size_t r = end - k;
            JoinGroup<kMiter, kUpper>(block, k, V4i{-1, r > 1 ? -1 : 0, r > 2 ? -1 : 0, 0},
                                      bit, c, sums, &flags);
        }
        rare->word[w] = uint64_t(flags[0] | flags[1] | flags[2] | flags[3]);
    }
}

__attribute__((always_inline)) inline void CountJoinsBlock(const JoinBlock& block, size_t m,
                                                           const JoinTests& t,
                                                           const Bounds& reached,
                                                           JoinFlags* rare,
                                                           size_t* triangles, size_t* points)
{
    const JoinConstants c = {Splat(t.above * t.above),
                             Splat(4e-9 * std::fabs(t.above) + 1e-17),
                             Splat(t.sine_low),
                             Splat(t.sine_high),
                             Splat(t.inner_long),
                             Splat(t.flat_reach),
                             Splat(t.flat_reach * 1.4142136),
                             Splat(t.sine_reach),
                             Splat(reached.x0),
                             Splat(reached.x1),
                             Splat(reached.y0),
                             Splat(reached.y1),
                             Splat(t.shortest)};
    JoinSums sums = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    if (!t.miter)
        JoinLoop<false, false>(block, m, c, &sums, rare);
    else if (t.above >= 0)
        JoinLoop<true, true>(block, m, c, &sums, rare);
    else
        JoinLoop<true, false>(block, m, c, &sums, rare);
    const size_t turns = size_t(-(sums.turns[0] + sums.turns[1] + sums.turns[2] + sums.turns[3]));
    const size_t tips = size_t(-(sums.tips[0] + sums.tips[1] + sums.tips[2] + sums.tips[3]));
    *triangles += turns + tips;
    *points += 3 * turns + tips;
    const double dx = block.x[1] - block.x[0], dy = block.y[1] - block.y[0];
    const V4i& short_edge = sums.short_edge;
    rare->short_edge = m > 0 && ((short_edge[0] | short_edge[1] | short_edge[2] |
                                  short_edge[3]) != 0 || dx * dx + dy * dy < t.shortest);
}

// Two points as {x0, y0, x1, y1}.
__attribute__((always_inline)) inline V4d LoadPair(const KcRdPoint* p) { return Load4(&p->x); }

// ScanPortable two points at a time: the same minima, maxima and finiteness. The shortest edge
// is left to the join kernels (as infinity here), which see every edge's squared length anyway.
template <class P>
__attribute__((always_inline)) inline void ScanVector(const P* p, size_t n, RunScan* scan)
{
    if (n < 3) {
        ScanPortable(p, n, scan);
        return;
    }
    const V4d first = {double(p[0].x), double(p[0].y), double(p[0].x), double(p[0].y)};
    V4d low = first, high = first, zeros = first * 0;
    size_t i = 1;
    for (; i + 1 < n; i += 2) {
        const V4d a = LoadPair(p + i);
        low = a < low ? a : low;
        high = a > high ? a : high;
        zeros += a * 0;
    }
    double x0 = std::min(low[0], low[2]), y0 = std::min(low[1], low[3]);
    double x1 = std::max(high[0], high[2]), y1 = std::max(high[1], high[3]);
    double finite = zeros[0] + zeros[1] + zeros[2] + zeros[3];
    for (; i < n; ++i) {
        const double x = p[i].x, y = p[i].y;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
        finite += x * 0 + y * 0;
    }
    *scan = {x0, y0, x1, y1, finite == 0, std::numeric_limits<double>::infinity()};
}

// Single-precision points four at a time, in single precision: widening is exact and keeps
// order, so the minima, maxima and finiteness are those of the doubles, at twice the width.
__attribute__((always_inline)) inline void ScanVector(const FloatPoint* p, size_t n,
                                                      RunScan* scan)
{
    typedef float V8f __attribute__((vector_size(32)));
    if (n < 5) {
        ScanPortable(p, n, scan);
        return;
    }
    V8f low, high, zeros;
    __builtin_memcpy(&low, p, sizeof low);
    high = low;
    zeros = low * 0;
    size_t i = 4;
    for (; i + 4 <= n; i += 4) {
        V8f a;
        __builtin_memcpy(&a, p + i, sizeof a);
        low = a < low ? a : low;
        high = a > high ? a : high;
        zeros += a * 0;
    }
    float x0 = low[0], y0 = low[1], x1 = high[0], y1 = high[1];
    float finite = zeros[0] + zeros[1];
    for (int k = 2; k < 8; k += 2) {
        x0 = std::min(x0, low[k]);
        y0 = std::min(y0, low[k + 1]);
        x1 = std::max(x1, high[k]);
        y1 = std::max(y1, high[k + 1]);
        finite += zeros[k] + zeros[k + 1];
    }
    for (; i < n; ++i) {
        x0 = std::min(x0, p[i].x);
        x1 = std::max(x1, p[i].x);
        y0 = std::min(y0, p[i].y);
        y1 = std::max(y1, p[i].y);
        finite += p[i].x * 0 + p[i].y * 0;
    }
    *scan = {x0, y0, x1, y1, finite == 0, std::numeric_limits<double>::infinity()};
}

template <class P>
void ScanVectorDefault(const P* p, size_t n, RunScan* scan)
{
    ScanVector(p, n, scan);
}

template <class P>
void CountJoinsVector(const P* p, size_t first, size_t last, const JoinTests& t,
                      const Bounds& reached, JoinFlags* rare, size_t* triangles, size_t* points)
{
    JoinBlock block;
    FillBlock(p, first, last, &block);
    CountJoinsBlock(block, last - first, t, reached, rare, triangles, points);
}

#if KCRD_AVX2_KERNEL
template <class P>
__attribute__((target("avx2"))) void ScanAvx2(const P* p, size_t n, RunScan* scan)
{
    ScanVector(p, n, scan);
}

template <class P>
__attribute__((target("avx2"))) void CountJoinsAvx2(const P* p, size_t first, size_t last,
                                                    const JoinTests& t, const Bounds& reached,
                                                    JoinFlags* rare, size_t* triangles,
                                                    size_t* points)
{
    JoinBlock block;
    FillBlock(p, first, last, &block);
    CountJoinsBlock(block, last - first, t, reached, rare, triangles, points);
}
#endif
#endif // KCRD_VECTOR_KERNEL

// The kernels of one kind, for runs of points of type P.
template <class P>
struct RunKernels {
    void (*scan)(const P*, size_t, RunScan*);
    void (*count_joins)(const P*, size_t, size_t, const JoinTests&, const Bounds&, JoinFlags*,
                        size_t*, size_t*);
};

std::atomic<int> g_join_kernel{int(KcRdJoinKernel::AUTO)};

template <class P>
bool KernelsOf(KcRdJoinKernel kernel, RunKernels<P>* out)
{
    switch (kernel) {
    case KcRdJoinKernel::PORTABLE:
        *out = {ScanPortable<P>, CountJoinsPortable<P>};
        return true;
#if KCRD_VECTOR_KERNEL
    case KcRdJoinKernel::VECTOR:
        *out = {ScanVectorDefault<P>, CountJoinsVector<P>};
        return true;
#endif
#if KCRD_AVX2_KERNEL
    case KcRdJoinKernel::AVX2:
        if (!__builtin_cpu_supports("avx2"))
            return false;
        *out = {ScanAvx2<P>, CountJoinsAvx2<P>};
        return true;
#endif
    default:
        return false;
    }
}

// The fastest kernels the processor runs, unless a test chose others.
template <class P>
RunKernels<P> ChosenKernels()
{
    static const RunKernels<P> best = [] {
        RunKernels<P> k;
        if (KernelsOf(KcRdJoinKernel::AVX2, &k) || KernelsOf(KcRdJoinKernel::VECTOR, &k))
            return k;
        KernelsOf(KcRdJoinKernel::PORTABLE, &k);
        return k;
    }();
    const KcRdJoinKernel chosen = KcRdJoinKernel(g_join_kernel.load(std::memory_order_relaxed));
    RunKernels<P> k;
    if (chosen != KcRdJoinKernel::AUTO && KernelsOf(chosen, &k))
        return k;
    return best;
}

// Writes the outline polygons of pieces into a KcRdPolygons, or sums them into a summary.
class Stroker {
public:
    Stroker(const KcRdStrokeParams& params, unsigned int lod, KcRdPolygons* out,
            KcRdStrokeSummary* summary = nullptr)
        : m_out(out), m_summary(summary), m_half(EffectiveWidth(params.width) / 2),
          m_join(params.join)
    {
        if (m_join != KT_PLOT_STROKE_JOIN_MITER && m_join != KT_PLOT_STROKE_JOIN_BEVEL &&
            m_join != KT_PLOT_STROKE_JOIN_ROUND)
            m_join = KT_PLOT_STROKE_JOIN_MITER;
        const double limit = params.miter_limit;
        if (m_join == KT_PLOT_STROKE_JOIN_MITER && !(std::isfinite(limit) && limit >= 1))
            m_join = KT_PLOT_STROKE_JOIN_BEVEL;
        m_limit_squared = limit * limit;
        const unsigned int per_turn = std::min(std::max(KcRdSegmentsPerTurn(lod), 4u), 1024u);
        m_step = 2 * kPi / per_turn;
        m_cos_step = std::cos(m_step);
        m_sin_step = std::sin(m_step);
    }

    bool Failed() const { return m_failed; }

    // Room for a run of n points stroked solid (an estimate; vectors grow past it if needed).
    void Reserve(size_t n)
    {
        if (!m_out)
            return;
        const size_t join_points = m_join == KT_PLOT_STROKE_JOIN_BEVEL ? 3 : 4;
        ReserveMore(&m_out->points, n * (4 + join_points) + 8);
        ReserveMore(&m_out->runs, n * 2 + 4);
    }

    void Piece(const KcRdPoint* p, size_t n, bool closed, KtPlotStrokeCap start_cap,
               KtPlotStrokeCap end_cap, const KcRdPoint& direction)
    {
        if (n == 0)
            return;
        // The first edge of non-zero length.
        size_t cur = 0;
        size_t next = 1;
        double len = 0;
        while (next < n && !((len = EdgeLength(p[0], p[next])) > 0))
            ++next;
        if (next >= n) {
            if (closed)
                return;
            Cap(p[0], {-direction.x, -direction.y}, start_cap);
            Cap(p[0], direction, end_cap);
            return;
        }
        const KcRdPoint first_dir = {(p[next].x - p[0].x) / len, (p[next].y - p[0].y) / len};
        const double first_len = len;
        if (!closed)
            Cap(p[0], {-first_dir.x, -first_dir.y}, start_cap);
        Quad(p[0], p[next], first_dir);
        KcRdPoint prev_dir = first_dir;
        double prev_len = first_len;
        cur = next;
        for (size_t k = cur + 1; k < n; ++k) {
            const double l = EdgeLength(p[cur], p[k]);
            if (!(l > 0))
                continue;
            const KcRdPoint d = {(p[k].x - p[cur].x) / l, (p[k].y - p[cur].y) / l};
            Join(p[cur], prev_dir, d, prev_len, l);
            Quad(p[cur], p[k], d);
            prev_dir = d;
            prev_len = l;
            cur = k;
        }
        if (!closed) {
            Cap(p[cur], prev_dir, end_cap);
            return;
        }
        const double l = EdgeLength(p[cur], p[0]);
        if (l > 0) {
            const KcRdPoint d = {(p[0].x - p[cur].x) / l, (p[0].y - p[cur].y) / l};
            Join(p[cur], prev_dir, d, prev_len, l);
            Quad(p[cur], p[0], d);
            prev_dir = d;
            prev_len = l;
        }
        Join(p[0], prev_dir, first_dir, prev_len, first_len);
    }

    // Adds to the summary what Piece would add, building few of its polygons. Every edge
    // gives one quad and every vertex its join, whose count follows from the signs and ratios
    // of the two edge vectors (no square roots, no divisions); a join whose decision lies too
    // close to call is built, and so are the piece's ends and the vertices that can still reach
    // past the bounds found so far: the bounds are those of the polygons themselves.
    // False, with the summary untouched, where this cannot be exact; the caller then runs
    // Piece: round joins (their fans follow each turn's angle), a piece that is one point,
    // points that are near but not equal, edges or widths too small against the coordinates
    // to be sure that every polygon has area, and coordinates so large that one could overflow.
    template <class P>
    bool CountPiece(const P* src, size_t n, bool closed, KtPlotStrokeCap start_cap,
                    KtPlotStrokeCap end_cap)
    {
        if (!m_summary || m_failed || n < 2 || m_join == KT_PLOT_STROKE_JOIN_ROUND)
            return false;
        // Points are read as doubles, whichever kind the run holds.
        auto at = [src](size_t i) { return KcRdPoint{double(src[i].x), double(src[i].y)}; };
        const RunKernels<P> kernels = ChosenKernels<P>();
        // The points' bounds, whether all of them are finite, and the shortest edge, squared.
        RunScan scan;
        kernels.scan(src, n, &scan);
        if (!scan.finite)
            return false;
        const double least = scan.least;
        Bounds points;
        points.Add(scan.x0, scan.y0);
        points.Add(scan.x1, scan.y1);
        const double magnitude = std::max({std::fabs(points.x0), std::fabs(points.x1),
                                           std::fabs(points.y0), std::fabs(points.y1)});
        // Within these limits no product below overflows (float coordinates always are), and
        // none that a decision is compared against falls below the normal range: smaller
        // runs, the width and coordinates both under 1e-30, are built.
        if (!(magnitude <= 1e40 && m_half <= 1e40 && m_half >= 1e-7 * magnitude &&
              m_half + 4 * magnitude >= 1e-30))
            return false;
        // Edges at least this long (squared) have a direction and a quad with area; shorter
        // ones, unless of length 0, are left to Piece.
        const double shortest = 1e-18 * (m_half + 4 * magnitude) * (m_half + 4 * magnitude);
        const double h2 = m_half * m_half;

        const bool miter = m_join == KT_PLOT_STROKE_JOIN_MITER;
        // The farthest a vertex's polygons reach from it: its miter point, at most the limit
        // times half the width, or half the width (caps are built, not bounded).
        const double limit = miter ? std::max(1.0, std::sqrt(m_limit_squared)) : 1.0;
        const double reach = m_half * limit * (1 + 1e-6);
        const double flat_reach = m_half * (1 + 1e-6);
        // A miter is drawn where the unit directions' dot product is at least this; within
        // the margin either way the join is built.
        const double miter_dot = 2 / m_limit_squared - 1;
        const double above = miter_dot + 1e-9, below = miter_dot - 1e-9;

        size_t triangles = 0;
        size_t polygon_points = 0;
        Bounds box;
        // The points' bounds, then widened by what is built: every point is the end of an
        // edge whose quad reaches at least as far on each side, so both lie inside the
        // polygons' bounds, and a vertex that cannot reach past them cannot widen those.
        Bounds reached = points;
        KcRdStrokeSummary scratch;
        KcRdStrokeSummary* const summary = m_summary;
        m_summary = &scratch;
        // Builds what body() emits into the scratch summary; counted when count.
        auto build = [&](bool count, auto body) {
            scratch = KcRdStrokeSummary();
            body();
            if (scratch.points > 0) {
                box.Add(scratch.min_x, scratch.min_y);
                box.Add(scratch.max_x, scratch.max_y);
                reached.Add(scratch.min_x, scratch.min_y);
                reached.Add(scratch.max_x, scratch.max_y);
            }
            if (count) {
                triangles += scratch.triangles;
                polygon_points += scratch.points;
            }
        };
        // An edge's unit direction exactly as Piece takes it.
        auto direction = [](const KcRdPoint& a, const KcRdPoint& b, double len) {
            return KcRdPoint{(b.x - a.x) / len, (b.y - a.y) / len};
        };
        // Whether a polygon point within r of v could lie outside what is reached so far.
        auto outside = [&reached](const KcRdPoint& v, double r) {
            return v.x + r >= reached.x1 || v.x - r <= reached.x0 || v.y + r >= reached.y1 ||
                   v.y - r <= reached.y0;
        };

        // The vertex v between the edges a-v and v-b, of squared lengths l0 and l1.
        auto vertex = [&](const KcRdPoint& a, const KcRdPoint& v, const KcRdPoint& b, double l0,
                          double l1) {
            const double e0x = v.x - a.x, e0y = v.y - a.y;
            const double e1x = b.x - v.x, e1y = b.y - v.y;
            if (e0x == e1x && e0y == e1y) {
                // The same direction twice: straight on, no join.
                if (outside(v, flat_reach)) {
                    const double len0 = EdgeLength(a, v), len1 = EdgeLength(v, b);
                    build(false, [&] {
                        Quad(a, v, direction(a, v, len0));
                        Quad(v, b, direction(v, b, len1));
                    });
                }
                return;
            }
            const double cross = e0x * e1y - e0y * e1x;
            const double dot = e0x * e1x + e0y * e1y;
            const double norms2 = l0 * l1;
            // Clear of straight on and of a reversal, where the join adds nothing; too close
            // to that sine to call, it is built.
            if (cross * cross < kStraightSine * kStraightSine * (1 - 1e-7) * norms2) {
                if (outside(v, flat_reach)) {
                    const double len0 = EdgeLength(a, v), len1 = EdgeLength(v, b);
                    build(false, [&] {
                        Quad(a, v, direction(a, v, len0));
                        Quad(v, b, direction(v, b, len1));
                    });
                }
                return;
            }
            bool decided =
                cross * cross > kStraightSine * kStraightSine * (1 + 1e-7) * norms2;
            bool tip = false;
            if (decided) {
                // dot > t |e0| |e1|, compared squared.
                auto exceeds = [dot, norms2](double t) {
                    return t >= 0 ? dot > 0 && dot * dot > t * t * norms2
                                  : dot >= 0 || dot * dot < t * t * norms2;
                };
                if (!miter) {
                    triangles += 1;
                    polygon_points += 3;
                } else if (exceeds(above)) {
                    triangles += 2;
                    polygon_points += 4;
                    tip = true;
                } else if (!exceeds(below)) {
                    triangles += 1;
                    polygon_points += 3;
                } else {
                    decided = false;
                }
            }
            // The inner bevel, drawn where both edges are shorter than |sin| h: never when one
            // is at least h long.
            if (decided && l0 < h2 * (1 + 1e-6) && l1 < h2 * (1 + 1e-6)) {
                const double len0 = std::sqrt(l0), len1 = std::sqrt(l1);
                const double inner = std::fabs(cross) / (len0 * len1) * m_half;
                if (len0 <= inner * (1 - 1e-7) && len1 <= inner * (1 - 1e-7)) {
                    triangles += 1;
                    polygon_points += 3;
                } else if (len0 < inner * (1 + 1e-7) && len1 < inner * (1 + 1e-7)) {
                    // Too close to call: the whole join is built instead.
                    decided = false;
                    triangles -= tip ? 2 : 1;
                    polygon_points -= tip ? 4 : 3;
                }
            }
            // Within this vertex's own reach: half the width, or its miter length
            // h sqrt(2 / (1 + cos)), which is at most h sqrt(2) for cos >= 0 and 2 h for
            // cos >= -1/2; beyond, it is worked out, with 1 + cos taken a little low for its
            // rounding (which matters only near a reversal).
            bool near;
            if (!decided) {
                near = outside(v, reach);
            } else if (!tip) {
                near = outside(v, flat_reach);
            } else if (dot >= 0) {
                near = outside(v, flat_reach * 1.4142136);
            } else if (4 * dot * dot <= norms2) {
                near = outside(v, 2 * flat_reach);
            } else if ((near = outside(v, reach))) {
                const double c1 = 1 + dot / std::sqrt(norms2) - 1e-14;
                const double r =
                    c1 > 0 ? std::min(reach, m_half * std::sqrt(2 / c1) * (1 + 1e-6)) : reach;
                near = outside(v, std::max(r, flat_reach));
            }
            if (!decided || near) {
                const double len0 = EdgeLength(a, v), len1 = EdgeLength(v, b);
                const KcRdPoint d0 = direction(a, v, len0);
                const KcRdPoint d1 = direction(v, b, len1);
                if (!decided)
                    build(true, [&] { Join(v, d0, d1, len0, len1); });
                // The quads' corners lie within half the width of their ends: those at v can
                // reach past the bounds only when v can; those at a and b are built there.
                if (near) {
                    const bool quads = outside(v, flat_reach);
                    build(false, [&] {
                        if (quads) {
                            Quad(a, v, d0);
                            Quad(v, b, d1);
                        }
                        if (decided)
                            Join(v, d0, d1, len0, len1);
                    });
                }
            }
        };

        // The accepted points, as Piece walks them: an edge of length 0 is skipped.
        // Whether b, after the accepted point a, is accepted (1), skipped (0) or too close to
        // call (-1); *l2 its squared distance.
        auto accept = [shortest](const KcRdPoint& a, const KcRdPoint& b, double* l2) {
            const double dx = b.x - a.x, dy = b.y - a.y;
            *l2 = dx * dx + dy * dy;
            if (*l2 >= shortest)
                return 1;
            return SamePoint(a, b) ? 0 : -1;
        };
        bool sure = true;
        double l2 = 0;
        int verdict = 0;
        // The squared sines and lengths the joins are counted against, with margins.
        const JoinTests tests = {miter,
                                 miter_dot,
                                 kStraightSine * kStraightSine * (1 - 1e-7),
                                 kStraightSine * kStraightSine * (1 + 1e-7),
                                 h2 * (1 + 1e-6),
                                 flat_reach,
                                 4 * h2 * (1 + 1e-5),
                                 shortest};
        size_t first_next = 1;
        size_t before = 0; // the accepted point before cur
        size_t cur = 1;
        double before_l2 = 0;
        size_t edges = 1;
        bool in_blocks = least >= shortest;
        if (in_blocks) {
            // No point repeats the one before: every point is accepted, and the joins are
            // counted in blocks. The flagged ones are done one by one after each block, which
            // tightens the bounds for the next. A block that finds an edge too short after all
            // sends the whole piece down the point-by-point walk below. The first blocks are
            // short: until the first polygons built have widened the bounds, every vertex that
            // reaches near the points' own bounds is flagged.
            JoinFlags rare;
            size_t block = 16;
            for (size_t first = 1, last; first + 1 < n; first = last) {
                last = std::min(first + block, n - 1);
                block = std::min(2 * block, kJoinBlock);
                kernels.count_joins(src, first, last, tests, reached, &rare, &triangles,
                                    &polygon_points);
                if (rare.short_edge) {
                    in_blocks = false;
                    triangles = 0;
                    polygon_points = 0;
                    box = Bounds();
                    reached = points;
                    break;
                }
                for (size_t w = 0; w < kJoinBlock / 64; ++w) {
                    for (uint64_t bits = rare.word[w]; bits; bits &= bits - 1) {
                        const size_t i = first + 64 * w + LowestBit(bits);
                        const KcRdPoint a = at(i - 1);
                        const KcRdPoint v = at(i);
                        const KcRdPoint b = at(i + 1);
                        const double l0 = (v.x - a.x) * (v.x - a.x) + (v.y - a.y) * (v.y - a.y);
                        const double l1 = (b.x - v.x) * (b.x - v.x) + (b.y - v.y) * (b.y - v.y);
                        vertex(a, v, b, l0, l1);
                    }
                }
            }
            if (in_blocks) {
                before = n - 2;
                cur = n - 1;
                edges = n - 1;
            }
        }
        if (!in_blocks) {
            size_t next = 1;
            while (next < n && (verdict = accept(at(0), at(next), &l2)) == 0)
                ++next;
            if (next >= n || verdict < 0) {
                m_summary = summary;
                return false;
            }
            first_next = next;
            cur = next;
            before_l2 = l2;
        for (size_t k = cur + 1; k < n; ++k) {
            const KcRdPoint v = at(cur);
            const KcRdPoint b = at(k);
            const double dx = b.x - v.x, dy = b.y - v.y;
            l2 = dx * dx + dy * dy;
            if (!(l2 >= shortest)) {
                if (SamePoint(v, b))
                    continue;
                sure = false;
                break;
            }
            const KcRdPoint three[3] = {at(before), v, b};
            JoinFlags rare;
            CountJoinsPortable(three, 1, 2, tests, reached, &rare, &triangles, &polygon_points);
            if (rare.word[0])
                vertex(at(before), v, b, before_l2, l2);
            before = cur;
            before_l2 = l2;
            cur = k;
            ++edges;
        }
        }
        if (sure) {
            const double first_len = EdgeLength(at(0), at(first_next));
            const double last_len = EdgeLength(at(before), at(cur));
            const KcRdPoint first_dir = direction(at(0), at(first_next), first_len);
            const KcRdPoint last_dir = direction(at(before), at(cur), last_len);
            if (!closed) {
                build(true, [&] {
                    Cap(at(0), {-first_dir.x, -first_dir.y}, start_cap);
                    Cap(at(cur), last_dir, end_cap);
                });
            } else {
                // The closing edge and the joins at both of its ends are built: they are two.
                verdict = accept(at(cur), at(0), &l2);
                sure = verdict >= 0;
                if (sure) {
                    build(true, [&] {
                        KcRdPoint prev_dir = last_dir;
                        double prev_len = last_len;
                        if (verdict > 0) {
                            const double l = EdgeLength(at(cur), at(0));
                            const KcRdPoint d = direction(at(cur), at(0), l);
                            Join(at(cur), prev_dir, d, prev_len, l);
                            Quad(at(cur), at(0), d);
                            prev_dir = d;
                            prev_len = l;
                        }
                        Join(at(0), prev_dir, first_dir, prev_len, first_len);
                    });
                }
            }
            build(false, [&] {
                Quad(at(0), at(first_next), first_dir);
                Quad(at(before), at(cur), last_dir);
            });
        }
        m_summary = summary;
        if (!sure)
            return false;
        // One quad an edge.
        triangles += 2 * edges;
        polygon_points += 4 * edges;
        if (summary->points + polygon_points > kMaxPolygonPoints) {
            m_failed = true;
            return true;
        }
        if (polygon_points > 0 && !box.empty) {
            if (summary->points == 0) {
                summary->min_x = box.x0;
                summary->max_x = box.x1;
                summary->min_y = box.y0;
                summary->max_y = box.y1;
            } else {
                summary->min_x = std::min(summary->min_x, box.x0);
                summary->max_x = std::max(summary->max_x, box.x1);
                summary->min_y = std::min(summary->min_y, box.y0);
                summary->max_y = std::max(summary->max_y, box.y1);
            }
        }
        summary->points += polygon_points;
        summary->triangles += triangles;
        return true;
    }

private:
    // Appends a polygon given counter-clockwise, unless a coordinate is not finite, it has no
    // area, or the points would pass the limit.
    void Emit(const KcRdPoint* q, size_t k)
    {
        if (m_failed)
            return;
        for (size_t i = 0; i < k; ++i)
            if (!IsFinite(q[i]))
                return;
        // Relative to the first point, which keeps far-off polygons precise.
        double twice_area = 0;
        for (size_t i = 1; i + 1 < k; ++i)
            twice_area += (q[i].x - q[0].x) * (q[i + 1].y - q[0].y) -
                          (q[i].y - q[0].y) * (q[i + 1].x - q[0].x);
        if (!(twice_area > 0) || !std::isfinite(twice_area))
            return;
        if (m_summary) {
            Summarise(q, k);
            return;
        }
        std::vector<KcRdPoint>& points = m_out->points;
        if (points.size() + k > kMaxPolygonPoints) {
            m_failed = true;
            return;
        }
        m_out->runs.push_back(
            {static_cast<uint32_t>(points.size()), static_cast<uint32_t>(k), true});
        points.insert(points.end(), q, q + k);
    }

    void Summarise(const KcRdPoint* q, size_t k)
    {
        KcRdStrokeSummary& sum = *m_summary;
        if (sum.points + k > kMaxPolygonPoints) {
            m_failed = true;
            return;
        }
        if (sum.points == 0) {
            sum.min_x = sum.max_x = q[0].x;
            sum.min_y = sum.max_y = q[0].y;
        }
        // Emitted points are finite, so plain comparisons keep every bound.
        for (size_t i = 0; i < k; ++i) {
            const double x = q[i].x;
            const double y = q[i].y;
            sum.min_x = std::min(sum.min_x, x);
            sum.max_x = std::max(sum.max_x, x);
            sum.min_y = std::min(sum.min_y, y);
            sum.max_y = std::max(sum.max_y, y);
        }
        sum.points += k;
        sum.triangles += k - 2;
    }

    void Quad(const KcRdPoint& a, const KcRdPoint& b, const KcRdPoint& d)
    {
        const double nx = -d.y * m_half;
        const double ny = d.x * m_half;
        const KcRdPoint q[4] = {
            {a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}, {a.x + nx, a.y + ny}};
        Emit(q, 4);
    }

    // The join at p from direction d0 into direction d1, the edges of lengths len0 and len1.
    void Join(const KcRdPoint& p, const KcRdPoint& d0, const KcRdPoint& d1, double len0,
              double len1)
    {
        // The same direction twice is straight on, also where a fused multiply-add would
        // leave the cross product a rounding error instead of 0.
        if (d0.x == d1.x && d0.y == d1.y)
            return;
        const double cross = d0.x * d1.y - d0.y * d1.x;
        const double dot = d0.x * d1.x + d0.y * d1.y;
        if (std::isnan(cross) || std::isnan(dot))
            return;
        if (cross == 0 && dot > 0)
            return; // straight on
        if (m_join != KT_PLOT_STROKE_JOIN_ROUND && std::fabs(cross) <= kStraightSine)
            return;
        // A left turn (or a reversal) has its outer side on the right.
        const bool left = cross >= 0;
        const double s = left ? m_half : -m_half;
        const KcRdPoint u0 = {d0.y * s, -d0.x * s}; // outer offsets, h long
        const KcRdPoint u1 = {d1.y * s, -d1.x * s};
        const KcRdPoint a = {p.x + u0.x, p.y + u0.y};
        const KcRdPoint b = {p.x + u1.x, p.y + u1.y};

        KtPlotStrokeJoin join = m_join;
        if (join == KT_PLOT_STROKE_JOIN_MITER) {
            // The miter reaches h * sqrt(2 / (1 + cos)) from the joint.
            const double c1 = 1 + dot;
            if (c1 > 0 && 2 <= m_limit_squared * c1) {
                const KcRdPoint m = {p.x + (u0.x + u1.x) / c1, p.y + (u0.y + u1.y) / c1};
                if (left) {
                    const KcRdPoint q[4] = {p, a, m, b};
                    Emit(q, 4);
                } else {
                    const KcRdPoint q[4] = {p, b, m, a};
                    Emit(q, 4);
                }
            } else {
                join = KT_PLOT_STROKE_JOIN_BEVEL;
            }
        }
        if (join == KT_PLOT_STROKE_JOIN_BEVEL) {
            if (left) {
                const KcRdPoint q[3] = {p, a, b};
                Emit(q, 3);
            } else {
                const KcRdPoint q[3] = {p, b, a};
                Emit(q, 3);
            }
        } else if (join == KT_PLOT_STROKE_JOIN_ROUND) {
            // Counter-clockwise from the offset that lies clockwise of the other.
            const double angle = std::atan2(std::fabs(cross), dot);
            if (left)
                Fan(p, u0, b, angle, true);
            else
                Fan(p, u1, a, angle, true);
        }

        // The inner side: the bevel between the two inner corners, unless one of the quads
        // already covers it (true when that edge is at least |cross| * h long).
        const double reach = std::fabs(cross) * m_half;
        if (len0 < reach && len1 < reach) {
            const KcRdPoint ia = {p.x - u0.x, p.y - u0.y};
            const KcRdPoint ib = {p.x - u1.x, p.y - u1.y};
            if (left) {
                const KcRdPoint q[3] = {p, ia, ib};
                Emit(q, 3);
            } else {
                const KcRdPoint q[3] = {p, ib, ia};
                Emit(q, 3);
            }
        }
    }

    // A cap at q facing the unit direction e (away from the line).
    void Cap(const KcRdPoint& q, const KcRdPoint& e, KtPlotStrokeCap cap)
    {
        const double ex = e.x * m_half;
        const double ey = e.y * m_half;
        // Half the width along the left normal of e.
        const double nx = -ey;
        const double ny = ex;
        switch (cap) {
        case KT_PLOT_STROKE_CAP_SQUARE: {
            const KcRdPoint box[4] = {{q.x - nx, q.y - ny},
                                      {q.x - nx + ex, q.y - ny + ey},
                                      {q.x + nx + ex, q.y + ny + ey},
                                      {q.x + nx, q.y + ny}};
            Emit(box, 4);
            break;
        }
        case KT_PLOT_STROKE_CAP_TRIANGLE: {
            const KcRdPoint tri[3] = {
                {q.x - nx, q.y - ny}, {q.x + ex, q.y + ey}, {q.x + nx, q.y + ny}};
            Emit(tri, 3);
            break;
        }
        case KT_PLOT_STROKE_CAP_ROUND:
            Fan(q, {-nx, -ny}, {q.x + nx, q.y + ny}, kPi, false);
            break;
        default:
            break;
        }
    }

    // The arc around c from c + start (a vector of length h), counter-clockwise through angle
    // (at most pi), ending exactly at end; with the centre first when with_centre.
    void Fan(const KcRdPoint& c, KcRdPoint start, const KcRdPoint& end, double angle,
             bool with_centre)
    {
        // At most 1024 steps a turn and half a turn swept: 512 steps.
        KcRdPoint q[516];
        size_t k = 0;
        if (with_centre)
            q[k++] = c;
        q[k++] = {c.x + start.x, c.y + start.y};
        // Whole steps strictly inside the sweep, then the exact end.
        const double steps = std::ceil(angle / m_step * (1 - 1e-12));
        const size_t inner = steps > 1 ? static_cast<size_t>(std::min(steps, 512.0)) - 1 : 0;
        for (size_t i = 0; i < inner; ++i) {
            const double x = start.x * m_cos_step - start.y * m_sin_step;
            const double y = start.x * m_sin_step + start.y * m_cos_step;
            start = {x, y};
            q[k++] = {c.x + start.x, c.y + start.y};
        }
        q[k++] = end;
        Emit(q, k);
    }

    KcRdPolygons* m_out;
    KcRdStrokeSummary* m_summary;
    double m_half;
    KtPlotStrokeJoin m_join;
    double m_limit_squared = 0;
    double m_step = 0;
    double m_cos_step = 1;
    double m_sin_step = 0;
    bool m_failed = false;
};

KtPlotStrokeCap ValidCap(KtPlotStrokeCap cap)
{
    return (cap >= KT_PLOT_STROKE_CAP_FLAT && cap <= KT_PLOT_STROKE_CAP_MAX)
               ? cap
               : KT_PLOT_STROKE_CAP_DEFAULT;
}

} // namespace

KcRdStrokeParams KcRdStrokeParams::From(const KcPlStroke* stroke)
{
    KcRdStrokeParams params;
    if (!stroke)
        return params;
    params.width = EffectiveWidth(stroke->GetConsistentThickness());
    params.start_cap = ValidCap(stroke->GetStartCap());
    params.end_cap = ValidCap(stroke->GetEndCap());
    params.dash_start_cap = ValidCap(stroke->GetDashStartCap());
    params.dash_end_cap = ValidCap(stroke->GetDashEndCap());
    const KtPlotStrokeJoin join = stroke->GetJoinStyle();
    params.join = (join == KT_PLOT_STROKE_JOIN_MITER || join == KT_PLOT_STROKE_JOIN_BEVEL ||
                   join == KT_PLOT_STROKE_JOIN_ROUND)
                      ? join
                      : KT_PLOT_STROKE_JOIN_DEFAULT;

    const double limit = stroke->GetJoinMiterLimit();
    if (std::isfinite(limit) && limit >= 1) {
        params.miter_limit = limit;
    } else if (limit == 0) {
        const double angle = stroke->GetJoinMiterAngle();
        params.miter_limit = (std::isfinite(angle) && angle > 0 && angle <= kPi)
                                 ? 1 / std::sin(angle / 2)
                                 : kDefaultMiterLimit;
    } else {
        params.miter_limit = 0;
    }

    if (stroke->GetLinePattern() == KT_PLOT_LINE_PATTERN_NONE) {
        const KcOglArray2f& pattern = stroke->GetDashPattern();
        const size_t n = pattern.GetNum();
        if (n > 0) {
            try {
                params.dashes.reserve(2 * n);
                for (size_t i = 0; i < n; ++i) {
                    params.dashes.push_back(pattern.GetX(i));
                    params.dashes.push_back(pattern.GetY(i));
                }
            } catch (const std::bad_alloc&) {
                params.dashes.clear();
            }
            Pattern usable;
            if (!GetPattern(params, &usable))
                params.dashes.clear();
        }
    }
    const double offset = stroke->GetDashOffset();
    params.dash_offset = std::isfinite(offset) ? offset : 0.0;
    return params;
}

void KcRdPolygons::Clear()
{
    points.clear();
    runs.clear();
}

size_t KcRdPolygons::GetNumTriangles() const
{
    size_t n = 0;
    for (const KcRdRun& run : runs)
        if (run.count >= 3 && size_t(run.first) + run.count <= points.size())
            n += run.count - 2;
    return n;
}

void KcRdPolygons::AppendTriangles(std::vector<KcRdPoint>* triangles) const
{
    if (!triangles)
        return;
    ReserveMore(triangles, 3 * GetNumTriangles());
    for (const KcRdRun& run : runs) {
        if (run.count < 3 || size_t(run.first) + run.count > points.size())
            continue;
        const KcRdPoint* p = points.data() + run.first;
        for (uint32_t i = 1; i + 1 < run.count; ++i) {
            triangles->push_back(p[0]);
            triangles->push_back(p[i]);
            triangles->push_back(p[i + 1]);
        }
    }
}

bool KcRdSplitDashes(const KcRdPoint* points, size_t count, bool closed,
                     const KcRdStrokeParams& params, std::vector<KcRdDashPiece>* pieces)
{
    if (!pieces)
        return false;
    try {
        std::vector<KcRdPoint> scratch;
        const KcRdPoint* p = CleanPoints(points, &count, &scratch);
        size_t used = 0;
        auto next_piece = [pieces, &used]() -> KcRdDashPiece& {
            if (used == pieces->size())
                pieces->push_back(KcRdDashPiece());
            KcRdDashPiece& piece = (*pieces)[used++];
            piece.points.clear();
            return piece;
        };
        if (count > 0) {
            Pattern pattern;
            std::vector<KcRdPoint> flat;
            std::vector<PieceRecord> records;
            if (GetPattern(params, &pattern) &&
                WalkDashes(p, count, closed, pattern, params.dash_offset, &flat, &records)) {
                for (const PieceRecord& record : records) {
                    if (record.count == 0)
                        continue;
                    KcRdDashPiece& piece = next_piece();
                    piece.points.assign(flat.begin() + record.first,
                                        flat.begin() + record.first + record.count);
                    piece.closed = record.closed;
                    piece.run_start = record.run_start;
                    piece.run_end = record.run_end;
                }
            } else {
                KcRdDashPiece& piece = next_piece();
                piece.points.assign(p, p + count);
                piece.closed = closed;
                piece.run_start = true;
                piece.run_end = true;
            }
        }
        pieces->resize(used);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    pieces->clear();
    return false;
}

namespace {

// The body of both: polygons stored into out, or summed into summary. Throws when memory runs
// out; false when the polygons would pass the limit.
bool StrokeRun(const KcRdPoint* points, size_t count, bool closed, const KcRdStrokeParams& params,
               unsigned int lod, KcRdPolygons* out, KcRdStrokeSummary* summary)
{
    {
        const KtPlotStrokeCap start_cap = ValidCap(params.start_cap);
        const KtPlotStrokeCap end_cap = ValidCap(params.end_cap);
        Pattern pattern;
        const bool dashed = GetPattern(params, &pattern);
        if (summary && !dashed && points) {
            // Most runs are finite and solid: counted straight from the caller's points.
            Stroker stroker(params, lod, nullptr, summary);
            if (stroker.CountPiece(points, count, closed, start_cap, end_cap))
                return !stroker.Failed();
        }
        std::vector<KcRdPoint> scratch;
        const KcRdPoint* p = CleanPoints(points, &count, &scratch);
        if (count == 0)
            return true;
        Stroker stroker(params, lod, out, summary);
        std::vector<KcRdPoint> flat;
        std::vector<PieceRecord> records;
        if (dashed &&
            WalkDashes(p, count, closed, pattern, params.dash_offset, &flat, &records)) {
            const KtPlotStrokeCap dash_start = ValidCap(params.dash_start_cap);
            const KtPlotStrokeCap dash_end = ValidCap(params.dash_end_cap);
            stroker.Reserve(flat.size() + records.size());
            for (const PieceRecord& record : records) {
                if (record.count == 0)
                    continue;
                const KtPlotStrokeCap first = record.run_start ? start_cap : dash_start;
                const KtPlotStrokeCap last = record.run_end ? end_cap : dash_end;
                if (!summary || !stroker.CountPiece(flat.data() + record.first, record.count,
                                                    record.closed, first, last))
                    stroker.Piece(flat.data() + record.first, record.count, record.closed,
                                  first, last, record.direction);
            }
        } else {
            stroker.Reserve(count);
            if (!summary || !stroker.CountPiece(p, count, closed, start_cap, end_cap))
                stroker.Piece(p, count, closed, start_cap, end_cap, KcRdPoint{1, 0});
        }
        return !stroker.Failed();
    }
}

} // namespace

bool KcRdStrokeRun(const KcRdPoint* points, size_t count, bool closed,
                   const KcRdStrokeParams& params, unsigned int lod, KcRdPolygons* out)
{
    if (!out)
        return false;
    const size_t points_before = out->points.size();
    const size_t runs_before = out->runs.size();
    try {
        if (StrokeRun(points, count, closed, params, lod, out, nullptr))
            return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out->points.resize(points_before);
    out->runs.resize(runs_before);
    return false;
}

bool KcRdSummariseStrokeRun(const KcRdPoint* points, size_t count, bool closed,
                            const KcRdStrokeParams& params, unsigned int lod,
                            KcRdStrokeSummary* summary)
{
    if (!summary)
        return false;
    const KcRdStrokeSummary before = *summary;
    try {
        if (StrokeRun(points, count, closed, params, lod, nullptr, summary))
            return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    *summary = before;
    return false;
}

bool KcRdSelectJoinKernel(KcRdJoinKernel kernel)
{
    RunKernels<KcRdPoint> k;
    if (kernel != KcRdJoinKernel::AUTO && !KernelsOf(kernel, &k))
        return false;
    g_join_kernel.store(int(kernel), std::memory_order_relaxed);
    return true;
}

KcRdSummed KcRdSummariseStrokeRunOfFloats(const float* xy, size_t count, bool closed,
                                          const KcRdStrokeParams& params, unsigned int lod,
                                          KcRdStrokeSummary* summary)
{
    Pattern pattern;
    if (!summary || !xy || GetPattern(params, &pattern))
        return KcRdSummed::NOT_COUNTED;
    static_assert(sizeof(FloatPoint) == 2 * sizeof(float), "points are two packed floats");
    const auto* points = reinterpret_cast<const FloatPoint*>(xy);
    Stroker stroker(params, lod, nullptr, summary);
    if (!stroker.CountPiece(points, count, closed, ValidCap(params.start_cap),
                            ValidCap(params.end_cap)))
        return KcRdSummed::NOT_COUNTED;
    // A count past the limit leaves the summary untouched.
    return stroker.Failed() ? KcRdSummed::FAILED : KcRdSummed::SUMMED;
}
