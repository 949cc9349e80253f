#pragma once

#include <cstdint>

// The records of the minidump file format that the Linux writer fills. Offsets count from the start
// of the file.
namespace kmr::platform::minidump {

enum class Stream : std::uint32_t {
    Threads = 3,
    Modules = 4,
    Exception = 6,
    System = 7,
    Memory = 9,
    Process = 15,
};

enum class Architecture : std::uint16_t { X64 = 9, Unknown = 0xFFFF };

#pragma pack(push, 4)

struct Location {
    std::uint32_t size;
    std::uint32_t offset;
};

struct Header {
    char signature[4] = {'M', 'D', 'M', 'P'};
    std::uint32_t version = 0xA793;
    std::uint32_t streamCount;
    std::uint32_t directoryOffset;
    std::uint32_t checksum;
    std::uint32_t time;
    std::uint64_t content = 2;  ///< full memory
};

struct DirectoryEntry {
    Stream type;
    Location location;
};

struct System {
    Architecture architecture;
    std::uint8_t processorModel[6];
    std::uint32_t version[3];
    std::uint32_t platform = 0x8201;  ///< Linux
    std::uint32_t servicePackOffset;
    std::uint8_t features[28];
};

struct Process {
    std::uint32_t size = sizeof(Process);
    std::uint32_t validFields = 1;  ///< the id
    std::uint32_t id;
    std::uint32_t times[3];
};

/// The registers of an x86-64 thread.
struct Context {
    std::uint64_t parameterHomes[6];
    std::uint32_t validGroups;
    std::uint32_t mxcsr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t flags;
    std::uint64_t debug[6];
    std::uint64_t general[17];        ///< in the order of their encoding, then rip
    std::uint8_t floatingPoint[512];  ///< as fxsave stores it
    std::uint8_t vectorAndBranches[464];
};
inline constexpr int kStackPointer = 4;  ///< its place in `general`
inline constexpr std::uint32_t kControlAndIntegerGroups = 0x100003;
inline constexpr std::uint32_t kFloatingPointGroup = 0x100008;

struct Thread {
    std::uint32_t id;
    std::uint32_t scheduling[3];
    std::uint64_t environmentBlock;
    std::uint64_t stackStart;
    Location stack;
    Location context;
};

struct ThreadList {
    std::uint32_t count = 1;
    Thread thread;
};

/// On Linux the code is the signal and the flags are its si_code.
struct Exception {
    std::uint32_t threadId;
    std::uint32_t padding;
    std::uint32_t code;
    std::uint32_t flags;
    std::uint64_t nestedRecord;
    std::uint64_t address;
    std::uint64_t parameterCount;
    std::uint64_t parameters[15];
    Location context;
};

/// The modules follow a 32-bit count. A name is a 32-bit size in bytes and terminated UTF-16.
struct Module {
    std::uint64_t base;
    std::uint32_t size;
    std::uint32_t checksum;
    std::uint32_t time;
    std::uint32_t nameOffset;
    std::uint32_t version[13];
    Location identity;  ///< kBuildIdSignature and the ELF build id
    std::uint32_t reserved[6];
};
inline constexpr std::uint32_t kBuildIdSignature = 0x4270454C;

/// The ranges follow the list, and their bytes lie one after the other from `dataOffset` on.
struct MemoryList {
    std::uint64_t count;
    std::uint64_t dataOffset;
};

struct MemoryRange {
    std::uint64_t start;
    std::uint64_t size;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32 && sizeof(System) == 56 && sizeof(Context) == 1232 &&
              sizeof(Thread) == 48 && sizeof(Exception) == 168 && sizeof(Module) == 108);

}  // namespace kmr::platform::minidump
