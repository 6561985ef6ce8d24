#pragma once

#include <memory>

#include "tracking/People.h"

// The per-person record of the multi-zone queue estimator. The estimator
// sets, every frame, whether the person stands in a queue and in a head zone
// and which zone it belongs to; update() smooths those decisions into two
// hysteresis timers (0..5.1 s), accumulates waiting and serve time once a
// timer has passed the threshold, and asks each of the person's event
// counters whether a queue event starts or ends.
//
// Holds its person by shared pointer, so the record stays valid while the
// estimator keeps the timer. Threads: the analysis worker only.
class QueuePersonTimer {
public:
    static constexpr float timerLimit = 5.1F;
    static constexpr float defaultThreshold = 2.5F;
    static constexpr float exclusionThreshold = 5.0F;

    QueuePersonTimer(std::shared_ptr<tckCmn::People> person, int zoneId, float threshold);

    const std::shared_ptr<tckCmn::People>& getPerson() const { return person; }
    void setZoneId(int id) { zoneId = id; }
    int getZoneId() const { return zoneId; }
    void setInZone(bool in) { inZone = in; }
    void setInHeadZone(bool in) { inHeadZone = in; }
    bool isInZone() const { return inZone; }
    bool isInHeadZone() const { return inHeadZone; }
    float getZoneTimer() const { return zoneTimer; }
    float getHeadTimer() const { return headTimer; }
    float getQueueTime() const { return queueTime; }
    float getServeTime() const { return serveTime; }
    void setThreshold(float value) { threshold = value; }
    float getThreshold() const { return threshold; }
    // Start of every frame: both flags cleared.
    void resetFlags();
    // Once per frame after the flags are set.
    void update(unsigned minPathPoints, float dt);

private:
    std::shared_ptr<tckCmn::People> person;
    int zoneId;
    bool inZone = false;
    bool inHeadZone = false;
    float zoneTimer = 0.0F;
    float headTimer = 0.0F;
    float queueTime = 0.0F;
    float serveTime = 0.0F;
    int lastMissedFrames;
    float threshold;
};
