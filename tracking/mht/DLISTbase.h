#pragma once

#include <memory>

#include "tracking/mht/dummyDLISTnode.h"

namespace mht {

// A circular doubly linked list through an embedded head; it owns its nodes
// and deletes them when it goes. Nodes are added as unique pointers and can
// be taken back out the same way, so every node has exactly one owner.
class DLISTbase {
public:
    DLISTbase() = default;
    DLISTbase(const DLISTbase&) = delete;
    DLISTbase& operator=(const DLISTbase&) = delete;
    virtual ~DLISTbase() { removeAll(); }

    bool isEmpty() const { return !head.getNext()->isNode(); }
    // First and last node, or null when empty.
    DLISTnode* firstNode() const { return head.getNext()->isNode() ? head.getNext() : nullptr; }
    DLISTnode* lastNode() const { return head.getPrev()->isNode() ? head.getPrev() : nullptr; }
    // The node after `node` in this list, or null at the end.
    static DLISTnode* nextNode(const DLISTnode* node) { return node->getNext()->isNode() ? node->getNext() : nullptr; }

    DLISTnode* appendNode(std::unique_ptr<DLISTnode> node);
    DLISTnode* prependNode(std::unique_ptr<DLISTnode> node);
    // `position` must be a node of this list (or its head).
    DLISTnode* insertNodeAfter(DLISTnode* position, std::unique_ptr<DLISTnode> node);
    // Takes a node of this list out and hands it back to the caller.
    std::unique_ptr<DLISTnode> releaseNode(DLISTnode* node);

    // Appends a copy of every node of `other`, in order.
    void XappendCopy(const DLISTbase& other);
    // Moves every node of `other`, in order, to the end of this list.
    void Xsplice(DLISTbase& other);
    int getLength() const;
    void removeAll();

    DLISTnode& getHead() { return head; }

private:
    dummyDLISTnode head;
};

}
