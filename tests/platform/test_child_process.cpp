// Child processes: arguments arrive as they were given (the Windows command
// line is quoted and read back), an interrupt reaches the child's interrupt
// watch, a kill ends it at once, and the end is collected with its status.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#endif

#include "platform/Arguments.h"
#include "platform/Process.h"
#include "platform/Processes.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "support/ChildMode.h"
#include "support/ScratchDir.h"

namespace {

namespace pf = kova::platform;
using kova::test::ChildModeArguments;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder the child reports into: the argument after "--report".
std::string ReportFolder() {
    const std::vector<std::string> args = ::testing::internal::GetArgvs();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--report") return args[i + 1];
    return {};
}

void WriteReport(const std::string& name, const std::string& text) {
    const std::string folder = ReportFolder();
    { std::ofstream(folder + "/" + name + ".part", std::ios::binary) << text; }
    std::filesystem::rename(folder + "/" + name + ".part", folder + "/" + name);
}

// Waits (generously) until `path` exists; false when the child ended first
// or it never came.
bool WaitForFile(const std::string& path, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) return true;
        int status = 0;
        if (pf::ProcessEnded(pid, status)) return std::filesystem::exists(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- what the child does --------------------------------------------------------

// Writes its arguments, one per line, and ends with status 7.
TEST(ChildMode, DISABLED_EchoArguments) {
    std::string text;
    const std::vector<std::string> args = ::testing::internal::GetArgvs();
#ifdef _WIN32
    // What the program gets from the wide command line.
    const std::vector<std::string> wide = pf::ProgramArguments(0, nullptr);
    for (const std::string& arg : wide) text += arg + "\n";
#else
    for (const std::string& arg : args) text += arg + "\n";
#endif
    WriteReport("args", text);
    std::exit(7);
}

// Says it is ready, then waits for an interrupt and ends with the count.
TEST(ChildMode, DISABLED_WaitForInterrupt) {
    pf::InterruptWatch watch;
    WriteReport("ready", "1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pf::InterruptWatch::Requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::exit(pf::InterruptWatch::Requested() ? 40 + static_cast<int>(pf::InterruptWatch::Count()) : 1);
}

// Asks for a secret and a line without a terminal and reports the results.
TEST(ChildMode, DISABLED_AskWithoutTerminal) {
    std::string secret = "stale";
    std::string line = "stale";
    const int secretRc = pf::ReadSecretFromTerminal("secret: ", secret);
    const int lineRc = pf::ReadLineFromTerminal("line: ", line);
    WriteReport("asked", std::to_string(secretRc) + " " + std::to_string(lineRc) + " " +
                             std::to_string(pf::HasControllingTerminal()) + " " + secret + line);
    std::exit(0);
}

// ---- the parent's side ------------------------------------------------------------

std::string OwnProgram() { return pf::GetProcessImagePath(kova::test::OwnProcessId()); }

TEST(ChildProcess, ArgumentsArriveAsGiven) {
    kova::test::ScratchDir dir;
    const std::string report = dir / "report";
    std::filesystem::create_directories(report);
    std::vector<std::string> argv = ChildModeArguments(OwnProgram(), "EchoArguments");
    const std::vector<std::string> extra = {
        "--report",
        report,
        "plain",
        "two words",
        "",
        "tab\there",
        "quote\"inside",
        "\"",
        "trailing\\",
        "back\\\\slashes \\\"quoted\\\"",
        "C:\\a dir\\",
        "日本語 ファイル",
        "--report2",
    };
    argv.insert(argv.end(), extra.begin(), extra.end());
    int pid = -1;
    ASSERT_EQ(pf::SpawnProcess(argv, "", dir / "out", dir / "err", pid), 0);
    int status = -1;
    ASSERT_EQ(pf::WaitProcess(pid, status), 0);
    EXPECT_EQ(status, 7) << Slurp(dir / "out") << Slurp(dir / "err");
    std::string expected;
    for (const std::string& arg : argv) expected += arg + "\n";
    std::string got = Slurp(report + "/args");
#ifdef _WIN32
    // argv[0] comes back in the system's form of the path.
    const size_t firstLine = got.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(got.substr(0, firstLine)),
                                            std::filesystem::u8path(argv[0])));
    got = got.substr(firstLine + 1);
    expected = expected.substr(expected.find('\n') + 1);
#endif
    EXPECT_EQ(got, expected);
}

TEST(ChildProcess, AnInterruptReachesTheChildsWatch) {
    kova::test::ScratchDir dir;
    const std::string report = dir / "report";
    std::filesystem::create_directories(report);
    std::vector<std::string> argv = ChildModeArguments(OwnProgram(), "WaitForInterrupt");
    argv.insert(argv.end(), {"--report", report});
    int pid = -1;
    ASSERT_EQ(pf::SpawnProcess(argv, "", dir / "out", dir / "out", pid), 0);
    ASSERT_TRUE(WaitForFile(report + "/ready", pid)) << Slurp(dir / "out");
    int status = -1;
    EXPECT_FALSE(pf::ProcessEnded(pid, status));
    ASSERT_EQ(pf::InterruptProcess(pid), 0);
    ASSERT_EQ(pf::WaitProcess(pid, status), 0);
    // The watch counted the request and the child ended by itself.
    EXPECT_GE(status, 41) << Slurp(dir / "out");
    EXPECT_LE(status, 49);
}

// A command's watch around a progress view's: the inner one counts on with
// the outer one (nothing reset or lost), and the last one to end puts back
// the handler that was there before.
TEST(InterruptWatch, NestedWatchesCountOnTogetherAndTheLastOneRestoresTheHandler) {
#ifndef _WIN32
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
#endif
    {
        pf::InterruptWatch outer;
        pf::InterruptWatch::Request();
        {
            pf::InterruptWatch inner;
            EXPECT_EQ(pf::InterruptWatch::Count(), 1u);
#ifndef _WIN32
            ASSERT_EQ(::raise(SIGTERM), 0);
#else
            pf::InterruptWatch::Request();
#endif
            EXPECT_EQ(pf::InterruptWatch::Count(), 2u);
        }
#ifndef _WIN32
        ASSERT_EQ(::raise(SIGHUP), 0);  // still counted once the inner one has gone
#else
        pf::InterruptWatch::Request();
#endif
        EXPECT_EQ(pf::InterruptWatch::Count(), 3u);
    }
#ifndef _WIN32
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
#endif
}

TEST(ChildProcess, AKilledChildEndsWithTheKillStatus) {
    kova::test::ScratchDir dir;
    const std::string report = dir / "report";
    std::filesystem::create_directories(report);
    std::vector<std::string> argv = ChildModeArguments(OwnProgram(), "WaitForInterrupt");
    argv.insert(argv.end(), {"--report", report});
    int pid = -1;
    ASSERT_EQ(pf::SpawnProcess(argv, "", dir / "out", dir / "out", pid), 0);
    ASSERT_TRUE(WaitForFile(report + "/ready", pid));
    ASSERT_EQ(pf::KillProcess(pid), 0);
    int status = -1;
    ASSERT_EQ(pf::WaitProcess(pid, status), 0);
    EXPECT_EQ(status, 128 + 9);
}

// A child has no terminal of its parent's: a question is refused, not asked.
TEST(ChildProcess, AChildWithoutATerminalIsNotAsked) {
    kova::test::ScratchDir dir;
    const std::string report = dir / "report";
    std::filesystem::create_directories(report);
    std::vector<std::string> argv = ChildModeArguments(OwnProgram(), "AskWithoutTerminal");
    argv.insert(argv.end(), {"--report", report});
    int pid = -1;
    ASSERT_EQ(pf::SpawnProcess(argv, "", dir / "out", dir / "out", pid), 0);
    int status = -1;
    ASSERT_EQ(pf::WaitProcess(pid, status), 0);
    EXPECT_EQ(status, 0) << Slurp(dir / "out");
    EXPECT_EQ(Slurp(report + "/asked"), std::to_string(ENXIO) + " " + std::to_string(ENXIO) + " 0 ");
}

TEST(ChildProcess, AProgramThatDoesNotExistIsReported) {
    kova::test::ScratchDir dir;
    int pid = 12345;
    EXPECT_EQ(pf::SpawnProcess({dir / "missing-program"}, "", dir / "out", dir / "out", pid), ENOENT);
    EXPECT_EQ(pf::SpawnProcess({}, "", dir / "out", dir / "out", pid), EINVAL);
}

// ---- the Windows command line ------------------------------------------------------

struct Quoting {
    std::vector<std::string> argv;
    const char* line;
};

class CommandLine : public ::testing::TestWithParam<Quoting> {};

TEST_P(CommandLine, IsQuotedByTheRuntimeRules) {
    const Quoting& q = GetParam();
    EXPECT_EQ(pf::QuoteCommandLine(q.argv), q.line);
#ifdef _WIN32
    // The system's own parser gives the arguments back.
    std::wstring wide(q.line, q.line + std::char_traits<char>::length(q.line));
    int count = 0;
    LPWSTR* parsed = ::CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(static_cast<size_t>(count), q.argv.size());
    for (int i = 1; i < count; ++i) {
        EXPECT_EQ(std::wstring(parsed[i]), std::wstring(q.argv[i].begin(), q.argv[i].end())) << i;
    }
    ::LocalFree(parsed);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(Quoting{{"C:/kova/kova-cli.exe"}, R"("C:\kova\kova-cli.exe")"},
                      Quoting{{"p", "plain", "-x"}, R"("p" plain -x)"}, Quoting{{"p", ""}, R"("p" "")"},
                      Quoting{{"p", "two words", "tab\there"}, "\"p\" \"two words\" \"tab\there\""},
                      Quoting{{"p", "a\"b"}, R"("p" "a\"b")"},
                      Quoting{{"p", "a\\b"}, R"("p" a\b)"},         // no quote: backslashes stay
                      Quoting{{"p", "a b\\"}, R"("p" "a b\\")"},    // doubled before the closing quote
                      Quoting{{"p", "a\\\"b"}, R"("p" "a\\\"b")"},  // 2n+1 before a quote
                      Quoting{{"p", "C:\\a dir\\"}, R"("p" "C:\a dir\\")"}));

}  // namespace
