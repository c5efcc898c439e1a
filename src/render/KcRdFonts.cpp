#include "kcplot_render/KcRdFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "KcRdText.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlFontStyle.h"
#include "kcplot/KcPlMemoryFonts.h"
#include "kcplot/KcPlTextLine.h"
#include "kcplot/KcPlTextStyle.h"

namespace {

// Glyphs laid out per line at most: bounds the work a document's string can ask for.
const size_t kMaxGlyphsPerLine = 1000000;
// Points a flattening may reach, as for figures.
const size_t kMaxFlatPoints = size_t(1) << 31;

const FT_Int32 kLoadFontUnits = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                                FT_LOAD_IGNORE_TRANSFORM;

// A thread's FreeType library, counted: the font library holds one reference and every open
// face another, so that a face cairo closes after the font library is gone still finds it.
// Faces are opened and closed under the mutex: cairo may close a face on another thread (its
// caches are process-wide) while the owning thread opens one.
struct KcRdFtLibrary {
    FT_Library library = nullptr;
    std::atomic<int> references{1};
    std::mutex faces;

    void Ref() { references.fetch_add(1); }
    void Unref()
    {
        if (references.fetch_sub(1) == 1) {
            if (library)
                FT_Done_FreeType(library);
            delete this;
        }
    }
};

// Asks for a font that has the character (none for 0).
bool AddCharacter(FcPattern* pattern, uint32_t character)
{
    if (!character)
        return true;
    FcCharSet* set = FcCharSetCreate();
    const bool added = set && FcCharSetAddChar(set, character) &&
                       FcPatternAddCharSet(pattern, FC_CHARSET, set);
    if (set)
        FcCharSetDestroy(set);
    return added;
}

// The weight fontconfig is asked for.
int FontconfigWeight(int weight)
{
    if (weight <= 0 || weight > 1000 || weight == 400)
        return FC_WEIGHT_REGULAR;
    if (weight == 700)
        return FC_WEIGHT_BOLD;
    const int mapped = FcWeightFromOpenType(weight);
    return mapped < 0 ? FC_WEIGHT_REGULAR : mapped;
}

bool IsFinite(double value)
{
    return std::isfinite(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Faces.

struct KcRdFace::Holder {
    KcRdFtLibrary* library = nullptr;
    FT_Face face = nullptr;
    std::vector<unsigned char> data; // the bytes of a memory face; empty for a file

    ~Holder()
    {
        if (face) {
            if (library) {
                std::lock_guard<std::mutex> lock(library->faces);
                FT_Done_Face(face);
            } else {
                FT_Done_Face(face);
            }
        }
        if (library)
            library->Unref();
    }
    // cairo's destroy callback of the face's user data.
    static void Destroy(void* holder) { delete static_cast<Holder*>(holder); }
};

namespace {

cairo_user_data_key_t s_holder_key;

} // namespace

KcRdFace::~KcRdFace()
{
    if (m_cairo_face)
        cairo_font_face_destroy(m_cairo_face); // the holder goes with cairo's last reference
    else
        delete m_holder;
}

cairo_font_face_t* KcRdFace::GetCairoFace()
{
    if (m_cairo_face || !m_holder || !m_holder->face)
        return m_cairo_face;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(
        m_holder->face, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    if (cairo_font_face_set_user_data(face, &s_holder_key, m_holder, &Holder::Destroy) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    m_cairo_face = face;
    return m_cairo_face;
}

int KcRdFace::GetUnitsPerEm() const
{
    return m_ft_face ? static_cast<FT_Face>(m_ft_face)->units_per_EM : 0;
}

int KcRdFace::GetAscender() const
{
    return m_ft_face ? static_cast<FT_Face>(m_ft_face)->ascender : 0;
}

int KcRdFace::GetDescender() const
{
    return m_ft_face ? static_cast<FT_Face>(m_ft_face)->descender : 0;
}

// ---------------------------------------------------------------------------------------------
// The font library.

struct KcRdFontLibrary::Impl {
    KcRdFtLibrary* library = nullptr;

    // A face copied from a memory font of the registry, known by that font.
    struct MemoryEntry {
        uint64_t serial; // of the registry's resource: never reused, unlike its address
        int32_t face_index;
        std::shared_ptr<KcRdFace> face;
        uint64_t content; // digest of the embedded font's data; 0 unknown
    };
    // A face opened from a system file.
    struct FileEntry {
        std::string file;
        int index;
        std::shared_ptr<KcRdFace> face;
    };
    std::vector<MemoryEntry> memory_faces;
    std::vector<FileEntry> file_faces;
    // fontconfig's answers, by family and weight asked.
    std::map<std::pair<std::u16string, int>, std::pair<std::string, int>> matches;
    // Fallback answers by character and weight (an empty file: none has it).
    std::map<std::pair<uint32_t, int>, std::pair<std::string, int>> fallbacks;

    // A face over the opened FreeType face; null (the face closed) when it is not scalable or
    // memory runs out.
    std::shared_ptr<KcRdFace> Wrap(KcRdFace::Holder* holder, const std::string& source);
    std::shared_ptr<KcRdFace> OpenMemory(const KcPlMemoryFace& font);
    std::shared_ptr<KcRdFace> OpenFile(const std::string& file, int index);
    // character 0: any font of the family; otherwise a font that has the character.
    bool Match(const std::u16string& family, int weight, std::string* file, int* index,
               uint32_t character = 0);
    std::shared_ptr<KcRdFace> FileFace(const std::string& file, int index);
};

std::shared_ptr<KcRdFace> KcRdFontLibrary::Impl::Wrap(KcRdFace::Holder* holder,
                                                      const std::string& source)
{
    FT_Face ft = holder->face;
    if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) {
        delete holder;
        return nullptr;
    }
    // Symbol fonts map their characters in the private-use area of a symbol charmap only.
    if (!ft->charmap)
        FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL);
    KcRdFace* face = new (std::nothrow) KcRdFace();
    if (!face) {
        delete holder;
        return nullptr;
    }
    face->m_holder = holder;
    face->m_ft_face = ft;
    face->m_source = source;
    std::shared_ptr<KcRdFace> shared(face); // deletes the face when it throws
    face->m_family = ft->family_name ? ft->family_name : "";
    face->m_style = ft->style_name ? ft->style_name : "";
    const char* postscript = FT_Get_Postscript_Name(ft);
    face->m_postscript_name = postscript ? postscript : "";
    return shared;
}

std::shared_ptr<KcRdFace> KcRdFontLibrary::Impl::OpenMemory(const KcPlMemoryFace& font)
{
    if (!font.data || font.size == 0)
        return nullptr;
    KcRdFace::Holder* holder = new (std::nothrow) KcRdFace::Holder();
    if (!holder)
        return nullptr;
    // The registry may remove its font while the face lives: the face reads its own copy.
    holder->data.assign(static_cast<const unsigned char*>(font.data),
                        static_cast<const unsigned char*>(font.data) + font.size);
    FT_Face ft = nullptr;
    std::unique_lock<std::mutex> lock(library->faces);
    const FT_Error opened =
        FT_New_Memory_Face(library->library, holder->data.data(),
                           static_cast<FT_Long>(holder->data.size()), font.face_index, &ft);
    lock.unlock();
    if (opened != 0) {
        delete holder;
        return nullptr;
    }
    holder->face = ft;
    holder->library = library;
    library->Ref();
    return Wrap(holder, "memory");
}

std::shared_ptr<KcRdFace> KcRdFontLibrary::Impl::OpenFile(const std::string& file, int index)
{
    KcRdFace::Holder* holder = new (std::nothrow) KcRdFace::Holder();
    if (!holder)
        return nullptr;
    FT_Face ft = nullptr;
    std::unique_lock<std::mutex> lock(library->faces);
    const FT_Error opened = FT_New_Face(library->library, file.c_str(), index, &ft);
    lock.unlock();
    if (opened != 0) {
        delete holder;
        return nullptr;
    }
    holder->face = ft;
    holder->library = library;
    library->Ref();
    return Wrap(holder, file);
}

bool KcRdFontLibrary::Impl::Match(const std::u16string& family, int weight, std::string* file,
                                  int* index, uint32_t character)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    const std::string name =
        family.empty() ? std::string("sans-serif") : KcUWideString(family.c_str()).ToUTF8();
    bool found = false;
    if (FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) &&
        FcPatternAddInteger(pattern, FC_WEIGHT, FontconfigWeight(weight)) &&
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue) && AddCharacter(pattern, character) &&
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* path = nullptr;
            int face_index = 0;
            FcCharSet* covered = nullptr;
            if (character && (FcPatternGetCharSet(match, FC_CHARSET, 0, &covered) !=
                                  FcResultMatch ||
                              !FcCharSetHasChar(covered, character))) {
                // The best match lacks it too: no installed font has it.
            } else if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
                if (FcPatternGetInteger(match, FC_INDEX, 0, &face_index) != FcResultMatch)
                    face_index = 0;
                *file = reinterpret_cast<const char*>(path);
                *index = face_index;
                found = true;
            }
            FcPatternDestroy(match);
        }
    }
    FcPatternDestroy(pattern);
    return found;
}

