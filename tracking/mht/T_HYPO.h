#pragma once

#include <iosfwd>

#include "tracking/mht/LINKS_TO.h"
#include "tracking/mht/TREEnode.h"

namespace mht {

class T_TREE;
class REPORT_MHT;
class G_HYPO;

// One node of a track tree: one possible history step of one track. Its
// log-likelihood covers the whole history from the tree's first root.
// Destroying a node destroys its subtree and both halves of all its links.
class T_HYPO : public TREEnode {
public:
    T_HYPO() = default;
    ~T_HYPO() override = default;

    // Commits this node (calls the model); nothing for the base.
    virtual void verify() {}
    virtual void print(std::ostream& out) const;
    virtual void describe(std::ostream& out, int indent, int depth) const;
    void describeTree(std::ostream& out, int indent, int depth) const;

    T_HYPO* firstChildHypo() const { return static_cast<T_HYPO*>(firstChild()); }
    static T_HYPO* nextSibling(const T_HYPO* node) { return static_cast<T_HYPO*>(iDLIST_OF<TREEnode>::nextNode(node)); }
    T_HYPO* parentHypo() const { return getParent()->isNode() ? static_cast<T_HYPO*>(getParent()) : nullptr; }
    bool isRoot() const { return !getParent()->isNode(); }
    REPORT_MHT* getReport() const { return reportLink.first(); }
    int getTrackId() const;

    T_TREE* tTree = nullptr;
    int time = 0;
    LINKS_TO<REPORT_MHT> reportLink;
    LINKS_TO<G_HYPO> gHypoLinks;
    char flag = 0;
    bool endsTrack = false;
    bool mustVerify = false;
    double logLikelihood = 0.0;
};

}
