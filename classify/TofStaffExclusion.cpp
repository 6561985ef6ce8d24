/*
 * Marks people as staff from time-of-flight frames. Each process call reads one sensor record,
 * retrying up to five times while it is empty. It parses the record into the zones whose signal
 * passes the minimum and queues it; a frame is matched against the tracked people once it is
 * exactly delayFrameMappingCycle calls old. Matching needs 64 tiles laid over the sensor
 * footprint: rebuildGeometry derives the footprint from a per-ceiling-height table of raw camera
 * corners, rectified and scaled, and rebuildTiles cuts it into an 8 x 8 grid. Each locally
 * strongest zone credits one person with a hit, and 3D people reaching staffTofThreshold hits
 * become type 2 and black.
 */
#include "classify/TofStaffExclusion.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "classify/TofModelVL53L5cx.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "storage/DatabaseLogger.h"
#include "tracking/People3d.h"
#include "util/Debug.h"
#include "util/Utils.h"

namespace {

using Quad = TofStaffExclusion::Quad;

// One table row: ceiling height in decimetres, the footprint quad and a larger quad for display,
// both as four raw camera pixel corners.
struct ZoneRow {
    int decimetres;
    Quad zone;
    Quad display;
};

// Sensor footprint and its display form in raw camera pixels, by ceiling height.
const ZoneRow zoneRows[] = {
    {25, {{{418, 331}, {538, 331}, {537, 438}, {420, 439}}}, {{{363, 268}, {592, 268}, {588, 492}, {369, 495}}}},
    {26, {{{418, 325}, {538, 325}, {537, 444}, {420, 445}}}, {{{355, 257}, {600, 257}, {595, 501}, {362, 504}}}},
    {27, {{{408, 326}, {547, 325}, {546, 443}, {411, 444}}}, {{{347, 247}, {607, 247}, {603, 510}, {355, 512}}}},
    {28, {{{399, 320}, {557, 319}, {555, 448}, {401, 450}}}, {{{331, 233}, {622, 233}, {617, 521}, {341, 524}}}},
    {29, {{{399, 314}, {557, 313}, {555, 454}, {402, 455}}}, {{{324, 223}, {629, 223}, {623, 528}, {334, 532}}}},
    {30, {{{389, 308}, {566, 307}, {564, 459}, {393, 460}}}, {{{318, 214}, {636, 215}, {629, 535}, {328, 539}}}},
    {31, {{{389, 302}, {566, 301}, {564, 464}, {393, 466}}}, {{{311, 205}, {642, 206}, {635, 542}, {323, 546}}}},
    {32, {{{380, 296}, {575, 296}, {572, 469}, {384, 470}}}, {{{298, 198}, {655, 199}, {647, 547}, {310, 552}}}},
    {33, {{{371, 291}, {584, 290}, {581, 473}, {376, 475}}}, {{{292, 190}, {661, 191}, {652, 553}, {305, 558}}}},
    {34, {{{371, 285}, {583, 284}, {580, 478}, {376, 480}}}, {{{287, 183}, {666, 183}, {657, 559}, {300, 564}}}},
    {35, {{{362, 279}, {592, 279}, {589, 483}, {368, 485}}}, {{{282, 175}, {671, 176}, {662, 565}, {296, 570}}}},
};

// Pixels a projected floor point may lie outside the footprint polygon and still be considered.
constexpr int outsideTolerance = 10;
// A zone with this status is dropped in parseFrame whatever its signal.
constexpr int statusInvalid = 255;

bool isInteger(const nlohmann::json& value)
{
    return value.is_number_integer();
}

}

TofStaffExclusion::TofStaffExclusion(ParamHandler& handler)
    : TofStaffExclusion(handler.getParamTable(), handler.getDatabaseLogger())
{
}

