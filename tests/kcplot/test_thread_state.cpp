// What one thread does to the library's class-wide state stays that thread's: edits of strokes
// and gradients, the style cache, the tessellator a thread installs for itself. Each case runs
// the other thread to its end before the first goes on, so the outcome depends on no timing.
#include <thread>
#include <utility>
#include <vector>
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"

namespace {

typedef std::vector<std::pair<float, float>> Pairs;

Pairs PairsOf(const KcOglArray2f& array)
{
    Pairs pairs;
    for (size_t i = 0; i < array.GetNum(); ++i)
        pairs.emplace_back(array.GetX(i), array.GetY(i));
    return pairs;
}

Pairs StopsOf(const KcPlOffsetColorList* stops)
{
    Pairs pairs;
    for (int i = 0; stops && i < stops->GetCount(); ++i)
        pairs.emplace_back(static_cast<float>(stops->GetOffset(i)), stops->GetColor(i).Red());
    return pairs;
}

// Runs the function on a thread of its own, to its end.
template <class F>
void OnAnotherThread(F function)
{
    std::thread thread(function);
    thread.join();
}

class KcPlThreadStateTest : public KcPlTest {
protected:
    void TearDown() override
    {
        KcPlCacheManager::Discard();
        KcPlotTesselator::SetTesselatorImpl(nullptr);
        KcPlTest::TearDown();
    }
};

// An edit kind: begins on the object, adds a pair, ends, and reads what was committed.
struct EditKind {
    const char* name;
    KcOglNode* (*make)();
    void (*begin)(KcOglNode*);
    void (*add)(KcOglNode*, double, double);
    void (*end)(KcOglNode*);
    Pairs (*committed)(const KcOglNode*);
};

KcPlStroke* AsStroke(KcOglNode* node) { return static_cast<KcPlStroke*>(node); }
const KcPlStroke* AsStroke(const KcOglNode* node) { return static_cast<const KcPlStroke*>(node); }
KcPlLinearGradientBrush* AsLinear(KcOglNode* node)
{
    return static_cast<KcPlLinearGradientBrush*>(node);
}
KcPlRadialGradientBrush* AsRadial(KcOglNode* node)
{
    return static_cast<KcPlRadialGradientBrush*>(node);
}

const EditKind kEditKinds[] = {
    {"dash pattern", [] { return static_cast<KcOglNode*>(new KcPlStroke()); },
     [](KcOglNode* n) { AsStroke(n)->DashPatternBegin(); },
     [](KcOglNode* n, double a, double b) { AsStroke(n)->DashPatternGapPair(a, b); },
     [](KcOglNode* n) { AsStroke(n)->DashPatternEnd(); },
     [](const KcOglNode* n) { return PairsOf(AsStroke(n)->GetDashPattern()); }},
    {"offset thicknesses", [] { return static_cast<KcOglNode*>(new KcPlStroke()); },
     [](KcOglNode* n) { AsStroke(n)->OffsetThicknessBegin(); },
     [](KcOglNode* n, double a, double b) { AsStroke(n)->OffsetThicknessFactor(a, b); },
     [](KcOglNode* n) { AsStroke(n)->OffsetThicknessEnd(); },
     [](const KcOglNode* n) { return PairsOf(AsStroke(n)->GetVariableThickness()); }},
    {"linear stops", [] { return static_cast<KcOglNode*>(new KcPlLinearGradientBrush()); },
     [](KcOglNode* n) { AsLinear(n)->OffsetColorsBegin(); },
     [](KcOglNode* n, double a, double b) {
         AsLinear(n)->OffsetColor(a, static_cast<unsigned char>(b), 0, 0, 255);
     },
     [](KcOglNode* n) { AsLinear(n)->OffsetColorsEnd(); },
     [](const KcOglNode* n) {
         return StopsOf(static_cast<const KcPlLinearGradientBrush*>(n)->GetOffsetColors());
     }},
    {"radial stops", [] { return static_cast<KcOglNode*>(new KcPlRadialGradientBrush()); },
     [](KcOglNode* n) { AsRadial(n)->OffsetColorsBegin(); },
     [](KcOglNode* n, double a, double b) {
         AsRadial(n)->OffsetColor(a, static_cast<unsigned char>(b), 0, 0, 255);
     },
     [](KcOglNode* n) { AsRadial(n)->OffsetColorsEnd(); },
     [](const KcOglNode* n) {
         return StopsOf(static_cast<const KcPlRadialGradientBrush*>(n)->GetOffsetColors());
     }},
};

} // namespace

