// GetTris of 10,000 representations answered by the tessellator's statistics pass (no cache
// yet: the pass walks the figures), side by side with the same answered by a valid cache.
#include <benchmark/benchmark.h>
#include <vector>
#include "kcogl/KcOglContext.h"
#include "kcplot/kcplot.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlRender.h"

namespace {

constexpr int kRepresentations = 10000;
constexpr int kPointsPerFigure = 16;

struct Library {
    Library()
    {
        KcPlDB::Initialise();
        KcPlAppearance::Initialise();
        KcPlCoreShapePathFigure::Initialise();
    }
    ~Library()
    {
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlCoreShapePathFigure::Terminate();
        KcPlAppearance::Terminate();
        KcPlDB::Terminate();
    }
};

// A stroke of n points as 2(n - 1) triangles, valid once filled.
class BenchCache : public KcPlCachedGeometry {
public:
    void Fill(unsigned int lod, int points)
    {
        SetLod(lod);
        m_points = points;
        m_valid = true;
    }
    void OGSRender(KcOglOGSContext*) override {}
    void Clear() override { m_valid = false; }
    bool IsValid() override { return m_valid; }
    void GLRender(KcOglGLContext*) override {}
    void PickFrustum(KcOglPickFrustumContext*) override {}
    void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) override
    {
        for (int i = 0; i + 1 < m_points; ++i) {
            const float x = float(i);
            primitives->AddTriangle(KcOglVec3f(x, 0, 0), KcOglVec3f(x + 1, 0, 0), KcOglVec3f(x, 1, 0));
            primitives->AddTriangle(KcOglVec3f(x + 1, 0, 0), KcOglVec3f(x + 1, 1, 0), KcOglVec3f(x, 1, 0));
        }
    }

private:
    int m_points = 0;
    bool m_valid = false;
};

int PointsOf(const KcPlCoreShapeRepresentation* representation)
{
    const KcURefPtrVector<KcPlPathFigure>& figures =
        *static_cast<const KcPlCoreShapePathFigure*>(representation)->GetRepresentation();
    int points = 0;
    for (int i = 0; i < figures.Size(); ++i)
        points += figures[i]->GetPointComplexity();
    return points;
}

class BenchTessellator : public KcPlotTesselator {
public:
    bool Tessellate(const KcPlCoreShapeRepresentation* representation) override
    {
        auto* target = const_cast<KcPlCoreShapeRepresentation*>(representation);
        auto* cache = static_cast<BenchCache*>(target->EditCachedGeometry());
        if (!cache) {
            cache = new BenchCache();
            target->SetCachedGeometry(cache);
        }
        cache->Fill(GetLod(), PointsOf(representation));
        return true;
    }
    bool CalcStatistics(const KcPlCoreShapeRepresentation* representation,
                        KcPlotGeomStatistic* statistic) override
    {
        const int points = PointsOf(representation);
        statistic->m_primitive_types = KcLPrimitiveTypes::TRIANGLES;
        statistic->m_triangle_count = points > 1 ? 2u * unsigned(points - 1) : 0u;
        return true;
    }
    KcPlCachedGeometry* CreateCachedGeometry() override { return new BenchCache(); }
};

BenchTessellator& Tessellator()
{
    static Library library;
    static BenchTessellator tessellator;
    KcPlotTesselator::SetTesselatorImpl(&tessellator);
    return tessellator;
}

std::vector<KcUAutoRefPtr<KcPlCoreShapePathFigure>> MakeRepresentations(bool cached)
{
    BenchTessellator& tessellator = Tessellator();
    std::vector<KcUAutoRefPtr<KcPlCoreShapePathFigure>> reps;
    reps.reserve(kRepresentations);
    double coords[2 * kPointsPerFigure];
    for (int i = 0; i < kRepresentations; ++i) {
        for (int p = 0; p < kPointsPerFigure; ++p) {
            coords[2 * p] = p + i;
            coords[2 * p + 1] = (p * 3 + i) % 7;
        }
        KcPlPathFigure* figure = new KcPlPathFigure();
        figure->AddSegment(new KcPlPolyLineSegment(true, coords, 2 * kPointsPerFigure, nullptr));
        KcURefPtrVector<KcPlPathFigure> figures;
        figures.PushBack(figure);
        KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure(figures));
        if (cached)
            tessellator.Tessellate(rep.GetPtr());
        reps.push_back(rep);
    }
    return reps;
}

void GetTrisOfAll(benchmark::State& state, bool cached)
{
    const std::vector<KcUAutoRefPtr<KcPlCoreShapePathFigure>> reps = MakeRepresentations(cached);
    unsigned long tris = 0;
    for (auto _ : state) {
        tris = 0;
        for (const auto& rep : reps)
            tris += rep->GetTris();
        benchmark::DoNotOptimize(tris);
    }
    if (tris != 2ul * (kPointsPerFigure - 1) * kRepresentations)
        state.SkipWithError("unexpected triangle count");
    state.SetItemsProcessed(state.iterations() * kRepresentations);
}

void BM_StatisticsPass(benchmark::State& state) { GetTrisOfAll(state, false); }
void BM_StatisticsValidCache(benchmark::State& state) { GetTrisOfAll(state, true); }

} // namespace

// Interleaved so that drift of the machine shows in the pair.
BENCHMARK(BM_StatisticsValidCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsValidCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsPass)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
