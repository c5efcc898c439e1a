#pragma once
// SVG pages written as they are drawn, shape by shape, for sheets of plain geometry.
//
// cairo's SVG surface keeps the whole page in memory until it ends (so a page of 10^7 points
// takes more than twice the memory its PNG does) and writes every coordinate absolute with six
// decimals. This writer streams each shape out as soon as it is tessellated, through a 64 KiB
// buffer, with paths in relative coordinates rounded to 1/100 of a pixel at the render's
// resolution (half of that at most moves a point, far below what a pixel shows), in the same
// page layout as cairo's: a page of points whose view box is the PNG's pixels.
//
// It writes only what it draws as the cairo renderer does: path and text shapes whose brushes
// are solid colours, linear gradients, radial ones with their focus inside the ellipse, images
// (or none), under any transform, clip and opacity; opacity masks, hatches, geometry brushes and
// point colours go to cairo. (A canvas drawn without anti-aliasing is written as
// cairo's SVG surface writes it: as any other, since SVG readers smooth edges their own way.)
// Fills follow the fill rules (the default rule's figures filled one by one, a see-through
// union painted once through a group's opacity or, for a gradient, through a clip path of its
// figures); plain strokes are SVG strokes where the transform keeps circles round, every other
// stroke its outline polygons filled; triangle lists and marks as paths; text as the glyph
// outlines cairo makes for the PNG, curves kept. Each clip (viewport, canvas, style) is a clip
// path written once, before its first use, for its figures under its transform, and applied
// as a group; an opacity below 1 is a group's opacity; a gradient is defined just before the
// shape that paints with it, in device coordinates; an image brush is a pattern over its tile's
// pixels (KcRdMakeImageTile) holding the tile as an embedded PNG, written once per brush and
// transform. The paper's colour, clip and transform as the renderer applies them.
#include <string>

#include "kcplot_render/KcRdCairoRender.h"

enum class KcRdSvgResult {
    WRITTEN,        // the file is in place
    NOT_STREAMABLE, // something on the page is not written here: nothing was written
    FAILED,         // the file could not be written (error says why); the old one is intact
};

// Writes the sheet's page (already checked, see KcRdRenderFile) to path, reporting progress and
// bytes written through the options, with a KcRdTesselator at options.lod.
KcRdSvgResult KcRdWriteStreamedSvg(const KcRdSheet& sheet, const KcRdRenderOptions& options,
                                   const KcRdPage& page, const char* path, std::string* error);
