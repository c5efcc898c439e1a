#include "kcogl/KcOglArray.h"

#include <cstdint>
#include <cstring>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

constexpr size_t kFloatsPerPoint = 2;
constexpr size_t kBytesPerPoint = kFloatsPerPoint * sizeof(float);

// Null when the size overflows or memory runs out.
float* AllocPoints(size_t points)
{
    if (points > SIZE_MAX / kBytesPerPoint)
        return nullptr;
    return static_cast<float*>(KcUMemory::Alloc(points * kBytesPerPoint, alignof(float)));
}

// The capacity's top bit marks storage placed by the array's owner; no allocation of points
// reaches it (AllocPoints refuses those sizes).
constexpr size_t kPlaced = ~(SIZE_MAX >> 1);

size_t Room(size_t capacity) { return capacity & ~kPlaced; }

void FreePoints(float* data, size_t capacity)
{
    if (data && (capacity & kPlaced) == 0)
        KcUMemory::Dealloc(data, capacity * kBytesPerPoint, alignof(float));
}

} // namespace

bool KcOglArray::Equals(const KcOglArray& other) const
{
    return GetElementKind() == other.GetElementKind() && GetNum() == other.GetNum() &&
           ElementsEqual(other);
}

KcOglArray2f::KcOglArray2f(const KcOglArray2f& other)
    : KcOglArray(), m_data(nullptr), m_num(0), m_capacity(0)
{
    // Without memory for the copy the array stays empty.
    if (other.m_num > 0 && Reserve(other.m_num)) {
        std::memcpy(m_data, other.m_data, other.m_num * kBytesPerPoint);
        m_num = other.m_num;
    }
}

KcOglArray2f& KcOglArray2f::operator=(const KcOglArray2f& other)
{
    // Without memory for the copy the array keeps its old contents.
    if (this != &other && Reserve(other.m_num)) {
        if (other.m_num > 0)
            std::memcpy(m_data, other.m_data, other.m_num * kBytesPerPoint);
        m_num = other.m_num;
    }
    return *this;
}

KcOglArray2f::~KcOglArray2f()
{
    FreePoints(m_data, m_capacity);
}

void KcOglArray2f::Place(float* data, size_t n)
{
    FreePoints(m_data, m_capacity);
    m_data = data;
    m_num = data ? n : 0;
    m_capacity = data ? (n | kPlaced) : 0;
}

bool KcOglArray2f::Reserve(size_t n)
{
    if (n <= Room(m_capacity))
        return true;
    float* data = AllocPoints(n);
    if (!data)
        return false;
    if (m_num > 0)
        std::memcpy(data, m_data, m_num * kBytesPerPoint);
    FreePoints(m_data, m_capacity);
    m_data = data;
    m_capacity = n;
    return true;
}

bool KcOglArray2f::SetNum(size_t n)
{
    if (!Reserve(n))
        return false;
    if (n > m_num)
        std::memset(m_data + kFloatsPerPoint * m_num, 0, (n - m_num) * kBytesPerPoint);
    m_num = n;
    return true;
}

bool KcOglArray2f::SetNumUninitialised(size_t n)
{
    if (!Reserve(n))
        return false;
    m_num = n;
    return true;
}

bool KcOglArray2f::Append(float x, float y)
{
    const size_t room = Room(m_capacity);
    if (m_num == room) {
        // Doubling keeps a run of appends linear.
        size_t grown = room < 4 ? 4 : room * 2;
        if (grown < room || !Reserve(grown))
            return false;
    }
    Set(m_num, x, y);
    ++m_num;
    return true;
}

void KcOglArray2f::WriteContents(KcUWriteStream* stream) const
{
    if (m_num > UINT32_MAX) {
        stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    stream->WriteNat32(static_cast<uint32_t>(m_num));
    if (m_num > 0)
        stream->WriteSingleValues(m_data, kFloatsPerPoint * m_num);
}

void KcOglArray2f::ReadContents(KcUReadStream* stream)
{
    m_num = 0;
    // ReadCount refuses a count the remaining bytes cannot hold, so the allocation below is
    // bounded by the size of the stream.
    size_t n = stream->ReadCount(kBytesPerPoint);
    if (stream->IsError() || n == 0)
        return;
    if (n > Room(m_capacity)) {
        float* data = AllocPoints(n);
        if (!data) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return;
        }
        FreePoints(m_data, m_capacity);
        m_data = data;
        m_capacity = n;
    }
    stream->ReadSingleValues(m_data, kFloatsPerPoint * n);
    if (!stream->IsError())
        m_num = n;
}

bool KcOglArray2f::ElementsEqual(const KcOglArray& other) const
{
    const KcOglArray2f* points = dynamic_cast<const KcOglArray2f*>(&other);
    if (!points || points->m_num != m_num)
        return false;
    // Compared as floats: -0 equals 0 and a NaN equals nothing.
    for (size_t i = 0; i < kFloatsPerPoint * m_num; ++i) {
        if (!(m_data[i] == points->m_data[i]))
            return false;
    }
    return true;
}
