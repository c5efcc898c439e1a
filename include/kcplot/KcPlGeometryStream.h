#pragma once
#include <cstddef>
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlExport.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlPathFigureStyle.h"
#include "kcplot/KcPlPathStreamStyle.h"
#include "kcplot/KcPlSegment.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUVector.h"

class KcPlArcSegment;
class KcPlCircleSegment;
class KcPlEllipseSegment;

// Builds the figures of one drawn path from begin / point / end calls. Calls made in the wrong
// state are ignored. Figures of complexity 0 are dropped, long stroked polylines and long point
// lists are cut into figures of their own, and equal figure styles end up as one shared node.
//
// A pass: Begin(style), then per figure PathFigureBegin(style), one begin / points / end triple
// per segment, PathFigureEnd(); End(). The next Begin starts a pass only once the caller has
// emptied GetPathFigures().
//
// When memory runs out a call drops what it could not store; the stream then keeps the error
// and the name of the first call that failed (GetError, GetErrorCall) until ClearError, so a
// host checks once, after the pass, whether the figures are whole.
class KCPLOT_API KcPlGeometryStream {
public:
    typedef KcPlSegmentOfPoints::ColorList ColorList;

    // With vertex colours on, the current colour is recorded with every point of point lists,
    // polylines and triangles.
    explicit KcPlGeometryStream(bool vertex_colors = false);
    // The copy shares the style and the figures (result and open) by reference and owns copies
    // of the pending points and colours.
    KcPlGeometryStream(const KcPlGeometryStream& other);
    KcPlGeometryStream& operator=(const KcPlGeometryStream& other);
    ~KcPlGeometryStream();

    // Over KcUMemory (null when memory runs out), the arenas, or in place (KcPlNode.h).
    KCPL_ALLOCATION_DECLARE();

    // The component "KcPlGeometryStream": starts and ends the host error and memory services.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

    // Always replaces the stream style (null included); starts a pass only when idle, the result
    // is empty and the style is non-null.
    void Begin(KcPlPathStreamStyle* style);
    // Releases the stream style; ends the pass unless a figure is still open.
    void End();

    // Opens a figure and shares its style with equal ones met before. A null style does nothing:
    // sharing and splitting read the style.
    void PathFigureBegin(KcPlPathFigureStyle* style);
    // Keeps the figure when its point complexity is above 0, otherwise discards it.
    void PathFigureEnd();

    // Sets the current colour from channels in 0..1 (see the source for values outside it).
    // Only inside a segment.
    void Color(double red, double green, double blue, double alpha);

    // Each point operation reads two doubles, x and y, and is ignored outside a segment of its
    // own kind. The Bezier kinds record no colours.
    void PointListSegmentBegin(bool stroked);
    void PointListSegmentPoint(double* const point)
    {
        SegmentPoint(KcPlSegment::POINT_LIST_SEGMENT, point);
    }
    void PointListSegmentEnd();
    void PolyLineSegmentBegin(bool stroked);
    void PolyLineSegmentPoint(double* const point)
    {
        SegmentPoint(KcPlSegment::POLY_LINE_SEGMENT, point);
    }
    void PolyLineSegmentEnd();
    void PolyBezierSegmentBegin(bool stroked);
    void PolyBezierSegmentPoint(double* const point)
    {
        SegmentPoint(KcPlSegment::POLY_BEZIER_SEGMENT, point);
    }
    void PolyBezierSegmentEnd();
    void PolyQuadraticBezierSegmentBegin(bool stroked);
    void PolyQuadraticBezierSegmentPoint(double* const point)
    {
        SegmentPoint(KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT, point);
    }
    void PolyQuadraticBezierSegmentEnd();
    void PolyTriangleSegmentBegin();
    void PolyTriangleSegmentPoint(double* const point)
    {
        SegmentPoint(KcPlSegment::POLY_TRIANGLE_SEGMENT, point);
    }
    void PolyTriangleSegmentEnd();

    // Appended to the open figure at once (also while a point segment is open, which then
    // follows them); a null pointer is appended as a null entry.
    void ArcSegment(KcPlArcSegment* segment);
    void CircleSegment(KcPlCircleSegment* segment);
    void EllipseSegment(KcPlEllipseSegment* segment);

    // The result. Taking the figures out (emptying the list) makes a new pass possible.
    const KcPlPathFigureList& GetPathFigures() const { return m_figures; }
    KcPlPathFigureList& GetPathFigures() { return m_figures; }
    const KcPlPathStreamStyle* GetPathStreamStyle() const { return m_style.GetPtr(); }

