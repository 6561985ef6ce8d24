/*
 * Stateless helpers built on a few local functions: readAll collects popen output, truncateToInt
 * turns floats into ints with -1 for values out of range, formatTime wraps strftime, and lookUpIds
 * resolves user and group names. Public functions cover shell capture, trimming, file checks and
 * ownership, date-time text, and OpenCV geometry: scaling a Size, fitting rectangles into an
 * image, and mapping points between raw and rectified images. Two matrix helpers serve depth
 * images: a growing-window mean and a floor grid that indexes image pixels by their floor cell.
 */
#include "util/Utils.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The deleter for unique_ptr, so that pclose runs on every way out of the callers, including an
// exception thrown while appending.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Reads the pipe to its end in pieces of up to 255 characters.
std::string readAll(FILE* pipe)
{
    std::string result;
    char buffer[256];
    std::size_t n;
    // The loop ends when fread returns 0, which happens both at end of input and on a read error;
    // either way the text read so far is returned.
    while ((n = std::fread(buffer, 1, sizeof(buffer) - 1, pipe)) > 0)
        result.append(buffer, n);
    return result;
}

// Float to int truncated toward zero; values that do not fit (or NaN) give -1.
int truncateToInt(float value)
{
    // Written as a negation so that NaN, for which every comparison is false, also gives -1.
    // float(INT_MAX) rounds up to 2^31, and the strict comparison excludes it. For example, 3.9
    // gives 3, -3.9 gives -3 and 3e9 gives -1.
    if (!(value > static_cast<float>(std::numeric_limits<int>::min())
          && value < static_cast<float>(std::numeric_limits<int>::max())))
        return -1;
    return static_cast<int>(value);
}

std::string formatTime(std::time_t time, const char* format, bool utc)
{
    std::tm parts{};
    // The reentrant forms fill the local parts and leave no shared static buffer to other threads.
    if ((utc ? gmtime_r(&time, &parts) : localtime_r(&time, &parts)) == nullptr)
        return {};
    // strftime reports 0 both for an empty result and for a buffer too small.
    for (std::size_t size = 20; size <= 4096; size *= 4) {
        std::string buffer(size, '\0');
        const std::size_t n = std::strftime(buffer.data(), size, format, &parts);
        // An empty format returns "" at the first try instead of running through all the sizes.
        if (n > 0 || format[0] == '\0') {
            buffer.resize(n);
            return buffer;
        }
    }
    return {};
}

bool lookUpIds(const std::string& user, const std::string& group, uid_t& uid, gid_t& gid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    const long groupSize = sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf may return -1 when it has no limit, and the 16384 floor keeps the buffer positive
    // and large enough.
    size = std::max({size, groupSize, 16384L});
    std::vector<char> buffer(static_cast<std::size_t>(size));

    passwd userEntry{};
    passwd* userFound = nullptr;
    // Both lookups share one buffer, so the group lookup overwrites the strings of the user entry;
    // only pw_uid is copied out before that happens.
    if (getpwnam_r(user.c_str(), &userEntry, buffer.data(), buffer.size(), &userFound) != 0 || userFound == nullptr) {
        std::cerr << "Can't get uid for " << user << std::endl;
        return false;
    }
    uid = userFound->pw_uid;

    ::group groupEntry{};
    ::group* groupFound = nullptr;
    if (getgrnam_r(group.c_str(), &groupEntry, buffer.data(), buffer.size(), &groupFound) != 0
        || groupFound == nullptr) {
        std::cerr << "Can't get gid for " << group << std::endl;
        return false;
    }
    gid = groupFound->gr_gid;
    return true;
}

}

std::string getStdoutFromCommand(std::string command)
{
    // Standard error is redirected into the pipe, so messages from the command appear in the
    // returned text.
    command.append(" 2>&1");
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe)
        return {};
    return readAll(pipe.get());
}

std::string exec(const char* command)
{
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command, "r"));
    if (!pipe)
        throw std::runtime_error("popen() failed!");
    return readAll(pipe.get());
}

std::string& trim(std::string& text)
{
    static const std::string whiteSpace = " \t\f\v\n\r";
    // Text that is empty or only whitespace has no first non-whitespace position and is cleared.
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    const auto last = text.find_last_not_of(whiteSpace);
    // The tail is erased first so that the index first still points at the same character for the
    // second erase.
    text.erase(last + 1);
    text.erase(0, first);
    return text;
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

void doChown(const std::string& path, const std::string& user, const std::string& group)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!lookUpIds(user, group, uid, gid))
        return;
    if (chown(path.c_str(), uid, gid) == -1)
        std::cerr << "Can't change file ownership, did you forget to run with sudo? Or is it that the file not exist?"
                  << std::endl;
}

