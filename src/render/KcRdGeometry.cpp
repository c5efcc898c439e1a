/*
 * Turns path figures into one flat list of points with index runs over it, and turns the filled
 * runs into triangles through the GLU tessellator. Flattening walks the figures twice: first to
 * bound the counts and reserve the vectors, then to let one FigureWriter append points, runs,
 * loose marks and triangles. Triangulation copies the finite points of the fill runs, turns down a
 * polygon whose contours cross too often, and gathers what the GLU callbacks deliver in a
 * temporary state that reaches the caller's vector only on success. The fill rule decides whether
 * the runs form one polygon or one polygon per figure.
 */
#include "kcplot_render/KcRdGeometry.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

#include "kcplot/KcPlConicSegment.h"
#include "kcplot/KcPlSegment.h"

// These lists are emptied together because they refer to each other by position: runs, marks and
// triangles index points, and fill_figure_end holds positions in fill_runs.
void KcRdFlatFigures::Clear()
{
    points.clear();
    colors.clear();
    fill_runs.clear();
    fill_figure_end.clear();
    stroke_runs.clear();
    marks.clear();
    triangles.clear();
}

// Splits the first run_count fill runs into half-open [begin, stop) ranges, one per figure that
// has runs. With fill_figure_end {2, 2, 5} and run_count 6 the result is (0,2), (2,5), (5,6): the
// second figure added no run and is skipped, and the run after the last recorded end forms a range
// of its own.
std::vector<std::pair<size_t, size_t>> KcRdFlatFigures::FillFigureRanges(size_t run_count) const
{
    std::vector<std::pair<size_t, size_t>> figures;
    size_t begin = 0;
    for (uint32_t end : fill_figure_end) {
        // Recorded ends may lie beyond run_count when the caller asks for fewer runs than there
        // are, so each is cut to it.
        const size_t stop = std::min<size_t>(end, run_count);
        if (stop > begin) {
            figures.emplace_back(begin, stop);
            begin = stop;
        }
    }
    if (begin < run_count)
        figures.emplace_back(begin, run_count);
    return figures;
}

// Only 8, 32 and 64 are accepted as they are; any other value, zero included, gives 32. Applying
// it to its own result changes nothing, so callers may pass either a raw or an already reduced
// lod.
unsigned int KcRdSegmentsPerTurn(unsigned int lod)
{
    return (lod == 8 || lod == 32 || lod == 64) ? lod : 32u;
}

// Steps for one Bezier curve: 4, 16 or 32. Both the size estimate and the writer take their step
// count from here, which keeps them in agreement.
unsigned int KcRdSegmentsPerCurve(unsigned int lod) { return KcRdSegmentsPerTurn(lod) / 2; }

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Point indices are 32-bit and runs count in them; keep clear of the sign bit as well.
constexpr uint64_t kMaxPoints = uint64_t(1) << 31;
// The colour of points that bring none of their own, such as the points computed on curves.
constexpr KcRdColor kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

bool IsFinite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

KcRdColor ColorOf(const KcPlColor& color)
{
    return {color.Red() / 255.0f, color.Green() / 255.0f, color.Blue() / 255.0f,
            color.Alpha() / 255.0f};
}

// Segments for a sweep of the given size (radians), at least one.
unsigned int SegmentsForSweep(double span, unsigned int per_turn)
{
    // The small subtraction keeps rounding from adding a step when the share is a whole number: a
    // quarter turn at 32 per turn should give 8, not 9 because the product came out a hair above
    // 8.
    const double wanted = std::ceil(per_turn * (span / kTwoPi) - 1e-9);
    // Written as a negated comparison so that a NaN span also ends here, before the cast to an
    // integer, which would be undefined for it.
    if (!(wanted >= 1.0))
        return 1;
    return wanted >= per_turn ? per_turn : static_cast<unsigned int>(wanted);
}

// The colour list of a point segment when it carries colours the renderer keeps.
const KcPlSegmentOfPoints::ColorList* ColorsOf(const KcPlSegment* segment)
{
    // An empty list counts as no list, so it does not switch colours on by itself. Curve, arc,
    // circle and ellipse segments take the default branch and their points end up black.
    switch (segment->GetSegmentType()) {
    case KcPlSegment::POINT_LIST_SEGMENT:
    case KcPlSegment::POLY_LINE_SEGMENT:
    case KcPlSegment::POLY_TRIANGLE_SEGMENT: {
        const auto* colors = static_cast<const KcPlSegmentOfPoints*>(segment)->GetColors();
        return colors && !colors->empty() ? colors : nullptr;
    }
    default:
        return nullptr;
    }
}

// The cast is unchecked: call this only after the segment type has been found to be one of the
// point-based ones.
size_t NumPointsOf(const KcPlSegment* segment)
{
    return static_cast<const KcPlSegmentOfPoints*>(segment)->GetPoints().GetNum();
}

