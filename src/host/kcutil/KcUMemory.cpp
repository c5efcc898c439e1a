#include "kcutil/KcUMemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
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
constexpr uint64_t kDeadTag = 0x4b434d454d444541ull; // written on release to catch a second free

// The header's memory, on a 16-byte boundary. Plain malloc does not give that everywhere: the
// 32-bit Windows C runtime (msvcrt) aligns its blocks to 8 bytes only.
void* AlignedAlloc(size_t bytes)
{
#if defined(_WIN32)
    return _aligned_malloc(bytes, kMaxAlignment);
#else
    void* raw = nullptr;
    return posix_memalign(&raw, kMaxAlignment, bytes) == 0 ? raw : nullptr;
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

BlockHeader* HeaderOf(void* block)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

} // namespace

void KcUMemory::Initialise()
{
    kcutil_detail::KcUCountedService::Start(g_memory_count);
}

void KcUMemory::Terminate()
{
    kcutil_detail::KcUCountedService::Stop(g_memory_count);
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
    void* raw = AlignedAlloc(sizeof(BlockHeader) + (size ? size : 1));
    if (!raw) {
        Count(static_cast<size_t>(-1), static_cast<size_t>(0) - size, false);
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->tag = kLiveTag;
    return header + 1;
}

void KcUMemory::Dealloc(void* block, size_t size, size_t alignment)
{
    (void)alignment;
    if (!block)
        return;
    BlockHeader* header = HeaderOf(block);
    if (header->tag != kLiveTag) {
        // Not one of ours, or freed twice: freeing it would corrupt the heap.
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_mismatches;
        }
        KcUError::Log("KcUMemory: release of a block that is not live; ignored");
        return;
    }
    const size_t stored = static_cast<size_t>(header->size);
    header->tag = kDeadTag;
    Count(static_cast<size_t>(-1), static_cast<size_t>(0) - stored, false);
    if (stored != size) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_mismatches;
    }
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
