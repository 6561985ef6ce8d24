/*
 * Runs ImageProcessingCameraControl end to end on the mmalStandIn MMAL layer, whose camera plays
 * PNG folders as frames, with a RecordingAnalyzer as the analysis and a RecordingLiveView as the
 * live-view server. Start-up calls setCameraSetting, createCamera and
 * generateImageProcessingCallBack; the splitter buffer callback then crops, numbers, paces and
 * posts each frame as a job and fetches views for the server and the encoder. Much control state
 * is static, so SetUp resets it, and TearDown checks that the control's teardown cleared the
 * static pointers and left no MMAL components, pools or connections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera/ImageProcessingCameraControl.h"
#include "camera/LiveViewSinkInterface.h"
#include "params/ParamHandler.h"
#include "platform/MmalStandIn.h"
#include "platform/Vcos.h"
#include "tests/support/CameraSource.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/RecordingAnalyzer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TimedLines.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"

namespace {

using Control = ImageProcessingCameraControl;
using testsupport::RecordingAnalyzer;

// Prefix of the debug line written with each post; the pacing test parses the queue size that
// follows it.
const std::string queueLine = "Current image processing queue size: ";

// A test frame as the camera sees it: blue = frame index, green = x, red = y
// (each mod 256). Delivered to the RGB port and wrapped without conversion,
// a job image's channels read (y, x, index).
cv::Mat indexedFrame(int index, cv::Size size)
{
    // One pattern per size is built once and cached for the whole process; each call then only
    // adds the index.
    static std::map<std::pair<int, int>, cv::Mat> patterns;
    cv::Mat& pattern = patterns[{size.width, size.height}];
    if (pattern.empty()) {
        pattern.create(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y) {
            auto* row = pattern.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x)
                row[x] = cv::Vec3b(0, static_cast<uchar>(x % 256), static_cast<uchar>(y % 256));
        }
    }
    cv::Mat frame;
    // Adds the index to the blue channel only; blue is 0 in the pattern, so index % 256 never
    // saturates.
    cv::add(pattern, cv::Scalar(index % 256, 0, 0), frame);
    return frame;
}

// Records the view images the camera callback hands over, per view.
class RecordingLiveView : public LiveViewSinkInterface {
public:
    // Indexes counts and lasts; the three overrides map the server's streams onto them.
    enum Route { Live, LiveRight, Depth };

    void write_data_live(cv::Mat& image) override { keep(Live, image); }
    void write_data_live_right(cv::Mat& image) override { keep(LiveRight, image); }
    void write_data(cv::Mat& image) override { keep(Depth, image); }

    int count(Route route) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return counts[route];
    }
    cv::Mat last(Route route) const
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns a clone so a later frame cannot change the caller's copy.
        return lasts[route].clone();
    }

private:
    void keep(Route route, const cv::Mat& image)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++counts[route];
        // Cloned under the lock, so the stored image shares no data with the image the callback
        // passed in.
        lasts[route] = image.clone();
    }

    mutable std::mutex lock;
    int counts[3] = {0, 0, 0};
    cv::Mat lasts[3];
};

class CameraRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp fills in the trailing XXXXXX in place, so it needs a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-frames-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        framesRoot = pattern;
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(framesRoot, ignored);
    }

    // A folder of `count` frames of the given height, written once per suite.
    static std::string frames(int count, int height)
    {
        // Keyed by count and height, so each folder is written once per suite and reused by later
        // tests.
        const std::string folder = framesRoot + "/" + std::to_string(count) + "x" + std::to_string(height);
        if (!std::filesystem::exists(folder))
            testsupport::writePngFrames(folder, count, {1920, height},
                [height](int i) { return indexedFrame(i, {1920, height}); });
        return folder;
    }

    void SetUp() override
    {
        // ParamTable keeps its loaded state in statics; resetting it here and in TearDown keeps
        // one test's parameters out of the next.
        sqlDatabase::ParamTable::resetLoadedForTesting();
        mmalStandIn::clearFailures();
        mmalStandIn::clearRecords();
        before = mmalStandIn::liveObjects();
        CameraControl::errorMsgs.clear();
        CameraControl::status = MMAL_SUCCESS;
        // fcount is the static frame counter; zeroing it makes job frame numbers start at 0.
        Control::fcount = 0;
        // Debug output goes to TimedLines, which records a time with each line, so tests can count
        // lines and measure the gaps between them.
        Debug::getInstance().setOutputForTesting(&debug, true);
    }

    void TearDown() override
    {
        // The control goes first so its threads stop while the debug sink is still attached; the
        // checks after it show its destruction cleared the static analyzer and server pointers and
        // released every component, pool and connection.
        control.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        mmalStandIn::clearFailures();
        // The recording flags are static; clearing them keeps a recording state from reaching the
        // next test.
        Control::reMode = 0;
        Control::recordingMode = 0;
        EXPECT_EQ(nullptr, Control::Analyzer.load());
        EXPECT_EQ(nullptr, Control::ser.load());
        const auto after = mmalStandIn::liveObjects();
        EXPECT_EQ(before.components, after.components);
        EXPECT_EQ(before.pools, after.pools);
        EXPECT_EQ(before.connections, after.connections);
        sqlDatabase::ParamTable::resetLoadedForTesting();
    }

    // The camera object with the given analysis delays and a recording analyzer.
    void makeControl(int baseDelay, int perJobDelay, int cameraModel = 0, bool keepImages = false)
    {
        {
            // The delays are written under the table's write lock, which is released before the
            // control is built.
            const auto writing = sqlDatabase::ParamTable::lockForWriting();
            environment().getStereoImageAnalyzeBaseDelay() = baseDelay;
            environment().getStereoImageAnalyzeDelayToQueueSizeRate() = perJobDelay;
        }
        // The factory runs inside the constructor and hands its unique_ptr to the control, so the
        // raw analyzer pointer dangles once control is reset.
        control = std::make_unique<Control>(analyzerPointer, handler, server, 1, cameraModel,
            [this, keepImages](ParamHandler&, Verification&, std::shared_ptr<ThreeDCalculation::Camera>&) {
                auto made = std::make_unique<RecordingAnalyzer>(keepImages);
                analyzer = made.get();
                return made;
            });
    }

    sqlDatabase::ParamTableElement::EnvironmentParam& environment() { return handler.getParamTable().getEnvironment(); }
    sqlDatabase::ParamTableElement::CameraParam& camera() { return handler.getParamTable().getCamera(); }
    sqlDatabase::ParamTableElement::CalibrationParam& calibration() { return handler.getParamTable().getCalibration(); }

    // Start-up's sequence from the camera settings to the flowing frames.
    bool start()
    {
        // Short-circuits: a failed step skips the later ones and the caller sees false.
        return control->setCameraSetting() && control->createCamera() && control->generateImageProcessingCallBack();
    }

    void writeCalibration(const std::optional<std::string>& offsetNode)
    {
        // Without an offset node a filler node is written, so the file has content but no
        // camera_offset.
        root.writeFile(Control::calibrationFile,
            "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                + (offsetNode ? *offsetNode : std::string("<other>1</other>")) + "\n</opencv_storage>\n");
    }

    static int logCount(const std::string& text)
    {
        const auto lines = mmalStandIn::logLines();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    static inline std::string framesRoot;
    testsupport::TempRoot root;
    mmalStandIn::LiveObjects before;
    testsupport::TimedLines debug;
    ParamHandler handler;
    RecordingLiveView server;
    AnalyzerInterface* analyzerPointer = nullptr;
    RecordingAnalyzer* analyzer = nullptr;
    std::unique_ptr<Control> control;
};

TEST_F(CameraRoadTest, ConstructionBuildsQueueGeometryAndAnalyzer)
{
    // A working image of 320 x 240: twice the configuration grid each way.
    testsupport::ParamDatabase db(root);
    // 76800 = 320 × 240 sets the working image that the geometry checks below expect.
    db.put("MaxArea", "76800");
    db.put("Disparity", "16");
    db.put("idealSetting", "0");
    db.put("StereoImageAnalyzeBaseDelay", "0");
    db.put("StereoImageAnalyzeDelayToQueueSizeRate", "0");
    handler.getParamTable().refresh(sqlDatabase::ParamTable::RefreshKind::Light, {});

    struct Case {
        const char* name;
        double focal;     // of the left camera matrix; 0: none calibrated
        int cameraLens;   // what the lens class makes of it
    };
    // At scale 2 the camera matrix keeps its focal length on the 320 x 240
    // image: 116 gives a 108 degree view (class 2), the others do not.
    const std::vector<Case> cases = {
        {"108 degrees", 116, 0}, {"77 degrees", 200, 1}, {"139 degrees", 60, 1}, {"not calibrated", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const auto writing = sqlDatabase::ParamTable::lockForWriting();
            // Focal length on both axes and principal point (160, 120), the centre of 320 × 240;
            // the horizontal view is 2·atan(160 / f), so 116 gives about 108°, 200 about 77° and
            // 60 about 139°.
            calibration().getLeftIntrinsic() = c.focal > 0
                ? cv::Mat((cv::Mat_<double>(3, 3) << c.focal, 0, 160, 0, c.focal, 120, 0, 0, 1))
                : cv::Mat();
            // The principal point is taken from this scaled rectified matrix, the same in every
            // case.
            calibration().getScaledLeftIntrinsicRect() =
                (cv::Mat_<double>(3, 3) << 90, 0, 79.7, 0, 90, 59.2, 0, 0, 1);
        }
        std::shared_ptr<ThreeDCalculation::Camera> handedOver;
        RecordingAnalyzer* made = nullptr;
        {
            // Built in its own scope so the destructor runs before the null checks after it.
            Control built(analyzerPointer, handler, server, 1, 2,
                [&](ParamHandler& params, Verification& verification,
                    std::shared_ptr<ThreeDCalculation::Camera>& geometry) {
                    EXPECT_EQ(&handler, &params);
                    handedOver = geometry;
                    auto analyzer = std::make_unique<RecordingAnalyzer>();
                    made = analyzer.get();
                    (void)verification;
                    return analyzer;
                });
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(made, analyzerPointer);
            EXPECT_EQ(made, Control::Analyzer.load());
            // The constructor initialises the analyzer it made exactly once.
            EXPECT_EQ(1, made->initCalls.load());
            EXPECT_EQ(&server, Control::ser.load());
            ASSERT_NE(nullptr, built.getCameraGeometry());
            EXPECT_EQ(built.getCameraGeometry(), handedOver);
            EXPECT_EQ(c.cameraLens, Control::cameraLens);
            EXPECT_EQ(cv::Point(158, 118), handedOver->principalPoint) << "(79, 59) truncated, times 2";
            EXPECT_EQ(cv::Size(320, 240), handedOver->imageSize);
            // Disparity 16, doubled like the rest of the geometry, gives 32.
            EXPECT_EQ(32, handedOver->numberOfDisparities);
            EXPECT_FLOAT_EQ(1.0f, handedOver->fovRatio);
            EXPECT_EQ(320, Control::ResolutionKestrineWidth);
            EXPECT_EQ(240, Control::ResolutionKestrineHeight);
            EXPECT_EQ(1920, Control::ResolutionOffLineSimWidth);
            EXPECT_EQ(720, Control::ResolutionOffLineSimHeight);
            EXPECT_EQ(1, Control::piCMVersion);
        }
        EXPECT_EQ(nullptr, Control::Analyzer.load());
        EXPECT_EQ(nullptr, Control::ser.load());
    }
}

TEST_F(CameraRoadTest, RunsCutOffByARestartAreClosedOutsideTheirSchedules)
{
    testsupport::ParamDatabase db(root);
    // Both schedule tables start empty and are refilled per case.
    testsupport::execSql(db.path(),
        "CREATE TABLE recordschedule (start TEXT, end TEXT);"
        "CREATE TABLE mappingschedule (start TEXT, end TEXT);");
    // Noon of 2024-05-01 in a zone at UTC.
    const LocalClock noon([] { return std::time_t(1714564800); }, 0);
    // Both schedule tables judge against this fixed clock, so the 11:00–13:00 and 08:00–18:00
    // windows contain it.
    handler.getRecordScheduleTable().setClock(noon);
    handler.getMappingScheduleTable().setClock(noon);
    struct Case {
        const char* name;
        bool scheduled;
    };
    for (const auto& c : {Case{"outside the schedules", false}, Case{"inside the schedules", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::execSql(db.path(), "DELETE FROM recordschedule; DELETE FROM mappingschedule;");
        if (c.scheduled)
            testsupport::execSql(db.path(),
                "INSERT INTO recordschedule VALUES ('11:00', '13:00');"
                "INSERT INTO mappingschedule VALUES ('2024-05-01 08:00', '2024-05-01 18:00');");
        handler.getRecordScheduleTable().read();
        handler.getMappingScheduleTable().read();

        // A verification run and a path map left open by the previous process.
        auto& recording = sqlDatabase::ParamTable::getRecording();
        // A stored run and map name with an open log is what a process stopped mid-recording
        // leaves behind.
        recording.setFilename("run1");
        recording.setMappingFilename("map1");
        std::filesystem::create_directories(root.file(Verification::recordingPath));
        {
            Verification previous(environment(), recording);
            previous.createLogFile("run1", false);
        }
        ASSERT_TRUE(root.exists(Verification::recordingPath + "run1" + Verification::logFileExtension));
        // Construction checks the schedules: inside them the stored run stays open; outside, the
        // run is closed, its names are cleared and its log gets a recordingData section.
        makeControl(0, 0);
        const std::string log = root.readFile(Verification::recordingPath + "run1" + Verification::logFileExtension);
        if (c.scheduled) {
            EXPECT_EQ("run1", recording.getFilename());
            EXPECT_EQ("map1", recording.getMappingFilename());
            EXPECT_EQ(std::string::npos, log.find("recordingData"));
        } else {
            EXPECT_EQ("", recording.getFilename());
            EXPECT_EQ("", recording.getMappingFilename());
            EXPECT_NE(std::string::npos, log.find("recordingData")) << log;
        }
        // Resetting and removing the log lets the next case construct against a fresh log.
        control.reset();
        std::filesystem::remove(root.file(Verification::recordingPath + "run1" + Verification::logFileExtension));
    }
    sqlDatabase::RecordScheduleTable::beginRead();
    sqlDatabase::RecordScheduleTable::publish();
    sqlDatabase::MappingScheduleTable::beginRead();
    sqlDatabase::MappingScheduleTable::publish();
}

TEST_F(CameraRoadTest, FramesAreCroppedByLensAndNumberedInOrder)
{
    struct Case {
        const char* name;
        int cameraModel;
        std::optional<std::optional<std::string>> calibrationNode; // none: no file; inner none: no offset node
        int captureHeight;
        int lens;
        int firstRow;        // camera row of the job image's first row
        int32_t cropX;       // sent input crop, x in 16.16
    };
    // A 1080-line capture through the 1080-line lens takes the middle 720 rows, starting at (1080
    // − 720) / 2 = 180; the other cases capture 720 lines and start at 0. An offset of 0.005 sends
    // crop x 0, while 0.02 sends 1310 = 0.02 × 65536 truncated.
    const std::vector<Case> cases = {
        {"no calibration file", 0, std::nullopt, 720, 1, 0, 0},
        {"no offset, 1080-line lens", 0, std::optional<std::string>(), 1080, 0, 180, 0},
        {"no offset, 720-line lens", 1, std::optional<std::string>(), 720, 1, 0, 0},
        {"offset 0.005", 0, std::optional<std::string>("<camera_offset>0.005</camera_offset>"), 720, 1, 0, 0},
        {"offset 0.02", 0, std::optional<std::string>("<camera_offset>0.02</camera_offset>"), 720, 1, 0, 1310},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's calibration file is removed so each case sees only its own.
        std::filesystem::remove(root.file(Control::calibrationFile));
        if (c.calibrationNode)
            writeCalibration(*c.calibrationNode);
        testsupport::CameraSourceEnvironment source(frames(4, c.captureHeight), "fast");
        mmalStandIn::clearRecords();
        // Numbers restart per case, so the four jobs are 0 to 3.
        Control::fcount = 0;
        makeControl(0, 0, c.cameraModel);
        ASSERT_TRUE(start()) << CameraControl::errorMsgs;
        EXPECT_EQ(1920, CameraControl::state.width);
        EXPECT_EQ(c.captureHeight, CameraControl::state.height);
        EXPECT_EQ(c.lens, Control::cameraLens);
        // r is the static crop window: full width and 720 rows.
        EXPECT_EQ(cv::Rect(0, c.firstRow, 1920, 720), Control::r);
        const auto crop = mmalStandIn::parameterCalls(MMAL_PARAMETER_INPUT_CROP);
        ASSERT_EQ(1u, crop.size());
        EXPECT_EQ(c.cropX, crop[0].as<MMAL_PARAMETER_INPUT_CROP_T>().rect.x);

        // Four frames give four jobs, and all are waited for before they are read.
        ASSERT_TRUE(analyzer->waitJobs(4));
        const auto jobs = analyzer->jobs();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(i, jobs[i].frameNumber);
            EXPECT_EQ(cv::Size(1920, 720), jobs[i].size);
            // The job image starts at the window's first camera row and ends 719 rows below.
            EXPECT_EQ(cv::Vec3b(static_cast<uchar>(c.firstRow % 256), 0, static_cast<uchar>(i)), jobs[i].firstPixel);
            // The last pixel is row firstRow + 719 and column 1919, which is 127 mod 256.
            EXPECT_EQ(cv::Vec3b(static_cast<uchar>((c.firstRow + 719) % 256), 1919 % 256, static_cast<uchar>(i)),
                jobs[i].lastPixel);
        }
        control.reset();
    }
}

TEST_F(CameraRoadTest, CameraSettingsComeFromTheCameraParameters)
{
    camera().getBrightness() = 65;
    camera().getContrast() = 30;
    camera().getEV() = -3;
    camera().getISO() = 400;
    // A shutter of 250 Hz becomes 1 000 000 / 250 = 4000 in shutterSpeed.
    camera().getShutterInHz() = 250;
    makeControl(0, 0);
    EXPECT_TRUE(control->setCameraSetting());
    const auto& params = CameraControl::state.cameraParameters;
    EXPECT_EQ(65, params.brightness);
    EXPECT_EQ(30, params.contrast);
    EXPECT_EQ(-3, params.exposureCompensation);
    EXPECT_EQ(400, params.ISO);
    EXPECT_EQ(4000, params.shutterSpeed);
    EXPECT_EQ(MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE, params.stereoMode.mode);
    // setCameraSetting also sets the stereo mode, raw output format, sensor mode and frame rate
    // checked here.
    EXPECT_EQ(2, CameraControl::state.rawOutputFmt);
    EXPECT_EQ(2, CameraControl::state.sensorMode);
    EXPECT_EQ(30, CameraControl::state.framerate);

    // Without a shutter frequency the shutter stays automatic; setters after the settings win.
    camera().getShutterInHz() = 0;
    control->setCameraSetting();
    EXPECT_EQ(0, params.shutterSpeed);
    Control::setCameraBrightness(20);
    EXPECT_EQ(20, params.brightness);
}

TEST_F(CameraRoadTest, FirstPeriodIsTheTimeSinceTheLastPost)
{
    testsupport::CameraSourceEnvironment source(frames(4, 720), "fast");
    makeControl(0, 0);
    // updateTime is the static time of the last post; moving it 2.5 s back makes the first job's
    // period at least 2.5 s.
    Control::updateTime = std::chrono::system_clock::now() - std::chrono::milliseconds(2500);
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(4));
    const auto jobs = analyzer->jobs();
    EXPECT_GE(jobs[0].period, 2.5f);
    // The 30 s bound catches a period measured from some much older time.
    EXPECT_LT(jobs[0].period, 30.0f);
    for (size_t i = 1; i < jobs.size(); ++i) {
        EXPECT_GT(jobs[i].period, 0.0f);
        EXPECT_LT(jobs[i].period, 2.5f);
    }
}

TEST_F(CameraRoadTest, PacingDelayGrowsWithTheQueueAndTheJobFindingTwentyIsDropped)
{
    testsupport::CameraSourceEnvironment source(frames(40, 720), "fast");
    // A base delay of 60 ms plus 20 ms per waiting job.
    makeControl(60, 20);
    // Holding keeps the worker on the first job, so every post only adds to the queue.
    analyzer->hold();
    ASSERT_TRUE(start());
    // 1 job held by the worker, 20 waiting, then two frames that find the queue full.
    ASSERT_TRUE(testsupport::waitUntil([&] { return debug.linesWith(queueLine).size() >= 23; }, std::chrono::seconds(20)));
    const auto lines = debug.linesWith(queueLine);
    analyzer->release();

    std::vector<int> sizes;
    for (const auto& line : lines)
        sizes.push_back(std::stoi(line.text.substr(line.text.find(queueLine) + queueLine.size())));
    ASSERT_GE(sizes.size(), 23u);
    // From the third post on the worker holds the first job: the queue only grows.
    for (size_t i = 2; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        const int waiting = sizes[i - 1];
        // Each post adds one job until the cap of 20.
        EXPECT_EQ(std::min(waiting + 1, 20), sizes[i]);
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(lines[i].at - lines[i - 1].at);
        // The gap between posts covers the pacing sleep for the size seen before it, with 2 ms of
        // slack.
        EXPECT_GE(slept.count(), 60 + 20 * waiting - 2);
    }
    EXPECT_EQ(20, sizes[21]); // 19 waiting: 440 ms, still posted
    EXPECT_EQ(20, sizes[22]); // 20 waiting: 460 ms, dropped

    // The dropped frames used up their numbers.
    ASSERT_TRUE(analyzer->waitJobs(23));
    const auto jobs = analyzer->jobs();
    // The first 21 jobs carry the numbers 0 to 20 in a row.
    for (int i = 0; i <= 20; ++i)
        EXPECT_EQ(i, jobs[i].frameNumber);
    // The two dropped frames used 21 and 22, so the next job is at least 23.
    EXPECT_GE(jobs[21].frameNumber, 23);
    for (size_t i = 1; i < jobs.size(); ++i)
        EXPECT_GT(jobs[i].frameNumber, jobs[i - 1].frameNumber);
    // The stand-in stamps consecutive frames one camera period apart: the
    // first job after the dropped ones spans them, as its pictures do.
    const float cameraPeriod = jobs[1].period;
    EXPECT_GT(cameraPeriod, 0.0f);
    for (int i = 2; i <= 20; ++i)
        EXPECT_NEAR(cameraPeriod, jobs[i].period, 2e-6);
    // A gap of three frame numbers, for example, gives three camera periods.
    EXPECT_NEAR(static_cast<float>(jobs[21].frameNumber - jobs[20].frameNumber) * cameraPeriod, jobs[21].period, 1e-5);
}

TEST_F(CameraRoadTest, PeriodsComeFromTheCaptureStamps)
{
    testsupport::CameraSourceEnvironment source(frames(1, 720), "fast");
    makeControl(0, 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(1));
    // The played frame is analysed and the source has ended, so later jobs come only from buffers
    // sent by hand.
    ASSERT_TRUE(testsupport::waitUntil([] { return mmalStandIn::cameraCounters().sourceEnded; }));
    const uint32_t pictureBytes = 1920 * 720 * 3;
    // A one-buffer pool holding a full 1920 × 720 RGB picture; each send takes that buffer, so the
    // callback must return it before the next send.
    MMAL_POOL_T* pool = mmal_pool_create(1, pictureBytes);
    const auto send = [&](int64_t pts) {
        MMAL_PORT_T* video = CameraControl::camera_video_port;
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(pool->queue);
        ASSERT_NE(nullptr, buffer);
        std::memset(buffer->data, 7, pictureBytes);
        buffer->length = pictureBytes;
        buffer->pts = pts;
        const size_t before = analyzer->jobCount();
        // Calls the splitter callback directly on the camera's video port, as the camera would.
        Control::imageProcessing_splitter_buffer_callback(video, buffer);
        ASSERT_TRUE(analyzer->waitJobs(before + 1));
    };

    // The played frame was stamped 0. Callbacks run late and unevenly; the
    // periods are those of the stamps while both frames carry one, and the
    // time between the callbacks otherwise (no stamp, stamps running back).
    struct Case {
        const char* name;
        int sleepMs;
        int64_t pts;
        float period; // 0: the time between the callbacks
    };
    // Stamps are in microseconds: 1066667 − 1000000 = 66667 gives 0.066667 s, 1133333 − 1066667
    // gives 0.066666 and 1266667 − 1133333 gives 0.133334. An unknown stamp, the stamped frame
    // right after it, and a stamp lower than the one before all fall back to the wall-clock time
    // between callbacks.
    const Case cases[] = {
        {"stamped a second after the played frame", 0, 1000000, 1.0f},
        {"a callback 300 ms late", 300, 1066667, 0.066667f},
        {"the next one at once", 0, 1133333, 0.066666f},
        {"a frame two periods later", 40, 1266667, 0.133334f},
        {"no stamp", 150, MMAL_TIME_UNKNOWN, 0.0f},
        {"a stamp after a frame without one", 120, 1400000, 0.0f},
        {"stamped again", 10, 1466667, 0.066667f},
        {"a stamp running back", 90, 1200000, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.sleepMs));
        const auto before = std::chrono::steady_clock::now();
        send(c.pts);
        const float period = analyzer->jobs().back().period;
        if (c.period > 0.0f) {
            EXPECT_NEAR(c.period, period, 1e-6);
        } else {
            // The fallback period spans at least the sleep and at most the sleep plus the send's
            // own time and half a second.
            EXPECT_GE(period, static_cast<float>(c.sleepMs) / 1000.0f);
            EXPECT_LT(period, std::chrono::duration<float>(std::chrono::steady_clock::now() - before).count()
                                  + static_cast<float>(c.sleepMs) / 1000.0f + 0.5f);
        }
    }

    // A camera made again starts a new timeline: its first stamp is not
    // compared with the old camera's.
    ASSERT_TRUE(control->resetCamera());
    // Measured against the old camera's last stamp, 1200000, this would be 7.8 s; the bound of 5 s
    // shows the timeline restarted.
    send(9000000);
    EXPECT_LT(analyzer->jobs().back().period, 5.0f);
    send(9066667);
    // The second stamp on the new timeline is compared again: 66667 µs.
    EXPECT_NEAR(0.066667f, analyzer->jobs().back().period, 1e-6);
    mmal_pool_destroy(pool);
}

TEST_F(CameraRoadTest, ViewsGoToTheLiveViewServerOnlyWhenNotEmpty)
{
    testsupport::CameraSourceEnvironment source(frames(4, 720), "fast", true);
    makeControl(0, 0);
    ASSERT_TRUE(start());
    // Five jobs are awaited from a four-frame folder, so this source goes on supplying frames
    // after the fourth.
    ASSERT_TRUE(analyzer->waitJobs(5));
    // Fetched for every frame (just after its job is posted), but nothing to send.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return analyzer->streamRequests(AnalyzerInterface::LiveView) >= 5
            && analyzer->streamRequests(AnalyzerInterface::LiveViewSecond) >= 5
            && analyzer->streamRequests(AnalyzerInterface::DepthView) >= 5;
    }));
    // With no recording the record view is never fetched.
    EXPECT_EQ(0, analyzer->streamRequests(AnalyzerInterface::RecordView));
    EXPECT_EQ(0, server.count(RecordingLiveView::Live) + server.count(RecordingLiveView::LiveRight)
                     + server.count(RecordingLiveView::Depth));

    // Each view that is not empty goes to its own stream of the server.
    const cv::Mat live(120, 160, CV_8UC3, cv::Scalar(200, 40, 90));
    const cv::Mat depth(120, 160, CV_8UC3, cv::Scalar(10, 10, 10));
    analyzer->setView(AnalyzerInterface::LiveView, live);
    analyzer->setView(AnalyzerInterface::DepthView, depth);
    // Five more jobs are awaited; at least three must reach the server, which leaves room for
    // frames that had passed their fetch when the views were set.
    const size_t seen = analyzer->jobCount();
    ASSERT_TRUE(analyzer->waitJobs(seen + 5));
    EXPECT_GE(server.count(RecordingLiveView::Live), 3);
    EXPECT_GE(server.count(RecordingLiveView::Depth), 3);
    EXPECT_EQ(0, server.count(RecordingLiveView::LiveRight));
    // An infinity norm of 0 means the last image sent equals the set view pixel for pixel.
    EXPECT_EQ(0, cv::norm(server.last(RecordingLiveView::Live), live, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(server.last(RecordingLiveView::Depth), depth, cv::NORM_INF));
    control.reset();
    // Reset also clears the static server pointer.
    EXPECT_EQ(nullptr, Control::ser.load());
}

TEST_F(CameraRoadTest, BadBuffersAreReturnedWithoutPosting)
{
    testsupport::CameraSourceEnvironment source(frames(1, 720), "fast");
    makeControl(0, 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(1));
    ASSERT_TRUE(testsupport::waitUntil([] { return mmalStandIn::cameraCounters().sourceEnded; }));
    // Waits for the played frame's view fetch so the counts read below are settled.
    ASSERT_TRUE(testsupport::waitUntil([&] { return analyzer->streamRequests(AnalyzerInterface::LiveView) == 1; }));
    MMAL_PORT_T* video = CameraControl::camera_video_port;
    const uint32_t pictureBytes = 1920 * 720 * 3;
    MMAL_POOL_T* pool = mmal_pool_create(1, pictureBytes);
    // The port's user data is saved so each case can null it and restore it after the call.
    auto* const userdata = video->userdata;

    struct Case {
        const char* name;
        bool withUserData;
        uint32_t length;
        bool posted;
    };
    // Only a buffer with user data and a whole picture's length is posted; missing user data is
    // logged, empty or short buffers are not, and every buffer goes back to its pool.
    const std::vector<Case> cases = {
        {"no user data", false, pictureBytes, false},
        {"empty", true, 0, false},
        {"shorter than a picture", true, pictureBytes - 3, false},
        {"whole picture", true, pictureBytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmalStandIn::clearRecords();
        const size_t jobsBefore = analyzer->jobCount();
        const int numberBefore = Control::fcount;
        const int viewsBefore = analyzer->streamRequests(AnalyzerInterface::LiveView);
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(pool->queue);
        ASSERT_NE(nullptr, buffer);
        std::memset(buffer->data, 7, pictureBytes);
        buffer->length = c.length;
        video->userdata = c.withUserData ? userdata : nullptr;
        Control::imageProcessing_splitter_buffer_callback(video, buffer);
        video->userdata = userdata;

        EXPECT_EQ(1u, mmal_queue_length(pool->queue)) << "the buffer went back to its pool";
        if (c.posted) {
            ASSERT_TRUE(analyzer->waitJobs(jobsBefore + 1));
            // A posted buffer takes one frame number and one live-view fetch.
            EXPECT_EQ(numberBefore + 1, Control::fcount.load());
            EXPECT_EQ(viewsBefore + 1, analyzer->streamRequests(AnalyzerInterface::LiveView));
        } else {
            EXPECT_EQ(jobsBefore, analyzer->jobCount());
            EXPECT_EQ(numberBefore, Control::fcount.load());
            EXPECT_EQ(viewsBefore, analyzer->streamRequests(AnalyzerInterface::LiveView));
        }
        EXPECT_EQ(c.withUserData ? 0 : 1, logCount("Received a camera buffer callback with no state"));
    }
    // A short pause lets any late post arrive before the total is checked: the played frame plus
    // the one whole picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2u, analyzer->jobCount());
    mmal_pool_destroy(pool);
}

TEST_F(CameraRoadTest, GeneratingTheCallbackTwiceOrWithoutACamera)
{
    testsupport::CameraSourceEnvironment source(frames(4, 720), "fast", true);
    makeControl(0, 0);
    // With no camera there is no port to hook.
    EXPECT_FALSE(control->generateImageProcessingCallBack()) << "no camera yet";
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(2));
    mmalStandIn::clearRecords();
    // A second call on a running camera succeeds without enabling a port or sending a capture
    // request again.
    EXPECT_TRUE(control->generateImageProcessingCallBack());
    const auto calls = mmalStandIn::calls();
    EXPECT_EQ(0, std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.function == "mmal_port_enable"; }));
    EXPECT_TRUE(mmalStandIn::parameterCalls(MMAL_PARAMETER_CAPTURE).empty());

    // A video port that cannot be enabled is recorded and the camera torn down.
    CameraControl::destroy_camera_component(&CameraControl::state);
    ASSERT_TRUE(control->createCamera());
    mmalStandIn::injectFailure({"mmal_port_enable", "vc.ril.camera:out:1", 0, MMAL_ENOSPC, 1});
    CameraControl::errorMsgs.clear();
    EXPECT_FALSE(control->generateImageProcessingCallBack());
    // The failure appends one line to errorMsgs, logs it with the method's name and destroys the
    // camera component.
    EXPECT_EQ("Failed to setup splitter output port\n", CameraControl::errorMsgs);
    EXPECT_EQ(1, logCount("generateImageProcessingCallBack: Failed to setup splitter output port"));
    EXPECT_EQ(nullptr, CameraControl::state.cameraComponent);
    // The recorded status keeps the callback off until a camera is created again.
    EXPECT_FALSE(control->generateImageProcessingCallBack());
}

TEST_F(CameraRoadTest, RepeatedResetsWhileFramesFlow)
{
    struct Case {
        int baseDelay;
        int perJobDelay;
        int resets;
    };
    // Once without pacing and eight resets, once with 60 + 20 ms pacing and three resets.
    for (const auto& c : {Case{0, 0, 8}, Case{60, 20, 3}}) {
        SCOPED_TRACE(c.baseDelay);
        testsupport::CameraSourceEnvironment source(frames(6, 720), "fast", true);
        Control::fcount = 0;
        debug.clear();
        makeControl(c.baseDelay, c.perJobDelay);
        ASSERT_TRUE(start());
        // Object counts of the running camera; each reset must return to them, so a reset replaces
        // the camera and its pools without adding any.
        const auto running = mmalStandIn::liveObjects();
        for (int i = 0; i < c.resets; ++i) {
            SCOPED_TRACE(i);
            const size_t seen = analyzer->jobCount();
            // Two new jobs between resets show frames flow again after each one.
            ASSERT_TRUE(analyzer->waitJobs(seen + 2));
            // The callback is mid-frame (often asleep in its pacing delay) when the reset comes.
            EXPECT_TRUE(control->resetCamera());
            const auto live = mmalStandIn::liveObjects();
            EXPECT_EQ(running.components, live.components);
            EXPECT_EQ(running.pools, live.pools);
        }
        ASSERT_TRUE(analyzer->waitJobs(analyzer->jobCount() + 2));
        // Each reset writes one reset done line.
        EXPECT_EQ(c.resets, debug.count("reset done"));
        const auto jobs = analyzer->jobs();
        // Frame numbers keep rising across resets, since fcount is not reset with the camera.
        for (size_t i = 1; i < jobs.size(); ++i)
            EXPECT_GT(jobs[i].frameNumber, jobs[i - 1].frameNumber);
        control.reset();
    }
}

TEST_F(CameraRoadTest, ResetFromAnotherThreadWhileTheCallbackWaitsInItsDelay)
{
    testsupport::CameraSourceEnvironment source(frames(6, 720), "fast", true);
    // A 200 ms base delay keeps the callback in its pacing sleep when each reset starts.
    makeControl(200, 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(1));
    for (int i = 0; i < 3; ++i) {
        std::thread reset([&] { EXPECT_TRUE(control->resetCamera()); });
        // The reset runs on its own thread while the main thread waits 30 ms, then joins it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reset.join();
    }
    const size_t seen = analyzer->jobCount();
    // One more job after the resets shows the callback came back.
    EXPECT_TRUE(analyzer->waitJobs(seen + 1));
}

TEST_F(CameraRoadTest, CaptureSizeChangeRecreatesTheCamera)
{
    testsupport::CameraSourceEnvironment source(frames(4, 720), "fast", true);
    makeControl(0, 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitJobs(1));
    // An unchanged size changes nothing and logs nothing.
    EXPECT_FALSE(control->checkCameraConfigurationChanged(1920, 720));
    EXPECT_EQ(0, debug.count("camera resolution changed"));

    EXPECT_TRUE(control->checkCameraConfigurationChanged(1920, 1080));
    EXPECT_EQ(1, debug.count("camera resolution changed"));
    EXPECT_EQ(1080, CameraControl::state.height);
    // The port height is aligned up to a multiple of 16: 1080 becomes 1088.
    EXPECT_EQ(1088u, CameraControl::camera_video_port->format->es->video.height);
    // The 720-line lens takes the whole frame as its window.
    EXPECT_EQ(cv::Rect(0, 0, 1920, 1080), Control::r);
    // Jobs of the old camera still queued go first; then the new frames come.
    ASSERT_TRUE(testsupport::waitUntil([&] { return analyzer->jobs().back().size == cv::Size(1920, 1080); }));
    // The 720-line source sits in the middle of the 1080-line picture, black above.
    EXPECT_EQ(cv::Vec3b(0, 0, 0), analyzer->jobs().back().firstPixel);
}

TEST_F(CameraRoadTest, DestroyedWhileFramesFlowAndJobsWait)
{
    testsupport::CameraSourceEnvironment source(frames(6, 720), "fast", true);
    makeControl(0, 0);
    // Holding makes the worker sit on its first job so the queue fills behind it.
    analyzer->hold();
    ASSERT_TRUE(start());
    ASSERT_TRUE(analyzer->waitHeld());
    // At least five jobs wait behind the held one when the teardown starts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return control->getAnalysisQueue().getQueueSize() >= 5; }));
    // The held job finishes during the teardown; the waiting ones are dropped, and
    // the analyzer goes only after the queue (its destructor checks that no job runs).
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        analyzer->release();
    });
    // Blocks until the held job finishes, which happens once the release thread fires 200 ms
    // later.
    control.reset();
    release.join();
    EXPECT_EQ(nullptr, Control::Analyzer.load());
    EXPECT_EQ(nullptr, CameraControl::state.cameraComponent);
    // Teardown clears the camera component and the static video port.
    EXPECT_EQ(nullptr, CameraControl::camera_video_port);
}

// An encoder made the way a recording makes one, for the frame callback to feed.
class EncoderForFeed {
public:
    // Builds an RGB-to-H.264 encoder on CameraControl::state and the static encoder ports, with
    // the control's input callback and the shared encoder callback writing to the given file; the
    // destructor tears it down.
    EncoderForFeed(cv::Size picture, const std::string& file)
    {
        auto& state = CameraControl::state;
        EXPECT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER, &state.encoderComponent));
        MMAL_PORT_T* input = state.encoderComponent->input[0];
        MMAL_PORT_T* output = state.encoderComponent->output[0];
        input->format->encoding = MMAL_ENCODING_RGB24;
        // Input width is aligned up to 32 and height to 16; the crop keeps the real picture size.
        input->format->es->video.width = VCOS_ALIGN_UP(picture.width, 32);
        input->format->es->video.height = VCOS_ALIGN_UP(picture.height, 16);
        input->format->es->video.crop = {0, 0, picture.width, picture.height};
        input->format->es->video.frame_rate = {30, 1};
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_format_commit(input));
        // The output format starts as a copy of the committed input, then becomes H.264 at 2
        // Mbit/s.
        mmal_format_copy(output->format, input->format);
        output->format->encoding = MMAL_ENCODING_H264;
        output->format->bitrate = 2000000;
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_format_commit(output));
        // Buffer sizes and counts follow the port's recommendations, read after the format commit.
        output->buffer_size = output->buffer_size_recommended;
        output->buffer_num = output->buffer_num_recommended;
        EXPECT_EQ(MMAL_SUCCESS, mmal_component_enable(state.encoderComponent));
        // Pools are sized from the ports after the component is enabled and are kept in state.
        state.encoderInputPool = mmal_port_pool_create(input, input->buffer_num, input->buffer_size);
        state.encoderPool = mmal_port_pool_create(output, output->buffer_num, output->buffer_size);
        CameraControl::encoder_input_port = input;
        CameraControl::encoder_output_port = output;
        // Appends in binary; the callbacks reach the handle through callbackData, set as user data
        // on both ports.
        CameraControl::callbackData.fileHandle = std::fopen(file.c_str(), "ab");
        input->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&CameraControl::callbackData);
        output->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&CameraControl::callbackData);
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_enable(input, Control::encoder_input_buffer_callback));
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_enable(output, CameraControl::encoder_buffer_callback));
        // Every output buffer is handed to the encoder up front so it has somewhere to put encoded
        // data.
        while (auto* buffer = mmal_queue_get(state.encoderPool->queue))
            EXPECT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(output, buffer));
    }

    ~EncoderForFeed()
    {
        // The encoder is destroyed before the file handle it was given is closed and cleared.
        CameraControl::destroy_encoder_component(&CameraControl::state);
        std::fclose(CameraControl::callbackData.fileHandle);
        CameraControl::callbackData.fileHandle = nullptr;
    }
};

TEST_F(CameraRoadTest, RecordingFeedCopiesTheBandOrTheRecordingView)
{
    struct Case {
        int mode;
        cv::Size picture;
    };
    // Mode 2 feeds the full 1920 × 720 band; mode 1 feeds the analyzer's 160 × 120 record view.
    for (const auto& c : {Case{2, {1920, 720}}, Case{1, {160, 120}}}) {
        SCOPED_TRACE(c.mode);
        testsupport::CameraSourceEnvironment source(frames(4, 720), "fast", true);
        makeControl(0, 0);
        ASSERT_TRUE(start());
        const std::string file = root.path() + "/feed-" + std::to_string(c.mode) + ".h264";
        {
            EncoderForFeed encoder(c.picture, file);
            CameraControl::state.encoderWidth = c.picture.width;
            CameraControl::state.encoderHeight = c.picture.height;
            analyzer->setView(AnalyzerInterface::RecordView, indexedFrame(9, c.picture));
            // Counters are zeroed after the view is set, so only frames fed from here count.
            mmalStandIn::resetEncoderCounters();
            Control::recordingMode = c.mode;
            // reMode 1 turns feeding on; it is turned off again before the encoder is torn down at
            // the end of the scope.
            Control::reMode = 1;
            EXPECT_TRUE(testsupport::waitUntil([] { return mmalStandIn::encoderCounters().framesEncoded >= 5; },
                std::chrono::seconds(20)));
            Control::reMode = 0;
        }
        EXPECT_GT(std::filesystem::file_size(file), 0u);
        // The record view is fetched only in mode 1.
        EXPECT_EQ(c.mode == 1, analyzer->streamRequests(AnalyzerInterface::RecordView) > 0);
        control.reset();
    }
}


// Frames in a decodable H.264 file and the picture size, read back with OpenCV's FFmpeg reader.
std::string readText(const std::string& file)
{
    // Reads the whole file as bytes.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
    int frames = 0;
    cv::Size size;
    cv::Vec3b centre; // of the last picture
};

Decoded decodeVideo(const std::string& file)
{
    Decoded decoded;
    // A file that cannot be opened gives zero frames and an empty size.
    cv::VideoCapture reader(file, cv::CAP_FFMPEG);
    if (!reader.isOpened())
        return decoded;
    cv::Mat picture;
    // Reads until the stream ends; size and centre are those of the last picture read.
    while (reader.read(picture)) {
        decoded.size = picture.size();
        decoded.centre = picture.at<cv::Vec3b>(picture.rows / 2, picture.cols / 2);
        ++decoded.frames;
    }
    return decoded;
}

class RecordingTest : public CameraRoadTest {
protected:
    void SetUp() override
    {
        // The stored run name and frame count are cleared so no test continues a run left by
        // another.
        CameraRoadTest::SetUp();
        recording().setFilename("");
        recording().setFrameCount(0);
    }

    void TearDown() override
    {
        // A running recording is stopped before the encoder is destroyed and the base class checks
        // for leaks.
        if (control)
            control->stopVideoRecording(false);
        CameraControl::destroy_encoder_component(&CameraControl::state);
        CameraRoadTest::TearDown();
    }

    static sqlDatabase::ParamTableElement::RecordingParam& recording() { return sqlDatabase::ParamTable::getRecording(); }

    // The folder constant is prefixed directly onto the name, then placed under the temporary
    // root.
    std::string folderFile(const char* folder, const std::string& name) const { return root.file(folder + name); }
};

TEST_F(RecordingTest, KindsChooseModeFolderPictureAndBitRate)
{
    makeControl(0, 0);
    // The Kestrine size is set to 320 × 240, the picture used by the verification kinds.
    Control::ResolutionKestrineWidth = 320;
    Control::ResolutionKestrineHeight = 240;
    struct Case {
        unsigned kind;
        bool accepted;
        int mode;
        const char* folder;
        cv::Size picture;
        int bitRate;
    };
    // Kinds 0 to 2 record for verification in mode 1 at the Kestrine size; kind 3 records in mode
    // 2 and kind 4 in mode 3 for offline simulation at 1920 × 720. Kind 4 records at 17 Mbit/s and
    // the others at 2 Mbit/s; kind 5 is refused.
    const Case cases[] = {
        {0, true, 1, Control::verificationFolder, {320, 240}, 2000000},
        {1, true, 1, Control::verificationFolder, {320, 240}, 2000000},
        {2, true, 1, Control::verificationFolder, {320, 240}, 2000000},
        {3, true, 2, Control::offlineSimulationFolder, {1920, 720}, 2000000},
        {4, true, 3, Control::offlineSimulationFolder, {1920, 720}, 17000000},
        {5, false, 0, nullptr, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        recording().setFilename("");
        CameraControl::state.encoderWidth = 0;
        CameraControl::state.encoderHeight = 0;
        CameraControl::state.bitrate = 0;
        CameraControl::state.filename.clear();
        debug.clear();
        const std::string name = "kind-" + std::to_string(c.kind);
        // Each call starts with a cleared state and an empty stored name, so it begins a new run.
        EXPECT_EQ(c.accepted, control->setRecordingConfiguration(name, c.kind));
        EXPECT_EQ(c.mode, Control::recordingMode.load());
        if (!c.accepted) {
            EXPECT_FALSE(debug.linesWith("invalid Recording Type").empty());
            EXPECT_EQ("", CameraControl::state.filename);
            EXPECT_EQ(0, CameraControl::state.bitrate);
            continue;
        }
        EXPECT_EQ(1, Control::reMode.load());
        EXPECT_EQ(folderFile(c.folder, name + ".h264"), CameraControl::state.filename);
        EXPECT_EQ(c.picture, cv::Size(CameraControl::state.encoderWidth, CameraControl::state.encoderHeight));
        EXPECT_EQ(c.bitRate, CameraControl::state.bitrate);
        EXPECT_EQ(name, recording().getFilename()) << "a new run stores its name";
    }
    // A name that is not one plain file name is refused before any path is made.
    for (const std::string& hostile :
         std::vector<std::string>{"../escape", "a/b", "..", std::string("x\0y", 3), std::string(300, 'n')}) {
        recording().setFilename("");
        CameraControl::state.filename.clear();
        // Parent escape, a slash, dot-dot, an embedded NUL (built with an explicit length) and a
        // 300-character name are all refused.
        EXPECT_FALSE(control->setRecordingConfiguration(hostile, 3));
        EXPECT_EQ("", CameraControl::state.filename);
        EXPECT_EQ("", recording().getFilename());
    }
    // No escape file appears under the root.
    EXPECT_FALSE(std::filesystem::exists(root.file("/mnt/mmcblk0p4/escape.h264")));
}

TEST_F(RecordingTest, NewContinuedAndRepeatedRuns)
{
    makeControl(0, 0);
    analyzer->setView(AnalyzerInterface::LiveView, indexedFrame(3, {160, 120}));

    // A new verification run: count log started, first image, name and frame count stored.
    Control::fcount = 17;
    // A new run resets the leftover fcount of 17 to 0.
    ASSERT_TRUE(control->setRecordingConfiguration("first", 1));
    EXPECT_EQ(0, Control::fcount.load());
    EXPECT_EQ("first", recording().getFilename());
    EXPECT_EQ(0, recording().getFrameCount());
    EXPECT_TRUE(std::filesystem::exists(folderFile(Control::verificationFolder, "first.jpg")));
    const std::string log = Verification::logFilePath("first");
    ASSERT_TRUE(std::filesystem::exists(log));
    const std::string header = readText(log);
    EXPECT_NE(std::string::npos, header.find("\"countingData\"")) << header;

    // Cut off by a restart: the next configuration continues the stored run.
    recording().setFrameCount(42);
    // The stored name is still first, so this call continues that run: fcount comes back as the
    // stored 42 and no new image is written; only the video file takes the new name.
    ASSERT_TRUE(control->setRecordingConfiguration("second", 0));
    EXPECT_EQ(42, Control::fcount.load());
    EXPECT_EQ("first", recording().getFilename());
    EXPECT_FALSE(std::filesystem::exists(folderFile(Control::verificationFolder, "second.jpg")));
    EXPECT_EQ(header, readText(log)) << "the continued log keeps its one header";
    EXPECT_EQ(folderFile(Control::verificationFolder, "second.h264"), CameraControl::state.filename);

    // A video file that exists already is never appended to: the run gets a file of its own.
    root.writeFile(std::string(Control::offlineSimulationFolder) + "third.h264", "old stream");
    root.writeFile(std::string(Control::offlineSimulationFolder) + "third_1.h264", "older stream");
    recording().setFilename("");
    ASSERT_TRUE(control->setRecordingConfiguration("third", 3));
    EXPECT_EQ(folderFile(Control::offlineSimulationFolder, "third_2.h264"), CameraControl::state.filename);
    // third is now the stored run; kind 4 continues it with the stored count of 7.
    recording().setFrameCount(7);
    ASSERT_TRUE(control->setRecordingConfiguration("fourth", 4));
    EXPECT_EQ(7, Control::fcount.load()) << "an offline run continues its frame count";
    EXPECT_EQ("third", recording().getFilename());
}

TEST_F(RecordingTest, EncoderBitRateAndMacroblockLimits)
{
    makeControl(0, 0);
    Control::reMode = 1;
    Control::recordingMode = 2;
    struct Case {
        const char* name;
        int width, height, frameRate;
        int level, bitRate;
        MMAL_STATUS_T status;
        int levelAfter, bitRateAfter;
    };
    // Macroblocks per second are (width / 16) × (height aligned to 16 / 16) × frame rate. 1920 ×
    // 1080 gives 120 × 68 = 8160 per frame: 244800 at 30, 489600 at 60, 571200 at 70. Level 4
    // takes the first, level 4.2 the second, and the third is refused. Level 4 caps the bit rate
    // at 25 Mbit/s, and any level caps it at 62.5 Mbit/s.
    const Case cases[] = {
        {"level 4 caps the bit rate", 1920, 720, 30, MMAL_VIDEO_LEVEL_H264_4, 30000000, MMAL_SUCCESS,
            MMAL_VIDEO_LEVEL_H264_4, 25000000},
        {"level 4.2 keeps it", 1920, 720, 30, MMAL_VIDEO_LEVEL_H264_42, 30000000, MMAL_SUCCESS,
            MMAL_VIDEO_LEVEL_H264_42, 30000000},
        {"above 62.5 Mbit/s is capped", 1920, 720, 30, MMAL_VIDEO_LEVEL_H264_42, 70000000, MMAL_SUCCESS,
            MMAL_VIDEO_LEVEL_H264_42, 62500000},
        {"244800 macroblocks/s stay at level 4", 1920, 1080, 30, MMAL_VIDEO_LEVEL_H264_4, 2000000, MMAL_SUCCESS,
            MMAL_VIDEO_LEVEL_H264_4, 2000000},
        {"489600 macroblocks/s need level 4.2", 1920, 1080, 60, MMAL_VIDEO_LEVEL_H264_4, 2000000, MMAL_SUCCESS,
            MMAL_VIDEO_LEVEL_H264_42, 2000000},
        {"571200 macroblocks/s are refused", 1920, 1080, 70, MMAL_VIDEO_LEVEL_H264_4, 2000000, MMAL_EINVAL,
            MMAL_VIDEO_LEVEL_H264_4, 2000000},
    };
    // Component count before the loop; each case's destroy must bring it back.
    const auto components = mmalStandIn::liveObjects().components;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmalStandIn::clearRecords();
        auto& state = CameraControl::state;
        state.width = c.width;
        state.height = c.height;
        state.framerate = c.frameRate;
        state.level = c.level;
        state.bitrate = c.bitRate;
        // The encoder picture stays 1920 × 720 while width, height and frame rate drive the
        // limits.
        state.encoderWidth = 1920;
        state.encoderHeight = 720;
        EXPECT_EQ(c.status, control->create_encoder_component(&state));
        EXPECT_EQ(c.levelAfter, state.level);
        EXPECT_EQ(c.bitRateAfter, state.bitrate);
        const auto profiles = mmalStandIn::parameterCalls(MMAL_PARAMETER_PROFILE);
        if (c.status == MMAL_SUCCESS) {
            ASSERT_EQ(1u, profiles.size());
            EXPECT_EQ(c.levelAfter, profiles[0].as<MMAL_PARAMETER_VIDEO_PROFILE_T>().profile[0].level);
            ASSERT_NE(nullptr, state.encoderComponent);
            EXPECT_EQ(static_cast<uint32_t>(c.bitRateAfter), state.encoderComponent->output[0]->format->bitrate);
            MMAL_PORT_T* input = state.encoderComponent->input[0];
            EXPECT_EQ(1920u, input->format->es->video.width);
            EXPECT_EQ(720u, input->format->es->video.height);
            EXPECT_EQ(MMAL_ENCODING_RGB24, input->format->encoding);
            ASSERT_NE(nullptr, state.encoderInputPool);
            ASSERT_NE(nullptr, state.encoderPool);
        } else {
            EXPECT_TRUE(profiles.empty()) << "a failed step stops the remaining steps";
            EXPECT_EQ(nullptr, state.encoderComponent);
            EXPECT_EQ(1, logCount("Too many macroblocks/s requested"));
        }
        CameraControl::destroy_encoder_component(&state);
        EXPECT_EQ(components, mmalStandIn::liveObjects().components);
    }
}

TEST_F(RecordingTest, RefusedEncoderStepLeavesTheAnalysisRunning)
{
    testsupport::CameraSourceEnvironment source(frames(4, 720), "fast", true);
    makeControl(0, 0);
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        mmalStandIn::FailureRule failure;
        int frameRate;
        const char* report;
    };
    // Each case fails one step: the profile set, the component enable, or the macroblock check
    // through a 200 fps frame rate.
    const Case cases[] = {
        {"profile refused", {"mmal_port_parameter_set", "", MMAL_PARAMETER_PROFILE, MMAL_EIO, 1}, 30,
            "Unable to set H264 profile"},
        {"enable refused", {"mmal_component_enable", "", 0, MMAL_EIO, 1}, 30,
            "Unable to enable video encoder component"},
        {"too many macroblocks", {}, 200, "Too many macroblocks/s requested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmalStandIn::clearRecords();
        if (!c.failure.function.empty())
            mmalStandIn::injectFailure(c.failure);
        CameraControl::state.framerate = c.frameRate;
        // A unique name per case from its array index, recorded as kind 3.
        ASSERT_TRUE(control->setRecordingConfiguration(std::string("refused-") + std::to_string(&c - cases), 3));
        EXPECT_FALSE(control->createVideoEncoder());
        // Failures and frame rate are restored before the checks, so the frames awaited below run
        // normally.
        mmalStandIn::clearFailures();
        CameraControl::state.framerate = 30;
        EXPECT_EQ(1, logCount(c.report));
        EXPECT_EQ(nullptr, CameraControl::state.encoderComponent);
        EXPECT_NE(nullptr, CameraControl::state.cameraComponent) << "the camera stays up";
        // An encoder failure leaves the shared status and error text untouched.
        EXPECT_EQ(MMAL_SUCCESS, CameraControl::status);
        EXPECT_EQ("", CameraControl::errorMsgs);
        const std::size_t jobs = analyzer->jobCount();
        EXPECT_TRUE(analyzer->waitJobs(jobs + 3)) << "frames are still analysed";
        // With no encoder, starting and stopping a recording both fail.
        EXPECT_FALSE(control->generateVideo());
        EXPECT_FALSE(control->stopVideoRecording(false));
    }
}

TEST_F(RecordingTest, RecordingsDecodeAndStopByMode)
{
    testsupport::CameraSourceEnvironment source(frames(6, 720), "fast", true);
    makeControl(0, 0);
    ASSERT_TRUE(start());
    // The recording view of a verification run holds the live and the depth
    // view side by side: twice the encoder's width, fitted into its picture.
    const cv::Vec3b viewColour(200, 60, 20);
    // A 320-wide record view of one colour, twice the 160 picture width.
    analyzer->setView(AnalyzerInterface::RecordView, cv::Mat(120, 320, CV_8UC3, cv::Scalar(200, 60, 20)));
    analyzer->setView(AnalyzerInterface::LiveView, indexedFrame(6, {160, 120}));
    struct Case {
        unsigned kind;
        cv::Size picture;
        const char* folder;
        bool runKept; // the stored run name stays after the stop
    };
    // Kind 1 decodes at 160 × 120 in the verification folder; kinds 3 and 4 at 1920 × 720 in the
    // offline folder. Only kind 4 keeps its stored run name after the stop.
    const Case cases[] = {
        {1, {160, 120}, Control::verificationFolder, false},
        {3, {1920, 720}, Control::offlineSimulationFolder, false},
        {4, {1920, 720}, Control::offlineSimulationFolder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        recording().setFilename("");
        const std::string name = "run-" + std::to_string(c.kind);
        ASSERT_TRUE(control->setRecordingConfiguration(name, c.kind));
        ASSERT_TRUE(control->createVideoEncoder());
        mmalStandIn::resetEncoderCounters();
        ASSERT_TRUE(control->generateVideo());
        EXPECT_TRUE(Control::recording.load());
        const std::string file = folderFile(c.folder, name + ".h264");
        EXPECT_EQ(file, Control::getRecordingFile());
        // At least 20 encoded pictures before the stop.
        EXPECT_TRUE(testsupport::waitUntil([] { return mmalStandIn::encoderCounters().framesEncoded >= 20; },
            std::chrono::seconds(60)));
        ASSERT_TRUE(control->stopVideoRecording(false));
        EXPECT_FALSE(Control::recording.load());
        EXPECT_EQ(nullptr, CameraControl::state.encoderComponent);
        EXPECT_EQ("", Control::getRecordingFile());
        const auto encoded = mmalStandIn::encoderCounters().framesEncoded;

        const Decoded decoded = decodeVideo(file);
        EXPECT_EQ(c.picture, decoded.size);
        EXPECT_GE(decoded.frames, 20);
        EXPECT_NEAR(static_cast<double>(encoded), decoded.frames, 2.0) << "every encoded picture is in the file";

        if (c.kind == 1)
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(viewColour[channel], decoded.centre[channel], 12) << "colours keep their order";
        EXPECT_EQ(c.runKept, recording().getFilename() == name);
        // A closing image, in a folder named after the run, is written only for kind 1.
        const bool closingImage = std::filesystem::exists(folderFile(c.folder, name + "/" + name + ".jpg"));
        EXPECT_EQ(c.kind == 1, closingImage);
        EXPECT_FALSE(control->stopVideoRecording(false)) << "a second stop finds no recording";
    }
}

// A stream whose output stops taking its bytes (the standard output's reader
// went away; a full device stands for it here) is fed no more frames while
// they go on to the analysis; only the pictures already handed to the
// encoder's input buffers are still encoded. Once the stream is stopped, a
// recording started later is fed again and decodes.
TEST_F(RecordingTest, AStreamWhoseOutputFailedIsFedNoMoreFrames)
{
    // A patch of noise on every picture: the encoder's output comes soon.
    const std::string patched = root.file("/patched");
    // A 320 × 320 corner of noise on grey 90.
    testsupport::writePngFrames(patched, 4, {1920, 720}, [](int) {
        cv::Mat picture(720, 1920, CV_8UC3, cv::Scalar::all(90));
        cv::randu(picture(cv::Rect(0, 0, 320, 320)), cv::Scalar::all(0), cv::Scalar::all(256));
        return picture;
    });
    testsupport::CameraSourceEnvironment source(patched, "fast", true);
    // A 20 ms base delay paces the callback.
    makeControl(20, 0);
    ASSERT_TRUE(start());
    // Kind 4 streams the CCTV picture under the given label.
    control->setStreamKinds({{4, {Control::StreamPicture::Cctv, "cctv video recording type "}}});
    ASSERT_TRUE(control->setRecordingConfiguration("-", 4));
    // /dev/full fails every write for lack of space, so output fails as soon as the encoder
    // produces data.
    CameraControl::state.filename = "/dev/full";
    ASSERT_TRUE(control->createVideoEncoder());
    // The input buffer count bounds how many pictures can still be encoded after the failure.
    const uint32_t inputBuffers = CameraControl::state.encoderComponent->input[0]->buffer_num;
    ASSERT_TRUE(control->generateVideo());
    // Waits until the control reports the output failure.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !control->outputFailure().empty(); }, std::chrono::seconds(60)));

    const auto encoded = mmalStandIn::encoderCounters().framesEncoded;
    EXPECT_TRUE(analyzer->waitJobs(analyzer->jobCount() + 40, std::chrono::seconds(60))) << "frames are still analysed";
    // Only pictures already in the input buffers are encoded after the failure.
    EXPECT_LE(mmalStandIn::encoderCounters().framesEncoded - encoded, inputBuffers);
    ASSERT_TRUE(control->stopVideoRecording(false));

    // After the stop, a new recording to a real file is fed again and decodes at full size.
    ASSERT_TRUE(control->setRecordingConfiguration("later", 3));
    ASSERT_TRUE(control->createVideoEncoder());
    mmalStandIn::resetEncoderCounters();
    ASSERT_TRUE(control->generateVideo());
    EXPECT_TRUE(testsupport::waitUntil([] { return mmalStandIn::encoderCounters().framesEncoded >= 10; },
        std::chrono::seconds(60)));
    ASSERT_TRUE(control->stopVideoRecording(false));
    const Decoded later = decodeVideo(folderFile(Control::offlineSimulationFolder, "later.h264"));
    EXPECT_EQ(cv::Size(1920, 720), later.size);
    EXPECT_GE(later.frames, 10);
}
}
