#pragma once

#include <opencv2/core.hpp>

// The 8-connected blobs of a map (non-zero pixels), labelled only within a
// rectangle that holds every non-zero pixel of the map, with what labelling
// the whole map with the block-based method gives: the same blob numbers,
// and the same statistics and centroids for every blob. The rectangle is
// widened to even coordinates, as the labelling's 2 x 2 blocks number blobs
// in the order of their first block.
//
// The background's row of the statistics and centroids describes the
// labelled region only.
class BlobLabels {
public:
    // Labels the blobs of an 8-bit map whose non-zero pixels all lie in
    // `within`; an empty rectangle gives no blob and labels nothing.
    void label(const cv::Mat& map, const cv::Rect& within);

    // Blobs found, with the background: labels run from 1 to count() - 1.
    int count() const { return blobCount; }
    // The labelled part of the map; labels outside it are 0.
    const cv::Rect& region() const { return labelled; }
    // The 32-bit labels of region().
    const cv::Mat& labels() const { return labelImage; }
    // The labels of a rectangle of the map inside region().
    cv::Mat labelsOf(const cv::Rect& rect) const { return labelImage(rect - labelled.tl()); }
    // Left, top, width, height and area of each blob (CV_32S, one row per
    // label), in map coordinates.
    const cv::Mat& stats() const { return blobStats; }
    // Centre of each blob (CV_64F, x and y), in map coordinates.
    const cv::Mat& centroids() const { return blobCentroids; }

private:
    int blobCount = 1;
    cv::Rect labelled;
    cv::Mat labelBuffer;
    cv::Mat labelImage, blobStats, blobCentroids;
};
