/*
 * Finds people in a stereo point image seen from above. Each pixel's distance becomes a height
 * above the floor, and pixels higher than the threshold inside the floor zone form a detection
 * map; each 8-connected blob of that map is then searched for height peaks. init sizes the zone
 * mask and caches settings. process then calls generateDepthMap, clears pixels outside an optional
 * foreground mask, labels the blobs and runs searchBlob on each blob, either serially or on
 * OpenCV's worker pool. Each blob's candidates pass height, detection-zone, shoulder-width,
 * location and smoothness filters in that order, and the results are joined in label order. The
 * blob searches share the images of generateDepthMap read-only and keep their own scratch images
 * per thread.
 */
#include "detection/DepthMapAnalyzer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "detection/RegionMaximum.h"
#include "detection/ScratchImage.h"
#include "util/Debug.h"

namespace {

// Blob searches go to the worker pool only for this many blobs or more, on
// an image larger than the default working size.
constexpr int parallelBlobCount = 8;
// The pool is used only when there are at least 8 blobs besides the background and the map has
// more than 19200 pixels, so a 160 x 120 map is always searched serially.
constexpr std::size_t parallelImageArea = 160 * 120;

// Human-point fields at the values of a fresh detection.
tckCmn::humanPoint makeDetection(cv::Point pixel, cv::Rect head, cv::Rect body, cv::Point2f position, float height)
{
    tckCmn::humanPoint point;
    point.pixel = pixel;
    point.headRect = head;
    point.bodyRect = body;
    point.position = position;
    point.height = height;
    // In crowded mode, the filters later set classValue to 3, 4 or 5 instead of dropping a point.
    point.classValue = 0;
    point.humanScore = 0.0F;
    point.classified = false;
    point.collected = false;
    return point;
}

// The component rectangle that the head and body searches report.
cv::Rect largestComponentRect(const cv::Mat& mask)
{
    if (mask.empty())
        return {};
    // Per-thread buffers let parallel blob searches call this at the same time; 16-bit labels
    // allow up to 65535 components.
    thread_local cv::Mat labelBuffer, stats, centroids;
    cv::Mat labels = scratchImage(labelBuffer, mask.size(), CV_16UC1);
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_16U);
    if (count <= 0)
        return {};
    // Label 0 is the background, and it is what gets reported when there is no component. Only a
    // strictly larger area replaces the best, so ties keep the lower label.
    int best = 0;
    if (count > 1) {
        best = 1;
        for (int i = 2; i < count; ++i)
            if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
                best = i;
    }
    // Example: a component at left 5, top 3, 4 wide and 2 high in a 20 x 20 mask gives (4, 2, 6,
    // 4), one pixel wider on each side.
    return DepthMapAnalyzer::makeValidRect(mask.size(), stats.at<int>(best, cv::CC_STAT_LEFT),
                                           stats.at<int>(best, cv::CC_STAT_TOP),
                                           stats.at<int>(best, cv::CC_STAT_WIDTH),
                                           stats.at<int>(best, cv::CC_STAT_HEIGHT));
}

// 0/1 mask of the pixels whose height passes `heightTest` and whose floor
// point lies within (-reach, +reach] of p's on both axes; a per-thread
// scratch image, valid until the next call on the thread.
template <typename HeightTest>
cv::Mat neighbourhoodMask(cv::Point p, const cv::Mat& height, const cv::Mat& x, const cv::Mat& y, float reach,
                          HeightTest heightTest)
{
    // The returned mask shares this buffer, so it must be used before the next call on the same
    // thread, as largestComponentRect does.
    thread_local cv::Mat buffer;
    cv::Mat mask = scratchImage(buffer, height.size(), CV_8UC1);
    const float px = x.at<float>(p), py = y.at<float>(p);
    for (int r = 0; r < height.rows; ++r) {
        const float* h = height.ptr<float>(r);
        const float* xr = x.ptr<float>(r);
        const float* yr = y.ptr<float>(r);
        uchar* m = mask.ptr<uchar>(r);
        for (int c = 0; c < height.cols; ++c)
            m[c] = heightTest(h[c]) && xr[c] > px - reach && xr[c] <= px + reach && yr[c] > py - reach &&
                           yr[c] <= py + reach
                       ? 1
                       : 0;
    }
    return mask;
}

