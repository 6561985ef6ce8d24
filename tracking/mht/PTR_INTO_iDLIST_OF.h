/*
 * Typed cursor over an intrusive list whose nodes are the T objects themselves, so get() casts the
 * current node to T.
 */
#pragma once

#include "tracking/mht/PTR_INTO_DLISTbase.h"
#include "tracking/mht/iDLIST_OF.h"

namespace mht {

template <class T>
class PTR_INTO_iDLIST_OF : public PTR_INTO_DLISTbase {
public:
    explicit PTR_INTO_iDLIST_OF(iDLIST_OF<T>& list) : PTR_INTO_DLISTbase(list) {}
    T* get() const { return static_cast<T*>(currentNode()); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
};

}
