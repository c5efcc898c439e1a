#include "kcplot/KcPlMemoryFile.h"
#include <cstdlib>
#include <cstring>
#include <string>

// Font data comes from documents: every read below is checked against the buffer first. A
// region (a frame) is checked once as a whole and then read at offsets inside it.

namespace {

// A checked region of a buffer. Reads at offsets inside a checked frame cannot fail; Sub and
// Fits are the checks.
class KcPlFrame {
public:
    KcPlFrame() {}
    KcPlFrame(const unsigned char* base, uint64_t size) : m_base(base), m_size(size) {}

    uint64_t Size() const { return m_size; }
    bool Fits(uint64_t offset, uint64_t count) const
    {
        return offset <= m_size && count <= m_size - offset;
    }
    // The region [offset, offset + count) of this frame; false when it is not inside.
    bool Sub(uint64_t offset, uint64_t count, KcPlFrame* sub) const
    {
        if (!Fits(offset, count))
            return false;
        *sub = KcPlFrame(m_base + offset, count);
        return true;
    }
    const unsigned char* Ptr(uint64_t offset) const { return m_base + offset; }
    // Big-endian fields, as in font tables.
    uint16_t U16(uint64_t offset) const
    {
        return static_cast<uint16_t>(m_base[offset] << 8 | m_base[offset + 1]);
    }
    uint32_t U32(uint64_t offset) const
    {
        return static_cast<uint32_t>(m_base[offset]) << 24 |
               static_cast<uint32_t>(m_base[offset + 1]) << 16 |
               static_cast<uint32_t>(m_base[offset + 2]) << 8 | m_base[offset + 3];
    }
    // Little-endian, as in the Embedded OpenType header.
    uint16_t U16LE(uint64_t offset) const
    {
        return static_cast<uint16_t>(m_base[offset] | m_base[offset + 1] << 8);
    }

private:
    const unsigned char* m_base = nullptr;
    uint64_t m_size = 0;
};

void PutU16(unsigned char* at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void PutU32(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

uint64_t RoundUp4(uint64_t value)
{
    return (value + 3) & ~static_cast<uint64_t>(3);
}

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

constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
constexpr uint64_t kOffsetTableSize = 12;
constexpr uint64_t kTableEntrySize = 16;
constexpr uint64_t kHeadSize = 54;
constexpr uint64_t kNameHeaderSize = 6;
constexpr uint64_t kNameRecordSize = 12;
constexpr uint64_t kMaxNameTableSize = 0xFFFF; // record offsets and lengths are 16-bit
constexpr uint16_t kPlatformWindows = 3;
constexpr uint16_t kFirstKeptNameId = 5;

uint32_t Tag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<unsigned char>(text[3]);
}

bool IsSingleFontSignature(uint32_t version)
{
    return version == 0x00010000 || version == Tag("OTTO") || version == Tag("true");
}

// Every record string of a name table (and, for format 1, every language-tag string) lies in
// its string storage inside the table.
bool NameTableStringsInside(const KcPlFrame& name)
{
    const uint16_t format = name.U16(0);
    const uint16_t count = name.U16(2);
    const uint64_t storage = name.U16(4);
    if (storage > name.Size() || !name.Fits(kNameHeaderSize, count * kNameRecordSize))
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t record = kNameHeaderSize + i * kNameRecordSize;
        if (!name.Fits(storage + name.U16(record + 10), name.U16(record + 8)))
            return false;
    }
    if (format == 1) {
        const uint64_t tags = kNameHeaderSize + count * kNameRecordSize;
        if (!name.Fits(tags, 2))
            return false;
        const uint16_t tag_count = name.U16(tags);
        if (!name.Fits(tags + 2, tag_count * uint64_t(4)))
            return false;
        for (uint64_t i = 0; i < tag_count; ++i) {
            const uint64_t record = tags + 2 + i * 4;
            if (!name.Fits(storage + name.U16(record + 2), name.U16(record)))
                return false;
        }
    }
    return true;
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

size_t KcPlFormatSize(const char* format)
{
    size_t size = 0;
    for (; format && *format; ++format) {
        switch (*format) {
        case 's':
            size += 2;
            break;
        case 'l':
            size += 4;
            break;
        case 'L':
            size += 8;
            break;
        default:
            size += 1;
            break;
        }
    }
    return size;
}

bool SwapByteOrder(void* record, size_t size, const char* format)
{
    if (!record || !format || KcPlFormatSize(format) > size)
        return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // File order is host order.
    return true;
#else
    unsigned char* field = static_cast<unsigned char*>(record);
    for (; *format; ++format) {
        size_t width = 1;
        if (*format == 's')
            width = 2;
        else if (*format == 'l')
            width = 4;
        else if (*format == 'L')
            width = 8;
        for (size_t i = 0; i < width / 2; ++i) {
            const unsigned char byte = field[i];
            field[i] = field[width - 1 - i];
            field[width - 1 - i] = byte;
        }
        field += width;
    }
    return true;
#endif
}

uint32_t CalcTableChecksum(const void* table, uint32_t length)
{
    if (!table)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(table);
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; length - i >= 4; i += 4)
        sum += static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
               static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
    if (i < length) {
        uint32_t last = 0;
        for (uint32_t shift = 24; i < length; ++i, shift -= 8)
            last |= static_cast<uint32_t>(p[i]) << shift;
        sum += last;
    }
    return sum;
}

bool RenameFont(const KcUWideString& family_name, unsigned char*& bytes, uint32_t& length,
                uint32_t& capacity)
{
    const uint64_t name_units = family_name.GetLength();
    if (name_units == 0 || !bytes || length < kOffsetTableSize || capacity < length)
        return false;

    // Everything is checked before the first byte changes.
    const KcPlFrame font(bytes, length);
    if (!IsSingleFontSignature(font.U32(0)))
        return false;
    const uint16_t table_count = font.U16(4);
    const uint64_t directory_end = kOffsetTableSize + table_count * kTableEntrySize;
    if (!font.Fits(0, directory_end))
        return false;

    uint64_t head_entry = 0, name_entry = 0; // 0: not seen
    for (uint64_t i = 0; i < table_count; ++i) {
        const uint64_t entry = kOffsetTableSize + i * kTableEntrySize;
        if (!font.Fits(font.U32(entry + 8), font.U32(entry + 12)))
            return false;
        const uint32_t tag = font.U32(entry);
        if (tag == Tag("head") && head_entry == 0)
            head_entry = entry;
        else if (tag == Tag("name") && name_entry == 0)
            name_entry = entry;
    }
    if (name_entry == 0 || head_entry == 0)
        return false;

    KcPlFrame head, name;
    const uint64_t head_offset = font.U32(head_entry + 8);
    const uint64_t head_length = font.U32(head_entry + 12);
    if (head_length < kHeadSize || !font.Sub(head_offset, head_length, &head) ||
        head_offset < directory_end || head.U32(12) != kHeadMagic)
        return false;
    const uint64_t name_offset = font.U32(name_entry + 8);
    const uint64_t old_length = font.U32(name_entry + 12);
    if (old_length < kNameHeaderSize || !font.Sub(name_offset, old_length, &name) ||
        !NameTableStringsInside(name))
        return false;

    const uint64_t new_length = old_length + 2 * name_units;
    if (new_length > kMaxNameTableSize)
        return false;
    const uint16_t name_storage_offset = static_cast<uint16_t>(old_length - name.U16(4));
    // The new table starts 4-byte aligned, as font tables do.
    const uint64_t table_start = RoundUp4(length);
    const uint64_t total = table_start + RoundUp4(new_length);
    if (total > UINT32_MAX)
        return false;
    if (total > capacity) {
        void* grown = std::realloc(bytes, static_cast<size_t>(total));
        if (!grown)
            return false;
        bytes = static_cast<unsigned char*>(grown);
        capacity = static_cast<uint32_t>(total);
    }

    // The buffer may have moved: positions only from here on.
    unsigned char* const table = bytes + table_start;
    std::memset(bytes + length, 0, static_cast<size_t>(total - length));
    std::memcpy(table, bytes + name_offset, static_cast<size_t>(old_length));
    for (uint64_t i = 0; i < name_units; ++i)
        PutU16(table + old_length + 2 * i, static_cast<uint16_t>(family_name[i]));

    const KcPlFrame new_name(table, new_length);
    const uint16_t record_count = new_name.U16(2);
    for (uint64_t i = 0; i < record_count; ++i) {
        unsigned char* record = table + kNameHeaderSize + i * kNameRecordSize;
        const KcPlFrame fields(record, kNameRecordSize);
        if (fields.U16(0) == kPlatformWindows && fields.U16(6) < kFirstKeptNameId) {
            PutU16(record + 8, static_cast<uint16_t>(2 * name_units));
            PutU16(record + 10, name_storage_offset);
        }
    }

    PutU32(bytes + name_entry + 8, static_cast<uint32_t>(table_start));
    PutU32(bytes + name_entry + 12, static_cast<uint32_t>(new_length));
    PutU32(bytes + name_entry + 4, CalcTableChecksum(table, static_cast<uint32_t>(new_length)));
    unsigned char* const adjustment = bytes + head_offset + 8;
    PutU32(adjustment, 0);
    PutU32(bytes + head_entry + 4,
           CalcTableChecksum(bytes + head_offset, static_cast<uint32_t>(head_length)));
    length = static_cast<uint32_t>(total);
    PutU32(adjustment, kChecksumMagic - CalcTableChecksum(bytes, length));
    return true;
}
