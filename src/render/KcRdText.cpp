#include "KcRdText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

bool HasScript(hb_script_t script)
{
    return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED &&
           script != HB_SCRIPT_UNKNOWN && script != HB_SCRIPT_INVALID;
}

bool IsMark(hb_unicode_general_category_t category)
{
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Joiners, variation selectors and the like: shaped with their neighbours, never looked up.
bool IsFormat(hb_unicode_general_category_t category, uint32_t c)
{
    return category == HB_UNICODE_GENERAL_CATEGORY_FORMAT ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// One character's place in the line before shaping.
struct Slot {
    hb_script_t script;
    bool rtl;
    size_t face;
};

// A stretch of characters shaped together, and its embedding level.
struct Item {
    size_t start, length;
    hb_script_t script;
    bool rtl;
    size_t face;
    int level;
};

} // namespace

struct KcRdShaper::Impl {
    std::shared_ptr<KcRdFace> face;
    KcUWideString typeface;
    int weight;
    // HarfBuzz fonts of the faces met, in font units.
    std::vector<std::pair<std::shared_ptr<KcRdFace>, hb_font_t*>> fonts;
    hb_buffer_t* buffer = nullptr;

    ~Impl()
    {
        for (auto& font : fonts)
            hb_font_destroy(font.second);
        hb_buffer_destroy(buffer);
    }

    // The HarfBuzz font of the face; null when the face has no OpenType glyphs for HarfBuzz.
    hb_font_t* FontOf(const std::shared_ptr<KcRdFace>& of)
    {
        for (auto& font : fonts)
            if (font.first == of)
                return font.second;
        // HarfBuzz reads the face's tables through FreeType and scales nothing: positions come
        // in font units, whatever size cairo sets on the face.
        hb_face_t* hb_face = hb_ft_face_create_referenced(static_cast<FT_Face>(of->GetFTFace()));
        hb_font_t* font = nullptr;
        if (hb_face_get_glyph_count(hb_face) > 0) {
            font = hb_font_create(hb_face);
            hb_ot_font_set_funcs(font);
            const int units = of->GetUnitsPerEm();
            hb_font_set_scale(font, units, units);
        }
        hb_face_destroy(hb_face);
        try {
            fonts.emplace_back(of, font);
        } catch (...) {
            hb_font_destroy(font);
            throw;
        }
        return font;
    }
};

KcRdShaper::KcRdShaper(std::shared_ptr<KcRdFace> face, const KcUWideString& typeface, int weight)
    : m_impl(new Impl())
{
    m_impl->face = std::move(face);
    m_impl->typeface = typeface;
    m_impl->weight = weight;
}

KcRdShaper::~KcRdShaper() {}

bool KcRdShaper::Shape(const std::vector<uint32_t>& characters, bool right_to_left,
                       size_t max_glyphs, KcRdShapedLine* line)
{
    Impl& impl = *m_impl;
    line->faces.clear();
    line->glyphs.clear();
    if (!impl.face || !impl.FontOf(impl.face))
        return false;
    line->faces.push_back(impl.face);
    if (characters.empty())
        return true;
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    FT_Face primary = static_cast<FT_Face>(impl.face->GetFTFace());
    const size_t n = characters.size();

    // What each character says of its direction.
    enum Kind { LEFT, RIGHT, DIGIT, MARK, NEUTRAL };
    std::vector<Kind> kinds(n);
    std::vector<hb_script_t> scripts(n);
    bool line_rtl = right_to_left;
    bool found_strong = right_to_left;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = characters[i];
        const hb_script_t script = hb_unicode_script(unicode, c);
        const hb_unicode_general_category_t category = hb_unicode_general_category(unicode, c);
        scripts[i] = script;
        if (IsMark(category) || script == HB_SCRIPT_INHERITED)
            kinds[i] = i > 0 ? MARK : NEUTRAL;
        else if (category == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER)
            kinds[i] = DIGIT;
        else if (HasScript(script))
            kinds[i] = hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL ? RIGHT
                                                                                    : LEFT;
        else
            kinds[i] = NEUTRAL;
        if (!found_strong && (kinds[i] == LEFT || kinds[i] == RIGHT)) {
            found_strong = true;
            line_rtl = kinds[i] == RIGHT;
        }
    }

    // Directions, scripts and levels. Marks take the character before them; digits run left to
    // right, one level above right-to-left text after it; a stretch of neutrals takes the
    // direction on both its sides when they agree, else the line's (digits count as right to
    // left there, the line's ends as the line's direction), and the script of the strong
    // character on its side of that direction.
    std::vector<Slot> slots(n);
    std::vector<int> levels(n);
    hb_script_t last_script = HB_SCRIPT_COMMON;
    bool last_rtl = line_rtl; // the direction of the last strong character, or the line's
    for (size_t i = 0; i < n;) {
        const Kind kind = kinds[i];
        if (kind == LEFT || kind == RIGHT) {
            slots[i] = {scripts[i], kind == RIGHT, 0};
            levels[i] = kind == RIGHT ? 1 : line_rtl ? 2 : 0;
            last_script = scripts[i];
            last_rtl = kind == RIGHT;
            ++i;
        } else if (kind == DIGIT) {
            slots[i] = {last_script, false, 0};
            levels[i] = line_rtl || last_rtl ? 2 : 0;
            ++i;
        } else if (kind == MARK) {
            slots[i] = slots[i - 1];
            levels[i] = levels[i - 1];
            ++i;
        } else {
            size_t j = i;
            while (j < n && kinds[j] == NEUTRAL)
                ++j;
            const bool before = i == 0 ? line_rtl : kinds[i - 1] == DIGIT || slots[i - 1].rtl;
            bool after = line_rtl;
            hb_script_t next_script = last_script;
            for (size_t k = j; k < n; ++k)
                if (kinds[k] != MARK) {
                    after = kinds[k] == RIGHT || kinds[k] == DIGIT;
                    if (kinds[k] != DIGIT)
                        next_script = scripts[k];
                    break;
                }
            const bool rtl = before == after ? before : line_rtl;
            const hb_script_t script =
                i > 0 && rtl == last_rtl ? last_script : j < n ? next_script : last_script;
            const int level = rtl ? 1 : line_rtl ? 2 : 0;
            for (size_t k = i; k < j; ++k) {
                slots[k] = {script, rtl, 0};
                levels[k] = level;
            }
            i = j;
        }
    }

    // Faces: the line's own where it has the glyph, else a fallback face; marks and format
    // characters stay with the character before them.
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = characters[i];
        const hb_unicode_general_category_t category = hb_unicode_general_category(unicode, c);
        slots[i].face = 0;
        if (i > 0 && (IsMark(category) || IsFormat(category, c))) {
            slots[i].face = slots[i - 1].face;
            continue;
        }
        if (FT_Get_Char_Index(primary, c) != 0 || c < 0x20 ||
            category == HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR ||
            category == HB_UNICODE_GENERAL_CATEGORY_CONTROL || IsFormat(category, c))
            continue;
        // Symbol fonts map characters into the private-use area.
        if (primary->charmap && primary->charmap->encoding == FT_ENCODING_MS_SYMBOL)
            continue;
        std::shared_ptr<KcRdFace> fallback =
            KcRdFontLibrary::Get().FindFallback(c, impl.typeface, impl.weight);
        if (!fallback || fallback == impl.face || !impl.FontOf(fallback))
            continue;
        size_t index = 0;
        while (index < line->faces.size() && line->faces[index] != fallback)
            ++index;
        if (index == line->faces.size())
            line->faces.push_back(fallback);
        slots[i].face = index;
    }

    // Items, and their levels.
    std::vector<Item> items;
    for (size_t i = 0; i < n; ++i) {
        const Slot& slot = slots[i];
        if (!items.empty() && items.back().script == slot.script && items.back().rtl == slot.rtl &&
            items.back().face == slot.face && items.back().level == levels[i]) {
            ++items.back().length;
            continue;
        }
        items.push_back({i, 1, slot.script, slot.rtl, slot.face, levels[i]});
    }
    // From the highest level down to 1, every maximal sequence at that level or above is
    // reversed.
    int highest = 0;
    for (const Item& item : items)
        highest = std::max(highest, item.level);
    for (int level = highest; level >= 1; --level) {
        for (size_t i = 0; i < items.size();) {
            if (items[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < items.size() && items[j].level >= level)
                ++j;
            std::reverse(items.begin() + long(i), items.begin() + long(j));
            i = j;
        }
    }

    // Shaping, item by item in visual order; HarfBuzz gives a right-to-left item's glyphs in
    // visual order already.
    if (!impl.buffer) {
        impl.buffer = hb_buffer_create();
        if (!hb_buffer_allocation_successful(impl.buffer))
            throw std::bad_alloc();
    }
    hb_buffer_t* buffer = impl.buffer;
    size_t kept = 0;
    for (const Item& item : items) {
        hb_font_t* font = impl.FontOf(line->faces[item.face]);
        const double units = line->faces[item.face]->GetUnitsPerEm();
        hb_buffer_clear_contents(buffer);
        // The whole line as context, so that letters join across a change of face.
        hb_buffer_add_codepoints(buffer, characters.data(), int(n), unsigned(item.start),
                                 int(item.length));
        hb_buffer_set_direction(buffer, item.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, item.script);
        hb_buffer_set_language(buffer, hb_language_get_default());
        hb_shape(font, buffer, nullptr, 0);
        if (!hb_buffer_allocation_successful(buffer))
            throw std::bad_alloc();
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count && kept < max_glyphs; ++g, ++kept)
            line->glyphs.push_back({item.face, info[g].codepoint,
                                    position[g].x_advance / units, position[g].x_offset / units,
                                    position[g].y_offset / units});
    }
    return true;
}
