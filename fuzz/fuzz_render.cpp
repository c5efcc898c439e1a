// Arbitrary bytes as a sheet drawn by the reference renderer: every record read (paper,
// resources, core shapes) within the memory bound of a read, then the page drawn at a
// resolution that keeps it within 128 × 128 pixels, at the level of detail the input's last
// byte picks. Nothing may crash, leak or run without bound.
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KcFuzzSupport.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"

namespace {

constexpr int kMaxPixels = 128;
const unsigned int kLevels[] = {KcPlotTesselator::LOD_LOW, KcPlotTesselator::LOD_MEDIUM,
                                KcPlotTesselator::LOD_HIGH};

void Draw(const KcRdSheet& sheet, unsigned int lod)
{
    const KcRdPage page = KcRdPageOf(sheet, 96.0);
    const int larger = std::max(page.pixel_width, page.pixel_height);
    if (larger <= 0)
        return;
    KcRdRenderOptions options;
    options.dpi = 96.0 * std::min(1.0, double(kMaxPixels) / larger);
    options.lod = lod;
    options.keep_caches = false;
    std::string error;
    if (cairo_surface_t* image = KcRdRenderImage(sheet, options, &error))
        cairo_surface_destroy(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    // The font registry is made on the first load and lives for the process: made here, it
    // is not taken for a leak of the first input that draws text. Each font it registers
    // goes with its node (fuzz/corpus/node_stream/regression-font-leak).
    static const bool registry_started = [] {
        KcPlEmbeddedFont::Initialise();
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        if (font.GetPtr())
            font->LoadFont();
        return KcPlEmbeddedFont::GetFontRegistry() != nullptr;
    }();
    if (!registry_started)
        KcFuzzFail("no font registry");
    // fontconfig keeps what it starts with until it is ended; end it before the leak check.
    static const bool ends_fontconfig =
        std::atexit([] { KcRdFontLibrary::Get().ShutDownFontconfig(); }) == 0;
    (void)ends_fontconfig;
    KcFuzzMemoryBound bound(size);
    {
        KcRdSheet sheet;
        std::string error;
        if (sheet.ReadBytes(data, size, "input", &error)) {
            // Drawing makes no nodes; what it allocates is the renderer's own.
            bound.Lift();
            Draw(sheet, kLevels[size ? data[size - 1] % 3 : 1]);
        }
    }
    return 0;
}
