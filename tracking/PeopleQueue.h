#pragma once

#include <ctime>
#include <limits>
#include <memory>

#include "tracking/PeopleAreaCounting.h"
#include "tracking/QueueHeadCount.h"

namespace tckPpl {

// The person record of the queue tracker. The queue counter decides every
// frame (after the tracker's step) whether the person is in the queue, how
// far it is from the queue and whether it stands at the queue head; this
// record turns those decisions into stable timings: two hysteresis timers
// (queue and head presence, each 0..5 s), the waiting and serving times and
// the whole-second stamps of joining and leaving the queue and the head.
//
// Serving time is shared between the persons at the head at the same time;
// the number of those is the QueueHeadCount shared with the tracker.
//
// Threads: the analysis worker only (the tracker's step and the queue
// counter's calls alternate within a frame).
class PeopleQueue : public PeopleAreaCounting {
public:
    static constexpr float timerLimit = 5.0F;
    // queueTimer above this: the person is waiting.
    static constexpr float waitingTimer = 2.5F;
    // headTimer above this: the person is at the head.
    static constexpr float servingTimer = 1.0F;
    // Closer than these to the queue, a timer runs down instead of resetting.
    static constexpr float queueNeighbourhood = 2.0F;
    static constexpr float headNeighbourhood = 1.2F;

    // objectId is the person's id; headCount is the tracker's count of
    // persons at the head (a count of its own when null).
    PeopleQueue(const tckCmn::humanPoint& first, unsigned short id,
                std::shared_ptr<QueueHeadCount> headCount = nullptr);
    ~PeopleQueue() override;

    std::shared_ptr<PeopleAreaCounting> clone() const override;

    void resetInQueue();
    void setInQueue(bool in) { inQueue = in; }
    void setDistanceToQueue(float distance, bool current);
    void setInQueueHead(bool atHead);
    void leaveFromQueueHead();
    std::time_t getLastAsQueueHeadTime();
    std::time_t getInQueueTime() const { return inQueueTime; }
    std::time_t getLeaveQueueTime() const { return leaveQueueTime; }
    std::time_t getInQueueHeadTime() const { return inQueueHeadTime; }
    std::time_t getLeaveQueueHeadTime() const { return leaveQueueHeadTime; }
    unsigned short getTotalQueueHead() const { return headCount->get(); }

    // One frame: the timings, then the move.
    void moveWithQueueCounting(const float& dt, const tckCmn::humanPoint* detection, int minQueueHead);

    bool inQueueHead = false;
    float headTimer = 0.0F;
    float serveTime = 0.0F;
    float minDistanceToQueue = std::numeric_limits<float>::max();
    float distanceToQueue = std::numeric_limits<float>::max();
    float queueTimer = 0.0F;
    float queueTime = 0.0F;
    std::time_t lastAsQueueHeadTime = 0;
    std::time_t inQueueTime = 0;
    std::time_t leaveQueueTime = 0;
    std::time_t inQueueHeadTime = 0;
    std::time_t leaveQueueHeadTime = 0;
    bool inQueue = false;
    int objectId = 0;
    bool queueRecordSaved = false;
    // Set once the queue counter has put the person's path in its live document.
    bool pathLogged = false;

protected:
    // A copy does not count at the head a second time.
    PeopleQueue(const PeopleQueue& other) = default;

private:
    void queueTimerDown(float dt, std::time_t now);
    void headTimerDown(float dt, std::time_t now);

    std::shared_ptr<QueueHeadCount> headCount;
};

}
