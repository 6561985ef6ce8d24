#pragma once

#include "tracking/mht/TREEbase.h"

namespace mht {

// A tree of nodes of kind T (T derives from TREEnode).
template <class T>
class iTREE_OF : public TREEbase {
public:
    T* root() const { return static_cast<T*>(rootNode()); }
    T* setRoot(std::unique_ptr<T> node) { return static_cast<T*>(setRootNode(std::move(node))); }
};

}
