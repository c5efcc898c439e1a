// Real fonts, as documents carry them, through every route that applies: families of the
// Debian font packages (every style at once), one CJK collection, and the web fonts that
// scripts/fetch-webfonts.sh puts in its cache. What the system was given is checked by two
// independent readers, ots-sanitize and fontTools.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "KcPlFontTestUtil.h"
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

using namespace kcpl_font_test;

const char kGuid[] = "6C4D1E2B-9A8F-4B3C-8D7E-0F1A2B3C4D5E";
const wchar_t kPartName[] = L"/Documents/1/Resources/Fonts/{6C4D1E2B-9A8F-4B3C-8D7E-0F1A2B3C4D5E}.odttf";

// A family of fonts to be loaded together: each of its files one style.
struct Family {
    std::string name; // where it comes from, for the messages
    std::vector<std::string> files;
};

std::vector<std::string> Present(const std::string& dir, const std::vector<const char*>& names)
{
    std::vector<std::string> files;
    for (const char* name : names)
        if (FileExists(dir + name))
            files.push_back(dir + name);
    return files;
}

// The Debian font packages' families: (package, files), with the packages that are missing.
std::vector<Family> DebianFamilies(std::vector<std::string>* missing)
{
    const struct {
        const char* package;
        const char* dir;
        std::vector<const char*> files;
    } sources[] = {
        {"fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/",
         {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
          "DejaVuSans-BoldOblique.ttf"}},
        {"fonts-liberation2", "/usr/share/fonts/truetype/liberation2/",
         {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
          "LiberationSans-BoldItalic.ttf"}},
        {"fonts-cantarell", "/usr/share/fonts/opentype/cantarell/",
         {"Cantarell-Regular.otf", "Cantarell-Bold.otf"}},
        {"fonts-noto-core", "/usr/share/fonts/truetype/noto/",
         {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf",
          "NotoSans-BoldItalic.ttf"}},
    };
    std::vector<Family> families;
    for (const auto& source : sources) {
        std::vector<std::string> files = Present(source.dir, source.files);
        if (files.empty())
            missing->push_back(source.package);
        else
            families.push_back({source.package, files});
    }
    return families;
}

std::string WebFontList()
{
    const char* cache = std::getenv("KCPLOT_CACHE");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache && *cache ? cache
                             : xdg && *xdg   ? std::string(xdg) + "/kcplot"
                                             : std::string(home ? home : "/") + "/.cache/kcplot";
    return base + "/webfonts/fonts.txt";
}

// The fetched web fonts, one family per package and kind of file.
std::vector<Family> WebFamilies()
{
    std::map<std::string, Family> by_key;
    std::ifstream in(WebFontList());
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || !FileExists(line.substr(tab + 1)))
            continue;
        const std::string path = line.substr(tab + 1);
        const std::string key = line.substr(0, tab) + " " + path.substr(path.rfind('.'));
        by_key[key].name = key;
        by_key[key].files.push_back(path);
    }
    std::vector<Family> families;
    for (auto& entry : by_key)
        families.push_back(entry.second);
    return families;
}

