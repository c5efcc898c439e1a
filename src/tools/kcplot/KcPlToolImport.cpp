#include "KcPlToolImport.h"

#include <cerrno>
#include <cstring>

#include "KcPlToolOptions.h"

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
    // A file that cannot be opened reads as it does in every command, with the system's cause.
    if (FILE* file = std::fopen(path, "rb")) {
        std::fclose(file);
    } else {
        *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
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

int KcPlToolImportCommand(const KcPlToolArgs& args, FILE* out, FILE* err)
{
    const char* input = args.operands.empty() ? nullptr : args.operands[0];
    const char* output = args.Last('o');
    if (args.operands.size() > 1) {
        std::fprintf(err, "kcplot: import: unexpected argument %s\n", args.operands[1]);
        return 2;
    }
    if (!input || !output) {
        std::fprintf(err, "kcplot: import: needs an SVG FILE and -o OUT.kcn\n");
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
        std::fprintf(err, "kcplot: cannot write %s: %s\n", output,
                     KcPlToolWriteFailureOf(stream));
        return 1;
    }
    const double* size = sheet.paper->GetSize();
    std::fprintf(out, "wrote %s: %g x %g pixels, %d paths, %d texts, %d core shapes, %zu bytes\n",
                 output, size[0], size[1], sheet.paths, sheet.texts,
                 sheet.resource->GetGeometry().Size(), bytes);
    return 0;
}
