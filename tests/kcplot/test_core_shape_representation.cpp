/*
 * Tests the path and text shape representations against a fake cache and a fake tessellator, and
 * judges them mainly by counting what they ask of each. One Calls object is shared by the fixture,
 * its tessellator and the caches, so a test reads or resets a single place whoever made the cache.
 * The cache and the statistics pass report different numbers, so a returned value shows by itself
 * which of the two answered. The tessellator is reached through a global pointer that a test sets
 * and TearDown clears; tests that leave it unset cover the case without one. Later groups check
 * the render state, 2D bounds, world transform, stored form, equality, list copying and behaviour
 * when memory runs out.
 */
#include <cmath>
#include <functional>
#include <vector>
#include "KcPlNodeConventions.h"
#include "KcPlTestUtil.h"
#include "kcogl/KcOglContext.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlRender.h"

namespace {

// What the test cache and tessellator were asked to do.
struct Calls {
    int tessellate = 0;
    int statistics = 0;
    // Counts only clears that arrive outside TestCache::Fill.
    int clear = 0;
    int render = 0;
    int pick = 0;
    int primitives = 0;
    // Raised by the cache's destructor, so the Calls object must outlive each cache that points to
    // it.
    int destroyed = 0;
};

// A cache whose geometry is one triangle (0,0)-(4,0)-(0,3) and one line, valid once filled.
class TestCache : public KcPlCachedGeometry {
public:
    explicit TestCache(Calls* calls) : m_calls(calls) {}
    ~TestCache() override { ++m_calls->destroyed; }

    // Built at the level given; relabelling a cache that is being built is not a clear.
    void Fill(unsigned int lod)
    {
        // Setting the level can itself lead to Clear(). The flag is up only around SetLod, so such
        // a clear is left out of the count while a discard from elsewhere is counted.
        m_filling = true;
        SetLod(lod);
        m_filling = false;
        // Must come after SetLod: a Clear() on the way would set the flag back to false and leave
        // a freshly filled cache invalid.
        m_valid = true;
    }

    void OGSRender(KcOglOGSContext* context) override
    {
        ++m_calls->render;
        // Sends exactly one draw per call, so the context's draw count can be compared directly
        // with Calls::render.
        context->SendDraw(KcLPrimitiveTypes::TRIANGLES, 1);
    }
    void Clear() override
    {
        if (!m_filling)
            ++m_calls->clear;
        // Validity is dropped even while filling; only the counting is suppressed.
        m_valid = false;
    }
    bool IsValid() override { return m_valid; }
    void GLRender(KcOglGLContext*) override {}
    void PickFrustum(KcOglPickFrustumContext* context) override
    {
        ++m_calls->pick;
        // One hit per call, so the number of hits in a context equals the number of picks that
        // reached a cache.
        context->AddHit(KcOglVec3f(1, 1, 0));
    }
    void GenerateSimplePrimitives(KcOglSimplePrimitives* primitives) override
    {
        ++m_calls->primitives;
        // These three corners alone span (0,0,0) to (4,3,0), which is kCacheBox. The line below
        // ends at (1,1,0), inside that box, so it adds a primitive kind without changing the
        // bounds.
        primitives->AddTriangle(KcOglVec3f(0, 0, 0), KcOglVec3f(4, 0, 0), KcOglVec3f(0, 3, 0));
        primitives->AddLine(KcOglVec3f(0, 0, 0), KcOglVec3f(1, 1, 0));
    }

private:
    // Borrowed, not owned: the cache writes through it and does not delete it.
    Calls* m_calls;
    // A cache that has been created but not filled counts as invalid.
    bool m_valid = false;
    bool m_filling = false;
};

// What the cache's primitives give the host geometry's own queries.
const KcOglBox3f kCacheBox(KcOglVec3f(0, 0, 0), KcOglVec3f(4, 3, 0));
// The line is not a triangle, so it shows up in kCacheKinds but not in this count.
const unsigned int kCacheTris = 1;
const KcLPrimitiveTypes::Enum kCacheKinds = KcLPrimitiveTypes::TRIANGLES | KcLPrimitiveTypes::LINES;
// What the statistics pass reports: different in every field.
const KcOglBox3f kStatisticBox(KcOglVec3f(10, 20, 0), KcOglVec3f(30, 40, 0));
// Differs from kCacheTris, so a result of 7 can only have come from CalcStatistics and a result of
// 1 only from the cache.
const unsigned int kStatisticTris = 7;
const KcLPrimitiveTypes::Enum kStatisticKinds = KcLPrimitiveTypes::POLYGONS;

class TestTessellator : public KcPlotTesselator {
public:
    explicit TestTessellator(Calls* calls) : m_calls(calls) {}

    // Writes the inherited level that a cache's own level is compared with. Changing it touches no
    // cache; a mismatch only comes to light at the next request to a representation.
    void SetLevel(unsigned int lod) { m_lod = lod; }

    // Builds (or refills) the representation's cache at this tessellator's level.
    bool Tessellate(const KcPlCoreShapeRepresentation* representation) override
    {
        ++m_calls->tessellate;
        // With m_attach off the call is still counted, but the representation is left as it was.
        if (m_attach) {
            // The interface hands over a const representation, yet attaching a cache changes it,
            // hence the cast.
            auto* target = const_cast<KcPlCoreShapeRepresentation*>(representation);
            // The downcast holds because the caches in these tests are all TestCache objects,
            // whether from WithCache, from here or from CreateCachedGeometry.
            auto* cache = static_cast<TestCache*>(target->EditCachedGeometry());
            // An existing cache is refilled in place and a new one is made only when there is
            // none, so a rebuild after a level change does not add to Calls::destroyed.
            if (!cache) {
                cache = new TestCache(m_calls);
                target->SetCachedGeometry(cache);
            }
            cache->Fill(m_lod);
        }
        // Returned as configured, regardless of whether a cache was attached above.
        return m_result;
    }
    bool CalcStatistics(const KcPlCoreShapeRepresentation*, KcPlotGeomStatistic* statistic) override
    {
        ++m_calls->statistics;
        // The fields are filled in even when the call goes on to report failure through
        // m_statistics_result.
        statistic->m_primitive_types = kStatisticKinds;
        statistic->m_bounding_box = kStatisticBox;
        statistic->m_triangle_count = kStatisticTris;
        return m_statistics_result;
    }
    KcPlCachedGeometry* CreateCachedGeometry() override { return new TestCache(m_calls); }

