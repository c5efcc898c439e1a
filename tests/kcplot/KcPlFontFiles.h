#pragma once
// Font fixtures of the suite: real fonts from the system (fonts-dejavu-core), files made from
// them by Debian's tools at test time, and Embedded OpenType headers written field by field
// after the published layout.
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kcpl_font_test {

inline std::string DejaVuDir()
{
    return "/usr/share/fonts/truetype/dejavu/";
}

inline bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A font of fonts-dejavu-core by file name; empty when it is not installed.
inline std::string DejaVuFont(const char* name)
{
    const std::string path = DejaVuDir() + name;
    return FileExists(path) ? path : std::string();
}

// A font of fonts-liberation2 by file name; empty when it is not installed.
inline std::string LiberationFont(const char* name)
{
    const std::string path = std::string("/usr/share/fonts/truetype/liberation2/") + name;
    return FileExists(path) ? path : std::string();
}

// The fonts of fonts-dejavu-core that are present.
inline std::vector<std::string> DejaVuCoreFonts()
{
    std::vector<std::string> fonts;
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
                             "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
        if (!DejaVuFont(name).empty())
            fonts.push_back(DejaVuFont(name));
    return fonts;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFile(path, bytes.data(), bytes.size());
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// A directory of this process for generated files, removed with everything in it at exit.
inline std::string ScratchDir()
{
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("KCPLOT_TEST_TMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kcplfonts.XXXXXX";
        if (char* made = mkdtemp(&pattern[0])) {
            dir = made;
            std::atexit([] { nftw(dir.c_str(), &RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); });
        }
    }
    return dir;
}

inline std::string ScratchPath(const std::string& name)
{
    return ScratchDir() + "/" + name;
}

// Runs a shell command; its exit status (-1 when it did not run).
inline int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline bool HaveTool(const char* name)
{
    return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Debian's Python with fontTools (python3-fonttools); empty when missing.
inline std::string FontToolsPython()
{
    static const std::string python =
        Shell("/usr/bin/python3 -c 'import fontTools.ttLib' >/dev/null 2>&1") == 0
            ? "/usr/bin/python3"
            : std::string();
    return python;
}

// The Embedded OpenType file that Debian's mkeot (eot-utils) makes of a font; empty when the
// tool or the font is missing.
inline std::vector<uint8_t> MakeEot(const std::string& font_path)
{
    if (font_path.empty() || !HaveTool("mkeot"))
        return {};
    const std::string out = ScratchPath("mkeot.eot");
    if (Shell("mkeot '" + font_path + "' > '" + out + "' 2>/dev/null") != 0)
        return {};
    return ReadFile(out);
}

// The Embedded OpenType file with the last character of its full name changed, so that the
// full name no longer matches its family and style names (as in most real files, whose full
// name is a PostScript-style name); empty when it has no full name.
inline std::vector<uint8_t> NonCompliantEot(std::vector<uint8_t> eot)
{
    auto u16 = [&eot](size_t at) { return static_cast<size_t>(eot[at] | eot[at + 1] << 8); };
    size_t at = 82;
    for (int name = 0; name < 3; ++name) // family, style and version names, each with padding
        at += 2 + u16(at) + 2;
    if (eot.size() < at + 2)
        return {};
    const size_t full_size = u16(at);
    if (full_size < 2 || eot.size() < at + 2 + full_size)
        return {};
    eot[at + 2 + full_size - 2] ^= 0x01; // the last character changes
    return eot;
}

// Embedded OpenType, written after the published layout (little-endian).
struct EotNames {
    std::u16string family, style, version, full;
};

inline void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutName(std::vector<uint8_t>& out, const std::u16string& name)
{
    PutLE(out, name.size() * 2, 2);
    for (char16_t unit : name)
        PutLE(out, unit, 2);
}

// The header of the given version followed by the font data; sizes filled in.
inline std::vector<uint8_t> BuildEot(const std::vector<uint8_t>& font, const EotNames& names,
                                     uint32_t version = 0x00020002, uint32_t flags = 0,
                                     uint16_t fs_type = 0)
{
    std::vector<uint8_t> out;
    PutLE(out, 0, 4);           // EOTSize, below
    PutLE(out, font.size(), 4); // FontDataSize
    PutLE(out, version, 4);
    PutLE(out, flags, 4);
    for (int i = 0; i < 10; ++i) // PANOSE
        out.push_back(0);
    out.push_back(1);            // Charset
    out.push_back(0);            // Italic
    PutLE(out, 400, 4);          // Weight
    PutLE(out, fs_type, 2);
    PutLE(out, 0x504C, 2);       // MagicNumber
    for (int i = 0; i < 6; ++i)  // UnicodeRange1-4, CodePageRange1-2
        PutLE(out, 0, 4);
    PutLE(out, 0, 4);            // CheckSumAdjustment
    for (int i = 0; i < 4; ++i)  // Reserved1-4
        PutLE(out, 0, 4);
    PutLE(out, 0, 2);            // Padding1
    PutName(out, names.family);
    PutLE(out, 0, 2);
    PutName(out, names.style);
    PutLE(out, 0, 2);
    PutName(out, names.version);
    PutLE(out, 0, 2);
    PutName(out, names.full);
    if (version >= 0x00020001) {
        PutLE(out, 0, 2);        // Padding5
        PutName(out, u"");       // RootString
    }
    if (version >= 0x00020002) {
        PutLE(out, 0, 4);        // RootStringCheckSum
        PutLE(out, 0, 4);        // EUDCCodePage
        PutLE(out, 0, 2);        // Padding6
        PutLE(out, 0, 2);        // SignatureSize
        PutLE(out, 0, 4);        // EUDCFlags
        PutLE(out, 0, 4);        // EUDCFontSize
    }
    out.insert(out.end(), font.begin(), font.end());
    const uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

// The read callback of the font-embedding functions over a byte vector.
struct EotStream {
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
    // Gives at most this many bytes a call (0: as many as asked), to show partial reads work.
    size_t piece = 0;

    static unsigned long Read(void* stream, void* buffer, const unsigned long count)
    {
        EotStream* s = static_cast<EotStream*>(stream);
        size_t n = s->bytes->size() - s->position;
        if (count < n)
            n = count;
        if (s->piece != 0 && s->piece < n)
            n = s->piece;
        std::copy(s->bytes->begin() + static_cast<long>(s->position),
                  s->bytes->begin() + static_cast<long>(s->position + n),
                  static_cast<uint8_t*>(buffer));
        s->position += n;
        return static_cast<unsigned long>(n);
    }
};

} // namespace kcpl_font_test
