// Fills a shape with a tile of recorded drawing: a geometry brush whose tile is a resource of
// core shapes, streamed on its own, mapped from a view source to a view destination and
// repeated across the fill.
//   example_tile_brush OUT.png
#include <cstdio>
#include <string>
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"

namespace {

KcUAutoRefPtr<KcPlPathStyle> FillStyle(unsigned char r, unsigned char g, unsigned char b)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    brush->SetColor(r, g, b, 255);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetFill(brush.GetPtr());
    return style;
}

// Streams one filled polygon (closed: its last point is its first).
void Polygon(KcPlStream* stream, KcPlPathStyle* style, const double* xy, size_t count)
{
    KcPlPathFigureList figures;
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(new KcPlPolyLineSegment(false, xy, count, nullptr));
    figures.PushBack(figure);
    stream->PathBegin(style);
    stream->SetPathFigures(figures);
    stream->PathEnd();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: example_tile_brush OUT.png\n");
        return 2;
    }
    KcPlDB::Initialise();
    bool ok = false;
    {
        // The tile, 10 x 10 units: a light square with a dark triangle. It is streamed to the
        // end first: releasing a stream empties the process-wide style cache, so one stream is
        // finished before the next begins.
        KcUAutoRefPtr<KcPlResource> tile(new KcPlResource());
        {
            KcUAutoRefPtr<KcPlPathStyle> light = FillStyle(240, 230, 200);
            KcUAutoRefPtr<KcPlPathStyle> dark = FillStyle(60, 110, 160);
            const double square[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
            const double triangle[] = {1, 1, 9, 1, 5, 9, 1, 1};
            KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
            stream->Begin();
            Polygon(stream.GetPtr(), light.GetPtr(), square, 10);
            Polygon(stream.GetPtr(), dark.GetPtr(), triangle, 8);
            stream->End();
            tile->AddGeometry(stream.GetPtr());
        }

        // The brush maps the tile's 10 x 10 square onto 8 x 8 millimetres of the page and
        // repeats it.
        KcUAutoRefPtr<KcPlGeometryBrush> brush(new KcPlGeometryBrush());
        brush->SetGeometryResource(tile.GetPtr());
        const double source_origin[2] = {0, 0}, source_size[2] = {10, 10};
        const double destination_origin[2] = {0, 0}, destination_size[2] = {8, 8};
        brush->SetViewSource(source_origin, source_size);
        brush->SetViewDestination(destination_origin, destination_size);
        brush->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_TILE);
        KcUAutoRefPtr<KcPlPathStyle> tiled(new KcPlPathStyle());
        tiled->SetFill(brush.GetPtr());

        // A hexagon filled with the tiles.
        const double hexagon[] = {20, 5, 60, 5, 75, 30, 60, 55, 20, 55, 5, 30, 20, 5};
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        Polygon(stream.GetPtr(), tiled.GetPtr(), hexagon, 14);
        stream->End();

        KcRdSheet sheet;
        sheet.paper = new KcPlPaperStyle();
        double size[2] = {80, 60};
        sheet.paper->SetSize(size);
        sheet.paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES);
        sheet.paper->SetColor(255, 255, 255, 255);
        for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
            sheet.shapes.PushBack(stream->GetCoreShapes()[i]);
        stream.Clear();
        std::string error;
        ok = KcRdRenderFile(sheet, KcRdRenderOptions(), argv[1], &error);
        if (!ok)
            std::fprintf(stderr, "example_tile_brush: %s\n", error.c_str());
    }
    KcPlDB::Terminate();
    return ok ? 0 : 1;
}
