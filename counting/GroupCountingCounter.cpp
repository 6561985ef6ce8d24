/*
 * Groups tracked people frame by frame. process enrols new people in the root node and clusters
 * candidates by floor position, using HDBSCAN with a DBSCAN fallback. It splits clusters by
 * heading and then pace, and moves members between root and groups through a timer: a member joins
 * when the timer reaches the entry time and leaves when it is below the exit time. Departing
 * members are copied into event nodes that endAndSaveEvents ends and writes with their member
 * count. Members are shared pointers, and a member's groupId must name the node holding it.
 */
#include "counting/GroupCountingCounter.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "counting/Dbscan.h"
#include "counting/Hdbscan.h"
#include "params/EnvironmentParam.h"
#include "tracking/People3d.h"
#include "util/Debug.h"
#include "util/Utils.h"

namespace {

// Counter type and metric offset of written group events, and the trigger states read as confirmed
// start and confirmed end.
constexpr int groupEventCounterType = 4;
constexpr int groupMetricOffset = 100;
constexpr int confirmStartState = 2;
constexpr int confirmEndState = 4;
constexpr std::size_t measuredPoints = 20;
constexpr unsigned resampleDistance = 5;
constexpr std::size_t measureWindow = 5;
constexpr double shortestHeading = 10.0;
constexpr float timerCap = 3.0F;

// The last points of the path, thinned to steps of at least 5 pixels.
std::vector<cv::Point> resampledPath(const tckCmn::People& person)
{
    const auto& path = person.getPath();
    // Keeps the last 20 points, or all of a shorter path; a 25-point path gives indices 5 to 24.
    const std::size_t first = path.size() > measuredPoints ? path.size() - measuredPoints : 0;
    std::vector<cv::Point> pixels;
    for (std::size_t i = first; i < path.size(); ++i)
        pixels.push_back(path[i].pixel);
    return samplePointsByDistance(pixels, resampleDistance);
}

double pixelDistance(const cv::Point& a, const cv::Point& b)
{
    return calculateDistance(cv::Point2d(a), cv::Point2d(b));
}

// The types an event is written with: as staff when the event says so.
std::pair<int, int> savedTypes(const tckCmn::People& person, const tckCmn::People::CountingEvent& event)
{
    const auto* person3d = dynamic_cast<const tckPpl::People3d*>(&person);
    // People that are not 3D get type 1 and combine id 11.
    int type = person3d != nullptr ? person3d->PeopleTypeID : 1;
    int combine = person3d != nullptr ? person3d->CombineObjectTypeID : 11;
    if (event.saveAsStaff) {
        type = 2;
        const int digit = (combine / 10) % 10;
        // Staff events force the tens digit of the combine id to 2: 31 has digit 3, so 31 + (2 -
        // 3) * 10 = 21.
        combine += (2 - digit) * 10;
    }
    return {type, combine};
}

bool sameKind(const GroupNode& node, int metric, int type, int combine, int region)
{
    // Only the tens digit of the combine id is compared, the digit savedTypes rewrites for staff.
    return node.MetricID == metric && node.PeopleTypeID == type && (node.CombineObjectTypeID / 10) % 10 == (combine / 10) % 10 &&
           node.RegionID == region;
}

std::size_t pathLength(const GroupMember& member)
{
    return member.person->getPath().size();
}

}

GroupCountingCounter::GroupCountingCounter(std::shared_ptr<EventTriggerServicesInterface> services,
                                           ErrorReport report)
    : services(std::move(services)), errorReport(std::move(report))
{
}

void GroupCountingCounter::init(const sqlDatabase::ParamTableElement::EnvironmentParam& environment)
{
    setThresholds(environment.getGroupSpeedThreshold(), environment.getGroupDirectionAngleThreshold(),
                  environment.getGroupDistanceThreshold(), environment.getGroupEnterTimeThreshold(),
                  environment.getGroupExitTimeThreshold());
}

void GroupCountingCounter::setThresholds(float speed, float directionDegrees, float distanceMetres,
                                         float enterSeconds, float exitSeconds)
{
    speedThreshold = speed;
    directionThreshold = directionDegrees;
    distanceThreshold = distanceMetres;
    enterTime = enterSeconds;
    exitTime = exitSeconds;
}

