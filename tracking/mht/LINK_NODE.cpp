/*
 * On destruction a half deletes its partner after clearing the partner's fields, so the partner
 * does not delete this half in turn.
 */
#include "tracking/mht/LINK_NODE.h"

namespace mht {

LINK_NODE::~LINK_NODE()
{
    if (target != nullptr && partner != nullptr) {
        LINK_NODE* other = partner;
        other->target = nullptr;
        other->partner = nullptr;
        delete other;
    }
}

void LINK_NODE::pair(LINK_NODE& a, LINK_NODE& b)
{
    a.partner = &b;
    b.partner = &a;
}

}
