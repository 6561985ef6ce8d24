#pragma once

#include "tracking/mht/DLISTnode.h"
#include "tracking/mht/iTREE_OF.h"

namespace mht {

class T_HYPO;

// The tree of track hypotheses that one report started; it owns its nodes.
class T_TREE : public DLISTnode {
public:
    T_TREE(std::unique_ptr<T_HYPO> root, int trackId, int groupId);
    ~T_TREE() override;

    T_HYPO* getRoot() const { return hypoTree.root(); }
    iTREE_OF<T_HYPO>& getTree() { return hypoTree; }

    iTREE_OF<T_HYPO> hypoTree;
    int trackId;
    int groupId;
};

}
