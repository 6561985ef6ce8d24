/*
 * Tests the mht intrusive containers. Doubly linked lists hold DLISTnode subclasses owned through
 * unique_ptr, and cursors may remove the current node mid-walk. LINKS_TO joins two objects both
 * ways. TREEnode trees are walked in pre- and post-order. QUEUE_OF is a fixed-size ring, VECTOR_OF
 * takes any index range, and PQUEUE_OF is a heap that pops by priority(). Nodes and trees here
 * copy themselves through XmakeCopy, which the X-prefixed copy calls rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracking/mht/LINKS_TO.h"
#include "tracking/mht/PQUEUE_OF.h"
#include "tracking/mht/PTR_INTO_LINKS_TO.h"
#include "tracking/mht/PTR_INTO_iDLIST_OF.h"
#include "tracking/mht/PTR_INTO_iTREE_OF.h"
#include "tracking/mht/QUEUE_OF.h"
#include "tracking/mht/VECTOR_OF.h"
#include "tracking/mht/iDLIST_OF.h"
#include "tracking/mht/iTREE_OF.h"

using namespace mht;

namespace {

struct Item : DLISTnode {
    explicit Item(int value) : value(value) {}
    // Returns a new node with the same value; XappendCopy builds its copies this way.
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<Item>(value); }
    int value;
};

std::vector<int> values(const iDLIST_OF<Item>& list)
{
    std::vector<int> out;
    // next is static and takes the node, returning nullptr after the last one.
    for (Item* i = list.first(); i != nullptr; i = iDLIST_OF<Item>::next(i))
        out.push_back(i->value);
    return out;
}

void fill(iDLIST_OF<Item>& list, std::initializer_list<int> items)
{
    for (int v : items)
        list.append(std::make_unique<Item>(v));
}

// Two kinds of objects linked both ways.
struct Person;
// Each side keeps a LINKS_TO list of the other, so one link shows up in both lists.
struct Place {
    LINKS_TO<Person> people;
};
struct Person {
    LINKS_TO<Place> places;
};

struct Node : TREEnode {
    explicit Node(std::string name) : name(std::move(name)) {}
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<Node>(name); }
    // appendChild hands back a raw pointer to the child it now owns, cast back to Node so calls
    // can chain.
    Node* add(const std::string& child) { return static_cast<Node*>(appendChild(std::make_unique<Node>(child))); }
    std::string name;
};

// r has the children a, b, c; a has d and e; c has f.
struct Tree {
    Tree()
    {
        Node* r = tree.setRoot(std::make_unique<Node>("r"));
        Node* a = r->add("a");
        r->add("b");
        Node* c = r->add("c");
        a->add("d");
        a->add("e");
        c->add("f");
    }
    std::string walk(PTR_INTO_TREEbase::Order order)
    {
        std::string out;
        for (PTR_INTO_iTREE_OF<Node> p(tree, order); p.isValid(); p.advance())
            out += p->name;
        return out;
    }
    iTREE_OF<Node> tree;
};

TEST(DLISTbaseTest, SpliceKeepsOrderIntoEmptyAndNonEmptyListsAndEmptiesTheSource)
{
    iDLIST_OF<Item> target;
    iDLIST_OF<Item> source;
    fill(source, {1, 2, 3});
    // Xsplice moves the nodes themselves, so the source ends up empty.
    target.Xsplice(source);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), values(target));
    EXPECT_TRUE(source.isEmpty());

    fill(source, {4, 5});
    target.Xsplice(source);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), values(target));
    EXPECT_EQ(0, source.getLength());

    iDLIST_OF<Item> copy;
    copy.XappendCopy(target);
    EXPECT_EQ(values(target), values(copy));
    // The copy has equal values but distinct node objects.
    EXPECT_NE(target.first(), copy.first());
}

TEST(DLISTbaseTest, CursorRemovalDuringAWalkVisitsEveryRemainingNodeOnce)
{
    struct Case {
        std::vector<int> removed;
        std::vector<int> kept;
    };
    // Covers removing the first node, the last node, a middle run and every node.
    const Case cases[] = {{{1}, {2, 3, 4}}, {{4}, {1, 2, 3}}, {{2, 3}, {1, 4}}, {{1, 2, 3, 4}, {}}};
    for (const Case& c : cases) {
        iDLIST_OF<Item> list;
        fill(list, {1, 2, 3, 4});
        std::vector<int> visited;
        for (PTR_INTO_iDLIST_OF<Item> p(list); p.isValid(); p.advance()) {
            visited.push_back(p->value);
            if (std::find(c.removed.begin(), c.removed.end(), p->value) != c.removed.end())
                p.remove();
        }
        // All four nodes are visited even when the current one is removed: advance goes on to the
        // node after it.
        EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), visited);
        EXPECT_EQ(c.kept, values(list));
    }
}

TEST(DLISTbaseTest, ReleasedNodeHasOneOwnerAndDestroyingANodeUnlinksIt)
{
    iDLIST_OF<Item> list;
    fill(list, {1, 2, 3});
    // release hands ownership of the second node to the caller and unlinks it.
    std::unique_ptr<Item> two = list.release(iDLIST_OF<Item>::next(list.first()));
    EXPECT_EQ((std::vector<int>{1, 3}), values(list));
    EXPECT_FALSE(two->isLinked());
    list.insertAfter(list.first(), std::move(two));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), values(list));
    // Deleting a linked node through a raw pointer unlinks it from its list.
    delete list.last();
    EXPECT_EQ((std::vector<int>{1, 2}), values(list));
}

TEST(DLISTbaseTest, DeletingEitherEndOfALinkRemovesBothHalves)
{
    Place shop;
    Place street;
    auto ann = std::make_unique<Person>();
    auto bob = std::make_unique<Person>();
    // makeLink takes each owner with its list; the link then appears in both lists.
    makeLink(&shop, shop.people, ann.get(), ann->places);
    makeLink(&shop, shop.people, bob.get(), bob->places);
    makeLink(&street, street.people, ann.get(), ann->places);
    // Newest link first.
    EXPECT_EQ(bob.get(), shop.people.first());
    EXPECT_EQ(&street, ann->places.first());

    // Destroying ann removes her half of every link and the partner halves in shop and street.
    ann.reset();
    EXPECT_EQ(1, shop.people.count());
    EXPECT_EQ(bob.get(), shop.people.first());
    EXPECT_TRUE(street.people.isEmpty());

    // Returns true because a link existed; both halves go.
    EXPECT_TRUE(bob->places.removeLinkTo(&shop));
    EXPECT_TRUE(shop.people.isEmpty());
    EXPECT_TRUE(bob->places.isEmpty());

    // Removal through a link cursor drops the partner too.
    auto cy = std::make_unique<Person>();
    makeLink(&shop, shop.people, cy.get(), cy->places);
    makeLink(&street, street.people, cy.get(), cy->places);
    for (PTR_INTO_LINKS_TO<Place> p(cy->places); p.isValid(); p.advance())
        if (p.get() == &shop)
            p.remove();
    EXPECT_TRUE(shop.people.isEmpty());
    EXPECT_EQ(&street, cy->places.first());
}

TEST(DLISTbaseTest, TreeWalksInPreAndPostOrder)
{
    Tree t;
    // Pre-order visits a parent before its children, post-order after them; both go left to right.
    EXPECT_EQ("radebcf", t.walk(PTR_INTO_TREEbase::Order::preOrder));
    EXPECT_EQ("deabfcr", t.walk(PTR_INTO_TREEbase::Order::postOrder));
}

TEST(DLISTbaseTest, RemovingLeavesDuringAPostOrderWalkVisitsEveryNodeAndParentsAfterTheirLastChild)
{
    // Removing every leaf as it is met deletes the whole tree bottom-up.
    Tree t;
    std::string visited;
    // In post-order a node's children are gone by the time it is visited, so each node is a leaf
    // then. Every node is removed, root last, which leaves no root.
    for (PTR_INTO_iTREE_OF<Node> p(t.tree, PTR_INTO_TREEbase::Order::postOrder); p.isValid(); p.advance()) {
        visited += p->name;
        if (!p->hasChildren())
            p.remove();
    }
    EXPECT_EQ("deabfcr", visited);
    EXPECT_EQ(nullptr, t.tree.root());

    // Removing a subtree root in pre-order continues with its next sibling.
    Tree u;
    visited.clear();
    for (PTR_INTO_iTREE_OF<Node> p(u.tree, PTR_INTO_TREEbase::Order::preOrder); p.isValid(); p.advance()) {
        visited += p->name;
        // Removing a takes d and e with it, and removing c takes f, so the walk goes on with each
        // one's next sibling.
        if (p->name == "a" || p->name == "c")
            p.remove();
    }
    EXPECT_EQ("rabc", visited);
    EXPECT_EQ("rb", u.walk(PTR_INTO_TREEbase::Order::preOrder));
}

TEST(DLISTbaseTest, RemoveRootLiftsItsChildrenInOrder)
{
    Tree t;
    // removeRoot deletes r and puts a, b and c directly under the tree's holder, which is not a
    // node.
    t.tree.removeRoot();
    std::string top;
    for (TREEnode* n = t.tree.getHolder().firstChild(); n != nullptr; n = iDLIST_OF<TREEnode>::next(n)) {
        top += static_cast<Node*>(n)->name;
        EXPECT_FALSE(n->getParent()->isNode());
    }
    EXPECT_EQ("abc", top);

    iTREE_OF<Node> copy;
    Node* root = copy.setRoot(std::make_unique<Node>("x"));
    Tree source;
    // XrcrsvCopy copies the source root's children, not the root itself, under x: "xadebcf" has no
    // r.
    TREEnode::XrcrsvCopy(*root, *source.tree.root());
    std::string walked;
    for (PTR_INTO_iTREE_OF<Node> p(copy, PTR_INTO_TREEbase::Order::preOrder); p.isValid(); p.advance())
        walked += p->name;
    EXPECT_EQ("xadebcf", walked);
}

TEST(DLISTbaseTest, QueueRefusesAPushBeyondCapacityMinusOne)
{
    // Capacity 4 holds three values, and refusedCount counts pushes turned away.
    QUEUE_OF<int> queue(4);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(queue.push(1));
    EXPECT_TRUE(queue.push(2));
    EXPECT_TRUE(queue.push(3));
    EXPECT_FALSE(queue.push(4));
    EXPECT_EQ(1, queue.refusedCount());
    EXPECT_EQ(1, queue.pop());
    EXPECT_TRUE(queue.push(5)); // wraps around
    EXPECT_EQ(2, queue.pop());
    EXPECT_EQ(3, queue.pop());
    EXPECT_EQ(5, queue.pop());
    EXPECT_TRUE(queue.isEmpty());
}

TEST(DLISTbaseTest, VectorAddressesANegativeFirstIndexAndReusesStorageThatFits)
{
    // The range -3 to 5 is inclusive, so 9 elements.
    VECTOR_OF<int> v(-3, 5);
    EXPECT_EQ(9, v.size());
    for (int i = -3; i <= 5; ++i)
        v[i] = i * 10;
    EXPECT_EQ(-30, v[-3]);
    EXPECT_EQ(50, v[5]);
    const int* storage = v.data();
    // Five elements fit the old storage, so it is kept and indices are moved, not values: v[0] now
    // reads the old v[-3].
    v.setRange(0, 4);
    EXPECT_EQ(storage, v.data());
    EXPECT_EQ(-30, v[0]); // contents kept: the old first element
    // 21 elements do not fit in 9, so new storage is taken; the capacity then reads 22.
    v.setRange(0, 20);
    EXPECT_NE(storage, v.data());
    EXPECT_EQ(22, v.getCapacity());
}

TEST(DLISTbaseTest, HeapPopsHighestFirst)
{
    struct Value {
        double p = 0;
        double priority() const { return p; }
    };
    PQUEUE_OF<Value> heap;
    // Five values are put after reset(3); pop returns the highest priority() first, down to -1.0.
    heap.reset(3);
    for (double p : {0.5, 3.0, -1.0, 2.0, 3.5})
        heap.put(Value{p});
    std::vector<double> popped;
    while (!heap.isEmpty())
        popped.push_back(heap.pop().p);
    EXPECT_EQ((std::vector<double>{3.5, 3.0, 2.0, 0.5, -1.0}), popped);
}

}
