#pragma once
// The SVG importer: reads an SVG document (.svg, or gzip-compressed .svgz) and streams it into a
// KcPlStream through the stream's public calls, as any host would: the paper from the
// document's width, height, viewBox and preserveAspectRatio, a viewport whose world transform
// maps SVG user units (y down) onto the paper (y up), then canvases (one per run of elements
// sharing a clip and a group opacity), paths and texts. See docs/import.md for what each SVG
// construct becomes and what is left out.
//
// Use:
//   KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
//   KcImSvgInput input;               // input.path = "drawing.svg", or data and size
//   KcImSvgResult result;
//   if (KcImSvgImport(input, stream.GetPtr(), &result)) {
//       resource->AddGeometry(stream.GetPtr());    // the core shapes; result.paper the paper
//   }
//   stream.Clear(); result.nodes.Clear();           // the styles outlive the stream's calls
//
// The stream must be new (Begin is called here, and End). The library's components that a host
// starts for the stream (KcPlDB, KcPlColor, KcPlGeometryStream, KcPlStream) must be started.
// Untrusted input: no entity is expanded (the XML parser knows no DTD entities), nesting depth
// and element counts are bounded, use cycles and self-references are refused, sizes are checked
// before anything is allocated for them, images are read only from data: URIs and files named
// relative to the document's directory (never absolute paths, parent directories or URLs).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "kcogl/KcOglNode.h"
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcURefPtr.h"

struct KcImSvgLimits {
    size_t max_bytes = size_t(64) << 20;   // the document, after decompression
    size_t max_elements = 1000000;         // XML elements in the document
    int max_depth = 200;                   // element nesting
    size_t max_drawn = 1000000;            // elements visited, use instances counted
    int max_use_depth = 32;                // use inside use inside ...
    size_t max_segments = 2000000;         // path segments of the whole document
    size_t max_style_rules = 10000;        // style sheet rules (each is matched to every element)
    double max_dimension = 1000000;        // width and height, in pixels
    uint64_t max_image_pixels = uint64_t(1) << 26;  // per embedded image
};

struct KcImSvgInput {
    // Read from this file when data is null; .svgz and any gzip stream are inflated.
    std::string path;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Where relative image file references are looked up; empty: the file's directory (none
    // for memory input, which then reads no files).
    std::string base_directory;
    bool allow_image_files = true;
    KcImSvgLimits limits;
};

struct KcImSvgResult {
    // Empty on success; else why the import failed. A document refused before drawing leaves
    // the stream unbegun; one refused while drawing (a count limit) leaves what was streamed.
    std::string error;
    // Pixels (1/96 inch) of the paper.
    double width = 0;
    double height = 0;
    KcUAutoRefPtr<KcPlPaperStyle> paper;
    int paths = 0;
    int texts = 0;
    int canvases = 0;
    // What could not be represented, by kind ("filter", "mask", "script", ...), with counts.
    std::map<std::string, int> unsupported;
    // Every node the import made, held so that the styles the stream keeps plain pointers to
    // stay alive; release after the stream.
    KcURefPtrVector<KcOglNode> nodes;
};

// Imports the document into the stream. False with result->error set when the document
// cannot be read, is not SVG, or is refused by a limit; true otherwise, with what was left out
// in result->unsupported.
bool KcImSvgImport(const KcImSvgInput& input, KcPlStream* stream, KcImSvgResult* result);
