/*
 * Writes the current rectified view and depth view once, under one time suffix taken before either
 * write so both names match, then clears its own flag. The rectified view is converted or cloned
 * into a new image, so the store's set is left untouched.
 */
#include "camera/DepthMapDetectionImageSnapshot.h"

#include <opencv2/imgproc.hpp>

#include "camera/DataCollectionStore.h"

void DepthMapDetectionImageSnapshot::check(DataCollectionFrameData)
{
    const std::string time = store->timeSuffix();
    const DataCollectionImageSet& images = store->getCurrent();
    cv::Mat rectified;
    if (images.rectified.channels() == 3)
        cv::cvtColor(images.rectified, rectified, cv::COLOR_BGR2RGB);
    else
        rectified = images.rectified.clone();
    store->writeImage(name, "RectifiedImageSnapshot", rectified, time);
    store->writeImage(name, "DepthMapImageSnapshot", images.depthMap, time);
    clearFlag();
}
