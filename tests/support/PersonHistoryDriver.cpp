/*
 * Writes the path of each deleted person into up to three histories of the person table, and each
 * history has its own id counter. The recording and mapping ids rise only while their switch is on
 * and go back to zero while it is off. The main history id is seeded from the table's latest id
 * and capped at historyLimit.
 */
#include "tests/support/PersonHistoryDriver.h"

namespace testsupport {

void PersonHistoryDriver::addPoints(const tckCmn::People& person, int id, Add add)
{
    const auto& path = person.getPath();
    // Each path point becomes one row with its index j. The height is passed twice, and clock is
    // called once per point.
    for (std::size_t j = 0; j < path.size(); ++j) {
        const tckCmn::humanPoint& point = path[j];
        (table.*add)(id, static_cast<int>(j), point.height, point.pixel.x, point.pixel.y, totalFrameCount,
                     point.position.x, point.position.y, point.height, static_cast<int>(clock()));
    }
}

void PersonHistoryDriver::removePerson(const tckCmn::People& person)
{
    // A zero counter means the id must be reread: after getLatestId, the counter is taken from
    // PersonTable::id.
    if (historyCounter == 0) {
        table.getLatestId();
        historyCounter = sqlDatabase::PersonTable::id;
    }
    if (table.isRecordingHistoryOn()) {
        ++recordingCounter;
        table.beginRecordingHistory();
        addPoints(person, recordingCounter, &sqlDatabase::PersonTable::addRecordingHistory);
        table.commitRecordingHistory();
    } else {
        recordingCounter = 0;
    }
    if (table.isMappingHistoryOn()) {
        ++mappingCounter;
        table.beginMappingHistory();
        addPoints(person, mappingCounter, &sqlDatabase::PersonTable::addMappingHistory);
        table.commitMappingHistory();
    } else {
        mappingCounter = 0;
    }
    // Once the counter reaches 1000, no row is written. The switch goes off and is written back,
    // and the counter returns to 0, so the next call reseeds it from the table.
    if (historyCounter < historyLimit) {
        ++historyCounter;
        table.beginHistory();
        addPoints(person, historyCounter, &sqlDatabase::PersonTable::addHistory);
        table.commitHistory();
    } else {
        facility.getPersonRecording() = false;
        facility.set(facility.getPersonRecording());
        historyCounter = 0;
    }
}

}
