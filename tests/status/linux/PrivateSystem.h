#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kmr::test {

/// Runs `body` on a thread that has a network of its own, and a new file system of `type` at
/// `folder` that no other thread sees. Without the right to that, the test is skipped.
template <class Body>
void InPrivateSystem(const char* type, const char* folder, Body body) {
    std::thread([&] {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(type, folder, type, 0, nullptr) != 0) {
            GTEST_SKIP() << "no private " << folder << ": " << std::strerror(errno);
        }
        body();
    }).join();
}

/// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int number) : m_nNumber(number) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    operator int() const { return m_nNumber; }
    void Close() {
        if (m_nNumber >= 0) close(m_nNumber);
        m_nNumber = -1;
    }

private:
    int m_nNumber;
};

}  // namespace kmr::test
