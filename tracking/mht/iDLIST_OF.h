#pragma once

#include <memory>

#include "tracking/mht/DLISTbase.h"

namespace mht {

// A list that owns nodes of kind T (T derives from DLISTnode).
template <class T>
class iDLIST_OF : public DLISTbase {
public:
    T* first() const { return static_cast<T*>(firstNode()); }
    T* last() const { return static_cast<T*>(lastNode()); }
    static T* next(const T* node) { return static_cast<T*>(nextNode(node)); }

    T* append(std::unique_ptr<T> node) { return static_cast<T*>(appendNode(std::move(node))); }
    T* prepend(std::unique_ptr<T> node) { return static_cast<T*>(prependNode(std::move(node))); }
    T* insertAfter(T* position, std::unique_ptr<T> node)
    {
        return static_cast<T*>(insertNodeAfter(position, std::move(node)));
    }
    std::unique_ptr<T> release(T* node)
    {
        node->unlink();
        return std::unique_ptr<T>(node);
    }
    // Deletes one node of this list.
    void erase(T* node) { release(node).reset(); }
};

}
