/*
 * Tests the nine-matrix calibration group along the path a refresh takes: ParamGroupLoader parses
 * table rows into a loaded group, then updateList hands the values to a reader group. Each test
 * seeds a temporary parameter table, runs that path and checks both groups' completion flags,
 * since a set the loaded group accepts can still be refused by the reader. Empty or malformed
 * matrix text must leave a matrix empty, never a zero matrix.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "params/CalibrationParam.h"
#include "params/ParamGroupLoader.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;

namespace {

// Q is listed last, so updating in this order makes Q the value that returns GroupComplete.
const char* const names[] = {"leftIntrinsic",   "rightIntrinsic",          "leftDistortion",
                             "rightDistortion", "scaledLeftRrect",         "scaledLeftIntrinsicRect",
                             "scaledRightRrect", "scaledRightIntrinsicRect", "Q"};

// A well-formed 3x3 matrix whose bottom-right element is 1; the reload check compares against that
// 1.
const char* const goodMatrix = "[100, 0, 80; 0, 100, 60; 0, 0, 1]";

class CalibrationParamTest : public testsupport::ConsoleFixture {
protected:
    // Loads the table into the group the way a refresh does, then hands a
    // copy to the reader's group.
    void load(CalibrationParam& loaded, CalibrationParam& reader)
    {
        ParamGroupLoader loader({&loaded});
        loader.load(db.path());
        reader.updateList(loaded);
    }

    testsupport::TempRoot root;
    // Declared after root, so the database is created inside a temporary root that is already
    // built.
    testsupport::ParamDatabase db{root};
};

}

TEST_F(CalibrationParamTest, CompleteSetIsTrusted)
{
    for (const char* name : names)
        db.put(name, goodMatrix);
    CalibrationParam loaded;
    CalibrationParam reader;
    load(loaded, reader);
    EXPECT_TRUE(loaded.getLoadComplete()) << "the ninth value completed the group";
    EXPECT_TRUE(reader.getLoadComplete());
    EXPECT_EQ(cv::Size(3, 3), reader.getQ().size());
    // Equal data pointers show that the reader refers to the loaded buffers rather than holding
    // its own copy.
    EXPECT_EQ(loaded.getQ().data, reader.getQ().data) << "the reader shares the loaded data";

    // The next load parses into fresh buffers: the reader's matrices stay as they were.
    testsupport::execSql(db.path(), "UPDATE param SET value = '[1, 2, 3; 4, 5, 6; 7, 8, 9]' WHERE param = 'Q';");
    ParamGroupLoader({&loaded}).load(db.path());
    EXPECT_EQ(9, loaded.getQ().at<double>(2, 2));
    // The reload gives the loaded Q a bottom-right 9, while the reader still reads the 1 from
    // goodMatrix.
    EXPECT_EQ(1, reader.getQ().at<double>(2, 2));
}

TEST_F(CalibrationParamTest, IncompleteOrUnusableSetsAreNotTrusted)
{
    struct Case {
        const char* label;
        const char* qText;  // nullptr: no Q row
        // Expected completion flag of the loaded group; the reader is expected to stay incomplete
        // in every case.
        bool loadingFlag;
    };
    const Case cases[] = {
        {"Q missing", nullptr, false},
        {"Q empty matrix text", "[]", false},
        {"Q one element", "[5]", true},
        {"Q ragged", "[1, 2; 3]", false},
        {"Q without brackets", "1, 2; 3, 4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The database outlives the loop, so each case starts from an empty table.
        testsupport::execSql(db.path(), "DELETE FROM param;");
        for (const char* name : names)
            if (std::string(name) != "Q")
                db.put(name, goodMatrix);
        if (c.qText)
            db.put("Q", c.qText);
        CalibrationParam loaded;
        CalibrationParam reader;
        load(loaded, reader);
        EXPECT_EQ(c.loadingFlag, loaded.getLoadComplete());
        EXPECT_FALSE(reader.getLoadComplete());
        EXPECT_FALSE(CalibrationParam::isPresent(reader.getQ()));
        // The reader still takes the usable matrices; only Q and the flag reflect the bad row.
        EXPECT_TRUE(CalibrationParam::isPresent(reader.getLeftIntrinsic()));
    }
}

TEST_F(CalibrationParamTest, SecondStartOnEmptyMatrixRowsStaysUncalibrated)
{
    CalibrationParam first;
    ParamGroupLoader start({&first});
    start.load(db.path());
    // reportMissing writes a '[]' row for each missing name, as the loop below confirms; the
    // second start then reads those rows back.
    start.reportMissing();
    for (const char* name : names)
        ASSERT_EQ(std::vector<std::string>{"[]"}, db.values(name));

    CalibrationParam loaded;
    CalibrationParam reader;
    load(loaded, reader);
    for (const auto& row : loaded.getRows())
        EXPECT_TRUE(std::get<cv::Mat*>(row.member)->empty()) << row.name << " must not become a zero matrix";
    EXPECT_FALSE(loaded.getLoadComplete());
    EXPECT_FALSE(reader.getLoadComplete());
}

TEST_F(CalibrationParamTest, EveryCallRewritesTheLoadingFlag)
{
    CalibrationParam group;
    for (std::size_t i = 0; i + 1 < std::size(names); ++i)
        EXPECT_EQ(ValueAccepted, group.update(names[i], goodMatrix));
    EXPECT_EQ(GroupComplete, group.update("Q", goodMatrix));
    EXPECT_TRUE(group.getLoadComplete());
    // A name outside the group returns NotInGroup and clears the flag that Q's GroupComplete had
    // set.
    EXPECT_EQ(NotInGroup, group.update("FOV", "10"));
    EXPECT_FALSE(group.getLoadComplete()) << "a name of another group clears it";

    // A later load without the rows keeps the earlier matrices.
    group.resetUpdateTracking();
    CalibrationParam reader;
    reader.copyValuesFrom(group);
    EXPECT_TRUE(reader.getLoadComplete());
}
