/*
 * Builds group nodes and group-event nodes, hands out ids from one process-wide counter, and
 * counts members recursively down the node tree.
 */
#include "counting/GroupNode.h"

#include <atomic>

GroupNode::GroupNode(std::shared_ptr<MultiClassEventCounterInterface> counter,
                     std::unique_ptr<EventTriggerClassInterface> trigger, int peopleTypeId, int combineObjectTypeId)
    : id(nextId()), MetricID(counter->MetricID), PeopleTypeID(peopleTypeId), CombineObjectTypeID(combineObjectTypeId),
      RegionID(counter->RegionID), counter(std::move(counter)), trigger(std::move(trigger))
{
}

int GroupNode::nextId()
{
    static std::atomic<int> next{1};
    // fetch_add returns the value before the increment, so the first id is 1, and the atomic keeps
    // ids distinct across threads.
    return next.fetch_add(1);
}

int GroupNode::countMembers() const
{
    int count = static_cast<int>(members.size());
    for (const auto& child : children)
        count += child->countMembers();
    return count;
}