    bool m_result = true;
    bool m_attach = true;
    bool m_statistics_result = true;

private:
    Calls* m_calls;
};

// Holds the shared counters and the tessellator. GoogleTest builds a new fixture object for each
// test, so counters and switches start from their defaults every time.
class KcPlCoreShapeRepresentationTest : public KcPlTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, then the appearance types, then the two representation
        // types; TearDown undoes this in exactly the reverse order.
        KcPlTest::SetUp();
        KcPlAppearance::Initialise();
        KcPlCoreShapePathFigure::Initialise();
        KcPlCoreShapeText::Initialise();
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it has to be cleared before
        // the fixture goes away or it would dangle into the next test.
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlCoreShapeText::Terminate();
        KcPlCoreShapePathFigure::Terminate();
        KcPlAppearance::Terminate();
        KcPlTest::TearDown();
    }

    // A path representation with a cache filled at the given level.
    KcUAutoRefPtr<KcPlCoreShapePathFigure> WithCache(unsigned int lod)
    {
        // The cache is filled before it is attached, so the representation receives it already
        // valid. From then on the representation owns it and destroys it, as the destruction test
        // checks.
        KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure());
        TestCache* cache = new TestCache(&m_calls);
        cache->Fill(lod);
        rep->SetCachedGeometry(cache);
        return rep;
    }

    // Not part of SetUp, because several tests need to run with no tessellator installed.
    void Install() { KcPlotTesselator::SetTesselatorImpl(&m_tessellator); }

    // Declared ahead of m_tessellator, which keeps a pointer to it, so it is destroyed after it.
    Calls m_calls;
    TestTessellator m_tessellator{&m_calls};
};

// Returns a new figure on which no reference is held yet; the list or auto pointer that takes it
// keeps it alive. The same goes for the line, list and appearance helpers below.
KcPlPathFigure* Rectangle(double x0, double y0, double x1, double y1)
{
    const double coords[] = {x0, y0, x1, y0, x1, y1, x0, y1};
    KcPlPathFigure* figure = new KcPlPathFigure();
    // The 8 counts doubles, not points: four corners stored as x, y pairs.
    figure->AddSegment(new KcPlPolyLineSegment(true, coords, 8, nullptr));
    return figure;
}

// Null entries are passed through on purpose; the path bounds test uses one.
KcPlPathFigureList Figures(std::initializer_list<KcPlPathFigure*> figures)
{
    KcPlPathFigureList list;
    for (KcPlPathFigure* f : figures)
        list.PushBack(f);
    return list;
}

// Gives the line a single point and no size of its own, so its extent has to be worked out from
// the text length and the style's em height.
KcPlTextLine* Line(const char16_t* text, double x, double y)
{
    double point[2] = {x, y};
    return new KcPlTextLine(KcUWideString(text), point, false);
}

// A line bounded by the axis-aligned rectangle from (x, y) to (x + w, y + h).
KcPlTextLine* BoundedLine(const char16_t* text, double x, double y, double w, double h)
{
    // Corners in order around the rectangle. For example x=2, y=3, w=4, h=1.5 gives (2,3), (6,3),
    // (6,4.5), (2,4.5).
    double corners[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    return new KcPlTextLine(KcUWideString(text), corners, true);
}

KcPlTextLineList Lines(std::initializer_list<KcPlTextLine*> lines)
{
    KcPlTextLineList list;
    for (KcPlTextLine* l : lines)
        list.PushBack(l);
    return list;
}

// A path appearance whose path style has the fill and stroke brush given (null: none).
KcPlPathFigureAppearance* PathAppearance(KcPlBrush* fill, KcPlBrush* stroke_brush,
                                         bool with_stroke = true)
{
    KcPlPathStyle* style = new KcPlPathStyle();
    style->SetFill(fill);
    // A stroke without a brush and no stroke at all are different inputs: a null stroke_brush
    // gives the first, with_stroke = false the second.
    if (with_stroke) {
        KcPlStroke* stroke = new KcPlStroke();
        stroke->SetBrush(stroke_brush);
        style->SetStroke(stroke);
    }
    KcPlPathFigureAppearance* appearance = new KcPlPathFigureAppearance();
    appearance->SetPathStyle(style);
    return appearance;
}

// The style may be null, which yields a text appearance without a style; an edge case of the text
// bounds uses that.
KcPlTextAppearance* TextAppearance(KcPlTextStyle* style)
{
    KcPlTextAppearance* appearance = new KcPlTextAppearance();
    appearance->SetTextStyle(style);
    return appearance;
}

bool SameBox(const KcOglBox3f& a, const KcOglBox3f& b) { return a == b; }

// -- The cache check ------------------------------------------------------------------------

TEST_F(KcPlCoreShapeRepresentationTest, ValidCacheAtTheTessellatorsLevelAnswersWithoutIt)
{
    Install();
    // No SetLevel call is made first: the test relies on the tessellator starting out at
    // LOD_MEDIUM, so that the two levels agree.
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep = WithCache(KcPlotTesselator::LOD_MEDIUM);

    EXPECT_TRUE(SameBox(rep->GetBoundingBox(), kCacheBox));
    EXPECT_EQ(rep->GetTris(), kCacheTris);
    EXPECT_EQ(rep->GetPrimitiveTypes(), kCacheKinds);
    // CalcStatistics must be answered from the cache as well, so the values below are those of the
    // cache and not those of the statistics pass.
    KcPlotGeomStatistic statistic;
    EXPECT_TRUE(rep->CalcStatistics(&statistic));
    EXPECT_TRUE(SameBox(statistic.m_bounding_box, kCacheBox));
    EXPECT_EQ(statistic.m_triangle_count, kCacheTris);
    EXPECT_EQ(statistic.m_primitive_types, kCacheKinds);

    KcOglOGSContext render;
    rep->OGSRender(&render);
    KcOglPickFrustumContext pick;
    rep->PickFrustum(&pick);
    KcOglSimplePrimitives primitives;
    rep->GenerateSimplePrimitives(&primitives);
    EXPECT_EQ(m_calls.render, 1);
    EXPECT_EQ(render.GetNumDraws(), 1u);
    EXPECT_EQ(pick.GetNumHits(), 1u);
    EXPECT_EQ(primitives.GetNumTriangles(), 1u);

    // Checked after all the requests above, numeric and drawing alike: none of them may have
    // reached the tessellator or discarded the cache.
    EXPECT_EQ(m_calls.tessellate, 0);
    EXPECT_EQ(m_calls.statistics, 0);
    EXPECT_EQ(m_calls.clear, 0);
}

// After a level change, the first request of any kind discards the cache once and relabels it;
// numeric requests then go to the statistics pass, drawing requests tessellate again.
TEST_F(KcPlCoreShapeRepresentationTest, LevelChangeDiscardsTheCacheOnTheNextRequestOfAnyKind)
{
    using Rep = KcPlCoreShapePathFigure;
    struct Case {
        const char* name;
        std::function<void(Rep*)> request;
        // Selects the counter expected to move: tessellate for drawing requests, statistics for
        // numeric ones.
        bool draws;
    };
    // Each request also checks its own outcome: numeric ones must give the statistics pass's
    // values and not those of the stale cache, drawing ones must produce one draw, hit or
    // triangle.
    const Case cases[] = {
        {"3D bounds", [](Rep* r) { EXPECT_TRUE(SameBox(r->GetBoundingBox(), kStatisticBox)); },
         false},
        {"triangles", [](Rep* r) { EXPECT_EQ(r->GetTris(), kStatisticTris); }, false},
        {"kinds", [](Rep* r) { EXPECT_EQ(r->GetPrimitiveTypes(), kStatisticKinds); }, false},
        {"statistics",
         [](Rep* r) {
             KcPlotGeomStatistic s;
             EXPECT_TRUE(r->CalcStatistics(&s));
             EXPECT_EQ(s.m_triangle_count, kStatisticTris);
         },
         false},
        {"render",
         [](Rep* r) {
             KcOglOGSContext c;
             r->OGSRender(&c);
             EXPECT_EQ(c.GetNumDraws(), 1u);
         },
         true},
        {"pick",
         [](Rep* r) {
             KcOglPickFrustumContext c;
             r->PickFrustum(&c);
             EXPECT_EQ(c.GetNumHits(), 1u);
         },
         true},
        {"primitives",
         [](Rep* r) {
             KcOglSimplePrimitives p;
             r->GenerateSimplePrimitives(&p);
             EXPECT_EQ(p.GetNumTriangles(), 1u);
         },
         true},
    };
    Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning fresh values keeps the address the tessellator holds. The previous row's
        // representation is already gone here, so its destructor count does not leak into this
        // row.
        m_calls = Calls();
        // The previous row left the level at LOD_HIGH. Cache and tessellator are first brought to
        // the same level, and the change below then makes the cache stale without touching it.
        m_tessellator.SetLevel(KcPlotTesselator::LOD_MEDIUM);
        KcUAutoRefPtr<Rep> rep = WithCache(KcPlotTesselator::LOD_MEDIUM);
        m_tessellator.SetLevel(KcPlotTesselator::LOD_HIGH);

        c.request(rep.GetPtr());
        // A drawing request refills the cache through SetLod too, but Fill() hides that from the
        // count, so 1 means a single discard for both kinds of request.
        EXPECT_EQ(m_calls.clear, 1);
        // The new label is expected after numeric requests too, although nothing has been rebuilt
        // at that level yet.
        EXPECT_EQ(rep->GetCachedGeometry()->GetLod(), unsigned(KcPlotTesselator::LOD_HIGH));
        EXPECT_EQ(m_calls.tessellate, c.draws ? 1 : 0);
        EXPECT_EQ(m_calls.statistics, c.draws ? 0 : 1);
    }
}

