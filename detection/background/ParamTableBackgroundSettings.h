#pragma once

#include "detection/background/BackgroundSettingsInterface.h"

namespace sqlDatabase {
class OperateHourTable;
class ParamTable;
}

// The background front end's settings read from the live parameter table and
// the opening hours, on every call. By default each read takes the parameter
// table's read lock for its own duration (the front end must then not be
// driven while the caller holds the write lock); the counting hub, which
// already holds the read lock for the whole frame, builds it with
// ReadLock::HeldByCaller instead.
class ParamTableBackgroundSettings : public BackgroundSettingsInterface {
public:
    enum class ReadLock { Take, HeldByCaller };

    ParamTableBackgroundSettings(const sqlDatabase::OperateHourTable& hours, const sqlDatabase::ParamTable& params,
                                 ReadLock readLock = ReadLock::Take)
        : hours(hours), params(params), readLock(readLock)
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
    template <typename Reader>
    auto read(Reader reader) const;

    const sqlDatabase::OperateHourTable& hours;
    const sqlDatabase::ParamTable& params;
    ReadLock readLock;
};
