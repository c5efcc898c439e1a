// The registry's table: the classes it lists are the ones the host ends up knowing, parents
// first, and every class's start, run on its own, is undone by its end.
#include <string>
#include "KcPlRegistry.h"
#include "KcPlTestUtil.h"

namespace {

// Host types the library starts beside its own: the node and geometry roots and the image
// header an image brush reads.
const int kHostTypes = 3;

int IndexOf(const std::vector<const KcPlClassInfo*>& classes, const KcPlClassInfo* info)
{
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i] == info)
            return static_cast<int>(i);
    return -1;
}

} // namespace

TEST(KcPlRegistryTest, ListedClassesAreWhatTheLibraryRegistersParentsFirst)
{
    const std::vector<const KcPlClassInfo*> classes = KcPlRegisteredClasses();
    for (size_t i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(classes[i]->name);
        EXPECT_EQ(IndexOf(classes, classes[i]), static_cast<int>(i)) << "listed twice";
        if (classes[i]->parent) {
            EXPECT_LT(IndexOf(classes, classes[i]->parent), static_cast<int>(i));
        }
    }
    KcPlDB::Initialise();
    // Nothing is registered beside the table's classes: a class started some other way would
    // be missed by everything that walks the list.
    EXPECT_EQ(KcOglNode::GetValidTypeCount(), static_cast<int>(classes.size()) + kHostTypes);
    for (const KcPlClassInfo* info : classes)
        EXPECT_EQ(KcOglNode::FindType(info->name), *info->type_slot) << info->name;
    KcPlDB::Terminate();
    EXPECT_EQ(KcOglNode::GetValidTypeCount(), 0);
}

TEST(KcPlRegistryTest, EachClassStartedOnItsOwnEndsClean)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    for (const KcPlClassInfo* info : KcPlRegisteredClasses()) {
        SCOPED_TRACE(info->name);
        KcPlInitialiseClass(*info);
        KcPlInitialiseClass(*info);
        EXPECT_TRUE(KcPlIsClassInitialised(*info));
        EXPECT_NE(*info->type_slot, 0);
        KcPlTerminateClass(*info);
        EXPECT_TRUE(KcPlIsClassInitialised(*info));
        KcPlTerminateClass(*info);
        EXPECT_FALSE(KcPlIsClassInitialised(*info));
        EXPECT_EQ(KcOglNode::GetValidTypeCount(), 0);
        EXPECT_FALSE(KcOglNode::IsInitialised());
        for (int c = 0; c < KT_PLOT_COMPONENT_COUNT; ++c)
            EXPECT_FALSE(KcPlIsComponentStarted(static_cast<KtPlotComponent>(c))) << c;
    }
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}
