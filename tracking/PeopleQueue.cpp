/*
 * Turns the queue counter's per-frame decisions into a person's queue and head timings. Between
 * moves the counter calls resetInQueue, setDistanceToQueue, setInQueue and setInQueueHead.
 * moveWithQueueCounting then updates the two hysteresis timers, the shared serve time, the queue
 * time and the join and leave stamps, and finally moves the person. The head count in
 * QueueHeadCount goes up when the person reaches the head. It goes down when the person leaves the
 * head or is destroyed there, and that lowering stamps lastAsQueueHeadTime.
 */
#include "tracking/PeopleQueue.h"

#include <algorithm>

namespace tckPpl {

namespace {

// Stamps compare whole seconds as a float: "more than 1 s" holds from 2 on.
bool moreThan(std::time_t now, std::time_t since, float seconds)
{
    return static_cast<float>(now - since) > seconds;
}

}

// A null headCount gets a count of its own, so every later headCount-> call has an object.
PeopleQueue::PeopleQueue(const tckCmn::humanPoint& first, unsigned short id, std::shared_ptr<QueueHeadCount> headCount)
    : PeopleAreaCounting(first, id, nullptr), objectId(id),
      headCount(headCount ? std::move(headCount) : std::make_shared<QueueHeadCount>())
{
}

PeopleQueue::~PeopleQueue()
{
    // A person destroyed while still at the head gives its place back in the shared count and
    // stamps the time.
    if (inQueueHead)
        leaveFromQueueHead();
}

std::shared_ptr<PeopleAreaCounting> PeopleQueue::clone() const
{
    return std::shared_ptr<PeopleQueue>(new PeopleQueue(*this));
}

void PeopleQueue::resetInQueue()
{
    inQueue = false;
    // The minimum restarts at the float maximum, so the setDistanceToQueue calls that follow take
    // their minimum afresh.
    minDistanceToQueue = std::numeric_limits<float>::max();
}

void PeopleQueue::setDistanceToQueue(float distance, bool current)
{
    // minDistanceToQueue keeps the smallest distance since resetInQueue. distanceToQueue changes
    // only for the current distance, which is the one the head check uses.
    minDistanceToQueue = std::min(minDistanceToQueue, distance);
    if (current)
        distanceToQueue = distance;
}

void PeopleQueue::setInQueueHead(bool atHead)
{
    // Only a change of state touches the shared count, so repeated calls with the same flag count
    // once.
    if (inQueueHead && !atHead) {
        leaveFromQueueHead();
        inQueueHead = false;
    } else if (!inQueueHead && atHead) {
        inQueueHead = true;
        headCount->raise();
    }
}

void PeopleQueue::leaveFromQueueHead()
{
    // The stamp is taken only when the count really went down. Lowering at 0 leaves the previous
    // stamp as it was.
    if (headCount->lower())
        lastAsQueueHeadTime = headCount->now();
}

std::time_t PeopleQueue::getLastAsQueueHeadTime()
{
    // A deletable person who was served for more than 1 s but never stamped a head leave gets the
    // current time on this read.
    if (deletable && lastAsQueueHeadTime == 0 && serveTime > 1.0F)
        lastAsQueueHeadTime = headCount->now();
    return lastAsQueueHeadTime;
}

void PeopleQueue::queueTimerDown(float dt, std::time_t now)
{
    queueTimer -= dt;
    // The leave stamp is set once: when the timer drops below 2.5 s after a join stamped more than
    // 1 s earlier. For example, joined at 100 and falling below 2.5 at 102 gives leave 102; at 101
    // it would wait.
    if (queueTimer < waitingTimer && inQueueTime != 0 && leaveQueueTime == 0 && moreThan(now, inQueueTime, 1.0F))
        leaveQueueTime = now;
}

void PeopleQueue::headTimerDown(float dt, std::time_t now)
{
    headTimer -= dt;
    if (headTimer < servingTimer && inQueueHeadTime != 0 && leaveQueueHeadTime == 0 &&
        moreThan(now, inQueueHeadTime, 1.0F))
        leaveQueueHeadTime = now;
}

void PeopleQueue::moveWithQueueCounting(const float& dt, const tckCmn::humanPoint* detection, int minQueueHead)
{
    const std::time_t now = headCount->now();
    if (detection != nullptr) {
        // In the queue the timer builds up. Near the queue (minimum distance under 2) it runs down
        // through the leave check. Farther away it resets at once.
        if (inQueue)
            queueTimer += dt;
        else if (minDistanceToQueue < queueNeighbourhood)
            queueTimerDown(dt, now);
        else
            queueTimer = 0.0F;

        // The head timer follows the same pattern, with the current distance under 1.2 as the near
        // case. The head stamp is taken once, when the timer first passes 1 s.
        if (inQueueHead) {
            headTimer += dt;
            if (headTimer > servingTimer && inQueueHeadTime == 0)
                inQueueHeadTime = now;
        } else if (distanceToQueue < headNeighbourhood) {
            headTimerDown(dt, now);
        } else {
            headTimer = 0.0F;
        }

        const unsigned short atHead = headCount->get();
        // Serving time is shared among those at the head. With 2 at the head and dt 0.1, each adds
        // 0.05.
        if (headTimer > servingTimer && atHead > 0)
            serveTime += dt / static_cast<float>(atHead);

        // Queue time counts only once the queue timer is past 2.5 s, the person is not at the head
        // itself and at least minQueueHead persons stand at the head.
        if (queueTimer > waitingTimer && atHead >= minQueueHead && !inQueueHead) {
            if (minQueueHead != 0) {
                // With a head minimum, only persons served for at most 1 s still gather queue
                // time.
                if (serveTime <= 1.0F) {
                    if (inQueueTime == 0)
                        inQueueTime = now;
                    queueTime += dt;
                }
            } else {
                if (inQueueTime == 0)
                    inQueueTime = now;
                queueTime += dt;
                // With no head minimum, a person not at the head for more than 10 s moves its
                // serve time into queue time. A person with no head stamp (0) always passes this
                // test.
                if (moreThan(now, lastAsQueueHeadTime, 10.0F)) {
                    queueTime += serveTime;
                    serveTime = 0.0F;
                }
            }
        }
    } else {
        // A frame without a detection runs both timers down, so a short gap does not end queue or
        // head presence at once.
        queueTimerDown(dt, now);
        headTimerDown(dt, now);
    }
    // Clamping to 0..5 s keeps a long stay from delaying the run-down, and keeps the timers from
    // going negative.
    queueTimer = std::clamp(queueTimer, 0.0F, timerLimit);
    headTimer = std::clamp(headTimer, 0.0F, timerLimit);
    float step = dt;
    move(step, detection);
}

}
