/*
 * Builds the earlier release's counter parts: an optional detector factory, and a factory that
 * makes one entry and one exit counter for each zone record.
 */
#include "legacy/EarlierCounterParts.h"

#include "legacy/EmptyDetector.h"
#include "legacy/Incounter.h"
#include "legacy/Outcounter.h"
#include "params/ParamTable.h"

namespace legacy {

NormalCounter::Parts earlierCounterParts(bool emptyDetector)
{
    NormalCounter::Parts parts;
    // Without the flag, parts.detector stays as the default-constructed Parts leaves it.
    if (emptyDetector)
        parts.detector = [](sqlDatabase::ParamTable& params) -> std::unique_ptr<DetectionInterface> {
            return std::make_unique<EmptyDetector>(params);
        };
    parts.regionLineCounters = [](const sqlDatabase::ScaledSetting::ZoneRecord& record, const std::string& name) {
        std::vector<std::shared_ptr<MultiClassEventCounterInterface>> counters;
        constexpr bool zoneFlag = true;
        constexpr bool c = true;
        // The exit counter gets the two lines in the reverse order to the entry counter; the other
        // arguments are the same.
        counters.push_back(std::make_shared<Incounter>(record->getInLine(), record->getOutLine(), zoneFlag,
                                                       record->getZone(), false, false, c, false, 0, name));
        counters.push_back(std::make_shared<Outcounter>(record->getOutLine(), record->getInLine(), zoneFlag,
                                                        record->getZone(), false, false, c, false, 0, name));
        return counters;
    };
    return parts;
}

}