// Follows one cache through its whole cycle: filled at medium, discarded by a numeric query at
// low, answered twice by the statistics pass, rebuilt by a draw, then used again.
TEST_F(KcPlCoreShapeRepresentationTest, NumericQueriesNeverTessellateAndTheNextDrawDoes)
{
    Install();
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep = WithCache(KcPlotTesselator::LOD_MEDIUM);
    m_tessellator.SetLevel(KcPlotTesselator::LOD_LOW);

    // The result is 7 and not the cache's 1, although the old triangle was still attached when the
    // query came in.
    EXPECT_EQ(rep->GetTris(), kStatisticTris);
    // The discarded cache is not valid: no second clear, the statistics pass again.
    EXPECT_TRUE(SameBox(rep->GetBoundingBox(), kStatisticBox));
    EXPECT_EQ(m_calls.clear, 1);
    // One pass per query: the numbers from the first are not kept for the second.
    EXPECT_EQ(m_calls.statistics, 2);
    EXPECT_EQ(m_calls.tessellate, 0);

    KcOglOGSContext render;
    rep->OGSRender(&render);
    // The draw refills the attached cache at LOD_LOW, so label and tessellator agree again and the
    // next query finds it valid.
    EXPECT_EQ(m_calls.tessellate, 1);
    EXPECT_EQ(m_calls.render, 1);
    // Rebuilt at the new level: the cache answers again, without the statistics pass.
    EXPECT_EQ(rep->GetTris(), kCacheTris);
    EXPECT_EQ(m_calls.statistics, 2);
    EXPECT_EQ(m_calls.tessellate, 1);
}

TEST_F(KcPlCoreShapeRepresentationTest, FailedOrEmptyTessellationDrawsNothingAndIsTriedAgain)
{
    struct Case {
        const char* name;
        bool result;
        bool attach;
    };
    // A tessellator that reports success without attaching a cache leaves nothing to draw from.
    const Case cases[] = {{"returns false", false, false}, {"true, no cache", true, false}};
    Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls = Calls();
        m_tessellator.m_result = c.result;
        m_tessellator.m_attach = c.attach;
        KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure());
        // With a working tessellator this appearance would switch on both Gouraud shading and
        // stencil, so the absence of state calls below is a real result and not just an appearance
        // with nothing to set.
        rep->SetAppearance(PathAppearance(new KcPlImageBrush(), new KcPlVertexColorBrush()));

        KcOglOGSContext render;
        rep->OGSRender(&render);
        KcOglPickFrustumContext pick;
        rep->PickFrustum(&pick);
        KcOglSimplePrimitives primitives;
        rep->GenerateSimplePrimitives(&primitives);
        // For a path not even multisampling may be set once tessellation has left nothing to draw.
        EXPECT_EQ(render.GetNumStateCalls(), 0u);
        EXPECT_EQ(render.GetNumDraws(), 0u);
        EXPECT_EQ(pick.GetNumHits(), 0u);
        EXPECT_EQ(primitives.GetNumTriangles() + primitives.GetNumLines(), 0u);
        EXPECT_EQ(rep->GetCachedGeometry(), nullptr);
        // Render, pick and primitives each make their own attempt; a failure is not remembered.
        EXPECT_EQ(m_calls.tessellate, 3);
    }
    m_tessellator.m_result = true;
    m_tessellator.m_attach = true;
}