void GroupCountingCounter::report(const std::string& message) const
{
    if (errorReport)
        errorReport(message);
    else
        cDebug << message << std::endl;
}

float GroupCountingCounter::paceOf(const tckCmn::People& person)
{
    const std::vector<cv::Point> points = resampledPath(person);
    if (points.size() < measureWindow)
        return -1.0F;
    double sum = 0.0;
    for (std::size_t i = points.size() - measureWindow + 1; i < points.size(); ++i)
        sum += pixelDistance(points[i - 1], points[i]);
    // Averages the last four step lengths of the resampled path: the loop sums the steps between
    // the last five points and divides by 4.
    return static_cast<float>(sum / static_cast<double>(measureWindow - 1));
}

float GroupCountingCounter::directionOf(const tckCmn::People& person)
{
    const std::vector<cv::Point> points = resampledPath(person);
    if (points.size() < measureWindow)
        return -1.0F;
    const cv::Point a = points[points.size() - measureWindow];
    const cv::Point b = points.back();
    // Headings over a span shorter than 10 pixels count as undetermined.
    if (pixelDistance(a, b) < shortestHeading)
        return -1.0F;
    // Image y grows downward, so a.y - b.y makes upward positive. Moving from (0,10) to (10,0)
    // gives atan2(10,10) = 45 degrees; negative angles are wrapped into 0 to 360.
    double degrees = std::atan2(static_cast<double>(a.y - b.y), static_cast<double>(b.x - a.x)) * 180.0 / 3.14159265;
    if (degrees < 0.0)
        degrees += 360.0;
    return static_cast<float>(degrees);
}

GroupNode* GroupCountingCounter::nodeOf(const GroupMember& member)
{
    // Both groupId 0 and an id whose group no longer exists resolve to the root.
    if (member.groupId == 0)
        return &root;
    for (auto& group : groups)
        if (group->id == member.groupId)
            return group.get();
    return &root;
}

void GroupCountingCounter::moveMember(GroupMember& member, GroupNode* target)
{
    if (target == nullptr)
        target = &root;
    GroupNode* from = nodeOf(member);
    if (from == target)
        return;
    auto found = std::find_if(from->members.begin(), from->members.end(),
                              [&member](const std::shared_ptr<GroupMember>& m) { return m.get() == &member; });
    // A member not found in the node its groupId names is left where it is.
    if (found == from->members.end())
        return;
    // The shared pointer is taken before erase so the member stays alive through the move.
    std::shared_ptr<GroupMember> held = *found;
    from->members.erase(found);
    member.groupId = target->id;
    // Only a return to root resets timeInGroup; moving from group to group keeps it.
    if (target == &root)
        member.timeInGroup = 0.0F;
    target->members.push_back(std::move(held));
}

std::vector<int> GroupCountingCounter::clusterLabels(const std::vector<GroupMember*>& candidates)
{
    const std::size_t n = candidates.size();
    if (n < 2)
        return std::vector<int>(n, 0);
    std::vector<cv::Point2d> positions;
    positions.reserve(n);
    for (const GroupMember* member : candidates) {
        const cv::Point2f& floor = member->person->getLastPathPoint().position;
        positions.emplace_back(floor.x, floor.y);
    }
    auto dbscan = [&] {
        // minPts 1 means any candidate with another closer than the distance threshold is
        // clustered; floor positions are compared with the threshold directly.
        return Dbscan::run(n, 1.0, static_cast<double>(distanceThreshold), Dbscan::distanceMatrix(positions));
    };
    // Up to three candidates go straight to DBSCAN; larger sets try HDBSCAN first.
    if (n <= 3)
        return dbscan();
    std::vector<std::vector<double>> points;
    points.reserve(n);
    for (const cv::Point2d& p : positions)
        points.push_back({p.x, p.y});
    const Hdbscan::Result result = Hdbscan(std::move(points), 1, 2, "Euclidean").run();
    if (!result.error.empty()) {
        // An HDBSCAN error leaves every candidate unclustered for this frame.
        report("Group clustering failed: " + result.error);
        return std::vector<int>(n, 0);
    }
    // If HDBSCAN clusters nobody, DBSCAN's threshold-based labels are used instead.
    if (std::all_of(result.labels.begin(), result.labels.end(), [](int label) { return label == 0; }))
        return dbscan();
    return result.labels;
}

