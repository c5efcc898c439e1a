#include "kcutil/KcUMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kcutil/KcUVector.h"
#include "kcutil_test_util.h"

namespace {

// Injection and limits are process-wide; every test leaves them off.
class KcUMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_blocks = KcUMemory::GetLiveBlocks();
        m_bytes = KcUMemory::GetLiveBytes();
    }
    void TearDown() override
    {
        KcUMemory::FailNthAllocation(0);
        KcUMemory::SetLiveByteLimit(0);
        EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks()) << "a test leaked blocks";
        EXPECT_EQ(m_bytes, KcUMemory::GetLiveBytes());
    }
    size_t m_blocks = 0;
    size_t m_bytes = 0;
};

// ---------------------------------------------------------------- KcUMemory

TEST_F(KcUMemoryTest, CountsLiveBlocksAndBytesAndAligns)
{
    for (size_t size : {0, 1, 15, 16, 17, 1000, 1008, 1009, 1024, 80000, 1 << 20, (1 << 20) + 1}) {
        const uint64_t calls = KcUMemory::GetAllocationCount();
        void* block = KcUMemory::Alloc(size, 16);
        ASSERT_NE(nullptr, block) << size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16) << size;
        EXPECT_EQ(calls + 1, KcUMemory::GetAllocationCount());
        EXPECT_EQ(m_blocks + 1, KcUMemory::GetLiveBlocks()) << size;
        EXPECT_EQ(m_bytes + size, KcUMemory::GetLiveBytes()) << size;
        static_cast<unsigned char*>(block)[size ? size - 1 : 0] = 1; // usable to its end
        KcUMemory::Dealloc(block, size, 16);
        EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks()) << size;
    }
    KcUMemory::Dealloc(nullptr, 10, 16);
}

// The counts are kept without a lock: blocks made on one thread and released on another, by
// threads that have ended, must still add up exactly, and the live byte limit must still see
// every thread's blocks.
TEST_F(KcUMemoryTest, CountsStayExactAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kBlocks = 500;
    const uint64_t calls = KcUMemory::GetAllocationCount();
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&made, t] {
            for (int i = 0; i < kBlocks; ++i)
                made[t].push_back(KcUMemory::Alloc(size_t(8 + t), 8));
        });
    for (std::thread& thread : makers)
        thread.join();
    EXPECT_EQ(calls + kThreads * kBlocks, KcUMemory::GetAllocationCount());
    EXPECT_EQ(m_blocks + kThreads * kBlocks, KcUMemory::GetLiveBlocks());
    EXPECT_EQ(m_bytes + kBlocks * (8 + 9 + 10 + 11), KcUMemory::GetLiveBytes());

    // Under a limit the blocks of the ended threads count: one more byte than the limit allows
    // is refused.
    KcUMemory::SetLiveByteLimit(KcUMemory::GetLiveBytes() + 16);
    EXPECT_EQ(nullptr, KcUMemory::Alloc(17, 8));
    void* fits = KcUMemory::Alloc(16, 8);
    EXPECT_NE(nullptr, fits);
    KcUMemory::Dealloc(fits, 16, 8);
    KcUMemory::SetLiveByteLimit(0);

    // Released crosswise: thread t frees what thread t + 1 made.
    std::vector<std::thread> releasers;
    for (int t = 0; t < kThreads; ++t)
        releasers.emplace_back([&made, t] {
            for (void* block : made[(t + 1) % kThreads])
                KcUMemory::Dealloc(block, size_t(8 + (t + 1) % kThreads), 8);
        });
    for (std::thread& thread : releasers)
        thread.join();
    EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks());
    EXPECT_EQ(m_bytes, KcUMemory::GetLiveBytes());
}

// Many blocks out at once, of every size up to 64 and through the arenas and the standard
// allocator too, each on a 16-byte boundary whatever the C runtime's own alignment (8 bytes for
// the 32-bit Windows one).
TEST_F(KcUMemoryTest, EveryLiveBlockIsSixteenByteAligned)
{
    std::vector<void*> blocks;
    std::vector<size_t> sizes;
    for (int round = 0; round < 4; ++round) {
        for (size_t size = 0; size <= 64; ++size) {
            void* block = KcUMemory::Alloc(size, round % 2 ? 16 : 1);
            ASSERT_NE(nullptr, block) << size;
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16) << size;
            blocks.push_back(block);
            sizes.push_back(size);
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        KcUMemory::Dealloc(blocks[i], sizes[i], 16);

    KcURawArena arena(24);
    void* first = arena.Alloc();
    void* second = arena.Alloc();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(second) % 16);
    arena.Dealloc(first);
    arena.Dealloc(second);

    std::vector<char, KcUMemorySTLAllocSizeOf<char>> bytes(3, 'x');
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes.data()) % 16);
}

