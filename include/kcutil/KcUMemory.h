#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

// All library memory goes through KcUMemory so that tests can count live blocks and bytes and
// make an allocation fail on purpose. Blocks of up to 1 KiB (its 16-byte header included) come
// from 64 KiB pages of one size that belong to the allocating thread, cut from 2 MiB regions;
// larger blocks come from the system allocator.
//
// What is kept after a sheet: freed memory is kept for the next sheet, so that a sheet built
// after another one does not take its memory afresh from the system (page faults were a third
// of the time of a sheet of 10^6 labels). Once every block of a sheet has come back, the pool
// holds at most
//  - the retained memory: empty regions and released blocks of 1 KiB to 64 MiB, together at
//    most the limit (SetRetainedLimit; 1 GiB unless set, 256 MiB in 32-bit builds), the blocks
//    at most 1/16 of it; a region that has stayed empty for longer than the decay time (10 s
//    unless set) is given back the next time a region empties;
//  - the regions that still hold a block in use (2 MiB each), and in each thread at most four
//    empty pages that thread serves from, each of which keeps its region.
// ReleaseRetained, and the last Terminate, give back all the retained memory and the calling
// thread's empty pages. The counts are of the blocks asked for and exclude what is kept. Under
// the sanitizers and on Windows every block is the system allocator's and nothing is kept.
// The counters and the injected failures are safe from any thread (they count for the whole
// process); Initialise and Terminate run while no other thread uses the library.
class KcUMemory {
public:
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetInitCount();

    // Returns null on failure (real or injected). A zero size is served as one byte. Blocks are
    // 16-byte aligned; a larger alignment fails.
    static void* Alloc(size_t size, size_t alignment);
    // The size must be the one the block was allocated with; a mismatch is logged and the
    // block is freed anyway, so a wrong size shows up in tests instead of corrupting counts.
    static void Dealloc(void* block, size_t size, size_t alignment);

    static size_t GetLiveBlocks();
    static size_t GetLiveBytes();
    static uint64_t GetAllocationCount(); // successful and failed calls since start
    static size_t GetSizeMismatchCount();

    // Makes the nth Alloc call from now fail (1 = the next one); 0 turns injection off.
    static void FailNthAllocation(uint64_t n);
    // Fails every allocation that would take the live bytes above the limit; 0 = no limit.
    static void SetLiveByteLimit(size_t limit);
    // Allocations the live byte limit has refused since start (a reader that needed more
    // memory than it was allowed).
    static uint64_t GetLimitRefusalCount();

    // The most retained memory the pool keeps (see above); 0 keeps nothing. Lowering the
    // limit gives back what is above it at once.
    static void SetRetainedLimit(size_t limit);
    static size_t GetRetainedLimit();
    // How long a region may stay empty before it is given back (milliseconds, from 0).
    static void SetRetainedDecay(int64_t milliseconds);
    // The retained memory now, in bytes: empty regions and the kept blocks with their headers.
    static size_t GetRetainedBytes();
    // Gives back all the retained memory and the calling thread's empty pages; the limit and
    // the decay time stay.
    static void ReleaseRetained();
    // Regions the pool has mapped, in use or retained.
    static size_t GetPoolRegionCount();
};

// Fixed-size block arenas. The size given at construction is the size of every block; the
// allocation operators of node classes pass no size, so an arena serves one class only.
class KcURawArena {
public:
    explicit KcURawArena(size_t block_size);
    virtual ~KcURawArena(); // returns the free blocks; blocks still out are the caller's
    void* Alloc();
    void Dealloc(void* block);
    size_t GetBlockSize() const { return m_block_size; }
    size_t GetBlocksOut() const { return m_blocks_out; }

private:
    KcURawArena(const KcURawArena&) = delete;
    KcURawArena& operator=(const KcURawArena&) = delete;
    struct FreeBlock {
        FreeBlock* next;
    };
    size_t m_block_size;
    FreeBlock* m_free;
    size_t m_blocks_out;
};

// A general arena; its blocks go back through KcURawArena::Dealloc.
class KcUArena : public KcURawArena {
public:
    explicit KcUArena(size_t block_size) : KcURawArena(block_size) {}
};

// An arena for short-lived blocks of one size.
class KcUFastArena {
public:
    explicit KcUFastArena(size_t block_size) : m_arena(block_size) {}
    void* Alloc() { return m_arena.Alloc(); }
    void Dealloc(void* block) { m_arena.Dealloc(block); }
    size_t GetBlockSize() const { return m_arena.GetBlockSize(); }
    size_t GetBlocksOut() const { return m_arena.GetBlocksOut(); }

private:
    KcURawArena m_arena;
};

// Standard allocator over KcUMemory, so that standard containers are counted as well.
template <class T>
class KcUMemorySTLAllocSizeOf {
public:
    typedef T value_type;
    KcUMemorySTLAllocSizeOf() noexcept {}
    template <class U>
    KcUMemorySTLAllocSizeOf(const KcUMemorySTLAllocSizeOf<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* p = KcUMemory::Alloc(n * sizeof(T), 1);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { KcUMemory::Dealloc(p, n * sizeof(T), 1); }
    template <class U>
    bool operator==(const KcUMemorySTLAllocSizeOf<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const KcUMemorySTLAllocSizeOf<U>&) const noexcept
    {
        return false;
    }
};
