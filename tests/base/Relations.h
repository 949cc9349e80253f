#pragma once

#include <array>

namespace kmr::test {

/// What the six comparison operators say about two values.
template <class A, class B>
std::array<bool, 6> Relations(const A& a, const B& b) {
    return {(a == b), (a != b), (a < b), (a <= b), (a > b), (a >= b)};
}

}  // namespace kmr::test
