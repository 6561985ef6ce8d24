#pragma once

namespace tckPpl {

// The program's staff-exclusion button sources (the broker's button messages,
// the IO board's button pin). start() connects each source to
// StaffExclusionButton::press and returns at once; it is called once, when the
// first tracker of the process comes up. The program owns the object and
// ends its sources before it goes.
class StaffButtonSourcesInterface {
public:
    virtual ~StaffButtonSourcesInterface() = default;
    virtual void start() = 0;
};

}
