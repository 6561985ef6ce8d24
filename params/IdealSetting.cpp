/*
 * Derives stereo and tracking settings from the ceiling height and lens angle held by the
 * parameter groups, and loads per-height parameter lists from a JSON file with a built-in
 * fallback. refresh reloads the lists first. It then takes either lens-based ideal values or the
 * groups' own values, depending on the block-matching ideal switch, and last sets the
 * field-of-view index by hand or from one of two height tables. The list getters filter by lens
 * and height only when called.
 */
#include "params/IdealSetting.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "storage/DatabaseLogger.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

namespace sqlDatabase {

namespace {

// Shared by useIdeal and calculateFOV when the lens angle matches none of their cases.
const char* const unknownLens = "unknown Degree lens , please correct camera lens to proper type(100 ,90 ,65/72)";

// A ceiling-height key of the file: a leading decimal number, rounded to one
// decimal. Throws std::invalid_argument, std::out_of_range or std::domain_error otherwise.
float heightKey(const std::string& key)
{
    // std::stof reads the leading number and ignores the rest, so "3.2m" gives 3.2; "inf" and
    // "nan" also parse, hence the finite check.
    const float height = std::stof(key);
    if (!std::isfinite(height))
        throw std::domain_error("the height " + key + " is not a finite number");
    // A key such as "3.14" is stored as 3.1, the same float the built-in table makes, since
    // lookups compare heights exactly.
    return std::roundf(height * 10) / 10;
}

// The pairs of one object of parameter names to numbers, in name order.
// Throws std::domain_error when a value is not a number.
IdealSetting::PairList pairsOf(const nlohmann::json& object)
{
    IdealSetting::PairList pairs;
    for (const auto& [name, value] : object.items()) {
        if (!value.is_number())
            throw std::domain_error("the value of " + name + " is not a number");
        // Each pair puts the value first and the name second; integers and doubles alike are
        // narrowed to float.
        pairs.emplace_back(value.get<float>(), name);
    }
    return pairs;
}

// A member that, when present, must be an object.
const nlohmann::json* objectMember(const nlohmann::json& root, const char* name)
{
    // An absent member gives null and counts as empty; a member that is present but not an object
    // throws, which sends the whole file to the built-in table.
    const auto member = root.find(name);
    if (member == root.end())
        return nullptr;
    if (!member->is_object())
        throw std::domain_error(std::string(name) + " is not an object");
    return &*member;
}

}

const std::string IdealSetting::filePath = "/home/pi/Kestrine/idealSetting.json";

IdealSetting::IdealSetting(DatabaseLogger* logger, const ParamTableElement::EnvironmentParam& environment,
                           const ParamTableElement::CameraParam& camera,
                           const ParamTableElement::BlockMatchingParam& blockMatching,
                           const ParamTableElement::TrackingParam& tracking)
    : logger(logger), environment(environment), camera(camera), blockMatching(blockMatching), tracking(tracking),
      trackSetting(0, 20.0f, std::numeric_limits<float>::quiet_NaN(), 10.0f, 5.0f)
{
}

void IdealSetting::refresh()
{
    loadIdealSettingFile();
    if (blockMatching.getIdealSetting())
        useIdeal();
    else
        useGroupValues();

    // -1 and -2 pick the two automatic tables; every other value, other negatives included, is
    // used as the index itself.
    const int chosen = camera.getFOV();
    if (chosen == -1) {
        cDebug << "auto select FOV based on ceiling height and camera lens type" << std::endl;
        calculateFOV();
    } else if (chosen == -2) {
        cDebug << "auto select FOV based on ceiling height and camera lens type(version 2)" << std::endl;
        calculateFOV2();
    } else {
        cDebug << "manual select FOV " << std::endl;
        fov = chosen;
    }
}

void IdealSetting::loadIdealSettingFile()
{
    // Cleared first, so a file that is not JSON leaves both empty instead of holding the previous
    // load.
    ceilingHeightIdealSettings.clear();
    commonIdealSettings.clear();

    std::ifstream file(devicePath(filePath));
    if (!file) {
        logError("Error: could not open " + filePath + ". Defaulting to fallback ideal setting parameters");
        ceilingHeightIdealSettings = builtInTable();
        return;
    }
    logInfo("Ideal setting file found: " + filePath);

    nlohmann::json root;
    try {
        root = nlohmann::json::parse(file);
    } catch (const nlohmann::json::parse_error& error) {
        // Unlike the other failures, this one goes to std::cerr rather than the log and gets no
        // fallback.
        std::cerr << "JSON parsing error: " << error.what() << std::endl;
        return;
    }

    // Parsed into locals and moved in at the end, so a throw halfway leaves none of the file's
    // content in the members.
    std::map<float, PairList> heights;
    PairList common;
    try {
        if (!root.is_object())
            throw std::domain_error("the root is not an object");
        if (const auto* map = objectMember(root, "CeilingHeightToIdealSettingMap")) {
            for (const auto& [key, value] : map->items())
                heights[heightKey(key)] = value.is_object() ? pairsOf(value) : PairList{};
        }
        if (const auto* list = objectMember(root, "CommonIdealSettings"))
            common = pairsOf(*list);
    } catch (const std::exception& error) {
        logError("Error: unusable content in " + filePath + " (" + error.what() +
                 "). Defaulting to fallback ideal setting parameters");
        ceilingHeightIdealSettings = builtInTable();
        return;
    }
    ceilingHeightIdealSettings = std::move(heights);
    commonIdealSettings = std::move(common);
    cDebug << "Loaded ideal settings" << std::endl;
}

void IdealSetting::useGroupValues()
{
    gaussian = blockMatching.getGaussian();
    sgbmSADWindow = blockMatching.getSGBMSADWindow();
    trackSetting.getShoulderWidth() = tracking.getShoulderWidth();
    trackSetting.getSensitivity() = tracking.getSensitivity();
}

void IdealSetting::useIdeal()
{
    // 65 and 72 degrees get fixed sizes of 11 and 9, 90 and 100 degrees are computed from the
    // height, and 160 degrees or an unknown angle keep the groups' values.
    switch (camera.getCameraDegree()) {
    case 65:
    case 72:
        gaussian = 11;
        sgbmSADWindow = 9;
        trackSetting.getShoulderWidth() = tracking.getShoulderWidth();
        trackSetting.getSensitivity() = tracking.getSensitivity();
        break;
    case 90:
        calculateIdeal(2.7f, 0.4f);
        break;
    case 100:
        calculateIdeal(2.5f, 0.5f);
        break;
    case 160:
        useGroupValues();
        break;
    default:
        cDebug << unknownLens << std::endl;
        cDebug << "Load database default setting due to unknown degree lens" << std::endl;
        useGroupValues();
        break;
    }
}

void IdealSetting::calculateIdeal(float baseHeight, float step)
{
    const float height = environment.getCeilingHeight();
    // Example, 100-degree lens (base 2.5, step 0.5) at 3.6 m: d is 2.2, n is 4 and size is 7, or 9
    // when the FOV mode is -2; at 2.4 m, d is -0.2, n is 0 and size is 11.
    const double d = static_cast<double>(height - baseHeight) / static_cast<double>(step);
    int n = static_cast<int>(2 * d);
    // n is made even by rounding down, so the size 11 - n is always odd; a negative odd n such as
    // -1 becomes -2.
    if (n % 2 != 0)
        n -= 1;
    int size = 11 - n;
    const bool autoFov2 = camera.getFOV() == -2;
    // The size never falls below 5, or below 9 in FOV mode -2.
    if (size <= 4) {
        size = 5;
        if (autoFov2)
            size = 9;
    } else if (autoFov2 && size <= 8) {
        size = 9;
    }
    gaussian = sgbmSADWindow = size;
    // Below the base height, both track values are fixed at 30 instead of being taken from the
    // group.
    if (height < baseHeight) {
        trackSetting.getShoulderWidth() = 30.0f;
        trackSetting.getSensitivity() = 30.0f;
    } else {
        trackSetting.getShoulderWidth() = tracking.getShoulderWidth();
        trackSetting.getSensitivity() = tracking.getSensitivity();
    }
}

void IdealSetting::calculateFOV()
{
    // The largest ceiling height, inclusive, of each index from 10 down.
    struct Lens {
        int degree;
        std::vector<float> limits;
        bool warnAbove;
    };
    static const Lens lenses[] = {
        {90, {2.8f, 3.3f, 3.8f, 4.3f, 4.9f, 5.5f}, true},
        {100, {2.3f, 2.4f, 2.6f, 2.8f, 3.1f, 3.6f, 4.0f}, true},
        {160, {2.9f, 3.3f, 3.5f, 4.0f, 4.5f}, false},
    };
    const int degree = camera.getCameraDegree();
    if (degree == 65 || degree == 72) {
        fov = 10;
        cDebug << "unsupport feature for this lens type , will use default setting " << std::endl;
        return;
    }
    const float height = environment.getCeilingHeight();
    for (const auto& lens : lenses) {
        if (lens.degree != degree)
            continue;
        // Example, 100-degree lens at 2.7 m: the first limit not below it is 2.8 at i = 3, so fov
        // is 7; above the last limit every lens gets 4, so the 160-degree lens jumps from 6 to 4.
        for (std::size_t i = 0; i < lens.limits.size(); ++i) {
            if (height <= lens.limits[i]) {
                fov = 10 - static_cast<int>(i);
                return;
            }
        }
        fov = 4;
        if (lens.warnAbove)
            cDebug << "Ceiling height too high for this lens , please contact for swap counter" << std::endl;
        return;
    }
    // An unknown angle leaves fov at its previous value.
    cDebug << unknownLens << std::endl;
}

void IdealSetting::calculateFOV2()
{
    if (camera.getCameraDegree() != 100) {
        fov = 10;
        cDebug << " other lens type is not support, will use back maximum fov of 10 " << std::endl;
        return;
    }
    static const float limits[] = {3.0f, 3.3f, 3.6f, 3.9f, 4.2f, 4.5f, 4.7f};
    const float height = environment.getCeilingHeight();
    // Example: 3.5 m gives i = 2 and fov 8; every height above 4.5 m ends at fov 4, with the
    // message only above 4.7 m.
    for (std::size_t i = 0; i < std::size(limits); ++i) {
        if (height <= limits[i]) {
            fov = 10 - static_cast<int>(i);
            return;
        }
    }
    fov = 4;
    cDebug << "Ceiling height too high for this lens" << std::endl;
}

IdealSetting::PairList IdealSetting::getCommonIdealSettings() const
{
    return camera.getCameraDegree() == 160 ? commonIdealSettings : PairList{};
}

IdealSetting::PairList IdealSetting::getCeilingHeightIdealSettings() const
{
    const float height = environment.getCeilingHeight();
    // The height range is checked before the lens, so an out-of-range height logs its message
    // whatever the lens.
    if (height < 2.0f || height > 4.5f) {
        cDebug << "Current ceiling height of " << height << "m is not supported for ideal setting" << std::endl;
        return {};
    }
    if (camera.getCameraDegree() != 160) {
        cDebug << "Ideal setting based on ceiling height only applicable for counter model with 160 degree camera "
                  "lens "
               << std::endl;
        return {};
    }
    // The match is on the exact float, so a height that does not equal a stored one-decimal key
    // finds nothing.
    const auto entry = ceilingHeightIdealSettings.find(height);
    return entry == ceilingHeightIdealSettings.end() ? PairList{} : entry->second;
}

std::map<float, IdealSetting::PairList> IdealSetting::builtInTable()
{
    // From the lowest height up: the last height (in tenths of a metre) of
    // each row, then FOV, SGBMSADWindow, Gaussian, MedianBlur, speckleRange
    // and humanDetectionTflite.
    struct Row {
        int lastTenths;
        float values[6];
    };
    static const Row rows[] = {
        {23, {10, 11, 15, 25, 50, 0}}, {25, {10, 9, 15, 21, 45, 1}}, {26, {10, 9, 15, 19, 40, 1}},
        {27, {10, 9, 11, 19, 40, 1}},  {29, {10, 9, 11, 19, 35, 1}}, {31, {9, 9, 11, 19, 35, 1}},
        {33, {9, 7, 9, 17, 35, 1}},    {35, {8, 7, 9, 17, 30, 1}},   {37, {7, 7, 9, 15, 30, 0}},
        {39, {7, 7, 9, 13, 25, 0}},    {40, {7, 7, 7, 11, 25, 0}},   {42, {6, 7, 5, 9, 25, 0}},
        {44, {6, 7, 5, 5, 25, 0}},     {45, {6, 5, 5, 5, 20, 0}},
    };
    static const char* const names[] = {"FOV",        "SGBMSADWindow", "Gaussian",
                                        "MedianBlur", "speckleRange",  "humanDetectionTflite"};
    std::map<float, PairList> table;
    // Each row covers the tenths from the one after the previous row's last up to its own,
    // starting at 2.0 m: the first row gives 2.0 to 2.3 m, the second 2.4 and 2.5 m.
    int tenths = 20;
    for (const auto& row : rows) {
        for (; tenths <= row.lastTenths; ++tenths) {
            PairList& list = table[static_cast<float>(tenths) / 10.0f];
            for (std::size_t i = 0; i < std::size(names); ++i)
                list.emplace_back(row.values[i], names[i]);
        }
    }
    return table;
}

void IdealSetting::logError(const std::string& message) const
{
    if (logger != nullptr)
        logger->getParamLog().error(message);
}

void IdealSetting::logInfo(const std::string& message) const
{
    if (logger != nullptr)
        logger->getParamLog().info(message);
}

}
