/*
 * Drives the group-based multiple hypothesis tracker with a stub model of fixed log-likelihoods.
 * StubEngine turns each corner into a StubReport and records the commits that pruning makes: S
 * start, C continue, K skip, E end and F false alarm. The tests cover the children a track
 * hypothesis gets and the count and ratio limits on a group's hypotheses. They also cover N-scan
 * pruning, merging and splitting of groups, and the rule that every group hypothesis links one
 * leaf of each tree in its group.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tracking/mht/G_HYPO.h"
#include "tracking/mht/GROUP_MHT.h"
#include "tracking/mht/MDL_MHT.h"
#include "tracking/mht/MDL_REPORT.h"
#include "tracking/mht/MDL_ROOT_T_HYPO.h"
#include "tracking/mht/T_TREE.h"

using namespace mht;

namespace {

// Log of zero likelihood; a model returning it marks an outcome as not possible.
constexpr double impossible = -std::numeric_limits<double>::infinity();

// A model of fixed log-likelihoods that accepts every report.
struct StubState : MDL_STATE {
    StubState(MODEL* model, double ll) : MDL_STATE(model), ll(ll) {}
    double getLogLikelihood() override { return ll; }
    double ll;
};

// Each field is the log-likelihood one hook returns, and tests change them between calls.
struct StubModel : MODEL {
    double start = -1.0;
    double next = -0.5;
    double end = -3.0;
    double cont = -0.1;
    double skip = -2.0;
    double detect = -0.2;
    // One new state per report, so each report allows one start or one continuation.
    int beginNewStates(MDL_STATE*, MDL_REPORT*) override { return 1; }
    std::unique_ptr<MDL_STATE> getNewState(int, MDL_STATE* state, MDL_REPORT*) override
    {
        // A null state means a new track, so it gets start; a continued track gets next.
        return std::make_unique<StubState>(this, state == nullptr ? start : next);
    }
    double getEndLogLikelihood(MDL_STATE*) override { return end; }
    double getContinueLogLikelihood(MDL_STATE*) override { return cont; }
    double getSkipLogLikelihood(MDL_STATE*) override { return skip; }
    double getDetectLogLikelihood(MDL_STATE*) override { return detect; }
};

struct StubReport : MDL_REPORT {
    // Every false alarm costs -4, against -1 for a start.
    double getFalarmLogLikelihood() override { return -4.0; }
};

struct Committed {
    char kind;
    int trackId;
};

// An engine whose corners become stub reports and which records its commits.
struct StubEngine : MDL_MHT {
    StubEngine(int depth, double ratio, int hypos, const ptrDLIST_OF<MODEL>& models)
        : MDL_MHT(depth, ratio, hypos, models)
    {
    }
    // Only the number of corners matters; one stub report is appended per corner.
    void measure(const std::list<CORNER>& corners) override
    {
        for (std::size_t i = 0; i < corners.size(); ++i)
            newReportList.append(std::make_unique<StubReport>());
    }
    // Each commit is recorded as a kind letter and track id; false alarms carry id -1.
    void startTrack(int id, int, MDL_STATE*, MDL_REPORT*) override { commits.push_back({'S', id}); }
    void continueTrack(int id, int, MDL_STATE*, MDL_REPORT*) override { commits.push_back({'C', id}); }
    void skipTrack(int id, int, MDL_STATE*) override { commits.push_back({'K', id}); }
    void endTrack(int id, int) override { commits.push_back({'E', id}); }
    void falseAlarm(int, MDL_REPORT*) override { commits.push_back({'F', -1}); }
    std::vector<Committed> commits;
};

// model is declared before engine, so the engine is destroyed first while the model it was given
// still exists.
struct Fixture {
    explicit Fixture(int depth = 5, double ratio = 0.001, int hypos = 10)
    {
        models.append(&model);
        engine = std::make_unique<StubEngine>(depth, ratio, hypos, models);
    }
    // Adds a frame of empty corners, one per report, and runs one scan.
    int scan(int reports)
    {
        CORNERLIST frame;
        for (int i = 0; i < reports; ++i)
            frame.corners.emplace_back();
        engine->addReports(frame);
        return engine->scan();
    }
    StubModel model;
    ptrDLIST_OF<MODEL> models;
    std::unique_ptr<StubEngine> engine;
};

struct Child {
    std::string kind;
    double ll;
};

// Reads each child's kind from its printed form: the text between the last '(' and the following
// ':'.
std::vector<Child> children(const T_HYPO& node)
{
    std::vector<Child> out;
    for (T_HYPO* c = node.firstChildHypo(); c != nullptr; c = T_HYPO::nextSibling(c)) {
        std::ostringstream text;
        c->print(text);
        const std::string printed = text.str();
        const auto open = printed.rfind('(');
        out.push_back({printed.substr(open + 1, printed.find(':', open) - open - 1), c->logLikelihood});
    }
    return out;
}

TEST(GROUP_MHTTest, ChildKindsCarryTheirLogLikelihoods)
{
    Fixture f;
    StubReport report;
    // The tree gets label 7, which its hypotheses print later as "T: 7( ".
    T_TREE tree(std::make_unique<MDL_ROOT_T_HYPO>(f.engine.get(), 0), 7, 0);
    auto* root = static_cast<MDL_ROOT_T_HYPO*>(tree.getRoot());
    root->makeDefaultChildren();
    root->makeChildrenFor(&report);
    // Children come newest first.
    const std::vector<Child> rootChildren = children(*root);
    ASSERT_EQ(3U, rootChildren.size());
    EXPECT_EQ("start", rootChildren[0].kind);
    EXPECT_EQ(-1.0, rootChildren[0].ll);
    EXPECT_EQ("falarm", rootChildren[1].kind);
    EXPECT_EQ(-4.0, rootChildren[1].ll);
    EXPECT_EQ("dummy", rootChildren[2].kind);
    EXPECT_EQ(0.0, rootChildren[2].ll);
    for (T_HYPO* c = root->firstChildHypo(); c != nullptr; c = T_HYPO::nextSibling(c))
        EXPECT_EQ(1, c->time);

    auto* start = static_cast<MDL_T_HYPO*>(root->firstChildHypo());
    start->makeDefaultChildren();
    start->makeChildrenFor(&report);
    const std::vector<Child> next = children(*start);
    ASSERT_EQ(3U, next.size());
    EXPECT_EQ("continue", next[0].kind);
    // Tracing from the start's -1: continue is -1.8, skip is -3.6 and end is -6.0.
    EXPECT_DOUBLE_EQ(-1.0 - 0.1 - 0.2 - 0.5, next[0].ll);
    EXPECT_EQ("skip", next[1].kind);
    EXPECT_DOUBLE_EQ(-1.0 - 0.1 - 2.0 - 0.5, next[1].ll);
    EXPECT_EQ("end", next[2].kind);
    EXPECT_DOUBLE_EQ(-1.0 - 2.0 - 3.0, next[2].ll);
    EXPECT_EQ(3, report.tHypoLinks.count()); // the false alarm, the start and the continuation use it

    // Ended histories carry on unchanged.
    auto* falarm = static_cast<MDL_T_HYPO*>(T_HYPO::nextSibling(root->firstChildHypo()));
    falarm->makeDefaultChildren();
    falarm->makeChildrenFor(&report);
    const std::vector<Child> after = children(*falarm);
    ASSERT_EQ(1U, after.size());
    EXPECT_EQ("dummy", after[0].kind);
    EXPECT_EQ(-4.0, after[0].ll);

    // A model that cannot end or continue gives no end or skip child.
    f.model.end = impossible;
    f.model.cont = impossible;
    auto* cont = static_cast<MDL_T_HYPO*>(start->firstChildHypo());
    cont->makeDefaultChildren();
    EXPECT_FALSE(cont->hasChildren());

    std::ostringstream text;
    static_cast<T_HYPO*>(T_HYPO::nextSibling(T_HYPO::nextSibling(start->firstChildHypo())))->print(text);
    EXPECT_EQ(0U, text.str().find("T: 7( "));
}

TEST(GROUP_MHTTest, CountAndRatioLimitTheHypothesesOfAGroup)
{
    // One report: the start (cost 1) and the false alarm (cost 4) compete.
    struct Case {
        int maxGHypos;
        double ratio;
        int kept;
    };
    // Start at -1 against false alarm at -4 gives a likelihood ratio of e^-3, about 0.0498. Ratios
    // 0.001 to 0.04 keep both hypotheses and 0.06 drops the false alarm. A limit of 1 or 0 still
    // keeps the best one.
    const Case cases[] = {{10, 0.001, 2}, {1, 0.001, 1}, {0, 0.001, 1}, {10, 0.04, 2}, {10, 0.01, 2}, {10, 0.06, 1}};
    for (const Case& c : cases) {
        Fixture f(5, c.ratio, c.maxGHypos);
        EXPECT_EQ(1, f.scan(1));
        ASSERT_EQ(1, f.engine->getGroups().getLength());
        GROUP_MHT* group = f.engine->getGroups().first();
        EXPECT_EQ(c.kept, group->getGHypos().getLength()) << c.maxGHypos << " " << c.ratio;
        // The survivor is always the start, which is first and is the group's best hypothesis.
        EXPECT_DOUBLE_EQ(-1.0, group->getGHypos().first()->logLikelihood);
        EXPECT_EQ(group->getGHypos().first(), group->getBestGHypo());
    }
}

TEST(GROUP_MHTTest, NScanPruningWithNOneCommitsTheParentOfTheChosenLeaf)
{
    // Depth 1 makes pruning commit one scan behind the chosen leaf.
    Fixture f(1, 0.001, 10);
    f.scan(1);
    T_TREE* tree = f.engine->getTrees().first();
    ASSERT_NE(nullptr, tree);
    // The root lost its other children and went; the start is the new root.
    EXPECT_EQ("start", [&] {
        std::ostringstream text;
        tree->getRoot()->print(text);
        return text.str().substr(text.str().rfind('(') + 1, 5);
    }());
    EXPECT_TRUE(f.engine->commits.empty());

    // The second scan commits the start of track 0.
    f.scan(1);
    ASSERT_EQ(1U, f.engine->commits.size());
    EXPECT_EQ('S', f.engine->commits[0].kind);
    EXPECT_EQ(0, f.engine->commits[0].trackId);
    EXPECT_FALSE(tree->getRoot()->hasChildren());
    EXPECT_EQ(1, f.engine->getGroups().first()->getGHypos().getLength());

    // The third scan commits that track's continuation.
    f.scan(1);
    ASSERT_EQ(2U, f.engine->commits.size());
    EXPECT_EQ('C', f.engine->commits[1].kind);
}

TEST(GROUP_MHTTest, CompetingTracksMergeIntoOneGroupRankedByLikelihood)
{
    Fixture f(5, 0.001, 20);
    // Two reports start two trees in two separate groups.
    f.scan(2);
    EXPECT_EQ(2, f.engine->getGroups().getLength());
    // The third report's tree and both tracks now compete for one report, so all three trees share
    // one group.
    f.scan(1); // both tracks may take the one report
    ASSERT_EQ(1, f.engine->getGroups().getLength());
    const auto& hypos = f.engine->getGroups().first()->getGHypos();
    EXPECT_GT(hypos.getLength(), 1);
    // Hypotheses are listed by log-likelihood, highest first.
    double previous = std::numeric_limits<double>::infinity();
    for (G_HYPO* h = hypos.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
        EXPECT_LE(h->logLikelihood, previous);
        previous = h->logLikelihood;
        EXPECT_EQ(3, h->linkCount()); // one node of each of the three trees
    }
}

TEST(GROUP_MHTTest, SplitMovesForeignPartsAndRemoveRepeatsKeepsTheEarlierCopy)
{
    // The tree's two numbers are both set to label, and label() reports it after the split.
    auto tree = [](int label) {
        auto t = std::make_unique<T_TREE>(std::make_unique<T_HYPO>(), label, label);
        return t;
    };
    auto a = tree(1);
    auto b = tree(2);
    auto leaf = [](T_TREE& t, double ll) {
        auto node = std::make_unique<T_HYPO>();
        node->tTree = &t;
        node->logLikelihood = ll;
        return static_cast<T_HYPO*>(t.getRoot()->appendChild(std::move(node)));
    };
    T_HYPO* a1 = leaf(*a, -1.0);
    T_HYPO* a2 = leaf(*a, -2.0);
    T_HYPO* b1 = leaf(*b, -10.0);
    T_HYPO* b2 = leaf(*b, -20.0);

    // Links run newest first: b is each hypothesis's first track hypothesis.
    GROUP_MHT group(std::make_unique<G_HYPO>(std::vector<void*>{a1, b1}));
    group.getGHypos().append(std::make_unique<G_HYPO>(std::vector<void*>{a1, b2}));
    group.getGHypos().append(std::make_unique<G_HYPO>(std::vector<void*>{a2, b1}));
    std::unique_ptr<GROUP_MHT> other = group.splitIfYouMust();
    ASSERT_NE(nullptr, other);

    auto lls = [](GROUP_MHT& g) {
        std::vector<double> out;
        for (G_HYPO* h = g.getGHypos().first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
            out.push_back(h->logLikelihood);
        return out;
    };
    EXPECT_EQ((std::vector<double>{-10.0, -20.0}), lls(group));
    EXPECT_EQ((std::vector<double>{-1.0, -2.0}), lls(*other));
    // Each group keeps the label of the tree left in it.
    EXPECT_EQ(2, group.label());
    EXPECT_EQ(1, other->label());
    // A group with one tree has nothing to split off.
    EXPECT_EQ(nullptr, group.splitIfYouMust());
    // The repeated hypotheses were deleted with their links.
    EXPECT_EQ(1, a1->gHypoLinks.count());
    EXPECT_EQ(1, b1->gHypoLinks.count());
    // Destroying the split-off group deletes its hypotheses, which removes their links from a1.
    other.reset();
    EXPECT_TRUE(a1->gHypoLinks.isEmpty());
}

TEST(GROUP_MHTTest, GroupHypothesisBrokenByPruningIsDeletedInTheSameScan)
{
    // Every hypothesis left in a group links one leaf of each of the group's
    // trees: one that pruning cut short would link fewer.
    Fixture f(2, 0.001, 10);
    for (int i = 0; i < 8; ++i) {
        f.scan(1 + i % 2);
        for (GROUP_MHT* g = f.engine->getGroups().first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g)) {
            std::set<T_TREE*> first;
            // The first hypothesis's trees serve as the reference every other hypothesis in the
            // group must match.
            g->getGHypos().first()->tHypoLinks.forEach([&](T_HYPO* t) { first.insert(t->tTree); });
            for (G_HYPO* h = g->getGHypos().first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
                std::set<T_TREE*> trees;
                h->tHypoLinks.forEach([&](T_HYPO* t) {
                    trees.insert(t->tTree);
                    EXPECT_FALSE(t->hasChildren());
                });
                EXPECT_EQ(first, trees) << "scan " << i;
            }
        }
    }
    // By the eighth scan pruning has committed at least one track event.
    EXPECT_FALSE(f.engine->commits.empty());
}

}
