/*
 * Writes lines through a logger into a temporary folder and reads the files back, to check the
 * line format, the cutting of long lines, the thresholds, the choice of file and the behaviour
 * when threads write while settings change. The fixture gives the logger a path prefix before each
 * test and takes it away afterwards; the logger itself adds the time and the extension to form a
 * file name. Most tests then compare whole lines, line ends included. The last test uses the
 * process-wide logger and a capture of its output instead.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <kmr/KPrintLog.h>
#include <kmr/KTime.h>

#include "support/LogCapture.h"
#include "support/Wait.h"

namespace kmr::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

/// A "#" in `pattern` stands for any digit.
MATCHER_P(StartsLike, pattern, "") {
    const std::string_view start = pattern;
    // The size check has to come first, since the comparison runs over the length of the pattern
    // and would read past the end of a shorter text. What follows the pattern is ignored, so "TID
    // #" accepts a thread number of any length.
    return arg.size() >= start.size() &&
           std::equal(start.begin(), start.end(), arg.begin(), [](char wanted, char c) {
               return wanted == '#' ? c >= '0' && c <= '9' : c == wanted;
           });
}

/// A logger of the test's own, which writes into a folder of its own.
class PrintLog : public testing::Test {
protected:
    // Makes create_log_file callable from a test, which can then open a file for a date of its
    // choice.
    struct Logger : KPrintLog {
        using KPrintLog::create_log_file;
    };

    void SetUp() override { m_log.SetFile(m_folder.Path("app").c_str()); }
    // Closes the file while the folder still exists, because Windows may refuse to delete a file
    // that is open.
    void TearDown() override { m_log.SetFile(nullptr); }

    // The text goes in as an argument and not as the format, so a percent sign in it stays as it
    // is.
    void Write(const std::string& text) { m_log.Log("f", 1, "", KLOG_INFO, "%s", text.c_str()); }

    /// The lines of all files, with their line ends.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& file : m_folder.Files()) {
            std::istringstream text(ReadFile(file));
            // getline removes the "\n" but leaves a "\r" in place, so adding "\n" again shows
            // whether a line ended in "\r\n" or in "\n" alone.
            for (std::string line; std::getline(text, line);) lines.push_back(line + '\n');
        }
        return lines;
    }

    // Decides by counting lines before and after, so nothing else may write meanwhile. A line that
    // passes stays in the file.
    bool Passes(const char* module, int level) {
        const std::size_t before = Lines().size();
        m_log.Log("f", 1, module, level, "text");
        return Lines().size() > before;
    }

    TempFolder m_folder;
    Logger m_log;
};

TEST_F(PrintLog, WritesTimeSourceThreadAndLevelBeforeTheText) {
    // Lets every level through; by default the debug line would be held back.
    m_log.SetLevel(0);
    m_log.Log("ESB\\Handler", 12, nullptr, KLOG_INFO, "%d peers", 3);
    // Either kind of slash ends the folder part, and a text with its own line end gets no second
    // one.
    m_log.Log("a\\b/c.cpp", 7, "m", KLOG_DEBUG, "own line end\n");
    m_log.Log("plain", 1, "m", KLOG_ERR, "%s", "");
    // A level without a name leaves the brackets empty, but the line is still written.
    m_log.Log("plain", 1, "m", 99, "odd");

    EXPECT_THAT(Lines(), ElementsAre(AllOf(StartsLike("[#### ##:##:##.###][Handler:12] TID #"),
                                           EndsWith(" [INFO] 3 peers\r\n")),
                                     AllOf(HasSubstr("][c.cpp:7] TID "),
                                           EndsWith(" [DEBUG] own line end\n")),
                                     AllOf(HasSubstr("][plain:1] TID "), EndsWith(" [ERR] \r\n")),
                                     EndsWith(" [] odd\r\n")));
    EXPECT_THAT(m_folder.Files().at(0).filename().string(),
                StartsLike("app-####-##-##-##-##-##.log"));
}

TEST_F(PrintLog, CutsLongLines) {
    Write(std::string(10'000, 'x'));
    // The source name alone fills the line, so nothing of the text is left, yet the line end still
    // fits.
    m_log.Log(std::string(10'000, 'f').c_str(), 1, "", KLOG_INFO, "lost");
    EXPECT_THAT(Lines(), ElementsAre(EndsWith("xx\r\n"), EndsWith("ff\r\n")));
    // The limit of 4095 includes the prefix and the two characters of the line end.
    EXPECT_THAT(Lines(), testing::Each(testing::SizeIs(4095)));
}

TEST_F(PrintLog, CopiesAShorterLineToStandardError) {
    m_log.SetFile("");
    m_log.SetStderr(true);
    testing::internal::CaptureStderr();
    Write("text\n");
    // This copy begins with the time of day and has neither the date nor the source position that
    // a file line carries.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                AllOf(StartsLike("##:##:##.### TID #"), EndsWith(" [INFO] text\n")));
    EXPECT_THAT(m_folder.Files(), testing::IsEmpty());
}

TEST_F(PrintLog, AModulesThresholdReplacesTheGlobalOne) {
    EXPECT_FALSE(Passes(nullptr, KLOG_DEBUG));
    m_log.SetModuleLevel("quiet", KLOG_DEBUG);
    // A second call for the same name replaces the first, so the info line below is held back.
    m_log.SetModuleLevel("quiet", KLOG_ERR);
    m_log.SetModuleLevel("loud", KLOG_DEBUG);
    m_log.SetModuleLevel("", KLOG_ERR);
    EXPECT_FALSE(Passes("quiet", KLOG_INFO));
    EXPECT_TRUE(Passes("quiet", KLOG_ERR));
    // Names must match in full and in case; any other name falls back to the global threshold,
    // which lets info pass.
    for (const char* other : {"Quiet", "quie", "quieter", ""}) {
        EXPECT_TRUE(Passes(other, KLOG_INFO)) << other;
    }

    // A level of -1 removes the module's entry, so the global threshold applies to it again, while
    // "loud" keeps its own.
    m_log.SetModuleLevel("quiet", -1);
    EXPECT_TRUE(Passes("quiet", KLOG_INFO));
    EXPECT_TRUE(Passes("loud", KLOG_DEBUG));
    // A null name removes the entries of all modules.
    m_log.SetModuleLevel(nullptr, 0);
    EXPECT_FALSE(Passes("loud", KLOG_DEBUG));
}

TEST_F(PrintLog, KeepsSixtyFourModuleNamesOfThirtyOneCharacters) {
    const std::string longName(40, 'n');
    m_log.SetModuleLevel(longName.c_str(), KLOG_DEBUG);
    // The name is cut to 31 characters when stored but not when looked up, so the full name of 40
    // no longer finds its own entry.
    EXPECT_FALSE(Passes(longName.c_str(), KLOG_DEBUG));
    EXPECT_TRUE(Passes(longName.substr(0, 31).c_str(), KLOG_DEBUG));

    // The long name takes the first place and 2 to 64 the other 63, so "65" finds the table full
    // and is dropped without notice.
    for (int i = 2; i <= 65; ++i) m_log.SetModuleLevel(std::to_string(i).c_str(), KLOG_DEBUG);
    EXPECT_FALSE(Passes("65", KLOG_DEBUG));
    // Removing one entry makes room for "65" and must leave the others, such as "64", intact.
    m_log.SetModuleLevel("2", -1);
    m_log.SetModuleLevel("65", KLOG_DEBUG);
    EXPECT_TRUE(Passes("64", KLOG_DEBUG));
    EXPECT_TRUE(Passes("65", KLOG_DEBUG));
}

TEST_F(PrintLog, CreatesMissingFoldersUnderAPrefixThatBeginsWithASeparator) {
    namespace fs = std::filesystem;
    // On Windows such a path lies on the current drive; Wine agrees only if it has a backslash.
    const fs::path original = fs::current_path();
    fs::current_path(m_folder.Path());
    const std::string prefix = fs::path(m_folder.Path("a/b/app")).make_preferred().string();
    // Cuts off a drive such as "C:" if there is one; a path that already begins with a separator
    // stays whole.
    m_log.SetFile(prefix.substr(prefix.find_first_of("/\\")).c_str());
    Write("text");
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the working directory inside the temporary folder.
    fs::current_path(original);

    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(m_folder.Files()[0].parent_path(), m_folder.Path("a/b"));
}

TEST_F(PrintLog, TriesAgainAfterAFileCouldNotBeOpened) {
    // A plain file stands where the prefix needs a folder, so opening fails and the first line is
    // lost. Once it is removed, the next write succeeds without another call of SetFile.
    WriteFile(m_folder.Path("blocked"), "");
    m_log.SetFile(m_folder.Path("blocked/app").c_str());
    Write("lost");
    std::filesystem::remove(m_folder.Path("blocked"));
    Write("kept");
    EXPECT_THAT(Lines(), ElementsAre(HasSubstr("kept")));
}

TEST_F(PrintLog, StartsANewFileOnANewDayAndNeverOverwritesOne) {
    // Exactly the name that the date passed below produces, so the logger meets a file that
    // already exists.
    const std::string old = m_folder.Path("app-2016-07-11-10-00-00.log");
    WriteFile(old, "earlier\n");
    m_log.create_log_file(2016, 7, 11, 10, 0, 0);
    // The logger's file belongs to a day in 2016, so this write must move to a file of the current
    // day.
    Write("today");
    m_log.SetFile(m_log.GetFile());
    Write("reopened");

    EXPECT_EQ(ReadFile(old), "earlier\n");
    EXPECT_THAT(Lines(), ElementsAre("earlier\n", HasSubstr("today"), HasSubstr("reopened")));
}

TEST_F(PrintLog, SharesItsFileWithAnotherWriterAndOverwritesNothing) {
    // Two processes with one prefix write to one file, as these two do within the same second.
    Logger other;
    other.SetFile(m_folder.Path("app").c_str());
    Write("one");
    other.Log("f", 1, "", KLOG_INFO, "%s", "two");
    Write("three");
    other.SetFile(nullptr);
    // The order is left open: if the two loggers open in different seconds, their lines lie in two
    // files.
    EXPECT_THAT(Lines(), testing::UnorderedElementsAre(HasSubstr("one"), HasSubstr("two"),
                                                       HasSubstr("three")));
}

TEST_F(PrintLog, StartsANewFileBeyondTheSizeLimit) {
    m_log.SetFileSize(1000);
    // A size of zero is ignored and the limit of 1000 stays in force.
    m_log.SetFileSize(0);
    Write("first");
    const long long second = KTime::Now() / 1000;
    // File names are exact to the second, so without this wait the new file could get the name of
    // the first one.
    ASSERT_TRUE(Eventually([&] { return KTime::Now() / 1000 > second; }));
    // The size is checked before a write and not after it: this line still goes into the first
    // file and takes it past 1000 bytes, and the next line opens the second file.
    Write(std::string(1000, 'x'));
    Write("next");

    const auto files = m_folder.Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_THAT(ReadFile(files[0]), AllOf(HasSubstr("first"), EndsWith("x\r\n")));
    EXPECT_THAT(ReadFile(files[1]), EndsWith("next\r\n"));
}

TEST_F(PrintLog, LosesMixesAndMisfiltersNoLineWhileItsSettingsChange) {
    constexpr int kLines = 500;
    const std::string text(200, 'x');
    m_log.SetModuleLevel("quiet", KLOG_ERR);
    // Counts the threads still writing, so that the settings keep changing until both are done.
    std::atomic<int> writing{2};
    const auto write = [&] {
        for (int i = 0; i < kLines; ++i) {
            Write(text);
            m_log.Log("f", 1, "quiet", KLOG_INFO, "filtered");
        }
        --writing;
    };
    std::thread first(write);
    std::thread second(write);
    while (writing > 0) {
        m_log.SetFile(m_folder.Path("app").c_str());
        // Adding and removing another entry must not disturb the lookup of "quiet" in the other
        // threads; one "filtered" line would break the final match.
        m_log.SetModuleLevel("other", KLOG_DEBUG);
        m_log.SetModuleLevel("other", -1);
        std::this_thread::yield();
    }
    first.join();
    second.join();

    EXPECT_THAT(Lines(), AllOf(testing::SizeIs(2 * kLines),
                               testing::Each(EndsWith("[INFO] " + text + "\r\n"))));
}

// The first four arguments fix source, line, module and level, and the second pair of parentheses
// takes the format. A debug line that got through would become the end of the text and fail the
// match.
TEST(PrintLogVC6, LogsThroughTheProcessWideLogger) {
    const LogCapture log;
    KPrintLogVC6("dir/host.cpp", 42, "app", KLOG_ERR)("%d peers", 3);
    KPrintLogVC6("dir/host.cpp", 43, "app", KLOG_DEBUG)("filtered");
    EXPECT_THAT(log.Text(), AllOf(HasSubstr("[host.cpp:42]"), EndsWith("[ERR] 3 peers\r\n")));
}

}  // namespace
}  // namespace kmr::test
