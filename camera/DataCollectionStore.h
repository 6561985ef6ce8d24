#pragma once

#include <deque>
#include <string>

#include <opencv2/core.hpp>

#include "camera/DataCollectionImageSet.h"
#include "util/LocalClock.h"

class ParamHandler;

// The images of the most recent analysed frames and the writer of the
// data-collection JPEG files, one folder per snapshot checker under
// "/mnt/mmcblk0p4/DataCollectionStore/". Files are named from a prefix and
// the local time ("_%d-%m-%Y_%H-%M-%S"); a file written in the same second
// under the same name gets "_2", "_3", ... so no image replaces another.
// Nothing empty is written: an empty image or a failed encode is reported on
// the DataCollection log channel and the frame goes on.
//
// Threads: the analysis worker only.
class DataCollectionStore {
public:
    static constexpr const char* baseFolder = "/mnt/mmcblk0p4/DataCollectionStore/";
    static constexpr std::size_t historySize = 5;

    explicit DataCollectionStore(ParamHandler& handler, LocalClock clock = LocalClock());

    void pushImageSet(const cv::Mat& raw, const cv::Mat& rectified, const cv::Mat& liveView, const cv::Mat& depthMap);
    // Writes one image of the current set: kind 0 raw, 1 rectified, 2 live
    // view, 3 depth view. Returns the device path written ("" when nothing was).
    std::string writeSnapshot(const std::string& subfolder, int kind);
    // Writes an image as prefix + suffix + ".jpg" in the subfolder; an empty
    // suffix stands for the local time. Returns the device path written ("" when nothing was).
    std::string writeImage(const std::string& subfolder, const std::string& prefix, const cv::Mat& image,
                           const std::string& suffix);
    // Removes the files of the subfolder (never the folder itself, never
    // anything outside it). A subfolder that is empty, not a single plain
    // name, or ".." is refused; a missing folder is no error.
    void clearFolder(const std::string& subfolder);

    // The local time as the files' suffix.
    std::string timeSuffix() const;

    const DataCollectionImageSet& getCurrent() const { return current; }
    const std::deque<DataCollectionImageSet>& getHistory() const { return history; }
    const LocalClock& getClock() const { return clock; }

private:
    std::string folderOf(const std::string& subfolder) const;
    // A file name in the folder not taken yet: base + ".jpg", else base + "_N.jpg".
    static std::string freeFileName(const std::string& folder, const std::string& base);
    std::string write(const std::string& subfolder, const std::string& base, const cv::Mat& image);

    ParamHandler& paramHandler;
    LocalClock clock;
    DataCollectionImageSet current;
    std::deque<DataCollectionImageSet> history;
};
