#pragma once

#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/BlobLabels.h"
#include "detection/DetectionInterface.h"
#include "detection/DetectionParams.h"
#include "tracking/TrackerFamily.h"

// The height-map people detector of the stereo pipeline.
//
// Per frame it turns the 3-D point image into heights above the floor
// (noise cells and everything outside the detection zone removed), marks the
// pixels high enough for a person, cuts them into 8-connected blobs and looks
// for heads in every blob: regional maxima of the smoothed height that lie in
// the human height range, inside the detection zone, not too close to a
// taller head, on the blob and not joined to a taller head by a smooth slope.
// Each head becomes a humanPoint with its pixel, floor position, height and
// head and body rectangles.
//
// Distances and sizes follow the tracker that runs (tckPpl::trackerFamily):
// the shoulder width and the distances between heads are image pixels for
// the two-dimensional tracker and floor metres for the others. For the
// three-dimensional trackers, blobs smaller on the floor than `BlobMinSize`
// are dropped (the ones of person height are reported,
// getBlobsDroppedBySize) and a head without a floor position takes its
// blob's floor centre.
//
// The blobs are searched in parallel on OpenCV's worker pool (sharing it
// with the matcher rather than adding a second pool whose idle workers would
// spin against it); the output is gathered in blob-label order, so the
// result does not depend on the number of threads.
// Settings are read live at every use; init must run before the first frame
// and again after every settings refresh. Everything runs on the counter's
// analysis worker.
class DepthMapAnalyzer : public DetectionInterface {
public:
    explicit DepthMapAnalyzer(DetectionParams params);
    // The counters' form: the settings of the live parameter table
    // (DetectionParams::fromTable); init and process run with the table's
    // read lock held.
    explicit DepthMapAnalyzer(sqlDatabase::ParamTable& table);
    ~DepthMapAnalyzer() override = default;

    void init() override;
    // A point image that is empty or not 32-bit float 3-channel of the
    // working size gives an empty list.
    const std::vector<tckCmn::humanPoint>* process(std::shared_ptr<DepthMapAnalyzerMats> mats,
                                                   bool keepBody) override;
    void generateDepthMapDisplay(const PeopleList& people, int frameNumber, const PinkPatch* noiseMap) override;
    // In label order; only while the three-dimensional trackers run, which
    // are the ones the floor-size check applies to.
    const std::vector<DroppedBlob>& getBlobsDroppedBySize() const override { return droppedBySize; }

    // Splits the point image into its planes (shared data); +infinity
    // distances become 10000.
    virtual void threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z);

    // Builds the planes of the point image, the height images and the
    // detection map of a frame from the point image and the noise mask.
    void generateDepthMap(const cv::Mat& threeDPoint, const cv::Mat& noiseMask);

    // The view variants.
    void generateDepthMapOriginal();
    void generateDepthMapColour(const PinkPatch* noiseMap);
    void generateDepthMapFilterZone();
    void generateDepthMap3d(const PeopleList& people);
    void generateDepthMapRecord(const PinkPatch* noiseMap);

    // The rectangle (x, y, width, height) grown by one pixel on every side
    // and cut to the image.
    static cv::Rect makeValidRect(const cv::Size& size, int x, int y, int width, int height);
    // Floor centre and extent of the mask's pixels with a valid point (all
    // three planes finite and none of them +-10000). Without one: centre
    // (0, 0) and an extent of minus infinity on both axes.
    static void findBoundingBox3d(const cv::Mat& x, const cv::Mat& y, const cv::Mat& z, const cv::Mat& mask,
                                  cv::Point2f& centre, cv::Size2f& size);
    // The head region around p: pixels less than 0.2 m below p within
    // 0.15 m on the floor (largest connected part, grown by one pixel).
    static cv::Rect findHumanHeadRect(cv::Point p, const cv::Mat& height, const cv::Mat& x, const cv::Mat& y);
    // The body region around p: pixels at least 0.2 m below p within 0.3 m.
    static cv::Rect findHumanBodyRect(cv::Point p, const cv::Mat& height, const cv::Mat& x, const cv::Mat& y);

    // The head filters of one blob. Images are views of the blob rectangle r
    // and points are in its coordinates.
    std::list<tckCmn::humanPoint> filterByHeight(const std::vector<cv::Point>& maxima, const cv::Mat& height,
                                                 const cv::Mat& x, const cv::Mat& y, cv::Point2f centre,
                                                 const cv::Rect& r, bool keepBody) const;
    void filterByDetectionZone(std::list<tckCmn::humanPoint>& points, const cv::Mat& x, const cv::Mat& y) const;
    void filterByShoulderWidth(std::list<tckCmn::humanPoint>& points) const;
    void filterByLocation(std::list<tckCmn::humanPoint>& points, const cv::Mat& labels, int label) const;
    void filterBySmoothness(std::list<tckCmn::humanPoint>& points, const cv::Mat& smoothed) const;

    // The working images of the last frame, for diagnostics and views.
    const cv::Mat& getDetectionMap() const { return detectionMap; }
    const cv::Mat& getRawHeight() const { return rawHeight; }
    const cv::Mat& getBlobHeight() const { return blobHeight; }
    const cv::Mat& getInvalidMask() const { return invalidMask; }
    const cv::Mat& getZoneMask() const { return zoneMask; }
    const cv::Mat& getImageX() const { return imageX; }
    const cv::Mat& getImageY() const { return imageY; }
    const cv::Mat& getImageZ() const { return imageZ; }
    float getShoulderWidthSq() const { return shoulderWidthSq; }
    const cv::Size& getKernelSize() const { return kernelSize; }

protected:
    // Distance that marks a missing depth.
    static constexpr float missingDistance = 10000.0F;

    cv::Mat detectionMap;
    cv::Mat rawHeight;
    cv::Mat imageX, imageY, imageZ;
    cv::Mat blobHeight;
    cv::Mat invalidMask;
    float shoulderWidthSq = 0.0F;
    cv::Size kernelSize;
    std::vector<cv::Point2f> inLine3D, outLine3D;
    cv::Mat zoneMask;
    DetectionParams params;
    std::vector<tckCmn::humanPoint> humanPoints;

private:
    // What the search of one blob found.
    struct BlobSearch {
        // Heads, in image coordinates.
        std::list<tckCmn::humanPoint> points;
        // Set when the floor-size check dropped a blob of person height.
        std::optional<DroppedBlob> droppedBySize;
    };

    // The tracker the detector works for: pixel or floor distances, and
    // whether blobs are measured on the floor.
    tckPpl::TrackerFamily trackerFamily() const { return tckPpl::trackerFamily(params.environment, params.tracking); }
    BlobSearch searchBlob(int label, bool keepBody, float minBlobArea) const;
    // Draws the frame's points as small filled circles.
    void drawHumanPoints();
    // Clears the view's pixels of the noise map's mask to the colour.
    void drawNoise(const PinkPatch* noiseMap, const cv::Scalar& colour);

    cv::Size workingSize;
    // All 0: the noise mask of frames without one.
    cv::Mat noNoise;
    // Working images of every frame, kept to reuse their buffers.
    cv::Mat stretchedHeight;
    cv::Mat grownPatch;
    cv::Mat foregroundBits;
    // A rectangle holding every pixel of the detection map.
    cv::Rect detectionBounds;
    BlobLabels labelledBlobs;
    std::vector<DroppedBlob> droppedBySize;
};
