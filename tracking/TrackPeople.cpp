/*
 * Runs the frame-by-frame tracking of people: matching detections to tracked persons, creating,
 * aging and deleting persons, and feeding their counting events. process runs one frame in a fixed
 * order. The persons flagged deletable in the previous frame are closed and dropped, and the
 * survivors' positions are predicted. Noise detections are removed, and detections are paired with
 * persons by an assignment solver over gated squared distances. Unmatched detections with a
 * starting label become new persons, and every person's status and deletion flag are updated
 * before the staff-exclusion button is applied. Each person is locked by its own mutex while its
 * events are closed or replaced, and ids continue after the highest PeopleID in the event
 * database.
 */
#include "tracking/TrackPeople.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include <opencv2/imgproc.hpp>

#include "storage/SqlDatabase.h"
#include "tracking/AssignmentProblemSolver.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"
#include "tracking/PeopleStaffExclusion.h"
#include "tracking/StaffExclusionButton.h"
#include "util/Debug.h"

namespace tckPpl {

namespace {

constexpr int labelNewPerson = 0;
constexpr int labelNewPersonTaken = 10;
constexpr int labelCandidate = 6;
constexpr int labelCandidateTaken = 7;
constexpr int labelAlwaysNew = 9;
// A classified detection whose human score is below this counts as noise.
constexpr float noiseScore = 0.01F;
// The trigger state that closeEvents reports as a confirmed end.
constexpr int confirmedEnd = 4;

// Metrics 4 and 5 are the queue metrics: their triggers get a delay of 1.0 and are not ended when
// a person becomes deletable.
bool isQueueMetric(int metric)
{
    return metric == 4 || metric == 5;
}

// The labels a new person may start from; a taken label is relabelled.
bool takeAsCandidate(tckCmn::humanPoint& detection)
{
    switch (detection.classValue) {
    case labelCandidate:
        detection.classValue = labelCandidateTaken;
        return true;
    case labelAlwaysNew:
        return true;
    case labelNewPerson:
        detection.classValue = labelNewPersonTaken;
        return true;
    default:
        return false;
    }
}

bool isNoise(const tckCmn::humanPoint& detection)
{
    // An unclassified detection is never noise, whatever its score.
    return detection.classified && detection.humanScore < noiseScore;
}

// The noise map's value under a pixel; 0 where the map has no such pixel.
float noiseAt(const cv::Mat& map, const cv::Point& pixel)
{
    if (map.empty() || pixel.x < 0 || pixel.y < 0 || pixel.x >= map.cols || pixel.y >= map.rows)
        return 0.0F;
    // A float map is read directly; any other type converts the single pixel, so an 8-bit 200
    // reads as 200.0.
    if (map.type() == CV_32FC1)
        return map.at<float>(pixel.y, pixel.x);
    cv::Mat one;
    map(cv::Rect(pixel.x, pixel.y, 1, 1)).convertTo(one, CV_32F);
    return one.at<float>(0, 0);
}

}

// Delegates with an empty counter list, so persons get no counting events until replaceCounters
// supplies counters.
TrackPeople::TrackPeople(std::shared_ptr<TrackerEnvironmentInterface> environment, tckCmn::VerboseMode verboseMode)
    : TrackPeople(std::move(environment), Counters{}, verboseMode)
{
}

TrackPeople::TrackPeople(std::shared_ptr<TrackerEnvironmentInterface> environment, Counters counters,
                         tckCmn::VerboseMode verboseMode)
    : verboseMode(verboseMode), environment(std::move(environment)), counters(std::move(counters))
{
    settings = this->environment->settings();
    // Seeds nextPeopleId from the highest stored PeopleID, so new ids keep rising across restarts.
    sqlDatabase::exec(this->environment->eventDatabase(), "SELECT PeopleID FROM EventRaw ORDER BY PeopleID DESC LIMIT 1;",
                      &TrackPeople::callback, this);
    // The button state is static and shared by all trackers.
    StaffExclusionButton::activateOnce(*this->environment);
}

TrackPeople::~TrackPeople()
{
    // Ends every person's staff exclusion under its lock before the counters are dropped.
    reset();
    counters.clear();
}

// Row callback of the PeopleID query. It reads column 0 as a decimal integer and raises
// nextPeopleId to one past it, so "42" gives 43. Empty or non-numeric text, a value below the
// current next id, or a value at INT_MAX or above leaves it unchanged. Returning 0 lets the query
// go on.
int TrackPeople::callback(void* tracker, int columnCount, char** columns, char**)
{
    if (columnCount < 1)
        return 0;
    const std::string text = sqlDatabase::columnText(columns, 0);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return 0;
    auto* self = static_cast<TrackPeople*>(tracker);
    if (value >= self->nextPeopleId && value < std::numeric_limits<int>::max())
        self->nextPeopleId = static_cast<int>(value) + 1;
    return 0;
}

void TrackPeople::process(const float& scaledDt, const float& dt, std::vector<tckCmn::humanPoint>& detections,
                          std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber)
{
    // Settings are copied again each frame, so changes apply from the next frame.
    settings = environment->settings();
    frameDt = dt;
    // Without mats the noise map is empty, and noiseAt then reads 0 everywhere.
    const cv::Mat noiseMap = mats ? mats->greenNoiseMap : cv::Mat();
    this->frameNumber = frameNumber;
    beginFrame();
    // Deletion acts on the flags set by the previous frame's status step. It comes before
    // prediction and matching, so dropped persons take no detections.
    deletePeople();
    predictPeopleMovement(scaledDt);
    removeNoiseFromDetectedList(detections);
    matchPeopleWithDetectedList(detections, noiseMap, dt);
    setStatusAndDeletionList(noiseMap);
    discountPeopleBasedOnPysicalButton();
}

void TrackPeople::reset()
{
    for (const auto& person : people) {
        std::lock_guard<std::mutex> guard(*person->personMutex);
        person->doneStaffExclude();
    }
    people.clear();
    // Heat ids restart from 0, while nextPeopleId keeps counting.
    nextHeatPeopleId = 0;
}

namespace {

// Which of a counter list's counters share region, kind and metric with
// `counter`, and where `counter` stands among them.
bool sameSlot(const MultiClassEventCounterInterface& a, const MultiClassEventCounterInterface& b)
{
    return a.RegionID == b.RegionID && a.CounterType == b.CounterType && a.MetricID == b.MetricID;
}

// Counts the counters of the same slot that stand before `counter` in the list. If `counter` is
// absent, the count is the slot's whole size. For example, in [A(slot 1), B(slot 2), C(slot 1)]
// the rank of C is 1.
std::size_t rankOf(const TrackPeople::Counters& list, const MultiClassEventCounterInterface* counter)
{
    std::size_t rank = 0;
    for (const auto& other : list) {
        if (other.get() == counter)
            return rank;
        if (other && sameSlot(*other, *counter))
            ++rank;
    }
    return rank;
}

// The counter with the same slot and the same rank in the new list, so the second slot-1 counter
// of the old list maps to the second slot-1 counter of the new one. Null when the new list has
// fewer counters of that slot.
std::shared_ptr<MultiClassEventCounterInterface> successorOf(const TrackPeople::Counters& oldList,
                                                             const TrackPeople::Counters& newList,
                                                             const MultiClassEventCounterInterface* counter)
{
    const std::size_t rank = rankOf(oldList, counter);
    std::size_t seen = 0;
    for (const auto& candidate : newList) {
        if (!candidate || !sameSlot(*candidate, *counter))
            continue;
        if (seen++ == rank)
            return candidate;
    }
    return nullptr;
}

}

// Moves every person's events onto the replacement counters while tracking goes on. An event whose
// counter has a successor keeps its trigger state and takes the new counter. Any other event is
// dropped; it is first ended and saved if it has a trigger and a counter and belongs to a 3D
// person. Then each replacement counter that no kept event took gets a fresh event.
void TrackPeople::replaceCounters(const Counters& replacement)
{
    for (const auto& person : people) {
        std::lock_guard<std::mutex> guard(*person->personMutex);
        auto* person3d = dynamic_cast<People3d*>(person.get());
        std::vector<tckCmn::People::CountingEvent> kept;
        std::vector<const MultiClassEventCounterInterface*> covered;
        for (auto& event : person->countingEvents) {
            std::shared_ptr<MultiClassEventCounterInterface> next =
                event.counter ? successorOf(counters, replacement, event.counter.get()) : nullptr;
            if (next) {
                event.counter = next;
                covered.push_back(next.get());
                kept.push_back(std::move(event));
                continue;
            }
            // The counter is gone: what the event holds is ended and saved now.
            if (event.trigger && person3d != nullptr && event.counter) {
                event.trigger->toTriggerEnd();
                event.trigger->toConfirmEnd();
                person3d->saveEvent(event, event.counter->MetricID, event.counter->RegionID);
            }
        }
        person->countingEvents = std::move(kept);
        for (const auto& counter : replacement) {
            if (!counter || std::find(covered.begin(), covered.end(), counter.get()) != covered.end())
                continue;
            if (auto event = eventFor(counter))
                person->countingEvents.push_back(std::move(*event));
        }
    }
    // Replaced last, because successorOf ranks each event's counter within the old list.
    counters = replacement;
}

void TrackPeople::calculateHangarianCost(const PeopleList& list, std::vector<tckCmn::humanPoint> detections,
                                         std::vector<std::vector<double>>& cost)
{
    // What each pair needs of a person, taken once per person.
    struct Target {
        const tckCmn::humanPoint* predicted;
        bool newLabel;
        float gate;
    };
    std::vector<Target> targets;
    targets.reserve(list.size());
    for (const auto& person : list) {
        const int lastLabel = person->getLastPathPoint().classValue;
        targets.push_back({&person->predictedTrace.back(), lastLabel == labelNewPerson || lastLabel == labelNewPersonTaken,
                           matchingGate(person->status, frameDt)});
    }
    cost.assign(detections.size(), std::vector<double>(list.size(), 0.0));
    for (std::size_t d = 0; d < detections.size(); ++d) {
        const tckCmn::humanPoint& detection = detections[d];
        const bool labelled = detection.classValue != 0 && detection.classValue != 2;
        std::vector<double>& row = cost[d];
        for (std::size_t p = 0; p < targets.size(); ++p) {
            const Target& target = targets[p];
            float distance = target.predicted->distance3dSq(detection);
            if (labelled && target.newLabel)
                distance *= 3.0F;
            row[p] = distance > target.gate ? unmatchedCost : static_cast<double>(distance);
        }
    }
}

// Gate on the squared distance: the cap of the status, clamped to 0..4, while dt is at most
// gatePeriod (a NaN dt also gets the cap). For a longer frame the cap's root grows by walking
// speed times the extra time and is squared again. With cap 0.25, speed 1.5, gatePeriod 0.1 and dt
// 0.3, this gives (0.5 + 0.3)² = 0.64.
float TrackPeople::matchingGate(int status, float dt) const
{
    const float cap = statusDistanceCaps[static_cast<std::size_t>(std::clamp(status, 0, 4))];
    if (!(dt > gatePeriod))
        return cap;
    const float reach = std::sqrt(cap) + gateWalkingSpeed * (dt - gatePeriod);
    return reach * reach;
}

// Keeps the unflagged persons in their order. Each flagged person, under its lock, has its events
// ended and saved (3D persons only) and its staff exclusion finished before its pointer is
// released.
void TrackPeople::deletePeople()
{
    PeopleList kept;
    kept.reserve(people.size());
    for (auto& person : people) {
        if (!person->deletable) {
            kept.push_back(std::move(person));
            continue;
        }
        std::lock_guard<std::mutex> guard(*person->personMutex);
        if (auto* person3d = dynamic_cast<People3d*>(person.get()))
            closeEvents(*person3d);
        person->doneStaffExclude();
    }
    people.swap(kept);
}

void TrackPeople::closeEvents(People3d& person)
{
    // Each triggered event is ended twice in turn (trigger end, then confirm end) and saved; an
    // event without a counter is saved under metric 0 and region 0.
    for (auto& event : person.countingEvents) {
        if (!event.trigger)
            continue;
        EventTriggerClassInterface& trigger = *event.trigger;
        trigger.toTriggerEnd();
        trigger.toConfirmEnd();
        if (trigger.getCurrentState() == confirmedEnd)
            cDebug << "== TrackPeople::Confirm End State Reached ==" << std::endl;
        const int metric = event.counter ? event.counter->MetricID : 0;
        const int region = event.counter ? event.counter->RegionID : 0;
        person.saveEvent(event, metric, region);
    }
}

void TrackPeople::predictPeopleMovement(float scaledDt)
{
    // Only People3d persons are predicted.
    for (const auto& person : people)
        if (auto* person3d = dynamic_cast<People3d*>(person.get()))
            person3d->predict(scaledDt);
}

void TrackPeople::matchPeopleWithDetectedList(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap,
                                              float dt)
{
    // Matching and creation both happen in addNewPeople.
    addNewPeople(detections, noiseMap, dt);
}

// Moves every person of the list with its assigned detection, or with null, and returns the
// unassigned detections that may start new persons. With no detections, every person moves with
// null. With an empty list, detections with a starting label become candidates until maximumPeople
// is reached.
std::vector<tckCmn::humanPoint> TrackPeople::matchTrackedListWithDetectedList(PeopleList& list,
                                                                              std::vector<tckCmn::humanPoint>& detections,
                                                                              const cv::Mat& noiseMap, float dt)
{
    std::vector<tckCmn::humanPoint> candidates;
    if (detections.empty()) {
        for (const auto& person : list)
            movingPeople(*person, dt, nullptr);
        return candidates;
    }
    if (list.empty()) {
        for (auto& detection : detections) {
            if (candidates.size() >= static_cast<std::size_t>(maximumPeople))
                break;
            if (takeAsCandidate(detection))
                candidates.push_back(detection);
        }
        return candidates;
    }

    std::vector<std::vector<double>> cost;
    calculateHangarianCost(list, detections, cost);
    std::vector<int> assignment;
    assignmentProblemSolver(cost, assignment);
    // Pads with -1 (no person) when the solver returned fewer entries, or none for an empty
    // matrix.
    assignment.resize(detections.size(), -1);

    std::vector<int> detectionOfPerson(list.size(), -1);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        const int p = assignment[d];
        // A pair the solver chose at unmatchedCost is dropped, as is an index outside the list.
        if (p < 0 || static_cast<std::size_t>(p) >= list.size() || cost[d][static_cast<std::size_t>(p)] == unmatchedCost) {
            assignment[d] = -1;
            continue;
        }
        detectionOfPerson[static_cast<std::size_t>(p)] = static_cast<int>(d);
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
        const int d = detectionOfPerson[p];
        movingPeople(*list[p], dt, d >= 0 ? &detections[static_cast<std::size_t>(d)] : nullptr);
    }
    for (std::size_t d = 0; d < detections.size(); ++d) {
        if (assignment[d] >= 0)
            continue;
        // Stops only once tracked persons plus candidates exceed maximumPeople: with 5 tracked and
        // a limit of 5, one candidate is still taken.
        if (list.size() + candidates.size() > static_cast<std::size_t>(maximumPeople))
            break;
        if (takeAsCandidate(detections[d]))
            candidates.push_back(detections[d]);
    }
    return candidates;
}

