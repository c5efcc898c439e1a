#include "kcutil/KcUMemory.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"

namespace {

// Every block starts with this header, on a 16-byte boundary; 16 bytes keep the caller's part
// 16-byte aligned.
struct BlockHeader {
    uint64_t size;
    uint64_t tag;
};
constexpr size_t kMaxAlignment = 16;
static_assert(sizeof(BlockHeader) % kMaxAlignment == 0,
              "the block header must keep the caller's part 16-byte aligned");

constexpr uint64_t kLiveTag = 0x4b434d454d4c4956ull; // marks a block that is out
constexpr uint64_t kPoolTag = 0x4b434d454d504f4cull; // marks a pooled block that is out
constexpr uint64_t kDeadTag = 0x4b434d454d444541ull; // written on release to catch a second free

// The header's memory, on a 16-byte boundary. Plain malloc does not give that everywhere: the
// 32-bit Windows C runtime (msvcrt) aligns its blocks to 8 bytes only.
void* AlignedAlloc(size_t bytes)
{
#if defined(_WIN32)
    return _aligned_malloc(bytes, kMaxAlignment);
#else
    void* raw = nullptr;
    if (posix_memalign(&raw, kMaxAlignment, bytes) != 0)
        return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The style cache's tables of a big sheet are read at random: in huge pages a lookup
    // misses the cache once, not the address translation as well.
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes >= 2 * kHuge) {
        const uintptr_t first = (reinterpret_cast<uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t last = (reinterpret_cast<uintptr_t>(raw) + bytes) & ~(kHuge - 1);
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return raw;
#endif
}

void AlignedFree(void* raw)
{
#if defined(_WIN32)
    _aligned_free(raw);
#else
    std::free(raw);
#endif
}

BlockHeader* HeaderOf(void* block)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

int g_memory_count = 0;

// The counts are kept per thread, so that an allocation takes no lock: each thread adds to its
// own counters (plain loads and stores, no read-modify-write), and a reader sums them all under
// the mutex. A block freed on another thread than it came from makes one thread's counts wrap
// below zero; the sums, taken modulo 2^N, are still exact. A thread's counts join the retired
// totals when it ends.
struct ThreadCounts;

std::mutex g_mutex; // the thread list, the retired totals and the test hooks
ThreadCounts* g_threads = nullptr;
size_t g_retired_blocks = 0;
size_t g_retired_bytes = 0;
uint64_t g_retired_calls = 0;
size_t g_mismatches = 0;
uint64_t g_fail_countdown = 0;
size_t g_byte_limit = 0;
uint64_t g_limit_refusals = 0;
// Set while a failure countdown or a byte limit is in force: allocations then go through the
// mutex, which those checks need.
std::atomic<bool> g_hooks{false};

struct ThreadCounts {
    std::atomic<size_t> blocks{0};
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> calls{0};
    ThreadCounts* next = nullptr;
    ThreadCounts* prev = nullptr;

    ThreadCounts()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        next = g_threads;
        if (g_threads)
            g_threads->prev = this;
        g_threads = this;
    }
    ~ThreadCounts();
};

// Set when this thread's counters have gone. Another thread_local object destroyed after them
// may still free its blocks: those changes go to the retired totals. A bool needs no destructor,
// so it stays readable to the thread's very end.
thread_local bool t_counts_retired = false;

#if defined(_WIN32)
// MinGW's emulated thread-local storage may free a thread's storage before it runs the thread's
// destructors, so the counts of an ending thread cannot be taken over: they are kept under the
// mutex there.
constexpr bool kCountPerThread = false;
#else
constexpr bool kCountPerThread = true;
#endif

ThreadCounts::~ThreadCounts()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_retired_blocks += blocks.load(std::memory_order_relaxed);
        g_retired_bytes += bytes.load(std::memory_order_relaxed);
        g_retired_calls += calls.load(std::memory_order_relaxed);
        if (prev)
            prev->next = next;
        else
            g_threads = next;
        if (next)
            next->prev = prev;
    }
    t_counts_retired = true;
}

