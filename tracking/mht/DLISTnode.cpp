/*
 * Links and unlinks intrusive nodes; an unlinked node points to itself, which isLinked tests.
 */
#include "tracking/mht/DLISTnode.h"

#include <stdexcept>

namespace mht {

std::unique_ptr<DLISTnode> DLISTnode::XmakeCopy() const
{
    throw std::logic_error("this kind of list node cannot be copied");
}

void DLISTnode::linkAfter(DLISTnode* position)
{
    prev = position;
    next = position->next;
    // The old successor's prev is set before position->next is overwritten.
    position->next->prev = this;
    position->next = this;
}

void DLISTnode::unlink()
{
    prev->next = next;
    next->prev = prev;
    prev = this;
    next = this;
}

}