void TrackPeople::assignmentProblemSolver(const std::vector<std::vector<double>>& cost, std::vector<int>& assignment)
{
    // An empty matrix leaves assignment as it came; the caller pads it.
    if (cost.empty() || cost[0].empty())
        return;
    AssignmentProblemSolver solver;
    solver.Solve(cost, assignment,
                 settings.crowdedMode ? AssignmentProblemSolver::many_forbidden_assignments
                                      : AssignmentProblemSolver::optimal);
}

// Noise is removed only under detector setting 1, or when at least three noise detections are
// present; two noisy detections under another detector stay.
void TrackPeople::removeNoiseFromDetectedList(std::vector<tckCmn::humanPoint>& detections)
{
    const auto noise = std::count_if(detections.begin(), detections.end(), isNoise);
    if (settings.humanDetectionTflite == 1 || noise >= 3)
        detections.erase(std::remove_if(detections.begin(), detections.end(), isNoise), detections.end());
}

// Only 3D persons move. After the move, with at least two path points, each event's counter is
// fed. Metrics 1 to 3 get the person and the event; the others get the last two pixels and the
// trigger.
void TrackPeople::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* person3d = dynamic_cast<People3d*>(&person);
    if (person3d == nullptr)
        return;
    float step = dt;
    person3d->move(step, detection);
    const auto& path = person.getPath();
    if (path.size() < 2)
        return;
    const cv::Point current = path.back().pixel;
    const cv::Point previous = path[path.size() - 2].pixel;
    for (auto& event : person.countingEvents) {
        if (!event.counter)
            continue;
        const int metric = event.counter->MetricID;
        if (metric >= 1 && metric <= 3)
            event.counter->process(&person, &event);
        else
            event.counter->process(current, previous, event.trigger.get());
    }
}

