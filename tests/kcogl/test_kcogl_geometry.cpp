#include "kcogl/KcOglGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "kcogl/KcOglBox3f.h"
#include "kcogl/KcOglContext.h"
#include "kcutil/KcUMemory.h"

namespace {

int g_live_geometries = 0;

// A geometry that emits a fixed list of primitives and counts what it is asked.
class TstGeometry : public KcOglGeometry {
public:
    struct Primitive {
        int vertices; // 1 point, 2 line, 3 triangle
        KcOglVec3f v[3];
    };

    explicit TstGeometry(std::vector<Primitive> primitives = {}, int tag = 0)
        : m_primitives(std::move(primitives)), m_tag(tag)
    {
        ++g_live_geometries;
    }
    ~TstGeometry() override { --g_live_geometries; }

    static void* operator new(size_t size) noexcept
    {
        return KcUMemory::Alloc(size, alignof(std::max_align_t));
    }
    static void operator delete(void* block, size_t size) noexcept
    {
        KcUMemory::Dealloc(block, size, alignof(std::max_align_t));
    }

    void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) const override
    {
        ++m_generated;
        m_last_kept_vertices = primitives->GetKeepVertices();
        for (const Primitive& p : m_primitives) {
            if (p.vertices == 1)
                primitives->AddPoint(p.v[0]);
            else if (p.vertices == 2)
                primitives->AddLine(p.v[0], p.v[1]);
            else
                primitives->AddTriangle(p.v[0], p.v[1], p.v[2]);
        }
    }
    void ClearCachedData() override { ++m_cleared; }

    mutable int m_generated = 0;
    mutable bool m_last_kept_vertices = true;
    int m_cleared = 0;

protected:
    int EqualsImpl(const KcOglNode* other) const override
    {
        return m_tag == static_cast<const TstGeometry*>(other)->m_tag;
    }

private:
    std::vector<Primitive> m_primitives;
    int m_tag;
};

TstGeometry::Primitive Point(double x, double y, double z)
{
    return {1, {KcOglVec3f(x, y, z), {}, {}}};
}
TstGeometry::Primitive Line(KcOglVec3f a, KcOglVec3f b)
{
    return {2, {a, b, {}}};
}
TstGeometry::Primitive Triangle(KcOglVec3f a, KcOglVec3f b, KcOglVec3f c)
{
    return {3, {a, b, c}};
}

class OglGeometryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live_blocks = KcUMemory::GetLiveBlocks();
        KcOglGeometry::Initialise();
    }
    void TearDown() override
    {
        KcOglGeometry::Terminate();
        EXPECT_FALSE(KcOglNode::IsInitialised());
        EXPECT_EQ(0, g_live_geometries);
        EXPECT_EQ(m_live_blocks, KcUMemory::GetLiveBlocks());
    }
    size_t m_live_blocks = 0;
};

// ---------------------------------------------------------------- registration

TEST(KcOglGeometryStart, RegistersAnAbstractTypeUnderTheNodeCounted)
{
    ASSERT_FALSE(KcOglNode::IsInitialised());
    KcOglGeometry::Initialise();
    KcOglGeometry::Initialise();
    const int type = KcOglGeometry::m_class_type;
    ASSERT_TRUE(KcOglNode::IsTypeValid(type));
    EXPECT_EQ(type, KcOglNode::FindType("KcOglGeometry"));
    EXPECT_EQ(KcOglNode::m_class_type, KcOglNode::GetParentType(type));
    EXPECT_EQ(nullptr, KcOglNode::GetCreateFunction(type));
    EXPECT_EQ(2, KcOglNode::GetRegistrationCount(type));

    KcOglGeometry::Terminate();
    EXPECT_TRUE(KcOglGeometry::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsInitialised());
    KcOglGeometry::Terminate();
    EXPECT_FALSE(KcOglGeometry::IsInitialised());
    EXPECT_FALSE(KcOglNode::IsInitialised());

    // An unmatched end leaves someone else's start of the node layer alone.
    KcOglNode::Initialise();
    KcOglGeometry::Terminate();
    EXPECT_TRUE(KcOglNode::IsInitialised());
    KcOglNode::Terminate();
    EXPECT_FALSE(KcOglNode::IsInitialised());
}

// ---------------------------------------------------------------- base numeric queries

