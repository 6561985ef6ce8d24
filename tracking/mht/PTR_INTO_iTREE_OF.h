/*
 * Typed tree cursor for trees whose nodes are T objects; get() is meaningful only while isValid()
 * holds.
 */
#pragma once

#include "tracking/mht/PTR_INTO_TREEbase.h"
#include "tracking/mht/iTREE_OF.h"

namespace mht {

template <class T>
class PTR_INTO_iTREE_OF : public PTR_INTO_TREEbase {
public:
    PTR_INTO_iTREE_OF(iTREE_OF<T>& tree, Order order) : PTR_INTO_TREEbase(tree, order) {}
    T* get() const { return static_cast<T*>(currentNode()); }
    T* operator->() const { return get(); }
};

}
