/*
 * Collects tracked people's paths from the person table while switched on and, after each poll,
 * writes a path map and a start-end map. check spaces polls pollSeconds apart. poll reads rows
 * newer than the last rowid taken, writePathCallback groups consecutive rows of one id into pieces
 * in pathRows, and mergePathRows folds those pieces into paths. paths and pathIds are parallel:
 * pathIds[i] is the person id of paths[i]. Each image is a fresh canvas, greyed and overlaid with
 * the counting configuration, then the paths or their end points, moved towards the principal
 * point by footProject.
 */
#include "camera/PathMapImageGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "camera/DataCollectionStore.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace {

// Drawing colours given as B, G, R components, matching the three-channel BGR canvas; inColour
// also marks queue head and queue counter zones and outColour area counting zones in some modes.
const cv::Scalar inColour(49, 202, 49);
const cv::Scalar outColour(222, 128, 13);
const cv::Scalar exclusionColour(255, 245, 0);
const cv::Scalar zoneColour(35, 231, 252);
const cv::Scalar queueColour(255, 0, 112);
const cv::Scalar areaColour(229, 0, 255);
const cv::Scalar floorSpaceColour(0, 0, 255);

}

// Reads the principal point once, from columns 2 of rows 0 and 1 of the scaled left rectified
// intrinsic matrix times the scaled setting's scale: cx 320 with scale 0.5 gives x 160. A matrix
// smaller than 2×3 leaves it at (0, 0).
PathMapImageGenerator::PathMapImageGenerator(std::string name, DataCollectionStore* store, ParamHandler& handler)
    : DataCollectionEventCheckerInterface(std::move(name), store, handler)
{
    handler.getParamTable().read([this](const sqlDatabase::ParamTable& table) {
        const cv::Mat& intrinsic = table.getCalibration().getScaledLeftIntrinsicRect();
        if (intrinsic.rows >= 2 && intrinsic.cols >= 3) {
            cv::Mat values;
            // Converting to CV_64F makes at<double> valid whatever depth the matrix is stored in.
            intrinsic.convertTo(values, CV_64F);
            const double scale = table.getScaledSetting().getScale();
            principalPoint = cv::Point2f(static_cast<float>(values.at<double>(0, 2) * scale),
                                         static_cast<float>(values.at<double>(1, 2) * scale));
        }
        return 0;
    });
}

const sqlDatabase::ParamTable& PathMapImageGenerator::params() const
{
    return paramHandler.getParamTable();
}

// A first call after construction or reset() polls at once; later calls return until pollSeconds
// have passed since lastQueryTime, e.g. a poll ending at t=1000 skips t=1059 and polls again at
// t=1060. Each poll re-renders both images from all paths held so far, not only the new rows.
void PathMapImageGenerator::check(DataCollectionFrameData)
{
    const std::time_t now = store->getClock().now();
    if (inProgress && now - lastQueryTime < pollSeconds)
        return;
    LogChannel& log = paramHandler.getDatabaseLogger().getDataCollectionLog();
    // Starting a collection: lastQueryTime = now limits the first query to rows stamped from this
    // moment, and lastRowId 0 accepts any rowid.
    if (!inProgress) {
        lastQueryTime = now;
        pathRows.clear();
        paths.clear();
        pathIds.clear();
        lastRowId = 0;
        validPathCount = 0;
        inProgress = true;
        log.info("Beginning path map collection");
    }
    poll();
    // The fixed text plus the widest size_t and int fits in 96 bytes; snprintf truncates rather
    // than overruns.
    char counts[96];
    std::snprintf(counts, sizeof(counts), "Number of paths: %zu, Number of valid paths: %d", paths.size(),
                  validPathCount);
    log.info(counts);
    // Taken again after the poll, so the next query's timeframe bound and the wait both count from
    // here.
    lastQueryTime = store->getClock().now();
    store->clearFolder(name);
    store->writeImage(name, "PathMap", renderPathMap(), "");
    log.debug("Generated path map image");
    store->writeImage(name, "StartEndMap", renderStartEndMap(), "");
    log.debug("Generated start end map image");
    // Stops at 30 valid paths or 100 paths, as the limits are compared with a strict greater-than.
    if (validPathCount > validPathLimit || paths.size() > pathLimit) {
        // Swapping with empty vectors releases their capacity, which clear() would keep.
        std::vector<Path>().swap(paths);
        std::vector<int>().swap(pathIds);
        std::vector<PathRows>().swap(pathRows);
        clearFlag();
        log.info("Path map generation completed");
    }
}

