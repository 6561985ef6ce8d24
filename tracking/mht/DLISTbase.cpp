/*
 * Owning operations of the circular list: nodes come in as unique pointers and leave either back
 * to a caller or by deletion, whose node destructor unlinks them.
 */
#include "tracking/mht/DLISTbase.h"

namespace mht {

DLISTnode* DLISTbase::appendNode(std::unique_ptr<DLISTnode> node)
{
    // The head's prev is the last node, or the head itself when the list is empty, so appending to
    // an empty list also works.
    return insertNodeAfter(head.getPrev(), std::move(node));
}

DLISTnode* DLISTbase::prependNode(std::unique_ptr<DLISTnode> node)
{
    return insertNodeAfter(&head, std::move(node));
}

DLISTnode* DLISTbase::insertNodeAfter(DLISTnode* position, std::unique_ptr<DLISTnode> node)
{
    DLISTnode* raw = node.release();
    raw->unlink();
    raw->linkAfter(position);
    return raw;
}

std::unique_ptr<DLISTnode> DLISTbase::releaseNode(DLISTnode* node)
{
    node->unlink();
    return std::unique_ptr<DLISTnode>(node);
}

void DLISTbase::XappendCopy(const DLISTbase& other)
{
    for (const DLISTnode* node = other.firstNode(); node != nullptr; node = nextNode(node))
        appendNode(node->XmakeCopy());
}

void DLISTbase::Xsplice(DLISTbase& other)
{
    while (DLISTnode* node = other.firstNode()) {
        node->unlink();
        node->linkAfter(head.getPrev());
    }
}

int DLISTbase::getLength() const
{
    int length = 0;
    for (const DLISTnode* node = firstNode(); node != nullptr; node = nextNode(node))
        ++length;
    return length;
}

void DLISTbase::removeAll()
{
    // No advance is needed: deleting a node unlinks it, so the next node becomes first.
    while (DLISTnode* node = firstNode())
        delete node;
}

}
