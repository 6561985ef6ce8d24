/*
 * Drives Persons one frame at a time through mainProcess with hand-made detection lists and checks
 * the people it keeps, their paths and deletion flags. The fixture's FakeTrackerEnvironment holds
 * the settings (green noise off, legacySpeed 1, morphy 20, scale 1), which each test changes
 * before it builds a new Persons. It also records the histories and recording switch-offs that
 * Persons reports. A shared TrackMats carries a green-noise map sized to the working image.
 */
#include <gtest/gtest.h>

#include "tests/support/TrackingFakes.h"
#include "tracking/People2d.h"
#include "tracking/Persons.h"

namespace {

using testsupport::FakeTrackerEnvironment;

tckCmn::humanPoint pixelAt(int x, int y)
{
    return tckCmn::humanPoint(x, y);
}

class PersonsTest : public ::testing::Test {
protected:
    PersonsTest()
    {
        environment->current.greenNoise = false;
        environment->current.legacySpeed = 1;
        environment->current.morphy = 20.0F;
        useScale(1.0F);
    }

    // The working image at a scale of the 160 x 120 configuration grid.
    void useScale(float scale)
    {
        environment->current.scale = scale;
        // cv::Mat::zeros takes rows then columns, so scale 2 gives a 240 x 320 map, matching the
        // 320 x 240 working image.
        mats->greenNoiseMap = cv::Mat::zeros(static_cast<int>(120 * scale), static_cast<int>(160 * scale), CV_32FC1);
    }

    void frame(Persons& persons, std::vector<tckCmn::humanPoint> detections)
    {
        persons.mainProcess(detections, mats);
    }