// Ordering by id, then rowid, keeps each person's rows together and in insertion order, which the
// callback's grouping relies on. The pair carries this and the running maximum rowid into the
// static callback, and that maximum is kept afterwards, so a poll that read up to rowid 500 makes
// the next start at 501. The result of exec is not checked, so rows read before an abort are still
// merged.
void PathMapImageGenerator::poll()
{
    pathRows.clear();
    const std::string sql = "SELECT *, rowid FROM " + paramHandler.getPersonTable().getName() +
                            " WHERE timeframe >= " + std::to_string(static_cast<long>(lastQueryTime)) +
                            " AND rowid > " + std::to_string(lastRowId) + " ORDER BY id ASC, rowid ASC;";
    std::pair<PathMapImageGenerator*, long long> context{this, lastRowId};
    sqlDatabase::exec(paramHandler.getPersonTable().getDatabase(), sql, writePathCallback, &context);
    lastRowId = context.second;
    mergePathRows();
}

// Example: with pathIds {4, 9} and pieces for 9 and 12, the points of 9 are appended to paths[1],
// and 12 becomes paths[2] with pathIds {4, 9, 12}. The id lookup is linear in the number of paths
// held.
void PathMapImageGenerator::mergePathRows()
{
    for (PathRows& rows : pathRows) {
        const auto known = std::find(pathIds.begin(), pathIds.end(), rows.id);
        if (known != pathIds.end()) {
            Path& path = paths[static_cast<std::size_t>(known - pathIds.begin())];
            path.insert(path.end(), rows.points.begin(), rows.points.end());
        } else {
            pathIds.push_back(rows.id);
            // The points are moved out, leaving the piece empty before pathRows is cleared.
            paths.push_back(std::move(rows.points));
        }
    }
    pathRows.clear();
    // A path counts as valid with more than two points: sizes {1, 3, 5} give 2.
    validPathCount = static_cast<int>(std::count_if(paths.begin(), paths.end(), [](const Path& p) { return p.size() > 2; }));
}

// Called once per result row with text values and column names; a non-zero return stops the query,
// so one bad row ends the poll but keeps the rows already taken.
int PathMapImageGenerator::writePathCallback(void* context, int columns, char** values, char** names)
{
    // References into the caller's pair, so raising lastRowId here updates context.second in poll.
    auto& [self, lastRowId] = *static_cast<std::pair<PathMapImageGenerator*, long long>*>(context);
    const auto named = [&](int column, const char* expected) {
        return column < columns && names[column] && std::string(names[column]) == expected;
    };
    // Only the positions of id, height, x and y are checked; column 1 is never read.
    if (!named(0, "id") || !named(2, "height") || !named(3, "x") || !named(4, "y")) {
        cDebug << " Invalid PersonTable columns. " << "writePathCallback" << std::endl;
        return 1;
    }
    try {
        const int id = std::stoi(sqlDatabase::columnText(values, 0));
        // Stored as (x, y, height), so z is the height footProject later uses.
        const cv::Point3f point(std::stof(sqlDatabase::columnText(values, 3)),
                                std::stof(sqlDatabase::columnText(values, 4)),
                                std::stof(sqlDatabase::columnText(values, 2)));
        // The last column is the rowid appended after * in the query; taking the maximum makes the
        // result independent of row order.
        lastRowId = std::max(lastRowId, std::stoll(sqlDatabase::columnText(values, columns - 1)));
        auto& rows = self->pathRows;
        // Rows of one id arrive together, so a new piece starts exactly when the id differs from
        // the last piece's. The last piece of a poll is never checked this way and is kept even
        // with one point.
        if (rows.empty() || rows.back().id != id) {
            // A one-point piece of a person not seen before is dropped when the next person starts.
            if (!rows.empty() && rows.back().points.size() < 2 &&
                std::find(self->pathIds.begin(), self->pathIds.end(), rows.back().id) == self->pathIds.end())
                rows.pop_back();
            rows.push_back({id, {}});
        }
        rows.back().points.push_back(point);
        return 0;
    } catch (const std::invalid_argument& error) {
        cDebug << "Invalid argument: " << error.what() << " in " << "writePathCallback" << std::endl;
    } catch (const std::out_of_range& error) {
        cDebug << "Out of range: " << error.what() << " in " << "writePathCallback" << std::endl;
    } catch (const std::exception& error) {
        cDebug << "Exception: " << error.what() << " in " << "writePathCallback" << std::endl;
    }
    // Reached only after a conversion threw: stoi, stof and stoll throw invalid_argument for
    // non-numeric text and out_of_range for values the type cannot hold.
    return 1;
}

