/*
 * Keeps an hourly heat map over the camera's real-world point grid for the heat tracker, on top of
 * the area-counting tracker. A floor grid (floorMap) maps floor cells of floorCellSize back to
 * point-grid pixels. It is read from its file or rebuilt from the points, and it is handed with
 * heatMap to every PeopleHeat move. The map is written through a temporary file and a rename,
 * after saveInterval when it has changed and whenever its hour ends. At the end of its hour it is
 * also handed to the environment as that hour's record and restarted. refreshSetting loads the
 * grids; until then heatMap is empty and the saves and per-frame checks do nothing.
 */
#include "tracking/TrackHeat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "tracking/PeopleHeat.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/ThreeDCalculationCamera.h"

namespace tckPpl {

namespace {

constexpr double secondsPerHour = 3600.0;

// "/a/HeatMapData.xml" -> "/a/HeatMapData-temp.xml": the storage format
// follows the extension, so the temporary file keeps it.
std::string temporaryName(const std::string& path)
{
    // A dot inside a directory name is not an extension, so "/a.b/data" simply gets "-temp"
    // appended.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "-temp";
    return path.substr(0, dot) + "-temp" + path.substr(dot);
}

// Writes a document to a temporary file and renames it over `path`, so a
// reader never finds half a document. False (reported) on failure.
bool writeDocument(const std::string& path, const std::function<void(cv::FileStorage&)>& write)
{
    // The target is replaced by rename only after release has written the whole temporary. On any
    // failure the temporary is removed and the previous file stays.
    const std::string temporary = temporaryName(path);
    try {
        cv::FileStorage storage(temporary, cv::FileStorage::WRITE);
        if (!storage.isOpened()) {
            cDebug << "Cannot write " << temporary << std::endl;
            return false;
        }
        write(storage);
        // Writes out and closes the temporary before it is renamed.
        storage.release();
    } catch (const std::exception& error) {
        cDebug << "Cannot write " << temporary << ": " << error.what() << std::endl;
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        cDebug << "Cannot replace " << path << std::endl;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool isFiniteGrid(const cv::Mat& grid)
{
    // With its default range, checkRange is false for NaN or infinite values in any channel.
    return cv::checkRange(grid);
}

}

// The order realWorld, floorSpace3D, heatMapData matches the Files fields; each path goes through
// devicePath.
TrackHeat::Files TrackHeat::Files::deviceDefaults()
{
    return {devicePath("/home/pi/projects/Ombrevale/realWorld.xml"),
            devicePath("/home/pi/projects/Ombrevale/FloorSpace3D.xml"),
            devicePath("/home/pi/projects/Ombrevale/HeatMapData.xml")};
}

// this->environment is used because the parameter has already been moved into the base. floorMap
// starts as one unset (-1, -1) cell, and lastSave starts now, so the first periodic save waits a
// full saveInterval.
TrackHeat::TrackHeat(std::shared_ptr<TrackerEnvironmentInterface> environment,
                     std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files, tckCmn::VerboseMode verboseMode)
    : TrackAreaCounting(std::move(environment), camera, verboseMode), files(std::move(files)),
      floorMap(1, 1, CV_32FC2, cv::Scalar(-1, -1)),
      clock([source = this->environment.get()] { return source->now(); }, std::nullopt),
      lastSave(this->environment->steadyNow())
{
}

TrackHeat::~TrackHeat()
{
    // A final save on destruction. Exceptions are caught so that none escapes the destructor.
    try {
        savingHeatdata();
    } catch (const std::exception& error) {
        cDebug << "Heat data not saved: " << error.what() << std::endl;
    }
}

void TrackHeat::refreshSetting()
{
    // Heat gathered since the last save is kept: it is saved before the files are read again.
    if (!heatMap.empty())
        savingHeatdata();

    // The base refresh calls the overridden buildFloorGeometry, so floorArea is up to date
    // afterwards.
    TrackAreaCounting::refreshSetting();
    // areaRatio is the zone's pixel area over the floor space's. Example: a 2000-pixel zone in a
    // 10000-pixel floor space gives 0.2. It stays 1 without both polygons or when the floor space
    // has no area.
    areaRatio = 1.0F;
    if (areaCountingZone.size() >= 3 && floorSpace.size() >= 3) {
        const double floorPixels = cv::contourArea(floorSpace);
        if (floorPixels > 0.0)
            areaRatio = static_cast<float>(cv::contourArea(areaCountingZone) / floorPixels);
    }

    // The grid comes from its file, or else is rebuilt from the points; the points are then loaded
    // again either way.
    if (!readFloorSpace3D())
        recreateFloorSpace3D();
    loadRealWorldPoint();
    // No heat map is read or started without points or a floor grid.
    if (realWorldPoints.empty() || floorMap.empty())
        return;
    // A missing or unusable file starts a fresh map for the current hour, which is written at
    // once.
    if (!readHeatMapData())
        recreateHeatMapDataXml();
    else if (hourStartOf(clock.now()) != heatHourStart)
        savingHeatdata(); // a map of an earlier hour is filed under that hour at once
}

void TrackHeat::buildFloorGeometry()
{
    // The base lays the floor on the 1.2 plane. With a camera it is laid again on the
    // floorPlaneHeight plane, and floorArea is its area there (0 with fewer than 3 points).
    TrackAreaCounting::buildFloorGeometry();
    if (camera)
        floorSpaceOnFloor = floorSpaceOnPlane(settings.ceilingHeight - floorPlaneHeight);
    floorArea = floorSpaceOnFloor.size() >= 3 ? cv::contourArea(floorSpaceOnFloor) : 0.0;
}

// Only a non-empty 3-channel float matrix is accepted. On any failure realWorldPoints keeps its
// earlier value.
bool TrackHeat::loadRealWorldPoint()
{
    try {
        cv::FileStorage storage(files.realWorld, cv::FileStorage::READ);
        if (!storage.isOpened())
            return false;
        cDebug << "3D Point loaded" << std::endl;
        cv::Mat points;
        storage["realWorldPoint"] >> points;
        if (points.empty() || points.type() != CV_32FC3) {
            cDebug << "3D File load error" << std::endl;
            return false;
        }
        realWorldPoints = points;
        return true;
    } catch (const std::exception&) {
        cDebug << "3D File load error" << std::endl;
        return false;
    }
}

// A missing offset reads as (0, 0). A missing, zero, negative, NaN or infinite step rejects the
// file; of the rejections here, only this one is logged through the environment.
bool TrackHeat::readFloorSpace3D()
{
    try {
        cv::FileStorage storage(files.floorSpace3D, cv::FileStorage::READ);
        if (!storage.isOpened())
            return false;
        cDebug << "floor space 3D loaded" << std::endl;
        cv::Mat grid;
        storage["floorSpace3D"] >> grid;
        cv::Vec2f offset(0.0F, 0.0F);
        const cv::FileNode offsetNode = storage["offset"];
        if (offsetNode.isSeq() && offsetNode.size() == 2)
            offset = cv::Vec2f(static_cast<float>(offsetNode[0].real()), static_cast<float>(offsetNode[1].real()));
        const cv::FileNode stepNode = storage["step"];
        const float step = stepNode.isReal() || stepNode.isInt() ? static_cast<float>(stepNode.real()) : 0.0F;
        if (!(step > 0.0F) || !std::isfinite(step)) {
            const std::string message = "Floor grid file " + files.floorSpace3D + " has no usable step; it is rebuilt";
            cDebug << message << std::endl;
            environment->logTrackingError(message);
            return false;
        }
        // Only when every check passes are floorMap, floorOffset and floorCellSize replaced, all
        // three together.
        if (grid.empty() || grid.type() != CV_32FC2 || !isFiniteGrid(grid) || !std::isfinite(offset[0]) ||
            !std::isfinite(offset[1])) {
            cDebug << "floorSpace3D File load error, recreate" << std::endl;
            return false;
        }
        floorMap = grid;
        floorOffset = offset;
        floorCellSize = step;
        return true;
    } catch (const std::exception&) {
        cDebug << "floorSpace3D File load error, recreate" << std::endl;
        return false;
    }
}

// Bins each floor pixel of the point grid into a cell of the x/y floor plane. A cell stores the
// (column, row) of a pixel that fell in it, with the last one in scan order winning. Cells that no
// pixel reaches stay (-1, -1).
void TrackHeat::buildFloorGrid(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& mask, float cellSize,
                               cv::Mat& grid, cv::Vec2f& offset)
{
    // Outputs start empty and zero, so any invalid input gives an empty grid.
    grid = cv::Mat(0, 0, CV_32FC2);
    offset = cv::Vec2f(0.0F, 0.0F);
    if (!(cellSize > 0.0F) || xs.empty() || xs.size() != ys.size() || mask.size() != xs.size() ||
        xs.type() != CV_32FC1 || ys.type() != CV_32FC1 || mask.type() != CV_8UC1)
        return;
    float minX = std::numeric_limits<float>::infinity();
    float minY = minX;
    float maxX = -minX;
    float maxY = -minX;
    // A pixel is floor only if its mask is set and both coordinates are finite.
    auto isFloor = [&](int r, int c) {
        return mask.at<unsigned char>(r, c) != 0 && std::isfinite(xs.at<float>(r, c)) &&
               std::isfinite(ys.at<float>(r, c));
    };
    for (int r = 0; r < xs.rows; ++r)
        for (int c = 0; c < xs.cols; ++c)
            if (isFloor(r, c)) {
                minX = std::min(minX, xs.at<float>(r, c));
                maxX = std::max(maxX, xs.at<float>(r, c));
                minY = std::min(minY, ys.at<float>(r, c));
                maxY = std::max(maxY, ys.at<float>(r, c));
            }
    // With no floor pixel, min is still above max (infinity against -infinity), so nothing is
    // built.
    if (!(minX <= maxX) || !(minY <= maxY))
        return;
    // Spans the range rounded up, between 1 and a million cells. Example: x from -1.25 to 2.25
    // with 0.5 cells gives ceil(3.5 / 0.5) = 7 columns.
    auto cells = [cellSize](float low, float high) {
        const double n = std::ceil((static_cast<double>(high) - low) / cellSize);
        return static_cast<int>(std::clamp(n, 1.0, 1.0e6));
    };
    const int columns = cells(minX, maxX);
    const int rows = cells(minY, maxY);
    // The offset moves the minimum to 0, so a cell index is floor((value - min) / cellSize).
    offset = cv::Vec2f(-minX, -minY);
    grid = cv::Mat(rows, columns, CV_32FC2, cv::Scalar(-1, -1));
    // Clamping pulls the maximum back into the grid. Example above: x = 2.25 gives floor(3.5 /
    // 0.5) = 7, clamped to column 6.
    auto index = [cellSize](float value, float shift, int count) {
        const double at = std::floor((static_cast<double>(value) + shift) / cellSize);
        return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(count - 1)));
    };
    for (int r = 0; r < xs.rows; ++r)
        for (int c = 0; c < xs.cols; ++c)
            if (isFloor(r, c))
                grid.at<cv::Vec2f>(index(ys.at<float>(r, c), offset[1], rows),
                                   index(xs.at<float>(r, c), offset[0], columns)) =
                    cv::Vec2f(static_cast<float>(c), static_cast<float>(r));
}

bool TrackHeat::recreateFloorSpace3D()
{
    // Floor pixels are those whose z differs from the ceiling height by at most floorTolerance.
    if (!loadRealWorldPoint())
        return false;
    std::vector<cv::Mat> planes;
    cv::split(realWorldPoints, planes);
    cv::Mat distance;
    cv::absdiff(planes[2], cv::Scalar(settings.ceilingHeight), distance);
    cv::Mat mask = distance <= floorTolerance;
    cv::Mat grid;
    cv::Vec2f offset;
    // The grid in memory is used whether or not the file write succeeds.
    buildFloorGrid(planes[0], planes[1], mask, floorCellSize, grid, offset);
    floorMap = grid;
    floorOffset = offset;
    const float step = floorCellSize;
    if (writeDocument(files.floorSpace3D, [&](cv::FileStorage& storage) {
            storage << "floorSpace3D" << grid;
            // The offset is stored as a sequence of two reals, the form readFloorSpace3D expects.
            storage << "offset" << "[:" << offset[0] << offset[1] << "]";
            storage << "step" << step;
        }))
        cDebug << "floor space 3D is saved" << std::endl;
    return true;
}

std::time_t TrackHeat::hourStartOf(std::time_t time) const
{
    // Local time, truncated to the hour. Example: 14:37:12 gives 14:00:00 of the same day.
    std::tm local = clock.toLocal(time);
    local.tm_min = 0;
    local.tm_sec = 0;
    return clock.fromLocal(local);
}

std::time_t TrackHeat::recreateHeatHourlyTimeStamp()
{
    // Also sets heatHour to the current local hour.
    const std::time_t now = clock.now();
    heatHour = clock.toLocal(now).tm_hour;
    return hourStartOf(now);
}

void TrackHeat::resetHeatMap()
{
    // Every point-grid pixel starts at -1. Only pixels that some floorMap cell points to are
    // zeroed; cells holding (-1, -1) or pointing outside the map are skipped.
    heatMap = cv::Mat(realWorldPoints.rows, realWorldPoints.cols, CV_32FC1, cv::Scalar(-1));
    for (int r = 0; r < floorMap.rows; ++r) {
        const auto* cells = floorMap.ptr<cv::Vec2f>(r);
        for (int c = 0; c < floorMap.cols; ++c) {
            const float x = cells[c][0];
            const float y = cells[c][1];
            if (x >= 0.0F && y >= 0.0F && x < static_cast<float>(heatMap.cols) && y < static_cast<float>(heatMap.rows))
                heatMap.at<float>(static_cast<int>(y), static_cast<int>(x)) = 0.0F;
        }
    }
}

void TrackHeat::recreateHeatMapDataXml()
{
    // The stamp is set before saving, so savingHeatdata sees the current hour and hands nothing
    // over.
    resetHeatMap();
    heatHourStart = recreateHeatHourlyTimeStamp();
    savingHeatdata();
}

bool TrackHeat::readHeatMapData()
{
    try {
        cv::FileStorage storage(files.heatMapData, cv::FileStorage::READ);
        if (!storage.isOpened())
            return false;
        cDebug << "floor heat loaded" << std::endl;
        cv::Mat map;
        storage["heatMap"] >> map;
        // A missing time reads as hour 0. A non-numeric timestamp reads as 0, which rejects the
        // file below.
        const int hour = storage["time"].empty() ? 0 : static_cast<int>(storage["time"]);
        const cv::FileNode stampNode = storage["timestamp"];
        const double stamp = stampNode.isInt() || stampNode.isReal() ? stampNode.real() : 0.0;
        // The map must match the point grid's size, since it is indexed by the same pixels.
        if (map.empty() || map.type() != CV_32FC1 || map.size() != realWorldPoints.size() || !isFiniteGrid(map)) {
            cDebug << "floor heat xml File load error, recreate" << std::endl;
            return false;
        }
        if (!(stamp > 0.0)) {
            // A map whose hour is not known cannot be filed under any hour.
            environment->logTrackingError("Heat file " + files.heatMapData + " has no hour stamp; a new map starts");
            return false;
        }
        // Only a fully checked file replaces the map, its hour and its hour start.
        heatMap = map;
        heatHour = hour;
        heatHourStart = static_cast<std::time_t>(stamp);
        return true;
    } catch (const std::exception&) {
        cDebug << "floor heat xml File load error, recreate" << std::endl;
        return false;
    }
}

void TrackHeat::savingHeatdata()
{
    if (heatMap.empty())
        return;
    const std::time_t now = clock.now();
    const std::time_t currentStart = hourStartOf(now);
    // Example: a map started at 13:00 and saved at 14:05 is handed over as a copy stamped 13:00.
    // It is then reset and restamped 14:00, and the file receives the fresh map.
    if (currentStart != heatHourStart) {
        // The map's hour has ended: it is filed under its own hour, once.
        if (heatHourStart > 0 && heatHourStart != lastHourlyWritten) {
            environment->writeHeatZoneHourly(heatMap.clone(), heatHourStart);
            lastHourlyWritten = heatHourStart;
        }
        resetHeatMap();
        heatHourStart = currentStart;
    }
    // heatHour is always taken from the stamp, so the file's time and timestamp agree.
    heatHour = clock.toLocal(heatHourStart).tm_hour;
    const cv::Mat map = heatMap;
    const int hour = heatHour;
    const int stamp = static_cast<int>(heatHourStart);
    if (writeDocument(files.heatMapData, [&](cv::FileStorage& storage) {
            storage << "heatMap" << map;
            storage << "time" << hour;
            storage << "timestamp" << stamp;
        }))
        cDebug << "saved heat map data xml" << std::endl;
    // Cleared even when the write failed, so the next periodic save waits for new heat and a full
    // interval, or for the hour's end.
    heatChanged = false;
    lastSave = environment->steadyNow();
}

void TrackHeat::deletePeople()
{
    // The heat save check runs after each deletion pass.
    TrackAreaCounting::deletePeople();
    frameStarted();
}

void TrackHeat::frameStarted()
{
    if (heatMap.empty())
        return;
    const std::time_t now = clock.now();
    // The hour is over an hour after its start, or when the clock now reads before the start.
    // Example: start 13:00 and now 14:00:00 is over. Either way savingHeatdata hands the map over
    // and restarts it.
    const bool hourOver = static_cast<double>(now) >= static_cast<double>(heatHourStart) + secondsPerHour ||
                          now < heatHourStart;
    // The interval runs on the steady clock, so changes of the wall clock do not shift periodic
    // saves.
    const bool due = heatChanged && environment->steadyNow() - lastSave >= saveInterval;
    if (hourOver || due)
        savingHeatdata();
}

void TrackHeat::heatMove(PeopleHeat& person, float dt, const tckCmn::humanPoint* detection)
{
    // A null detection is never in the zone. heatChanged is set only when the move returns true.
    const bool inZone = checkWithinAreaCountingZone(detection);
    if (person.moveWithHeatCounting(dt, floorMap, heatMap, floorCellSize, floorOffset, detection, inZone,
                                    environment->now()))
        heatChanged = true;
}

void TrackHeat::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    // Records that are not PeopleHeat take the area-counting move.
    auto* heat = dynamic_cast<PeopleHeat*>(&person);
    if (heat == nullptr) {
        TrackAreaCounting::movingPeople(person, dt, detection);
        return;
    }
    heatMove(*heat, dt, detection);
}

