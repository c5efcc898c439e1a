#include "kcutil/KcUString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KcUWideString, WideTextBecomesUtf16)
{
    if (sizeof(wchar_t) != 4)
        GTEST_SKIP() << "wchar_t is already UTF-16 here";
    struct Case {
        const char* name;
        std::wstring text;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ascii", L"Ab", u"Ab"},
        {"bmp", L"\u00e9\u20ac", u"\u00e9\u20ac"},
        {"beyond U+FFFF", L"a\U0001F600b", u"a\xD83D\xDE00" u"b"},
        {"last code point", L"\U0010FFFF", u"\xDBFF\xDFFF"},
        {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), u"\xFFFD"},
        {"negative", std::wstring(1, static_cast<wchar_t>(-1)), u"\xFFFD"},
        {"lone surrogate", std::wstring{static_cast<wchar_t>(0xD800), L'x'}, u"\xFFFD" u"x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KcUWideString(c.text.c_str()).Std()) << c.name;
    EXPECT_TRUE(KcUWideString(static_cast<const wchar_t*>(nullptr)).IsEmpty());
}

TEST(KcUWideString, Utf8IsDecodedAndMalformedBytesReplaced)
{
    struct Case {
        const char* name;
        const char* utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ascii", "Az", u"Az"},
        {"two bytes", "\xC3\xA9", u"\u00e9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20ac"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"stray continuation", "a\x80" "b", u"a\xFFFD" u"b"},
        {"cut at the end", "a\xE2\x82", u"a\xFFFD"},
        {"cut before ascii", "\xC3" "A", u"\xFFFD" u"A"},
        {"overlong", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"overlong three", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"invalid lead", "\xFF", u"\xFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KcUWideString::FromUTF8(c.utf8).Std()) << c.name;
    EXPECT_TRUE(KcUWideString::FromUTF8(nullptr).IsEmpty());
}

TEST(KcUWideString, ToUtf8EncodesPairsAndReplacesLoneSurrogates)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {"mixed", u"a\u00e9\u20ac\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone high at end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"lone low", u"\xDE00" u"a", "\xEF\xBF\xBD" "a"},
        {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const KcUWideString text(c.text.data(), c.text.size());
        EXPECT_EQ(c.expected, text.ToUTF8()) << c.name;
    }
    const KcUWideString non_bmp(u"x\U0001F600y");
    EXPECT_EQ(non_bmp, KcUWideString::FromUTF8(non_bmp.ToUTF8().c_str()));
}

TEST(KcUWideString, AsciiExtractionTerminatesAndTruncates)
{
    const KcUWideString text(u"h\u00e9llo");
    struct Case {
        size_t size;
        size_t copied;
        std::string expected;
    };
    const Case cases[] = {{1, 0, ""}, {3, 2, "h?"}, {6, 5, "h?llo"}, {32, 5, "h?llo"}};
    for (const Case& c : cases) {
        char buffer[32];
        std::fill(buffer, buffer + sizeof buffer, 'X');
        EXPECT_EQ(c.copied, text.ExtractAsciiString(buffer, c.size)) << c.size;
        EXPECT_EQ(c.expected, std::string(buffer)) << c.size;
    }
    char untouched = 'X';
    EXPECT_EQ(0u, text.ExtractAsciiString(&untouched, 0));
    EXPECT_EQ('X', untouched);
    EXPECT_EQ(0u, text.ExtractAsciiString(nullptr, 10));
}

TEST(KcUWideString, IndexingPastTheEndReadsZero)
{
    const KcUWideString text(u"ab");
    EXPECT_EQ(u'b', text[1]);
    EXPECT_EQ(u'\0', text[2]);
    KcUWideStringBuffer buffer(text);
    buffer.Append(u'c').Append(u"de", 1).Append(KcUWideString(u"!"));
    EXPECT_EQ(KcUWideString(u"abcd!"), buffer);
}

} // namespace
