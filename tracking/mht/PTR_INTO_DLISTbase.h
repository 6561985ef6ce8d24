#pragma once

#include "tracking/mht/DLISTbase.h"

namespace mht {

// A cursor over a list that survives the removal of its node: the removed
// node's place is taken by an embedded stand-in, so the next advance goes on
// with the node that followed it.
class PTR_INTO_DLISTbase {
public:
    explicit PTR_INTO_DLISTbase(DLISTbase& list) : current(list.getHead().getNext()) {}
    PTR_INTO_DLISTbase(const PTR_INTO_DLISTbase&) = delete;
    PTR_INTO_DLISTbase& operator=(const PTR_INTO_DLISTbase&) = delete;
    virtual ~PTR_INTO_DLISTbase() { parkSurrogate(); }

    bool isValid() const { return current->isNode(); }
    void advance();
    // Deletes the current node; the cursor stays valid for advance().
    void remove();

protected:
    DLISTnode* currentNode() const { return current; }

private:
    void parkSurrogate();

    dummyDLISTnode surrogate;
    DLISTnode* current;
};

}
