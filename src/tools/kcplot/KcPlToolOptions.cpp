#include "KcPlToolOptions.h"

#include <getopt.h>

#include <cstring>

const char* KcPlToolArgs::Last(int id) const
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == id)
            return it->second.c_str();
    return nullptr;
}

namespace {

// The option as the user wrote it, without a value joined to it by '='.
std::string Written(const char* arg)
{
    std::string text(arg ? arg : "");
    if (text.compare(0, 2, "--") == 0) {
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            text.resize(equals);
    }
    return text;
}

} // namespace

KcPlToolParsed KcPlToolParseArgs(int argc, char** argv, const char* shortopts,
                                 const option* longopts, KcPlToolArgs* args, FILE* err)
{
    const char* command = argv[0];
    // A leading ':' tells a missing value from an unknown option; the messages are ours.
    const std::string optstring = std::string(":") + shortopts;
    opterr = 0;
    optind = 0; // a full restart, in case anything parsed before
    bool help = false;
    for (;;) {
        const int c = getopt_long(argc, argv, optstring.c_str(), longopts, nullptr);
        if (c == -1)
            break;
        const char* written = argv[optind - 1 < argc ? optind - 1 : argc - 1];
        if (c == '?') {
            if (optopt && std::strncmp(written, "--", 2) != 0)
                std::fprintf(err, "kcplot: %s: unknown option -%c (see kcplot %s --help)\n",
                             command, optopt, command);
            else
                std::fprintf(err, "kcplot: %s: unknown option %s (see kcplot %s --help)\n",
                             command, Written(written).c_str(), command);
            return KcPlToolParsed::kRefused;
        }
        if (c == ':') {
            if (std::strncmp(written, "--", 2) != 0)
                std::fprintf(err, "kcplot: %s: -%c needs a value\n", command, optopt);
            else
                std::fprintf(err, "kcplot: %s: %s needs a value\n", command,
                             Written(written).c_str());
            return KcPlToolParsed::kRefused;
        }
        if (c == 'h')
            help = true;
        else
            args->options.emplace_back(c, optarg ? optarg : "");
    }
    for (int i = optind; i < argc; ++i)
        args->operands.push_back(argv[i]);
    return help ? KcPlToolParsed::kHelp : KcPlToolParsed::kRun;
}
