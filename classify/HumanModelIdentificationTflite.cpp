/*
 * Scores detected human points with an image classifier run by several interpreters, one per
 * thread of an OpenMP team. process first picks at most maxPoints points: all of them when few,
 * else points inside the human detection zone, then the points nearest the newest positions of
 * tracked people, or a random order when nobody is tracked. Each picked point's head and body
 * region is cut from the unrectified frame, resized to a square and scored; only points that got a
 * score end up marked classified.
 */
#include "classify/HumanModelIdentificationTflite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>

#include <omp.h>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "platform/ArmNnModelLoader.h"
#include "storage/DatabaseLogger.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/Utils.h"

namespace {

std::uint32_t timeSeed()
{
    // Seconds since the epoch, cut to 32 bits; instances built within the same second without a
    // seed option draw the same random order.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}

HumanModelIdentificationTflite::HumanModelIdentificationTflite(const sqlDatabase::ParamTable& params,
                                                               DatabaseLogger& logger)
    : HumanModelIdentificationTflite(params, logger, Options())
{
}

HumanModelIdentificationTflite::HumanModelIdentificationTflite(const sqlDatabase::ParamTable& params,
                                                               DatabaseLogger& logger, Options options)
    : params(params), logger(logger), options(std::move(options)), random(this->options.seed.value_or(timeSeed()))
{
    // Without a loader from the options the Arm NN loader is used.
    if (!this->options.loader)
        this->options.loader = std::make_shared<inference::ArmNnModelLoader>();
    logger.getClassifierLog().info("Human classifier initialised with " + std::to_string(threadCount) +
                                   " threads, " + std::to_string(maxPoints) + " max points.");
    loadModels();
}

void HumanModelIdentificationTflite::init()
{
    if (!isEnabled())
        loadModels();
}

void HumanModelIdentificationTflite::loadModels()
{
    // Cleared first and filled only after every load succeeds, so a failure at any interpreter
    // leaves none at all.
    interpreters.clear();
    std::vector<std::unique_ptr<inference::ClassifierInterpreterInterface>> loaded;
    for (int i = 0; i < threadCount; ++i) {
        auto result = options.loader->load(devicePath(options.modelPath), imageSide, imageSide);
        if (!result.interpreter) {
            std::fprintf(stderr, "Error at %s:%d\n", "HumanModelIdentification", 57);
            std::fprintf(stderr, "TFLite model failed to load correctly. Human/noise classifier is disabled.\n");
            logger.getClassifierLog().error("Human/noise classifier disabled: " + result.error);
            return;
        }
        loaded.push_back(std::move(result.interpreter));
    }
    interpreters = std::move(loaded);
}

std::vector<int> HumanModelIdentificationTflite::findNSmallestElementIndices(const std::vector<float>& values,
                                                                             const int& n)
{
    std::vector<int> indices(values.size());
    std::iota(indices.begin(), indices.end(), 0);
    // n is clamped to 0..size, so a negative n gives an empty list; values {5, 1, 3} with n 2 give
    // {1, 2}, and equal values come in no set order.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), indices.size());
    std::partial_sort(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(count), indices.end(),
                      [&values](int a, int b) {
                          return values[static_cast<std::size_t>(a)] < values[static_cast<std::size_t>(b)];
                      });
    indices.resize(count);
    return indices;
}

void HumanModelIdentificationTflite::pickHumanPointsToClassify(std::vector<tckCmn::humanPoint>& points,
                                                               const PeopleList& people)
{
    int picked = 0;
    auto pick = [&picked](tckCmn::humanPoint& point) {
        point.classified = true;
        ++picked;
    };
    // With maxPoints or fewer points every point is picked and no ordering is needed.
    if (points.size() <= static_cast<std::size_t>(maxPoints)) {
        for (auto& point : points)
            pick(point);
        return;
    }

    const auto& zone = params.getScaledSetting().getHumanDetectionZone();
    // A zone of fewer than three vertices is skipped; points on its edge (test result 0) count as
    // inside and are taken in list order.
    if (zone.size() > 2) {
        for (auto& point : points) {
            if (picked >= maxPoints)
                break;
            if (cv::pointPolygonTest(zone, cv::Point2f(point.pixel), false) >= 0)
                pick(point);
        }
        cDebug << "Number of points inside human detection zone: " << picked << std::endl;
    }
    if (picked >= maxPoints)
        return;

    std::vector<int> order;
    std::vector<tckCmn::People*> tracked;
    for (const auto& person : people)
        if (person && !person->path.empty())
            tracked.push_back(person.get());
    if (!tracked.empty()) {
        std::vector<float> distances;
        distances.reserve(points.size());
        for (const auto& point : points) {
            // Squared 3D distance to each tracked person's newest point; 9999 caps it when all are
            // farther.
            float nearest = 9999.0F;
            for (const auto* person : tracked)
                nearest = std::min(nearest, point.distance3dSq(person->path.back()));
            distances.push_back(nearest);
        }
        // Only the nearest maxPoints indices come back; those already picked in the zone are
        // passed over below.
        order = findNSmallestElementIndices(distances, maxPoints);
    } else {
        // A random order of the indices; the detector's own list keeps its order.
        order.resize(points.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
    }
    for (const int index : order) {
        if (picked >= maxPoints)
            break;
        auto& point = points[static_cast<std::size_t>(index)];
        if (!point.classified)
            pick(point);
    }
}

float HumanModelIdentificationTflite::classifyHumanBasedOnImage(inference::ClassifierInterpreterInterface& interpreter,
                                                                const cv::Mat& image)
{
    cv::Mat floats;
    // 8-bit values are scaled to 0..1 (255 becomes 1.0) as the model's float input.
    image.convertTo(floats, CV_32FC3, 1.0 / 255.0);
    auto input = interpreter.inputTensor();
    // The image must fill the input tensor exactly, imageSide by imageSide pixels of three floats
    // each; -1 marks a failed score, which process skips.
    if (!floats.isContinuous() || floats.total() * 3 != input.size())
        return -1.0F;
    std::copy_n(floats.ptr<float>(), input.size(), input.begin());
    if (!interpreter.invoke() || interpreter.outputTensor().empty())
        return -1.0F;
    return interpreter.outputTensor()[0];
}

void HumanModelIdentificationTflite::process(std::vector<tckCmn::humanPoint>& points, const cv::Mat& frame,
                                             const cv::Mat& mapX, const cv::Mat& mapY, const PeopleList& people)
{
    if (!isEnabled() || frame.empty() || frame.type() != CV_8UC3)
        return;
    pickHumanPointsToClassify(points, people);
    // A picked point reads as classified only once its score is written.
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].classified) {
            picked.push_back(i);
            points[i].classified = false;
        }

    // Atomic because every thread of the team adds to it.
    std::atomic<int> classifiedCount{0};
    const int count = static_cast<int>(picked.size());
    // The runtime may give a smaller team than asked for (one thread inside
    // another parallel region or under a thread limit): the picked points are
    // shared out over whatever team runs, in contiguous runs, and each thread
    // uses the interpreter of its own number.
#pragma omp parallel num_threads(threadCount)
    {
        // Each thread number is below threadCount, the number of interpreters loadModels loads, so
        // an interpreter is never shared between threads.
        inference::ClassifierInterpreterInterface& interpreter =
            *interpreters[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
        for (int n = 0; n < count; ++n) {
            tckCmn::humanPoint& point = points[picked[static_cast<std::size_t>(n)]];
            // Body and head rectangles are mapped from rectified back to frame coordinates and
            // joined into their bounding rectangle.
            cv::Rect region = convertRectifiedRectBack(point.bodyRect, mapX, mapY) |
                              convertRectifiedRectBack(point.headRect, mapX, mapY);
            checkRectWithinMat(region, frame, true);
            // A region that cannot lie inside the frame is left unclassified.
            if (region.area() <= 0 || (region & cv::Rect(0, 0, frame.cols, frame.rows)) != region)
                continue;
            cv::Mat image;
            // Bilinear resize to the model's square input side.
            cv::resize(frame(region), image, cv::Size(imageSide, imageSide), 0, 0, cv::INTER_LINEAR);
            const float score = classifyHumanBasedOnImage(interpreter, image);
            if (score < 0.0F)
                continue;
            // Each picked index is handled by exactly one thread, so writing the point needs no
            // lock.
            point.humanScore = score;
            point.classified = true;
            classifiedCount.fetch_add(1);
        }
    }
    cDebug << "Human Classifier: classified " << classifiedCount.load() << " images" << std::endl;
}