    // The first failure since construction or ClearError, and the public call it happened in
    // ("PolyLineSegmentPoint"; empty when none). A copy takes the source's state.
    bool IsError() const { return m_error != KT_PLOT_STREAM_OK; }
    KtPlotStreamError GetError() const { return m_error; }
    const char* GetErrorCall() const { return m_error_call; }
    void ClearError()
    {
        m_error = KT_PLOT_STREAM_OK;
        m_error_call = "";
    }

private:
    void Fail(const char* call);
    // The name of the public operation of a kind ("Point" gives "PolyLineSegmentPoint").
    static const char* CallName(KcPlSegment::SegmentType kind, const char* step);
    void BeginSegment(KcPlSegment::SegmentType kind, bool stroked);
    // The hot path, inline: one state test, one room test and two stores narrowed to single
    // precision. The kind is set only while a segment is open, so the test stands for begun, a
    // figure open and in a segment of that kind. Growth and colours take the slow path, which
    // the room test forces by a zero fast capacity while colours are recorded.
    void SegmentPoint(KcPlSegment::SegmentType kind, double* const point)
    {
        if (m_segment_kind != kind || !point)
            return;
        if (m_pending_size + 2 > m_fast_capacity) {
            SegmentPointSlow(kind, point);
            return;
        }
        m_pending[m_pending_size] = static_cast<float>(point[0]);
        m_pending[m_pending_size + 1] = static_cast<float>(point[1]);
        m_pending_size += 2;
    }
    void SegmentPointSlow(KcPlSegment::SegmentType kind, const double* point);
    bool GrowPending();
    bool CopyPendingFrom(const KcPlGeometryStream& other);
    void ReleasePending();
    void UpdateFastCapacity();
    void FlushChunk();
    size_t FullChunk() const;
    size_t ChunkBuffer() const;
    bool SplitsNow(KcPlSegment::SegmentType kind) const;
    void AddWhole(KcPlSegment::SegmentType kind, const ColorList* colors);
    void SegmentColor(KcPlSegment::SegmentType kind, KcPlColor& color);
    void EndSegment(KcPlSegment::SegmentType kind);
    void AddConic(KcPlSegment* segment, const char* call);
    void BuildSegments(KcPlSegment::SegmentType kind);
    void Split(KcPlSegment::SegmentType kind, size_t chunk);
    const KcPlSegment* AddPending(KcPlSegment::SegmentType kind, size_t first, size_t last,
                                  const ColorList* colors);
    void CompleteOpenFigure(KcPlPathFigureStyle* style, const char* call, KcPlPathFigure* next);
    bool InSegmentOf(KcPlSegment::SegmentType kind) const
    {
        return m_begun && m_open_figure.IsNonNull() && m_in_segment && m_segment_kind == kind;
    }

    KcPlColor m_color;
    KcUAutoRefPtr<KcPlPathStreamStyle> m_style;
    // The open segment's coordinates x0, y0, x1, y1, ..., narrowed as they arrive (segments
    // keep singles). The buffer stays from segment to segment, so that a run of short paths
    // allocates it once.
    float* m_pending = nullptr;
    size_t m_pending_size = 0;     // floats held
    size_t m_pending_capacity = 0; // floats allocated
    size_t m_fast_capacity = 0;    // m_pending_capacity, or 0 while colours are recorded
    // A segment that will be split hands each full chunk to a segment of its own as soon as the
    // next point arrives, so that its points are copied once and the buffer stays one chunk
    // long. m_chunks holds them until the segment ends; the buffer then holds the coordinates
    // from the next chunk's first (its shared point included). 0: not chunking.
    size_t m_flush_chunk = 0;
    bool m_chunk_overlap = false;
    KcURefPtrVector<KcPlSegment> m_chunks;
    // In use only with vertex colours on: one colour per pending point.
    ColorList m_colors;
    KcPlPathFigureList m_figures;
    KcUAutoRefPtr<KcPlPathFigure> m_open_figure;
    bool m_begun = false;
    bool m_in_segment = false;
    bool m_segment_stroked = false;
    bool m_vertex_colors = false;
    KcPlSegment::SegmentType m_segment_kind = KcPlSegment::NO_SEGMENT;
    KtPlotStreamError m_error = KT_PLOT_STREAM_OK;
    const char* m_error_call = ""; // a string literal
};
