#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionInterface.h"

// Finds out from what the detector measures whether `BlobMinSize` drops the
// people in view. It watches the blobs of person height that the floor-size
// check drops and that move (no blob was dropped near them a second
// earlier): in a stretch of frames with such blobs, none more than a second
// apart, once they have been dropped in frames worth `sustainedSeconds` and
// in more frames than a head was found in, the setting is found to drop
// people. With a setting people reach, a person is dropped only in the
// frames in which a corner of them enters the view and is found in the
// frames after; a still object too small on the floor is dropped where it
// was dropped a second earlier, so it never counts. The finding names the
// largest floor area measured among the dropped blobs.
//
// The finding stands until the setting changes or the check stops applying
// (another tracker), so a re-initialisation with the same settings gives the
// same line again and a changed setting clears it.
//
// Threads: the counter's analysis worker only.
class BlobMinSizeWatch {
public:
    // Seconds of frames with moving dropped blobs that make a finding.
    static constexpr float sustainedSeconds = 2.0F;
    // A stretch ends after this many seconds without a moving dropped blob.
    static constexpr float gapSeconds = 1.0F;
    // A dropped blob is still when a blob was dropped within stillMetres of
    // it between stillSeconds and twice that long ago.
    static constexpr float stillSeconds = 1.0F;
    static constexpr float stillMetres = 0.3F;

    // At every counter init: the value of `BlobMinSize` and whether the
    // detector applies the floor-size check. A change of either starts over
    // and drops the finding.
    void watch(float blobMinSize, bool checked);
    // One analysed frame: its period (seconds), the blobs of person height
    // the detector dropped by size, and whether it found a head.
    void frame(float dt, const std::vector<DetectionInterface::DroppedBlob>& dropped, bool headFound);

    // The finding's line, empty while there is none.
    const std::string& getProblem() const { return problem; }
    // True once after a frame made the finding.
    bool takeFinding();

private:
    bool isStill(const cv::Point2f& centre) const;
    void endStretch();

    bool watching = false;
    float blobMinSize = 0.0F;
    bool checked = false;

    // Seconds of analysed frames since the watch started, and the blobs
    // dropped in the last 2 × stillSeconds of them.
    double clock = 0.0;
    std::vector<std::pair<double, cv::Point2f>> recent;

    float droppedSeconds = 0.0F;
    float foundSeconds = 0.0F;
    float gap = 0.0F;
    float largestArea = 0.0F;

    std::string problem;
    bool fresh = false;
};
