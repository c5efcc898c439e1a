#pragma once
// The reference renderer: draws core shapes through their representations into cairo surfaces
// (an image written as PNG, or SVG or PDF).
//
// Coordinates. A representation's points are mapped by its core shape's transform (which holds
// the container, path and text transforms the stream multiplied in), then by its viewport's
// world transform (GetWorldToModelSpaceTransform), into page coordinates: the paper's units
// (inches, millimetres or 1/96-inch pixels), y pointing up, origin at the paper's lower left.
// The page is drawn at the resolution asked for, so one inch is dpi pixels.
//
// Clips: a viewport's clip geometry is in world coordinates (under its world transform); a
// canvas's in the canvas's coordinates (under the core shape's transform with the path or text
// style's own transform taken back out: the shape's transform holds it, but the canvas clips
// what its paths draw, wherever their styles move them); a path style's and a text style's in
// the shape's own coordinates (under the core shape's transform). A path stream style's
// transform is not known here and is not taken out. Opacity: the canvas's and the style's
// opacity factors multiply; opacity masks multiply coverage by the mask brush's alpha. Shapes
// are drawn in the order given (a resource keeps its shapes in stream order; a core shape's
// draw-order number counts its figures, it is no position); cairo composes transparency
// itself, so the transparency flag changes nothing here.
//
// How the parts of a shape are painted, in this order:
//   Area fills with the path style's fill brush under the appearance's fill rule (even-odd,
//   non-zero, or the default: each figure filled on its own, their union painted once), as cairo
//   fills the flattened contours. Triangle lists with the fill brush. The stroke with the
//   stroke's brush, black when the stroke has none: a plain stroke (KcRdIsPlainStroke) as
//   cairo_stroke draws the flattened runs, any other as the stroker's convex pieces filled
//   together under the non-zero rule; a path style without a stroke draws no outline. Point-list
//   points as squares: the stroke's width with the stroke's brush, else one device pixel with
//   the fill brush, else black.
//   Text: the glyph outlines of every laid-out line, non-zero, with the text style's fill, black
//   without one.
// Vertex colours (a vertex-colour brush): triangle lists are Gouraud-shaded, one mesh patch per
// triangle; area fills are shaded over their triangulation, each vertex taking its point's
// colour (points the triangulation adds take the mean colour); strokes are shaded along every
// edge from its first point's colour to its last's; marks take their point's colour. Points
// without colours are opaque black; text has none and is black.
// Brushes: see src/render/KcRdBrushPattern.h (hatch lines are black and one device pixel wide;
// the tile offset is not used; only PNG image files are read). A brush that cannot be drawn
// paints nothing; an opacity mask that cannot be drawn lets nothing through.
// A canvas whose anti-aliasing flag is off is drawn without anti-aliasing (shapes outside
// canvases are anti-aliased). The paper: its colour fills the page when it is visible; its clip
// rectangle (page coordinates; all zero for none) bounds everything drawn; its transform is
// applied to every shape after the shape's world transform. Shapes whose transforms cannot be
// used (not finite, singular), opacity factors that are not numbers, and clips that flatten to
// nothing draw nothing; bad input never fails the cairo context.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kcogl/KcOglContext.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlRender.h"
#include "kcplot/KcPlResource.h"
#include "kcutil/KcURefPtr.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
class KcRdCachedGeometry;
class KcUReadStream;
struct KcRdCairoResources;
struct KcRdRenderWork;

// A sheet to draw: its paper (may be absent) and its core shapes.
struct KcRdSheet {
    KcUAutoRefPtr<KcPlPaperStyle> paper;
    KcURefPtrVector<KcPlCoreShape> shapes;