std::string getDateTimeString(std::time_t time, const char* format)
{
    return formatTime(time, format, false);
}

std::string getUTCDateTimeString(std::time_t time, const char* format)
{
    return formatTime(time, format, true);
}

std::string getCurrentDateTimeString(const char* format)
{
    return getDateTimeString(std::time(nullptr), format);
}

std::string getUTCDateTimeString(const char* format)
{
    return getUTCDateTimeString(std::time(nullptr), format);
}

int suppressErrorMsg(int, const char*, const char*, const char*, int, void*)
{
    // Returning 0 without output means a failed load reports nothing while this handler is
    // installed.
    return 0;
}

bool readXmlValid(const std::vector<cv::FileNode>& nodes)
{
    for (const auto& node : nodes)
        if (node.empty())
            return false;
    return true;
}

namespace cv {

Size operator*(const Size& size, float factor)
{
    // Each side is scaled in float, then truncated: Size(640, 480) * 0.5 gives (320, 240), and 3 *
    // 1.5 = 4.5 gives 4. Dividing by 0 makes a side infinite or NaN, and that side becomes -1.
    return Size(truncateToInt(static_cast<float>(size.width) * factor),
                truncateToInt(static_cast<float>(size.height) * factor));
}

Size operator/(const Size& size, float factor)
{
    return Size(truncateToInt(static_cast<float>(size.width) / factor),
                truncateToInt(static_cast<float>(size.height) / factor));
}

}

bool checkRectWithinMat(cv::Rect& rect, const cv::Mat& mat, bool move)
{
    // The intersection with the whole image equals the rectangle only when the rectangle lies
    // fully inside.
    if ((rect & cv::Rect(0, 0, mat.cols, mat.rows)) == rect)
        return true;
    // Only the position changes: with 100 columns, x = 90 and width 20, x becomes 80. The function
    // still returns false, so the caller learns that the rectangle was outside.
    if (move) {
        if (rect.x < 0)
            rect.x = 0;
        else if (rect.x + rect.width > mat.cols)
            rect.x = mat.cols - rect.width;
        if (rect.y < 0)
            rect.y = 0;
        else if (rect.y + rect.height > mat.rows)
            rect.y = mat.rows - rect.height;
    }
    return false;
}

cv::Rect getFirstHalfRect(const cv::Mat& frame, int mode)
{
    if (mode == 0)
        return cv::Rect(0, 0, frame.cols / 2, frame.rows);
    if (mode == 1)
        return cv::Rect(0, 0, frame.cols, frame.rows / 2);
    return cv::Rect();
}

double calculateDistance(const cv::Point2d& a, const cv::Point2d& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::vector<cv::Point> samplePointsByDistance(const std::vector<cv::Point>& points, unsigned minimumDistance)
{
    std::vector<cv::Point> kept;
    if (points.empty())
        return kept;
    // Squared distances are compared, so no square root is needed.
    const std::int64_t limit = static_cast<std::int64_t>(minimumDistance) * minimumDistance;
    kept.push_back(points.front());
    cv::Point last = points.front();
    // The last index is left out of the loop because the last point is appended after it. For
    // (0,0), (3,0), (6,0), (7,0) and distance 5, the result is (0,0), (6,0), (7,0).
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const std::int64_t dx = static_cast<std::int64_t>(points[i].x) - last.x;
        const std::int64_t dy = static_cast<std::int64_t>(points[i].y) - last.y;
        if (dx * dx + dy * dy >= limit) {
            kept.push_back(points[i]);
            last = points[i];
        }
    }
    kept.push_back(points.back());
    return kept;
}

cv::Point convertRectifiedPointBack(cv::Point point, const cv::Mat& mapX, const cv::Mat& mapY)
{
    if (mapX.empty() || mapY.empty() || mapX.type() != CV_32FC1 || mapY.type() != CV_32FC1
        || mapX.size() != mapY.size())
        return cv::Point(-1, -1);
    // Clamping keeps the at() lookup inside the maps. Maps are indexed by (row, column), so y
    // comes first in the call below.
    const int x = std::clamp(point.x, 0, mapX.cols - 1);
    const int y = std::clamp(point.y, 0, mapX.rows - 1);
    return cv::Point(truncateToInt(mapX.at<float>(y, x)), truncateToInt(mapY.at<float>(y, x)));
}