TEST_F(OglGeometryTest, BaseQueriesAnswerFromTheSimplePrimitives)
{
    const KcOglVec3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    struct Case {
        const char* name;
        std::vector<TstGeometry::Primitive> primitives;
        bool empty;
        KcOglVec3f min, max;
        unsigned int tris;
        KcLPrimitiveTypes::Enum types;
    };
    const Case cases[] = {
        {"nothing", {}, true, {}, {}, 0, KcLPrimitiveTypes::NONE},
        {"one point", {Point(2, -3, 4)}, false, {2, -3, 4}, {2, -3, 4}, 0,
         KcLPrimitiveTypes::POINTS},
        {"lines", {Line(o, x), Line(y, KcOglVec3f(-5, 1, 0))}, false, {-5, 0, 0}, {1, 1, 0}, 0,
         KcLPrimitiveTypes::LINES},
        {"two triangles in 3D", {Triangle(o, x, y), Triangle(o, y, KcOglVec3f(0, 0, -7))}, false,
         {0, 0, -7}, {1, 1, 0}, 2, KcLPrimitiveTypes::TRIANGLES},
        {"every kind", {Point(9, 9, 9), Line(o, z), Triangle(o, x, y)}, false, {0, 0, 0},
         {9, 9, 9}, 1,
         KcLPrimitiveTypes::POINTS | KcLPrimitiveTypes::LINES | KcLPrimitiveTypes::TRIANGLES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TstGeometry* geometry = new TstGeometry(c.primitives);
        ASSERT_NE(nullptr, geometry);
        geometry->Ref();

        const KcOglBox3f box = geometry->GetBoundingBox();
        EXPECT_EQ(c.empty, box.IsEmpty());
        if (!c.empty) {
            EXPECT_EQ(c.min, box.GetMin());
            EXPECT_EQ(c.max, box.GetMax());
        }
        EXPECT_EQ(c.tris, geometry->GetTris());
        EXPECT_EQ(c.types, geometry->GetPrimitiveTypes());
        // One generation per query, into a collector that copies no vertices.
        EXPECT_EQ(3, geometry->m_generated);
        EXPECT_FALSE(geometry->m_last_kept_vertices);
        geometry->Unref();
    }
}

TEST_F(OglGeometryTest, OtherSlotsOfferNothing)
{
    TstGeometry* geometry = new TstGeometry({Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    ASSERT_NE(nullptr, geometry);
    geometry->Ref();
    EXPECT_EQ(KcOglGeometry::m_class_type, geometry->GetType());

    int count = 5;
    EXPECT_EQ(nullptr, geometry->GetVertexArray(nullptr, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, geometry->GetVertexArray(nullptr, nullptr));
    EXPECT_EQ(0u, geometry->GetVertexProps());
    EXPECT_FALSE(geometry->HasMetaGeometry());
    EXPECT_FALSE(geometry->NeedsViewCriteria());
    EXPECT_FALSE(geometry->CanMerge(geometry));
    EXPECT_FALSE(geometry->Merge(geometry));

    // Invalidation goes through the virtual clear, so a subclass's cache is dropped.
    geometry->InvalidateCachedData();
    EXPECT_EQ(1, geometry->m_cleared);

    // The render and pick slots draw and report nothing, and take null contexts.
    KcOglOGSContext ogs;
    KcOglGLContext gl;
    KcOglPickFrustumContext frustum(KcOglBox3f({-10, -10, -10}, {10, 10, 10}));
    KcOglPickSweepContext sweep(KcOglBox3f({-10, -10, -10}, {10, 10, 10}), {1, 0, 0});
    geometry->OGSRender(&ogs);
    geometry->GLRender(&gl);
    geometry->PickFrustum(&frustum);
    geometry->PickSweep(&sweep);
    geometry->OGSRender(nullptr);
    geometry->PickFrustum(nullptr);
    EXPECT_EQ(0u, ogs.GetNumStateCalls() + ogs.GetNumDraws() + gl.GetNumDraws());
    EXPECT_EQ(0u, frustum.GetNumHits() + sweep.GetNumHits());
    EXPECT_EQ(0, geometry->m_generated);
    geometry->Unref();
}

// ---------------------------------------------------------------- geometry reference

TEST_F(OglGeometryTest, GeomRefHoldsOneReferenceOfItsOwn)
{
    const size_t blocks = KcUMemory::GetLiveBlocks();
    KcOglGeomRef* ref = new KcOglGeomRef();
    ASSERT_NE(nullptr, ref);
    EXPECT_EQ(blocks + 1, KcUMemory::GetLiveBlocks());
    ref->Ref();
    EXPECT_EQ(nullptr, ref->GetGeometry(0));
    EXPECT_TRUE(ref->AddToScratchPageFile());

    TstGeometry* first = new TstGeometry();
    TstGeometry* second = new TstGeometry();
    ASSERT_TRUE(first && second);
    ref->SetGeometry(first);
    EXPECT_EQ(1, first->GetRefCount());
    EXPECT_EQ(first, ref->GetGeometry(0));
    // Setting the geometry held keeps it (new reference first, old release second).
    ref->SetGeometry(first);
    EXPECT_EQ(1, first->GetRefCount());
    EXPECT_TRUE(ref->AddToScratchPageFile());
    EXPECT_EQ(first, ref->GetGeometry(0));

    // Replacing releases the old one, which was held only by the reference.
    ref->SetGeometry(second);
    EXPECT_EQ(1, g_live_geometries);
    EXPECT_EQ(1, second->GetRefCount());

    // A geometry shared with another holder outlives the reference.
    second->Ref();
    ref->Unref();
    EXPECT_EQ(1, g_live_geometries);
    EXPECT_EQ(1, second->GetRefCount());
    second->Unref();
    EXPECT_EQ(0, g_live_geometries);
    EXPECT_EQ(blocks, KcUMemory::GetLiveBlocks());

    // Without memory there is no reference.
    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(nullptr, new KcOglGeomRef());
    KcUMemory::FailNthAllocation(0);
}

TEST_F(OglGeometryTest, GeomRefsCompareByTheirGeometry)
{
    KcOglGeomRef* refs[4] = {new KcOglGeomRef(), new KcOglGeomRef(), new KcOglGeomRef(),
                             new KcOglGeomRef()};
    for (KcOglGeomRef* ref : refs) {
        ASSERT_NE(nullptr, ref);
        ref->Ref();
    }
    TstGeometry* a = new TstGeometry({}, 1);
    refs[0]->SetGeometry(a);
    refs[1]->SetGeometry(a);                     // the same geometry
    refs[2]->SetGeometry(new TstGeometry({}, 1)); // an equal one
    // refs[3] holds none
    EXPECT_TRUE(refs[0]->Equals(refs[1]));
    EXPECT_TRUE(refs[0]->Equals(refs[2]));
    EXPECT_FALSE(refs[0]->Equals(refs[3]));
    EXPECT_FALSE(refs[3]->Equals(refs[0]));
    refs[2]->SetGeometry(new TstGeometry({}, 2));
    EXPECT_FALSE(refs[0]->Equals(refs[2]));
    for (KcOglGeomRef* ref : refs)
        ref->Unref();
}

// ---------------------------------------------------------------- contexts record

TEST(KcOglContexts, OgsContextRecordsStateInOrder)
{
    KcOglOGSContext context;
    EXPECT_FALSE(context.IsStateSent(KcOglOGSContext::STATE_GOURAUD));
    context.SendEnableMultiSample(true);
    context.SendEnableStencil(false);
    context.SendEnableStencil(true);
    context.SendDraw(KcLPrimitiveTypes::TRIANGLES, 12);

    ASSERT_EQ(3u, context.GetNumStateCalls());
    EXPECT_EQ(KcOglOGSContext::STATE_MULTI_SAMPLE, context.GetStateCall(0).state);
    EXPECT_TRUE(context.GetStateCall(0).enable);
    EXPECT_EQ(KcOglOGSContext::STATE_STENCIL, context.GetStateCall(1).state);
    EXPECT_FALSE(context.GetStateCall(1).enable);
    EXPECT_TRUE(context.IsStateEnabled(KcOglOGSContext::STATE_STENCIL)); // the last value sent
    EXPECT_FALSE(context.IsStateSent(KcOglOGSContext::STATE_GOURAUD));
    EXPECT_FALSE(context.IsStateEnabled(KcOglOGSContext::STATE_GOURAUD));
    context.SendEnableGouraund(true);
    EXPECT_TRUE(context.IsStateEnabled(KcOglOGSContext::STATE_GOURAUD));
    ASSERT_EQ(1u, context.GetNumDraws());
    EXPECT_EQ(KcLPrimitiveTypes::TRIANGLES, context.GetDraw(0).kind);
    EXPECT_EQ(12u, context.GetDraw(0).count);

    context.ClearRecord();
    EXPECT_EQ(0u, context.GetNumStateCalls());
    EXPECT_EQ(0u, context.GetNumDraws());
    EXPECT_FALSE(context.IsStateSent(KcOglOGSContext::STATE_STENCIL));
}

TEST(KcOglContexts, PickContextsKeepTheirVolumeAndRecordHits)
{
    KcOglPickSweepContext sweep(KcOglBox3f({0, 0, 0}, {1, 1, 1}), {0, 2, 0});
    EXPECT_EQ(KcOglVec3f(0, 2, 0), sweep.GetSweep());
    EXPECT_EQ(KcOglBox3f({0, 0, 0}, {1, 1, 1}), sweep.GetVolume());
    sweep.AddHit({0.5, 0.5, 0});
    sweep.AddHit({0.25, 3, 0});
    ASSERT_EQ(2u, sweep.GetNumHits());
    EXPECT_EQ(KcOglVec3f(0.25, 3, 0), sweep.GetHit(1));
    sweep.ClearRecord();
    EXPECT_EQ(0u, sweep.GetNumHits());

    KcOglPickFrustumContext frustum;
    EXPECT_TRUE(frustum.GetVolume().IsEmpty());
}

TEST(KcOglContexts, SimplePrimitivesKeepVerticesOnlyWhenAsked)
{
    const KcOglVec3f a(1, 2, 3), b(-1, 0, 5), c(4, -2, 0);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "summary only");
        KcOglSimplePrimitives primitives(keep);
        EXPECT_EQ(KcLPrimitiveTypes::NONE, primitives.GetPrimitiveTypes());
        EXPECT_TRUE(primitives.GetBoundingBox().IsEmpty());
        primitives.AddTriangle(a, b, c);
        primitives.AddLine(c, a);
        primitives.AddTriangle(c, b, a);
        EXPECT_EQ(0u, primitives.GetNumPoints());
        EXPECT_EQ(1u, primitives.GetNumLines());
        EXPECT_EQ(2u, primitives.GetNumTriangles());
        EXPECT_EQ(KcLPrimitiveTypes::LINES | KcLPrimitiveTypes::TRIANGLES,
                  primitives.GetPrimitiveTypes());
        EXPECT_EQ(KcOglBox3f({-1, -2, 0}, {4, 2, 5}), primitives.GetBoundingBox());
        if (keep) {
            const std::vector<KcOglVec3f> triangles = {a, b, c, c, b, a};
            const std::vector<KcOglVec3f> lines = {c, a};
            EXPECT_EQ(triangles, primitives.GetTriangleVertices());
            EXPECT_EQ(lines, primitives.GetLineVertices());
        } else {
            EXPECT_TRUE(primitives.GetTriangleVertices().empty());
            EXPECT_TRUE(primitives.GetLineVertices().empty());
        }
        primitives.ClearRecord();
        EXPECT_EQ(0u, primitives.GetNumTriangles() + primitives.GetNumLines());
        EXPECT_EQ(KcLPrimitiveTypes::NONE, primitives.GetPrimitiveTypes());
        EXPECT_TRUE(primitives.GetBoundingBox().IsEmpty());
        EXPECT_TRUE(primitives.GetTriangleVertices().empty());
    }
}

// ---------------------------------------------------------------- box

TEST(KcOglBox3fTest, EmptyBoxesExtendAndCompare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    KcOglBox3f box;
    EXPECT_TRUE(box.IsEmpty());
    box.ExtendBy(KcOglBox3f()); // an empty box adds nothing
    EXPECT_TRUE(box.IsEmpty());
    box.ExtendBy(1, 2, 3);
    EXPECT_FALSE(box.IsEmpty()); // one point is not empty
    EXPECT_EQ(KcOglVec3f(1, 2, 3), box.GetMin());
    EXPECT_EQ(KcOglVec3f(1, 2, 3), box.GetMax());
    box.ExtendBy(nan, -4, nan); // NaN moves no bound
    EXPECT_EQ(KcOglBox3f({1, -4, 3}, {1, 2, 3}), box);
    box.ExtendBy(KcOglBox3f({0, 0, 0}, {5, 0, 0}));
    EXPECT_EQ(KcOglBox3f({0, -4, 0}, {5, 2, 3}), box);

    // Every empty box equals every other; an empty box never equals a non-empty one.
    KcOglBox3f inverted;
    inverted.SetValue(1, 1, 1, 0, 5, 5);
    EXPECT_TRUE(inverted.IsEmpty());
    EXPECT_EQ(KcOglBox3f(), inverted);
    EXPECT_NE(box, inverted);
    KcOglBox3f with_nan;
    with_nan.SetValue(0, 0, nan, 1, 1, 1);
    EXPECT_TRUE(with_nan.IsEmpty());
    box.MakeEmpty();
    EXPECT_TRUE(box.IsEmpty());
}

} // namespace
