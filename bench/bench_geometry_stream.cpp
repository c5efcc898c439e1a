// 1,000,000 stroked polyline points through the geometry stream (Begin ... End, figures taken
// and released), as 1000 polylines of 1000 points, side by side with
// - the floor: the same points narrowed to float x, y plus one verb byte a point, appended to
//   vectors that stay warm (reserved once, cleared between iterations);
// - a peer: cairo building the same path (move_to / line_to on a recording surface, no copy);
// - the same points as one polyline of 1,000,000, which must cost no more a point;
// and what a chunk (about 100 points, a figure of its own) costs in allocations.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cstdint>
#include <vector>
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"

namespace {

constexpr size_t kPoints = 1000000;
constexpr size_t kPointsPerPolyline = 1000;

struct Library {
    Library()
    {
        KcPlDB::Initialise();
        KcPlGeometryStream::Initialise();
    }
    ~Library()
    {
        KcPlGeometryStream::Terminate();
        KcPlDB::Terminate();
    }
};

const std::vector<double>& Coordinates()
{
    static const std::vector<double> coords = [] {
        std::vector<double> c;
        c.reserve(2 * kPoints);
        for (size_t i = 0; i < kPoints; ++i) {
            c.push_back(0.25 * double(i));
            c.push_back(double((int64_t(i) * 7919) % 1000) * 0.5);
        }
        return c;
    }();
    return coords;
}

void BM_FloorWarmVectors(benchmark::State& state)
{
    const std::vector<double>& coords = Coordinates();
    std::vector<float> points;
    std::vector<uint8_t> verbs;
    points.reserve(2 * kPoints);
    verbs.reserve(kPoints);
    for (auto _ : state) {
        points.clear();
        verbs.clear();
        for (size_t i = 0; i < kPoints; ++i) {
            points.push_back(static_cast<float>(coords[2 * i]));
            points.push_back(static_cast<float>(coords[2 * i + 1]));
            verbs.push_back(i % kPointsPerPolyline == 0 ? 0 : 1); // move, line
        }
        benchmark::DoNotOptimize(points.data());
        benchmark::DoNotOptimize(verbs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}

void StreamPolylines(benchmark::State& state, size_t per_polyline)
{
    static Library library;
    const std::vector<double>& coords = Coordinates();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style(new KcPlPathStreamStyle());
    KcUAutoRefPtr<KcPlPathFigureStyle> figure_style(new KcPlPathFigureStyle());
    size_t figures = 0;
    const uint64_t allocations = KcUMemory::GetAllocationCount();
    for (auto _ : state) {
        KcPlGeometryStream stream;
        stream.Begin(stream_style.GetPtr());
        for (size_t first = 0; first < kPoints; first += per_polyline) {
            stream.PathFigureBegin(figure_style.GetPtr());
            stream.PolyLineSegmentBegin(true);
            for (size_t i = first; i < first + per_polyline; ++i)
                stream.PolyLineSegmentPoint(const_cast<double*>(&coords[2 * i]));
            stream.PolyLineSegmentEnd();
            stream.PathFigureEnd();
        }
        stream.End();
        KcURefPtrVector<KcPlPathFigure> taken;
        taken.Swap(stream.GetPathFigures());
        figures = static_cast<size_t>(taken.Size());
        benchmark::DoNotOptimize(taken.Size());
    }
    // Every figure holds one chunk: what a chunk costs in allocations, the pass's own included.
    const double made = static_cast<double>(KcUMemory::GetAllocationCount() - allocations);
    KcPlCacheManager::Discard();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    state.counters["figures"] = static_cast<double>(figures);
    state.counters["allocations_per_chunk"] =
        made / (static_cast<double>(state.iterations()) * static_cast<double>(figures));
}

void BM_GeometryStreamPolylines(benchmark::State& state)
{
    StreamPolylines(state, kPointsPerPolyline);
}
void BM_GeometryStreamLongPolyline(benchmark::State& state) { StreamPolylines(state, kPoints); }

void BM_PeerCairoPath(benchmark::State& state)
{
    const std::vector<double>& coords = Coordinates();
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        for (size_t i = 0; i < kPoints; ++i) {
            if (i % kPointsPerPolyline == 0)
                cairo_move_to(cr, coords[2 * i], coords[2 * i + 1]);
            else
                cairo_line_to(cr, coords[2 * i], coords[2 * i + 1]);
        }
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo failed to build the path");
        benchmark::DoNotOptimize(cr);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}

} // namespace

// Interleaved so that drift of the machine shows in all of them.
BENCHMARK(BM_FloorWarmVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamPolylines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamLongPolyline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorWarmVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamPolylines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamLongPolyline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