TEST_F(KcPlThreadStateTest, AnEditOpenOnOneThreadIsInvisibleToAnother)
{
    for (const EditKind& kind : kEditKinds) {
        SCOPED_TRACE(kind.name);
        KcUAutoRefPtr<KcOglNode> mine(kind.make()), theirs(kind.make());
        kind.begin(mine.GetPtr());
        kind.add(mine.GetPtr(), 1, 2);
        // The other thread opens, fills and commits an edit of the same kind meanwhile.
        OnAnotherThread([&] {
            kind.begin(theirs.GetPtr());
            kind.add(theirs.GetPtr(), 3, 4);
            kind.add(theirs.GetPtr(), 5, 6);
            kind.end(theirs.GetPtr());
        });
        kind.add(mine.GetPtr(), 7, 8);
        kind.end(mine.GetPtr());
        EXPECT_EQ(kind.committed(mine.GetPtr()), (Pairs{{1, 2}, {7, 8}}));
        EXPECT_EQ(kind.committed(theirs.GetPtr()), (Pairs{{3, 4}, {5, 6}}));
    }
    // A stroke's line pattern is blocked only by an edit open on its own thread.
    KcUAutoRefPtr<KcPlStroke> open(new KcPlStroke());
    open->DashPatternBegin();
    KtPlotLinePattern other_thread_pattern = KT_PLOT_LINE_PATTERN_NONE;
    OnAnotherThread([&] {
        KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
        stroke->SetLinePattern(KT_PLOT_LINE_PATTERN_MAX);
        other_thread_pattern = stroke->GetLinePattern();
    });
    EXPECT_EQ(other_thread_pattern, KT_PLOT_LINE_PATTERN_MAX);
    open->DashPatternEnd();
}

TEST_F(KcPlThreadStateTest, AStreamDestroyedOnAnotherThreadLeavesThisThreadsSharing)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> first(new KcPlSolidColorBrush()),
        second(new KcPlSolidColorBrush());
    first->SetColor(10, 20, 30, 255);
    second->SetColor(10, 20, 30, 255);
    ASSERT_EQ(KcPlCacheManager::Get()->FindOrAddBrush(first.GetPtr()), nullptr);
    bool other_found = true;
    OnAnotherThread([&] {
        // The other thread's cache is its own: an equal brush is new there, and the stream it
        // destroys forgets only that.
        KcUAutoRefPtr<KcPlSolidColorBrush> equal(new KcPlSolidColorBrush());
        equal->SetColor(10, 20, 30, 255);
        other_found = KcPlCacheManager::Get()->FindOrAddBrush(equal.GetPtr()) != nullptr;
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
    });
    EXPECT_FALSE(other_found);
    ASSERT_TRUE(KcPlCacheManager::Exists());
    EXPECT_EQ(KcPlCacheManager::Get()->FindOrAddBrush(second.GetPtr()), first.GetPtr());
}

TEST_F(KcPlThreadStateTest, AThreadsOwnTessellatorStandsInFrontOfTheProcessWideOne)
{
    struct Tesselator : KcPlotTesselator {
        bool Tessellate(const KcPlCoreShapeRepresentation*) override { return true; }
        bool CalcStatistics(const KcPlCoreShapeRepresentation*, KcPlotGeomStatistic*) override
        {
            return true;
        }
        KcPlCachedGeometry* CreateCachedGeometry() override { return nullptr; }
    } process_wide, own;
    KcPlotTesselator::SetTesselatorImpl(&process_wide);
    KcPlotTesselator* seen_with_own = nullptr;
    KcPlotTesselator* seen_after = nullptr;
    OnAnotherThread([&] {
        KcPlotTesselator::SetThreadTesselatorImpl(&own);
        seen_with_own = KcPlotTesselator::GetTesselatorImpl();
        KcPlotTesselator::SetThreadTesselatorImpl(nullptr);
        seen_after = KcPlotTesselator::GetTesselatorImpl();
    });
    EXPECT_EQ(seen_with_own, &own);
    EXPECT_EQ(seen_after, &process_wide);
    EXPECT_EQ(KcPlotTesselator::GetTesselatorImpl(), &process_wide);
    EXPECT_EQ(KcPlotTesselator::GetThreadTesselatorImpl(), nullptr);
}