ThreadCounts& Mine()
{
    thread_local ThreadCounts counts;
    return counts;
}

// Only the owning thread writes its counters, so no atomic read-modify-write is needed.
template <typename T> void Add(std::atomic<T>& counter, T value)
{
    counter.store(counter.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
}

// Counts blocks and bytes (each change modulo 2^N) on this thread; the caller holds g_mutex
// when locked is true.
void Count(size_t blocks, size_t bytes, bool locked)
{
    if (!kCountPerThread || t_counts_retired) {
        std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
        if (!locked)
            lock.lock();
        g_retired_blocks += blocks;
        g_retired_bytes += bytes;
        return;
    }
    ThreadCounts& mine = Mine();
    Add<size_t>(mine.blocks, blocks);
    Add<size_t>(mine.bytes, bytes);
}

// The totals over every thread; the caller holds g_mutex.
size_t LiveBlocksLocked()
{
    size_t sum = g_retired_blocks;
    for (const ThreadCounts* t = g_threads; t; t = t->next)
        sum += t->blocks.load(std::memory_order_relaxed);
    return sum;
}

size_t LiveBytesLocked()
{
    size_t sum = g_retired_bytes;
    for (const ThreadCounts* t = g_threads; t; t = t->next)
        sum += t->bytes.load(std::memory_order_relaxed);
    return sum;
}

void UpdateHooksLocked()
{
    g_hooks.store(g_fail_countdown != 0 || g_byte_limit != 0, std::memory_order_relaxed);
}


// ---------------------------------------------------------------- the small-block pool

// Blocks of up to 1 KiB (header included) come from 64 KiB pages, each page serving one
// size in 16-byte steps and belonging to the thread that made it. A sheet makes and releases
// millions of small nodes; through malloc they end in its fast bins, which malloc then merges
// in one long pass (malloc_consolidate) at the next large request or release: the first
// conversion after a big sheet stalled for a fraction of a second, and a tenth of every
// conversion went there. From a page a block is a pop or a push with no lock, and blocks made
// one after another lie together in one page, so that a sheet built after another one keeps
// the locality of a fresh heap.
//
// Pages are cut from 2 MiB regions mapped on their own. A page all of whose blocks have come
// back goes back to its region, unless its thread is serving from it (a thread keeps at most
// four such empty pages). A region whose pages are all back is kept for the next sheet while
// the retained memory stays within the limit (SetRetainedLimit), and unmapped otherwise: a
// sheet of 10^6 labels that took its memory afresh from the system took 80,000-120,000 page
// faults and up to twice its time. Huge pages were tried for the regions and did not help:
// a fresh 2 MiB page costs about what its 512 small ones do, since clearing the memory is the
// cost, and a region kept is not faulted at all.
//
// A block released by another thread than the page's owner goes, under the mutex, to the
// page's foreign list, which the owner takes back when it runs out of room; the pages of an
// ending thread are given back or, while blocks of them are out, left to the threads that
// release those blocks. The counts above are unchanged: they count the blocks and bytes asked
// for, pooled or not.
//
// Blocks of 1 KiB to 64 MiB (a read's point arrays, the caches' tables) come from the system
// allocator, but a released one is kept, within the same limit, for the next request it can
// hold: glibc gives such memory back to the system at once and the next sheet or read faults
// it in again.
//
// Under the sanitizers and on Windows (whose emulated thread-local storage cannot be trusted
// with a thread's last releases) every block goes to the system allocator, so that the
// sanitizers still see each block on its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KCU_MEMORY_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                     \
    __has_feature(memory_sanitizer)
#define KCU_MEMORY_NO_POOL 1
#endif
#endif
#if defined(_WIN32) || defined(KCU_MEMORY_NO_POOL)
constexpr bool kPoolSmallBlocks = false;
#else
constexpr bool kPoolSmallBlocks = true;
#endif

constexpr size_t kPoolStep = 16;
constexpr size_t kPoolLargest = 1024; // a whole block, header included: a polyline chunk fits
constexpr size_t kPoolClasses = kPoolLargest / kPoolStep + 1;
constexpr size_t kPageBytes = 64 * 1024;
constexpr size_t kPageHead = 128; // the page's own fields, before its first block
constexpr size_t kRegionBytes = size_t(2) << 20;
constexpr size_t kRegionPages = kRegionBytes / kPageBytes;
static_assert(kRegionPages == 32, "a region's pages fit one 32-bit mask");
constexpr int kKeptEmptyPages = 4; // empty pages a thread keeps serving from
constexpr size_t kMediumLargest = size_t(64) << 20;
// A whole 10^6-label sheet (about 314 MB) fits; a 32-bit process keeps less of its address space.
constexpr size_t kDefaultRetainedLimit = (sizeof(void*) == 4 ? size_t(256) : size_t(1024)) << 20;
constexpr int64_t kDefaultDecayMs = 10000;

// A free block's header: the size field links the list, the tag stays dead so that a second
// release is still caught.
struct PoolFree {
    union {
        PoolFree* next;
        uint64_t size; // keeps the tag where the header has it, 32-bit builds included
    };
    uint64_t tag;
};
static_assert(sizeof(PoolFree) == sizeof(BlockHeader) &&
                  offsetof(PoolFree, tag) == offsetof(BlockHeader, tag),
              "a free block's link fits its header and leaves the tag in place");

// A 2 MiB region of pages. Its fields live outside the region, which is unmapped whole.
struct Region {
    unsigned char* base = nullptr;
    uint32_t free_mask = 0; // pages not given to any thread
    Region* next = nullptr; // in the list of regions with free pages, or of empty ones
    Region* prev = nullptr;
    int64_t empty_since = 0; // milliseconds, while on the empty list
};

// A doubly linked list of regions that knows its tail: the empty list is kept newest first,
// so that the warmest region is used again first and the oldest is at the tail.
struct RegionList {
    Region* head = nullptr;
    Region* tail = nullptr;

    void PushFront(Region* region)
    {
        region->prev = nullptr;
        region->next = head;
        if (head)
            head->prev = region;
        else
            tail = region;
        head = region;
    }
    void Remove(Region* region)
    {
        if (region->prev)
            region->prev->next = region->next;
        else
            head = region->next;
        if (region->next)
            region->next->prev = region->prev;
        else
            tail = region->prev;
        region->next = region->prev = nullptr;
    }
};

// Under g_retain_mutex: the regions, the medium blocks kept, the limit and the decay time.
std::mutex g_retain_mutex;
RegionList g_partial; // some pages free, some given out
RegionList g_empty;   // every page free, kept for the next sheet
size_t g_retained = 0; // bytes of empty regions and kept medium blocks
size_t g_medium_retained = 0;
size_t g_retain_limit = kDefaultRetainedLimit;
int64_t g_decay_ms = kDefaultDecayMs;
size_t g_regions = 0; // mapped regions

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned char* MapRegion()
{
#if defined(_WIN32)
    return static_cast<unsigned char*>(_aligned_malloc(kRegionBytes, kRegionBytes));
#else
    // Twice the size, then the unaligned ends cut off: mmap aligns to the system page only.
    const size_t span = 2 * kRegionBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t low = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (low + kRegionBytes - 1) & ~(uintptr_t(kRegionBytes) - 1);
    if (start > low)
        munmap(raw, start - low);
    const uintptr_t end = low + span;
    if (end > start + kRegionBytes)
        munmap(reinterpret_cast<void*>(start + kRegionBytes), end - start - kRegionBytes);
    return reinterpret_cast<unsigned char*>(start);
#endif
}

void UnmapBase(unsigned char* base)
{
#if defined(_WIN32)
    _aligned_free(base);
#else
    munmap(base, kRegionBytes);
#endif
}

void UnmapRegion(Region* region)
{
    UnmapBase(region->base);
    delete region;
    --g_regions;
}

constexpr uint32_t kAllPages = 0xffffffffu;

// A page for a thread, from a region in use first, then a kept one, then a new one; the
// caller holds g_retain_mutex. Null when the system has no memory.
unsigned char* TakePageLocked(Region** region_out)
{
    Region* region = g_partial.head;
    if (!region && g_empty.head) {
        region = g_empty.head;
        g_empty.Remove(region);
        g_retained -= kRegionBytes;
        g_partial.PushFront(region);
    }
    if (!region) {
        unsigned char* base = MapRegion();
        if (!base)
            return nullptr;
        region = new (std::nothrow) Region();
        if (!region) {
            UnmapBase(base);
            return nullptr;
        }
        region->base = base;
        region->free_mask = kAllPages;
        ++g_regions;
        g_partial.PushFront(region);
    }
    // The lowest free page: pages given out lie together.
    uint32_t mask = region->free_mask;
    unsigned index = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++index;
    }
    region->free_mask &= ~(1u << index);
    if (region->free_mask == 0)
        g_partial.Remove(region);
    *region_out = region;
    return region->base + index * kPageBytes;
}

