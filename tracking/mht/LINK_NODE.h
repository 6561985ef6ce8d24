#pragma once

#include "tracking/mht/DLISTnode.h"

namespace mht {

// One half of a two-way link between two objects. Each half lives in the
// link list of one side and names the object on the other side. Destroying
// either half destroys its partner too, so a link never outlives one end.
class LINK_NODE : public DLISTnode {
public:
    LINK_NODE() = default;
    explicit LINK_NODE(void* target) : target(target) {}
    ~LINK_NODE() override;

    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<LINK_NODE>(); }
    void* getTarget() const { return target; }
    LINK_NODE* getPartner() const { return partner; }
    static void pair(LINK_NODE& a, LINK_NODE& b);

private:
    void* target = nullptr;
    LINK_NODE* partner = nullptr;
};

}