void GroupCountingCounter::refine(const std::vector<GroupMember*>& candidates, std::vector<int>& labels,
                                  bool byDirection) const
{
    // Labels are handled in order of first appearance, and new labels are numbered from 1 in that
    // order.
    std::vector<int> order;
    for (const int label : labels)
        if (label != 0 && std::find(order.begin(), order.end(), label) == order.end())
            order.push_back(label);
    const float threshold = byDirection ? directionThreshold : speedThreshold;
    auto difference = [byDirection](float a, float b) {
        float d = std::fabs(a - b);
        // Headings wrap, so 350 and 10 degrees differ by 20, not 340.
        if (byDirection && d > 180.0F)
            d = 360.0F - d;
        return d;
    };

    // New labels go into a copy so members are still found by their original labels while fresh
    // numbers are handed out.
    std::vector<int> result = labels;
    int running = 1;
    for (const int label : order) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == label)
                members.push_back(i);
        std::vector<float> values;
        std::size_t determined = 0;
        for (const std::size_t i : members) {
            const tckCmn::People& person = *candidates[i]->person;
            values.push_back(byDirection ? directionOf(person) : paceOf(person));
            if (values.back() >= 0.0F)
                ++determined;
        }

        // Sub-clusters as lists of positions in `members`; the first of each is its representative.
        std::vector<std::vector<std::size_t>> subs;
        // With fewer than two measurable members the whole cluster stays one sub-cluster.
        if (determined < 2) {
            subs.emplace_back();
            for (std::size_t k = 0; k < members.size(); ++k)
                subs.back().push_back(k);
        } else {
            for (std::size_t k = 0; k < members.size(); ++k) {
                std::size_t best = subs.size();
                float bestDifference = 0.0F;
                // An undetermined value (-1) never matches a representative, so it always opens
                // its own sub-cluster.
                for (std::size_t s = 0; s < subs.size() && values[k] >= 0.0F; ++s) {
                    const float representative = values[subs[s].front()];
                    if (representative < 0.0F)
                        continue;
                    const float d = difference(values[k], representative);
                    // Each value joins the sub-cluster whose representative is closest within the
                    // threshold. Headings 10, 30, 100 with threshold 30: 30 joins 10 (difference
                    // 20), and 100 opens its own.
                    if (d <= threshold && (best == subs.size() || d < bestDifference)) {
                        best = s;
                        bestDifference = d;
                    }
                }
                if (best == subs.size())
                    subs.push_back({k});
                else
                    subs[best].push_back(k);
            }
        }

        for (const auto& sub : subs) {
            // Sub-clusters of two or more get fresh labels. A lone measured member is ungrouped,
            // while a lone undetermined one keeps its previous label here.
            if (sub.size() >= 2) {
                const int next = running++;
                for (const std::size_t k : sub)
                    result[members[k]] = next;
            } else if (values[sub.front()] >= 0.0F) {
                result[members[sub.front()]] = 0;
            }
        }

        // In clusters of three or more with at least two measured members, each undetermined
        // member follows the nearest measured member in pixels. That member gets a fresh label
        // first if it was ungrouped.
        if (determined >= 2 && members.size() >= 3) {
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (values[k] >= 0.0F)
                    continue;
                const cv::Point at = candidates[members[k]]->person->getLastPathPoint().pixel;
                std::size_t nearest = members.size();
                double nearestDistance = 0.0;
                for (std::size_t j = 0; j < members.size(); ++j) {
                    if (values[j] < 0.0F)
                        continue;
                    const double d = pixelDistance(at, candidates[members[j]]->person->getLastPathPoint().pixel);
                    if (nearest == members.size() || d < nearestDistance) {
                        nearest = j;
                        nearestDistance = d;
                    }
                }
                int& target = result[members[nearest]];
                if (target == 0)
                    target = running++;
                result[members[k]] = target;
            }
        }
    }
    labels = std::move(result);
}

