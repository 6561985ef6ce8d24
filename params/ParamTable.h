#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "params/BeamParam.h"
#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/DisplayControlParam.h"
#include "params/EnvironmentParam.h"
#include "params/FacilityParam.h"
#include "params/GreenNoiseParam.h"
#include "params/IdealSetting.h"
#include "params/MultiLayerParam.h"
#include "params/ParamGroupLoader.h"
#include "params/PinkPatchParam.h"
#include "params/RecordingParam.h"
#include "params/ScaledSetting.h"
#include "params/TrackingParam.h"
#include "params/ZoneParam.h"
#include "storage/BasicTable.h"

class DatabaseLogger;

namespace sqlDatabase {

// The live parameter set: the twelve parameter groups, the ideal settings
// and the scaled settings, owned by ParamHandler and read by every component.
//
// The `param` table is loaded into one process-wide set of groups (the
// loaded groups); a refresh then copies their values into this object's own
// groups (the members) and recomputes the ideal and scaled settings from
// them. Readers use the members, except for recording, where everybody uses
// the loaded group.
//
// Threads: one process-wide reader-writer lock covers the loaded groups,
// the members, the ideal and the scaled settings. A refresh (load, copy,
// ideal and scaled settings, ideal write-back) holds it exclusively from
// start to end, so no reader sees a group half copied; refreshes on two
// threads run one after the other. Whoever reads parameter values holds
// lockForReading() for as long as it uses them (or copies them out with
// read()); whoever changes a member value in memory holds lockForWriting().
// Never refresh while holding either lock, and never wait for another
// thread while holding one. The runtime request, progress and flag fields of
// the facility, camera and display groups are atomic and are used without
// the lock, so a job request set by the web API survives every refresh. The
// per-region records of the scaled settings are immutable shared objects:
// getZoneRecords() hands them out for use without the lock.
class ParamTable : public BasicTable {
public:
    using ReadLock = std::shared_lock<std::shared_mutex>;
    using WriteLock = std::unique_lock<std::shared_mutex>;

    // The twelve groups, in load order.
    struct Groups {
        ParamTableElement::FacilityParam facility;
        ParamTableElement::EnvironmentParam environment;
        ParamTableElement::CalibrationParam calibration;
        ParamTableElement::CameraParam camera;
        ParamTableElement::BlockMatchingParam blockMatching;
        ParamTableElement::TrackingParam tracking;
        ParamTableElement::GreenNoiseParam greenNoise;
        ParamTableElement::PinkPatchParam pinkPatch;
        ParamTableElement::RecordingParam recording;
        ParamTableElement::BeamParam beam;
        ParamTableElement::MultiLayerParam multiLayer;
        ParamTableElement::DisplayControlParam displayControl;

        std::vector<ParamTableElement::BasicParam*> list();
    };
    static constexpr std::size_t groupCount = 12;

    enum class RefreshKind {
        // Missing rows reported and inserted, ideal settings applied with the
        // switch left on, recording state read back.
        Full,
        // Ideal settings applied once and the switch written back to 0.
        Light,
    };

    // logger: the Param channel of the ideal settings (may be null).
    explicit ParamTable(DatabaseLogger* logger);

    // The parameter part of a refresh, under the write lock: load `param`
    // into the loaded groups, (Full) report and insert missing rows, copy to
    // the members, refresh the ideal and scaled settings with the zone rows,
    // apply the ideal settings when the block-matching switch is on, and
    // (Full) read the recording state files back.
    void refresh(RefreshKind kind, const std::vector<std::shared_ptr<ParamTableElement::ZoneParam>>& zones);

    static WriteLock lockForWriting();
    static ReadLock lockForReading();
    // Calls f(*this) under the read lock and returns its result.
    template <typename F>
    auto read(F&& f) const
    {
        ReadLock guard = lockForReading();
        return f(*this);
    }

