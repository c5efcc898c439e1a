#pragma once
// Registration as data. Every node class states itself in one line of its source file (name,
// registered parent, whether readers can make it); the order in which the library starts its
// classes, and which counted component starts which, is one table (KcPlRegistry.cpp), run
// forward by a component's first Initialise and backward by its last Terminate.
#include <vector>
#include "kcplot/KcPlNode.h"

class KcOglGeometry;

// The registered parent of a class: a registered class of the library, or one of the roots.
template <class Parent>
struct KcPlParentOf {
    static const KcPlClassInfo* Info() { return &Parent::GetClassInfo(); }
    static const KcPlRootType* Root() { return nullptr; }
};
template <>
struct KcPlParentOf<KcOglNode> {
    static const KcPlClassInfo* Info() { return nullptr; }
    static const KcPlRootType* Root() { return &KcPlNodeRoot; }
};
template <>
struct KcPlParentOf<KcOglGeometry> {
    static const KcPlClassInfo* Info() { return nullptr; }
    static const KcPlRootType* Root() { return &KcPlGeometryRoot; }
};

// The registration group: the root's Initialise, the abstract bases from the root down, then
// the class itself with its creation function. Unregistering undoes it in reverse order.
void KcPlRegisterGroup(const KcPlClassInfo& info);
void KcPlUnregisterGroup(const KcPlClassInfo& info);

// A class's Initialise, Terminate and IsInitialised. A class that owns a component runs the
// component; one whose registered parent owns a component starts the parent's component and
// then registers itself once more on each call; any other class is its registration group.
void KcPlInitialiseClass(const KcPlClassInfo& info);
void KcPlTerminateClass(const KcPlClassInfo& info);
int KcPlIsClassInitialised(const KcPlClassInfo& info);

// The counted components. Starting one runs its steps of the table only on the first of nested
// starts (and then returns true); ending one undoes them in reverse only on the last.
enum KtPlotComponent {
    KT_PLOT_COMPONENT_CACHE_MANAGER,
    KT_PLOT_COMPONENT_CORE_SHAPE,
    KT_PLOT_COMPONENT_GEOM_REF,
    KT_PLOT_COMPONENT_APPEARANCE,
    KT_PLOT_COMPONENT_PATH_STYLE,
    KT_PLOT_COMPONENT_GEOMETRY_BRUSH,
    KT_PLOT_COMPONENT_HATCH_BRUSH,
    KT_PLOT_COMPONENT_IMAGE_BRUSH,
    KT_PLOT_COMPONENT_PATH_FIGURE,
    KT_PLOT_COMPONENT_STROKE,
    KT_PLOT_COMPONENT_EMBEDDED_FONT,
    KT_PLOT_COMPONENT_COLOR,
    KT_PLOT_COMPONENT_EMBEDDED_FONT_IMP,
    KT_PLOT_COMPONENT_GEOMETRY_STREAM,
    KT_PLOT_COMPONENT_RENDER,
    KT_PLOT_COMPONENT_STREAM,
    KT_PLOT_COMPONENT_COUNT
};
bool KcPlStartComponent(KtPlotComponent component);
bool KcPlEndComponent(KtPlotComponent component);
int KcPlIsComponentStarted(KtPlotComponent component);

// Every class the library registers, each once, a parent before its children, in the order the
// library's start first reaches them.
std::vector<const KcPlClassInfo*> KcPlRegisteredClasses();

// Steps of the table that belong to a class's own state, defined beside that state.
void KcPlStrokeStartEdits();
void KcPlStrokeEndEdits();
void KcPlEmbeddedFontEndRegistry();

#define KCPL_NODE_DEFINE_WITH(Class, Name, Parent, Create)                                   \
    int Class::m_class_type = 0;                                                            \
    const KcPlClassInfo& Class::GetClassInfo()                                              \
    {                                                                                       \
        static const KcPlClassInfo info = {&m_class_type, Name, KcPlParentOf<Parent>::Info(),  \
                                           KcPlParentOf<Parent>::Root(), Create};           \
        return info;                                                                        \
    }                                                                                       \
    int Class::GetType() const { return m_class_type; }                                     \
    unsigned int Class::InternalSizeOf() const { return sizeof(Class); }                    \
    void Class::Initialise() { KcPlInitialiseClass(GetClassInfo()); }                       \
    void Class::Terminate() { KcPlTerminateClass(GetClassInfo()); }                         \
    int Class::IsInitialised() { return KcPlIsClassInitialised(GetClassInfo()); }           \
    KCPL_ALLOCATION_DEFINE(Class)

// A class readers make. Its stub gives a default instance, or null when memory runs out; a
// constructor that throws has its memory returned through the class's operator delete by the
// new-expression itself.
#define KCPL_NODE_DEFINE(Class, Name, Parent)                                               \
    KCPL_NODE_DEFINE_WITH(Class, Name, Parent, &Class::KcOglCreateStub)                     \
    void* Class::KcOglCreateStub(KcUReadStream*, int)                                       \
    {                                                                                       \
        Class* node = new Class();                                                          \
        return node ? static_cast<void*>(static_cast<KcOglNode*>(node)) : nullptr;          \
    }

// An abstract class: registered without a creation function.
#define KCPL_NODE_DEFINE_ABSTRACT(Class, Name, Parent)                                      \
    KCPL_NODE_DEFINE_WITH(Class, Name, Parent, nullptr)
