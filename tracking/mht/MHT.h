#pragma once

#include <climits>
#include <deque>
#include <iosfwd>
#include <list>

#include "tracking/mht/CORNERLIST.h"
#include "tracking/mht/GROUP_MHT.h"
#include "tracking/mht/GROUP_SCRATCH.h"
#include "tracking/mht/REPORT_MHT.h"
#include "tracking/mht/T_HYPO.h"
#include "tracking/mht/T_TREE.h"
#include "tracking/mht/iDLIST_OF.h"
#include "tracking/mht/ptrDLIST_OF.h"

namespace mht {

// The multiple-hypothesis tracking engine. Each scan it turns the oldest
// queued frame into reports, grows every active track hypothesis, groups the
// trees that compete for reports, keeps each group's best joint hypotheses,
// prunes N scans back and commits what can no longer change (the model
// operations of the subclass are called then). Single-threaded; the engine
// owns its trees, groups, reports and working storage.
class MHT {
public:
    MHT(int maxDepth, double minGHypoRatio, int maxGHypos);
    MHT(const MHT&) = delete;
    MHT& operator=(const MHT&) = delete;
    virtual ~MHT();

    void clearQueue() { scanQueue.clear(); }
    void addReports(const CORNERLIST& frame) { scanQueue.push_back(frame); }
    // One scan of the oldest queued frame: 0 when nothing was queued or no
    // tree exists after measuring, else 1. The time advances in every call.
    int scan();
    // Takes and commits every pending decision (end of tracking).
    void clear();

    virtual void measureAndValidate(const std::list<CORNER>& corners) {}
    virtual void print(std::ostream& out) const;
    virtual void describe(std::ostream& out, int indent) const;
    virtual void printStats(std::ostream& out, int indent) const;

    int getCurrentTime() const { return time; }
    int getLastTrackUsed() const { return lastTrackUsed; }
    int getMaxDepth() const { return maxDepth; }
    double getLogMinRatio() const { return logMinRatio; }
    int getMaxGHypos() const { return maxGHypos; }
    iDLIST_OF<T_TREE>& getTrees() { return treeList; }
    iDLIST_OF<GROUP_MHT>& getGroups() { return groupList; }
    iDLIST_OF<REPORT_MHT>& getOldReports() { return oldReportList; }
    iDLIST_OF<REPORT_MHT>& getNewReports() { return newReportList; }
    ptrDLIST_OF<T_HYPO>& getActiveTHypos() { return activeTHypoList; }
    std::size_t queuedFrames() const { return scanQueue.size(); }

protected:
    // Appends a tree for a new report (its id is the next track id).
    T_TREE* addTree(std::unique_ptr<T_HYPO> root);

    int lastTrackUsed = 0;
    int time = 0;
    int maxDepth;
    double logMinRatio;
    int maxGHypos;
    iDLIST_OF<T_TREE> treeList;
    T_TREE* nextNewTree = nullptr;
    iDLIST_OF<GROUP_MHT> groupList;
    iDLIST_OF<REPORT_MHT> oldReportList;
    iDLIST_OF<REPORT_MHT> newReportList;
    ptrDLIST_OF<T_HYPO> activeTHypoList;
    std::deque<CORNERLIST> scanQueue;
    GROUP_SCRATCH scratch;

private:
    void importNewReports();
    void makeNewGroups();
    void findGroupLabels();
    void splitGroups();
    void mergeGroups();
    void pruneAndHypothesize();
    void removeUnusedTHypos();
    void verifyTTreeRoots();
    void removeUnusedTTrees();
    void removeUnusedReports();
    void removeUnusedGroups();
    void updateActiveTHypoList();
    void verifyLastTTreeRoots();
};

}