// Success of the tessellation decides about the shared state, presence of a cache decides about
// the draw. The two are separated here by returning false while m_attach stays true.
TEST_F(KcPlCoreShapeRepresentationTest, CacheAttachedByAFailedTessellationIsDrawnWithoutState)
{
    Install();
    m_tessellator.m_result = false;
    KcUAutoRefPtr<KcPlCoreShapeText> rep(new KcPlCoreShapeText());
    KcOglOGSContext render;
    rep->OGSRender(&render);
    // No shared state; the text's own multisample call and the attached cache's draw remain.
    ASSERT_EQ(render.GetNumStateCalls(), 1u);
    EXPECT_EQ(render.GetStateCall(0).state, KcOglOGSContext::STATE_MULTI_SAMPLE);
    EXPECT_EQ(m_calls.render, 1);
    m_tessellator.m_result = true;
}

TEST_F(KcPlCoreShapeRepresentationTest, BaseTessellateBodyReportsWhetherAnImplementationIsInstalled)
{
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure());
    // A second tessellator that is not installed. The qualified calls below bypass its override
    // and run the base class body on it.
    TestTessellator caller(&m_calls);
    EXPECT_FALSE(caller.KcPlotTesselator::Tessellate(rep.GetPtr()));
    EXPECT_EQ(m_calls.tessellate, 0);

    // The installed implementation will report failure, yet the base body is expected to return
    // true: its result says that an implementation was there to forward to, not how that one
    // fared.
    m_tessellator.m_result = false;
    Install();
    EXPECT_TRUE(caller.KcPlotTesselator::Tessellate(rep.GetPtr()));
    // The count comes from the installed object, which proves that the call was forwarded; the
    // caller's own override did not run.
    EXPECT_EQ(m_calls.tessellate, 1);
    m_tessellator.m_result = true;
}

TEST_F(KcPlCoreShapeRepresentationTest, WithoutTessellatorNumericQueriesAreEmptyAndNothingDraws)
{
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure());
    rep->SetAppearance(PathAppearance(nullptr, nullptr));
    EXPECT_TRUE(rep->GetBoundingBox().IsEmpty());
    EXPECT_EQ(rep->GetTris(), 0u);
    EXPECT_EQ(rep->GetPrimitiveTypes(), KcLPrimitiveTypes::NONE);
    KcPlotGeomStatistic statistic;
    // A marker value: finding 99 again afterwards shows that a failed call leaves the caller's
    // struct alone.
    statistic.m_triangle_count = 99;
    EXPECT_FALSE(rep->CalcStatistics(&statistic));
    EXPECT_EQ(statistic.m_triangle_count, 99u);
    // A null statistic is accepted in this state and gives plain failure.
    EXPECT_FALSE(rep->CalcStatistics(nullptr));

    KcOglOGSContext render;
    rep->OGSRender(&render);
    KcOglPickFrustumContext pick;
    rep->PickFrustum(&pick);
    EXPECT_EQ(render.GetNumStateCalls(), 0u);
    EXPECT_EQ(pick.GetNumHits(), 0u);

    // A cache that reports itself valid is used at whatever level it has.
    KcUAutoRefPtr<KcPlCoreShapePathFigure> cached = WithCache(KcPlotTesselator::LOD_LOW);
    // The cache is at LOD_LOW and there is no tessellator whose level could disagree, so it is
    // neither discarded nor relabelled.
    EXPECT_EQ(cached->GetTris(), kCacheTris);
    cached->PickFrustum(&pick);
    // The same context recorded no hits from the representation without a cache, so this one hit
    // belongs to the cached one.
    EXPECT_EQ(pick.GetNumHits(), 1u);
    EXPECT_EQ(m_calls.clear, 0);
}

// There is no cache here, so both calls go to the statistics pass, and its bool must reach the
// caller unchanged, once as false and once as true.
TEST_F(KcPlCoreShapeRepresentationTest, StatisticsPassResultIsPassedOn)
{
    Install();
    m_tessellator.m_statistics_result = false;
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure());
    KcPlotGeomStatistic statistic;
    EXPECT_FALSE(rep->CalcStatistics(&statistic));
    EXPECT_EQ(m_calls.statistics, 1);
    m_tessellator.m_statistics_result = true;
    EXPECT_TRUE(rep->CalcStatistics(&statistic));
    EXPECT_TRUE(SameBox(statistic.m_bounding_box, kStatisticBox));
    EXPECT_EQ(statistic.m_primitive_types, kStatisticKinds);
    EXPECT_EQ(m_calls.tessellate, 0);
}

