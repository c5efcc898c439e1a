#pragma once
// Fonts and text layout for the reference renderer. Faces come from the memory fonts that the
// font registry added to the process (so an embedded, renamed document font draws), otherwise
// from the system fonts through fontconfig; they are opened with FreeType from a copy of their
// bytes, so a face stays usable after the registry removes its font. Text lines are laid out
// into glyph runs in the representation's own coordinates, y pointing up.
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
    ~KcRdFace();
    // The FreeType face (FT_Face), as void* so that this header needs no FreeType header.
    void* GetFTFace() const { return m_ft_face; }
    // A cairo face over the FreeType face, made on first use; null when cairo cannot make one.
    cairo_font_face_t* GetCairoFace();
    // Where the face came from: "memory" (a font the registry added) or the file fontconfig
    // chose.
    const std::string& GetSource() const { return m_source; }
    const std::string& GetFamily() const { return m_family; }
    int GetUnitsPerEm() const;
    // Ascender and descender (negative below the baseline) in font units, from the face's
    // horizontal header.
    int GetAscender() const;
    int GetDescender() const;

private:
    friend class KcRdFontLibrary;
    KcRdFace() {}
    std::vector<unsigned char> m_data;
    void* m_ft_face = nullptr;
    cairo_font_face_t* m_cairo_face = nullptr;
    std::string m_source;
    std::string m_family;
};

// The process's faces, by typeface name and weight. Not thread-safe, like the renderer.
class KcRdFontLibrary {
public:
    static KcRdFontLibrary& Get();
    // The face for the typeface: a memory font of that face name when one is present, else
    // fontconfig's best match for the family and weight (a system font of another name when
    // the family is not installed); null when neither is available.
    std::shared_ptr<KcRdFace> Find(const KcUWideString& typeface, int weight);
    // Closes every face nobody else holds (the next Find opens them again).
    void Purge();

private:
    KcRdFontLibrary();
    ~KcRdFontLibrary();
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
// character spacing (added after every character, in the representation's units), alignment,
// rotation (about the origin of the representation's coordinates). The style's transform is not
// applied: it reaches the representation through its core shape's transform. False when the
// representation has no lines, no text appearance or no face can be found (runs unchanged).
bool KcRdLayoutText(const KcPlCoreShapeText* representation, std::vector<KcRdTextRun>* runs);

// Appends the flattened outlines of the run's glyphs, in the representation's coordinates, to
// out as one filled figure (non-zero rule), with lod as for curves (KcRdSegmentsPerCurve).
bool KcRdFlattenGlyphs(const KcRdTextRun& run, unsigned int lod, KcRdFlatFigures* out);

// Adds the outlines of the run's glyphs to the cairo context's current path, under the
// context's current transform composed with the run's matrix, as cairo would draw the glyphs
// (hinting off). False when the face has no cairo face.
bool KcRdAppendGlyphPath(cairo_t* cr, const KcRdTextRun& run);
