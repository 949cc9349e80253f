#pragma once

#include <atomic>
#include <utility>

namespace kmr {

/// A list that only grows. While one thread appends, any others may walk it without a lock.
template <class T>
class AppendList {
    struct Node {
        T value;
        std::atomic<Node*> next{nullptr};
    };

public:
    struct Iterator {
        T& operator*() const { return node->value; }
        void operator++() { node = node->next; }
        bool operator!=(const Iterator& other) const { return node != other.node; }

        Node* node;
    };

    AppendList() = default;
    AppendList(const AppendList&) = delete;
    AppendList& operator=(const AppendList&) = delete;
    /// Destroys the elements in the order appended.
    ~AppendList() {
        for (Node* node = m_pFirst; node;) delete std::exchange(node, node->next);
    }

    template <class... Args>
    void Append(Args&&... args) {
        Node* node = new Node{T(std::forward<Args>(args)...)};
        *std::exchange(m_pEnd, &node->next) = node;
    }

    Iterator begin() const { return {m_pFirst}; }
    Iterator end() const { return {nullptr}; }

private:
    std::atomic<Node*> m_pFirst{nullptr};
    std::atomic<Node*>* m_pEnd = &m_pFirst;
};

}  // namespace kmr
