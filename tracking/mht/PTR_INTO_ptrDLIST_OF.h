#pragma once

#include "tracking/mht/PTR_INTO_DLISTbase.h"
#include "tracking/mht/ptrDLIST_OF.h"

namespace mht {

// Yields the pointed objects; remove() drops the entry, not the object.
template <class T>
class PTR_INTO_ptrDLIST_OF : public PTR_INTO_DLISTbase {
public:
    explicit PTR_INTO_ptrDLIST_OF(ptrDLIST_OF<T>& list) : PTR_INTO_DLISTbase(list) {}
    T* get() const { return static_cast<ptrDLIST_NODE_OF<T>*>(currentNode())->get(); }
    T* operator->() const { return get(); }
};

}
