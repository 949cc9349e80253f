#include "platform/SerialDevice.h"

#include <windows.h>

namespace kmr::platform {
namespace {

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr WORD kFlowLimit = 100;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

HANDLE Native(FileHandle device) {
    return reinterpret_cast<HANDLE>(device);
}

bool SetLine(HANDLE device, const LineSettings& settings) {
    DCB line{};
    line.DCBlength = sizeof(line);
    if (!GetCommState(device, &line)) return false;

    line.BaudRate = settings.baudRate;
    line.ByteSize = settings.dataBits;
    line.Parity = static_cast<BYTE>(settings.parity);
    line.StopBits = static_cast<BYTE>(settings.stopBits);
    line.fBinary = settings.binary;
    line.fParity = TRUE;
    line.fOutxDsrFlow = settings.dtrDsr;
    line.fDtrControl = settings.dtrDsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    line.fOutxCtsFlow = settings.rtsCts;
    line.fRtsControl = settings.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    line.fInX = line.fOutX = FALSE;
    line.XonLim = line.XoffLim = kFlowLimit;
    line.XonChar = kXon;
    line.XoffChar = kXoff;
    return SetCommState(device, &line);
}

void SetTimeouts(HANDLE device, const LineSettings& settings) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = settings.readTimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = settings.writeTimeoutMsPerByte;
    timeouts.WriteTotalTimeoutConstant = settings.writeTimeoutMs;
    SetCommTimeouts(device, &timeouts);
}

/// A driver may refuse every transfer after a line error until somebody has asked about it.
void ClearErrors(HANDLE device) {
    DWORD errors = 0;
    ClearCommError(device, &errors, nullptr);
}

}  // namespace

std::string SerialDevice::PathOf(int port) {
    // Only COM1 to COM9 are known without the prefix.
    return R"(\\.\COM)" + std::to_string(port);
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path) {
    const HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<SerialDevice>(new SerialDevice(reinterpret_cast<FileHandle>(device)));
}

SerialDevice::~SerialDevice() {
    const HANDLE device = Native(m_hDevice);
    SetCommMask(device, 0);
    EscapeCommFunction(device, CLRDTR);
    PurgeComm(device, kPurgeAll);
    CloseHandle(device);
}

bool SerialDevice::Configure(const LineSettings& settings) {
    const HANDLE device = Native(m_hDevice);
    SetCommMask(device, EV_RXCHAR);
    SetupComm(device, kQueueSize, kQueueSize);
    PurgeComm(device, kPurgeAll);
    if (!SetLine(device, settings)) return false;
    // In a handshake the driver owns DTR: it has raised it, and refuses to let anybody else.
    if (!EscapeCommFunction(device, SETDTR) && !settings.dtrDsr) return false;
    SetTimeouts(device, settings);
    return true;
}

int SerialDevice::Read(char* buffer, int size) {
    ClearErrors(Native(m_hDevice));
    DWORD count = 0;
    if (!ReadFile(Native(m_hDevice), buffer, size, &count, nullptr)) return -1;
    return static_cast<int>(count);
}

int SerialDevice::Write(const char* data, int size) {
    ClearErrors(Native(m_hDevice));
    DWORD count = 0;
    if (!WriteFile(Native(m_hDevice), data, size, &count, nullptr)) return 0;
    return static_cast<int>(count);
}

}  // namespace kmr::platform
