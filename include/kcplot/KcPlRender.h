#pragma once
// The rendering contracts the host implements: the tessellator that builds the cached geometry of
// core shape representations, the cached geometry itself, the statistic of the tessellator's
// numeric pass, and the renderer and canvas interfaces.
#include <atomic>
#include <cstddef>

#include "kclinear/KcLPrimitiveTypes.h"
#include "kcogl/KcOglBox3f.h"
#include "kcplot/KcPlExport.h"
#include "kcplot/KcPlNode.h"

class KcOglGeometry;
class KcOglGLContext;
class KcOglOGSContext;
class KcOglPickFrustumContext;
class KcOglSimplePrimitives;
class KcPlColor;
class KcPlBrush;
class KcPlStroke;
class KcPlPathFigure;
class KcPlTextLine;
class KcPlTextStyle;
class KcPlCachedGeometry;
class KcPlCoreShapeRepresentation;
class KcPlRenderCanvas;
class KcPlotGeomStatistic;

// The primitive kinds, 3D bounds and triangle count of one representation: what the
// tessellator's statistics pass fills in when no cache can answer. A plain value.
class KCPLOT_API KcPlotGeomStatistic {
public:
    // No primitive kinds, an empty box, no triangles.
    KcPlotGeomStatistic();
    KcPlotGeomStatistic(const KcPlotGeomStatistic& other);
    KcPlotGeomStatistic& operator=(const KcPlotGeomStatistic& other);
    ~KcPlotGeomStatistic();

    // Over KcUMemory (null when memory runs out), the arenas, or in place (KcPlNode.h).
    KCPL_ALLOCATION_DECLARE();

    KcLPrimitiveTypes::Enum m_primitive_types;
    KcOglBox3f m_bounding_box;
    unsigned int m_triangle_count;
};

// The process-wide tessellator, implemented by the host. The host installs one implementation
// (SetTesselatorImpl) before any representation is drawn; every representation asks that object
// to build its cached geometry (Tessellate) or to compute its statistic (CalcStatistics).
//
// Threads: the installed pointer is atomic, and a thread may install an implementation of its
// own (SetThreadTesselatorImpl) that it alone sees in place of the process-wide one, as a
// renderer drawing at its own level of detail does. An implementation called from several
// threads at once must be safe for that itself; the library calls it for a representation only
// from the thread that owns the representation's document.
class KCPLOT_API KcPlotTesselator {
public:
    // The levels of detail at which geometry is built; what a level means for the geometry is
    // the implementation's. The library compares levels only for equality.
    enum LevelOfDetail { LOD_LOW = 8, LOD_MEDIUM = 32, LOD_HIGH = 64 };

    // Level LOD_MEDIUM.
    KcPlotTesselator();
    KcPlotTesselator(const KcPlotTesselator& other);
    KcPlotTesselator& operator=(const KcPlotTesselator& other);

    // -- Slots, in order. --------------------------------------------------------------------

    // Pure, with an (empty) body: the library never deletes a tessellator, but the host may
    // delete its implementation through this base.
    virtual ~KcPlotTesselator() = 0;
    // Builds the representation's cached geometry at GetLod() and attaches it
    // (EditCachedGeometry/SetCachedGeometry); true when the representation can then be drawn
    // from its cache: a cache is attached, reports IsValid and carries GetLod() as its level.
    //
    // The base body, callable as KcPlotTesselator::Tessellate: with an implementation installed,
    // passes the representation to the installed implementation's Tessellate and returns true
    // whatever that returned; with none installed, or for a null representation, false.
    virtual bool Tessellate(const KcPlCoreShapeRepresentation* representation) = 0;
    // Fills the statistic for the representation without building or using its cache; true on
    // success.
    virtual bool CalcStatistics(const KcPlCoreShapeRepresentation* representation,
                                KcPlotGeomStatistic* statistic) = 0;
    // Makes an empty cache of the implementation's own kind, or null. The library never calls
    // it; it is there for hosts that prepare caches ahead of tessellation.
    virtual KcPlCachedGeometry* CreateCachedGeometry() = 0;

    // -- Level of detail and installation. ---------------------------------------------------

    // The level at which this tessellator builds geometry.
    unsigned int GetLod() const { return m_lod; }

    // Installs the implementation, replacing any previous one without deleting it; null
    // uninstalls. The library holds only the pointer.
    static void SetTesselatorImpl(KcPlotTesselator* tesselator);
    // Installs an implementation for the calling thread only, in front of the process-wide
    // one; null removes it. The library holds only the pointer.
    static void SetThreadTesselatorImpl(KcPlotTesselator* tesselator);
    // The calling thread's own implementation, or null.
    static KcPlotTesselator* GetThreadTesselatorImpl();
    // The calling thread's own implementation if it installed one, else the process-wide one,
    // or null.
    static KcPlotTesselator* GetTesselatorImpl();