// The most points a segment can add, before undefined points are dropped.
uint64_t PointBound(const KcPlSegment* segment, unsigned int lod)
{
    // This must not be lower than what FigureWriter pushes for the same segment, since the
    // reservations in KcRdFlattenFigures rest on it. A change to the number of points written for
    // a type needs the same change here.
    switch (segment->GetSegmentType()) {
    case KcPlSegment::POINT_LIST_SEGMENT:
    case KcPlSegment::POLY_LINE_SEGMENT:
    case KcPlSegment::POLY_TRIANGLE_SEGMENT:
        return NumPointsOf(segment);
    case KcPlSegment::POLY_BEZIER_SEGMENT: {
        const size_t n = NumPointsOf(segment);
        // One start point, then a full set of steps for each complete curve. Seven points hold two
        // curves, so at 32 per turn the bound is 1 + 2 * 16 = 33.
        return n < 4 ? 0 : 1 + uint64_t((n - 1) / 3) * KcRdSegmentsPerCurve(lod);
    }
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT: {
        const size_t n = NumPointsOf(segment);
        return n < 3 ? 0 : 1 + uint64_t((n - 1) / 2) * KcRdSegmentsPerCurve(lod);
    }
    case KcPlSegment::ARC_SEGMENT:
    case KcPlSegment::CIRCLE_SEGMENT:
    case KcPlSegment::ELLIPSE_SEGMENT:
        // A full turn writes its start, the inner points and the start again, which is one point
        // more than its steps; partial arcs need no more than that.
        return KcRdSegmentsPerTurn(lod) + 1;
    default:
        return 0;
    }
}

// The types that build the outline. Point lists and triangle lists are left out and handled in a
// second pass by FigureWriter::Write.
bool IsAreaSegment(KcPlSegment::SegmentType type)
{
    switch (type) {
    case KcPlSegment::POLY_LINE_SEGMENT:
    case KcPlSegment::POLY_BEZIER_SEGMENT:
    case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
    case KcPlSegment::ARC_SEGMENT:
    case KcPlSegment::CIRCLE_SEGMENT:
    case KcPlSegment::ELLIPSE_SEGMENT:
        return true;
    default:
        return false;
    }
}

// Appends the points of one figure to the flat figures. Every vector was reserved for the
// whole call, so nothing here allocates.
class FigureWriter {
public:
    FigureWriter(KcRdFlatFigures* out, bool with_colors, unsigned int lod)
        : m_out(out), m_with_colors(with_colors), m_lod(lod)
    {
    }

    // Works in two passes over the segments. The first writes the outline pieces and their fill
    // and stroke runs, the second the loose points and triangles. A run is a contiguous index
    // range, so a loose point pushed between two outline segments would become part of the
    // contour.
    void Write(const KcPlPathFigure& figure)
    {
        const KcPlPathFigureStyle* style = figure.GetStyle();
        // A figure without a style is open and filled.
        const bool closed = style ? style->GetIsClosed() : false;
        // Has to be set before the first EndOutline, which reads it to decide whether to add a
        // fill run.
        m_filled = style ? style->GetIsFilled() : true;
        const KcURefPtrVector<KcPlSegment>& segments = figure.GetSegments();

        BeginOutline();
        for (int i = 0; i < segments.Size(); ++i) {
            const KcPlSegment* segment = segments[i];
            if (!segment || !IsAreaSegment(segment->GetSegmentType()))
                continue;
            const KcPlSegment::SegmentType type = segment->GetSegmentType();
            if (type == KcPlSegment::CIRCLE_SEGMENT || type == KcPlSegment::ELLIPSE_SEGMENT) {
                // A full turn has no ends to join: it closes itself, and what follows starts
                // again, as a new outline.
                EndOutline(closed);
                BeginOutline();
                WriteOutlineSegment(*segment);
                EndOutline(true);
                BeginOutline();
                continue;
            }
            WriteOutlineSegment(*segment);
        }
        EndOutline(closed);
        // The end is recorded even when the figure produced no fill run. It then repeats the
        // previous end, and readers of the list skip the empty range.
        if (m_filled)
            m_out->fill_figure_end.push_back(static_cast<uint32_t>(m_out->fill_runs.size()));

        // Loose points and triangles take no part in the outline.
        for (int i = 0; i < segments.Size(); ++i) {
            const KcPlSegment* segment = segments[i];
            if (!segment)
                continue;
            if (segment->GetSegmentType() == KcPlSegment::POINT_LIST_SEGMENT)
                WriteMarks(*static_cast<const KcPlSegmentOfPoints*>(segment));
            else if (segment->GetSegmentType() == KcPlSegment::POLY_TRIANGLE_SEGMENT)
                WriteTriangles(*static_cast<const KcPlSegmentOfPoints*>(segment));
        }
    }

private:
    // The index the next pushed point will get. The cast loses nothing because KcRdFlattenFigures
    // refuses totals above kMaxPoints.
    uint32_t Size() const { return static_cast<uint32_t>(m_out->points.size()); }

    // A closed run repeats no point: a last point equal to the first is left out.
    uint32_t ClosedCount(uint32_t first, uint32_t end) const
    {
        // For a square written as five points with the last equal to the first, the range of 5
        // gives a count of 4. The repeated point stays in the points list; only the run is
        // shorter. A single point is kept as it is.
        uint32_t count = end > first ? end - first : 0;
        if (count > 1) {
            const KcRdPoint& a = m_out->points[first];
            const KcRdPoint& b = m_out->points[end - 1];
            if (a.x == b.x && a.y == b.y)
                --count;
        }
        return count;
    }

    // Moving the contour start to the current size also stops AddOutline from joining a new
    // outline to the last point of the previous one.
    void BeginOutline()
    {
        m_contour_start = Size();
        m_all_stroked = true;
        m_chain_open = false;
        m_chain_first = 0;
    }