void TrackPeople::addNewPeople(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap, float dt)
{
    const std::vector<tckCmn::humanPoint> candidates = matchTrackedListWithDetectedList(people, detections, noiseMap, dt);
    for (const auto& candidate : candidates) {
        // With green noise on, a candidate is dropped unless the map value under its pixel is
        // below the threshold; a pixel outside the map reads 0.
        if (settings.greenNoise && !(noiseAt(noiseMap, candidate.pixel) < settings.greenNoiseThresh))
            continue;
        addPeopleIntoTrackerList(createNewPeople(candidate));
    }
}

void TrackPeople::addPeopleIntoTrackerList(std::shared_ptr<tckCmn::People> person)
{
    people.push_back(std::move(person));
}

// Channels fall in 180–255, 230–255 and 150–255, which keeps colours light and never black, the
// colour used for excluded persons.
void TrackPeople::assignRandomColor(tckCmn::People& person)
{
    const int r1 = std::rand();
    const int r2 = std::rand();
    const int r3 = std::rand();
    person.color = {static_cast<unsigned char>(180 + r1 % 76), static_cast<unsigned char>(230 + r2 % 26),
                    static_cast<unsigned char>(150 + r3 % 106)};
}

std::shared_ptr<tckCmn::People> TrackPeople::createNewPeople(const tckCmn::humanPoint& detection)
{
    const int number = nextPeopleId++;
    // Ids wrap at 65536, so number 65537 gets id 1.
    const auto id = static_cast<unsigned short>(static_cast<unsigned int>(number) % 65536U);
    std::shared_ptr<tckCmn::People::StaffExclusion> staff;
    if (settings.staffExclusion)
        staff = std::make_shared<tckCmn::People::StaffExclusion>(
            static_cast<std::uint16_t>(std::max(0.0F, settings.staffExclusionThreshold)));
    auto person = std::make_shared<People3d>(detection, id, std::move(staff));
    assignRandomColor(*person);
    for (const auto& counter : counters)
        if (auto event = eventFor(counter))
            person->countingEvents.push_back(std::move(*event));
    return person;
}

