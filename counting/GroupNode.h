#pragma once

#include <memory>
#include <vector>

#include "counting/GroupMember.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/EventTriggerClassInterface.h"

// A group of people walking together, the node of the people in no group
// (id 0), or a group event: the departed members of a group (or one
// ungrouped person) that share an event kind, region and person type, with
// the trigger that writes their group event. A member may wait in several
// event nodes at once (one per event of its person), hence shared members.
class GroupNode {
public:
    // A group (or the root with id 0).
    explicit GroupNode(int id) : id(id) {}
    // A group event node with a new id and its own trigger, not yet started.
    GroupNode(std::shared_ptr<MultiClassEventCounterInterface> counter, std::unique_ptr<EventTriggerClassInterface> trigger,
              int peopleTypeId, int combineObjectTypeId);

    // The next id of the process-wide node numbering (1, 2, ...).
    static int nextId();

    // Own members plus those of every child, counted down the tree.
    int countMembers() const;
    bool isEvent() const { return trigger != nullptr; }

    int id;
    int MetricID = -1;
    int PeopleTypeID = -1;
    int CombineObjectTypeID = -1;
    int RegionID = -1;
    std::vector<std::shared_ptr<GroupMember>> members;
    std::vector<std::unique_ptr<GroupNode>> children;
    // Only in event nodes.
    std::shared_ptr<MultiClassEventCounterInterface> counter;
    std::unique_ptr<EventTriggerClassInterface> trigger;
};
