#pragma once

#include "tracking/mht/TREEnode.h"

namespace mht {

// The invisible holder of a tree's top level, and a cursor's stand-in.
class dummyTREEnode : public TREEnode {
public:
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<dummyTREEnode>(); }
    bool isNode() const override { return false; }
};

}
