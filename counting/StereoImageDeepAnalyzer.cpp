/*
 * Keeps a per-pixel real-world point map of the scene (a CV_32FC3 image of floor x, floor y and
 * distance) and runs the frame work that depends on it. `init` configures the in-frame rectifier
 * and the background worker from one set of parameters and loads the saved map. `process` first
 * takes any map the worker has finished, then runs the flagged automatic estimations, serves the
 * facility group's ceiling-height requests, logs detection statistics and, in operating hours,
 * schedules map regeneration or the hourly floor and object analyses through `hourlyDetection`.
 * Every parameter change sets `refreshRequested`, which `takeRefreshRequest` hands out once, and
 * `hourlyDetection` waits while it is set.
 */
#include "counting/StereoImageDeepAnalyzer.h"

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "detection/AnalysisRunLog.h"
#include "detection/DetectionParams.h"
#include "detection/FloorAnalyzer.h"
#include "detection/ObjectAnalyzer.h"
#include "detection/PinkPatch.h"
#include "params/ParamTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/OperateHourTable.h"
#include "tracking/People3d.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/DurableFileWrite.h"
#include "util/ThreeDCalculationCamera.h"
#include "util/Utils.h"

namespace {

// Sentinel written into all three channels of a point that is non-finite or outside the camera
// coverage; `invalidValue` rejects it like NaN or infinity.
constexpr float missing = 10000.0F;
const cv::Size referenceSize(160, 120);
// Values written to the facility progress fields: running while a request is served, then done or
// failed.
constexpr int progressRunning = 1;
constexpr int progressDone = 2;
constexpr int progressFailed = 3;

// Scales every element by 0.5 as doubles, then puts (2,2) back to 1 so a 3x3 intrinsic matrix
// stays homogeneous; e.g. fx 800 and cx 320 become 400 and 160. An empty matrix is returned as it
// is.
cv::Mat halved(const cv::Mat& matrix)
{
    if (matrix.empty())
        return matrix;
    cv::Mat result;
    matrix.convertTo(result, CV_64F, 0.5);
    if (result.rows == 3 && result.cols == 3)
        result.at<double>(2, 2) = 1.0;
    return result;
}

// Two decimals, as stored for ceiling heights; e.g. 3.456 gives "3.46".
std::string fixedTwo(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
    return text;
}

bool invalidValue(float v)
{
    return !std::isfinite(v) || v == missing;
}

// Keeps the trailing slash, so "a/b/realWorld.xml" gives "a/b/". A path without a slash gives an
// empty folder, and the derived files become bare names.
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}

// Takes the four given paths as they are and puts the floor-space and object logs in the
// real-world file's folder.
StereoImageDeepAnalyzer::Files StereoImageDeepAnalyzer::Files::besides(const std::string& realWorld,
                                                                       const std::string& calibration,
                                                                       const std::string& fov,
                                                                       const std::string& pinkPatch)
{
    Files files;
    files.dataFolder = folderOf(realWorld);
    files.realWorld = realWorld;
    files.calibration = calibration;
    files.fov = fov;
    files.pinkPatch = pinkPatch;
    files.floorSpace = files.dataFolder + "floorSpace.txt";
    files.object = files.dataFolder + "object.txt";
    return files;
}

// Members are built in declaration order. `pinkPatch` reads the `files` parameter, which is not
// moved yet. `diagnosis` reads the member `this->files`, which is already built, and its callback
// only raises a refresh request. `camera` is a reference to the caller's shared_ptr, so that
// pointer must outlive this object.
StereoImageDeepAnalyzer::StereoImageDeepAnalyzer(CountingServices services,
                                                 std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files)
    : services(std::move(services)), params(this->services.params),
      pinkPatch(std::make_unique<PinkPatch>(DetectionParams::fromTable(params), files.pinkPatch)),
      files(std::move(files)), diagnosis(params, this->files.dataFolder, [this] { requestRefresh(); }),
      statistics(std::chrono::system_clock::to_time_t(this->services.now())), camera(camera)
{
}

StereoImageDeepAnalyzer::StereoImageDeepAnalyzer(CountingServices services,
                                                 std::shared_ptr<ThreeDCalculation::Camera>& camera)
    : StereoImageDeepAnalyzer(std::move(services), camera, Files())
{
}