// Only metrics 1 to 3 (delay 0) and the queue metrics 4 and 5 (delay 1.0) get an event; a null
// counter or any other metric gets none.
std::optional<tckCmn::People::CountingEvent> TrackPeople::eventFor(
    const std::shared_ptr<MultiClassEventCounterInterface>& counter) const
{
    if (!counter)
        return std::nullopt;
    const int metric = counter->MetricID;
    float delay = 0.0F;
    if (metric >= 1 && metric <= 3)
        delay = 0.0F;
    else if (isQueueMetric(metric))
        delay = 1.0F;
    else
        return std::nullopt;
    tckCmn::People::CountingEvent event;
    event.counter = counter;
    event.trigger = std::make_shared<EventTriggerClassInterface>(environment, delay);
    return event;
}

void TrackPeople::setStatusAndDeletionList(const cv::Mat& noiseMap)
{
    // Index loop: a derived step may append to the list.
    for (std::size_t i = 0; i < people.size(); ++i) {
        // A pointer copy rather than a reference, since an append may reallocate the vector.
        const std::shared_ptr<tckCmn::People> person = people[i];
        setStatusAndDeletionPeople(noiseMap, *person);
    }
}

void TrackPeople::setStatusAndDeletionPeople(const cv::Mat& noiseMap, tckCmn::People& person)
{
    // Status is set first, so the deletion limit sees this frame's status.
    setSetTrackPeriodStatus(person);
    setDelectableBasedOnMissingDuration(person);
    setStatusBasedOnNoiseMap(noiseMap, person);
    if (settings.humanDetectionTflite == 1)
        setTypeBasedOnHumanPercentage(person);
    // A deletable person's non-queue triggers end now, and its path is logged before deletePeople
    // drops it next frame.
    if (person.deletable) {
        for (auto& event : person.countingEvents)
            if (event.trigger && event.counter && !isQueueMetric(event.counter->MetricID))
                event.trigger->toTriggerEnd();
        recordPeopleForPathMap(person);
    }
    // Movement measuring stops once the moved distance reaches minDistance3D; the button exclusion
    // skips a person until then.
    if (person.measuringMove && person.movedDistance >= settings.minDistance3D)
        person.measuringMove = false;
}

