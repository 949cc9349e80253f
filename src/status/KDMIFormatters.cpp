// What the stored values of the table mean.

#include <cstddef>

#include <kmr/KDMI.h>

namespace kmr {
namespace {

constexpr char kUnknown[] = "Unknown";
constexpr char kOutOfSpec[] = "<OUT OF SPEC>";

template <std::size_t Count>
const char* NameOf(unsigned value, const char* const (&names)[Count]) {
    return value < Count ? names[value] : kOutOfSpec;
}

template <class... Values>
KStr UnknownOr(bool unknown, const char* format, Values... values) {
    KStr text;
    return unknown ? text.assign(kUnknown) : text.assignfmt(format, values...);
}

/// A signed word that counts fractions of a unit.
KStr ProbeValue(unsigned value, double stepsPerUnit, const char* format) {
    return UnknownOr(value == 0x8000, format, static_cast<std::int16_t>(value) / stepsPerUnit);
}

}  // namespace

void KDMI::DmiMemoryArrayErrorHandle(KStr& text, unsigned value) {
    if (value == 0xFFFE) {
        text = "Not Provided";
    } else if (value == 0xFFFF) {
        text = "Not Error";
    } else {
        text.assignfmt("0x%04X", value);
    }
}

void KDMI::DmiMemoryDeviceWidth(KStr& text, unsigned value) {
    text = UnknownOr(value == 0 || value == 0xFFFF, "%u", value);
}

void KDMI::DmiMappedAddressSize(KStr& text, unsigned kilobytes) {
    constexpr unsigned kMegabyte = 1024;
    constexpr unsigned kGigabyte = 1024 * kMegabyte;
    if (kilobytes == 0) {
        text = "Invalid";
    } else if (kilobytes % kGigabyte == 0) {
        text.assignfmt("%u GB", kilobytes / kGigabyte);
    } else if (kilobytes % kMegabyte == 0) {
        text.assignfmt("%u MB", kilobytes / kMegabyte);
    } else {
        text.assignfmt("%u kB", kilobytes);
    }
}

void KDMI::DmiBatteryCapacity(KStr& text, unsigned value, unsigned multiplier) {
    text = UnknownOr(value == 0, "%u mWh", value * multiplier);
}

void KDMI::DmiBatteryVoltage(KStr& text, unsigned value) {
    text = UnknownOr(value == 0, "%u mV", value);
}

void KDMI::DmiSystemResetCount(KStr& text, unsigned value) {
    text = UnknownOr(value == 0xFFFF, "%u", value);
}

void KDMI::DmiSystemResetTimer(KStr& text, unsigned value) {
    text = UnknownOr(value == 0xFFFF, "%u min", value);
}

void KDMI::DmiSystemResetBootOption(KStr& text, unsigned value) {
    text = NameOf(value, {kOutOfSpec, "Operating System", "System Utilities", "Do Not Reboot"});
}

void KDMI::DmiHardwareSecurityStatus(KStr& text, unsigned value) {
    text = NameOf(value, {"Disabled", "Enabled", "Not Implemented", kUnknown});
}

void KDMI::DmiVoltageProbeValue(KStr& text, unsigned value) {
    text = ProbeValue(value, 1000, "%.3f V");
}

void KDMI::DmiTemperatureProbeValue(KStr& text, unsigned value) {
    text = ProbeValue(value, 10, "%.1f deg C");
}

void KDMI::DmiCurrentProbeValue(KStr& text, unsigned value) {
    text = ProbeValue(value, 1000, "%.3f A");
}

void KDMI::DmiSystemBootStatus(KStr& text, unsigned value) {
    constexpr unsigned kFirstOemStatus = 128;
    constexpr unsigned kFirstProductStatus = 192;
    static constexpr const char* kNames[] = {
        "No errors detected",
        "No bootable media",
        "Operating system failed to load",
        "Firmware-detected hardware failure",
        "Operating system-detected hardware failure",
        "User-requested boot",
        "System security violation",
        "Previously-requested image",
        "System watchdog timer expired",
    };
    if (value < kFirstOemStatus) {
        text = NameOf(value, kNames);
    } else {
        text = value < kFirstProductStatus ? "OEM-specific" : "Product-specific";
    }
}

void KDMI::Dmi32bitMemoryErrorAddress(KStr& text, unsigned value) {
    text = UnknownOr(value == 0x8000'0000, "0x%08X", value);
}

void KDMI::Dmi64bitMemoryErrorAddress(KStr& text, unsigned long long value) {
    text = UnknownOr(value == 0x8000'0000'0000'0000, "0x%016llX", value);
}

void KDMI::DmiMemoryChannelType(KStr& text, unsigned value) {
    text = NameOf(value, {kOutOfSpec, "Other", kUnknown, "RAMBus", "Synclink"});
}

void KDMI::DmiIpmiInterfaceType(KStr& text, unsigned value) {
    text = NameOf(
        value, {kUnknown, "KCS (Keyboard Control Style)", "SMIC (Server Management Interface Chip)",
                "BT (Block Transfer)", "SSIF (SMBus System Interface)"});
}

void KDMI::DmiMemoryControllerInterleave(KStr& text, unsigned value) {
    text = NameOf(value, {kOutOfSpec, "Other", kUnknown, "One-way Interleave", "Two-way Interleave",
                          "Four-way Interleave", "Eight-way Interleave", "Sixteen-way Interleave"});
}

}  // namespace kmr