std::shared_ptr<KcRdFace> KcRdFontLibrary::Impl::FileFace(const std::string& file, int index)
{
    for (const FileEntry& entry : file_faces)
        if (entry.index == index && entry.file == file)
            return entry.face;
    std::shared_ptr<KcRdFace> face = OpenFile(file, index);
    if (face)
        file_faces.push_back({file, index, face});
    return face;
}

KcRdFontLibrary& KcRdFontLibrary::Get()
{
    // One per thread: FreeType faces may not be used from two threads at once, and cairo and
    // the layout use them while drawing. Each thread opens the faces it draws with.
    static thread_local KcRdFontLibrary library;
    return library;
}

KcRdFontLibrary::KcRdFontLibrary() : m_impl(new (std::nothrow) Impl())
{
    if (!m_impl)
        return;
    KcRdFtLibrary* library = new (std::nothrow) KcRdFtLibrary();
    if (!library)
        return;
    if (FT_Init_FreeType(&library->library) != 0) {
        library->library = nullptr;
        library->Unref();
        return;
    }
    m_impl->library = library;
}

KcRdFontLibrary::~KcRdFontLibrary()
{
    if (!m_impl)
        return;
    KcRdFtLibrary* library = m_impl->library;
    delete m_impl; // faces still held elsewhere keep the FreeType library alive
    m_impl = nullptr;
    if (library)
        library->Unref();
}

