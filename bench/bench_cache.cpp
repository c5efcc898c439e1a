// Style-cache lookups as a sheet grows from 1,000 to 1,000,000 distinct placements, beside
// floors of what memory costs at each size (scripts/bench_ratios.py holds a lookup's work above
// them to its work at 1,000). The set is measured with the key the library uses and, side by
// side, with a naive key (the spread of the six values around their mean) that collides for
// whole families of placements — every translation on a line x + y = c of a grid.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <vector>
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"

namespace {

struct Library {
    Library() { KcPlDB::Initialise(); }
    ~Library() { KcPlDB::Terminate(); }
};

// Distinct translations on a square grid of 10-unit cells.
std::vector<KcPlTransform*> MakeGrid(int count)
{
    static Library library;
    const int side = static_cast<int>(std::ceil(std::sqrt(double(count))));
    std::vector<KcPlTransform*> transforms;
    transforms.reserve(count);
    for (int i = 0; i < count; ++i) {
        KcPlTransform* t = new KcPlTransform();
        t->Ref();
        t->SetTransform(KcLAffine2f(KcLMatrix2f(), KcLVec2f(10.0 * (i % side), 10.0 * (i / side))));
        transforms.push_back(t);
    }
    return transforms;
}

uint32_t SpreadKey(const KcOglNode* node)
{
    const KcLAffine2f& a = static_cast<const KcPlTransform*>(node)->GetTransform();
    const double v[6] = {a.GetMatrix()[0], a.GetMatrix()[1], a.GetMatrix()[2],
                         a.GetMatrix()[3], a.GetTranslation()[0], a.GetTranslation()[1]};
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= 6.0;
    double spread = 0;
    for (double x : v)
        spread += std::fabs(x - mean);
    return static_cast<uint32_t>(static_cast<int64_t>(spread));
}

bool SameTransform(const KcOglNode* a, const KcOglNode* b)
{
    return static_cast<const KcPlTransform*>(a)->GetTransform() ==
           static_cast<const KcPlTransform*>(b)->GetTransform();
}

// Offers every placement, then every placement again (all found).
void OfferTwice(benchmark::State& state, const std::vector<KcPlTransform*>& grid,
                KcPlNodeHashSet& set)
{
    for (KcPlTransform* t : grid)
        benchmark::DoNotOptimize(set.FindOrAdd(t));
    for (KcPlTransform* t : grid)
        benchmark::DoNotOptimize(set.FindOrAdd(t));
    (void)state;
}

void BM_CacheLibraryKey(benchmark::State& state)
{
    const std::vector<KcPlTransform*> grid = MakeGrid(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KcPlCacheManager* cache = KcPlCacheManager::Get();
        for (KcPlTransform* t : grid)
            benchmark::DoNotOptimize(cache->FindOrAddTransform(t));
        for (KcPlTransform* t : grid)
            benchmark::DoNotOptimize(cache->FindOrAddTransform(t));
        KcPlCacheManager::Discard();
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
    for (KcPlTransform* t : grid)
        t->Unref();
}

void BM_CacheSpreadKey(benchmark::State& state)
{
    const std::vector<KcPlTransform*> grid = MakeGrid(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KcPlNodeHashSet set(&SpreadKey, &SameTransform, 100);
        OfferTwice(state, grid, set);
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
    for (KcPlTransform* t : grid)
        t->Unref();
}

// The memory floors of a lookup. Per offer both read the offered node's six values, mix them
// as a key is mixed, and read one 8-byte slot the mix selects from a table as big as the set's
// slots at that size, taken from the library's allocator so that its pages are the set's (a big
// table gets huge pages there, and 4 KiB pages would add TLB misses the set does not have).
// Chained: each read's address also depends on the value the read before it returned, as no
// overlap of consecutive misses at all; only the memory reads form the chain, since a lookup's
// key arithmetic can run ahead of the previous lookup's miss. Overlapped: the reads are
// independent, as far as the machine can overlap them. A lookup's memory cost lies between the
// two: it cannot read its slot faster than the overlapped floor, and must decide on what it read
// (empty, same key, equal node) before the next lookup's speculated work is kept.
template <bool Chained>
void CacheFloor(benchmark::State& state)
{
    const std::vector<KcPlTransform*> grid = MakeGrid(static_cast<int>(state.range(0)));
    size_t slots = 256; // the set's first table, doubled as it grows past half full
    while (2 * grid.size() > slots)
        slots *= 2;
    uint64_t* table = static_cast<uint64_t*>(KcUMemory::Alloc(slots * sizeof(uint64_t), 8));
    if (!table) {
        state.SkipWithError("out of memory");
        return;
    }
    for (size_t i = 0; i < slots; ++i)
        table[i] = i * 0x9E3779B97F4A7C15ull;
    const size_t mask = slots - 1;
    uint64_t carry = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const KcPlTransform* t : grid) {
                const KcLAffine2f& a = t->GetTransform();
                uint64_t h = 0;
                for (int i = 0; i < 4; ++i)
                    h = (h ^ static_cast<uint64_t>(a.GetMatrix()[i] * 64.0)) * 0x100000001B3ull;
                h = (h ^ static_cast<uint64_t>(a.GetTranslation()[0] * 64.0)) * 0x100000001B3ull;
                h = (h ^ static_cast<uint64_t>(a.GetTranslation()[1] * 64.0)) * 0x100000001B3ull;
                if (Chained)
                    carry = table[((h ^ carry) >> 20) & mask];
                else
                    carry += table[(h >> 20) & mask];
                if (pass == 0)
                    t->Ref();
            }
        }
        for (const KcPlTransform* t : grid)
            t->Unref();
        benchmark::DoNotOptimize(carry);
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
    KcUMemory::Dealloc(table, slots * sizeof(uint64_t), 8);
    for (KcPlTransform* t : grid)
        t->Unref();
}

void BM_CacheFloorRandomSlot(benchmark::State& state) { CacheFloor<true>(state); }
void BM_CacheFloorOverlappedSlot(benchmark::State& state) { CacheFloor<false>(state); }

} // namespace

// Two interleaved rounds, so that drift of the machine shows in every size of both keys.
BENCHMARK(BM_CacheLibraryKey)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSpreadKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFloorRandomSlot)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFloorOverlappedSlot)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLibraryKey)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSpreadKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFloorRandomSlot)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFloorOverlappedSlot)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
