/*
 * Registers the five stored facility values with their ranges and defaults, adds the live-view-off
 * flag to value copies, and locks the real-world path, which is a std::string and so cannot be
 * atomic like the other job fields.
 */
#include "params/FacilityParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

FacilityParam::FacilityParam()
{
    declare({
        // name                   field                  accepted       default
        {"PersonRecording",       PersonRecording,       range(0, 1),   "0"},
        {"pathMaxFrame",          pathMaxFrame,          range(0, 15),  "5"},
        {"TurboMode",             TurboMode,             range(0, 1),   "0"},
        {"MarkerDetectionMode",   MarkerDetectionMode,   range(0, 1),   "0"},
        {"AnalysisRWPointScale",  AnalysisRWPointScale,  range(1, 6),   "4"},
    });
}

void FacilityParam::copyValuesFrom(const BasicParam& source)
{
    BasicParam::copyValuesFrom(source);
    // A source of another group type copies only the base values; load() reads the atomic, which
    // cannot be copy-assigned from another atomic.
    if (const auto* facility = dynamic_cast<const FacilityParam*>(&source))
        liveViewOff = facility->liveViewOff.load();
}

std::string FacilityParam::getRealWorldPath() const
{
    std::lock_guard<std::mutex> guard(realWorldPathLock);
    return realWorldPath;
}

void FacilityParam::setRealWorldPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(realWorldPathLock);
    realWorldPath = path;
}

}
