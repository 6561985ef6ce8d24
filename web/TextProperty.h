#pragma once

#include <string>

#include <opencv2/core.hpp>

// A text style of the overlay with an optional filled box behind the text.
// The derived offsets are measured once, with the font scale given at
// construction; later changes of the scale or colours do not move them.
class TextProperty {
public:
    // 0: the origin is the box's top-left corner; otherwise its bottom-left.
    using Origin = int;

    TextProperty(int fontFace, double fontScale, int thickness, int margin, cv::Scalar textColour,
                 cv::Scalar boxColour, Origin origin, bool bottomLeftOrigin, bool noBox);

    // The box of the text relative to the text origin.
    cv::Rect getTextBox(const std::string& text) const;
    void draw(cv::Mat& image, const cv::Point& at, const std::string& text) const;

    int fontFace;
    double fontScale;
    int thickness;
    int margin;
    cv::Scalar textColour;
    cv::Scalar boxColour;
    Origin origin;
    bool bottomLeftOrigin;
    bool noBox;

    int baseline = 0;
    int textHeight = 0;
    int boxHeight = 0;
    int textOffsetX = 0;
    int textOffsetY = 0;
};
