/*
 * Declares the six display rows and records whether the last update completed the group. Three
 * switches get setters that change the field and then pass it to set.
 */
#include "params/DisplayControlParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

DisplayControlParam::DisplayControlParam()
{
    declare({
        // name                 field               accepted       default
        {"PrivacyMode",         PrivacyMode,        any(),         "0"},
        {"dMapAdvance",         dMapAdvance,        any(),         "0"},
        {"LiveviewSmooth",      LiveviewSmooth,     range(0, 1),   "0"},
        {"FootPointDisplay",    FootPointDisplay,   range(0, 1),   "0"},
        {"PinkPatchDrawLive",   PinkPatchDrawLive,  range(0, 1),   "0"},
        {"showValidRegion",     showValidRegion,    range(0, 1),   "0"},
    });
}

int DisplayControlParam::update(const char* name, const char* value)
{
    const int result = BasicParam::update(name, value);
    // Any other result clears the flag, as in the calibration group.
    loadComplete = result == GroupComplete;
    return result;
}

void DisplayControlParam::setLiveviewSmooth(bool value)
{
    // The field is assigned before set is called with it, so the row is given the new value rather
    // than the old one.
    LiveviewSmooth = value;
    set(LiveviewSmooth);
}

void DisplayControlParam::setFootPointDisplay(bool value)
{
    FootPointDisplay = value;
    set(FootPointDisplay);
}

void DisplayControlParam::setShowValidRegion(bool value)
{
    showValidRegion = value;
    set(showValidRegion);
}

}