// Drops empty regions, oldest first, until the retained bytes are within the limit; the
// caller holds g_retain_mutex.
void TrimLocked(size_t limit)
{
    while (g_retained > limit && g_empty.tail) {
        Region* region = g_empty.tail;
        g_empty.Remove(region);
        g_retained -= kRegionBytes;
        UnmapRegion(region);
    }
}

// Gives a page back to its region; the caller holds g_retain_mutex. A region that empties
// is kept while the limit allows; then the regions empty for longer than the decay time go.
void GivePageLocked(Region* region, unsigned char* page)
{
    const unsigned index = static_cast<unsigned>((page - region->base) / kPageBytes);
    const bool was_full = region->free_mask == 0;
    region->free_mask |= 1u << index;
    if (region->free_mask != kAllPages) {
        if (was_full)
            g_partial.PushFront(region);
        return;
    }
    if (!was_full)
        g_partial.Remove(region);
    if (g_retained + kRegionBytes > g_retain_limit) {
        UnmapRegion(region);
        return;
    }
    const int64_t now = NowMs();
    region->empty_since = now;
    g_empty.PushFront(region);
    g_retained += kRegionBytes;
    while (g_empty.tail != region && now - g_empty.tail->empty_since > g_decay_ms) {
        Region* old = g_empty.tail;
        g_empty.Remove(old);
        g_retained -= kRegionBytes;
        UnmapRegion(old);
    }
}

