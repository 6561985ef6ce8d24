/*
 * Fills the bounded evidence buffers of a person's staff-tag check. Each insert appends an entry
 * and drops the oldest once its buffer size is passed. checkAwayFromCamera compares the oldest and
 * newest squared distances.
 */
#include "tracking/PeopleStaffExclusion.h"

namespace tckCmn {

void People::StaffExclusion::insertFrame(const cv::Point2f& position, const std::list<cv::Mat>& patches)
{
    frames.push_back(FrameAnalyze{position, patches});
    if (frames.size() > static_cast<std::size_t>(frameBufferSize))
        frames.pop_front();
}

void People::StaffExclusion::insertDistance(const cv::Point2f& position)
{
    distances.push_back(position.x * position.x + position.y * position.y);
    if (distances.size() > static_cast<std::size_t>(distanceBufferSize))
        distances.pop_front();
}

void People::StaffExclusion::insertDetection(float decision)
{
    detections.push_back(decision);
    if (detections.size() > static_cast<std::size_t>(detectionBufferSize))
        detections.pop_front();
}

bool People::StaffExclusion::checkAwayFromCamera() const
{
    if (distances.empty())
        return true;
    // The distances are squared, so 0.2 is in squared units. For example, front 1.0 and back 1.3
    // count as moving away.
    return distances.back() - distances.front() > 0.2F;
}

}