    // One segment of the outline: stroked segments in a row make one chain.
    void WriteOutlineSegment(const KcPlSegment& segment)
    {
        const bool stroked = segment.GetIsStroked();
        if (!stroked) {
            // The chain has to be pushed before the unstroked segment writes its points, because
            // its end is taken from the current size.
            m_all_stroked = false;
            if (m_chain_open)
                PushStrokeRun(m_chain_first, Size(), false);
            m_chain_open = false;
        }
        // Reset for every segment so that AddOutline can report, through m_segment_start, the
        // index where this segment really begins.
        m_segment_start_pending = true;
        m_segment_start = 0;
        m_has_segment_start = false;
        WriteAreaSegment(segment);
        // A chain opens only once the segment has yielded a defined point. If an unstroked line
        // ends at index 1 and the stroked segment starts on the same point, the chain starts at 1,
        // not 2, so the stroke includes the shared corner.
        if (stroked && !m_chain_open && m_has_segment_start) {
            m_chain_open = true;
            m_chain_first = m_segment_start;
        }
    }

    // The stroke's last chain (closed with the outline when it is all of it) and the contour.
    void EndOutline(bool closed)
    {
        const uint32_t end = Size();
        if (m_chain_open) {
            // The stroke is closed only when every segment is stroked and the chain starts with
            // the contour. Otherwise the run stays open, and the closing edge of a partly stroked
            // figure is not drawn as part of it.
            PushStrokeRun(m_chain_first, end,
                          closed && m_all_stroked && m_chain_first == m_contour_start);
            m_chain_open = false;
        }
        // Filled contours are closed whatever the figure's own closed flag says, and fewer than
        // three distinct ends enclose no area, so they give no run.
        if (m_filled && ClosedCount(m_contour_start, end) >= 3)
            m_out->fill_runs.push_back({m_contour_start, ClosedCount(m_contour_start, end), true});
    }

    // The end is exclusive, and an empty range adds nothing. Only closed runs leave out a repeated
    // last point; an open run keeps both ends even when they coincide.
    void PushStrokeRun(uint32_t first, uint32_t end, bool closed)
    {
        if (end <= first)
            return;
        const uint32_t count = closed ? ClosedCount(first, end) : end - first;
        m_out->stroke_runs.push_back({first, count, closed});
    }

    // When colours are in use, each point gets exactly one colour, which keeps both lists
    // parallel.
    void Push(double x, double y, const KcRdColor& color)
    {
        m_out->points.push_back({x, y});
        if (m_with_colors)
            m_out->colors.push_back(color);
    }

    // A point of the outline: undefined points are dropped, and a segment's first point that
    // repeats the outline's last point joins the segments instead of doubling the point.
    void AddOutline(double x, double y, const KcRdColor& color)
    {
        if (!IsFinite(x, y))
            return;
        // The flag is cleared by the first defined point, so undefined points at the start of a
        // segment do not use up the join.
        if (m_segment_start_pending) {
            m_segment_start_pending = false;
            m_has_segment_start = true;
            if (Size() > m_contour_start) {
                const KcRdPoint& last = m_out->points.back();
                // The comparison is exact: a start that differs in the last bit is kept as a
                // separate point. On a join the earlier point stays, together with its colour.
                if (last.x == x && last.y == y) {
                    m_segment_start = Size() - 1;
                    return;
                }
            }
            m_segment_start = Size();
        }
        Push(x, y, color);
    }

    void WriteAreaSegment(const KcPlSegment& segment)
    {
        switch (segment.GetSegmentType()) {
        case KcPlSegment::POLY_LINE_SEGMENT:
            WritePolyLine(static_cast<const KcPlSegmentOfPoints&>(segment));
            break;
        case KcPlSegment::POLY_BEZIER_SEGMENT:
            WriteCubics(static_cast<const KcPlSegmentOfPoints&>(segment));
            break;
        case KcPlSegment::POLY_QUADRATIC_BEZIER_SEGMENT:
            WriteQuadratics(static_cast<const KcPlSegmentOfPoints&>(segment));
            break;
        case KcPlSegment::ARC_SEGMENT: {
            const auto& arc = static_cast<const KcPlArcSegment&>(segment);
            WriteArc(arc);
            break;
        }
        case KcPlSegment::CIRCLE_SEGMENT: {
            const auto& circle = static_cast<const KcPlCircleSegment&>(segment);
            const double* c = *circle.GetCenterPoint();
            const double r = circle.GetRadius();
            // A circle is an unrotated ellipse with both radii equal.
            WriteConic(c[0], c[1], r, r, 0.0, 0.0, kTwoPi, true);
            break;
        }
        case KcPlSegment::ELLIPSE_SEGMENT: {
            const auto& ellipse = static_cast<const KcPlEllipseSegment&>(segment);
            const double* c = *ellipse.GetCenterPoint();
            WriteConic(c[0], c[1], ellipse.GetMajorRadius(), ellipse.GetMinorRadius(),
                       ellipse.GetRotationRadian(), 0.0, kTwoPi, true);
            break;
        }
        default:
            break;
        }
    }

    void WritePolyLine(const KcPlSegmentOfPoints& segment)
    {
        const float* p = segment.GetPoints().GetData();
        const size_t n = segment.GetPoints().GetNum();
        // The colour list may be shorter than the point list; points past its end become black.
        const KcPlSegmentOfPoints::ColorList* colors = m_with_colors ? ColorsOf(&segment) : nullptr;
        const size_t num_colors = colors ? colors->size() : 0;
        for (size_t i = 0; i < n; ++i)
            AddOutline(p[2 * i], p[2 * i + 1], i < num_colors ? ColorOf((*colors)[i]) : kBlack);
    }

