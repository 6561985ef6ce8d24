#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace legacy {

// Renders the hourly verification maps of the people paths recorded in the
// person table: the path map (each valid path as a coloured line), the
// start-end map (a ring at a path's start, a dot at its end), the height map
// (dots coloured by the average head height measured at a spot), the noise
// map (the short tracks) and the broken-path map (rows carrying a new id).
//
// Points are in working-image pixels (z: head height in metres); the canvas
// is the live view enlarged, and `scale` (canvas pixels per working pixel)
// is fixed by the first map: the square root of the canvas area over
// MaxArea. Colours come from a generator with a fixed seed, so the same list
// gives the same picture every hour.
//
// Threads: used by one thread at a time (the hourly run).
class PersonMapGenerate {
public:
    using Path = std::vector<cv::Point3f>;
    struct Lists {
        std::vector<Path> paths;
        std::vector<Path> noise;
        // Grouped by their new id, in id order.
        std::vector<std::pair<int, Path>> brokenPaths;
    };

    explicit PersonMapGenerate(int maxArea);

    void generateMap(const cv::Mat& canvas, Lists lists);

    // The image; before the first map an empty image (and a console note).
    cv::Mat getPathMap() const;
    cv::Mat getStartEndMap() const;
    cv::Mat getHeightMap() const;
    cv::Mat getNoiseMap() const;
    cv::Mat getBrokenPathMap() const;
    float getScale() const { return scale; }
    int getState() const { return state; }

private:
    void drawPaths(cv::Mat& image, const std::vector<const Path*>& paths) const;
    void drawStartEnd(cv::Mat& image) const;
    void drawHeights(cv::Mat& image) const;
    cv::Mat whenGenerated(const cv::Mat& image) const;

    int maxArea;
    int state = 0;
    Lists lists;
    cv::Mat heightMap;
    cv::Mat pathMap;
    cv::Mat startEndMap;
    cv::Mat noiseMap;
    cv::Mat brokenPathMap;
    float scale = 1.0F;
    bool scaleComputed = false;
};

}