struct ThreadPool;

struct Page {
    PoolFree* free = nullptr;      // released by the owner
    unsigned char* next = nullptr; // the uncarved rest
    unsigned char* end = nullptr;
    Page* queue_next = nullptr; // the owner's pages of this size with released blocks
    Page* queue_prev = nullptr;
    Page* all_next = nullptr; // every page of the owner
    Page* all_prev = nullptr;
    Region* region = nullptr;
    std::atomic<ThreadPool*> owner{nullptr}; // null once the owner has ended
    PoolFree* foreign = nullptr;             // under g_mutex: released by other threads
    std::atomic<bool> has_foreign{false};
    uint32_t used = 0; // blocks out, foreign ones not yet taken back included
    uint32_t size_class = 0;
    bool queued = false;
};
static_assert(sizeof(Page) <= kPageHead, "a page's fields fit before its first block");

thread_local bool t_pool_retired = false;

struct ThreadPool {
    Page* current[kPoolClasses] = {}; // the page each size is served from
    Page* queue[kPoolClasses] = {};
    Page* all = nullptr;
    std::atomic<bool> foreign_pending{false}; // some page of this thread has foreign blocks
    // At least the number of current pages with no block out: counted up as they empty,
    // recounted when it passes the number kept.
    int empty_current = 0;

    void Queue(Page* page)
    {
        Page*& head = queue[page->size_class];
        page->queue_prev = nullptr;
        page->queue_next = head;
        if (head)
            head->queue_prev = page;
        head = page;
        page->queued = true;
    }
    void Unqueue(Page* page)
    {
        if (page->queue_prev)
            page->queue_prev->queue_next = page->queue_next;
        else
            queue[page->size_class] = page->queue_next;
        if (page->queue_next)
            page->queue_next->queue_prev = page->queue_prev;
        page->queued = false;
    }
    void Forget(Page* page)
    {
        if (page->queued)
            Unqueue(page);
        if (page->all_prev)
            page->all_prev->all_next = page->all_next;
        else
            all = page->all_next;
        if (page->all_next)
            page->all_next->all_prev = page->all_prev;
    }
    ~ThreadPool();
};

