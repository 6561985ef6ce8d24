#pragma once

#include "detection/background/BackgroundSettingsInterface.h"

namespace sqlDatabase {
class OperateHourTable;
class ParamTable;
}

// The background front end's settings read from the live parameter set and
// the opening hours. Values are read at every call; the counting hub calls
// the front end with the parameter table's read lock held.
class ParamBackgroundSettings : public BackgroundSettingsInterface {
public:
    // Both are borrowed and must outlive this object.
    ParamBackgroundSettings(const sqlDatabase::ParamTable& params, const sqlDatabase::OperateHourTable& operateHours)
        : params(params), operateHours(operateHours)
    {
    }

    int isOperating() const override;
    int getBackgroundEnable() const override;
    int getBackgroundType() const override;
    int getDetectionMode() const override;
    int getQueueCounting() const override;
    bool getEnvironmentChangeDetection() const override;
    std::vector<cv::Point> getScaledFloorSpace() const override;
    int getScaledSADWindow() const override;

private:
    const sqlDatabase::ParamTable& params;
    const sqlDatabase::OperateHourTable& operateHours;
};