    // Reads every top-level record of a node-stream file: a paper style (the first one counts),
    // resources (their core shapes are added) and core shapes. False, with a message naming the
    // cause (and the byte position for a malformed stream), when the file cannot be read, is not
    // a node stream, or holds nothing to draw.
    bool Read(const char* path, std::string* error);
    // The same from a node stream held in memory; name (may be null) is what messages call it.
    bool ReadBytes(const uint8_t* data, size_t size, const char* name, std::string* error);
    // Adds the resource's core shapes; false when memory runs out.
    bool AddResource(const KcPlResource* resource);

private:
    bool ReadFrom(KcUReadStream* stream, const std::string& name, std::string* error);
};

// A render context that draws what cached geometries hand it into a cairo context. The
// renderer sets the shape being drawn before each representation renders itself.
class KcRdCairoContext : public KcOglOGSContext {
public:
    // Draws into cr (not owned) whose current transform maps page coordinates to the device.
    explicit KcRdCairoContext(cairo_t* cr);
    ~KcRdCairoContext() override;

    // The core shape whose representation renders next (for its transform); null for none
    // (identity).
    void SetShape(const KcPlCoreShape* shape) { m_shape = shape; }
    // Called by KcRdCachedGeometry::OGSRender.
    void DrawCachedGeometry(const KcRdCachedGeometry& cache);

    cairo_t* GetCairo() const { return m_cr; }
    // How deep geometry brushes are nested at the moment (a brush's tile is drawn by a context
    // one level deeper); tiles deeper than kMaxBrushDepth draw nothing.
    int GetBrushDepth() const { return m_brush_depth; }
    void SetBrushDepth(int depth) { m_brush_depth = depth; }
    static constexpr int kMaxBrushDepth = 4;
    // The render the context draws for: its tile cache and its budget of tile shapes, shared
    // with the contexts that draw its tiles (not owned; null: the context keeps its own, with
    // the default budget, made when it first draws).
    void SetWork(KcRdRenderWork* work) { m_work = work; }
    // The shapes this context has been handed to draw.
    size_t GetShapesPainted() const { return m_painted; }

private:
    KcRdCairoContext(const KcRdCairoContext&) = delete;
    KcRdCairoContext& operator=(const KcRdCairoContext&) = delete;

    cairo_t* m_cr;
    const KcPlCoreShape* m_shape = nullptr;
    int m_brush_depth = 0;
    // Flattened clips, kept while the context draws (and the render's work when it has none).
    KcRdCairoResources* m_resources = nullptr;
    KcRdRenderWork* m_work = nullptr;
    size_t m_painted = 0;
};

// What a render did; filled when KcRdRenderOptions::report points at one.
struct KcRdRenderReport {
    // Every shape painted: the page's, those drawn into geometry-brush tiles, and those of a
    // recorded tile again each time it is painted.
    size_t shapes_painted = 0;
    // Of them, the ones in tiles (the work the tile budget bounds).
    size_t tile_shapes_painted = 0;
    // Geometry-brush tiles drawn: one per brush and resolution, however often it is painted.
    size_t tiles_drawn = 0;
    // Geometry-brush fills drawn flat grey because the budget was spent.
    size_t flat_fills = 0;
};

