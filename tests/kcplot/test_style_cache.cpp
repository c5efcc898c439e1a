#include <vector>
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"

namespace {

class KcPlStyleCacheTest : public KcPlTest {
protected:
    void TearDown() override
    {
        KcPlCacheManager::Discard();
        KcPlTest::TearDown();
    }
    KcPlCacheManager* Cache() { return KcPlCacheManager::Get(); }
};

KcPlSolidColorBrush* Solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(r, g, b, a);
    return brush;
}

KcPlTransform* Translation(double x, double y)
{
    KcPlTransform* t = new KcPlTransform();
    t->SetTransform(KcLAffine2f(KcLMatrix2f(), KcLVec2f(x, y)));
    return t;
}

} // namespace

TEST_F(KcPlStyleCacheTest, EqualBrushesMeetTheFirstOffered)
{
    KcUAutoRefPtr<KcPlBrush> first(Solid(1, 2, 3, 255)), second(Solid(1, 2, 3, 255)),
        other(Solid(1, 2, 3, 254));
    EXPECT_EQ(Cache()->FindOrAddBrush(first.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->FindOrAddBrush(second.GetPtr()), first.GetPtr());
    EXPECT_EQ(Cache()->FindOrAddBrush(other.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->GetBrushCount(), 2u);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(second->GetRefCount(), 1);

    KcUAutoRefPtr<KcPlBrush> vertex(new KcPlVertexColorBrush());
    EXPECT_EQ(Cache()->FindOrAddBrush(vertex.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->FindOrAddBrush(nullptr), nullptr);
    EXPECT_EQ(Cache()->GetBrushCount(), 2u);
    EXPECT_EQ(vertex->GetRefCount(), 1);
}

TEST_F(KcPlStyleCacheTest, EqualTransformMeetsTheCachedOneAndTheNewOneDies)
{
    KcUAutoRefPtr<KcPlTransform> cached(Translation(10, 20));
    EXPECT_EQ(Cache()->FindOrAddTransform(cached.GetPtr()), nullptr);
    const size_t live = KcUMemory::GetLiveBlocks();
    KcPlTransform* fresh = Translation(10, 20);
    fresh->Ref();
    EXPECT_EQ(Cache()->FindOrAddTransform(fresh), cached.GetPtr());
    fresh->Unref();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
    // -0.0 and 0.0 are equal placements and meet.
    KcUAutoRefPtr<KcPlTransform> zero(Translation(0, 0)), negative_zero(Translation(-0.0, 0));
    EXPECT_EQ(Cache()->FindOrAddTransform(zero.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->FindOrAddTransform(negative_zero.GetPtr()), zero.GetPtr());
}

TEST_F(KcPlStyleCacheTest, ManyGridTranslationsAllStayDistinctAndFindable)
{
    // Placements on lines x + y = c must not be confused, and growth keeps every one findable.
    std::vector<KcUAutoRefPtr<KcPlTransform>> grid;
    for (int i = 0; i < 3000; ++i)
        grid.emplace_back(Translation(10.0 * (i % 55), 10.0 * (i / 55)));
    for (auto& t : grid)
        EXPECT_EQ(Cache()->FindOrAddTransform(t.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->GetTransformCount(), grid.size());
    for (size_t i = 0; i < grid.size(); i += 7) {
        KcUAutoRefPtr<KcPlTransform> again(Translation(10.0 * (i % 55), 10.0 * (i / 55)));
        EXPECT_EQ(Cache()->FindOrAddTransform(again.GetPtr()), grid[i].GetPtr());
    }
}

TEST_F(KcPlStyleCacheTest, FigureStylesAreSearchedInOrder)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> a(new KcPlPathFigureStyle()), b(new KcPlPathFigureStyle()),
        c(new KcPlPathFigureStyle());
    b->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(1));
    EXPECT_EQ(Cache()->FindOrAddFigureStyle(a.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->FindOrAddFigureStyle(b.GetPtr()), nullptr);
    EXPECT_EQ(Cache()->FindOrAddFigureStyle(c.GetPtr()), a.GetPtr());
    EXPECT_EQ(Cache()->FindOrAddFigureStyle(nullptr), nullptr);
    EXPECT_EQ(Cache()->GetFigureStyleCount(), 2u);
}

TEST_F(KcPlStyleCacheTest, DiscardingReleasesEveryReferenceAndStartsAfresh)
{
    KcUAutoRefPtr<KcPlBrush> brush(Solid(9, 9, 9, 255));
    KcUAutoRefPtr<KcPlTransform> transform(Translation(1, 1));
    KcUAutoRefPtr<KcPlPathFigureStyle> style(new KcPlPathFigureStyle());
    const size_t live_before = KcUMemory::GetLiveBlocks();
    Cache()->FindOrAddBrush(brush.GetPtr());
    Cache()->FindOrAddTransform(transform.GetPtr());
    Cache()->FindOrAddFigureStyle(style.GetPtr());
    EXPECT_EQ(brush->GetRefCount(), 2);
    KcPlCacheManager::Discard();
    EXPECT_FALSE(KcPlCacheManager::Exists());
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live_before);
    for (const KcOglNode* node : {static_cast<const KcOglNode*>(brush.GetPtr()),
                                  static_cast<const KcOglNode*>(transform.GetPtr()),
                                  static_cast<const KcOglNode*>(style.GetPtr())})
        EXPECT_EQ(node->GetRefCount(), 1);
    KcUAutoRefPtr<KcPlBrush> equal(Solid(9, 9, 9, 255));
    EXPECT_EQ(Cache()->FindOrAddBrush(equal.GetPtr()), nullptr);
}

TEST_F(KcPlStyleCacheTest, OutOfMemoryAddsNothingAndKeepsTheCallersNode)
{
    KcUAutoRefPtr<KcPlTransform> t(Translation(3, 4));
    Cache();
    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(Cache()->FindOrAddTransform(t.GetPtr()), nullptr);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(Cache()->GetTransformCount(), 0u);
    EXPECT_EQ(t->GetRefCount(), 1);
}

// Growth needs memory twice: for a longer list of nodes (the offered node must then not be
// added) and for more slots once the table is half full (without which it only fills further).
// Either failure must keep every node held so far findable, and the set usable afterwards.
TEST_F(KcPlStyleCacheTest, FailedGrowthKeepsEveryHeldNodeFindable)
{
    struct Row {
        const char* name;
        int before; // nodes added before the failing offer
        bool added; // whether the failing offer still adds its node
    };
    const Row rows[] = {
        {"entries full", 16, false},
        {"slots half full", 128, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcPlCacheManager::Discard();
        std::vector<KcUAutoRefPtr<KcPlTransform>> held;
        for (int i = 0; i <= row.before + 20; ++i)
            held.emplace_back(Translation(3.0 * i, -1.0 * i));
        for (int i = 0; i < row.before; ++i)
            ASSERT_EQ(Cache()->FindOrAddTransform(held[size_t(i)].GetPtr()), nullptr);
        KcPlTransform* offered = held[size_t(row.before)].GetPtr();
        KcUMemory::FailNthAllocation(1);
        EXPECT_EQ(Cache()->FindOrAddTransform(offered), nullptr);
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(Cache()->GetTransformCount(), size_t(row.before + (row.added ? 1 : 0)));
        EXPECT_EQ(offered->GetRefCount(), row.added ? 2 : 1);
        // The rest still go in, and every node is found again through an equal one.
        for (size_t i = size_t(row.before) + 1; i < held.size(); ++i)
            EXPECT_EQ(Cache()->FindOrAddTransform(held[i].GetPtr()), nullptr);
        for (size_t i = 0; i < held.size(); ++i) {
            KcUAutoRefPtr<KcPlTransform> again(Translation(3.0 * double(i), -1.0 * double(i)));
            KcPlTransform* found = Cache()->FindOrAddTransform(again.GetPtr());
            if (i == size_t(row.before) && !row.added)
                EXPECT_EQ(found, nullptr) << "added only now";
            else
                EXPECT_EQ(found, held[i].GetPtr()) << i;
        }
    }
}

namespace {

// Keys that put a node's home on the table's last slot at every size, so that their run wraps
// round to the first slots; other nodes get keys of their own. The multiplier is the one the
// set spreads keys with: 0xF174D0AF times it is 0xFFFFFFFF.
constexpr uint32_t kLastSlotKey = 0xF174D0AFu;

uint32_t WrappingKey(const KcOglNode* node)
{
    const double x = static_cast<const KcPlTransform*>(node)->GetTransform().GetTranslation()[0];
    return x < 0 ? kLastSlotKey : static_cast<uint32_t>(x) * 2654435761u;
}

bool SamePlacement(const KcOglNode* held, const KcOglNode* offered)
{
    return static_cast<const KcPlTransform*>(held)->GetTransform() ==
           static_cast<const KcPlTransform*>(offered)->GetTransform();
}

} // namespace

// Growth places every node again by its stored key; runs that wrap round the table's end and
// the empty slots between runs must come out as they went in: every node findable, none twice.
TEST_F(KcPlStyleCacheTest, GrowthKeepsWrappedAndCollidingRunsFindable)
{
    struct Row {
        const char* name;
        int wrapping; // nodes sharing the key whose home is the last slot
        int spread;   // nodes with keys of their own
    };
    const Row rows[] = {
        {"one long wrapped run", 200, 0},
        {"wrapped run among others", 60, 900},
        {"no collisions", 0, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KcUAutoRefPtr<KcPlTransform>> held;
        {
            KcPlNodeHashSet set(&WrappingKey, &SamePlacement, 4);
            const size_t first_slots = set.BucketCount();
            for (int i = 0; i < row.wrapping; ++i)
                held.emplace_back(Translation(-1.0 - i, 0));
            for (int i = 0; i < row.spread; ++i)
                held.emplace_back(Translation(double(i), 1));
            for (auto& t : held)
                ASSERT_EQ(set.FindOrAdd(t.GetPtr()), nullptr);
            EXPECT_GT(set.BucketCount(), first_slots);
            EXPECT_EQ(set.Size(), held.size());
            for (size_t i = 0; i < held.size(); ++i) {
                const KcLVec2f& at = held[i]->GetTransform().GetTranslation();
                KcUAutoRefPtr<KcPlTransform> again(Translation(at[0], at[1]));
                EXPECT_EQ(set.FindOrAdd(again.GetPtr()), held[i].GetPtr()) << i;
                EXPECT_EQ(again->GetRefCount(), 1);
            }
            EXPECT_EQ(set.Size(), held.size());
        }
        for (auto& t : held)
            EXPECT_EQ(t->GetRefCount(), 1);
    }
}