    // The steps of refresh(), for a caller that holds lockForWriting().
    // Row callback of "SELECT * FROM param": offers the row to the loaded
    // groups (a rejected row goes on to the later groups). Returns 0.
    static int callback(void* unused, int columns, char** values, char** names);
    static void resetUpdateTracking();
    // Reports and inserts the rows of every incomplete loaded group, or prints
    // "All parameter exists and processed".
    static void reportMissing();
    // The members take the loaded groups' values (recording excepted); runtime
    // fields other than the camera's live-stream-active and the facility's
    // live-view-off flag stay as they are.
    void copyStaticToNotStaticMember();

    static ParamTableElement::UpdateStatus getUpdateStatus(std::size_t group);
    static int getUpdateCounter();
    // The process-wide groups that the loads fill.
    static Groups& loaded();

    // Write-back of a value by name (the in-memory field is left to the next
    // load), then the changed flag is set.
    void set(const std::vector<cv::Point>& points, const std::string& name);
    void set(const std::vector<cv::Point2f>& points, const std::string& name);
    void set(int value, const std::string& name);
    void setChanged(bool value) { changed = value; }
    bool getChanged() const { return changed; }

    ParamTableElement::FacilityParam& getFacility() { return members.facility; }
    const ParamTableElement::FacilityParam& getFacility() const { return members.facility; }
    ParamTableElement::EnvironmentParam& getEnvironment() { return members.environment; }
    const ParamTableElement::EnvironmentParam& getEnvironment() const { return members.environment; }
    ParamTableElement::CalibrationParam& getCalibration() { return members.calibration; }
    const ParamTableElement::CalibrationParam& getCalibration() const { return members.calibration; }
    ParamTableElement::CameraParam& getCamera() { return members.camera; }
    const ParamTableElement::CameraParam& getCamera() const { return members.camera; }
    ParamTableElement::BlockMatchingParam& getBlockMatching() { return members.blockMatching; }
    const ParamTableElement::BlockMatchingParam& getBlockMatching() const { return members.blockMatching; }
    ParamTableElement::TrackingParam& getTracking() { return members.tracking; }
    const ParamTableElement::TrackingParam& getTracking() const { return members.tracking; }
    ParamTableElement::GreenNoiseParam& getGreenNoise() { return members.greenNoise; }
    const ParamTableElement::GreenNoiseParam& getGreenNoise() const { return members.greenNoise; }
    ParamTableElement::PinkPatchParam& getPinkPatch() { return members.pinkPatch; }
    const ParamTableElement::PinkPatchParam& getPinkPatch() const { return members.pinkPatch; }
    ParamTableElement::BeamParam& getBeam() { return members.beam; }
    const ParamTableElement::BeamParam& getBeam() const { return members.beam; }
    ParamTableElement::MultiLayerParam& getMultiLayer() { return members.multiLayer; }
    const ParamTableElement::MultiLayerParam& getMultiLayer() const { return members.multiLayer; }
    ParamTableElement::DisplayControlParam& getDisplayControl() { return members.displayControl; }
    const ParamTableElement::DisplayControlParam& getDisplayControl() const { return members.displayControl; }
    // The loaded recording group, shared by the whole process.
    static ParamTableElement::RecordingParam& getRecording() { return loaded().recording; }
    IdealSetting& getIdealSetting() { return ideal; }
    const IdealSetting& getIdealSetting() const { return ideal; }
    ScaledSetting& getScaledSetting() { return scaled; }
    const ScaledSetting& getScaledSetting() const { return scaled; }

    // The per-region records of the last refresh, taken under the read lock.
    std::vector<ScaledSetting::ZoneRecord> getZoneRecords() const;

    // Parameter values of the loaded groups back to the catalogue defaults
    // and the tracking reset (tests start each case from program start).
    static void resetLoadedForTesting();

private:
    static std::shared_mutex& lock();
    static ParamTableElement::ParamGroupLoader& loader();
    int loadRows() const;
    void recompute(const std::vector<std::shared_ptr<ParamTableElement::ZoneParam>>& zones);
    void writeIdealSettings();

    DatabaseLogger* logger;
    std::atomic<bool> changed{false};
    Groups members;
    IdealSetting ideal;
    ScaledSetting scaled;
};

}