cv::Rect convertRectifiedRectBack(cv::Rect rect, const cv::Mat& mapX, const cv::Mat& mapY)
{
    // With absolute sizes, a rectangle with a negative width or height still yields four distinct
    // corners to the right of and below its origin.
    const int w = std::abs(rect.width);
    const int h = std::abs(rect.height);
    const std::vector<cv::Point> corners = {
        convertRectifiedPointBack(cv::Point(rect.x, rect.y), mapX, mapY),
        convertRectifiedPointBack(cv::Point(rect.x + w, rect.y), mapX, mapY),
        convertRectifiedPointBack(cv::Point(rect.x + w, rect.y + h), mapX, mapY),
        convertRectifiedPointBack(cv::Point(rect.x, rect.y + h), mapX, mapY),
    };
    // boundingRect counts the pixels of the integer points inclusively, so the width is the
    // maximum x minus the minimum x plus 1.
    return cv::boundingRect(corners);
}

cv::Point convertRawPointToRectifiedPoint(cv::Point point, const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                          const cv::Mat& rotation, const cv::Mat& projection)
{
    std::vector<cv::Point2d> raw = {cv::Point2d(point.x, point.y)};
    std::vector<cv::Point2d> rectified;
    try {
        // With the rotation and projection given, fisheye::undistortPoints returns pixel
        // coordinates of the rectified image instead of normalised ones. An OpenCV error, for
        // example from matrices of the wrong size, gives (-1, -1).
        cv::fisheye::undistortPoints(raw, rectified, cameraMatrix, distortion, rotation, projection);
    } catch (const cv::Exception&) {
        return cv::Point(-1, -1);
    }
    if (rectified.empty() || !std::isfinite(rectified[0].x) || !std::isfinite(rectified[0].y))
        return cv::Point(-1, -1);
    return cv::Point(cvRound(rectified[0].x), cvRound(rectified[0].y));
}

float meanMatrixWindow(cv::Point centre, int radius, cv::Mat values)
{
    if (values.empty()) {
        std::cerr << "util:meanMatrixWindow::matrix is empty" << std::endl;
        return -1;
    }
    if (values.channels() != 1) {
        std::cerr << "util:meanMatrixWindow::matrix is not single-channel" << std::endl;
        return -1;
    }
    if (values.depth() != CV_32F)
        values.convertTo(values, CV_32F);

    // Unlike the values summed below, -infinity and -10000 count as valid here.
    auto isValid = [](float v) { return !(v == std::numeric_limits<float>::infinity() || v == 10000.0f); };
    auto isSummed = [](float v) { return std::isfinite(v) && std::abs(v) != 10000.0f; };

    bool anyValid = false;
    // This scan returns early when the whole matrix holds no value that isValid accepts, before
    // any window is tried.
    for (int row = 0; row < values.rows && !anyValid; ++row) {
        const float* line = values.ptr<float>(row);
        for (int col = 0; col < values.cols; ++col)
            if (isValid(line[col])) {
                anyValid = true;
                break;
            }
    }
    if (!anyValid) {
        std::cerr << "util:meanMatrixWindow::matrix does not have any valid values" << std::endl;
        return -1;
    }

    const cv::Rect whole(0, 0, values.cols, values.rows);
    // The window half-size grows from radius up to half the larger side, rounded up; for 640 x 480
    // that limit is 320. A negative radius starts the growth at k = 0.
    const int limit = (std::max(values.rows, values.cols) + 1) / 2;
    for (int k = radius; k <= limit; ++k) {
        if (k < 0)
            continue;
        // The intersection clips the square to the matrix, so a centre far outside gives empty
        // windows, which are skipped.
        const cv::Rect window = cv::Rect(centre.x - k, centre.y - k, 2 * k + 1, 2 * k + 1) & whole;
        if (window.empty())
            continue;
        bool windowHasValid = false;
        float sum = 0.0f;
        int count = 0;
        for (int row = window.y; row < window.y + window.height; ++row) {
            const float* line = values.ptr<float>(row);
            for (int col = window.x; col < window.x + window.width; ++col) {
                const float v = line[col];
                windowHasValid = windowHasValid || isValid(v);
                if (isSummed(v)) {
                    sum += v;
                    ++count;
                }
            }
        }
        if (windowHasValid && count > 0)
            return sum / static_cast<float>(count);
    }
    // Reached when no window up to the limit held both a valid value and a summed one.
    std::cerr << "util:meanMatrixWindow::totalCount 0 error encountered" << std::endl;
    return -1;
}

