// The sfnt code of the font-file layer: table fields, checksums and the name-table rewrite. The
// font-embedding module compiles this file without the rest of the library, so it allocates
// only through the growth its caller chooses.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "KcPlFontFrame.h"
#include "kcplot/KcPlMemoryFile.h"

namespace {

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

namespace {

constexpr uint16_t kEncodingUnicodeBmp = 1;
constexpr uint16_t kLanguageUsEnglish = 0x0409;
// The Windows names a face needs to be found by its family: family, subfamily, full name.
constexpr uint16_t kNeededNameIds[] = {1, 2, 4};
// Bounds the work a hostile collection header can ask for, as the system's loader does.
constexpr uint32_t kMaxCollectionFaces = 256;

bool IsUnicodeWindowsEncoding(uint16_t encoding)
{
    return encoding == 0 || encoding == 1 || encoding == 10;
}

// One face of a font file (the file itself, or one of a collection), checked: its table
// directory, head and name tables lie inside the file and the name table's strings inside it.
struct KcPlFacePlan {
    uint64_t directory = 0;  // offset of the face's offset table
    uint64_t head_entry = 0; // directory entries, as file offsets
    uint64_t name_entry = 0;
    uint64_t head_offset = 0, head_length = 0;
    uint64_t name_offset = 0, name_length = 0;
    std::vector<uint16_t> added_ids; // Windows names the face lacks, added with the new name
    std::vector<unsigned char> table; // the new name table
};

bool PlanFace(const KcPlFrame& font, uint64_t directory, KcPlFacePlan* plan)
{
    plan->directory = directory;
    if (!font.Fits(directory, kOffsetTableSize) || !IsSingleFontSignature(font.U32(directory)))
        return false;
    const uint16_t table_count = font.U16(directory + 4);
    const uint64_t directory_end = directory + kOffsetTableSize + table_count * kTableEntrySize;
    if (!font.Fits(0, directory_end))
        return false;
    for (uint64_t i = 0; i < table_count; ++i) {
        const uint64_t entry = directory + kOffsetTableSize + i * kTableEntrySize;
        if (!font.Fits(font.U32(entry + 8), font.U32(entry + 12)))
            return false;
        const uint32_t tag = font.U32(entry);
        if (tag == Tag("head") && plan->head_entry == 0)
            plan->head_entry = entry;
        else if (tag == Tag("name") && plan->name_entry == 0)
            plan->name_entry = entry;
    }
    if (plan->name_entry == 0 || plan->head_entry == 0)
        return false;
    KcPlFrame head, name;
    plan->head_offset = font.U32(plan->head_entry + 8);
    plan->head_length = font.U32(plan->head_entry + 12);
    if (plan->head_length < kHeadSize || !font.Sub(plan->head_offset, plan->head_length, &head) ||
        head.U32(12) != kHeadMagic)
        return false;
    // The head table, whose adjustment a single font's rename rewrites, lies apart from the
    // directory whose entries it rewrites.
    if (plan->head_offset < directory_end && plan->head_offset + plan->head_length > directory)
        return false;
    plan->name_offset = font.U32(plan->name_entry + 8);
    plan->name_length = font.U32(plan->name_entry + 12);
    if (plan->name_length < kNameHeaderSize ||
        !font.Sub(plan->name_offset, plan->name_length, &name) || !NameTableStringsInside(name))
        return false;
    // A name table without a Windows family name would make the rename report a success
    // that never takes effect (faces are found by that name): the Windows names it lacks
    // are added.
    const uint16_t count = name.U16(2);
    bool has_family = false;
    for (uint64_t i = 0; i < count && !has_family; ++i) {
        const uint64_t record = kNameHeaderSize + i * kNameRecordSize;
        has_family = name.U16(record) == kPlatformWindows &&
                     IsUnicodeWindowsEncoding(name.U16(record + 2)) && name.U16(record + 6) == 1;
    }
    for (uint16_t id : kNeededNameIds) {
        if (has_family)
            break;
        bool present = false;
        for (uint64_t i = 0; i < count && !present; ++i) {
            const uint64_t record = kNameHeaderSize + i * kNameRecordSize;
            present = name.U16(record) == kPlatformWindows &&
                      IsUnicodeWindowsEncoding(name.U16(record + 2)) && name.U16(record + 6) == id;
        }
        if (!present)
            plan->added_ids.push_back(id);
    }
    return true;
}

// The face's new name table: the old table followed by the name (UTF-16BE) and the Windows
// records 0 to 4 pointing at it. When Windows names are missing, records for them are added
// (platform 3, Unicode, US English) and the records sorted as the format asks; the strings
// keep their place in the storage.
bool BuildNameTable(const KcPlFrame& font, const KcUWideString& family_name, KcPlFacePlan* plan)
{
    KcPlFrame name;
    if (!font.Sub(plan->name_offset, plan->name_length, &name))
        return false;
    const uint64_t units = family_name.GetLength();
    const uint64_t count = name.U16(2);
    const uint64_t storage = name.U16(4);
    const uint64_t added = plan->added_ids.size();
    const uint64_t records_end = kNameHeaderSize + count * kNameRecordSize;
    const uint64_t new_length = plan->name_length + 2 * units + added * kNameRecordSize;
    if (new_length > kMaxNameTableSize || count + added > 0xFFFF)
        return false;
    // The name goes after the strings; record offsets count from the storage, which keeps
    // its strings in order, so this holds for a rebuilt table too.
    const uint16_t string_offset = static_cast<uint16_t>(plan->name_length - storage);
    std::vector<unsigned char>& table = plan->table;
    if (added == 0) {
        table.assign(name.Ptr(0), name.Ptr(0) + plan->name_length);
    } else {
        // A storage that overlaps the records cannot be moved apart from them.
        if (storage < records_end)
            return false;
        std::vector<std::vector<unsigned char>> records;
        for (uint64_t i = 0; i < count; ++i)
            records.emplace_back(name.Ptr(kNameHeaderSize + i * kNameRecordSize),
                                 name.Ptr(kNameHeaderSize + (i + 1) * kNameRecordSize));
        for (uint16_t id : plan->added_ids) {
            std::vector<unsigned char> record(kNameRecordSize, 0);
            PutU16(&record[0], kPlatformWindows);
            PutU16(&record[2], kEncodingUnicodeBmp);
            PutU16(&record[4], kLanguageUsEnglish);
            PutU16(&record[6], id);
            records.push_back(record);
        }
        // Sorted by platform, encoding, language and name ID, as lookups expect.
        std::stable_sort(records.begin(), records.end(),
                         [](const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b) {
                             return std::lexicographical_compare(a.begin(), a.begin() + 8,
                                                                 b.begin(), b.begin() + 8);
                         });
        table.assign(name.Ptr(0), name.Ptr(kNameHeaderSize));
        PutU16(&table[2], static_cast<uint16_t>(count + added));
        PutU16(&table[4], static_cast<uint16_t>(storage + added * kNameRecordSize));
        for (const std::vector<unsigned char>& record : records)
            table.insert(table.end(), record.begin(), record.end());
        // Format 1's language tags, then the strings.
        table.insert(table.end(), name.Ptr(records_end), name.Ptr(plan->name_length));
    }
    for (uint64_t i = 0; i < units; ++i) {
        table.push_back(static_cast<unsigned char>(family_name[i] >> 8));
        table.push_back(static_cast<unsigned char>(family_name[i]));
    }
    for (uint64_t i = 0; i < count + added; ++i) {
        unsigned char* record = &table[kNameHeaderSize + i * kNameRecordSize];
        const KcPlFrame fields(record, kNameRecordSize);
        if (fields.U16(0) == kPlatformWindows && fields.U16(6) < kFirstKeptNameId) {
            PutU16(record + 8, static_cast<uint16_t>(2 * units));
            PutU16(record + 10, string_offset);
        }
    }
    return table.size() == new_length;
}

// The faces of a font file: its one face, or those a collection lists.
bool PlanFaces(const KcPlFrame& font, std::vector<KcPlFacePlan>* faces, bool* collection)
{
    *collection = font.Size() >= 4 && font.U32(0) == Tag("ttcf");
    std::vector<uint64_t> directories;
    if (!*collection) {
        directories.push_back(0);
    } else {
        if (!font.Fits(0, 12))
            return false;
        const uint32_t count = font.U32(8);
        if (count == 0 || count > kMaxCollectionFaces || !font.Fits(12, uint64_t(count) * 4))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            directories.push_back(font.U32(12 + 4 * uint64_t(i)));
    }
    for (uint64_t directory : directories) {
        faces->emplace_back();
        if (!PlanFace(font, directory, &faces->back()))
            return false;
    }
    return true;
}

// The face of a collection whose Windows family (name ID 1 or 16) or full name (ID 4) is
// the name, compared without regard to ASCII letter case; -1 when none is.
int FindNamedFace(const KcPlFrame& font, const std::vector<KcPlFacePlan>& faces,
                  const std::u16string& wanted)
{
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    for (size_t f = 0; f < faces.size(); ++f) {
        KcPlFrame name;
        font.Sub(faces[f].name_offset, faces[f].name_length, &name);
        const uint64_t count = name.U16(2);
        const uint64_t storage = name.U16(4);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t record = kNameHeaderSize + i * kNameRecordSize;
            const uint16_t id = name.U16(record + 6);
            if (name.U16(record) != kPlatformWindows || !(id == 1 || id == 4 || id == 16))
                continue;
            const uint64_t bytes = name.U16(record + 8);
            const uint64_t at = storage + name.U16(record + 10);
            if (bytes != 2 * wanted.size())
                continue;
            bool same = true;
            for (uint64_t u = 0; u < wanted.size() && same; ++u)
                same = fold(static_cast<char16_t>(name.U16(at + 2 * u))) == fold(wanted[u]);
            if (same)
                return static_cast<int>(f);
        }
    }
    return -1;
}

// The C heap's growth, for callers that name none.
bool GrowCHeap(unsigned char*& bytes, uint32_t /*length*/, uint32_t& capacity, uint32_t wanted)
{
    void* grown = std::realloc(bytes, wanted);
    if (!grown)
        return false;
    bytes = static_cast<unsigned char*>(grown);
    capacity = wanted;
    return true;
}

bool RenameFaces(const KcUWideString& family_name, int named_face, unsigned char*& bytes,
                 uint32_t& length, uint32_t& capacity, KcPlGrowFontBuffer grow)
{
    if (family_name.GetLength() == 0 || !bytes || length < kOffsetTableSize || capacity < length)
        return false;
    // Everything is checked, and every new table built, before the first byte changes.
    const KcPlFrame font(bytes, length);
    std::vector<KcPlFacePlan> faces;
    bool collection = false;
    if (!PlanFaces(font, &faces, &collection))
        return false;
    if (named_face < 0 || static_cast<size_t>(named_face) >= faces.size())
        named_face = 0;
    uint64_t total = RoundUp4(length);
    for (size_t f = 0; f < faces.size(); ++f) {
        // The named face carries the name; the others of a collection the name, "_" and
        // their index, so that no face keeps a name another font may carry.
        std::u16string face_name;
        for (size_t i = 0; i < family_name.GetLength(); ++i)
            face_name.push_back(family_name[i]);
        if (static_cast<int>(f) != named_face) {
            face_name.push_back(u'_');
            for (char digit : std::to_string(f))
                face_name.push_back(static_cast<char16_t>(digit));
        }
        if (!BuildNameTable(font, KcUWideString(face_name.c_str(), face_name.size()), &faces[f]))
            return false;
        total += RoundUp4(faces[f].table.size());
    }
    if (total > UINT32_MAX)
        return false;
    if (total > capacity &&
        !(grow ? grow : GrowCHeap)(bytes, length, capacity, static_cast<uint32_t>(total)))
        return false;

    // The buffer may have moved: positions only from here on. The new tables follow the
    // font, each 4-byte aligned; every other table, shared or not, stays where it was.
    std::memset(bytes + length, 0, static_cast<size_t>(total - length));
    uint64_t at = RoundUp4(length);
    for (const KcPlFacePlan& face : faces) {
        std::memcpy(bytes + at, face.table.data(), face.table.size());
        const uint32_t table_length = static_cast<uint32_t>(face.table.size());
        PutU32(bytes + face.name_entry + 8, static_cast<uint32_t>(at));
        PutU32(bytes + face.name_entry + 12, table_length);
        PutU32(bytes + face.name_entry + 4, CalcTableChecksum(bytes + at, table_length));
        at += RoundUp4(table_length);
    }
    length = static_cast<uint32_t>(total);
    if (!collection) {
        const KcPlFacePlan& face = faces[0];
        unsigned char* const adjustment = bytes + face.head_offset + 8;
        PutU32(adjustment, 0);
        PutU32(bytes + face.head_entry + 4,
               CalcTableChecksum(bytes + face.head_offset, static_cast<uint32_t>(face.head_length)));
        PutU32(adjustment, kChecksumMagic - CalcTableChecksum(bytes, length));
    }
    // A collection has no checksum of the whole file: its faces' head tables, often shared,
    // stay as they were.
    return true;
}

} // namespace

bool RenameFont(const KcUWideString& family_name, unsigned char*& bytes, uint32_t& length,
                uint32_t& capacity, KcPlGrowFontBuffer grow)
{
    try {
        return RenameFaces(family_name, 0, bytes, length, capacity, grow);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RenameFontCollection(const KcUWideString& family_name, const KcUWideString& named_face,
                          unsigned char*& bytes, uint32_t& length, uint32_t& capacity,
                          int* face_index, KcPlGrowFontBuffer grow)
{
    try {
        int named = 0;
        if (bytes && length >= 12) {
            const KcPlFrame font(bytes, length);
            std::vector<KcPlFacePlan> faces;
            bool collection = false;
            if (!PlanFaces(font, &faces, &collection))
                return false;
            std::u16string wanted;
            for (size_t i = 0; i < named_face.GetLength(); ++i)
                wanted.push_back(named_face[i]);
            if (!wanted.empty() && wanted[0] == u'@')
                wanted.erase(0, 1);
            named = wanted.empty() ? -1 : FindNamedFace(font, faces, wanted);
            if (named < 0)
                named = 0;
        }
        if (face_index)
            *face_index = named;
        return RenameFaces(family_name, named, bytes, length, capacity, grow);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
