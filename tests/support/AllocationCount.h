#pragma once

#include <cstddef>

namespace kmr::test {

/// How many times this thread has called operator new, in a program that links AllocationCount.cpp.
/// The library's own calls count where it is a shared object that takes the program's operator new.
std::size_t AllocationCount();
/// The same for all threads of the process together.
std::size_t AllocationCountOfAllThreads();

}  // namespace kmr::test
