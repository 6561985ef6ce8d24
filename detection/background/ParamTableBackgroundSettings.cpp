/*
 * Implements the background settings by reading each value from the live parameter table or the
 * opening-hours table at call time, so a change in the table shows on the next call. Every
 * parameter getter passes a lambda to read, which either runs it under the table's own read lock
 * or calls it directly when the caller already holds that lock.
 */
#include "detection/background/ParamTableBackgroundSettings.h"

#include "params/ParamTable.h"
#include "storage/OperateHourTable.h"

using sqlDatabase::ParamTable;

template <typename Reader>
auto ParamTableBackgroundSettings::read(Reader reader) const
{
    // With Take, params.read runs the reader under the table's read lock; with HeldByCaller, the
    // reader runs at once and relies on the caller's lock.
    return readLock == ReadLock::Take ? params.read(reader) : reader(params);
}

int ParamTableBackgroundSettings::isOperating() const
{
    return hours.isOperating();
}

int ParamTableBackgroundSettings::getBackgroundEnable() const
{
    return read([](const ParamTable& p) { return static_cast<int>(p.getMultiLayer().getBackgroundEnable()); });
}

int ParamTableBackgroundSettings::getBackgroundType() const
{
    return read([](const ParamTable& p) { return static_cast<int>(p.getMultiLayer().getBackgroundType()); });
}

int ParamTableBackgroundSettings::getDetectionMode() const
{
    return read([](const ParamTable& p) { return static_cast<int>(p.getEnvironment().getDetectionMode()); });
}

int ParamTableBackgroundSettings::getQueueCounting() const
{
    return read([](const ParamTable& p) { return static_cast<int>(p.getEnvironment().getQueueCounting()); });
}

bool ParamTableBackgroundSettings::getEnvironmentChangeDetection() const
{
    return read([](const ParamTable& p) { return static_cast<bool>(p.getEnvironment().getEnvironmentChangeDetection()); });
}

std::vector<cv::Point> ParamTableBackgroundSettings::getScaledFloorSpace() const
{
    return read([](const ParamTable& p) {
        const auto& polygon = p.getScaledSetting().getFloorSpace();
        return std::vector<cv::Point>(polygon.begin(), polygon.end());
    });
}

int ParamTableBackgroundSettings::getScaledSADWindow() const
{
    return read([](const ParamTable& p) { return p.getScaledSetting().getSGBMSADWindow(); });
}
