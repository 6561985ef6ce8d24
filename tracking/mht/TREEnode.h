#pragma once

#include <memory>

#include "tracking/mht/DLISTnode.h"
#include "tracking/mht/iDLIST_OF.h"

namespace mht {

// A node of a tree: linked among its siblings, with a parent and an owned
// list of children. Destroying a node destroys its whole subtree.
class TREEnode : public DLISTnode {
public:
    TREEnode() = default;
    TREEnode(const TREEnode& other) : DLISTnode(other) {}
    TREEnode& operator=(const TREEnode&) = delete;
    ~TREEnode() override = default;

    TREEnode* getParent() const { return parent; }
    iDLIST_OF<TREEnode>& getChildren() { return children; }
    const iDLIST_OF<TREEnode>& getChildren() const { return children; }
    TREEnode* firstChild() const { return children.first(); }
    bool hasChildren() const { return !children.isEmpty(); }
    int childCount() const { return children.getLength(); }

    // Inserts the child first / last among the children.
    TREEnode* prependChild(std::unique_ptr<TREEnode> child);
    TREEnode* appendChild(std::unique_ptr<TREEnode> child);

    // The leftmost leaf below this node (the node itself when it has no children).
    TREEnode* XgetFirstLeaf();
    // Pre- and post-order successors; a node whose isNode() is false ends the walk.
    TREEnode* XgetPreOrderNext();
    TREEnode* XgetPostOrderNext();
    // Appends copies of the children of `source` (recursively) below `destination`.
    static void XrcrsvCopy(TREEnode& destination, const TREEnode& source);

private:
    friend class TREEbase;
    friend class PTR_INTO_TREEbase;

    TREEnode* parent = this;
    iDLIST_OF<TREEnode> children;
};

}
