/*
 * Checks the rules that the rendering base classes keep for code derived from them: levels of
 * detail, handing over to an installed tessellator, clearing of caches, and allocation. Small
 * derived classes count calls or record state, so a test can see what a base body did and in what
 * order. The installed tessellator and the display option are global, so the fixture clears them
 * around its tests and starts and ends the component. The one test of starting and ending runs
 * without the fixture, because it needs the component not yet started.
 */
#include <climits>
#include <vector>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlRender.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUOption.h"

namespace {

const char* const kLodOption = "interface.display.2d_graphics.lod";

// A tessellator that counts its calls and answers as told.
class TstTesselator : public KcPlotTesselator {
public:
    explicit TstTesselator(bool result = true) : m_result(result) {}
    bool Tessellate(const KcPlCoreShapeRepresentation* representation) override
    {
        ++m_tessellations;
        m_last = representation;
        return m_result;
    }
    // Counted apart from the tessellations, so that a test can show that handing over a
    // tessellation does not ask for statistics too.
    bool CalcStatistics(const KcPlCoreShapeRepresentation*, KcPlotGeomStatistic*) override
    {
        ++m_statistics;
        return true;
    }
    KcPlCachedGeometry* CreateCachedGeometry() override { return nullptr; }
    // Writes the base's level directly; a tessellator has no cache to clear, so nothing else
    // happens.
    void SetLevel(unsigned int lod) { m_lod = lod; }

    bool m_result;
    int m_tessellations = 0;
    int m_statistics = 0;
    const KcPlCoreShapeRepresentation* m_last = nullptr;
};

// A cache that counts its clears and remembers the level each clear happened at.
class TstCache : public KcPlCachedGeometry {
public:
    void OGSRender(KcOglOGSContext*) override {}
    void Clear() override
    {
        // SetLod calls this before it stores the new level, so GetLod still gives the old one
        // here. Going from 8 to 64 records 8.
        m_levels_at_clear.push_back(GetLod());
        m_valid = false;
    }
    bool IsValid() override { return m_valid; }
    void GLRender(KcOglGLContext*) override {}
    void PickFrustum(KcOglPickFrustumContext*) override {}
    void GenerateSimplePrimitives(KcOglSimplePrimitives*) override {}

    bool m_valid = true;
    std::vector<unsigned int> m_levels_at_clear;
};

// A renderer larger than its base, so that freeing it with the base's size would show.
class TstRender : public KcPlRender {
public:
    bool BeginFrame(KcOglOGSContext*) override { return true; }
    void RenderGeometry(KcOglGeometry*) override {}
    void EndFrame() override {}
    KcPlRenderCanvas* GetCanvas() override { return nullptr; }
    double m_payload[8] = {};
};

// Only the address of a representation crosses the base body; it is never looked into.
const KcPlCoreShapeRepresentation* SomeRepresentation()
{
    // Static, so the address is non-null and the same on every call. There is no representation
    // behind it, so whoever receives the pointer may compare it or pass it on but must not read
    // through it.
    static int storage;
    return reinterpret_cast<const KcPlCoreShapeRepresentation*>(&storage);
}

class KcPlRenderContractsTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlRender::Initialise();
        KcPlotTesselator::SetTesselatorImpl(nullptr);
    }
    void TearDown() override
    {
        // The tests install objects from their own stack. A test that left early would leave the
        // global pointer aimed at a dead object, so it is cleared here as well as in the tests.
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcUOption::Unset(kLodOption);
        KcPlRender::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlRenderContractsTest, FreshValuesAndCopies)
{
    TstTesselator tesselator;
    EXPECT_EQ(32u, tesselator.GetLod());
    EXPECT_EQ(32u, static_cast<unsigned int>(KcPlotTesselator::LOD_MEDIUM));
    TstCache cache;
    EXPECT_EQ(1u, cache.GetLod());

    // Copies carry the level.
    tesselator.SetLevel(KcPlotTesselator::LOD_HIGH);
    TstTesselator copied(tesselator);
    EXPECT_EQ(64u, copied.GetLod());
    cache.SetLod(8);
    TstCache assigned;
    assigned = cache;
    EXPECT_EQ(8u, assigned.GetLod());

    const KcPlotGeomStatistic fresh;
    EXPECT_EQ(KcLPrimitiveTypes::NONE, fresh.m_primitive_types);
    EXPECT_TRUE(fresh.m_bounding_box.IsEmpty());
    EXPECT_EQ(0u, fresh.m_triangle_count);

    KcPlotGeomStatistic filled;
    filled.m_primitive_types = KcLPrimitiveTypes::TRIANGLES | KcLPrimitiveTypes::LINES;
    filled.m_bounding_box.SetValue(-1, -2, 0, 3, 4, 0);
    filled.m_triangle_count = 7;
    const KcPlotGeomStatistic copy(filled);
    KcPlotGeomStatistic target;
    target = filled;
    // One comes from the copy constructor and the other from assignment over a fresh object, so
    // both ways of copying are held to the same values.
    const KcPlotGeomStatistic* copies[] = {&copy, &target};
    for (const KcPlotGeomStatistic* s : copies) {
        EXPECT_EQ(filled.m_primitive_types, s->m_primitive_types);
        EXPECT_EQ(filled.m_bounding_box, s->m_bounding_box);
        EXPECT_EQ(7u, s->m_triangle_count);
    }
}

