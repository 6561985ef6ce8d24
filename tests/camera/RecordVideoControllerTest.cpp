#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "camera/ImageProcessingCameraControl.h"
#include "camera/RecordVideoController.h"
#include "camera/RecordingCameraInterface.h"
#include "camera/RecordingFileName.h"
#include "params/ParamHandler.h"
#include "platform/MmalStandIn.h"
#include "storage/DeviceTable.h"
#include "storage/RecordScheduleTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/CameraSource.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/RecordingAnalyzer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TimedLines.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "camera/LiveViewSinkInterface.h"

namespace {

using testsupport::execSql;
using testsupport::waitUntil;

// A camera that notes the recording steps it is asked for, and refuses the
// step named in `refuse`. Its output fails when told so, until the next start.
class FakeRecordingCamera : public RecordingCameraInterface {
public:
    // Every camera call is noted under the lock, because the controller calls the camera from its
    // own thread while the test reads the notes.
    bool setRecordingConfiguration(std::string name, unsigned kind) override
    {
        return note("configure " + name + " kind " + std::to_string(kind));
    }
    bool createVideoEncoder() override { return note("encoder"); }
    bool generateVideo() override
    {
        // Each start clears an earlier output failure, so a restarted stream does not inherit it.
        failOutput("");
        return note("start");
    }
    bool stopVideoRecording(bool) override { return note("stop"); }
    std::string outputFailure() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return failure;
    }
    void failOutput(const std::string& why)
    {
        std::lock_guard<std::mutex> guard(lock);
        failure = why;
    }

    // Returns a copy taken under the lock, so callers can iterate it while the controller keeps
    // adding steps.
    std::vector<std::string> steps()
    {
        std::lock_guard<std::mutex> guard(lock);
        return noted;
    }
    int count(const std::string& prefix)
    {
        int found = 0;
        for (const auto& step : steps())
            found += step.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }

    void reset(const std::string& refused = "")
    {
        std::lock_guard<std::mutex> guard(lock);
        noted.clear();
        refuse = refused;
    }

    std::string refuse;

private:
    bool note(const std::string& step)
    {
        std::lock_guard<std::mutex> guard(lock);
        noted.push_back(step);
        // A step fails only when refuse is set and the step starts with it; the empty default
        // refuses nothing.
        return refuse.empty() || step.rfind(refuse, 0) != 0;
    }

    std::mutex lock;
    std::vector<std::string> noted;
    std::string failure;
};

// No live viewer: the views go nowhere.
struct NoViewer : LiveViewSinkInterface {
    void write_data_live(cv::Mat&) override {}
    void write_data_live_right(cv::Mat&) override {}
    void write_data(cv::Mat&) override {}
};

class RecordVideoControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parameter and device tables hold loaded state across tests, so they are reset before
        // this test's database is read.
        sqlDatabase::ParamTable::resetLoadedForTesting();
        sqlDatabase::DeviceTable::resetForTesting();
        execSql(db.path(), "CREATE TABLE recordschedule (start TEXT, end TEXT);"
                           "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT);"
                           "INSERT INTO camera VALUES ('CC', 'Door');");
        // Reading the device table is what makes file names begin with CC_Door.
        sqlDatabase::DeviceTable().read();
        auto& recording = sqlDatabase::ParamTable::getRecording();
        recording.getRecording() = true;
        // Record-plus-depth 3 shows up as "kind 3" in the configure step and as the current depth
        // once a window records.
        recording.getRecordPlusDepth() = 3;
        clock.set("2024-03-05 09:30:00");
        Debug::getInstance().setOutputForTesting(&console, false);
    }

    void TearDown() override
    {
        // The controller is destroyed first, so its threads stop before the global tables they
        // read are reset.
        controller.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::DeviceTable::resetForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        // The schedule is emptied and re-read so no window loaded here arms a controller in the
        // next test.
        execSql(db.path(), "DELETE FROM recordschedule;");
        sqlDatabase::RecordScheduleTable().read();
    }

    void schedule(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        execSql(db.path(), "DELETE FROM recordschedule;");
        for (const auto& [start, end] : rows)
            execSql(db.path(), "INSERT INTO recordschedule VALUES ('" + start + "', '" + end + "');");
        ASSERT_EQ(0, sqlDatabase::RecordScheduleTable().read());
    }

    RecordVideoController::Settings settings()
    {
        RecordVideoController::Settings made;
        made.clock = clock.clock();
        // Short periods let the controller notice clock changes within tens of milliseconds; the
        // tests' 50 ms sleeps rely on that.
        made.dayCheckPeriod = std::chrono::milliseconds(20);
        made.waitSlice = std::chrono::milliseconds(10);
        return made;
    }

    void makeController() { controller = std::make_unique<RecordVideoController>(handler, camera, false, settings()); }

    // The program's camera road on the frames the camera stand-in plays, with
    // an analyzer that keeps nothing and no live viewer; null when it did not start.
    std::unique_ptr<ImageProcessingCameraControl> startCameraRoad()
    {
        // The factory always returns a RecordingAnalyzer, so frames pass through the analysis step
        // without being kept.
        auto control = std::make_unique<ImageProcessingCameraControl>(noAnalyzer, handler, noViewer, 1, 0,
            [](ParamHandler&, Verification&, std::shared_ptr<ThreeDCalculation::Camera>&) {
                return std::make_unique<testsupport::RecordingAnalyzer>();
            });
        // The three set-up steps run in this order and stop at the first failure.
        if (!control->setCameraSetting() || !control->createCamera() || !control->generateImageProcessingCallBack())
            return nullptr;
        return control;
    }

    bool recordingStarted(int times = 1)
    {
        // Both conditions are needed: the start step can be noted before the controller marks
        // itself recording.
        return waitUntil([&] { return camera.count("start") >= times && controller->isRecording(); });
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    testsupport::FixedLocalClock clock;
    testsupport::TimedLines console;
    ParamHandler handler;
    FakeRecordingCamera camera;
    std::unique_ptr<RecordVideoController> controller;
    AnalyzerInterface* noAnalyzer = nullptr;
    NoViewer noViewer;
};

TEST_F(RecordVideoControllerTest, WindowBegunRecordsUntilItsEnd)
{
    schedule({{"09:00", "10:00"}});
    makeController();
    ASSERT_TRUE(recordingStarted());
    // At 09:30 the 09:00 window is already running, so it starts at once, and the file is named
    // after the window's start, not the current time.
    EXPECT_EQ((std::vector<std::string>{"configure CC_Door_05-03-2024 09-00-00 kind 3", "encoder", "start"}),
        camera.steps());
    EXPECT_EQ(3, sqlDatabase::ParamTable::getRecording().getRecordPlusDepthCurrent());

    clock.set("2024-03-05 09:59:59");
    // The sleep covers several check periods, so a stop would have shown by now if the end were
    // mis-read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, camera.count("stop")) << "the window has not ended";
    clock.set("2024-03-05 10:00:00");
    EXPECT_TRUE(waitUntil([&] { return camera.count("stop") == 1 && !controller->isRecording(); }));
    EXPECT_TRUE(waitUntil([&] { return controller->armedWindows().empty(); }));

    // Refreshed after the window: only listed.
    clock.set("2024-03-05 10:30:00");
    // At 10:30 the only window lies in the past, so a refresh arms nothing and starts nothing.
    controller->refreshSchedule();
    EXPECT_TRUE(controller->armedWindows().empty());
    EXPECT_EQ(1, camera.count("start"));
}

