#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Small helpers shared by every part of the program: shell output, text, files,
// date-time text, rectangles and points, rectified/raw image conversions and
// two matrix helpers of the depth pipeline. None of them keeps state or takes
// a lock; any thread may call them.
//
// Paths are used as given: callers resolve device paths with devicePath().

// Runs the fixed command text through the shell with " 2>&1" appended and
// returns everything it printed; "" when the shell cannot be started.
// Never build the command from outside input: use runProgram (util/RunProgram.h).
std::string getStdoutFromCommand(std::string command);

// Runs the fixed command text through the shell and returns its standard
// output. Throws std::runtime_error("popen() failed!") when the shell cannot
// be started.
std::string exec(const char* command);

// Removes leading and trailing " \t\f\v\n\r" in place; returns the text.
std::string& trim(std::string& text);

// True when stat() succeeds on the path.
bool fileExists(const std::string& path);

// Gives the path to the named user and group; failures are reported on the
// standard error stream and change nothing.
void doChown(const std::string& path, const std::string& user, const std::string& group);

// A time (seconds since the epoch) formatted with strftime, as local time or
// in UTC. Formats in use: "%F %X", "%F" and "%F %H".
std::string getDateTimeString(std::time_t time, const char* format);
std::string getUTCDateTimeString(std::time_t time, const char* format);
std::string getCurrentDateTimeString(const char* format);
std::string getUTCDateTimeString(const char* format);

// An OpenCV error handler that prints nothing, for cv::redirectError around a
// load whose failure the caller handles itself.
int suppressErrorMsg(int status, const char* functionName, const char* message, const char* fileName, int line,
                     void* userData);

// True when no node of the list is empty (an empty list gives true).
bool readXmlValid(const std::vector<cv::FileNode>& nodes);

// Size scaled by a factor, each side computed in single precision and
// truncated toward zero. Declared in cv so that argument lookup finds them
// wherever a cv::Size is scaled.
namespace cv {
Size operator*(const Size& size, float factor);
Size operator/(const Size& size, float factor);
}

// True when the rectangle lies inside the matrix. Otherwise false, and with
// move set the rectangle is shifted (never resized) towards the inside.
bool checkRectWithinMat(cv::Rect& rect, const cv::Mat& mat, bool move);

// The first image of a stereo pair packed into one frame: mode 0 the left
// half (side by side), mode 1 the top half. Any other mode gives an empty rectangle.
cv::Rect getFirstHalfRect(const cv::Mat& frame, int mode);

double calculateDistance(const cv::Point2d& a, const cv::Point2d& b);

// Thins a polyline: keeps the first point, every point at least
// minimumDistance from the previously kept one, and always the last point.
// An empty list gives an empty list.
std::vector<cv::Point> samplePointsByDistance(const std::vector<cv::Point>& points, unsigned minimumDistance);

// The raw-image point of a rectified-image point, looked up in the float
// rectification maps (the point is first limited to the maps' size).
// (-1, -1) when the maps are empty or not single-channel float.
cv::Point convertRectifiedPointBack(cv::Point point, const cv::Mat& mapX, const cv::Mat& mapY);

// The bounding rectangle (cv::boundingRect) of the rectangle's four corners
// converted with convertRectifiedPointBack.
cv::Rect convertRectifiedRectBack(cv::Rect rect, const cv::Mat& mapX, const cv::Mat& mapY);

// The rectified-image point of a raw fisheye-image point, rounded to the
// nearest integer; (-1, -1) when the conversion gives no point.
cv::Point convertRawPointToRectifiedPoint(cv::Point point, const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                          const cv::Mat& rotation, const cv::Mat& projection);

// The mean of the valid values (finite, magnitude not 10000) of a
// single-channel float matrix in a square window around the centre; the
// window grows until it holds one. -1 with a line on standard error when
// there is none.
float meanMatrixWindow(cv::Point centre, int radius, cv::Mat values);

// Builds the floor grid of a 3-D point image: a rows x columns matrix of
// 2-channel floats, one cell per cellSize metres of the floor, holding the
// (column, row) of the last image pixel whose point falls in the cell, or
// (-1, -1). channels are the x and y planes of points; the extent is taken
// over the pixels where mask is non-zero; offset receives the absolute values
// of the minimum x and y. Pixels whose mask value is 1 are not placed.
// Always returns 1.
int convertPixelBasedMatrixIntoThreeDBasedMatrix(const cv::Mat& points, const std::vector<cv::Mat>& channels,
                                                 cv::Mat& grid, const cv::Mat& mask, const float& cellSize,
                                                 cv::Vec2f& offset);
// The same from the x and y planes alone, the offset returned as two floats.
int convertPixelBasedMatrixIntoThreeDBasedMatrix(const std::vector<cv::Mat>& channels, cv::Mat& grid,
                                                 const cv::Mat& mask, const float& cellSize, float offset[2]);
