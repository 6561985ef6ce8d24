/*
 * Measures the heat tracker against the area tracker on the same synthetic walkers, the save of
 * its heat file, and the hourly write of a heat map into a database file. Both trackers go through
 * run, which warms them with 30 untimed frames and then times one process call per iteration,
 * building the detections with the clock paused. The heat benchmarks first write a real-world
 * point file into a fresh temporary folder that is removed when the benchmark ends.
 */
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "net/RabbitMq.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/SqlDatabase.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/TrackHeat.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "util/HostKind.h"
#include "util/ThreeDCalculationCamera.h"

// The heat tracker's costs: one frame with 10 and 50 people next to the
// area tracker it is built on (the difference is the heat accumulation), one
// save of the heat file of a 320 x 240 working image, and one hour's map
// written to the HeatZoneHourly rows (the earlier rows of that hour deleted
// first, as the program does).

namespace {

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string; a
// failure throws. The destructor removes the whole tree and ignores errors, so cleanup cannot
// throw.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// A crowd area of 30 x 10 m seen from 20 m; nothing written anywhere.
class QuietEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    QuietEnvironment()
    {
        // Green-noise filtering is off, and the floor space and the counting zone both cover the
        // whole 160 x 120 image.
        current.greenNoise = false;
        current.maxMissingFrame = 10;
        current.ceilingHeight = 20.0F;
        current.floorSpace = {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
        current.areaCountingZone = current.floorSpace;
    }
    tckPpl::TrackerSettings settings() const override { return current; }
    std::string eventDatabase() const override { return ":memory:"; }
    int getPathId() override { return 1; }
    void logPath(const tckPpl::FinishedPath&) override {}
    void logTrackingInfo(const std::string&) override {}
    void logTrackingError(const std::string&) override {}
    void logStaffButtonInfo(const std::string&) override {}
    void writeEventRaw(int, int, int, int, int, int, int) override {}
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }

    tckPpl::TrackerSettings current;
};

std::shared_ptr<ThreeDCalculation::Camera> camera()
{
    // Focal lengths of 80 and 60, with the principal point at the centre of a 160 x 120 image.
    const cv::Mat intrinsic = (cv::Mat_<double>(3, 3) << 80, 0, 80, 0, 60, 60, 0, 0, 1);
    return std::make_shared<ThreeDCalculation::Camera>(intrinsic, 0, 0, 1.0F, cv::Point(80, 60), cv::Size(160, 120));
}

// The real-world points of a 320 x 240 image over x -16..16 m, y -6..6 m, all floor.
void writeRealWorld(const std::string& path)
{
    cv::Mat points(240, 320, CV_32FC3);
    for (int r = 0; r < points.rows; ++r)
        for (int c = 0; c < points.cols; ++c)
            points.at<cv::Vec3f>(r, c) = cv::Vec3f((c - 160) * 0.1F, (r - 120) * 0.05F, 20.0F);
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    storage << "realWorldPoint" << points;
}

// People on a 1.5 m grid walking small circles, as the mode trackers' benchmark has them.
std::vector<tckCmn::humanPoint> walkers(int count, int frame)
{
    std::vector<tckCmn::humanPoint> points;
    for (int i = 0; i < count; ++i) {
        // Each person circles with a radius of 0.3 m around a grid spot; the angle advances 0.4
        // rad per frame and is offset by 0.7 rad per person, so the walkers are out of step.
        const float angle = 0.4F * static_cast<float>(frame) + 0.7F * static_cast<float>(i);
        tckCmn::humanPoint p;
        // The grid has 20 people per row, 1.5 m apart from -14.25 m, with rows 1.5 m apart from
        // -1.5 m; person 21 circles around (-12.75, 0).
        p.position = {1.5F * static_cast<float>(i % 20) - 14.25F + 0.3F * std::cos(angle),
                      1.5F * static_cast<float>(i / 20) - 1.5F + 0.3F * std::sin(angle)};
        p.height = 1.6F + 0.01F * static_cast<float>(i % 30);
        // Pixels are 10 per metre, counted from (-15, -5); person 0 in frame 0 is at (-13.95,
        // -1.5) m, which gives pixel (10, 35).
        p.pixel = {static_cast<int>((p.position.x + 15.0F) * 10.0F), static_cast<int>((p.position.y + 5.0F) * 10.0F)};
        points.push_back(p);
    }
    return points;
}

constexpr float dt = 0.1F;

