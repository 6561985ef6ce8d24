/*
 * Tests the helpers from util/Utils.h one behaviour at a time, mostly as tables. A local Case
 * struct lists inputs and expected results, and a loop checks each row, streaming the input into
 * the failure message. Two RAII guards in the anonymous namespace change process-wide state only
 * for their own scope. CerrCapture redirects std::cerr so that warnings printed by doChown and
 * meanMatrixWindow can be compared as text. UtcZone forces TZ to UTC so that local-time formatting
 * is predictable. Both guards put the earlier state back in their destructors, so a guard's scope
 * decides which checks see the changed state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/calib3d.hpp>

#include "tests/support/TempRoot.h"
#include "util/Utils.h"

namespace {

// Captures what is written to std::cerr while it lives.
class CerrCapture {
public:
    // Members are built in declaration order, so captured exists before previous's initialiser
    // takes its buffer; swapping the two declarations would hand std::cerr the buffer of an
    // unbuilt stream.
    CerrCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    // Without restoring the buffer, std::cerr would keep writing into the destroyed ostringstream
    // after the guard ends.
    ~CerrCapture() { std::cerr.rdbuf(previous); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

// Local time is UTC while it lives.
class UtcZone {
public:
    // The old TZ is saved before it is overwritten; tzset makes the C library read TZ again, so
    // localtime-based formatting switches to UTC at once.
    UtcZone()
    {
        if (const char* tz = std::getenv("TZ"))
            previous = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The destructor restores the exact earlier shape of the environment: the saved value if there
    // was one, otherwise no TZ at all.
    ~UtcZone()
    {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Left empty when TZ was unset at construction, which the destructor uses to decide between
    // setenv and unsetenv.
    std::optional<std::string> previous;
};

// Formats a rectangle through OpenCV's stream operator so that failure messages show the offending
// input.
std::string rectText(const cv::Rect& r)
{
    std::ostringstream out;
    out << r;
    return out.str();
}

}

// The cases cover every C white-space character (space, \t, \n, \v, \f, \r) at the ends and check
// that inner white space survives.
TEST(UtilsTest, TrimRemovesOnlyOuterWhiteSpace)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\f\v\r \n", ""},
        {"abc", "abc"},
        {"  a b \r\n", "a b"},
        {"\tx\ty\t", "x\ty"},
        {"x", "x"},
    };
    // Each case checks both the returned string and the argument, because trim is expected to
    // change its argument in place as well as return it.
    for (const auto& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(c.expected, trim(text)) << '"' << c.input << '"';
        EXPECT_EQ(c.expected, text);
    }
}

TEST(UtilsTest, DateTimeText)
{
    // 2024-11-05 12:19:09 UTC
    const std::time_t sample = 1730809149;
    struct Case {
        std::time_t time;
        const char* format;
        std::string expected;
    };
    // Every format is checked through both the UTC and the local-time formatter; with UtcZone
    // active the two must agree, so one table serves both.
    const Case cases[] = {
        {0, "%F %X", "1970-01-01 00:00:00"},
        {sample, "%F %X", "2024-11-05 12:19:09"},
        {sample, "%F", "2024-11-05"},
        {sample, "%F %H", "2024-11-05 12"},
        {sample, "", ""},
        // Longer than the 19 characters of the usual formats: given whole.
        {sample, "%F %X %F", "2024-11-05 12:19:09 2024-11-05"},
    };
    // The guard must be alive before the loop; getDateTimeString formats in local time and would
    // otherwise depend on the machine's zone.
    UtcZone utc;
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, getUTCDateTimeString(c.time, c.format)) << c.format;
        EXPECT_EQ(c.expected, getDateTimeString(c.time, c.format)) << c.format;
    }

    // The current-time overload has no fixed answer, so it is bracketed by two explicit calls.
    // Because "%F %X" gives fixed-width text with the largest unit first, string order equals time
    // order, which makes EXPECT_LE a valid time comparison.
    const std::string before = getUTCDateTimeString(std::time(nullptr), "%F %X");
    const std::string current = getUTCDateTimeString("%F %X");
    const std::string after = getUTCDateTimeString(std::time(nullptr), "%F %X");
    // "YYYY-MM-DD HH:MM:SS" has 19 characters.
    EXPECT_EQ(19u, current.size());
    EXPECT_LE(before, current);
    EXPECT_LE(current, after);
    EXPECT_EQ(getCurrentDateTimeString("%F"), getUTCDateTimeString("%F"));  // local time is UTC here
}

// Both helpers run their argument through a shell, so pipes, subshells and redirections in the
// command strings work.
TEST(UtilsTest, ShellCommandOutput)
{
    // The error stream of the command is captured too.
    EXPECT_EQ("out\nerr\n", getStdoutFromCommand("(echo out; echo err 1>&2)"));
    // A command that succeeds silently gives an empty string, not an error.
    EXPECT_EQ("", getStdoutFromCommand("true"));
    // printf adds no newline, which shows that exec neither adds nor strips line ends.
    EXPECT_EQ("abc", exec("printf abc"));
    // Longer than one read, and without line ends.
    EXPECT_EQ(std::string(1000, 'x'), exec("head -c 1000 /dev/zero | tr '\\000' x"));
    // exec does not redirect the error stream.
    EXPECT_EQ("", exec("echo hidden 1>/dev/null"));
}

TEST(UtilsTest, FileExistsAndChown)
{
    // The paths passed to writeFile and file look absolute, but file() gives the matching path
    // under the temporary root, so the test touches no real home directory.
    testsupport::TempRoot root;
    root.writeFile("/home/pi/file.txt", "x");
    EXPECT_TRUE(fileExists(root.file("/home/pi/file.txt")));
    // fileExists is true for a directory as well as for a regular file.
    EXPECT_TRUE(fileExists(root.file("/home/pi")));
    EXPECT_FALSE(fileExists(root.file("/home/pi/missing.txt")));

    struct Case {
        std::string path;
        std::string user;
        std::string group;
        std::string message;
    };
    // doChown reports failures only as text on std::cerr, so each case is judged by the exact
    // message. The first two cases use names meant not to exist. The third uses root:root, so it
    // fails on the missing file, or on missing rights if the test is not run as root.
    const Case cases[] = {
        {root.file("/home/pi/file.txt"), "no-such-user-kestrine", "root", "Can't get uid for no-such-user-kestrine\n"},
        {root.file("/home/pi/file.txt"), "root", "no-such-group-kestrine", "Can't get gid for no-such-group-kestrine\n"},
        {root.file("/home/pi/missing.txt"), "root", "root",
         "Can't change file ownership, did you forget to run with sudo? Or is it that the file not exist?\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps one case's message out of the next case's comparison.
        CerrCapture cerr;
        doChown(c.path, c.user, c.group);
        EXPECT_EQ(c.message, cerr.text());
    }
}

TEST(UtilsTest, ReadXmlValid)
{
    // The MEMORY flag makes FileStorage parse the string itself, so no file is needed. Indexing a
    // missing key gives an empty node rather than throwing, which is what the third check relies
    // on.
    cv::FileStorage storage("<?xml version=\"1.0\"?><opencv_storage><a>1</a><b>2</b></opencv_storage>",
                            cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(storage.isOpened());
    // An empty list counts as valid; one empty node anywhere in the list makes the whole list
    // invalid.
    EXPECT_TRUE(readXmlValid({}));
    EXPECT_TRUE(readXmlValid({storage["a"], storage["b"]}));
    EXPECT_FALSE(readXmlValid({storage["a"], storage["missing"], storage["b"]}));
}

TEST(UtilsTest, SizeScaling)
{
    // The float operators scale each side and truncate toward zero, as the cases show: 320 / 3 =
    // 106.7 gives 106, and 240 / 0.5 gives 480.
    EXPECT_EQ(cv::Size(80, 60), cv::Size(160, 120) * 0.5f);
    EXPECT_EQ(cv::Size(2, 2), cv::Size(3, 3) * 0.7f);  // 2.1 truncated
    EXPECT_EQ(cv::Size(106, 80), cv::Size(320, 240) / 3.0f);
    EXPECT_EQ(cv::Size(640, 480), cv::Size(320, 240) / 0.5f);
    EXPECT_EQ(cv::Size(320, 240), cv::Size(160, 120) * 2);  // an int factor keeps OpenCV's own operator
}

TEST(UtilsTest, CheckRectWithinMat)
{
    // cv::Mat takes rows first, so the frame is 160 wide and 120 tall.
    const cv::Mat frame(120, 160, CV_8UC1);
    struct Case {
        cv::Rect rect;
        bool move;
        bool inside;
        cv::Rect after;
    };
    // With move set, a rectangle that sticks out is shifted back inside, yet false is still
    // returned; without move it is left alone. Example: x 150 with width 20 ends at 170, 10 past
    // the width of 160, so it moves to x 140. A 200-wide rectangle gets x = 160 - 200 = -40.
    const Case cases[] = {
        {{10, 10, 20, 20}, true, true, {10, 10, 20, 20}},
        {{0, 0, 160, 120}, true, true, {0, 0, 160, 120}},
        {{150, 10, 20, 20}, true, false, {140, 10, 20, 20}},
        {{150, 10, 20, 20}, false, false, {150, 10, 20, 20}},
        {{-5, -5, 10, 10}, true, false, {0, 0, 10, 10}},
        {{10, 110, 20, 20}, true, false, {10, 100, 20, 20}},
        {{-3, 115, 10, 10}, true, false, {0, 110, 10, 10}},
        // Too large to fit: moved, never resized.
        {{0, 0, 200, 20}, true, false, {-40, 0, 200, 20}},
    };
    for (const auto& c : cases) {
        // A copy is passed because checkRectWithinMat may move its argument, and the original must
        // stay intact for the failure message.
        cv::Rect rect = c.rect;
        EXPECT_EQ(c.inside, checkRectWithinMat(rect, frame, c.move)) << rectText(c.rect);
        EXPECT_EQ(c.after, rect) << rectText(c.rect);
    }
}

TEST(UtilsTest, FirstHalfRectAndDistance)
{
    const cv::Mat pair(241, 641, CV_8UC3);
    // Odd sizes show the halves are rounded down: 641 columns give width 320 for direction 0, and
    // 241 rows give height 120 for direction 1. Any other direction gives an empty rectangle.
    EXPECT_EQ(cv::Rect(0, 0, 320, 241), getFirstHalfRect(pair, 0));
    EXPECT_EQ(cv::Rect(0, 0, 641, 120), getFirstHalfRect(pair, 1));
    EXPECT_TRUE(getFirstHalfRect(pair, 2).empty());
    // A 3-4-5 right triangle, so the distance is exactly 5.
    EXPECT_DOUBLE_EQ(5.0, calculateDistance({0, 0}, {3, -4}));
    EXPECT_DOUBLE_EQ(0.0, calculateDistance({1.5, 2.5}, {1.5, 2.5}));
}

TEST(UtilsTest, SamplePointsByDistance)
{
    using Points = std::vector<cv::Point>;
    struct Case {
        Points input;
        unsigned distance;
        Points expected;
    };
    // The cases show the rule: the first point is kept, each middle point is kept if it is at
    // least distance from the last kept point, and the last input point is always appended. A
    // single point therefore comes out twice. With distance 0, {2,0} appears once because it is
    // only appended as the last point.
    const Case cases[] = {
        {{{0, 0}, {1, 0}, {5, 0}, {6, 0}}, 3, {{0, 0}, {5, 0}, {6, 0}}},
        {{{4, 4}}, 3, {{4, 4}, {4, 4}}},
        {{}, 3, {}},
        {{{0, 0}, {1, 1}}, 10, {{0, 0}, {1, 1}}},
        {{{0, 0}, {1, 0}, {2, 0}}, 0, {{0, 0}, {1, 0}, {2, 0}}},
        // Distance is measured from the last kept point, and exactly d is kept.
        {{{0, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {9, 9}}, 3, {{0, 0}, {3, 0}, {9, 9}}},
        // Squared distances beyond the int range do not overflow.
        {{{-50000, 0}, {50000, 0}, {50001, 0}, {0, 0}}, 60000, {{-50000, 0}, {50000, 0}, {0, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, samplePointsByDistance(c.input, c.distance));
}

TEST(UtilsTest, RectifiedToRawConversions)
{
    cv::Mat mapX(10, 8, CV_32FC1);
    cv::Mat mapY(10, 8, CV_32FC1);
    // Each map entry is an affine function of its own index, so every expected point below can be
    // computed by hand.
    for (int y = 0; y < mapX.rows; ++y)
        for (int x = 0; x < mapX.cols; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(x) * 2 + 0.7f;
            mapY.at<float>(y, x) = static_cast<float>(y) * 3 + 0.9f;
        }
    struct Case {
        cv::Point point;
        cv::Point expected;
    };
    // For (5,4), mapX = 10.7 and mapY = 12.9 give (10,12), so the map values are truncated, not
    // rounded. (100,-3) clamps to column 7 and row 0: 14.7 and 0.9 give (14,0). (-1,50) clamps to
    // column 0 and row 9: 0.7 and 27.9 give (0,27).
    const Case cases[] = {
        {{5, 4}, {10, 12}},
        {{0, 0}, {0, 0}},
        {{100, -3}, {14, 0}},   // limited to the last column and the first row
        {{-1, 50}, {0, 27}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, convertRectifiedPointBack(c.point, mapX, mapY)) << c.point;
    // Empty maps produce the (-1,-1) failure marker instead of an exception.
    EXPECT_EQ(cv::Point(-1, -1), convertRectifiedPointBack({1, 1}, cv::Mat(), cv::Mat()));

    // Corners (1,1) (3,1) (3,4) (1,4) become (2,3) (6,3) (6,12) (2,12).
    EXPECT_EQ(cv::boundingRect(std::vector<cv::Point>{{2, 3}, {6, 12}}),
              convertRectifiedRectBack({1, 1, 2, 3}, mapX, mapY));
    // A negative size spans to the right and downwards all the same.
    EXPECT_EQ(convertRectifiedRectBack({1, 1, 2, 3}, mapX, mapY), convertRectifiedRectBack({1, 1, -2, -3}, mapX, mapY));
}

TEST(UtilsTest, RawToRectifiedPoint)
{
    // K has focal length 200 and principal point (160,120). It also serves as the new projection,
    // with R the identity, so only the distortion separates raw from rectified coordinates.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 200, 0, 160, 0, 200, 120, 0, 0, 1);
    const cv::Mat R = cv::Mat::eye(3, 3, CV_64F);
    const cv::Mat noDistortion = cv::Mat::zeros(4, 1, CV_64F);
    const cv::Mat D = (cv::Mat_<double>(4, 1) << 0.05, -0.01, 0.002, 0.0);
    // The principal point has zero radius, so no fisheye coefficients move it and it must map to
    // itself.
    EXPECT_EQ(cv::Point(160, 120), convertRawPointToRectifiedPoint({160, 120}, K, D, R, K));

    // A rectified point, seen through the fisheye lens, comes back to itself.
    const std::vector<cv::Point> targets = {{40, 30}, {100, 200}, {250, 180}};
    // Each raw point is built by sending the target's normalised coordinates, (p - centre) / 200,
    // through OpenCV's forward fisheye model. The conversion must undo that within 1.5 pixels,
    // which leaves room for rounding the raw point to integers.
    for (const cv::Mat& distortion : {noDistortion, D})
        for (const auto& target : targets) {
            std::vector<cv::Point2d> normalised = {{(target.x - 160.0) / 200.0, (target.y - 120.0) / 200.0}};
            std::vector<cv::Point2d> distorted;
            cv::fisheye::distortPoints(normalised, distorted, K, distortion);
            const cv::Point raw(cvRound(distorted[0].x), cvRound(distorted[0].y));
            // This check makes sure the round trip is not trivial. Even with zero coefficients,
            // the fisheye model maps off-centre points by angle rather than by its tangent, so
            // they still move.
            EXPECT_NE(raw, target);
            const cv::Point back = convertRawPointToRectifiedPoint(raw, K, distortion, R, K);
            EXPECT_LE(cv::norm(back - target), 1.5) << target << " raw " << raw << " back " << back;
        }

    // An empty camera matrix yields the (-1,-1) failure marker.
    EXPECT_EQ(cv::Point(-1, -1), convertRawPointToRectifiedPoint({30, 20}, cv::Mat(), D, R, K));
}

TEST(UtilsTest, MeanMatrixWindow)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Cells holding 10000 count as having no value; the "all 10000" case shows that a matrix made
    // only of them is rejected.
    cv::Mat mixed(5, 5, CV_32FC1, cv::Scalar(10000));
    mixed.at<float>(2, 2) = inf;
    mixed.at<float>(1, 1) = 2;
    mixed.at<float>(3, 3) = 4;
    mixed.at<float>(3, 1) = -10000;  // not summed
    cv::Mat onlyOne(5, 5, CV_32FC1, cv::Scalar(10000));
    // Points are (x, y), so centre {4,0} in the cases below reads this cell at row 0, column 4.
    onlyOne.at<float>(0, 4) = 7;
    // -infinity and NaN make a window "valid" but are never summed: the window keeps growing.
    cv::Mat unsummed(5, 5, CV_32FC1, cv::Scalar(10000));
    unsummed.at<float>(2, 2) = -inf;
    unsummed.at<float>(2, 3) = nan;
    unsummed.at<float>(4, 4) = 1;

    struct Case {
        const char* name;
        cv::Point centre;
        int radius;
        cv::Mat values;
        float expected;
        std::string message;
    };
    // Worked first case: centre (2,2) holds +infinity, so radius 0 finds nothing and the window
    // grows to 3 × 3. There it finds 2 and 4, while -10000 is present but not summed, so the mean
    // is (2 + 4) / 2 = 3. From (1,2) the 7 is three columns away and is found; from (0,4) it is
    // four away and is not.
    const Case cases[] = {
        {"grows from an invalid centre", {2, 2}, 0, mixed, 3.0f, ""},
        {"starts at the given radius", {1, 1}, 0, mixed, 2.0f, ""},
        {"window cut at the border", {4, 0}, 0, onlyOne, 7.0f, ""},
        {"grows until it reaches a value", {1, 2}, 1, onlyOne, 7.0f, ""},
        {"stops growing at half the larger side", {0, 4}, 1, onlyOne, -1.0f,
         "util:meanMatrixWindow::totalCount 0 error encountered\n"},
        {"unsummed values", {2, 2}, 0, unsummed, 1.0f, ""},
        {"empty", {0, 0}, 1, cv::Mat(), -1.0f, "util:meanMatrixWindow::matrix is empty\n"},
        {"all 10000", {2, 2}, 1, cv::Mat(5, 5, CV_32FC1, cv::Scalar(10000)), -1.0f,
         "util:meanMatrixWindow::matrix does not have any valid values\n"},
        {"all +infinity", {2, 2}, 1, cv::Mat(3, 3, CV_32FC1, cv::Scalar(inf)), -1.0f,
         "util:meanMatrixWindow::matrix does not have any valid values\n"},
        {"radius beyond the limit", {2, 2}, 4, mixed, -1.0f, "util:meanMatrixWindow::totalCount 0 error encountered\n"},
        {"only unsummed values", {0, 0}, 0, cv::Mat(3, 3, CV_32FC1, cv::Scalar(-inf)), -1.0f,
         "util:meanMatrixWindow::totalCount 0 error encountered\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, because failures return -1 and are told apart only by their
        // message.
        CerrCapture cerr;
        EXPECT_FLOAT_EQ(c.expected, meanMatrixWindow(c.centre, c.radius, c.values)) << c.name;
        EXPECT_EQ(c.message, cerr.text()) << c.name;
    }
}

TEST(UtilsTest, FloorGridFromPointImage)
{
    // A 3 x 4 point image: x = column - 1, y = row - 1 (metres), cell 1 m.
    cv::Mat points(3, 4, CV_32FC3);
    for (int i = 0; i < points.rows; ++i)
        for (int j = 0; j < points.cols; ++j)
            points.at<cv::Vec3f>(i, j) = cv::Vec3f(static_cast<float>(j - 1), static_cast<float>(i - 1), 2.0f);
    cv::Mat mask(3, 4, CV_8UC1, cv::Scalar(255));
    mask.at<unsigned char>(0, 1) = 1;  // counted in the extent, never placed
    // A pixel outside the mask holds no 3-D point.
    mask.at<unsigned char>(2, 3) = 0;
    // An infinite x would blow up the grid extent if it were read, so this pixel shows that mask
    // value 0 keeps a point out entirely.
    points.at<cv::Vec3f>(2, 3) = cv::Vec3f(std::numeric_limits<float>::infinity(), 10000.0f, 10000.0f);
    std::vector<cv::Mat> channels;
    cv::split(points, channels);

    cv::Mat grid;
    cv::Vec2f offset;
    // The call returns 1. The offset is minus the smallest x and y, here (1,1), so shifted
    // coordinates start at zero. Each cell of the CV_32FC2 grid holds the (column, row) of the
    // pixel placed there, or (-1,-1) where none landed.
    EXPECT_EQ(1, convertPixelBasedMatrixIntoThreeDBasedMatrix(points, channels, grid, mask, 1.0f, offset));
    EXPECT_EQ(cv::Vec2f(1.0f, 1.0f), offset);
    ASSERT_EQ(CV_32FC2, grid.type());
    // x spans -1..2 (3 cells), y spans -1..1 (2 cells).
    ASSERT_EQ(cv::Size(3, 2), grid.size());
    const cv::Vec2f none(-1, -1);
    // Points with x = 2 or y = 1 would fall into column 3 or row 2, one past the grid, so the last
    // pixel column and row appear nowhere. Cell (0,1) stays empty because its only pixel has mask
    // value 1.
    const cv::Vec2f expected[2][3] = {
        {{0, 0}, none, {2, 0}},  // row 0 is filled like every other row
        {{0, 1}, {1, 1}, {2, 1}},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(expected[r][c], grid.at<cv::Vec2f>(r, c)) << r << "," << c;

    // The two-plane form gives the same grid and offset.
    cv::Mat grid2;
    float offset2[2] = {0, 0};
    // This overload takes the separate planes and writes the offset into a plain float array.
    EXPECT_EQ(1, convertPixelBasedMatrixIntoThreeDBasedMatrix(channels, grid2, mask, 1.0f, offset2));
    // NORM_INF of the difference is 0 only when every element matches.
    EXPECT_EQ(0, cv::norm(grid, grid2, cv::NORM_INF));
    EXPECT_EQ(offset, cv::Vec2f(offset2[0], offset2[1]));

    // A later pixel in the same cell wins.
    cv::Mat coarse;
    // With 2 m cells, x + 1 and y + 1 in 0..1 share cell (0,0). Pixels are visited row by row, so
    // pixel (row 1, column 1) comes last and is stored as (1,1).
    convertPixelBasedMatrixIntoThreeDBasedMatrix(points, channels, coarse, mask, 2.0f, offset);
    ASSERT_EQ(cv::Size(1, 1), coarse.size());
    EXPECT_EQ(cv::Vec2f(1, 1), coarse.at<cv::Vec2f>(0, 0));

    // Nothing selected by the mask, or no cell size: an empty grid, no failure.
    cv::Mat empty;
    // A zero mask and a zero cell size both still return 1, so callers must check the grid for
    // emptiness rather than the return value.
    EXPECT_EQ(1, convertPixelBasedMatrixIntoThreeDBasedMatrix(points, channels, empty, cv::Mat::zeros(3, 4, CV_8UC1),
                                                              1.0f, offset));
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(1, convertPixelBasedMatrixIntoThreeDBasedMatrix(points, channels, empty, mask, 0.0f, offset));
    EXPECT_TRUE(empty.empty());
}
