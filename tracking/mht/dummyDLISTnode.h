#pragma once

#include "tracking/mht/DLISTnode.h"

namespace mht {

// The head of a list and the stand-in of a cursor whose node was removed:
// never a real node, so walks stop at it.
class dummyDLISTnode : public DLISTnode {
public:
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<dummyDLISTnode>(); }
    bool isNode() const override { return false; }
};

}
