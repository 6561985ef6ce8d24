/*
 * Counts passages through two rectangles (beams) of the rectified, cropped grey image. process()
 * rectifies the frame under counterLock. processGrey then counts, per beam, the pixels changed
 * since the previous frame, keeps bounded histories of those counts, infers a direction from which
 * beam changed first and debounces the flags, leaving inCount and outCount at 0 or 1 for the
 * frame. init() must run first to load the zones and thresholds.
 */
#include "counting/BeamCounter.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "util/Debug.h"

namespace {

// Appends a value and drops the oldest entries until fewer than `limit`
// remain; the newest always stays.
template <typename T>
void appendBounded(std::deque<T>& list, T value, int limit)
{
    list.push_back(value);
    while (list.size() > 1 && static_cast<long long>(list.size()) >= static_cast<long long>(limit))
        list.pop_front();
}

}

BeamCounter::BeamCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                         DataFiles files)
    : Counter(camera), services(std::move(services)), params(this->services.params), files(std::move(files)),
      rectifier(params, camera, this->files.calibration, this->files.fov)
{
}

void BeamCounter::init()
{
    cDebug << "Beam counter initialisation" << std::endl;
    rectifier.init();
    const auto& beam = params.getBeam();
    beamZoneOne = beam.getBeamZone1();
    beamZoneTwo = beam.getBeamZone2();
    historyOne = beam.getDeltaDequeBeamOne();
    historyTwo = beam.getDeltaDequeBeamTwo();
    deltaOne = beam.getDeltaBeamOneThreshold();
    deltaTwo = beam.getDeltaBeamTwoThreshold();
    shareOne = beam.getPercentageBeamOnePixelThreshold();
    shareTwo = beam.getPercentageBeamTwoPixelThreshold();
}

double BeamCounter::changedPixels(const cv::Mat& beam, cv::Mat& previous, float threshold)
{
    double changed = 0.0;
    // No previous crop, or one of another size, gives 0 changed pixels.
    if (!previous.empty() && previous.size() == beam.size()) {
        for (int y = 0; y < beam.rows; ++y) {
            const unsigned char* now = beam.ptr<unsigned char>(y);
            const unsigned char* before = previous.ptr<unsigned char>(y);
            for (int x = 0; x < beam.cols; ++x)
                if (static_cast<float>(std::abs(int(now[x]) - int(before[x]))) > threshold)
                    changed += 1.0;
        }
    }
    // Cloned because beam is a region of the caller's grey image.
    previous = beam.clone();
    return changed;
}

void BeamCounter::findDirection(double thresholdOne, double thresholdTwo, int& in, int& out) const
{
    // Needs non-empty histories, which holds because processGrey appends first. Example:
    // historyOne 10 gives n 5, and the loop then checks the five oldest entries for an earlier
    // change of one beam matching a current change of the other. historyOne below 2 gives n 0 and
    // no direction.
    const int n = historyOne / 2;
    const std::size_t h1 = beamOneHistory.size();
    const double newestOne = beamOneHistory.back();
    const double newestTwo = beamTwoHistory.back();
    if (static_cast<long long>(h1) < n) {
        if (newestOne > thresholdOne && beamTwoHistory.front() > thresholdTwo)
            in = 1;
        else if (beamOneHistory.front() > thresholdOne && newestTwo > thresholdTwo)
            out = 1;
        return;
    }
    // In is tested before out at each index.
    for (std::size_t m = 0; m < static_cast<std::size_t>(std::max(n, 0)); ++m) {
        // A shorter beam-2 history has no entry m.
        if (newestOne > thresholdOne && m < beamTwoHistory.size() && beamTwoHistory[m] > thresholdTwo) {
            in = 1;
            return;
        }
        if (beamOneHistory[m] > thresholdOne && newestTwo > thresholdTwo) {
            out = 1;
            return;
        }
    }
}

