/*
 * Tests the six display switches of DisplayControlParam together with its in-memory ceiling-height
 * calibration zone flag. Loading through ParamGroupLoader marks the group complete only when all
 * six rows load and the last one is accepted. Setters write a changed value straight to the table,
 * and a LastUpdate row exists afterwards. The zone flag is never loaded, stored or copied.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "params/DisplayControlParam.h"
#include "params/ParamGroupLoader.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;

namespace {

class DisplayControlParamTest : public testsupport::ConsoleFixture {
protected:
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
};

}

TEST_F(DisplayControlParamTest, LoadCompleteFollowsTheValueThatCompletesTheGroup)
{
    struct Case {
        const char* label;
        const char* lastValue;  // of showValidRegion, the last row stored; nullptr: row missing
        bool complete;
    };
    const Case cases[] = {
        {"all six accepted", "1", true},
        {"last value rejected", "2", false},
        {"one row missing", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::execSql(db.path(), "DELETE FROM param;");
        // Five of the six rows; showValidRegion is stored after them, so its value decides
        // completion.
        for (const char* name : {"PrivacyMode", "dMapAdvance", "LiveviewSmooth", "FootPointDisplay", "PinkPatchDrawLive"})
            db.put(name, "1");
        if (c.lastValue)
            db.put("showValidRegion", c.lastValue);
        DisplayControlParam group;
        // Set before loading, so the check after the load can show that loading leaves it set.
        group.setShowCeilingHeightCalibrationZone(true);
        ParamGroupLoader({&group}).load(db.path());
        EXPECT_EQ(c.complete, group.getLoadComplete());
        // LiveviewSmooth is '1' in every case, even when the group ends incomplete.
        EXPECT_TRUE(group.getLiveviewSmooth());
        EXPECT_TRUE(group.getShowCeilingHeightCalibrationZone()) << "loading leaves the display flag alone";
    }
}

TEST_F(DisplayControlParamTest, SettersWriteThroughAndTheZoneFlagStaysInMemory)
{
    for (const char* name : {"LiveviewSmooth", "FootPointDisplay", "showValidRegion", "PinkPatchDrawLive"})
        db.put(name, "0");
    DisplayControlParam group;
    group.setLiveviewSmooth(true);
    group.setFootPointDisplay(true);
    group.setShowValidRegion(true);
    EXPECT_TRUE(group.getLiveviewSmooth());
    EXPECT_EQ("1", db.value("LiveviewSmooth"));
    EXPECT_EQ("1", db.value("FootPointDisplay"));
    EXPECT_EQ("1", db.value("showValidRegion"));
    // Only the rows whose setters ran change; PinkPatchDrawLive keeps its seeded '0'.
    EXPECT_EQ("0", db.value("PinkPatchDrawLive"));
    ASSERT_TRUE(db.value("LastUpdate").has_value());

    const std::size_t rows = db.rowCount();
    // Resetting LastUpdate to '1' lets the next checks detect any write at all.
    testsupport::execSql(db.path(), "UPDATE param SET value = '1' WHERE param = 'LastUpdate';");
    group.setShowCeilingHeightCalibrationZone(true);
    group.setLiveviewSmooth(true);
    EXPECT_EQ(rows, db.rowCount());
    EXPECT_EQ("1", db.value("LastUpdate")) << "an unchanged value writes nothing";

    DisplayControlParam member;
    member.copyValuesFrom(group);
    EXPECT_TRUE(member.getFootPointDisplay());
    EXPECT_FALSE(member.getShowCeilingHeightCalibrationZone()) << "the display flag is not a parameter";
}
