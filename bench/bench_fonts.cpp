// A real font (DejaVu Sans of fonts-dejavu-core) renamed and registered through the memory
// route, then removed again, side by side with reading the font's bytes once from its file.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

// Where this file is absent, both benchmarks report an error instead of a time.
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Starts the three parts in order and ends them in reverse, with KcPlDB first up and last down.
struct Library {
    Library()
    {
        KcPlDB::Initialise();
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
    }
    ~Library()
    {
        KcPlEmbeddedFont::Terminate();
        KcPlEmbeddedFontImp::Terminate();
        KcPlDB::Terminate();
    }
};

// Replaces the contents of bytes with the whole file. A file that cannot be opened and an empty
// one both give false.
bool ReadFont(std::vector<unsigned char>* bytes)
{
    bytes->clear();
    FILE* file = std::fopen(kFontPath, "rb");
    if (!file)
        return false;
    unsigned char buffer[1 << 16];
    size_t got;
    // Reads up to 65,536 bytes at a time; a short last block is appended at its real length, and a
    // count of 0 ends the loop.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    std::fclose(file);
    return !bytes->empty();
}

void BM_FloorReadFontBytes(benchmark::State& state)
{
    // Kept across iterations: clearing it leaves its capacity, so later passes mostly measure the
    // reading and not the vector's growth.
    std::vector<unsigned char> bytes;
    for (auto _ : state) {
        if (!ReadFont(&bytes)) {
            state.SkipWithError("DejaVuSans.ttf is not installed (fonts-dejavu-core)");
            // SkipWithError does not leave a range-for loop by itself, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["font_bytes"] = double(bytes.size());
}

void BM_FontMemoryRoute(benchmark::State& state)
{
    static Library library;
    std::vector<unsigned char> bytes;
    // Read once before the loop, so file access is not part of the memory route's time.
    if (!ReadFont(&bytes)) {
        state.SkipWithError("DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    for (auto _ : state) {
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        font->SetFontType(KcUString("OpenType"));
        font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
        font->SetCanoncialName(L"DejaVu Sans");
        font->SetLogFontName(L"DejaVu Log Font Name");
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        // Asked only after the type, bytes, names and privilege are set; an empty name is taken as
        // a failed registration and ends the run.
        if (font->GetSubFontName().IsEmpty()) {
            state.SkipWithError("the font was not registered");
            break;
        }
        // Empties the registry, so the next iteration registers the same names afresh and fonts do
        // not pile up. The removal is inside the timed part.
        KcPlEmbeddedFont::GetFontRegistry()->ClearFonts();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Interleaved so that drift of the machine shows in the pair.
BENCHMARK(BM_FloorReadFontBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontMemoryRoute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorReadFontBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontMemoryRoute)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