void FreePage(Page* page)
{
    Region* region = page->region;
    page->~Page();
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    GivePageLocked(region, reinterpret_cast<unsigned char*>(page));
}

// Gives back the thread's empty current pages but the one of size class keep (none when
// keep is kPoolClasses).
void ShedEmptyCurrent(ThreadPool& pool, size_t keep)
{
    int kept = 0;
    for (size_t c = 0; c < kPoolClasses; ++c) {
        Page* page = pool.current[c];
        if (!page || page->used != 0)
            continue;
        if (c == keep) {
            ++kept;
            continue;
        }
        pool.current[c] = nullptr;
        pool.Forget(page);
        FreePage(page);
    }
    pool.empty_current = kept;
}

// Takes back what other threads released into the page; the caller owns the page.
void TakeForeign(Page* page)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    while (PoolFree* block = page->foreign) {
        page->foreign = block->next;
        block->next = page->free;
        page->free = block;
        --page->used;
    }
    page->has_foreign.store(false, std::memory_order_relaxed);
}

ThreadPool::~ThreadPool()
{
    t_pool_retired = true;
    Page* empty = nullptr; // given back once g_mutex is let go, the regions' lock after it
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Page* page = all;
        while (page) {
            Page* next = page->all_next;
            while (PoolFree* block = page->foreign) {
                page->foreign = block->next;
                --page->used;
            }
            if (page->used == 0) {
                page->all_next = empty;
                empty = page;
            } else {
                page->owner.store(nullptr, std::memory_order_relaxed);
            }
            page = next;
        }
        all = nullptr;
    }
    while (empty) {
        Page* next = empty->all_next;
        FreePage(empty);
        empty = next;
    }
}

ThreadPool& MyPool()
{
    thread_local ThreadPool pool;
    return pool;
}

Page* PageOf(void* header)
{
    return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(header) & ~(kPageBytes - 1));
}

// A pooled block's whole size, header included, for a caller's size.
size_t PooledSize(size_t size)
{
    const size_t part = size ? size : 1;
    return sizeof(BlockHeader) + (part + kPoolStep - 1) / kPoolStep * kPoolStep;
}

// The whole size of the pooled block for a caller's size, or 0 when the pool does not serve it.
size_t PoolBlockSize(size_t size)
{
    if (!kPoolSmallBlocks || size > kPoolLargest - sizeof(BlockHeader) || t_pool_retired)
        return 0;
    return PooledSize(size);
}

Page* NewPage(ThreadPool& pool, size_t size_class)
{
    if (pool.foreign_pending.load(std::memory_order_relaxed)) {
        // Blocks other threads gave back may make a new page unneeded.
        pool.foreign_pending.store(false, std::memory_order_relaxed);
        for (Page *page = pool.all, *next; page; page = next) {
            next = page->all_next; // the page may go back to its region
            if (page->has_foreign.load(std::memory_order_relaxed)) {
                TakeForeign(page);
                if (page == pool.current[page->size_class]) {
                    if (page->used == 0)
                        ++pool.empty_current;
                } else if (page->used == 0) {
                    pool.Forget(page);
                    FreePage(page);
                } else if (!page->queued) {
                    pool.Queue(page);
                }
            }
        }
        if (Page* page = pool.queue[size_class]) {
            pool.Unqueue(page);
            return page;
        }
    }
    Region* region = nullptr;
    unsigned char* raw;
    {
        std::lock_guard<std::mutex> lock(g_retain_mutex);
        raw = TakePageLocked(&region);
    }
    if (!raw)
        return nullptr;
    Page* page = new (raw) Page();
    page->next = raw + kPageHead;
    page->end = raw + kPageBytes;
    page->region = region;
    page->size_class = static_cast<uint32_t>(size_class);
    page->owner.store(&pool, std::memory_order_relaxed);
    page->all_next = pool.all;
    if (pool.all)
        pool.all->all_prev = page;
    pool.all = page;
    return page;
}

