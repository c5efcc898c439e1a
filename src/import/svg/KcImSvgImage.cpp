#include "KcImSvgImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace kcim {

namespace {

bool DecodePng(const uint8_t* data, size_t size, uint64_t max_pixels, Image* image,
               std::string* error)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        *error = std::string("damaged PNG: ") + png.message;
        return false;
    }
    if (png.width == 0 || png.height == 0 ||
        uint64_t(png.width) * png.height > max_pixels) {
        png_image_free(&png);
        *error = "PNG image too large";
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels;
    pixels.resize(size_t(PNG_IMAGE_SIZE(png)));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        *error = std::string("damaged PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->rgba.swap(pixels);
    return true;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}

// No C++ object with a destructor lives between setjmp and the calls that may jump.
bool DecodeJpegInto(const uint8_t* data, size_t size, uint64_t max_pixels, uint8_t** pixels,
                    int* width, int* height, const char** why)
{
    jpeg_decompress_struct info;
    JpegError fail;
    info.err = jpeg_std_error(&fail.manager);
    fail.manager.error_exit = JpegFail;
    fail.manager.emit_message = JpegQuiet;
    uint8_t* volatile out = nullptr;
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(out);
        *why = "damaged JPEG";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 ||
        uint64_t(info.image_width) * info.image_height > max_pixels) {
        jpeg_destroy_decompress(&info);
        *why = "JPEG image too large";
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t w = info.output_width, h = info.output_height;
    out = static_cast<uint8_t*>(std::malloc(w * h * 4));
    uint8_t* row = static_cast<uint8_t*>(std::malloc(w * 3));
    if (!out || !row) {
        std::free(row);
        std::free(out);
        jpeg_destroy_decompress(&info);
        *why = "out of memory";
        return false;
    }
    while (info.output_scanline < info.output_height) {
        const size_t y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (setjmp(fail.jump)) {
            std::free(row);
            jpeg_destroy_decompress(&info);
            std::free(out);
            *why = "damaged JPEG";
            return false;
        }
        jpeg_read_scanlines(&info, rows, 1);
        for (size_t x = 0; x < w; ++x) {
            out[(y * w + x) * 4 + 0] = row[x * 3 + 0];
            out[(y * w + x) * 4 + 1] = row[x * 3 + 1];
            out[(y * w + x) * 4 + 2] = row[x * 3 + 2];
            out[(y * w + x) * 4 + 3] = 255;
        }
    }
    std::free(row);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *pixels = out;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

} // namespace

bool DecodeImage(const uint8_t* data, size_t size, uint64_t max_pixels, Image* image,
                 std::string* error)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0)
        return DecodePng(data, size, max_pixels, image, error);
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        uint8_t* pixels = nullptr;
        int w = 0, h = 0;
        const char* why = "";
        if (!DecodeJpegInto(data, size, max_pixels, &pixels, &w, &h, &why)) {
            *error = why;
            return false;
        }
        image->width = w;
        image->height = h;
        image->rgba.assign(pixels, pixels + size_t(w) * h * 4);
        std::free(pixels);
        return true;
    }
    *error = "not a PNG or JPEG image";
    return false;
}

bool DecodeDataUri(const std::string& uri, std::vector<uint8_t>* bytes, std::string* media)
{
    size_t i = 0;
    while (i < uri.size() && (uri[i] == ' ' || uri[i] == '\n' || uri[i] == '\t' || uri[i] == '\r'))
        ++i;
    if (uri.compare(i, 5, "data:") != 0)
        return false;
    const size_t comma = uri.find(',', i + 5);
    if (comma == std::string::npos)
        return false;
    const std::string header = uri.substr(i + 5, comma - i - 5);
    const bool base64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
    if (media)
        *media = header.substr(0, header.find(';'));
    bytes->clear();
    bytes->reserve((uri.size() - comma) * 3 / 4 + 3);
    if (base64) {
        unsigned int accumulator = 0;
        int bits = 0;
        for (size_t k = comma + 1; k < uri.size(); ++k) {
            const char c = uri[k];
            if (c == '=')
                break;
            const int v = Base64Value(c);
            if (v < 0)
                continue; // white space and line breaks inside the data
            accumulator = (accumulator << 6) | static_cast<unsigned int>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes->push_back(static_cast<uint8_t>((accumulator >> bits) & 0xff));
            }
        }
    } else {
        for (size_t k = comma + 1; k < uri.size(); ++k) {
            if (uri[k] == '%' && k + 2 < uri.size()) {
                const std::string hex = uri.substr(k + 1, 2);
                char* end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                if (end && !*end) {
                    bytes->push_back(static_cast<uint8_t>(v));
                    k += 2;
                    continue;
                }
            }
            bytes->push_back(static_cast<uint8_t>(uri[k]));
        }
    }
    return true;
}

bool ReadFileBytes(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    uint8_t block[65536];
    size_t count = 0;
    bool ok = true;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) {
        if (bytes->size() + count > max_bytes) {
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), block, block + count);
    }
    ok = ok && !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool Gunzip(const uint8_t* data, size_t size, size_t max_bytes, std::vector<uint8_t>* out,
            std::string* error)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        *error = "cannot start zlib";
        return false;
    }
    out->clear();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size > 0x7fffffff ? 0x7fffffff : size);
    uint8_t block[65536];
    int status = Z_OK;
    for (;;) {
        z.next_out = block;
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof block - z.avail_out;
        if (out->size() + produced > max_bytes) {
            inflateEnd(&z);
            *error = "the decompressed document is larger than the limit";
            return false;
        }
        out->insert(out->end(), block, block + produced);
        if (status == Z_STREAM_END) {
            // Another gzip member may follow.
            if (z.avail_in > 0 && inflateReset(&z) == Z_OK)
                continue;
            break;
        }
        if (status != Z_OK) {
            inflateEnd(&z);
            *error = "damaged gzip data";
            return false;
        }
        if (z.avail_in == 0 && produced == 0) {
            inflateEnd(&z);
            *error = "truncated gzip data";
            return false;
        }
    }
    inflateEnd(&z);
    return true;
}

} // namespace kcim
