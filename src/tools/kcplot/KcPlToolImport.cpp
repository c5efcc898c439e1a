#include "KcPlToolImport.h"

#include <cstring>

#include "kcplot/kcplot.h"
#include "kcplot_import/KcImSvg.h"
#include "kcutil/KcUStream.h"

namespace {

bool EndsWith(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

} // namespace

bool KcPlToolIsSvgName(const char* path)
{
    const std::string name(path ? path : "");
    return EndsWith(name, ".svg") || EndsWith(name, ".svgz");
}

bool KcPlToolImportSheet(const char* path, KcPlToolSheet* sheet, FILE* err, std::string* error)
{
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    if (stream.IsNull() || resource.IsNull()) {
        *error = std::string(path) + ": out of memory";
        return false;
    }
    KcImSvgInput input;
    input.path = path;
    KcImSvgResult result;
    const bool imported = KcImSvgImport(input, stream.GetPtr(), &result);
    if (err)
        for (const auto& kind : result.unsupported)
            std::fprintf(err, "kcplot: %s: not represented: %s (%d)\n", path, kind.first.c_str(),
                         kind.second);
    if (!imported) {
        *error = std::string(path) + ": " + result.error;
        return false;
    }
    resource->AddGeometry(stream.GetPtr());
    // The stream first (it discards the style caches), then the nodes the import held.
    stream.Clear();
    sheet->paper = result.paper;
    sheet->resource = resource;
    sheet->paths = result.paths;
    sheet->texts = result.texts;
    result.nodes.Clear();
    return true;
}

int KcPlToolImportCommand(int argc, char** argv, FILE* out, FILE* err)
{
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            output = argv[++i];
        } else if (argv[i][0] != '-' && !input) {
            input = argv[i];
        } else {
            std::fprintf(err, "kcplot: import: unexpected argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!input || !output) {
        std::fprintf(err, "kcplot: import needs an SVG FILE and -o OUT.kcn\n");
        return 2;
    }
    KcPlToolSheet sheet;
    std::string error;
    if (!KcPlToolImportSheet(input, &sheet, err, &error)) {
        std::fprintf(err, "kcplot: %s\n", error.c_str());
        return 1;
    }
    KcUWriteStream stream(output);
    KcPlToolWriteSheet(&stream, sheet);
    const size_t bytes = stream.GetSize();
    if (!stream.Close()) {
        std::fprintf(err, "kcplot: cannot write %s\n", output);
        return 1;
    }
    const double* size = sheet.paper->GetSize();
    std::fprintf(out, "wrote %s: %g x %g pixels, %d paths, %d texts, %d core shapes, %zu bytes\n",
                 output, size[0], size[1], sheet.paths, sheet.texts,
                 sheet.resource->GetGeometry().Size(), bytes);
    return 0;
}
