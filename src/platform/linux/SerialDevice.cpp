#include "platform/SerialDevice.h"

// The kernel's termios2 takes any baud rate; that of the C library only those of a list.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <iterator>
#include <optional>
#include <thread>

namespace kmr::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMinDataBits = 5;
constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t kParityFlags[] = {
    0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR,
};
constexpr milliseconds kPollInterval{5};

int Native(FileHandle device) {
    return static_cast<int>(device);
}

/// Nothing for settings that no serial line has.
std::optional<tcflag_t> ControlFlags(const LineSettings& settings) {
    const auto size = static_cast<std::size_t>(settings.dataBits - kMinDataBits);
    const auto parity = static_cast<std::size_t>(settings.parity);
    if (size >= std::size(kSizeFlags) || parity >= std::size(kParityFlags)) return std::nullopt;

    // The hardware has one long stop, whose length follows from the size of a character.
    const bool longStop = settings.stopBits != StopBits::kOne;
    const StopBits possible = kSizeFlags[size] == CS5 ? StopBits::kOneAndAHalf : StopBits::kTwo;
    if (settings.baudRate == 0 || (longStop && settings.stopBits != possible)) return std::nullopt;

    return BOTHER | CREAD | CLOCAL | HUPCL | kSizeFlags[size] | kParityFlags[parity] |
           (longStop ? CSTOPB : 0) | (settings.rtsCts ? CRTSCTS : 0);
}

bool SetLine(int device, const LineSettings& settings) {
    const auto flags = ControlFlags(settings);
    if (!flags) return false;
    termios2 line{};
    line.c_cflag = *flags;
    line.c_iflag = INPCK;
    line.c_ispeed = line.c_ospeed = settings.baudRate;
    line.c_cc[VMIN] = 1;  // so that a read of nothing means a hang-up
    return ioctl(device, TCSETS2, &line) == 0;
}

/// A device without modem lines, such as a pseudo-terminal, has nothing to raise.
bool RaiseLines(int device, int lines) {
    return ioctl(device, TIOCMBIS, &lines) == 0 || errno == ENOTTY;
}

bool AwaitDsr(int device, Clock::time_point deadline) {
    int lines = 0;
    while (ioctl(device, TIOCMGET, &lines) == 0 && (lines & TIOCM_DSR) == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

/// write() only queues, and closing discards the queue. Waits until it is empty or the deadline has
/// passed, then drops what is left and returns its count.
int Drain(int device, Clock::time_point deadline) {
    int queued = 0;
    while (ioctl(device, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (Clock::now() >= deadline) {
            ioctl(device, TCFLSH, TCOFLUSH);
            return queued;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return 0;
}

/// Waits until a transfer is worth trying again. Returns false once the deadline has passed.
bool AwaitReady(int device, short event, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{device, event, 0};
    poll(&wanted, 1, static_cast<int>(std::min(left, milliseconds(INT_MAX)).count()));
    return true;
}

/// Calls `move(count)` until `size` bytes have moved or the deadline has passed. Returns their
/// count, or -1 when the device failed before the first.
template <class Move>
int Transfer(int device, short event, int size, Clock::time_point deadline, Move move) {
    int count = 0;
    while (count < size) {
        const ssize_t moved = move(count);
        if (moved > 0) {
            count += static_cast<int>(moved);
        } else if (moved == 0 || (errno != EAGAIN && errno != EINTR)) {
            return count > 0 ? count : -1;
        } else if (!AwaitReady(device, event, deadline)) {
            break;
        }
    }
    return count;
}

}  // namespace

std::string SerialDevice::PathOf(int port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path) {
    const int device = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) return nullptr;
    // Exclusive mode keeps out all but root, and the lock keeps out root where it asks first.
    if (flock(device, LOCK_EX | LOCK_NB) != 0) {
        close(device);
        return nullptr;
    }
    ioctl(device, TIOCEXCL);
    return std::unique_ptr<SerialDevice>(new SerialDevice(device));
}

SerialDevice::~SerialDevice() {
    const int device = Native(m_hDevice);
    const int dtr = TIOCM_DTR;
    ioctl(device, TIOCMBIC, &dtr);
    ioctl(device, TCFLSH, TCIOFLUSH);
    ioctl(device, TIOCNXCL);
    close(device);
}

bool SerialDevice::Configure(const LineSettings& settings) {
    const int device = Native(m_hDevice);
    m_settings = settings;
    ioctl(device, TCFLSH, TCIOFLUSH);
    return SetLine(device, settings) && RaiseLines(device, TIOCM_DTR | TIOCM_RTS);
}

int SerialDevice::Read(char* buffer, int size) {
    const int device = Native(m_hDevice);
    const auto deadline = Clock::now() + milliseconds(m_settings.readTimeoutMs);
    return Transfer(device, POLLIN, size, deadline,
                    [&](int done) { return read(device, buffer + done, size - done); });
}

int SerialDevice::Write(const char* data, int size) {
    const int device = Native(m_hDevice);
    const auto deadline = Clock::now() + milliseconds(m_settings.writeTimeoutMs) +
                          milliseconds(m_settings.writeTimeoutMsPerByte) * size;
    const int count = Transfer(device, POLLOUT, size, deadline, [&](int done) -> ssize_t {
        if (m_settings.dtrDsr && !AwaitDsr(device, deadline)) return 0;
        return write(device, data + done, size - done);
    });
    return std::max(count - Drain(device, deadline), 0);
}

}  // namespace kmr::platform
