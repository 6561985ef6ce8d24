#pragma once

#include "tracking/mht/LINKS_TO.h"
#include "tracking/mht/PTR_INTO_DLISTbase.h"

namespace mht {

// A cursor over an object's links that yields the linked objects; remove()
// drops the link on both sides.
template <class T>
class PTR_INTO_LINKS_TO : public PTR_INTO_DLISTbase {
public:
    explicit PTR_INTO_LINKS_TO(LINKS_TO<T>& links) : PTR_INTO_DLISTbase(links.getLinks()) {}
    T* get() const { return static_cast<T*>(static_cast<LINK_NODE*>(currentNode())->getTarget()); }
    T* operator->() const { return get(); }
};

}