bool EndsWith(const std::string& text, const char* end)
{
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The family name of an Embedded OpenType header.
std::wstring EotFamily(const std::vector<uint8_t>& eot)
{
    std::wstring family;
    if (eot.size() < 84)
        return family;
    const size_t bytes = eot[82] | eot[83] << 8;
    for (size_t i = 0; i + 1 < bytes && 84 + i + 1 < eot.size(); i += 2)
        family.push_back(static_cast<wchar_t>(eot[84 + i] | eot[85 + i] << 8));
    return family;
}

std::vector<uint8_t> Obfuscated(const std::vector<uint8_t>& font)
{
    return KcPlObfuscate(font, kGuid);
}

struct Route {
    const char* name;
    const char* type;
    bool renamed; // under a name of the registry's
};

const Route kRoutes[] = {
    {"memory", "OpenType", true},
    {"memory, obfuscated", "ObfuscatedOpenType", true},
    {"embedding", "T2Embed", true},
    {"embedding, own names", "T2Embed", false},
};

// The bytes a route takes for a font file; empty where the route does not apply.
std::vector<uint8_t> BytesFor(const Route& route, const std::string& path)
{
    const bool eot = EndsWith(path, ".eot");
    if (std::strcmp(route.type, "T2Embed") != 0) {
        if (eot)
            return {};
        const std::vector<uint8_t> font = ReadFile(path);
        return std::strcmp(route.type, "OpenType") == 0 ? font : Obfuscated(font);
    }
    const std::vector<uint8_t> file = eot ? ReadFile(path) : MakeEot(path);
    return route.renamed ? file : NonCompliantEot(file);
}

class KcPlRealFontsTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
#ifdef KCPLOT_T2EMBED_MODULE
        KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
#endif
        m_quiet.reset(new KcPlLogCapture());
    }
    void TearDown() override
    {
        m_quiet.reset();
        KcPlEmbeddedFont::Terminate();
        KcPlEmbeddedFontImp::Terminate();
        KcPlatformSetT2EmbedPath(nullptr);
        KcPlTest::TearDown();
    }

    // The system's copy of a registered face goes to a file for the oracles, with the family
    // name it must carry (empty: its own).
    void Keep(const KcPlatformMemoryFace& face, const std::string& family)
    {
        const std::string path = ScratchPath("registered-" + std::to_string(m_kept.size()) +
                                             ".font");
        ASSERT_TRUE(WriteFile(path, static_cast<const uint8_t*>(face.data), face.size));
        m_kept.emplace_back(path, family);
    }

    // ots-sanitize and fontTools on every kept file.
    void CheckKept()
    {
        const bool have_ots = HaveTool("ots-sanitize");
        const std::string python = FontToolsPython();
        if (!have_ots || python.empty()) {
            ADD_FAILURE() << "ots-sanitize (opentype-sanitizer) or fontTools (python3-fonttools) "
                             "is missing: scripts/deps.sh installs them";
            return;
        }
        std::string manifest_text;
        for (const auto& kept : m_kept) {
            EXPECT_EQ(Shell("ots-sanitize '" + kept.first + "' /dev/null >/dev/null 2>&1"), 0)
                << kept.first << " (" << kept.second << ")";
            manifest_text += kept.first + "\t" + kept.second + "\n";
        }
        const std::string manifest = ScratchPath("registered.txt");
        const std::string script = ScratchPath("check_registered.py");
        WriteFile(manifest, reinterpret_cast<const uint8_t*>(manifest_text.data()),
                  manifest_text.size());
        static const char kCheck[] = R"PY(
import sys
from fontTools.ttLib import TTFont, TTCollection
from fontTools.ttLib.sfnt import calcChecksum
bad = []
for line in open(sys.argv[1], encoding='utf-8'):
    path, family = line.rstrip('\n').split('\t')
    data = open(path, 'rb').read()
    fonts = TTCollection(path).fonts if data[:4] == b'ttcf' else [TTFont(path, checkChecksums=2)]
    if data[:4] != b'ttcf' and calcChecksum(data) != 0xB1B0AFBA:
        bad.append(path + ': checksum adjustment')
    families = []
    for font in fonts:
        for tag in ('head', 'name', 'OS/2', 'cmap'):
            font[tag]
        names = [n.toUnicode() for n in font['name'].names
                 if n.platformID == 3 and n.nameID == 1]
        families.append(names[0] if names else '')
    if family and family not in families:
        bad.append('%s: family %r not among %r' % (path, family, families))
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)PY";
        WriteFile(script, reinterpret_cast<const uint8_t*>(kCheck), sizeof kCheck - 1);
        const std::string out = ScratchPath("check_registered.out");
        EXPECT_EQ(Shell(python + " '" + script + "' '" + manifest + "' > '" + out + "' 2>&1"), 0);
        const std::vector<uint8_t> text = ReadFile(out);
        EXPECT_TRUE(text.empty() || text == std::vector<uint8_t>{'\n'})
            << std::string(text.begin(), text.end());
    }

    // Loads every style of the family at once through the route: each registers, and each is
    // found as a face of its own, by its name and its style.
    void LoadFamily(const Family& family, const Route& route)
    {
        SCOPED_TRACE(family.name + ", " + route.name);
        std::vector<KcUAutoRefPtr<KcPlEmbeddedFont>> fonts;
        std::set<uint64_t> serials;
        size_t loaded = 0;
        for (const std::string& path : family.files) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> bytes = BytesFor(route, path);
            if (bytes.empty())
                continue;
            const bool embedded = std::strcmp(route.type, "T2Embed") == 0;
            const std::wstring canonical = embedded ? EotFamily(bytes) : L"Document Face";
            KcUAutoRefPtr<KcPlEmbeddedFont> font(
                KcPlMakeFont(route.type, bytes, canonical.c_str(), kPartName));
            font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
            const KcUWideString name = font->GetSubFontName();
            ASSERT_FALSE(name.IsEmpty()) << font->GetRegistrationRefusal().Std();
            int weight = 400;
            bool italic = false;
            font->GetEmbeddedStyle(&weight, &italic);
            KcPlatformMemoryFace face{};
            ASSERT_TRUE(KcPlatformFindMemoryFontStyle(name.GetString(), weight, italic, &face))
                << name.ToUTF8();
            EXPECT_TRUE(serials.insert(face.serial).second)
                << "a style drew in another style's face";
            if (embedded) {
                EXPECT_EQ(face.weight, weight);
                EXPECT_EQ(face.italic, italic);
            }
            if (route.renamed && route.type != std::string("ObfuscatedOpenType"))
                Keep(face, name.ToUTF8());
            else if (!route.renamed)
                Keep(face, "");
            fonts.push_back(font);
            ++loaded;
        }
        m_loaded += loaded;
        fonts.clear();
        EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 0);
        EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetFontReferenceCount(), 0);
    }

    std::vector<std::pair<std::string, std::string>> m_kept;
    size_t m_loaded = 0;
    std::unique_ptr<KcPlLogCapture> m_quiet;
};

} // namespace