    void WriteCubics(const KcPlSegmentOfPoints& segment)
    {
        const float* p = segment.GetPoints().GetData();
        const size_t n = segment.GetPoints().GetNum();
        if (n < 4)
            return;
        const unsigned int steps = KcRdSegmentsPerCurve(m_lod);
        // The start is written once. Within the list each curve begins at the end point of the one
        // before, which is already in the output.
        AddOutline(p[0], p[1], kBlack);
        // Advances by three because neighbouring curves share a point; leftover points that do not
        // complete a curve are ignored.
        for (size_t i = 0; i + 3 < n; i += 3) {
            const double x0 = p[2 * i], y0 = p[2 * i + 1];
            const double x1 = p[2 * i + 2], y1 = p[2 * i + 3];
            const double x2 = p[2 * i + 4], y2 = p[2 * i + 5];
            const double x3 = p[2 * i + 6], y3 = p[2 * i + 7];
            // Inner points only, with the Bernstein weights of a cubic. At 8 segments per turn
            // there are 4 steps, so t is 0.25, 0.5 and 0.75; at 0.5 the weights are 0.125, 0.375,
            // 0.375 and 0.125. The end point is then added from its own coordinates, without
            // rounding, so a following segment can match it exactly.
            for (unsigned int k = 1; k < steps; ++k) {
                const double t = double(k) / steps;
                const double s = 1.0 - t;
                const double w0 = s * s * s, w1 = 3.0 * s * s * t, w2 = 3.0 * s * t * t,
                             w3 = t * t * t;
                AddOutline(w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3,
                           w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3, kBlack);
            }
            AddOutline(x3, y3, kBlack);
        }
    }

    void WriteQuadratics(const KcPlSegmentOfPoints& segment)
    {
        const float* p = segment.GetPoints().GetData();
        const size_t n = segment.GetPoints().GetNum();
        if (n < 3)
            return;
        const unsigned int steps = KcRdSegmentsPerCurve(m_lod);
        AddOutline(p[0], p[1], kBlack);
        // Same scheme as for cubics with a stride of two: at t = 0.5 the weights are 0.25, 0.5 and
        // 0.25.
        for (size_t i = 0; i + 2 < n; i += 2) {
            const double x0 = p[2 * i], y0 = p[2 * i + 1];
            const double x1 = p[2 * i + 2], y1 = p[2 * i + 3];
            const double x2 = p[2 * i + 4], y2 = p[2 * i + 5];
            for (unsigned int k = 1; k < steps; ++k) {
                const double t = double(k) / steps;
                const double s = 1.0 - t;
                const double w0 = s * s, w1 = 2.0 * s * t, w2 = t * t;
                AddOutline(w0 * x0 + w1 * x1 + w2 * x2, w0 * y0 + w1 * y1 + w2 * y2, kBlack);
            }
            AddOutline(x2, y2, kBlack);
        }
    }

    void WriteArc(const KcPlArcSegment& arc)
    {
        const double* c = *arc.GetCenterPoint();
        const bool positive = arc.GetSweepDirection() == POSITIVE_SWEEP;
        const double start = arc.GetStartRadian();
        const double end = arc.GetEndRadian();
        // The part the arc's bounds and complexity measure; undefined angles: the full
        // ellipse from 0, as the bounds count it.
        double reduced_start = 0.0;
        double span = kTwoPi;
        // Without a usable angle range the sweep direction still decides which way round the full
        // ellipse is written.
        if (!arc.GetDrawnPart(&reduced_start, &span)) {
            WriteConic(c[0], c[1], arc.GetMajorRadius(), arc.GetMinorRadius(),
                       arc.GetRotationRadian(), 0.0, positive ? kTwoPi : -kTwoPi, true);
            return;
        }
        // A full span makes WriteConic repeat its first point instead of evaluating the end angle,
        // which might differ from it by rounding.
        const bool full = span >= kTwoPi;
        WriteConic(c[0], c[1], arc.GetMajorRadius(), arc.GetMinorRadius(),
                   arc.GetRotationRadian(), start, positive ? span : -span, full, end,
                   reduced_start);
    }

    // The ellipse centre + a cos t u + b sin t v from t = start over sweep (signed); a full turn
    // ends exactly on its first point, otherwise the inner points run from reduced_start (the
    // start angle reduced into [0, 2 pi)) and the last point is taken at end_angle.
    void WriteConic(double cx, double cy, double a, double b, double rotation, double start,
                    double sweep, bool full, double end_angle = 0.0, double reduced_start = 0.0)
    {
        const double cr = std::cos(rotation);
        const double sr = std::sin(rotation);
        auto at = [&](double t, double* x, double* y) {
            const double ca = a * std::cos(t);
            const double sb = b * std::sin(t);
            *x = cx + cr * ca + -sr * sb;
            *y = cy + sr * ca + cr * sb;
        };
        // The count depends on the size of the sweep, not its sign. A quarter turn at 32 per turn
        // takes 8 steps and writes 9 points: the start, 7 inner points and the end.
        const unsigned int steps = SegmentsForSweep(std::fabs(sweep), KcRdSegmentsPerTurn(m_lod));
        double x0, y0;
        at(start, &x0, &y0);
        AddOutline(x0, y0, kBlack);
        // The first and last points use the angles as given, while the inner ones of a partial arc
        // step from the reduced start, so that a large start angle does not cost them precision.
        const double base = full ? start : reduced_start;
        for (unsigned int i = 1; i < steps; ++i) {
            double x, y;
            // A negative sweep makes the angle decrease, which is how the direction of an arc
            // reaches the points.
            at(base + sweep * (double(i) / steps), &x, &y);
            AddOutline(x, y, kBlack);
        }
        if (full) {
            // Reusing the stored coordinates makes the last point bit-identical to the first,
            // which is what ClosedCount tests for. A circle at 32 per turn therefore writes 33
            // points and has runs of 32.
            AddOutline(x0, y0, kBlack);
        } else {
            double x, y;
            at(end_angle, &x, &y);
            AddOutline(x, y, kBlack);
        }
    }

