// The kcplot command: a small host of the library.
//   kcplot demo [FILE]   stream the built-in sheet, write it to FILE, read it back, summarise
//   kcplot info FILE     print the node tree of a node-stream file (and its geometry)
//   kcplot import IN.svg -o OUT.kcn   import an SVG document into a node-stream file
//   kcplot render FILE -o OUT.png|OUT.svg|OUT.pdf [--lod low|medium|high] [--dpi N | --width N |
//                 --height N]   FILE a node-stream file or an SVG document
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "KcPlToolDemo.h"
#include "KcPlToolPrinter.h"
#if defined(KCPLOT_TOOL_WITH_RENDER)
#include "KcPlToolRender.h"
#endif
#if defined(KCPLOT_TOOL_WITH_IMPORT)
#include "KcPlToolImport.h"
#endif
#include "kcplot/kcplot.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"

namespace {

const char* const kDefaultDemoFile = "kcplot-demo.kcn";

int Usage(FILE* out, int code)
{
    std::fprintf(out,
                 "usage: kcplot demo [FILE]   stream the demo sheet, write it to FILE\n"
                 "                            (default %s), read it back and summarise it\n"
                 "                            and draw it into a PNG beside it\n"
                 "       kcplot info FILE     print the node tree of a node-stream file and the\n"
                 "                            triangles of its core shapes at each level of detail\n"
                 "       kcplot import IN.svg -o OUT.kcn\n"
                 "                            import an SVG document (.svg, .svgz) into a\n"
                 "                            node-stream file; what it cannot represent is\n"
                 "                            listed on stderr\n"
                 "       kcplot render FILE -o OUT.png|OUT.svg|OUT.pdf\n"
                 "                            [--lod low|medium|high]\n"
                 "                            [--dpi N | --width N | --height N]\n"
                 "                            draw the paper and core shapes of a node-stream file\n"
                 "                            or of an SVG document\n"
                 "       kcplot --version     print the library's version\n"
                 "       kcplot bench-sheet FILE [POINTS]\n"
                 "                            write the benchmark sheet: POINTS stroked polyline\n"
                 "                            points (default 1000000)\n"
                 "       kcplot bench-sheet FILE --tiles LEVELS SHAPES\n"
                 "                            write a sheet of geometry brushes nested LEVELS\n"
                 "                            deep, SHAPES squares a level\n",
                 kDefaultDemoFile);
    return code;
}

#if defined(KCPLOT_TOOL_WITH_RENDER)
// The demo's picture: the file name with its extension replaced by .png.
std::string PictureNameOf(const char* path)
{
    std::string name(path);
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.resize(dot);
    return name + ".png";
}
#endif

int Demo(const char* path)
{
    int code = KcPlToolRunDemo(path, stdout, stderr);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    if (code == 0)
        code = KcPlToolRenderPicture(path, PictureNameOf(path).c_str(), stdout, stderr);
#endif
    return code;
}

int Info(const char* path)
{
    // Read once: the tree and the geometry summary are printed from the same bytes.
    std::vector<uint8_t> data;
    if (!KcPlToolReadFile(path, &data, stderr))
        return 1;
    const int code = KcPlToolPrintStream(data.data(), data.size(), path, stdout, stderr);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    KcPlToolPrintGeometrySummary(data.data(), data.size(), stdout);
#endif
    return code;
}

int RenderCommand(int argc, char** argv)
{
#if defined(KCPLOT_TOOL_WITH_RENDER)
    return KcPlToolRenderCommand(argc, argv, stdout, stderr);
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "kcplot: this build has no renderer (configured without "
                         "KCPLOT_BUILD_RENDER)\n");
    return 1;
#endif
}

// The log carries names from the files read (image files, fonts): one line each on stderr, with
// what a terminal would act on escaped.
void LogToStderr(const char* message, void*)
{
    std::string line(message ? message : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::fprintf(stderr, "%s\n", KcPlToolPrintable(line).c_str());
}

int Run(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr, 2);
    const char* command = argv[1];
    if (!std::strcmp(command, "--version") && argc == 2) {
        std::printf("kcplot %s\n", KcPlGetVersionString());
        return 0;
    }
    if (!std::strcmp(command, "demo") && argc <= 3)
        return Demo(argc == 3 ? argv[2] : kDefaultDemoFile);
    if (!std::strcmp(command, "info") && argc == 3)
        return Info(argv[2]);
    if (!std::strcmp(command, "bench-sheet") && argc == 6 && !std::strcmp(argv[3], "--tiles"))
        return KcPlToolWriteNestedTileSheet(argv[2], argv[4], argv[5], stdout, stderr);
    if (!std::strcmp(command, "bench-sheet") && (argc == 3 || argc == 4))
        return KcPlToolWritePointSheet(argv[2], argc == 4 ? argv[3] : "1000000", stdout, stderr);
    if (!std::strcmp(command, "import")) {
#if defined(KCPLOT_TOOL_WITH_IMPORT)
        return KcPlToolImportCommand(argc - 2, argv + 2, stdout, stderr);
#else
        std::fprintf(stderr, "kcplot: this build has no importer (configured without "
                             "KCPLOT_BUILD_IMPORT)\n");
        return 1;
#endif
    }
    if (!std::strcmp(command, "render"))
        return RenderCommand(argc - 2, argv + 2);
    if (!std::strcmp(command, "help") || !std::strcmp(command, "--help") ||
        !std::strcmp(command, "-h"))
        return Usage(stdout, 0);
    std::fprintf(stderr, "kcplot: unknown command or wrong arguments: %s\n", command);
    return Usage(stderr, 2);
}

} // namespace

int main(int argc, char** argv)
{
#if defined(SIGXFSZ)
    // A file-size limit then fails the write with EFBIG, which is reported and leaves the old
    // file in place, instead of killing the process halfway through it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The library's start, then the components a host starts for what it uses itself; the
    // end in exact reverse.
    KcUError::SetLogSink(&LogToStderr, nullptr);
    KcPlDB::Initialise();
    KcPlColor::Initialise();
    KcPlGeometryStream::Initialise();
    KcPlStream::Initialise();
    KcPlRender::Initialise();
    KcPlEmbeddedFontImp::Initialise();
    int code = Run(argc, argv);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    KcPlToolRenderShutDown();
#endif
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
