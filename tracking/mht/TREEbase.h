#pragma once

#include <memory>

#include "tracking/mht/dummyTREEnode.h"

namespace mht {

// A tree: its top-level nodes (normally one root) are the children of an
// embedded holder. The tree owns every node.
class TREEbase {
public:
    TREEbase() = default;
    TREEbase(const TREEbase&) = delete;
    TREEbase& operator=(const TREEbase&) = delete;
    virtual ~TREEbase() = default;

    TREEnode* rootNode() const { return holder.firstChild(); }
    TREEnode* setRootNode(std::unique_ptr<TREEnode> root) { return holder.appendChild(std::move(root)); }
    // The root's children move to the top level, in order; the root is deleted.
    void removeRoot();
    TREEnode& getHolder() { return holder; }

private:
    dummyTREEnode holder;
};

}
