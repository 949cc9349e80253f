#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/File.h"

namespace kmr::platform {

// Both are numbered as on Windows, and may hold any other number, which no device accepts.
enum class StopBits : std::uint8_t { kOne, kOneAndAHalf, kTwo };
enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 8;
    StopBits stopBits = StopBits::kOne;
    Parity parity = Parity::kNone;
    bool dtrDsr = false;
    bool rtsCts = false;
    bool binary = true;

    std::uint32_t readTimeoutMs = 0;
    /// A write may take the first, and the second for each of its bytes.
    std::uint32_t writeTimeoutMs = 0;
    std::uint32_t writeTimeoutMsPerByte = 0;
};

/// An open serial device, for one thread at a time.
class SerialDevice {
public:
    /// The path of a port, counted from 1.
    static std::string PathOf(int port);
    /// Opens a device for this object alone. Returns null when it is absent or busy.
    static std::unique_ptr<SerialDevice> Open(const std::string& path);

    /// Drops DTR and discards both queues.
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    /// Discards both queues, sets the line up without XON/XOFF and raises DTR. Returns false when
    /// the device refuses.
    bool Configure(const LineSettings& settings);

    /// Waits for `size` bytes or the time-out. Returns the count read, or -1.
    int Read(char* buffer, int size);
    /// Waits until the driver has sent `size` bytes, or the time-out. Returns the count sent.
    int Write(const char* data, int size);

private:
    explicit SerialDevice(FileHandle device) : m_hDevice(device) {}

    FileHandle m_hDevice;
    LineSettings m_settings;  // for a system whose driver does not keep all of them
};

}  // namespace kmr::platform
