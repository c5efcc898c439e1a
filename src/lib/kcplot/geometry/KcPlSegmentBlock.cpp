#include "KcPlSegmentBlock.h"
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>
#include "kcutil/KcUMemory.h"

// A block: the header, the segment, then (by its room) the chunk's figure and the open figure,
// then the coordinates. Each object finds the block from its own address, at a fixed offset.
namespace {

struct Header {
    std::atomic<int> lives;       // objects built in the block and not yet destroyed
    std::atomic<unsigned> rooms;  // figure rooms not yet taken
    size_t bytes;                 // as allocated
};

constexpr unsigned kFigureRoom = 1;
constexpr unsigned kOpenFigureRoom = 2;

// Every object in a block starts at a multiple of the strictest alignment, which every
// KcUMemory block has; the library asks it for alignment 1 as everywhere else.
constexpr size_t kAlign = alignof(std::max_align_t);
static_assert(kAlign <= 16, "KcUMemory blocks are 16-byte aligned");
constexpr size_t RoundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

void Release(unsigned char* block)
{
    Header* header = reinterpret_cast<Header*>(block);
    if (header->lives.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const size_t bytes = header->bytes;
    header->~Header();
    KcUMemory::Dealloc(block, bytes, 1);
}

constexpr size_t kSegmentAt = RoundUp(sizeof(Header));
constexpr size_t kSegmentBytes =
    RoundUp(std::max({sizeof(KcPlPointListSegment), sizeof(KcPlPolyLineSegment),
                      sizeof(KcPlPolyBezierSegment), sizeof(KcPlPolyQuadraticBezierSegment),
                      sizeof(KcPlPolyTriangle)}));
constexpr size_t kFigureAt = kSegmentAt + kSegmentBytes;

// A point segment whose coordinates follow it in its block.
template <class Base>
class PlacedSegment final : public Base {
public:
    PlacedSegment(bool stroked, float* coords, size_t count)
    {
        this->PlacePoints(stroked, coords, count);
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void* object) noexcept
    {
        Release(static_cast<unsigned char*>(object) - kSegmentAt);
    }

private:
    ~PlacedSegment() override {}
};

// A figure whose segment list starts on the slot after it: most figures a builder makes hold
// one segment, which then costs no list of its own.
class SlotFigure : public KcPlPathFigure {
public:
    explicit SlotFigure(KcPlPathFigureStyle* style) : KcPlPathFigure(style), m_slot(nullptr)
    {
        UseTrailingSegmentSlots(&m_slot, 1);
    }

protected:
    ~SlotFigure() override {}

private:
    void* m_slot;
};

// A figure of its own block.
class OwnSlotFigure final : public SlotFigure {
public:
    using SlotFigure::SlotFigure;
    static void* operator new(size_t size) noexcept { return KcUMemory::Alloc(size, 1); }
    static void operator delete(void* block) noexcept
    {
        KcUMemory::Dealloc(block, sizeof(OwnSlotFigure), 1);
    }

private:
    ~OwnSlotFigure() override {}
};

// The chunk's figure.
class PlacedFigure final : public SlotFigure {
public:
    using SlotFigure::SlotFigure;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void* object) noexcept
    {
        Release(static_cast<unsigned char*>(object) - kFigureAt);
    }

private:
    ~PlacedFigure() override {}
};

constexpr size_t kOpenFigureAt = kFigureAt + RoundUp(sizeof(PlacedFigure));

// The figure left open after the last chunk: what follows in the path goes into it, so its
// list grows as any other.
class PlacedOpenFigure final : public KcPlPathFigure {
public:
    explicit PlacedOpenFigure(KcPlPathFigureStyle* style) : KcPlPathFigure(style) {}
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void* object) noexcept
    {
        Release(static_cast<unsigned char*>(object) - kOpenFigureAt);
    }

private:
    ~PlacedOpenFigure() override {}
};

constexpr size_t kPointsAt[] = {kFigureAt, kOpenFigureAt,
                                kOpenFigureAt + RoundUp(sizeof(PlacedOpenFigure))};
constexpr unsigned kRooms[] = {0, kFigureRoom, kFigureRoom | kOpenFigureRoom};

// The block of a segment Make made, or null.
unsigned char* BlockOf(const KcPlSegment* segment)
{
    if (!segment)
        return nullptr;
    const std::type_info& type = typeid(*segment);
    if (type != typeid(PlacedSegment<KcPlPolyLineSegment>) &&
        type != typeid(PlacedSegment<KcPlPointListSegment>) &&
        type != typeid(PlacedSegment<KcPlPolyBezierSegment>) &&
        type != typeid(PlacedSegment<KcPlPolyQuadraticBezierSegment>) &&
        type != typeid(PlacedSegment<KcPlPolyTriangle>))
        return nullptr;
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(segment)) -
           kSegmentAt;
}