TEST_F(KcPlCoreShapeRepresentationTest, ClearingAndInvalidatingClearTheCacheAndNoVertexArrays)
{
    KcUAutoRefPtr<KcPlCoreShapePathFigure> bare(new KcPlCoreShapePathFigure());
    // Without a cache both calls must simply do nothing.
    bare->ClearCachedData();
    bare->InvalidateCachedData();
    // Starts at a nonzero value, so that finding 0 shows the count was written and not just left
    // alone.
    int count = 5;
    EXPECT_EQ(bare->GetVertexArray(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bare->GetVertexProps(), 0u);

    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep = WithCache(KcPlotTesselator::LOD_MEDIUM);
    rep->ClearCachedData();
    rep->InvalidateCachedData();
    // Each call clears, even the second one, which meets a cache that is already invalid. The
    // level check differs: it leaves an invalid cache alone.
    EXPECT_EQ(m_calls.clear, 2);
    // The cache is only emptied and stays attached, so the pointer can still be followed.
    EXPECT_FALSE(rep->EditCachedGeometry()->IsValid());
}

TEST_F(KcPlCoreShapeRepresentationTest, DestructionDestroysTheCacheAndReleasesTheAppearance)
{
    // This reference belongs to the test, so the count is 1 before the representation takes a
    // share and must return to 1 afterwards.
    KcUAutoRefPtr<KcPlAppearance> appearance(new KcPlTextAppearance());
    {
        KcUAutoRefPtr<KcPlCoreShapePathFigure> rep = WithCache(KcPlotTesselator::LOD_MEDIUM);
        rep->SetAppearance(appearance.GetPtr());
        EXPECT_EQ(appearance->GetRefCount(), 2);
        // Setting the appearance already held must neither add a reference nor lose one.
        rep->SetAppearance(appearance.GetPtr());
        EXPECT_EQ(appearance->GetRefCount(), 2);
    }
    // The inner scope has ended and taken the last reference to the representation with it, and
    // its cache must have gone exactly once.
    EXPECT_EQ(m_calls.destroyed, 1);
    EXPECT_EQ(appearance->GetRefCount(), 1);
}

// -- Render state ---------------------------------------------------------------------------

using StateList = std::vector<std::pair<KcOglOGSContext::State, bool>>;

// Turns the recorded calls into a plain list, so that one comparison covers the states, their on
// or off values and their order.
StateList StatesOf(const KcOglOGSContext& context)
{
    StateList states;
    for (size_t i = 0; i < context.GetNumStateCalls(); ++i)
        states.emplace_back(context.GetStateCall(i).state, context.GetStateCall(i).enable);
    return states;
}

// With tessellation done, multisampling comes first. Gouraud follows only if there is a path
// style, and is on only for a vertex-colour stroke brush. Stencil is on only for an image fill; a
// path appearance without a style leaves it out. Text adds a multisample call of its own at the
// end.
TEST_F(KcPlCoreShapeRepresentationTest, RenderStateFollowsTheAppearance)
{
    const auto MS = KcOglOGSContext::STATE_MULTI_SAMPLE;
    const auto ST = KcOglOGSContext::STATE_STENCIL;
    const auto GO = KcOglOGSContext::STATE_GOURAUD;
    struct Case {
        const char* name;
        // A factory, so each representation is made inside the loop, where an auto pointer takes
        // it at once.
        std::function<KcPlCoreShapeRepresentation*()> make;
        bool tessellator;
        StateList expected;
        int draws;
    };
    const Case cases[] = {
        {"vertex-colour stroke over an image fill",
         [] {
             // Stroke brush and fill each switch on their own state here: the vertex-colour stroke
             // gives Gouraud, the image fill gives stencil.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(PathAppearance(new KcPlImageBrush(), new KcPlVertexColorBrush()));
             return rep;
         },
         true, {{MS, true}, {GO, true}, {ST, true}}, 1},
        {"solid stroke over a solid fill",
         [] {
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(
                 PathAppearance(new KcPlSolidColorBrush(), new KcPlSolidColorBrush()));
             return rep;
         },
         true, {{MS, true}, {GO, false}, {ST, false}}, 1},
        {"vertex-colour fill does not shade, image stroke does not stencil",
         [] {
             // The two brush kinds of the first row with their roles swapped, so both states are
             // sent as off.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(PathAppearance(new KcPlVertexColorBrush(), new KcPlImageBrush()));
             return rep;
         },
         true, {{MS, true}, {GO, false}, {ST, false}}, 1},
        {"stroke without a brush, no fill",
         [] {
             // The stroke object exists but carries no brush, which must count as not
             // vertex-coloured and not be followed as a pointer.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(PathAppearance(nullptr, nullptr));
             return rep;
         },
         true, {{MS, true}, {GO, false}, {ST, false}}, 1},
        {"no stroke, image fill",
         [] {
             // The last argument leaves out the stroke object itself. Gouraud is still sent, as
             // off.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(PathAppearance(new KcPlImageBrush(), nullptr, false));
             return rep;
         },
         true, {{MS, true}, {GO, false}, {ST, true}}, 1},
        {"path appearance without a path style",
         [] {
             // Neither Gouraud nor stencil is sent here, whereas the next row, with no appearance
             // at all, does send stencil as off.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(new KcPlPathFigureAppearance());
             return rep;
         },
         true, {{MS, true}}, 1},
        {"path without an appearance",
         [] { return new KcPlCoreShapePathFigure(); }, true, {{MS, true}, {ST, false}}, 1},
        {"text",
         [] {
             // The first two states are the shared ones. The closing multisample call is the
             // text's own, which is why the row for text without a tessellator still has one.
             auto* rep = new KcPlCoreShapeText();
             rep->SetAppearance(TextAppearance(new KcPlTextStyle()));
             return rep;
         },
         true, {{MS, true}, {ST, false}, {MS, true}}, 1},
        {"path, no tessellator",
         [] {
             // The same appearance as in the first row, so the empty list is due to the missing
             // tessellator alone.
             auto* rep = new KcPlCoreShapePathFigure();
             rep->SetAppearance(PathAppearance(new KcPlImageBrush(), new KcPlVertexColorBrush()));
             return rep;
         },
         false, {}, 0},
        {"text, no tessellator", [] { return new KcPlCoreShapeText(); }, false, {{MS, true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, as null too, since rows with and without a tessellator share the
        // loop.
        KcPlotTesselator::SetTesselatorImpl(c.tessellator ? &m_tessellator : nullptr);
        m_calls = Calls();
        // None of these representations starts with a cache, so each render has to tessellate
        // before it can draw.
        KcUAutoRefPtr<KcPlCoreShapeRepresentation> rep(c.make());
        KcOglOGSContext context;
        rep->OGSRender(&context);
        EXPECT_EQ(StatesOf(context), c.expected);
        EXPECT_EQ(m_calls.render, c.draws);
        EXPECT_EQ(context.GetNumDraws(), size_t(c.draws));
    }
}

// -- 2D bounds ------------------------------------------------------------------------------

void ExpectBox(const KcLBox2f& box, double x0, double y0, double x1, double y1)
{
    // Leaves this helper before the corners of an empty box are read. It does not end the calling
    // test, which carries on after the call.
    ASSERT_FALSE(box.IsEmpty());
    // A tolerance is needed because a quarter turn computed in floating point does not give exact
    // zeros.
    EXPECT_NEAR(box.GetMin().x(), x0, 1e-12);
    EXPECT_NEAR(box.GetMin().y(), y0, 1e-12);
    EXPECT_NEAR(box.GetMax().x(), x1, 1e-12);
    EXPECT_NEAR(box.GetMax().y(), y1, 1e-12);
}

TEST_F(KcPlCoreShapeRepresentationTest, PathBoundsMergeIntoTheBoxGiven)
{
    // The null entry between the two rectangles has to be skipped. The union of (0,0)-(2,1) and
    // (3,-1)-(4,0.5) is (0,-1)-(4,1).
    KcUAutoRefPtr<KcPlCoreShapePathFigure> rep(new KcPlCoreShapePathFigure(
        Figures({Rectangle(0, 0, 2, 1), nullptr, Rectangle(3, -1, 4, 0.5)})));
    KcLBox2f box;
    rep->GetBoundingBox(&box);
    ExpectBox(box, 0, -1, 4, 1);

    // A box that already has content is extended, not replaced: x runs from its own -5 to the
    // figures' 4, y from the figures' -1 to its own 10. Text bounds behave differently and
    // overwrite the box.
    KcLBox2f given(-5, 0, -4, 10);
    rep->GetBoundingBox(&given);
    ExpectBox(given, -5, -1, 4, 10);
    // The cast selects the 2D overload; a null box must be tolerated.
    rep->GetBoundingBox(static_cast<KcLBox2f*>(nullptr));
    EXPECT_EQ(rep->GetRepresentionType(), KcPlCoreShapeRepresentation::PATH_FIGURE_CORE_SHAPE);
}

// The expected boxes follow one chain: size the lines and merge them, apply the style transform,
// rotate, then intersect with the clip. The first row is 12 code units times 2.0, so 24 wide and 2
// high at (1,1), which ends at (25,3).
TEST_F(KcPlCoreShapeRepresentationTest, TextBoundsFromLinesEmHeightTransformRotationAndClip)
{
    const double kHalfPi = std::acos(0.0);
    struct Case {
        const char* name;
        double em_height;
        // The translation sits in the seventh and eighth values. {2,0,0, 0,2,0, 10,0,1} maps x to
        // 2x + 10, so (0,0)-(2,1) becomes (10,0)-(14,2).
        std::vector<double> transform; // nine values, or none
        // In radians about the origin. A quarter turn takes (x, y) to (-y, x), so (0,0)-(2,1)
        // becomes (-1,0)-(0,2). After a shift by 10 the same turn gives (-1,10)-(0,12); turning
        // before shifting would have given (9,0)-(10,2).
        double rotation;
        // Several rectangles act as one box around them all: (0,0)-(3,5) and (10,0)-(11,2) make
        // (0,0)-(11,5), so the gap between them does not cut the text. The clip itself is not
        // moved by the transform: text shifted to x 10..12 is cut at 11 by a clip that ends at 11.
        std::vector<std::vector<double>> clip; // rectangles x0, y0, x1, y1
        std::function<KcPlTextLineList()> lines;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"unbounded: code units times em height", 2.0, {}, 0.0, {},
         [] { return Lines({Line(u"twelve units", 1, 1)}); }, 1, 1, 25, 3},
        {"bounded: its own size", 2.0, {}, 0.0, {},
         [] { return Lines({BoundedLine(u"x", 2, 3, 4, 1.5)}); }, 2, 3, 6, 4.5},
        {"lines merge", 1.0, {}, 0.0, {},
         [] { return Lines({Line(u"ab", 0, 0), Line(u"a", -3, 5)}); }, -3, 0, 2, 6},
        {"style transform", 1.0, {2, 0, 0, 0, 2, 0, 10, 0, 1}, 0.0, {},
         [] { return Lines({Line(u"ab", 0, 0)}); }, 10, 0, 14, 2},
        {"rotation about the origin", 1.0, {}, kHalfPi, {},
         [] { return Lines({Line(u"ab", 0, 0)}); }, -1, 0, 0, 2},
        {"transform first, rotation after", 1.0, {1, 0, 0, 0, 1, 0, 10, 0, 1}, kHalfPi, {},
         [] { return Lines({Line(u"ab", 0, 0)}); }, -1, 10, 0, 12},
        {"clip", 2.0, {}, 0.0, {{0, 0, 5, 5}},
         [] { return Lines({Line(u"twelve units", 1, 1)}); }, 1, 1, 5, 3},
        {"clip figures merge", 2.0, {}, 0.0, {{0, 0, 3, 5}, {10, 0, 11, 2}},
         [] { return Lines({Line(u"twelve units", 1, 1)}); }, 1, 1, 11, 3},
        {"clip in untransformed coordinates", 1.0, {1, 0, 0, 0, 1, 0, 10, 0, 1}, 0.0,
         {{0, 0, 11, 5}}, [] { return Lines({Line(u"ab", 0, 0)}); }, 10, 0, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcPlTextStyle* style = new KcPlTextStyle();
        style->SetTextEmHeight(c.em_height);
        style->SetRotation(c.rotation);
        if (!c.transform.empty()) {
            // Copied because the table is const, and a const vector only gives out a pointer to
            // const.
            std::vector<double> values = c.transform;
            style->SetTransform(values.data());
        }
        // Rows without rectangles leave the clip unset, which is not the same as setting an empty
        // one; that case is in the edge case test.
        if (!c.clip.empty()) {
            KcPlPathFigureList clip;
            for (const std::vector<double>& r : c.clip)
                clip.PushBack(Rectangle(r[0], r[1], r[2], r[3]));
            style->SetClipGeometry(clip);
        }
        KcPlTextLineList lines = c.lines();
        KcUAutoRefPtr<KcPlCoreShapeText> rep(new KcPlCoreShapeText(&lines));
        rep->SetAppearance(TextAppearance(style));
        KcLBox2f box(-100, -100, 100, 100); // replaced, not merged into
        rep->GetBoundingBox(&box);
        ExpectBox(box, c.x0, c.y0, c.x1, c.y1);
    }
}

// Missing lines or a missing text style must yield an empty box, while an empty clip or a zero
// rotation must leave the plain text box as it is.
TEST_F(KcPlCoreShapeRepresentationTest, TextBoundsEdgeCases)
{
    // Two code units at (1,1). No row sets an em height, so the expected box (1,1)-(3,2) relies on
    // a default of 1.
    KcPlTextLineList lines = Lines({Line(u"ab", 1, 1)});
    struct Case {
        const char* name;
        std::function<void(KcPlCoreShapeText*)> prepare;
        bool with_lines;
        bool empty;
    };
    const Case cases[] = {
        {"no line list",
         [](KcPlCoreShapeText* r) { r->SetAppearance(TextAppearance(new KcPlTextStyle())); },
         false, true},
        {"no appearance", [](KcPlCoreShapeText*) {}, true, true},
        {"path appearance", [](KcPlCoreShapeText* r) { r->SetAppearance(PathAppearance(nullptr, nullptr)); },
         true, true},
        {"text appearance without a style",
         [](KcPlCoreShapeText* r) { r->SetAppearance(TextAppearance(nullptr)); }, true, true},
        {"clip present but without figures",
         [](KcPlCoreShapeText* r) {
             KcPlTextStyle* style = new KcPlTextStyle();
             KcPlPathFigureList none;
             style->SetClipGeometry(none);
             // Confirms that an empty list is stored as a clip that is present. The bounds must
             // then treat it as no clip, since intersecting with an empty box would leave nothing.
             ASSERT_NE(style->GetClipGeometry(), nullptr);
             r->SetAppearance(TextAppearance(style));
         },
         true, false},
        {"rotation of exactly zero, negative zero",
         [](KcPlCoreShapeText* r) {
             KcPlTextStyle* style = new KcPlTextStyle();
             // Negative zero compares equal to zero, and the unrotated box is expected.
             style->SetRotation(-0.0);
             r->SetAppearance(TextAppearance(style));
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlCoreShapeText> rep(c.with_lines ? new KcPlCoreShapeText(&lines)
                                                          : new KcPlCoreShapeText());
        c.prepare(rep.GetPtr());
        // Starts non-empty, so an empty result shows that the box was reset and not merely left
        // untouched.
        KcLBox2f box(0, 0, 1, 1);
        rep->GetBoundingBox(&box);
        if (c.empty) {
            EXPECT_TRUE(box.IsEmpty());
        } else {
            ExpectBox(box, 1, 1, 3, 2);
        }
        // A null box is tried in every row, including those that lack lines or a style.
        rep->GetBoundingBox(static_cast<KcLBox2f*>(nullptr));
    }
}

// -- World-to-model transform ---------------------------------------------------------------

TEST_F(KcPlCoreShapeRepresentationTest, WorldToModelIsTheViewportWorldTransformOrIdentity)
{
    double world[9] = {0, 1, 0, -1, 0, 0, 5, 6, 1};
    // Held here for the whole test, because the auto pointer inside the loop releases its own
    // reference at the end of the row.
    KcUAutoRefPtr<KcPlViewportStyle> with_world(new KcPlViewportStyle());
    with_world->SetWorldTransform(world);
    struct Case {
        const char* name;
        KcPlViewportStyle* viewport;
        bool appearance;
        bool expect_world;
    };
    const Case cases[] = {
        {"no appearance", nullptr, false, false},
        {"no viewport style", nullptr, true, false},
        {"viewport without world transform", new KcPlViewportStyle(), true, false},
        {"world transform", with_world.GetPtr(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlCoreShapeText> rep(new KcPlCoreShapeText());
        // Takes hold of a style created in the table, and does so in rows where no appearance will
        // use it as well. Null is fine here.
        KcUAutoRefPtr<KcPlViewportStyle> viewport(c.viewport);
        if (c.appearance) {
            KcPlTextAppearance* appearance = new KcPlTextAppearance();
            appearance->SetViewportStyle(viewport.GetPtr());
            rep->SetAppearance(appearance);
        }
        KcLMatrix3f matrix(world);
        // The first element is 0 in the world matrix and 1 in the identity, so 42 matches neither,
        // and a call that wrote nothing would fail in every row.
        matrix[0] = 42; // overwritten
        rep->GetWorldToModelSpaceTransform(&matrix);
        // The identity is expected wherever a link is missing: appearance, viewport style or world
        // transform.
        EXPECT_EQ(matrix, c.expect_world ? KcLMatrix3f(world) : KcLMatrix3f());
        rep->GetWorldToModelSpaceTransform(nullptr);
    }
}

// -- Persistence and equality ---------------------------------------------------------------

TEST_F(KcPlCoreShapeRepresentationTest, ContentsStartWithTheAppearanceAndHoldNoCache)
{
    // No host geometry contents: a bare text representation is a null appearance record and an
    // Int32 count of 0.
    KcUAutoRefPtr<KcPlCoreShapeText> bare(new KcPlCoreShapeText());
    KcUWriteStream out;
    KcOglNode::Write(&out, bare.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);
    const std::string name = "KcPlCoreShapeText";
    // Comes to 8 + 1 + 4 + 17 = 30 bytes, the class name included; what follows is the
    // representation's own contents.
    const size_t head = 8 + 1 + 4 + name.size();
    // Stops the test on a wrong size before the vector below is built from an offset. The 9 bytes
    // left are five for the null appearance and four for the count.
    ASSERT_EQ(bytes.size(), head + 4 + 5);
    const std::vector<uint8_t> contents(bytes.begin() + head, bytes.end());
    EXPECT_EQ(contents, (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 0}));

    KcUAutoRefPtr<KcPlCoreShapeText> read = KcPlRoundTrip(bare.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    // A stored count of 0 is read back as no list at all, not as an empty one.
    EXPECT_EQ(read->GetRepresentation(), nullptr);

    // A cache is never written; what is read back starts without one.
    KcUAutoRefPtr<KcPlCoreShapePathFigure> cached = WithCache(KcPlotTesselator::LOD_MEDIUM);
    KcUAutoRefPtr<KcPlCoreShapePathFigure> read_path = KcPlRoundTrip(cached.GetPtr());
    ASSERT_TRUE(read_path.IsNonNull());
    EXPECT_EQ(read_path->GetCachedGeometry(), nullptr);
}

TEST_F(KcPlCoreShapeRepresentationTest, RoundTripsKeepFiguresLinesAndAppearance)
{
    KcPlViewportStyle* viewport = new KcPlViewportStyle();
    double world[9] = {2, 0, 0, 0, 2, 0, 1, 1, 1};
    viewport->SetWorldTransform(world);
    KcPlPathFigureAppearance* path_appearance =
        PathAppearance(new KcPlSolidColorBrush(), new KcPlVertexColorBrush());
    path_appearance->SetViewportStyle(viewport);
    path_appearance->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    KcUAutoRefPtr<KcPlCoreShapePathFigure> path(
        new KcPlCoreShapePathFigure(Figures({Rectangle(0, 0, 1, 1), Rectangle(2, 2, 3, 4)})));
    path->SetAppearance(path_appearance);

    KcPlTextStyle* text_style = new KcPlTextStyle();
    text_style->SetTextEmHeight(3.5);
    KcPlTextLineList lines = Lines({Line(u"one", 0, 0), BoundedLine(u"two", 1, 2, 3, 4)});
    KcUAutoRefPtr<KcPlCoreShapeText> text(new KcPlCoreShapeText(&lines));
    text->SetAppearance(TextAppearance(text_style));

    // Plain pointers; path and text above keep the objects alive during the loop.
    const KcPlCoreShapeRepresentation* originals[] = {path.GetPtr(), text.GetPtr()};
    for (const KcPlCoreShapeRepresentation* original : originals) {
        SCOPED_TRACE(original->GetRepresentionType());
        KcUAutoRefPtr<KcPlCoreShapeRepresentation> read = KcPlRoundTrip(original);
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_EQ(read->GetType(), original->GetType());
        EXPECT_TRUE(read->Equals(original));
        ASSERT_NE(read->GetAppearance(), nullptr);
        // The appearance must be a new object with equal contents. It gets its own check because
        // Equals on a representation does not look at appearances, so the comparison above would
        // miss a lost one.
        EXPECT_NE(read->GetAppearance(), original->GetAppearance());
        EXPECT_TRUE(read->GetAppearance()->Equals(original->GetAppearance()));
        // Path bounds merge into the box they are given, so both boxes have to start out empty.
        KcLBox2f a, b;
        read->GetBoundingBox(&a);
        original->GetBoundingBox(&b);
        EXPECT_EQ(a, b);
    }
}

TEST_F(KcPlCoreShapeRepresentationTest, EqualityComparesFiguresOrLinesNotAppearances)
{
    // Used by several rows. The whole table is built before the loop starts, so the lists of later
    // rows already hold their own references when the first row lets go of it.
    KcPlPathFigure* shared = Rectangle(0, 0, 1, 1);
    KcPlTextLineList one = Lines({Line(u"a", 0, 0)});
    // Equal contents in separate line objects, so a comparison by pointer would fail the row for
    // equal lines.
    KcPlTextLineList same = Lines({Line(u"a", 0, 0)});
    KcPlTextLineList other = Lines({Line(u"b", 0, 0)});
    // An empty list is a different state from no list, and the two must compare unequal.
    KcPlTextLineList empty;
    auto path = [](KcPlPathFigureList figures, KcPlAppearance* appearance) {
        auto* rep = new KcPlCoreShapePathFigure(figures);
        rep->SetAppearance(appearance);
        return static_cast<KcPlCoreShapeRepresentation*>(rep);
    };
    auto text = [](const KcPlTextLineList* lines, KcPlAppearance* appearance) {
        auto* rep = lines ? new KcPlCoreShapeText(lines) : new KcPlCoreShapeText();
        rep->SetAppearance(appearance);
        return static_cast<KcPlCoreShapeRepresentation*>(rep);
    };
    struct Case {
        const char* name;
        // Both pointers come out of the helpers with no reference held; the auto pointers in the
        // loop take them over and free them after the row.
        KcPlCoreShapeRepresentation* a;
        KcPlCoreShapeRepresentation* b;
        bool equal;
    };
    const Case cases[] = {
        {"equal figures, different appearances",
         path(Figures({shared, Rectangle(2, 2, 3, 3)}), new KcPlPathFigureAppearance()),
         path(Figures({shared, Rectangle(2, 2, 3, 3)}), nullptr), true},
        {"different counts", path(Figures({shared}), nullptr),
         path(Figures({shared, Rectangle(2, 2, 3, 3)}), nullptr), false},
        {"different figures", path(Figures({Rectangle(0, 0, 1, 1)}), nullptr),
         path(Figures({Rectangle(0, 0, 1, 2)}), nullptr), false},
        {"both without lines", text(nullptr, new KcPlTextAppearance()), text(nullptr, nullptr),
         true},
        {"without lines against an empty list", text(nullptr, nullptr), text(&empty, nullptr),
         false},
        {"equal lines, different appearances", text(&one, new KcPlTextAppearance()),
         text(&same, nullptr), true},
        {"different lines", text(&one, nullptr), text(&other, nullptr), false},
        {"path against text", path(Figures({}), nullptr), text(nullptr, nullptr), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlCoreShapeRepresentation> a(c.a), b(c.b);
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, c.equal);
        // Asked from the other side as well, since equality has to be symmetric, also between a
        // path and a text.
        EXPECT_EQ(b->Equals(a.GetPtr()) != 0, c.equal);
    }
}

TEST_F(KcPlCoreShapeRepresentationTest, ConstructorsCopyTheListsTheyAreGiven)
{
    KcUAutoRefPtr<KcPlTextLine> line(Line(u"a", 0, 0));
    KcUAutoRefPtr<KcPlPathFigure> figure(Rectangle(0, 0, 1, 1));
    {
        KcPlTextLineList lines = Lines({line.GetPtr()});
        KcPlPathFigureList figures = Figures({figure.GetPtr()});
        KcUAutoRefPtr<KcPlCoreShapeText> text(new KcPlCoreShapeText(&lines));
        KcUAutoRefPtr<KcPlCoreShapePathFigure> path(new KcPlCoreShapePathFigure(figures));
        // Emptying the callers' lists must not reach the copies inside the representations.
        lines.Clear();
        figures.Clear();
        ASSERT_NE(text->GetRepresentation(), nullptr);
        EXPECT_EQ(text->GetRepresentation()->Size(), 1);
        EXPECT_EQ(path->GetRepresentation()->Size(), 1);
        // One reference is the test's own and one belongs to the representation's copy; the
        // cleared list has given its share back.
        EXPECT_EQ(line->GetRefCount(), 2);
        EXPECT_EQ(figure->GetRefCount(), 2);
        EXPECT_EQ(text->GetRepresentionType(), KcPlCoreShapeRepresentation::TEXT_CORE_SHAPE);

        // A null list pointer is accepted and has the same effect as the constructor without
        // arguments.
        KcUAutoRefPtr<KcPlCoreShapeText> from_null(new KcPlCoreShapeText(nullptr));
        EXPECT_EQ(from_null->GetRepresentation(), nullptr);
    }
    // The representations are gone, and their copies must have released every entry.
    EXPECT_EQ(line->GetRefCount(), 1);
    EXPECT_EQ(figure->GetRefCount(), 1);
}

// Memory running out while the list is made or copied leaves no list, never part of one.
TEST_F(KcPlCoreShapeRepresentationTest, TextListThatCannotBeMadeIsLeftAbsent)
{
    KcPlTextLineList lines = Lines({Line(u"a", 0, 0), Line(u"b", 0, 0)});
    // Which allocation belongs to the list is not pinned down. The loop tries several and only
    // asks that at least one of them left the list absent.
    bool absent_seen = false;
    for (uint64_t n = 2; n <= 6; ++n) {
        SCOPED_TRACE(n);
        KcUMemory::FailNthAllocation(n); // the first allocation is the node itself
        KcUAutoRefPtr<KcPlCoreShapeText> text(new KcPlCoreShapeText(&lines));
        // Turns the forced failure off again before the checks, which may allocate memory
        // themselves.
        KcUMemory::FailNthAllocation(0);
        ASSERT_TRUE(text.IsNonNull());
        const KcPlTextLineList* held = text->GetRepresentation();
        absent_seen = absent_seen || !held;
        // If a list is there it must have both entries; a list with one would be a copy cut short.
        if (held) {
            EXPECT_EQ(held->Size(), 2);
        }
    }
    EXPECT_TRUE(absent_seen);
    // Only the test's list may still hold the line, so copies given up halfway have to return the
    // references they had taken.
    EXPECT_EQ(lines[0]->GetRefCount(), 1);
}

} // namespace
