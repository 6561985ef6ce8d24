/*
 * Detects people without depth. init draws a mask that is 1 outside the floor-space polygon on the
 * configuration grid and halves it. analyzer2d halves each frame, zeroes the masked part, feeds it
 * to the segmenter, scales the foreground back, cleans it with runMorphology and reports blob
 * centroids through findBlobs. The segmenter, the mask and the scratch images persist across
 * frames, so init must run before any frame yields detections.
 */
#include "detection/TwoDAnalyzer.h"

#include <opencv2/imgproc.hpp>

#include "detection/background/PixelBasedAdaptiveSegmenter.h"
#include "params/EnvironmentParam.h"
#include "params/MultiLayerParam.h"
#include "params/ParamTable.h"
#include "util/Debug.h"

namespace {

// The configuration grid the floor space is drawn on.
const cv::Size grid(160, 120);

}

// The mask starts as all 1 at 80 x 60; until init makes the segmenter, analyzer2d returns no
// detection anyway.
TwoDAnalyzer::TwoDAnalyzer(const sqlDatabase::ParamTable& table, const std::string& name)
    : multiLayer(table.getMultiLayer()), environment(table.getEnvironment()), name(name),
      floorSpaceMask(grid.height / 2, grid.width / 2, CV_8UC1, cv::Scalar(1))
{
}

TwoDAnalyzer::~TwoDAnalyzer() = default;

void TwoDAnalyzer::init()
{
    if (!segmenterCreated) {
        segmenter = std::make_unique<bgslibrary::algorithms::PixelBasedAdaptiveSegmenter>(
            bgslibrary::algorithms::IBGS::Fast);
        segmenterCreated = true;
    }
    floorSpaceMask.create(grid, CV_8UC1);
    const auto& floorSpace = environment.getFloorSpace();
    // With no usable polygon the mask is all 0, so no pixel is cleared and the whole image is
    // searched.
    if (floorSpace.size() < 3) {
        floorSpaceMask.setTo(0);
    } else {
        floorSpaceMask.setTo(1);
        cv::fillConvexPoly(floorSpaceMask, floorSpace, cv::Scalar(0), cv::LINE_8, 0);
    }
    cv::resize(floorSpaceMask, floorSpaceMask, cv::Size(grid.width / 2, grid.height / 2), 0, 0, cv::INTER_LINEAR);
}

void TwoDAnalyzer::runMorphology(cv::Mat& foreground, const OpCodeList& program)
{
    for (const auto& step : program) {
        if (step.count < 1) {
            cDebug << "analyzer2d" << ": Warning! Requesting morphology operation with less than 1 iteration"
                   << std::endl;
            continue;
        }
        const bool erode = step.code == 'E' || step.code == 'e';
        const bool dilate = step.code == 'D' || step.code == 'd';
        if (!erode && !dilate) {
            cDebug << "analyzer2d" << ": Warning! Unknown morphology operation opcode" << std::endl;
            continue;
        }
        // A count of 2 gives a 5 x 5 square. Entries run in list order, so an erode followed by a
        // dilate acts as an opening.
        const int side = 2 * step.count + 1;
        const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
        if (erode)
            cv::erode(foreground, foreground, square);
        else
            cv::dilate(foreground, foreground, square);
    }
}

std::vector<tckCmn::humanPoint> TwoDAnalyzer::findBlobs(const cv::Mat& foreground, int minSize)
{
    std::vector<tckCmn::humanPoint> blobs;
    if (foreground.empty())
        return blobs;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8, CV_32S);
    for (int label = 1; label < count; ++label) {
        // Label 0 is the background; a blob of exactly minSize pixels is dropped.
        if (stats.at<int>(label, cv::CC_STAT_AREA) <= minSize)
            continue;
        // The conversion truncates toward zero, as the centroid is never negative.
        blobs.emplace_back(static_cast<int>(centroids.at<double>(label, 0)),
                           static_cast<int>(centroids.at<double>(label, 1)));
    }
    return blobs;
}

const std::vector<tckCmn::humanPoint>* TwoDAnalyzer::analyzer2d(const cv::Mat& image)
{
    detections.clear();
    if (image.empty() || !segmenter)
        return &detections;

    cv::resize(image, working, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_LINEAR);
    // The mask is kept at half the grid; another working size takes it scaled.
    if (floorSpaceMask.size() == working.size()) {
        working.setTo(cv::Scalar::all(0), floorSpaceMask);
    } else if (!working.empty()) {
        cv::resize(floorSpaceMask, scaledMask, working.size(), 0, 0, cv::INTER_NEAREST);
        working.setTo(cv::Scalar::all(0), scaledMask);
    }

    // A model learnt at another working size cannot take this image: learn anew.
    if (segmenterInput != cv::Size() && (segmenterInput != working.size() || segmenterType != working.type())) {
        cDebug << "analyzer2d: working image changed from " << segmenterInput.width << "x" << segmenterInput.height
               << ", background learnt anew" << std::endl;
        segmenter = std::make_unique<bgslibrary::algorithms::PixelBasedAdaptiveSegmenter>(
            bgslibrary::algorithms::IBGS::Fast);
    }
    segmenterInput = working.size();
    segmenterType = working.type();
    // The segmenter writes foreground and backgroundModel at half size; the foreground is then
    // scaled to the input size, so morphology squares and blob areas are in input pixels.
    segmenter->process(working, foreground, backgroundModel);
    // Back to the input's size (also for an odd width or height).
    cv::resize(foreground, foreground, image.size(), 0, 0, cv::INTER_LINEAR);

    runMorphology(foreground, multiLayer.getBackgroundMorph());
    cv::cvtColor(foreground, viewImage, cv::COLOR_GRAY2BGR);
    detections = findBlobs(foreground, multiLayer.getBackgroundBlobMinSize());
    return &detections;
}
