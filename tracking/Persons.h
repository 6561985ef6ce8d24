#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/HumanPoint.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "tracking/TrackingInterface.h"

class People2d;

// The two-dimensional tracker: follows the detections in working-image
// pixels as People2d records, matching them by pixel distance with the
// optimal assignment, coasting established people through short gaps and
// dropping people at the border of the zone. Every finished person's path
// goes to the person history (at most `maxHistoryCount` ids; past that the
// `PersonRecording` setting is switched off).
//
// The zone is the floor space, scaled from the configuration grid to the
// working image at each refreshSetting, so people are judged in the pixels
// they are tracked in whatever the working size.
//
// Threads: the analysis worker only.
class Persons {
public:
    using PeopleList = TrackingInterface::PeopleList;

    static constexpr int maximumPeople = 20;
    // A noise-map cell at least this high is noise.
    static constexpr float noiseLevel = 0.5F;

    explicit Persons(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment);
    ~Persons();
    Persons(const Persons&) = delete;
    Persons& operator=(const Persons&) = delete;

    // Takes the settings and scales the zone to the working image.
    void refreshSetting();
    // One frame. The noise map of `mats` is also the image the people must
    // stay inside.
    void mainProcess(std::vector<tckCmn::humanPoint>& detections, std::shared_ptr<TrackingInterface::TrackMats> mats);
    // Drops every person without writing history.
    void reset();

    PeopleList& getPeople() { return people; }
    const std::vector<cv::Point>& getZone() const { return zone; }
    int getHistoryId() const { return historyId; }
    int getFrameCount() const { return frameCount; }

    int maxMissedFrames = 3;
    int minMatchedFrames = 6;
    int maxHistoryCount = 1000;

private:
    void removePerson();
    void personTrackingCostFunction(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& map);
    // A person without a detection this frame: lost, dropped while young, or coasting.
    void unmatched(People2d& person, const cv::Mat& map);
    bool isLost(const People2d& person, const cv::Mat& map) const;
    void addPerson(const tckCmn::humanPoint& detection, const cv::Mat& map);
    void writeHistory(const tckCmn::People& person, tckPpl::PersonHistory::Target target, int id);

    std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment;
    tckPpl::TrackerSettings settings;
    std::vector<cv::Point> zone;
    int historyId = 0;
    int recordingHistoryId = 0;
    int mappingHistoryId = 0;
    PeopleList people;
    int frameCount = 0;
};
