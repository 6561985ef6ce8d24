/*
 * Checks the synthetic stereo renderer in four ways. Its side-by-side frames must be
 * byte-identical for a seed whatever the OpenMP thread count. A taller frame must carry the plain
 * frame in its middle band, and bad frame sizes must be refused with a reason. Its geometry must
 * agree with the rig's calibration. The geometric tests write the rig's calibration file and
 * rectify the rendered frame with OpenCV's fisheye model through rectify. They then compare red
 * mark centroids and block-matched depths with the rig's own projections and the scene ground
 * truth.
 */
#include <gtest/gtest.h>

#include <omp.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "sim/SceneGroundTruth.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/TempRoot.h"

using stereoSim::SceneGroundTruth;
using stereoSim::SceneScript;
using stereoSim::StereoRig;
using stereoSim::StereoSceneRenderer;

namespace {

// Builds a renderer for one frame size and noise level with the given seed; the first test relies
// on two renderers made from the same arguments rendering the same bytes.
StereoSceneRenderer makeRenderer(const StereoRig& rig, cv::Size frame, std::uint32_t seed, double noise = 0)
{
    StereoSceneRenderer::Settings s;
    s.frameSize = frame;
    s.noiseSigma = noise;
    return StereoSceneRenderer(rig, s, seed);
}

// Rectifies a side-by-side frame the way a calibrated counter does: the
// calibration is read back from the written file, the camera matrices scaled
// from their 160 x 120 form to the raw half, the projections to the working size.
struct Rectified {
    // left and right are the rectified halves at the working size; Q is the reprojection matrix
    // rescaled to that size.
    cv::Mat left, right, Q;
};

Rectified rectify(const cv::Mat& frame, const std::string& calibrationFile, const cv::Size& working)
{
    cv::FileStorage fs(calibrationFile, cv::FileStorage::READ);
    cv::Mat K1, D1, R1, P1, K2, D2, R2, P2, Q;
    fs["scaled_left_intrinsic"] >> K1;
    fs["left_distortion"] >> D1;
    fs["scaled_left_R_rect"] >> R1;
    fs["scaled_left_intrinsic_rect"] >> P1;
    fs["scaled_right_intrinsic"] >> K2;
    fs["right_distortion"] >> D2;
    fs["scaled_right_R_rect"] >> R2;
    fs["scaled_right_intrinsic_rect"] >> P2;
    fs["scaled_Q"] >> Q;
    const int halfWidth = frame.cols / 2;
    // rawScale maps the 120-row calibration to the raw half image, workScale to the working size:
    // a 1920 x 720 frame with a 320 x 240 working size gives 6 and 2.
    const double rawScale = frame.rows / 120.0, workScale = working.height / 120.0;
    // Multiplies every entry by s and puts the homogeneous 1 back at (2, 2), so the focal lengths,
    // the principal point and, for a 3 x 4 projection, its translation column scale while the
    // matrix stays normalised.
    auto scaled = [](cv::Mat m, double s) {
        m = m * s;
        m.at<double>(2, 2) = 1.0;
        return m;
    };
    Rectified out;
    cv::Mat mx, my;
    // The maps run from the scaled raw camera to the scaled rectified projection, sampled over the
    // working size; the left half of the frame is remapped with these, the right half with the
    // second pair.
    cv::fisheye::initUndistortRectifyMap(scaled(K1, rawScale), D1, R1, scaled(P1, workScale), working, CV_32FC1, mx, my);
    cv::remap(frame(cv::Rect(0, 0, halfWidth, frame.rows)), out.left, mx, my, cv::INTER_LINEAR);
    cv::fisheye::initUndistortRectifyMap(scaled(K2, rawScale), D2, R2, scaled(P2, workScale), working, CV_32FC1, mx, my);
    cv::remap(frame(cv::Rect(halfWidth, 0, halfWidth, frame.rows)), out.right, mx, my, cv::INTER_LINEAR);
    // Q scales with the working size except its identity entries (0, 0) and (1, 1), set back to 1,
    // and (3, 2), kept from the file because in OpenCV's layout it depends on the baseline, not on
    // pixel size; at scale 2 an entry of -80 at (0, 3) becomes -160.
    out.Q = Q * workScale;
    out.Q.at<double>(0, 0) = out.Q.at<double>(1, 1) = 1.0;
    out.Q.at<double>(3, 2) = Q.at<double>(3, 2);
    return out;
}

// Centroid of the strongly red pixels inside a window.
cv::Point2d redCentroid(const cv::Mat& image, cv::Rect window)
{
    // Clipping the window to the image keeps at() in bounds when a mark's expected position lies
    // near an edge.
    window &= cv::Rect(0, 0, image.cols, image.rows);
    double sx = 0, sy = 0, sw = 0;
    for (int y = window.y; y < window.y + window.height; ++y)
        for (int x = window.x; x < window.x + window.width; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            // The weight is how far red exceeds the larger of blue and green, less 80, never below
            // zero: pure red (0, 0, 255) weighs 175, and a pale red (120, 120, 190) weighs 0.
            const double w = std::max(0.0, p[2] - std::max(p[0], p[1]) - 80.0);
            sx += w * x;
            sy += w * y;
            sw += w;
        }
    // (-1, -1) signals a window without red pixels; callers either assert x >= 0 or let the
    // distance check fail.
    return sw > 0 ? cv::Point2d(sx / sw, sy / sw) : cv::Point2d(-1, -1);
}

}

