// Memory fonts on FreeType, library binding with dlopen. Font data comes from documents:
// FreeType validates it, and nothing here reads the data itself.
#include "KcPlatformFonts.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

// A face name holds 31 characters and a terminator.
constexpr size_t kMaxFaceNameLength = 31;
// Bounds the work a hostile collection header can ask for.
constexpr FT_Long kMaxFacesPerResource = 256;
constexpr FT_UShort kLanguageUsEnglish = 0x0409;

struct KcPlatformFace {
    std::u16string name;     // family
    std::u16string style;    // subfamily
    std::u16string full;     // full name
    int32_t index;
    int32_t weight;
    bool italic;
};

struct KcPlatformResource {
    ~KcPlatformResource() { std::free(data); }
    unsigned char* data = nullptr;
    uint32_t size = 0;
    uint64_t serial = 0;
    std::vector<KcPlatformFace> faces;
};

// Process-wide state. Held through pointers that are never freed, so that fonts removed late
// in process exit still find their table.
struct KcPlatformState {
    std::mutex mutex;
    std::vector<std::unique_ptr<KcPlatformResource>> resources; // in the order added
    std::map<void*, int> modules;                               // dlopen handle, loads
    std::set<std::string> hidden_procs;
    std::string t2embed_path;
    bool t2embed_path_set = false;
    uint64_t next_serial = 1;
};

KcPlatformState& State()
{
    static KcPlatformState* state = new KcPlatformState();
    return *state;
}

char16_t FoldAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

std::u16string FaceName(const char16_t* text)
{
    std::u16string name;
    for (size_t i = 0; text && text[i] && i < kMaxFaceNameLength; ++i)
        name.push_back(text[i]);
    return name;
}

bool SameFaceName(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// The face's Windows name of the ID (platform 3, a UTF-16BE encoding), US English
// preferred, else the first; empty when there is none.
std::u16string WindowsName(FT_Face face, FT_UShort name_id)
{
    std::u16string chosen;
    bool chosen_is_us_english = false;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count && !chosen_is_us_english; ++i) {
        FT_SfntName record;
        if (FT_Get_Sfnt_Name(face, i, &record) != 0)
            continue;
        if (record.platform_id != TT_PLATFORM_MICROSOFT || record.name_id != name_id)
            continue;
        if (record.encoding_id != TT_MS_ID_SYMBOL_CS && record.encoding_id != TT_MS_ID_UNICODE_CS &&
            record.encoding_id != TT_MS_ID_UCS_4)
            continue;
        if (!chosen.empty() && record.language_id != kLanguageUsEnglish)
            continue;
        std::u16string name;
        for (FT_UInt at = 0; at + 1 < record.string_len && name.size() < kMaxFaceNameLength;
             at += 2)
            name.push_back(static_cast<char16_t>(record.string[at] << 8 | record.string[at + 1]));
        if (name.empty())
            continue;
        chosen = name;
        chosen_is_us_english = record.language_id == kLanguageUsEnglish;
    }
    return chosen;
}

// Opens every face of the data and names it; false when any face fails.
bool ReadFaces(KcPlatformResource* resource)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    bool ok = true;
    FT_Long face_count = 1;
    for (FT_Long index = 0; ok && index < face_count; ++index) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, resource->data, static_cast<FT_Long>(resource->size),
                               index, &face) != 0) {
            ok = false;
            break;
        }
        if (index == 0)
            face_count = face->num_faces;
        const std::u16string name = WindowsName(face, TT_NAME_ID_FONT_FAMILY);
        const std::u16string style = WindowsName(face, TT_NAME_ID_FONT_SUBFAMILY);
        const std::u16string full = WindowsName(face, TT_NAME_ID_FULL_NAME);
        int32_t weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
            weight = os2->usWeightClass;
        const bool italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        FT_Done_Face(face);
        if (face_count < 1 || face_count > kMaxFacesPerResource || name.empty())
            ok = false;
        else
            resource->faces.push_back(KcPlatformFace{name, style, full,
                                                     static_cast<int32_t>(index), weight, italic});
    }
    FT_Done_FreeType(library);
    return ok;
}

bool IsT2EmbedName(const char* name)
{
    static const char kName[] = "t2embed.dll";
    for (size_t i = 0; i < sizeof kName; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

std::string DefaultT2EmbedPath()
{
    const char* from_environment = std::getenv("KCPLOT_T2EMBED_PATH");
    if (from_environment && *from_environment)
        return from_environment;
    // Beside the binary these services are linked into (the shared library, or a program
    // linked with them statically).
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&KcPlatformMemoryFontCount), &info) == 0 ||
        !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "libkct2embed.so";
}

const KcPlatformFontServices kServices = {
    sizeof(KcPlatformFontServices),
    &AddFontMemResourceEx,
    &RemoveFontMemResourceEx,
    &KcPlatformFindMemoryFont,
    &KcPlatformHasMemoryFontStyle,
};

void Describe(const KcPlatformResource& resource, const KcPlatformFace& candidate,
              KcPlatformMemoryFace* face)
{
    if (!face)
        return;
    face->resource = const_cast<KcPlatformResource*>(&resource);
    face->data = resource.data;
    face->size = resource.size;
    face->face_index = candidate.index;
    face->serial = resource.serial;
    face->weight = candidate.weight;
    face->italic = candidate.italic;
}

bool IsRegularStyle(const std::u16string& style)
{
    return style.empty() || SameFaceName(style, u"Regular") || SameFaceName(style, u"Normal") ||
           SameFaceName(style, u"Book") || SameFaceName(style, u"Roman");
}

} // namespace

