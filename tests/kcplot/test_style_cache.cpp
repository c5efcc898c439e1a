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
