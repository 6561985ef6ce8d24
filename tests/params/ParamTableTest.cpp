/*
 * Tests how ParamTable loads param rows into the process-wide loaded groups and how its refreshes
 * copy them into a live table. A ParamDatabase in a temporary root holds the rows. The fixture can
 * store a valid value for each catalogued row and load them through the row callback under the
 * writing lock. The tests check per-group completion tracking, rejected rows, inserting of missing
 * rows, applying of ideal settings, writing back of point lists, recording state and consistent
 * concurrent reads. SetUp and TearDown both reset the loaded groups, since they outlive any one
 * table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "params/ParamTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ParamTable;
using namespace sqlDatabase::ParamTableElement;

namespace {

using Zones = std::vector<std::shared_ptr<ZoneParam>>;

// Matrix text stored for the calibration rows: a 3 by 3 identity for each matrix row, and a 4 by 4
// matrix for Q, whose row count one test checks.
const char* const identity3 = "[1, 0, 0; 0, 1, 0; 0, 0, 1]";
const char* const reprojection = "[1, 0, 0, -80; 0, 1, 0, -60; 0, 0, 0, 100; 0, 0, -0.3, 0]";

class ParamTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        ParamTable::resetLoadedForTesting();
    }
    void TearDown() override
    {
        ParamTable::resetLoadedForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Every row of the catalogue with an accepted value: the default text,
    // except for the calibration, whose default (no matrix) never loads.
    void storeEveryRow(const std::map<std::string, std::string>& changed = {}) const
    {
        // A default-constructed Groups is used only to walk the catalogue: list() yields each
        // group, and getRows() yields that group's rows.
        ParamTable::Groups defaults;
        std::size_t rows = 0;
        for (const BasicParam* group : defaults.list()) {
            for (const ParamTuple& row : group->getRows()) {
                std::string text = formatField(row);
                if (row.kind() == MatrixKind)
                    text = row.name == "Q" ? reprojection : identity3;
                // Overrides are applied last, so a test can also store a value that will be
                // rejected.
                if (const auto entry = changed.find(row.name); entry != changed.end())
                    text = entry->second;
                db.put(row.name, text);
                ++rows;
            }
        }
        // Guards the catalogue size that other counts build on: 202 rows, plus the two extra puts,
        // give the 204 of the first test.
        ASSERT_EQ(202u, rows);
    }

    // Loads the table into the loaded groups as the handler's refresh does.
    void load() const
    {
        // The callback writes into the shared loaded groups, so it runs under the same writing
        // lock a refresh takes.
        const auto guard = ParamTable::lockForWriting();
        // The callback receives the rows in table order; the rejection test depends on a later
        // duplicate row arriving after its group has completed.
        sqlDatabase::exec(db.path(), "SELECT * FROM param", ParamTable::callback);
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    std::ostringstream console;
    // The live table that refreshes copy into; the loading tests use only the static groups.
    ParamTable table{nullptr};
};

}

TEST_F(ParamTableTest, EveryValidRowCompletesTheParameterSet)
{
    storeEveryRow();
    // A stamp row and an unknown name must both be tolerated without changing completion.
    db.put("LastUpdate", "1700000000");
    db.put("NoSuchParameter", "1");
    load();
    // The counter equals the number of completed groups, here every one of them, and each group's
    // status is 1.
    EXPECT_EQ(12, ParamTable::getUpdateCounter());
    for (std::size_t group = 0; group < ParamTable::groupCount; ++group)
        EXPECT_EQ(1, ParamTable::getUpdateStatus(group)) << group;
    EXPECT_TRUE(ParamTable::loaded().calibration.getLoadComplete());

    console.str("");
    ParamTable::reportMissing();
    EXPECT_EQ("All parameter exists and processed\n", console.str());
    EXPECT_EQ(204u, db.rowCount()) << "nothing inserted";

    // resetUpdateTracking clears both the counter and each group's status.
    ParamTable::resetUpdateTracking();
    EXPECT_EQ(0, ParamTable::getUpdateCounter());
    EXPECT_EQ(0, ParamTable::getUpdateStatus(11));
}

TEST_F(ParamTableTest, RejectedRowsPassOnAndLaterRowsStillLoad)
{
    // AnalysisRWPointScale is the facility group's last row; CeilingHeight
    // lies in the middle of the environment group's rows.
    storeEveryRow({{"AnalysisRWPointScale", "99"}, {"CeilingHeight", "abc"}});
    // A second CeilingHeight row after the rejected one; by the time it arrives the group counts
    // as complete, so its 3.5 is never taken.
    db.put("CeilingHeight", "3.5");
    load();
    // One group fewer completes than in the first test: 11 instead of 12.
    EXPECT_EQ(11, ParamTable::getUpdateCounter());
    EXPECT_EQ(0, ParamTable::getUpdateStatus(0)) << "a group whose last value was rejected stays incomplete";
    EXPECT_EQ(1, ParamTable::getUpdateStatus(1)) << "the rejected value counts towards completion";
    EXPECT_EQ(4, ParamTable::loaded().facility.getAnalysisRWPointScale()) << "the field keeps its value";
    EXPECT_FLOAT_EQ(3.0f, ParamTable::loaded().environment.getCeilingHeight())
        << "the later row of the name comes after the group completed and is ignored by every group";
    EXPECT_TRUE(ParamTable::loaded().calibration.getLoadComplete()) << "the groups after the rejections still load";
    EXPECT_NE(std::string::npos, console.str().find(" > Affected row has: \"AnalysisRWPointScale\", \"99\"\n"));

    console.str("");
    ParamTable::reportMissing();
    EXPECT_EQ("", console.str()) << "a rejected row is neither reported nor inserted again";
    EXPECT_EQ(std::vector<std::string>{"99"}, db.values("AnalysisRWPointScale"));
}

TEST_F(ParamTableTest, FullRefreshInsertsMissingRowsAndTheLightOneDoesNot)
{
    // With an empty database the light refresh loads and inserts nothing; its only write is the
    // LastUpdate stamp from writing back the ideal-setting switch.
    table.refresh(ParamTable::RefreshKind::Light, {});
    EXPECT_EQ(1u, db.rowCount()) << "only the stamp of the switch's write-back";
    EXPECT_TRUE(db.value("LastUpdate").has_value());
    // The full refresh inserts each of the 202 catalogued rows with its default, and together with
    // the stamp that makes 203; idealSetting defaults to 1.
    table.refresh(ParamTable::RefreshKind::Full, {});
    EXPECT_EQ(203u, db.rowCount());
    EXPECT_EQ(std::vector<std::string>{"1"}, db.values("idealSetting"));
    EXPECT_EQ(0, ParamTable::getUpdateCounter()) << "tracking is reset after every load";
}

TEST_F(ParamTableTest, RefreshCopiesLoadedValuesAndKeepsRuntimeFields)
{
    storeEveryRow({{"idealSetting", "0"},
                   {"CeilingHeight", "3.2"},
                   {"MaxArea", "76800"},
                   {"Zone", "10,10|50,10|50,40"},
                   {"PersonRecording", "1"},
                   {"Recording", "1"},
                   {"LiveviewSmooth", "1"},
                   {"BackgroundMorph", "d,2"}});
    // Runtime fields set on the live table before the refresh; the checks below show which survive
    // the copy and which are taken from the loaded group again.
    auto& facility = table.getFacility();
    facility.setCeilingHeightEstimationRequest(true);
    facility.getCeilingHeightEstimationProgress() = 1;
    facility.setLiveViewOff(true);
    table.getCamera().setLiveStreamActive(1);
    table.getDisplayControl().setShowCeilingHeightCalibrationZone(true);

    // The zone record given to the refresh; the scaled setting turns it into one multi-tracker
    // zone.
    auto row = std::make_shared<ZoneParam>();
    row->update("cameraId", "A");
    row->update("zone", "10,10|50,10|50,40");
    table.refresh(ParamTable::RefreshKind::Light, {row});

    // Reading the live groups needs the reader lock for as long as the checks run.
    const auto reader = ParamTable::lockForReading();
    EXPECT_TRUE(facility.getPersonRecording());
    EXPECT_FLOAT_EQ(3.2f, table.getEnvironment().getCeilingHeight());
    EXPECT_TRUE(table.getDisplayControl().getLiveviewSmooth());
    EXPECT_EQ((OpCodeList{{'d', 2}}), table.getMultiLayer().getBackgroundMorph());
    EXPECT_TRUE(table.getCalibration().getLoadComplete());
    EXPECT_EQ(4, table.getCalibration().getQ().rows);
    EXPECT_TRUE(ParamTable::getRecording().getRecording()) << "recording is the loaded group";
    EXPECT_EQ(&ParamTable::loaded().recording, &ParamTable::getRecording());

    EXPECT_TRUE(facility.getCeilingHeightEstimationRequest()) << "a pending job survives";
    EXPECT_EQ(1, facility.getCeilingHeightEstimationProgress());
    EXPECT_TRUE(table.getDisplayControl().getShowCeilingHeightCalibrationZone());
    EXPECT_FALSE(facility.getLiveViewOff()) << "falls back to the loaded group's flag";
    EXPECT_EQ(0, table.getCamera().getLiveStreamActive());

    // With these stored values the scale is 2, and each Zone point is multiplied by it: (10,10)
    // becomes (20,20) and (50,40) becomes (100,80).
    const auto& scaled = table.getScaledSetting();
    EXPECT_FLOAT_EQ(2.0f, scaled.getScale());
    EXPECT_EQ((PointList{{20, 20}, {100, 20}, {100, 80}}), scaled.getZone());
    ASSERT_EQ(1u, scaled.getMultiTrackerZoneParams().size());
    EXPECT_EQ(3u, scaled.getMultiTrackerZoneParams()[0]->getZone3D().size());
    EXPECT_EQ(10, table.getIdealSetting().getFOV());
}

TEST_F(ParamTableTest, IdealSettingsAreAppliedAtEveryFullRefreshAndOnceByTheLightOne)
{
    // The ideal-settings file holds common values and a map keyed by ceiling height; with
    // CeilingHeight 3.2 the "3.2" entry is chosen, together with the common WLSLambda.
    root.writeFile(sqlDatabase::IdealSetting::filePath,
                   R"({"CommonIdealSettings": {"WLSLambda": 4000},
                       "CeilingHeightToIdealSettingMap": {"3.2": {"Gaussian": 9, "SGBMSADWindow": 5, "FOV": 9}}})");
    storeEveryRow({{"idealSetting", "1"}, {"cameraDegree", "160"}, {"CeilingHeight", "3.2"}});

    // The full refresh writes the chosen values into the database and then loads them again, so
    // the live table holds 9, 5 and 4000.
    table.refresh(ParamTable::RefreshKind::Full, {});
    EXPECT_EQ(std::vector<std::string>{"9"}, db.values("Gaussian"));
    EXPECT_EQ(std::vector<std::string>{"5"}, db.values("SGBMSADWindow"));
    EXPECT_EQ(std::vector<std::string>{"4000"}, db.values("WLSLambda"));
    EXPECT_EQ(std::vector<std::string>{"1"}, db.values("idealSetting")) << "the full refresh leaves the switch on";
    EXPECT_TRUE(db.value("LastUpdate").has_value());
    EXPECT_TRUE(table.getChanged());
    {
        const auto reader = ParamTable::lockForReading();
        EXPECT_EQ(9, table.getBlockMatching().getGaussian()) << "the written values are loaded again";
        EXPECT_EQ(9, table.getCamera().getFOV());
        EXPECT_FLOAT_EQ(4000, table.getBlockMatching().getWLSLambda());
        EXPECT_TRUE(table.getIdealSetting().getIdealFlag());
    }

    // Gaussian is altered and the changed flag cleared, so the test can see the next light refresh
    // rewrite the value and set the flag.
    testsupport::execSql(db.path(), "UPDATE param SET value = '13' WHERE param = 'Gaussian';");
    table.setChanged(false);
    table.refresh(ParamTable::RefreshKind::Light, {});
    EXPECT_EQ(std::vector<std::string>{"0"}, db.values("idealSetting"));
    EXPECT_EQ(std::vector<std::string>{"9"}, db.values("Gaussian")) << "applied once more";
    EXPECT_TRUE(table.getChanged());
    {
        const auto reader = ParamTable::lockForReading();
        EXPECT_FALSE(table.getBlockMatching().getIdealSetting());
        EXPECT_TRUE(table.getIdealSetting().getIdealFlag()) << "the light refresh that applies them keeps the flag";
    }

    testsupport::execSql(db.path(), "UPDATE param SET value = '11' WHERE param = 'Gaussian';");
    // The switch is now 0, so this light refresh writes nothing and the 11 written by hand stays.
    table.refresh(ParamTable::RefreshKind::Light, {});
    EXPECT_EQ(std::vector<std::string>{"11"}, db.values("Gaussian")) << "switch off: nothing written";
    EXPECT_FALSE(table.getIdealSetting().getIdealFlag());
}

TEST_F(ParamTableTest, PointListsAreWrittenBackAsText)
{
    db.put("Zone", "1,1|2,2|3,3");
    db.put("InLine3D", "0,0");
    // Points are written as x,y pairs joined by |, and an empty list is written as an empty
    // string.
    table.set(std::vector<cv::Point>{{3, 4}, {10, 20}}, "Zone");
    EXPECT_EQ(std::vector<std::string>{"3,4|10,20"}, db.values("Zone"));
    EXPECT_TRUE(table.getChanged());
    table.set(std::vector<cv::Point>{}, "Zone");
    EXPECT_EQ(std::vector<std::string>{""}, db.values("Zone"));
    // Float points are written in short form, such as 1.5 and 2, not padded decimals.
    table.set(std::vector<cv::Point2f>{{1.5f, 2}, {3.25f, 4}}, "InLine3D");
    EXPECT_EQ(std::vector<std::string>{"1.5,2|3.25,4"}, db.values("InLine3D"));
    db.put("queueCounting", "3");
    // Plain integers are written as their decimal text.
    table.set(0, "queueCounting");
    EXPECT_EQ(std::vector<std::string>{"0"}, db.values("queueCounting"));
}

TEST_F(ParamTableTest, RecordingStateIsReadBackByTheFullRefreshOnly)
{
    root.writeFile(RecordingParam::filenameFile, "/home/pi/Kestrine/Recording/run.h264\n");
    root.writeFile(RecordingParam::frameCountFile, "420\n");
    // The light refresh does not read the recording files, so the filename stays empty.
    table.refresh(ParamTable::RefreshKind::Light, {});
    EXPECT_EQ("", ParamTable::getRecording().getFilename());
    table.refresh(ParamTable::RefreshKind::Full, {});
    EXPECT_EQ("/home/pi/Kestrine/Recording/run.h264", ParamTable::getRecording().getFilename());
    EXPECT_EQ(420, ParamTable::getRecording().getFrameCount());
    // Cleared by hand so the values read here do not carry over into later tests.
    ParamTable::getRecording().setFilename("");
    ParamTable::getRecording().setFrameCount(0);
}

TEST_F(ParamTableTest, ReadersNeverSeeAHalfRefreshedSet)
{
    storeEveryRow({{"idealSetting", "0"}, {"CeilingHeight", "3"}, {"Zone", "1,1|2,1|2,2"}});
    const auto zoneRow = [](const char* id) {
        auto row = std::make_shared<ZoneParam>();
        row->update("cameraId", id);
        return row;
    };
    // The first light refresh, with camera 3, matches the first stored state: height 3 and a
    // three-point zone.
    table.refresh(ParamTable::RefreshKind::Light, {zoneRow("3")});

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        while (!stop) {
            // One read() call takes all three values under a single lock, so they must come from
            // the same refresh: height 3 with the three-point zone and camera 3, or height 4 with
            // the four-point zone and camera 4.
            const auto [height, zone, regions] = table.read([](const ParamTable& live) {
                return std::make_tuple(live.getEnvironment().getCeilingHeight(), live.getEnvironment().getZone(),
                                       live.getScaledSetting().getMultiTrackerZoneParams());
            });
            const bool first = height == 3.0f && zone == PointList{{1, 1}, {2, 1}, {2, 2}};
            const bool second = height == 4.0f && zone == PointList{{5, 5}, {9, 5}, {9, 9}, {5, 9}};
            const bool regionMatches =
                regions.size() == 1 && regions[0]->getCameraId() == (height == 3.0f ? "3" : "4");
            if (!(first || second) || !regionMatches)
                ++mismatches;
            ++reads;
            // Every zone record given to a refresh has a camera id, so an empty one counts as a
            // mismatch.
            for (const auto& record : table.getZoneRecords())
                if (record->getCameraId().empty())
                    ++mismatches;
        }
    });
    // Twenty refreshes in turn: even i stores height 4 with camera 4 and odd i stores height 3
    // with camera 3, so each database state has one matching region.
    for (int i = 0; i < 20; ++i) {
        const bool odd = i % 2 == 1;
        testsupport::execSql(db.path(), std::string("UPDATE param SET value = '") + (odd ? "3" : "4") +
                                            "' WHERE param = 'CeilingHeight';"
                                            "UPDATE param SET value = '" +
                                            (odd ? "1,1|2,1|2,2" : "5,5|9,5|9,9|5,9") + "' WHERE param = 'Zone';");
        table.refresh(ParamTable::RefreshKind::Light, {zoneRow(odd ? "3" : "4")});
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, mismatches.load());
}
