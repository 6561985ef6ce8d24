/*
 * Tests StaffExclusion in two layers. The static filters isTagContour, hasTagFill and
 * extractPossibleTags are checked against tables of inputs that sit exactly on a limit or just
 * inside it. A fixture then drives process() on synthetic frames and reads the Debug console lines
 * to see who was searched, queued and decided. make() shares one ClassifierScript with the loader,
 * so a test queues scores before a call and compares runCount() before and after it. The worker
 * jobs hold the people they examine, and the last test checks that a disabled classifier skips tag
 * search while the silhouette still runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <opencv2/imgproc.hpp>

#include "classify/StaffExclusion.h"
#include "params/ParamTable.h"
#include "sim/StandInClassifierModels.h"
#include "sim/TfliteModelWriter.h"
#include "tests/support/ScriptedClassifier.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tracking/People3d.h"
#include "tracking/PeopleStaffExclusion.h"
#include "util/Debug.h"

namespace {

using testsupport::ClassifierScript;
using testsupport::ScriptedModelLoader;
using Record = tckCmn::People::StaffExclusion;

// The vector is taken by value, so each point is moved by the offset in a local copy and the
// caller's list is left unchanged.
std::vector<cv::Point> shifted(std::vector<cv::Point> points, cv::Point by)
{
    for (auto& p : points)
        p += by;
    return points;
}

// Bounding boxes count both end pixels. For example, the 19 by 9 rectangle spans a 20 x 10 box,
// which gives aspect 2 and is rejected, while 18 by 9 gives 19 x 10, or 1.9. The triangle reaching
// (49, 39) spans 50 x 40 = 2000 and is rejected, while (48, 39) gives 1960. Triangle areas 10*10/2
// = 50 and 40*25/2 = 500 are rejected, while 55 and 480 are kept.
TEST(StaffExclusionTest, ContourTestsRejectTheirBoundaries)
{
    const cv::Size image(160, 160);
    const cv::Point middle(60, 60);
    // Each square spans a 10 x 10 box, so its centre is x + 5. square(15, 70) centres on x = 20,
    // which is 160/8 and rejected. square(16, 70) centres on 21 and is kept. square(135, ...)
    // centres on 140, which is 7*160/8 and rejected.
    auto square = [](int x, int y) { return std::vector<cv::Point>{{x, y}, {x + 9, y}, {x + 9, y + 9}, {x, y + 9}}; };
    struct Case {
        const char* name;
        std::vector<cv::Point> contour;
        bool kept;
    };
    const Case cases[] = {
        {"area exactly 50", shifted({{0, 0}, {10, 0}, {0, 10}}, middle), false},
        {"area 55", shifted({{0, 0}, {10, 0}, {0, 11}}, middle), true},
        {"area exactly 500", shifted({{0, 0}, {40, 0}, {0, 25}}, middle), false},
        {"area 480", shifted({{0, 0}, {40, 0}, {0, 24}}, middle), true},
        {"aspect exactly 2", shifted({{0, 0}, {19, 0}, {19, 9}, {0, 9}}, middle), false},
        {"aspect 1.9", shifted({{0, 0}, {18, 0}, {18, 9}, {0, 9}}, middle), true},
        {"box exactly 2000", shifted({{0, 0}, {49, 39}, {0, 20}}, middle), false},
        {"box 1960", shifted({{0, 0}, {48, 39}, {0, 20}}, middle), true},
        {"centre x on one eighth", square(15, 70), false},
        {"centre x inside", square(16, 70), true},
        {"centre x on seven eighths", square(135, 70), false},
        {"centre x inside right", square(134, 70), true},
        {"centre y on one eighth", square(70, 15), false},
        {"centre y on seven eighths", square(70, 135), false},
        {"centre y inside bottom", square(70, 134), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kept, StaffExclusion::isTagContour(c.contour, image)) << c.name;
}

// A 32 x 32 shape holds 1024 pixels. 307 is just under 3/10 of that (307.2), 308 is just over it,
// 819 is just under 8/10 (819.2), and 820 is over it, so both ends are strict.
TEST(StaffExclusionTest, FillOfACandidateMustLieWithinThreeAndEightTenths)
{
    for (const auto& [pixels, kept] : std::vector<std::pair<int, bool>>{{307, false}, {308, true}, {819, true},
                                                                        {820, false}}) {
        cv::Mat shape = cv::Mat::zeros(32, 32, CV_8UC1);
        // Reshaping to one row lets colRange light the first `pixels` pixels in row order,
        // whatever the 32 x 32 layout.
        shape.reshape(1, 1).colRange(0, pixels).setTo(255);
        EXPECT_EQ(kept, StaffExclusion::hasTagFill(shape)) << pixels << " pixels";
    }
}

// The badge is a filled circle, found only where the people mask is non-zero. The 9 x 9 square
// fills its whole box and is not found. Mode 6 finds nothing even for the badge. Every candidate
// returned must be 32 x 32 and must also pass hasTagFill.
TEST(StaffExclusionTest, TagSearchFindsRoundBlobsInsidePeople)
{
    const cv::Mat everywhere = cv::Mat::ones(150, 150, CV_8UC1);
    auto lightness = [](const std::function<void(cv::Mat&)>& draw) {
        cv::Mat image(150, 150, CV_8UC1, cv::Scalar(100));
        image.at<uchar>(0, 0) = 40;  // the stretch needs a range
        draw(image);
        return image;
    };
    const cv::Mat badge = lightness([](cv::Mat& m) { cv::circle(m, {75, 75}, 9, cv::Scalar(250), cv::FILLED); });
    const cv::Mat square = lightness([](cv::Mat& m) { m(cv::Rect(70, 70, 9, 9)).setTo(250); });
    const cv::Mat plain = lightness([](cv::Mat&) {});
    struct Case {
        const char* name;
        cv::Mat image;
        int mode;
        cv::Mat mask;
        bool found;
    };
    const Case cases[] = {
        {"badge", badge, 1, everywhere, true},
        {"badge outside people", badge, 1, cv::Mat::zeros(150, 150, CV_8UC1), false},
        {"square fills its box", square, 1, everywhere, false},
        {"nothing to find", plain, 1, everywhere, false},
        {"no such mode", badge, 6, everywhere, false},
    };
    for (const Case& c : cases) {
        const auto candidates = StaffExclusion::extractPossibleTags(c.image, c.mode, c.mask);
        EXPECT_EQ(c.found, !candidates.empty()) << c.name;
        for (const cv::Mat& candidate : candidates) {
            EXPECT_EQ(cv::Size(32, 32), candidate.size());
            EXPECT_TRUE(StaffExclusion::hasTagFill(candidate));
        }
    }
}

class StaffExclusionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        params.getEnvironment().getStaffExclusion() = true;
        params.getEnvironment().getCeilingHeight() = 3.0F;
        // Debug output goes into the fixture's string stream so that count() can see which steps
        // ran.
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    // Detaching here keeps the Debug singleton from writing to `console` after the fixture that
    // owns it is destroyed.
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    std::unique_ptr<StaffExclusion> make()
    {
        return std::make_unique<StaffExclusion>(params, std::make_shared<ScriptedModelLoader>(script));
    }

    // Builds a walker with its own StaffExclusion record that needs `required` positive frames.
    // The same point is appended points - 1 more times to set the path length.
    static std::shared_ptr<tckPpl::People3d> person(std::uint16_t required, cv::Point2f floor, cv::Rect body,
                                                    int points = 2)
    {
        // For the shared body (110, 90, 99, 59), integer halves give the centre pixel (159, 119).
        // This is next to the diamond badge centred on (160, 120).
        tckCmn::humanPoint point(body.x + body.width / 2, body.y + body.height / 2);
        point.position = floor;
        point.height = 1.7F;
        point.bodyRect = body;
        auto created = std::make_shared<tckPpl::People3d>(point, 1, std::make_shared<Record>(required));
        for (int i = 1; i < points; ++i)
            created->appendToPath(point);
        return created;
    }

    // A frame with a white diamond badge at the middle of the body, identity
    // maps and heights inside the silhouette band everywhere.
    void processFrame(StaffExclusion& staff, const StaffExclusion::PeopleList& people)
    {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(60, 90, 120));
        // The diamond reaches 6 px from (160, 120) in each direction, so it lies well inside the
        // body rectangle.
        const std::vector<cv::Point> diamond{{160, 114}, {166, 120}, {160, 126}, {154, 120}};
        cv::fillConvexPoly(frame, diamond, cv::Scalar(250, 250, 250));
        cv::Mat mapX(240, 320, CV_32FC1);
        cv::Mat mapY(240, 320, CV_32FC1);
        // Identity maps make every frame pixel map back to itself, so the body and the badge keep
        // their coordinates.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                mapX.at<float>(y, x) = static_cast<float>(x);
                mapY.at<float>(y, x) = static_cast<float>(y);
            }
        staff.process(people, frame, mapX, mapY, cv::Mat(240, 320, CV_32FC1, cv::Scalar(1.5F)));
    }

    int count(const std::string& text) const
    {
        const std::string all = console.str();
        int n = 0;
        // The search resumes one character after each hit, so overlapping occurrences are counted
        // too.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    sqlDatabase::ParamTable params{nullptr};
    std::shared_ptr<ClassifierScript> script = std::make_shared<ClassifierScript>();
    std::ostringstream console;
};

// A body 100 x 60 at the middle of the frame once mapped back (6000 pixels).
const cv::Rect body(110, 90, 99, 59);
// Squared floor distance 1.0² + 0.5² = 1.25. The "walking away" case gives an earlier squared
// distance of 1.0, so the distance grows between frames.
const cv::Point2f offAxis(1.0F, 0.5F);

// searches counts "Possible tags: " lines and withTags counts those that are not "Possible tags:
// 0". In the "below the camera" and "5940 pixels" cases the search runs but keeps no candidate.
// One path point or a deletable track still finds tags, but no job is queued.
TEST_F(StaffExclusionFixture, PeopleExaminedOnlyOffAxisApproachingAndLargeEnough)
{
    struct Case {
        const char* name;
        bool switchedOn;
        cv::Point2f floor;
        cv::Rect body;
        float earlierDistance;  // squared, < 0: none
        int points;
        bool deletable;
        int searches;   // "Possible tags" lines
        int withTags;   // lines with candidates
        bool job;
    };
    const Case cases[] = {
        {"switched off", false, offAxis, body, -1, 2, false, 0, 0, false},
        {"examined", true, offAxis, body, -1, 2, false, 1, 1, true},
        {"below the camera", true, {0.3F, 0.3F}, body, -1, 2, false, 1, 0, false},
        {"walking away", true, offAxis, body, 1.0F, 2, false, 0, 0, false},
        {"body of 5940 pixels", true, offAxis, {110, 90, 98, 59}, -1, 2, false, 1, 0, false},
        {"one path point", true, offAxis, body, -1, 1, false, 1, 1, false},
        {"track ending", true, offAxis, body, -1, 2, true, 1, 1, false},
    };
    for (const Case& c : cases) {
        // The console is emptied before each case so that every count covers only that case.
        console.str("");
        params.getEnvironment().getStaffExclusion() = c.switchedOn;
        auto staff = make();
        auto walker = person(3, c.floor, c.body, c.points);
        walker->deletable = c.deletable;
        // distances holds squared floor distances from earlier frames, so this value is compared
        // against the walker's current 1.25.
        if (c.earlierDistance >= 0)
            walker->staffExclusion->distances.push_back(c.earlierDistance);
        processFrame(*staff, {walker});
        EXPECT_EQ(c.searches, count("Possible tags: ")) << c.name;
        EXPECT_EQ(c.searches - c.withTags, count("Possible tags: 0")) << c.name;
        EXPECT_EQ(c.job ? 1 : 0, count("Staff exclusion queue size: ")) << c.name;
        if (c.job)
            EXPECT_TRUE(testsupport::waitUntil([&] { return count("== Staff Exclusion::Non-Staff Found ==") == 1; }))
                << c.name;
        // Destroying the StaffExclusion here comes before the frame count is read. A queued job
        // has taken one frame from the record, so withTags equals the frames left plus one when a
        // job ran.
        staff.reset();
        EXPECT_EQ(c.withTags, static_cast<int>(walker->staffExclusion->frames.size()) + (c.job ? 1 : 0))
            << c.name << ": the job consumes the frame it was queued for";
    }
}

// A score of exactly 0.8 is not a tag. The buffer is run in order and stops as soon as `required`
// positives are reached. For example, yes/no/yes/no/yes reaches three positives on the fifth run,
// so the sixth score is never used. With eleven frames, the two early positives fall out of the
// last ten and only one remains. In the last case one positive ends its frame after two runs, so
// 0.5 is never scored. Undecided records lose their frames.
TEST_F(StaffExclusionFixture, StaffDecisionOverTheLastTenFrames)
{
    struct Case {
        const char* name;
        std::uint16_t required;
        std::vector<std::vector<float>> frames;  // scores of each frame's candidates
        bool staff;
        int runs;
    };
    const std::vector<float> yes{0.9F};
    const std::vector<float> no{0.1F};
    const Case cases[] = {
        {"exactly the threshold is no tag", 1, {{0.8F}, {0.8F}}, false, 2},
        {"third positive among ten", 3, {yes, no, yes, no, yes, no}, true, 5},
        {"three within the last ten", 3, {yes, yes, no, no, no, no, no, no, no, yes}, true, 10},
        {"older than the last ten", 3, {yes, yes, no, no, no, no, no, no, no, no, yes}, false, 11},
        {"first tag ends a frame", 1, {{0.1F, 0.95F, 0.5F}}, true, 2},
    };
    // One StaffExclusion serves every case. Per-case run counts come from the difference in
    // runCount().
    auto staff = make();
    for (const Case& c : cases) {
        auto record = std::make_shared<Record>(c.required);
        const int runsBefore = script->runCount();
        for (const auto& scores : c.frames) {
            std::list<cv::Mat> candidates;
            for (const float score : scores) {
                // Scores are consumed in the order the classifier runs, which is one per candidate
                // and frame by frame.
                script->scores.push_back(score);
                candidates.push_back(cv::Mat::zeros(32, 32, CV_8UC1));
            }
            record->insertFrame({1.0F, 0.0F}, candidates);
        }
        EXPECT_EQ(c.staff, staff->detectedStaffBasedOnPeopleTagBuffer(record)) << c.name;
        EXPECT_EQ(c.staff, record->isStaff) << c.name;
        EXPECT_EQ(c.runs, script->runCount() - runsBefore) << c.name;
        EXPECT_EQ(c.staff, !record->frames.empty()) << c.name << ": a decided record keeps its frames";
        // Unused scores are dropped so they do not feed the next case. For example, "third
        // positive among ten" queues six scores and runs only five.
        script->scores.clear();
    }
}

// A positive job sets type 2, puts 2 in combined digit 1, paints the person black and clears its
// record. The second call finds no record, so no second decision line appears.
TEST_F(StaffExclusionFixture, JobMarksStaffAndReleasesTheRecord)
{
    auto staff = make();
    auto walker = person(1, offAxis, body);
    walker->staffExclusion->insertFrame(offAxis, {cv::Mat::zeros(32, 32, CV_8UC1)});
    script->scores = {0.95F};
    staff->detectedStaffBasedOnPeople(walker);
    EXPECT_EQ(2, walker->getTypeID());
    EXPECT_EQ(2, walker->getCombineObjectTypeIDDigit(1));
    EXPECT_EQ((std::array<unsigned char, 3>{0, 0, 0}), walker->color);
    EXPECT_FALSE(walker->staffExclusion);
    EXPECT_EQ(1, count("== Staff Exclusion::Staff Found =="));

    // A second job for the same person finds no record and leaves it alone.
    staff->detectedStaffBasedOnPeople(walker);
    EXPECT_EQ(1, count("== Staff Exclusion::"));
}

// The tracker lets go of people while their jobs wait: the jobs hold them,
// so nothing they touch is freed under them (AddressSanitizer would say).
TEST_F(StaffExclusionFixture, PersonDeletedWhileItsJobWaits)
{
    auto staff = make();
    auto first = person(3, offAxis, body);
    auto second = person(3, offAxis, body);
    const std::weak_ptr<tckCmn::People> watched = second;
    // Closing the script blocks classifier runs. The first person's job stays running, and the
    // second person's job waits in the queue, which is why the queue size is 1.
    script->close();
    processFrame(*staff, {first});
    ASSERT_TRUE(script->waitForHeldRun());
    processFrame(*staff, {second});
    EXPECT_EQ(1, staff->getQueueSize());
    first.reset();
    second.reset();
    // The test's pointers are gone, yet the waiting job still owns `second`, so it stays alive
    // until open() lets its job finish.
    EXPECT_FALSE(watched.expired());
    script->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return watched.expired(); }));
    EXPECT_EQ(2, count("== Staff Exclusion::Non-Staff Found =="));
}

// A model file that is missing or of the wrong shape disables the classifier
// with one report; a new file setting is tried at the next init, and the
// distance limit follows the ceiling height there.
TEST_F(StaffExclusionFixture, BadModelDisablesWithOneReportAndInitTriesANewFile)
{
    testsupport::TempRoot root;
    const std::string wrongShape = root.path() + "/human.tflite";
    ASSERT_TRUE(inference::TfliteModelWriter::writeFile(wrongShape,
                                                        inference::StandInClassifierModels::humanNoiseModel()));
    const std::string good = root.path() + "/staff.tflite";
    ASSERT_TRUE(inference::TfliteModelWriter::writeFile(good, inference::StandInClassifierModels::staffTagModel()));

    for (const std::string& bad : {root.path() + "/missing.tflite", wrongShape}) {
        params.getEnvironment().getStaffExclusionClassificationModel() = bad;
        testing::internal::CaptureStderr();
        StaffExclusion staff(params);
        staff.init();
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(staff.isModelLoaded()) << bad;
        // The report spans three lines, so three to five newlines still count as one report. A
        // second report would reach six.
        EXPECT_EQ(1U, std::count(reported.begin(), reported.end(), '\n') / 3) << reported;
        EXPECT_NE(std::string::npos, reported.find("Staff exclusion is disabled.")) << reported;

        processFrame(staff, {person(3, offAxis, body)});
        EXPECT_EQ(0, count("Possible tags")) << "a disabled classifier examines nobody";
        // Every pixel of the silhouette mask must equal 1, because the heights of 1.5 lie inside
        // the band everywhere.
        EXPECT_EQ(0, cv::countNonZero(staff.getSilhouetteMask() != 1)) << "the silhouette still runs";

        params.getEnvironment().getStaffExclusionClassificationModel() = good;
        params.getEnvironment().getCeilingHeight() = 2.5F;
        staff.init();
        EXPECT_TRUE(staff.isModelLoaded());
        EXPECT_NEAR(2.5 * 0.1763269805028314, staff.getStaffDistanceLimit(), 1e-6);
        // The ceiling is restored so that the next bad file starts from the fixture's 3 m setting.
        params.getEnvironment().getCeilingHeight() = 3.0F;
    }
}

}