std::shared_ptr<tckCmn::People> TrackHeat::createNewPeople(const tckCmn::humanPoint& detection)
{
    // Heat people are numbered by takeNextId, like area-counting people, and get no staff record.
    auto person = std::make_shared<PeopleHeat>(detection, takeNextId());
    assignRandomColor(*person);
    return person;
}

unsigned short TrackHeat::takeNextHeatId()
{
    // Its own counter, wrapping modulo 65536 like takeNextId.
    const int number = nextHeatPeopleId++;
    return static_cast<unsigned short>(static_cast<unsigned int>(number) % 65536U);
}

void TrackHeat::setStatusBasedOnNoiseMap(const cv::Mat&, tckCmn::People& person)
{
    // The noise map is ignored here: only the floor border, or a non-finite prediction, holds a
    // person. Unlike the base, people already counted can be held. Nothing happens without a floor
    // polygon or a prediction.
    auto* record = dynamic_cast<People3d*>(&person);
    if (record == nullptr || floorSpaceOnFloor.size() < 3 || person.predictedTrace.empty())
        return;
    const cv::Point2f& at = person.predictedTrace.back().position;
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || cv::pointPolygonTest(floorSpaceOnFloor, at, true) <= edgeDepth)
        record->edgeHoldFrames = noiseHoldFrames;
}

void TrackHeat::setDelectableBasedOnMissingDuration(tckCmn::People& person)
{
    const int missed = person.missedFrames;
    // A person seen in this frame is never let go, whatever the limit says.
    const int limit = std::max(maxMissingFrames, 1);
    // The edge hold plays no part here. Example with limit 10: a status-4 person goes at its 10th
    // miss, a status-2 person at its 3rd.
    if ((person.status >= 4 && missed >= limit) || (person.status < 4 && missed > 2))
        person.deletable = true;
    if (!person.deletable)
        return;
    // Every deletable heat person, whether marked here or earlier, records its heat action with
    // the floor area and the zone ratio.
    if (auto* heat = dynamic_cast<PeopleHeat*>(&person))
        heat->recordHeatAction(*environment, floorArea, areaRatio);
}

}
