#pragma once
// Golden pictures: a rendered image compared with a committed reference PNG.
//
// Tolerance: the images must have the same size; a pixel differs when any channel (of the
// premultiplied ARGB) is off by more than 24 levels of 255, and at most 0.3 % of the pixels may
// differ. That absorbs antialiasing and glyph-rasterising changes between cairo and FreeType
// releases, and nothing else: a shape moved by a pixel, a wrong colour or a missing glyph run
// fails.
//
// Set KCPLOT_UPDATE_GOLDEN=1 to write the references instead of comparing. On a mismatch the
// picture drawn is written beside the test's temporary files (KCPLOT_TEST_TMP) for inspection.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline constexpr int kKcRdGoldenChannelTolerance = 24;
inline constexpr double kKcRdGoldenDifferingFraction = 0.003;

inline std::string KcRdGoldenReferencePath(const std::string& name)
{
    return std::string(KCPLOT_RENDER_GOLDEN_DIR) + "/" + name + ".png";
}

inline std::string KcRdGoldenTemporaryPath(const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name + ".actual.png";
}

// Fraction of pixels that differ beyond the channel tolerance; -1 when sizes differ.
inline double KcRdGoldenDifferingFraction(cairo_surface_t* a, cairo_surface_t* b)
{
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a);
    const int h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) ||
        w == 0 || h == 0)
        return -1.0;
    const int sa = cairo_image_surface_get_stride(a);
    const int sb = cairo_image_surface_get_stride(b);
    const unsigned char* da = cairo_image_surface_get_data(a);
    const unsigned char* db = cairo_image_surface_get_data(b);
    long differing = 0;
    for (int y = 0; y < h; ++y) {
        const uint32_t* ra = reinterpret_cast<const uint32_t*>(da + size_t(y) * sa);
        const uint32_t* rb = reinterpret_cast<const uint32_t*>(db + size_t(y) * sb);
        for (int x = 0; x < w; ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = (ra[x] >> shift) & 0xff;
                const int cb = (rb[x] >> shift) & 0xff;
                if (std::abs(ca - cb) > kKcRdGoldenChannelTolerance) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return double(differing) / (double(w) * h);
}

// Compares the image with the reference of that name (or writes it, see above).
inline void KcRdExpectMatchesGolden(cairo_surface_t* image, const std::string& name)
{
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    const char* update = std::getenv("KCPLOT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_EQ(cairo_surface_write_to_png(image, KcRdGoldenReferencePath(name).c_str()),
                  CAIRO_STATUS_SUCCESS);
        return;
    }
    cairo_surface_t* reference = cairo_image_surface_create_from_png(KcRdGoldenReferencePath(name).c_str());
    ASSERT_EQ(cairo_surface_status(reference), CAIRO_STATUS_SUCCESS)
        << "no reference picture " << KcRdGoldenReferencePath(name)
        << " (KCPLOT_UPDATE_GOLDEN=1 writes it)";
    // The reference may have been stored without alpha; compare in the image's format.
    cairo_surface_t* converted = cairo_image_surface_create(
        cairo_image_surface_get_format(image), cairo_image_surface_get_width(reference),
        cairo_image_surface_get_height(reference));
    cairo_t* cr = cairo_create(converted);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, reference, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const double fraction = KcRdGoldenDifferingFraction(image, converted);
    if (fraction < 0 || fraction > kKcRdGoldenDifferingFraction)
        cairo_surface_write_to_png(image, KcRdGoldenTemporaryPath(name).c_str());
    EXPECT_GE(fraction, 0.0) << name << ": size differs from the reference";
    EXPECT_LE(fraction, kKcRdGoldenDifferingFraction)
        << name << ": " << fraction * 100 << " % of the pixels differ; drawn: "
        << KcRdGoldenTemporaryPath(name);
    cairo_surface_destroy(converted);
    cairo_surface_destroy(reference);
}
