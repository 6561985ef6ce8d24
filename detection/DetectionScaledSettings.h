#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The values of the scaled settings that the detector, the depth-noise map
// and the green-noise mask read, as plain values in working-image units.
// The defaults are those of the 160 x 120 grid before the first refresh of
// the scaled settings.
struct DetectionScaledSettings {
    // The floor-point lines and zones of one counting region, metres.
    struct ZoneLines {
        std::vector<cv::Point2f> inLine3D;
        std::vector<cv::Point2f> outLine3D;
        std::vector<cv::Point2f> zone3D;
        std::vector<cv::Point2f> uTurnZone3D;
        std::vector<cv::Point2f> exclusionLine3D;
    };

    cv::Size size{160, 120};
    float scale = 1.0F;
    // The floor-space polygon in working-image pixels; fewer than 3 points
    // stand for the whole image.
    std::vector<cv::Point> floorSpace;
    // The noise-map exclusion polygon in working-image pixels.
    std::vector<cv::Point> pinkPatchExclusionZone;
    // Gaussian aperture of the head search (odd, 5..255).
    int gaussian = 11;
    // Minimum distance between two heads in the image, pixels (0..255).
    float shoulderWidth = 20.0F;
    // Blobs of at most this many pixels are not searched (0..255).
    float minBlobArea = 10.0F;
    // One entry per counting region, in zone-table order.
    std::vector<ZoneLines> zones;
};