// Copies the left half of the current rectified frame, so a 1280×480 frame gives a 640×480 canvas;
// clone() keeps the drawing off the store's frame. Without a frame, a black image of the scaled
// setting size, at least 1×1, is used. Non-8-bit images are converted to 8-bit, and 1- or
// 4-channel images to 3-channel BGR.
cv::Mat PathMapImageGenerator::canvas() const
{
    const cv::Mat& rectified = store->getCurrent().rectified;
    cv::Mat image;
    if (rectified.empty()) {
        const cv::Size size = params().getScaledSetting().getSize();
        image = cv::Mat::zeros(std::max(size.height, 1), std::max(size.width, 1), CV_8UC3);
    } else {
        image = rectified(cv::Rect(0, 0, std::max(rectified.cols / 2, 1), rectified.rows)).clone();
    }
    if (image.depth() != CV_8U)
        image.convertTo(image, CV_8U);
    if (image.channels() == 1)
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (image.channels() == 4)
        cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    return image;
}

// Scales stored coordinates to the canvas as sqrt(canvas area / max area): 640×480 = 307200 over
// 76800 gives 4, so the scale is 2. The division is on integers, so 307200 / 100000 gives 3 and a
// scale of about 1.73. A max area of 0 or less leaves coordinates unscaled.
double PathMapImageGenerator::pathScale(const cv::Mat& image) const
{
    const long long area = params().getCamera().getMaxArea();
    if (area <= 0)
        return 1.0;
    return std::sqrt(static_cast<double>(static_cast<long long>(image.rows) * image.cols / area));
}

// Shrinks the point's offset from the principal point by (ceiling − height) / ceiling: with
// ceiling 3.0 and height 1.5, a point 100 px right of the principal point ends up 50 px right of
// it. Height 0 leaves the point unchanged. The projection is skipped when foot-point display is
// off or the ceiling is not positive, NaN included.
cv::Point2f PathMapImageGenerator::footProject(cv::Point2f point, float height) const
{
    const float ceiling = params().getEnvironment().getCeilingHeight();
    if (!params().getDisplayControl().getFootPointDisplay() || !(ceiling > 0.0F))
        return point;
    return principalPoint + (point - principalPoint) * ((ceiling - height) / ceiling);
}

// The fixed seed 24 gives path i the same colour in both images and in every round; each component
// comes from [10, 255), so no colour is near black.
std::vector<cv::Scalar> PathMapImageGenerator::pathColours() const
{
    cv::RNG rng(24);
    std::vector<cv::Scalar> colours;
    colours.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const int blue = rng.uniform(10, 255);
        const int green = rng.uniform(10, 255);
        const int red = rng.uniform(10, 255);
        colours.emplace_back(blue, green, red);
    }
    return colours;
}

// Both renders start from a fresh canvas, so overlays never build up across rounds.
cv::Mat PathMapImageGenerator::renderPathMap()
{
    cv::Mat image = canvas();
    drawCountingConfiguration(image);
    drawPaths(image);
    return image;
}

cv::Mat PathMapImageGenerator::renderStartEndMap()
{
    cv::Mat image = canvas();
    drawCountingConfiguration(image);
    drawStartEndPoints(image);
    return image;
}

// Draws each segment between consecutive points after scaling and foot projection, with a small
// dot at its start, so the last point gets no dot and a one-point path draws nothing. A segment
// with a non-finite end, for example from NaN coordinates, is skipped on its own and the rest of
// the path is still drawn.
void PathMapImageGenerator::drawPaths(cv::Mat& image)
{
    const double s = pathScale(image);
    const auto colours = pathColours();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Path& path = paths[i];
        for (std::size_t j = 1; j < path.size(); ++j) {
            const cv::Point2f previous = footProject(cv::Point2f(path[j - 1].x, path[j - 1].y) * s, path[j - 1].z);
            const cv::Point2f current = footProject(cv::Point2f(path[j].x, path[j].y) * s, path[j].z);
            if (!std::isfinite(previous.x) || !std::isfinite(previous.y) || !std::isfinite(current.x) ||
                !std::isfinite(current.y))
                continue;
            const cv::Point from(cvRound(previous.x), cvRound(previous.y));
            const cv::Point to(cvRound(current.x), cvRound(current.y));
            cv::circle(image, from, 1, colours[i], 1, cv::LINE_AA);
            cv::line(image, from, to, colours[i], 1, cv::LINE_AA);
        }
    }
}

