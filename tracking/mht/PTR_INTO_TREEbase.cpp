/*
 * Tree cursor mechanics: a removed node is replaced by the embedded surrogate, which carries its
 * links so the walk can continue.
 */
#include "tracking/mht/PTR_INTO_TREEbase.h"

namespace mht {

PTR_INTO_TREEbase::PTR_INTO_TREEbase(TREEbase& tree, Order order) : order(order)
{
    TREEnode& holder = tree.getHolder();
    if (!holder.hasChildren())
        current = &holder;
    else
        current = order == Order::preOrder ? holder.firstChild() : holder.XgetFirstLeaf();
}

void PTR_INTO_TREEbase::parkSurrogate()
{
    surrogate.prev = &surrogate;
    surrogate.next = &surrogate;
    surrogate.parent = &surrogate;
}

void PTR_INTO_TREEbase::advance()
{
    // The successor is found before parking, because parking wipes the surrogate's links that lead
    // onward.
    TREEnode* following = order == Order::preOrder ? current->XgetPreOrderNext() : current->XgetPostOrderNext();
    if (current == &surrogate)
        parkSurrogate();
    current = following;
}

void PTR_INTO_TREEbase::remove()
{
    TREEnode* victim = current;
    // With the victim's sibling and parent links, the surrogate yields the victim's successor: its
    // next sibling's first leaf or its parent in post-order, its next sibling or higher in
    // pre-order.
    surrogate.prev = victim->prev;
    surrogate.next = victim->next;
    surrogate.parent = victim->parent;
    current = &surrogate;
    delete victim;
}

}