    // Shared with every Persons built here; the history test reads latestHistoryId, histories and
    // personRecordingSwitchedOff back from it after the frames.
    std::shared_ptr<FakeTrackerEnvironment> environment = std::make_shared<FakeTrackerEnvironment>();
    std::shared_ptr<TrackingInterface::TrackMats> mats = std::make_shared<TrackingInterface::TrackMats>();
};

// Thirty heads 5 px apart on row 60 (x 5 to 150); only 20 become people, and the second frame
// shows the same 20 matched again rather than replaced.
TEST_F(PersonsTest, AtMostTwentyPeople)
{
    Persons persons(environment);
    std::vector<tckCmn::humanPoint> crowd;
    for (int i = 0; i < 30; ++i)
        crowd.push_back(pixelAt(5 + 5 * i, 60));
    frame(persons, crowd);
    EXPECT_EQ(persons.getPeople().size(), 20U);
    frame(persons, crowd); // the 20 move on; the rest still find no room
    EXPECT_EQ(persons.getPeople().size(), 20U);
    EXPECT_EQ(persons.getPeople()[0]->matchedFrames, 2);
}

TEST_F(PersonsTest, MatchingGateIsTheTruncatedMorphy)
{
    struct Case {
        float morphy;
        std::size_t people;
    };
    // 12.5 and 12 both match a detection 12 px away, so the gate is the morphy truncated to an
    // integer and the distance may equal it; 11 leaves the detection to a second person.
    for (const Case c : {Case{12.5F, 1U}, Case{12.0F, 1U}, Case{11.0F, 2U}}) {
        environment->current.morphy = c.morphy;
        Persons persons(environment);
        frame(persons, {pixelAt(50, 50)});
        frame(persons, {pixelAt(62, 50)}); // 12 px from the prediction
        EXPECT_EQ(persons.getPeople().size(), c.people) << c.morphy;
        // One person with two points when the detection matched; otherwise the first person keeps
        // its single point and the new one holds the second.
        EXPECT_EQ(persons.getPeople()[0]->getPath().size(), c.people == 1U ? 2U : 1U) << c.morphy;
    }
}

TEST_F(PersonsTest, YoungPeopleAreDroppedAtTheFirstMissAndEstablishedOnesCoast)
{
    struct Case {
        int seen;         // frames with a detection
        int misses;       // frames without, afterwards
        bool deletable;
    };
    // With 5 detected frames one miss already marks the person deletable. With 6 it coasts through
    // one and two misses and becomes deletable at the third.
    for (const Case c : {Case{5, 1, true}, Case{6, 1, false}, Case{6, 2, false}, Case{6, 3, true}}) {
        Persons persons(environment);
        for (int k = 0; k < c.seen; ++k)
            frame(persons, {pixelAt(60 + k, 60)});
        for (int k = 0; k < c.misses; ++k)
            frame(persons, {});
        ASSERT_EQ(persons.getPeople().size(), 1U);
        const auto& person = *persons.getPeople()[0];
        EXPECT_EQ(person.deletable, c.deletable) << c.seen << " seen, " << c.misses << " missed";
        // A coasting person still gains a point per missed frame, so its path is seen plus missed.
        if (!c.deletable)
            EXPECT_EQ(person.getPath().size(), static_cast<std::size_t>(c.seen + c.misses)) << "coasting moves";
        // The deletable person is removed on the next frame, not on the frame that marked it.
        frame(persons, {});
        if (c.deletable)
            EXPECT_TRUE(persons.getPeople().empty());
    }
}

// The zone is drawn on the configuration grid; people are tracked in
// working-image pixels. The same grid position is inside at any working size.
TEST_F(PersonsTest, ZoneBorderIsJudgedInWorkingImagePixelsAtEveryScale)
{
    struct Case {
        float scale;
        cv::Point gridPoint; // where the person stands, in grid units
        bool lost;
    };
    // The floor space is the rectangle x 20 to 140, y 10 to 110 on the 160 x 120 grid.
    environment->current.floorSpaceGrid = {{20, 10}, {140, 10}, {140, 110}, {20, 110}};
    const Case cases[] = {
        {1.0F, {125, 60}, false}, {1.0F, {145, 60}, true},  {2.0F, {125, 60}, false},
        {2.0F, {145, 60}, true},  {2.0F, {140, 60}, false}, {1.0F, {0, 60}, true},
    };
    for (const Case& c : cases) {
        useScale(c.scale);
        Persons persons(environment);
        // Grid point times scale gives the working pixel: at scale 2, grid x 145 is pixel 290,
        // past the border at 280, while grid x 140 lands on it and still counts as inside.
        const tckCmn::humanPoint head =
            pixelAt(static_cast<int>(c.gridPoint.x * c.scale), static_cast<int>(c.gridPoint.y * c.scale));
        // Six detected frames make the person established, so the single miss that follows only
        // marks it deletable if it stands outside the zone.
        for (int k = 0; k < 6; ++k)
            frame(persons, {head});
        frame(persons, {});
        ASSERT_EQ(persons.getPeople().size(), 1U);
        EXPECT_EQ(persons.getPeople()[0]->deletable, c.lost)
            << "scale " << c.scale << " at " << c.gridPoint.x << "," << c.gridPoint.y;
    }
}

TEST_F(PersonsTest, HistoryIsWrittenUpToTheCapThenRecordingIsSwitchedOff)
{
    // The next history id is one past the latest id stored, and the cap is 1000, so two writes
    // fit.
    environment->latestHistoryId = 998;
    Persons persons(environment);
    // Each person lives one frame and is gone two frames later.
    auto passOne = [&](int x) {
        frame(persons, {pixelAt(x, 60)});
        frame(persons, {});
        frame(persons, {});
    };
    passOne(40);
    ASSERT_EQ(environment->histories.size(), 1U);
    const tckPpl::PersonHistory& first = environment->histories[0];
    EXPECT_EQ(first.id, 999);
    EXPECT_EQ(first.target, tckPpl::PersonHistory::Target::main);
    ASSERT_EQ(first.rows.size(), 1U);
    // The lone row is the person's only point; totalFrameCount 3 covers the three frames of the
    // pass.
    EXPECT_EQ(first.rows[0].frame, 0);
    EXPECT_EQ(first.rows[0].x, 40);
    EXPECT_EQ(first.rows[0].totalFrameCount, 3);

    passOne(50);
    EXPECT_EQ(environment->histories.back().id, 1000);
    EXPECT_EQ(environment->personRecordingSwitchedOff, 0);

    // Full: no row, recording switched off, and the id read again next time.
    environment->latestHistoryId = 1000;
    passOne(60);
    EXPECT_EQ(environment->histories.size(), 2U);
    EXPECT_EQ(environment->personRecordingSwitchedOff, 1);
    EXPECT_EQ(persons.getHistoryId(), 0);
    passOne(70);
    EXPECT_EQ(environment->histories.size(), 2U);
    EXPECT_EQ(environment->personRecordingSwitchedOff, 2);

    // The table was emptied: writing starts again after its largest id.
    environment->latestHistoryId = 0;
    environment->recordingHistory = true;
    // With recordingHistory on, one deleted person gives two histories, both restarting at id 1,
    // the first aimed at the recording target.
    passOne(80);
    ASSERT_EQ(environment->histories.size(), 4U);
    EXPECT_EQ(environment->histories[2].target, tckPpl::PersonHistory::Target::recording);
    EXPECT_EQ(environment->histories[2].id, 1);
    EXPECT_EQ(environment->histories[3].id, 1);
}

}