bool insidePolygonOrEdge(const std::vector<cv::Point>& polygon, cv::Point2f point)
{
    // A result of 0 means the point lies on the edge, so edge points count as inside.
    return cv::pointPolygonTest(polygon, point, false) >= 0;
}

bool strictlyOutside(const std::vector<cv::Point2f>& polygon, cv::Point2f point)
{
    // Points on the edge are not outside, so the zone filter keeps them.
    return cv::pointPolygonTest(polygon, point, false) < 0;
}

}

DepthMapAnalyzer::DepthMapAnalyzer(DetectionParams params) : params(std::move(params))
{
    cDebug << "DepthMapAnalyzer() constructor" << std::endl;
}

DepthMapAnalyzer::DepthMapAnalyzer(sqlDatabase::ParamTable& table) : DepthMapAnalyzer(DetectionParams::fromTable(table))
{
}

void DepthMapAnalyzer::init()
{
    const DetectionScaledSettings scaled = params.getScaled();
    workingSize = scaled.size;
    const int w = workingSize.width, h = workingSize.height;
    rawHeight = cv::Mat::zeros(workingSize, CV_8UC1);
    displayImage = cv::Mat::zeros(workingSize, CV_8UC1);
    zoneMask = cv::Mat::zeros(workingSize, CV_8UC1);
    noNoise = cv::Mat::zeros(workingSize, CV_8UC1);

    // The two-dimensional tracker measures in pixels and the others measure on the floor, so the
    // shoulder width comes from the matching setting. It is squared once here to compare with
    // squared distances later.
    const float shoulder =
        trackerFamily() == tckPpl::TrackerFamily::twoD ? scaled.shoulderWidth : params.tracking.getShoulderWidth3D();
    shoulderWidthSq = shoulder * shoulder;

    std::vector<cv::Point> polygon = scaled.floorSpace;
    // A floor space of fewer than three points covers the whole image. For 160 x 120, the corners
    // (0,0) to (159,119) mark every pixel as inside and give a zoneRect of (0, 0, 160, 120).
    if (polygon.size() < 3)
        polygon = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    zoneRect = cv::boundingRect(polygon);
    // Each pixel is tested against the polygon once, here, so each frame only reads this mask.
    for (int y = 0; y < h; ++y) {
        uchar* row = zoneMask.ptr<uchar>(y);
        for (int x = 0; x < w; ++x)
            row[x] = insidePolygonOrEdge(polygon, cv::Point2f(static_cast<float>(x), static_cast<float>(y))) ? 1 : 0;
    }

    kernelSize = cv::Size(scaled.gaussian, scaled.gaussian);
    inLine3D = params.environment.getInLine3D();
    outLine3D = params.environment.getOutLine3D();
}

void DepthMapAnalyzer::threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z)
{
    std::vector<cv::Mat> planes;
    cv::split(threeDPoint, planes);
    cv::Mat& distance = planes[2];
    for (int r = 0; r < distance.rows; ++r) {
        float* row = distance.ptr<float>(r);
        // Only positive infinity is replaced; the returned x, y and z share the data of the split
        // planes.
        for (int c = 0; c < distance.cols; ++c)
            row[c] = row[c] == std::numeric_limits<float>::infinity() ? missingDistance : row[c];
    }
    x = planes[0];
    y = planes[1];
    z = planes[2];
}

