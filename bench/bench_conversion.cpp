// N paths streamed through KcPlStream with the repetition of a real sheet: 1,000 fill colours,
// 100 strokes and 10,000 placements, each path a fresh style as a host hands them in; and N text
// labels, each at a placement of its own, so that the transform cache grows with the sheet. The
// time per path and per label must stay flat from 10^4 to 10^6: the caches that fold the
// repeated values are hash sets, and nothing else may grow with the sheet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <cstdint>
#include <cstdio>
#include <vector>
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"

namespace {

constexpr int kColours = 1000;
constexpr int kStrokes = 100;
constexpr int kPlacements = 10000;
constexpr int kPointsPerPath = 4;

// Minor page faults of the process so far: the timed parts count theirs, so that memory coming
// afresh from the system shows beside the time.
long MinorFaults()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The process's resident memory in MiB, from /proc (0 where there is none).
double ResidentMiB()
{
    double mib = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long total = 0, resident = 0;
        if (std::fscanf(f, "%lu %lu", &total, &resident) == 2)
            mib = double(resident) * 4096.0 / (1 << 20);
        std::fclose(f);
    }
    return mib;
}

struct Library {
    Library()
    {
        KcPlDB::Initialise();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
    }
    ~Library()
    {
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlDB::Terminate();
    }
};

KcPlSolidColorBrush* Solid(int colour)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(static_cast<unsigned char>(colour % 256), static_cast<unsigned char>(colour / 256),
                    7, 255);
    return brush;
}

// What the host hands in for path i: a new style with new fill and stroke nodes whose values
// repeat, and one small figure.
struct PathInput {
    KcUAutoRefPtr<KcPlPathStyle> style;
    KcPlPathFigureList figures;
};

void MakeInputs(int count, std::vector<PathInput>* inputs)
{
    inputs->clear();
    inputs->resize(count);
    for (int i = 0; i < count; ++i) {
        PathInput& in = (*inputs)[i];
        in.style = new KcPlPathStyle();
        in.style->SetFill(KcUAutoRefPtr<KcPlBrush>(Solid(i % kColours)).GetPtr());
        // Stroke s is its own colour and thickness; it does not follow the fill's colour.
        const int s = (i / 7) % kStrokes;
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        stroke->SetBrush(KcUAutoRefPtr<KcPlBrush>(Solid(s)).GetPtr());
        stroke->SetConsistentThickness(1.0 + s);
        in.style->SetStroke(stroke.GetPtr());
        // In 64 bits: i * 7919 overflows an int from i = 271,000 on.
        const int placement = static_cast<int>((int64_t(i) * 7919) % kPlacements);
        double nine[9] = {1, 0, 0, 0, 1, 0, 10.0 * (placement % 100), 10.0 * (placement / 100), 1};
        in.style->SetTransform(nine);
        double coords[2 * kPointsPerPath];
        for (int p = 0; p < kPointsPerPath; ++p) {
            coords[2 * p] = p;
            coords[2 * p + 1] = (i + p) % 5;
        }
        KcPlPathFigure* figure = new KcPlPathFigure();
        figure->AddSegment(new KcPlPolyLineSegment(true, coords, 2 * kPointsPerPath, nullptr));
        in.figures.PushBack(figure);
    }
}

void BM_ConversionPerPath(benchmark::State& state)
{
    static Library library;
    const int count = static_cast<int>(state.range(0));
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    std::vector<PathInput> inputs;
    int64_t shapes = 0;
    double live_per_path = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t live_before = KcUMemory::GetLiveBytes();
        MakeInputs(count, &inputs);
        faults -= MinorFaults();
        state.ResumeTiming();
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        stream->CanvasBegin(canvas.GetPtr());
        for (PathInput& in : inputs) {
            stream->PathBegin(in.style.GetPtr());
            stream->SetPathFigures(in.figures);
            stream->PathEnd();
        }
        stream->CanvasEnd();
        stream->End();
        KcURefPtrVector<KcPlCoreShape> taken;
        taken.Swap(stream->GetCoreShapes());
        shapes = taken.Size();
        benchmark::DoNotOptimize(taken.Size());
        state.PauseTiming();
        faults += MinorFaults();
        // What the sheet's paths hold, styles and figures included: the working set per path.
        live_per_path = double(KcUMemory::GetLiveBytes() - live_before) / count;
        stream = nullptr;
        taken.Clear();
        inputs.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["core_shapes"] = static_cast<double>(shapes);
    state.counters["live_bytes_per_path"] = live_per_path;
    state.counters["faults_per_path"] = double(faults) / (double(state.iterations()) * count);
}

