/*
 * Runs the engine's scan. It takes the oldest frame and lets the subclass make reports and grow
 * the active leaves. It then labels trees by the reports they share, splits and merges groups to
 * match, and prunes each group's joint hypotheses. After that it removes track hypotheses that no
 * joint hypothesis uses and commits roots that no longer have alternatives. Last, it drops unused
 * trees, reports and groups and lists the new leaves. clear() repeats the commit-and-remove steps
 * once for each depth from maxDepth down to 0, then commits every remaining root. activeTHypoList
 * only points into the trees, which is why it is emptied before the trees change.
 */
#include "tracking/mht/MHT.h"

#include <cmath>
#include <ostream>
#include <string>

#include "tracking/mht/PTR_INTO_iDLIST_OF.h"
#include "tracking/mht/PTR_INTO_iTREE_OF.h"

namespace mht {

namespace {
std::string indentOf(int n)
{
    // A negative indent gives an empty string.
    return std::string(static_cast<std::size_t>(std::max(n, 0)), ' ');
}
}

MHT::MHT(int maxDepth, double minGHypoRatio, int maxGHypos)
    : maxDepth(maxDepth), logMinRatio(std::log(minGHypoRatio)), maxGHypos(maxGHypos)
{
}

MHT::~MHT()
{
    // Groups first: their links into the trees go with them.
    groupList.removeAll();
    // The active list is emptied before the trees because its entries point into them.
    activeTHypoList.removeAll();
    treeList.removeAll();
    oldReportList.removeAll();
    newReportList.removeAll();
}

T_TREE* MHT::addTree(std::unique_ptr<T_HYPO> root)
{
    // The first tree takes track id 0, and each later tree takes the next id. nextNewTree marks
    // the first tree added since the last makeNewGroups; trees are appended, so every tree after
    // it is new as well.
    T_TREE* tree = treeList.append(std::make_unique<T_TREE>(std::move(root), lastTrackUsed++, 0));
    if (nextNewTree == nullptr)
        nextNewTree = tree;
    return tree;
}

int MHT::scan()
{
    // The time advances before the queue is checked, so a call with nothing queued still moves the
    // clock.
    ++time;
    if (scanQueue.empty())
        return 0;
    const CORNERLIST frame = scanQueue.front();
    scanQueue.pop_front();

    // measureAndValidate walks activeTHypoList, so the list may be emptied only after it returns.
    measureAndValidate(frame.corners);
    activeTHypoList.removeAll();
    // New reports are numbered 0, 1, 2… in list order before being spliced into the old reports.
    importNewReports();
    // With no trees, the scan stops here, and the active list stays empty.
    if (treeList.isEmpty())
        return 0;

    // New trees need groups before labelling; labels must exist before groups can be split or
    // merged; and commits come after pruning, so only roots without alternatives are removed.
    makeNewGroups();
    findGroupLabels();
    splitGroups();
    mergeGroups();
    pruneAndHypothesize();
    removeUnusedTHypos();
    verifyTTreeRoots();
    removeUnusedTTrees();
    removeUnusedReports();
    removeUnusedGroups();
    updateActiveTHypoList();
    return 1;
}

void MHT::importNewReports()
{
    int row = 0;
    for (REPORT_MHT* r = newReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r))
        r->rowNum = row++;
    oldReportList.Xsplice(newReportList);
}

void MHT::makeNewGroups()
{
    // Each new tree starts a group of its own, with one joint hypothesis that holds only the
    // tree's root.
    for (T_TREE* tree = nextNewTree; tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree)) {
        auto hypo = std::make_unique<G_HYPO>();
        hypo->add(tree->getRoot());
        groupList.append(std::make_unique<GROUP_MHT>(std::move(hypo)));
    }
    nextNewTree = nullptr;
}

void MHT::findGroupLabels()
{
    // Every tree is reset first. Each old report then hands out one label through setAllGroupIds,
    // and each tree still at -1 gets a fresh label after those. For example, with three reports,
    // the labels 1, 2 and 3 go to the reports, and the first unlabelled tree gets 4.
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree))
        tree->groupId = -1;
    int label = 1;
    for (REPORT_MHT* r = oldReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r))
        r->setAllGroupIds(label++);
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree))
        if (tree->groupId == -1)
            tree->groupId = label++;
}