int convertPixelBasedMatrixIntoThreeDBasedMatrix(const cv::Mat& points, const std::vector<cv::Mat>& channels,
                                                 cv::Mat& grid, const cv::Mat& mask, const float& cellSize,
                                                 cv::Vec2f& offset)
{
    float offsets[2] = {0.0f, 0.0f};
    // The points matrix is not used; this overload only converts the offset array into a Vec2f.
    convertPixelBasedMatrixIntoThreeDBasedMatrix(channels, grid, mask, cellSize, offsets);
    offset = cv::Vec2f(offsets[0], offsets[1]);
    return 1;
}

int convertPixelBasedMatrixIntoThreeDBasedMatrix(const std::vector<cv::Mat>& channels, cv::Mat& grid,
                                                 const cv::Mat& mask, const float& cellSize, float offset[2])
{
    // The outputs are reset first, so every early return leaves an empty grid and a zero offset.
    grid = cv::Mat(0, 0, CV_32FC2);
    offset[0] = 0.0f;
    offset[1] = 0.0f;
    if (channels.size() < 2 || channels[0].empty() || channels[0].size() != channels[1].size())
        return 1;
    cv::Mat xs = channels[0];
    cv::Mat ys = channels[1];
    if (xs.type() != CV_32FC1)
        xs.convertTo(xs, CV_32F);
    if (ys.type() != CV_32FC1)
        ys.convertTo(ys, CV_32F);
    // A mask of another size or type is ignored, and the extent is then taken over all pixels.
    const bool useMask = !mask.empty() && mask.size() == xs.size() && mask.type() == CV_8UC1;

    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(xs, &minX, &maxX, nullptr, nullptr, useMask ? mask : cv::noArray());
    cv::minMaxLoc(ys, &minY, &maxY, nullptr, nullptr, useMask ? mask : cv::noArray());
    // Adding the absolute minimum moves the coordinates into the grid. For example, with a minimum
    // x of -2.5, a maximum of 3.5 and cellSize 0.5, there are floor(6 / 0.5) = 12 columns, and x =
    // 3.4 falls into column floor(5.9 / 0.5) = 11.
    offset[0] = static_cast<float>(std::abs(minX));
    offset[1] = static_cast<float>(std::abs(minY));

    // A point image without finite extent, or a cell size of 0, gives an empty grid.
    auto cellCount = [&](double low, double high) {
        const double n = std::floor((high - low) / cellSize);
        // A NaN or infinite span, a negative count or one above INT_MAX gives 0 cells.
        return (std::isfinite(n) && n >= 0 && n <= std::numeric_limits<int>::max()) ? static_cast<int>(n) : 0;
    };
    const int columns = cellSize > 0 ? cellCount(minX, maxX) : 0;
    const int rows = cellSize > 0 ? cellCount(minY, maxY) : 0;
    grid = cv::Mat(rows, columns, CV_32FC2, cv::Scalar(-1, -1));
    if (rows == 0 || columns == 0)
        return 1;

    for (int i = 0; i < xs.rows; ++i) {
        const float* xLine = xs.ptr<float>(i);
        const float* yLine = ys.ptr<float>(i);
        const unsigned char* maskLine = useMask ? mask.ptr<unsigned char>(i) : nullptr;
        for (int j = 0; j < xs.cols; ++j) {
            // Only mask value 1 is skipped here, while other non-zero values still place the
            // pixel.
            if (maskLine != nullptr && maskLine[j] == 1)
                continue;
            const float cx = std::floor((xLine[j] + offset[0]) / cellSize);
            const float cy = std::floor((yLine[j] + offset[1]) / cellSize);
            // The scan goes row by row, so when several pixels fall into one cell, the last one
            // scanned overwrites the earlier ones; the cell stores (column j, row i).
            if (cx >= 0 && cx < static_cast<float>(columns) && cy >= 0 && cy < static_cast<float>(rows))
                grid.at<cv::Vec2f>(static_cast<int>(cy), static_cast<int>(cx)) =
                    cv::Vec2f(static_cast<float>(j), static_cast<float>(i));
        }
    }
    return 1;
}
