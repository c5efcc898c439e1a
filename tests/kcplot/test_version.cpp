#include <gtest/gtest.h>
#include <string>
#include "kcplot/KcPlVersion.h"

namespace {

TEST(Version, LibraryReportsTheVersionOfItsHeaders)
{
    EXPECT_EQ(KcPlGetVersion(), KCPLOT_VERSION);
    EXPECT_STREQ(KcPlGetVersionString(), KCPLOT_VERSION_STRING);
    const std::string parts = std::to_string(KCPLOT_VERSION_MAJOR) + "." +
                              std::to_string(KCPLOT_VERSION_MINOR) + "." +
                              std::to_string(KCPLOT_VERSION_PATCH);
    EXPECT_EQ(parts, KCPLOT_VERSION_STRING);
    EXPECT_EQ(KCPLOT_VERSION, KCPLOT_VERSION_MAJOR * 10000 + KCPLOT_VERSION_MINOR * 100 +
                                  KCPLOT_VERSION_PATCH);
}

TEST(Version, AtLeastComparesMajorThenMinorThenPatch)
{
    struct Case {
        bool at_least;
        bool expected;
    };
    const Case cases[] = {
        {KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR, KCPLOT_VERSION_MINOR,
                                 KCPLOT_VERSION_PATCH), true},
        {KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR, KCPLOT_VERSION_MINOR,
                                 KCPLOT_VERSION_PATCH + 1), false},
        {KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR, KCPLOT_VERSION_MINOR + 1, 0), false},
        {KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR + 1, 0, 0), false},
        {KCPLOT_VERSION_AT_LEAST(0, 0, 0), true},
        // A later minor outweighs any patch.
        {KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR, KCPLOT_VERSION_MINOR + 1, 0) ==
             KCPLOT_VERSION_AT_LEAST(KCPLOT_VERSION_MAJOR, KCPLOT_VERSION_MINOR + 1, 99), true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].at_least, cases[i].expected) << "case " << i;
#if !KCPLOT_VERSION_AT_LEAST(0, 1, 0)
    ADD_FAILURE() << "the macro does not work in a preprocessor condition";
#endif
}

} // namespace
