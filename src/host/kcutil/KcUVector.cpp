#include "kcutil/KcUVector.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kcutil/KcUMemory.h"

namespace {

constexpr int kFirstPointerCapacity = 4;
constexpr size_t kFirstFloatCapacity = 4;

} // namespace

// ---------------------------------------------------------------- KcUVoidPtrVector

KcUVoidPtrVector::~KcUVoidPtrVector() { FreeData(); }

void KcUVoidPtrVector::FreeData()
{
    if (OwnsData())
        KcUMemory::Dealloc(m_data, static_cast<size_t>(m_capacity) * sizeof(void*),
                           alignof(void*));
}

bool KcUVoidPtrVector::UseTrailingStorage(int capacity)
{
    if (m_data || capacity <= 0)
        return false;
    m_data = Trailing();
    m_capacity = capacity;
    return true;
}

bool KcUVoidPtrVector::Reserve(int capacity)
{
    if (capacity <= m_capacity)
        return true;
    if (static_cast<size_t>(capacity) > static_cast<size_t>(-1) / sizeof(void*))
        return false;
    void** data = static_cast<void**>(
        KcUMemory::Alloc(static_cast<size_t>(capacity) * sizeof(void*), alignof(void*)));
    if (!data)
        return false;
    if (m_size > 0)
        std::memcpy(data, m_data, static_cast<size_t>(m_size) * sizeof(void*));
    FreeData();
    m_data = data;
    m_capacity = capacity;
    return true;
}

bool KcUVoidPtrVector::Grow(int min_capacity)
{
    int capacity = m_capacity == 0 ? kFirstPointerCapacity
                   : m_capacity > INT_MAX / 2 ? INT_MAX
                                              : m_capacity * 2;
    // A list leaving its trailing room starts at the usual first size.
    if (!OwnsData() && capacity < kFirstPointerCapacity)
        capacity = kFirstPointerCapacity;
    if (capacity < min_capacity)
        capacity = min_capacity;
    return Reserve(capacity);
}

bool KcUVoidPtrVector::PushBack(void* p)
{
    if (m_size == INT_MAX)
        return false;
    if (m_size == m_capacity && !Grow(m_size + 1))
        return false;
    m_data[m_size++] = p;
    return true;
}

bool KcUVoidPtrVector::Insert(int position, void* p)
{
    if (position < 0 || position > m_size || m_size == INT_MAX)
        return false;
    if (m_size == m_capacity && !Grow(m_size + 1))
        return false;
    std::memmove(m_data + position + 1, m_data + position,
                 static_cast<size_t>(m_size - position) * sizeof(void*));
    m_data[position] = p;
    ++m_size;
    return true;
}

void KcUVoidPtrVector::Erase(int position)
{
    if (position < 0 || position >= m_size)
        return;
    Erase(position, position + 1);
}

void KcUVoidPtrVector::Erase(int first, int last)
{
    if (first < 0 || last > m_size || first >= last)
        return;
    std::memmove(m_data + first, m_data + last, static_cast<size_t>(m_size - last) * sizeof(void*));
    m_size -= last - first;
}

void KcUVoidPtrVector::Swap(KcUVoidPtrVector& other)
{
    // Trailing storage stays with its place; its elements move out before the exchange.
    for (KcUVoidPtrVector* v : {this, &other}) {
        if (!v->OwnsData()) {
            const int capacity = v->m_capacity;
            v->m_capacity = 0; // so that Reserve allocates
            if (!v->Reserve(capacity)) {
                v->m_capacity = capacity;
                return;
            }
        }
    }
    void** data = m_data;
    m_data = other.m_data;
    other.m_data = data;
    int size = m_size;
    m_size = other.m_size;
    other.m_size = size;
    int capacity = m_capacity;
    m_capacity = other.m_capacity;
    other.m_capacity = capacity;
}

int KcUVoidPtrVector::Find(const void* p) const
{
    for (int i = 0; i < m_size; ++i) {
        if (m_data[i] == p)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------- KcUFloatVector

namespace {

double* AllocDoubles(size_t count)
{
    if (count > static_cast<size_t>(-1) / sizeof(double))
        return nullptr;
    return static_cast<double*>(KcUMemory::Alloc(count * sizeof(double), alignof(double)));
}

void FreeDoubles(double* data, size_t count)
{
    KcUMemory::Dealloc(data, count * sizeof(double), alignof(double));
}

} // namespace

KcUFloatVector::KcUFloatVector(const KcUFloatVector& other)
    : m_data(nullptr), m_size(0), m_capacity(0)
{
    Append(other.m_data, other.m_size);
}

KcUFloatVector::KcUFloatVector(const double* first, const double* last)
    : m_data(nullptr), m_size(0), m_capacity(0)
{
    if (first && last > first)
        Append(first, static_cast<size_t>(last - first));
}

KcUFloatVector::~KcUFloatVector()
{
    FreeDoubles(m_data, m_capacity);
}

KcUFloatVector& KcUFloatVector::operator=(const KcUFloatVector& other)
{
    if (this == &other)
        return *this;
    m_size = 0;
    if (!Append(other.m_data, other.m_size)) {
        // Keep no half state: a copy that cannot be made leaves the vector empty.
        m_size = 0;
    }
    return *this;
}

void* KcUFloatVector::operator new(size_t size) noexcept
{
    return KcUMemory::Alloc(size, alignof(KcUFloatVector));
}

void KcUFloatVector::operator delete(void* block) noexcept
{
    KcUMemory::Dealloc(block, sizeof(KcUFloatVector), alignof(KcUFloatVector));
}

bool KcUFloatVector::Reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    double* data = AllocDoubles(capacity);
    if (!data)
        return false;
    if (m_size > 0)
        std::memcpy(data, m_data, m_size * sizeof(double));
    FreeDoubles(m_data, m_capacity);
    m_data = data;
    m_capacity = capacity;
    return true;
}

bool KcUFloatVector::Grow(size_t min_capacity)
{
    size_t capacity = m_capacity == 0 ? kFirstFloatCapacity
                      : m_capacity > static_cast<size_t>(-1) / 2 ? static_cast<size_t>(-1)
                                                                 : m_capacity * 2;
    if (capacity < min_capacity)
        capacity = min_capacity;
    return Reserve(capacity);
}

bool KcUFloatVector::Append(const double* values, size_t count)
{
    if (count == 0)
        return true;
    if (!values || count > static_cast<size_t>(-1) - m_size)
        return false;
    // The values may lie in this vector's own storage, which growing would free.
    const bool own = m_data && values >= m_data && values < m_data + m_size;
    const size_t offset = own ? static_cast<size_t>(values - m_data) : 0;
    if (m_size + count > m_capacity && !Grow(m_size + count))
        return false;
    if (own)
        values = m_data + offset;
    std::memmove(m_data + m_size, values, count * sizeof(double));
    m_size += count;
    return true;
}

bool KcUFloatVector::Resize(size_t size)
{
    if (size > m_capacity && !Reserve(size))
        return false;
    for (size_t i = m_size; i < size; ++i)
        m_data[i] = 0.0;
    m_size = size;
    return true;
}

void KcUFloatVector::Swap(KcUFloatVector& other)
{
    double* data = m_data;
    m_data = other.m_data;
    other.m_data = data;
    size_t size = m_size;
    m_size = other.m_size;
    other.m_size = size;
    size_t capacity = m_capacity;
    m_capacity = other.m_capacity;
    other.m_capacity = capacity;
}