TEST_F(RecordVideoControllerTest, RefreshingTwiceArmsOneTimerAndWindowsReArmNextDay)
{
    schedule({{"09:00", "10:00"}, {"11:00", "12:00"}});
    makeController();
    ASSERT_TRUE(recordingStarted());
    controller->refreshSchedule();
    controller->refreshSchedule();
    const auto armed = controller->armedWindows();
    // The second refresh does not add timers: each window appears once, keyed by id with its start
    // and end.
    ASSERT_EQ(2u, armed.size()) << "the running window and the later one, each once";
    std::set<std::time_t> starts;
    for (const auto& [id, window] : armed)
        starts.insert(window.first);
    EXPECT_EQ((std::set<std::time_t>{clock.instant("2024-03-05 09:00:00"), clock.instant("2024-03-05 11:00:00")}),
        starts);

    clock.set("2024-03-05 10:00:00");
    ASSERT_TRUE(waitUntil([&] { return camera.count("stop") == 1; }));

    // No refresh: the next day's window records by itself.
    clock.set("2024-03-06 09:30:00");
    ASSERT_TRUE(recordingStarted(2));
    // Index 4 is the configure after the first window's configure, encoder, start and stop; the
    // date now reads 06-03-2024.
    EXPECT_EQ("configure CC_Door_06-03-2024 09-00-00 kind 3", camera.steps().at(4));
}

