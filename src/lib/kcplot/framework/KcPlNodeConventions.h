#pragma once
// The persistence and equality conventions every node class follows, as shared helpers.
#include <new>
#include "kcogl/KcOglNode.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUStream.h"

// An owned child: written as a node record (null included), read against the field's class.
// A record that does not yield a node of that class leaves the field null.
inline void KcPlWriteChild(KcUWriteStream* stream, const KcOglNode* child)
{
    KcOglNode::Write(stream, child);
}

template <class T>
void KcPlReadChild(KcUReadStream* stream, KcUAutoRefPtr<T>& field)
{
    KcOglNode* node = KcOglNode::ReadChecked(stream, T::GetClassType());
    // The reader checked the type: the node is a T.
    field = static_cast<T*>(node);
}

// A child several owners share: written once per stream, by id afterwards. A node of another
// class counts as null.
inline void KcPlWriteSharedChild(KcUWriteStream* stream, const KcOglNode* child)
{
    KcOglDB::WriteSharedNode(stream, child);
}

template <class T>
T* KcPlDowncast(KcOglNode* node)
{
    if (!node || !KcOglNode::IsSubType(node->GetType(), T::GetClassType()))
        return nullptr;
    return static_cast<T*>(node);
}

template <class T>
void KcPlReadSharedChild(KcUReadStream* stream, KcUAutoRefPtr<T>& field)
{
    field = KcPlDowncast<T>(KcOglDB::ReadSharedNode(stream));
}

// The range every opacity setter accepts: [0, 1], written so that NaN is refused too.
inline bool KcPlIsOpacityFactor(double factor) { return factor >= 0.0 && factor <= 1.0; }

// Destroys a node nobody holds yet (count 0); null does nothing.
inline void KcPlDiscardUnheld(KcOglNode* node)
{
    if (node) {
        node->Ref();
        node->Unref();
    }
}

// How a vector of nodes writes its count.
enum class KcPlCountForm { Int32, Nat32 };

template <class T>
void KcPlWriteNodeVector(KcUWriteStream* stream, const KcURefPtrVector<T>* nodes,
                         KcPlCountForm form = KcPlCountForm::Int32)
{
    const int count = nodes ? nodes->Size() : 0;
    if (form == KcPlCountForm::Int32)
        stream->WriteInt32(count);
    else
        stream->WriteNat32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i)
        KcOglNode::Write(stream, nodes->ItemAt(i));
}

// Every record takes at least one byte, so a count is checked against that before any append.
constexpr size_t kKcPlMinRecordSize = 1;

inline uint32_t KcPlReadNodeCount(KcUReadStream* stream, KcPlCountForm form)
{
    return form == KcPlCountForm::Int32 ? stream->ReadCountInt32(kKcPlMinRecordSize)
                                        : stream->ReadCount(kKcPlMinRecordSize);
}

// Appends each node read; stops at the first stream error, keeping what was read.
template <class T>
void KcPlReadNodesInto(KcUReadStream* stream, uint32_t count, KcURefPtrVector<T>& nodes)
{
    for (uint32_t i = 0; i < count && !stream->IsError(); ++i) {
        KcOglNode* node = KcOglNode::ReadChecked(stream, T::GetClassType());
        // The element that met the error is not one that was read.
        if (stream->IsError()) {
            KcPlDiscardUnheld(node);
            break;
        }
        // An element that cannot be kept is lost: the read must not pass for complete.
        if (!nodes.PushBack(static_cast<T*>(node))) {
            KcPlDiscardUnheld(node);
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            break;
        }
    }
}

template <class T>
void KcPlReadNodeVector(KcUReadStream* stream, KcURefPtrVector<T>& nodes,
                        KcPlCountForm form = KcPlCountForm::Int32)
{
    KcPlReadNodesInto(stream, KcPlReadNodeCount(stream, form), nodes);
}

// Child equality: the same object (both null included) is equal, exactly one null is not,
// otherwise the child's own Equals decides (its class's virtual one where it declares one).
template <class T>
int KcPlChildEquals(const T* a, const T* b)
{
    if (a == b)
        return 1;
    if (!a || !b)
        return 0;
    return a->Equals(b) ? 1 : 0;
}

// Vectors of nodes: same size and pairwise equal in order; an absent vector equals an empty one.
template <class T>
int KcPlNodeVectorEquals(const KcURefPtrVector<T>* a, const KcURefPtrVector<T>* b)
{
    const int na = a ? a->Size() : 0;
    const int nb = b ? b->Size() : 0;
    if (na != nb)
        return 0;
    for (int i = 0; i < na; ++i) {
        const T* x = a->ItemAt(i);
        const T* y = b->ItemAt(i);
        if (x == y)
            continue;
        if (!x || !y || !static_cast<const KcOglNode*>(x)->Equals(y))
            return 0;
    }
    return 1;
}

// An owned vector of nodes that exists only once it is first used (clip geometry). The block
// comes from KcUMemory like every node, so a leak shows in its counts; null when memory runs out.
template <class T>
KcURefPtrVector<T>* KcPlNewNodeVector()
{
    void* block = KcUMemory::Alloc(sizeof(KcURefPtrVector<T>), 1);
    return block ? new (block) KcURefPtrVector<T>() : nullptr;
}

// Releases every element, frees the vector and leaves the field null; null does nothing.
template <class T>
void KcPlDeleteNodeVector(KcURefPtrVector<T>*& nodes)
{
    if (!nodes)
        return;
    nodes->~KcURefPtrVector<T>();
    KcUMemory::Dealloc(nodes, sizeof(KcURefPtrVector<T>), 1);
    nodes = nullptr;
}

// Creates the field's vector on first use, then swaps contents with the caller's: the caller
// gets the previous elements back. When the vector cannot be made nothing changes and the
// result is false.
template <class T>
bool KcPlSwapOptionalNodeVector(KcURefPtrVector<T>*& field, KcURefPtrVector<T>& other)
{
    if (!field)
        field = KcPlNewNodeVector<T>();
    if (!field)
        return false;
    field->Swap(other);
    return true;
}

// Reads a count and that many node records into an optional vector, created only when the
// count is positive: a count of 0 (or a negative Int32) leaves an absent vector absent. A count
// larger than the bytes that remain fails the stream before anything is made.
template <class T>
void KcPlReadOptionalNodeVector(KcUReadStream* stream, KcURefPtrVector<T>*& field,
                                KcPlCountForm form = KcPlCountForm::Int32)
{
    uint32_t count = 0;
    if (form == KcPlCountForm::Int32) {
        const int32_t signed_count = stream->ReadInt32();
        if (stream->IsError() || signed_count <= 0)
            return;
        count = static_cast<uint32_t>(signed_count);
        if (!stream->CanHold(count, kKcPlMinRecordSize)) {
            stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
            return;
        }
    } else {
        count = stream->ReadCount(kKcPlMinRecordSize);
        if (count == 0)
            return;
    }
    if (!field)
        field = KcPlNewNodeVector<T>();
    if (!field) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    KcPlReadNodesInto(stream, count, *field);
}