HANDLE AddFontMemResourceEx(PVOID font, DWORD size, PVOID reserved, DWORD* font_count)
{
    if (font_count)
        *font_count = 0;
    if (!font || size == 0 || reserved || !font_count)
        return nullptr;
    std::unique_ptr<KcPlatformResource> resource(new (std::nothrow) KcPlatformResource());
    if (!resource)
        return nullptr;
    resource->data = static_cast<unsigned char*>(std::malloc(size));
    if (!resource->data)
        return nullptr;
    std::memcpy(resource->data, font, size);
    resource->size = size;
    try {
        if (!ReadFaces(resource.get()))
            return nullptr;
        KcPlatformState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        *font_count = static_cast<DWORD>(resource->faces.size());
        resource->serial = state.next_serial++;
        state.resources.push_back(std::move(resource));
        return state.resources.back().get();
    } catch (const std::bad_alloc&) {
        *font_count = 0;
        return nullptr;
    }
}

BOOL RemoveFontMemResourceEx(HANDLE handle)
{
    KcPlatformState& state = State();
    std::unique_ptr<KcPlatformResource> removed;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto it = state.resources.begin(); it != state.resources.end(); ++it) {
        if (it->get() == handle) {
            removed = std::move(*it);
            state.resources.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

bool KcPlatformFindMemoryFont(const char16_t* face_name, KcPlatformMemoryFace* face)
{
    if (!face_name)
        return false;
    const std::u16string name = FaceName(face_name);
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& resource : state.resources) {
        for (const KcPlatformFace& candidate : resource->faces) {
            if (!SameFaceName(candidate.name, name))
                continue;
            Describe(*resource, candidate, face);
            return true;
        }
    }
    return false;
}

bool KcPlatformFindMemoryFontStyle(const char16_t* face_name, int weight, bool italic,
                                   KcPlatformMemoryFace* face)
{
    if (!face_name)
        return false;
    const std::u16string name = FaceName(face_name);
    if (weight < 1 || weight > 1000)
        weight = 400;
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const KcPlatformResource* best_resource = nullptr;
    const KcPlatformFace* best = nullptr;
    // Lower is better: a slant that differs from the asked one first, then the weight's
    // distance, with ties broken toward the side of the asked weight.
    auto score = [weight, italic](const KcPlatformFace& candidate) {
        const int distance = candidate.weight > weight ? candidate.weight - weight
                                                       : weight - candidate.weight;
        const bool wrong_side = weight > 400 ? candidate.weight < weight : candidate.weight > weight;
        return (candidate.italic != italic ? 1 << 20 : 0) + 2 * distance + (wrong_side ? 1 : 0);
    };
    for (const auto& resource : state.resources) {
        for (const KcPlatformFace& candidate : resource->faces) {
            if (!SameFaceName(candidate.name, name))
                continue;
            if (!best || score(candidate) < score(*best)) {
                best = &candidate;
                best_resource = resource.get();
            }
        }
    }
    // No family of that name: a face's full name ("Family Bold") names that face.
    for (size_t r = 0; !best && r < state.resources.size(); ++r)
        for (const KcPlatformFace& candidate : state.resources[r]->faces)
            if (!best && !candidate.full.empty() &&
                SameFaceName(FaceName(candidate.full.c_str()), name)) {
                best = &candidate;
                best_resource = state.resources[r].get();
            }
    if (!best)
        return false;
    Describe(*best_resource, *best, face);
    return true;
}

bool KcPlatformHasMemoryFontStyle(const char16_t* family, const char16_t* style)
{
    if (!family)
        return false;
    const std::u16string name = FaceName(family);
    std::u16string wanted;
    for (size_t i = 0; style && style[i]; ++i)
        wanted.push_back(style[i]);
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& resource : state.resources)
        for (const KcPlatformFace& candidate : resource->faces)
            if (SameFaceName(candidate.name, name) &&
                (SameFaceName(candidate.style, wanted) ||
                 (IsRegularStyle(candidate.style) && IsRegularStyle(wanted))))
                return true;
    return false;
}

bool KcPlatformMemoryFontIsLive(uint64_t serial)
{
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& resource : state.resources)
        if (resource->serial == serial)
            return true;
    return false;
}

size_t KcPlatformMemoryFontCount()
{
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.resources.size();
}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name || !IsT2EmbedName(name))
        return nullptr;
    KcPlatformState& state = State();
    std::string path;
    bool path_set = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        path_set = state.t2embed_path_set;
        path = state.t2embed_path;
    }
    if (!path_set)
        path = DefaultT2EmbedPath();
    if (path.empty())
        return nullptr;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    // The module adds its fonts to this binary's table.
    if (void* attach = dlsym(module, "KcT2EmbedAttach"))
        reinterpret_cast<KcT2EmbedAttachProc>(attach)(&kServices);
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.modules[module];
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name)
        return nullptr;
    KcPlatformState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.modules.count(module) == 0 || state.hidden_procs.count(name) != 0)
            return nullptr;
    }
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module)
{
    KcPlatformState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.modules.find(module);
        if (it == state.modules.end())
            return FALSE;
        if (--it->second == 0)
            state.modules.erase(it);
    }
    return dlclose(module) == 0 ? TRUE : FALSE;
}

BOOL DisableThreadLibraryCalls(HMODULE module)
{
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.modules.count(module) != 0 ? TRUE : FALSE;
}

LONG InterlockedIncrement(LONG volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

void KcPlatformSetT2EmbedPath(const char* path)
{
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.t2embed_path_set = path != nullptr;
    state.t2embed_path = path ? path : "";
}

void KcPlatformHideProcName(const char* name)
{
    KcPlatformState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (name)
        state.hidden_procs.insert(name);
    else
        state.hidden_procs.clear();
}
#endif
