#pragma once

#include <cstdint>
#include <vector>

#include <kmr/KExport.h>
#include <kmr/KStr.h>

namespace kmr {

/// The type of an SMBIOS structure, 0 to 255.
using DMIType = int;
/// A field of a structure: its offset in the SMBIOS standard, or one of the numbers that
/// KDMI::getDmiInfo() lists.
using DmiSubType = int;

#pragma pack(push, 1)
/// The start of a structure, which may lie at any address within the table.
struct KDmiHeader {
    std::uint8_t type;
    std::uint8_t length;  ///< with this header, without the strings that follow
    std::uint16_t handle;
};
#pragma pack(pop)

/// Reads fields of the firmware's SMBIOS table as text, for one thread at a time. The first request
/// fetches the table; on Linux only root may read it.
///
///     KDMI dmi;
///     KStr uuid;
///     dmi.getDmiInfo(1, 8, uuid);
class KMR_API KDMI {
public:
    KDMI() = default;
    KDMI(const KDMI&) = delete;
    KDMI& operator=(const KDMI&) = delete;

    /// Sets `text` to a field of the first structure of `type` that has it, else to the empty text.
    /// Returns 0 either way, or 1 with the reason in `text` when the system has no call that
    /// fetches the table.
    ///
    /// Types 11 and 12 give all their strings, 126 and 127 their name, and other types above 39 a
    /// hexadecimal dump, whatever the field. These fields are not offsets:
    ///
    ///     type    fields
    ///     15      7 length of the log's header
    ///     19, 20  9 size of the range
    ///     23      12 watchdog, 13 boot option, 14 boot option at the limit
    ///     24      passwords: 4 power-on, 5 keyboard, 6 administrator; 7 front-panel reset
    ///     30      5 inbound, 6 outbound connection
    ///     38      18 interrupt polarity, 19 interrupt trigger
    ///     39      21 plugged in, 22 hot-replaceable
    int getDmiInfo(DMIType type, DmiSubType field, KStr& text);
    /// Sets `text` to the reason why the last structure tried gave no text. It leaves `text` alone
    /// when that one gave a text, or none was ever tried.
    void getLastError(KStr& text) const;

protected:
    /// Fetches the table once. Returns 0, also when the machine has none, or 1.
    int init();
    /// Tries dmiDecode() on each structure of `type` until it succeeds. Returns 0.
    int getString(DMIType type, DmiSubType field, KStr& text);

    // In the next four, the structure or the bytes lie within this object's table.

    /// Returns 1 with the field in `text`, or 0 with the last error set.
    int dmiDecode(KDmiHeader* structure, DMIType type, DmiSubType field, KStr& text);
    /// A string of the structure, counted from 1, with '.' for each unprintable byte. It lives as
    /// long as this object. 0 gives "Not Specified", and a number too high "<BAD INDEX>".
    const char* dmiString(KDmiHeader* structure, std::uint8_t number);
    /// Appends the bytes and the strings of the structure.
    void DmiDump(KStr& text, KDmiHeader* structure);
    /// Writes 16 bytes in their stored order, or sets the last error when all are 0x00 or 0xFF.
    void DmiSystemUuid(KStr& text, const std::uint8_t* bytes);

    /// Each sets `text` to the meaning of a stored value.
    static void DmiMemoryArrayErrorHandle(KStr& text, unsigned value);
    static void DmiMemoryDeviceWidth(KStr& text, unsigned value);
    static void DmiMappedAddressSize(KStr& text, unsigned kilobytes);
    static void DmiBatteryCapacity(KStr& text, unsigned value, unsigned multiplier);
    static void DmiBatteryVoltage(KStr& text, unsigned value);
    static void DmiSystemResetCount(KStr& text, unsigned value);
    static void DmiSystemResetTimer(KStr& text, unsigned value);
    static void DmiSystemResetBootOption(KStr& text, unsigned value);
    static void DmiHardwareSecurityStatus(KStr& text, unsigned value);
    static void DmiVoltageProbeValue(KStr& text, unsigned value);
    static void DmiTemperatureProbeValue(KStr& text, unsigned value);
    static void DmiCurrentProbeValue(KStr& text, unsigned value);
    static void DmiSystemBootStatus(KStr& text, unsigned value);
    static void Dmi32bitMemoryErrorAddress(KStr& text, unsigned value);
    static void Dmi64bitMemoryErrorAddress(KStr& text, unsigned long long value);
    static void DmiMemoryChannelType(KStr& text, unsigned value);
    static void DmiIpmiInterfaceType(KStr& text, unsigned value);
    static void DmiMemoryControllerInterleave(KStr& text, unsigned value);

    /// These do nothing: the system hands the table over whole, so nobody searches memory for it.
    static int read() { return 0; }
    static void* memChunk() { return nullptr; }
    static int checkSum() { return 1; }
    static int smBiosDecode() { return 0; }
    static int dmiTable() { return 0; }

private:
    friend struct KDMIAccess;
    class FieldDecoder;

    void AdoptTable(const std::vector<std::uint8_t>& raw);

    int m_nLastError = 0;
    bool m_bLoaded = false;
    // The structures, then one NUL that ends the last string however the table ends.
    std::vector<std::uint8_t> m_table;
};

}  // namespace kmr
