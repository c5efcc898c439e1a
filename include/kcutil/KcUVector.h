#pragma once
#include <cstddef>

// Growable arrays over KcUMemory. Growth that cannot be allocated leaves the vector as it was
// and reports false.

class KcUVoidPtrVector {
public:
    KcUVoidPtrVector() : m_data(nullptr), m_size(0), m_capacity(0) {}
    ~KcUVoidPtrVector();

    int Size() const { return m_size; }
    int Capacity() const { return m_capacity; }
    bool Empty() const { return m_size == 0; }
    void* operator[](int i) const { return m_data[i]; }
    void*& operator[](int i) { return m_data[i]; }
    void* ItemAt(int i) const { return m_data[i]; }
    void** Data() { return m_data; }
    void* const* Data() const { return m_data; }

    bool Reserve(int capacity);
    bool PushBack(void* p);
    void PopBack()
    {
        if (m_size > 0)
            --m_size;
    }
    // Inserts before position (0..Size()); an out-of-range position does nothing.
    bool Insert(int position, void* p);
    void Erase(int position);
    // Removes [first, last); an empty or invalid range removes nothing.
    void Erase(int first, int last);
    void Clear() { m_size = 0; }
    // A vector on trailing storage first moves its elements into storage of its own; without
    // memory for that, both vectors are left as they were.
    void Swap(KcUVoidPtrVector& other);
    // Index of the first element equal to p, or -1.
    int Find(const void* p) const;

    // For an owner that keeps room for capacity pointers right after the vector (its next
    // member, or the next in one block): an empty vector without storage starts on that room
    // and never frees it, so that its first elements cost no allocation; growth moves them into
    // storage of its own. Returns false, changing nothing, in every other case.
    bool UseTrailingStorage(int capacity);

private:
    KcUVoidPtrVector(const KcUVoidPtrVector&) = delete;
    KcUVoidPtrVector& operator=(const KcUVoidPtrVector&) = delete;
    bool Grow(int min_capacity);
    // Allocated storage is never right after the vector: KcUMemory's header comes before it.
    void** Trailing() const
    {
        return reinterpret_cast<void**>(const_cast<KcUVoidPtrVector*>(this) + 1);
    }
    bool OwnsData() const { return m_data != Trailing(); }
    void FreeData();
    void** m_data;
    int m_size;
    int m_capacity;
};

class KcUFloatVector {
public:
    KcUFloatVector() : m_data(nullptr), m_size(0), m_capacity(0) {}
    KcUFloatVector(const KcUFloatVector& other);
    KcUFloatVector(const double* first, const double* last);
    ~KcUFloatVector();
    KcUFloatVector& operator=(const KcUFloatVector& other);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_size == 0; }
    double ItemAt(size_t i) const { return m_data[i]; }
    double operator[](size_t i) const { return m_data[i]; }
    double& operator[](size_t i) { return m_data[i]; }
    const double* Data() const { return m_data; }
    double* Data() { return m_data; }

    bool Reserve(size_t capacity);
    bool PushBack(double value)
    {
        if (m_size == m_capacity && !Grow(m_size + 1))
            return false;
        m_data[m_size++] = value;
        return true;
    }
    // Appends count values in one step.
    bool Append(const double* values, size_t count);
    // Sets the size; new elements are zero.
    bool Resize(size_t size);
    void Clear() { m_size = 0; }
    void Swap(KcUFloatVector& other);

private:
    bool Grow(size_t min_capacity);
    double* m_data;
    size_t m_size;
    size_t m_capacity;
};
