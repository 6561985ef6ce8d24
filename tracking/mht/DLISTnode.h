#pragma once

#include <memory>

namespace mht {

// Base of every node of the tracker's intrusive lists: the node is the object
// itself, linked to its neighbours. A node belongs to at most one list, which
// owns it; destroying a node unlinks it from that list. A copy is unlinked.
class DLISTnode {
public:
    DLISTnode() = default;
    DLISTnode(const DLISTnode&) : DLISTnode() {}
    DLISTnode& operator=(const DLISTnode&) { return *this; }
    virtual ~DLISTnode() { unlink(); }

    // A new node of the same kind with the same contents, unlinked. Kinds that
    // are never copied keep this default, which throws std::logic_error.
    virtual std::unique_ptr<DLISTnode> XmakeCopy() const;
    // False only for list heads and cursor stand-ins.
    virtual bool isNode() const { return true; }

    DLISTnode* getPrev() const { return prev; }
    DLISTnode* getNext() const { return next; }
    bool isLinked() const { return next != this; }

    // Links this (unlinked) node right after `position`.
    void linkAfter(DLISTnode* position);
    // Takes the node out of its list; it then points to itself.
    void unlink();

private:
    friend class PTR_INTO_DLISTbase;
    friend class PTR_INTO_TREEbase;

    DLISTnode* prev = this;
    DLISTnode* next = this;
};

}
