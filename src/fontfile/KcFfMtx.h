#pragma once
// MicroType Express (MTX): the compression of Embedded OpenType font data (the header's
// TTEMBED_TTCOMPRESSED flag), published as a W3C Member Submission (2008). The data holds three
// LZCOMP-compressed blocks: a font in the compact table format (CTF) with its glyph outlines,
// `cvt `, `hdmx` and `VDMX` tables transformed and `loca` left out, the glyphs' push values,
// and the rest of their instructions. Decoding gives a TrueType font again.
//
// The data comes from documents. Every length and offset is checked before it is used, and
// memory is bounded: each decompressed block and the rebuilt font are refused past a limit that
// follows from the compressed size (KcFfMtxLimit), so a small file cannot make a large font.
#include <cstddef>
#include <cstdint>
#include <vector>

// No font, and no block, larger than this is made, whatever the input.
constexpr size_t kKcFfMtxMaxFontSize = size_t(64) << 20;
// A font's bytes may be at most this many times its compressed size (real fonts compress to a
// half or a third), and at least kKcFfMtxMinLimit.
constexpr size_t kKcFfMtxMaxExpansion = 64;
constexpr size_t kKcFfMtxMinLimit = size_t(1) << 20;

enum KtFfMtxResult {
    KC_MTX_OK = 0,
    KC_MTX_MALFORMED, // truncated or damaged data, or not MTX at all
    KC_MTX_TOO_LARGE, // decoding would pass the size limit
    KC_MTX_NO_MEMORY,
};

// The size limit for data of this compressed size: the rebuilt font and the three decompressed
// blocks together stay within it.
size_t KcFfMtxLimit(size_t compressed_size);

// Decodes MTX data into a TrueType font. On anything but KC_MTX_OK the font is left empty.
KtFfMtxResult KcFfMtxDecode(const unsigned char* data, size_t size,
                            std::vector<unsigned char>& font);

// The two stages, for tests. One LZCOMP block (version: the MTX header's first byte; version 1
// has no run-length stage), its output appended to out, which may not grow past limit.
KtFfMtxResult KcFfLzcompDecode(const unsigned char* data, size_t size, unsigned version,
                               size_t limit, std::vector<unsigned char>& out);
// Rebuilds the font from the three decompressed blocks; the font may not grow past limit.
KtFfMtxResult KcFfCtfRebuild(const std::vector<unsigned char>& ctf,
                             const std::vector<unsigned char>& push,
                             const std::vector<unsigned char>& code, size_t limit,
                             std::vector<unsigned char>& font);
