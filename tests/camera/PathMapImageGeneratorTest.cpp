/*
 * Checks the path-map generator, which groups person rows from the main database by id into paths,
 * keeps only paths of more than one point, writes a path map and a start/end map into the store's
 * folder, and switches its collection event off at a path limit. The fixture sets the clock,
 * pushes one grey image set into the store, and switches the event on. It then lets each test add
 * rows stamped with the clock's time. Each test polls with check and inspects the paths, the
 * valid-path count and the file names left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "camera/DataCollectionStore.h"
#include "camera/PathMapImageGenerator.h"
#include "storage/DataCollectionEventTable.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/HandlerRoot.h"

namespace {

namespace fs = std::filesystem;
const std::string name = "PathMapImageGenerator";

class PathMapImageGeneratorTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, and bed and clock are declared before store
    // and generator, so both exist when the store and generator are built from them.
    PathMapImageGeneratorTest() : store(bed.handler(), clock.clock()), generator(name, &store, bed.handler())
    {
        clock.set("2024-05-01 10:00:00");
        const cv::Mat view(120, 320, CV_8UC3, cv::Scalar(90, 90, 90));
        store.pushImageSet(view, view, view, view);
        // An update to 1 switches the generator's collection event on; the limit test later
        // expects it to be off.
        bed.handler().getDataCollectionEventTable().update(name, 1);
    }

    // Rows of the person table: (id, x, y), all at the clock's current time.
    void addRows(const std::vector<std::array<int, 3>>& rows)
    {
        std::string sql;
        // Each row gets the next frame number and the timeframe of the time last set through at.
        for (const auto& [id, x, y] : rows)
            sql += "INSERT INTO person (id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe) VALUES (" +
                   std::to_string(id) + ", " + std::to_string(++frameNumber) + ", 1.7, " + std::to_string(x) + ", " + std::to_string(y) +
                   ", 1, 0, 0, 0, " + std::to_string(clock.instant(now)) + ");";
        testsupport::execSql(bed.mainDatabase(), sql);
    }

    void at(const std::string& time)
    {
        now = time;
        clock.set(time);
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        // With the error code, a folder that does not exist yet gives an empty list rather than a
        // throw.
        for (const auto& entry : fs::directory_iterator(bed.root.file(DataCollectionStore::baseFolder + name), ignored))
            names.push_back(entry.path().filename().string().substr(0, 8));
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::HandlerRoot bed;
    testsupport::FixedLocalClock clock;
    std::string now = "2024-05-01 10:00:00";
    int frameNumber = 0;
    DataCollectionStore store;
    PathMapImageGenerator generator;
};

TEST_F(PathMapImageGeneratorTest, PollKeepsPathsOfMoreThanOnePointAndRendersBothMaps)
{
    // Person 7 has a single point and is dropped, leaving the paths of 5 and 9; the third
    // coordinate of each point is the row's height, 1.7.
    addRows({{5, 10, 10}, {5, 12, 10}, {7, 50, 50}, {9, 20, 20}, {9, 22, 24}});
    generator.check({});
    ASSERT_EQ(2U, generator.getPaths().size());
    EXPECT_EQ(cv::Point3f(10, 10, 1.7F), generator.getPaths()[0][0]);
    EXPECT_EQ(cv::Point3f(22, 24, 1.7F), generator.getPaths()[1][1]);
    // Two-point paths do not count as valid, while the later tests count three- and four-point
    // paths.
    EXPECT_EQ(0, generator.getValidPathCount());
    EXPECT_EQ((std::vector<std::string>{"PathMap_", "StartEnd"}), files());
}

TEST_F(PathMapImageGeneratorTest, PersonAcrossTwoPollsStaysOnePathAndRowsAreReadOnce)
{
    addRows({{3, 10, 10}, {3, 11, 10}});
    generator.check({});
    // Thirty seconds on is still within the minute, so this poll reads nothing; the row at 12,10
    // is picked up with 13,10 by the poll at 10:01, giving person 3 four points and no repeats.
    at("2024-05-01 10:00:30");
    addRows({{3, 12, 10}});
    generator.check({});
    EXPECT_EQ(2U, generator.getPaths()[0].size()) << "no poll within the minute";
    at("2024-05-01 10:01:00");
    addRows({{3, 13, 10}, {4, 1, 1}, {4, 2, 2}});
    generator.check({});
    ASSERT_EQ(2U, generator.getPaths().size());
    EXPECT_EQ(4U, generator.getPaths()[0].size());
    EXPECT_EQ(1, generator.getValidPathCount());
    EXPECT_EQ(2U, files().size()) << "the previous pair is replaced";
}

TEST_F(PathMapImageGeneratorTest, CollectionEndsAtThirtyValidOrOneHundredPaths)
{
    struct Case {
        int persons;
        int pointsEach;
    };
    // Thirty paths of three points reach the valid limit, and one hundred paths of two points
    // reach the path limit with no valid path at all.
    for (const Case c : {Case{30, 3}, Case{100, 2}}) {
        SCOPED_TRACE(c.persons);
        bed.handler().getDataCollectionEventTable().update(name, 1);
        generator.reset();
        // Each case runs at a different hour, so its poll is never held back by the previous one's
        // minute.
        at(c.persons == 30 ? "2024-05-01 11:00:00" : "2024-05-01 12:00:00");
        std::vector<std::array<int, 3>> rows;
        for (int id = 1; id <= c.persons; ++id)
            for (int p = 0; p < c.pointsEach; ++p)
                rows.push_back({id + c.persons * 10, p, p});
        addRows(rows);
        generator.check({});
        EXPECT_FALSE(DataCollectionEventTable::isOn(name));
        EXPECT_TRUE(generator.getPaths().empty());
        // After collection ends the paths are cleared, but the last pair of images stays on disk.
        EXPECT_EQ(2U, files().size());
    }
    // 29 valid paths keep it going.
    bed.handler().getDataCollectionEventTable().update(name, 1);
    generator.reset();
    at("2024-05-01 13:00:00");
    std::vector<std::array<int, 3>> rows;
    for (int id = 1; id <= 29; ++id)
        for (int p = 0; p < 3; ++p)
            rows.push_back({id + 1000, p, p});
    addRows(rows);
    generator.check({});
    EXPECT_TRUE(DataCollectionEventTable::isOn(name));
}

TEST_F(PathMapImageGeneratorTest, ShapesArrowsAndMissingViews)
{
    const cv::Scalar colour(0, 0, 255);
    cv::Mat image = cv::Mat::zeros(120, 160, CV_8UC3);
    generator.drawShape(image, {{20, 60}, {100, 60}}, colour, true, false, "");
    // Two points cannot close a shape, so the whole image stays zero.
    EXPECT_EQ(0, cv::countNonZero(image.reshape(1))) << "a closed shape of two points draws nothing";

    // A line drawn to the right has its arrow above it: to the left of its direction.
    generator.drawShape(image, {{20, 60}, {100, 60}}, colour, false, true, "");
    // Channel 2 is red in OpenCV's BGR order; the arrow at the midpoint shows seven pixels above
    // the line and none seven below.
    EXPECT_GT(image.at<cv::Vec3b>(60 - 7, 60)[2], 0);
    EXPECT_EQ(0, image.at<cv::Vec3b>(60 + 7, 60)[2]);

    // No rectified view, or a grey one: both maps still come out in colour.
    for (const cv::Mat& view : {cv::Mat(), cv::Mat(cv::Mat::zeros(120, 320, CV_8UC1))}) {
        store.pushImageSet(view, view, view, view);
        const cv::Mat map = generator.renderPathMap();
        EXPECT_EQ(3, map.channels());
        EXPECT_FALSE(generator.renderStartEndMap().empty());
    }
}

}
