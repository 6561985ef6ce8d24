/*
 * Checks that parseRegionId accepts only a whole non-negative number, optionally padded with
 * spaces, and that the constructor's RegionID reads leading digits and falls back to 0: "3A" gives
 * 3, "1 2" gives 1, while "A3", "-1" and the overlong number give 0.
 */
#include <gtest/gtest.h>

#include "tracking/MultiClassEventCounterInterface.h"

namespace {

TEST(MultiClassEventCounterInterfaceTest, RegionIdOfAZoneRowName)
{
    struct Case {
        const char* name;
        std::optional<int> id;
        int constructed;  // the region id the counter takes
    } cases[] = {
        {"3", 3, 3},
        {" 12 ", 12, 12},
        {"007", 7, 7},
        {"", std::nullopt, 0},
        {"  ", std::nullopt, 0},
        {"A3", std::nullopt, 0},
        {"3A", std::nullopt, 3},
        {"-1", std::nullopt, 0},
        {"1 2", std::nullopt, 1},
        {"99999999999", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id, MultiClassEventCounterInterface::parseRegionId(c.name)) << '"' << c.name << '"';
        EXPECT_EQ(c.constructed, MultiClassEventCounterInterface(5, 4, c.name).RegionID) << '"' << c.name << '"';
    }
}

}
