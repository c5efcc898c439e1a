#pragma once
#include <cstdint>

// Format versions of node streams, the one list of them. Readers branch on the version of the
// data they read; a writer can be made at an older version to produce old layouts. Each
// threshold is the first version with the change its note names.
enum KtUFormatVersion : uint32_t {
    // The oldest data a reader accepts.
    KCU_FORMAT_VERSION_OLDEST = 200,
    // Path, canvas and text styles drop their two legacy wide strings; text alignments are bytes.
    KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED = 210,
    // Font styles store their embedded font.
    KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT = 216,
    // Embedded fonts carry an identifier in place of a content type.
    KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER = 219,
    // Text styles store the rotation.
    KCU_FORMAT_VERSION_TEXT_ROTATION = 225,
    // Image brushes hold the file's own bytes, and their pixel rows are unpadded (before: the
    // file's path, and rows padded to four bytes).
    KCU_FORMAT_VERSION_IMAGE_FILE_BYTES = 236,
    // Text lines store a bounded flag and four corners (before: a width and a height).
    KCU_FORMAT_VERSION_TEXT_LINE_CORNERS = 237,
    // Text styles store the outline flag.
    KCU_FORMAT_VERSION_TEXT_OUTLINE = 238,
    // The newest layout, the one writers make unless told otherwise.
    KCU_FORMAT_VERSION_CURRENT = 238,
};
