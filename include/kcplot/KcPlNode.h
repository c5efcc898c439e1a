#pragma once
// The pattern every node class of the library follows, written once: registration group,
// creation stub, the allocation operator family over KcUMemory and the arenas, GetType and
// InternalSizeOf.
//
// In the class:        KCPL_NODE_DECLARE(KcPlFoo);            (abstract)
//                      KCPL_NODE_DECLARE_CREATABLE(KcPlFoo);  (made by readers)
// In its source file:  KCPL_NODE_DEFINE(KcPlFoo, "KcPlFoo", parent info or null, root);
//                      KCPL_NODE_DEFINE_CREATE_STUB(KcPlFoo);
//                      KCPL_NODE_DEFINE_LIFECYCLE(KcPlFoo);  (classes without a component)
#include <cstddef>
#include "kcogl/KcOglNode.h"
#include "kcplot/KcPlExport.h"
#include "kcutil/KcUMemory.h"

// The root a class tree hangs from: the node base, or (for representations) the geometry base.
struct KcPlRootType {
    int* type_slot;
    void (*initialise)();
    void (*terminate)();
};

KCPLOT_API extern const KcPlRootType KcPlNodeRoot;

// What registering a class needs. The parent is the registered abstract base, or null when
// the class hangs directly from its root.
struct KcPlClassInfo {
    int* type_slot;
    const char* name;
    const KcPlClassInfo* parent;
    const KcPlRootType* root;
    KcOglCreateFn create;
};

// The registration group: the root's Initialise, the abstract bases from the root down, then
// the class itself with its creation function.
KCPLOT_API void KcPlRegisterGroup(const KcPlClassInfo& info);
// Undoes a registration group in reverse order.
KCPLOT_API void KcPlUnregisterGroup(const KcPlClassInfo& info);

class KcUReadStream;

// A block of a fixed-size arena for an object of the given size; null when the arena's blocks
// are too small (an arena made for another class), so that no object overruns its block.
template <class Arena>
inline void* KcPlArenaBlock(Arena* arena, size_t size) noexcept
{
    return arena && size <= arena->GetBlockSize() ? arena->Alloc() : nullptr;
}

#define KCPL_NODE_DECLARE(Class)                                                            \
public:                                                                                     \
    static void Initialise();                                                               \
    static void Terminate();                                                                \
    static int IsInitialised();                                                             \
    static int GetClassType() { return m_class_type; }                                      \
    static const KcPlClassInfo& GetClassInfo();                                             \
    int GetType() const override;                                                           \
    static void* operator new(size_t size) noexcept;                                        \
    static void operator delete(void* block) noexcept;                                      \
    static void* operator new(size_t size, KcUFastArena* arena) noexcept;                   \
    static void operator delete(void* block, KcUFastArena* arena) noexcept;                 \
    static void* operator new(size_t size, KcUArena* arena) noexcept;                       \
    static void operator delete(void* block, KcUArena* arena) noexcept;                     \
    static void* operator new(size_t size, KcURawArena* arena) noexcept;                    \
    static void operator delete(void* block, KcURawArena* arena) noexcept;                  \
    static void* operator new(size_t size, void* place) noexcept;                           \
    static void operator delete(void* block, void* place) noexcept;                         \
                                                                                            \
protected:                                                                                  \
    unsigned int InternalSizeOf() const override;                                           \
                                                                                            \
private:                                                                                    \
    static int m_class_type

#define KCPL_NODE_DECLARE_CREATABLE(Class)                                                  \
    KCPL_NODE_DECLARE(Class);                                                               \
                                                                                            \
public:                                                                                     \
    static void* KcOglCreateStub(KcUReadStream* stream, int flags)

#define KCPL_NODE_DEFINE(Class, Name, ParentInfo, Root, Create)                              \
    int Class::m_class_type = 0;                                                            \
    const KcPlClassInfo& Class::GetClassInfo()                                              \
    {                                                                                       \
        static const KcPlClassInfo info = {&m_class_type, Name, ParentInfo, Root, Create};  \
        return info;                                                                        \
    }                                                                                       \
    int Class::GetType() const { return m_class_type; }                                     \
    unsigned int Class::InternalSizeOf() const { return sizeof(Class); }                    \
    void* Class::operator new(size_t size) noexcept { return KcUMemory::Alloc(size, 1); }   \
    void Class::operator delete(void* block) noexcept                                       \
    {                                                                                       \
        KcUMemory::Dealloc(block, sizeof(Class), 1);                                        \
    }                                                                                       \
    void* Class::operator new(size_t size, KcUFastArena* arena) noexcept                    \
    {                                                                                       \
        return KcPlArenaBlock(arena, size);                                                 \
    }                                                                                       \
    void Class::operator delete(void* block, KcUFastArena* arena) noexcept                  \
    {                                                                                       \
        arena->Dealloc(block);                                                              \
    }                                                                                       \
    void* Class::operator new(size_t size, KcUArena* arena) noexcept                        \
    {                                                                                       \
        return KcPlArenaBlock(arena, size);                                                 \
    }                                                                                       \
    void Class::operator delete(void* block, KcUArena* arena) noexcept                      \
    {                                                                                       \
        static_cast<KcURawArena*>(arena)->Dealloc(block);                                   \
    }                                                                                       \
    void* Class::operator new(size_t size, KcURawArena* arena) noexcept                     \
    {                                                                                       \
        return KcPlArenaBlock(arena, size);                                                 \
    }                                                                                       \
    void Class::operator delete(void* block, KcURawArena* arena) noexcept                   \
    {                                                                                       \
        arena->Dealloc(block);                                                              \
    }                                                                                       \
    void* Class::operator new(size_t, void* place) noexcept { return place; }               \
    void Class::operator delete(void*, void*) noexcept {}

// Makes a default instance for a reader; null when memory runs out. A constructor that throws
// has its memory returned through the class's operator delete by the new-expression itself.
#define KCPL_NODE_DEFINE_CREATE_STUB(Class)                                                 \
    void* Class::KcOglCreateStub(KcUReadStream*, int)                                       \
    {                                                                                       \
        Class* node = new Class();                                                          \
        return node ? static_cast<void*>(static_cast<KcOglNode*>(node)) : nullptr;          \
    }

// Initialise and Terminate of a class without a component: its registration group.
#define KCPL_NODE_DEFINE_LIFECYCLE(Class)                                                   \
    void Class::Initialise() { KcPlRegisterGroup(GetClassInfo()); }                         \
    void Class::Terminate() { KcPlUnregisterGroup(GetClassInfo()); }                        \
    int Class::IsInitialised() { return KcOglNode::IsTypeValid(m_class_type); }

// The same for an abstract class, which answers whether it was ever given a type.
#define KCPL_NODE_DEFINE_ABSTRACT_LIFECYCLE(Class)                                          \
    void Class::Initialise() { KcPlRegisterGroup(GetClassInfo()); }                         \
    void Class::Terminate() { KcPlUnregisterGroup(GetClassInfo()); }                        \
    int Class::IsInitialised() { return m_class_type != 0; }
