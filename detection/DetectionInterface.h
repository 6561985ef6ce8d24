#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/HumanPoint.h"
#include "tracking/People.h"

class PinkPatch;

// What a counter holds to find people in a frame. Per frame the counter hands
// the detector the frame's images and gets back the detected head points;
// after tracking it asks for the view image.
//
// Threads: every call comes from the counter's analysis worker; no lock.
// An implementation may use worker threads inside process but returns only
// when they are done.
class DetectionInterface {
public:
    // The per-frame input: references to images owned by the counter, valid
    // for the duration of one process call.
    struct DepthMapAnalyzerMats {
        // 3-D point image, 32-bit float, 3 channels, working size: floor x and
        // y and the distance z from the camera in metres; z = 10000 where the
        // depth is missing.
        const cv::Mat& threeDPoint;
        // 8-bit foreground mask over the zone rectangle (non-zero:
        // foreground), or an empty image.
        const cv::Mat& foregroundMask;
        // 8-bit depth-noise mask of the working size (non-zero: noise), or an
        // empty image when the counter has no noise map.
        const cv::Mat& noiseMask;
    };

    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;

    // A blob whose top lies in the human height range and which the
    // floor-size check (`BlobMinSize`) dropped: its floor centre and the
    // floor area it was measured at (metres, square metres).
    struct DroppedBlob {
        cv::Point2f centre;
        float floorArea = 0.0F;
    };

    DetectionInterface() = default;
    DetectionInterface(const DetectionInterface&) = delete;
    DetectionInterface& operator=(const DetectionInterface&) = delete;
    virtual ~DetectionInterface() = default;

    // (Re)reads the settings and (re)allocates the working images; called
    // after construction and after every settings refresh.
    virtual void init() = 0;
    // The frame's detected points. The list belongs to the detector and
    // stays unchanged until the next process call; callers copy it. keepBody
    // keeps each point's body rectangle. The base returns its own list,
    // which stays empty.
    virtual const std::vector<tckCmn::humanPoint>* process(std::shared_ptr<DepthMapAnalyzerMats> mats,
                                                           bool keepBody);
    // The blobs of the last frame that the floor-size check dropped although
    // their top lies in the human height range. The base drops none.
    virtual const std::vector<DroppedBlob>& getBlobsDroppedBySize() const { return noBlobs; }
    // Redraws the view image with the tracked people; noiseMap may be null.
    // The base draws nothing.
    virtual void generateDepthMapDisplay(const PeopleList& people, int frameNumber, const PinkPatch* noiseMap) {}

    // The view image: 8-bit grey or BGR, working size.
    const cv::Mat& getDisplayImage() const { return displayImage; }
    // Height of each pixel's surface above the floor, metres (32-bit float,
    // working size), 0 where masked.
    const cv::Mat& getDepthImage() const { return heightImage; }
    // Bounding rectangle of the detection zone; empty until init.
    const cv::Rect& getZoneRect() const { return zoneRect; }

protected:
    std::vector<tckCmn::humanPoint> detections;
    cv::Mat displayImage;
    cv::Rect zoneRect;
    cv::Mat heightImage;

private:
    static inline const std::vector<DroppedBlob> noBlobs;
};
