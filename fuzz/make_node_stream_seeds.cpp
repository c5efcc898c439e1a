// Writes the seeds of fuzz_node_stream: the small sheet's stream at the current and at old
// format versions. Arguments: the output directory, and a font file for the embedded font.
#include <cstdio>
#include <string>
#include <vector>
#include "KcFuzzSupport.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [FONT_FILE]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> font;
    if (argc > 2) {
        if (std::FILE* f = std::fopen(argv[2], "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                font.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
    }
    KcFuzzStartLibrary();
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_TEXT_OUTLINE),
        uint32_t(KCU_FORMAT_VERSION_TEXT_LINE_CORNERS),
        uint32_t(KCU_FORMAT_VERSION_IMAGE_FILE_BYTES), uint32_t(KCU_FORMAT_VERSION_TEXT_ROTATION),
        uint32_t(KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER),
        uint32_t(KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT),
        uint32_t(KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED), uint32_t(KCU_FORMAT_VERSION_OLDEST)}) {
        const std::vector<uint8_t> bytes = KcFuzzSheetBytes(version, font);
        const std::string path = std::string(argv[1]) + "/sheet-" + std::to_string(version);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(out);
    }
    return 0;
}
