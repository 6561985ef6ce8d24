/*
 * Removing a tree's root while keeping its descendants as top-level nodes.
 */
#include "tracking/mht/TREEbase.h"

namespace mht {

void TREEbase::removeRoot()
{
    TREEnode* root = holder.firstChild();
    if (root == nullptr)
        return;
    // Children are released first so deleting the root spares them.
    while (TREEnode* child = root->children.first()) {
        std::unique_ptr<TREEnode> moved = root->children.release(child);
        holder.appendChild(std::move(moved));
    }
    holder.children.erase(root);
}

}
