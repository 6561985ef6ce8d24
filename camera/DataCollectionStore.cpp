/*
 * Keeps the image set of the latest frame plus a bounded history, and writes single images as JPEG
 * files under baseFolder, one subfolder per caller-given name. Every write goes through write.
 * write refuses non-plain names, creates the folder, skips empty images and picks an unused file
 * name through freeFileName. It reports each failure on the data-collection log channel and
 * returns an empty path. Paths are built unresolved and passed through devicePath only where the
 * file system is touched, so returned paths keep the unresolved form.
 */
#include "camera/DataCollectionStore.h"

#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "params/ParamHandler.h"
#include "storage/DatabaseLogger.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

namespace {

// A name of characters other than '/', '\\' and NUL, and not "." or "..", stays one level below
// baseFolder. "a/b" or ".." is refused.
bool isPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

}

DataCollectionStore::DataCollectionStore(ParamHandler& handler, LocalClock clock)
    : paramHandler(handler), clock(std::move(clock))
{
}

void DataCollectionStore::pushImageSet(const cv::Mat& raw, const cv::Mat& rectified, const cv::Mat& liveView,
                                       const cv::Mat& depthMap)
{
    // After this, current equals the newest history entry. Once history holds historySize (5)
    // sets, each push drops the oldest first, so the sixth push leaves sets two to six.
    current = DataCollectionImageSet{raw, rectified, liveView, depthMap};
    if (history.size() >= historySize)
        history.pop_front();
    history.push_back(current);
}

std::string DataCollectionStore::timeSuffix() const
{
    // strftime returns 0 when the text does not fit, giving an empty suffix. With a four-digit
    // year the suffix is 20 characters, well inside the 50-byte buffer.
    const std::tm local = clock.toLocal(clock.now());
    char text[50];
    const std::size_t length = std::strftime(text, sizeof(text), "_%d-%m-%Y_%H-%M-%S", &local);
    return std::string(text, length);
}

std::string DataCollectionStore::folderOf(const std::string& subfolder) const
{
    // baseFolder ends in '/', so plain concatenation adds one path level per subfolder.
    return std::string(baseFolder) + subfolder;
}

std::string DataCollectionStore::freeFileName(const std::string& folder, const std::string& base)
{
    const std::string resolved = devicePath(folder);
    std::error_code ignored;
    std::string name = base + ".jpg";
    // Existence is tested on the resolved path while the returned path keeps the unresolved
    // folder. A test that fails with an error counts as free. Example: with base.jpg and
    // base_2.jpg present, the loop stops at base_3.jpg.
    for (int n = 2; std::filesystem::exists(resolved + "/" + name, ignored); ++n)
        name = base + "_" + std::to_string(n) + ".jpg";
    return folder + "/" + name;
}

std::string DataCollectionStore::write(const std::string& subfolder, const std::string& base, const cv::Mat& image)
{
    LogChannel& log = paramHandler.getDatabaseLogger().getDataCollectionLog();
    // The checks run in this order, each returning "" after a warning: names, folder creation,
    // empty image. An empty image therefore still leaves its folder created.
    if (!isPlainName(subfolder) || !isPlainName(base)) {
        log.warning("Image not written: \"" + subfolder + "/" + base + "\" is not a data-collection file name");
        return {};
    }
    const std::string folder = folderOf(subfolder);
    std::error_code error;
    std::filesystem::create_directories(devicePath(folder), error);
    if (error) {
        log.warning("Folder " + folder + " not created: " + error.message());
        return {};
    }
    if (image.empty()) {
        log.warning("Empty image not written to " + folder + " as " + base);
        return {};
    }
    const std::string path = freeFileName(folder, base);
    // imwrite can either return false or throw a cv::Exception. Both are only logged, and the
    // empty path is returned.
    try {
        if (cv::imwrite(devicePath(path), image))
            return path;
        log.warning("Image not written to " + path);
    } catch (const cv::Exception& failure) {
        log.warning("Image not written to " + path + ": " + failure.what());
    }
    return {};
}

std::string DataCollectionStore::writeSnapshot(const std::string& subfolder, int kind)
{
    static const char* const prefixes[] = {"RawImageSnapshot", "RectifiedImageSnapshot", "LiveViewImageSnapshot",
                                           "DepthMapImageSnapshot"};
    const std::string time = timeSuffix();
    std::string path;
    // Empty history means no set was pushed yet, so current holds only empty images. Without a
    // writable kind the folder is still created, with errors ignored, and the info line is logged
    // with an empty path. prefixes and images are indexed by kind in the same order.
    if (!history.empty() && kind >= 0 && kind <= 3) {
        const cv::Mat* images[] = {&current.raw, &current.rectified, &current.liveView, &current.depthMap};
        path = write(subfolder, prefixes[kind] + time, *images[kind]);
    } else {
        std::error_code ignored;
        if (isPlainName(subfolder))
            std::filesystem::create_directories(devicePath(folderOf(subfolder)), ignored);
    }
    paramHandler.getDatabaseLogger().getDataCollectionLog().info("Generated image at " + path);
    return path;
}

std::string DataCollectionStore::writeImage(const std::string& subfolder, const std::string& prefix,
                                            const cv::Mat& image, const std::string& suffix)
{
    // An empty suffix takes the current time. Callers that pass one suffix for several images get
    // names that differ only by prefix.
    return write(subfolder, prefix + (suffix.empty() ? timeSuffix() : suffix), image);
}

void DataCollectionStore::clearFolder(const std::string& subfolder)
{
    if (!isPlainName(subfolder)) {
        paramHandler.getDatabaseLogger().getDataCollectionLog().warning(
            "Folder not cleared: \"" + subfolder + "\" is not a data-collection folder");
        return;
    }
    // Only entries inside the subfolder are removed, each with remove_all so nested folders go
    // too. A missing folder, or a path that is not a directory, returns quietly.
    const std::filesystem::path folder(devicePath(folderOf(subfolder)));
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code removal;
        std::filesystem::remove_all(entry.path(), removal);
        // A failed removal is printed, and the loop goes on with the next entry.
        if (removal)
            cDebug << "Not removed: " << entry.path().string() << ": " << removal.message() << std::endl;
    }
}
