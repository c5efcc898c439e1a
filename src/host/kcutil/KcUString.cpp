#include "kcutil/KcUString.h"

#include <cstdint>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

inline bool IsLowSurrogate(uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

void AppendCodePoint(std::u16string& out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(kReplacement);
    } else if (cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendUTF8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

KcUWideString::KcUWideString(const wchar_t* text)
{
    if (!text)
        return;
    if constexpr (sizeof(wchar_t) == 2) {
        // Already UTF-16 (Windows).
        for (; *text; ++text)
            m_text.push_back(static_cast<char16_t>(*text));
    } else {
        for (; *text; ++text)
            AppendCodePoint(m_text, static_cast<uint32_t>(*text));
    }
}

// Malformed input is replaced per maximal ill-formed subsequence, one U+FFFD each, the way
// browsers and ICU do it.
KcUWideString KcUWideString::FromUTF8(const char* text)
{
    KcUWideString result;
    if (!text)
        return result;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            result.m_text.push_back(static_cast<char16_t>(lead));
            continue;
        }
        int needed;
        uint32_t cp;
        unsigned low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            result.m_text.push_back(kReplacement);
            continue;
        }
        bool ok = true;
        for (int i = 0; i < needed; ++i) {
            const unsigned byte = *p;
            if (byte < low || byte > high) {
                ok = false; // the offending byte starts the next sequence
                break;
            }
            cp = (cp << 6) | (byte & 0x3F);
            ++p;
            low = 0x80;
            high = 0xBF;
        }
        if (ok)
            AppendCodePoint(result.m_text, cp);
        else
            result.m_text.push_back(kReplacement);
    }
    return result;
}

size_t KcUWideString::ExtractAsciiString(char* buffer, size_t buffer_size) const
{
    if (!buffer || buffer_size == 0)
        return 0;
    const size_t count = m_text.size() < buffer_size - 1 ? m_text.size() : buffer_size - 1;
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = m_text[i];
        buffer[i] = unit > 127 ? '?' : static_cast<char>(unit);
    }
    buffer[count] = '\0';
    return count;
}

std::string KcUWideString::ToUTF8() const
{
    std::string out;
    out.reserve(m_text.size());
    const size_t n = m_text.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t unit = m_text[i];
        if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(m_text[i + 1])) {
            const uint32_t low = m_text[++i];
            AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUTF8(out, kReplacement);
        } else {
            AppendUTF8(out, unit);
        }
    }
    return out;
}