TEST_F(KcPlRenderContractsTest, BaseTessellateHandsOverToTheInstalledImplementation)
{
    TstTesselator caller; // the object the base body is called on; never asked itself
    const KcPlCoreShapeRepresentation* representation = SomeRepresentation();

    // Nothing installed: false.
    EXPECT_EQ(nullptr, KcPlotTesselator::GetTesselatorImpl());
    // The qualified name switches off virtual dispatch, so the base body runs. A plain call would
    // reach the override, which counts the call and returns true.
    EXPECT_FALSE(caller.KcPlotTesselator::Tessellate(representation));

    // Installed: true whatever the implementation answered, after asking it once.
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "implementation succeeds" : "implementation fails");
        TstTesselator installed(answer);
        KcPlotTesselator::SetTesselatorImpl(&installed);
        EXPECT_EQ(&installed, KcPlotTesselator::GetTesselatorImpl());
        EXPECT_TRUE(caller.KcPlotTesselator::Tessellate(representation));
        EXPECT_EQ(1, installed.m_tessellations);
        EXPECT_EQ(representation, installed.m_last);
        EXPECT_EQ(0, installed.m_statistics);

        // No representation: nothing to hand over.
        EXPECT_FALSE(caller.KcPlotTesselator::Tessellate(nullptr));
        EXPECT_EQ(1, installed.m_tessellations);
        // The pointer must be cleared before this pass ends, because `installed` is destroyed with
        // it.
        KcPlotTesselator::SetTesselatorImpl(nullptr);
    }
    // Still zero: the base body asked the installed object and never came back to the one it was
    // called on.
    EXPECT_EQ(0, caller.m_tessellations);

    // A new installation replaces the old one; uninstalling returns to false.
    TstTesselator first, second;
    KcPlotTesselator::SetTesselatorImpl(&first);
    KcPlotTesselator::SetTesselatorImpl(&second);
    EXPECT_TRUE(caller.KcPlotTesselator::Tessellate(representation));
    EXPECT_EQ(0, first.m_tessellations);
    EXPECT_EQ(1, second.m_tessellations);
    KcPlotTesselator::SetTesselatorImpl(nullptr);
    EXPECT_FALSE(caller.KcPlotTesselator::Tessellate(representation));
    EXPECT_EQ(1, second.m_tessellations);
}

