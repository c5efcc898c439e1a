// Imports a small SVG document held in memory and checks the sheet it streams.
#include <cstdio>
#include <cstring>
#include "kcplot/kcplot.h"
#include "kcplot_import/KcImSvg.h"

int main()
{
    KcPlDB::Initialise();
    KcPlColor::Initialise();
    KcPlGeometryStream::Initialise();
    KcPlStream::Initialise();
    int failures = 1;
    {
        const char* svg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                          "<rect width='10' height='10' fill='red'/><circle r='5'/></svg>";
        KcImSvgInput input;
        input.data = reinterpret_cast<const uint8_t*>(svg);
        input.size = std::strlen(svg);
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        KcImSvgResult result;
        if (KcImSvgImport(input, stream.GetPtr(), &result) &&
            stream->GetCoreShapes().Size() == 2 && result.paper->GetSize()[0] == 40)
            failures = 0;
        else
            std::fprintf(stderr, "import_consumer: %s\n", result.error.c_str());
        stream.Clear();
    }
    KcPlStream::Terminate();
    KcPlGeometryStream::Terminate();
    KcPlColor::Terminate();
    KcPlDB::Terminate();
    if (!failures)
        std::printf("import_consumer: ok\n");
    return failures;
}