void BeamCounter::debounce(std::deque<int>& flags, int limit)
{
    while (flags.size() > 1 && static_cast<long long>(flags.size()) >= static_cast<long long>(limit))
        flags.pop_front();
    // Any earlier kept nonzero flag clears the newest flag of both lists, so a recent out also
    // blocks a new in. Example: limit 4 keeps three flags, so a count at frame t suppresses frames
    // t+1 and t+2.
    if (std::any_of(flags.begin(), flags.end() - 1, [](int flag) { return flag != 0; })) {
        inFlags.back() = 0;
        outFlags.back() = 0;
    }
}

void BeamCounter::processGrey(const cv::Mat& grey)
{
    inCount = 0;
    outCount = 0;
    // A zone outside the image gives an empty crop, a threshold of 0 and no change, so that beam
    // never breaks.
    const cv::Rect image(cv::Point(), grey.size());
    beamOne = beamZoneOne & image;
    beamTwo = beamZoneTwo & image;
    const cv::Mat one = grey(beamOne);
    const cv::Mat two = grey(beamTwo);

    // Example: share 0.25 of a 40 x 20 zone needs more than 200 changed pixels.
    const double thresholdOne = static_cast<double>(shareOne * static_cast<float>(one.rows) * static_cast<float>(one.cols));
    const double thresholdTwo = static_cast<double>(shareTwo * static_cast<float>(two.rows) * static_cast<float>(two.cols));
    const double changedOne = changedPixels(one, previousBeamOne, deltaOne);
    const double changedTwo = changedPixels(two, previousBeamTwo, deltaTwo);
    brokenOne = changedOne > thresholdOne;
    brokenTwo = changedTwo > thresholdTwo;
    appendBounded(beamOneHistory, changedOne, historyOne);
    appendBounded(beamTwoHistory, changedTwo, historyTwo);

    int in = 0;
    int out = 0;
    findDirection(thresholdOne, thresholdTwo, in, out);
    inFlags.push_back(in);
    outFlags.push_back(out);
    const auto& beam = params.getBeam();
    debounce(inFlags, beam.getCountListSizeLimit());
    debounce(outFlags, beam.getOutListSizeLimit());
    inCount = inFlags.back() == 1 ? 1 : 0;
    outCount = outFlags.back() == 1 ? 1 : 0;
}

void BeamCounter::process(const cv::Mat& frame, const int&, const float&, const bool&, unsigned int)
{
    countTime = std::chrono::system_clock::to_time_t(services.now());
    // Reset first, so a frame that fails rectification reports no passage.
    inCount = 0;
    outCount = 0;
    cv::Mat grey;
    {
        // counterLock guards rectified, which getView also reads under it.
        std::lock_guard<std::mutex> guard(counterLock);
        if (!rectifier.process(frame, rectified, nullptr, false) || rectified.empty())
            return;
        cv::cvtColor(rectified(rectifier.getCropRect() & cv::Rect(cv::Point(), rectified.size())), grey,
                     cv::COLOR_BGR2GRAY);
    }
    processGrey(grey);
}

std::vector<cv::Mat> BeamCounter::getView(bool recordingView)
{
    std::lock_guard<std::mutex> guard(counterLock);
    if (rectified.empty())
        return {};
    const cv::Rect whole(cv::Point(), rectified.size());
    // Views are 0 the counting crop, 1 its grey copy with the beams in red (filled when broken), 2
    // the display crop and 3 the whole rectified frame; only 0 and 2 become RGB outside recording.
    std::vector<cv::Mat> views(4);
    views[0] = rectified(rectifier.getCropRect() & whole).clone();
    cv::Mat grey;
    cv::cvtColor(views[0], grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, views[1], cv::COLOR_GRAY2BGR);
    for (const auto& [rect, broken] : {std::pair{beamOne, brokenOne}, std::pair{beamTwo, brokenTwo}})
        if (rect.area() > 0)
            cv::rectangle(views[1], rect, cv::Scalar(0, 0, 255), broken ? cv::FILLED : 1, cv::LINE_8);
    views[2] = rectified(rectifier.getDisplayCropRect() & whole).clone();
    views[3] = rectified.clone();
    if (!recordingView) {
        cv::cvtColor(views[0], views[0], cv::COLOR_BGR2RGB);
        cv::cvtColor(views[2], views[2], cv::COLOR_BGR2RGB);
    }
    return views;
}
