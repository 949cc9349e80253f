/*
 * Runs a separate host program that crashes in a chosen way and checks from outside what it leaves
 * behind: exit code, output and dump file. HostRun starts the process, waits for its end and
 * gathers the results, and Dump then reads the file that was written. The host begins its output
 * with two addresses, which let the tests look up a known text and a known function in the dump.
 * The expected endings differ by platform, so they are defined once as constants that the tests
 * share.
 */
#include <gmock/gmock.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <kmr/KStr.h>
#include <kmr/KTime.h>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace kmr::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::EndsWith;
using testing::Ge;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Le;
using testing::SizeIs;

struct Ending {
    std::optional<std::uint32_t> exception;  ///< the code in the dump
    int exitCode;
};

#ifdef _WIN32
// Windows ends such a process with the exception code itself as exit code. The cast makes it
// negative, as 0xC0000005 becomes -1073741819.
constexpr Ending EndedBy(std::uint32_t exception) {
    return {exception, static_cast<int>(exception)};
}
constexpr Ending kFault = EndedBy(0xC0000005);
constexpr Ending kOverflow = EndedBy(0xC00000FD);
constexpr Ending kTerminate = {std::nullopt, 3};
constexpr Ending kOutOfMemory = {std::nullopt, -1};
#else
// A death by signal is expected as 128 plus its number, the way shells show it: SIGABRT, 6, gives
// 134.
constexpr Ending EndedBy(int signal) {
    return {signal, 128 + signal};
}
constexpr Ending kFault = EndedBy(SIGSEGV);
// POSIX systems report an exhausted stack as SIGSEGV too, so the dump's code cannot tell it from
// an ordinary fault.
constexpr Ending kOverflow = EndedBy(SIGSEGV);
constexpr Ending kTerminate = EndedBy(SIGABRT);
// An exit status of -1 keeps just its low eight bits on POSIX, hence 255 here and -1 on Windows.
constexpr Ending kOutOfMemory = {std::nullopt, 255};
#endif

/// Reads the minidump of an x86-64 process by the offsets of the format, apart from the writer's.
class Dump {
public:
    explicit Dump(const fs::path& path) : m_file(path, std::ios::binary) {
        // Makes a missing file throw here and a short one throw at the read that passes its end,
        // so a truncated dump cannot pass for one full of zeros.
        m_file.exceptions(std::ios::failbit);
        EXPECT_EQ(Bytes(0, 4), "MDMP");
    }

    // Gives nullopt when the dump has no exception stream. Otherwise the code follows the thread
    // id and its padding, four bytes each.
    std::optional<std::uint32_t> ExceptionCode() {
        const auto exception = Stream(kException);
        return exception ? std::optional(U32(*exception + 8)) : std::nullopt;
    }

    // Follows the position of the thread context, stored at 164 in the exception stream, and takes
    // the instruction pointer at 248 in that context. Throws if the dump has no exception stream.
    std::uint64_t CrashingInstruction() { return U64(U32(Stream(kException).value() + 164) + 248); }

    std::vector<std::string> Modules() {
        const std::uint64_t list = Stream(kModules).value();
        std::vector<std::string> names(U32(list));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The list is a 32-bit count followed by entries of 108 bytes, each with the position
            // of its name at 20. Module 2 thus has that field at list + 4 + 216 + 20.
            const std::uint64_t name = U32(list + 4 + i * 108 + 20);
            const std::string wide = Bytes(name + 4, U32(name));
            // The name is UTF-16 after its length in bytes. Taking every second byte keeps the low
            // halves, which is enough for ASCII names.
            for (std::size_t at = 0; at < wide.size(); at += 2) names[i] += wide[at];
        }
        return names;
    }

    // Returns the bytes the process had at `address`, or an empty string if no saved range holds
    // it. The ranges' contents lie back to back from one common offset, so the lengths of the
    // ranges passed over are added up to find the right one.
    std::string Memory(std::uint64_t address, std::size_t size) {
        const std::uint64_t list = Stream(kMemory).value();
        std::uint64_t offset = U64(list + 8);
        for (std::uint64_t i = 1, count = U64(list); i <= count; ++i) {
            // The count and the common offset fill the first 16 bytes, so counting from 1 lands on
            // the first descriptor.
            const std::uint64_t start = U64(list + i * 16);
            const std::uint64_t length = U64(list + i * 16 + 8);
            // An address below the start wraps to a huge unsigned number, so one comparison checks
            // both ends: 0xFFF - 0x1000 is not less than any length found here.
            if (address - start < length) return Bytes(offset + address - start, size);
            offset += length;
        }
        return "";
    }

private:
    enum StreamType { kModules = 4, kException = 6, kMemory = 9 };

    // Searches the directory, whose position stands at 12 and whose entry count stands at 8 in the
    // header. An entry is 12 bytes: type, size, position.
    std::optional<std::uint64_t> Stream(std::uint32_t type) {
        for (std::uint64_t i = 0, entry = U32(12); i < U32(8); ++i, entry += 12) {
            if (U32(entry) == type) return U32(entry + 8);
        }
        return std::nullopt;
    }

    std::string Bytes(std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        m_file.seekg(offset).read(bytes.data(), size);
        return bytes;
    }

    std::uint32_t U32(std::uint64_t offset) {
        std::uint32_t value = 0;
        m_file.seekg(offset).read(reinterpret_cast<char*>(&value), sizeof(value));
        return value;
    }

    std::uint64_t U64(std::uint64_t offset) {
        return U32(offset) | std::uint64_t{U32(offset + 4)} << 32;
    }

    std::ifstream m_file;
};

