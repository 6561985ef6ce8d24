/*
 * Tests the multiple-hypothesis tracking engine end to end. The Engine fixture wraps a
 * constant-velocity model and a CORNER_TRACK_MHT. Each of its scans turns points into a
 * frame-numbered CORNERLIST, passes it to addReports, runs scan and then publishes the current
 * time. expectScanInvariants checks the hypothesis trees and groups after a scan. The tests cover
 * empty scans, track creation, the model's gate and likelihoods alone, two crossing targets with
 * misses and clutter, and track numbering with the recorded elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "tracking/mht/CONSTPOS_REPORT.h"
#include "tracking/mht/CONSTVEL_MDL.h"
#include "tracking/mht/CONSTVEL_STATE.h"
#include "tracking/mht/CORNER_TRACK_MHT.h"
#include "tracking/mht/PTR_INTO_iTREE_OF.h"

using namespace mht;

namespace {

// The adapter's model and engine settings.
struct Engine {
    // maxDepth and maxGHypos go straight to the engine so a test can shrink the window; the model
    // is added to the list before the engine is built from that list.
    explicit Engine(int maxDepth = 9, int maxGHypos = 300)
        : model(0.65, 0.65, 0.01, 100, 0.5, 0.004, 20, 0.855, 200, 0.9, 0.09)
    {
        models.append(&model);
        engine = std::make_unique<CORNER_TRACK_MHT>(maxDepth, 0.001, maxGHypos, models, std::log(2e-05));
    }
    // frame is incremented first, so the first scan's reports carry frame 1; each point becomes a
    // humanPoint with only its position set, and the value scan returned is passed back.
    int scan(const std::vector<cv::Point2f>& points)
    {
        ++frame;
        std::vector<tckCmn::humanPoint> detections;
        for (const auto& p : points) {
            tckCmn::humanPoint h;
            h.position = p;
            detections.push_back(h);
        }
        engine->addReports(CORNERLIST(detections, frame));
        const int result = engine->scan();
        engine->setPublishedTime(engine->getCurrentTime());
        return result;
    }
    CONSTVEL_MDL model;
    ptrDLIST_OF<MODEL> models;
    std::unique_ptr<CORNER_TRACK_MHT> engine;
    int frame = 0;
};

// What must hold after every scan that had trees.
void expectScanInvariants(CORNER_TRACK_MHT& engine)
{
    // Every queued report must have been consumed by the scan.
    EXPECT_TRUE(engine.getNewReports().isEmpty());
    std::vector<T_HYPO*> leaves;
    for (T_TREE* tree = engine.getTrees().first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree)) {
        T_HYPO* root = tree->getRoot();
        ASSERT_NE(nullptr, root);
        // After a scan no root may have exactly one child, and no root may end its track.
        EXPECT_NE(1, root->childCount()) << "track " << tree->trackId;
        EXPECT_FALSE(root->endsTrack);
        // Leaves are gathered in pre-order, tree by tree in list order; the engine's active track
        // hypotheses must be exactly these leaves in the same order.
        for (PTR_INTO_iTREE_OF<T_HYPO> p(tree->hypoTree, PTR_INTO_TREEbase::Order::preOrder); p.isValid(); p.advance())
            if (!p->hasChildren())
                leaves.push_back(p.get());
    }
    std::vector<T_HYPO*> active;
    engine.getActiveTHypos().forEach([&](T_HYPO* t) { active.push_back(t); });
    EXPECT_EQ(leaves, active);
    // Each group hypothesis may link only leaves and at most one per tree; insert(...).second is
    // false when a tree repeats.
    for (GROUP_MHT* g = engine.getGroups().first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g))
        for (G_HYPO* h = g->getGHypos().first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
            std::set<T_TREE*> trees;
            h->tHypoLinks.forEach([&](T_HYPO* t) {
                EXPECT_FALSE(t->hasChildren());
                EXPECT_TRUE(trees.insert(t->tTree).second);
            });
        }
}

TEST(MHTTest, EmptyQueueAndFirstScanWithReports)
{
    Engine e;
    // A scan with nothing queued still advances time to 1 and returns 0; an empty frame advances
    // it to 2 and creates no trees.
    EXPECT_EQ(0, e.engine->scan());
    EXPECT_EQ(1, e.engine->getCurrentTime());
    EXPECT_EQ(0, e.scan({}));
    EXPECT_EQ(2, e.engine->getCurrentTime());
    EXPECT_EQ(0, e.engine->getTrees().getLength());

    // Three reports at once start three trees with ids 0, 1, 2 in report order, each in its own
    // group, and getLastTrackUsed then reads 3.
    EXPECT_EQ(1, e.scan({{0, 0}, {5, 5}, {10, 0}}));
    EXPECT_EQ(3, e.engine->getLastTrackUsed());
    std::vector<int> ids;
    for (T_TREE* t = e.engine->getTrees().first(); t != nullptr; t = iDLIST_OF<T_TREE>::next(t))
        ids.push_back(t->trackId);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), ids);
    EXPECT_EQ(3, e.engine->getGroups().getLength());
    expectScanInvariants(*e.engine);
}

// Tests the model alone; with this setup the started state's log-likelihood equals log(0.004), the
// sixth model argument.
TEST(MHTTest, GateBoundaryAndLogLikelihoodOnThePrediction)
{
    // Variances chosen so that a started state's innovation covariance is the identity.
    CONSTVEL_MDL model(0.25, 0.25, 0, 0, 0.0, 0.004, 20, 0.9, 0.5, 0.9, 0.09);
    const std::vector<float> flat(25, 0.0F);
    CONSTPOS_REPORT origin(-10, 0.0, 0.0, flat, 1, 1);
    std::unique_ptr<CONSTVEL_STATE> start = model.getNextState(nullptr, &origin);
    ASSERT_NE(nullptr, start);
    EXPECT_DOUBLE_EQ(std::log(0.004), start->getLogLikelihood());

    struct Case {
        double x;
        double y;
        bool accepted;
    };
    // The gate is a squared distance of 0.09 under identity covariance: 0.3 squared is exactly
    // 0.09 and passes, 0.30001 does not, and (0.25, 0.2) gives 0.0625 + 0.04 = 0.1025, which is
    // rejected.
    const Case cases[] = {{0.0, 0.0, true}, {0.3, 0.0, true}, {0.0, -0.3, true}, {0.30001, 0.0, false}, {0.25, 0.2, false}};
    for (const Case& c : cases) {
        CONSTPOS_REPORT report(-10, c.x, c.y, flat, 2, 1);
        std::unique_ptr<CONSTVEL_STATE> next = model.getNextState(start.get(), &report);
        EXPECT_EQ(c.accepted, next != nullptr) << c.x << "," << c.y;
        // An accepted report scores the normalisation minus half its squared distance, e.g. (0.3,
        // 0) gives -1.5963597 - 0.045.
        if (next)
            EXPECT_NEAR(-1.5963597 - 0.5 * (c.x * c.x + c.y * c.y), next->getLogLikelihood(), 1e-12);
    }
    EXPECT_DOUBLE_EQ(-1.5963597, start->getNormalisation());

    // A skip keeps counting; ending grows more likely with every miss.
    std::unique_ptr<CONSTVEL_STATE> skipped = model.getNextState(start.get(), nullptr);
    ASSERT_NE(nullptr, skipped);
    EXPECT_EQ(1, skipped->getSkips());
    // After one skip the end log-likelihood is log(1 - exp(-1/20)); with no skips it is
    // log(1e-14), and continuing is log(1 - 1e-14).
    EXPECT_DOUBLE_EQ(std::log(1.0 - std::exp(-1.0 / 20)), model.getEndLogLikelihood(skipped.get()));
    EXPECT_DOUBLE_EQ(std::log(1e-14), model.getEndLogLikelihood(start.get()));
    EXPECT_DOUBLE_EQ(std::log(1.0 - 1e-14), model.getContinueLogLikelihood(start.get()));
}

TEST(MHTTest, TwoCrossingTargetsWithMissesAndClutterGiveTwoTracksWithoutASwap)
{
    Engine e;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> clutter(-3.0F, 7.0F);
    const int frames = 60;
    for (int k = 0; k < frames; ++k) {
        std::vector<cv::Point2f> points;
        // Both targets move 0.07 per frame; a is missing when k % 7 == 3, b when k % 9 == 5, and
        // every fourth frame adds clutter at y in [7, 17), away from both paths.
        const float s = 0.07F * static_cast<float>(k);
        const cv::Point2f a(s, s);         // (0,0) towards (4,4)
        const cv::Point2f b(s, 4.0F - s);  // (0,4) towards (4,0); they meet near frame 29
        if (k % 7 != 3)
            points.push_back(a);
        if (k % 9 != 5)
            points.push_back(b);
        if (k % 4 == 0)
            points.emplace_back(clutter(random), 10.0F + clutter(random));
        e.scan(points);
        if (e.engine->getTrees().getLength() > 0)
            expectScanInvariants(*e.engine);
    }
    e.engine->clear();

    int longTracks = 0;
    for (const CORNER_TRACK& track : e.engine->GetTracks()) {
        int reported = 0;
        std::set<int> directions;
        for (const auto& element : track.elements) {
            if (!element.hasReport)
                continue;
            ++reported;
            // Target a has y == x, target b has y == 4 - x.
            directions.insert(std::abs(element.reportY - element.reportX) < 1e-3 ? 1 : 2);
        }
        // Only tracks with at least 30 reported frames count; each of them must stay on one
        // target's line, and there must be exactly two.
        if (reported < 30)
            continue;
        ++longTracks;
        EXPECT_EQ(1U, directions.size()) << "track " << track.trackId << " swapped targets";
    }
    EXPECT_EQ(2, longTracks);
    // The clutter points must end up as false alarms.
    EXPECT_FALSE(e.engine->GetFalseAlarms().empty());
}

TEST(MHTTest, TrackIdsKeepGrowingAndRecordedStepsCarryTheirReports)
{
    // Small window (depth 3, at most 50 group hypotheses): one walker for 12 frames, 12 empty
    // frames, then a single far-away point.
    Engine e(3, 50);
    for (int k = 0; k < 12; ++k)
        e.scan({{0.1F * static_cast<float>(k), 1.0F}});
    for (int k = 0; k < 12; ++k)
        e.scan({});
    e.scan({{3.0F, 3.0F}});
    // Ids are not reused, so after this sequence the last id used is 13.
    EXPECT_EQ(13, e.engine->getLastTrackUsed());

    const std::list<CORNER_TRACK> tracks = e.engine->GetTracks();
    ASSERT_FALSE(tracks.empty());
    const CORNER_TRACK& walker = tracks.front();
    EXPECT_EQ(0, walker.trackId);
    EXPECT_EQ(CORNER_TRACK::getTrackColor(0), walker.colorCode);
    ASSERT_GE(walker.elements.size(), 10U);
    // Reported elements must carry consecutive frames 1 to 12; skipped ones carry skippedFrame,
    // NaN coordinates and corner id 0 and do not advance frame, so frame ends at 13.
    int frame = 1;
    for (const auto& element : walker.elements) {
        if (element.hasReport == 0) {
            EXPECT_EQ(CORNER_TRACK_ELEMENT::skippedFrame, element.frameNumber);
            EXPECT_TRUE(std::isnan(element.reportX));
            EXPECT_EQ(0, element.cornerId);
            continue;
        }
        EXPECT_EQ(frame++, element.frameNumber);
        EXPECT_EQ(1, element.cornerId);
        EXPECT_STREQ("CONSTANT VELOCITY", element.modelName.data());
    }
    EXPECT_EQ(13, frame);
}

}