// Paths with fewer than two points are left out, and each of the two marks is skipped when its
// projected point is not finite.
void PathMapImageGenerator::drawStartEndPoints(cv::Mat& image)
{
    const double s = pathScale(image);
    const auto colours = pathColours();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Path& path = paths[i];
        if (path.size() < 2)
            continue;
        const cv::Point2f first = footProject(cv::Point2f(path.front().x, path.front().y) * s, path.front().z);
        const cv::Point2f last = footProject(cv::Point2f(path.back().x, path.back().y) * s, path.back().z);
        if (std::isfinite(first.x) && std::isfinite(first.y))
            cv::circle(image, cv::Point(cvRound(first.x), cvRound(first.y)), 5, colours[i], 3, cv::LINE_AA);
        if (std::isfinite(last.x) && std::isfinite(last.y))
            cv::circle(image, cv::Point(cvRound(last.x), cvRound(last.y)), 5, colours[i], cv::FILLED, cv::LINE_AA);
    }
}

// Rebuilt on each draw, so edits to the zone records show up; there is one shape per record, in
// record order. The queue zones are copied only when they have at least four points.
void PathMapImageGenerator::refreshZoneShapes()
{
    const auto& records = params().getScaledSetting().getMultiTrackerZoneParams();
    zoneShapes.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = *records[i];
        ZoneShape& shape = zoneShapes[i];
        shape.name = record.getCameraId();
        shape.inLine = record.getInLine();
        shape.outLine = record.getOutLine();
        shape.exclusionLine = record.getExclusionLine();
        shape.areaCountingZone = record.getAreaCountingZone();
        shape.zone = record.getZone();
        if (record.getQueueCounterZone().size() >= 4)
            shape.queueCounterZone = record.getQueueCounterZone();
        if (record.getQueueHeadZone().size() >= 4)
            shape.queueHeadZone = record.getQueueHeadZone();
    }
}

void PathMapImageGenerator::drawCountingConfiguration(cv::Mat& image)
{
    const auto& table = params();
    const auto& scaled = table.getScaledSetting();
    const auto& environment = table.getEnvironment();
    const float scale = scaled.getScale();

    // Converting to grey and back drops the colour but keeps three channels, so the coloured
    // shapes stand out.
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);

    // k is scale × 10, truncated: with scale 2, k = 20, each darkened box is 32 rows by 60
    // columns, OUT starts at x = cols − 52, IN at x = 16, and both sit at y = rows / 10.
    const int k = static_cast<int>(static_cast<unsigned>(scale * 10.0F));
    const int boxRows = std::min(static_cast<int>(1.6 * k), image.rows);
    const int boxCols = std::min(3 * k, image.cols);
    if (boxRows > 0 && boxCols > 0) {
        // region shares the image's pixels, and convertTo keeps its size and type, so multiplying
        // by 0.3 darkens the image itself behind the labels.
        for (const cv::Rect box : {cv::Rect(0, 0, boxCols, boxRows), cv::Rect(image.cols - boxCols, 0, boxCols, boxRows)}) {
            cv::Mat region = image(box);
            region.convertTo(region, -1, 0.3);
        }
    }

    // The floor space and the IN/OUT labels are drawn in every branch below.
    drawShape(image, scaled.getFloorSpace(), floorSpaceColour, true, false, "");
    cv::putText(image, "OUT", cv::Point(static_cast<int>(image.cols - 3 * k * 0.88), image.rows / 10),
                cv::FONT_HERSHEY_SIMPLEX, scale * 0.4, outColour, 2, cv::LINE_AA);
    cv::putText(image, "IN", cv::Point(static_cast<int>(scale * 8), image.rows / 10), cv::FONT_HERSHEY_SIMPLEX,
                scale * 0.4, inColour, 2, cv::LINE_AA);

    const auto drawLines = [&] {
        drawShape(image, scaled.getInLine(), inColour, false, true, "");
        drawShape(image, scaled.getOutLine(), outColour, false, true, "");
    };
    // The branches are exclusive: multiple-line counting first, then heat capture state 2, then
    // the detection and queue-counting mode values. Any other detection mode draws nothing more.
    if (environment.getMultipleLineCounting()) {
        refreshZoneShapes();
        for (const ZoneShape& shape : zoneShapes) {
            drawShape(image, shape.inLine, inColour, false, true, shape.name);
            drawShape(image, shape.outLine, outColour, false, true, shape.name);
            drawShape(image, shape.exclusionLine, exclusionColour, false, false, shape.name);
            drawShape(image, shape.areaCountingZone, outColour, true, false, shape.name);
            drawShape(image, shape.zone, zoneColour, true, false, shape.name);
            drawShape(image, shape.queueHeadZone, inColour, true, false, shape.name);
            // Queue mode 1 draws each zone's own queue counter zone; mode 2 draws only the scaled
            // setting's one, after the loop.
            if (environment.getQueueMode() == 1)
                drawShape(image, shape.queueCounterZone, queueColour, true, false, shape.name);
        }
        if (environment.getQueueMode() == 2)
            drawShape(image, scaled.getQueueCounterZone(), inColour, true, false, "");
        return;
    }
    if (table.getFacility().getHeatCaptureState() == 2) {
        drawShape(image, scaled.getAreaCountingZone(), outColour, true, false, "");
        return;
    }
    const int mode = environment.getDetectionMode();
    const int queueCounting = environment.getQueueCounting();
    if (mode == 0 && queueCounting == 1) {
        drawLines();
        drawShape(image, scaled.getAreaCountingZone(), areaColour, true, false, "");
        if (environment.getExclusionLineCounting())
            drawShape(image, scaled.getExclusionLine(), exclusionColour, false, false, "");
    } else if (mode == 0 && queueCounting == 3) {
        drawLines();
        drawShape(image, scaled.getAreaCountingZone(), queueColour, true, false, "");
        drawShape(image, scaled.getQueueCounterZone(), inColour, true, false, "");
    } else if (mode == 0) {
        drawLines();
        if (environment.getExclusionLineCounting())
            drawShape(image, scaled.getExclusionLine(), exclusionColour, false, false, "");
        if (environment.getIszone())
            drawShape(image, scaled.getZone(), zoneColour, true, false, "");
    } else if (mode == 3) {
        drawLines();
        drawShape(image, scaled.getAreaCountingZone(), outColour, true, false, "");
    }
}

