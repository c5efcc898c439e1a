#include "kcplot/KcPlMemoryFile.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include "KcPlFontFrame.h"
#include "kcutil/KcUMemory.h"

// Font data comes from documents: the compliance test reads the header through checked frames.

namespace {

// The compliance test's names: each within a buffer of 128 code units with its end marker.
constexpr size_t kNameBufferUnits = 128;
constexpr uint64_t kFirstNameOffset = 82;

// Reads one size-prefixed UTF-16LE name of the Embedded OpenType header at *offset and moves
// past it. False when the header ends first, the size is odd or the name does not fit its
// buffer.
bool ReadHeaderName(const KcPlFrame& header, uint64_t* offset, std::u16string* name)
{
    if (!header.Fits(*offset, 2))
        return false;
    const uint16_t bytes = header.U16LE(*offset);
    *offset += 2;
    if (bytes % 2 != 0 || bytes / 2 > kNameBufferUnits - 1)
        return false;
    KcPlFrame text;
    if (!header.Sub(*offset, bytes, &text))
        return false;
    name->clear();
    for (uint64_t i = 0; i < bytes; i += 2)
        name->push_back(static_cast<char16_t>(text.U16LE(i)));
    *offset += bytes;
    return true;
}

// Skips the 2-byte field between two names.
bool SkipFiller(const KcPlFrame& header, uint64_t* offset)
{
    if (!header.Fits(*offset, 2))
        return false;
    *offset += 2;
    return true;
}

void DropLeadingAt(std::u16string* text)
{
    if (!text->empty() && (*text)[0] == u'@')
        text->erase(0, 1);
}

} // namespace

KcPlMemoryFile::~KcPlMemoryFile()
{
    std::free(m_data);
}

KcPlMemoryFile::KcPlMemoryFile(const KcPlMemoryFile& other)
{
    CopyFrom(other);
}

KcPlMemoryFile& KcPlMemoryFile::operator=(const KcPlMemoryFile& other)
{
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

void KcPlMemoryFile::CopyFrom(const KcPlMemoryFile& other)
{
    m_font_type = other.m_font_type;
    m_identifier = other.m_identifier;
    if (other.m_size == 0)
        return;
    m_data = static_cast<unsigned char*>(std::malloc(other.m_size));
    if (!m_data)
        return;
    std::memcpy(m_data, other.m_data, other.m_size);
    m_size = other.m_size;
    m_position = other.m_position;
    m_compliance = other.m_compliance;
}

long KcPlMemoryFile::Set(const void* bytes, unsigned int count)
{
    // Data held before is freed, and with it the cached compliance answer.
    Clear();
    if (count == 0)
        return kOk;
    if (!bytes)
        return kInvalidArgument;
    m_data = static_cast<unsigned char*>(std::malloc(count));
    if (!m_data)
        return kOutOfMemory;
    std::memcpy(m_data, bytes, count);
    m_size = count;
    return kOk;
}

unsigned long KcPlMemoryFile::Read(void* buffer, unsigned long count)
{
    if (!buffer)
        return 0;
    const unsigned long left = m_size - m_position;
    const unsigned long n = count < left ? count : left;
    if (n != 0) {
        std::memcpy(buffer, m_data + m_position, n);
        m_position += static_cast<uint32_t>(n);
    }
    return n;
}

void KcPlMemoryFile::Clear()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
    m_compliance = 0;
}

bool KcPlMemoryFile::IsCompliantFont()
{
    if (!m_data || m_size == 0)
        return false;
    if (m_compliance != 0)
        return m_compliance == 1;

    const KcPlFrame header(m_data, m_size);
    uint64_t at = kFirstNameOffset;
    std::u16string family, style, version, full;
    const bool read = ReadHeaderName(header, &at, &family) && SkipFiller(header, &at) &&
                      ReadHeaderName(header, &at, &style) && SkipFiller(header, &at) &&
                      ReadHeaderName(header, &at, &version) && SkipFiller(header, &at) &&
                      ReadHeaderName(header, &at, &full);
    if (!read) {
        m_compliance = 2;
        return false;
    }
    for (char16_t unit : family)
        if (unit > 0x7F)
            return true;

    std::u16string joined = family + u" " + style;
    DropLeadingAt(&joined);
    DropLeadingAt(&family);
    const bool compliant = full == joined || full == family;
    m_compliance = compliant ? 1 : 2;
    return compliant;
}

unsigned char* KcPlMemoryFile::AllocBuffer(uint32_t size)
{
    return size == 0 ? nullptr : static_cast<unsigned char*>(KcUMemory::Alloc(size, 1));
}

void KcPlMemoryFile::FreeBuffer(unsigned char* bytes, uint32_t size)
{
    if (bytes)
        KcUMemory::Dealloc(bytes, size, 1);
}

bool KcPlMemoryFile::GrowBuffer(unsigned char*& bytes, uint32_t length, uint32_t& capacity,
                                uint32_t wanted)
{
    unsigned char* grown = AllocBuffer(wanted);
    if (!grown)
        return false;
    const uint32_t kept = length < wanted ? length : wanted;
    if (kept != 0)
        std::memcpy(grown, bytes, kept);
    FreeBuffer(bytes, capacity);
    bytes = grown;
    capacity = wanted;
    return true;
}
