// The kcplot command: a small host of the library. Each subcommand parses its own options
// (KcPlToolOptions) and answers --help; the command itself answers --help and --version.
//   kcplot demo [FILE | -o FILE]   stream the built-in sheet, write it, read it back, summarise
//   kcplot info [--json] FILE      print the node tree of a node-stream file (and its geometry)
//   kcplot import IN.svg -o OUT.kcn   import an SVG document into a node-stream file
//   kcplot render FILE -o OUT.png|OUT.svg|OUT.pdf [--lod low|medium|high] [--dpi N | --width N |
//                 --height N]   FILE a node-stream file or an SVG document
//   kcplot bench-sheet FILE [POINTS] | FILE --tiles LEVELS SHAPES   the benchmark sheets
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "KcPlToolDemo.h"
#include "KcPlToolOptions.h"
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

// One subcommand: its synopsis for the overview, its help, its options and what runs it.
struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    const char* shortopts;
    const option* longopts;
    int (*run)(const KcPlToolArgs& args);
};

const option kDemoOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'}, {}};
const option kInfoOptions[] = {
    {"json", no_argument, nullptr, 'j'}, {"help", no_argument, nullptr, 'h'}, {}};
const option kImportOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'}, {}};
const option kRenderOptions[] = {{"output", required_argument, nullptr, 'o'},
                                 {"lod", required_argument, nullptr, 'L'},
                                 {"dpi", required_argument, nullptr, 'D'},
                                 {"width", required_argument, nullptr, 'W'},
                                 {"height", required_argument, nullptr, 'H'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {}};
const option kBenchOptions[] = {{"output", required_argument, nullptr, 'o'},
                                {"tiles", no_argument, nullptr, 't'},
                                {"help", no_argument, nullptr, 'h'},
                                {}};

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

int Demo(const KcPlToolArgs& args)
{
    const char* output = args.Last('o');
    if (args.operands.size() > (output ? 0u : 1u)) {
        std::fprintf(stderr, "kcplot: demo: unexpected argument %s\n",
                     args.operands[output ? 0 : 1]);
        return 2;
    }
    const char* path = output ? output
                              : (args.operands.empty() ? kDefaultDemoFile : args.operands[0]);
    int code = KcPlToolRunDemo(path, stdout, stderr);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    if (code == 0)
        code = KcPlToolRenderPicture(path, PictureNameOf(path).c_str(), stdout, stderr);
#endif
    return code;
}

int Info(const KcPlToolArgs& args)
{
    if (args.operands.size() != 1) {
        if (args.operands.empty())
            std::fprintf(stderr, "kcplot: info: needs a FILE\n");
        else
            std::fprintf(stderr, "kcplot: info: unexpected argument %s\n", args.operands[1]);
        return 2;
    }
    const char* path = args.operands[0];
    // Read once: the tree and the geometry summary are printed from the same bytes.
    std::vector<uint8_t> data;
    if (!KcPlToolReadFile(path, &data, stderr))
        return 1;
    if (args.Has('j')) {
#if defined(KCPLOT_TOOL_WITH_RENDER)
        return KcPlToolPrintStreamJson(data.data(), data.size(), path, stdout, stderr,
                                       &KcPlToolPrintGeometryJson);
#else
        return KcPlToolPrintStreamJson(data.data(), data.size(), path, stdout, stderr);
#endif
    }
    const int code = KcPlToolPrintStream(data.data(), data.size(), path, stdout, stderr);
#if defined(KCPLOT_TOOL_WITH_RENDER)
    KcPlToolPrintGeometrySummary(data.data(), data.size(), stdout);
#endif
    return code;
}

int Import(const KcPlToolArgs& args)
{
#if defined(KCPLOT_TOOL_WITH_IMPORT)
    return KcPlToolImportCommand(args, stdout, stderr);
#else
    (void)args;
    std::fprintf(stderr, "kcplot: import: this build has no importer (configured without "
                         "KCPLOT_BUILD_IMPORT)\n");
    return 1;
#endif
}

int Render(const KcPlToolArgs& args)
{
#if defined(KCPLOT_TOOL_WITH_RENDER)
    return KcPlToolRenderCommand(args, stdout, stderr);
#else
    (void)args;
    std::fprintf(stderr, "kcplot: render: this build has no renderer (configured without "
                         "KCPLOT_BUILD_RENDER)\n");
    return 1;
#endif
}

int BenchSheet(const KcPlToolArgs& args)
{
    // FILE is the first operand unless -o gives it; the counts follow.
    const char* output = args.Last('o');
    std::vector<const char*> rest = args.operands;
    if (!output && !rest.empty()) {
        output = rest.front();
        rest.erase(rest.begin());
    }
    if (!output) {
        std::fprintf(stderr, "kcplot: bench-sheet: needs a FILE\n");
        return 2;
    }
    if (args.Has('t')) {
        if (rest.size() != 2) {
            std::fprintf(stderr, "kcplot: bench-sheet: --tiles needs LEVELS and SHAPES\n");
            return 2;
        }
        return KcPlToolWriteNestedTileSheet(output, rest[0], rest[1], stdout, stderr);
    }
    if (rest.size() > 1) {
        std::fprintf(stderr, "kcplot: bench-sheet: unexpected argument %s\n", rest[1]);
        return 2;
    }
    return KcPlToolWritePointSheet(output, rest.empty() ? "1000000" : rest[0], stdout, stderr);
}

const Command kCommands[] = {
    {"demo", "demo [FILE | -o FILE]",
     "Streams the built-in sheet, writes it to FILE (default kcplot-demo.kcn), reads it back,\n"
     "compares and summarises it, and draws it into a PNG beside it (FILE with .png).\n"
     "\n"
     "  -o, --output=FILE  the file to write, in place of the FILE operand\n"
     "  -h, --help         print this help and write nothing\n",
     "o:h", kDemoOptions, &Demo},
    {"info", "info [--json] FILE",
     "Prints the node tree of a node-stream file, one line per node, shared nodes numbered,\n"
     "then the triangles of its core shapes at each level of detail.\n"
     "\n"
     "  --json      print the tree and the statistics as one JSON document instead\n"
     "  -h, --help  print this help\n",
     "h", kInfoOptions, &Info},
    {"import", "import IN.svg -o OUT.kcn",
     "Imports an SVG document (.svg, .svgz) into a node-stream file; what it cannot represent\n"
     "is listed on stderr, one line per kind with its count.\n"
     "\n"
     "  -o, --output=FILE  the node-stream file to write (required)\n"
     "  -h, --help         print this help\n",
     "o:h", kImportOptions, &Import},
    {"render", "render FILE -o OUT.png|OUT.svg|OUT.pdf [OPTIONS]",
     "Draws the paper and core shapes of a node-stream file, or of an SVG document, into a\n"
     "PNG, SVG or PDF file, chosen by the output's extension.\n"
     "\n"
     "  -o, --output=FILE       the picture to write (required)\n"
     "      --lod=LEVEL         low, medium or high (default medium; high for SVG documents)\n"
     "      --dpi=N             the resolution, 1 to 2400 (default 96)\n"
     "      --width=N           the resolution that makes the picture N pixels across\n"
     "      --height=N          the same, N pixels down (not with --width)\n"
     "  -h, --help              print this help\n",
     "o:h", kRenderOptions, &Render},
    {"bench-sheet", "bench-sheet FILE [POINTS] | bench-sheet FILE --tiles LEVELS SHAPES",
     "Writes a benchmark sheet: POINTS stroked polyline points (default 1000000, at most\n"
     "100000000), or with --tiles geometry brushes nested LEVELS deep (1 to 8), SHAPES squares\n"
     "a level (1 to 10000).\n"
     "\n"
     "  -o, --output=FILE  the file to write, in place of the FILE operand\n"
     "      --tiles        the nested-tile sheet\n"
     "  -h, --help         print this help\n",
     "o:h", kBenchOptions, &BenchSheet},
};

const Command* FindCommand(const char* name)
{
    for (const Command& command : kCommands)
        if (!std::strcmp(command.name, name))
            return &command;
    return nullptr;
}

int Usage(FILE* out, int code)
{
    std::fprintf(out, "usage: kcplot COMMAND [OPTIONS] [ARGUMENTS]\n"
                      "       kcplot --version | --help\n\ncommands:\n");
    for (const Command& command : kCommands)
        std::fprintf(out, "  kcplot %s\n", command.synopsis);
    std::fprintf(out, "\n'kcplot COMMAND --help' says what a command does and takes.\n");
    return code;
}

int CommandHelp(const Command& command)
{
    std::printf("usage: kcplot %s\n\n%s", command.synopsis, command.help);
    return 0;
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
    const char* name = argv[1];
    if (!std::strcmp(name, "--version") || !std::strcmp(name, "-V")) {
        if (argc > 2) {
            std::fprintf(stderr, "kcplot: --version takes no arguments\n");
            return 2;
        }
        std::printf("kcplot %s\n", KcPlGetVersionString());
        return 0;
    }
    if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h"))
        return Usage(stdout, 0);
    if (!std::strcmp(name, "help")) {
        if (argc == 2)
            return Usage(stdout, 0);
        if (const Command* command = FindCommand(argv[2]))
            return CommandHelp(*command);
        std::fprintf(stderr, "kcplot: unknown command %s\n", argv[2]);
        return Usage(stderr, 2);
    }
    const Command* command = FindCommand(name);
    if (!command) {
        if (name[0] == '-')
            std::fprintf(stderr, "kcplot: unknown option %s\n", name);
        else
            std::fprintf(stderr, "kcplot: unknown command %s\n", name);
        return Usage(stderr, 2);
    }
    KcPlToolArgs args;
    switch (KcPlToolParseArgs(argc - 1, argv + 1, command->shortopts, command->longopts, &args,
                              stderr)) {
    case KcPlToolParsed::kHelp:
        return CommandHelp(*command);
    case KcPlToolParsed::kRefused:
        return 2;
    case KcPlToolParsed::kRun:
        break;
    }
    return command->run(args);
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
