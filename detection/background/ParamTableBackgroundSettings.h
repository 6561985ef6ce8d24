#pragma once

#include "detection/background/BackgroundSettingsInterface.h"

namespace sqlDatabase {
class OperateHourTable;
class ParamTable;
}

// The background front end's settings read from the live parameter table and
// the opening hours, on every call. Each read takes the parameter table's
// read lock for its own duration, so the front end must not be driven while
// the caller holds the table's write lock.
class ParamTableBackgroundSettings : public BackgroundSettingsInterface {
public:
    ParamTableBackgroundSettings(const sqlDatabase::OperateHourTable& hours, const sqlDatabase::ParamTable& params)
        : hours(hours), params(params)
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
    const sqlDatabase::OperateHourTable& hours;
    const sqlDatabase::ParamTable& params;
};
