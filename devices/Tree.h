// An ordered n-ary tree: every node knows its parent, its first and last
// child and its previous and next sibling. The nodes live in one vector and
// link to each other by index, so copying a tree copies all of its nodes and
// nothing is owned by hand.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace KOVA {

template <class T>
class tree {
public:
    using node_id = std::size_t;
    static constexpr node_id npos = static_cast<node_id>(-1);

    bool empty() const { return m_nodes.empty(); }
    std::size_t size() const { return m_nodes.size(); }
    void clear() {
        m_nodes.clear();
        m_firstRoot = m_lastRoot = npos;
    }

    // Appends a node at the root level.
    node_id append_root(T data) { return Link(npos, std::move(data)); }
    // Appends a node as the last child of `parent`.
    node_id append_child(node_id parent, T data) { return Link(parent, std::move(data)); }
    // Inserts a node right after `sibling`, on its level.
    node_id insert_after(node_id sibling, T data) {
        const node_id id = m_nodes.size();
        Node node{std::move(data)};
        node.parent = m_nodes[sibling].parent;
        node.prev = sibling;
        node.next = m_nodes[sibling].next;
        m_nodes.push_back(std::move(node));
        if (m_nodes[id].next != npos) {
            m_nodes[m_nodes[id].next].prev = id;
        } else if (m_nodes[id].parent != npos) {
            m_nodes[m_nodes[id].parent].lastChild = id;
        } else {
            m_lastRoot = id;
        }
        m_nodes[sibling].next = id;
        return id;
    }

    T& operator[](node_id id) { return m_nodes[id].data; }
    const T& operator[](node_id id) const { return m_nodes[id].data; }

    node_id first_root() const { return m_firstRoot; }
    node_id last_root() const { return m_lastRoot; }
    node_id parent(node_id id) const { return m_nodes[id].parent; }
    node_id first_child(node_id id) const { return m_nodes[id].firstChild; }
    node_id last_child(node_id id) const { return m_nodes[id].lastChild; }
    node_id prev_sibling(node_id id) const { return m_nodes[id].prev; }
    node_id next_sibling(node_id id) const { return m_nodes[id].next; }
    // Number of ancestors: 0 at the root level.
    std::size_t depth(node_id id) const {
        std::size_t d = 0;
        for (node_id p = m_nodes[id].parent; p != npos; p = m_nodes[p].parent) ++d;
        return d;
    }

    // Pre-order: a node, then its children in order, then its next sibling;
    // after a last child, the next sibling of the nearest ancestor that has one.
    template <class Tree, class Value>
    class basic_pre_order_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        basic_pre_order_iterator() = default;
        basic_pre_order_iterator(Tree* owner, node_id id) : m_tree(owner), m_id(id) {}

        reference operator*() const { return (*m_tree)[m_id]; }
        pointer operator->() const { return &(*m_tree)[m_id]; }
        node_id id() const { return m_id; }
        basic_pre_order_iterator& operator++() {
            if (m_tree->first_child(m_id) != npos) {
                m_id = m_tree->first_child(m_id);
                return *this;
            }
            node_id at = m_id;
            while (at != npos && m_tree->next_sibling(at) == npos) at = m_tree->parent(at);
            m_id = at == npos ? npos : m_tree->next_sibling(at);
            return *this;
        }
        basic_pre_order_iterator operator++(int) {
            basic_pre_order_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const basic_pre_order_iterator& other) const { return m_id == other.m_id; }

    private:
        Tree* m_tree = nullptr;
        node_id m_id = npos;
    };
    using pre_order_iterator = basic_pre_order_iterator<tree, T>;
    using const_pre_order_iterator = basic_pre_order_iterator<const tree, const T>;

    pre_order_iterator begin() { return {this, m_firstRoot}; }
    pre_order_iterator end() { return {this, npos}; }
    const_pre_order_iterator begin() const { return {this, m_firstRoot}; }
    const_pre_order_iterator end() const { return {this, npos}; }

    // The ids of `first` and its following siblings, in order.
    std::vector<node_id> siblings(node_id first) const {
        std::vector<node_id> ids;
        for (node_id at = first; at != npos; at = m_nodes[at].next) ids.push_back(at);
        return ids;
    }
    std::vector<node_id> children(node_id id) const { return siblings(m_nodes[id].firstChild); }

private:
    struct Node {
        T data;
        node_id parent = npos;
        node_id firstChild = npos;
        node_id lastChild = npos;
        node_id prev = npos;
        node_id next = npos;
    };

    node_id Link(node_id parent, T data) {
        const node_id id = m_nodes.size();
        const node_id previousLast = parent == npos ? m_lastRoot : m_nodes[parent].lastChild;
        Node node{std::move(data)};
        node.parent = parent;
        node.prev = previousLast;
        m_nodes.push_back(std::move(node));
        if (previousLast != npos) {
            m_nodes[previousLast].next = id;
        } else if (parent == npos) {
            m_firstRoot = id;
        } else {
            m_nodes[parent].firstChild = id;
        }
        if (parent == npos) {
            m_lastRoot = id;
        } else {
            m_nodes[parent].lastChild = id;
        }
        return id;
    }

    std::vector<Node> m_nodes;
    node_id m_firstRoot = npos;
    node_id m_lastRoot = npos;
};

}  // namespace KOVA
