// Documents on 1, 2, 4 and 8 threads at once: each thread builds the kcplot command's demo
// sheet (without its text, whose font every sheet would register anew), writes it, reads it
// back and renders what it read. The rate is documents per second of wall time over all
// threads; with independent documents it should grow with the threads up to the machine's
// cores, and the one-thread rate is the cost of the thread model next to a build without it.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "KcPlToolDemo.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"

namespace {

bool MakeDocument()
{
    KcPlToolSheet sheet;
    if (!KcPlToolBuildSheet(std::string(), &sheet))
        return false;
    std::vector<uint8_t> bytes;
    {
        KcUWriteStream stream;
        KcPlToolWriteSheet(&stream, sheet);
        bytes.assign(stream.GetData(), stream.GetData() + stream.GetSize());
    }
    KcRdSheet drawn;
    std::string error;
    if (!drawn.ReadBytes(bytes.data(), bytes.size(), nullptr, &error))
        return false;
    KcRdRenderOptions options;
    options.dpi = 48;
    cairo_surface_t* surface = KcRdRenderImage(drawn, options, &error);
    if (!surface)
        return false;
    cairo_surface_destroy(surface);
    return true;
}

void BM_DocumentsOnThreads(benchmark::State& state)
{
    for (auto _ : state) {
        if (!MakeDocument()) {
            state.SkipWithError("a document failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DocumentsOnThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void QuietLog(const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    KcUError::SetLogSink(&QuietLog, nullptr);
    KcPlDB::Initialise();
    KcPlColor::Initialise();
    KcPlGeometryStream::Initialise();
    KcPlStream::Initialise();
    KcPlRender::Initialise();
    KcPlEmbeddedFontImp::Initialise();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KcRdFontLibrary::Get().Purge();
    KcPlEmbeddedFontImp::Terminate();
    KcPlRender::Terminate();
    KcPlStream::Terminate();
    KcPlGeometryStream::Terminate();
    KcPlColor::Terminate();
    KcPlDB::Terminate();
    return 0;
}