    void WriteMarks(const KcPlSegmentOfPoints& segment)
    {
        const float* p = segment.GetPoints().GetData();
        const size_t n = segment.GetPoints().GetNum();
        const KcPlSegmentOfPoints::ColorList* colors = m_with_colors ? ColorsOf(&segment) : nullptr;
        const size_t num_colors = colors ? colors->size() : 0;
        for (size_t i = 0; i < n; ++i) {
            if (!IsFinite(p[2 * i], p[2 * i + 1]))
                continue;
            // The index must be taken before Push adds the point. The colour is looked up by the
            // position in the segment, so dropped points do not shift the colours of later ones.
            m_out->marks.push_back(Size());
            Push(p[2 * i], p[2 * i + 1], i < num_colors ? ColorOf((*colors)[i]) : kBlack);
        }
    }

    void WriteTriangles(const KcPlSegmentOfPoints& segment)
    {
        const float* p = segment.GetPoints().GetData();
        const size_t n = segment.GetPoints().GetNum();
        const KcPlSegmentOfPoints::ColorList* colors = m_with_colors ? ColorsOf(&segment) : nullptr;
        const size_t num_colors = colors ? colors->size() : 0;
        // Each three points form a separate triangle; one or two points left at the end are
        // ignored.
        for (size_t i = 0; i + 2 < n; i += 3) {
            const float* q = p + 2 * i;
            // One undefined corner drops the whole triangle, since dropping just the point would
            // regroup the corners of all that follow.
            if (!IsFinite(q[0], q[1]) || !IsFinite(q[2], q[3]) || !IsFinite(q[4], q[5]))
                continue;
            for (size_t k = 0; k < 3; ++k) {
                m_out->triangles.push_back(Size());
                Push(q[2 * k], q[2 * k + 1],
                     i + k < num_colors ? ColorOf((*colors)[i + k]) : kBlack);
            }
        }
    }

    // Not owned; it must outlive the writer.
    KcRdFlatFigures* m_out;
    bool m_with_colors;
    unsigned int m_lod;
    // Fill setting of the figure being written.
    bool m_filled = false;
    // Index of the first point of the current outline.
    uint32_t m_contour_start = 0;
    // Stays true until the current outline meets an unstroked segment.
    bool m_all_stroked = true;
    // Whether a row of stroked segments is under way; m_chain_first is its first point and has
    // meaning only while this is true.
    bool m_chain_open = false;
    uint32_t m_chain_first = 0;
    // True from the start of a segment until its first defined point arrives.
    bool m_segment_start_pending = false;
    bool m_has_segment_start = false;
    // Index of the current segment's first point, possibly shared with the segment before; valid
    // only when m_has_segment_start is true.
    uint32_t m_segment_start = 0;
};

} // namespace

// Appends to whatever out already holds, so several calls can build one set. Returns false for a
// null out, for too many points and when a reservation runs out of memory; in the last two cases
// the contents of the lists are as before the call. Null figures and null segments are skipped.
bool KcRdFlattenFigures(const KcURefPtrVector<KcPlPathFigure>& figures, unsigned int lod,
                        KcRdFlatFigures* out)
{
    if (!out)
        return false;
    lod = KcRdSegmentsPerTurn(lod);

    // One pass to size everything, so that the points are reserved once.
    uint64_t num_points = 0, num_marks = 0, num_triangle_points = 0, num_segments = 0;
    size_t num_figures = 0;
    bool any_colors = false;
    for (int f = 0; f < figures.Size(); ++f) {
        const KcPlPathFigure* figure = figures[f];
        if (!figure)
            continue;
        ++num_figures;
        const KcURefPtrVector<KcPlSegment>& segments = figure->GetSegments();
        for (int i = 0; i < segments.Size(); ++i) {
            const KcPlSegment* segment = segments[i];
            if (!segment)
                continue;
            ++num_segments;
            const uint64_t bound = PointBound(segment, lod);
            num_points += bound;
            if (segment->GetSegmentType() == KcPlSegment::POINT_LIST_SEGMENT)
                num_marks += bound;
            else if (segment->GetSegmentType() == KcPlSegment::POLY_TRIANGLE_SEGMENT)
                num_triangle_points += bound;
            // One coloured segment is enough to give colours to every point of the output.
            if (!any_colors && ColorsOf(segment))
                any_colors = true;
        }
    }
    // The check uses the upper bound, before anything is changed, and the sum is made in 64 bits.
    if (out->points.size() + num_points > kMaxPoints)
        return false;

    const size_t old_points = out->points.size();
    const size_t old_colors = out->colors.size();
    const size_t old_fill_runs = out->fill_runs.size();
    const size_t old_fill_ends = out->fill_figure_end.size();
    const size_t old_stroke_runs = out->stroke_runs.size();
    const size_t old_marks = out->marks.size();
    const size_t old_triangles = out->triangles.size();
    // Once the output has colours, later figures without any must still add them, or the two lists
    // would no longer match.
    const bool with_colors = any_colors || !out->colors.empty();
    try {
        // All reservations come before the first point is written, so a failure among them needs
        // no undoing of half-written figures.
        out->points.reserve(old_points + num_points);
        if (with_colors) {
            out->colors.reserve(old_points + num_points);
            // Points appended before any colour was seen are opaque black.
            out->colors.resize(old_points, kBlack);
        }
        // A contour and a stroke run each begin with an outline segment.
        out->fill_runs.reserve(old_fill_runs + num_segments);
        // A figure adds at most one end, and only when it is filled.
        out->fill_figure_end.reserve(old_fill_ends + num_figures);
        out->stroke_runs.reserve(old_stroke_runs + num_segments);
        out->marks.reserve(old_marks + num_marks);
        out->triangles.reserve(old_triangles + num_triangle_points);
    } catch (const std::bad_alloc&) {
        // Apart from the colour list, which may have been padded with black, only capacities can
        // have changed.
        out->points.resize(old_points);
        out->colors.resize(old_colors);
        return false;
    }

    FigureWriter writer(out, with_colors, lod);
    for (int f = 0; f < figures.Size(); ++f) {
        if (const KcPlPathFigure* figure = figures[f])
            writer.Write(*figure);
    }
    return true;
}

