/*
 * Decides whether tracked people wear a staff tag. On each frame, process draws a silhouette mask
 * of everything inside the height band. For each eligible person it cuts the body out of the raw
 * frame, searches it for tag-shaped contours under five threshold settings, and stores any
 * candidates as one frame in the person's record; examinable people also get a job queued. The job
 * classifies the stored frames outside the person's lock, then, under the lock, adds the results
 * until their sum reaches the record's threshold, which marks the person as staff. interpreterLock
 * guards the shared interpreter because loadModel can swap it.
 */
#include "classify/StaffExclusion.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "platform/ArmNnModelLoader.h"
#include "tracking/People3d.h"
#include "tracking/PeopleStaffExclusion.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/Utils.h"

namespace {

// tan 10°: a person nearer the camera axis than this share of the ceiling
// height shows only the top of the head.
constexpr double offAxisRatio = 0.1763269805028314;

// These are the adaptive-threshold block size and constant for each mode. Mode m uses entry m-1,
// so mode 1 means block 25 with constant -10.
struct ThresholdSetting {
    int blockSize;
    double constant;
};
constexpr ThresholdSetting thresholdSettings[] = {{25, -10}, {45, -30}, {25, 10}, {75, 25}, {45, 20}};
// This must equal the number of entries in thresholdSettings, because the modes 1 to modeCount
// index that table.
constexpr int modeCount = 5;

}

StaffExclusion::StaffExclusion(const sqlDatabase::ParamTable& params)
    : StaffExclusion(params, std::make_shared<inference::ArmNnModelLoader>())
{
}

StaffExclusion::StaffExclusion(const sqlDatabase::ParamTable& params,
                               std::shared_ptr<const inference::ModelLoaderInterface> loader)
    : params(params), loader(std::move(loader))
{
    // Example: a ceiling height of 3.0 gives a limit of about 0.529. A person whose squared
    // distance is not above about 0.28 is not searched.
    staffDistanceLimit = static_cast<float>(params.getEnvironment().getCeilingHeight() * offAxisRatio);
    loadModel();
}

StaffExclusion::~StaffExclusion() = default;

void StaffExclusion::init()
{
    staffDistanceLimit = static_cast<float>(params.getEnvironment().getCeilingHeight() * offAxisRatio);
    // The limit is always recomputed, but the model is reloaded only when its configured path has
    // changed.
    if (params.getEnvironment().getStaffExclusionClassificationModel() != modelPath)
        loadModel();
}

void StaffExclusion::loadModel()
{
    modelPath = params.getEnvironment().getStaffExclusionClassificationModel();
    auto result = loader->load(devicePath(modelPath), tagSide, tagSide);
    // A failed load only prints messages. The interpreter becomes null, so process stops after the
    // silhouette and classify returns 0.
    if (!result.interpreter) {
        std::fprintf(stderr, "Error at %s:%d\n", "StaffExclusion", 45);
        std::fprintf(stderr, "%s\n", result.error.c_str());
        std::fprintf(stderr, "TFLite model failed to load correctly. Staff exclusion is disabled.\n");
    }
    // The interpreter is swapped under interpreterLock, so a queued job in classify never sees it
    // half replaced.
    std::lock_guard<std::mutex> guard(interpreterLock);
    interpreter = std::move(result.interpreter);
    modelLoaded = interpreter != nullptr;
}

bool StaffExclusion::isTagContour(const std::vector<cv::Point>& contour, const cv::Size& imageSize)
{
    const cv::Rect box = cv::boundingRect(contour);
    // Empty boxes are rejected before the aspect ratio is computed, which would otherwise divide
    // by zero.
    if (box.width <= 0 || box.height <= 0)
        return false;
    const float aspect = static_cast<float>(std::max(box.width, box.height)) /
                         static_cast<float>(std::min(box.width, box.height));
    const double area = cv::contourArea(contour);
    // Example: a 20 x 15 box with a contour area of 240 has an aspect of 1.33 and a box area of
    // 300, so it passes. A 40 x 15 box has an aspect of 2.67 and fails.
    if (!(area > 50 && area < 500 && aspect < 2.0F && box.area() < 2000))
        return false;
    const float cx = static_cast<float>(box.x) + static_cast<float>(box.width) / 2.0F;
    const float cy = static_cast<float>(box.y) + static_cast<float>(box.height) / 2.0F;
    const float w = static_cast<float>(imageSize.width);
    const float h = static_cast<float>(imageSize.height);
    // The centre must lie strictly inside the middle three quarters on both axes. For a width of
    // 128, cx must lie between 16 and 112.
    return cy > h / 8.0F && cy < h * 7.0F / 8.0F && cx > w / 8.0F && cx < w * 7.0F / 8.0F;
}