void* PoolAlloc(size_t whole)
{
    ThreadPool& pool = MyPool();
    const size_t c = whole / kPoolStep;
    Page* page = pool.current[c];
    for (;;) {
        if (page) {
            if (PoolFree* block = page->free) {
                page->free = block->next;
                ++page->used;
                return block;
            }
            if (static_cast<size_t>(page->end - page->next) >= whole) {
                void* block = page->next;
                page->next += whole;
                ++page->used;
                return block;
            }
            if (page->has_foreign.load(std::memory_order_relaxed)) {
                TakeForeign(page);
                continue;
            }
        }
        // The full page leaves; it joins the queue when one of its blocks comes back.
        if (Page* next = pool.queue[c]) {
            pool.Unqueue(next);
            page = next;
        } else {
            page = NewPage(pool, c);
            if (!page)
                return nullptr;
        }
        pool.current[c] = page;
    }
}

void PoolRelease(void* header, size_t whole)
{
    PoolFree* block = static_cast<PoolFree*>(header);
    block->tag = kDeadTag;
    Page* page = PageOf(header);
    ThreadPool* mine = t_pool_retired ? nullptr : &MyPool();
    if (mine && page->owner.load(std::memory_order_relaxed) == mine) {
        block->next = page->free;
        page->free = block;
        --page->used;
        const size_t c = whole / kPoolStep;
        if (page != mine->current[c]) {
            if (page->used == 0) {
                mine->Forget(page);
                FreePage(page);
            } else if (!page->queued) {
                mine->Queue(page);
            }
        } else if (page->used == 0 && ++mine->empty_current > kKeptEmptyPages) {
            // After a sheet every size's page empties: each would keep its region.
            ShedEmptyCurrent(*mine, c);
        }
        return;
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (ThreadPool* owner = page->owner.load(std::memory_order_relaxed)) {
            block->next = page->foreign;
            page->foreign = block;
            page->has_foreign.store(true, std::memory_order_relaxed);
            owner->foreign_pending.store(true, std::memory_order_relaxed);
        } else {
            last = --page->used == 0; // its owner has ended
        }
    }
    if (last)
        FreePage(page);
}

// ---------------------------------------------------------------- kept medium blocks

// A medium block's header holds the size asked for in its low 32 bits and the size it was
// made with in its high ones, so that a kept block serves any request it can hold.
constexpr uint64_t kMediumTag = 0x4b434d454d4d4544ull;
constexpr size_t kMediumClasses = 68; // four a doubling from 1 KiB to past 64 MiB
constexpr size_t kMediumShare = 16;   // kept medium blocks take at most 1/16 of the limit

// The class of the largest bound at most bytes (1 KiB to 64 MiB): bounds are 2^e * (4 + j) / 4.
size_t MediumFloorClass(size_t bytes)
{
    unsigned e = 0;
    while ((bytes >> e) >= 2)
        ++e;
    return (e - 10) * 4 + ((bytes >> (e - 2)) & 3);
}

size_t MediumBound(size_t c)
{
    return (4 + c % 4) << (c / 4 + 8);
}

struct MediumFree {
    MediumFree* next;
};
MediumFree* g_medium[kMediumClasses] = {}; // under g_retain_mutex, by the floor of their size

bool IsMedium(size_t size)
{
    return kPoolSmallBlocks && size >= 1024 && size <= kMediumLargest;
}

uint64_t CapacityOf(const BlockHeader* header)
{
    return header->size >> 32;
}

