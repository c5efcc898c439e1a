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
