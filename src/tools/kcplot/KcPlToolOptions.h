#pragma once
// The kcplot command's option parsing, one way for every subcommand: getopt_long, so that
// -o FILE, -oFILE, --output FILE, --output=FILE and options after the operands all work, and
// whatever the table does not name is refused with the same message everywhere.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct option;

// What a subcommand was given: its options in order (the option's value in the table and its
// argument, empty for a flag) and its operands.
struct KcPlToolArgs {
    std::vector<std::pair<int, std::string>> options;
    std::vector<const char*> operands;

    // The last argument given to the option, or null when it was not given.
    const char* Last(int id) const;
    bool Has(int id) const { return Last(id) != nullptr; }
};

enum class KcPlToolParsed {
    kRun,     // run the subcommand
    kHelp,    // --help (or -h) was given: print the subcommand's help
    kRefused, // a message went to err: exit with status 2
};

// Parses argv[1..argc) of the subcommand named argv[0]. longopts ends with a zeroed entry;
// its help entry (value 'h') is reported as kHelp. An unknown option, or one missing its value,
// is refused with "kcplot: COMMAND: ..." on err.
KcPlToolParsed KcPlToolParseArgs(int argc, char** argv, const char* shortopts,
                                 const option* longopts, KcPlToolArgs* args, FILE* err);
