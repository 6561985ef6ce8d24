#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace tckCmn {

// One detected head point. The detectors produce a list of them per frame and
// every point of a tracked person's path is one. A plain value: copy freely.
struct humanPoint {
    // The five-by-five square outside the image that every producer leaves in `corners`.
    static std::array<cv::Point, 4> defaultCorners() { return {{{-10, -5}, {-5, -5}, {-5, -10}, {-10, -10}}}; }

    humanPoint() = default;
    // A point known only by its image position: floor position and height are NaN.
    humanPoint(int x, int y);

    cv::Point pixel{0, 0};            // head in the working image, pixels
    bool pixelFlag = false;           // carried through unchanged
    cv::Rect headRect;                // head region in the image
    cv::Rect bodyRect;                // body region in the image
    cv::Point2f position{0.0F, 0.0F}; // on the floor plane, metres
    std::array<cv::Point, 4> corners = defaultCorners(); // carried through unchanged
    std::array<int, 2> carriedInts{-1, -1};              // carried through unchanged
    std::array<float, 2> carriedReals{-1.0F, -1.0F};     // carried through unchanged
    float height = 0.0F;              // head above the floor, metres
    int classValue = 0;               // the detector's class label
    float humanScore = 0.0F;          // human-versus-noise score, 0..1
    bool classified = false;          // humanScore holds a classifier result
    bool collected = false;           // taken by the deep-analysis walk test

    // Squared distance of the two image positions.
    float distance2dSq(const humanPoint& other) const;
    // Squared distance over floor x, floor y and height.
    float distance3dSq(const humanPoint& other) const;
    // Squared distance over floor x and y.
    float distance3dPlanarSq(const humanPoint& other) const;
};

}
