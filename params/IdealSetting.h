#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "params/BlockMatchingParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/TrackingParam.h"

class DatabaseLogger;

namespace sqlDatabase {

// The stereo and tracking settings that suit the camera's ceiling height and
// lens: the field-of-view index, the Gaussian and block-matching window
// sizes, the shoulder width and sensitivity handed to the scaled settings,
// and the (value, parameter name) lists that the parameter handler stores
// when the installer asks for ideal settings. The lists come from the
// ideal-settings file, or from a built-in table when the file cannot be used.
//
// Reads the parameter table's member groups; refreshed under the parameter
// table's write lock, like the groups themselves.
class IdealSetting {
public:
    using Pair = std::pair<float, std::string>;
    using PairList = std::vector<Pair>;
    using TrackSetting = ParamTableElement::TrackingParam::TrackSetting;

    // Device path of the ideal-settings file.
    static const std::string filePath;

    IdealSetting(DatabaseLogger* logger, const ParamTableElement::EnvironmentParam& environment,
                 const ParamTableElement::CameraParam& camera,
                 const ParamTableElement::BlockMatchingParam& blockMatching,
                 const ParamTableElement::TrackingParam& tracking);

    // Loads the lists, derives the window sizes and track values, then the
    // field-of-view index.
    void refresh();
    // Fills the per-height map and the common list from the file. A file that
    // cannot be opened, or whose content is not laid out as expected (a root
    // that is not an object, a height key or a value that is not a number),
    // gives the built-in table; a file that is not JSON leaves both empty.
    void loadIdealSettingFile();
    void useIdeal();
    void calculateIdeal(float baseHeight, float step);
    void calculateFOV();
    void calculateFOV2();

    // The common list for a 160-degree lens, else empty.
    PairList getCommonIdealSettings() const;
    // The list of the current ceiling height for a 160-degree lens (empty for
    // a height outside 2.0 to 4.5 m or one without an entry), else empty.
    PairList getCeilingHeightIdealSettings() const;

    int getFOV() const { return fov; }
    int getGaussian() const { return gaussian; }
    int getSGBMSADWindow() const { return sgbmSADWindow; }
    const TrackSetting& getTrackSetting() const { return trackSetting; }
    const std::map<float, PairList>& getCeilingHeightIdealSettingsMap() const { return ceilingHeightIdealSettings; }
    const PairList& getCommonIdealSettingsList() const { return commonIdealSettings; }

    // Whether the ideal settings were applied at the last refresh (set by the
    // parameter handler; nothing here reads it).
    bool getIdealFlag() const { return idealFlag; }
    void setIdealFlag(bool value) { idealFlag = value; }

    // The built-in table: 26 heights from 2.0 to 4.5 m.
    static std::map<float, PairList> builtInTable();

private:
    void useGroupValues();
    void logError(const std::string& message) const;
    void logInfo(const std::string& message) const;

    DatabaseLogger* logger;
    const ParamTableElement::EnvironmentParam& environment;
    const ParamTableElement::CameraParam& camera;
    const ParamTableElement::BlockMatchingParam& blockMatching;
    const ParamTableElement::TrackingParam& tracking;
    TrackSetting trackSetting;
    int gaussian = 11;
    int sgbmSADWindow = 7;
    int fov = 10;
    bool idealFlag = false;
    std::map<float, PairList> ceilingHeightIdealSettings;
    PairList commonIdealSettings;
};

}
