#include "platform/Minidump.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/linux/ExceptionPointers.h"
#include "platform/linux/MinidumpFormat.h"
#include "platform/linux/OwnMemory.h"

namespace kmr::platform {
namespace {

using namespace minidump;

// The tables are written before their lengths are known, so each gets room for its longest. What
// stays unused is a hole in the file.
constexpr std::uint32_t kMaxModules = 2048;
constexpr std::uint32_t kMaxRanges = 65536;
constexpr std::size_t kStreamCount = 6;
constexpr std::size_t kPageSize = 4096;
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

template <class T>
bool Peek(std::uintptr_t address, T& value) {
    return ReadOwnMemory(address, &value, sizeof(value)) == sizeof(value);
}

#ifdef __x86_64__

constexpr Architecture kArchitecture = Architecture::X64;

Context ToContext(const mcontext_t& machine, bool withFloatingPoint) {
    constexpr int kOrder[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                              REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                              REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    Context context{};
    context.validGroups = kControlAndIntegerGroups;
    context.cs = static_cast<std::uint16_t>(machine.gregs[REG_CSGSFS]);
    context.flags = static_cast<std::uint32_t>(machine.gregs[REG_EFL]);
    for (std::size_t i = 0; i < std::size(kOrder); ++i)
        context.general[i] = machine.gregs[kOrder[i]];

    if (withFloatingPoint && machine.fpregs) {
        context.validGroups |= kFloatingPointGroup;
        context.mxcsr = machine.fpregs->mxcsr;
        std::memcpy(context.floatingPoint, machine.fpregs, sizeof(context.floatingPoint));
    }
    return context;
}

#else

// Other processors have other register records, so their dumps go without.
constexpr Architecture kArchitecture = Architecture::Unknown;

Context ToContext(const mcontext_t&, bool) {
    return {};
}

#endif

/// Removes one character from a UTF-8 text. A byte that starts none stands for itself.
char32_t TakeCharacter(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    const int trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::string_view rest = text;
    char32_t character = trailing ? lead & (0x3F >> trailing) : lead;
    for (int i = 0; i < trailing; ++i, rest.remove_prefix(1)) {
        if (rest.empty() || (rest.front() & 0xC0) != 0x80) return lead;
        character = character << 6 | (rest.front() & 0x3F);
    }
    text = rest;
    return character;
}

/// A loaded program or shared library.
struct Image {
    std::uint64_t size = 0;
    std::uint8_t buildId[64] = {};
    std::uint32_t buildIdSize = 0;
};

void FindBuildId(std::uintptr_t notes, const Elf64_Phdr& segment, Image& image) {
    const std::uint64_t alignment = segment.p_align == 8 ? 8 : 4;
    struct {
        Elf64_Nhdr header;
        char owner[4];
    } note;
    for (std::uintptr_t at = notes; at < notes + segment.p_memsz && Peek(at, note);) {
        const auto content = RoundUp(at + sizeof(note.header) + note.header.n_namesz, alignment);
        if (note.header.n_type == NT_GNU_BUILD_ID && std::memcmp(note.owner, "GNU", 4) == 0) {
            const auto size = std::min<std::size_t>(note.header.n_descsz, sizeof(image.buildId));
            image.buildIdSize =
                static_cast<std::uint32_t>(ReadOwnMemory(content, image.buildId, size));
        }
        at = RoundUp(content + note.header.n_descsz, alignment);
    }
}

/// Goes by the headers in memory, since the dynamic linker's own list is behind a lock.
std::optional<Image> ReadImage(std::uintptr_t base) {
    Elf64_Ehdr header;
    if (!Peek(base, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;

    Image image;
    std::optional<std::uint64_t> linkedAt;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!Peek(base + header.e_phoff + i * sizeof(segment), segment)) return std::nullopt;
        if (segment.p_type == PT_LOAD && !linkedAt) linkedAt = segment.p_vaddr - segment.p_offset;
        if (!linkedAt) continue;
        const std::uint64_t start = segment.p_vaddr - *linkedAt;
        if (segment.p_type == PT_LOAD) image.size = RoundUp(start + segment.p_memsz, kPageSize);
        if (segment.p_type == PT_NOTE) FindBuildId(base + start, segment, image);
    }
    return linkedAt ? std::optional(image) : std::nullopt;
}

bool IsWorthDumping(const Mapping& mapping) {
    // Anonymous memory that was never touched is all zeros, and may be vast.
    return mapping.writable && mapping.dumpable && (mapping.touched || !mapping.path.empty());
}

/// Lays the file out from front to back. Memory comes last, as only it may lie beyond 4 GiB.
class DumpWriter {
public:
    explicit DumpWriter(int file) : m_nFile(file) {}

    void Write(const siginfo_t* signal, const mcontext_t& machine) {
        Header header{};
        header.streamCount = kStreamCount;
        header.time = static_cast<std::uint32_t>(time(nullptr));
        header.directoryOffset = sizeof(header);
        Append(header);
        m_nNextEntry = Reserve(kStreamCount * sizeof(DirectoryEntry));

        m_threads.thread.id = gettid();
        // getcontext() does not save the floating-point state in the form that the kernel does.
        const Context context = ToContext(machine, signal != nullptr);
        m_threads.thread.context = Append(context);
        const Location threads = Append(m_threads);
        AddStream(Stream::Threads, threads);
        AddSystemAndProcess();
        if (signal) AddException(*signal);
        AddModules();
        AddMemory(context.general[kStackPointer]);
        Put(threads.offset, &m_threads, sizeof(m_threads));
    }

private:
    void AddSystemAndProcess() {
        System system{};
        system.architecture = kArchitecture;
        system.servicePackOffset = AppendName("");
        AddStream(Stream::System, Append(system));
        Process process{};
        process.id = getpid();
        AddStream(Stream::Process, Append(process));
    }

    void AddException(const siginfo_t& signal) {
        Exception exception{};
        exception.threadId = m_threads.thread.id;
        exception.code = signal.si_signo;
        exception.flags = signal.si_code;
        // A signal that a program sent has its sender in place of an address.
        if (signal.si_code > 0)
            exception.address = reinterpret_cast<std::uintptr_t>(signal.si_addr);
        exception.context = m_threads.thread.context;
        AddStream(Stream::Exception, Append(exception));
    }

    void AddModules() {
        std::uint32_t count = 0;
        std::uint32_t size = sizeof(count);
        const std::uint32_t list = Reserve(size + kMaxModules * sizeof(Module));
        std::uintptr_t lastEnd = 0;
        MappingReader mappings;
        for (std::optional<Mapping> mapping; count < kMaxModules && (mapping = mappings.Next());) {
            if (mapping->fileOffset != 0 || mapping->start < lastEnd) continue;
            const auto image = mapping->path.empty() ? std::nullopt : ReadImage(mapping->start);
            if (!image) continue;
            const Module module = DescribeModule(*mapping, *image);
            Put(list + size, &module, sizeof(module));
            size += sizeof(module);
            ++count;
            lastEnd = mapping->start + image->size;
        }
        Put(list, &count, sizeof(count));
        AddStream(Stream::Modules, {size, list});
    }

    Module DescribeModule(const Mapping& mapping, const Image& image) {
        Module module{};
        module.base = mapping.start;
        module.size = static_cast<std::uint32_t>(std::min(image.size, kMaxOffset));
        module.nameOffset = AppendName(mapping.path);
        if (image.buildIdSize > 0) {
            module.identity = Append(kBuildIdSignature);
            module.identity.size += AppendBytes(image.buildId, image.buildIdSize).size;
        }
        return module;
    }

    void AddMemory(std::uintptr_t stackPointer) {
        std::uint32_t size = sizeof(MemoryList);
        const std::uint32_t list = Reserve(size + kMaxRanges * sizeof(MemoryRange));
        m_nEnd = RoundUp(m_nEnd, kPageSize);
        MemoryList memory{0, m_nEnd};
        MappingReader mappings;
        for (std::optional<Mapping> mapping;
             memory.count < kMaxRanges && (mapping = mappings.Next());) {
            if (!IsWorthDumping(*mapping)) continue;
            const MemoryRange range{mapping->start, mapping->end - mapping->start};
            Put(list + size, &range, sizeof(range));
            size += sizeof(range);
            ++memory.count;
            // After an overflow the stack pointer lies just below its stack.
            if (!m_threads.thread.stackStart && stackPointer < mapping->end) NoteStack(range);
            AppendMemory(range);
        }
        Put(list, &memory, sizeof(memory));
        AddStream(Stream::Memory, {size, list});
        // The file may end in a hole.
        while (ftruncate(m_nFile, m_nEnd) < 0 && errno == EINTR) continue;
    }

    /// Called before `range` is appended.
    void NoteStack(const MemoryRange& range) {
        m_threads.thread.stackStart = range.start;
        if (m_nEnd + range.size > kMaxOffset) return;
        m_threads.thread.stack = {static_cast<std::uint32_t>(range.size),
                                  static_cast<std::uint32_t>(m_nEnd)};
    }

    /// What is zero or cannot be read is left as a hole, which keeps idle stacks off the disk.
    void AppendMemory(const MemoryRange& range) {
        char chunk[4 * kPageSize];
        for (std::uint64_t done = 0; done < range.size;) {
            const std::size_t wanted = std::min(sizeof(chunk), range.size - done);
            const std::size_t size = ReadOwnMemory(range.start + done, chunk, wanted);
            const bool zero =
                size == 0 || (chunk[0] == 0 && !std::memcmp(chunk, chunk + 1, size - 1));
            if (!zero) Put(m_nEnd + done, chunk, size);
            done += std::max(size, kPageSize);
        }
        m_nEnd += range.size;
    }

    std::uint32_t AppendName(std::string_view text) {
        const std::uint32_t name = Reserve(sizeof(std::uint32_t));
        std::uint32_t size = 0;
        const auto add = [&](char32_t unit) { size += Append(static_cast<char16_t>(unit)).size; };
        while (!text.empty()) {
            const char32_t character = TakeCharacter(text);
            if (character > 0xFFFF) add(0xD800 + ((character - 0x10000) >> 10));
            add(character > 0xFFFF ? 0xDC00 + (character & 0x3FF) : character);
        }
        Append(u'\0');
        Put(name, &size, sizeof(size));
        return name;
    }

    void AddStream(Stream type, Location location) {
        const DirectoryEntry entry{type, location};
        Put(m_nNextEntry, &entry, sizeof(entry));
        m_nNextEntry += sizeof(entry);
    }

    template <class T>
    Location Append(const T& record) {
        m_nEnd = RoundUp(m_nEnd, alignof(T));
        return AppendBytes(&record, sizeof(record));
    }

    Location AppendBytes(const void* data, std::uint32_t size) {
        const Location location{size, static_cast<std::uint32_t>(m_nEnd)};
        Put(m_nEnd, data, size);
        m_nEnd += size;
        return location;
    }

    std::uint32_t Reserve(std::size_t size) {
        const std::uint64_t start = RoundUp(m_nEnd, sizeof(std::uint32_t));
        m_nEnd = start + size;
        return static_cast<std::uint32_t>(start);
    }

    void Put(std::uint64_t offset, const void* data, std::size_t size) const {
        while (pwrite(m_nFile, data, size, offset) < 0 && errno == EINTR) continue;
    }

    int m_nFile;
    std::uint64_t m_nEnd = 0;
    std::uint32_t m_nNextEntry = 0;
    ThreadList m_threads{};
};

}  // namespace

FileHandle CreateDumpFile(const char* path) {
    // Always a new file: an old one may be readable by others, or be a link that someone planted.
    unlink(path);
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

void WriteMinidump(FileHandle file, void* pointers) {
    DumpWriter writer(static_cast<int>(file));
    if (const auto* exception = static_cast<const ExceptionPointers*>(pointers)) {
        writer.Write(exception->signal, exception->context->uc_mcontext);
        return;
    }
    ucontext_t here{};
    getcontext(&here);
    writer.Write(nullptr, here.uc_mcontext);
}

}  // namespace kmr::platform
