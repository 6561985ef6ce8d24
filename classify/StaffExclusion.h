#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <list>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ModelLoaderInterface.h"
#include "tracking/People.h"
#include "util/ProcessQueue.h"

namespace sqlDatabase {
class ParamTable;
}

// Recognises members of staff by a round tag they wear. Once per frame, for
// each newly tracked, undecided person standing well off the camera axis and
// not walking away, it cuts the person's body out of the raw frame, searches
// it for small round blobs (five threshold settings) and queues a job that
// runs the tag model on every candidate. A person with enough tagged frames
// among its last ten becomes staff: type 2, combined-type digit 1 = 2, drawn
// black.
//
// Threads: process, init and the tag search run on the analysis worker; the
// jobs run one at a time on the component's own queue. Jobs hold the person
// by shared pointer, so a person the tracker deletes meanwhile stays valid
// until its jobs have run. The person's staff record, type and colour are
// read and written under the person's mutex on both threads. The model and
// its interpreter belong to this instance; the interpreter is used under its
// own lock (jobs, and init when it reloads), which process never takes.
class StaffExclusion {
public:
    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;

    static constexpr int tagSide = 32;
    static constexpr int cutOutSide = 150;
    static constexpr float tagScoreThreshold = 0.8F;
    static constexpr float maximumTrackedSeconds = 4.0F;
    static constexpr std::size_t maximumWaitingFrames = 29;
    static constexpr int minimumBodyArea = 6000;

    // Loads the model named by StaffExclusionClassificationModel (a device
    // path) and computes the distance limit from CeilingHeight.
    explicit StaffExclusion(const sqlDatabase::ParamTable& params);
    StaffExclusion(const sqlDatabase::ParamTable& params, std::shared_ptr<const inference::ModelLoaderInterface> loader);
    ~StaffExclusion();
    StaffExclusion(const StaffExclusion&) = delete;
    StaffExclusion& operator=(const StaffExclusion&) = delete;

    // Recomputes the distance limit from CeilingHeight and loads the model
    // again when its file setting changed since the last attempt.
    void init();

    void process(const PeopleList& people, const cv::Mat& frame, const cv::Mat& mapX, const cv::Mat& mapY,
                 const cv::Mat& heightImage);

    // One tag search on a lightness cut-out with one of the five threshold
    // settings (modes 1 to 5); `mask` holds 1 inside people. Returns the
    // candidates as 32 x 32 8-bit shapes.
    static std::vector<cv::Mat> extractPossibleTags(const cv::Mat& lightness, int mode, const cv::Mat& mask);
    // The shape tests of the search: contour area, aspect ratio, bounding box
    // and centre inside the middle of an image of the given size.
    static bool isTagContour(const std::vector<cv::Point>& contour, const cv::Size& imageSize);
    // The share of non-zero pixels of a 32 x 32 shape lies within 0.3 .. 0.8.
    static bool hasTagFill(const cv::Mat& shape);

    // The queued job: takes the person's buffered frames, classifies them
    // without the person's lock and marks staff under it.
    void detectedStaffBasedOnPeople(const std::shared_ptr<tckCmn::People>& person);
    // Classifies the buffered frames of one record (its person's mutex held);
    // true when the person is staff.
    bool detectedStaffBasedOnPeopleTagBuffer(std::shared_ptr<tckCmn::People::StaffExclusion>& record);

    bool isModelLoaded() const { return modelLoaded; }
    float getStaffDistanceLimit() const { return staffDistanceLimit; }
    const cv::Mat& getSilhouetteMask() const { return silhouette; }
    // Jobs waiting in the queue.
    int getQueueSize() { return jobs.getQueueSize(); }

private:
    void loadModel();
    std::vector<cv::Mat> searchTags(const cv::Mat& frame, cv::Rect body) const;
    float classify(const cv::Mat& candidate);
    // True when a candidate of the frame scores above the tag threshold.
    bool frameHasTag(const std::list<cv::Mat>& candidates);
    // Adds one frame's result; true (and the record marked) when the last ten make staff.
    static bool recordDetection(tckCmn::People::StaffExclusion& record, float result);

    const sqlDatabase::ParamTable& params;
    std::shared_ptr<const inference::ModelLoaderInterface> loader;
    float staffDistanceLimit = 0.0F;
    std::string modelPath;
    cv::Mat silhouette;

    // Read by the analysis thread without waiting for a running job.
    std::atomic<bool> modelLoaded{false};
    std::mutex interpreterLock;
    std::unique_ptr<inference::ClassifierInterpreterInterface> interpreter;
    // Last member: destroyed first, so no job outlives what it uses.
    ProcessQueue jobs{100, 0, 0};
};
