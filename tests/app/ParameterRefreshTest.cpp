/*
 * Checks that parameter changes written to the device database reach a running analyzer and
 * recording controller when ParameterRefresh runs, with no rebuild. SetUp installs a device root
 * and writes calibration and field-of-view files from a simulated stereo rig. It then builds the
 * stores in dependency order: parameter handler, verification, analyzer, then controller. The test
 * rewrites the in-line and adds a record schedule in SQL, then runs a refresh. It expects the
 * analyzer to flag a reinit and to use the new line after analysing one frame, and the schedule
 * table to be read again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "storage/DeviceInstaller.h"
#include "storage/RecordScheduleTable.h"
#include "app/ParameterRefresh.h"
#include "camera/RecordVideoController.h"
#include "counting/LineCounter.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "sim/StereoRig.h"
#include "counting/Verification.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace {

// Path inside the device root, so every use goes through root.file to reach the temporary copy.
const std::string mainDatabase = "/home/pi/Kestrine/kestrine";

// The program's stores on an installed device root, its analyzer and its
// recording controller, as the running program holds them.
class ParameterRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        // Debug output goes to the fixture's console stream until TearDown sets it back to
        // nullptr.
        Debug::getInstance().setOutputForTesting(&console, false);
        // Installation must succeed before anything is written under the device paths below.
        ASSERT_TRUE(deviceInstaller::install().ok());
        const stereoSim::StereoRig rig;
        rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        // A known two-point line is stored before the first refresh, so the starting state checked
        // in the test is fixed.
        setParameter("InLine", "0,60|159,60");
        handler->refresh();
        // Verification reads the refreshed parameter table, so it must come after refresh.
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
        analyzer = std::make_unique<StereoImageAnalyzer>(*handler, *verification, geometry);
        analyzer->init();
        analyzerPointer = analyzer.get();
        // No camera control is given: camera stays nullptr.
        controller = std::make_unique<RecordVideoController>(*handler, camera, false);
        recorder = controller.get();
    }
    void TearDown() override
    {
        // Objects are destroyed in reverse order of construction, so the controller and analyzer
        // go before the handler and verification they were built from.
        controller.reset();
        analyzer.reset();
        verification.reset();
        handler.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void setParameter(const std::string& name, const std::string& value) const
    {
        testsupport::execSql(root.file(mainDatabase),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }
    // Each in-segment gives its start and end, so interior polyline points appear twice. For
    // example, 0,30|80,50|159,30 yields four points with 80,50 repeated. Returns empty when the
    // counter is not a NormalCounter or has no line counter.
    std::vector<cv::Point> inLineStart()
    {
        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        if (counter == nullptr || counter->getLineCounter() == nullptr)
            return {};
        std::vector<cv::Point> points;
        for (const auto& segment : counter->getLineCounter()->getInSegments()) {
            points.push_back(segment.start);
            points.push_back(segment.end);
        }
        return points;
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    std::unique_ptr<ParamHandler> handler;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
    ImageProcessingCameraControl* camera = nullptr;
    std::unique_ptr<RecordVideoController> controller;
    AnalyzerInterface* analyzerPointer = nullptr;
    RecordVideoController* recorder = nullptr;
};

}

TEST_F(ParameterRefreshTest, ChangedLineAndSchedulesReachTheAnalysisWithoutARestart)
{
    EXPECT_EQ((std::vector<cv::Point>{{0, 60}, {159, 60}}), inLineStart());
    EXPECT_TRUE(sqlDatabase::RecordScheduleTable::getRecordSchedules()->empty());

    // Both changes exist only in the database until the refresh runs.
    setParameter("InLine", "0,30|80,50|159,30");
    testsupport::execSql(root.file(mainDatabase), "INSERT INTO recordschedule (start, end) VALUES ('08:00', '09:30');");
    ParameterRefresh refresh(*handler, analyzerPointer, recorder);
    refresh.run();
    // The refresh only requests a reinit; the new line takes effect during the next analyze call.
    EXPECT_TRUE(analyzer->isReinitRequested());
    const cv::Mat frame(240, 640, CV_8UC3, cv::Scalar(80, 80, 80));
    analyzer->analyze(frame, 1, 1.0F / 15.0F);

    EXPECT_EQ((std::vector<cv::Point>{{0, 30}, {80, 50}, {80, 50}, {159, 30}}), inLineStart())
        << "the counting line moved";
    // The schedules the recording controller arms from were read again.
    const auto schedules = sqlDatabase::RecordScheduleTable::getRecordSchedules();
    ASSERT_EQ(1U, schedules->size());
    // Hour taken from the inserted '08:00' start.
    EXPECT_EQ(8, schedules->front().startHour);
}
