#include "platform/linux/OwnMemory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace kmr::platform {
namespace {

/// Removes the first word from `text`, with the separators that follow it.
std::string_view TakeWord(std::string_view& text, char separator = ' ') {
    const std::string_view word = text.substr(0, text.find(separator));
    text.remove_prefix(std::min(text.find_first_not_of(separator, word.size()), text.size()));
    return word;
}

std::uint64_t ParseHex(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

/// Reads "start-end permissions offset device inode path".
Mapping ParseHeading(std::string_view line) {
    Mapping mapping;
    mapping.start = ParseHex(TakeWord(line, '-'));
    mapping.end = ParseHex(TakeWord(line));
    mapping.writable = TakeWord(line).substr(0, 2) == "rw";
    mapping.fileOffset = ParseHex(TakeWord(line));
    TakeWord(line);
    TakeWord(line);
    mapping.path = line;
    return mapping;
}

bool AllowDumping(std::string_view flags) {
    while (!flags.empty()) {
        const std::string_view flag = TakeWord(flags);
        if (flag == "dd" || flag == "io" || flag == "pf") return false;
    }
    return true;
}

}  // namespace

std::size_t ReadOwnMemory(std::uintptr_t address, void* buffer, std::size_t size) {
    const iovec to{buffer, size};
    const iovec from{reinterpret_cast<void*>(address), size};
    return std::max<ssize_t>(process_vm_readv(gettid(), &to, 1, &from, 1, 0), 0);
}

// Through the thread, because the process's own entry is empty once its main thread has ended.
MappingReader::MappingReader() : m_nFile(open("/proc/thread-self/smaps", O_RDONLY | O_CLOEXEC)) {}

MappingReader::~MappingReader() {
    if (m_nFile >= 0) close(m_nFile);
}

std::optional<Mapping> MappingReader::Next() {
    Mapping mapping = ParseHeading(ReadLine(m_heading));
    char buffer[256];
    for (std::string_view line; !(line = ReadLine(buffer)).empty();) {
        const std::string_view key = TakeWord(line);
        if (key == "Rss:" || key == "Swap:") mapping.touched |= TakeWord(line) != "0";
        if (key != "VmFlags:") continue;
        mapping.dumpable = AllowDumping(line);
        return mapping;  // the flags come last
    }
    return std::nullopt;
}

template <std::size_t Size>
std::string_view MappingReader::ReadLine(char (&buffer)[Size]) {
    std::size_t length = 0;
    while (!m_unread.empty() || Refill()) {
        const char c = m_unread.front();
        m_unread.remove_prefix(1);
        if (c == '\n') break;
        if (length < Size) buffer[length++] = c;
    }
    return {buffer, length};
}

bool MappingReader::Refill() {
    const ssize_t size = read(m_nFile, m_input, sizeof(m_input));
    m_unread = std::string_view(m_input, std::max<ssize_t>(size, 0));
    return size > 0;
}

}  // namespace kmr::platform
