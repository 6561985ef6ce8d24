#pragma once

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/Counter.h"
#include "counting/CountingServices.h"
#include "stereo/Rectifier.h"

// The counter of the virtual-beam mode: two rectangles of the left rectified
// image act as light barriers. Each frame the number of pixels of a beam
// whose grey level changed by more than the beam's threshold since the
// previous frame is kept in a short history; a beam is broken when that
// number exceeds its share of the beam's pixels. Beam 2 broken before beam 1
// is an in, beam 1 before beam 2 an out; at most one of each per frame. A
// count is suppressed while an earlier in (out) flag lies within the last
// `countListSizeLimit` (`outListSizeLimit`) frames, so one passage counts
// once. No depth, detector or tracker: it counts with or without a stereo
// calibration.
//
// The beam rectangles are in working-image pixels and clipped to the left
// image; a beam wholly outside it has no pixels and is never broken. The
// history lengths keep at least one entry, and the flag lists are trimmed to
// their limits whenever a limit is lowered.
//
// Views: the left image (live view), the grey left image with the two beams
// drawn, filled while broken (depth view), the right image and the pair.
//
// Threads: as every counter (init and process on the analysis worker); the
// counter lock guards the images getView reads.
class BeamCounter : public Counter {
public:
    struct DataFiles {
        std::string calibration = Rectifier::calibrationDevicePath;
        std::string fov = Rectifier::fovDevicePath;
    };

    BeamCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files);

    // Configures the rectifier and copies the beam settings.
    void init() override;
    void process(const cv::Mat& frame, const int& fps, const float& dt, const bool& recordingView,
                 unsigned int frameNumber) override;

    int getInCount() override { return inCount; }
    int getOutCount() override { return outCount; }
    int getQueueCount() override { return 0; }
    int getNonQueueCount() override { return 0; }
    int getGroupCount() override { return 0; }
    std::vector<unsigned int> getQueueZoneCounts() override { return {}; }
    std::time_t getCountTime() override { return countTime; }
    std::vector<cv::Mat> getView(bool recordingView) override;
    PeopleList* getPersons() override { return &persons; }
    const Rectifier* findRectifier() const override { return &rectifier; }

    Rectifier& getRectifier() { return rectifier; }
    const std::deque<double>& getBeamOneHistory() const { return beamOneHistory; }
    const std::deque<double>& getBeamTwoHistory() const { return beamTwoHistory; }
    const std::deque<int>& getInFlags() const { return inFlags; }
    const std::deque<int>& getOutFlags() const { return outFlags; }
    // The beams of the last init, clipped to the left image of the last frame.
    const cv::Rect& getBeamOne() const { return beamOne; }
    const cv::Rect& getBeamTwo() const { return beamTwo; }

    // The beam step of one frame on the left grey image: histories, direction,
    // debouncing and the frame's counts. process runs it after rectifying.
    void processGrey(const cv::Mat& grey);

private:
    // Changed pixels of a beam against its previous image (0 without one, or
    // when the beam changed size); the beam becomes the previous image.
    static double changedPixels(const cv::Mat& beam, cv::Mat& previous, float threshold);
    void findDirection(double thresholdOne, double thresholdTwo, int& in, int& out) const;
    // Trims a flag list to its limit and clears the frame's flags when an
    // earlier flag of that list is set.
    void debounce(std::deque<int>& flags, int limit);

    CountingServices services;
    sqlDatabase::ParamTable& params;
    PeopleList persons;
    DataFiles files;
    Rectifier rectifier;

    cv::Mat rectified;
    cv::Mat previousBeamOne;
    cv::Mat previousBeamTwo;
    std::deque<int> inFlags;
    std::deque<int> outFlags;
    std::deque<double> beamOneHistory;
    std::deque<double> beamTwoHistory;

    cv::Rect beamZoneOne;
    cv::Rect beamZoneTwo;
    cv::Rect beamOne;
    cv::Rect beamTwo;
    int historyOne = 10;
    int historyTwo = 10;
    float deltaOne = 10.0F;
    float deltaTwo = 10.0F;
    float shareOne = 0.2F;
    float shareTwo = 0.2F;
    bool brokenOne = false;
    bool brokenTwo = false;

    int inCount = 0;
    int outCount = 0;
    std::time_t countTime = 0;
    std::mutex counterLock;
};
