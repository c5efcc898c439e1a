#pragma once
// Fonts and text layout for the reference renderer. Faces come from the memory fonts that the
// font registry added to the process (so an embedded, renamed document font draws), otherwise
// from the system fonts through fontconfig; they are opened with FreeType from a copy of their
// bytes, so a face stays usable after the registry removes its font. Text lines are laid out
// into glyph runs in the representation's own coordinates, y pointing up.
//
// Lifetime: every FreeType face keeps a reference to the FT_Library of its thread, which
// is released (FT_Done_FreeType) only after the last face is closed, so faces that cairo keeps
// alive in its own caches past the font library (at exit, say) are closed safely.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcplot_render/KcRdGeometry.h"
#include "kcutil/KcUString.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_font_face cairo_font_face_t;
class KcPlTextStyle;
class KcPlFontStyle;
class KcPlTextLine;
class KcPlCoreShapeText;

// One opened face. Shared by the runs laid out in it.
class KcRdFace {
public:
    // Releases the cairo face when one was made (cairo closes the FreeType face and frees the
    // bytes once it drops its last reference), otherwise closes the face itself.
    ~KcRdFace();
    // The FreeType face (FT_Face), as void* so that this header needs no FreeType header. cairo
    // sets sizes and transforms on it while drawing: load glyphs with FT_LOAD_NO_SCALE and
    // FT_LOAD_IGNORE_TRANSFORM to read it in font units.
    void* GetFTFace() const { return m_ft_face; }
    // A cairo face over the FreeType face (no hinting, no embedded bitmaps), made on first use;
    // null when cairo cannot make one. The cairo face owns the FreeType face from then on and
    // may outlive this object.
    cairo_font_face_t* GetCairoFace();
    // Where the face came from: "memory" (a font the registry added) or the file fontconfig
    // chose.
    const std::string& GetSource() const { return m_source; }
    // FreeType's family name of the face. It prefers the typographic family (name 16), which
    // the registry's renaming leaves alone: a renamed memory font may show its own family here.
    const std::string& GetFamily() const { return m_family; }
    // FreeType's style name of the face ("Regular", "Bold Italic", ...).
    const std::string& GetStyle() const { return m_style; }
    // The face's PostScript name (name 6), which renaming leaves alone; empty without one.
    const std::string& GetPostScriptName() const { return m_postscript_name; }
    int GetUnitsPerEm() const;
    // Ascender and descender (negative below the baseline) in font units, as FreeType reads
    // them: from the face's horizontal header, or its OS/2 table when that header has none.
    int GetAscender() const;
    int GetDescender() const;

private:
    friend class KcRdFontLibrary;
    KcRdFace() {}
    KcRdFace(const KcRdFace&) = delete;
    KcRdFace& operator=(const KcRdFace&) = delete;
    // The FreeType face with its library reference and the copy of its bytes: owned by this
    // object until a cairo face is made, then by the cairo face.
    struct Holder;
    Holder* m_holder = nullptr;
    void* m_ft_face = nullptr;
    cairo_font_face_t* m_cairo_face = nullptr;
    std::string m_source;
    std::string m_family;
    std::string m_style;
    std::string m_postscript_name;
};

// The faces of a thread, by typeface name and weight. Each thread has its own library (Get), its
// own FreeType library and its own faces, so threads that render their own documents never share
// a face; the memory fonts they come from are the process's, found through the font registry.
class KcRdFontLibrary {
public:
    // The calling thread's library, made on its first use and closed when the thread ends.
    static KcRdFontLibrary& Get();
    // The face for the typeface: a memory font of that face name when one is present, else
    // fontconfig's best match for the family and weight (a system font of another name when
    // the family is not installed); null when neither is available. A leading "@" (a vertical
    // font) is dropped for the lookup; an empty typeface asks fontconfig for its default sans.
    // Among the memory faces of that name (the styles of a family loaded under their own
    // names) the one nearest the weight and slant asked is taken. Weights follow OpenType (400
    // regular, 700 bold); 0, negative or above 1000 count as 400. Only scalable faces are
    // returned. Faces are cached: a memory face by the registry's font it was copied from (a
    // font the registry adds later under a name asked before is found, and a font added after
    // another went is never taken for it), a system face by fontconfig's file and index.
    // content, when not 0, is the digest of the embedded font the typeface was registered
    // from (KcPlEmbeddedFont::GetDataDigest): a memory face opened for an earlier registration
    // of the same font data is taken again, so that document after document carrying one font
    // shares one face (and cairo's caches of it).
    std::shared_ptr<KcRdFace> Find(const KcUWideString& typeface, int weight,
                                   bool italic = false, uint64_t content = 0);
    // A system face that has a glyph for the character, for text whose face lacks it:
    // fontconfig's best match for a font covering it at the weight, preferring the typeface
    // given (may be empty); null when no installed font has the character. Answers are cached
    // by character and weight.
    std::shared_ptr<KcRdFace> FindFallback(uint32_t character, const KcUWideString& typeface,
                                           int weight);
    // Closes every face nobody else holds (the next Find opens them again).
    void Purge();
    // The number of faces the cache holds.
    size_t GetCachedFaceCount() const;
    // For the very end of a process that owns fontconfig (the kcplot command, the test
    // suites): closes the unused faces and ends fontconfig (FcFini), whose start-up memory a
    // leak checker would otherwise report. Nothing else may hold fontconfig objects then
    // (fontconfig aborts otherwise); faces still held stay usable, and a later Find starts
    // fontconfig again.
    void ShutDownFontconfig();

private:
    KcRdFontLibrary();
    ~KcRdFontLibrary();
    KcRdFontLibrary(const KcRdFontLibrary&) = delete;
    KcRdFontLibrary& operator=(const KcRdFontLibrary&) = delete;
    struct Impl;
    Impl* m_impl;
};

