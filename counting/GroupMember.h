#pragma once

#include <memory>

#include "tracking/People.h"

// One tracked person as the group counter knows it. It holds the person
// record until the counter lets go of it, so a person whose track ended can
// wait in a group event after the tracker has dropped it.
class GroupMember {
public:
    explicit GroupMember(std::shared_ptr<tckCmn::People> person)
        : person(std::move(person)), lastMissed(this->person->missedFrames)
    {
    }

    std::shared_ptr<tckCmn::People> person;
    // The person's cluster agreed with its group in this frame.
    bool matched = false;
    // The member with the longest path in its group.
    bool leader = false;
    // Hysteresis timer, seconds.
    float timer = 0.0F;
    float timeInGroup = 0.0F;
    // The group the member is in; 0 for none.
    int groupId = 0;
    // The person's missed-frame count at the previous update.
    int lastMissed = 0;
};