// The static settings are read once through the lambda. The Live callbacks read the enabled flag,
// the ceiling height and the rectified intrinsics from the parameter table again at each call, and
// route log lines to the TOF staff-exclusion log.
TofStaffExclusion::TofStaffExclusion(sqlDatabase::ParamTable& params, DatabaseLogger& logger)
    : TofStaffExclusion(
          [&params] {
              const auto& environment = params.getEnvironment();
              const auto& scaled = params.getScaledSetting();
              Settings settings;
              settings.staffTofThreshold = environment.getStaffExclusionTofThreshold();
              settings.staffMatchingMaxDistance = environment.getTofStaffMatchingMaxDistance();
              settings.minSignalValue = environment.getTofStaffMinSignalValue();
              settings.tofResolution = environment.getTofResolution();
              settings.delayFrameMappingCycle = environment.getTofDelayFrameMappingCycle();
              settings.scale = scaled.getScale();
              settings.ceilingHeight = environment.getActualCeilingHeight();
              settings.fov = params.getCamera().getFOV();
              settings.exclusionZone = scaled.getExclusionTofZone();
              return settings;
          }(),
          Live{[&params] { return static_cast<bool>(params.getEnvironment().getTofStaffExclusion()); },
               [&params] { return static_cast<float>(params.getEnvironment().getCeilingHeight()); },
               [&params] { return params.getCalibration().getScaledLeftIntrinsicRect(); },
               [&params](const std::vector<cv::Point>& points, const std::string& name) { params.set(points, name); },
               [&logger](const std::string& message) { logger.getTofStaffExclusionLog().info(message); },
               [&logger](const std::string& message) { logger.getTofStaffExclusionLog().warning(message); }},
          std::make_unique<TofModelVL53L5cx>())
{
}

TofStaffExclusion::TofStaffExclusion(Settings settings, Live live, std::unique_ptr<TofControllerInterface> controller)
    : settings(std::move(settings)), live(std::move(live)), controller(std::move(controller))
{
    // The zone-to-tile map is filled once; match indexes tiles only through it.
    for (int zone = 0; zone < 64; ++zone)
        zoneRemap[static_cast<std::size_t>(zone)] = zoneToTile(zone);
    // The matching distance is converted once into scaled image units; e.g. 40 with scale 0.5
    // becomes 20.
    this->settings.staffMatchingMaxDistance =
        static_cast<int>(static_cast<float>(this->settings.staffMatchingMaxDistance) * this->settings.scale);
    std::cout << "staffMatchingMaxDistance: " << this->settings.staffMatchingMaxDistance << std::endl;
    std::cout << "TofDelayFrameMappingCycle: " << this->settings.delayFrameMappingCycle << std::endl;
    if (this->live.logInfo)
        this->live.logInfo("TOF Staff exclusion initialised");
}

TofStaffExclusion::~TofStaffExclusion() = default;

void TofStaffExclusion::warn(const std::string& message) const
{
    cDebug << message << std::endl;
    if (live.logWarning)
        live.logWarning(message);
}

// Only flags the change; the zone and tiles are rebuilt on the next process call, which has the
// calibration matrices.
void TofStaffExclusion::setCameraGeometry(int fov, float actualCeilingHeight)
{
    settings.fov = fov;
    settings.ceilingHeight = actualCeilingHeight;
    geometryChanged = true;
}

void TofStaffExclusion::retrySensor()
{
    // Only the VL53L5CX controller can be restarted; any other controller is left as it is.
    if (auto* model = dynamic_cast<TofModelVL53L5cx*>(controller.get()))
        model->retryInit();
}

TofStaffExclusion::Quad TofStaffExclusion::zoneRow(float ceilingHeight, bool display)
{
    // A non-finite height falls back to 3.0 m and the rest is clamped to 2.5..3.5 m, then rounded
    // to decimetres; e.g. 2.74 m gives 27, the third row, and 4.0 m gives row 35.
    const float clamped = std::clamp(std::isfinite(ceilingHeight) ? ceilingHeight : 3.0F, 2.5F, 3.5F);
    const int decimetres = static_cast<int>(std::lround(clamped * 10.0F));
    const ZoneRow& row = zoneRows[std::clamp(decimetres, 25, 35) - 25];
    return display ? row.display : row.zone;
}

