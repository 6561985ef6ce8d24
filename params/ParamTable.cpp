/*
 * Fills one process-wide set of parameter groups from the `param` table, then copies those values
 * into this object's own groups and recomputes the ideal and scaled settings from them. The shared
 * lock, the loaded groups and the loader are function-local statics, each created on first use.
 * The loader is built over the loaded groups' addresses, so every row callback writes into those
 * statics. refresh() runs the whole sequence under the write lock: load, optional missing-row
 * report, copy, recompute, then an ideal write-back with a second load and recompute.
 */
#include "params/ParamTable.h"

#include "params/ParamText.h"
#include "storage/SqlDatabase.h"

namespace sqlDatabase {

using namespace ParamTableElement;

namespace {

// Gives every loaded group its catalogue defaults again.
template <typename Group>
void resetValues(Group& group)
{
    // A default-constructed group carries the declared defaults; the qualified call uses
    // BasicParam's copy whatever copy the group type itself adds.
    const Group defaults;
    group.BasicParam::copyValuesFrom(defaults);
}

}

std::vector<BasicParam*> ParamTable::Groups::list()
{
    // This order is the order in which the loader offers each row. Recording is listed here
    // although copyStaticToNotStaticMember never copies it.
    return {&facility,  &environment, &calibration, &camera, &blockMatching, &tracking,
            &greenNoise, &pinkPatch,  &recording,   &beam,   &multiLayer,    &displayControl};
}

// ideal and scaled keep references to members, and scaled also takes ideal, so the header must
// declare members, then ideal, then scaled for these to be built in that order.
ParamTable::ParamTable(DatabaseLogger* logger)
    : BasicTable("param"), logger(logger),
      ideal(logger, members.environment, members.camera, members.blockMatching, members.tracking),
      scaled(members.environment, members.camera, ideal, members.blockMatching, members.calibration)
{
}

std::shared_mutex& ParamTable::lock()
{
    // C++ initialises a function-local static once, even when several threads make the first call
    // at the same time.
    static std::shared_mutex instance;
    return instance;
}

ParamTable::Groups& ParamTable::loaded()
{
    static Groups groups;
    return groups;
}

ParamGroupLoader& ParamTable::loader()
{
    // The pointers stay valid for the whole process because they point into the static returned by
    // loaded().
    static ParamGroupLoader instance(loaded().list());
    return instance;
}

ParamTable::WriteLock ParamTable::lockForWriting()
{
    return WriteLock(lock());
}

ParamTable::ReadLock ParamTable::lockForReading()
{
    return ReadLock(lock());
}

int ParamTable::callback(void*, int columns, char** values, char** names)
{
    // The void* argument from exec is ignored; the static loader is passed instead.
    return ParamGroupLoader::callback(&loader(), columns, values, names);
}

void ParamTable::resetUpdateTracking()
{
    loader().resetUpdateTracking();
}

void ParamTable::reportMissing()
{
    loader().reportMissing();
}

UpdateStatus ParamTable::getUpdateStatus(std::size_t group)
{
    return loader().getStatus(group);
}

int ParamTable::getUpdateCounter()
{
    return loader().getUpdateCounter();
}

void ParamTable::copyStaticToNotStaticMember()
{
    Groups& from = loaded();
    members.facility.copyValuesFrom(from.facility);
    members.environment.copyValuesFrom(from.environment);
    // Calibration merges through updateList rather than copyValuesFrom, and recording is left out
    // because readers use loaded().recording.
    members.calibration.updateList(from.calibration);
    members.camera.copyValuesFrom(from.camera);
    members.blockMatching.copyValuesFrom(from.blockMatching);
    members.tracking.copyValuesFrom(from.tracking);
    members.greenNoise.copyValuesFrom(from.greenNoise);
    members.pinkPatch.copyValuesFrom(from.pinkPatch);
    members.beam.copyValuesFrom(from.beam);
    members.multiLayer.copyValuesFrom(from.multiLayer);
    members.displayControl.copyValuesFrom(from.displayControl);
}

int ParamTable::loadRows() const
{
    // refresh() ignores exec's return value; rows reach the loaded groups only through callback.
    return sqlDatabase::exec(BasicParam::database(), "SELECT * FROM " + name, callback);
}

void ParamTable::recompute(const std::vector<std::shared_ptr<ZoneParam>>& zones)
{
    // The scaled settings are built with a reference to ideal, so ideal must be refreshed before
    // scaled.
    resetUpdateTracking();
    copyStaticToNotStaticMember();
    ideal.refresh();
    scaled.refresh(zones);
}

void ParamTable::writeIdealSettings()
{
    // Each value is written to the database by parameter name; the members only see it after the
    // next loadRows and recompute.
    for (const auto& [value, parameter] : ideal.getCommonIdealSettings()) {
        BasicParam::set<float>(value, parameter);
        changed = true;
    }
    for (const auto& [value, parameter] : ideal.getCeilingHeightIdealSettings()) {
        BasicParam::set<float>(value, parameter);
        changed = true;
    }
}

void ParamTable::refresh(RefreshKind kind, const std::vector<std::shared_ptr<ZoneParam>>& zones)
{
    WriteLock guard = lockForWriting();
    loadRows();
    if (kind == RefreshKind::Full)
        reportMissing();
    recompute(zones);

    // A Light refresh writes the switch back to 0 before applying the settings. A Full refresh
    // leaves it on. Either way the table is reloaded so the members hold the written values.
    if (members.blockMatching.getIdealSetting()) {
        if (kind == RefreshKind::Light) {
            BasicParam::set<int>(0, "idealSetting");
            changed = true;
        }
        writeIdealSettings();
        loadRows();
        recompute(zones);
    } else if (kind == RefreshKind::Light) {
        ideal.setIdealFlag(false);
    }

    if (kind == RefreshKind::Full) {
        // This runs after any second load, so the flag matches the switch value that was reloaded.
        ideal.setIdealFlag(members.blockMatching.getIdealSetting());
        loaded().recording.retrieveResumeInfo();
    }
}

void ParamTable::set(const std::vector<cv::Point>& points, const std::string& name)
{
    BasicParam::set<std::string>(formatValue(points), name);
    changed = true;
}

void ParamTable::set(const std::vector<cv::Point2f>& points, const std::string& name)
{
    BasicParam::set<std::string>(formatValue(points), name);
    changed = true;
}

void ParamTable::set(int value, const std::string& name)
{
    BasicParam::set<int>(value, name);
    changed = true;
}

std::vector<ScaledSetting::ZoneRecord> ParamTable::getZoneRecords() const
{
    // Only the copy of the record vector is made under the lock; the records themselves are
    // shared, immutable objects.
    ReadLock guard = lockForReading();
    return scaled.getMultiTrackerZoneParams();
}

void ParamTable::resetLoadedForTesting()
{
    // Only the loaded groups and the update tracking are reset; the members keep their values
    // until the next refresh.
    WriteLock guard = lockForWriting();
    Groups& groups = loaded();
    resetValues(groups.facility);
    resetValues(groups.environment);
    resetValues(groups.calibration);
    resetValues(groups.camera);
    resetValues(groups.blockMatching);
    resetValues(groups.tracking);
    resetValues(groups.greenNoise);
    resetValues(groups.pinkPatch);
    resetValues(groups.recording);
    resetValues(groups.beam);
    resetValues(groups.multiLayer);
    resetValues(groups.displayControl);
    resetUpdateTracking();
}

}