// A medium block's header: a kept one that holds size, or a new one of exactly size.
BlockHeader* MediumAlloc(size_t size)
{
    {
        std::lock_guard<std::mutex> lock(g_retain_mutex);
        const size_t floor = MediumFloorClass(size);
        size_t c = floor;
        MediumFree* head = g_medium[c];
        if (!head || CapacityOf(HeaderOf(head)) < size) {
            // The next class's blocks all hold the size.
            c = MediumBound(floor) == size ? floor : floor + 1;
            head = c < kMediumClasses ? g_medium[c] : nullptr;
        }
        if (head) {
            g_medium[c] = head->next;
            BlockHeader* header = HeaderOf(head);
            g_retained -= sizeof(BlockHeader) + static_cast<size_t>(CapacityOf(header));
            g_medium_retained -= sizeof(BlockHeader) + static_cast<size_t>(CapacityOf(header));
            header->size = (CapacityOf(header) << 32) | size;
            return header;
        }
    }
    BlockHeader* header = static_cast<BlockHeader*>(AlignedAlloc(sizeof(BlockHeader) + size));
    if (header)
        header->size = (uint64_t(size) << 32) | size;
    return header;
}

void MediumRelease(BlockHeader* header)
{
    const size_t capacity = static_cast<size_t>(CapacityOf(header));
    {
        std::lock_guard<std::mutex> lock(g_retain_mutex);
        const size_t bytes = sizeof(BlockHeader) + capacity;
        if (g_retained + bytes <= g_retain_limit &&
            g_medium_retained + bytes <= g_retain_limit / kMediumShare) {
            MediumFree* block = reinterpret_cast<MediumFree*>(header + 1);
            const size_t c = MediumFloorClass(capacity);
            block->next = g_medium[c];
            g_medium[c] = block;
            g_retained += bytes;
            g_medium_retained += bytes;
            return;
        }
    }
    AlignedFree(header);
}

// Frees kept medium blocks, largest first, until they are within their share of the limit
// and all that is retained within the limit; the caller holds g_retain_mutex.
void TrimMediumLocked(size_t limit)
{
    for (size_t c = kMediumClasses; c-- > 0;)
        while (g_medium[c] && (g_retained > limit || g_medium_retained > limit / kMediumShare)) {
            MediumFree* block = g_medium[c];
            g_medium[c] = block->next;
            BlockHeader* header = HeaderOf(block);
            const size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(CapacityOf(header));
            g_retained -= bytes;
            g_medium_retained -= bytes;
            AlignedFree(header);
        }
}

} // namespace

void KcUMemory::Initialise()
{
    kcutil_detail::KcUCountedService::Start(g_memory_count);
}

void KcUMemory::Terminate()
{
    if (kcutil_detail::KcUCountedService::Stop(g_memory_count))
        ReleaseRetained();
}

void KcUMemory::SetRetainedLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    g_retain_limit = limit;
    TrimMediumLocked(limit);
    TrimLocked(limit);
}

void KcUMemory::SetRetainedDecay(int64_t milliseconds)
{
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    g_decay_ms = milliseconds < 0 ? 0 : milliseconds;
}

size_t KcUMemory::GetRetainedLimit()
{
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    return g_retain_limit;
}

size_t KcUMemory::GetRetainedBytes()
{
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    return g_retained;
}

size_t KcUMemory::GetPoolRegionCount()
{
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    return g_regions;
}

void KcUMemory::ReleaseRetained()
{
    if (kPoolSmallBlocks && !t_pool_retired)
        ShedEmptyCurrent(MyPool(), kPoolClasses);
    std::lock_guard<std::mutex> lock(g_retain_mutex);
    TrimMediumLocked(0);
    TrimLocked(0);
}

int KcUMemory::IsInitialised()
{
    return g_memory_count > 0;
}

int KcUMemory::GetInitCount()
{
    return g_memory_count;
}

