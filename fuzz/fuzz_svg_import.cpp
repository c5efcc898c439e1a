// Arbitrary bytes as an SVG document (plain or gzip-compressed) imported into a plot stream
// under small limits, the sheet's core shapes then written as a node stream. Nothing may crash,
// leak, or run without bound; image files are never read.
#include <string>

#include "KcFuzzSupport.h"
#include "kcplot/kcplot.h"
#include "kcplot_import/KcImSvg.h"
#include "kcutil/KcUStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    // The colour component, and the strokes' class-wide dash edit, whose scratch list keeps its
    // block once it has one: made before the first input's leak check.
    static const bool started = [] {
        KcPlColor::Initialise();
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        stroke->DashPatternBegin();
        stroke->DashPatternGapPair(1, 1);
        stroke->DashPatternEnd();
        return true;
    }();
    (void)started;
    // A document makes far more nodes than its bytes; the importer's own limits bound it, the
    // memory bound catches leaks and anything the limits let run away.
    KcFuzzMemoryBound bound(size * 4096);
    {
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
        KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
        KcImSvgInput input;
        input.data = data;
        input.size = size;
        input.allow_image_files = false;
        input.limits.max_bytes = size_t(1) << 20;
        input.limits.max_drawn = 20000;
        input.limits.max_segments = 200000;
        input.limits.max_image_pixels = 1 << 20;
        KcImSvgResult result;
        if (KcImSvgImport(input, stream.GetPtr(), &result) && stream.IsNonNull()) {
            resource->AddGeometry(stream.GetPtr());
            KcUWriteStream out;
            KcOglNode::Write(&out, result.paper.GetPtr());
            KcOglNode::Write(&out, resource.GetPtr());
        }
        stream.Clear();
    }
    return 0;
}
