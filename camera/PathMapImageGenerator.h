#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/DataCollectionEventCheckerInterface.h"

namespace sqlDatabase {
class ParamTable;
}

// The path-map checker: while switched on it collects the paths of tracked
// people from the person table, polling every 60 s, and after every poll
// renders a path map (each path a thin coloured line) and a start-end map (a
// ring where a path begins, a dot where it ends) over a grey copy of the
// left rectified view with the counting configuration on top. It switches
// itself off once 30 paths of more than two points or 100 paths are held.
//
// Each person's rows are read once (the poll continues after the last row
// it read), and a person whose rows span two polls stays one path.
//
// Threads: the analysis worker only, under the parameter table's read lock
// the analyzer holds for the frame.
class PathMapImageGenerator : public DataCollectionEventCheckerInterface {
public:
    using Path = std::vector<cv::Point3f>;

    // One configured zone's shapes as drawn.
    struct ZoneShape {
        std::string name;
        std::vector<cv::Point> inLine, outLine, exclusionLine, areaCountingZone, zone, queueCounterZone,
            queueHeadZone;
    };

    static constexpr std::time_t pollSeconds = 60;
    static constexpr int validPathLimit = 29;
    static constexpr std::size_t pathLimit = 99;

    PathMapImageGenerator(std::string name, DataCollectionStore* store, ParamHandler& handler);

    void check(DataCollectionFrameData frameData) override;
    void reset() override { inProgress = false; }

    // Row callback of the poll: rows ordered by id; the first columns are
    // id, any, height, x, y. Returns 1 (abort) on a wrong layout or value.
    static int writePathCallback(void* context, int columns, char** values, char** names);

    // Moves the rows the callback read into the paths (a person already held
    // continues its path) and recounts the valid paths.
    void mergePathRows();

    cv::Mat renderPathMap();
    cv::Mat renderStartEndMap();
    void drawCountingConfiguration(cv::Mat& image);
    void drawPaths(cv::Mat& image);
    void drawStartEndPoints(cv::Mat& image);
    void drawShape(cv::Mat& image, std::vector<cv::Point> points, const cv::Scalar& colour, bool closed, bool arrows,
                   const std::string& label);

    const std::vector<Path>& getPaths() const { return paths; }
    int getValidPathCount() const { return validPathCount; }
    bool isInProgress() const { return inProgress; }

private:
    struct PathRows {
        int id;
        Path points;
    };

    void poll();
    cv::Mat canvas() const;
    double pathScale(const cv::Mat& image) const;
    cv::Point2f footProject(cv::Point2f point, float height) const;
    void refreshZoneShapes();
    std::vector<cv::Scalar> pathColours() const;
    const sqlDatabase::ParamTable& params() const;

    std::vector<Path> paths;
    std::vector<int> pathIds;
    std::vector<PathRows> pathRows;
    long long lastRowId = 0;
    int validPathCount = 0;
    std::time_t lastQueryTime = 0;
    bool inProgress = false;
    cv::Point2f principalPoint{0.0F, 0.0F};
    std::vector<ZoneShape> zoneShapes;
};
