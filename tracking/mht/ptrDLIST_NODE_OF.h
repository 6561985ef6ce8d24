#pragma once

#include "tracking/mht/DLISTnode.h"

namespace mht {

// A list node that points at an object it does not own.
template <class T>
class ptrDLIST_NODE_OF : public DLISTnode {
public:
    explicit ptrDLIST_NODE_OF(T* object) : pointer(object) {}
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<ptrDLIST_NODE_OF>(pointer); }
    T* get() const { return pointer; }

private:
    T* pointer;
};

}