TEST_F(KcPlRenderContractsTest, SetLodClearsOnlyOnAChange)
{
    struct Case {
        const char* name;
        std::vector<unsigned int> levels; // set in turn on a fresh cache (level 1)
        // For the levels 8, 64, 8 the clears happen at 1, 8 and 64 and the cache ends at 8. A
        // clear made after storing would show 8, 64, 8 instead.
        std::vector<unsigned int> cleared_at; // the level the cache had at each clear
        unsigned int final_level;
    };
    const Case cases[] = {
        {"the level it has", {1}, {}, 1},
        {"a new level", {32}, {1}, 32},
        {"the same level again", {32, 32, 32}, {1}, 32},
        {"one level after another", {8, 64, 8}, {1, 8, 64}, 8},
        {"back to the fresh level", {64, 1}, {1, 64}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TstCache cache;
        for (unsigned int level : c.levels)
            cache.SetLod(level);
        // Each clear came before the level was recorded.
        EXPECT_EQ(c.cleared_at, cache.m_levels_at_clear);
        EXPECT_EQ(c.final_level, cache.GetLod());
        // Only Clear makes the cache invalid and nothing makes it valid again, so it is still
        // valid exactly when no clear was expected.
        EXPECT_EQ(c.cleared_at.empty(), cache.IsValid());
    }
}

TEST_F(KcPlRenderContractsTest, LevelOfDetailFromTheDisplayOption)
{
    // An option nobody set is not a request for the lowest level.
    KcUOption::Unset(kLodOption);
    EXPECT_EQ(KcPlotTesselator::LOD_MEDIUM, KcPlotTesselator::GetLodFromGlobalOption());

    struct Case {
        int option;
        KcPlotTesselator::LevelOfDetail level;
    };
    // The option is an index, not a level: 0, 1 and 2 choose low, medium and high, and the other
    // values tried fall back to medium. So 64, though it is the number of LOD_HIGH, gives medium.
    const Case cases[] = {
        {0, KcPlotTesselator::LOD_LOW},    {1, KcPlotTesselator::LOD_MEDIUM},
        {2, KcPlotTesselator::LOD_HIGH},   {3, KcPlotTesselator::LOD_MEDIUM},
        {-1, KcPlotTesselator::LOD_MEDIUM}, {8, KcPlotTesselator::LOD_MEDIUM},
        {64, KcPlotTesselator::LOD_MEDIUM}, {INT_MIN, KcPlotTesselator::LOD_MEDIUM},
        {INT_MAX, KcPlotTesselator::LOD_MEDIUM},
    };
    TstTesselator tesselator;
    // High is set first because the last option tried gives medium; a level stored by mistake
    // would then show in the final check.
    tesselator.SetLevel(KcPlotTesselator::LOD_HIGH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        KcUOption::SetInt(kLodOption, c.option);
        EXPECT_EQ(c.level, KcPlotTesselator::GetLodFromGlobalOption());
        EXPECT_EQ(c.level, tesselator.GetLodFromGlobalOption());
    }
    // The level is only reported, not stored.
    EXPECT_EQ(64u, tesselator.GetLod());
}

TEST(KcPlRenderComponent, StartsErrorAndMemoryOnceAndEndsThemInReverse)
{
    // Other components may already have started these two, so the counts are compared with their
    // values on entry and not with zero.
    const int error_count = KcUError::GetInitCount();
    const int memory_count = KcUMemory::GetInitCount();
    ASSERT_FALSE(KcPlRender::IsInitialised());
    KcPlRender::Initialise();
    KcPlRender::Initialise();
    EXPECT_TRUE(KcPlRender::IsInitialised());
    // The second Initialise only adds to the component's own count. Error and memory go up by one
    // in all, and they come down only with the last matching Terminate.
    EXPECT_EQ(error_count + 1, KcUError::GetInitCount());
    EXPECT_EQ(memory_count + 1, KcUMemory::GetInitCount());
    KcPlRender::Terminate();
    EXPECT_TRUE(KcPlRender::IsInitialised());
    EXPECT_EQ(memory_count + 1, KcUMemory::GetInitCount());
    KcPlRender::Terminate();
    EXPECT_FALSE(KcPlRender::IsInitialised());
    EXPECT_EQ(error_count, KcUError::GetInitCount());
    EXPECT_EQ(memory_count, KcUMemory::GetInitCount());
    // An unmatched end ends nothing.
    KcPlRender::Terminate();
    EXPECT_EQ(error_count, KcUError::GetInitCount());
    EXPECT_EQ(memory_count, KcUMemory::GetInitCount());
}

TEST_F(KcPlRenderContractsTest, AllocationGoesThroughMemoryWithTheRightSize)
{
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const size_t bytes = KcUMemory::GetLiveBytes();
    // Read before the first allocation and compared after both deletes, so a block freed with a
    // size other than its own would raise it.
    const size_t mismatches = KcUMemory::GetSizeMismatchCount();

    // A renderer is freed through its base with its own size.
    KcPlRender* render = new TstRender();
    ASSERT_NE(nullptr, render);
    EXPECT_EQ(blocks + 1, KcUMemory::GetLiveBlocks());
    EXPECT_EQ(bytes + sizeof(TstRender), KcUMemory::GetLiveBytes());
    delete render;

    KcPlotGeomStatistic* statistic = new KcPlotGeomStatistic();
    ASSERT_NE(nullptr, statistic);
    EXPECT_EQ(0u, statistic->m_triangle_count);
    delete statistic;
    EXPECT_EQ(blocks, KcUMemory::GetLiveBlocks());
    EXPECT_EQ(mismatches, KcUMemory::GetSizeMismatchCount());

    // Without memory, or from an arena whose blocks are too small, there is no object.
    KcUMemory::FailNthAllocation(1);
    // The class's operator new answers null without throwing, so the constructor is skipped and
    // the expression itself is null. The failure is armed again before the next allocation, and
    // zero switches it off.
    EXPECT_EQ(nullptr, new KcPlotGeomStatistic());
    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(nullptr, new TstRender());
    KcUMemory::FailNthAllocation(0);
    KcURawArena small(sizeof(KcPlotGeomStatistic) / 2);
    EXPECT_EQ(nullptr, new (&small) KcPlotGeomStatistic());
    EXPECT_EQ(0u, small.GetBlocksOut());
    KcURawArena fitting(sizeof(KcPlotGeomStatistic));
    KcPlotGeomStatistic* in_arena = new (&fitting) KcPlotGeomStatistic();
    ASSERT_NE(nullptr, in_arena);
    EXPECT_EQ(1u, fitting.GetBlocksOut());
    // An object placed in an arena is ended in two steps: its destructor is called by hand, then
    // the block goes back to the arena it came from.
    in_arena->~KcPlotGeomStatistic();
    fitting.Dealloc(in_arena);
}

} // namespace