bool StaffExclusion::hasTagFill(const cv::Mat& shape)
{
    const float fill = static_cast<float>(cv::countNonZero(shape)) / static_cast<float>(tagSide * tagSide);
    // This is the share of lit pixels in the tagSide square. A fill from 0.3 to 0.8, both ends
    // included, passes.
    return !(fill < 0.3F || fill > 0.8F);
}

std::vector<cv::Mat> StaffExclusion::extractPossibleTags(const cv::Mat& lightness, int mode, const cv::Mat& mask)
{
    std::vector<cv::Mat> candidates;
    // An invalid mode, an empty image or a mask of a different size gives no candidates, which
    // keeps the table index in range.
    if (mode < 1 || mode > modeCount || lightness.empty() || mask.size() != lightness.size())
        return candidates;
    const ThresholdSetting setting = thresholdSettings[mode - 1];

    cv::Mat stretched;
    // The lightness is stretched to the full 0 to 255 range before the threshold constant is
    // applied.
    cv::normalize(lightness, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::Mat binary;
    cv::adaptiveThreshold(stretched, binary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                          setting.blockSize, setting.constant);
    cv::Mat masked;
    // Only thresholded pixels inside the silhouette stay nonzero.
    cv::bitwise_and(binary, mask, masked);

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(masked, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    // Modes with a positive constant also take contours from the complement image. Both lists then
    // go through the same filters.
    if (setting.constant > 0) {
        std::vector<std::vector<cv::Point>> inverted;
        cv::findContours(cv::Scalar::all(255) - masked, inverted, hierarchy, cv::RETR_TREE,
                         cv::CHAIN_APPROX_SIMPLE);
        contours.insert(contours.end(), inverted.begin(), inverted.end());
    }

    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (!isTagContour(contours[i], stretched.size()))
            continue;
        // Each contour is filled into its own blank image, so channel 2 is a 0/255 mask of that
        // contour alone, without its neighbours.
        cv::Mat drawn = cv::Mat::zeros(stretched.size(), CV_8UC3);
        cv::drawContours(drawn, contours, static_cast<int>(i), cv::Scalar(0, 0, 255), cv::FILLED);
        cv::Mat red;
        cv::extractChannel(drawn, red, 2);
        cv::Mat shape;
        // The contour's bounding box is scaled to the tagSide square that classify feeds to the
        // model, and the fill is judged at that size.
        cv::resize(red(cv::boundingRect(contours[i])), shape, cv::Size(tagSide, tagSide), 0, 0, cv::INTER_LINEAR);
        if (hasTagFill(shape))
            candidates.push_back(shape);
    }
    return candidates;
}

std::vector<cv::Mat> StaffExclusion::searchTags(const cv::Mat& frame, cv::Rect body) const
{
    std::vector<cv::Mat> candidates;
    // A cut-out that cannot lie inside the frame is skipped; one that overhangs is moved inside.
    checkRectWithinMat(body, frame, true);
    // A body that is still not inside the frame after adjustment, or a silhouette of another size,
    // gives no candidates.
    if ((body & cv::Rect(0, 0, frame.cols, frame.rows)) != body || silhouette.size() != frame.size())
        return candidates;
    cv::Mat colour;
    cv::Mat mask;
    // The colour cut-out and the silhouette are scaled to the same square so that the mask lines
    // up with the colour pixels.
    cv::resize(frame(body), colour, cv::Size(cutOutSide, cutOutSide), 0, 0, cv::INTER_LINEAR);
    cv::resize(silhouette(body), mask, cv::Size(cutOutSide, cutOutSide), 0, 0, cv::INTER_LINEAR);
    cv::Mat hls;
    cv::cvtColor(colour, hls, cv::COLOR_BGR2HLS);
    cv::Mat lightness;
    cv::extractChannel(hls, lightness, 1);

    // With OpenMP the modes run in parallel, and only the append is locked. Because the scheduling
    // is dynamic, the order of candidates across modes is not fixed.
    std::mutex appendLock;
#pragma omp parallel for schedule(dynamic, 1)
    for (int mode = 1; mode <= modeCount; ++mode) {
        std::vector<cv::Mat> found = extractPossibleTags(lightness, mode, mask);
        std::lock_guard<std::mutex> guard(appendLock);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    return candidates;
}

void StaffExclusion::process(const PeopleList& people, const cv::Mat& frame, const cv::Mat& mapX,
                             const cv::Mat& mapY, const cv::Mat& heightImage)
{
    const auto& environment = params.getEnvironment();
    if (!environment.getStaffExclusion())
        return;

    // Silhouettes of everything between the band's heights, moved to the raw frame (1 inside).
    silhouette = cv::Mat::zeros(frame.size(), CV_8UC1);
    // Without a single-channel float height image, the silhouette stays all zero.
    if (!heightImage.empty() && heightImage.type() == CV_32FC1) {
        const cv::Mat band = (heightImage > environment.getThreshold()) &
                             (heightImage < environment.getHumanMaxHeight());
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(band, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        // Contour points are moved from rectified coordinates to raw-frame coordinates before
        // filling, because the bodies are searched in the raw frame.
        for (auto& contour : contours)
            for (cv::Point& point : contour)
                point = convertRectifiedPointBack(point, mapX, mapY);
        cv::drawContours(silhouette, contours, -1, cv::Scalar(1), cv::FILLED);
    }
    if (!isModelLoaded())
        return;

    // The record's distances are compared with the squared limit, so they are treated as squared
    // distances.
    const float limitSq = staffDistanceLimit * staffDistanceLimit;
    for (const auto& person : people) {
        if (!person || !person->personMutex)
            continue;
        cv::Rect body;
        cv::Point2f position;
        float distanceSq = 0.0F;
        bool examinable = false;
        {
            std::lock_guard<std::mutex> guard(*person->personMutex);
            const auto& record = person->staffExclusion;
            // The checks and the distance update run under the person's lock because queued jobs
            // read and change the same record.
            if (!record || record->isStaff || person->trackedTime >= maximumTrackedSeconds ||
                record->frames.size() > maximumWaitingFrames || person->path.empty())
                continue;
            const tckCmn::humanPoint& newest = person->path.back();
            position = newest.position;
            record->insertDistance(position);
            // checkAwayFromCamera is asked after the new distance is inserted, so it takes this
            // frame into account.
            if (record->checkAwayFromCamera())
                continue;
            distanceSq = record->distances.back();
            body = newest.bodyRect;
            examinable = person->path.size() > 1 && !person->deletable;
        }

        // The body box is in the same rectified coordinates as the path and must be moved to the
        // raw frame, where the tags are searched.
        body = convertRectifiedRectBack(body, mapX, mapY);
        std::vector<cv::Mat> candidates;
        // Small bodies, boxes at the top or left edge, and people too near the camera axis are not
        // searched, but their distance has already been recorded.
        if (body.area() >= minimumBodyArea && body.x >= 1 && body.y >= 1 && distanceSq > limitSq)
            candidates = searchTags(frame, body);
        cDebug << "Possible tags: " << candidates.size() << std::endl;
        if (candidates.empty())
            continue;
        {
            std::lock_guard<std::mutex> guard(*person->personMutex);
            // The lock was released during the search, and the record may have been removed
            // meanwhile, so it is checked again.
            if (!person->staffExclusion)
                continue;
            person->staffExclusion->insertFrame(position, std::list<cv::Mat>(candidates.begin(), candidates.end()));
        }
        // A person with a single path point or whose track ends this frame is
        // not judged; its frame waits in the record.
        if (!examinable)
            continue;
        // The job captures a copy of the shared_ptr, which keeps the person alive until the job
        // runs.
        jobs.push([this, person] { detectedStaffBasedOnPeople(person); });
        cDebug << "Staff exclusion queue size: " << jobs.getQueueSize() << std::endl;
    }
}

float StaffExclusion::classify(const cv::Mat& candidate)
{
    cv::Mat floats;
    // Candidates are 0/255 masks. Scaling by 1/255 gives floats from 0 to 1, which are copied into
    // all three channels to form a colour input.
    candidate.convertTo(floats, CV_32F, 1.0 / 255.0);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{floats, floats, floats}, colour);
    // The lock covers the whole inference because the tensors belong to the shared interpreter and
    // loadModel can replace it.
    std::lock_guard<std::mutex> guard(interpreterLock);
    if (!interpreter)
        return 0.0F;
    auto input = interpreter->inputTensor();
    // A mismatched input size, a failed invoke or an empty output all score 0.0.
    if (!colour.isContinuous() || colour.total() * 3 != input.size())
        return 0.0F;
    std::copy_n(colour.ptr<float>(), input.size(), input.begin());
    if (!interpreter->invoke() || interpreter->outputTensor().empty())
        return 0.0F;
    return interpreter->outputTensor()[0];
}

bool StaffExclusion::frameHasTag(const std::list<cv::Mat>& candidates)
{
    // One candidate above the threshold is enough; the candidates after it are not classified.
    for (const cv::Mat& candidate : candidates)
        if (classify(candidate) > tagScoreThreshold)
            return true;
    return false;
}

bool StaffExclusion::recordDetection(tckCmn::People::StaffExclusion& record, float result)
{
    // The sum runs over every detection the record holds after the insert. Example: with
    // tagThreshold 3, detections 1, 0, 1, 1 sum to 3 and mark the person as staff.
    record.insertDetection(result);
    float sum = 0.0F;
    for (const float detection : record.detections)
        sum += detection;
    if (sum < static_cast<float>(record.tagThreshold))
        return false;
    record.isStaff = true;
    return true;
}

bool StaffExclusion::detectedStaffBasedOnPeopleTagBuffer(std::shared_ptr<tckCmn::People::StaffExclusion>& record)
{
    if (!record)
        return false;
    // Processing stops at the first frame that makes the person staff, and the frames are then
    // left in place. Otherwise they are all cleared.
    for (const auto& frame : record->frames)
        if (recordDetection(*record, frameHasTag(frame.patches) ? 1.0F : 0.0F))
            return true;
    record->frames.clear();
    return false;
}

void StaffExclusion::detectedStaffBasedOnPeople(const std::shared_ptr<tckCmn::People>& person)
{
    if (!person || !person->personMutex)
        return;
    try {
        // The waiting frames are taken out and classified without the
        // person's lock, so the analysis thread never waits for inference;
        // the decision is made under the lock.
        std::list<tckCmn::People::StaffExclusion::FrameAnalyze> frames;
        {
            std::lock_guard<std::mutex> guard(*person->personMutex);
            if (!person->staffExclusion)
                return;
            // The swap empties the record's list, so frames that process stores during inference
            // stay there for the next job.
            frames.swap(person->staffExclusion->frames);
        }
        std::vector<float> results;
        for (const auto& frame : frames)
            results.push_back(frameHasTag(frame.patches) ? 1.0F : 0.0F);

        std::lock_guard<std::mutex> guard(*person->personMutex);
        // Checked again because the record could have been removed while inference ran.
        if (!person->staffExclusion)
            return;
        bool staff = false;
        // Results are added in frame order, and adding stops at the first one that reaches the
        // threshold; the remaining results are dropped.
        for (const float result : results)
            if ((staff = recordDetection(*person->staffExclusion, result)))
                break;
        if (staff) {
            // A person found to be staff is recoloured black. A People3d also gets type ID 2 and
            // combine digit 1 set to 2, and then doneStaffExclude is called.
            person->color = {0, 0, 0};
            if (auto* person3d = dynamic_cast<tckPpl::People3d*>(person.get())) {
                person3d->setTypeID(2);
                person3d->setCombineObjectTypeIDDigit(1, 2);
            }
            person->doneStaffExclude();
            cDebug << "== Staff Exclusion::Staff Found ==" << std::endl;
        } else {
            cDebug << "== Staff Exclusion::Non-Staff Found ==" << std::endl;
        }
    } catch (const std::exception& error) {
        // An exception is only printed, and it ends this job alone. Detections added before the
        // throw remain in the record.
        cDebug << error.what() << std::endl;
    }
}