    // The level the display option "interface.display.2d_graphics.lod" selects: 0, 1, 2 give
    // LOD_LOW, LOD_MEDIUM, LOD_HIGH; any other value LOD_MEDIUM. An option that was never set
    // gives LOD_MEDIUM too (the registry would read it as 0, the lowest level, which nobody
    // chose). The level is only reported; storing it in m_lod is for the implementation that
    // asks.
    static LevelOfDetail GetLodFromGlobalOption();

protected:
    // Set by the implementation.
    unsigned int m_lod;

private:
    static std::atomic<KcPlotTesselator*> m_tesselator_impl;
};

// Geometry tessellated for one representation, implemented by the host. The tessellator makes
// it and attaches it to the representation, which owns it from then on and destroys it through
// the virtual destructor.
class KCPLOT_API KcPlCachedGeometry {
public:
    // Level 1, which matches no tessellator level until the tessellator sets its own.
    KcPlCachedGeometry();
    KcPlCachedGeometry(const KcPlCachedGeometry& other);
    KcPlCachedGeometry& operator=(const KcPlCachedGeometry& other);

    // -- Slots, in order. --------------------------------------------------------------------

    virtual ~KcPlCachedGeometry();
    // Draws the cached geometry (after the representation has sent the render state).
    virtual void OGSRender(KcOglOGSContext* context) = 0;
    // Discards the cached geometry; IsValid then reports false until it is built again.
    virtual void Clear() = 0;
    // Whether the cache holds usable geometry.
    virtual bool IsValid() = 0;
    // Draws the cached geometry through the fixed-function path. The library never calls it:
    // representations leave that path to the host geometry base.
    virtual void GLRender(KcOglGLContext* context) = 0;
    // Answers a frustum pick from the cached geometry.
    virtual void PickFrustum(KcOglPickFrustumContext* context) = 0;
    // Emits the cached geometry as simple primitives.
    virtual void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) = 0;

    // The level the geometry was built at.
    unsigned int GetLod() const { return m_lod; }
    // A different level first discards the geometry (Clear, once), then is recorded; the same
    // level does nothing.
    void SetLod(unsigned int lod);

private:
    unsigned int m_lod;
};

// The host's renderer of core shapes. No code of the library calls or implements it.
class KCPLOT_API KcPlRender {
public:
    KcPlRender(const KcPlRender& other);
    // Copies nothing: the class has no state.
    KcPlRender& operator=(const KcPlRender& other);
    virtual ~KcPlRender();

    // Begins a frame drawn into the context; false when the frame cannot be drawn.
    virtual bool BeginFrame(KcOglOGSContext* context) = 0;
    // Draws one geometry (a representation, or any host geometry) in the frame.
    virtual void RenderGeometry(KcOglGeometry* geometry) = 0;
    // Ends the frame begun last.
    virtual void EndFrame() = 0;
    // The canvas the renderer draws sheets onto, or null.
    virtual KcPlRenderCanvas* GetCanvas() = 0;

    // Over KcUMemory (null when memory runs out), the arenas, or in place (KcPlNode.h). The
    // block is freed with the size of the object's own class, which the virtual destructor
    // supplies.
    KCPL_ALLOCATION_DECLARE_FOR_SUBCLASSES();

    // Counted, guarded by the component "KcPlRender": the first Initialise starts KcUError and
    // KcUMemory, the last Terminate ends KcUMemory and then KcUError.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

protected:
    KcPlRender();
};

// A surface the host draws plot content onto. No code of the library calls or implements it.
class KCPLOT_API KcPlRenderCanvas {
public:
    KcPlRenderCanvas(const KcPlRenderCanvas& other);
    // Copies nothing: the class has no state.
    KcPlRenderCanvas& operator=(const KcPlRenderCanvas& other);

    // -- Slots, in order. --------------------------------------------------------------------

    // Begins drawing onto a surface of the given size in pixels; false when it cannot.
    virtual bool BeginCanvas(int width, int height) = 0;
    // Ends the drawing begun last.
    virtual void EndCanvas() = 0;
    // Fills the whole surface with a colour.
    virtual void Clear(const KcPlColor& color) = 0;
    // The nine-double matrix applied to what is drawn next (null: identity).
    virtual void SetTransform(const double (*matrix)[9]) = 0;
    // Restricts drawing to the figures given (count of them), until the matching PopClip.
    virtual void PushClip(const KcPlPathFigure* const* figures, size_t count) = 0;
    virtual void PopClip() = 0;
    // The opacity (0 to 1) of what is drawn next.
    virtual void SetOpacity(double opacity) = 0;
    // Fills the figures with the brush.
    virtual void FillFigures(const KcPlPathFigure* const* figures, size_t count,
                             const KcPlBrush* brush) = 0;
    // Strokes the figures with the stroke.
    virtual void StrokeFigures(const KcPlPathFigure* const* figures, size_t count,
                               const KcPlStroke* stroke) = 0;
    // Draws the text lines in the text style.
    virtual void DrawTextLines(const KcPlTextLine* const* lines, size_t count,
                               const KcPlTextStyle* style) = 0;
    // Sends everything drawn so far to the surface.
    virtual void Flush() = 0;

    virtual ~KcPlRenderCanvas();

protected:
    KcPlRenderCanvas();
};
