#pragma once
// Shaping of text lines with HarfBuzz (internal to kcplot_render).
//
// A line's characters are split into runs of one script, one direction and one face, shaped
// each in its face (kerning, ligatures, mark positioning, contextual forms: the font's default
// OpenType features), and put in visual order:
// - The line's direction is right to left when the text style says so, otherwise the direction
//   of its first character of a script with a direction (Arabic, Hebrew, ... right to left;
//   Latin, Devanagari, ... left to right); left to right when it has none.
// - Combining marks take the direction and script of the character before them. Digits run left
//   to right. A stretch of neutral characters (spaces, punctuation, symbols: no script of their
//   own) takes the direction of the characters on both its sides when they agree (digits count
//   as right to left there, the line's ends as the line's direction), else the line's, and the
//   script of the character on its side of that direction.
// - Levels: right-to-left characters 1; left-to-right ones 0 in a left-to-right line, 2 in a
//   right-to-left one; digits 2 after right-to-left text. Runs are put in visual order by the
//   reordering rule of the Unicode bidirectional algorithm (from the highest level down to 1,
//   every sequence at that level or above is reversed). The resolution above is simpler than
//   the algorithm's: no explicit embeddings, isolates or mirrored brackets.
// - A character the face has no glyph for is drawn from fontconfig's fallback face for it
//   (KcRdFontLibrary::FindFallback); a combining mark stays in the face of its base. Without
//   any face for it, it shows the face's missing glyph.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kcplot_render/KcRdFonts.h"
#include "kcutil/KcUString.h"

struct KcRdShapedGlyph {
    size_t face;    // index into KcRdShapedLine::faces
    uint32_t index; // glyph index in that face
    double advance; // ems, along the baseline
    double dx;      // offset of the glyph from its pen position, ems
    double dy;
};

// A shaped line, its glyphs in visual order, left to right.
struct KcRdShapedLine {
    std::vector<std::shared_ptr<KcRdFace>> faces; // faces[0] is the line's own face
    std::vector<KcRdShapedGlyph> glyphs;
};

// Shapes lines for one text style's face; keeps a HarfBuzz font per face it met. Not
// thread-safe.
class KcRdShaper {
public:
    // face: the style's face; typeface and weight: what fallback faces are asked for.
    KcRdShaper(std::shared_ptr<KcRdFace> face, const KcUWideString& typeface, int weight);
    ~KcRdShaper();

    // False when the face cannot be shaped with HarfBuzz (no OpenType tables, as a Type 1
    // face): the caller then sets the face's own glyphs and advances. At most max_glyphs glyphs
    // are kept, in logical order. Throws std::bad_alloc.
    bool Shape(const std::vector<uint32_t>& characters, bool right_to_left, size_t max_glyphs,
               KcRdShapedLine* line);

private:
    KcRdShaper(const KcRdShaper&) = delete;
    KcRdShaper& operator=(const KcRdShaper&) = delete;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
