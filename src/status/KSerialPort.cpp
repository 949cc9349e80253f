/*
 * Opens a numbered serial port, sets up its line and moves bytes through it by way of a platform
 * device. The device pointer is the whole connection state: OpenDev sets it, CloseDev or a refused
 * configuration clears it, and Read and Write return -1 while it is null. InitDev uses the pointer
 * without a check, so it needs an open device.
 */
#include <algorithm>

#include <kmr/KSerialPort.h>

#include "platform/SerialDevice.h"

namespace kmr {
namespace {

constexpr std::uint32_t kDtrDsrBit = 1;
constexpr std::uint32_t kRtsCtsBit = 2;
constexpr std::uint32_t kBinaryBit = 1;

// Without a limit, a peer that never ends its handshake would hold the writing thread for ever.
constexpr std::uint32_t kWriteGraceMs = 5000;

/// At least the time that the longest character takes on the line.
std::uint32_t MillisecondsPerByte(std::uint32_t baudRate) {
    constexpr std::uint32_t kMaxBitsPerCharacter = 12;  // start, 8 data, parity, 2 stop
    // The + 1 covers the fraction that the division drops: at 9600 baud 12000 / 9600 gives 1, so
    // the result is 2 ms for a real 1.25.
    return kMaxBitsPerCharacter * 1000 / std::max<std::uint32_t>(baudRate, 1) + 1;
}

}  // namespace

KSerialPort::KSerialPort() = default;
KSerialPort::~KSerialPort() = default;

int KSerialPort::OpenDev(int port, const SerialData& settings, int timeoutMs) {
    if (port < 1) return -1;
    // A timeout of 0 or less keeps the earlier one. It is stored here because InitDev copies it
    // into the line settings.
    if (timeoutMs > 0) m_nTimeOut = timeoutMs;
    CloseDev();
    m_pDevice = platform::SerialDevice::Open(platform::SerialDevice::PathOf(port));
    if (!m_pDevice) return -2;
    return InitDev(settings) == 0 ? 0 : -3;
}

int KSerialPort::InitDev(const SerialData& settings) {
    platform::LineSettings line;
    line.baudRate = settings.baudRate;
    line.dataBits = settings.byteSize;
    line.stopBits = static_cast<platform::StopBits>(settings.stopBits);
    line.parity = static_cast<platform::Parity>(settings.parity);
    line.dtrDsr = (settings.flow & kDtrDsrBit) != 0;
    line.rtsCts = (settings.flow & kRtsCtsBit) != 0;
    line.binary = (settings.binary & kBinaryBit) != 0;
    line.readTimeoutMs = m_nTimeOut;
    line.writeTimeoutMs = kWriteGraceMs;
    line.writeTimeoutMsPerByte = MillisecondsPerByte(settings.baudRate);

    if (m_pDevice->Configure(line)) return 0;
    CloseDev();
    return -1;
}

void KSerialPort::CloseDev() {
    m_pDevice.reset();
}

int KSerialPort::Read(char* buffer, int size) {
    if (!m_pDevice || !buffer || size < 1) return -1;
    // One byte stays free for the terminator, so a buffer of 16 takes at most 15 bytes of data.
    const int count = m_pDevice->Read(buffer, size - 1);
    if (count >= 0) buffer[count] = '\0';
    return count;
}

int KSerialPort::Write(const char* data, int len) {
    if (!m_pDevice) return -1;
    return data && len > 0 ? m_pDevice->Write(data, len) : 0;
}

}  // namespace kmr
