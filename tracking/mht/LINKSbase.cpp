/*
 * Creates two-way links by pairing two halves, one in each side's list, and removes a link by
 * target; the halves' destructors then take out both sides.
 */
#include "tracking/mht/LINKSbase.h"

namespace mht {

LINK_NODE* LINKSbase::XMakeLinkBase(void* a, LINKSbase& aLinks, void* b, LINKSbase& bLinks)
{
    LINK_NODE* toB = aLinks.links.prepend(std::make_unique<LINK_NODE>(b));
    LINK_NODE* toA = bLinks.links.prepend(std::make_unique<LINK_NODE>(a));
    LINK_NODE::pair(*toB, *toA);
    return toA;
}

bool LINKSbase::removeLinkTo(const void* target)
{
    for (LINK_NODE* link = links.first(); link != nullptr; link = iDLIST_OF<LINK_NODE>::next(link))
        if (link->getTarget() == target) {
            // Returning at once avoids advancing from a freed node.
            links.erase(link);
            return true;
        }
    return false;
}

}
