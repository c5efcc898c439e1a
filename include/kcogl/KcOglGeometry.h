#pragma once
#include <cstddef>

#include "kclinear/KcLPrimitiveTypes.h"
#include "kcogl/KcOglBox3f.h"
#include "kcogl/KcOglNode.h"

class KcOglGLContext;
class KcOglOGSContext;
class KcOglPickFrustumContext;
class KcOglPickSweepContext;
class KcOglSimplePrimitives;
class KcOglVertexArray;
class KcOglVertexArrayGenerator;
class KcOglArrayContext;

// Base of every drawable geometry of the scene graph. A geometry describes itself to the
// renderer through the virtual operations below, declared in this order after those of
// KcOglNode. Every operation has a base body, so a subclass overrides only what it offers.
//
// The numeric queries (GetBoundingBox, GetTris, GetPrimitiveTypes) are answered in the base
// from the simple primitives the geometry generates: a subclass that emits its geometry through
// GenerateSimplePrimitives gets bounds, triangle count and primitive kinds that agree with it,
// and may still call these base bodies explicitly (KcOglGeometry::GetBoundingBox()) from an
// override. The base keeps nothing: every query generates the primitives again.
//
// Registered as "KcOglGeometry" under KcOglNode, without a creation function (only subclasses
// are made). The base writes nothing of its own (the contents of KcOglNode, which are empty).
class KcOglGeometry : public KcOglNode {
public:
    ~KcOglGeometry() override;

    // Counted: each Initialise starts KcOglNode and registers "KcOglGeometry" under it once
    // more, each Terminate undoes one (unregistration, then KcOglNode::Terminate).
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetClassType() { return m_class_type; }
    int GetType() const override;
    static int m_class_type;

    // -- The geometry's slots, in order. -----------------------------------------------------

    // Vertex arrays the renderer may draw directly. Base: none; sets *count to 0 (when count
    // is not null) and returns null. The generator may be null.
    virtual KcOglVertexArray* GetVertexArray(KcOglVertexArrayGenerator* generator, int* count);
    // Whether the geometry stands for other geometry it can generate on demand. Base: false.
    virtual bool HasMetaGeometry() const;
    // Generates that geometry. Base: nothing.
    virtual void GenerateMetaGeometry();
    // Discards whatever the geometry caches for drawing. Base: nothing (it caches nothing).
    virtual void ClearCachedData();
    // The cached data no longer matches the geometry. Base: ClearCachedData() through the
    // virtual slot.
    virtual void InvalidateCachedData();
    // Flags of the per-vertex data the vertex arrays carry. Base: 0 (no vertex arrays).
    virtual unsigned int GetVertexProps() const;
    // Emits the geometry as points, lines and triangles into the collector (which must not be
    // null; a null collector is ignored). Base: emits nothing.
    virtual void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) const;
    // 3D bounds. Base: the bounds of every vertex of GenerateSimplePrimitives; empty when it
    // emits nothing.
    virtual KcOglBox3f GetBoundingBox();
    // Number of triangles. Base: the triangles of GenerateSimplePrimitives.
    virtual unsigned int GetTris() const;
    // Draws through the fixed-function path. Base: nothing (a null context is ignored by
    // every render and pick slot).
    virtual void GLRender(KcOglGLContext* context);
    // Sets render state and draws through the shader path. Base: nothing.
    virtual void OGSRender(KcOglOGSContext* context);
    // Reports to the context where the geometry meets its frustum. Base: nothing.
    virtual void PickFrustum(KcOglPickFrustumContext* context);
    // Reports to the context where the geometry meets its swept volume. Base: nothing.
    virtual void PickSweep(KcOglPickSweepContext* context);
    // Kinds of primitive the geometry produces (KcLPrimitiveTypes flags, combined). Base: POINTS,
    // LINES and TRIANGLES for the kinds GenerateSimplePrimitives emits; NONE when it emits
    // nothing.
    virtual KcLPrimitiveTypes::Enum GetPrimitiveTypes();
    // Prepares an array context for drawing the vertex arrays. Base: nothing.
    virtual void InitArrayContext(KcOglArrayContext* context);
    // Draws the vertex arrays of an array context. Base: nothing.
    virtual void GLRenderArrayContext(KcOglArrayContext* context);
    // Whether Merge(other) would take other's geometry into this one. Base: false.
    virtual bool CanMerge(const KcOglGeometry* other) const;
    // Takes other's geometry into this one; true when done. Base: false, nothing changes.
    virtual bool Merge(const KcOglGeometry* other);
    // Whether drawing depends on the view (so that the renderer must pass view criteria).
    // Base: false.
    virtual bool NeedsViewCriteria() const;

protected:
    // Only subclasses are made.
    KcOglGeometry();
    unsigned int InternalSizeOf() const override;
};

// Holds one geometry with a reference of its own, so that a geometry can be shared by the nodes
// that draw it. A node itself (counted by its holders), but not persisted: its holder writes the
// geometry. Not registered: its type is KcOglNode's.
class KcOglGeomRef : public KcOglNode {
public:
    KcOglGeomRef();
    // Releases the geometry.
    ~KcOglGeomRef() override;

    // Over KcUMemory; null when memory runs out.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // The new geometry (may be null) gains a reference, then the old one is released; setting
    // the geometry held is harmless.
    void SetGeometry(KcOglGeometry* geometry);
    // The geometry held, or null. This layer keeps every geometry in memory, so no action has
    // work to do: 0 (the only action in use) and every other value return the geometry as held.
    KcOglGeometry* GetGeometry(int action) const;
    // Puts the geometry under the paging of the scratch page file. This layer does not page:
    // nothing is done and true (success) is returned, with or without a geometry.
    bool AddToScratchPageFile();

protected:
    // Equal when both hold the same geometry, or both none, or equal geometries (Equals).
    int EqualsImpl(const KcOglNode* other) const override;
    unsigned int InternalSizeOf() const override;

private:
    KcOglGeometry* m_geometry;
};
