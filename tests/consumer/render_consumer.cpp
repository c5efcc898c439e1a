// Draws a red square on white paper through the reference renderer and checks its centre.
#include <cairo.h>
#include <cstdio>
#include <string>
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"

int main()
{
    KcPlDB::Initialise();
    KcPlColor::Initialise();
    KcPlGeometryStream::Initialise();
    KcPlStream::Initialise();
    int failures = 1;
    {
        KcRdSheet sheet;
        sheet.paper = new KcPlPaperStyle();
        double size[2] = {40, 40};
        sheet.paper->SetSize(size);
        sheet.paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS);
        sheet.paper->SetColor(255, 255, 255, 255);
        KcUAutoRefPtr<KcPlSolidColorBrush> red(new KcPlSolidColorBrush());
        red->SetColor(255, 0, 0, 255);
        KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
        style->SetFill(red.GetPtr());
        const double square[] = {10, 10, 30, 10, 30, 30, 10, 30, 10, 10};
        KcPlPathFigureList figures;
        KcPlPathFigure* figure = new KcPlPathFigure();
        figure->AddSegment(new KcPlPolyLineSegment(false, square, 10, nullptr));
        figures.PushBack(figure);
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        stream->PathBegin(style.GetPtr());
        stream->SetPathFigures(figures);
        stream->PathEnd();
        stream->End();
        for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
            sheet.shapes.PushBack(stream->GetCoreShapes()[i]);
        std::string error;
        cairo_surface_t* image = KcRdRenderImage(sheet, KcRdRenderOptions(), &error);
        if (image) {
            cairo_surface_flush(image);
            const unsigned char* row = cairo_image_surface_get_data(image) +
                                       20 * cairo_image_surface_get_stride(image);
            const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[20];
            failures = pixel == 0xffff0000u ? 0 : 1;
            cairo_surface_destroy(image);
        } else {
            std::fprintf(stderr, "render_consumer: %s\n", error.c_str());
        }
    }
    KcPlStream::Terminate();
    KcPlGeometryStream::Terminate();
    KcPlColor::Terminate();
    KcPlDB::Terminate();
    std::printf(failures ? "render_consumer: FAILED\n" : "render_consumer: ok\n");
    return failures;
}