struct KcRdRenderOptions {
    double dpi = 96.0;
    unsigned int lod = KcPlotTesselator::LOD_MEDIUM;
    // Called after every shape with the number drawn and the total; may be empty.
    std::function<void(size_t done, size_t total)> progress;
    // Called by KcRdRenderFile while it writes the file, with the bytes written so far (after
    // every block handed over, and once at the end); may be empty. A PDF page, and an SVG page
    // cairo writes, is mostly made then: cairo records the drawing and writes it when the page
    // ends. A streamed SVG page (below) is written while its shapes are drawn.
    std::function<void(uint64_t bytes)> writing;
    // True: an SVG page of paths and text in solid colours, linear or radial gradients and
    // images, under any clips and opacity (no opacity masks, hatch or geometry brushes; see
    // src/render/KcRdSvgWriter.h) is written as it is drawn, shape by shape, with compact
    // relative paths, instead of through cairo's SVG surface, which holds the whole page until
    // it ends. A page with anything else goes to cairo. A page found to
    // need cairo only while it is written (triangle lists shaded by their points' colours) is
    // started again there: progress and writing then count from the start once more.
    bool stream_svg = true;
    // False: every representation's cache is discarded once the shape is drawn, so that drawing
    // a big sheet once holds the tessellated geometry of one shape at a time (a host that draws
    // again keeps them, the default).
    bool keep_caches = true;
    // The most shapes geometry-brush tiles may paint in one render, counted as the report
    // counts them; the geometry-brush fills met after that are drawn flat grey (at the brush's
    // opacity) and one warning is logged. Nested brushes multiply: without a bound a small file
    // could ask for billions of shapes.
    static constexpr size_t kDefaultTileShapeBudget = 100000;
    size_t tile_shape_budget = kDefaultTileShapeBudget;
    // Receives what the render did; may be null.
    KcRdRenderReport* report = nullptr;
};

// Draws core shapes (in the order given) onto a cairo context whose transform maps page coordinates
// to the device, with the tessellator installed, as one render with the default tile budget.
void KcRdDrawShapes(cairo_t* cr, const KcURefPtrVector<KcPlCoreShape>& shapes, int brush_depth,
                    const std::function<void(size_t, size_t)>& progress,
                    bool keep_caches = true);

// The page's size in its units and in pixels at the dpi, and the transform from page
// coordinates to pixels (y flipped). Without paper the page is the bounds of the shapes
// (their 2D bounds under their transforms), in 1/96-inch pixels, with a margin of 4 % a side.
struct KcRdPage {
    double width = 0;
    double height = 0;
    double units_per_inch = 96;
    double x0 = 0; // page coordinates of the lower-left corner
    double y0 = 0;
    int pixel_width = 0;
    int pixel_height = 0;
};
KcRdPage KcRdPageOf(const KcRdSheet& sheet, double dpi);

// Renders the sheet into a new ARGB image surface (paper colour first, then the shapes), with a
// KcRdTesselator at options.lod installed for the time of the call (the previous one is put
// back). Null, with a message, when the page would pass 2^28 pixels or the surface cannot be
// made.
cairo_surface_t* KcRdRenderImage(const KcRdSheet& sheet, const KcRdRenderOptions& options,
                                 std::string* error);
// Renders into a file: .png (the image above), .svg or .pdf (one vector page of the page's
// size in points, 72 to the inch; see stream_svg above); false with a message on a bad name or
// a write error. The
// extension is matched without regard to case. A vector page is drawn in the PNG's pixels at
// options.dpi and scaled to points by the surface's device scale, so one-pixel widths (hatch
// lines, marks without a stroke) are as wide as in the PNG; the page's top edge is on the top of
// the picture in every format. A PDF carries text as glyphs of its faces, which cairo embeds as
// subsets. cairo 1.16's SVG surface never frees the recording surfaces it draws from (hatches,
// geometry tiles, images drawn once, the groups of opacity and masks), and its PDF surface some
// of those of masked fills, so each such file leaves those blocks allocated; PNG output does
// not.
bool KcRdRenderFile(const KcRdSheet& sheet, const KcRdRenderOptions& options, const char* path,
                    std::string* error);

// A KcPlRender over cairo: BeginFrame on a KcRdCairoContext, RenderGeometry of representations
// (SetShape first for a transform), EndFrame. Its canvas is null.
class KcRdRender : public KcPlRender {
public:
    KcRdRender() {}
    ~KcRdRender() override;
    bool BeginFrame(KcOglOGSContext* context) override;
    void RenderGeometry(KcOglGeometry* geometry) override;
    void EndFrame() override;
    KcPlRenderCanvas* GetCanvas() override { return nullptr; }

private:
    KcOglOGSContext* m_context = nullptr;
};
