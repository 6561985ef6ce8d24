/*
 * Builds and moves the PeopleQueue records of the queue tracker. The constructor creates the
 * shared head count, whose clock reads the environment's now(), and starts the queue numbering
 * from nextPeopleId. createNewPeople gives each record the next number and the shared count, and
 * movingPeople passes minQueueHead, retaken from the frame settings by refreshSetting, into each
 * move.
 */
#include "tracking/TrackQueue.h"

#include "tracking/PeopleQueue.h"

namespace tckPpl {

TrackQueue::TrackQueue(std::shared_ptr<TrackerEnvironmentInterface> environment,
                       std::shared_ptr<ThreeDCalculation::Camera>& camera, std::string realWorldPointFile,
                       tckCmn::VerboseMode verboseMode)
    : TrackAreaCounting(std::move(environment), camera, verboseMode),
      realWorldPointFile(std::move(realWorldPointFile))
{
    // The clock holds the environment too: a person may outlive this tracker.
    headCount = std::make_shared<QueueHeadCount>([env = this->environment] { return env->now(); });
    // The base read the newest PeopleID of the event table at construction.
    nextQueuePersonId = nextPeopleId;
    minQueueHead = settings.minQueueHead;
}

TrackQueue::~TrackQueue()
{
    // People at the head give their place back while the count is still ours.
    reset();
    probationPeople.clear();
}

void TrackQueue::refreshSetting()
{
    TrackAreaCounting::refreshSetting();
    minQueueHead = settings.minQueueHead;
}

void TrackQueue::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* record = dynamic_cast<PeopleQueue*>(&person);
    // Only PeopleQueue records move; any other record stays where it is this frame.
    if (record != nullptr)
        record->moveWithQueueCounting(dt, detection, minQueueHead);
}

std::shared_ptr<tckCmn::People> TrackQueue::createNewPeople(const tckCmn::humanPoint& detection)
{
    const int number = nextQueuePersonId++;
    // The id wraps at 65536: number 65537 gives id 1, while the int counter itself keeps rising.
    const auto id = static_cast<unsigned short>(static_cast<unsigned int>(number) % 65536U);
    auto person = std::make_shared<PeopleQueue>(detection, id, headCount);
    assignRandomColor(*person);
    return person;
}

std::shared_ptr<tckCmn::People> TrackQueue::createNewPeople(const tckCmn::People* person)
{
    // A null pointer or a record that is not a PeopleQueue gives no copy.
    const auto* record = dynamic_cast<const PeopleQueue*>(person);
    if (record == nullptr)
        return nullptr;
    return record->clone();
}

void TrackQueue::setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person)
{
    const auto* record = dynamic_cast<const PeopleQueue*>(&person);
    // A queue record with headTimer above 2 s, or with queueTimer at or past
    // PeopleQueue::waitingTimer, keeps its status; every other record gets the area-counting noise
    // check.
    if (record != nullptr && (record->headTimer > 2.0F || record->queueTimer >= PeopleQueue::waitingTimer))
        return;
    TrackAreaCounting::setStatusBasedOnNoiseMap(noiseMap, person);
}

}
