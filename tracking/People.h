#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "tracking/HumanPoint.h"

class MultiClassEventCounterInterface;
class EventTriggerClassInterface;

namespace tckCmn {

// One tracked person. Trackers create it from a first detected point and hold
// it by shared pointer, so a job queued on another thread (staff-tag
// classification) keeps the record alive after the tracker has let go.
//
// Threads: the analysis worker reads and writes every field without a lock.
// The staff-tag worker takes `personMutex` while it reads the staff record and
// writes `color`, the type identifiers and `staffExclusion`; the tracker takes
// it while it writes a finished person's events.
class People {
public:
    using Crossing = int;

    // Evidence of the staff-tag classifier (defined in PeopleStaffExclusion.h).
    class StaffExclusion;

    // One region counter's event for this person.
    struct CountingEvent {
        std::shared_ptr<MultiClassEventCounterInterface> counter;
        // Shared so that a copied person (the area-family trackers) keeps the same trigger.
        std::shared_ptr<EventTriggerClassInterface> trigger;
        // Line state of the counter: 0 none, 7 crossed forward, 9 crossed backward.
        Crossing crossing = 0;
        // Parity of the zone-boundary crossings (set every step without a zone).
        bool inZone = false;
        // Set by a counter when the event is to be written as a staff event.
        bool saveAsStaff = false;
        bool inUTurnZone = false;
        std::int64_t dwellNanoseconds = 0;
        std::int64_t enterClock = 0;
    };

    // One line-crossing record of the line counters.
    struct CrossingInfo {
        int line = 0;
        Crossing state = 0;
    };

    // Every point a person was seen at (or held at), oldest first. A deque:
    // past the cap the point after the first goes every frame, which must
    // not shift the whole path.
    using Path = std::deque<humanPoint>;

    static constexpr std::size_t maximumTraceSize = 10;
    static constexpr std::size_t maximumTraceMeasuredSize = 1000;

    explicit People(const humanPoint& first);
    virtual ~People();
    People& operator=(const People&) = delete;

    bool isDelectable() const { return deletable; }
    Path& getPath() { return path; }
    const Path& getPath() const { return path; }
    humanPoint& getLastPathPoint() { return path.back(); }
    const humanPoint& getLastPathPoint() const { return path.back(); }

    // Squared floor distance (m²) between the newest path points; -1 for null.
    float currentDistance3dWithAnotherPeople(const People* other) const;
    // The classifier has decided: drop the staff record.
    void doneStaffExclude();
    // Adds dt inside (or on the edge of) the polygon, subtracts it outside; 0..400 s.
    void updateStayTime(const std::vector<cv::Point>& polygon, float dt, const humanPoint* point);

    // Human percentage of the person's classified points; 0 for a record without scores.
    virtual float getPercentageOfHumanCounter() { return 0.0F; }

    // Appends to the path; past the cap the second point goes, the first stays for life.
    void appendToPath(const humanPoint& point);

    std::shared_ptr<std::mutex> personMutex;
    std::array<unsigned char, 3> color{0, 0, 0};
    Crossing inLineState = 0;
    Crossing outLineState = 0;
    bool inZoneParity = false;
    bool outZoneParity = false;
    Crossing areaCrossState = 0;
    int areaCountBlock = 0;
    Crossing exclusionState = 0;
    int areaCountState = 0;
    int missedFrames = 0;
    int matchedFrames = 0;
    bool deletable = false;
    bool colorAssigned = false;
    bool missedNow = false;
    int status = 0;
    float trackedTime = 0.0F;
    float missingTime = 0.0F;
    float stayTime = 0.0F;
    std::vector<humanPoint> correctedTrace;
    std::vector<humanPoint> predictedTrace;
    Path path;
    humanPoint nearestPoint;
    float nearestDistance;
    float movedDistance = 0.0F;
    float lastStep = 0.0F;
    bool measuringMove = true;
    cv::KalmanFilter kalman;
    int id = 1;
    int tofStaffHits = 0;
    std::shared_ptr<StaffExclusion> staffExclusion;
    std::vector<CountingEvent> countingEvents;
    std::list<CrossingInfo> crossings;
    // Points appended to the path over the person's life (the cap drops old
    // ones), and how many of them the line counter has stepped through.
    std::size_t pathPointsAdded = 0;
    std::size_t pathPointsCounted = 0;

protected:
    // A person without points (the multiple-hypothesis adapter fills it itself).
    People();
    // Member-wise copy sharing the mutex, staff record and triggers; the filter is copied deeply.
    People(const People& other);

    // Appends to a trace, dropping its oldest point past maximumTraceSize.
    static void appendToTrace(std::vector<humanPoint>& trace, const humanPoint& point);
};

}
