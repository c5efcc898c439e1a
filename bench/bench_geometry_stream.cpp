// 1,000,000 stroked polyline points through the geometry stream (Begin ... End, figures taken),
// side by side with the floor (the same doubles narrowed and pushed into a std::vector<float>)
// and with a peer: cairo's path building of the same points on a recording surface.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cstdint>
#include <vector>
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"

namespace {

constexpr int kPoints = 1000000;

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
        for (int i = 0; i < kPoints; ++i) {
            c.push_back(0.25 * i);
            c.push_back(double((int64_t(i) * 7919) % 1000) * 0.5);
        }
        return c;
    }();
    return coords;
}

void BM_FloorVectorOfFloat(benchmark::State& state)
{
    const std::vector<double>& coords = Coordinates();
    for (auto _ : state) {
        std::vector<float> points;
        for (size_t i = 0; i < coords.size(); ++i)
            points.push_back(static_cast<float>(coords[i]));
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GeometryStreamPolyline(benchmark::State& state)
{
    static Library library;
    const std::vector<double>& coords = Coordinates();
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style(new KcPlPathStreamStyle());
    KcUAutoRefPtr<KcPlPathFigureStyle> figure_style(new KcPlPathFigureStyle());
    size_t figures = 0;
    for (auto _ : state) {
        KcPlGeometryStream stream;
        stream.Begin(stream_style.GetPtr());
        stream.PathFigureBegin(figure_style.GetPtr());
        stream.PolyLineSegmentBegin(true);
        for (size_t i = 0; i < coords.size(); i += 2)
            stream.PolyLineSegmentPoint(const_cast<double*>(&coords[i]));
        stream.PolyLineSegmentEnd();
        stream.PathFigureEnd();
        stream.End();
        KcURefPtrVector<KcPlPathFigure> taken;
        taken.Swap(stream.GetPathFigures());
        figures = static_cast<size_t>(taken.Size());
        benchmark::DoNotOptimize(taken.Size());
    }
    KcPlCacheManager::Discard();
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["figures"] = static_cast<double>(figures);
}

void BM_PeerCairoPath(benchmark::State& state)
{
    const std::vector<double>& coords = Coordinates();
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        cairo_move_to(cr, coords[0], coords[1]);
        for (size_t i = 2; i < coords.size(); i += 2)
            cairo_line_to(cr, coords[i], coords[i + 1]);
        cairo_path_t* path = cairo_copy_path(cr);
        benchmark::DoNotOptimize(path->data);
        if (path->status != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo_copy_path failed");
        cairo_path_destroy(path);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(state.iterations() * kPoints);
}

} // namespace

// Interleaved so that drift of the machine shows in all three.
BENCHMARK(BM_FloorVectorOfFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamPolyline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorVectorOfFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryStreamPolyline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerCairoPath)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