// The inputs converted as one sheet, in a stream that holds its core shapes.
KcUAutoRefPtr<KcPlStream> ConvertSheet(KcPlCanvasStyle* canvas, std::vector<PathInput>& inputs)
{
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    stream->Begin();
    stream->CanvasBegin(canvas);
    for (PathInput& in : inputs) {
        stream->PathBegin(in.style.GetPtr());
        stream->SetPathFigures(in.figures);
        stream->PathEnd();
    }
    stream->CanvasEnd();
    stream->End();
    return stream;
}

// 10,000 paths right after a sheet of 10^6 was made and released, timed as the steady-state
// case times them: what the allocator kept of the big sheet must not make them slower.
void BM_ConversionAfterBigSheet(benchmark::State& state)
{
    static Library library;
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    std::vector<PathInput> big, inputs;
    double resident = 0, retained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeInputs(1000000, &big);
        ConvertSheet(canvas.GetPtr(), big);
        big.clear();
        // What the process holds once the big sheet is gone: the price of keeping its memory.
        resident = ResidentMiB();
        retained = double(KcUMemory::GetRetainedBytes()) / (1 << 20);
        MakeInputs(10000, &inputs);
        state.ResumeTiming();
        KcUAutoRefPtr<KcPlStream> stream(ConvertSheet(canvas.GetPtr(), inputs));
        benchmark::DoNotOptimize(stream->GetCoreShapes().Size());
        state.PauseTiming();
        stream = nullptr;
        inputs.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["resident_mib_after_big_sheet"] = resident;
    state.counters["retained_mib_after_big_sheet"] = retained;
}

// What the host hands in for label i: a new text style with a fresh fill of one of the 1,000
// colours and a translation no other label has, and the label's text.
struct LabelInput {
    KcUAutoRefPtr<KcPlTextStyle> style;
    KcUWideString text;
};

void MakeLabels(int count, std::vector<LabelInput>* inputs)
{
    inputs->clear();
    inputs->resize(count);
    const int side = 1000;
    for (int i = 0; i < count; ++i) {
        LabelInput& in = (*inputs)[i];
        in.style = new KcPlTextStyle();
        in.style->SetFill(KcUAutoRefPtr<KcPlBrush>(Solid(i % kColours)).GetPtr());
        double nine[9] = {1, 0, 0, 0, 1, 0, 12.5 * (i % side), 12.5 * (i / side), 1};
        in.style->SetTransform(nine);
        char16_t text[16] = u"label ";
        for (int d = 0, v = i; d < 7; ++d, v /= 10)
            text[12 - d] = static_cast<char16_t>(u'0' + v % 10);
        in.text = KcUWideString(text);
    }
}

void BM_ConversionPerLabel(benchmark::State& state)
{
    static Library library;
    const int count = static_cast<int>(state.range(0));
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
    std::vector<LabelInput> inputs;
    double origin[2] = {0, 0};
    double live_per_label = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeLabels(count, &inputs);
        const size_t live_before = KcUMemory::GetLiveBytes();
        faults -= MinorFaults();
        state.ResumeTiming();
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        stream->CanvasBegin(canvas.GetPtr());
        for (LabelInput& in : inputs) {
            stream->TextBegin(font.GetPtr(), in.style.GetPtr());
            stream->AddText(in.text, origin);
            stream->TextEnd();
        }
        stream->CanvasEnd();
        stream->End();
        KcURefPtrVector<KcPlCoreShape> taken;
        taken.Swap(stream->GetCoreShapes());
        benchmark::DoNotOptimize(taken.Size());
        state.PauseTiming();
        // What a label adds, the caches' share included: 10^4 labels fit in the last-level
        // cache, 10^6 do not.
        faults += MinorFaults();
        live_per_label = double(KcUMemory::GetLiveBytes() - live_before) / count;
        faults -= MinorFaults();
        state.ResumeTiming();
        // The stream's end forgets the caches: part of what a sheet costs.
        stream = nullptr;
        state.PauseTiming();
        faults += MinorFaults();
        taken.Clear();
        inputs.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["live_bytes_per_label"] = live_per_label;
    state.counters["faults_per_label"] = double(faults) / (double(state.iterations()) * count);
}

} // namespace

// Interleaved, smallest first each round, so that drift of the machine shows in every size.
BENCHMARK(BM_ConversionPerPath)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionPerPath)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ConversionPerLabel)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionPerLabel)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionAfterBigSheet)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