// Status becomes the highest index whose threshold the tracked time exceeds; at or below the first
// threshold it stays unchanged. With thresholds {1, 3, 10}, 4 s tracked gives status 1.
void TrackPeople::setSetTrackPeriodStatus(tckCmn::People& person)
{
    if (person.trackedTime <= statusTimeThresholds[0])
        return;
    for (int n = static_cast<int>(statusTimeThresholds.size()) - 1; n >= 0; --n)
        if (person.trackedTime > statusTimeThresholds[static_cast<std::size_t>(n)]) {
            person.status = n;
            return;
        }
}

// Does nothing on a missed frame. A human percentage in [0, 20) with at least two path points
// turns a typed person (digit 0 set) back to type 0 and black. Otherwise an untyped person takes
// its type from digit 1 (2 or 1) and gets digit 0 set to 1. Type 1 is recoloured only while its
// stay time is 0.
void TrackPeople::setTypeBasedOnHumanPercentage(tckCmn::People& person)
{
    auto* person3d = dynamic_cast<People3d*>(&person);
    if (person3d == nullptr || person.missedNow)
        return;
    const float percentage = person3d->getPercentageOfHumanCounter();
    if (percentage >= 0.0F && percentage < 20.0F && person.getPath().size() >= 2) {
        if (person3d->getCombineObjectTypeIDDigit(0) != 0) {
            person.color = {0, 0, 0};
            person3d->PeopleTypeID = 0;
            person3d->setCombineObjectTypeIDDigit(0, 0);
        }
        return;
    }
    if (person3d->getCombineObjectTypeIDDigit(0) != 0)
        return;
    const int kind = person3d->getCombineObjectTypeIDDigit(1);
    if (kind == 2) {
        person3d->PeopleTypeID = 2;
        person3d->setCombineObjectTypeIDDigit(0, 1);
    } else if (kind == 1) {
        if (person.stayTime == 0.0F)
            assignRandomColor(person);
        person3d->PeopleTypeID = 1;
        person3d->setCombineObjectTypeIDDigit(0, 1);
    }
}

