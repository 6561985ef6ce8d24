#pragma once

#include "tracking/mht/DLISTbase.h"
#include "tracking/mht/ptrDLIST_NODE_OF.h"

namespace mht {

// A list of pointers to objects owned elsewhere: removing an entry never
// deletes the object.
template <class T>
class ptrDLIST_OF : public DLISTbase {
public:
    using Node = ptrDLIST_NODE_OF<T>;

    void append(T* object) { appendNode(std::make_unique<Node>(object)); }
    void prepend(T* object) { prependNode(std::make_unique<Node>(object)); }
    Node* first() const { return static_cast<Node*>(firstNode()); }
    static Node* next(const Node* node) { return static_cast<Node*>(nextNode(node)); }
    // Calls f with every pointed object, in order.
    template <class F>
    void forEach(F&& f) const
    {
        for (Node* node = first(); node != nullptr; node = next(node))
            f(node->get());
    }
};

}