void MHT::splitGroups()
{
    // The split-off group is inserted right after g, so the loop visits it next, and it may split
    // again.
    for (GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g))
        if (std::unique_ptr<GROUP_MHT> split = g->splitIfYouMust())
            groupList.insertAfter(g, std::move(split));
}

void MHT::mergeGroups()
{
    // Each later group with the same label is merged into the first such group and erased.
    // following is read before the erase, so the walk does not touch a removed node.
    for (GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g)) {
        const int label = g->label();
        // A group whose label() is -1 never takes part in a merge.
        if (label == -1)
            continue;
        GROUP_MHT* other = iDLIST_OF<GROUP_MHT>::next(g);
        while (other != nullptr) {
            GROUP_MHT* following = iDLIST_OF<GROUP_MHT>::next(other);
            if (other->label() == label) {
                g->merge(*other, logMinRatio, maxGHypos, scratch);
                groupList.erase(other);
            }
            other = following;
        }
    }
}

void MHT::pruneAndHypothesize()
{
    // Every group prunes with the same depth, ratio and count limits and shares one scratch store.
    for (GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g))
        g->pruneAndHypothesize(maxDepth, logMinRatio, maxGHypos, scratch);
}

void MHT::removeUnusedTHypos()
{
    // In post-order, children are visited before their parent. A parent whose children were all
    // removed is then childless when it is visited, and it goes in the same pass if no joint
    // hypothesis links it.
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree))
        for (PTR_INTO_iTREE_OF<T_HYPO> p(tree->hypoTree, PTR_INTO_TREEbase::Order::postOrder); p.isValid();
             p.advance())
            if (!p->hasChildren() && p->gHypoLinks.isEmpty())
                p.remove();
}

void MHT::verifyTTreeRoots()
{
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree)) {
        // A root with exactly one child has no alternative. It is committed (if it must be
        // verified) and removed, so its child becomes the root and the loop goes on. A root with
        // no children or several children stays. An ending root is committed but kept, and
        // removeUnusedTTrees then drops its tree because the root ends the track.
        while (T_HYPO* root = tree->getRoot()) {
            const int children = root->childCount();
            if (children != 1) {
                if (root->endsTrack && root->mustVerify)
                    root->verify();
                break;
            }
            if (root->endsTrack) {
                if (root->mustVerify)
                    root->verify();
                break;
            }
            if (root->mustVerify)
                root->verify();
            tree->hypoTree.removeRoot();
        }
    }
}

void MHT::removeUnusedTTrees()
{
    // A tree is kept only if its root exists, does not end the track, and the tree has some node
    // that still needs verifying or some leaf that does not end a track. For example, a tree of
    // placeholders that are already committed is dropped.
    for (PTR_INTO_iDLIST_OF<T_TREE> p(treeList); p.isValid(); p.advance()) {
        T_HYPO* root = p->getRoot();
        bool keep = false;
        if (root != nullptr && !root->endsTrack)
            for (PTR_INTO_iTREE_OF<T_HYPO> n(p->hypoTree, PTR_INTO_TREEbase::Order::preOrder); n.isValid();
                 n.advance())
                if (n->mustVerify || (!n->hasChildren() && !n->endsTrack)) {
                    keep = true;
                    break;
                }
        if (!keep) {
            // nextNewTree is cleared so that it cannot point at the removed tree.
            if (p.get() == nextNewTree)
                nextNewTree = nullptr;
            p.remove();
        }
    }
}

void MHT::removeUnusedReports()
{
    // A report that no track hypothesis links any more is removed.
    for (PTR_INTO_iDLIST_OF<REPORT_MHT> p(oldReportList); p.isValid(); p.advance())
        if (p->tHypoLinks.isEmpty())
            p.remove();
}

void MHT::removeUnusedGroups()
{
    for (PTR_INTO_iDLIST_OF<GROUP_MHT> p(groupList); p.isValid(); p.advance()) {
        // A group goes when it has no joint hypotheses or when its first one links no track
        // hypotheses.
        G_HYPO* first = p->getGHypos().first();
        if (first == nullptr || first->tHypoLinks.isEmpty())
            p.remove();
    }
}

