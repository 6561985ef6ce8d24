#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/BlobLabels.h"

namespace {

// Labelling within the rectangle gives the whole map's labelling: the same
// count, the same label at every pixel (0 outside the labelled region) and
// the same statistics and centroids, bit for bit, for every blob.
void expectSameAsWholeMap(const cv::Mat& map, const cv::Rect& within, const std::string& label)
{
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(map, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
    BlobLabels blobs;
    blobs.label(map, within);
    ASSERT_EQ(blobs.count(), count) << label;

    cv::Mat placed = cv::Mat::zeros(map.size(), CV_32S);
    if (!blobs.region().empty()) {
        EXPECT_EQ(blobs.labels().size(), blobs.region().size()) << label;
        blobs.labels().copyTo(placed(blobs.region()));
    }
    EXPECT_EQ(cv::countNonZero(placed != labels), 0) << label;
    for (int blob = 1; blob < count; ++blob) {
        for (int s = 0; s < cv::CC_STAT_MAX; ++s)
            EXPECT_EQ(blobs.stats().at<int>(blob, s), stats.at<int>(blob, s)) << label << " blob " << blob;
        EXPECT_EQ(blobs.centroids().at<double>(blob, 0), centroids.at<double>(blob, 0)) << label << " blob " << blob;
        EXPECT_EQ(blobs.centroids().at<double>(blob, 1), centroids.at<double>(blob, 1)) << label << " blob " << blob;
    }
    // The labels of a blob's rectangle, for a few blobs.
    for (int blob = 1; blob < std::min(count, 12); ++blob) {
        const cv::Rect box(stats.at<int>(blob, cv::CC_STAT_LEFT), stats.at<int>(blob, cv::CC_STAT_TOP),
                           stats.at<int>(blob, cv::CC_STAT_WIDTH), stats.at<int>(blob, cv::CC_STAT_HEIGHT));
        EXPECT_EQ(cv::countNonZero(blobs.labelsOf(box) == blob), stats.at<int>(blob, cv::CC_STAT_AREA)) << label;
    }
}

// Random maps: speckle of a given density (many small blobs that touch
// diagonally) under a few filled shapes (large blobs of any outline).
cv::Mat randomMap(cv::RNG& random, cv::Size size, double density, int shapes)
{
    cv::Mat noise(size, CV_32F);
    random.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat map = noise < density;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point centre(random.uniform(0, size.width), random.uniform(0, size.height));
        const cv::Size axes(random.uniform(1, size.width / 3 + 2), random.uniform(1, size.height / 3 + 2));
        cv::ellipse(map, centre, axes, random.uniform(0.0, 180.0), 0, 360, cv::Scalar(255), cv::FILLED);
    }
    return map;
}

TEST(BlobLabelsTest, RandomMapsLabelledWithinTheirBoundsMatchTheWholeMap)
{
    struct Case {
        cv::Size size;
        double density;
        int shapes;
    };
    const std::vector<Case> cases = {{{160, 120}, 0.0, 2},   {{160, 120}, 0.02, 0}, {{160, 120}, 0.3, 3},
                                     {{160, 120}, 0.55, 0},  {{320, 240}, 0.05, 6}, {{37, 23}, 0.4, 1},
                                     {{1, 9}, 0.5, 0},       {{9, 1}, 0.5, 0}};
    cv::RNG random(41);
    for (const Case& c : cases) {
        for (int round = 0; round < 6; ++round) {
            cv::Mat map = cv::Mat::zeros(c.size, CV_8UC1);
            // Blobs kept off a random margin, so the bounds start at odd and
            // even rows and columns alike; some rounds fill the whole image.
            const int marginX = round % 3 == 0 ? 0 : random.uniform(0, c.size.width / 2 + 1);
            const int marginY = round % 3 == 0 ? 0 : random.uniform(0, c.size.height / 2 + 1);
            const cv::Rect area(marginX, marginY, c.size.width - marginX, c.size.height - marginY);
            randomMap(random, area.size(), c.density, c.shapes).copyTo(map(area));
            const std::string label = std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                                      " density " + std::to_string(c.density) + " round " + std::to_string(round);
            const cv::Rect bounds = cv::boundingRect(map);
            expectSameAsWholeMap(map, bounds, label + " tight");
            // A larger rectangle, reaching past the image.
            expectSameAsWholeMap(map, cv::Rect(bounds.x - 3, bounds.y - 1, bounds.width + 7, bounds.height + 5),
                                 label + " loose");
        }
    }
}

TEST(BlobLabelsTest, EdgeMapsMatchTheWholeMap)
{
    struct Case {
        const char* name;
        std::vector<cv::Point> pixels;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one corner pixel", {{159, 119}}},
        {"the four corners", {{0, 0}, {159, 0}, {0, 119}, {159, 119}}},
        {"a single odd pixel", {{31, 17}}},
        // Diagonal neighbours across a block edge at odd coordinates.
        {"diagonal pair", {{31, 17}, {32, 18}}},
        // A later row's blob further left: numbered after the upper one.
        {"staircase", {{100, 11}, {10, 12}, {60, 13}, {5, 14}}},
    };
    for (const Case& c : cases) {
        cv::Mat map = cv::Mat::zeros(120, 160, CV_8UC1);
        for (const cv::Point& p : c.pixels)
            map.at<uchar>(p) = 1;
        expectSameAsWholeMap(map, cv::boundingRect(map), c.name);
    }
    cv::Mat full(120, 160, CV_8UC1, cv::Scalar(7));
    expectSameAsWholeMap(full, cv::Rect(0, 0, 160, 120), "full image");
}

TEST(BlobLabelsTest, AnEmptyRectangleGivesNoBlob)
{
    const cv::Mat map = cv::Mat::zeros(120, 160, CV_8UC1);
    BlobLabels blobs;
    blobs.label(map, cv::Rect(10, 10, 0, 0));
    EXPECT_EQ(blobs.count(), 1);
    EXPECT_TRUE(blobs.region().empty());
    blobs.label(map, cv::Rect(200, 10, 5, 5));
    EXPECT_EQ(blobs.count(), 1);
}

}