TEST(StereoSceneRendererTest, SameSeedSameBytesWhateverTheThreadCount)
{
    const StereoRig rig;
    const SceneScript scene = SceneScript::named("mixed", 7);
    const cv::Size size(640, 240);
    // The previous thread limit is saved and restored after both renders, so later tests keep
    // their usual parallelism.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const cv::Mat single = makeRenderer(rig, size, 7, 2.0).render(scene, 3.0, 45);
    omp_set_num_threads(4);
    const cv::Mat parallel = makeRenderer(rig, size, 7, 2.0).render(scene, 3.0, 45);
    omp_set_num_threads(threads);
    ASSERT_EQ(size, single.size());
    ASSERT_EQ(CV_8UC3, single.type());
    // A NORM_INF of zero means not one byte differs between the one-thread and the four-thread
    // frame.
    EXPECT_EQ(0, cv::norm(single, parallel, cv::NORM_INF));

    // Another seed changes the floor texture, another frame index only the noise.
    const cv::Mat otherSeed = makeRenderer(rig, size, 8, 2.0).render(SceneScript::named("mixed", 8), 3.0, 45);
    // total() counts pixels, so this is the mean absolute difference summed over the three
    // channels of a pixel, required above 10.
    EXPECT_GT(cv::norm(single, otherSeed, cv::NORM_L1) / single.total(), 10.0);
    const cv::Mat otherFrame = makeRenderer(rig, size, 7, 2.0).render(scene, 3.0, 46);
    // Dividing also by 3 gives the mean difference per channel; the bounds 0.5 to 4.0 expect a
    // change of the size of the noise (sigma 2) and nothing as large as a texture change.
    const double noiseOnly = cv::norm(single, otherFrame, cv::NORM_L1) / single.total() / 3;
    EXPECT_GT(noiseOnly, 0.5);
    EXPECT_LT(noiseOnly, 4.0);
}

TEST(StereoSceneRendererTest, CropFrameCarriesThePlainFrameInItsMiddleBand)
{
    const StereoRig rig;
    const SceneScript scene = SceneScript::named("standing", 3);
    const auto plainRenderer = makeRenderer(rig, {1920, 720}, 3, 1.5);
    const auto cropRenderer = makeRenderer(rig, {1920, 1080}, 3, 1.5);
    // The band top splits the spare rows evenly: (1080 - 720) / 2 = 180; a 720-row frame has no
    // spare rows.
    EXPECT_EQ(0, plainRenderer.getBandTop());
    EXPECT_EQ(180, cropRenderer.getBandTop());
    EXPECT_EQ(720, cropRenderer.getBandRows());
    const cv::Mat plain = plainRenderer.render(scene, 0.5, 7);
    const cv::Mat crop = cropRenderer.render(scene, 0.5, 7);
    ASSERT_EQ(cv::Size(1920, 1080), crop.size());
    // Same seed, scene and frame index, so the band must equal the plain frame byte for byte.
    EXPECT_EQ(0, cv::norm(plain, crop(cv::Rect(0, 180, 1920, 720)), cv::NORM_INF));
    // The rows outside the band still show the scene, not a black border.
    EXPECT_GT(cv::mean(crop(cv::Rect(0, 0, 1920, 180)))[1], 40.0);
}

