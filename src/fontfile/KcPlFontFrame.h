#pragma once
#include <cstdint>

// Font data comes from documents: every read is checked against the buffer first. A region (a
// frame) is checked once as a whole and then read at offsets inside it.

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
