#pragma once
// The pattern every node class of the library follows, written once: registration group,
// creation stub, the allocation operator family over KcUMemory and the arenas, GetType and
// InternalSizeOf.
//
// In the class:        KCPL_NODE_DECLARE(KcPlFoo);            (abstract)
//                      KCPL_NODE_DECLARE_CREATABLE(KcPlFoo);  (made by readers)
// In its source file one line, naming the class, its registered name and registered parent
// (KcOglNode, KcOglGeometry or a registered abstract class), from framework/KcPlRegistry.h:
//                      KCPL_NODE_DEFINE(KcPlFoo, "KcPlFoo", KcPlParent);
//                      KCPL_NODE_DEFINE_ABSTRACT(KcPlFoo, "KcPlFoo", KcPlParent);
// When the class is started, and by which component, is said once for every class in the
// registry's table (framework/KcPlRegistry.cpp).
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
KCPLOT_API extern const KcPlRootType KcPlGeometryRoot;

// What registering a class needs. The parent is the registered abstract base, or null when
// the class hangs directly from its root.
struct KcPlClassInfo {
    int* type_slot;
    const char* name;
    const KcPlClassInfo* parent;
    const KcPlRootType* root;
    KcOglCreateFn create;
};

class KcUReadStream;

// The allocation operator family, written once for every class of the library that carries it
// (the node classes, the stream entries and the plot stream, the geometry stream, the font
// registry, the renderer and its statistic):
//
//   operator new(size) / delete(block)       KcUMemory, alignment 1; the block goes back with
//                                            the declaring class's own size, so each class
//                                            states the family and an object is freed by the
//                                            deleting destructor of its own class
//   operator new(size, arena) / delete(block, arena), for KcUFastArena, KcUArena, KcURawArena
//                                            a block of the arena when its blocks hold the
//                                            class, null when they are smaller (an arena made
//                                            for another class), so that no object overruns
//                                            its block; a KcUArena is given its blocks back
//                                            through KcURawArena::Dealloc
//   operator new(size, place) / delete(block, place)
//                                            the place given; deleting does nothing
//
// In the class:        KCPL_ALLOCATION_DECLARE();
// In its source file:  KCPL_ALLOCATION_DEFINE(KcPlFoo)
//
// A base the host derives from (KcPlRender) takes the _FOR_SUBCLASSES pair instead: its plain
// delete frees with the size the deleting destructor of the object's own class passes, since
// the host's classes do not state the family.
struct KcPlAllocation {
    static void* New(size_t size) noexcept { return KcUMemory::Alloc(size, 1); }
    static void Delete(void* block, size_t size) noexcept { KcUMemory::Dealloc(block, size, 1); }
    template <class Arena>
    static void* New(size_t size, Arena* arena) noexcept
    {
        return arena && size <= arena->GetBlockSize() ? arena->Alloc() : nullptr;
    }
    static void Delete(void* block, KcUFastArena* arena) noexcept
    {
        if (arena)
            arena->Dealloc(block);
    }
    static void Delete(void* block, KcURawArena* arena) noexcept
    {
        if (arena)
            arena->Dealloc(block);
    }
};

// The members the two forms share: the arenas and placement.
#define KCPL_ALLOCATION_DECLARE_PLACED()                                                    \
public:                                                                                     \
    static void* operator new(size_t size, KcUFastArena* arena) noexcept;                   \
    static void operator delete(void* block, KcUFastArena* arena) noexcept;                 \
    static void* operator new(size_t size, KcUArena* arena) noexcept;                       \
    static void operator delete(void* block, KcUArena* arena) noexcept;                     \
    static void* operator new(size_t size, KcURawArena* arena) noexcept;                    \
    static void operator delete(void* block, KcURawArena* arena) noexcept;                  \
    static void* operator new(size_t size, void* place) noexcept;                           \
    static void operator delete(void* block, void* place) noexcept

#define KCPL_ALLOCATION_DEFINE_PLACED(Class)                                                \
    void* Class::operator new(size_t size, KcUFastArena* arena) noexcept                    \
    {                                                                                       \
        return KcPlAllocation::New(size, arena);                                            \
    }                                                                                       \
    void Class::operator delete(void* block, KcUFastArena* arena) noexcept                  \
    {                                                                                       \
        KcPlAllocation::Delete(block, arena);                                               \
    }                                                                                       \
    void* Class::operator new(size_t size, KcUArena* arena) noexcept                        \
    {                                                                                       \
        return KcPlAllocation::New(size, arena);                                            \
    }                                                                                       \
    void Class::operator delete(void* block, KcUArena* arena) noexcept                      \
    {                                                                                       \
        KcPlAllocation::Delete(block, static_cast<KcURawArena*>(arena));                    \
    }                                                                                       \
    void* Class::operator new(size_t size, KcURawArena* arena) noexcept                     \
    {                                                                                       \
        return KcPlAllocation::New(size, arena);                                            \
    }                                                                                       \
    void Class::operator delete(void* block, KcURawArena* arena) noexcept                   \
    {                                                                                       \
        KcPlAllocation::Delete(block, arena);                                               \
    }                                                                                       \
    void* Class::operator new(size_t, void* place) noexcept { return place; }               \
    void Class::operator delete(void*, void*) noexcept {}

#define KCPL_ALLOCATION_DECLARE()                                                           \
public:                                                                                     \
    static void* operator new(size_t size) noexcept;                                        \
    static void operator delete(void* block) noexcept;                                      \
    KCPL_ALLOCATION_DECLARE_PLACED()

#define KCPL_ALLOCATION_DEFINE(Class)                                                       \
    void* Class::operator new(size_t size) noexcept { return KcPlAllocation::New(size); }   \
    void Class::operator delete(void* block) noexcept                                       \
    {                                                                                       \
        KcPlAllocation::Delete(block, sizeof(Class));                                       \
    }                                                                                       \
    KCPL_ALLOCATION_DEFINE_PLACED(Class)

#define KCPL_ALLOCATION_DECLARE_FOR_SUBCLASSES()                                            \
public:                                                                                     \
    static void* operator new(size_t size) noexcept;                                        \
    static void operator delete(void* block, size_t size) noexcept;                         \
    KCPL_ALLOCATION_DECLARE_PLACED()

#define KCPL_ALLOCATION_DEFINE_FOR_SUBCLASSES(Class)                                        \
    void* Class::operator new(size_t size) noexcept { return KcPlAllocation::New(size); }   \
    void Class::operator delete(void* block, size_t size) noexcept                          \
    {                                                                                       \
        KcPlAllocation::Delete(block, size);                                                \
    }                                                                                       \
    KCPL_ALLOCATION_DEFINE_PLACED(Class)

#define KCPL_NODE_DECLARE(Class)                                                            \
public:                                                                                     \
    static void Initialise();                                                               \
    static void Terminate();                                                                \
    static int IsInitialised();                                                             \
    static int GetClassType() { return m_class_type; }                                      \
    static const KcPlClassInfo& GetClassInfo();                                             \
    int GetType() const override;                                                           \
    KCPL_ALLOCATION_DECLARE();                                                              \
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
