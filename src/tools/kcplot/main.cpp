// The kcplot command: a small host of the library.
//   kcplot demo [FILE]   write the built-in demo sheet to FILE, read it back and print it
//   kcplot info FILE     print the node tree of a node-stream file
#include <cstdio>
#include <cstring>
#include "KcPlToolDemo.h"
#include "KcPlToolPrinter.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

const char* const kDefaultDemoFile = "kcplot-demo.kcn";

int Usage(FILE* out, int code)
{
    std::fputs("usage: kcplot demo [FILE]   write the demo sheet (default " , out);
    std::fputs(kDefaultDemoFile, out);
    std::fputs("), read it back and print it\n"
               "       kcplot info FILE     print the node tree of a node-stream file\n",
               out);
    return code;
}

const char* DescribeError(int code)
{
    switch (code) {
    case KCU_STREAM_ERROR_TRUNCATED: return "the data ends early";
    case KCU_STREAM_ERROR_BAD_HEADER: return "not a node stream, or a format version this build cannot read";
    case KCU_STREAM_ERROR_IO: return "the file cannot be read or written";
    case KCU_STREAM_ERROR_TOO_LARGE: return "a count larger than the data";
    case KCU_STREAM_ERROR_BAD_RECORD: return "a malformed node record";
    case KCU_STREAM_ERROR_TOO_DEEP: return "records nested too deeply";
    case KCU_STREAM_ERROR_NO_MEMORY: return "out of memory";
    case KCU_STREAM_ERROR_INCONSISTENT: return "inconsistent data";
    default: return "unknown error";
    }
}

// Prints a file's node tree; returns the exit code.
int PrintFile(const char* path)
{
    KcUReadStream stream(path);
    if (stream.IsError()) {
        std::fprintf(stderr, "kcplot: cannot read %s: %s\n", path,
                     DescribeError(stream.GetErrorCode()));
        return 1;
    }
    std::printf("%s: node stream, format version %u, %zu bytes\n", path,
                stream.GetCurrentReadVersion(), stream.GetSize());
    KcPlToolPrinter printer(stdout);
    const int unreadable = printer.PrintStream(&stream);
    if (stream.IsError()) {
        std::fprintf(stderr, "kcplot: %s: stopped at byte %zu: %s\n", path,
                     stream.GetPosition(), DescribeError(stream.GetErrorCode()));
        return 1;
    }
    return unreadable ? 1 : 0;
}

int WriteDemo(const char* path)
{
    KcUWriteStream stream(path);
    KcPlToolWriteDemo(&stream);
    if (!stream.Close()) {
        std::fprintf(stderr, "kcplot: cannot write %s: %s\n", path,
                     DescribeError(stream.GetErrorCode()));
        return 1;
    }
    std::printf("wrote %s\n", path);
    return PrintFile(path);
}

int Run(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr, 2);
    const char* command = argv[1];
    if (!std::strcmp(command, "demo") && argc <= 3)
        return WriteDemo(argc == 3 ? argv[2] : kDefaultDemoFile);
    if (!std::strcmp(command, "info") && argc == 3)
        return PrintFile(argv[2]);
    if (!std::strcmp(command, "help") || !std::strcmp(command, "--help") ||
        !std::strcmp(command, "-h"))
        return Usage(stdout, 0);
    std::fprintf(stderr, "kcplot: unknown command or wrong arguments: %s\n", command);
    return Usage(stderr, 2);
}

} // namespace

int main(int argc, char** argv)
{
    KcPlDB::Initialise();
    const int code = Run(argc, argv);
    KcPlDB::Terminate();
    if (KcUMemory::GetLiveBlocks() != 0)
        std::fprintf(stderr, "kcplot: %zu blocks still live at exit\n", KcUMemory::GetLiveBlocks());
    return code;
}
