#pragma once

#include "tracking/mht/LINK_NODE.h"
#include "tracking/mht/iDLIST_OF.h"

namespace mht {

// The links of one object, newest first. Destroying it removes both halves of
// every link.
class LINKSbase {
public:
    LINKSbase() = default;
    LINKSbase(const LINKSbase&) = delete;
    LINKSbase& operator=(const LINKSbase&) = delete;
    virtual ~LINKSbase() = default;

    int count() const { return links.getLength(); }
    bool isEmpty() const { return links.isEmpty(); }
    void removeAll() { links.removeAll(); }
    iDLIST_OF<LINK_NODE>& getLinks() { return links; }
    const iDLIST_OF<LINK_NODE>& getLinks() const { return links; }

    // Links a and b both ways: a half naming b goes to the front of
    // `aLinks`, one naming a to the front of `bLinks`. Returns the second.
    static LINK_NODE* XMakeLinkBase(void* a, LINKSbase& aLinks, void* b, LINKSbase& bLinks);
    // Removes the first link naming `target` (both halves); false when none.
    bool removeLinkTo(const void* target);

private:
    iDLIST_OF<LINK_NODE> links;
};

}
