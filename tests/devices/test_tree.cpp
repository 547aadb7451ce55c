/*
 * Checks KOVA::tree, a forest addressed by node ids. append_root, append_child and insert_after
 * place nodes; navigation calls follow sibling, child and parent links; and iteration visits
 * values in pre-order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/Tree.h"

using KOVA::tree;

namespace {

// A range-for over the tree yields the stored values in pre-order.
std::vector<std::string> PreOrder(const tree<std::string>& t) {
    std::vector<std::string> names;
    for (const auto& name : t) names.push_back(name);
    return names;
}

// a            e
//   b
//     c
//   d
tree<std::string> Sample() {
    tree<std::string> t;
    const auto a = t.append_root("a");
    const auto b = t.append_child(a, "b");
    t.append_child(b, "c");
    t.append_child(a, "d");
    t.append_root("e");
    return t;
}

}  // namespace

// After c, which has no next sibling, the walk climbs to b and goes on to d; after d it climbs to
// a and goes on to root e. An empty tree yields nothing.
TEST(TreeTest, PreOrderClimbsToTheNearestAncestorWithANextSibling) {
    EXPECT_EQ(PreOrder(Sample()), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(PreOrder(tree<std::string>()), std::vector<std::string>{});
}

TEST(TreeTest, LinksAndDepthsFollowTheInsertions) {
    tree<std::string> t = Sample();
    const auto a = t.first_root();
    const auto b = t.first_child(a);
    const auto d = t.last_child(a);
    EXPECT_EQ(t[b], "b");
    EXPECT_EQ(t[d], "d");
    EXPECT_EQ(t.next_sibling(b), d);
    EXPECT_EQ(t.prev_sibling(d), b);
    EXPECT_EQ(t.parent(t.first_child(b)), b);
    EXPECT_EQ(t.depth(t.first_child(b)), 2u);
    EXPECT_EQ(t[t.last_root()], "e");
    EXPECT_EQ(t.prev_sibling(t.last_root()), a);
    // A root has no parent and reports npos.
    EXPECT_EQ(t.parent(a), tree<std::string>::npos);
}

TEST(TreeTest, InsertAfterPlacesANodeBetweenSiblingsAndAtTheEnd) {
    tree<std::string> t = Sample();
    const auto a = t.first_root();
    const auto b = t.first_child(a);
    // The new node goes right after b among a's children, while b's child c stays under b.
    t.insert_after(b, "b2");
    t.insert_after(t.last_child(a), "d2");  // becomes the last child
    t.insert_after(t.last_root(), "f");     // becomes the last root
    EXPECT_EQ(PreOrder(t), (std::vector<std::string>{"a", "b", "c", "b2", "d", "d2", "e", "f"}));
    EXPECT_EQ(t[t.last_child(a)], "d2");
    EXPECT_EQ(t[t.last_root()], "f");
    std::vector<std::string> level;
    for (const auto id : t.children(a)) level.push_back(t[id]);
    EXPECT_EQ(level, (std::vector<std::string>{"b", "b2", "d", "d2"}));
}

TEST(TreeTest, ACopyHasAllNodesAndIsIndependent) {
    tree<std::string> original = Sample();
    tree<std::string> copy = original;
    // Changing the copy's values and its shape leaves the original's walk as it was.
    copy[copy.first_root()] = "changed";
    copy.append_child(copy.first_root(), "more");
    EXPECT_EQ(PreOrder(original), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(PreOrder(copy), (std::vector<std::string>{"changed", "b", "c", "d", "more", "e"}));
}
