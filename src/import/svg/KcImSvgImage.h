#pragma once
// Embedded images: data: URIs and relative files, PNG (libpng) and JPEG (libjpeg), decoded to
// straight RGBA. Internal to kcplot_import.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kcim {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // straight alpha, rows top to bottom
};

// Decodes PNG or JPEG bytes (told apart by their signatures); false with a reason when the
// bytes are neither, are damaged, or would pass max_pixels.
bool DecodeImage(const uint8_t* data, size_t size, uint64_t max_pixels, Image* image,
                 std::string* error);

// The bytes of a data: URI (base64 or percent-encoded); false when it is not one.
bool DecodeDataUri(const std::string& uri, std::vector<uint8_t>* bytes, std::string* media);

// Reads a whole file of at most max_bytes; false when it cannot be read or is larger.
bool ReadFileBytes(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes);

// Inflates gzip data (one or more members) into out, refusing more than max_bytes.
bool Gunzip(const uint8_t* data, size_t size, size_t max_bytes, std::vector<uint8_t>* out,
            std::string* error);

} // namespace kcim