// -- Triangulation ------------------------------------------------------------------------

namespace {

// A triangle thinner than a millionth of a millionth of its longest edge.
bool IsSliver(const KcRdPoint& a, const KcRdPoint& b, const KcRdPoint& c)
{
    const double abx = b.x - a.x, aby = b.y - a.y;
    const double acx = c.x - a.x, acy = c.y - a.y;
    const double bcx = c.x - b.x, bcy = c.y - b.y;
    // Squared lengths suffice: the cross product below equals the longest edge times the height
    // over it, so comparing it with the squared edge compares height to length, at any scale. For
    // (0,0), (1,0), (0.5,1e-13) it is 1e-13, below 1e-12, hence a sliver.
    const double longest =
        std::max({abx * abx + aby * aby, acx * acx + acy * acy, bcx * bcx + bcy * bcy});
    // With equality included, three identical points (0 against 0) count as a sliver too.
    return std::fabs(abx * acy - aby * acx) <= 1e-12 * longest;
}

// The form GLU reads coordinates in; z is 0 throughout, as the paths are flat.
struct TessVertex {
    GLdouble xyz[3];
};

// What the GLU callbacks write to. Everything that may fail is caught here: nothing may
// unwind through the tessellator.
struct TessState {
    // Three points in a row make one triangle, in the order GLU delivers them.
    std::vector<KcRdPoint> triangles;
    // Vertices GLU creates where edges meet. It keeps pointers to them, and a deque does not move
    // its elements when it grows at the end, as a vector would.
    std::deque<TessVertex> combined;
    // Set by any callback that cannot go on; Polygon then discards the triangles.
    bool failed = false;
};

void GLAPIENTRY OnBegin(GLenum type, void* data)
{
    // With an edge-flag callback set, GLU gives only separate triangles.
    if (type != GL_TRIANGLES)
        static_cast<TessState*>(data)->failed = true;
}

// Empty, but registering it matters: it is what keeps GLU from sending fans and strips, which
// OnVertex could not tell from plain triangles.
void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}

// The pointer is either one handed to gluTessVertex or one returned by OnCombine; both point to a
// TessVertex, which makes the cast valid.
void GLAPIENTRY OnVertex(void* vertex, void* data)
{
    auto* state = static_cast<TessState*>(data);
    const auto* v = static_cast<const TessVertex*>(vertex);
    try {
        state->triangles.push_back({v->xyz[0], v->xyz[1]});
    } catch (const std::bad_alloc&) {
        state->failed = true;
    }
}

void GLAPIENTRY OnEnd(void*) {}

void GLAPIENTRY OnCombine(GLdouble coords[3], void* vertices[4], GLfloat[4], void** out,
                          void* data)
{
    auto* state = static_cast<TessState*>(data);
    try {
        state->combined.push_back({{coords[0], coords[1], 0.0}});
        *out = &state->combined.back();
    } catch (const std::bad_alloc&) {
        // GLU goes on after this callback and needs some valid vertex, so it gets an existing one.
        // The result is wrong by then but is dropped because of the flag.
        state->failed = true;
        *out = vertices[0];
    }
}

void GLAPIENTRY OnError(GLenum, void* data) { static_cast<TessState*>(data)->failed = true; }

// GLU's work grows with the number of places where the contours cross each other (a filled
// star of 2,000 points crosses itself a million times and takes over a minute), so a polygon
// whose contours cross more often than this is not given to it.
constexpr uint64_t kMaxCrossings = 10000;
// Up to this many pairs of edges are all tested; beyond, a fixed sample of pairs estimates the
// count.
constexpr uint64_t kExactPairs = 1000000;
// The cost of the estimate is the same for every polygon size, while the full test grows with the
// square of the edge count.
constexpr uint64_t kSampledPairs = 65536;

// Twice the signed area of the triangle o, a, b: its sign tells on which side of the line from o
// to a the point b lies, and zero means on the line.
double Cross(const TessVertex& o, const TessVertex& a, const TessVertex& b)
{
    return (a.xyz[0] - o.xyz[0]) * (b.xyz[1] - o.xyz[1]) -
           (a.xyz[1] - o.xyz[1]) * (b.xyz[0] - o.xyz[0]);
}

