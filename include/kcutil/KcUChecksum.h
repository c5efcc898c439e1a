#pragma once
#include <cstddef>
#include <cstdint>

// A 32-bit checksum of typed values (FNV-1a over their little-endian bytes), used as a hash key.
class KcUChecksum {
public:
    KcUChecksum() { Begin(); }
    void Begin() { m_hash = 2166136261u; }
    void AddInt32(int32_t value);
    void AddNat32(uint32_t value);
    // -0.0 is folded into 0.0 so that numerically equal values checksum alike.
    void AddFloat(double value);
    void AddEnum(int value) { AddInt32(value); }
    // Each value as its 4 IEEE bytes, -0.0f folded as in AddFloat.
    void AddSingleArray(const float* values, size_t count);
    void AddBytes(const void* bytes, size_t count);
    uint32_t End() const;

private:
    uint32_t m_hash;
};
