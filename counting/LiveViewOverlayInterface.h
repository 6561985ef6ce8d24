#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/GroupNode.h"
#include "counting/MarkerDetectorInterface.h"
#include "tracking/People.h"

// The overlay drawn on the live views, as the frame analyzer drives it: set
// up after every (re)initialisation of the counter, switched into the
// calibration-board display while marker detection runs, and asked once per
// frame whose views are needed to draw the regions, lines, people, panels and
// status texts over the counter's views. The renderer lives with the live
// view (above counting) and is handed to the analyzer by start-up.
//
// Threads: every call comes from the analysis worker (the first init from
// the main thread before frames flow) with the parameter table's read lock
// held by the caller; process runs inside the analyzer's view lock.
class LiveViewOverlayInterface {
public:
    // A person as the queue estimator times it: its zone (0 for none), whether
    // it stands in the zone's head zone, and its waiting and serving seconds
    // (-1 when not timed).
    struct QueuePerson {
        std::shared_ptr<tckCmn::People> person;
        int zoneId = 0;
        bool inHeadZone = false;
        float queueTime = -1.0F;
        float serveTime = -1.0F;
    };

    // What one frame's overlay is drawn from.
    struct Frame {
        // The counter's live image and its third view image.
        cv::Mat image;
        cv::Mat secondImage;
        // Frame period in seconds: runs down the highlight timers.
        float period = 0.0F;
        // The local time as text.
        std::string timeText;
        std::vector<QueuePerson> queuePersons;
        // 0 none, 1 an in crossing, 2 an out crossing, 3 both, within their highlight time.
        int burnColour = 0;
        unsigned short inCount = 0;
        unsigned short outCount = 0;
        // Last staff-exclusion button press (seconds since the epoch); 0 for none.
        std::time_t lastButtonPress = 0;
        unsigned short queueCount = 0;
        std::vector<unsigned int> queueZoneCounts;
        // 1: the images are in RGB order, otherwise BGR.
        int imageColour = 0;
        // The counter's tracked people; null draws nothing past the counting lines.
        const std::vector<std::shared_ptr<tckCmn::People>>* persons = nullptr;
        // Read while the calibration-board display is on; may be null.
        MarkerDetectorInterface* markerDetector = nullptr;
        unsigned short groupCount = 0;
        // The group counter's groups; null without one.
        const std::vector<std::unique_ptr<GroupNode>>* groups = nullptr;
        bool liveviewSmooth = false;
        bool footPointDisplay = false;
        // The frame already drawn, drawn once more (a captured still): its
        // crossings are not counted again and no highlight time runs down.
        bool again = false;
    };

    virtual ~LiveViewOverlayInterface() = default;

    // Re-reads the settings and rebuilds every line and region to draw.
    virtual void init() = 0;
    virtual void setMarkerDetectionMode(bool on) = 0;
    // Draws the frame; the outputs receive copies of the finished images
    // (an empty input leaves its output as it was).
    virtual void process(const Frame& frame, cv::Mat& liveOut, cv::Mat& secondOut) = 0;
};