// Whether the edges (a, b) and (c, d) cross at a point inside both; edges that only touch (a
// shared corner, an end on the other edge) do not.
bool EdgesCross(const TessVertex& a, const TessVertex& b, const TessVertex& c,
                const TessVertex& d)
{
    // Each edge must have the ends of the other strictly on opposite sides. For (0,0)-(2,2) and
    // (0,2)-(2,0) the values are 4, -4, -4 and 4, so they cross. A shared corner gives a zero and
    // fails the strict tests, as do overlapping edges on one line.
    const double d1 = Cross(a, b, c);
    const double d2 = Cross(a, b, d);
    const double d3 = Cross(c, d, a);
    const double d4 = Cross(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// One GLU tessellator for any number of polygons.
class Tessellator {
public:
    // If GLU cannot create the object, the constructor still finishes and every call of Polygon
    // returns false.
    Tessellator() : m_tess(gluNewTess())
    {
        if (!m_tess)
            return;
        // Asks for filled triangles rather than the lines of the boundary.
        gluTessProperty(m_tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
        // All input lies in the z = 0 plane, so the normal is given and GLU need not work one out
        // from the points.
        gluTessNormal(m_tess, 0.0, 0.0, 1.0);
        // The DATA variants of the callbacks pass on the pointer given to gluTessBeginPolygon,
        // which is how they find their TessState.
        gluTessCallback(m_tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&OnBegin));
        gluTessCallback(m_tess, GLU_TESS_EDGE_FLAG_DATA,
                        reinterpret_cast<_GLUfuncptr>(&OnEdgeFlag));
        gluTessCallback(m_tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&OnVertex));
        gluTessCallback(m_tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&OnEnd));
        gluTessCallback(m_tess, GLU_TESS_COMBINE_DATA,
                        reinterpret_cast<_GLUfuncptr>(&OnCombine));
        gluTessCallback(m_tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&OnError));
    }
    ~Tessellator()
    {
        if (m_tess)
            gluDeleteTess(m_tess);
    }
    // The class owns the GLU object; a copy would delete it a second time.
    Tessellator(const Tessellator&) = delete;
    Tessellator& operator=(const Tessellator&) = delete;

    // Appends the triangles of one polygon; false (triangles unchanged) when GLU fails.
    bool Polygon(const KcRdPoint* points, const KcRdRun* runs, size_t run_count,
                 KtPlotPathFillRule rule, std::vector<KcRdPoint>* triangles)
    {
        if (!m_tess)
            return false;
        try {
            // GLU keeps pointers to the coordinates until the polygon ends.
            size_t total = 0;
            for (size_t r = 0; r < run_count; ++r)
                total += runs[r].count >= 3 ? runs[r].count : 0;
            // The work lists are members so that their memory is reused from one polygon to the
            // next.
            m_vertices.clear();
            m_vertices.reserve(total);
            m_contours.clear();
            for (size_t r = 0; r < run_count; ++r) {
                if (runs[r].count < 3)
                    continue;
                const size_t first = m_vertices.size();
                for (uint32_t i = 0; i < runs[r].count; ++i) {
                    const KcRdPoint& p = points[runs[r].first + i];
                    // Undefined points never reach GLU.
                    if (IsFinite(p.x, p.y))
                        m_vertices.push_back({{p.x, p.y, 0.0}});
                }
                // The count is checked again after undefined points were dropped. A contour left
                // with fewer than three is removed from the vertex list too, so the remaining
                // contours stay packed one after another.
                if (m_vertices.size() - first >= 3)
                    m_contours.push_back({first, m_vertices.size()});
                else
                    m_vertices.resize(first);
            }
            // Nothing to fill counts as success, with no triangles added.
            if (m_contours.empty())
                return true;
            // Needs m_vertices and m_contours to be complete, and at least one contour, so it
            // stands after both steps.
            if (CrossesTooOften())
                return false;

            // Must live until gluTessEndPolygon returns, as the callbacks write to it and GLU
            // holds pointers into its combined vertices.
            TessState state;
            // Set for each polygon, since one tessellator serves several. Every rule other than
            // even-odd is treated as non-zero here.
            gluTessProperty(m_tess, GLU_TESS_WINDING_RULE,
                            rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD ? GLU_TESS_WINDING_ODD
                                                                    : GLU_TESS_WINDING_NONZERO);
            gluTessBeginPolygon(m_tess, &state);
            for (const Contour& contour : m_contours) {
                gluTessBeginContour(m_tess);
                // The second argument is read as coordinates, the third comes back in OnVertex.
                // Both point into m_vertices, which must not grow or shrink before the polygon
                // ends.
                for (size_t i = contour.first; i < contour.end; ++i)
                    gluTessVertex(m_tess, m_vertices[i].xyz, &m_vertices[i]);
                gluTessEndContour(m_tess);
            }
            gluTessEndPolygon(m_tess);
            // A count that is no multiple of three would make the loop below read past the end.
            if (state.failed || state.triangles.size() % 3 != 0)
                return false;
            const size_t old = triangles->size();
            // Reserving first means the pushes below cannot run out of memory, so the caller's
            // list receives the whole polygon or nothing.
            triangles->reserve(old + state.triangles.size());
            for (size_t i = 0; i < state.triangles.size(); i += 3) {
                const KcRdPoint& a = state.triangles[i];
                const KcRdPoint& b = state.triangles[i + 1];
                const KcRdPoint& c = state.triangles[i + 2];
                // Slivers of (nearly) collinear points cover nothing: GLU leaves them where
                // rounding bends a straight edge.
                if (IsSliver(a, b, c))
                    continue;
                triangles->push_back(a);
                triangles->push_back(b);
                triangles->push_back(c);
            }
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Whether the contours gathered cross each other more than kMaxCrossings times, counted
    // over every pair of edges or estimated from a fixed sample of pairs.
    bool CrossesTooOften()
    {
        m_edges.clear();
        // Each contour gets as many edges as points; the last edge leads back to the contour's
        // first point.
        for (const Contour& contour : m_contours)
            for (size_t i = contour.first; i < contour.end; ++i)
                m_edges.push_back({i, i + 1 < contour.end ? i + 1 : contour.first});
        const uint64_t n = m_edges.size();
        // At least one contour of three points is present, so n - 1 cannot wrap below zero.
        const uint64_t pairs = n * (n - 1) / 2;
        // Each pair can cross at most once, so so few pairs cannot exceed the limit. This spares
        // the test for up to 141 edges (9,870 pairs).
        if (pairs <= kMaxCrossings)
            return false;
        auto crossing = [this](uint64_t i, uint64_t j) {
            const Edge& e = m_edges[i];
            const Edge& f = m_edges[j];
            return EdgesCross(m_vertices[e.from], m_vertices[e.to], m_vertices[f.from],
                              m_vertices[f.to]);
        };
        uint64_t crossings = 0;
        // Reaches up to 1,414 edges (998,991 pairs); from 1,415 on, the sample is used.
        if (pairs <= kExactPairs) {
            for (uint64_t i = 0; i < n; ++i)
                for (uint64_t j = i + 1; j < n; ++j)
                    if (crossing(i, j) && ++crossings > kMaxCrossings)
                        return true;
            return false;
        }
        // A fixed generator: the same polygon always gets the same answer.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state]() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Keeps the upper 31 bits, because the low bits of such a generator repeat after short
            // periods.
            return state >> 33;
        };
        uint64_t hits = 0;
        for (uint64_t k = 0; k < kSampledPairs; ++k) {
            const uint64_t i = next() % n;
            const uint64_t j = next() % n;
            // An edge drawn with itself is no pair, but it still uses up one of the samples.
            if (i != j && crossing(i, j))
                ++hits;
        }
        // Ordered samples with i != j hit each unordered pair at the same rate.
        return double(hits) / double(kSampledPairs) * double(n) * double(n - 1) / 2.0 >
               double(kMaxCrossings);
    }

private:
    // A half-open range of indices into m_vertices.
    struct Contour {
        size_t first;
        size_t end;
    };
    // Indices into m_vertices, so neighbouring edges share their corner without copying it.
    struct Edge {
        size_t from;
        size_t to;
    };
    GLUtesselator* m_tess;
    std::vector<TessVertex> m_vertices;
    std::vector<Contour> m_contours;
    std::vector<Edge> m_edges;
};

} // namespace

