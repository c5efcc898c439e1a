#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "kcutil/KcURefPtr.h"

class KcUWriteStream;
class KcUReadStream;
class KcUVoidPtrDict;

// Creation function registered with a type: makes a default instance (count 0) for a reader, or
// returns null when memory runs out. The pointer returned is the object's KcOglNode base.
typedef void* (*KcOglCreateFn)(KcUReadStream* stream, int flags);

// Base of every node of the scene graph: reference counted, typed by a registry, persisted as
// length-delimited records.
//
// Threads: the reference count is atomic, so a node may be held and released from several
// threads at once (the library's style caches share nodes between documents that different
// threads build); everything else about a node belongs to one thread at a time. The type
// registry is written only by the counted Initialise/Terminate of the classes, which run on
// one thread while no other uses the library; lookups are then safe from any thread.
class KcOglNode {
public:
    enum Location { LOCATION_ANY = 0, LOCATION_MEMORY = 1, LOCATION_PAGED = 2 };

    KcOglNode() : m_ref_count(0) {}

    // Counted start and end of the node layer; the first start registers the root type.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

    // Type registry. Registration stores a non-zero identifier in the slot; registering a name
    // again counts, and the type stays valid until it has been unregistered as often. The
    // slot is set to 0 at the last unregistration. Returns the identifier, or 0 when the name
    // (1 to 255 bytes) or parent is invalid. A name registered before keeps its identifier; while
    // it is valid, its first parent and create function stay, except that a missing create
    // function is taken from a later registration. Single-threaded.
    static int RegisterSubClass(int* type_slot, const char* name, int parent_type,
                                KcOglCreateFn create);
    static void UnregisterSubClass(int* type_slot);
    static int IsTypeValid(int type);
    // True when type is base or derives from it (both valid).
    static int IsSubType(int type, int base);
    static int GetParentType(int type);
    static const char* GetTypeName(int type);
    // The valid type registered under the name, or 0.
    static int FindType(const char* name);
    static int GetRegistrationCount(int type);
    static KcOglCreateFn GetCreateFunction(int type);
    // Number of valid types (tests).
    static int GetValidTypeCount();

    static int GetClassType() { return m_class_type; }

    // Taking a reference needs no ordering; giving the last one back must see every write
    // other holders made before they released theirs.
    void Ref() const { m_ref_count.fetch_add(1, std::memory_order_relaxed); }
    // Gives back one reference; the last destroys the node.
    void Unref() const;
    int GetRefCount() const { return m_ref_count.load(std::memory_order_relaxed); }

    virtual int GetType() const;
    virtual ~KcOglNode();

    // Non-zero when both nodes are of one type and equal in content.
    int Equals(const KcOglNode* other) const;

    // Writes the node (or null) as a record naming its class.
    static void Write(KcUWriteStream* stream, const KcOglNode* node);
    // Reads what Write wrote: a new node (count 0) of the expected type or a subtype, or null
    // when the record is null, of an unknown or unexpected class, or damaged. Reading goes on
    // after the record in every case except a stream that ended, a record whose head (tag,
    // class name, length) is malformed, or a node that cannot be created (NO_MEMORY); those
    // fail the stream.
    static KcOglNode* ReadChecked(KcUReadStream* stream, int expected_type);
    // ReadChecked against class T (which declares its own GetClassType), holding the node
    // read: a T or a subclass of it, or null in every case ReadChecked gives null, and when T
    // is not registered. The record is passed over as ReadChecked passes it over.
    template <class T>
    static KcUAutoRefPtr<T> Read(KcUReadStream* stream)
    {
        return KcUAutoRefPtr<T>(static_cast<T*>(ReadChecked(stream, T::GetClassType())));
    }

    static int m_class_type;

protected:
    virtual int EqualsImpl(const KcOglNode* other) const;
    virtual unsigned int InternalSizeOf() const;
    virtual uint64_t ExternalSizeOf(KcUVoidPtrDict* dict, int flags, Location location) const;
    virtual void WriteContents(KcUWriteStream* stream) const;
    virtual void ReadContents(KcUReadStream* stream);
    virtual void WriteContentsRZ3(KcUWriteStream* stream) const;
    virtual void ReadContentsRZ3(KcUReadStream* stream);

private:
    friend class KcOglDB;
    friend class KcOglRecordAccess;
    KcOglNode(const KcOglNode&) = delete;
    KcOglNode& operator=(const KcOglNode&) = delete;
    mutable std::atomic<int> m_ref_count;
};

// Nodes held by several owners: written in full once per stream, then by id.
class KcOglDB {
public:
    static void WriteSharedNode(KcUWriteStream* stream, const KcOglNode* node);
    // A node of any class, or null. The stream keeps a reference to every shared node it read
    // until it is destroyed, so the same id yields the same node.
    static KcOglNode* ReadSharedNode(KcUReadStream* stream);
};