void MHT::updateActiveTHypoList()
{
    // The leaves of every tree, in pre-order, become the hypotheses that the next scan grows.
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree))
        for (PTR_INTO_iTREE_OF<T_HYPO> p(tree->hypoTree, PTR_INTO_TREEbase::Order::preOrder); p.isValid(); p.advance())
            if (!p->hasChildren())
                activeTHypoList.append(p.get());
}

void MHT::clear()
{
    // Each pass asks every group to clear at that depth and then runs the same commit-and-remove
    // steps as a scan. Depths go from maxDepth down to 0.
    activeTHypoList.removeAll();
    for (int depth = maxDepth; depth >= 0; --depth) {
        for (GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g))
            g->clear(depth, scratch);
        verifyTTreeRoots();
        removeUnusedTTrees();
        removeUnusedReports();
        removeUnusedGroups();
    }
    verifyLastTTreeRoots();
}

void MHT::verifyLastTTreeRoots()
{
    // Every root along the single-child chain is committed and removed, including the last one,
    // which has no child or several. Afterwards every group and tree is deleted, and reports left
    // without links are removed.
    for (T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree))
        while (T_HYPO* root = tree->getRoot()) {
            if (root->mustVerify)
                root->verify();
            const bool last = root->childCount() != 1;
            tree->hypoTree.removeRoot();
            if (last)
                break;
        }
    groupList.removeAll();
    treeList.removeAll();
    removeUnusedReports();
}

void MHT::print(std::ostream& out) const
{
    out << "M:" << static_cast<const void*>(this);
}

void MHT::describe(std::ostream& out, int indent) const
{
    const std::string lead = indentOf(indent);
    const std::string inner = indentOf(indent + 2);
    out << lead << "MHT ";
    print(out);
    out << "\n" << inner << "lastTrackUsed = " << lastTrackUsed << ", time = " << time << "\n";
    out << inner << "maxDepth = " << maxDepth << ", logMinRatio = " << logMinRatio << ", maxGHypos = " << maxGHypos
        << "\n";
    out << inner << "active tHypo's:";
    int n = 0;
    activeTHypoList.forEach([&](T_HYPO* t) {
        // A line break comes before the 4th entry and then before every 4th after it (n = 3, 7,
        // 11…). The first line holds three entries, and each later line holds four.
        if (n == 3 || (n > 3 && (n - 3) % 4 == 0))
            out << "\n" << inner << "               ";
        out << " ";
        t->print(out);
        ++n;
    });
    out << "\n" << inner << "===== clusters\n";
    for (const GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g))
        g->describe(out, indent + 4);
    out << inner << "===== oldReports\n";
    for (const REPORT_MHT* r = oldReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r))
        r->describe(out, indent + 4);
    out << inner << "===== newReports\n";
    for (const REPORT_MHT* r = newReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r))
        r->describe(out, indent + 4);
    out << inner << "===== oldTrees\n";
    for (const T_TREE* tree = treeList.first(); tree != nullptr; tree = iDLIST_OF<T_TREE>::next(tree)) {
        // Trees from nextNewTree onward are the ones added this scan, so they are printed under a
        // second heading.
        if (tree == nextNewTree)
            out << inner << "===== newTrees\n";
        out << "\n";
        if (const T_HYPO* root = tree->getRoot())
            root->describeTree(out, indent + 4, 0);
    }
}

void MHT::printStats(std::ostream& out, int indent) const
{
    const std::string lead = indentOf(indent);
    const int trees = treeList.getLength();
    const int active = activeTHypoList.getLength();
    const int groups = groupList.getLength();
    int hypos = 0;
    int largest = 0;
    for (GROUP_MHT* g = groupList.first(); g != nullptr; g = iDLIST_OF<GROUP_MHT>::next(g)) {
        const int count = g->getGHypos().getLength();
        hypos += count;
        largest = std::max(largest, count);
    }
    out << lead << "track trees ---------------- " << trees << "\n";
    out << lead << "  track hypos:          " << active << "\n";
    // These are floating-point divisions, so with no trees or no groups they print inf or nan
    // instead of failing.
    out << lead << "  hypos per tree:       " << static_cast<double>(active) / trees << "\n";
    out << lead << "groups --------------------- " << groups << "\n";
    out << lead << "  group hypos:          " << hypos << "\n";
    out << lead << "  hypos per group:      " << static_cast<double>(hypos) / groups << "\n";
    out << lead << "  max hypos in a group: " << largest << "\n";
}

}
