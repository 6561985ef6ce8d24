/*
 * Adapts the live parameter table and the operating-hours table to the background settings
 * interface. Each getter forwards to the matching multi-layer, environment or scaled-setting value
 * at call time, with no caching or conversion.
 */
#include "counting/ParamBackgroundSettings.h"

#include "params/ParamTable.h"
#include "storage/OperateHourTable.h"

int ParamBackgroundSettings::isOperating() const
{
    return operateHours.isOperating();
}

int ParamBackgroundSettings::getBackgroundEnable() const
{
    return params.getMultiLayer().getBackgroundEnable();
}

int ParamBackgroundSettings::getBackgroundType() const
{
    return params.getMultiLayer().getBackgroundType();
}

int ParamBackgroundSettings::getDetectionMode() const
{
    return params.getEnvironment().getDetectionMode();
}

int ParamBackgroundSettings::getQueueCounting() const
{
    return params.getEnvironment().getQueueCounting();
}

bool ParamBackgroundSettings::getEnvironmentChangeDetection() const
{
    return params.getEnvironment().getEnvironmentChangeDetection();
}

// Returns a new vector with each call.
std::vector<cv::Point> ParamBackgroundSettings::getScaledFloorSpace() const
{
    return params.getScaledSetting().getFloorSpace();
}

int ParamBackgroundSettings::getScaledSADWindow() const
{
    return params.getScaledSetting().getSGBMSADWindow();
}
