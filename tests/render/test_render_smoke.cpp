/*
 * Checks that a tesselator built with level 7 reports the medium level.
 */
#include <gtest/gtest.h>
#include "kcplot_render/KcRdTesselator.h"

TEST(KcRdTesselatorLevel, UnknownLevelIsMedium)
{
    KcRdTesselator tesselator(7);
    EXPECT_EQ(tesselator.GetLod(), static_cast<unsigned int>(KcPlotTesselator::LOD_MEDIUM));
}
