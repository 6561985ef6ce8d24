/*
 * Drawing primitives that put lines, zones, arrows, dots, labels and semi-transparent markers onto
 * the shared canvas in the style of the current frame. The smooth flag picks anti-aliased or
 * 8-connected strokes and changes thickness and arrowhead style. When foot-point display is on,
 * drawLine first moves every point toward the canvas centre in proportion to the human minimum
 * height over the ceiling height. Colours held in BGR pass through matchBGRwithRGB so they follow
 * the canvas channel order.
 */
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "web/Drawing.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Smooth frames get anti-aliased strokes; all others get plain 8-connected ones.
int lineTypeOf(bool smooth)
{
    return smooth ? cv::LINE_AA : cv::LINE_8;
}

}

// An imageColour of 1 swaps the first and third channels, so a BGR colour is written as RGB; any
// other value keeps the order. The fourth channel is always zero.
cv::Scalar Drawing::matchBGRwithRGB(const cv::Scalar& c) const
{
    if (imageColour == 1)
        return {c[2], c[1], c[0], 0};
    return {c[0], c[1], c[2], 0};
}

// The angle is in radians, measured counter-clockwise as seen on screen, which is why the sine is
// subtracted from y. For example, angle 0, r 10 and p (5,5) give (15,5), and angle pi/2 gives
// (5,-5).
cv::Point Drawing::calculatePoint(float angle, float r, const cv::Point& p)
{
    return {static_cast<int>(std::round(p.x + std::cos(angle) * r)),
            static_cast<int>(std::round(p.y - std::sin(angle) * r))};
}

// Pulls a point toward the image centre by the factor (ceiling − height) / ceiling. This maps a
// point seen at the given height onto the floor.
cv::Point Drawing::toFootPoint(const cv::Point& p, float height) const
{
    const float s = scale();
    const float ceiling = params.getEnvironment().getCeilingHeight();
    // Without a ceiling height, or for an unknown height, the point stays.
    if (!(ceiling > 0.0F) || !std::isfinite(height))
        return p;
    // The centre of a 160×119 grid times the scale. The products are truncated, so at scale 1 it
    // is (79,59).
    const cv::Point c(static_cast<int>(s * 159 * 0.5), static_cast<int>(s * 119 * 0.5));
    // Example: ceiling 3 and height 1.5 give k 0.5. At scale 1, p (119,59) becomes (79 + 20, 59) =
    // (99,59).
    const double k = (ceiling - height) / ceiling;
    return {c.x + static_cast<int>(std::rint((p.x - c.x) * k)), c.y + static_cast<int>(std::rint((p.y - c.y) * k))};
}

// Every point of the segment is moved with the same human minimum height. Colour and flash times
// are copied unchanged.
Drawing::LineSegment Drawing::toFootPointSegment(const LineSegment& segment) const
{
    const float height = params.getEnvironment().getHumanMinHeight();
    LineSegment moved = segment;
    moved.start = toFootPoint(segment.start, height);
    moved.end = toFootPoint(segment.end, height);
    moved.anchor = toFootPoint(segment.anchor, height);
    moved.arrowBase = toFootPoint(segment.arrowBase, height);
    for (auto& head : moved.arrowheads)
        for (auto& point : head)
            point = toFootPoint(point, height);
    return moved;
}

