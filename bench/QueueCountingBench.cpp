/*
 * Times the concave hull against the library's convex hull on three synthetic clouds, one
 * queue-estimator frame over two drawn zones, and one five-second step of the file-writing queue
 * counter behind a nearly full day file. A bare JSON dump of a similar day document is timed for
 * comparison. Each cloud is built once per benchmark from a fixed seed or a fixed layout, so every
 * run sees the same points. The file-writing benchmark works in its own temporary folder, writes a
 * real-world coordinate map and a day file there first, and drives the counter with a clock it
 * advances by hand.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "counting/ConcaveHull.h"
#include "counting/QueueCountingCounter.h"
#include "counting/QueueCountingCounterV3.h"
#include "net/RabbitMq.h"
#include "params/ParamTable.h"
#include "params/ZoneParam.h"
#include "storage/CountingTable.h"
#include "tracking/People3d.h"
#include "tracking/PeopleQueue.h"

namespace {

// Points of served paths in a queue band 40 px wide and 100 px long, as the
// estimator hands them to the hull.
std::vector<cv::Point> queueCloud(int count)
{
    // Seed 3 fixes the cloud. Points fall around x = 60 with standard deviation 8 and uniformly
    // over y from 10 to 110, rounded to whole pixels, so larger counts repeat points.
    std::mt19937 random(3);
    std::normal_distribution<double> across(0.0, 8.0);
    std::uniform_real_distribution<double> along(0.0, 100.0);
    std::vector<cv::Point> cloud;
    for (int i = 0; i < count; ++i)
        cloud.emplace_back(cvRound(60.0 + across(random)), cvRound(10.0 + along(random)));
    return cloud;
}

// Clouds the walk cannot wrap for small k, as active tiles can leave them:
// two queue bands 60 px apart (arg: points per band), and a crowded block of
// side arg pixels with three stray points far from it. Before a walk reaches
// across the gap, k must approach the size of a band or of the block.
std::vector<cv::Point> splitCloud(int perBand)
{
    // Band 0 spans x from 10 to 29 and band 1 spans x from 90 to 109, with y from 10 to 109. That
    // gives 2000 cells per band, so 500 points per band already contain duplicates.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> across(0, 19);
    std::uniform_int_distribution<int> along(0, 99);
    std::vector<cv::Point> cloud;
    for (int band = 0; band < 2; ++band)
        for (int i = 0; i < perBand; ++i)
            cloud.emplace_back(10 + 80 * band + across(random), 10 + along(random));
    return cloud;
}

// A filled side × side square from (20, 20) plus three isolated points. For example, side 40 gives
// 1600 distinct points plus 3.
std::vector<cv::Point> strayCloud(int side)
{
    std::vector<cv::Point> cloud;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            cloud.emplace_back(20 + x, 20 + y);
    for (const cv::Point stray : {cv::Point(140, 100), cv::Point(145, 110), cv::Point(150, 100)})
        cloud.push_back(stray);
    return cloud;
}

// The template parameter selects the cloud builder, so each builder gets its own registration with
// its own sizes.
template <std::vector<cv::Point> (*makeCloud)(int)>
void BM_ConcaveHull(benchmark::State& state)
{
    const std::vector<cv::Point> cloud = makeCloud(static_cast<int>(state.range(0)));
    const ConcaveHull hull;
    std::size_t vertices = 0;
    for (auto _ : state) {
        // The hull is recomputed from the same cloud on every iteration, and the vertex count of
        // the last run is kept for the counter.
        const auto result = hull.concaveHull(cloud, true);
        vertices = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    // Computed from prepareCloud on the same cloud, outside the timed loop.
    state.counters["distinct"] = static_cast<double>(ConcaveHull::prepareCloud(cloud).size());
}
BENCHMARK_TEMPLATE(BM_ConcaveHull, queueCloud)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConcaveHull, splitCloud)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConcaveHull, strayCloud)->Arg(10)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

// The bare library call on the same clouds: OpenCV's convex hull.
template <std::vector<cv::Point> (*makeCloud)(int)>
void BM_ConvexHullBare(benchmark::State& state)
{
    const std::vector<cv::Point> cloud = makeCloud(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<cv::Point> result;
        cv::convexHull(cloud, result);
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK_TEMPLATE(BM_ConvexHullBare, queueCloud)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvexHullBare, splitCloud)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ConvexHullBare, strayCloud)->Arg(10)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

// For x = 20, the head zone is the square from (20, 10) to (40, 30), and the counter zone runs the
// same 20 px width down to y = 118.
std::shared_ptr<sqlDatabase::ParamTableElement::ZoneParam> queueRow(const std::string& id, int x)
{
    auto row = std::make_shared<sqlDatabase::ParamTableElement::ZoneParam>();
    row->getCameraId() = id;
    row->getQueueHeadZone() = {{x, 10}, {x + 20, 10}, {x + 20, 30}, {x, 30}};
    row->getQueueCounterZone() = {{x, 10}, {x + 20, 10}, {x + 20, 118}, {x, 118}};
    return row;
}

// One estimator frame (drawn zones) with N people queueing in each of two
// zones, 0.5 m apart, every person with a running timer.
void BM_QueueEstimatorFrame(benchmark::State& state)
{
    const int perZone = static_cast<int>(state.range(0));
    sqlDatabase::ParamTable params(nullptr);
    params.getEnvironment().getQueueMode() = 1;
    params.getScaledSetting().refresh({queueRow("1", 20), queueRow("2", 100)});
    RabbitMq::Settings settings;
    settings.url = "http://127.0.0.1:9/queueRabbitMQ";
    RabbitMq poster(settings);
    sqlDatabase::CountingTable counting(poster);
    QueueCountingCounterV3 estimator(params.getEnvironment(), params.getScaledSetting(), counting);
    estimator.init();
    std::vector<std::shared_ptr<tckCmn::People>> people;
    for (int zone = 0; zone < 2; ++zone)
        for (int i = 0; i < perZone; ++i) {
            // People stand on x = 30 or x = 110, inside their zone's 20-pixel width, and are
            // spread down 100 pixels by integer division. With 20 per zone, the last person sits
            // at y = 20 + 1900 / 20 = 115. The max guard keeps the divisor at least 1.
            const cv::Point pixel(30 + 80 * zone, 20 + 100 * i / std::max(1, perZone));
            tckCmn::humanPoint point(pixel.x, pixel.y);
            point.position = {pixel.x * 0.05F, pixel.y * 0.05F};
            auto person = std::make_shared<tckPpl::People3d>(point, static_cast<unsigned short>(people.size() + 1),
                                                             nullptr);
            // Six copies of the same point give every person a path history before the first timed
            // frame.
            for (int k = 0; k < 6; ++k)
                person->appendToPath(point);
            people.push_back(person);
        }
    for (auto _ : state)
        estimator.process(people, 0.066F);
    state.counters["people"] = static_cast<double>(people.size());
}
BENCHMARK(BM_QueueEstimatorFrame)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// mkdtemp replaces the trailing Xs in the string's own buffer. If it fails, the temporary
// directory itself is returned.
std::string benchFolder()
{
    std::string folder = (std::filesystem::temp_directory_path() / "kestrine-queue-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return std::filesystem::temp_directory_path().string();
    return folder;
}

// One 5-second mark at 23:00 with a day file of 23 full hours (720 points
// each) behind it: the point, the day file and the live file rewritten.
void BM_QueueDocumentStepLateInTheDay(benchmark::State& state)
{
    const std::string folder = benchFolder();
    {
        // Maps pixel (x, y) to real-world (0.05x, 0.05y); for example, pixel (50, 50) maps to
        // (2.5, 2.5), the person's position used below.
        cv::Mat map(120, 160, CV_32FC2);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                map.at<cv::Vec2f>(y, x) = {x * 0.05F, y * 0.05F};
        cv::FileStorage storage(folder + "/realWorld.xml", cv::FileStorage::WRITE);
        storage << "realWorldPoint" << map;
    }
    nlohmann::json day = nlohmann::json::array();
    // There are 720 points per hour, one for each five-second mark (3600 / 5).
    for (int hour = 0; hour < 23; ++hour) {
        nlohmann::json record{{"Hour", hour}, {"Min", 59}, {"Sec", 55}, {"DateTime", "2024-11-05 00:00:00"}};
        for (int i = 0; i < 720; ++i)
            record["Data"].push_back({{"DateTime", "2024-11-05 00:00:00"},
                                      {"Count", i % 7},
                                      {"Parent", 0},
                                      {"Child", 0},
                                      {"QueueHead", 1}});
        day.push_back(record);
    }
    std::ofstream(folder + "/QueueCountData_2024-11-05.json") << day.dump(4);

    sqlDatabase::ParamTable params(nullptr);
    // A 20-pixel square around pixel (50, 50), where the single person stands.
    params.getEnvironment().getQueueCounterZone() = {{40, 40}, {60, 40}, {60, 60}, {40, 60}};
    params.getScaledSetting().refresh({});
    std::time_t now = 1730847600;  // 2024-11-05 23:00:00 UTC
    QueueCountingCounter counter(params.getEnvironment(), params.getScaledSetting(), nullptr,
                                 folder + "/realWorld.xml", folder + "/QueueCountData", folder + "/LiveQueueCount",
                                 LocalClock([&now] { return now; }, 0L));
    counter.init();
    tckCmn::humanPoint point(50, 50);
    point.position = {2.5F, 2.5F};
    auto person = std::make_shared<tckPpl::PeopleQueue>(point, 1);
    const std::vector<std::shared_ptr<tckCmn::People>> people{person};
    for (auto _ : state) {
        // The clock lambda reads now by reference, so each iteration moves the counter's time one
        // five-second mark forward.
        now += 5;
        counter.process(people);
    }
    std::filesystem::remove_all(folder);
}
// A fixed 300 iterations covers 1500 s, or 25 minutes of clock time.
BENCHMARK(BM_QueueDocumentStepLateInTheDay)->Iterations(300)->Unit(benchmark::kMillisecond);

// The bare serialisation of the same day document.
void BM_DayDocumentDumpBare(benchmark::State& state)
{
    nlohmann::json day = nlohmann::json::array();
    // Builds all 24 hours, one more than the step benchmark writes, so the dump covers a full day.
    for (int hour = 0; hour < 24; ++hour) {
        nlohmann::json record{{"Hour", hour}, {"Min", 59}, {"Sec", 55}, {"DateTime", "2024-11-05 00:00:00"}};
        for (int i = 0; i < 720; ++i)
            record["Data"].push_back({{"DateTime", "2024-11-05 00:00:00"},
                                      {"Count", i % 7},
                                      {"Parent", 0},
                                      {"Child", 0},
                                      {"QueueHead", 1}});
        day.push_back(record);
    }
    for (auto _ : state) {
        // Uses the same indentation of 4 as the day file written by the step benchmark.
        const std::string text = day.dump(4);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DayDocumentDumpBare)->Unit(benchmark::kMillisecond);

}
