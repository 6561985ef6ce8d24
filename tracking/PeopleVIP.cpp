/*
 * Keeps a VIP person's call state and timings, and a process-wide count of staff. becomeStaff
 * raises numberOfStaff once per object, and the destructor lowers it without going below 0.
 * countCallTimes adds waiting or serving time each move. recordHeatAction adds the service row
 * only once the person is deletable.
 */
#include "tracking/PeopleVIP.h"

#include "tracking/TrackerEnvironmentInterface.h"
#include "util/Debug.h"

namespace tckPpl {

std::atomic<int> PeopleVIP::numberOfStaff{0};

PeopleVIP::PeopleVIP(const tckCmn::humanPoint& first, unsigned short id) : PeopleHeat(first, id) {}

// countedAsStaff keeps its default of false in the copy, so destroying a clone never lowers the
// staff count.
PeopleVIP::PeopleVIP(const PeopleVIP& other)
    : PeopleHeat(other), waitingTime(other.waitingTime), servingTime(other.servingTime), vipState(other.vipState)
{
}

PeopleVIP::~PeopleVIP()
{
    if (!countedAsStaff)
        return;
    int staffLeft = numberOfStaff.load();
    // compare_exchange_weak reloads staffLeft when it fails. The loop stops at 0, so the count
    // never goes negative.
    while (staffLeft > 0 && !numberOfStaff.compare_exchange_weak(staffLeft, staffLeft - 1)) {
    }
    if (staffLeft > 0)
        cDebug << "delete staff" << std::endl;
}

std::shared_ptr<PeopleAreaCounting> PeopleVIP::clone() const
{
    return std::shared_ptr<PeopleAreaCounting>(new PeopleVIP(*this));
}

void PeopleVIP::becomeStaff()
{
    cDebug << "create staff" << std::endl;
    vipState = staff;
    if (!countedAsStaff) {
        countedAsStaff = true;
        numberOfStaff.fetch_add(1);
    }
}

void PeopleVIP::countCallTimes(float dt)
{
    if (vipState == calling)
        waitingTime += dt;
    else if (vipState == served && numberOfStaff.load() > 0)
        servingTime += dt;
}

void PeopleVIP::recordHeatAction(TrackerEnvironmentInterface& environment, double floorArea, float areaRatio)
{
    PeopleHeat::recordHeatAction(environment, floorArea, areaRatio);
    // The row is written only for a finished caller or served person with a positive area time.
    if (!deletable || (vipState != calling && vipState != served) || !(areaTime > 0.0F))
        return;
    environment.writeServeTime(zoneDwell, areaTime, waitingTime, vipState == served ? servingTime : -1.0F);
}

}
