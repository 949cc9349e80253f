#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// A look at the memory of this process. It is async-signal-safe, and safe while other threads map
// and unmap.
namespace kmr::platform {

/// Copies up to the first byte that cannot be read. Returns the number of bytes copied.
std::size_t ReadOwnMemory(std::uintptr_t address, void* buffer, std::size_t size);

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint64_t fileOffset = 0;
    std::string_view path;  ///< or a name such as "[heap]"; valid until the next mapping is read
    bool writable = false;
    bool dumpable = true;  ///< false for device memory and what is marked with MADV_DONTDUMP
    bool touched = false;  ///< some of it is in memory or swapped out
};

/// Reads the mappings in the order of their addresses.
class MappingReader {
public:
    MappingReader();
    ~MappingReader();
    MappingReader(const MappingReader&) = delete;
    MappingReader& operator=(const MappingReader&) = delete;

    std::optional<Mapping> Next();

private:
    static constexpr std::size_t kMaxLine = 4096 + 128;  // a path and the fields before it

    /// The next line, cut to the size of `buffer`; empty at the end.
    template <std::size_t Size>
    std::string_view ReadLine(char (&buffer)[Size]);
    bool Refill();

    int m_nFile;
    std::string_view m_unread;
    char m_input[2048];
    char m_heading[kMaxLine];
};

}  // namespace kmr::platform
