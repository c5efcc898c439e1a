#pragma once
#include <cstddef>
#include <string>

// Narrow (byte) strings.
class KcUString {
public:
    KcUString() {}
    KcUString(const char* text) : m_text(text ? text : "") {}
    KcUString(const char* text, size_t length) : m_text(text ? text : "", text ? length : 0) {}
    const char* GetString() const { return m_text.c_str(); }
    size_t GetLength() const { return m_text.size(); }
    int Strcmp(const KcUString& other) const { return m_text.compare(other.m_text); }
    bool operator==(const KcUString& other) const { return m_text == other.m_text; }
    bool operator!=(const KcUString& other) const { return m_text != other.m_text; }
    const std::string& Std() const { return m_text; }

protected:
    std::string m_text;
};

class KcUStringBuffer : public KcUString {
public:
    KcUStringBuffer() {}
    KcUStringBuffer(const char* text) : KcUString(text) {}
    KcUStringBuffer& Append(const char* text)
    {
        if (text)
            m_text += text;
        return *this;
    }
    KcUStringBuffer& Append(const KcUString& text)
    {
        m_text += text.Std();
        return *this;
    }
};

// Text held as UTF-16 code units on every platform (wchar_t is 32 bits on Linux, 16 on Windows).
// Lengths count code units.
class KcUWideString {
public:
    KcUWideString() {}
    KcUWideString(const char16_t* text) : m_text(text ? text : u"") {}
    KcUWideString(const char16_t* text, size_t length)
        : m_text(text ? text : u"", text ? length : 0)
    {
    }
    // Characters beyond U+FFFF become surrogate pairs; invalid code points become U+FFFD.
    KcUWideString(const wchar_t* text);
    // Decodes UTF-8; malformed bytes become U+FFFD.
    static KcUWideString FromUTF8(const char* text);

    size_t GetLength() const { return m_text.size(); }
    const char16_t* GetString() const { return m_text.c_str(); }
    char16_t operator[](size_t i) const { return i < m_text.size() ? m_text[i] : u'\0'; }
    bool IsEmpty() const { return m_text.empty(); }

    // Copies the text into an ASCII buffer of the given size (terminated, truncated as needed);
    // code units above 127 become '?'. Returns the number of characters copied.
    size_t ExtractAsciiString(char* buffer, size_t buffer_size) const;
    std::string ToUTF8() const;

    bool operator==(const KcUWideString& other) const { return m_text == other.m_text; }
    bool operator!=(const KcUWideString& other) const { return m_text != other.m_text; }
    bool operator<(const KcUWideString& other) const { return m_text < other.m_text; }
    const std::u16string& Std() const { return m_text; }

protected:
    std::u16string m_text;
};

class KcUWideStringBuffer : public KcUWideString {
public:
    KcUWideStringBuffer() {}
    KcUWideStringBuffer(const char16_t* text) : KcUWideString(text) {}
    KcUWideStringBuffer(const wchar_t* text) : KcUWideString(text) {}
    KcUWideStringBuffer(const KcUWideString& text) : KcUWideString(text) {}
    KcUWideStringBuffer& operator=(const KcUWideString& text)
    {
        KcUWideString::operator=(text);
        return *this;
    }
    KcUWideStringBuffer& Append(const KcUWideString& text)
    {
        m_text += text.Std();
        return *this;
    }
    KcUWideStringBuffer& Append(const char16_t* text, size_t length)
    {
        if (text)
            m_text.append(text, length);
        return *this;
    }
    KcUWideStringBuffer& Append(char16_t unit)
    {
        m_text.push_back(unit);
        return *this;
    }
    void Clear() { m_text.clear(); }
};