// points is taken by value, so closing and projecting it leave the caller's vector untouched. An
// open shape needs two points and a closed one three; closing repeats the first point, so
// polylines draws the last edge. Each vertex is projected at the minimum human height and
// truncated to int, and a vertex with a non-finite projection keeps its raw position.
void PathMapImageGenerator::drawShape(cv::Mat& image, std::vector<cv::Point> points, const cv::Scalar& colour,
                                      bool closed, bool arrows, const std::string& label)
{
    if (points.size() < 2 || (closed && points.size() == 2))
        return;
    if (closed)
        points.push_back(points.front());
    const float minimumHeight = params().getEnvironment().getHumanMinHeight();
    for (cv::Point& point : points) {
        const cv::Point2f projected = footProject(cv::Point2f(point), minimumHeight);
        if (std::isfinite(projected.x) && std::isfinite(projected.y))
            point = cv::Point(static_cast<int>(projected.x), static_cast<int>(projected.y));
    }
    cv::polylines(image, points, false, colour, 2, cv::LINE_AA);
    // Each segment gets an arrow from its midpoint, at right angles to it, of length rows / 12.
    // With a = (0, 0), b = (100, 0) on a 480-row image, the angle is π/2, the middle is (50, 0)
    // and the tip is (50, −40), so the arrow points up the image, to the left of the a→b
    // direction.
    if (arrows) {
        const int length = image.rows / 12;
        for (std::size_t i = 1; i < points.size(); ++i) {
            const cv::Point& a = points[i - 1];
            const cv::Point& b = points[i];
            const double angle = std::atan2(a.y - b.y, b.x - a.x) + CV_PI / 2.0;
            const cv::Point middle((b.x + a.x) / 2, (b.y + a.y) / 2);
            const cv::Point tip(cvRound(middle.x + std::cos(angle) * length), cvRound(middle.y - std::sin(angle) * length));
            cv::arrowedLine(image, middle, tip, colour, 2, cv::LINE_8, 0, 0.5);
        }
    }
    // The label sits left of and above the first projected vertex, offset by 6·scale and scale
    // pixels, at font scale 0.17·scale.
    if (!label.empty()) {
        const float scale = params().getScaledSetting().getScale();
        cv::putText(image, label,
                    cv::Point(points.front().x - static_cast<int>(6 * scale), points.front().y - static_cast<int>(scale)),
                    cv::FONT_HERSHEY_SIMPLEX, 0.17 * scale, colour, 1, cv::LINE_AA);
    }
}