// With a valid zone of three or more vertices, a person whose last point is outside or on its edge
// is deleted after one missed frame, and one inside after maxMissingFrames. Without such a zone,
// persons of status 0 or 1 go after one missed frame.
void TrackPeople::setDelectableBasedOnMissingDuration(tckCmn::People& person)
{
    const std::vector<cv::Point>& zone = settings.maxMissingFrameValidZone;
    int limit = maxMissingFrames;
    if (zone.size() >= 3) {
        const cv::Point& at = person.getLastPathPoint().pixel;
        const bool strictlyInside =
            cv::pointPolygonTest(zone, cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y)), false) > 0.0;
        if (!strictlyInside)
            limit = 1;
    } else if (person.status <= 1) {
        limit = 1;
    }
    if (person.missedFrames >= limit)
        person.deletable = true;
}

// A pending press is logged. In stay-counting mode it adds one exclusion, restarts the timeout and
// blinks the red LED. While exclusions are left, persons are excluded in list order, one exclusion
// each. A person is skipped while it is still measuring movement. A type-2 person is also skipped,
// unless digit 1 is not 2 and digit 0 is 1.
void TrackPeople::discountPeopleBasedOnPysicalButton()
{
    if (StaffExclusionButton::takePress()) {
        StaffExclusionButton::lastPressTime.store(environment->now());
        // Logs the count before this press adds one.
        environment->logStaffButtonInfo("Staff exclusion button press count: " +
                                        std::to_string(StaffExclusionButton::exclusionsLeft.load()));
        if (!settings.multipleLineCounting) {
            environment->logStaffButtonInfo("Counting mode is not set to stay counting!");
            return;
        }
        StaffExclusionButton::exclusionsLeft.fetch_add(1);
        StaffExclusionButton::lastPressClock.store(environment->steadyNow());
        environment->blinkRedLed();
    }

    if (StaffExclusionButton::exclusionsLeft.load() <= 0)
        return;
    cDebug << "== TrackPeople::Staff exclusion button press count: " << StaffExclusionButton::exclusionsLeft.load()
           << std::endl;

    for (const auto& person : people) {
        if (StaffExclusionButton::exclusionsLeft.load() < 1)
            break;
        auto* person3d = dynamic_cast<People3d*>(person.get());
        if (person3d == nullptr)
            continue;
        // An excluded person has digit 1 set to 2, so it is not excluded again.
        if (person3d->PeopleTypeID == 2 &&
            !(person3d->getCombineObjectTypeIDDigit(1) != 2 && person3d->getCombineObjectTypeIDDigit(0) == 1))
            continue;
        if (person3d->measuringMove)
            continue;
        person3d->color = {0, 0, 0};
        person3d->PeopleTypeID = 2;
        person3d->setCombineObjectTypeIDDigit(1, 2);
        const int left = StaffExclusionButton::exclusionsLeft.fetch_sub(1) - 1;
        environment->showRedLed(5);
        cDebug << "== TrackPeople::Excluded one person, remaining button exclusions: " << left << std::endl;
    }

    const float sincePress = std::chrono::duration<float>(environment->steadyNow() -
                                                          StaffExclusionButton::lastPressClock.load())
                                 .count();
    cDebug << "== TrackPeople::Exclusion button timeout: " << sincePress << std::endl;
    // Once the timeout since the last counted press passes, the remaining exclusions are dropped;
    // this check runs only while some are left.
    if (settings.exclusionButtonTimeout < sincePress)
        StaffExclusionButton::exclusionsLeft.store(0);
}

