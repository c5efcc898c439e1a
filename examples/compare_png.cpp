// Compares a drawn PNG with its reference: the same size, and at most a fraction of the pixels
// (0.3 %) differ by more than 24 in any channel — the tolerance of the renderer's golden
// pictures, which absorbs anti-aliasing differences between cairo and FreeType builds.
//   example_compare_png DRAWN.png REFERENCE.png
#include <cairo.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: example_compare_png DRAWN.png REFERENCE.png\n");
        return 2;
    }
    constexpr int kChannelTolerance = 24;
    constexpr double kDifferingFraction = 0.003;
    cairo_surface_t* drawn = cairo_image_surface_create_from_png(argv[1]);
    cairo_surface_t* reference = cairo_image_surface_create_from_png(argv[2]);
    int code = 1;
    if (cairo_surface_status(drawn) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(reference) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "compare: cannot read %s or %s\n", argv[1], argv[2]);
    } else {
        // Both as ARGB32: draw each onto a surface of that format.
        cairo_surface_t* images[2] = {drawn, reference};
        cairo_surface_t* argb[2];
        const int w = cairo_image_surface_get_width(drawn);
        const int h = cairo_image_surface_get_height(drawn);
        for (int i = 0; i < 2; ++i) {
            argb[i] = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(argb[i]);
            cairo_set_source_surface(cr, images[i], 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(argb[i]);
        }
        if (w != cairo_image_surface_get_width(reference) ||
            h != cairo_image_surface_get_height(reference)) {
            std::fprintf(stderr, "compare: %s is %dx%d, its reference %dx%d\n", argv[1], w, h,
                         cairo_image_surface_get_width(reference),
                         cairo_image_surface_get_height(reference));
        } else {
            long differing = 0;
            for (int y = 0; y < h; ++y) {
                const uint32_t* a = reinterpret_cast<const uint32_t*>(
                    cairo_image_surface_get_data(argb[0]) + y * cairo_image_surface_get_stride(argb[0]));
                const uint32_t* b = reinterpret_cast<const uint32_t*>(
                    cairo_image_surface_get_data(argb[1]) + y * cairo_image_surface_get_stride(argb[1]));
                for (int x = 0; x < w; ++x)
                    for (int shift = 0; shift < 32; shift += 8) {
                        const int ca = (a[x] >> shift) & 0xff, cb = (b[x] >> shift) & 0xff;
                        if (std::abs(ca - cb) > kChannelTolerance) {
                            ++differing;
                            break;
                        }
                    }
            }
            const double fraction = w && h ? static_cast<double>(differing) / (double(w) * h) : 0;
            std::printf("compare: %s: %.4f %% of the pixels differ (at most %.1f %%)\n", argv[1],
                        100 * fraction, 100 * kDifferingFraction);
            code = fraction <= kDifferingFraction ? 0 : 1;
        }
        for (cairo_surface_t* s : argb)
            cairo_surface_destroy(s);
    }
    cairo_surface_destroy(drawn);
    cairo_surface_destroy(reference);
    return code;
}