void* KcUMemory::Alloc(size_t size, size_t alignment)
{
    if (kCountPerThread && !t_counts_retired) {
        Add<uint64_t>(Mine().calls, 1);
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_retired_calls;
    }
    if (g_hooks.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_fail_countdown > 0 && --g_fail_countdown == 0) {
            UpdateHooksLocked();
            return nullptr;
        }
    }
    if (alignment > kMaxAlignment)
        return nullptr;
    if (size > static_cast<size_t>(-1) - sizeof(BlockHeader))
        return nullptr;
    if (g_hooks.load(std::memory_order_relaxed)) {
        // Checked and counted under the lock so that concurrent callers cannot both pass the
        // limit.
        std::lock_guard<std::mutex> lock(g_mutex);
        const size_t live = LiveBytesLocked();
        if (g_byte_limit != 0 && (size > g_byte_limit || live > g_byte_limit - size)) {
            ++g_limit_refusals;
            return nullptr;
        }
        Count(1, size, true);
    } else {
        Count(1, size, false);
    }
    const size_t whole = PoolBlockSize(size);
    if (!whole && IsMedium(size)) {
        BlockHeader* header = MediumAlloc(size);
        if (!header) {
            Count(static_cast<size_t>(-1), static_cast<size_t>(0) - size, false);
            return nullptr;
        }
        header->tag = kMediumTag;
        return header + 1;
    }
    void* raw = whole ? PoolAlloc(whole) : AlignedAlloc(sizeof(BlockHeader) + (size ? size : 1));
    if (!raw) {
        Count(static_cast<size_t>(-1), static_cast<size_t>(0) - size, false);
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->tag = whole ? kPoolTag : kLiveTag;
    return header + 1;
}

void KcUMemory::Dealloc(void* block, size_t size, size_t alignment)
{
    (void)alignment;
    if (!block)
        return;
    BlockHeader* header = HeaderOf(block);
    const bool pooled = header->tag == kPoolTag;
    const bool medium = header->tag == kMediumTag;
    if (!pooled && !medium && header->tag != kLiveTag) {
        // Not one of ours, or freed twice: freeing it would corrupt the heap.
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_mismatches;
        }
        KcUError::Log("KcUMemory: release of a block that is not live; ignored");
        return;
    }
    const size_t stored = static_cast<size_t>(medium ? header->size & 0xffffffffu : header->size);
    header->tag = kDeadTag;
    Count(static_cast<size_t>(-1), static_cast<size_t>(0) - stored, false);
    if (stored != size) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_mismatches;
    }
    if (pooled)
        PoolRelease(header, PooledSize(stored));
    else if (medium)
        MediumRelease(header);
    else
        AlignedFree(header);
    if (stored != size) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "KcUMemory: block of %zu bytes released as %zu bytes", stored, size);
        KcUError::Log(message);
    }
}

size_t KcUMemory::GetLiveBlocks()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return LiveBlocksLocked();
}

size_t KcUMemory::GetLiveBytes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return LiveBytesLocked();
}

uint64_t KcUMemory::GetAllocationCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    uint64_t sum = g_retired_calls;
    for (const ThreadCounts* t = g_threads; t; t = t->next)
        sum += t->calls.load(std::memory_order_relaxed);
    return sum;
}

size_t KcUMemory::GetSizeMismatchCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mismatches;
}

void KcUMemory::FailNthAllocation(uint64_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_countdown = n;
    UpdateHooksLocked();
}

void KcUMemory::SetLiveByteLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_byte_limit = limit;
    UpdateHooksLocked();
}

uint64_t KcUMemory::GetLimitRefusalCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_limit_refusals;
}

// ---------------------------------------------------------------- arenas

KcURawArena::KcURawArena(size_t block_size)
    : m_block_size(block_size < sizeof(FreeBlock) ? sizeof(FreeBlock) : block_size),
      m_free(nullptr),
      m_blocks_out(0)
{
}

KcURawArena::~KcURawArena()
{
    while (m_free) {
        FreeBlock* next = m_free->next;
        m_free->~FreeBlock();
        KcUMemory::Dealloc(m_free, m_block_size, kMaxAlignment);
        m_free = next;
    }
}

void* KcURawArena::Alloc()
{
    void* block;
    if (m_free) {
        FreeBlock* head = m_free;
        m_free = head->next;
        head->~FreeBlock();
        block = head;
    } else {
        block = KcUMemory::Alloc(m_block_size, kMaxAlignment);
        if (!block)
            return nullptr;
    }
    ++m_blocks_out;
    return block;
}

void KcURawArena::Dealloc(void* block)
{
    if (!block)
        return;
    m_free = new (block) FreeBlock{m_free};
    if (m_blocks_out > 0)
        --m_blocks_out;
}
