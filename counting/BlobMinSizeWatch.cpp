/*
 * Implements the watch's bookkeeping. watch restarts everything when the setting or the check
 * changes. Each frame advances a clock, keeps the centres of dropped blobs for twice stillSeconds
 * and adds to a stretch that weighs seconds of moving drops against seconds with a head found.
 * Once the drops pass sustainedSeconds and outweigh the heads, a finding line is written, which
 * takeFinding reports once.
 */
#include "counting/BlobMinSizeWatch.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

void BlobMinSizeWatch::watch(float value, bool applied)
{
    // Re-calling watch with the same setting and check while already watching keeps the stretch
    // and any finding, so a re-initialisation gives the same line.
    if (watching && value == blobMinSize && applied == checked)
        return;
    watching = true;
    blobMinSize = value;
    checked = applied;
    clock = 0.0;
    recent.clear();
    endStretch();
    problem.clear();
    fresh = false;
}

void BlobMinSizeWatch::endStretch()
{
    droppedSeconds = 0.0F;
    foundSeconds = 0.0F;
    gap = 0.0F;
    largestArea = 0.0F;
}

bool BlobMinSizeWatch::isStill(const cv::Point2f& centre) const
{
    return std::any_of(recent.begin(), recent.end(), [&](const std::pair<double, cv::Point2f>& earlier) {
        return clock - earlier.first >= stillSeconds && cv::norm(centre - earlier.second) < stillMetres;
    });
}

void BlobMinSizeWatch::frame(float dt, const std::vector<DetectionInterface::DroppedBlob>& dropped, bool headFound)
{
    // After a finding the watch freezes until watch is given a different setting or check.
    if (!checked || !problem.empty())
        return;
    clock += dt;
    recent.erase(std::remove_if(recent.begin(), recent.end(),
                                [this](const std::pair<double, cv::Point2f>& earlier) {
                                    return clock - earlier.first > 2.0 * stillSeconds;
                                }),
                 recent.end());
    bool moving = false;
    for (const auto& blob : dropped)
        if (!isStill(blob.centre)) {
            moving = true;
            largestArea = std::max(largestArea, blob.floorArea);
        }
    for (const auto& blob : dropped)
        recent.emplace_back(clock, blob.centre);

    if (!moving) {
        gap += dt;
        // A pause longer than gapSeconds ends the stretch. A shorter one still counts a found
        // head, but only once drops have started.
        if (gap > gapSeconds)
            endStretch();
        else if (headFound && droppedSeconds > 0.0F)
            foundSeconds += dt;
        return;
    }
    gap = 0.0F;
    droppedSeconds += dt;
    if (headFound)
        foundSeconds += dt;
    // Example with dt 0.5: four moving frames give droppedSeconds 2.0. If heads were found in two
    // of them (foundSeconds 1.0), the finding is made.
    if (droppedSeconds < sustainedSeconds || droppedSeconds <= foundSeconds)
        return;

    std::ostringstream text;
    text << "BlobMinSize " << blobMinSize << " drops the people in view: blobs of person height moving over the "
         << "floor, up to " << std::setprecision(2) << largestArea << " square metres, were dropped in "
         << sustainedSeconds << " s of frames, more than a head was found in; people are missed";
    problem = text.str();
    fresh = true;
}

bool BlobMinSizeWatch::takeFinding()
{
    const bool made = fresh;
    fresh = false;
    return made;
}