StereoImageDeepAnalyzer::~StereoImageDeepAnalyzer() = default;

LogChannel& StereoImageDeepAnalyzer::log()
{
    return services.logger.getStereoImageDeepAnalyzerLog();
}

// Uses the injected clock, so tests control the hour; `localtime_r` fills a local struct instead
// of shared static storage.
std::tm StereoImageDeepAnalyzer::localNow() const
{
    const std::time_t now = std::chrono::system_clock::to_time_t(services.now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Read-and-clear, so each request is reported to the frame analyzer exactly once.
bool StereoImageDeepAnalyzer::takeRefreshRequest()
{
    const bool requested = refreshRequested;
    refreshRequested = false;
    return requested;
}

// One Settings value feeds both the in-frame rectifier and the worker, so maps made on the spot
// and in the background use the same calibration and matcher. Only the plain intrinsics are
// halved; the scaled rectification matrices are passed as stored.
void StereoImageDeepAnalyzer::configureRectifiers()
{
    const auto& calibration = params.getCalibration();
    const auto& bm = params.getBlockMatching();
    const auto& environment = params.getEnvironment();
    RealWorldPointWorker::Settings settings;
    settings.calibration = {calibration.getQ(),
                            halved(calibration.getLeftIntrinsic()),
                            calibration.getLeftDistortion(),
                            calibration.getScaledLeftRrect(),
                            calibration.getScaledLeftIntrinsicRect(),
                            halved(calibration.getRightIntrinsic()),
                            calibration.getRightDistortion(),
                            calibration.getScaledRightRrect(),
                            calibration.getScaledRightIntrinsicRect()};
    settings.matcher = {bm.getSGBMMode(),       bm.getSGBMSADWindow(),     bm.getDisp12MaxDiff(),
                        bm.getMinDisparity(),   bm.getDisparity(),         bm.getSpeckleRange(),
                        bm.getSpeckleWindowSize(), bm.getUniquenessRatio(), bm.getPreFilterCap(),
                        bm.getTextureThreshold()};
    settings.filter = {bm.getWLSFilterEnable(), static_cast<float>(bm.getWLSLambda()),
                       static_cast<float>(bm.getWLSSigmaColor())};
    settings.blur = {environment.getEnableLiveGaussian(), environment.getLiveGaussianValue()};
    settings.referenceSize = referenceSize;
    settings.correctQ = bm.getQPrincipalPointCorrection();
    settings.rowShift = params.getCamera().getOffShiftY();
    rectifier.setParameters(settings.calibration, settings.matcher, settings.filter, settings.blur,
                            settings.referenceSize, settings.correctQ, settings.rowShift);
    worker.configure(settings);
}

// Safe to call again after every refresh. Changed image counting lines reset `floorLinesTried` so
// that `hourlyDetection` may try the floor lines once more. A missing or unreadable map leaves
// `mapLoaded` false, which makes `hourlyDetection` regenerate it once enough frames have passed.
void StereoImageDeepAnalyzer::init()
{
    configureRectifiers();
    pinkPatch->init();
    const auto& scaled = params.getScaledSetting();
    // Compared before the members are overwritten; otherwise the change could not be seen.
    if (scaled.getInLine() != inLine || scaled.getOutLine() != outLine)
        floorLinesTried = false;
    inLine = scaled.getInLine();
    outLine = scaled.getOutLine();

    mapLoaded = false;
    const std::string path = devicePath(files.realWorld);
    if (fileExists(path)) {
        try {
            cv::FileStorage storage(path, cv::FileStorage::READ);
            cv::Mat loaded;
            storage["realWorldPoint"] >> loaded;
            // Anything but a non-empty 3-channel float image would break the per-pixel `cv::Vec3f`
            // access in `postProcessRealWorldPoint` and `setupThreeDCountingLine`.
            if (loaded.empty() || loaded.type() != CV_32FC3)
                throw std::runtime_error("node realWorldPoint is missing or not a 3-channel float image");
            realWorldPoint = loaded;
            mapLoaded = true;
        } catch (const std::exception& error) {
            // A corrupt map is not used: the hourly step makes a new one.
            cDebug << "Real World Point Set Failed " << error.what() << std::endl;
            log().warning(std::string("Real world point map not usable, it is made anew: ") + error.what());
        }
    }
    // Set even when the map failed to load; `generateRealWorldPoint` only needs the rectifier to
    // be configured.
    initDone = true;
    log().debug("StereoImageDeepAnalyzer ready.");
}

// Bounding box of the floor polygon, or an empty rectangle when no polygon is set.
cv::Rect StereoImageDeepAnalyzer::floorBox() const
{
    const auto& polygon = params.getEnvironment().getFloorSpace();
    return polygon.empty() ? cv::Rect() : cv::boundingRect(polygon);
}

// A setting of 0 or below becomes 1.
int StereoImageDeepAnalyzer::outputScale() const
{
    return std::max(1, params.getFacility().getAnalysisRWPointScale());
}

// Runs synchronously in the caller's thread. It returns an empty Mat before `init` or when the
// rectifier fails, and every caller checks for that.
cv::Mat StereoImageDeepAnalyzer::generateRealWorldPoint(const cv::Mat& frame, cv::Rect region)
{
    if (!initDone)
        return {};
    cv::Mat pair;
    cv::Mat points;
    if (!rectifier.process(frame, pair, &points, region, outputScale()))
        return {};
    return points;
}

// An empty image returns at once, so `realWorldPoint` keeps the previous map. Otherwise the
// filtered image replaces it, as a Mat header that shares its data with the caller's image. With
// save, `mapLoaded` becomes true even when writing the file failed; the map stays in use for this
// run.
void StereoImageDeepAnalyzer::postProcessRealWorldPoint(cv::Mat& image, bool save)
{
    if (image.empty())
        return;
    cv::Rect2f coverage;
    // Coverage is only checked when a camera with both fields of view is present; without one,
    // only invalid values are replaced.
    const bool bounded = camera && camera->fovX > 0.0 && camera->fovY > 0.0;
    if (bounded)
        coverage = camera->generateCameraFullCoverage(
            camera->generateCameraHalfCoverage(params.getEnvironment().getCeilingHeight()));
    // `forEach` may run rows in parallel; each call writes only its own pixel.
    image.forEach<cv::Vec3f>([&](cv::Vec3f& p, const int*) {
        const bool outside = bounded && (p[0] < coverage.x || p[0] > coverage.x + coverage.width ||
                                         p[1] < coverage.y || p[1] > coverage.y + coverage.height);
        if (outside || invalidValue(p[0]) || invalidValue(p[1]) || invalidValue(p[2]))
            p = cv::Vec3f(missing, missing, missing);
    });
    if (save) {
        const std::string path = devicePath(files.realWorld);
        const std::string problem =
            writeFileStorageDurably(path, [&](cv::FileStorage& storage) { storage << "realWorldPoint" << image; });
        if (!problem.empty())
            log().error("Real world point map not written: " + problem);
        // Both lines need at least two points before floor lines are derived.
        if (inLine.size() >= 2 && outLine.size() > 1)
            setupThreeDCountingLine(image);
        mapLoaded = true;
    }
    realWorldPoint = image;
}

// Maps each image-line point into the map and reads its floor x and y. Scale example: working size
// 160x120 and map 320x240 give fx = fy = 2, so point (50,30) reads map pixel (100,60). A missing
// value falls back to `meanMatrixWindow` around that pixel. One point without depth drops its
// whole line, but the other line is still stored.
void StereoImageDeepAnalyzer::setupThreeDCountingLine(const cv::Mat& image)
{
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    const cv::Size working = params.getScaledSetting().getSize();
    // The lines are drawn on the working image; the map may be finer.
    const double fx = working.width > 0 ? static_cast<double>(image.cols) / working.width : 1.0;
    const double fy = working.height > 0 ? static_cast<double>(image.rows) / working.height : 1.0;
    auto floorLine = [&](const std::vector<cv::Point>& line, const char* name, std::vector<cv::Point2f>& out) {
        for (const auto& p : line) {
            // Clamping keeps points on the image border inside the map after rounding.
            const cv::Point at(std::clamp(static_cast<int>(std::lround(p.x * fx)), 0, image.cols - 1),
                               std::clamp(static_cast<int>(std::lround(p.y * fy)), 0, image.rows - 1));
            float x = planes[0].at<float>(at);
            float y = planes[1].at<float>(at);
            if (x == missing || y == missing) {
                x = meanMatrixWindow(at, 1, planes[0]);
                y = meanMatrixWindow(at, 1, planes[1]);
            }
            // A fallback of -1 in both coordinates is rejected as well.
            if (invalidValue(x) || invalidValue(y) || (x == -1.0F && y == -1.0F)) {
                const std::string message = std::string("No valid depth near ") + name + " point (" +
                                            std::to_string(p.x) + ", " + std::to_string(p.y) +
                                            "): its floor line is not stored";
                cDebug << message << std::endl;
                log().warning(message);
                return false;
            }
            out.emplace_back(x, y);
        }
        return true;
    };
    std::vector<cv::Point2f> inFloor;
    std::vector<cv::Point2f> outFloor;
    if (floorLine(inLine, "InLine", inFloor))
        params.set(inFloor, "inLine3D");
    if (floorLine(outLine, "OutLine", outFloor))
        params.set(outFloor, "outLine3D");
    // Requested even if neither line was stored, so the live parameters match what is in the
    // store.
    requestRefresh();
}

// The worker's result is taken first, so `regenerating` and `analysisMapPending` are current
// before this frame schedules anything.
void StereoImageDeepAnalyzer::process(const cv::Mat& frame, const TrackingInterface::PeopleList* persons)
{
    collectWorkerMap();
    auto& environment = params.getEnvironment();
    const bool autoCeiling = environment.getAutoDetectCeilingHeight();
    const bool autoZone = environment.getAutoGenerateTrackingZone();
    if (autoCeiling || autoZone) {
        log().info("Generating real world point");
        // Made within the frame over the floor box; when it fails, the estimations below run on
        // the map already held.
        cv::Mat image = generateRealWorldPoint(frame, floorBox());
        postProcessRealWorldPoint(image, true);
        if (autoCeiling) {
            log().info("Auto Ceiling Height Detection Called");
            diagnosis.autoGenerateCeilingHeight(realWorldPoint);
            // Clearing the flag makes each automatic estimation run once per request.
            params.set(0, "autoDetectCeilingHeight");
            requestRefresh();
        }
        if (autoZone) {
            log().info("Auto Tracking Zone Generation Called");
            diagnosis.autoGenerateTrackingZone(realWorldPoint);
            params.set(0, "autoGenerateTrackingZone");
            requestRefresh();
        }
    }
    processCeilingHeightRequests(frame, persons);
    statistics.logHumanDetection(std::chrono::system_clock::to_time_t(services.now()), services.humanDetectLog);
    if (services.operateHours.isOperating() != 0)
        hourlyDetection(frame);
    // Called after this frame's counts have been logged.
    statistics.clearFrame();
}

// The negated test also rejects NaN. An accepted value is stored as two-decimal text under both
// the result name and "CeilingHeight", then a refresh is requested.
bool StereoImageDeepAnalyzer::storeCeilingHeight(float value, const char* resultName, float lowest, float highest)
{
    if (!(value >= lowest && value <= highest))
        return false;
    const std::string text = fixedTwo(value);
    sqlDatabase::ParamTableElement::BasicParam::set<std::string>(text, resultName);
    sqlDatabase::ParamTableElement::BasicParam::set<std::string>(text, "CeilingHeight");
    params.setChanged(true);
    requestRefresh();
    return true;
}

// Each web request flag is taken with `exchange(false)`, so it is served once. A flag set again
// while serving is taken on the next frame. The blocks run in order, so a stop raised by the point
// limit is handled in the same call.
void StereoImageDeepAnalyzer::processCeilingHeightRequests(const cv::Mat& frame,
                                                           const TrackingInterface::PeopleList* persons)
{
    auto& facility = params.getFacility();
    if (facility.getCeilingHeightEstimationRequest().exchange(false)) {
        log().info("Performing ceiling height estimation");
        facility.getCeilingHeightEstimationProgress() = progressRunning;
        cv::Rect zone;
        const auto& polygon = params.getEnvironment().getCeilingHeightCalibrationZone();
        if (!polygon.empty())
            zone = cv::boundingRect(polygon);
        cv::Mat image = generateRealWorldPoint(frame, zone);
        postProcessRealWorldPoint(image, true);
        // -1 when no map could be made; this lies outside the accepted range and so reports
        // failure.
        const float estimated = image.empty() ? -1.0F : diagnosis.autoGenerateCeilingHeight(image);
        facility.getEstimatedCeilingHeight() = estimated;
        facility.setRealWorldPath(devicePath(files.realWorld));
        // An estimate outside the setting's range is no ceiling height.
        if (storeCeilingHeight(estimated, "detectedCeilingHeight", 2.0F, 35.0F)) {
            facility.getCeilingHeightEstimationProgress() = progressDone;
            log().info("Ceiling height estimation completed");
        } else {
            facility.getCeilingHeightEstimationProgress() = progressFailed;
            log().warning("Ceiling height estimation failed: no floor found in the calibration zone");
        }
    }

    if (facility.getWalkTestRequest().exchange(false)) {
        facility.getWalkTestPointCount() = 0;
        log().info("Performing ceiling height calibration walk test");
        facility.getWalkTestProgress() = progressRunning;
        walkTestPoints.clear();
    }

    // Points are collected on every frame while the walk test runs and the counter supplies
    // people.
    if (facility.getWalkTestProgress() == progressRunning && persons != nullptr) {
        const auto& zone = params.getScaledSetting().getCeilingHeightCalibrationZone();
        // Needs a polygon of three or more points, and a point counts only when strictly inside
        // it; points on the edge are left out.
        auto inside = [&zone](const tckCmn::humanPoint& point) {
            return zone.size() > 2 && cv::pointPolygonTest(zone, cv::Point2f(point.pixel), false) > 0;
        };
        bool added = false;
        for (const auto& entry : *persons) {
            auto* person = dynamic_cast<tckPpl::People3d*>(entry.get());
            if (person == nullptr || person->getCombineObjectTypeIDDigit(0) == 0)
                continue;
            auto& path = person->getPath();
            int insideCount = 0;
            for (const auto& point : path)
                insideCount += inside(point) ? 1 : 0;
            // Only people with at least five path points inside the zone contribute.
            if (insideCount <= 4)
                continue;
            // The `collected` mark keeps a path point from being added again on later frames.
            for (auto& point : path)
                if (!point.collected && inside(point)) {
                    walkTestPoints.push_back(point);
                    point.collected = true;
                    added = true;
                }
        }
        if (added)
            facility.getWalkTestPointCount() = static_cast<int>(walkTestPoints.size());
        // Beyond 2000 points a stop is raised, and the stop block below ends the test in this same
        // call.
        if (walkTestPoints.size() > walkTestPointLimit)
            facility.setWalkTestStopRequest(true);
        cDebug << "Number of points: " << walkTestPoints.size() << std::endl;
    }

    if (facility.getWalkTestStopRequest().exchange(false)) {
        log().info("Stopped ceiling height calibration walk test. Number of points recorded: " +
                   std::to_string(walkTestPoints.size()));
        facility.getWalkTestProgress() = progressDone;
        params.getDisplayControl().setShowCeilingHeightCalibrationZone(false);
    }

    if (facility.getCeilingHeightCalibrationRequest().exchange(false)) {
        log().info("Started ceiling height calibration walk test");
        facility.getCeilingHeightCalibrationProgress() = progressRunning;
        if (walkTestPoints.empty()) {
            // Without head points the mean height would be 0 and the ceiling
            // would become the human height plus the old ceiling.
            facility.getCeilingHeightCalibrationProgress() = progressFailed;
            log().warning("Ceiling height calibration refused: no walk-test points collected");
            return;
        }
        // Running mean: mean = ((k-1)·mean + h)/k. Heights 1.6 and 1.8 give 1.6, then 1.7.
        float mean = 0.0F;
        float k = 0.0F;
        for (const auto& point : walkTestPoints) {
            k += 1.0F;
            mean = ((k - 1.0F) * mean + point.height) / k;
        }
        // The known walker height minus the measured mean, added to the current ceiling; e.g. 1.75
        // − 1.65 + 3.0 = 3.10, which must then lie from 2 to 20.
        const float calibrated =
            (facility.getCalibrationHumanHeight().load() - mean) + params.getEnvironment().getCeilingHeight();
        facility.getCalibratedCeilingHeight() = calibrated;
        if (storeCeilingHeight(calibrated, "actualCeilingHeight", 2.0F, 20.0F)) {
            facility.getCeilingHeightCalibrationProgress() = progressDone;
            char value[32];
            std::snprintf(value, sizeof(value), "%f", static_cast<double>(calibrated));
            log().info(std::string("Ceiling height calibration completed. Calibrated ceiling height : ") + value);
        } else {
            facility.getCeilingHeightCalibrationProgress() = progressFailed;
            log().warning("Ceiling height calibration failed: " + fixedTwo(calibrated) +
                          " m is outside the ceiling height range");
        }
    }
}

// Once `doneHour` is cached, the file is not read again; the cached hour is compared with the
// current one, e.g. 14 gives true at 14:xx and false from 15:00. Any read problem or malformed
// last entry returns false, so the analyzer is started. The log is cut only on that first read.
bool StereoImageDeepAnalyzer::checkDetectionDone(const std::string& path, int& doneHour)
{
    const int hour = localNow().tm_hour;
    if (doneHour != -1)
        return doneHour == hour;
    std::string problem;
    nlohmann::json runs = AnalysisRunLog::read(devicePath(path), problem);
    if (!problem.empty()) {
        cDebug << problem << std::endl;
        return false;
    }
    if (runs.empty())
        return false;
    const auto& last = runs.back();
    if (!last.is_object() || !last.contains("Time") || !last["Time"].is_number_integer())
        return false;
    doneHour = last["Time"].get<int>();
    if (AnalysisRunLog::trim(runs, logEntriesAbove, logEntriesKept)) {
        const std::string written = AnalysisRunLog::write(devicePath(path), runs);
        if (!written.empty())
            cDebug << "Analysis log not cut: " << written << std::endl;
    }
    return doneHour == hour;
}

// An analyzer is created only when its detection is enabled, none exists yet, and its log shows no
// run this hour. Each one is given the current hour and borrows `pinkPatch`, which this object
// owns.
void StereoImageDeepAnalyzer::startAnalyzers()
{
    const int hour = localNow().tm_hour;
    const auto& environment = params.getEnvironment();
    if (environment.getFloorDetection() && !floorAnalyzer && !checkDetectionDone(files.floorSpace, floorDoneHour)) {
        floorAnalyzer = std::make_unique<FloorAnalyzer>(DetectionParams::fromTable(params), pinkPatch.get(),
                                                        devicePath(files.floorSpace), hour);
        floorAnalyzer->init();
    }
    if (environment.getObjectDetection() && !objectAnalyzer &&
        !checkDetectionDone(files.object, objectDoneHour)) {
        objectAnalyzer = std::make_unique<ObjectAnalyzer>(DetectionParams::fromTable(params), pinkPatch.get(),
                                                          devicePath(files.object), hour);
        objectAnalyzer->init();
    }
}

// Counts operating frames and does nothing while a refresh is pending. After more than 100 frames
// it asks the worker for a new map when none is loaded, when recreation is flagged, or once per
// line set when floor lines are missing. Otherwise, with map and floor lines present, it asks for
// an analysis map in the minute slot of a due analyzer. Every scheduling frame returns without
// further work.
void StereoImageDeepAnalyzer::hourlyDetection(const cv::Mat& frame)
{
    ++operatingFrames;
    // The parameters this step decides on are stale until the pending refresh.
    if (refreshRequested)
        return;
    const bool enoughFrames = operatingFrames > static_cast<unsigned long>(framesBeforeAnalysis);
    const auto& environment = params.getEnvironment();
    const bool recreate = params.getCamera().getRecreateRealWorldPoint();
    const bool linesDrawn = !environment.getInLine().empty() && !environment.getOutLine().empty();
    const bool floorLinesMissing = (environment.getInLine3D().empty() && !environment.getInLine().empty()) ||
                                   (environment.getOutLine3D().empty() && !environment.getOutLine().empty());
    // Floor lines that cannot be set up (no depth below a line point) do not
    // make a new map on every frame: one try per set of drawn lines.
    const bool retryLines = linesDrawn && floorLinesMissing && !floorLinesTried;
    const bool regenerate = enoughFrames && (!mapLoaded || recreate || retryLines);
    // The worker takes one job at a time here. A refused request leaves the state untouched, so it
    // is tried again on the next frame.
    if (regenerate && !regenerating && !analysisMapPending) {
        if (worker.request(frame, floorBox(), outputScale(), RealWorldPointWorker::Purpose::regeneration)) {
            log().info("Recreating real world point");
            regenerating = true;
            // Marked only when the worker accepted the job, so a refused retry is not lost.
            floorLinesTried = floorLinesTried || retryLines;
        }
        return;
    }
    if (!linesDrawn || !mapLoaded || !enoughFrames || regenerating || floorLinesMissing)
        return;
    if (environment.getInLine3D().empty() || environment.getOutLine3D().empty())
        return;
    startAnalyzers();
    // Minute 37 gives slot 7; an analyzer is due when its pass index equals the slot.
    const int minuteSlot = localNow().tm_min % 10;
    const bool floorDue = floorAnalyzer && environment.getFloorDetection() && floorAnalyzer->getPassIndex() == minuteSlot;
    const bool objectDue =
        objectAnalyzer && environment.getObjectDetection() && objectAnalyzer->getPassIndex() == minuteSlot;
    if (floorDue)
        log().info("Running floor space analyzer");
    if (objectDue)
        log().info("Running object analyzer");
    // One map serves both analyzers. The flags remember who asked, because the map arrives on a
    // later frame, when the minute may have changed.
    if ((floorDue || objectDue) && !analysisMapPending &&
        worker.request(frame, floorBox(), outputScale(), RealWorldPointWorker::Purpose::floorAnalysis)) {
        analysisMapPending = true;
        floorWantsMap = floorDue;
        objectWantsMap = objectDue;
    }
}

// Nearest-neighbour resizing copies pixels and never blends them, so sentinel values are not
// averaged into real coordinates. An analyzer that returns false has finished: its entry's hour
// becomes the done hour and it is dropped, so `startAnalyzers` does not create it again until the
// hour changes. Each analyzer gets its own clone of the image.
void StereoImageDeepAnalyzer::runAnalyzers(cv::Mat image, bool floorWanted, bool objectWanted)
{
    if (image.empty())
        return;
    const cv::Size working = params.getScaledSetting().getSize();
    if (image.size() != working)
        cv::resize(image, image, working, 0, 0, cv::INTER_NEAREST);
    pinkPatch->postProcessDepthMap(image, 0.0F);
    postProcessRealWorldPoint(image, false);
    if (floorWanted && floorAnalyzer && !floorAnalyzer->gatherFloorSpace(image.clone())) {
        floorDoneHour = floorAnalyzer->getEntry()["Time"].get<int>();
        floorAnalyzer.reset();
    }
    if (objectWanted && objectAnalyzer && !objectAnalyzer->gatherThreeDObjects(image.clone())) {
        objectDoneHour = objectAnalyzer->getEntry()["Time"].get<int>();
        objectAnalyzer.reset();
    }
}

// A regeneration result clears `regenerating` even when empty, so `hourlyDetection` can ask again.
// A good result is saved, the floor lines are derived, and the recreate flag is cleared. Any other
// result is an analysis map.
void StereoImageDeepAnalyzer::collectWorkerMap()
{
    cv::Mat image;
    RealWorldPointWorker::Purpose purpose;
    if (!worker.take(image, purpose))
        return;
    if (purpose == RealWorldPointWorker::Purpose::regeneration) {
        regenerating = false;
        if (image.empty()) {
            log().warning("Real world point map could not be made from this frame");
            return;
        }
        postProcessRealWorldPoint(image, true);
        params.set(0, "recreateRealWorldPoint");
        requestRefresh();
        return;
    }
    analysisMapPending = false;
    runAnalyzers(image, floorWantsMap, objectWantsMap);
}

// Forwarded to the statistics object that `process` logs and then calls `clearFrame` on each
// frame.
void StereoImageDeepAnalyzer::countDetections(const std::vector<tckCmn::humanPoint>& detections)
{
    statistics.countDetections(detections);
}

void StereoImageDeepAnalyzer::countTrackedPeople(const TrackingInterface::PeopleList& persons)
{
    statistics.countTrackedPeople(persons);
}