TEST(StereoSceneRendererTest, RejectsFrameSizesWithAClearReason)
{
    struct Case {
        cv::Size size;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{641, 240}, "even"},
        {{640, 250}, "3/4"},
        {{640, 300}, "9/8"},
        {{48, 18}, "at least 32"},
        {{0, 0}, "even"},
    };
    // Each bad size must throw std::invalid_argument with the case's reason in its message; a
    // normal return is reported as a failure, and an exception of another type escapes the loop
    // and fails the test.
    for (const Case& c : cases) {
        try {
            StereoSceneRenderer::checkFrameSize(c.size);
            ADD_FAILURE() << c.size << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what();
        }
    }
    // All accepted sizes have a height of 3/4 or 9/8 of the half width: 320 x 240, 320 x 360, 960
    // x 720 and 960 x 1080.
    for (const cv::Size ok : {cv::Size(640, 240), cv::Size(640, 360), cv::Size(1920, 720), cv::Size(1920, 1080)})
        EXPECT_NO_THROW(StereoSceneRenderer::checkFrameSize(ok)) << ok;
}

TEST(StereoSceneRendererTest, FloorMarksProjectBackToTheirFloorPositions)
{
    // Marks painted at known floor positions: their centroids in the raw images,
    // undistorted with OpenCV and intersected with the floor, give the positions
    // back; after rectification their rows agree and their disparity gives the
    // camera height.
    testsupport::TempRoot root;
    StereoRig::Settings rigSettings;
    rigSettings.distortion = cv::Vec4d(0.03, -0.01, 0, 0);
    const StereoRig rig(rigSettings);
    const std::string calibration = root.path() + "/calibration.xml";
    // Written with the same index 10 that workingProjection and projectWorking receive below, so
    // the file and the rig's expectations describe one rectification.
    rig.writeCalibrationFile(calibration, {10});
    const std::vector<cv::Point2d> marks = {{0, 0}, {1.2, 0.8}, {-1.3, -0.9}, {0.7, -1.0}, {-0.9, 0.6}, {1.8, 0.3}};
    SceneScript scene;
    for (const auto& m : marks)
        scene.addMark({m, 0.12, {0, 0, 255}});
    const auto renderer = makeRenderer(rig, {1920, 720}, 5);
    const cv::Mat frame = renderer.render(scene, 0, 0);
    // Floor points are placed at z = H in the rig's coordinates, so their depth is the ceiling
    // height.
    const double H = rig.getCeilingHeight();
    const cv::Size working(320, 240);
    const Rectified rect = rectify(frame, calibration, working);
    const cv::Matx34d P1 = rig.workingProjection(10, working);
    // Expected floor disparity in working pixels: focal length times baseline over depth.
    const double disparity = P1(0, 0) * rig.getBaseline() / H;

    for (const auto& m : marks) {
        const cv::Vec3d floorPoint(m.x, m.y, H);
        for (const bool right : {false, true}) {
            const cv::Point2d expected = rig.projectRaw(floorPoint, right, 720, 0);
            const cv::Mat half = frame(cv::Rect(right ? 960 : 0, 0, 960, 720));
            // A 121 x 121 window centred on the rig's own raw projection of the mark.
            const cv::Point2d found = redCentroid(half, cv::Rect(cv::Point(expected) - cv::Point(60, 60), cv::Size(121, 121)));
            std::vector<cv::Point2d> in{found}, normalised;
            cv::fisheye::undistortPoints(in, normalised, rig.rawCameraMatrix(720), rig.distortionCoefficients());
            // Normalised coordinates times the depth H give the point relative to the camera;
            // adding the camera centre's x offset brings the right camera's result into the shared
            // floor frame, and 0.01 allows 1 cm.
            const cv::Point2d onFloor = normalised[0] * H + cv::Point2d(rig.cameraCentre(right)[0], 0);
            EXPECT_LT(cv::norm(onFloor - m), 0.01) << m << (right ? " right" : " left") << " found " << onFloor;
        }
        const cv::Point2d expected = rig.projectWorking(floorPoint, 10, working);
        const cv::Point2d left = redCentroid(rect.left, cv::Rect(cv::Point(expected) - cv::Point(12, 12), cv::Size(25, 25)));
        const cv::Point2d right = redCentroid(
            rect.right, cv::Rect(cv::Point(expected) - cv::Point(12 + cvRound(disparity), 12), cv::Size(25, 25)));
        EXPECT_LT(cv::norm(left - expected), 0.3) << m;
        EXPECT_LT(std::abs(left.y - right.y), 0.5) << m;
        // The measured shift must match f·B/H within 2 %.
        EXPECT_NEAR(disparity, left.x - right.x, 0.02 * disparity) << m;
    }
}