void DepthMapAnalyzer::generateDepthMap(const cv::Mat& threeDPoint, const cv::Mat& noiseMask)
{
    // The zone mask is indexed pixel for pixel, so init must have run for this working size.
    CV_Assert(threeDPoint.type() == CV_32FC3 && zoneMask.size() == threeDPoint.size());
    const auto& environment = params.environment;
    const float ceiling = environment.getCeilingHeight();
    const float threshold = environment.getThreshold();
    const float maxHeight = environment.getHumanMaxHeight();
    // A noise mask of another size (a noise map not yet configured for this
    // working size) is ignored rather than applied to the wrong pixels.
    const bool noise = params.pinkPatch.getPinkPatch() && !noiseMask.empty() &&
                       noiseMask.size() == threeDPoint.size() && noiseMask.type() == CV_8UC1;
    const int patch = params.blockMatching.getPatchBlobNa();
    const bool wideLens = params.camera.getCameraDegree() == 90;
    // Patch 2 turns the growth off and patch 1 turns it on; otherwise a low ceiling turns it on.
    // Example: with patch 0 and a 2.4 ceiling, the growth runs only with a 90 degree lens.
    const bool growPatch = patch != 2 && (patch == 1 || ceiling < 2.3F || (wideLens && ceiling < 2.6F));
    // Multiplying by a positive factor does not change the min-max stretch
    // below; the factor is 1 when the range is empty.
    const float factor =
        maxHeight > threshold ? static_cast<float>(1.0 / static_cast<double>(maxHeight - threshold)) : 1.0F;

    const cv::Size size = threeDPoint.size();
    // create reuses a buffer whose size and type already match, so the 8-bit images from init are
    // replaced by float ones on the first frame.
    for (cv::Mat* plane : {&imageX, &imageY, &imageZ, &rawHeight, &heightImage, &stretchedHeight})
        plane->create(size, CV_32FC1);
    invalidMask.create(size, CV_8UC1);
    detectionMap.create(size, CV_8UC1);
    // Without an applicable noise mask, the all-zero image from init clears nothing.
    const cv::Mat& cleared = noise ? noiseMask : noNoise;

    // One pass over the rows: the planes of the point image (+infinity
    // distances become the missing distance), the missing points, the height
    // above the floor (noise cells cleared), the height clamped to the human
    // range for the blob image with its lowest and highest value, the zone
    // applied to the heights, the pixels above the threshold (within the
    // zone unless the patch below grows them first) and the rows and columns
    // they reach. The clamps keep a NaN height at the top of the range.
    const uchar anywhere = growPatch ? 1 : 0;
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    int top = size.height, bottom = -1, left = size.width, right = -1;
    for (int r = 0; r < size.height; ++r) {
        const float* __restrict point = threeDPoint.ptr<float>(r);
        const uchar* __restrict noiseRow = cleared.ptr<uchar>(r);
        const uchar* __restrict zone = zoneMask.ptr<uchar>(r);
        float* __restrict xr = imageX.ptr<float>(r);
        float* __restrict yr = imageY.ptr<float>(r);
        float* __restrict zr = imageZ.ptr<float>(r);
        uchar* __restrict invalid = invalidMask.ptr<uchar>(r);
        float* __restrict raw = rawHeight.ptr<float>(r);
        float* __restrict height = heightImage.ptr<float>(r);
        uchar* __restrict detection = detectionMap.ptr<uchar>(r);
        float* __restrict stretched = stretchedHeight.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            const float distance = point[3 * c + 2];
            xr[c] = point[3 * c];
            yr[c] = point[3 * c + 1];
            zr[c] = distance == std::numeric_limits<float>::infinity() ? missingDistance : distance;
        }
        for (int c = 0; c < size.width; ++c) {
            const float distance = zr[c];
            // The 255 marks let the 0/1 grown masks and the grown heights pass unchanged through
            // the bitwise AND below.
            invalid[c] = distance == missingDistance ? 255 : 0;
            raw[c] = ceiling - distance;
        }
#pragma omp simd reduction(min : lowest) reduction(max : highest)
        for (int c = 0; c < size.width; ++c) {
            const float above = raw[c];
            const float h = noiseRow[c] != 0 ? 0.0F : above;
            const float low = h < maxHeight ? h : maxHeight;
            // Example: threshold 0.8 and maximum 2.0 give a factor of 1 / 1.2. A height of 1.4
            // then stretches to 0.5, anything at or below 0.8 to 0, and anything above 2.0 to 1.
            const float value = ((low > threshold ? low : threshold) - threshold) * factor;
            stretched[c] = value;
            lowest = value < lowest ? value : lowest;
            highest = value > highest ? value : highest;
            height[c] = zone[c] != 0 ? h : 0.0F;
        }
        uchar any = 0;
        for (int c = 0; c < size.width; ++c) {
            const float above = raw[c];
            const float h = noiseRow[c] != 0 ? 0.0F : above;
            // With the growth on, pixels outside the zone stay in the map for now so that growth
            // can start from them; the zone is applied after the growth.
            detection[c] = static_cast<uchar>(static_cast<uchar>(h > threshold) & (zone[c] | anywhere));
            any |= detection[c];
        }
        if (any != 0) {
            top = std::min(top, r);
            bottom = r;
            int first = 0;
            // Both scans stop inside the row, since any is non-zero only when some pixel of the
            // row is set.
            while (detection[first] == 0)
                ++first;
            int last = size.width - 1;
            while (detection[last] == 0)
                --last;
            left = std::min(left, first);
            right = std::max(right, last);
        }
    }
    // The bounds are inclusive: a single set pixel at (3, 4) gives (3, 4, 1, 1).
    detectionBounds = bottom < 0 ? cv::Rect() : cv::Rect(left, top, right - left + 1, bottom - top + 1);

    // As cv::normalize to 0..255 with NORM_MINMAX gives it, from the range
    // found above.
    const double low = lowest;
    const double high = highest;
    // A range under DBL_EPSILON gives a scale of 0, which makes the whole blob image 0. Example:
    // lowest 0 and highest 0.5 give a scale of 510, so 0.1 maps to 51.
    const double scale = 255.0 * (high - low > DBL_EPSILON ? 1.0 / (high - low) : 0.0);
    stretchedHeight.convertTo(blobHeight, CV_8U, scale, 0.0 - low * scale);

    const int aperture = params.blockMatching.getMedianBlur();
    // The median filter accepts only odd apertures above 1.
    if (params.blockMatching.getMedianBlurEnable() && aperture > 1 && aperture % 2 == 1)
        cv::medianBlur(blobHeight, blobHeight, aperture);

    // The bounds are widened by 2 here, and makeValidRect adds one more pixel per side, so bounds
    // (10, 10, 5, 5) become (7, 7, 11, 11).
    if (growPatch) {
        const cv::Mat kernel = cv::Mat::ones(7, 7, CV_8U);
        // Grown pixels are kept only where the distance is missing, so the growth fills holes of
        // missing depth next to detections and does not spread over pixels that have a measured
        // distance.
        cv::dilate(detectionMap, grownPatch, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
        cv::bitwise_and(grownPatch, invalidMask, grownPatch);
        cv::bitwise_or(detectionMap, grownPatch, detectionMap);
        // The heights grow the same way, and the bitwise OR merges the grown values into the
        // existing ones.
        cv::dilate(blobHeight, grownPatch, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
        cv::bitwise_and(grownPatch, invalidMask, grownPatch);
        cv::bitwise_or(blobHeight, grownPatch, blobHeight);
        cv::bitwise_and(detectionMap, zoneMask, detectionMap);
        // The 7 x 7 growth reaches three pixels past the pixels it grows from.
        if (!detectionBounds.empty())
            detectionBounds = makeValidRect(size, detectionBounds.x - 2, detectionBounds.y - 2,
                                            detectionBounds.width + 4, detectionBounds.height + 4);
    }
}

const std::vector<tckCmn::humanPoint>* DepthMapAnalyzer::process(std::shared_ptr<DepthMapAnalyzerMats> mats,
                                                                 bool keepBody)
{
    // The local copy keeps the mats alive for the whole call.
    const std::shared_ptr<DepthMapAnalyzerMats> hold = mats;
    // Both result lists are cleared first, so input rejected below returns empty lists instead of
    // the last frame's results.
    humanPoints.clear();
    droppedBySize.clear();
    if (!hold || hold->threeDPoint.empty() || hold->threeDPoint.type() != CV_32FC3 ||
        hold->threeDPoint.size() != workingSize || zoneMask.size() != workingSize)
        return &humanPoints;

    generateDepthMap(hold->threeDPoint, hold->noiseMask);

    const cv::Mat& foreground = hold->foregroundMask;
    // The foreground mask covers zoneRect only, so it is offset by the zone's corner; a mask of
    // another size or type is ignored.
    if (!foreground.empty() && foreground.rows == zoneRect.height && foreground.cols == zoneRect.width &&
        foreground.type() == CV_8UC1) {
        // Off the detection map's pixels there is nothing to clear.
        const cv::Rect part = zoneRect & detectionBounds;
        if (!part.empty()) {
            // compare gives 255 or 0, which keeps the map's 0/1 values under the AND.
            cv::compare(foreground(part - zoneRect.tl()), 0, foregroundBits, cv::CMP_NE);
            cv::Mat zone = detectionMap(part);
            cv::bitwise_and(zone, foregroundBits, zone);
        }
    }

    // Only the part of the map around its pixels is labelled, one pixel
    // wider than them for the blob rectangles below.
    const cv::Rect around = detectionBounds.empty() ? cv::Rect()
                                                    : makeValidRect(detectionMap.size(), detectionBounds.x,
                                                                    detectionBounds.y, detectionBounds.width,
                                                                    detectionBounds.height);
    // An empty rectangle labels nothing and leaves the count at 1.
    labelledBlobs.label(detectionMap, around);
    const int count = labelledBlobs.count();
    const float minBlobArea = params.getScaled().minBlobArea;

    // One slot per blob, joined in label order. Many blobs of a large image
    // are searched on OpenCV's worker pool; a few small ones are searched here:
    // waking the pool costs more than their search, above all on a busy host.
    std::vector<BlobSearch> found(static_cast<std::size_t>(std::max(count, 1)));
    // Slots are indexed by label, with slot 0 left empty for the background, so each range writes
    // only its own slots and needs no lock.
    const auto searchRange = [&](const cv::Range& range) {
        for (int label = range.start; label < range.end; ++label)
            found[static_cast<std::size_t>(label)] = searchBlob(label, keepBody, minBlobArea);
    };
    const cv::Range blobs(1, std::max(count, 1));
    if (blobs.size() < parallelBlobCount || detectionMap.total() <= parallelImageArea) {
        searchRange(blobs);
    } else {
        // Exceptions are caught per range; the first one is kept and rethrown here after all
        // ranges have finished.
        std::exception_ptr failure;
        std::mutex failureLock;
        cv::parallel_for_(blobs, [&](const cv::Range& range) {
            try {
                searchRange(range);
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    }
    // Joining in label order gives the same output whether the search ran serially or in parallel.
    for (auto& blob : found) {
        humanPoints.insert(humanPoints.end(), blob.points.begin(), blob.points.end());
        if (blob.droppedBySize)
            droppedBySize.push_back(*blob.droppedBySize);
    }
    // The pointer stays valid until the next call to process.
    return &humanPoints;
}

DepthMapAnalyzer::BlobSearch DepthMapAnalyzer::searchBlob(int label, bool keepBody, float minBlobArea) const
{
    BlobSearch result;
    const cv::Mat& stats = labelledBlobs.stats();
    const int area = stats.at<int>(label, cv::CC_STAT_AREA);
    // A blob of exactly minBlobArea pixels is dropped too: with a minimum of 30, the smallest blob
    // searched has 31 pixels.
    if (static_cast<float>(area) <= minBlobArea)
        return result;
    // The blob's rectangle is widened by one pixel per side, clamped to the map. The labelled
    // region was widened from the map's bounds in the same way, so labelsOf stays inside it.
    const cv::Rect r = makeValidRect(detectionMap.size(), stats.at<int>(label, cv::CC_STAT_LEFT),
                                     stats.at<int>(label, cv::CC_STAT_TOP), stats.at<int>(label, cv::CC_STAT_WIDTH),
                                     stats.at<int>(label, cv::CC_STAT_HEIGHT));
    const cv::Mat blobLabels = labelledBlobs.labelsOf(r);
    // The blob's 0/1 mask and its heights (0 off the blob), in per-thread
    // scratch images.
    thread_local cv::Mat maskBuffer, smoothedBuffer;
    cv::Mat mask = scratchImage(maskBuffer, r.size(), CV_8UC1);
    cv::Mat smoothed = scratchImage(smoothedBuffer, r.size(), CV_8UC1);
    const cv::Mat blobHeights = blobHeight(r);
    for (int y = 0; y < r.height; ++y) {
        const int* l = blobLabels.ptr<int>(y);
        const uchar* b = blobHeights.ptr<uchar>(y);
        uchar* m = mask.ptr<uchar>(y);
        uchar* s = smoothed.ptr<uchar>(y);
        for (int x = 0; x < r.width; ++x) {
            // Pixels of other blobs inside the rectangle are left out of both images.
            m[x] = l[x] == label ? 1 : 0;
            s[x] = l[x] == label ? b[x] : 0;
        }
    }

    // Outside the three-dimensional family the centre stays (0, 0), and filterByHeight does not
    // use it there.
    cv::Point2f centre(0.0F, 0.0F);
    if (trackerFamily() == tckPpl::TrackerFamily::threeD) {
        cv::Size2f extent;
        findBoundingBox3d(imageX(r), imageY(r), imageZ(r), mask, centre, extent);
        const float floorArea = extent.width * extent.height;
        // Example: a blob spanning 0.4 by 0.3 on the floor has an area of 0.12 and is dropped
        // under a minimum of 0.15; an area equal to the minimum is dropped too.
        if (params.tracking.getBlobMinSize() >= floorArea) {
            // What the check drops is measured for the counter: a blob whose
            // top lies in the human height range may be a person.
            double top = 0.0;
            cv::minMaxLoc(heightImage(r), nullptr, &top, nullptr, nullptr, mask);
            if (top >= params.environment.getHumanMinHeight() && top <= params.environment.getHumanMaxHeight())
                result.droppedBySize = DroppedBlob{centre, floorArea};
            return result;
        }
    }

    // The constant border treats pixels outside the rectangle as 0.
    cv::GaussianBlur(smoothed, smoothed, kernelSize, 0, 0, cv::BORDER_CONSTANT);

    std::vector<cv::Point> maxima;
    RegionMaximum(smoothed, maxima, 1);

    std::list<tckCmn::humanPoint>& points = result.points;
    points = filterByHeight(maxima, heightImage(r), imageX(r), imageY(r), centre, r, keepBody);
    // A zone of fewer than three points applies no location filter.
    if (params.tracking.getThreeDDetectionPointLocationFilterZone().size() >= 3)
        filterByDetectionZone(points, imageX(r), imageY(r));
    // The shoulder filter sorts the points tallest first, and the smoothness filter relies on that
    // order to let taller points absorb shorter ones.
    filterByShoulderWidth(points);
    filterByLocation(points, blobLabels, label);
    filterBySmoothness(points, smoothed);

    // The filters work in rectangle coordinates, so the points move into map coordinates only
    // after all of them have run.
    const cv::Point offset = r.tl();
    for (tckCmn::humanPoint& point : points) {
        point.pixel += offset;
        point.headRect.x += offset.x;
        point.headRect.y += offset.y;
        point.bodyRect.x += offset.x;
        point.bodyRect.y += offset.y;
    }
    return result;
}

cv::Rect DepthMapAnalyzer::makeValidRect(const cv::Size& size, int x, int y, int width, int height)
{
    // Example in a 160-wide map: x 0 and width 10 give left 0 and width 12, while x 155 and width
    // 5 give left 154 and width 6 after clamping.
    const int left = std::max(x - 1, 0);
    const int top = std::max(y - 1, 0);
    int w = width + 2, h = height + 2;
    if (left + w > size.width)
        w = size.width - left;
    if (top + h > size.height)
        h = size.height - top;
    return {left, top, w, h};
}

void DepthMapAnalyzer::findBoundingBox3d(const cv::Mat& x, const cv::Mat& y, const cv::Mat& z, const cv::Mat& mask,
                                         cv::Point2f& centre, cv::Size2f& size)
{
    float minX = std::numeric_limits<float>::max(), minY = std::numeric_limits<float>::max();
    float maxX = std::numeric_limits<float>::lowest(), maxY = std::numeric_limits<float>::lowest();
    // Infinite, NaN and missing-distance coordinates are skipped.
    auto valid = [](float v) { return std::isfinite(v) && v != missingDistance && v != -missingDistance; };
    for (int r = 0; r < mask.rows; ++r) {
        const uchar* m = mask.ptr<uchar>(r);
        const float* xr = x.ptr<float>(r);
        const float* yr = y.ptr<float>(r);
        const float* zr = z.ptr<float>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (m[c] == 0 || !valid(xr[c]) || !valid(yr[c]) || !valid(zr[c]))
                continue;
            minX = std::min(minX, xr[c]);
            maxX = std::max(maxX, xr[c]);
            minY = std::min(minY, yr[c]);
            maxY = std::max(maxY, yr[c]);
        }
    }
    // The centre is the middle of the bounding box, not the mean of the points.
    centre = cv::Point2f((minX + maxX) / 2.0F, (minY + maxY) / 2.0F);
    size = cv::Size2f(maxX - minX, maxY - minY);
}

cv::Rect DepthMapAnalyzer::findHumanHeadRect(cv::Point p, const cv::Mat& height, const cv::Mat& x, const cv::Mat& y)
{
    // Head pixels lie less than 0.2 below the peak and within 0.15 of its floor position on each
    // axis; body pixels lie at least 0.2 below it and within 0.3.
    const float limit = height.at<float>(p) - 0.2F;
    return largestComponentRect(neighbourhoodMask(p, height, x, y, 0.15F, [limit](float h) { return h > limit; }));
}

cv::Rect DepthMapAnalyzer::findHumanBodyRect(cv::Point p, const cv::Mat& height, const cv::Mat& x, const cv::Mat& y)
{
    const float limit = height.at<float>(p) - 0.2F;
    return largestComponentRect(neighbourhoodMask(p, height, x, y, 0.3F, [limit](float h) { return h <= limit; }));
}

std::list<tckCmn::humanPoint> DepthMapAnalyzer::filterByHeight(const std::vector<cv::Point>& maxima,
                                                               const cv::Mat& height, const cv::Mat& x,
                                                               const cv::Mat& y, cv::Point2f centre,
                                                               const cv::Rect& r, bool keepBody) const
{
    const float minHeight = params.environment.getHumanMinHeight();
    const float maxHeight = params.environment.getHumanMaxHeight();
    const bool floorFallback = trackerFamily() == tckPpl::TrackerFamily::threeD;
    std::list<tckCmn::humanPoint> points;
    for (const cv::Point& p : maxima) {
        const float hp = height.at<float>(p);
        // The test is written as a negation so that a NaN height is skipped as well.
        if (!(hp >= minHeight && hp <= maxHeight))
            continue;
        cv::Point2f position(x.at<float>(p), y.at<float>(p));
        if (floorFallback) {
            // Only infinite coordinates fall back to the blob centre, and only in the
            // three-dimensional family.
            if (std::isinf(position.x))
                position.x = centre.x;
            if (std::isinf(position.y))
                position.y = centre.y;
        }
        const cv::Rect head = findHumanHeadRect(p, height, x, y);
        const cv::Rect body = findHumanBodyRect(p, height, x, y);

        const cv::Point origin = r.tl();
        // head and body are in rectangle coordinates. They are shifted by r's corner here only for
        // the comparison with zoneRect, and they are stored unshifted.
        const cv::Rect headImage(head.tl() + origin, head.size());
        const cv::Rect bodyImage(body.tl() + origin, body.size());
        const bool headHasArea = head.width > 0 && head.height > 0;
        const bool bodyHasArea = body.width > 0 && body.height > 0;
        const cv::Rect united = !headHasArea ? bodyImage : (bodyHasArea ? (headImage | bodyImage) : headImage);
        const cv::Rect inside = united & zoneRect;
        const double unitedArea = static_cast<double>(united.width > 0 && united.height > 0 ? united.area() : 0);
        const double overlap = (inside.empty() || unitedArea <= 0.0) ? 0.0 : inside.area() / unitedArea;
        // Example: a united rectangle of 100 pixels with 25 of them inside the zone has an overlap
        // of 0.25 and is dropped; an overlap of exactly 0.3 is dropped too.
        if (!(overlap > 0.3))
            continue;

        points.push_back(makeDetection(p, head, keepBody ? body : cv::Rect(0, 0, 0, 0), position, hp));
    }
    return points;
}

void DepthMapAnalyzer::filterByDetectionZone(std::list<tckCmn::humanPoint>& points, const cv::Mat& x,
                                             const cv::Mat& y) const
{
    const auto& polygon = params.tracking.getThreeDDetectionPointLocationFilterZone();
    points.remove_if([&](const tckCmn::humanPoint& point) {
        // The test uses the floor coordinates at the pixel, not the fallback position.
        return strictlyOutside(polygon, cv::Point2f(x.at<float>(point.pixel), y.at<float>(point.pixel)));
    });
}

void DepthMapAnalyzer::filterByShoulderWidth(std::list<tckCmn::humanPoint>& points) const
{
    points.sort([](const tckCmn::humanPoint& a, const tckCmn::humanPoint& b) { return a.height > b.height; });
    const bool pixels = trackerFamily() == tckPpl::TrackerFamily::twoD;
    const bool crowded = params.tracking.getCrowdedMode();
    for (auto p = points.begin(); p != points.end(); ++p) {
        for (auto q = std::next(p); q != points.end();) {
            // Squared distances are in pixels for the two-dimensional family and on the floor
            // otherwise.
            const float d = pixels ? q->distance2dSq(*p) : q->distance3dPlanarSq(*p);
            // Example with a shoulder width of 0.5 (0.25 squared): a point 0.15 away (0.0225) is
            // always removed, one 0.3 away (0.09) is removed or, in crowded mode, marked 3, and
            // one 0.6 away is kept.
            if (d < 0.04F) {
                q = points.erase(q);
            } else if (d < shoulderWidthSq) {
                if (crowded) {
                    q->classValue = 3;
                    // A marked point stays in the list and later suppresses shorter points itself.
                    ++q;
                } else {
                    q = points.erase(q);
                }
            } else {
                ++q;
            }
        }
    }
}

void DepthMapAnalyzer::filterByLocation(std::list<tckCmn::humanPoint>& points, const cv::Mat& labels,
                                        int label) const
{
    const bool crowded = params.tracking.getCrowdedMode();
    for (auto p = points.begin(); p != points.end();) {
        // The label at the peak must be this blob's. A peak on the background or on another blob
        // in the rectangle is removed, or marked 4 in crowded mode.
        if (labels.at<int>(p->pixel) == label) {
            ++p;
        } else if (crowded) {
            p->classValue = 4;
            ++p;
        } else {
            p = points.erase(p);
        }
    }
}

void DepthMapAnalyzer::filterBySmoothness(std::list<tckCmn::humanPoint>& points, const cv::Mat& smoothed) const
{
    const bool crowded = params.tracking.getCrowdedMode();
    const double upward = params.tracking.getSmoothnessFilterStrength();
    // The fill is 4-connected, fills the mask only, and writes 1 from bits 8 to 15. Without
    // FIXED_RANGE, each pixel is compared with the neighbour it was reached from: it may be up to
    // 9 lower or up to the filter strength higher.
    const int flags = 4 | cv::FLOODFILL_MASK_ONLY | (1 << 8);
    thread_local cv::Mat reachedBuffer;
    for (auto p = points.begin(); p != points.end(); ++p) {
        cv::Mat reached = scratchImage(reachedBuffer, {smoothed.cols + 2, smoothed.rows + 2}, CV_8UC1);
        // floodFill does not enter mask pixels that are already non-zero, so the mask is cleared
        // for each seed.
        reached.setTo(0);
        cv::floodFill(smoothed, reached, p->pixel, cv::Scalar(), nullptr, cv::Scalar::all(9), cv::Scalar::all(upward),
                      flags);
        for (auto q = std::next(p); q != points.end();) {
            // The mask is one pixel larger on every side, hence the +1. Shorter points reached
            // from a taller one along such a gentle slope count as the same person: they are
            // removed, or marked 5 in crowded mode.
            if (reached.at<uchar>(q->pixel.y + 1, q->pixel.x + 1) == 0) {
                ++q;
            } else if (crowded) {
                q->classValue = 5;
                ++q;
            } else {
                q = points.erase(q);
            }
        }
    }
}
