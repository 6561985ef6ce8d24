#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/GroupNode.h"
#include "tracking/EventTriggerServicesInterface.h"
#include "tracking/People.h"

namespace sqlDatabase::ParamTableElement {
class EnvironmentParam;
}

// Finds people who move together (close on the floor, same direction,
// similar pace) and turns their individual events into group events. Every
// frame it clusters the tracked people by floor position, refines the
// clusters by walking direction and pace, and moves people into and out of
// groups with a hysteresis timer. When a track ends, each of the person's
// events about to be saved is also recorded against the person's group; when
// the whole group has gone one group event per kind is written (MetricID
// 100 + the event's, PeopleID the number of people). A person in no group
// gives the same event for a group of one.
//
// Analysis worker only, after the tracker and the region counters.
class GroupCountingCounter {
public:
    using Groups = std::vector<std::unique_ptr<GroupNode>>;
    using ErrorReport = std::function<void(const std::string&)>;

    // The triggers of the group events write through `services`; errors of
    // the clustering go to `report` (the console debug stream without one).
    explicit GroupCountingCounter(std::shared_ptr<EventTriggerServicesInterface> services, ErrorReport report = {});

    // Copies the five group thresholds.
    void init(const sqlDatabase::ParamTableElement::EnvironmentParam& environment);
    void setThresholds(float speed, float directionDegrees, float distanceMetres, float enterSeconds,
                       float exitSeconds);

    void process(const std::vector<std::shared_ptr<tckCmn::People>>& people, float dt);

    int getGroupCount() const { return static_cast<int>(groups.size()); }
    const Groups& getGroups() const { return groups; }
    const GroupNode& getRoot() const { return root; }

    // Path measures in working-image pixels over the last 20 path points;
    // -1 while undetermined.
    static float paceOf(const tckCmn::People& person);
    static float directionOf(const tckCmn::People& person);

private:
    std::vector<int> clusterLabels(const std::vector<GroupMember*>& candidates);
    void refine(const std::vector<GroupMember*>& candidates, std::vector<int>& labels, bool byDirection) const;
    void assignGroups(const std::vector<GroupMember*>& candidates, const std::vector<int>& labels);
    void updateTimer(GroupMember& member, float dt) const;
    void recordDepartures(GroupNode& node, bool isRoot);
    void endAndSaveEvents();

    GroupNode* nodeOf(const GroupMember& member);
    // Moves the member from the node it is in to `target` (root when null).
    void moveMember(GroupMember& member, GroupNode* target);
    std::unique_ptr<GroupNode> eventNode(const tckCmn::People::CountingEvent& event, int typeId, int combineId) const;
    void report(const std::string& message) const;

    std::shared_ptr<EventTriggerServicesInterface> services;
    ErrorReport errorReport;
    Groups groups;
    GroupNode root{0};
    float speedThreshold = 5.0F;
    float directionThreshold = 30.0F;
    float distanceThreshold = 1.0F;
    float enterTime = 0.25F;
    float exitTime = 0.5F;
};
