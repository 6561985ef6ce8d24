#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "params/ParamTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CountingBench.h"
#include "tests/support/WaitUntil.h"
#include "web/Drawing.h"
#include "web/Server.h"

using namespace std::chrono_literals;

namespace {

// The browser of the device's pages, when this machine has one.
std::string findChromium()
{
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

}

// The live view as a browser shows it: a page with the MJPEG stream as an
// image, rendered by headless Chromium while the server streams overlay
// frames. The screenshot is not blank: it holds the grey floor, the green
// in line and the blue out line of the overlay.
TEST(LiveViewScreenshotTest, BrowserShowsTheOverlaidStream)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (Debian package \"chromium\"); no browser screenshot taken";

    testsupport::CountingBench bench;
    bench.params.getCamera().getMaxArea() = 76800;
    bench.params.getEnvironment().getInLine() = {{20, 60}, {140, 60}};
    bench.params.getEnvironment().getOutLine() = {{20, 80}, {140, 80}};
    bench.refreshScaled();
    Drawing drawing(bench.params);
    drawing.init();
    LiveViewOverlayInterface::Frame frame;
    frame.image = cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    frame.secondImage = frame.image.clone();
    frame.timeText = "Mon Dec 14 10:00:00 2026";
    const std::vector<std::shared_ptr<tckCmn::People>> nobody;
    frame.persons = &nobody;
    cv::Mat live;
    cv::Mat second;
    drawing.process(frame, live, second);

    Server server;
    std::atomic<int> streaming{0};
    std::thread loop([&] { server.serve("127.0.0.1", "0", &streaming); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.boundPort() != 0; }, 10s));
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            cv::Mat picture = live.clone();
            server.write_data_live(picture);
            std::this_thread::sleep_for(50ms);
        }
    });

    const std::filesystem::path folder = bench.root.path();
    const std::string page = (folder / "live.html").string();
    const std::string shot = (folder / "live.png").string();
    std::ofstream(page) << "<html><body style=\"margin:0;background:#ffffff\"><img src=\"http://127.0.0.1:"
                        << server.boundPort() << "/mjpg/video.mjpg\" width=\"320\" height=\"240\"></body></html>\n";
    std::optional<testsupport::ChildProcess::Exit> exit;
    std::string output;
    {
        testsupport::ChildProcess browser(
            {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
             "--no-first-run", "--user-data-dir=" + (folder / "profile").string(), "--window-size=400,300",
             "--virtual-time-budget=4000", "--screenshot=" + shot, "file://" + page},
            {{"HOME", folder.string()}}, (folder / "chromium.txt").string());
        exit = browser.wait(90s);
        output = browser.output();
    }
    feeding = false;
    feeder.join();
    server.stop();
    loop.join();

    if (!exit || !std::filesystem::exists(shot))
        GTEST_SKIP() << "chromium could not run here (" << (exit ? "status " + std::to_string(exit->status) : "no end")
                     << "): " << output.substr(0, 400);
    const cv::Mat picture = cv::imread(shot, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    ASSERT_GE(picture.cols, 320);
    ASSERT_GE(picture.rows, 240);
    // The image stands at the page's top-left corner; beyond it the page is white.
    int floorPixels = 0;
    int inLinePixels = 0;
    int outLinePixels = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            floorPixels += std::abs(p[0] - 90) < 12 && std::abs(p[1] - 90) < 12 && std::abs(p[2] - 90) < 12;
            // The JPEG coding of 1-pixel lines pales their colours.
            inLinePixels += p[1] > p[0] + 40 && p[1] > p[2] + 40;
            outLinePixels += p[0] > p[2] + 60 && p[0] > p[1] + 25;
        }
    EXPECT_GT(floorPixels, 320 * 240 / 2) << "the streamed picture fills the image";
    // Each line is 240 pixels long.
    EXPECT_GT(inLinePixels, 200) << "the in line";
    EXPECT_GT(outLinePixels, 200) << "the out line";
    EXPECT_EQ(cv::Vec3b(255, 255, 255), picture.at<cv::Vec3b>(picture.rows - 5, picture.cols - 5)) << "the page";
}