std::vector<cv::Point> TofStaffExclusion::toGrid(const Quad& raw, const cv::Mat& cameraMatrix,
                                                 const cv::Mat& distortion, const cv::Mat& rectRotation,
                                                 const cv::Mat& rectCameraMatrix) const
{
    std::vector<cv::Point> grid;
    // Without both camera matrices, or with a non-positive scale, no corner can be placed, and the
    // empty result tells the caller the zone is unknown.
    if (cameraMatrix.empty() || rectCameraMatrix.empty() || settings.scale <= 0.0F)
        return grid;
    for (const cv::Point& corner : raw) {
        const cv::Point rectified =
            convertRawPointToRectifiedPoint(corner, cameraMatrix, distortion, rectRotation, rectCameraMatrix);
        // One corner that fails rectification voids the whole quad, so a partial polygon is never
        // stored.
        if (rectified == cv::Point(-1, -1))
            return {};
        // Rectified pixels are divided by the scale for storage as a setting; rebuildGeometry
        // multiplies them back for matching.
        grid.emplace_back(static_cast<int>(std::lround(static_cast<float>(rectified.x) / settings.scale)),
                          static_cast<int>(std::lround(static_cast<float>(rectified.y) / settings.scale)));
    }
    return grid;
}

void TofStaffExclusion::rebuildGeometry(const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                        const cv::Mat& rectRotation, const cv::Mat& rectCameraMatrix)
{
    if (!std::isfinite(settings.ceilingHeight))
        warn("TOF zone: the ceiling height is not a number; the 3.0 m row is used");
    const std::vector<cv::Point> zone =
        toGrid(zoneRow(settings.ceilingHeight, false), cameraMatrix, distortion, rectRotation, rectCameraMatrix);
    const std::vector<cv::Point> display =
        toGrid(zoneRow(settings.ceilingHeight, true), cameraMatrix, distortion, rectRotation, rectCameraMatrix);
    if (zone.empty()) {
        // Keep the stored zone: without a calibration nothing can be placed.
        warn("TOF zone cannot be placed without the left camera's calibration; no staff is matched");
    } else if (live.storeZone) {
        live.storeZone(zone, "TOFZone");
        live.storeZone(display, "TOFZoneDisplay");
    }
    // Stored points are multiplied by the scale back into image units; e.g. (200, 150) at scale 2
    // gives (400, 300). An empty zone gives an empty footprint, which leaves no tiles.
    std::vector<cv::Point> footprint;
    for (const cv::Point& point : zone)
        footprint.emplace_back(static_cast<int>(std::lround(static_cast<float>(point.x) * settings.scale)),
                               static_cast<int>(std::lround(static_cast<float>(point.y) * settings.scale)));
    rebuildTiles(footprint);
}

// Takes a footprint already in image units, bypassing the table and the calibration. It clears the
// pending-change flag so that process does not overwrite it with the table geometry.
void TofStaffExclusion::placeFootprint(const std::vector<cv::Point>& footprint)
{
    rebuildTiles(footprint);
    geometryChanged = false;
}

