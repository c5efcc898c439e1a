#pragma once
// The kcplot command's SVG import: `kcplot import IN.svg -o OUT.kcn`, and the sheets that
// `kcplot render` draws straight from SVG files. Built only with kcplot_import
// (KCPLOT_TOOL_WITH_IMPORT).
#include <cstdio>
#include <string>

#include "KcPlToolDemo.h"

// True for names ending in .svg or .svgz (any case).
bool KcPlToolIsSvgName(const char* path);

// Imports the SVG file into a sheet (its paper and one resource). False with a message naming
// the file when it cannot be imported. What the import left out is printed on err, one line per
// kind with its count, when err is non-null.
bool KcPlToolImportSheet(const char* path, KcPlToolSheet* sheet, FILE* err, std::string* error);

struct KcPlToolArgs;

// kcplot import IN.svg -o OUT.kcn, parsed (the output under 'o'). Returns the exit
// status: 0 written, 1 the document could not be imported or the file written, 2 wrong
// arguments.
int KcPlToolImportCommand(const KcPlToolArgs& args, FILE* out, FILE* err);