// Small blocks are carved from pages of their own size and reused, and kept larger blocks serve
// later requests of other sizes: blocks out together never overlap, whatever mix of sizes (both
// sides of the largest pooled size, kept blocks of one size class) was made, released and made
// again, across many pages.
TEST_F(KcUMemoryTest, BlocksOutTogetherNeverOverlap)
{
    struct Out {
        unsigned char* block;
        size_t size;
        unsigned char mark;
    };
    std::vector<Out> out;
    unsigned char mark = 0;
    auto make = [&](size_t size) {
        unsigned char* block = static_cast<unsigned char*>(KcUMemory::Alloc(size, 16));
        ASSERT_NE(nullptr, block) << size;
        ++mark;
        for (size_t i = 0; i < size; ++i)
            block[i] = mark;
        out.push_back(Out{block, size, mark});
    };
    const size_t sizes[] = {0,    1,    16,   17,   40,   100,  255,   480,  496,
                            497,  600,  1023, 1024, 1279, 1281, 4000, 17000, 20000};
    for (int i = 0; i < 6000; ++i)
        make(sizes[(i * 7) % (sizeof sizes / sizeof sizes[0])]);
    // Every third released, in an order unlike the making, then as many made again.
    std::vector<Out> kept;
    for (size_t i = 0; i < out.size(); ++i) {
        const Out& o = out[out.size() - 1 - i];
        if (i % 3 == 0)
            KcUMemory::Dealloc(o.block, o.size, 16);
        else
            kept.push_back(o);
    }
    out.swap(kept);
    for (int i = 0; i < 2000; ++i)
        make(sizes[(i * 5) % (sizeof sizes / sizeof sizes[0])]);
    for (const Out& o : out) {
        size_t wrong = 0;
        for (size_t i = 0; i < o.size; ++i)
            wrong += o.block[i] != o.mark;
        EXPECT_EQ(0u, wrong) << "a block of " << o.size << " bytes was overwritten";
        KcUMemory::Dealloc(o.block, o.size, 16);
    }
}

