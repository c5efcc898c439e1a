// A sheet of 1,000,000 points (100 stroked polylines of 10,000 points, converted by KcPlStream)
// written to memory and read back, side by side with memcpy of the payload (two floats a
// point); read back from a file, side by side with fread of the same file into a ready buffer;
// and the same sheet held as core shapes, in bytes a point from KcUMemory's live bytes.
// Both byte counts have a floor of 8: the two floats themselves.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

constexpr int kPolylines = 100;
constexpr int kPointsPerPolyline = 10000;
constexpr int kPoints = kPolylines * kPointsPerPolyline;
constexpr size_t kPayloadBytes = size_t(kPoints) * 2 * sizeof(float);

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

// The sheet as core shapes; the stream and the styles are gone once it is made, as in a host.
KcURefPtrVector<KcPlCoreShape> MakeSheet()
{
    static Library library;
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    stream->Begin();
    stream->CanvasBegin(canvas.GetPtr());
    std::vector<double> coords(2 * kPointsPerPolyline);
    for (int line = 0; line < kPolylines; ++line) {
        for (int i = 0; i < kPointsPerPolyline; ++i) {
            coords[2 * i] = 0.25 * i;
            coords[2 * i + 1] = double((int64_t(i) * 7919 + line) % 1000) * 0.5;
        }
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
        brush->SetColor(static_cast<unsigned char>(line), 0, 0, 255);
        stroke->SetBrush(brush.GetPtr());
        stroke->SetConsistentThickness(1.0);
        style->SetStroke(stroke.GetPtr());
        KcPlPathFigureList figures;
        KcPlPathFigure* figure = new KcPlPathFigure();
        figure->AddSegment(new KcPlPolyLineSegment(false, coords.data(), coords.size(), nullptr));
        figures.PushBack(figure);
        stream->PathBegin(style.GetPtr());
        stream->SetPathFigures(figures);
        stream->PathEnd();
    }
    stream->CanvasEnd();
    stream->End();
    KcURefPtrVector<KcPlCoreShape> shapes;
    shapes.Swap(stream->GetCoreShapes());
    return shapes;
}

const KcURefPtrVector<KcPlCoreShape>& Sheet()
{
    static const KcURefPtrVector<KcPlCoreShape> sheet = MakeSheet();
    return sheet;
}

void Write(const KcURefPtrVector<KcPlCoreShape>& sheet, KcUWriteStream* out)
{
    out->WriteInt32(sheet.Size());
    for (int i = 0; i < sheet.Size(); ++i)
        KcOglNode::Write(out, sheet[i]);
}

void BM_FloorMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(kPayloadBytes, 1), to(kPayloadBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPayloadBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_SheetWrite(benchmark::State& state)
{
    const KcURefPtrVector<KcPlCoreShape>& sheet = Sheet();
    size_t bytes = 0;
    for (auto _ : state) {
        KcUWriteStream out;
        Write(sheet, &out);
        bytes = out.GetSize();
        benchmark::DoNotOptimize(out.GetData());
        if (out.IsError())
            state.SkipWithError("the sheet was not written");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["bytes_per_point"] = double(bytes) / kPoints;
}

void BM_SheetRead(benchmark::State& state)
{
    const KcURefPtrVector<KcPlCoreShape>& sheet = Sheet();
    KcUWriteStream out;
    Write(sheet, &out);
    for (auto _ : state) {
        KcUReadStream in(out.GetData(), out.GetSize());
        int32_t count = in.ReadInt32();
        KcURefPtrVector<KcPlCoreShape> read;
        for (int32_t i = 0; i < count && !in.IsError(); ++i)
            read.PushBack(static_cast<KcPlCoreShape*>(
                KcOglNode::ReadChecked(&in, KcPlCoreShape::GetClassType())));
        if (in.IsError() || read.Size() != sheet.Size())
            state.SkipWithError("the sheet was not read back");
        benchmark::DoNotOptimize(read.Size());
        state.PauseTiming();
        read.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The sheet's stream as a file (in the page cache once the first run has read it), removed at
// exit.
struct SheetFileHolder {
    SheetFileHolder()
    {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/kcplot-bench-sheet.kcns";
        KcUWriteStream out(path.c_str());
        Write(Sheet(), &out);
        if (!out.Close())
            path.clear();
    }
    ~SheetFileHolder()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
    std::string path;
};

const std::string& SheetFile()
{
    static const SheetFileHolder holder;
    return holder.path;
}

void BM_FloorFread(benchmark::State& state)
{
    const std::string& path = SheetFile();
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (!file) {
            state.SkipWithError("the sheet's file cannot be opened");
            break;
        }
        std::fseek(file, 0, SEEK_END);
        buffer.resize(size_t(std::ftell(file)));
        std::fseek(file, 0, SEEK_SET);
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        std::fclose(file);
        if (got != buffer.size())
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_SheetReadFile(benchmark::State& state)
{
    const KcURefPtrVector<KcPlCoreShape>& sheet = Sheet();
    const std::string& path = SheetFile();
    for (auto _ : state) {
        KcUReadStream in(path.c_str());
        int32_t count = in.ReadInt32();
        KcURefPtrVector<KcPlCoreShape> read;
        for (int32_t i = 0; i < count && !in.IsError(); ++i)
            read.PushBack(static_cast<KcPlCoreShape*>(
                KcOglNode::ReadChecked(&in, KcPlCoreShape::GetClassType())));
        if (in.IsError() || read.Size() != sheet.Size())
            state.SkipWithError("the sheet was not read back");
        benchmark::DoNotOptimize(read.Size());
        state.PauseTiming();
        read.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Not a timing: the live bytes the held sheet adds, measured once and reported as a counter.
void BM_SheetMemory(benchmark::State& state)
{
    static Library library;
    double per_point = 0;
    for (auto _ : state) {
        const size_t before = KcUMemory::GetLiveBytes();
        KcURefPtrVector<KcPlCoreShape> sheet = MakeSheet();
        const size_t after = KcUMemory::GetLiveBytes();
        per_point = double(after - before) / kPoints;
        state.PauseTiming();
        sheet.Clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_point"] = per_point;
}

} // namespace

// Interleaved so that drift of the machine shows in the pair.
BENCHMARK(BM_FloorMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