void TofStaffExclusion::rebuildTiles(const std::vector<cv::Point>& footprint)
{
    // Earlier tiles and exclusions are dropped first, so an early return leaves nothing to match
    // rather than the old grid.
    tofZone = footprint;
    tiles.clear();
    excludedTiles.clear();
    tofRect = tofZone.empty() ? cv::Rect() : cv::boundingRect(tofZone);
    std::cout << "TOF Rect: " << tofRect.x << " " << tofRect.y << " " << tofRect.width << " " << tofRect.height
              << std::endl;
    const int n = settings.tofResolution;
    if (n <= 0 || tofRect.width <= 0 || tofRect.height <= 0) {
        warn("TOF tiles: the footprint has no area or the resolution is not positive; no staff is matched");
        return;
    }
    // Tile size is the footprint box divided by the resolution, rounded; e.g. a 240 x 180 box with
    // resolution 8 gives 30 x 23 tiles, since 22.5 rounds up.
    const int tileWidth = static_cast<int>(std::lround(static_cast<float>(tofRect.width) / static_cast<float>(n)));
    const int tileHeight = static_cast<int>(std::lround(static_cast<float>(tofRect.height) / static_cast<float>(n)));
    if (tileWidth <= 0 || tileHeight <= 0) {
        warn("TOF tiles: the resolution leaves tiles without area; no staff is matched");
        return;
    }
    // The size adjusted to whole tiles is only printed. With height 180 and tile height 23 the
    // rest is 19, not under 11, so 184 is printed; the tiles below still start from the box
    // corner.
    const int restWidth = tofRect.width % tileWidth;
    const int restHeight = tofRect.height % tileHeight;
    const int adjustedWidth = restWidth < tileWidth / 2 ? tofRect.width - restWidth : tofRect.width + tileWidth - restWidth;
    const int adjustedHeight =
        restHeight < tileHeight / 2 ? tofRect.height - restHeight : tofRect.height + tileHeight - restHeight;
    std::cout << "Adjusted width height: " << adjustedWidth << " " << adjustedHeight << std::endl;

    // The grid is 8 x 8 in row-major order, index i*8 + j, whatever tofResolution is; another
    // resolution changes only the tile size.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            TofTile tile;
            tile.topLeft = {tofRect.x + j * tileWidth, tofRect.y + i * tileHeight};
            tile.bottomRight = {tile.topLeft.x + tileWidth, tile.topLeft.y + tileHeight};
            tile.centre = {tile.topLeft.x + tileWidth / 2, tile.topLeft.y + tileHeight / 2};
            tiles.push_back(tile);
            std::cout << "Tile [" << i << " " << j << "]: tl-> " << tile.topLeft.x << " " << tile.topLeft.y
                      << " br-> " << tile.bottomRight.x << " " << tile.bottomRight.y << std::endl;
        }
    }
    // A tile is excluded when its centre lies inside or on the exclusion polygon; fewer than two
    // polygon points disable exclusion.
    if (settings.exclusionZone.size() >= 2) {
        std::cout << "Excluded tof tile indices: ";
        for (std::size_t index = 0; index < tiles.size(); ++index) {
            if (cv::pointPolygonTest(settings.exclusionZone, cv::Point2f(tiles[index].centre), false) >= 0) {
                excludedTiles.push_back(static_cast<int>(index));
                std::cout << index << " ";
            }
        }
        std::cout << std::endl;
    }
}

std::optional<TofStaffExclusion::TofFrame> TofStaffExclusion::parseFrame(const nlohmann::json& record) const
{
    // A null or empty record means no new data and is dropped silently; every other shape problem
    // is logged before the record is refused.
    if (record.is_null() || (record.is_object() && record.empty()))
        return std::nullopt;
    const auto refuse = [this](const std::string& why) {
        warn("TOF record refused: " + why);
        return std::nullopt;
    };
    if (!record.is_object())
        return refuse("not an object");
    const auto timestamp = record.find("Timestamp");
    const auto pixels = record.find("DistancePixel");
    if (timestamp == record.end() || !timestamp->is_string())
        return refuse("no \"Timestamp\" text");
    if (pixels == record.end() || !pixels->is_array())
        return refuse("no \"DistancePixel\" list");
    if (pixels->size() != 64)
        return refuse("\"DistancePixel\" holds " + std::to_string(pixels->size()) + " zones, not 64");
    // The whole record is validated before any zone is taken, so a single malformed zone refuses
    // the frame.
    for (const auto& pixel : *pixels) {
        if (!pixel.is_object())
            return refuse("a zone is not an object");
        for (const char* key : {"DistanceValue", "PixelNo", "SignalRate", "Status"}) {
            const auto value = pixel.find(key);
            if (value == pixel.end() || !isInteger(*value))
                return refuse(std::string("a zone has no whole-number \"") + key + "\"");
        }
    }

    TofFrame frame;
    frame.timestamp = timestamp->get<std::string>();
    for (const auto& pixel : *pixels) {
        const auto number = pixel["PixelNo"].get<std::int64_t>();
        // Out-of-range zone numbers are skipped one at a time, unlike the structural checks above,
        // which refuse the whole record.
        if (number < 0 || number > 63) {
            warn("TOF zone number " + std::to_string(number) + " is outside 0..63; the zone is skipped");
            continue;
        }
        const auto signal = pixel["SignalRate"].get<std::int64_t>();
        const auto status = pixel["Status"].get<std::int64_t>();
        // Weak zones and zones with the invalid status are dropped; a frame with no zone left
        // yields nothing.
        if (signal >= settings.minSignalValue && status != statusInvalid)
            frame.pixels.push_back({static_cast<float>(signal), static_cast<int>(number)});
    }
    if (frame.pixels.empty())
        return std::nullopt;
    return frame;
}

