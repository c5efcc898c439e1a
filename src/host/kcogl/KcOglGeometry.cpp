/*
 * Supplies the default behaviour of geometry nodes and a node that holds a counted reference to
 * one geometry. By default a geometry draws nothing, picks nothing, refuses to merge and has no
 * vertex array. Its bounding box, triangle count and primitive types all come from
 * GenerateSimplePrimitives, so a subclass that fills the collector there gets the three answers
 * from one description. Initialise and Terminate must be called in pairs, since each also starts
 * or ends KcOglNode.
 */
#include "kcogl/KcOglGeometry.h"

#include "kcogl/KcOglContext.h"
#include "kcutil/KcUMemory.h"

// ---------------------------------------------------------------------------------------------
// The geometry base

int KcOglGeometry::m_class_type = 0;

KcOglGeometry::KcOglGeometry() : KcOglNode() {}

KcOglGeometry::~KcOglGeometry() {}

void KcOglGeometry::Initialise()
{
    // The parent starts first, because its class type is passed on as the parent of this one.
    KcOglNode::Initialise();
    KcOglNode::RegisterSubClass(&m_class_type, "KcOglGeometry", KcOglNode::m_class_type, nullptr);
}

void KcOglGeometry::Terminate()
{
    // An unmatched Terminate must not end a KcOglNode start that belongs to someone else.
    if (!KcOglNode::IsTypeValid(m_class_type))
        return;
    // Reverse order of Initialise: the class is withdrawn while KcOglNode is still running.
    KcOglNode::UnregisterSubClass(&m_class_type);
    KcOglNode::Terminate();
}

int KcOglGeometry::IsInitialised()
{
    return KcOglNode::IsTypeValid(m_class_type);
}

int KcOglGeometry::GetType() const
{
    return m_class_type;
}

unsigned int KcOglGeometry::InternalSizeOf() const
{
    return sizeof(KcOglGeometry);
}

KcOglVertexArray* KcOglGeometry::GetVertexArray(KcOglVertexArrayGenerator*, int* count)
{
    // Callers may pass null for count; otherwise it is zeroed, so it agrees with the null array
    // returned.
    if (count)
        *count = 0;
    return nullptr;
}

bool KcOglGeometry::HasMetaGeometry() const
{
    return false;
}

void KcOglGeometry::GenerateMetaGeometry() {}

void KcOglGeometry::ClearCachedData() {}

void KcOglGeometry::InvalidateCachedData()
{
    ClearCachedData();
}

unsigned int KcOglGeometry::GetVertexProps() const
{
    return 0;
}

void KcOglGeometry::GenerateSimplePrimitives(KcOglSimplePrimitives*) const {}

// The numeric queries take the geometry apart into a collector that keeps only the summary.

KcOglBox3f KcOglGeometry::GetBoundingBox()
{
    // Collected afresh on each call and not cached, so the cost grows with the geometry; callers
    // that need the result repeatedly should keep it.
    KcOglSimplePrimitives primitives(false);
    GenerateSimplePrimitives(&primitives);
    return primitives.GetBoundingBox();
}

unsigned int KcOglGeometry::GetTris() const
{
    KcOglSimplePrimitives primitives(false);
    GenerateSimplePrimitives(&primitives);
    return primitives.GetNumTriangles();
}

void KcOglGeometry::GLRender(KcOglGLContext*) {}

void KcOglGeometry::OGSRender(KcOglOGSContext*) {}

void KcOglGeometry::PickFrustum(KcOglPickFrustumContext*) {}

void KcOglGeometry::PickSweep(KcOglPickSweepContext*) {}

KcLPrimitiveTypes::Enum KcOglGeometry::GetPrimitiveTypes()
{
    KcOglSimplePrimitives primitives(false);
    GenerateSimplePrimitives(&primitives);
    return primitives.GetPrimitiveTypes();
}

void KcOglGeometry::InitArrayContext(KcOglArrayContext*) {}

void KcOglGeometry::GLRenderArrayContext(KcOglArrayContext*) {}

bool KcOglGeometry::CanMerge(const KcOglGeometry*) const
{
    return false;
}

bool KcOglGeometry::Merge(const KcOglGeometry*)
{
    return false;
}

bool KcOglGeometry::NeedsViewCriteria() const
{
    return false;
}

// ---------------------------------------------------------------------------------------------
// The geometry reference

KcOglGeomRef::KcOglGeomRef() : KcOglNode(), m_geometry(nullptr) {}

KcOglGeomRef::~KcOglGeomRef()
{
    // Gives back the reference taken in SetGeometry.
    if (m_geometry)
        m_geometry->Unref();
}

void* KcOglGeomRef::operator new(size_t size) noexcept
{
    // Being noexcept, a null result here makes the new expression yield null without running the
    // constructor, so callers must check it.
    return KcUMemory::Alloc(size, 1);
}

void KcOglGeomRef::operator delete(void* block) noexcept
{
    // The size must match the one allocated. A subclass with more data needs its own pair of
    // operators.
    KcUMemory::Dealloc(block, sizeof(KcOglGeomRef), 1);
}

void KcOglGeomRef::SetGeometry(KcOglGeometry* geometry)
{
    // The new geometry is referenced before the old one is released. Setting the same geometry
    // again with a count of 1 goes to 2 and back to 1; the other order would reach 0 first.
    if (geometry)
        geometry->Ref();
    KcOglGeometry* old = m_geometry;
    // Stored before the release, so the member no longer points at the old geometry if Unref
    // destroys it.
    m_geometry = geometry;
    if (old)
        old->Unref();
}

KcOglGeometry* KcOglGeomRef::GetGeometry(int) const
{
    // No reference is added for the caller, and the index is ignored.
    return m_geometry;
}

bool KcOglGeomRef::AddToScratchPageFile()
{
    return true;
}

int KcOglGeomRef::EqualsImpl(const KcOglNode* other) const
{
    // Unregistered, a reference shares KcOglNode's type with other plain nodes: check the class.
    const KcOglGeomRef* ref = dynamic_cast<const KcOglGeomRef*>(other);
    if (!ref)
        return 0;
    const KcOglGeometry* theirs = ref->m_geometry;
    // Also covers two empty references, which are equal; past the next test both pointers are set
    // and the contents are compared.
    if (m_geometry == theirs)
        return 1;
    if (!m_geometry || !theirs)
        return 0;
    return m_geometry->Equals(theirs);
}

unsigned int KcOglGeomRef::InternalSizeOf() const
{
    return sizeof(KcOglGeomRef);
}