// Blocks released by another thread while the maker still runs go back to the maker, which
// makes from them again; none is lost or handed out twice.
TEST_F(KcUMemoryTest, BlocksReleasedElsewhereReturnToTheirMaker)
{
    constexpr int kBlocks = 3000;
    std::vector<void*> first(kBlocks), second(kBlocks);
    std::atomic<int> phase{0};
    std::thread maker([&] {
        for (void*& block : first)
            block = KcUMemory::Alloc(48, 8);
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        for (void*& block : second)
            block = KcUMemory::Alloc(48, 8);
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    for (void* block : first)
        KcUMemory::Dealloc(block, 48, 8);
    phase = 2;
    maker.join();
    std::vector<void*> sorted(second);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    for (void* block : second)
        KcUMemory::Dealloc(block, 48, 8);
}

// ---------------------------------------------------------------- retained memory

// Freed memory is kept for the next sheet, within a limit, and given back on request. Under the
// sanitizers and on Windows nothing is pooled or kept, and the checks that need the pool are
// skipped.
class KcURetainedMemoryTest : public KcUMemoryTest {
protected:
    void SetUp() override
    {
        KcUMemoryTest::SetUp();
        m_limit = KcUMemory::GetRetainedLimit();
        KcUMemory::SetRetainedDecay(3600 * 1000);
        KcUMemory::ReleaseRetained();
        m_regions = KcUMemory::GetPoolRegionCount();
    }
    void TearDown() override
    {
        KcUMemory::SetRetainedLimit(m_limit);
        KcUMemory::SetRetainedDecay(10000);
        KcUMemory::ReleaseRetained();
        EXPECT_LE(KcUMemory::GetPoolRegionCount(), m_regions) << "a region was not given back";
        KcUMemoryTest::TearDown();
    }
    static bool Pooled()
    {
        void* block = KcUMemory::Alloc(32, 8);
        const bool pooled = KcUMemory::GetPoolRegionCount() > 0;
        KcUMemory::Dealloc(block, 32, 8);
        return pooled;
    }

    // A sheet's worth of blocks: small ones spread over many pages and regions, and point
    // arrays of the kept size range.
    struct Sheet {
        std::vector<void*> small, medium;
        size_t small_size = 200;
        size_t medium_size = 80000;
        bool Make(int smalls, int mediums)
        {
            for (int i = 0; i < smalls; ++i) {
                small.push_back(KcUMemory::Alloc(small_size, 16));
                if (!small.back())
                    return false;
            }
            for (int i = 0; i < mediums; ++i) {
                medium.push_back(KcUMemory::Alloc(medium_size, 16));
                if (!medium.back())
                    return false;
            }
            return true;
        }
        void Release()
        {
            for (void* block : medium)
                KcUMemory::Dealloc(block, medium_size, 16);
            for (void* block : small)
                KcUMemory::Dealloc(block, small_size, 16);
            small.clear();
            medium.clear();
        }
    };

    size_t m_limit = 0;
    size_t m_regions = 0;
};

TEST_F(KcURetainedMemoryTest, KeepsWithinTheLimitAndReusesWhatItKept)
{
    if (!Pooled())
        GTEST_SKIP() << "the system allocator serves every block here";
    constexpr size_t kLimit = size_t(8) << 20;
    KcUMemory::SetRetainedLimit(kLimit);
    // About 20 MiB of small blocks, 3 MiB of arrays: more than the limit and the arrays' share.
    Sheet sheet;
    ASSERT_TRUE(sheet.Make(100000, 40));
    const size_t peak = KcUMemory::GetPoolRegionCount();
    EXPECT_GT(peak, m_regions + 8);
    std::vector<void*> arrays = sheet.medium;
    std::sort(arrays.begin(), arrays.end());
    sheet.Release();
    EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks()) << "kept memory is not counted as live";
    EXPECT_EQ(m_bytes, KcUMemory::GetLiveBytes());
    const size_t kept = KcUMemory::GetRetainedBytes();
    EXPECT_GE(kept, kLimit - (size_t(2) << 20)) << "the limit's worth of regions is kept";
    EXPECT_LE(kept, kLimit);

    // The next sheet takes the kept regions before mapping new ones, and its first arrays are
    // the kept ones (the limit's sixteenth: six of them).
    Sheet again;
    ASSERT_TRUE(again.Make(100000, 40));
    EXPECT_LE(KcUMemory::GetPoolRegionCount(), peak);
    const size_t kept_arrays = (kLimit / 16) / (80000 + 16);
    for (size_t i = 0; i < kept_arrays; ++i)
        EXPECT_TRUE(std::binary_search(arrays.begin(), arrays.end(), again.medium[i])) << i;
    again.Release();

    // Lowering the limit gives back what is above it at once; 0 keeps nothing.
    KcUMemory::SetRetainedLimit(kLimit / 4);
    EXPECT_LE(KcUMemory::GetRetainedBytes(), kLimit / 4);
    KcUMemory::SetRetainedLimit(0);
    EXPECT_EQ(0u, KcUMemory::GetRetainedBytes());
}

TEST_F(KcURetainedMemoryTest, ReleaseRetainedAndTheLastTerminateGiveEverythingBack)
{
    const bool pooled = Pooled();
    KcUMemory::SetRetainedLimit(size_t(64) << 20);
    Sheet sheet;
    ASSERT_TRUE(sheet.Make(50000, 20));
    sheet.Release();
    if (pooled) {
        EXPECT_GT(KcUMemory::GetRetainedBytes(), size_t(4) << 20);
    }
    KcUMemory::ReleaseRetained();
    EXPECT_EQ(0u, KcUMemory::GetRetainedBytes());
    EXPECT_LE(KcUMemory::GetPoolRegionCount(), m_regions);
    EXPECT_EQ(size_t(64) << 20, KcUMemory::GetRetainedLimit()) << "the limit stays";

    // A nested Terminate keeps the memory; the last one gives it back.
    const int starts = KcUMemory::GetInitCount();
    KcUMemory::Initialise();
    KcUMemory::Initialise();
    ASSERT_TRUE(sheet.Make(50000, 20));
    sheet.Release();
    KcUMemory::Terminate();
    if (pooled) {
        EXPECT_GT(KcUMemory::GetRetainedBytes(), 0u);
    }
    KcUMemory::Terminate();
    EXPECT_EQ(starts, KcUMemory::GetInitCount());
    if (starts == 0) {
        EXPECT_EQ(0u, KcUMemory::GetRetainedBytes());
        EXPECT_LE(KcUMemory::GetPoolRegionCount(), m_regions);
    }
}

// After a sheet every size's page is empty; if each thread kept all of them, each would keep
// its region resident. A thread keeps at most four.
TEST_F(KcURetainedMemoryTest, AThreadKeepsFewEmptyPagesAfterASheet)
{
    if (!Pooled())
        GTEST_SKIP() << "the system allocator serves every block here";
    KcUMemory::SetRetainedLimit(0);
    // Forty sizes one after another, each over a region's worth of pages, so that each size's
    // last page lies in a region of its own.
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t size = 384; size < 384 + 40 * 16; size += 16)
        for (size_t bytes = 0; bytes < (size_t(33) << 16); bytes += size + 16)
            blocks.emplace_back(KcUMemory::Alloc(size, 16), size);
    EXPECT_GT(KcUMemory::GetPoolRegionCount(), m_regions + 40);
    for (const auto& block : blocks)
        KcUMemory::Dealloc(block.first, block.second, 16);
    EXPECT_LE(KcUMemory::GetPoolRegionCount(), m_regions + 4);
}

