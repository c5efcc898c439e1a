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

    // An empty figure of the style built in the room of segment's block, or null when the
    // segment was not made by Make, its block has no such room, or the room was taken (copies
    // of a builder end the same chunks). The figure keeps its first segment in the block too.
    static KcPlPathFigure* PlaceFigure(const KcPlSegment* segment, KcPlPathFigureStyle* style);
    static KcPlPathFigure* PlaceOpenFigure(const KcPlSegment* segment,
                                           KcPlPathFigureStyle* style);
};
