/*
 * Draws five verification maps from lists of 3-D path points. generateMap stores the lists, fixes
 * the scale on its first call, and redraws every map on a fresh clone of the canvas. It then sets
 * state to 2, which silences the getters' console note. drawPaths and drawStartEnd both restart
 * the same seeded generator and take one colour per path, even for a path they skip. As a result a
 * path has the same colour in the path map and the start-end map.
 */
#include "legacy/PersonMapGenerate.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"

namespace legacy {

namespace {

// The shared seed that makes colour sequences repeat between maps and between calls.
constexpr int rngState = 24;

cv::Scalar nextColour(cv::RNG& rng)
{
    // Integer uniform excludes its upper bound, so each channel lies in 10..254 and no colour is
    // near black.
    const int blue = rng.uniform(10, 255);
    const int green = rng.uniform(10, 255);
    const int red = rng.uniform(10, 255);
    return cv::Scalar(blue, green, red);
}

}

PersonMapGenerate::PersonMapGenerate(int maxArea) : maxArea(maxArea)
{
}

cv::Mat PersonMapGenerate::whenGenerated(const cv::Mat& image) const
{
    // Only a note; the image is returned anyway, and it is empty before the first map.
    if (state != 2)
        cDebug << "\nmap not yet generate" << std::endl;
    return image;
}

cv::Mat PersonMapGenerate::getPathMap() const { return whenGenerated(pathMap); }
cv::Mat PersonMapGenerate::getStartEndMap() const { return whenGenerated(startEndMap); }
cv::Mat PersonMapGenerate::getHeightMap() const { return whenGenerated(heightMap); }
cv::Mat PersonMapGenerate::getNoiseMap() const { return whenGenerated(noiseMap); }
cv::Mat PersonMapGenerate::getBrokenPathMap() const { return whenGenerated(brokenPathMap); }

void PersonMapGenerate::generateMap(const cv::Mat& canvas, Lists read)
{
    lists = std::move(read);
    // Computed only once; later canvases of another size keep the first scale. Example: 1280x960 =
    // 1 228 800 with maxArea 307 200 gives ratio 4 and scale 2. Integer division drops fractions,
    // and a maxArea of zero or less, or a smaller canvas, gives 1.
    if (!scaleComputed) {
        const long long area = static_cast<long long>(canvas.rows) * canvas.cols;
        const long long ratio = maxArea > 0 ? area / maxArea : 0;
        scale = ratio > 0 ? static_cast<float>(std::sqrt(static_cast<double>(ratio))) : 1.0F;
        scaleComputed = true;
    }
    // The pointers point into the lists member, which stays unchanged while the maps are drawn.
    auto pointers = [](const std::vector<Path>& paths) {
        std::vector<const Path*> out;
        for (const Path& path : paths)
            out.push_back(&path);
        return out;
    };
    pathMap = canvas.clone();
    drawPaths(pathMap, pointers(lists.paths));
    heightMap = canvas.clone();
    drawHeights(heightMap);
    startEndMap = canvas.clone();
    drawStartEnd(startEndMap);
    noiseMap = canvas.clone();
    drawPaths(noiseMap, pointers(lists.noise));
    brokenPathMap = canvas.clone();
    std::vector<const Path*> broken;
    for (const auto& entry : lists.brokenPaths)
        broken.push_back(&entry.second);
    drawPaths(brokenPathMap, broken);
    state = 2;
}

void PersonMapGenerate::drawPaths(cv::Mat& image, const std::vector<const Path*>& paths) const
{
    cv::RNG rng(rngState);
    for (const Path* path : paths) {
        const cv::Scalar colour = nextColour(rng);
        // The colour is drawn before the skip, so a short path still uses up its colour and later
        // paths keep theirs.
        if (path->size() < 2)
            continue;
        // Every point but the last gets a small circle; the last point appears only as the end of
        // the final line.
        for (std::size_t i = 0; i + 1 < path->size(); ++i) {
            const cv::Point from(static_cast<int>((*path)[i].x * scale), static_cast<int>((*path)[i].y * scale));
            const cv::Point to(static_cast<int>((*path)[i + 1].x * scale), static_cast<int>((*path)[i + 1].y * scale));
            cv::circle(image, from, 2, colour, 2, cv::LINE_AA);
            cv::line(image, from, to, colour, 2, cv::LINE_AA);
        }
    }
}

void PersonMapGenerate::drawStartEnd(cv::Mat& image) const
{
    cv::RNG rng(rngState);
    for (const Path& path : lists.paths) {
        const cv::Scalar colour = nextColour(rng);
        if (path.size() < 2)
            continue;
        const cv::Point first(static_cast<int>(path.front().x * scale), static_cast<int>(path.front().y * scale));
        const cv::Point last(static_cast<int>(path.back().x * scale), static_cast<int>(path.back().y * scale));
        cv::circle(image, first, 5, colour, 3, cv::LINE_AA);
        // The start gets a ring of thickness 3 and the end a filled dot of the same colour.
        cv::circle(image, last, 5, colour, cv::FILLED, cv::LINE_AA);
    }
}

void PersonMapGenerate::drawHeights(cv::Mat& image) const
{
    // The grid is in working pixels: the canvas size divided by scale. A 1280x960 canvas at scale
    // 2 gives 480 rows and 640 columns.
    const int rows = static_cast<int>(image.rows / scale);
    const int cols = static_cast<int>(image.cols / scale);
    // Cleared to black, so no canvas shows through in this map.
    image.setTo(cv::Scalar::all(0));
    if (rows <= 0 || cols <= 0)
        return;
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_32FC1);
    cv::Mat count = cv::Mat::zeros(rows, cols, CV_32FC1);
    for (const Path& path : lists.paths) {
        if (path.size() < 2)
            continue;
        // As in drawPaths, a path's last point is left out and paths shorter than two points add
        // nothing.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const float x = path[i].x;
            const float y = path[i].y;
            // Points outside the working image (or not a number) have no cell.
            if (!(x >= 0.0F && y >= 0.0F && x < static_cast<float>(cols) && y < static_cast<float>(rows)))
                continue;
            const int row = static_cast<int>(y);
            const int col = static_cast<int>(x);
            sum.at<float>(row, col) += path[i].z;
            count.at<float>(row, col) += 1.0F;
        }
    }
    struct Band {
        float upTo;
        cv::Scalar colour;
    };
    static const Band bands[] = {{1.2F, {255, 255, 255}}, {1.3F, {0, 255, 255}}, {1.5F, {0, 255, 0}},
                                 {1.7F, {255, 0, 0}},     {1.9F, {255, 0, 255}}, {2.0F, {0, 0, 255}}};
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const float samples = count.at<float>(row, col);
            // Empty cells and non-positive averages become 0, which the range test below then
            // drops.
            float average = samples > 0.0F ? sum.at<float>(row, col) / samples : 0.0F;
            if (average <= 0.0F)
                average = 0.0F;
            // Only cells averaging more than 1.0 and at most 2.0 are drawn.
            if (!(average > 1.0F && average <= 2.0F))
                continue;
            // The first band whose bound is not below the average wins; an average of 1.45 takes
            // the third band.
            for (const Band& band : bands)
                if (average <= band.upTo) {
                    // The cell is scaled back to canvas pixels: at scale 2, row 100 and column 50
                    // are drawn at (100, 200).
                    const cv::Point at(static_cast<int>(col * scale), static_cast<int>(row * scale));
                    cv::circle(image, at, 3, band.colour, cv::FILLED, cv::LINE_AA);
                    break;
                }
        }
}

}
