/*
 * Keeps one dwell time per zone for a heat person, filed under the zone names it was created with,
 * and reports them as JSON. Each move, countZoneDwell gets the tracker's current zone list and
 * inside flags. It finds each stored zone in that list by name and adds dt only when the person
 * was inside on two moves in a row. zoneBits carries the previous move's flags from one call to
 * the next. dwellText reads dwellTimes and zoneNames in step.
 */
#include "tracking/PeopleMultipleHeat.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tckPpl {

PeopleMultipleHeat::PeopleMultipleHeat(std::vector<std::string> names, const tckCmn::humanPoint& first,
                                       unsigned short id)
    : PeopleHeat(first, id), zoneNames(std::move(names)), dwellTimes(zoneNames.size(), 0.0F),
      zoneBits(zoneNames.size(), false)
{
}

std::shared_ptr<PeopleAreaCounting> PeopleMultipleHeat::clone() const
{
    return std::shared_ptr<PeopleAreaCounting>(new PeopleMultipleHeat(*this));
}

void PeopleMultipleHeat::countZoneDwell(const std::vector<std::string>& currentNames, const std::vector<bool>& inside,
                                        float dt, bool detected)
{
    // When the tracker's list is the stored one, index i is used as it stands and the name search
    // is skipped.
    const bool sameList = currentNames == zoneNames && inside.size() == zoneNames.size();
    for (std::size_t i = 0; i < zoneNames.size(); ++i) {
        bool now = false;
        if (detected) {
            std::size_t at = i;
            if (!sameList)
                at = static_cast<std::size_t>(std::find(currentNames.begin(), currentNames.end(), zoneNames[i]) -
                                              currentNames.begin());
            // A name that is not found gives at == currentNames.size(), so any index at or past
            // inside.size() reads as outside, and a dropped zone gains nothing.
            now = at < inside.size() && inside[at];
        }
        // Time counts from the second inside move in a row. For example, inside on moves 1, 2 and
        // 3 with dt 0.1 adds 0.2, because move 1 only sets the bit.
        if (zoneBits[i] && now)
            dwellTimes[i] += dt;
        zoneBits[i] = now;
    }
}

std::string PeopleMultipleHeat::dwellText() const
{
    nlohmann::json zones = nlohmann::json::array();
    for (std::size_t i = 0; i < dwellTimes.size(); ++i) {
        nlohmann::json zone;
        zone["Serial"] = zoneNames[i];
        zone["DwellTime"] = std::floor(static_cast<double>(dwellTimes[i]));
        zones.push_back(std::move(zone));
    }
    return zones.dump();
}

}