// Blocks released by another thread than their maker, before and after the maker has ended,
// bring their pages back to the regions all the same.
TEST_F(KcURetainedMemoryTest, BlocksReleasedByOtherThreadsComeBack)
{
    KcUMemory::SetRetainedLimit(size_t(64) << 20);
    Sheet early, late;
    std::atomic<int> phase{0};
    std::thread maker([&] {
        EXPECT_TRUE(early.Make(20000, 10));
        EXPECT_TRUE(late.Make(20000, 10));
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    early.Release(); // the maker still runs: they wait on their pages' foreign lists
    phase = 2;
    maker.join();
    late.Release(); // the maker has ended: each page goes back with its last block
    EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks());
    EXPECT_EQ(m_bytes, KcUMemory::GetLiveBytes());
    EXPECT_LE(KcUMemory::GetRetainedBytes(), size_t(64) << 20);
    KcUMemory::ReleaseRetained();
    EXPECT_LE(KcUMemory::GetPoolRegionCount(), m_regions);
}

TEST_F(KcUMemoryTest, AlignmentBeyondSixteenFails)
{
    EXPECT_EQ(nullptr, KcUMemory::Alloc(8, 32));
    EXPECT_EQ(nullptr, KcUMemory::Alloc(static_cast<size_t>(-1), 8));
}

TEST_F(KcUMemoryTest, NthAllocationFailsOnceThenInjectionStops)
{
    KcUMemory::FailNthAllocation(3);
    void* first = KcUMemory::Alloc(8, 8);
    void* second = KcUMemory::Alloc(8, 8);
    const uint64_t calls = KcUMemory::GetAllocationCount();
    EXPECT_EQ(nullptr, KcUMemory::Alloc(8, 8));
    EXPECT_EQ(calls + 1, KcUMemory::GetAllocationCount()) << "failed calls are counted";
    void* fourth = KcUMemory::Alloc(8, 8);
    EXPECT_NE(nullptr, first);
    EXPECT_NE(nullptr, second);
    EXPECT_NE(nullptr, fourth);
    for (void* p : {first, second, fourth})
        KcUMemory::Dealloc(p, 8, 8);

    KcUMemory::FailNthAllocation(1);
    KcUMemory::FailNthAllocation(0);
    void* fine = KcUMemory::Alloc(8, 8);
    EXPECT_NE(nullptr, fine);
    KcUMemory::Dealloc(fine, 8, 8);
}

TEST_F(KcUMemoryTest, LiveByteLimitRefusesWhatWouldExceedIt)
{
    KcUMemory::SetLiveByteLimit(m_bytes + 100);
    void* a = KcUMemory::Alloc(60, 8);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, KcUMemory::Alloc(41, 8));
    void* b = KcUMemory::Alloc(40, 8); // exactly at the limit
    EXPECT_NE(nullptr, b);
    KcUMemory::Dealloc(a, 60, 8);
    KcUMemory::Dealloc(b, 40, 8);
}