TEST_F(KcPlRealFontsTest, DebianFamiliesRegisterEveryStyleThroughEveryRoute)
{
    std::vector<std::string> missing;
    const std::vector<Family> families = DebianFamilies(&missing);
    if (families.empty())
        GTEST_SKIP() << "no Debian font package is installed: scripts/deps.sh installs them";
    if (!HaveTool("mkeot"))
        GTEST_SKIP() << "mkeot (eot-utils) is missing: scripts/deps.sh installs it";
    for (const Family& family : families)
        for (const Route& route : kRoutes)
            LoadFamily(family, route);
    EXPECT_GT(m_loaded, 0u);
    CheckKept();
    for (const std::string& package : missing)
        std::printf("[  NOTE    ] %s is not installed: its fonts were not tried\n", package.c_str());
}

TEST_F(KcPlRealFontsTest, CjkCollectionRegistersWithTheNamedFace)
{
    const std::string path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!FileExists(path))
        GTEST_SKIP() << "fonts-noto-cjk is not installed: scripts/deps.sh installs it";
    const std::vector<uint8_t> ttc = ReadFile(path); // read once, for both routes
    ASSERT_EQ(std::memcmp(ttc.data(), "ttcf", 4), 0);
    const uint32_t faces = ttc[8] << 24 | ttc[9] << 16 | ttc[10] << 8 | ttc[11];
    ASSERT_GT(faces, 1u);
    for (const Route& route : {kRoutes[0], kRoutes[1]}) {
        SCOPED_TRACE(route.name);
        const std::vector<uint8_t> bytes = route.type == std::string("OpenType") ? ttc : Obfuscated(ttc);
        // The document names the Korean face: text draws with it, not with the first face.
        KcUAutoRefPtr<KcPlEmbeddedFont> font(
            KcPlMakeFont(route.type, bytes, L"Noto Sans CJK KR", kPartName));
        const KcUWideString name = font->GetSubFontName();
        ASSERT_FALSE(name.IsEmpty()) << font->GetRegistrationRefusal().Std();
        KcPlatformMemoryFace face{};
        ASSERT_TRUE(KcPlatformFindMemoryFont(name.GetString(), &face));
        EXPECT_NE(face.face_index, 0);
        // Every face was registered, each under a name of its own.
        for (uint32_t i = 0; i < faces; ++i) {
            if (static_cast<int32_t>(i) == face.face_index)
                continue;
            const KcUWideString other =
                KcUWideString::FromUTF8((name.ToUTF8() + "_" + std::to_string(i)).c_str());
            KcPlatformMemoryFace found{};
            EXPECT_TRUE(KcPlatformFindMemoryFont(other.GetString(), &found)) << i;
            EXPECT_EQ(found.face_index, static_cast<int32_t>(i));
        }
        if (route.type == std::string("OpenType"))
            Keep(face, name.ToUTF8());
    }
    CheckKept();
}

TEST_F(KcPlRealFontsTest, WebFontsRegisterThroughEveryRoute)
{
    const std::vector<Family> families = WebFamilies();
    if (families.empty())
        GTEST_SKIP() << "no web fonts fetched: scripts/fetch-webfonts.sh [--sample] puts them "
                        "in " << WebFontList();
    if (!HaveTool("mkeot"))
        GTEST_SKIP() << "mkeot (eot-utils) is missing: scripts/deps.sh installs it";
    for (const Family& family : families)
        for (const Route& route : kRoutes)
            LoadFamily(family, route);
    EXPECT_GT(m_loaded, 0u);
    CheckKept();
}
