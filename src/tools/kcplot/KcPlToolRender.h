#pragma once
// The kcplot command's drawing: `kcplot render`, the demo's picture, and the geometry summary
// of `kcplot info`. Built only with the reference renderer (KCPLOT_TOOL_WITH_RENDER).
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct KcPlToolArgs;

// kcplot render FILE -o OUT.png|OUT.svg|OUT.pdf [--lod low|medium|high] [--dpi N | --width N |
// --height N], parsed: the output under 'o', --lod under 'L', --dpi 'D', --width 'W', --height
// 'H'. FILE is a node-stream file, or an SVG
// document (.svg, .svgz) imported on the way when the command has the importer. --width and
// --height set the resolution so that the picture has that many pixels across or down. SVG
// documents are drawn at the high level of detail unless --lod says otherwise. Returns the exit status: 0 done, 1 the file could not be read or
// drawn or the picture written, 2 wrong arguments.
int KcPlToolRenderCommand(const KcPlToolArgs& args, FILE* out, FILE* err);

// Draws a node-stream file into a PNG at 96 dpi and the medium level, with progress on err
// when it is a terminal; 0 when written.
int KcPlToolRenderPicture(const char* path, const char* picture, FILE* out, FILE* err);

// For each level of detail: the triangles, points and primitive kinds of the core shapes of a
// node stream held in memory, and the bounds of the sheet. Prints nothing for data without core
// shapes.
void KcPlToolPrintGeometrySummary(const uint8_t* data, size_t size, FILE* out);

// The same as JSON members for `kcplot info --json`: ,"geometry":{"core_shapes":N,"levels":
// [{"level","lod","triangles","shapes_with_points","bounds":[x0,y0,x1,y1] or null}]}.
void KcPlToolPrintGeometryJson(const uint8_t* data, size_t size, FILE* out);

// Ends what the renderer started for the process (fontconfig); once, before exit.
void KcPlToolRenderShutDown();
