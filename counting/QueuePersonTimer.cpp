/*
 * Smooths the estimator's per-frame zone decisions for one person: the constructor records the
 * person's missed-frame count, resetFlags clears both flags, and update moves the two timers up or
 * down, clamps them to 0..timerLimit, adds serve or queue time once the matching timer has passed
 * the threshold, and then hands the timers to each of the person's event counters.
 */
#include "counting/QueuePersonTimer.h"

#include <algorithm>

#include "tracking/MultiClassEventCounterInterface.h"

QueuePersonTimer::QueuePersonTimer(std::shared_ptr<tckCmn::People> person, int zoneId, float threshold)
    : person(std::move(person)), zoneId(zoneId), lastMissedFrames(this->person ? this->person->missedFrames : 0),
      threshold(threshold)
{
}

void QueuePersonTimer::resetFlags()
{
    inZone = false;
    inHeadZone = false;
}

void QueuePersonTimer::update(unsigned minPathPoints, float dt)
{
    if (!person)
        return;
    // A frame counts as missed only when the count was already nonzero and has grown since the
    // last update; in that frame a timer can only fall, so a person the tracker lost gains no
    // time.
    const bool missed = lastMissedFrames != 0 && lastMissedFrames < person->missedFrames;
    if (!missed) {
        zoneTimer += inZone ? dt : -dt;
        headTimer += inHeadZone ? dt : -dt;
    } else {
        if (!inZone)
            zoneTimer -= dt;
        if (!inHeadZone)
            headTimer -= dt;
    }
    if (zoneId != 0 && inZone) {
        if (inHeadZone) {
            if (headTimer > threshold)
                serveTime += dt;
        } else if (zoneTimer > threshold) {
            queueTime += dt;
        }
    }
    zoneTimer = std::clamp(zoneTimer, 0.0F, timerLimit);
    headTimer = std::clamp(headTimer, 0.0F, timerLimit);
    lastMissedFrames = person->missedFrames;

    // Persons with a path shorter than minPathPoints still have their timers updated but trigger
    // no queue events.
    if (person->getPath().size() < minPathPoints)
        return;
    for (auto& event : person->countingEvents) {
        if (event.counter)
            event.counter->checkQueueEvent(zoneId, person.get(), event.trigger.get(), headTimer, serveTime, threshold);
    }
}