void GroupCountingCounter::assignGroups(const std::vector<GroupMember*>& candidates, const std::vector<int>& labels)
{
    // Unlike in refine, label 0 is included here so unclustered members are handled too.
    std::vector<int> order;
    for (const int label : labels)
        if (std::find(order.begin(), order.end(), label) == order.end())
            order.push_back(label);
    std::set<int> claimed;
    for (const int label : order) {
        std::vector<GroupMember*> members;
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == label)
                members.push_back(candidates[i]);
        if (label == 0) {
            // Unclustered members leave their group only while their timer is below the exit time;
            // a higher timer keeps them in for now.
            for (GroupMember* member : members)
                if (member->groupId != 0 && member->timer < exitTime)
                    moveMember(*member, &root);
            continue;
        }
        // The leader is the member with the longest path; on a tie the earliest stays leader.
        GroupMember* leader = members.front();
        for (GroupMember* member : members)
            if (pathLength(*member) > pathLength(*leader))
                leader = member;
        GroupNode* target = nullptr;
        // A cluster reuses its leader's group unless an earlier cluster already claimed it.
        // Otherwise a new group is made; if nobody moves into it, endAndSaveEvents removes it as
        // empty.
        const bool keepGroup = leader->groupId != 0 && claimed.count(leader->groupId) == 0;
        if (keepGroup) {
            target = nodeOf(*leader);
            claimed.insert(target->id);
        } else {
            groups.push_back(std::make_unique<GroupNode>(GroupNode::nextId()));
            target = groups.back().get();
        }
        for (GroupMember* member : members) {
            if (member->groupId == 0) {
                member->matched = true;
                // Ungrouped members are marked matched so their timer grows, and they join once it
                // reaches the entry time.
                if (member->timer >= enterTime)
                    moveMember(*member, target);
            } else if (keepGroup && member->groupId == target->id) {
                member->matched = true;
            } else {
                // Members from another group count as unmatched and are pulled to root only while
                // their timer is below the exit time.
                member->matched = false;
                if (member->timer < exitTime)
                    moveMember(*member, &root);
            }
        }
    }
    // A group with a single member and no one waiting in its event nodes returns that member to
    // root.
    for (auto& group : groups)
        if (group->members.size() == 1 && group->countMembers() == 1)
            moveMember(*group->members.front(), &root);
}

void GroupCountingCounter::updateTimer(GroupMember& member, float dt) const
{
    const int missed = member.person->missedFrames;
    // When the missed-frame count has risen from a non-zero previous count, only an unmatched
    // member's timer drains; a matched one is left unchanged.
    if (member.lastMissed != 0 && missed > member.lastMissed) {
        if (!member.matched)
            member.timer -= dt;
    } else if (member.matched) {
        member.timer += dt;
    } else if (member.groupId != 0) {
        member.timer -= dt;
    } else {
        member.timer = 0.0F;
        return;
    }
    if (member.groupId != 0)
        member.timeInGroup += dt;
    // A configured entry time above the usual cap stays reachable.
    member.timer = std::clamp(member.timer, 0.0F, std::max(timerCap, enterTime));
    member.lastMissed = missed;
}

std::unique_ptr<GroupNode> GroupCountingCounter::eventNode(const tckCmn::People::CountingEvent& event, int typeId,
                                                           int combineId) const
{
    // Group metrics are the event's MetricID plus 100, so 7 becomes 107; the region id is passed
    // as text and also set on the counter.
    const int metric = groupMetricOffset + event.counter->MetricID;
    auto counter = std::make_shared<MultiClassEventCounterInterface>(groupEventCounterType, metric,
                                                                     std::to_string(event.counter->RegionID));
    counter->RegionID = event.counter->RegionID;
    auto node = std::make_unique<GroupNode>(std::move(counter),
                                            std::make_unique<EventTriggerClassInterface>(services, 0.0F), typeId,
                                            combineId);
    return node;
}

