#pragma once

#include "tracking/mht/LINKSbase.h"

namespace mht {

// The links of one object to objects of kind T.
template <class T>
class LINKS_TO : public LINKSbase {
public:
    // The target of the first (newest) link, or null.
    T* first() const
    {
        const LINK_NODE* link = getLinks().first();
        return link != nullptr ? static_cast<T*>(link->getTarget()) : nullptr;
    }
    // Calls f with every target, newest first.
    template <class F>
    void forEach(F&& f) const
    {
        for (LINK_NODE* link = getLinks().first(); link != nullptr; link = iDLIST_OF<LINK_NODE>::next(link))
            f(static_cast<T*>(link->getTarget()));
    }
};

// Links a (whose links name Bs) with b (whose links name As).
template <class A, class B>
void makeLink(A* a, LINKS_TO<B>& aLinks, B* b, LINKS_TO<A>& bLinks)
{
    LINKSbase::XMakeLinkBase(a, aLinks, b, bLinks);
}

}