TEST(StereoSceneRendererTest, MatchedDisparityGivesTheDepthsOfTheGroundTruth)
{
    // The proof that the frames are geometrically what the calibration says:
    // plain OpenCV block matching on the rectified pair finds the floor at the
    // ceiling height, a box top at its height and the heads near theirs, and a
    // fine sub-pixel search at each head pixel finds exactly the disparity of
    // the head's true depth. (Block matching itself reads the small heads a few
    // centimetres low, as its blocks reach over the curved head.)
    testsupport::TempRoot root;
    const StereoRig rig;
    const std::string calibration = root.path() + "/calibration.xml";
    rig.writeCalibrationFile(calibration, {10});
    SceneScript scene = SceneScript::named("standing", 11);
    scene.addBox({{0.0, 0.0}, {0.5, 0.5}, 1.0, 0.0, {90, 140, 180}});
    const double H = rig.getCeilingHeight();
    const cv::Size working(160, 120);
    const cv::Matx34d P1 = rig.workingProjection(10, working);
    for (const cv::Size frameSize : {cv::Size(640, 240), cv::Size(1920, 720)}) {
        SCOPED_TRACE(::testing::Message() << frameSize);
        const auto renderer = makeRenderer(rig, frameSize, 11);
        // The ground truth for the same renderer supplies each person's head pixel, floor position
        // and height.
        const SceneGroundTruth truth(renderer, SceneGroundTruth::Settings());
        const cv::Mat frame = renderer.render(scene, 1.0, 15);
        const Rectified rect = rectify(frame, calibration, working);
        cv::Mat greyLeft, greyRight, disparity, points;
        cv::cvtColor(rect.left, greyLeft, cv::COLOR_BGR2GRAY);
        cv::cvtColor(rect.right, greyRight, cv::COLOR_BGR2GRAY);
        // StereoBM returns fixed-point disparities with 4 fractional bits, hence the division by
        // 16 before reprojection.
        cv::StereoBM::create(16, 7)->compute(greyLeft, greyRight, disparity);
        disparity.convertTo(disparity, CV_32F, 1.0 / 16);
        // With handleMissingValues true, OpenCV gives unmatched pixels a large depth (10000),
        // which the z < 100 filters below discard.
        cv::reprojectImageTo3D(disparity, points, rect.Q, true);

        // Median valid depth under a mask; nth_element places the middle value without a full
        // sort, and an empty list returns 0 so the depth check fails instead of reading past the
        // end.
        auto medianDepth = [&](const cv::Mat& mask) {
            std::vector<float> z;
            for (int y = 0; y < working.height; ++y)
                for (int x = 0; x < working.width; ++x) {
                    const cv::Vec3f q = points.at<cv::Vec3f>(y, x);
                    if (mask.at<uchar>(y, x) && q[2] > 0 && q[2] < 100)
                        z.push_back(q[2]);
                }
            EXPECT_GT(z.size(), 100u);
            std::nth_element(z.begin(), z.begin() + z.size() / 2, z.end());
            return z.empty() ? 0.f : z[z.size() / 2];
        };
        const auto people = truth.frame(scene, 1.0);
        ASSERT_EQ(4u, people.size());
        cv::Mat floorMask(working, CV_8U, cv::Scalar(0));
        // Floor mask: a central rectangle, with circles of 28 px around every head pixel cut out,
        // and then the box top plus a 20 px margin.
        cv::rectangle(floorMask, cv::Rect(24, 10, 126, 100), cv::Scalar(255), cv::FILLED);
        for (const auto& p : people)
            cv::circle(floorMask, cv::Point(p.headGrid), 28, cv::Scalar(0), cv::FILLED);
        cv::Mat boxMask(working, CV_8U, cv::Scalar(0));
        // The box mask covers the projection of the square from -0.2 to 0.2 m at the box-top depth
        // H - 1.0.
        const cv::Point2d corner = rig.projectWorking({-0.2, -0.2, H - 1.0}, 10, working);
        const cv::Point2d opposite = rig.projectWorking({0.2, 0.2, H - 1.0}, 10, working);
        cv::rectangle(boxMask, cv::Rect(cv::Point(corner), cv::Point(opposite)), cv::Scalar(255), cv::FILLED);
        floorMask.setTo(0, boxMask);
        cv::rectangle(floorMask, cv::Rect(cv::Point(corner) - cv::Point(20, 20), cv::Point(opposite) + cv::Point(20, 20)),
                      cv::Scalar(0), cv::FILLED);
        EXPECT_NEAR(H, medianDepth(floorMask), 0.02 * H);
        EXPECT_NEAR(H - 1.0, medianDepth(boxMask), 0.02 * (H - 1.0));

        for (const auto& p : people) {
            ASSERT_TRUE(p.inGrid);
            const cv::Point head(cvRound(p.headGrid.x), cvRound(p.headGrid.y));
            std::vector<cv::Vec3f> top;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const cv::Vec3f q = points.at<cv::Vec3f>(head + cv::Point(dx, dy));
                    if (q[2] > 0 && q[2] < 100)
                        top.push_back(q);
                }
            ASSERT_GE(top.size(), 3u) << "person " << p.id;
            // Sorting by depth and taking the middle element gives the median of the up to nine
            // valid points around the head pixel.
            std::sort(top.begin(), top.end(), [](const cv::Vec3f& a, const cv::Vec3f& b) { return a[2] < b[2]; });
            const cv::Vec3f at = top[top.size() / 2];
            EXPECT_NEAR(p.height, H - at[2], 0.08) << "person " << p.id;
            EXPECT_LT(cv::norm(cv::Point2d(at[0], at[1]) - p.floor), 0.06) << "person " << p.id;

            // Sum of squared differences over the 3 x 3 pixels at the head, the
            // right image shifted in steps of 0.05 px around the true disparity.
            const double trueDisparity = P1(0, 0) * rig.getBaseline() / (H - p.height);
            cv::Mat left, right;
            greyLeft.convertTo(left, CV_32F);
            greyRight.convertTo(right, CV_32F);
            const cv::Rect window(head - cv::Point(1, 1), cv::Size(3, 3));
            double bestShift = 0, bestCost = 1e300;
            // Shifts from 1.5 px below to 1.5 px above in 0.05 steps; the lowest SSD wins, and the
            // 1e300 start lets the first shift win at once.
            for (double d = trueDisparity - 1.5; d <= trueDisparity + 1.5; d += 0.05) {
                const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, -d, 0, 1, 0);
                cv::Mat moved;
                // With WARP_INVERSE_MAP, moved(x, y) = right(x - d, y), so the shift that best
                // lines the right image up with the left equals the disparity.
                cv::warpAffine(right, moved, shift, right.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
                const double cost = cv::norm(left(window), moved(window), cv::NORM_L2SQR);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestShift = d;
                }
            }
            EXPECT_NEAR(trueDisparity, bestShift, 0.2) << "person " << p.id;
        }
    }
}
