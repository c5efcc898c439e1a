#pragma once
// Writes small PNG files with libpng for the image tests.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace kcogl_test {

struct PngImage {
    png_uint_32 width = 1;
    png_uint_32 height = 1;
    int color_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlaced = false;
    // Rows one after the other, packed as libpng takes them (16-bit samples big-endian).
    std::vector<uint8_t> pixels;
    std::vector<png_color> palette;
    // tRNS: alpha per palette entry, or one colour key for grey and RGB images.
    std::vector<uint8_t> palette_alpha;
    bool has_colour_key = false;
    png_color_16 colour_key = {};
};

// Under setjmp: nothing with a destructor lives here.
inline bool WritePngRows(FILE* file, const PngImage& image, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.palette_alpha.empty() || image.has_colour_key)
        png_set_tRNS(png, info, image.palette_alpha.empty() ? nullptr : image.palette_alpha.data(),
                     static_cast<int>(image.palette_alpha.size()),
                     image.has_colour_key ? &image.colour_key : nullptr);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

inline bool WritePng(const std::string& path, const PngImage& image)
{
    if (image.height == 0 || image.pixels.size() % image.height != 0)
        return false;
    const size_t row_bytes = image.pixels.size() / image.height;
    std::vector<png_bytep> rows(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * row_bytes);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = WritePngRows(file, image, rows.data());
    return std::fclose(file) == 0 && ok;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

// A path in the suite's scratch directory, unique to this process.
inline std::string ScratchPath(const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    std::string path = dir && *dir ? dir : "/tmp";
    return path + "/kcogl-" + std::to_string(::getpid()) + "-" + name;
}

// Small images of each kind the tests need, 2 × 2 unless said.
inline PngImage RgbaPng(uint8_t alpha_of_last_pixel)
{
    PngImage image;
    image.width = 2;
    image.height = 2;
    image.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    image.pixels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, alpha_of_last_pixel};
    return image;
}

inline PngImage RgbPng()
{
    PngImage image;
    image.width = 2;
    image.height = 2;
    image.color_type = PNG_COLOR_TYPE_RGB;
    image.pixels = {0, 0, 0, 255, 255, 255, 9, 8, 7, 6, 5, 4};
    return image;
}

inline PngImage GreyPng()
{
    PngImage image;
    image.width = 2;
    image.height = 2;
    image.color_type = PNG_COLOR_TYPE_GRAY;
    image.pixels = {0, 64, 128, 255};
    return image;
}

// Palette entries 0 and 1 are opaque, entry 2 is clear; the pixels use the given entries.
inline PngImage PalettePng(uint8_t index_a, uint8_t index_b)
{
    PngImage image;
    image.width = 2;
    image.height = 1;
    image.color_type = PNG_COLOR_TYPE_PALETTE;
    image.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    image.palette_alpha = {255, 255, 0};
    image.pixels = {index_a, index_b};
    return image;
}

} // namespace kcogl_test
