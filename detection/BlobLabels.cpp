#include "detection/BlobLabels.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/ScratchImage.h"

void BlobLabels::label(const cv::Mat& map, const cv::Rect& within)
{
    CV_Assert(map.type() == CV_8UC1);
    const cv::Rect inside = within & cv::Rect(0, 0, map.cols, map.rows);
    if (inside.empty()) {
        blobCount = 1;
        labelled = cv::Rect();
        labelImage.release();
        blobStats = cv::Mat::zeros(1, cv::CC_STAT_MAX, CV_32S);
        blobCentroids = cv::Mat::zeros(1, 2, CV_64F);
        return;
    }
    const int left = inside.x & ~1;
    const int top = inside.y & ~1;
    labelled = cv::Rect(left, top, inside.br().x - left, inside.br().y - top);
    labelImage = scratchImage(labelBuffer, labelled.size(), CV_32S);
    blobCount = cv::connectedComponentsWithStats(map(labelled), labelImage, blobStats, blobCentroids, 8, CV_32S,
                                                 cv::CCL_BBDT);
    if (left == 0 && top == 0)
        return;
    for (int blob = 1; blob < blobCount; ++blob) {
        int* row = blobStats.ptr<int>(blob);
        row[cv::CC_STAT_LEFT] += left;
        row[cv::CC_STAT_TOP] += top;
        // The centre is a sum of pixel coordinates over the area: the sums
        // are whole numbers, found again exactly and moved before dividing,
        // so the centre comes out as from the whole map.
        const double area = row[cv::CC_STAT_AREA];
        double* centre = blobCentroids.ptr<double>(blob);
        const double sumX = std::round(centre[0] * area) + left * area;
        const double sumY = std::round(centre[1] * area) + top * area;
        centre[0] = sumX / area;
        centre[1] = sumY / area;
    }
}
