#pragma once
#include <cstddef>
#include <cstdint>
#include "kcplot/KcPlExport.h"
#include "kcutil/KcUString.h"

// The font file of an embedded font, held in memory: its bytes (C heap), a read position for
// the streaming reads of the font-embedding library, the font's type and identifier, and the
// cached answer of the compliance test on the Embedded OpenType header.
//
// The read position never exceeds the size.
class KCPLOT_API KcPlMemoryFile {
public:
    // Results of Set (the system's HRESULT values).
    static constexpr long kOk = 0;
    static constexpr long kOutOfMemory = static_cast<int32_t>(0x8007000Eu);    // E_OUTOFMEMORY
    static constexpr long kInvalidArgument = static_cast<int32_t>(0x80070057u); // E_INVALIDARG

    KcPlMemoryFile() {}
    ~KcPlMemoryFile();
    // The copy gets its own bytes; when they cannot be allocated it holds no data.
    KcPlMemoryFile(const KcPlMemoryFile& other);
    KcPlMemoryFile& operator=(const KcPlMemoryFile& other);

    // Replaces the data by a copy of count bytes, position 0, compliance not yet known. Returns
    // kOk; kOutOfMemory when the copy cannot be allocated and kInvalidArgument for null bytes
    // with a non-zero count, both leaving no data.
    long Set(const void* bytes, unsigned int count);
    // Copies up to count bytes from the read position and advances it; returns how many.
    unsigned long Read(void* buffer, unsigned long count);
    void Rewind() { m_position = 0; }
    bool Eof() const { return m_position == m_size; }
    // Frees the data; size, position and compliance become 0.
    void Clear();

    void* GetDataPtr() const { return m_data; }
    unsigned int GetSize() const { return m_size; }
    unsigned long GetPosition() const { return m_position; }

    void SetFontType(const KcUString& type) { m_font_type = type; }
    const KcUString& FontType() const { return m_font_type; }
    void SetIdentifier(const KcUWideString& identifier) { m_identifier = identifier; }
    const KcUWideString& Identifier() const { return m_identifier; }

    // For data in the Windows font-embedding format: whether the full name of the Embedded
    // OpenType header is the family name, or the family and style names joined by a space
    // (one leading '@' ignored). A family name with a character above 0x7F makes any font
    // compliant. Empty data, a header too short for its four names, a name of an odd byte
    // count or longer than 127 characters: not compliant. The answer is kept until the data
    // changes, except the empty-data and non-ASCII-family answers.
    bool IsCompliantFont();

    // Working buffers for font bytes the library edits (the memory route's renamed copy):
    // KcUMemory blocks, counted and kept for reuse like the library's other memory, since a
    // C-heap buffer of a font's size goes back to the system and is faulted in again for every
    // font registered. Null for a size of 0 or when the memory cannot be had. FreeBuffer takes
    // the size the buffer was made with (null is ignored).
    static unsigned char* AllocBuffer(uint32_t size);
    static void FreeBuffer(unsigned char* bytes, uint32_t size);
    // RenameFont's growth (KcPlGrowFontBuffer) for such buffers: a new buffer of exactly wanted
    // bytes takes the first length bytes and the old one is freed; on failure the old one stays.
    static bool GrowBuffer(unsigned char*& bytes, uint32_t length, uint32_t& capacity,
                           uint32_t wanted);

private:
    void CopyFrom(const KcPlMemoryFile& other);

    unsigned char* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    int32_t m_compliance = 0; // 0 not yet known, 1 compliant, 2 not compliant
    KcUString m_font_type;
    KcUWideString m_identifier;
};

// Record formats for SwapByteOrder, one character a field: 'c' a byte (kept), 's' 2 bytes,
// 'l' 4 bytes, 'L' 8 bytes (reversed); any other character skips one byte.
constexpr char kKcPlOffsetTableFormat[] = "ssssss";   // 12 bytes: version halves, counts
constexpr char kKcPlTableEntryFormat[] = "cccclll";   // 16 bytes: tag, checksum, offset, length
constexpr char kKcPlNameHeaderFormat[] = "sss";       // 6 bytes: format, count, storage offset
constexpr char kKcPlNameRecordFormat[] = "ssssss";    // 12 bytes: platform ... length, offset
constexpr char kKcPlHeadTableFormat[] = "llllssLLsssssssss"; // 54 bytes: the head table

// The number of bytes a record format covers.
KCPLOT_API size_t KcPlFormatSize(const char* format);

// Converts the fields of a record in place between file order (big-endian) and host order;
// applying it twice restores the record. False, with nothing changed, when the format covers
// more than size bytes or either pointer is null.
KCPLOT_API bool SwapByteOrder(void* record, size_t size, const char* format);

// The OpenType table checksum: the sum modulo 2^32 of the table's big-endian 32-bit words, the
// last one completed with zero bytes (nothing past length is read).
KCPLOT_API uint32_t CalcTableChecksum(const void* table, uint32_t length);

// Moves a font buffer of capacity bytes into one of at least wanted bytes (> capacity): on
// success bytes and capacity describe the new buffer, which begins with the old one's first
// length bytes, and the old buffer is freed; on failure false, and the buffer is as it was.
typedef bool (*KcPlGrowFontBuffer)(unsigned char*& bytes, uint32_t length, uint32_t& capacity,
                                   uint32_t wanted);

// Gives the OpenType/TrueType font in bytes[0, length) the family name: a copy of its name
// table, with the name appended in UTF-16BE, is added at the end of the font (4-byte aligned)
// and the Windows name records 0 to 4 point at the name; the table checksums and the head
// checksum adjustment are recomputed. bytes is a buffer of capacity bytes that grow moves when
// the font needs more room; without grow it is C-heap memory (realloc).
//
// A name table without a Windows family name (a font made for the Mac only, say) gets the
// Windows family, subfamily and full name records it lacks (platform 3, Unicode, US English),
// all pointing at the name, so that the rename takes effect wherever faces are found by
// their Windows family names.
//
// A collection (TTC) has every face renamed: face 0 takes the name, face k the name followed
// by "_k" (RenameFontCollection picks the face that takes the name). Each face gets a name
// table of its own; every other table stays where it was, shared as before. A collection has
// no checksum of the whole file: its head tables are left as they were.
//
// Fails, changing nothing, on an empty name, an unknown signature, a collection of no face or
// more than 256, a table directory or any table outside the font, a missing name or head
// table, a head table with the wrong magic number, name records whose strings run past the
// name table, or a name table that would reach 65,536 bytes with the name; also when the
// buffer cannot grow.
KCPLOT_API bool RenameFont(const KcUWideString& family_name, unsigned char*& bytes,
                           uint32_t& length, uint32_t& capacity,
                           KcPlGrowFontBuffer grow = nullptr);

// RenameFont, where the face that takes the name itself is the one whose Windows family
// (name ID 1 or 16) or full name (ID 4) is named_face (a leading "@" dropped, ASCII letter
// case ignored), else face 0; *face_index (when not null) is set to that face. For a single
// font the same as RenameFont.
KCPLOT_API bool RenameFontCollection(const KcUWideString& family_name,
                                     const KcUWideString& named_face, unsigned char*& bytes,
                                     uint32_t& length, uint32_t& capacity, int* face_index,
                                     KcPlGrowFontBuffer grow = nullptr);
