/*
 * Keeps a background model's settings in an OpenCV file. setup records the path, rewrites the file
 * from the current members when it cannot be read, then calls the subclass's loadConfig. A
 * subclass's saveConfig and loadConfig hand a list of BgsConfigKey to writeConfigKeys and
 * readConfigKeys. Both visit each key's target pointer, treating double targets as reals and every
 * other target type as int. Reading falls back to a key's default for a missing or mistyped node
 * and then rewrites the whole file.
 */
#include "detection/background/IBGS.h"

#include <fstream>
#include <type_traits>

#include "util/Debug.h"

namespace bgslibrary::algorithms {

namespace {

// True only when the file exists and OpenCV opens it. The stream check keeps FileStorage from
// being given a missing path, and a parse exception is logged and turned into false.
bool openForReading(const std::string& path, cv::FileStorage& storage)
{
    if (!std::ifstream(path).is_open())
        return false;
    try {
        return storage.open(path, cv::FileStorage::READ);
    } catch (const cv::Exception& error) {
        cDebug << "background model configuration " << path << " is unreadable: " << error.what() << std::endl;
        return false;
    }
}

}

void IBGS::setup(const std::string& path)
{
    configPath = path;
    // An empty path skips both file steps and leaves the in-class default settings.
    if (configPath.empty())
        return;
    cv::FileStorage probe;
    // The probe only tests readability; an unreadable file is rewritten from the current values
    // before loading.
    if (!openForReading(configPath, probe))
        saveConfig();
    probe.release();
    loadConfig();
}

bool IBGS::writeConfigKeys(const std::vector<BgsConfigKey>& keys) const
{
    try {
        // WRITE mode truncates, so the file ends up holding exactly these keys, in this order.
        cv::FileStorage storage(configPath, cv::FileStorage::WRITE);
        if (!storage.isOpened()) {
            cDebug << "background model configuration " << configPath << " cannot be written" << std::endl;
            return false;
        }
        for (const BgsConfigKey& key : keys) {
            std::visit(
                [&](auto* target) {
                    using Target = std::remove_pointer_t<decltype(target)>;
                    if constexpr (std::is_same_v<Target, double>)
                        storage << key.name << *target;
                    else
                        storage << key.name << static_cast<int>(*target);
                },
                key.target);
        }
        storage.release();
        return true;
    } catch (const cv::Exception& error) {
        cDebug << "background model configuration " << configPath << " cannot be written: " << error.what()
               << std::endl;
        return false;
    }
}

void IBGS::readConfigKeys(const std::vector<BgsConfigKey>& keys)
{
    cv::FileStorage storage;
    const bool opened = openForReading(configPath, storage);
    bool rewrite = false;
    for (const BgsConfigKey& key : keys) {
        const cv::FileNode node = opened ? storage[key.name] : cv::FileNode();
        std::visit(
            [&](auto* target) {
                using Target = std::remove_pointer_t<decltype(target)>;
                if constexpr (std::is_same_v<Target, double>) {
                    // A double key accepts an integer node, so 3 loads as 3.0. Other keys accept
                    // only integer nodes, so 0.5 stored for an int key falls back to the default.
                    if (!node.empty() && (node.isReal() || node.isInt())) {
                        *target = static_cast<double>(node);
                        return;
                    }
                } else {
                    if (!node.empty() && node.isInt()) {
                        *target = static_cast<Target>(static_cast<int>(node));
                        return;
                    }
                }
                *target = static_cast<Target>(key.defaultValue);
                // A single fallback is enough to rewrite the file with every key's value now in
                // use, including the ones that were read.
                rewrite = true;
            },
            key.target);
    }
    storage.release();
    if (rewrite) {
        cDebug << "background model configuration " << configPath << " completed with default values" << std::endl;
        writeConfigKeys(keys);
    }
}

}
