// Style-cache lookups as a sheet grows: time per lookup must stay flat from 1,000 to 1,000,000
// distinct placements. The set is measured with the key the library uses and, side by side,
// with a naive key (the spread of the six values around their mean) that collides for whole
// families of placements — every translation on a line x + y = c of a grid.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <vector>
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"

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

} // namespace

// Two interleaved rounds, so that drift of the machine shows in every size of both keys.
BENCHMARK(BM_CacheLibraryKey)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSpreadKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLibraryKey)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSpreadKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
