#pragma once

#include <atomic>

#include "tracking/PeopleHeat.h"

namespace tckPpl {

// The person record of the VIP trackers: a heat person with a call state
// (0 customer, 1 calling for staff, 2 served, 3 staff) and the seconds it
// waited in state 1 and was served in state 2 while staff was present.
class PeopleVIP : public virtual PeopleHeat {
public:
    enum State { customer = 0, calling = 1, served = 2, staff = 3 };

    PeopleVIP(const tckCmn::humanPoint& first, unsigned short id);
    // A staff person leaves: the staff count goes down.
    ~PeopleVIP() override;

    std::shared_ptr<PeopleAreaCounting> clone() const override;
    // The heat rows, then the customer-service row of a caller or a served
    // customer who spent time in the area (serving time -1 for a caller).
    void recordHeatAction(TrackerEnvironmentInterface& environment, double floorArea, float areaRatio) override;

    // One move's waiting or serving time.
    void countCallTimes(float dt);
    // The person becomes staff and counts as such until it is destroyed.
    void becomeStaff();

    float waitingTime = 0.0F;
    float servingTime = 0.0F;
    int vipState = customer;

    // Live persons in state 3, over every VIP tracker.
    static std::atomic<int> numberOfStaff;

protected:
    // A copy does not count as another staff member.
    PeopleVIP(const PeopleVIP& other);

private:
    bool countedAsStaff = false;
};

}
