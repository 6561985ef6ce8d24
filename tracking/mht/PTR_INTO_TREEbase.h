#pragma once

#include "tracking/mht/TREEbase.h"

namespace mht {

// A cursor walking a tree in pre-order (from the root) or post-order (from
// the first leaf). Removing the current node deletes it with its subtree;
// the walk then goes on where the removed node would have led: in post-order
// with the leftmost leaf of the next sibling or with the parent, in pre-order
// with the next sibling or further up.
class PTR_INTO_TREEbase {
public:
    enum class Order { preOrder, postOrder };

    PTR_INTO_TREEbase(TREEbase& tree, Order order);
    PTR_INTO_TREEbase(const PTR_INTO_TREEbase&) = delete;
    PTR_INTO_TREEbase& operator=(const PTR_INTO_TREEbase&) = delete;
    virtual ~PTR_INTO_TREEbase() { parkSurrogate(); }

    bool isValid() const { return current->isNode(); }
    void advance();
    void remove();

protected:
    TREEnode* currentNode() const { return current; }

private:
    void parkSurrogate();

    dummyTREEnode surrogate;
    TREEnode* current;
    Order order;
};

}
