// Small drawings imported, drawn by the reference renderer and held against rsvg-convert's
// pictures of the same files: composited on white, at most 1 % of the pixels may differ by more
// than 32/255 in their largest channel. The sizes are chosen so that the pictures are whole
// numbers of pixels at whole or simple scales (pattern tiles are drawn by rsvg at device pixels).
#if defined(KCPLOT_TEST_WITH_RENDER)
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KcImTestUtil.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"

namespace {

class SvgOracle : public KcImTest {};

// Pixels whose largest channel differs by more than 32 once both are put on white, as a
// fraction of all; -1 when the sizes differ.
double DifferingFraction(cairo_surface_t* a, cairo_surface_t* b)
{
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) || !w ||
        !h)
        return -1;
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t ca = *reinterpret_cast<const uint32_t*>(pa + y * sa + 4 * x);
            const uint32_t cb = *reinterpret_cast<const uint32_t*>(pb + y * sb + 4 * x);
            int largest = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                // Premultiplied: on white a channel is c + (255 - alpha).
                const int va = int((ca >> shift) & 0xff) + 255 - int(ca >> 24);
                const int vb = int((cb >> shift) & 0xff) + 255 - int(cb >> 24);
                largest = std::max(largest, std::abs(va - vb));
            }
            if (largest > 32)
                ++differing;
        }
    return double(differing) / (double(w) * h);
}

TEST_F(SvgOracle, FixturesDrawAsRsvgConvertDrawsThem)
{
    if (std::system("rsvg-convert --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin)";
    struct Case {
        const char* name;
        int width;
    } cases[] = {{"shapes", 256}, {"paint", 300}, {"structure", 300}, {"patterns", 400}};
    for (const Case& c : cases) {
        const std::string path = std::string(KCPLOT_TEST_DATA_DIR) + "/import/" + c.name + ".svg";
        KcImSvgInput input;
        input.path = path;
        ASSERT_TRUE(ImportInput(input)) << c.name << ": " << m_result.error;
        EXPECT_TRUE(m_result.unsupported.empty()) << c.name;
        cairo_surface_t* ours = nullptr;
        {
            KcRdSheet sheet;
            sheet.paper = m_result.paper;
            ASSERT_TRUE(sheet.AddResource(m_resource.GetPtr()));
            KcRdRenderOptions options;
            options.dpi = c.width * 96.0 / m_result.width;
            options.lod = KcPlotTesselator::LOD_HIGH;
            std::string error;
            ours = KcRdRenderImage(sheet, options, &error);
            ASSERT_NE(ours, nullptr) << c.name << ": " << error;
        }
        const std::string theirs_path = KcImTempPath(std::string(c.name) + ".rsvg.png");
        const std::string command = "rsvg-convert -w " + std::to_string(c.width) + " '" + path +
                                    "' -o '" + theirs_path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        cairo_surface_t* theirs = cairo_image_surface_create_from_png(theirs_path.c_str());
        ASSERT_EQ(cairo_surface_status(theirs), CAIRO_STATUS_SUCCESS) << theirs_path;
        cairo_surface_write_to_png(ours, KcImTempPath(std::string(c.name) + ".kcplot.png").c_str());
        const double fraction = DifferingFraction(ours, theirs);
        EXPECT_GE(fraction, 0) << c.name << ": the pictures differ in size";
        EXPECT_LE(fraction, 0.01) << c.name << ": see " << theirs_path;
        cairo_surface_destroy(theirs);
        cairo_surface_destroy(ours);
    }
}

} // namespace
#endif