void GroupCountingCounter::recordDepartures(GroupNode& node, bool isRoot)
{
    std::vector<std::shared_ptr<GroupMember>> departed;
    auto& members = node.members;
    for (auto it = members.begin(); it != members.end();) {
        // Members whose person can be deleted are taken out of this node before their events are
        // recorded.
        if ((*it)->person->isDelectable()) {
            departed.push_back(std::move(*it));
            it = members.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& member : departed) {
        tckCmn::People& person = *member->person;
        for (const auto& event : person.countingEvents) {
            // Only events whose trigger is in the confirmed-end state are copied into group
            // events.
            if (!event.counter || !event.trigger || event.trigger->getCurrentState() != confirmEndState)
                continue;
            const auto [type, combine] = savedTypes(person, event);
            const int metric = groupMetricOffset + event.counter->MetricID;
            GroupNode* target = nullptr;
            // Root departures never share an event node, so each ungrouped person makes a group
            // event of one; a group reuses a child of the same kind.
            if (!isRoot)
                for (auto& child : node.children)
                    if (sameKind(*child, metric, type, combine, event.counter->RegionID)) {
                        target = child.get();
                        break;
                    }
            if (target == nullptr) {
                node.children.push_back(eventNode(event, type, combine));
                target = node.children.back().get();
                // A new event node's trigger is started at once so endAndSaveEvents can end it.
                target->trigger->toTriggerStart();
            }
            target->members.push_back(member);
        }
        // A member with no event to wait for is let go here.
    }
}

void GroupCountingCounter::endAndSaveEvents()
{
    // Started root event nodes are ended at once, while a group's event nodes wait until the group
    // has no members left.
    for (auto& child : root.children)
        if (child->trigger->getCurrentState() == confirmStartState)
            child->trigger->toTriggerEnd();
    for (auto& group : groups)
        if (group->members.empty())
            for (auto& child : group->children)
                if (!child->members.empty() && child->trigger->getCurrentState() == confirmStartState)
                    child->trigger->toTriggerEnd();

    // Only nodes whose trigger reached the confirmed end are written, with the node's member count
    // as the count.
    auto save = [](GroupNode& child) {
        if (child.trigger->getCurrentState() == confirmEndState)
            child.trigger->process(child.MetricID, child.PeopleTypeID, child.CombineObjectTypeID, child.countMembers(),
                                   child.RegionID);
    };
    for (auto& child : root.children)
        save(*child);
    // Root event nodes are dropped every frame, whether or not they were saved.
    root.children.clear();
    for (auto& group : groups)
        for (auto& child : group->children)
            save(*child);
    // Groups with no members are dropped here, together with their event nodes, after the save
    // above.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [](const std::unique_ptr<GroupNode>& group) { return group->members.empty(); }),
                 groups.end());
}

void GroupCountingCounter::process(const std::vector<std::shared_ptr<tckCmn::People>>& people, float dt)
{
    // matched and leader are recomputed every frame.
    for (auto& member : root.members)
        member->matched = member->leader = false;
    for (auto& group : groups)
        for (auto& member : group->members)
            member->matched = member->leader = false;

    std::unordered_set<const tckCmn::People*> known;
    auto collect = [&known](const GroupNode& node) {
        for (const auto& member : node.members)
            known.insert(member->person.get());
        for (const auto& child : node.children)
            for (const auto& member : child->members)
                known.insert(member->person.get());
    };
    collect(root);
    for (const auto& group : groups)
        collect(*group);
    // People already held by a node or waiting in an event node are not enrolled again; a new
    // person needs at least two path points and starts in root.
    for (const auto& person : people) {
        if (!person || person->getPath().size() < 2 || known.count(person.get()) != 0)
            continue;
        root.members.push_back(std::make_shared<GroupMember>(person));
    }

    std::vector<GroupMember*> candidates;
    for (auto& group : groups)
        for (auto& member : group->members)
            candidates.push_back(member.get());
    // Grouped members are always candidates; root members need at least four path points.
    for (auto& member : root.members)
        if (member->person->getPath().size() >= 4)
            candidates.push_back(member.get());

    if (!candidates.empty()) {
        std::vector<int> labels = clusterLabels(candidates);
        if (candidates.size() > 1) {
            // Heading refinement runs before pace, so pace splits the heading sub-clusters.
            refine(candidates, labels, true);
            refine(candidates, labels, false);
        }
        assignGroups(candidates, labels);
        for (auto& group : groups) {
            GroupMember* leader = nullptr;
            for (auto& member : group->members)
                if (leader == nullptr || pathLength(*member) > pathLength(*leader))
                    leader = member.get();
            if (leader != nullptr)
                leader->leader = true;
        }
        // Timers update after assignment so this frame's matched flags drive them.
        for (GroupMember* member : candidates)
            updateTimer(*member, dt);
    }

    // Departures are recorded after grouping, so a departing person is filed under the group it
    // ends this frame in.
    recordDepartures(root, true);
    for (auto& group : groups)
        recordDepartures(*group, false);
    endAndSaveEvents();
}