std::shared_ptr<KcRdFace> KcRdFontLibrary::Find(const KcUWideString& typeface, int weight,
                                                bool italic, uint64_t content)
{
    if (!m_impl || !m_impl->library)
        return nullptr;
    try {
        std::u16string name = typeface.Std();
        if (!name.empty() && name[0] == u'@')
            name.erase(0, 1);
        // Stop at an embedded terminator, as the system's lookups would.
        name.resize(std::char_traits<char16_t>::length(name.c_str()));

        KcPlMemoryFace font = {};
        std::shared_ptr<KcRdFace> memory;
        if (!name.empty() && KcPlFindMemoryFontStyle(name.c_str(), weight, italic, &font)) {
            for (const Impl::MemoryEntry& entry : m_impl->memory_faces)
                if (entry.serial == font.serial && entry.face_index == font.face_index)
                    return entry.face;
            // The same font, registered again for another document: its face serves.
            for (Impl::MemoryEntry& entry : m_impl->memory_faces)
                if (content != 0 && entry.content == content &&
                    entry.face_index == font.face_index) {
                    entry.serial = font.serial;
                    memory = entry.face;
                    break;
                }
            if (!memory) {
                memory = m_impl->OpenMemory(font);
                if (memory)
                    m_impl->memory_faces.push_back({font.serial, font.face_index, memory, content});
            }
        }
        // Faces of fonts the registry has removed since (their documents went) are closed
        // once nobody holds them: a host drawing document after document keeps no copies.
        m_impl->memory_faces.erase(
            std::remove_if(m_impl->memory_faces.begin(), m_impl->memory_faces.end(),
                           [](const Impl::MemoryEntry& entry) {
                               return entry.face.use_count() == 1 &&
                                      !KcPlMemoryFontIsLive(entry.serial);
                           }),
            m_impl->memory_faces.end());
        if (memory)
            return memory;

        if (weight <= 0 || weight > 1000)
            weight = 400;
        const std::pair<std::u16string, int> key(name, weight);
        auto known = m_impl->matches.find(key);
        if (known == m_impl->matches.end()) {
            std::string file;
            int index = 0;
            if (!m_impl->Match(name, weight, &file, &index))
                return nullptr;
            known = m_impl->matches.emplace(key, std::make_pair(file, index)).first;
        }
        return m_impl->FileFace(known->second.first, known->second.second);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<KcRdFace> KcRdFontLibrary::FindFallback(uint32_t character,
                                                        const KcUWideString& typeface, int weight)
{
    if (!m_impl || !m_impl->library || character == 0 || character > 0x10FFFF)
        return nullptr;
    if (weight <= 0 || weight > 1000)
        weight = 400;
    try {
        const std::pair<uint32_t, int> key(character, weight);
        auto known = m_impl->fallbacks.find(key);
        if (known == m_impl->fallbacks.end()) {
            std::string file;
            int index = 0;
            std::u16string name = typeface.Std();
            if (!name.empty() && name[0] == u'@')
                name.erase(0, 1);
            name.resize(std::char_traits<char16_t>::length(name.c_str()));
            if (!m_impl->Match(name, weight, &file, &index, character))
                file.clear();
            known = m_impl->fallbacks.emplace(key, std::make_pair(file, index)).first;
        }
        if (known->second.first.empty())
            return nullptr;
        return m_impl->FileFace(known->second.first, known->second.second);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void KcRdFontLibrary::Purge()
{
    if (!m_impl)
        return;
    m_impl->memory_faces.erase(std::remove_if(m_impl->memory_faces.begin(),
                                              m_impl->memory_faces.end(),
                                              [](const Impl::MemoryEntry& entry) {
                                                  return entry.face.use_count() == 1;
                                              }),
                               m_impl->memory_faces.end());
    m_impl->file_faces.erase(std::remove_if(m_impl->file_faces.begin(), m_impl->file_faces.end(),
                                            [](const Impl::FileEntry& entry) {
                                                return entry.face.use_count() == 1;
                                            }),
                             m_impl->file_faces.end());
}

void KcRdFontLibrary::ShutDownFontconfig()
{
    Purge();
    FcFini();
}

size_t KcRdFontLibrary::GetCachedFaceCount() const
{
    return m_impl ? m_impl->memory_faces.size() + m_impl->file_faces.size() : 0;
}

// ---------------------------------------------------------------------------------------------
// Layout.

namespace {

// The characters of the string, at most max of them; an unpaired surrogate becomes U+FFFD.
void DecodeUTF16(const KcUWideString& text, size_t max, std::vector<uint32_t>* out)
{
    const std::u16string& units = text.Std();
    for (size_t i = 0; i < units.size() && out->size() < max; ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out->push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out->push_back(0xFFFD);
        } else {
            out->push_back(unit);
        }
    }
}

FT_UInt GlyphIndex(FT_Face face, uint32_t character)
{
    FT_UInt index = FT_Get_Char_Index(face, character);
    if (index == 0 && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL &&
        character < 0x100)
        index = FT_Get_Char_Index(face, 0xF000 + character);
    return index;
}

// The face's box in ems, bottom and top; false when it has none to lay out against.
bool EmBox(const KcRdFace& face, double* bottom, double* top)
{
    const int units = face.GetUnitsPerEm();
    const int ascender = face.GetAscender();
    const int descender = face.GetDescender();
    if (units <= 0 || ascender <= descender)
        return false;
    *bottom = static_cast<double>(descender) / units;
    *top = static_cast<double>(ascender) / units;
    return true;
}

// Glyph advances in ems, loaded once per glyph.
class AdvanceCache {
public:
    explicit AdvanceCache(FT_Face face) : m_face(face) {}
    double Get(FT_UInt index)
    {
        auto known = m_advances.find(index);
        if (known != m_advances.end())
            return known->second;
        double advance = 0.0;
        if (FT_Load_Glyph(m_face, index, kLoadFontUnits) == 0)
            advance = static_cast<double>(m_face->glyph->advance.x) / m_face->units_per_EM;
        m_advances.emplace(index, advance);
        return advance;
    }

private:
    FT_Face m_face;
    std::unordered_map<FT_UInt, double> m_advances;
};

// Lays out one line into one run per face it uses (appended to runs); false when it gives no
// run.
bool LayoutLine(const KcPlTextLine& line, const KcPlTextStyle& style,
                const std::shared_ptr<KcRdFace>& face, AdvanceCache& advances, KcRdShaper& shaper,
                std::vector<KcRdTextRun>* runs)
{
    KcRdTextRun line_run;
    KcRdTextRun* run = &line_run;
    double em_bottom = 0.0;
    double em_top = 0.0;
    if (!EmBox(*face, &em_bottom, &em_top))
        return false;
    const double em_box = em_top - em_bottom;
    const double spacing = style.GetCharacterSpacing();
    const double rotation = style.GetRotation();
    const double x = (*line.GetPoint())[0];
    const double y = (*line.GetPoint())[1];
    if (!IsFinite(spacing) || !IsFinite(rotation) || !IsFinite(x) || !IsFinite(y))
        return false;

    // Where the box goes: its bottom-left corner, the baseline's direction and the box's up
    // direction, the box's height, and for a bounded line the length its advance must fill.
    double origin[2] = {x, y};
    double along[2] = {1.0, 0.0};
    double up[2] = {0.0, 1.0};
    double height = style.GetTextEmHeight();
    double length = 0.0;
    const bool bounded = line.GetIsBounded();
    if (bounded) {
        const double* c = *line.GetBounds();
        for (int i = 0; i < 8; ++i)
            if (!IsFinite(c[i]))
                return false;
        const double dx = c[2] - c[0];
        const double dy = c[3] - c[1];
        origin[0] = c[0];
        origin[1] = c[1];
        length = std::hypot(dx, dy);
        if (!(length > 0.0) || !IsFinite(length))
            return false;
        along[0] = dx / length;
        along[1] = dy / length;
        up[0] = -along[1];
        up[1] = along[0];
        // Corner 3 across the bottom edge; a quadrilateral given clockwise has it below.
        const double across = (c[6] - c[0]) * up[0] + (c[7] - c[1]) * up[1];
        height = std::fabs(across);
        if (across < 0.0) {
            origin[0] += across * up[0];
            origin[1] += across * up[1];
        }
    }
    if (!(height > 0.0) || !IsFinite(height))
        return false;
    const double scale = height / em_box; // representation units per em

    std::vector<uint32_t> characters;
    DecodeUTF16(line.GetString(), kMaxGlyphsPerLine, &characters);
    if (characters.empty())
        return false;

    FT_Face ft = static_cast<FT_Face>(face->GetFTFace());
    KcRdShapedLine shaped;
    // Which face each glyph is in (an index into shaped.faces).
    std::vector<size_t> glyph_faces;
    double pen = 0.0;
    double left = 0.0;
    double right = 0.0;
    if (shaper.Shape(characters, style.GetIsRightToLeft(), kMaxGlyphsPerLine, &shaped)) {
        run->glyphs.reserve(shaped.glyphs.size());
        glyph_faces.reserve(shaped.glyphs.size());
        for (const KcRdShapedGlyph& glyph : shaped.glyphs) {
            run->glyphs.push_back({glyph.index, pen + glyph.dx, glyph.dy});
            glyph_faces.push_back(glyph.face);
            // The spacing scales every advance: 1 sets the face's own spacing.
            pen += glyph.advance * spacing;
            left = std::min(left, pen);
            right = std::max(right, pen);
        }
    } else {
        // A face HarfBuzz cannot read: one glyph per character, the face's own advances.
        shaped.faces.assign(1, face);
        if (style.GetIsRightToLeft())
            std::reverse(characters.begin(), characters.end());
        run->glyphs.reserve(characters.size());
        for (uint32_t character : characters) {
            const FT_UInt index = GlyphIndex(ft, character);
            run->glyphs.push_back({index, pen, 0.0});
            glyph_faces.push_back(0);
            pen += advances.Get(index) * spacing;
            left = std::min(left, pen);
            right = std::max(right, pen);
        }
    }
    if (run->glyphs.empty())
        return false;
    if (!IsFinite(left) || !IsFinite(right))
        return false;
    run->box[0] = left;
    run->box[1] = em_bottom;
    run->box[2] = right;
    run->box[3] = em_top;

    // Glyph space to the line's place: x scaled along the baseline, y up the box.
    double scale_x = scale;
    double shift_x = 0.0; // glyph x that lands on the origin
    double shift_y = em_bottom; // glyph y that lands on the origin
    if (bounded) {
        if (right - left > 0.0)
            scale_x = length / (right - left);
        shift_x = left;
    } else {
        switch (style.GetHorizontalAlignment()) {
        case KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER:
            shift_x = (left + right) / 2.0;
            break;
        case KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_RIGHT:
            shift_x = right;
            break;
        default:
            shift_x = left;
            break;
        }
        switch (style.GetVerticalAlignment()) {
        case KT_PLOT_TEXT_VERTICAL_ALIGNMENT_MIDDLE:
            shift_y = (em_bottom + em_top) / 2.0;
            break;
        case KT_PLOT_TEXT_VERTICAL_ALIGNMENT_TOP:
            shift_y = em_top;
            break;
        case KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BASELINE:
            shift_y = 0.0;
            break;
        default:
            shift_y = em_bottom;
            break;
        }
    }
    const double local[6] = {
        along[0] * scale_x,
        along[1] * scale_x,
        up[0] * scale,
        up[1] * scale,
        origin[0] - along[0] * scale_x * shift_x - up[0] * scale * shift_y,
        origin[1] - along[1] * scale_x * shift_x - up[1] * scale * shift_y,
    };
    // Then the style's rotation about the origin, as the library's bounds take it.
    double c = 1.0;
    double s = 0.0;
    if (rotation != 0.0) {
        c = std::cos(rotation);
        s = std::sin(rotation);
    }
    for (int i = 0; i < 6; i += 2) {
        run->matrix[i] = c * local[i] - s * local[i + 1];
        run->matrix[i + 1] = s * local[i] + c * local[i + 1];
    }
    for (double value : run->matrix)
        if (!IsFinite(value))
            return false;
    // The outlines must map to finite points too: the box grown by the faces' glyph bounds.
    for (const std::shared_ptr<KcRdFace>& used : shaped.faces) {
        const FT_Face f = static_cast<FT_Face>(used->GetFTFace());
        const double units = f->units_per_EM;
        const double reach[4] = {left + std::min(0.0, f->bbox.xMin / units),
                                 std::min(em_bottom, f->bbox.yMin / units),
                                 right + std::max(0.0, f->bbox.xMax / units),
                                 std::max(em_top, f->bbox.yMax / units)};
        for (int corner = 0; corner < 4; ++corner) {
            const double gx = reach[corner & 1 ? 2 : 0];
            const double gy = reach[corner & 2 ? 3 : 1];
            const double* m = run->matrix;
            if (!IsFinite(m[0] * gx + m[2] * gy + m[4]) ||
                !IsFinite(m[1] * gx + m[3] * gy + m[5]))
                return false;
        }
    }
    // One run per stretch of glyphs in one face, all with the line's matrix and box.
    if (shaped.faces.size() == 1) {
        line_run.face = face;
        runs->push_back(std::move(line_run));
        return true;
    }
    for (size_t i = 0; i < line_run.glyphs.size();) {
        size_t j = i;
        while (j < line_run.glyphs.size() && glyph_faces[j] == glyph_faces[i])
            ++j;
        KcRdTextRun part;
        part.face = shaped.faces[glyph_faces[i]];
        part.glyphs.assign(line_run.glyphs.begin() + long(i), line_run.glyphs.begin() + long(j));
        std::copy(line_run.matrix, line_run.matrix + 6, part.matrix);
        std::copy(line_run.box, line_run.box + 4, part.box);
        runs->push_back(std::move(part));
        i = j;
    }
    return true;
}

} // namespace

bool KcRdLayoutText(const KcPlCoreShapeText* representation, std::vector<KcRdTextRun>* runs)
{
    if (!representation || !runs)
        return false;
    const KcURefPtrVector<KcPlTextLine>* lines = representation->GetRepresentation();
    const KcPlAppearance* appearance = representation->GetAppearance();
    if (!lines || lines->Size() == 0 || !appearance ||
        appearance->GetAppearanceType() != KcPlAppearance::TEXT_APPEARANCE)
        return false;
    const KcPlTextAppearance* text = static_cast<const KcPlTextAppearance*>(appearance);
    const KcPlTextStyle* style = text->GetTextStyle();
    if (!style)
        return false;
    const KcPlFontStyle* font = text->GetFontStyle();
    const KcUWideString typeface = font ? font->GetTypeface() : KcUWideString();
    int weight = font ? static_cast<int>(font->GetWeight()) : 400;
    bool italic = false;
    // An embedded font draws in the face of its own style, whatever the font style says: the
    // styles of a family loaded under their own names share one face name.
    uint64_t content = 0;
    if (font && font->GetEmbeddedFont()) {
        font->GetEmbeddedFont()->GetEmbeddedStyle(&weight, &italic);
        if (!font->GetEmbeddedFont()->PeekSubFontName().IsEmpty())
            content = font->GetEmbeddedFont()->GetDataDigest();
    }
    std::shared_ptr<KcRdFace> face =
        KcRdFontLibrary::Get().Find(typeface, weight, italic, content);
    if (!face)
        return false;
    try {
        AdvanceCache advances(static_cast<FT_Face>(face->GetFTFace()));
        KcRdShaper shaper(face, typeface, weight);
        std::vector<KcRdTextRun> laid_out;
        for (int i = 0; i < lines->Size(); ++i) {
            const KcPlTextLine* line = lines->ItemAt(i);
            if (!line)
                continue;
            std::vector<KcRdTextRun> line_runs;
            if (LayoutLine(*line, *style, face, advances, shaper, &line_runs))
                for (KcRdTextRun& run : line_runs)
                    laid_out.push_back(std::move(run));
        }
        runs->reserve(runs->size() + laid_out.size());
        for (KcRdTextRun& run : laid_out)
            runs->push_back(std::move(run));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Glyph outlines.

namespace {

// One glyph's outline flattened, in font units: contours as runs of points.
struct FlatGlyph {
    std::vector<KcRdPoint> points;
    std::vector<std::pair<uint32_t, uint32_t>> contours; // first, count
};

struct Decomposer {
    FlatGlyph* glyph;
    unsigned int segments;
    KcRdPoint current;
    size_t contour_start;
    bool open = false;

    void Close()
    {
        if (!open)
            return;
        open = false;
        size_t count = glyph->points.size() - contour_start;
        // The outline closes each contour with a line back to its start.
        if (count > 1) {
            const KcRdPoint& first = glyph->points[contour_start];
            const KcRdPoint& last = glyph->points.back();
            if (first.x == last.x && first.y == last.y) {
                glyph->points.pop_back();
                --count;
            }
        }
        if (count < 3) {
            glyph->points.resize(contour_start);
            return;
        }
        glyph->contours.emplace_back(static_cast<uint32_t>(contour_start),
                                     static_cast<uint32_t>(count));
    }
    void Add(double x, double y)
    {
        glyph->points.push_back({x, y});
        current = {x, y};
    }
};

int MoveTo(const FT_Vector* to, void* user)
{
    Decomposer* d = static_cast<Decomposer*>(user);
    d->Close();
    d->contour_start = d->glyph->points.size();
    d->open = true;
    d->Add(static_cast<double>(to->x), static_cast<double>(to->y));
    return 0;
}

int LineTo(const FT_Vector* to, void* user)
{
    Decomposer* d = static_cast<Decomposer*>(user);
    d->Add(static_cast<double>(to->x), static_cast<double>(to->y));
    return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    Decomposer* d = static_cast<Decomposer*>(user);
    const KcRdPoint p0 = d->current;
    const double cx = static_cast<double>(control->x);
    const double cy = static_cast<double>(control->y);
    const double x1 = static_cast<double>(to->x);
    const double y1 = static_cast<double>(to->y);
    for (unsigned int i = 1; i <= d->segments; ++i) {
        const double t = static_cast<double>(i) / d->segments;
        const double u = 1.0 - t;
        d->Add(u * u * p0.x + 2.0 * u * t * cx + t * t * x1,
               u * u * p0.y + 2.0 * u * t * cy + t * t * y1);
    }
    return 0;
}

int CubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to,
            void* user)
{
    Decomposer* d = static_cast<Decomposer*>(user);
    const KcRdPoint p0 = d->current;
    const double ax = static_cast<double>(control1->x);
    const double ay = static_cast<double>(control1->y);
    const double bx = static_cast<double>(control2->x);
    const double by = static_cast<double>(control2->y);
    const double x1 = static_cast<double>(to->x);
    const double y1 = static_cast<double>(to->y);
    for (unsigned int i = 1; i <= d->segments; ++i) {
        const double t = static_cast<double>(i) / d->segments;
        const double u = 1.0 - t;
        d->Add(u * u * u * p0.x + 3.0 * u * u * t * ax + 3.0 * u * t * t * bx + t * t * t * x1,
               u * u * u * p0.y + 3.0 * u * u * t * ay + 3.0 * u * t * t * by + t * t * t * y1);
    }
    return 0;
}

// The glyph's outline flattened; empty when it has none or cannot be loaded.
void FlattenGlyph(FT_Face face, FT_UInt index, unsigned int segments, FlatGlyph* glyph)
{
    if (FT_Load_Glyph(face, index, kLoadFontUnits) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    static const FT_Outline_Funcs funcs = {&MoveTo, &LineTo, &ConicTo, &CubicTo, 0, 0};
    Decomposer decomposer{glyph, segments, {0.0, 0.0}, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &decomposer) != 0) {
        glyph->points.clear();
        glyph->contours.clear();
        return;
    }
    decomposer.Close();
}

} // namespace

namespace {

// Appends the run's outlines; false when a point would not be finite or the points would
// pass the limit (what was appended is then the caller's to take back).
bool AppendOutlines(const KcRdTextRun& run, unsigned int segments, KcRdFlatFigures* out)
{
    FT_Face face = static_cast<FT_Face>(run.face->GetFTFace());
    const double units = static_cast<double>(run.face->GetUnitsPerEm());
    const double* m = run.matrix;
    std::unordered_map<FT_UInt, FlatGlyph> outlines;
    for (const KcRdGlyph& placed : run.glyphs) {
        auto known = outlines.find(placed.index);
        if (known == outlines.end()) {
            known = outlines.emplace(placed.index, FlatGlyph()).first;
            FlattenGlyph(face, placed.index, segments, &known->second);
        }
        const FlatGlyph& glyph = known->second;
        if (out->points.size() + glyph.points.size() > kMaxFlatPoints)
            return false;
        for (const auto& contour : glyph.contours) {
            out->fill_runs.push_back(
                {static_cast<uint32_t>(out->points.size()), contour.second, true});
            for (uint32_t i = 0; i < contour.second; ++i) {
                const KcRdPoint& p = glyph.points[contour.first + i];
                const double gx = placed.x + p.x / units;
                const double gy = placed.y + p.y / units;
                const KcRdPoint mapped = {m[0] * gx + m[2] * gy + m[4],
                                          m[1] * gx + m[3] * gy + m[5]};
                if (!IsFinite(mapped.x) || !IsFinite(mapped.y))
                    return false;
                out->points.push_back(mapped);
            }
        }
    }
    return true;
}

} // namespace

bool KcRdFlattenGlyphs(const KcRdTextRun& run, unsigned int lod, KcRdFlatFigures* out)
{
    if (!out || !run.face || !run.face->GetFTFace() || run.face->GetUnitsPerEm() <= 0)
        return false;
    const unsigned int segments = std::max(1u, KcRdSegmentsPerCurve(lod));
    const size_t points_before = out->points.size();
    const size_t colors_before = out->colors.size();
    const size_t runs_before = out->fill_runs.size();
    const size_t figures_before = out->fill_figure_end.size();
    const bool colored = !out->colors.empty();
    bool appended = false;
    try {
        appended = AppendOutlines(run, segments, out);
        if (appended) {
            if (colored)
                out->colors.resize(out->points.size(), KcRdColor{0.0f, 0.0f, 0.0f, 1.0f});
            out->fill_figure_end.push_back(static_cast<uint32_t>(out->fill_runs.size()));
        }
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    if (!appended) {
        out->points.resize(points_before);
        out->colors.resize(colors_before);
        out->fill_runs.resize(runs_before);
        out->fill_figure_end.resize(figures_before);
    }
    return appended;
}

namespace {

// The run's glyphs as a path (show false) or drawn with the context's source (show true).
bool DrawGlyphs(cairo_t* cr, const KcRdTextRun& run, bool show)
{
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS || !run.face)
        return false;
    for (double value : run.matrix)
        if (!IsFinite(value))
            return false;
    const double* m = run.matrix;
    const double determinant = m[0] * m[3] - m[1] * m[2];
    if (determinant == 0.0 || !IsFinite(determinant))
        return false;
    cairo_font_face_t* font_face = run.face->GetCairoFace();
    if (!font_face)
        return false;

    cairo_matrix_t run_matrix;
    cairo_matrix_init(&run_matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_t combined;
    cairo_matrix_multiply(&combined, &run_matrix, &ctm); // the run first, then the context's
    // Glyph space has y up, cairo's font space y down: the font matrix flips it back, so that
    // one em of the font is one unit of glyph space.
    cairo_matrix_t font_matrix;
    cairo_matrix_init_scale(&font_matrix, 1.0, -1.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // Made first, so that a transform cairo cannot make a font for leaves the context intact.
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(font_face, &font_matrix, &combined,
                                                           options);
    const bool usable = cairo_font_options_status(options) == CAIRO_STATUS_SUCCESS &&
                        cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS;
    cairo_scaled_font_destroy(scaled);
    if (!usable) {
        cairo_font_options_destroy(options);
        return false;
    }

    std::vector<cairo_glyph_t> glyphs;
    try {
        glyphs.resize(run.glyphs.size());
    } catch (const std::bad_alloc&) {
        cairo_font_options_destroy(options);
        return false;
    }
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
        glyphs[i].index = run.glyphs[i].index;
        glyphs[i].x = run.glyphs[i].x;
        glyphs[i].y = run.glyphs[i].y;
    }
    cairo_save(cr);
    cairo_transform(cr, &run_matrix);
    cairo_set_font_face(cr, font_face);
    cairo_set_font_matrix(cr, &font_matrix);
    cairo_set_font_options(cr, options);
    if (!glyphs.empty() && show)
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    else if (!glyphs.empty())
        cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    cairo_restore(cr);
    cairo_font_options_destroy(options);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

} // namespace

bool KcRdAppendGlyphPath(cairo_t* cr, const KcRdTextRun& run)
{
    return DrawGlyphs(cr, run, false);
}

bool KcRdShowGlyphs(cairo_t* cr, const KcRdTextRun& run)
{
    return DrawGlyphs(cr, run, true);
}