// Treats all runs as one polygon and appends its triangles as plain points, three per triangle.
// Missing input or no runs is a success that adds nothing; only a null output, a GLU or memory
// failure or too many crossings gives false.
bool KcRdTriangulate(const KcRdPoint* points, const KcRdRun* runs, size_t run_count,
                     KtPlotPathFillRule rule, std::vector<KcRdPoint>* triangles)
{
    if (!triangles)
        return false;
    if (!points || !runs || run_count == 0)
        return true;
    Tessellator tessellator;
    return tessellator.Polygon(points, runs, run_count, rule, triangles);
}

// On false the output list holds what it held before the call, even when earlier figures had
// already been triangulated.
bool KcRdTriangulateFills(const KcRdFlatFigures& flat, KtPlotPathFillRule rule,
                          std::vector<KcRdPoint>* triangles)
{
    if (!triangles)
        return false;
    if (flat.fill_runs.empty())
        return true;
    const KcRdPoint* points = flat.points.data();
    const KcRdRun* runs = flat.fill_runs.data();
    const size_t num_runs = flat.fill_runs.size();
    Tessellator tessellator;
    // With these two rules the runs of all figures count together, so one figure can cut a hole in
    // another. For any other rule the figures are filled separately, and where they overlap their
    // triangles do too.
    if (rule == KT_PLOT_PATH_FILL_RULE_EVEN_ODD || rule == KT_PLOT_PATH_FILL_RULE_NON_ZERO)
        return tessellator.Polygon(points, runs, num_runs, rule, triangles);

    // Every figure on its own; contours after the last figure's end make one more group.
    const size_t old = triangles->size();
    size_t start = 0;
    // Runs one step past the last recorded end to pick up trailing runs. With ends {1, 3} and 4
    // runs the groups are [0,1), [1,3) and [3,4).
    for (size_t k = 0; k <= flat.fill_figure_end.size() && start < num_runs; ++k) {
        size_t end = k < flat.fill_figure_end.size() ? flat.fill_figure_end[k] : num_runs;
        if (end > num_runs)
            end = num_runs;
        // Skips figures that were filled but produced no run, whose end equals the one before.
        if (end <= start)
            continue;
        if (!tessellator.Polygon(points, runs + start, end - start,
                                 KT_PLOT_PATH_FILL_RULE_NON_ZERO, triangles)) {
            // Polygon undoes only its own part; the triangles of the figures before it are removed
            // here.
            triangles->resize(old);
            return false;
        }
        start = end;
    }
    return true;
}