void run(benchmark::State& state, tckPpl::TrackPeople& tracker)
{
    const int count = static_cast<int>(state.range(0));
    // The settings are read before the first frame; the 30 untimed frames let the tracks form
    // before timing starts.
    tracker.refreshSetting();
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    mats->greenNoiseMap = cv::Mat::zeros(120, 160, CV_8UC1);
    int frame = 0;
    for (; frame < 30; ++frame) {
        auto detections = walkers(count, frame);
        tracker.process(1.0F, dt, detections, mats, static_cast<unsigned short>(frame));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto detections = walkers(count, frame);
        state.ResumeTiming();
        // frame keeps counting past 30, so the id passed is the running frame number cast to
        // unsigned short.
        tracker.process(1.0F, dt, detections, mats, static_cast<unsigned short>(frame));
        ++frame;
    }
    // Checked after timing: unless the tracker ends with exactly one person per walker, the run is
    // reported as an error instead of a figure.
    if (tracker.getPeople().size() != static_cast<std::size_t>(count))
        state.SkipWithError("tracker lost people");
    // Resets the staff exclusion button's class-wide state, so the next benchmark starts from the
    // same point.
    tckPpl::StaffExclusionButton::resetForTesting();
}

void BM_AreaTrackerFrame(benchmark::State& state)
{
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackAreaCounting tracker(environment, geometry, 0);
    run(state, tracker);
}

void BM_HeatTrackerFrame(benchmark::State& state)
{
    TempFolder folder;
    writeRealWorld(folder.path + "/realWorld.xml");
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackHeat tracker(environment, geometry,
                              {folder.path + "/realWorld.xml", folder.path + "/FloorSpace3D.xml",
                               folder.path + "/HeatMapData.xml"},
                              0);
    run(state, tracker);
    double heat = 0.0;
    const cv::Mat& map = tracker.getHeatMap();
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.cols; ++c)
            heat += std::max(0.0F, map.at<float>(r, c));
    // Only positive cells are summed; the negated comparison also flags a NaN sum as no heat.
    if (!(heat > 0.0))
        state.SkipWithError("no heat gathered");
}

void BM_HeatFileSave(benchmark::State& state)
{
    TempFolder folder;
    writeRealWorld(folder.path + "/realWorld.xml");
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackHeat tracker(environment, geometry,
                              {folder.path + "/realWorld.xml", folder.path + "/FloorSpace3D.xml",
                               folder.path + "/HeatMapData.xml"},
                              0);
    // No frames are processed, so each timed save writes the map as refreshSetting left it; an
    // empty map marks the run as an error.
    tracker.refreshSetting();
    if (tracker.getHeatMap().empty())
        state.SkipWithError("no heat map");
    for (auto _ : state)
        tracker.savingHeatdata();
    // The file size is read after the last save.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(folder.path + "/HeatMapData.xml"));
}

void BM_HourlyHeatWrite(benchmark::State& state)
{
    TempFolder folder;
    hostKind::setDevelopmentHost(false);
    sqlDatabase::BasicTable registry;
    const std::string database = folder.path + "/heatMapCounting.db";
    registry.setHeatDatabase(database);
    // The table is created by hand in the fresh file so that writeHeatZoneHourly has somewhere to
    // insert.
    sqlDatabase::exec(database, "CREATE TABLE HeatZoneHourly (timestamp INTEGER, x INTEGER, y INTEGER, value REAL,"
                                " width INTEGER, cellCount INTEGER);");
    RabbitMq::Settings settings;
    settings.url = "http://127.0.0.1:9/queueRabbitMQ";
    RabbitMq poster(settings);
    sqlDatabase::CountingTable table(poster);
    // A 320 x 240 map whose floor cells (one per 0.3 m over 32 x 12 m: 41 x 107) hold heat.
    cv::Mat map(240, 320, CV_32FC1, cv::Scalar(-1));
    // Every second row and third column is filled with values cycling from 0 to 4.9 in steps of
    // 0.1 until 41 * 107 = 4387 cells are set. That covers the first 41 sampled rows of 107 cells
    // each, and every other cell stays -1.
    int cells = 0;
    for (int r = 0; r < map.rows; r += 2)
        for (int c = 0; c < map.cols; c += 3)
            if (cells < 41 * 107) {
                map.at<float>(r, c) = 0.1F * static_cast<float>(cells % 50);
                ++cells;
            }
    const int hour = 1714557600;
    for (auto _ : state) {
        // The delete is inside the timed loop, so each iteration pays for clearing the hour and
        // then inserting the same cells into it.
        sqlDatabase::exec(database, "DELETE FROM HeatZoneHourly WHERE timestamp = " + std::to_string(hour) + ";");
        table.writeHeatZoneHourly(map, hour);
    }
    // rows is the number of cells given heat, not a count read back from the database.
    state.counters["rows"] = static_cast<double>(cells);
}

BENCHMARK(BM_AreaTrackerFrame)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatTrackerFrame)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatFileSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyHeatWrite)->Unit(benchmark::kMillisecond);

}