std::vector<TofStaffExclusion::TofPixel> TofStaffExclusion::candidates(const std::vector<TofPixel>& pixels)
{
    // Zones missing from the frame count as minus infinity, so they never outshine a neighbour.
    std::array<float, 64> signal;
    signal.fill(-std::numeric_limits<float>::infinity());
    for (const TofPixel& pixel : pixels)
        signal[static_cast<std::size_t>(pixel.pixelNo)] = std::max(signal[static_cast<std::size_t>(pixel.pixelNo)], pixel.signalRate);
    std::vector<TofPixel> result;
    for (const TofPixel& pixel : pixels) {
        const int row = pixel.pixelNo / 8;
        const int column = pixel.pixelNo % 8;
        bool outshone = false;
        for (int dr = -1; dr <= 1 && !outshone; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = row + dr;
                const int c = column + dc;
                if ((dr == 0 && dc == 0) || r < 0 || r > 7 || c < 0 || c > 7)
                    continue;
                // A zone survives only if none of its up to eight neighbours has a strictly higher
                // signal, so equal neighbours both survive; e.g. two adjacent zones at 900 beside
                // one at 500 are both kept.
                if (signal[static_cast<std::size_t>(r * 8 + c)] > pixel.signalRate) {
                    outshone = true;
                    break;
                }
            }
        }
        if (!outshone)
            result.push_back(pixel);
    }
    return result;
}

cv::Point TofStaffExclusion::imageCentre() const
{
    const cv::Mat intrinsic = live.rectifiedIntrinsic ? live.rectifiedIntrinsic() : cv::Mat();
    // Falls back to the footprint box centre when the rectified intrinsic matrix is missing, too
    // small or not double; otherwise its principal point is used, scaled.
    if (intrinsic.rows < 2 || intrinsic.cols < 3 || intrinsic.depth() != CV_64F)
        return {tofRect.x + tofRect.width / 2, tofRect.y + tofRect.height / 2};
    const int x = static_cast<int>(intrinsic.at<double>(0, 2));
    const int y = static_cast<int>(intrinsic.at<double>(1, 2));
    return {static_cast<int>(std::lround(static_cast<float>(x) * settings.scale)),
            static_cast<int>(std::lround(static_cast<float>(y) * settings.scale))};
}

