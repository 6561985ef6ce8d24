#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/HumanPoint.h"
#include "tracking/People.h"

// What a counter holds to track people: it calls process once per frame on
// the analysis worker with the frame's detected points and reads the current
// people back.
class TrackingInterface {
public:
    // The per-frame images a tracker consults, made by the counter for each frame.
    struct TrackMats {
        // The frame's noise map: in line counting the float green-noise mask
        // of the working image, in the area, stay and queue modes an 8-bit mask.
        cv::Mat greenNoiseMap;
    };

    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;

    virtual ~TrackingInterface() = default;

    virtual void init() = 0;
    virtual void process(const float& dt, std::vector<tckCmn::humanPoint>& detections,
                         std::shared_ptr<TrackMats> mats, unsigned short frameNumber) {}
    // The current people, valid until the next process.
    virtual PeopleList& getTrackPeople() = 0;
    // A second people list, or null.
    virtual PeopleList* getSecondTrackPeople() = 0;
    // Wall-clock time of the last handled staff-button press.
    virtual std::time_t getLastButtonPressTime() = 0;
    virtual bool modeChanged() = 0;
};
