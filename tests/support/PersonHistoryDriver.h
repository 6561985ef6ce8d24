#pragma once

#include <ctime>
#include <functional>

#include "params/FacilityParam.h"
#include "storage/PersonTable.h"
#include "tracking/People.h"

namespace testsupport {

// Plays the 2-D tracker's side of the person history:
// what it does with each finished person it deletes. The
// main history gets ids up to historyLimit; at the limit the PersonRecording
// switch is turned off (and written back) and the counter starts over, so the
// next deletion reads the largest id again.
class PersonHistoryDriver {
public:
    static constexpr int historyLimit = 1000;

    PersonHistoryDriver(sqlDatabase::PersonTable& table, sqlDatabase::ParamTableElement::FacilityParam& facility,
                        std::function<std::time_t()> clock)
        : table(table), facility(facility), clock(std::move(clock))
    {
    }

    // The tracker finished one frame.
    void frameProcessed() { ++totalFrameCount; }
    // The tracker deletes a finished person.
    void removePerson(const tckCmn::People& person);

    int historyCounter = 0;
    int recordingCounter = 0;
    int mappingCounter = 0;
    int totalFrameCount = 0;

private:
    using Add = void (sqlDatabase::PersonTable::*)(int, int, float, int, int, int, float, float, float, int);
    void addPoints(const tckCmn::People& person, int id, Add add);

    sqlDatabase::PersonTable& table;
    sqlDatabase::ParamTableElement::FacilityParam& facility;
    std::function<std::time_t()> clock;
};

}
