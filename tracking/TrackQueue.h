#pragma once

#include <memory>
#include <string>

#include "tracking/QueueHeadCount.h"
#include "tracking/TrackAreaCounting.h"

namespace tckPpl {

// The area-counting tracker used for queue counting. Its people are
// PeopleQueue records, moved with their queue timings (the queue counter
// feeds them its per-frame decisions between two tracker steps); persons
// established in the queue or at its head are never marked as noise.
//
// Every person's id, which the queue counter writes as its PeopleID, comes
// from one numbering that continues from the newest PeopleID of the event
// table, as the line tracker's does, so a rebuilt tracker never hands out an
// id that was written before. The number of persons at the queue head is
// owned by this tracker and shared with its persons.
class TrackQueue : public TrackAreaCounting {
public:
    // realWorldPointFile is kept for the owner; this tracker reads nothing from it.
    TrackQueue(std::shared_ptr<TrackerEnvironmentInterface> environment,
               std::shared_ptr<ThreeDCalculation::Camera>& camera, std::string realWorldPointFile,
               tckCmn::VerboseMode verboseMode);
    ~TrackQueue() override;

    void refreshSetting() override;
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::People* person) override;

    int getNextQueuePersonId() const { return nextQueuePersonId; }
    int getMinQueueHead() const { return minQueueHead; }
    const std::string& getRealWorldPointFile() const { return realWorldPointFile; }
    unsigned short getTotalQueueHead() const { return headCount->get(); }
    const std::shared_ptr<QueueHeadCount>& getQueueHeadCount() const { return headCount; }

protected:

    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person) override;

private:
    std::shared_ptr<QueueHeadCount> headCount;
    int nextQueuePersonId = 1;
    std::string realWorldPointFile;
    int minQueueHead = 0;
};

}
