#pragma once
// Fixtures of the font tests: DejaVu fonts found at test time, embedded-font nodes made from
// bytes, the XPS obfuscation of a font, and a capture of the host log.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "KcPlFontFiles.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlEmbeddedFont.h"
#include "kcutil/KcUError.h"

// The bytes of a font of fonts-dejavu-core; empty when it is not installed.
inline std::vector<uint8_t> KcPlDejaVuFont(const char* name)
{
    const std::string path = kcpl_font_test::DejaVuFont(name);
    return path.empty() ? std::vector<uint8_t>() : kcpl_font_test::ReadFile(path);
}

// Skips the test when a font fixture is missing.
#define KCPL_REQUIRE_FONT(bytes, name)                                                          \
    do {                                                                                        \
        if ((bytes).empty())                                                                    \
            GTEST_SKIP() << (name) << " is missing: scripts/deps.sh installs the font packages " \
                            "(fonts-dejavu-core, fonts-liberation2, eot-utils)";                \
    } while (0)

// A new embedded-font node of the type, holding the bytes (none when empty).
inline KcPlEmbeddedFont* KcPlMakeFont(const char* type, const std::vector<uint8_t>& bytes,
                                      const wchar_t* canonical_name = L"",
                                      const wchar_t* identifier = L"")
{
    KcPlEmbeddedFont* font = new KcPlEmbeddedFont();
    font->SetFontType(KcUString(type));
    if (!bytes.empty())
        font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
    font->SetCanoncialName(canonical_name);
    font->SetIdentifier(identifier);
    return font;
}

// The font obfuscated by the scheme published for XPS documents with the GUID: the first 32
// bytes combined with the key, whose bytes are the GUID's hexadecimal digits in pairs, the
// first pair last.
inline std::vector<uint8_t> KcPlObfuscate(std::vector<uint8_t> font, const char* guid)
{
    uint8_t key[16] = {};
    int digits = 0;
    int high = 0;
    for (const char* c = guid; *c && digits < 32; ++c) {
        int value = -1;
        if (*c >= '0' && *c <= '9')
            value = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            value = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            value = *c - 'A' + 10;
        if (value < 0)
            continue;
        if (digits % 2 == 0)
            high = value;
        else
            key[15 - digits / 2] = static_cast<uint8_t>(high << 4 | value);
        ++digits;
    }
    for (size_t i = 0; i < font.size() && i < 32; ++i)
        font[i] ^= key[i % 16];
    return font;
}

// Collects the host log while it lives.
class KcPlLogCapture {
public:
    KcPlLogCapture() { KcUError::SetLogSink(&Sink, this, &m_old_sink, &m_old_context); }
    ~KcPlLogCapture() { KcUError::SetLogSink(m_old_sink, m_old_context); }
    const std::vector<std::string>& Messages() const { return m_messages; }
    void Clear() { m_messages.clear(); }

private:
    KcPlLogCapture(const KcPlLogCapture&) = delete;
    KcPlLogCapture& operator=(const KcPlLogCapture&) = delete;
    static void Sink(const char* message, void* context)
    {
        static_cast<KcPlLogCapture*>(context)->m_messages.push_back(message ? message : "");
    }
    std::vector<std::string> m_messages;
    KcULogSink m_old_sink = nullptr;
    void* m_old_context = nullptr;
};
