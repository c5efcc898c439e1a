#pragma once
// Renderer enumerations the library stores, persists and compares without interpreting them,
// each a 32-bit value. The library itself tests only the defaults; the meanings of the other
// values are those the reference renderer (kcplot_render) gives them, and a host with a
// renderer of its own may give them others. A value outside the lists below is stored as given;
// the reference renderer then draws it as the default. The streaming builders' error codes
// close the file.

// How a path's area is filled.
//   EVEN_ODD: a point is inside when a ray from it crosses the contours an odd number of times.
//   NON_ZERO: a point is inside when the contours wind around it a non-zero number of times.
//   DEFAULT: every figure is filled on its own under the non-zero rule, so figures never cut
//   holes into each other. That is why, under it, the library may split long stroked polylines
//   and a path's figures into several pieces; under the other rules the figures of a path stay
//   in one group.
enum KtPlotPathFillRule : int {
    KT_PLOT_PATH_FILL_RULE_EVEN_ODD = 0,
    KT_PLOT_PATH_FILL_RULE_NON_ZERO = 1,
    KT_PLOT_PATH_FILL_RULE_DEFAULT = 2
};

// How consecutive polylines of a figure connect. Under rule 0, split pieces of one long
// polyline share their boundary point.
enum KtPlotPolyLineConnectRule : int {
    KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT = 0
};

// Line and dash ends; two bits each in the stroke's packed caps byte.
//   FLAT: the outline ends at the end point. SQUARE: it goes on by half the thickness.
//   ROUND: a half disc of the thickness. TRIANGLE: a point half the thickness beyond the end.
enum KtPlotStrokeCap : int {
    KT_PLOT_STROKE_CAP_FLAT = 0,
    KT_PLOT_STROKE_CAP_SQUARE = 1,
    KT_PLOT_STROKE_CAP_ROUND = 2,
    KT_PLOT_STROKE_CAP_TRIANGLE = 3,
    KT_PLOT_STROKE_CAP_DEFAULT = KT_PLOT_STROKE_CAP_FLAT,
    KT_PLOT_STROKE_CAP_MAX = 3
};

// How segments meet; stored in one byte.
//   MITER: the outer edges meet in a point, cut to a bevel beyond the stroke's miter limit
//   (in half thicknesses from the joint). BEVEL: the outer corners are joined straight.
//   ROUND: an arc of the thickness around the joint.
enum KtPlotStrokeJoin : int {
    KT_PLOT_STROKE_JOIN_MITER = 0,
    KT_PLOT_STROKE_JOIN_BEVEL = 1,
    KT_PLOT_STROKE_JOIN_ROUND = 2,
    KT_PLOT_STROKE_JOIN_DEFAULT = KT_PLOT_STROKE_JOIN_MITER,
    KT_PLOT_STROKE_JOIN_MAX = 255
};

// A named line pattern; stored in one byte, 0 meaning that none is set. The reference renderer
// draws named patterns as solid lines.
enum KtPlotLinePattern : int {
    KT_PLOT_LINE_PATTERN_NONE = 0,
    KT_PLOT_LINE_PATTERN_MAX = 255
};

// How a brush's image or geometry repeats past its destination rectangle. Shared by the image
// and geometry brushes.
//   NONE: drawn once, nothing outside it. TILE: repeated as it is.
//   FLIP_X, FLIP_Y, FLIP_XY: repeated with every other tile mirrored across the axis named.
enum KtPlotBrushTileMode : int {
    KT_PLOT_BRUSH_TILE_MODE_NONE = 0,
    KT_PLOT_BRUSH_TILE_MODE_TILE = 1,
    KT_PLOT_BRUSH_TILE_MODE_FLIP_X = 2,
    KT_PLOT_BRUSH_TILE_MODE_FLIP_Y = 3,
    KT_PLOT_BRUSH_TILE_MODE_FLIP_XY = 4,
    KT_PLOT_BRUSH_TILE_MODE_DEFAULT = KT_PLOT_BRUSH_TILE_MODE_NONE
};

// The units of a paper's size and clip; the default goes with the default size, 8.5 by 11.
//   PIXELS are 1/96 inch.
enum KtPlotPaperAttributeUnits : int {
    KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS = 0,
    KT_PLOT_PAPER_ATTRIBUTE_UNITS_INCHES = 1,
    KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES = 2,
    KT_PLOT_PAPER_ATTRIBUTE_UNITS_DEFAULT = KT_PLOT_PAPER_ATTRIBUTE_UNITS_INCHES
};

// Where a text lies against its point, horizontally and vertically; each stored in one byte.
// A text line's box runs from its point (x, y) to (x + width, y + height), y pointing up: the
// defaults put the point at the box's left and bottom.
//   Horizontal: LEFT, CENTER, RIGHT — the point is at the box's left edge, middle, right edge.
//   Vertical: BOTTOM, MIDDLE, TOP — the point is at the box's bottom, middle, top; BASELINE —
//   the point is on the first line's baseline.
enum KtPlotTextHorizontalAlignment : int {
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_LEFT = 0,
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER = 1,
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_RIGHT = 2,
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_DEFAULT = KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_LEFT,
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_MAX = 255
};
enum KtPlotTextVerticalAlignment : int {
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BOTTOM = 0,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_MIDDLE = 1,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_TOP = 2,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BASELINE = 3,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_DEFAULT = KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BOTTOM,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_MAX = 255
};

// What a font style asks of the font: weight (400 is regular, 700 bold), character set, pitch
// and family class. The reference renderer uses the weight to choose a system face; the others
// are passed on as they are.
enum KtPlotFontStyleWeight : int {
    KT_PLOT_FONT_STYLE_WEIGHT_DEFAULT = 400
};
enum KtPlotFontStyleCharacterSet : int {
    KT_PLOT_FONT_STYLE_CHARACTER_SET_DEFAULT = 0
};
enum KtPlotFontPitch : int {
    KT_PLOT_FONT_PITCH_DEFAULT = 0
};
enum KtPlotFontFamily : int {
    KT_PLOT_FONT_FAMILY_DEFAULT = 0
};

// How a gradient continues beyond its first and last stops.
//   REFLECT: the ramp runs back and forth. REPEAT: the ramp starts again.
//   PAD: the end colours go on.
enum KtPlotGradientBrushMethod : int {
    KT_PLOT_GRADIENT_BRUSH_METHOD_REFLECT = 0,
    KT_PLOT_GRADIENT_BRUSH_METHOD_REPEAT = 1,
    KT_PLOT_GRADIENT_BRUSH_METHOD_PAD = 2,
    KT_PLOT_GRADIENT_BRUSH_METHOD_DEFAULT = KT_PLOT_GRADIENT_BRUSH_METHOD_PAD
};

// The first failure a streaming builder (KcPlGeometryStream, KcPlStream) met. Its streaming
// calls return nothing, so a call that could not store what it was given records it here; the
// state stays until cleared, and later failures do not replace it.
enum KtPlotStreamError : int {
    KT_PLOT_STREAM_OK = 0,
    // Memory ran out: something given was dropped, or left unshared or unsplit.
    KT_PLOT_STREAM_ERROR_NO_MEMORY = 1,
};
