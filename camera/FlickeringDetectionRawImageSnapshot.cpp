/*
 * A three-run sequence driven by capturedCount. Runs one and two keep the left half of the current
 * raw frame. Run three joins the two halves side by side, writes them with a time suffix, clears
 * its own flag and starts over at 0.
 */
#include "camera/FlickeringDetectionRawImageSnapshot.h"

#include <opencv2/imgproc.hpp>

#include "camera/DataCollectionStore.h"

void FlickeringDetectionRawImageSnapshot::check(DataCollectionFrameData)
{
    const cv::Mat& raw = store->getCurrent().raw;
    const cv::Rect leftHalf(0, 0, raw.cols / 2, raw.rows);
    if (capturedCount == 0) {
        firstImage = raw.clone()(leftHalf);
        capturedCount = 1;
        return;
    }
    if (capturedCount == 1) {
        secondImage = raw.clone()(leftHalf);
        capturedCount = 2;
        return;
    }
    cv::Mat joined;
    // Halves of different size or type leave joined empty. The store then logs a warning and
    // writes nothing, and the count still resets.
    if (!firstImage.empty() && firstImage.size() == secondImage.size() && firstImage.type() == secondImage.type()) {
        cv::hconcat(firstImage, secondImage, joined);
        if (joined.channels() == 3)
            cv::cvtColor(joined, joined, cv::COLOR_BGR2RGB);
    }
    store->writeImage(name, "FlickeringRawImageSnapshot", joined, "");
    capturedCount = 0;
    clearFlag();
}
