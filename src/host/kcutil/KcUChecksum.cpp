#include "kcutil/KcUChecksum.h"

#include <cstring>

namespace {

constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t Mix(uint32_t hash, uint8_t byte)
{
    return (hash ^ byte) * kFnvPrime;
}

// Bytes are taken from the value arithmetically, so every host sees the same little-endian order.
inline uint32_t Mix32(uint32_t hash, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        hash = Mix(hash, static_cast<uint8_t>(value >> shift));
    return hash;
}

inline uint32_t Mix64(uint32_t hash, uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        hash = Mix(hash, static_cast<uint8_t>(value >> shift));
    return hash;
}

} // namespace

void KcUChecksum::AddInt32(int32_t value)
{
    m_hash = Mix32(m_hash, static_cast<uint32_t>(value));
}

void KcUChecksum::AddNat32(uint32_t value)
{
    m_hash = Mix32(m_hash, value);
}

void KcUChecksum::AddFloat(double value)
{
    if (value == 0.0)
        value = 0.0; // folds -0.0
    uint64_t bits;
    static_assert(sizeof bits == sizeof value, "doubles are IEEE-754 binary64");
    std::memcpy(&bits, &value, sizeof bits);
    m_hash = Mix64(m_hash, bits);
}

void KcUChecksum::AddSingleArray(const float* values, size_t count)
{
    if (!values)
        return;
    for (size_t i = 0; i < count; ++i) {
        float value = values[i];
        if (value == 0.0f)
            value = 0.0f;
        uint32_t bits;
        static_assert(sizeof bits == sizeof value, "floats are IEEE-754 binary32");
        std::memcpy(&bits, &value, sizeof bits);
        m_hash = Mix32(m_hash, bits);
    }
}

void KcUChecksum::AddBytes(const void* bytes, size_t count)
{
    if (!bytes)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        m_hash = Mix(m_hash, p[i]);
}

uint32_t KcUChecksum::End() const
{
    return m_hash;
}
