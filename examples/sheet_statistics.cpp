// Reads a sheet — a node-stream file holding a paper style and a resource, as kcplot demo and
// the README's first program write it (data/first-sheet.kcn is the latter's) — prints its
// statistics and draws it.
//   example_sheet_statistics SHEET.kcn OUT.png
#include <cstdio>
#include <string>
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"

namespace {

struct Statistics {
    int paths = 0, texts = 0, figures = 0, segments = 0, points = 0, text_lines = 0;
    KcLBox2f bounds;
};

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

Statistics Measure(const KcPlResource& resource)
{
    Statistics s;
    const KcURefPtrVector<KcPlCoreShape>& shapes = resource.GetGeometry();
    for (int i = 0; i < shapes.Size(); ++i) {
        const KcPlCoreShapeRepresentation* representation = RepresentationOf(shapes[i]);
        if (const auto* path = dynamic_cast<const KcPlCoreShapePathFigure*>(representation)) {
            ++s.paths;
            const KcPlPathFigureList& figures = *path->GetRepresentation();
            for (int f = 0; f < figures.Size(); ++f) {
                ++s.figures;
                const KcURefPtrVector<KcPlSegment>& segments = figures[f]->GetSegments();
                for (int k = 0; k < segments.Size(); ++k) {
                    ++s.segments;
                    if (const auto* run = dynamic_cast<const KcPlSegmentOfPoints*>(segments[k]))
                        s.points += static_cast<int>(run->GetPoints().GetNum());
                }
                KcLBox2f box;
                figures[f]->GetBounds(&box);
                if (!box.IsEmpty())
                    s.bounds.ExtendBy(box);
            }
        } else if (const auto* text = dynamic_cast<const KcPlCoreShapeText*>(representation)) {
            ++s.texts;
            if (text->GetRepresentation())
                s.text_lines += text->GetRepresentation()->Size();
        }
    }
    return s;
}

const char* UnitName(KtPlotPaperAttributeUnits units)
{
    switch (units) {
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_PIXELS: return "pixels (1/96 inch)";
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_INCHES: return "inches";
    case KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES: return "millimetres";
    }
    return "in unknown units";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: example_sheet_statistics SHEET.kcn OUT.png\n");
        return 2;
    }
    KcPlDB::Initialise();
    bool ok = false;
    {
        // The typed reader holds each node as its own class, or null when the record is of
        // another class or damaged.
        KcUReadStream in(argv[1]);
        KcUAutoRefPtr<KcPlPaperStyle> paper = KcOglNode::Read<KcPlPaperStyle>(&in);
        KcUAutoRefPtr<KcPlResource> resource = KcOglNode::Read<KcPlResource>(&in);
        if (in.IsError() || resource.IsNull()) {
            std::fprintf(stderr, "example_sheet_statistics: %s holds no paper and resource\n",
                         argv[1]);
        } else {
            const Statistics s = Measure(*resource);
            std::printf("%s\n", argv[1]);
            if (paper.IsNonNull())
                std::printf("  paper       %g x %g %s\n", paper->GetSize()[0], paper->GetSize()[1],
                            UnitName(paper->GetUnits()));
            std::printf("  core shapes %d (paths %d, texts %d)\n", s.paths + s.texts, s.paths,
                        s.texts);
            std::printf("  paths       figures %d, segments %d, points %d\n", s.figures,
                        s.segments, s.points);
            std::printf("  texts       lines %d\n", s.text_lines);
            if (!s.bounds.IsEmpty())
                std::printf("  figures     within (%g, %g) to (%g, %g) before transforms\n",
                            s.bounds.GetMin().x(), s.bounds.GetMin().y(), s.bounds.GetMax().x(),
                            s.bounds.GetMax().y());
            KcRdSheet sheet;
            sheet.paper = paper.GetPtr();
            std::string error = "out of memory";
            ok = sheet.AddResource(resource.GetPtr()) &&
                 KcRdRenderFile(sheet, KcRdRenderOptions(), argv[2], &error);
            if (!ok)
                std::fprintf(stderr, "example_sheet_statistics: %s\n", error.c_str());
        }
    }
    KcRdFontLibrary::Get().ShutDownFontconfig(); // the process owns fontconfig: end it
    KcPlDB::Terminate();
    return ok ? 0 : 1;
}