TEST_F(KcUMemoryTest, WrongReleaseSizeIsCountedLoggedAndFreed)
{
    // A pooled block, and a kept block of the size range reused across sizes.
    for (size_t size : {size_t(24), size_t(80000)}) {
        kcutil_test::LogCapture log;
        const size_t mismatches = KcUMemory::GetSizeMismatchCount();
        void* block = KcUMemory::Alloc(size, 8);
        ASSERT_NE(nullptr, block);
        KcUMemory::Dealloc(block, 16, 8);
        EXPECT_EQ(mismatches + 1, KcUMemory::GetSizeMismatchCount());
        ASSERT_EQ(1u, log.messages.size());
        EXPECT_NE(std::string::npos, log.messages[0].find(std::to_string(size)));
        // The header's size, not 16, was taken off.
        EXPECT_EQ(m_bytes, KcUMemory::GetLiveBytes()) << size;
    }
}

TEST_F(KcUMemoryTest, StandardAllocatorIsCounted)
{
    {
        std::vector<int, KcUMemorySTLAllocSizeOf<int>> v(100, 1);
        EXPECT_EQ(m_blocks + 1, KcUMemory::GetLiveBlocks());
        EXPECT_EQ(m_bytes + 100 * sizeof(int), KcUMemory::GetLiveBytes());
    }
    KcUMemory::FailNthAllocation(1);
    std::vector<int, KcUMemorySTLAllocSizeOf<int>> v;
    EXPECT_THROW(v.push_back(1), std::bad_alloc);
}

// ---------------------------------------------------------------- arenas

TEST_F(KcUMemoryTest, ArenaReusesFreedBlocks)
{
    KcUArena arena(48);
    void* a = arena.Alloc();
    void* b = arena.Alloc();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(2u, arena.GetBlocksOut());
    arena.Dealloc(a);
    EXPECT_EQ(1u, arena.GetBlocksOut());
    const uint64_t calls = KcUMemory::GetAllocationCount();
    EXPECT_EQ(a, arena.Alloc());
    EXPECT_EQ(calls, KcUMemory::GetAllocationCount()) << "a reused block costs no allocation";
    arena.Dealloc(a);
    arena.Dealloc(b);
    arena.Dealloc(nullptr);
    EXPECT_EQ(0u, arena.GetBlocksOut());
    // Free blocks go back to KcUMemory with the arena; TearDown checks the counts.
}

TEST_F(KcUMemoryTest, ArenaBlocksHoldAPointerAndFailCleanly)
{
    KcUFastArena arena(1);
    EXPECT_GE(arena.GetBlockSize(), sizeof(void*));
    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(nullptr, arena.Alloc());
    EXPECT_EQ(0u, arena.GetBlocksOut());
    void* block = arena.Alloc();
    ASSERT_NE(nullptr, block);
    arena.Dealloc(block);
}

// ---------------------------------------------------------------- KcUVoidPtrVector

int g_items[8];

void* Item(int i)
{
    return &g_items[i];
}

void Fill(KcUVoidPtrVector& v, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(v.PushBack(Item(i)));
}

std::vector<int> Indices(const KcUVoidPtrVector& v)
{
    std::vector<int> out;
    for (int i = 0; i < v.Size(); ++i)
        out.push_back(static_cast<int>(static_cast<int*>(v[i]) - g_items));
    return out;
}

TEST_F(KcUMemoryTest, PointerVectorInsertsAtEveryValidPosition)
{
    struct Case {
        int position;
        bool ok;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, true, {7, 0, 1, 2}}, {1, true, {0, 7, 1, 2}}, {3, true, {0, 1, 2, 7}},
        {-1, false, {0, 1, 2}},  {4, false, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        KcUVoidPtrVector v;
        Fill(v, 3);
        EXPECT_EQ(c.ok, v.Insert(c.position, Item(7))) << c.position;
        EXPECT_EQ(c.expected, Indices(v)) << c.position;
    }
}

