#pragma once

#include <cstdint>
#include <memory>

#include <kmr/KExport.h>

namespace kmr {

namespace platform {
class SerialDevice;
}

/// The settings of a serial line.
struct SerialData {
    std::uint8_t byteSize;   ///< data bits: 5 to 8, and 4 where the device has it
    std::uint8_t stopBits;   ///< 0 one, 1 one and a half (5 data bits), 2 two (6 or more)
    std::uint8_t parity;     ///< 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint32_t baudRate;  ///< bits per second
    /// Bit 0: DTR/DSR handshake; bit 1: RTS/CTS handshake. Linux has only half of the former: DTR
    /// stays raised, and Write() waits for DSR before it hands bytes to the driver.
    std::uint32_t flow;
    std::uint32_t binary;  ///< bit 0: binary mode, which is the only one on Linux
};

/// A serial port with blocking reads and writes, for one thread at a time.
class KMR_API KSerialPort {
public:
    KSerialPort();
    /// Closes the port.
    ~KSerialPort();
    KSerialPort(const KSerialPort&) = delete;
    KSerialPort& operator=(const KSerialPort&) = delete;

    /// Closes the open port, opens another for itself alone and raises DTR. Port 1 is COM1, or
    /// /dev/ttyS0 on Linux. A positive `timeoutMs` replaces the read time-out. Returns 0, -1 with
    /// nothing changed for a `port` below 1, -2 when it is absent or busy, or -3 when it refuses
    /// the settings. After -2 and -3 no port is open.
    int OpenDev(int port, const SerialData& settings, int timeoutMs);
    /// Drops DTR, discards what is still queued in either direction and closes the port, if any.
    void CloseDev();

    /// Reads until it has `size` - 1 bytes or the read time-out ends, and puts a NUL after them.
    /// Returns their count, or -1 on failure, without an open port or without a buffer.
    int Read(char* buffer, int size);
    /// Writes `len` bytes, but gives up 5 seconds after the line should have carried them.
    /// Returns the count written, 0 on failure, or -1 without an open port.
    int Write(const char* data, int len);

    /// The read time-out in milliseconds, 100 at first.
    int GetTimeOut() const { return m_nTimeOut; }

private:
    int InitDev(const SerialData& settings);

    int m_nTimeOut = 100;
    std::unique_ptr<platform::SerialDevice> m_pDevice;  // null while no port is open
};

}  // namespace kmr