void TofStaffExclusion::match(const TofFrame& frame, const TrackingInterface::PeopleList& people)
{
    // Without a full 8 x 8 grid (no footprint or an unusable resolution) frames are discarded
    // unmatched.
    if (tiles.size() != 64)
        return;
    const cv::Point centre = imageCentre();
    const float mounting = live.mountingHeight ? live.mountingHeight() : settings.ceilingHeight;
    const double maxDistance = settings.staffMatchingMaxDistance;

    for (const TofPixel& candidate : candidates(frame.pixels)) {
        const int tile = zoneRemap[static_cast<std::size_t>(candidate.pixelNo)];
        if (std::find(excludedTiles.begin(), excludedTiles.end(), tile) != excludedTiles.end())
            continue;
        const cv::Point tileCentre = tiles[static_cast<std::size_t>(tile)].centre;

        tckCmn::People* best = nullptr;
        double bestDistance = std::numeric_limits<double>::infinity();
        tckCmn::People* deepest = nullptr;
        double deepestInside = -std::numeric_limits<double>::infinity();
        for (const auto& person : people) {
            if (!person || person->path.empty())
                continue;
            const tckCmn::humanPoint& head = person->path.back();
            if (!std::isfinite(head.height) || !(mounting > 0.0F))
                continue;
            // The head is projected onto the floor towards the image centre by the share of
            // mounting height below it; e.g. mounting 3.0 and head 1.8 give 0.4, so a head 100 px
            // right of centre maps 40 px right.
            const double shrink = (static_cast<double>(mounting) - head.height) / mounting;
            const cv::Point floor(centre.x + static_cast<int>(std::lround((head.pixel.x - centre.x) * shrink)),
                                  centre.y + static_cast<int>(std::lround((head.pixel.y - centre.y) * shrink)));
            // People whose floor point is more than 10 px outside the footprint are not considered
            // at all.
            if (cv::pointPolygonTest(tofZone, cv::Point2f(floor), true) < -outsideTolerance)
                continue;
            const cv::Rect body = head.headRect | head.bodyRect;
            if (body.area() > 0) {
                const std::vector<cv::Point> corners{body.tl(), {body.x + body.width, body.y}, body.br(),
                                                     {body.x, body.y + body.height}};
                // Signed distance of the tile centre to the head-and-body box, positive inside and
                // negative outside; the deepest person within maxDistance is the fallback.
                const double inside = cv::pointPolygonTest(corners, cv::Point2f(tileCentre), true);
                if (inside >= -maxDistance && inside > deepestInside) {
                    deepestInside = inside;
                    deepest = person.get();
                }
            }
            const double distance = cv::norm(tileCentre - floor);
            // The nearest floor point within maxDistance, and under 1000 px, takes precedence over
            // the box test.
            if (distance <= maxDistance && distance < 1000.0 && distance < bestDistance) {
                bestDistance = distance;
                best = person.get();
            }
        }
        // Each candidate zone credits at most one person, under that person's lock; hits add up
        // across frames and are not reset here.
        tckCmn::People* credited = best != nullptr ? best : deepest;
        if (credited != nullptr) {
            std::lock_guard<std::mutex> guard(*credited->personMutex);
            ++credited->tofStaffHits;
        }
    }

    for (const auto& person : people) {
        // Only 3D people can be promoted; other person types still collect hits.
        auto* person3d = dynamic_cast<tckPpl::People3d*>(person.get());
        if (person3d == nullptr)
            continue;
        std::lock_guard<std::mutex> guard(*person3d->personMutex);
        // Promotion happens once: a person already of type 2 is not changed again.
        if (person3d->tofStaffHits >= settings.staffTofThreshold && person3d->PeopleTypeID != 2) {
            person3d->color = {0, 0, 0};
            person3d->PeopleTypeID = 2;
            person3d->setCombineObjectTypeIDDigit(1, 2);
        }
    }
}

void TofStaffExclusion::process(const TrackingInterface::PeopleList& people, const cv::Mat&,
                                const cv::Mat& cameraMatrix, float, const cv::Mat& distortion,
                                const cv::Mat& rectRotation, const cv::Mat& rectCameraMatrix)
{
    // A disabled setting skips everything, including sensor reads and the pending geometry
    // rebuild.
    if (live.enabled && !live.enabled())
        return;
    if (geometryChanged) {
        rebuildGeometry(cameraMatrix, distortion, rectRotation, rectCameraMatrix);
        geometryChanged = false;
    }

    nlohmann::json record = controller ? controller->getFrameData() : nlohmann::json();
    // Up to five more reads while the record is null or empty; a record that never fills leaves
    // nothing to queue on this call.
    for (int retry = 0; retry < 5 && controller && (record.is_null() || record.empty()); ++retry)
        record = controller->getFrameData();
    if (auto frame = parseFrame(record)) {
        // Without a delay no frame is ever matched: nothing is queued.
        if (settings.delayFrameMappingCycle > 0)
            frameQueue.push_back(std::move(*frame));
    }
    if (Debug::getInstance().isEnabled())
        cDebug << "Received TOF sensor data: " << record.dump() << std::endl;

    // Ages rise by one per call, including the frame just pushed.
    for (TofFrame& queued : frameQueue)
        ++queued.age;
    // Frames leave the front once their age reaches the delay, and only one exactly at the delay
    // is matched; e.g. with delay 3 a frame pushed on call n is matched on call n+2, and older
    // ones are dropped unmatched.
    while (!frameQueue.empty() && frameQueue.front().age >= settings.delayFrameMappingCycle) {
        if (frameQueue.front().age == settings.delayFrameMappingCycle) {
            currentFrame = frameQueue.front();
            match(currentFrame, people);
            currentFrame = TofFrame();
        }
        frameQueue.pop_front();
    }
}