TEST_F(KcUMemoryTest, PointerVectorEraseIgnoresBadRanges)
{
    struct Case {
        int first;
        int last;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1, 3, {0, 3, 4}}, {0, 5, {}},           {4, 5, {0, 1, 2, 3}},
        {2, 2, {0, 1, 2, 3, 4}}, {3, 1, {0, 1, 2, 3, 4}}, {-1, 2, {0, 1, 2, 3, 4}},
        {0, 6, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        KcUVoidPtrVector v;
        Fill(v, 5);
        v.Erase(c.first, c.last);
        EXPECT_EQ(c.expected, Indices(v)) << c.first << ".." << c.last;
    }
    for (int position : {-1, 5}) {
        KcUVoidPtrVector v;
        Fill(v, 5);
        v.Erase(position);
        EXPECT_EQ(5, v.Size()) << position;
    }
    KcUVoidPtrVector v;
    Fill(v, 5);
    v.Erase(0);
    v.Erase(3);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Indices(v));
}

TEST_F(KcUMemoryTest, PointerVectorGrowsByDoublingAndSurvivesFailure)
{
    KcUVoidPtrVector v;
    std::vector<int> capacities;
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(v.PushBack(Item(i % 8)));
        if (capacities.empty() || capacities.back() != v.Capacity())
            capacities.push_back(v.Capacity());
    }
    EXPECT_EQ((std::vector<int>{4, 8, 16, 32}), capacities);
    EXPECT_EQ(m_blocks + 1, KcUMemory::GetLiveBlocks());

    KcUVoidPtrVector full;
    Fill(full, 4);
    void** data = full.Data();
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(full.PushBack(Item(5)));
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(full.Insert(0, Item(5)));
    EXPECT_EQ(4, full.Size());
    EXPECT_EQ(4, full.Capacity());
    EXPECT_EQ(data, full.Data());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Indices(full));

    EXPECT_EQ(2, full.Find(Item(2)));
    EXPECT_EQ(-1, full.Find(Item(6)));
    full.Swap(v);
    EXPECT_EQ(17, full.Size());
    EXPECT_EQ(4, v.Size());
}

// ---------------------------------------------------------------- KcUFloatVector

std::vector<double> Values(const KcUFloatVector& v)
{
    return std::vector<double>(v.Data(), v.Data() + v.Size());
}

TEST_F(KcUMemoryTest, FloatVectorAppendsResizesAndCopies)
{
    const double input[] = {1, 2, 3};
    KcUFloatVector v(input, input + 3);
    ASSERT_TRUE(v.Append(v.Data(), v.Size())); // from its own storage, which growth moves
    EXPECT_EQ((std::vector<double>{1, 2, 3, 1, 2, 3}), Values(v));
    ASSERT_TRUE(v.Resize(8));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 1, 2, 3, 0, 0}), Values(v));
    ASSERT_TRUE(v.Resize(2));
    EXPECT_FALSE(v.Append(nullptr, 1));

    KcUFloatVector copy(v);
    EXPECT_EQ(Values(v), Values(copy));
    KcUFloatVector assigned;
    assigned = v;
    EXPECT_EQ(Values(v), Values(assigned));
    const KcUFloatVector& same = assigned;
    assigned = same;
    EXPECT_EQ(Values(v), Values(assigned));
    EXPECT_TRUE(KcUFloatVector(input + 2, input).Empty());
}

TEST_F(KcUMemoryTest, FloatVectorFailedAllocationChangesNothingOrEmpties)
{
    const double input[] = {1, 2, 3, 4};
    KcUFloatVector v(input, input + 4);
    ASSERT_EQ(4u, v.Capacity());
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(v.PushBack(5));
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(v.Resize(100));
    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(v.Reserve(100));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), Values(v));

    KcUMemory::FailNthAllocation(1);
    KcUFloatVector copy(v);
    EXPECT_TRUE(copy.Empty());

    KcUFloatVector assigned;
    assigned.PushBack(9); // room for four, so copying six must allocate
    const double six[] = {1, 2, 3, 4, 5, 6};
    const KcUFloatVector larger(six, six + 6);
    KcUMemory::FailNthAllocation(1);
    assigned = larger;
    EXPECT_TRUE(assigned.Empty());
    assigned = larger;
    EXPECT_EQ(6u, assigned.Size());
}

TEST_F(KcUMemoryTest, FloatVectorObjectsComeFromKcUMemory)
{
    const size_t mismatches = KcUMemory::GetSizeMismatchCount();
    KcUFloatVector* v = new KcUFloatVector;
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(m_blocks + 1, KcUMemory::GetLiveBlocks());
    v->PushBack(1);
    delete v;
    EXPECT_EQ(mismatches, KcUMemory::GetSizeMismatchCount());

    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(nullptr, new KcUFloatVector);
}

} // namespace