/// One run of the crashing host in a folder of its own.
struct HostRun {
    // An empty `prefix` passes no argument after the folder, which leaves the naming of the dump
    // to the host.
    explicit HostRun(const std::string& event, const std::vector<std::string>& prefix = {"app"},
                     const char* program = KMR_CRASHING_HOST) {
        std::vector<std::string> command = {program, event, folder.Path()};
        command.insert(command.end(), prefix.begin(), prefix.end());
        ChildProcess host(command);
        // The wait comes before the files are listed, since the dump is complete only once the
        // host has ended.
        exitCode = host.Wait();
        id = host.Id();
        output = host.Output();
        files = folder.Files();
        std::istringstream(output) >> lastWords >> faultingFunction;
    }

    TempFolder folder;
    std::optional<int> exitCode;
    int id = 0;
    std::string output;
    std::vector<fs::path> files;
    std::uint64_t lastWords = 0;  ///< the address of a text on its heap
    std::uint64_t faultingFunction = 0;
};

struct Event {
    const char* name;
    Ending ending;
    const char* output = "";
};

// GoogleTest prints the parameter through this, and PrintToStringParamName makes it the test's
// suffix, so the names must be unique and made of letters, digits or underscores.
void PrintTo(const Event& event, std::ostream* out) {
    *out << event.name;
}

// Every event must leave exactly one dump, including two threads that fault and the events whose
// dump carries no exception.
const Event kEvents[] = {
    {"FaultOnTwoThreads", kFault},
    {"Overflow", kOverflow},
    {"OverflowOnLibraryThread", kOverflow},
    {"CallPure", kTerminate},
    {"Throw", kTerminate},
    {"ExhaustMemory", kOutOfMemory, "still buffered"},
    {"AskForDump", {std::nullopt, 0}, "do_minidump gave 1"},
#ifdef _WIN32
    {"ReplaceFilter", kFault},
#endif
};

class CrashEventChildProcess : public testing::TestWithParam<Event> {};

TEST_P(CrashEventChildProcess, LeavesOneDumpWithTheCauseAndTheHeap) {
    const Event& event = GetParam();
    const HostRun run(event.name);
    EXPECT_EQ(run.exitCode, event.ending.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr(event.output));
    ASSERT_THAT(run.files, SizeIs(1));

    Dump dump(run.files[0]);
    EXPECT_EQ(dump.ExceptionCode(), event.ending.exception);
    const std::string lastWords = std::string("last words before ") + event.name;
    // The text lay on the host's heap, so finding it at the printed address proves that the heap
    // was saved.
    EXPECT_EQ(dump.Memory(run.lastWords, lastWords.size()), lastWords);
}

INSTANTIATE_TEST_SUITE_P(, CrashEventChildProcess, testing::ValuesIn(kEvents),
                         testing::PrintToStringParamName());

// The fields run from year to second and are padded with zeros, so comparing two names of one
// process as text compares their times.
std::string DefaultName(const KTime& t, int processId) {
    KStr name;
    name.assignfmt("unknown-%04d%02d%02d-%02d%02d%02d-%d.dmp", t.m_nYear, t.m_nMonth, t.m_nDay,
                   t.m_nHour, t.m_nMinute, t.m_nSecond, processId);
    return name.c_str();
}

TEST(CrashChildProcess, NamesTheDumpAfterTheMomentAndShowsWhereItCrashed) {
    const KTime before(KTime::Now() - 1000);
    const HostRun run("Fault", {});
    EXPECT_EQ(run.exitCode, kFault.exitCode);
    ASSERT_THAT(run.files, SizeIs(1));
    EXPECT_THAT(run.files[0].filename().string(),
                AllOf(Ge(DefaultName(before, run.id)), Le(DefaultName(KTime(KTime::Now()), run.id)),
                      EndsWith("-" + std::to_string(run.id) + ".dmp")));

    Dump dump(run.files[0]);
    // The difference is unsigned: an instruction before the function wraps to a huge value and
    // fails as well.
    EXPECT_LT(dump.CrashingInstruction() - run.faultingFunction, 256u);
    EXPECT_THAT(dump.Modules(),
                AllOf(Contains(HasSubstr("crashing_host")), Contains(HasSubstr("libkmr."))));
#ifndef _WIN32
    EXPECT_EQ(fs::status(run.files[0]).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(CrashChildProcess, EndsWithoutADumpWhenTheNameIsUnusable) {
    // Slashes, so that only the length of the whole stands in the way, not that of the file's name.
    const auto ofLength = [](std::size_t length) {
        return "." + std::string(length - 2, '/') + "a";
    };
    for (const std::string& prefix : {std::string("missing/app"), ofLength(238), ofLength(2000)}) {
        const HostRun run("Fault", {prefix});
        // A dump that cannot be written must not change how the process ends.
        EXPECT_EQ(run.exitCode, kFault.exitCode) << prefix;
        EXPECT_THAT(run.files, IsEmpty()) << prefix;
    }
}

#ifdef _WIN32
TEST(CrashChildProcess, GoesOnAfterAnInvalidParameterAndWritesNoSecondDump) {
    const HostRun run("GoOnAfterInvalidParameter", {"app"}, KMR_STATIC_CRASHING_HOST);
    EXPECT_EQ(run.exitCode, kFault.exitCode);
    EXPECT_THAT(run.output, HasSubstr("then bad_alloc"));
    ASSERT_THAT(run.files, SizeIs(1));
    // The process goes on and later dies of a fault, yet the dump written first has to remain the
    // only one.
    EXPECT_EQ(run.files[0].filename(), "first");
}
#endif

}  // namespace
}  // namespace kmr::test
