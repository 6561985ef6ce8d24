/*
 * Builds a track tree: the root is pointed at its tree before the tree takes ownership of it.
 */
#include "tracking/mht/T_TREE.h"

#include "tracking/mht/T_HYPO.h"

namespace mht {

T_TREE::T_TREE(std::unique_ptr<T_HYPO> root, int trackId, int groupId) : trackId(trackId), groupId(groupId)
{
    root->tTree = this;
    hypoTree.setRoot(std::move(root));
}

T_TREE::~T_TREE() = default;

}
