// Records made of fields rather than point arrays: 20,000 small nodes (text and path styles with
// transforms and shared brushes, strokes, arcs, paper styles) written to memory and read back,
// side by side with memcpy of the bytes they take. This is the path the field descriptions
// drive, where a per-field cost would show; the sheet benchmark is dominated by its points.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

namespace {

// A multiple of five, so the i % 5 switch makes 4,000 nodes of each kind. The read benchmark also
// compares its record count with this number.
constexpr int kNodes = 20000;

// Ties the library's start and end to the lifetime of one object.
struct Library {
    Library() { KcPlDB::Initialise(); }
    ~Library() { KcPlDB::Terminate(); }
};

// Builds the same mix of nodes on each call, so the floor, the write and the read all work on
// equal records.
std::vector<KcUAutoRefPtr<KcOglNode>> MakeNodes()
{
    // Built on the first call, before any node exists, and destroyed at program exit, after the
    // benchmarks' own node vectors have been released.
    static Library library;
    std::vector<KcUAutoRefPtr<KcOglNode>> nodes;
    // An identity with a translation in elements 6 and 7. Element 6 is overwritten with i below,
    // so each node that takes the matrix gets its own placement: node 5 is moved by (5, 4), node 6
    // by (6, 4).
    double matrix[9] = {1, 0, 0, 0, 1, 0, 3, 4, 1};
    // One brush serves as the fill of the text and path styles, 8,000 nodes in all.
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    brush->SetColor(10, 20, 30, 255);
    for (int i = 0; i < kNodes; ++i) {
        matrix[6] = i;
        switch (i % 5) {
        case 0: {
            KcUAutoRefPtr<KcPlTextStyle> style(new KcPlTextStyle());
            style->SetTextEmHeight(12.0 + i);
            style->SetTransform(matrix);
            style->SetFill(brush.GetPtr());
            // The vector takes a reference of its own, which keeps the node alive once the local
            // pointer goes out of scope at the end of the case.
            nodes.push_back(KcUAutoRefPtr<KcOglNode>(style.GetPtr()));
            break;
        }
        case 1: {
            KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
            style->SetTransform(matrix);
            style->SetFill(brush.GetPtr());
            style->SetOpacityFactor(0.5);
            nodes.push_back(KcUAutoRefPtr<KcOglNode>(style.GetPtr()));
            break;
        }
        case 2: {
            KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
            stroke->SetConsistentThickness(0.25 * i);
            nodes.push_back(KcUAutoRefPtr<KcOglNode>(stroke.GetPtr()));
            break;
        }
        case 3: {
            KcUAutoRefPtr<KcPlArcSegment> arc(new KcPlArcSegment());
            arc->SetMajorRadius(i);
            nodes.push_back(KcUAutoRefPtr<KcOglNode>(arc.GetPtr()));
            break;
        }
        // Takes the remaining case, i % 5 == 4.
        default: {
            KcUAutoRefPtr<KcPlPaperStyle> paper(new KcPlPaperStyle());
            paper->SetTransform(matrix);
            nodes.push_back(KcUAutoRefPtr<KcOglNode>(paper.GetPtr()));
            break;
        }
        }
    }
    return nodes;
}

// Appends one record per node, with no count in front and no separator added here. A reader
// therefore has to go on until the stream has no bytes left.
void WriteAll(const std::vector<KcUAutoRefPtr<KcOglNode>>& nodes, KcUWriteStream* out)
{
    for (const KcUAutoRefPtr<KcOglNode>& node : nodes)
        KcOglNode::Write(out, node.GetPtr());
}

void BM_FieldsFloorMemcpy(benchmark::State& state)
{
    const std::vector<KcUAutoRefPtr<KcOglNode>> nodes = MakeNodes();
    KcUWriteStream out;
    WriteAll(nodes, &out);
    // Sized before the loop, so the timed part is the copy alone, without the writing or the
    // allocation.
    std::vector<uint8_t> target(out.GetSize());
    for (auto _ : state) {
        std::memcpy(target.data(), out.GetData(), out.GetSize());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as observed, so that it cannot drop the
        // memcpy.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_FieldsWrite(benchmark::State& state)
{
    const std::vector<KcUAutoRefPtr<KcOglNode>> nodes = MakeNodes();
    for (auto _ : state) {
        // A new stream for each iteration, so what it spends on obtaining and releasing its memory
        // is part of the measured time.
        KcUWriteStream out;
        WriteAll(nodes, &out);
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_FieldsRead(benchmark::State& state)
{
    const std::vector<KcUAutoRefPtr<KcOglNode>> nodes = MakeNodes();
    KcUWriteStream out;
    WriteAll(nodes, &out);
    std::vector<KcUAutoRefPtr<KcOglNode>> read;
    // Room for one full pass, so the vector does not reallocate while the reading is timed.
    read.reserve(kNodes);
    for (auto _ : state) {
        KcUReadStream in(out.GetData(), out.GetSize());
        // Stops on a stream error as well as at the end of the data; a pass cut short then shows
        // in the count check below.
        while (!in.IsError() && in.GetRemaining() > 0)
            read.push_back(KcUAutoRefPtr<KcOglNode>(
                KcOglNode::ReadChecked(&in, KcOglNode::GetClassType())));
        state.PauseTiming();
        if (read.size() != size_t(kNodes))
            state.SkipWithError("the records did not read back");
        // Done with the timer paused, so releasing the nodes is not charged to reading. clear()
        // keeps the capacity, so the reservation above serves every pass.
        read.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

} // namespace

// Interleaved so that drift of the machine shows in the pair.
BENCHMARK(BM_FieldsFloorMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldsWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldsRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldsFloorMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldsWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldsRead)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