// Draws one shape on the canvas, then blends the clipped rectangle with its earlier pixels. Alpha
// is the weight of the old pixels: 0 shows the shape fully and 1 hides it. Any part of the shape
// drawn outside the rectangle is not blended.
void Drawing::transparentRoi(cv::Rect rect, const cv::Scalar& colour, const double& alpha, DrawingShape shape,
                             std::vector<cv::Point> points)
{
    // Only the part on the canvas is blended.
    const cv::Rect region = rect & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (region.empty())
        return;
    // The pixels are cloned before drawing, because canvas(region) shares memory with the canvas.
    const cv::Mat before = canvas(region).clone();
    switch (shape) {
    case filledCircle:
        cv::circle(canvas,
                   {static_cast<int>(std::rint((2.0 * rect.x + rect.width) / 2.0)),
                    static_cast<int>(std::rint((2.0 * rect.y + rect.height) / 2.0))},
                   markerRadius, colour, cv::FILLED, lineTypeOf(smooth));
        break;
    case cross: {
        // The cross is inset by 20% of the rectangle, half on each side. A width of 50 gives x + 5
        // and width 40.
        const cv::Size shrink(static_cast<int>(0.2 * rect.width), static_cast<int>(0.2 * rect.height));
        cv::Rect r = rect;
        r.x += shrink.width / 2;
        r.y += shrink.height / 2;
        r.width -= shrink.width;
        r.height -= shrink.height;
        const int thickness = std::max(1, static_cast<int>(4.5 * scale()));
        cv::line(canvas, {r.x, r.y}, {r.x + r.width, r.y + r.height}, colour, thickness, cv::LINE_8);
        cv::line(canvas, {r.x + r.width, r.y}, {r.x, r.y + r.height}, colour, thickness, cv::LINE_8);
        break;
    }
    case filledRectangle:
        cv::rectangle(canvas, rect, colour, cv::FILLED, cv::LINE_8);
        break;
    case openPolyline:
        // The polyline is drawn only in smooth frames. Otherwise the region is blended with an
        // unchanged copy and stays as it was.
        if (smooth && !points.empty())
            cv::polylines(canvas, points, false, colour, 3, cv::LINE_AA);
        break;
    }
    // The view writes the blended pixels straight back into the canvas.
    cv::Mat after = canvas(region);
    cv::addWeighted(before, alpha, after, 1.0 - alpha, 0.0, after);
}

// Places filled dots every step pixels from the start toward the end. The end itself is reached
// only when it falls before the length. For example, length 25 and step 10 give dots at 0, 10 and
// 20. A zero length or a non-positive step draws nothing.
void Drawing::drawDottedLine(cv::Point from, cv::Point to, const cv::Scalar& colour, int radius, int step)
{
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    if (length <= 0.0 || step <= 0)
        return;
    for (double distance = 0.0; distance < length; distance += step) {
        const double t = distance / length;
        const cv::Point centre(static_cast<int>(t * to.x + (1.0 - t) * from.x + 0.5),
                               static_cast<int>(t * to.y + (1.0 - t) * from.y + 0.5));
        cv::circle(canvas, centre, radius, colour, cv::FILLED, cv::LINE_8);
    }
}

// Kind 4 is an open polyline and needs two points. Every other kind is closed and needs three, and
// the modulo below adds the closing edge from the last point back to the first.
void Drawing::drawLine(const PointList& points, cv::Scalar colour, int kind, std::string label, int style, bool arrow,
                       bool thick)
{
    const bool open = kind == 4;
    if (points.size() < (open ? 2U : 3U))
        return;
    PointList drawn = points;
    if (footPointDisplay) {
        const float height = params.getEnvironment().getHumanMinHeight();
        for (auto& point : drawn)
            point = toFootPoint(point, height);
    }
    // Thickness comes out as 1 for thin non-smooth lines, 2 for thick non-smooth or thin smooth
    // lines, and 3 for thick smooth lines. Dotted lines use it as the dot radius.
    const int t = (thick ? 1 : 0) + (smooth ? 2 : 1);
    const std::size_t edges = open ? drawn.size() - 1 : drawn.size();
    for (std::size_t i = 0; i < edges; ++i) {
        const cv::Point& from = drawn[i];
        const cv::Point& to = drawn[(i + 1) % drawn.size()];
        if (style == 1)
            drawDottedLine(from, to, colour, t, 10);
        else
            cv::line(canvas, from, to, colour, t, lineTypeOf(smooth));
    }
    const float s = scale();
    if (!smooth) {
        for (const auto& point : drawn)
            cv::circle(canvas, point, 1, colour, 2, cv::LINE_8);
        if (kind == 5 && arrow) {
            const cv::Point& p1 = drawn[1];
            const cv::Point& p2 = drawn[2];
            const cv::Point m((p1.x + p2.x) / 2, (p1.y + p2.y) / 2);
            // This is the angle of edge p1→p2 with y flipped, plus 90 degrees. The arrow therefore
            // leaves the middle of the second edge toward its left-hand side as seen on screen,
            // with a length of one twelfth of the canvas height.
            const double angle = std::atan2(p1.y - p2.y, p2.x - p1.x) + pi / 2.0;
            const int length = canvas.rows / 12;
            const cv::Point end(static_cast<int>(std::round(m.x + std::cos(angle) * length)),
                                static_cast<int>(std::round(m.y - std::sin(angle) * length)));
            cv::arrowedLine(canvas, m, end, colour, 1, cv::LINE_8, 0, 0.5);
            cv::Point at;
            // A mostly horizontal arrow puts the label 4·scale to one side of the midpoint; a
            // mostly vertical one puts it above or below. The side depends on the edge direction.
            if (std::abs(m.y - end.y) < std::abs(m.x - end.x))
                at = {m.x + static_cast<int>(s * (p2.y < p1.y ? 4 : -4)), m.y + static_cast<int>(-3 * s)};
            else
                at = {m.x + static_cast<int>(-3 * s), m.y + static_cast<int>(s * (p2.x < p1.x ? -4 : 4))};
            cv::putText(canvas, label, at, cv::FONT_HERSHEY_SIMPLEX, 0.17 * s, colour, 1, cv::LINE_AA);
        }
    }
    // A non-empty label is also written near the first vertex, so a kind 5 arrow line shows it
    // twice.
    if (!label.empty())
        cv::putText(canvas, label, {drawn[0].x - static_cast<int>(6 * s), drawn[0].y - static_cast<int>(s)},
                    cv::FONT_HERSHEY_SIMPLEX, 0.17 * s, colour, 1, cv::LINE_AA);
}