template <class Figure>
KcPlPathFigure* Place(const KcPlSegment* segment, unsigned room, size_t at,
                      KcPlPathFigureStyle* style)
{
    unsigned char* block = BlockOf(segment);
    if (!block)
        return nullptr;
    Header* header = reinterpret_cast<Header*>(block);
    if ((header->rooms.fetch_and(~room, std::memory_order_relaxed) & room) == 0)
        return nullptr;
    // The caller holds the segment, so the block cannot go meanwhile.
    header->lives.fetch_add(1, std::memory_order_relaxed);
    return new (block + at) Figure(style);
}

template <class Base>
KcPlSegment* Build(unsigned char* block, bool stroked, float* coords, size_t count)
{
    return new (block + kSegmentAt) PlacedSegment<Base>(stroked, coords, count);
}

bool HasPoints(KcPlSegment::SegmentType kind)
{
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT:
    case KcPlSegment::POLY_LINE_SEGMENT:
    case KcPlSegment::POLY_BEZIER_SEGMENT:
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
    case KcPlSegment::POLY_TRIANGLE_SEGMENT: return true;
    default: return false;
    }
}

// The segment of the kind built in block over count floats at points.
KcPlSegment* BuildOfKind(unsigned char* block, KcPlSegment::SegmentType kind, bool stroked,
                         float* points, size_t count)
{
    switch (kind) {
    case KcPlSegment::POINT_LIST_SEGMENT:
        return Build<KcPlPointListSegment>(block, stroked, points, count);
    case KcPlSegment::POLY_LINE_SEGMENT:
        return Build<KcPlPolyLineSegment>(block, stroked, points, count);
    case KcPlSegment::POLY_BEZIER_SEGMENT:
        return Build<KcPlPolyBezierSegment>(block, stroked, points, count);
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
        return Build<KcPlPolyQuadraticBezierSegment>(block, stroked, points, count);
    default: return Build<KcPlPolyTriangle>(block, stroked, points, count);
    }
}

constexpr size_t kBufferAt = kPointsAt[KcPlSegmentBlock::WITH_FIGURE];

} // namespace

KcPlSegment* KcPlSegmentBlock::Make(KcPlSegment::SegmentType kind, bool stroked,
                                    const float* coords, size_t count, Room room)
{
    const size_t at = kPointsAt[room];
    if (!coords || count % 2 != 0)
        count = 0;
    if (!HasPoints(kind) || count > (SIZE_MAX - at) / sizeof(float))
        return nullptr;
    const size_t bytes = at + count * sizeof(float);
    unsigned char* block = static_cast<unsigned char*>(KcUMemory::Alloc(bytes, 1));
    if (!block)
        return nullptr;
    new (block) Header{{1}, {kRooms[room]}, bytes};
    float* points = reinterpret_cast<float*>(block + at);
    if (count > 0)
        std::memcpy(points, coords, count * sizeof(float));
    return BuildOfKind(block, kind, stroked, points, count);
}

float* KcPlSegmentBlock::NewBuffer(size_t floats)
{
    if (floats > (SIZE_MAX - kBufferAt) / sizeof(float))
        return nullptr;
    const size_t bytes = kBufferAt + floats * sizeof(float);
    unsigned char* block = static_cast<unsigned char*>(KcUMemory::Alloc(bytes, 1));
    if (!block)
        return nullptr;
    // Written now, so that its line is at hand by the time the buffer is adopted.
    new (block) Header{{0}, {0}, bytes};
    return reinterpret_cast<float*>(block + kBufferAt);
}

void KcPlSegmentBlock::FreeBuffer(float* buffer, size_t floats)
{
    if (!buffer)
        return;
    unsigned char* block = reinterpret_cast<unsigned char*>(buffer) - kBufferAt;
    reinterpret_cast<Header*>(block)->~Header();
    KcUMemory::Dealloc(block, kBufferAt + floats * sizeof(float), 1);
}

KcPlSegment* KcPlSegmentBlock::Adopt(KcPlSegment::SegmentType kind, bool stroked, float* buffer,
                                     size_t floats, size_t count)
{
    if (!buffer || !HasPoints(kind))
        return nullptr;
    unsigned char* block = reinterpret_cast<unsigned char*>(buffer) - kBufferAt;
    Header* header = reinterpret_cast<Header*>(block);
    header->lives.store(1, std::memory_order_relaxed);
    header->rooms.store(kFigureRoom, std::memory_order_relaxed);
    (void)floats; // the header holds the block's size
    return BuildOfKind(block, kind, stroked, buffer, count <= floats && count % 2 == 0 ? count : 0);
}

KcPlPathFigure* KcPlSegmentBlock::PlaceFigure(const KcPlSegment* segment,
                                              KcPlPathFigureStyle* style)
{
    return Place<PlacedFigure>(segment, kFigureRoom, kFigureAt, style);
}

KcPlPathFigure* KcPlSegmentBlock::PlaceOpenFigure(const KcPlSegment* segment,
                                                  KcPlPathFigureStyle* style)
{
    return Place<PlacedOpenFigure>(segment, kOpenFigureRoom, kOpenFigureAt, style);
}

KcPlPathFigure* KcPlSegmentBlock::NewFigure(KcPlPathFigureStyle* style)
{
    return new OwnSlotFigure(style);
}