// Both ends of a row lie on the same day: a row ending before it starts, or
// at its start, never records, whenever the program looks at it.
TEST_F(RecordVideoControllerTest, RowsWhoseEndIsNotAfterTheirStartNeverRecord)
{
    struct Case {
        const char* start;
        const char* end;
        const char* local;
    };
    // Two cases cross midnight and three have zero length, each tried before, at or after its
    // start.
    const Case cases[] = {
        {"23:00", "01:00", "2024-03-05 23:30:00"}, {"23:00", "01:00", "2024-03-06 00:30:00"},
        {"12:00", "12:00", "2024-03-05 12:00:00"}, {"12:00", "12:00", "2024-03-05 11:59:00"},
        {"12:00", "12:00", "2024-03-05 03:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "-" + c.end + " at " + c.local);
        schedule({{c.start, c.end}});
        camera.reset();
        clock.set(c.local);
        makeController();
        controller->refreshSchedule();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(controller->isRecording());
        EXPECT_EQ(0, camera.count("start"));
        controller.reset();
    }
}

TEST_F(RecordVideoControllerTest, RefreshStopsARecordingThatLostItsScheduleOrSwitch)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"recording switched off", [] { sqlDatabase::ParamTable::getRecording().getRecording() = false; }},
        {"row removed", [this] { schedule({{"11:00", "12:00"}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqlDatabase::ParamTable::getRecording().getRecording() = true;
        schedule({{"09:00", "10:00"}});
        camera.reset();
        makeController();
        ASSERT_TRUE(recordingStarted());
        // Either the switch goes off or the 09:00 row is replaced by a later one, and the refresh
        // must stop the running recording.
        c.change();
        controller->refreshSchedule();
        EXPECT_TRUE(waitUntil([&] { return camera.count("stop") == 1 && !controller->isRecording(); }));
        controller.reset();
    }
}

TEST_F(RecordVideoControllerTest, DestroyingEndsARunningRecordingAtOnce)
{
    schedule({{"09:00", "10:00"}});
    makeController();
    ASSERT_TRUE(recordingStarted());
    // Destruction runs on another thread, so a destructor that hung waiting for the window's end
    // fails the ten-second wait instead of blocking the test.
    auto destroyed = std::async(std::launch::async, [this] { controller.reset(); });
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(1, camera.count("stop")) << "the recording was closed, not abandoned";
}

TEST_F(RecordVideoControllerTest, VerboseListsTheWindowsAndStillRecords)
{
    Debug::getInstance().setOutputForTesting(&console, true);
    schedule({{"09:00", "10:00"}});
    makeController();
    ASSERT_TRUE(recordingStarted());
    EXPECT_FALSE(console.linesWith("Found video recording schedule: Start: 05-03-2024 09-00-00, End: 05-03-2024 "
                                   "10-00-00").empty());
}

TEST_F(RecordVideoControllerTest, RefusedStepStopsTheRemainingSteps)
{
    struct Case {
        const char* refuse;
        std::vector<std::string> steps;
    };
    // Each case refuses one step and expects every later step to be skipped; when start is refused
    // nothing records, so no stop follows.
    const std::vector<Case> cases = {
        {"configure", {"configure CC_Door_05-03-2024 09-00-00 kind 3"}},
        {"encoder", {"configure CC_Door_05-03-2024 09-00-00 kind 3", "encoder"}},
        {"start", {"configure CC_Door_05-03-2024 09-00-00 kind 3", "encoder", "start"}},
    };
    schedule({{"09:00", "10:00"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        camera.reset(c.refuse);
        makeController();
        // An empty armed list shows the controller has given up on the window after the refusal.
        ASSERT_TRUE(waitUntil([&] { return controller->armedWindows().empty(); }));
        EXPECT_EQ(c.steps, camera.steps());
        EXPECT_FALSE(controller->isRecording());
        controller.reset();
    }
}

TEST_F(RecordVideoControllerTest, HostileDeviceNamesStayOneFileName)
{
    struct Case {
        const char* companyCode;
        const char* cameraName;
        const char* fileName;
    };
    const Case cases[] = {
        {"../x", "Door", "___x_Door_05-03-2024 09-00-00"},
        {"CC", "..", "CC____05-03-2024 09-00-00"},
        {"CC", "a/b", "CC_NA_05-03-2024 09-00-00"},
        {"C\"C' x", "my \"front\" door", "C\"C' x_my \"front\" door_05-03-2024 09-00-00"},
        {"CC\n", "tab\there", "CC__tab_here_05-03-2024 09-00-00"},
    };
    makeController();
    const std::string folder = root.file("/home/pi/Kestrine/Recording/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        execSql(db.path(), std::string("UPDATE camera SET CompanyCode = ") + sqlDatabase::quote(c.companyCode)
                               + ", CameraName = " + sqlDatabase::quote(c.cameraName) + ";");
        sqlDatabase::DeviceTable().read();
        const std::string name = controller->createVideoFileName("05-03-2024 09-00-00");
        EXPECT_EQ(c.fileName, name);
        EXPECT_TRUE(RecordingFileName::isPlainName(name));
        const std::string file = RecordingFileName::freshFile(folder, name, ".h264");
        EXPECT_TRUE(RecordingFileName::isInside(folder, file)) << file;
    }
    // A path that climbs out of the folder, and the folder itself, both count as outside it.
    EXPECT_FALSE(RecordingFileName::isInside(folder, folder + "../x.h264"));
    EXPECT_FALSE(RecordingFileName::isInside(folder, folder));
    // A name of ".." gives no file at all.
    EXPECT_EQ("", RecordingFileName::freshFile(folder, "..", ".h264"));
}

// The stream of recording-off: started once while recording stays off, stopped
// before the first window once recording is on, started again after the
// window's recording when it is off again, and ended with the controller.
TEST_F(RecordVideoControllerTest, StreamRunsWhileRecordingIsOff)
{
    sqlDatabase::ParamTable::getRecording().getRecording() = false;
    schedule({{"09:00", "10:00"}});
    RecordVideoController::Settings withStream = settings();
    // The stream runs with kind 4 and configures under the name "-"; its label must appear in the
    // console output.
    withStream.streamWhileOff = RecordVideoController::Settings::Stream{4, "CCTV recording"};
    Debug::getInstance().setOutputForTesting(&console, true);
    controller = std::make_unique<RecordVideoController>(handler, camera, false, withStream);
    ASSERT_TRUE(waitUntil([&] { return controller->isStreaming(); }));
    EXPECT_FALSE(console.linesWith("CCTV recording").empty());
    controller->refreshSchedule();
    const std::vector<std::string> streamSteps{"configure - kind 4", "encoder", "start"};
    // A refresh while recording stays off must not restart or duplicate the stream.
    EXPECT_EQ(streamSteps, camera.steps()) << "a refresh leaves a running stream alone";

    sqlDatabase::ParamTable::getRecording().getRecording() = true;
    controller->refreshSchedule();
    EXPECT_FALSE(controller->isStreaming());
    ASSERT_TRUE(recordingStarted(2));
    // Switching recording on stops the stream before the window's configure, encoder and start.
    const std::vector<std::string> thenWindow{"configure - kind 4", "encoder", "start", "stop",
                                              "configure CC_Door_05-03-2024 09-00-00 kind 3", "encoder", "start"};
    EXPECT_EQ(thenWindow, camera.steps());

    sqlDatabase::ParamTable::getRecording().getRecording() = false;
    controller->refreshSchedule();
    ASSERT_TRUE(waitUntil([&] { return controller->isStreaming() && !controller->isRecording(); }));
    EXPECT_EQ(2, camera.count("configure - kind 4"));
    // The second stop belongs to the window's recording, issued before the stream's second
    // configure.
    EXPECT_EQ(2, camera.count("stop")) << "the window's recording was stopped before the stream started";

    controller.reset();
    // Destroying the controller stops the running stream, the third stop in all.
    EXPECT_EQ(3, camera.count("stop"));

    // With the encoder refused the stream never starts, so neither the controller nor its
    // destruction may issue a stop.
    camera.reset("encoder");
    controller = std::make_unique<RecordVideoController>(handler, camera, false, withStream);
    ASSERT_TRUE(waitUntil([&] { return camera.count("encoder") == 1; }));
    controller.reset();
    EXPECT_EQ(0, camera.count("stop")) << "a stream that did not start is not stopped";
}

// A stream whose output fails (its reader went away) is stopped by the
// controller itself, once, which releases its encoder; the next refresh that
// finds recording off starts it again.
TEST_F(RecordVideoControllerTest, AStreamWhoseOutputFailedIsStoppedUntilTheNextRefresh)
{
    sqlDatabase::ParamTable::getRecording().getRecording() = false;
    RecordVideoController::Settings withStream = settings();
    withStream.streamWhileOff = RecordVideoController::Settings::Stream{4, "CCTV recording"};
    controller = std::make_unique<RecordVideoController>(handler, camera, false, withStream);
    ASSERT_TRUE(waitUntil([&] { return controller->isStreaming(); }));

    camera.failOutput("The stream to the standard output stopped: Broken pipe");
    ASSERT_TRUE(waitUntil([&] { return !controller->isStreaming(); }));
    // The pause gives the controller time to repeat a stop, which the count of one would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, camera.count("stop"));

    controller->refreshSchedule();
    ASSERT_TRUE(waitUntil([&] { return controller->isStreaming(); }));
    EXPECT_EQ(2, camera.count("configure - kind 4"));
    controller.reset();
    EXPECT_EQ(2, camera.count("stop"));
}

// The development run's road: a scheduled window over frames played by the
// camera stand-in records a decodable H.264 file holding the frames encoded.
TEST_F(RecordVideoControllerTest, ScheduledWindowRecordsADecodableFile)
{
    const std::string frames = root.file("/frames");
    testsupport::writePngFrames(frames, 8, {1920, 720});
    testsupport::CameraSourceEnvironment source(frames, "fast", true);
    mmalStandIn::clearFailures();
    auto control = startCameraRoad();
    ASSERT_NE(nullptr, control);
    ImageProcessingCameraControl* cameraPointer = control.get();

    schedule({{"09:00", "10:00"}});
    mmalStandIn::resetEncoderCounters();
    controller = std::make_unique<RecordVideoController>(handler, cameraPointer, false, settings());
    ASSERT_TRUE(waitUntil([] { return ImageProcessingCameraControl::recording.load(); }));
    // Waiting for thirty encoded frames before ending the window makes sure the file holds real
    // video.
    ASSERT_TRUE(waitUntil([] { return mmalStandIn::encoderCounters().framesEncoded >= 30; }, std::chrono::seconds(60)));
    const std::string file = ImageProcessingCameraControl::getRecordingFile();
    clock.set("2024-03-05 10:00:00");
    ASSERT_TRUE(waitUntil([] { return !ImageProcessingCameraControl::recording.load(); }, std::chrono::seconds(60)));
    const auto encoded = mmalStandIn::encoderCounters().framesEncoded;
    controller.reset();
    control.reset();

    EXPECT_EQ(root.file("/mnt/mmcblk0p4/OffLineStimulator/CC_Door_05-03-2024 09-00-00.h264"), file);
    cv::VideoCapture reader(file, cv::CAP_FFMPEG);
    ASSERT_TRUE(reader.isOpened());
    int decoded = 0;
    cv::Mat picture;
    while (reader.read(picture)) {
        EXPECT_EQ(cv::Size(1920, 720), picture.size());
        ++decoded;
    }
    EXPECT_GE(decoded, 30);
    // Decoded frames must match the encoder's count within two.
    EXPECT_NEAR(static_cast<double>(encoded), decoded, 2.0);
    // These modes are static and would carry into the next test.
    ImageProcessingCameraControl::reMode = 0;
    ImageProcessingCameraControl::recordingMode = 0;
}


// The camera of the program as the controller sees it, with the file its
// configuration chose replaced before the recording starts.
class RedirectedCamera : public RecordingCameraInterface {
public:
    RedirectedCamera(ImageProcessingCameraControl& camera, std::function<void(std::string&)> redirect)
        : camera(camera), redirect(std::move(redirect))
    {
    }
    bool setRecordingConfiguration(std::string name, unsigned kind) override
    {
        if (!camera.setRecordingConfiguration(std::move(name), kind))
            return false;
        // The file name is replaced only after the real configuration succeeds, and before the
        // encoder is made and recording starts.
        redirect(CameraControl::state.filename);
        return true;
    }
    bool createVideoEncoder() override { return camera.createVideoEncoder(); }
    bool generateVideo() override { return camera.generateVideo(); }
    bool stopVideoRecording(bool unused) override { return camera.stopVideoRecording(unused); }
    std::string outputFailure() override { return camera.outputFailure(); }

private:
    ImageProcessingCameraControl& camera;
    std::function<void(std::string&)> redirect;
};

// A recording whose video cannot be written is an error on the recording
// channel, never a completed recording: a file that cannot be opened gives
// no recording at all, and a device that fills up while it records ends the
// writing at the first short write.
TEST_F(RecordVideoControllerTest, AVideoThatCannotBeWrittenIsAFailureNotACompletion)
{
    // Noise: every picture is large, so the encoder's output comes at once.
    const std::string frames = root.file("/frames");
    // Random noise keeps each frame large, so the encoder's output arrives at once rather than
    // being held back.
    testsupport::writePngFrames(frames, 4, {1920, 720}, [](int) {
        cv::Mat noise(720, 1920, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
        return noise;
    });
    testsupport::CameraSourceEnvironment source(frames, "realtime", true);
    mmalStandIn::clearFailures();
    auto control = startCameraRoad();
    ASSERT_NE(nullptr, control);
    Debug::getInstance().setOutputForTesting(&console, true);

    const struct {
        const char* name;
        std::function<void(std::string&)> redirect;
        std::string error; // on the recording channel
    } cases[] = {
        // Something else holds the file's name (a read-only folder refuses it the same way).
        {"unopenable", [](std::string& file) { std::filesystem::create_directories(file); }, "cannot be opened"},
        {"full", [](std::string& file) { file = "/dev/full"; },
         "Writing the recording to /dev/full failed: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        RedirectedCamera camera(*control, c.redirect);
        schedule({{"09:00", "10:00"}});
        controller = std::make_unique<RecordVideoController>(handler, camera, false, settings());
        // Either message means the controller is done with the window: refused when the file did
        // not open, failed when writing stopped.
        const bool ended = waitUntil(
            [&] {
                return !console.linesWith("Recording refused for schedule").empty()
                    || !console.linesWith("Recording failed for schedule").empty();
            },
            std::chrono::seconds(60));
        controller.reset();
        ASSERT_TRUE(ended);
        bool reported = false;
        for (const auto& line : console.linesWith("RecordVideoController::"))
            reported = reported || (line.text.find("::ERROR::") != std::string::npos
                                    && line.text.find(c.error) != std::string::npos);
        EXPECT_TRUE(reported) << c.error;
        EXPECT_TRUE(console.linesWith("Completed recording").empty());
        // The camera's static recording flag must be cleared after the failure too.
        EXPECT_FALSE(ImageProcessingCameraControl::recording.load());
    }
    control.reset();
    ImageProcessingCameraControl::reMode = 0;
    ImageProcessingCameraControl::recordingMode = 0;
}

}
