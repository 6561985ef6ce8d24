#include "tracking/mht/PTR_INTO_DLISTbase.h"

namespace mht {

void PTR_INTO_DLISTbase::parkSurrogate()
{
    // The stand-in only borrowed its neighbours; it is never in the list.
    surrogate.prev = &surrogate;
    surrogate.next = &surrogate;
}

void PTR_INTO_DLISTbase::advance()
{
    DLISTnode* following = current->next;
    if (current == &surrogate)
        parkSurrogate();
    current = following;
}

void PTR_INTO_DLISTbase::remove()
{
    DLISTnode* victim = current;
    surrogate.prev = victim->prev;
    surrogate.next = victim->next;
    current = &surrogate;
    delete victim;
}

}
