/*
 * Child insertion, traversal successors and recursive copying for tree nodes.
 */
#include "tracking/mht/TREEnode.h"

namespace mht {

TREEnode* TREEnode::prependChild(std::unique_ptr<TREEnode> child)
{
    // The parent link is set so that walks can climb back up from the child.
    child->parent = this;
    return children.prepend(std::move(child));
}

TREEnode* TREEnode::appendChild(std::unique_ptr<TREEnode> child)
{
    child->parent = this;
    return children.append(std::move(child));
}

TREEnode* TREEnode::XgetFirstLeaf()
{
    TREEnode* node = this;
    while (TREEnode* child = node->children.first())
        node = child;
    return node;
}

TREEnode* TREEnode::XgetPreOrderNext()
{
    if (TREEnode* child = children.first())
        return child;
    TREEnode* node = this;
    // A node without children climbs until some ancestor has a following sibling; reaching a
    // parent that is not a node ends the walk.
    for (;;) {
        if (node->getNext()->isNode())
            return static_cast<TREEnode*>(node->getNext());
        node = node->parent;
        if (!node->isNode())
            return node;
    }
}

TREEnode* TREEnode::XgetPostOrderNext()
{
    // After the last sibling the parent comes next, since all of its children are done.
    if (getNext()->isNode())
        return static_cast<TREEnode*>(getNext())->XgetFirstLeaf();
    return parent;
}

void TREEnode::XrcrsvCopy(TREEnode& destination, const TREEnode& source)
{
    for (TREEnode* child = source.children.first(); child != nullptr; child = iDLIST_OF<TREEnode>::next(child)) {
        // XmakeCopy returns a DLISTnode, cast back to TREEnode because tree children are
        // TREEnodes; each copy is attached before its own children are copied below it.
        std::unique_ptr<DLISTnode> copy = child->XmakeCopy();
        auto* typed = static_cast<TREEnode*>(copy.release());
        destination.appendChild(std::unique_ptr<TREEnode>(typed));
        XrcrsvCopy(*typed, *child);
    }
}

}
