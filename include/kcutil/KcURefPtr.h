#pragma once
#include "kcutil/KcUVector.h"

// How a holder takes and gives back a reference. Nodes count through Ref/Unref; a class with a
// count of its own specialises this.
template <class T>
struct KcURefTraits {
    static void Ref(const T* p) { p->Ref(); }
    static void Unref(const T* p) { p->Unref(); }
};

// Holds at most one reference.
template <class T>
class KcUAutoRefPtr {
public:
    KcUAutoRefPtr(T* p = nullptr) : m_ptr(p)
    {
        if (m_ptr)
            KcURefTraits<T>::Ref(m_ptr);
    }
    KcUAutoRefPtr(const KcUAutoRefPtr& other) : KcUAutoRefPtr(other.m_ptr) {}
    ~KcUAutoRefPtr()
    {
        if (m_ptr)
            KcURefTraits<T>::Unref(m_ptr);
    }
    KcUAutoRefPtr& operator=(const KcUAutoRefPtr& other)
    {
        SetPtr(other.m_ptr);
        return *this;
    }
    KcUAutoRefPtr& operator=(T* p)
    {
        SetPtr(p);
        return *this;
    }
    // New reference first, old release second: assigning the held pointer is harmless.
    void SetPtr(T* p)
    {
        if (p)
            KcURefTraits<T>::Ref(p);
        T* old = m_ptr;
        if (old)
            KcURefTraits<T>::Unref(old);
        m_ptr = p;
    }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    T* GetPtr() const { return m_ptr; }
    bool IsNull() const { return m_ptr == nullptr; }
    bool IsNonNull() const { return m_ptr != nullptr; }
    // Hands the reference to the caller.
    T* Release()
    {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    void Clear()
    {
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old)
            KcURefTraits<T>::Unref(old);
    }

private:
    T* m_ptr;
};

// A vector of pointers holding one reference per non-null element. Positions are not checked.
template <class T>
class KcURefPtrVector {
public:
    KcURefPtrVector() {}
    KcURefPtrVector(const KcURefPtrVector& other) { Copy(other); }
    ~KcURefPtrVector() { Clear(); }
    KcURefPtrVector& operator=(const KcURefPtrVector& other)
    {
        if (this != &other) {
            KcURefPtrVector copy(other);
            Swap(copy);
        }
        return *this;
    }

    int Size() const { return m_vector.Size(); }
    int Capacity() const { return m_vector.Capacity(); }
    bool Empty() const { return m_vector.Empty(); }
    T* operator[](int i) const { return static_cast<T*>(m_vector[i]); }
    T* ItemAt(int i) const { return static_cast<T*>(m_vector[i]); }
    T* Front() const { return ItemAt(0); }
    T* Back() const { return ItemAt(Size() - 1); }
    KcUVoidPtrVector& GetVector() { return m_vector; }
    const KcUVoidPtrVector& GetVector() const { return m_vector; }

    bool Reserve(int n) { return m_vector.Reserve(n); }
    void Swap(KcURefPtrVector& other) { m_vector.Swap(other.m_vector); }
    int Find(const T* p) const { return m_vector.Find(p); }

    bool PushBack(T* p)
    {
        if (!m_vector.PushBack(p))
            return false;
        RefIfNonNull(p);
        return true;
    }
    bool Insert(int position, T* p)
    {
        if (!m_vector.Insert(position, p))
            return false;
        RefIfNonNull(p);
        return true;
    }
    void PopBack()
    {
        T* p = Back();
        m_vector.PopBack();
        UnrefIfNonNull(p);
    }
    void Erase(int position) { Erase(position, position + 1); }
    void Erase(int first, int last)
    {
        if (first < 0 || last > Size() || first >= last)
            return;
        for (int i = first; i < last; ++i)
            UnrefIfNonNull(ItemAt(i));
        m_vector.Erase(first, last);
    }
    void Clear() { Erase(0, Size()); }
    void Replace(int position, T* p)
    {
        T* old = ItemAt(position);
        if (old == p)
            return;
        RefIfNonNull(p);
        m_vector[position] = p;
        UnrefIfNonNull(old);
    }

private:
    void Copy(const KcURefPtrVector& other)
    {
        Reserve(other.Size());
        for (int i = 0; i < other.Size(); ++i)
            PushBack(other[i]);
    }
    static void RefIfNonNull(T* p)
    {
        if (p)
            KcURefTraits<T>::Ref(p);
    }
    static void UnrefIfNonNull(T* p)
    {
        if (p)
            KcURefTraits<T>::Unref(p);
    }
    KcUVoidPtrVector m_vector;
};
