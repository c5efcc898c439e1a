#pragma once
// The kcplot command's built-in sheet: built through the geometry and plot streams, summarised,
// persisted and compared with what reads back. The library's tests build the same sheet.
#include <cstdio>
#include <string>
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlResource.h"
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;

// A finished sheet: its paper and the core shapes its stream produced.
struct KcPlToolSheet {
    KcUAutoRefPtr<KcPlPaperStyle> paper;
    KcUAutoRefPtr<KcPlResource> resource;
    // What was streamed into it.
    int paths = 0;
    int texts = 0;
    // The font file the texts are set in; empty when the sheet has no text.
    std::string font_file;
    // When the build failed because a stream ran out of memory: the call that failed
    // ("KcPlStream::SetPathFigures").
    std::string failure;
};

// The first DejaVu font of the system's font directory; empty when none is installed.
std::string KcPlToolFindDemoFont();

// Streams the built-in sheet. Its texts are set in an embedded font made from font_file, an
// OpenType file; with an empty name, or a file that cannot be read, the sheet has no text.
// False when memory runs out, also when a geometry or plot stream dropped anything: the sheet
// is then left empty but for the failure.
bool KcPlToolBuildSheet(const std::string& font_file, KcPlToolSheet* sheet);

// The benchmark sheet: points stroked polyline points on A4 across, in polylines of 10,000
// points (the last one shorter), each with a stroke colour of its own. False when memory runs
// out or points is not positive.
bool KcPlToolBuildPointSheet(int points, KcPlToolSheet* sheet);

// Geometry brushes nested levels deep, each level shapes small squares on a grid: the deepest
// level's squares are solid, every other level's are filled by one brush that tiles the level
// below into each square, and the top level is the sheet's resource (its paper, in pixels, as
// large as the grid). Drawn by replaying every tile wherever it is painted, the page would paint
// shapes^levels shapes from a file of levels x shapes. False when memory runs out or an argument
// is not positive.
bool KcPlToolBuildNestedTileSheet(int levels, int shapes, KcPlToolSheet* sheet);

// The bench-sheet command: builds the benchmark sheet of the points given (decimal text, 1 to
// 100,000,000) and writes it to path. Returns the exit status.
int KcPlToolWritePointSheet(const char* path, const char* points, FILE* out, FILE* err);

// bench-sheet FILE --tiles LEVELS SHAPES: writes the nested-tile sheet (decimal text, 1 to 8
// levels, 1 to 10,000 shapes a level). Returns the exit status.
int KcPlToolWriteNestedTileSheet(const char* path, const char* levels, const char* shapes,
                                 FILE* out, FILE* err);

// Why a write failed, for "cannot write FILE: ...": the system's text (errno) when the file
// system refused, else the stream's own.
const char* KcPlToolWriteFailureOf(const KcUWriteStream& stream);

// The paper style, then the resource, as two top-level records.
void KcPlToolWriteSheet(KcUWriteStream* stream, const KcPlToolSheet& sheet);

// How many distinct nodes served how many uses.
struct KcPlToolSharing {
    int distinct = 0;
    int uses = 0;
};

// What a resource's own core shapes hold (the shapes of a geometry brush's tile are not
// counted; the brush is).
struct KcPlToolSummary {
    int path_shapes = 0;
    int text_shapes = 0;
    int transparent_shapes = 0;
    int figures = 0;
    int segments[9] = {}; // by KcPlSegment::SegmentType
    int points = 0;       // of the point segments
    int text_lines = 0;
    // Written once per file and shared again when read: the fills of path and text styles,
    // strokes, figure styles and embedded fonts.
    KcPlToolSharing fills;
    KcPlToolSharing strokes;
    KcPlToolSharing figure_styles;
    KcPlToolSharing fonts;
    // Shared in memory, written with each holder: the brushes of strokes (with their stroke)
    // and transforms (with their core shape).
    KcPlToolSharing stroke_brushes;
    KcPlToolSharing transforms;
};

void KcPlToolSummarise(const KcPlResource& resource, KcPlToolSummary* summary);

// Core shape by core shape, in order: representations (KcOglNode::Equals), their appearances,
// transforms and transparency. Core shapes themselves never compare equal. Returns the number
// of equal shapes; the first difference is described in *difference (empty when none).
int KcPlToolCompareShapes(const KcPlResource& written, const KcPlResource& read,
                          std::string* difference);

// The demo command: builds the sheet, writes it to path, reads it back and prints a summary to
// out (problems to err). Returns the exit status.
int KcPlToolRunDemo(const char* path, FILE* out, FILE* err);
