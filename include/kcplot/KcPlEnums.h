#pragma once
// Renderer enumerations the library stores, persists and compares without interpreting them,
// each a 32-bit value. Only the values the library itself tests are named here; a host's
// tessellator gives meaning to the rest.

// How a path's area is filled. The library tests only the default: with it, long stroked
// polylines and a path's figures may be split into several pieces.
enum KtPlotPathFillRule : int {
    KT_PLOT_PATH_FILL_RULE_DEFAULT = 2
};

// How consecutive polylines of a figure connect. Under rule 0, split pieces of one long
// polyline share their boundary point.
enum KtPlotPolyLineConnectRule : int {
    KT_PLOT_POLY_LINE_CONNECT_SHARED_POINT = 0
};

// Line and dash ends; two bits each in the stroke's packed caps byte.
enum KtPlotStrokeCap : int {
    KT_PLOT_STROKE_CAP_DEFAULT = 0,
    KT_PLOT_STROKE_CAP_MAX = 3
};

// How segments meet; stored in one byte.
enum KtPlotStrokeJoin : int {
    KT_PLOT_STROKE_JOIN_DEFAULT = 0,
    KT_PLOT_STROKE_JOIN_MAX = 255
};

// A named line pattern; stored in one byte, 0 meaning that none is set.
enum KtPlotLinePattern : int {
    KT_PLOT_LINE_PATTERN_NONE = 0,
    KT_PLOT_LINE_PATTERN_MAX = 255
};

// How a brush's image or geometry repeats past its destination rectangle. Shared by the image
// and geometry brushes; only the default is fixed.
enum KtPlotBrushTileMode : int {
    KT_PLOT_BRUSH_TILE_MODE_DEFAULT = 0
};

// The units of a paper's size and clip; the default goes with the default size, 8.5 by 11.
enum KtPlotPaperAttributeUnits : int {
    KT_PLOT_PAPER_ATTRIBUTE_UNITS_DEFAULT = 1
};

// Where a text lies against its point, horizontally and vertically; each stored in one byte.
enum KtPlotTextHorizontalAlignment : int {
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_DEFAULT = 0,
    KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_MAX = 255
};
enum KtPlotTextVerticalAlignment : int {
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_DEFAULT = 0,
    KT_PLOT_TEXT_VERTICAL_ALIGNMENT_MAX = 255
};

// What a font style asks of the font: weight (400 is regular), character set, pitch and
// family class.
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

// How a gradient continues beyond its first and last stops; only the default is fixed.
enum KtPlotGradientBrushMethod : int {
    KT_PLOT_GRADIENT_BRUSH_METHOD_DEFAULT = 2
};
