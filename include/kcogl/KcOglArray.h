#pragma once
#include <cstddef>
#include <cstdint>

class KcUWriteStream;
class KcUReadStream;

// Base of the host's typed arrays.
class KcOglArray {
public:
    KcOglArray() {}
    virtual ~KcOglArray() {}
    virtual size_t GetNum() const = 0;
    // Same element kind, same size and equal elements.
    bool Equals(const KcOglArray& other) const;

protected:
    virtual int GetElementKind() const = 0;
    virtual bool ElementsEqual(const KcOglArray& other) const = 0;
};

// Single-precision (x, y) pairs, stored contiguously as x0, y0, x1, y1, ... over KcUMemory.
// Persisted as a Nat32 count of points followed by the floats, in one block.
class KcOglArray2f : public KcOglArray {
public:
    KcOglArray2f() : m_data(nullptr), m_num(0), m_capacity(0) {}
    // Without memory for the points a copy is empty and an assignment leaves the target as it
    // was.
    KcOglArray2f(const KcOglArray2f& other);
    KcOglArray2f& operator=(const KcOglArray2f& other);
    ~KcOglArray2f() override;

    size_t GetNum() const override { return m_num; }
    // Resizes to n points; new points are (0, 0). Returns false when memory runs out.
    bool SetNum(size_t n);
    // The same, leaving new points unset, for a caller that writes every one of them next.
    bool SetNumUninitialised(size_t n);
    void Set(size_t i, float x, float y)
    {
        m_data[2 * i] = x;
        m_data[2 * i + 1] = y;
    }
    // Returns false, leaving the array unchanged, when memory runs out.
    bool Append(float x, float y);
    float GetX(size_t i) const { return m_data[2 * i]; }
    float GetY(size_t i) const { return m_data[2 * i + 1]; }
    const float* GetData() const { return m_data; }
    float* GetData() { return m_data; }
    // Makes the array n points at data, storage its owner placed beside it and keeps for the
    // array's life (one block for a node and its points): the array never frees it, and growth
    // moves the points into storage of its own. Storage the array held before is freed.
    void Place(float* data, size_t n);

    void WriteContents(KcUWriteStream* stream) const;
    // A count the stream cannot hold fails the stream and leaves the array empty, as does a
    // failed read or allocation (NO_MEMORY).
    void ReadContents(KcUReadStream* stream);

protected:
    int GetElementKind() const override { return 2; }
    bool ElementsEqual(const KcOglArray& other) const override;

private:
    bool Reserve(size_t n);
    float* m_data;
    size_t m_num;
    size_t m_capacity; // in points; the top bit marks placed storage, which is not freed
};
