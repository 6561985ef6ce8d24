#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "params/ParamTuple.h"
#include "tracking/HumanPoint.h"

namespace sqlDatabase {
class ParamTable;
namespace ParamTableElement {
class EnvironmentParam;
class MultiLayerParam;
}
}

namespace bgslibrary::algorithms {
class IBGS;
}

// The people detector of the single-image counting mode: no depth. It
// subtracts the background of one image with the pixel-based adaptive
// segmenter (at half width and half height), cleans the foreground with the
// installer's morphology program (`BackgroundMorph`) and reports the centroid
// of every connected foreground blob larger than `BackgroundBlobMinSize`
// pixels as one detected point (image position only: floor position and
// height are not a number).
//
// The floor space (`FloorSpace`, on the 160 x 120 configuration grid) limits
// the search: the image outside it is cleared before the background
// subtraction; with fewer than 3 points the whole image is searched. The mask
// is drawn on the grid and scaled to the image handed in, so any working size
// works.
//
// The segmenter is made by the first init and kept: its learnt background
// survives every later init. The morphology program and the minimum size are
// read at each frame, the floor space at init. A frame of another size or
// type than the segmenter learnt on (the working size changed) starts a new
// background model.
//
// Threads: the counter's analysis worker only; no lock.
class TwoDAnalyzer {
public:
    using OpCodeList = sqlDatabase::ParamTableElement::OpCodeList;

    // Keeps references to the table's background and environment groups.
    TwoDAnalyzer(const sqlDatabase::ParamTable& table, const std::string& name);
    ~TwoDAnalyzer();
    TwoDAnalyzer(const TwoDAnalyzer&) = delete;
    TwoDAnalyzer& operator=(const TwoDAnalyzer&) = delete;

    // Makes the segmenter on the first call and rebuilds the floor-space mask.
    void init();
    // One frame of an 8-bit BGR (or grey) image; the detections stay valid
    // until the next call. An empty image yields no detection.
    const std::vector<tckCmn::humanPoint>* analyzer2d(const cv::Mat& image);
    // The cleaned foreground of the last frame in three channels; empty
    // before the first frame.
    const cv::Mat& getViewImage() const { return viewImage; }

    // Non-zero outside the floor space, at half the configuration grid
    // (80 x 60) after init.
    const cv::Mat& getFloorSpaceMask() const { return floorSpaceMask; }
    bool isSegmenterCreated() const { return segmenterCreated; }
    // The segmenter (null before the first init).
    bgslibrary::algorithms::IBGS* getSegmenter() { return segmenter.get(); }
    const std::string& getName() const { return name; }

    // Runs a morphology program in place on a foreground mask: each entry is
    // one erosion ('E', 'e') or dilation ('D', 'd') with a square of side
    // 2 x count + 1. An entry with a count below 1 or another code is skipped
    // with a warning on the debug stream.
    static void runMorphology(cv::Mat& foreground, const OpCodeList& program);
    // One point per 8-connected blob of the mask whose area is greater than
    // minSize, in label order, at its centroid truncated toward zero.
    static std::vector<tckCmn::humanPoint> findBlobs(const cv::Mat& foreground, int minSize);

private:
    const sqlDatabase::ParamTableElement::MultiLayerParam& multiLayer;
    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    std::vector<tckCmn::humanPoint> detections;
    std::unique_ptr<bgslibrary::algorithms::IBGS> segmenter;
    std::string name;
    bool segmenterCreated = false;
    cv::Mat floorSpaceMask;
    cv::Mat viewImage;
    // What the segmenter learnt on (none before the first frame).
    cv::Size segmenterInput;
    int segmenterType = -1;

    // Scratch images reused from frame to frame.
    cv::Mat working;
    cv::Mat scaledMask;
    cv::Mat foreground;
    cv::Mat backgroundModel;
};
