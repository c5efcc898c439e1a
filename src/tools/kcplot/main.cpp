// The kcplot command: a small host of the library.
//   kcplot demo [FILE]   stream the built-in sheet, write it to FILE, read it back, summarise
//   kcplot info FILE     print the node tree of a node-stream file
#include <cstdio>
#include <cstring>
#include "KcPlToolDemo.h"
#include "KcPlToolPrinter.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"

namespace {

const char* const kDefaultDemoFile = "kcplot-demo.kcn";

int Usage(FILE* out, int code)
{
    std::fprintf(out,
                 "usage: kcplot demo [FILE]   stream the demo sheet, write it to FILE\n"
                 "                            (default %s), read it back and summarise it\n"
                 "       kcplot info FILE     print the node tree of a node-stream file\n",
                 kDefaultDemoFile);
    return code;
}

int Run(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr, 2);
    const char* command = argv[1];
    if (!std::strcmp(command, "demo") && argc <= 3)
        return KcPlToolRunDemo(argc == 3 ? argv[2] : kDefaultDemoFile, stdout, stderr);
    if (!std::strcmp(command, "info") && argc == 3)
        return KcPlToolPrintFile(argv[2], stdout, stderr);
    if (!std::strcmp(command, "help") || !std::strcmp(command, "--help") ||
        !std::strcmp(command, "-h"))
        return Usage(stdout, 0);
    std::fprintf(stderr, "kcplot: unknown command or wrong arguments: %s\n", command);
    return Usage(stderr, 2);
}

} // namespace

int main(int argc, char** argv)
{
    // The library's start, then the components a host starts for what it uses itself; the
    // end in exact reverse.
    KcPlDB::Initialise();
    KcPlColor::Initialise();
    KcPlGeometryStream::Initialise();
    KcPlStream::Initialise();
    KcPlRender::Initialise();
    KcPlEmbeddedFontImp::Initialise();
    int code = Run(argc, argv);
    KcPlEmbeddedFontImp::Terminate();
    KcPlRender::Terminate();
    KcPlStream::Terminate();
    KcPlGeometryStream::Terminate();
    KcPlColor::Terminate();
    KcPlDB::Terminate();
    const size_t live = KcUMemory::GetLiveBlocks();
    if (live != 0) {
        std::fprintf(stderr, "kcplot: %zu memory blocks (%zu bytes) still live at exit\n", live,
                     KcUMemory::GetLiveBytes());
        if (code == 0)
            code = 1;
    }
    return code;
}