// One text line laid out: glyphs with their pen positions in the glyph space of the run, and
// the affine map from glyph space to the representation's coordinates.
struct KcRdGlyph {
    uint32_t index; // glyph index in the face
    double x;       // pen position on the baseline, glyph space (1 unit = 1 em)
    double y;
};
struct KcRdTextRun {
    std::shared_ptr<KcRdFace> face;
    std::vector<KcRdGlyph> glyphs;
    // Glyph space (x along the baseline, y up, one em per unit) to the representation's
    // coordinates: (x, y) -> (m[0]·x + m[2]·y + m[4], m[1]·x + m[3]·y + m[5]). Holds the em
    // height, the line's position and alignment and the style's rotation.
    double matrix[6];
    // The line's box in glyph space (advance width by ascender to descender).
    double box[4]; // x0, y0, x1, y1
};

// Lays out the representation's lines in its text appearance's text and font styles: em height,
// character spacing (a factor of every glyph's advance), alignment,
// rotation (about the origin of the representation's coordinates). The style's transform is not
// applied: it reaches the representation through its core shape's transform. False when the
// representation has no lines, no text appearance or text style, or no face can be found, and
// when memory runs out (runs unchanged); otherwise true with one run appended per line that has
// something to draw.
//
// How a line is laid out:
// - The face is the font style's effective typeface (KcPlFontStyle::GetTypeface, which
//   registers an embedded font on first use) at its weight, or at the weight and slant an
//   embedded Embedded OpenType font states (KcPlEmbeddedFont::GetEmbeddedStyle), so that
//   each style of a family loaded under its own names draws in its own face; without a font
//   style, the default sans at weight 400. A character the face lacks is drawn from a system face that has it
//   (KcRdFontLibrary::FindFallback); a line that needs other faces gives one run per stretch of
//   glyphs in one face, every run with the line's matrix and box.
// - The string is decoded from UTF-16 (an unpaired surrogate becomes U+FFFD) and shaped with
//   HarfBuzz (src/render/KcRdText.h): kerning, ligatures, marks and the contextual forms of
//   complex scripts as the font's OpenType tables say, runs of both directions in visual order.
//   The line runs right to left when the style says so or its first character of a script with
//   a direction is right-to-left. A face HarfBuzz cannot read (no OpenType tables) sets one
//   glyph per character with its own advances, reversed for a right-to-left style. At most
//   1,000,000 characters and glyphs are laid out per line; the rest of the line is dropped.
// - The em height h is the height of the line's box: the face's ascender-to-descender box
//   fills it, bottom at the point's y and top at y + h, so the drawn text lies in the box the
//   library's bounds give (one em is h · units per em / (ascender − descender)); for left and
//   bottom alignment, that is, and text no wider than h per code unit. The box's width is the
//   shaped advance.
// - The character spacing scales every glyph's shaped advance: 1 (the text style's default) is
//   the face's own spacing, 2 twice as wide, 0 sets every glyph at the line's start and a
//   negative factor runs the text backwards.
// - Alignment against the line's box (advance width by ascender to descender): horizontal LEFT,
//   CENTER, RIGHT put the point at its left edge, middle or right edge; vertical BOTTOM, MIDDLE,
//   TOP at its bottom, middle or top, BASELINE on the baseline. Other values count as LEFT and
//   BOTTOM. The line is then rotated about the origin by the style's rotation.
// - A bounded line ignores the em height and the alignments: the box fills its quadrilateral,
//   the bottom edge running from corner 0 toward corner 1 (the baseline's direction), the
//   height the distance of corner 3 across that edge (the box's height for the library's
//   corner order), the glyphs scaled along the baseline so the advance width equals the edge's
//   length. The rotation applies as above.
// - No run for a null line, an empty string, a non-finite point, spacing, rotation or corner,
//   an em height (or bounded height or edge length) that is not above 0, a layout whose
//   advance, matrix or mapped box (grown by the face's glyph bounds) would not be finite, or
//   a face without a usable ascender-to-descender box.
// The sideways, outline and clip settings are not applied here.
bool KcRdLayoutText(const KcPlCoreShapeText* representation, std::vector<KcRdTextRun>* runs);

// Appends the flattened outlines of the run's glyphs, in the representation's coordinates, to
// out as one filled figure (non-zero rule): one closed contour per outline contour and one
// fill_figure_end entry, also when no glyph has an outline (spaces). Conic and cubic pieces get
// KcRdSegmentsPerCurve(lod) segments each. Glyphs that cannot be loaded or have no outline are
// skipped. When out carries colours, the new points take opaque black. False (out as it was)
// without a face, when memory runs out, a point would not be finite (a matrix too large) or
// the result would pass 2^31 points.
bool KcRdFlattenGlyphs(const KcRdTextRun& run, unsigned int lod, KcRdFlatFigures* out);

// Adds the outlines of the run's glyphs to the cairo context's current path, under the
// context's current transform composed with the run's matrix, as cairo would draw the glyphs
// (hinting off). The context's transform and font settings are as they were afterwards. False,
// with the path unchanged, when the face has no cairo face, the run's matrix is not invertible
// or not finite, cairo cannot make the font at that transform, or the context is in an error
// state.
bool KcRdAppendGlyphPath(cairo_t* cr, const KcRdTextRun& run);

// Draws the run's glyphs with the context's source as text, under the same transforms and
// settings as KcRdAppendGlyphPath, leaving the current path alone: a PDF or SVG surface writes
// them as text in the font (PDF embeds the font as a subset of the glyphs used). False as
// KcRdAppendGlyphPath is.
bool KcRdShowGlyphs(cairo_t* cr, const KcRdTextRun& run);
