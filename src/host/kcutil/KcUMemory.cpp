#include "kcutil/KcUMemory.h"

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

std::mutex g_mutex;
size_t g_live_blocks = 0;
size_t g_live_bytes = 0;
uint64_t g_calls = 0;
size_t g_mismatches = 0;
uint64_t g_fail_countdown = 0;
size_t g_byte_limit = 0;
uint64_t g_limit_refusals = 0;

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
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls;
        if (g_fail_countdown > 0 && --g_fail_countdown == 0)
            return nullptr;
        if (alignment > kMaxAlignment)
            return nullptr;
        if (size > static_cast<size_t>(-1) - sizeof(BlockHeader))
            return nullptr;
        if (g_byte_limit != 0 && (size > g_byte_limit || g_live_bytes > g_byte_limit - size)) {
            ++g_limit_refusals;
            return nullptr;
        }
        // Counted before the allocation so that concurrent callers cannot both pass the limit.
        ++g_live_blocks;
        g_live_bytes += size;
    }
    void* raw = AlignedAlloc(sizeof(BlockHeader) + (size ? size : 1));
    if (!raw) {
        std::lock_guard<std::mutex> lock(g_mutex);
        --g_live_blocks;
        g_live_bytes -= size;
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
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        --g_live_blocks;
        g_live_bytes -= stored;
        if (stored != size)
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
    return g_live_blocks;
}

size_t KcUMemory::GetLiveBytes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_live_bytes;
}

uint64_t KcUMemory::GetAllocationCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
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
}

void KcUMemory::SetLiveByteLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_byte_limit = limit;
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
