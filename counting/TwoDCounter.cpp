/*
 * Counts people crossing the counting lines from one rectified camera image, without depth. Each
 * frame is rectified, and its cropped left part goes to the two-dimensional analyzer. The
 * detections go to the person tracker with an all-zero noise map, and the tracked people go to the
 * line counter with the time the frame was processed. The counter lock guards the rectified image
 * and the detections, which process writes and getView reads.
 */
#include "counting/TwoDCounter.h"

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "tracking/ParamTrackerEnvironment.h"
#include "util/Debug.h"

namespace {

// Builds the tracker environment from four sections of the parameter table together with the
// counting, path log, logger and person table services.
std::shared_ptr<ParamTrackerEnvironment> environmentOf(CountingServices& services)
{
    sqlDatabase::ParamTable& params = services.params;
    return std::make_shared<ParamTrackerEnvironment>(ParamTrackerEnvironment::Sources{
        params.getEnvironment(), params.getTracking(), params.getGreenNoise(), params.getScaledSetting(),
        services.counting, services.pathLog, services.logger, services.personTable});
}

}

// Members are built in their declaration order, so the initialisers read the moved-in
// this->services and this->files instead of the moved-from arguments, and trackerEnvironment
// exists before persons receives it.
twoDCounter::twoDCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                         DataFiles files)
    : Counter(camera), services(std::move(services)), params(this->services.params), files(std::move(files)),
      rectifier(params, camera, this->files.calibration, this->files.fov), analyzer(params, this->files.multiLayer),
      trackerEnvironment(environmentOf(this->services)), persons(trackerEnvironment),
      lineCounter(params.getEnvironment(), params.getTracking(), params.getScaledSetting(), this->services.counting)
{
}

twoDCounter::~twoDCounter() = default;

void twoDCounter::init()
{
    cDebug << "Two-dimensional counter initialisation" << std::endl;
    rectifier.init();
    analyzer.init();
    persons.refreshSetting();
    lineCounter.init();
}

std::vector<std::string> twoDCounter::getSetupProblems() const
{
    const bool in = LineCounter::isUsable(lineCounter.getInSegments());
    const bool out = LineCounter::isUsable(lineCounter.getOutSegments());
    if (!in && !out)
        return {"Neither InLine nor OutLine is a counting line (two distinct points or more); nothing is counted"};
    if (!in || !out)
        return {std::string(in ? "OutLine" : "InLine") +
                " is not a counting line (two distinct points or more); its direction is not counted"};
    return {};
}

void twoDCounter::process(const cv::Mat& frame, const int&, const float&, const bool&, unsigned int)
{
    countTime = std::chrono::system_clock::to_time_t(services.now());
    lineCounter.resetCounting();
    cv::Mat left;
    {
        std::lock_guard<std::mutex> guard(counterLock);
        // A failed or empty rectification ends the frame here, before tracking, so neither the
        // tracker nor the line counter sees it.
        if (!rectifier.process(frame, rectified, nullptr, false) || rectified.empty())
            return;
        // The crop is intersected with the image bounds, so a crop that reaches past the image is
        // cut to fit it.
        left = rectified(rectifier.getCropRect() & cv::Rect(cv::Point(), rectified.size()));
        const auto* found = analyzer.analyzer2d(left);
        // A null result from the analyzer counts as no detections, so the tracker still runs, on
        // an empty list.
        detections = found ? *found : std::vector<tckCmn::humanPoint>();
    }
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    // No noise map in this mode: an empty one of the image's size, which also
    // bounds the people.
    mats->greenNoiseMap = cv::Mat::zeros(left.size(), CV_32FC1);
    persons.mainProcess(detections, mats);
    const PeopleList people = persons.getPeople();
    lineCounter.process(people, countTime);
}

std::vector<cv::Mat> twoDCounter::getView(bool recordingView)
{
    std::lock_guard<std::mutex> guard(counterLock);
    if (rectified.empty())
        return {};
    const cv::Rect whole(cv::Point(), rectified.size());
    std::vector<cv::Mat> views(4);
    // Every view is a deep copy taken under the lock, so the caller holds no pixels of the
    // rectified image that the next frame overwrites.
    views[0] = rectified(rectifier.getCropRect() & whole).clone();
    views[1] = analyzer.getViewImage().empty() ? cv::Mat::zeros(views[0].size(), CV_8UC3)
                                               : analyzer.getViewImage().clone();
    views[2] = rectified(rectifier.getDisplayCropRect() & whole).clone();
    views[3] = rectified.clone();
    // Only views 0 and 2 are converted to RGB for display; the recording view keeps BGR order.
    if (!recordingView) {
        cv::cvtColor(views[0], views[0], cv::COLOR_BGR2RGB);
        cv::cvtColor(views[2], views[2], cv::COLOR_BGR2RGB);
    }
    return views;
}
