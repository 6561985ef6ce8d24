/*
 * Declares the fourteen camera rows and adds two things the row table does not cover: copying the
 * runtime fields after the base copy, and writing a camera error file. The error file is rewritten
 * whole on each call, so it holds only the most recent text.
 */
#include "params/CameraParam.h"

#include <fstream>

#include "util/DevicePath.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

const std::string CameraParam::errorFilename = "/home/pi/projects/Ombrevale/cameraError.txt";

CameraParam::CameraParam()
{
    // cameraDegree defaults to 100, the same as the initial builtCameraDegree. CameraResetPeriod
    // defaults to 60, the top of range(1, 60).
    declare({
        // name                      field                    accepted             default
        {"Enable",                   Enable,                  range(0, 1),         "1"},
        {"cameraDegree",             cameraDegree,            range(65, 160),      "100"},
        {"FOV",                      FOV,                     range(-2, 14),       "10"},
        {"ISO",                      ISO,                     range(0, 800),       "0"},
        {"EV",                       EV,                      range(-10, 10),      "0"},
        {"Brightness",               Brightness,              range(0, 100),       "50"},
        {"Contrast",                 Contrast,                range(0, 100),       "0"},
        {"fps",                      fps,                     range(5, 30),        "15"},
        {"CameraResetPeriod",        CameraResetPeriod,       range(1, 60),        "60"},
        {"OffShiftY",                OffShiftY,               range(-15, 15),      "0"},
        {"MaxArea",                  MaxArea,                 range(19200, 691200), "19200"},
        {"recreateRealWorldPoint",   recreateRealWorldPoint,  range(0, 1),         "0"},
        {"ShutterInHz",              ShutterInHz,             range(0, 120),       "0"},
        {"ExposureMode",             ExposureMode,            range(0, 1),         "0"},
    });
}

void CameraParam::copyValuesFrom(const BasicParam& source)
{
    BasicParam::copyValuesFrom(source);
    if (const auto* camera = dynamic_cast<const CameraParam*>(&source)) {
        // std::atomic cannot be copied, so the source counter is loaded and stored as an int;
        // builtCameraDegree is a plain copy.
        liveStreamActive = camera->liveStreamActive.load();
        builtCameraDegree = camera->builtCameraDegree;
    }
}

void CameraParam::setError(const std::string& text)
{
    // std::ios::trunc empties the file before writing, so a shorter message leaves no tail of an
    // older one.
    std::ofstream file(devicePath(errorFilename), std::ios::trunc);
    if (file)
        file << text << '\n';
}

}