// Each segment keeps its own colour. Its shaft runs from the anchor to the arrow base. Dots mark
// every start and the final end in non-smooth frames.
void Drawing::drawLine(const LineList& segments, bool highlight, std::string label)
{
    if (segments.empty())
        return;
    LineList drawn = segments;
    if (footPointDisplay)
        for (auto& segment : drawn)
            segment = toFootPointSegment(segment);
    const int t = (highlight ? 1 : 0) + (smooth ? 2 : 1);
    for (const auto& segment : drawn) {
        cv::line(canvas, segment.start, segment.end, matchBGRwithRGB(segment.colour), t, lineTypeOf(smooth));
        cv::line(canvas, segment.anchor, segment.arrowBase, matchBGRwithRGB(segment.colour), t, cv::LINE_8);
        const auto& small = segment.arrowheads[0];
        // Without highlight, the small head is filled. A highlighted non-smooth line fills the
        // large head, and a highlighted smooth line outlines the small head at thickness 3.
        if (!highlight) {
            cv::fillConvexPoly(canvas, small.data(), 3, matchBGRwithRGB(segment.colour), cv::LINE_8);
        } else if (!smooth) {
            cv::fillConvexPoly(canvas, segment.arrowheads[1].data(), 3, matchBGRwithRGB(segment.colour), cv::LINE_8);
        } else {
            const std::vector<cv::Point> outline(small.begin(), small.end());
            cv::polylines(canvas, outline, true, matchBGRwithRGB(segment.colour), 3, cv::LINE_8);
        }
    }
    if (!smooth) {
        for (const auto& segment : drawn)
            cv::circle(canvas, segment.start, 1, matchBGRwithRGB(segment.colour), 2, cv::LINE_8);
        cv::circle(canvas, drawn.back().end, 1, matchBGRwithRGB(drawn.back().colour), 2, cv::LINE_8);
    }
    if (!label.empty()) {
        const float s = scale();
        cv::putText(canvas, label,
                    {drawn[0].start.x - static_cast<int>(6 * s), drawn[0].start.y - static_cast<int>(s)},
                    cv::FONT_HERSHEY_SIMPLEX, 0.17 * s, matchBGRwithRGB(drawn[0].colour), highlight ? 2 : 1, cv::LINE_AA);
    }
}

// The highlighted line is drawn second so it lies on top. State 2 highlights out, state 1
// highlights in, state 3 highlights both and state 0 highlights neither.
void Drawing::drawInOutLine(LineList in, LineList out, BurnColor state, std::string label)
{
    if (state == 2) {
        drawLine(in, false, label);
        drawLine(out, true, label);
    } else {
        drawLine(out, state == 3, label);
        drawLine(in, state != 0, label);
    }
}

// Walks the path from newest to oldest and returns the first pixel whose signed distance inside
// the floor space is at least half the marker radius. The index stays −1, and the point is left
// untouched, when the floor space has fewer than three vertices or no point qualifies.
void Drawing::findLastPointInFloorSpace(const Path& path, cv::Point& point, int& index) const
{
    index = -1;
    if (floorSpace.size() < 3)
        return;
    const double inside = markerRadius / 2;
    for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
        const cv::Point p = path[static_cast<std::size_t>(i)].pixel;
        // pointPolygonTest with measureDist returns a positive distance inside, so a marker radius
        // of 6 needs a point 3 pixels within the edge.
        if (cv::pointPolygonTest(floorSpace, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), true) >=
            inside) {
            point = p;
            index = i;
            return;
        }
    }
}