std::time_t TrackPeople::getLastButtonPressTime()
{
    return StaffExclusionButton::lastPressTime.load();
}

// maxMissingFrames changes only with multiple line counting, at least one zone and a queue head
// zone of four or more points; otherwise it keeps its last value.
void TrackPeople::refreshSetting()
{
    settings = environment->settings();
    if (settings.multipleLineCounting && settings.zoneCount > 0 && settings.firstQueueHeadZonePoints >= 4)
        maxMissingFrames = settings.maxMissingFrame;
}

void TrackPeople::recordPeopleForPathMap(tckCmn::People& person)
{
    FinishedPath finished;
    finished.timestamp = environment->now();
    finished.id = environment->getPathId();
    if (auto* person3d = dynamic_cast<People3d*>(&person))
        finished.combineObjectTypeID = person3d->CombineObjectTypeID;
    const auto& path = person.getPath();
    finished.points.reserve(path.size());
    // The newest point belongs to this frame, each older one to the frame before.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const tckCmn::humanPoint& point = path[i];
        const int back = static_cast<int>(path.size() - 1 - i);
        // With frameNumber 100 and three points, the frames are 99, 100 and 101.
        finished.points.push_back({frameNumber + 1 - back, point.pixel.x, point.pixel.y, point.position.x,
                                   point.position.y, point.height});
    }
    environment->logPath(finished);
}

}
