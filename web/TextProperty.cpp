/*
 * Measures the style once at construction (baseline, text height, box height, vertical text
 * offset) and draws strings with it; getTextBox measures each string anew for its box, while draw
 * places the text with the constructor's offset, so every string of one style sits at the same
 * depth from its anchor point.
 */
#include "web/TextProperty.h"

#include <opencv2/imgproc.hpp>

namespace {

const char* const sampleText = "AaGg12";

}

TextProperty::TextProperty(int fontFace, double fontScale, int thickness, int margin, cv::Scalar textColour,
                           cv::Scalar boxColour, Origin origin, bool bottomLeftOrigin, bool noBox)
    : fontFace(fontFace), fontScale(fontScale), thickness(thickness), margin(margin), textColour(textColour),
      boxColour(boxColour), origin(origin), bottomLeftOrigin(bottomLeftOrigin), noBox(noBox)
{
    const cv::Size size = cv::getTextSize(sampleText, fontFace, fontScale, thickness, &baseline);
    textHeight = size.height;
    boxHeight = textHeight + baseline + 2 * margin;
    textOffsetX = margin;
    textOffsetY = (bottomLeftOrigin ? -1 : 1) * (origin != 0 ? -(margin + baseline) : margin + textHeight);
}

cv::Rect TextProperty::getTextBox(const std::string& text) const
{
    int textBaseline = 0;
    const cv::Size size = cv::getTextSize(text, fontFace, fontScale, thickness, &textBaseline);
    const int height = size.height + textBaseline + 2 * margin;
    // The box extends upward (y = -height) when origin is 0 and bottomLeftOrigin is set, or origin
    // is non-zero and it is not; otherwise it extends downward from the point.
    const int y = ((origin == 0) == bottomLeftOrigin) ? -height : 0;
    return {0, y, size.width + 2 * margin, height};
}

void TextProperty::draw(cv::Mat& image, const cv::Point& at, const std::string& text) const
{
    if (!noBox) {
        cv::Rect box = getTextBox(text);
        box.x += at.x;
        box.y += at.y;
        cv::rectangle(image, box, boxColour, cv::FILLED, cv::LINE_AA);
    }
    // The text starts margin to the right of the point, matching the box's left padding.
    cv::putText(image, text, {at.x + margin, at.y + textOffsetY}, fontFace, fontScale, textColour, thickness,
                cv::LINE_8, bottomLeftOrigin);
}
