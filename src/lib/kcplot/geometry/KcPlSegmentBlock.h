#pragma once
#include <cstddef>
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlPathFigureStyle.h"
#include "kcplot/KcPlSegment.h"

// A point segment and its coordinates in one KcUMemory block, with room, when asked, for the
// figure that will hold it (its segment list included) and for the figure left open after it:
// a chunk of a split polyline then costs one allocation instead of four. Every object in a
// block is an ordinary reference-counted node of its public class — same type, equality and
// persisted bytes — and the block goes back with the last of them.
class KcPlSegmentBlock {
public:
    enum Room {
        SEGMENT_ONLY = 0,
        WITH_FIGURE = 1,  // a figure holding the segment
        WITH_FIGURES = 2, // that figure and the figure opened after it
    };

    // A segment of the kind (one with points) over count floats copied from coords, stroked or
    // not; an odd count gives no points. Null when memory runs out or the kind has no points.
    static KcPlSegment* Make(KcPlSegment::SegmentType kind, bool stroked, const float* coords,
                             size_t count, Room room);

    // A buffer of floats with a segment's and a figure's room in front, so that a builder
    // collecting coordinates into it can hand the full buffer over as a segment without copying
    // them (Adopt). Null when memory runs out or the size cannot be allocated.
    static float* NewBuffer(size_t floats);
    // Frees a buffer that was not adopted; floats is its size as made.
    static void FreeBuffer(float* buffer, size_t floats);
    // A segment of the kind built around buffer (from NewBuffer, of floats), holding its first
    // count floats, with room for the figure that will hold it: the block is the segment's from
    // then on. Null, with the buffer still the caller's, when the kind has no points.
    static KcPlSegment* Adopt(KcPlSegment::SegmentType kind, bool stroked, float* buffer,
                              size_t floats, size_t count);

    // A new empty figure of the style that keeps its first segment without a list allocation;
    // null when memory runs out.
    static KcPlPathFigure* NewFigure(KcPlPathFigureStyle* style);

    // An empty figure of the style built in the room of segment's block, or null when the
    // segment was not made by Make, its block has no such room, or the room was taken (copies
    // of a builder end the same chunks). The figure keeps its first segment in the block too.
    static KcPlPathFigure* PlaceFigure(const KcPlSegment* segment, KcPlPathFigureStyle* style);
    static KcPlPathFigure* PlaceOpenFigure(const KcPlSegment* segment,
                                           KcPlPathFigureStyle* style);
};
