// kova-archive end to end: the commands run in-process with an injected
// terminal, and the real program runs as a child process.
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/kova-archive/Listing.h"
#include "apps/kova-archive/Progress.h"
#include "apps/kova-archive/Tool.h"
#include "archive/SplitFile.h"
#include "archive/TOLMLibV2.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/JsonLine.h"
#include "support/ScratchDir.h"

using namespace kova::cli;
using kova::test::FsPath;
using kova::test::Utf8Path;
using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

namespace {

// A file name with '"' in it; Windows allows no quote in names, so there the
// quote becomes an apostrophe (the quote is tested on the command line).
std::string QuotedName(std::string name) {
#ifdef _WIN32
    // Every quote is swapped, so the name keeps its length and spaces.
    for (char& c : name) {
        if (c == '"') c = '\'';
    }
#endif
    return name;
}

// A terminal for in-process runs: scripted secrets and answers, a clock that
// moves 50 ms per reading, and Ctrl-C after a number of polls.
class FakeConsole : public IConsole {
public:
    // Tells the tool whether standard error is a terminal; the progress test shows the bar is
    // drawn only when this is true.
    bool errorIsTerminal = false;
    // When false and no password is given, the tool refuses with "no terminal to ask" instead of
    // prompting.
    bool hasTerminal = false;
    std::deque<std::string> secrets;
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    // While this is -1, CancelRequested short-circuits and polls stays at zero.
    int cancelAfterPolls = -1;  // -1: never
    int polls = 0;
    // NowMs adds 50 before returning, so the first reading is 1050, then 1100, and so on.
    uint64_t clock = 1000;

    bool ErrorIsTerminal() const override { return errorIsTerminal; }
    int ErrorColumns() const override { return 60; }
    bool HasTerminal() const override { return hasTerminal; }
    int ReadSecret(const std::string& prompt, std::string& out) override {
        prompts.push_back(prompt);
        // An empty queue stands for Ctrl-C at the prompt; the tests expect such runs to end with
        // status 130.
        if (secrets.empty()) return ECANCELED;
        out = secrets.front();
        secrets.pop_front();
        return 0;
    }
    int AskLine(const std::string& prompt, std::string& out) override {
        prompts.push_back(prompt);
        if (answers.empty()) return ECANCELED;
        out = answers.front();
        answers.pop_front();
        return 0;
    }
    // polls is only incremented once cancelling is armed: with 0 the first poll already cancels,
    // and with 3 polls one to three pass and the fourth cancels.
    bool CancelRequested() override { return cancelAfterPolls >= 0 && ++polls > cancelAfterPolls; }
    uint64_t NowMs() override { return clock += 50; }
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command in-process with string streams; `input` becomes standard input, which
// --password-stdin reads, and each call gets a fresh stream.
Outcome RunTool(const std::vector<std::string>& args, FakeConsole& console, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ToolStreams streams{in, out, err, console};
    Outcome outcome;
    outcome.status = Run(args, streams);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Reads in binary mode so line endings are compared exactly as stored.
std::string ReadAll(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates any missing parent folders first and truncates an existing file.
void WriteFile(const stdfs::path& path, const std::string& data) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A xorshift generator with shifts 13, 17 and 5 gives the same bytes for the same seed; the
// multiply-and-add start makes seed 0 begin at 1, not at the all-zero state that would stay zero.
std::string Pseudorandom(size_t n, uint32_t seed) {
    std::string data(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return data;
}

// Every entry below `root` by relative path: "D" for a folder, "F" + bytes for a file.
std::map<std::string, std::string> Snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        // Paths are keyed as UTF-8 so non-ASCII names compare alike on every platform.
        const std::string rel = Utf8Path(stdfs::relative(entry.path(), root));
        // Links are checked first because is_directory and reading the file would follow them; an
        // "L" entry records the link target instead.
        if (entry.is_symlink())
            entries[rel] = "L" + stdfs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[rel] = "D";
        else
            entries[rel] = "F" + ReadAll(entry.path());
    }
    return entries;
}

// Quotes, spaces and non-ASCII bytes check that the password passes unchanged through the command
// line, standard input and the terminal.
const std::string kPassword = "pa\"ss w\"rd \xE7\xA7\x98\xE5\xAF\x86";  // quotes, spaces, 秘密
const std::string kQuotedFile = QuotedName("with \"quotes\" and spaces.txt");
// The cipher options used by every create here; the bad-command test shows -etDES and -ekl24
// refused with status 2.
const std::vector<std::string> kCipher = {"-etAES", "-ekl32", "-ebl16", "-ecmCBC"};

class KovaArchiveTool : public ::testing::Test {
protected:
    kova::test::ScratchDir dir;
    FakeConsole console;
    stdfs::path src;
    stdfs::path archive;
    // 300000 bytes, so it spans several 65536-byte and 4096-byte parts in the split and cancel
    // tests.
    stdfs::path big;  // the one large file of the tree

    // The tree holds 10 items: the source folder, read me.txt, the quoted file, the 書類 folder and
    // its メモ.txt, deep, er, big.bin, the empty file and the empty folder; five of them are regular
    // files.
    void SetUp() override {
        src = dir.path() / FsPath(QuotedName("my \"source\" folder"));
        archive = dir.path() / FsPath(QuotedName("the \"archive\" file.kva"));
        WriteFile(src / "read me.txt", "hello, archive\n");
        WriteFile(src / FsPath(kQuotedFile), "quoted name\n");
        WriteFile(src / FsPath("\xE6\x9B\xB8\xE9\xA1\x9E") / FsPath("\xE3\x83\xA1\xE3\x83\xA2.txt"),
                  "memo\n");  // 書類/メモ.txt
        big = src / "deep" / "er" / "big.bin";
        WriteFile(big, Pseudorandom(300000, 7));
        WriteFile(src / "empty", "");
        stdfs::create_directories(src / "empty folder");
    }

    // Builds "a", the cipher options, `extra`, then the archive and source paths; no password is
    // added, so callers choose how one is given.
    std::vector<std::string> CreateArgs(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), kCipher.begin(), kCipher.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Utf8Path(archive));
        args.push_back(Utf8Path(src));
        return args;
    }
    Outcome Create(const std::vector<std::string>& extra = {}) {
        auto args = CreateArgs(extra);
        // The password goes right after the command word "a".
        args.insert(args.begin() + 1, "-p" + kPassword);
        return RunTool(args, console);
    }
    Outcome Extract(const stdfs::path& dest, const std::string& rule = "-ao1",
                    const std::vector<std::string>& extra = {}) {
        // -ao1 is used for extraction into empty folders; -ao0, as the overwrite tests show, keeps
        // or asks about files that already exist.
        std::vector<std::string> args = {"e", "-p" + kPassword, "-edir" + Utf8Path(dest), rule, "-edo0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Utf8Path(archive));
        return RunTool(args, console);
    }
    // Archive files (the archive and its numbered parts) in the scratch folder.
    std::vector<std::string> ArchiveFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(dir.path())) {
            const std::string name = Utf8Path(entry.path().filename());
            // rfind at position 0 is a prefix test, so the archive and its numbered parts such as
            // "name.1" are both counted.
            if (name.rfind(Utf8Path(archive.filename()), 0) == 0) names.push_back(name);
        }
        return names;
    }
};

// ------------------------------------------------------------- round trips

enum class PasswordFrom { CommandLine, StandardInput, Terminal };

class RoundTrip : public KovaArchiveTool, public ::testing::WithParamInterface<PasswordFrom> {};

// Each password source is tried for both creating and extracting; the extracted copy must equal
// the source tree byte for byte.
TEST_P(RoundTrip, PacksAndUnpacksTheTreeByteForByte) {
    std::vector<std::string> create = CreateArgs();
    std::vector<std::string> extractTail = {"-edir" + Utf8Path(dir.path() / "out"), "-ao1", "-edo0", Utf8Path(archive)};
    std::string input;
    switch (GetParam()) {
    case PasswordFrom::CommandLine:
        create.insert(create.begin() + 1, "-p" + kPassword);
        extractTail.insert(extractTail.begin(), "-p" + kPassword);
        break;
    case PasswordFrom::StandardInput:
        create.push_back("--password-stdin");
        extractTail.insert(extractTail.begin(), "--password-stdin");
        // The same text feeds both runs, since RunTool makes a new input stream each time.
        input = kPassword + "\n";
        break;
    case PasswordFrom::Terminal:
        console.hasTerminal = true;
        // Three secrets: the create asks twice to confirm, the extract once.
        console.secrets = {kPassword, kPassword, kPassword};  // twice for a, once for e
        break;
    }
    stdfs::create_directories(dir.path() / "out");
    const Outcome a = RunTool(create, console, input);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, "");
    std::vector<std::string> extract = {"e"};
    extract.insert(extract.end(), extractTail.begin(), extractTail.end());
    const Outcome e = RunTool(extract, console, input);
    ASSERT_EQ(e.status, 0) << e.err;
    // The archive stores the top folder by its name, so the copy is compared under out/<source
    // folder name>.
    EXPECT_EQ(Snapshot(dir.path() / "out" / src.filename()), Snapshot(src));
    if (GetParam() == PasswordFrom::Terminal) {
        EXPECT_EQ(console.prompts, (std::vector<std::string>{"Password: ", "Password again: ", "Password: "}));
        EXPECT_TRUE(console.secrets.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(PasswordSources, RoundTrip,
                         ::testing::Values(PasswordFrom::CommandLine, PasswordFrom::StandardInput,
                                           PasswordFrom::Terminal));

// A single-file archive is made first only to record its size; it is then removed so the split
// create does not meet an existing archive.
TEST_F(KovaArchiveTool, SplitArchiveWithSmallPartsRoundTrips) {
    const Outcome a = Create({});
    ASSERT_EQ(a.status, 0) << a.err;
    const auto whole = ReadAll(archive);
    stdfs::remove(archive);

    auto args = CreateArgs();
    // --part-size is a global option placed before the command word, so the password is inserted
    // at index 2, after "a".
    args.insert(args.begin(), "--part-size=65536");
    args.insert(args.begin() + 2, "-p" + kPassword);
    ASSERT_EQ(RunTool(args, console).status, 0);
    EXPECT_TRUE(stdfs::exists(dir.path() / (Utf8Path(archive.filename()) + ".1")));
    // The first file is exactly one part long and ".1" exists, so the data was spread over more
    // than one file.
    EXPECT_EQ(stdfs::file_size(archive), 65536u);

    // The option also works as two words, and reading a split archive needs the same part size
    // again.
    const Outcome t = RunTool({"--part-size", "65536", "t", "-p" + kPassword, Utf8Path(archive)}, console);
    EXPECT_EQ(t.status, 0) << t.err;
    stdfs::create_directories(dir.path() / "out");
    const Outcome e = Extract(dir.path() / "out", "-ao1", {"--part-size=65536"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(Snapshot(dir.path() / "out" / src.filename()), Snapshot(src));
    // More than 300000 bytes in total confirms the archive could not fit in one 65536-byte part.
    EXPECT_GT(whole.size(), 300000u);
}

// ------------------------------------------------------------- listing

TEST_F(KovaArchiveTool, ListShowsEveryItemWithPathSizeAndAttributes) {
    ASSERT_EQ(Create().status, 0);
    const Outcome l = RunTool({"l", "-p" + kPassword, Utf8Path(archive)}, console);
    ASSERT_EQ(l.status, 0) << l.err;
    const std::string top = Utf8Path(src.filename());
    EXPECT_THAT(l.out, HasSubstr("PATH\n"));
    // Paths follow the attribute columns after two spaces, and names with quotes are printed as
    // they are.
    EXPECT_THAT(l.out, HasSubstr("  " + top + "/" + kQuotedFile + "\n"));
    EXPECT_THAT(l.out, HasSubstr("300000  "));
    // Folders show D in the first attribute column.
    EXPECT_THAT(l.out, HasSubstr("D-----  " + top + "/empty folder\n"));
    EXPECT_THAT(l.out, HasSubstr(top + "/\xE6\x9B\xB8\xE9\xA1\x9E/\xE3\x83\xA1\xE3\x83\xA2.txt\n"));
    // header + 10 items: the folder, 6 files and folders below, deep, er
    EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), 1 + 10);
}

TEST_F(KovaArchiveTool, JsonListingIsOneParsableObjectPerItem) {
    ASSERT_EQ(Create().status, 0);
    const Outcome l = RunTool({"l", "--json", "-p" + kPassword, Utf8Path(archive)}, console);
    ASSERT_EQ(l.status, 0) << l.err;
    std::map<std::string, kova::test::JsonValue> byPath;
    std::istringstream lines(l.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto value = kova::test::ParseJson(line);
        // Each line is parsed on its own, so every item must be one complete JSON object; items
        // are keyed by path.
        byPath[value["path"].Str()] = value;
    }
    ASSERT_EQ(byPath.size(), 10u);
    const std::string top = Utf8Path(src.filename());
    const auto& quoted = byPath.at(top + "/" + kQuotedFile);
    EXPECT_EQ(quoted["name"].Str(), kQuotedFile);
    EXPECT_EQ(quoted["type"].Str(), "file");
    EXPECT_EQ(quoted["size"].U64(), 12u);
    const auto& folder = byPath.at(top);
    EXPECT_EQ(folder["type"].Str(), "folder");
    // The top folder has parent 0, and its children carry the folder's id as parent.
    EXPECT_EQ(folder["parent"].U64(), 0u);
    EXPECT_EQ(quoted["parent"].U64(), folder["id"].U64());
    EXPECT_EQ(byPath.at(top + "/deep/er/big.bin")["size"].U64(), 300000u);
    // The write time and mode are the file's own, the time to the system's step.
    kova::platform::FileStatus status;
    ASSERT_EQ(kova::platform::Stat(Utf8Path(big), status), 0);
    // The expected time is built from the file's own status, so the listing must keep the
    // nanoseconds the file system reports.
    const WriteTime expected{status.modify.sec, static_cast<uint32_t>(status.modify.nsec)};
    EXPECT_EQ(byPath.at(top + "/deep/er/big.bin")["write_time"].Str(), FormatTimeIso(expected));
    // Only the permission bits are compared, since the stored mode may also hold the file type.
    EXPECT_EQ(byPath.at(top + "/deep/er/big.bin")["mode"].U64() & 0777, status.mode & 0777u);
}

TEST(Listing, JsonStringsEscapeQuotesControlsAndForeignBytes) {
    struct Case {
        std::wstring name;
        std::string json;
    };
    const Case cases[] = {
        {L"plain.txt", "\"plain.txt\""},
        {L"a\"b\\c", "\"a\\\"b\\\\c\""},
        {L"tab\tnew\nline\x1b", "\"tab\\tnew\\nline\\u001B\""},
        {L"\x30e1\x30e2", "\"\xE3\x83\xA1\xE3\x83\xA2\""},
        {std::wstring(L"bad") + wchar_t(0xDCFF), "\"bad\\uDCFF\""},
        {TOLMLibV2::FromUtf8("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\""},  // U+1F600
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.name), c.json);
        // Every case but the lone surrogate must parse back to the same name.
        if (c.name.back() != wchar_t(0xDCFF)) {
            EXPECT_EQ(TOLMLibV2::FromUtf8(kova::test::ParseJson(c.json).Str()), c.name);
        }
    }
}

// ESC is shown as \x1B, a backslash is doubled, the lone surrogate 0xDC9F is shown as its low byte
// \x9F, and the C1 control 0x9B is escaped too.
TEST(Listing, PrintableNamesCannotDriveTheTerminal) {
    EXPECT_EQ(PrintableName(L"ok \x30e1"), "ok \xE3\x83\xA1");
    EXPECT_EQ(PrintableName(L"\x1b[2Jx"), "\\x1B[2Jx");
    EXPECT_EQ(PrintableName(L"a\\b"), "a\\\\b");
    EXPECT_EQ(PrintableName(std::wstring(L"b") + wchar_t(0xDC9F)), "b\\x9F");
    EXPECT_EQ(PrintableName(L"\x9b"), "\\x9B");
    EXPECT_EQ(PrintableName(TOLMLibV2::FromUtf8("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");  // U+1F600 whole
}

// Negative seconds give 1969, 2000 is a leap year and 2100 is not; the ISO form keeps nine digits
// of nanoseconds and the text form drops them.
TEST(Listing, TimesAreUtcCalendarDates) {
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        std::string text;
        std::string iso;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01 00:00:00", "1970-01-01T00:00:00.000000000Z"},
        {951782400, 5, "2000-02-29 00:00:00", "2000-02-29T00:00:00.000000005Z"},
        {1709251199, 999999999, "2024-02-29 23:59:59", "2024-02-29T23:59:59.999999999Z"},
        {-1, 0, "1969-12-31 23:59:59", "1969-12-31T23:59:59.000000000Z"},
        {4102444800, 0, "2100-01-01 00:00:00", "2100-01-01T00:00:00.000000000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeText({c.seconds, c.nanoseconds}), c.text);
        EXPECT_EQ(FormatTimeIso({c.seconds, c.nanoseconds}), c.iso);
    }
}

TEST(Listing, WriteTimeComesFromTheRichestRecord) {
    TOLMLibV2::CItemRecord item;
    // A FAT date and time: year 44 from 1980 is 2024, month 2 in bits 5 to 8, day 29 in bits 0 to
    // 4, and hour 12 in bits 11 and up.
    item.general.lastWrite = {static_cast<uint16_t>((44 << 9) | (2 << 5) | 29), static_cast<uint16_t>(12 << 11)};
    ASSERT_TRUE(ItemWriteTime(item));
    EXPECT_EQ(FormatTimeText(*ItemWriteTime(item)), "2024-02-29 12:00:00");
    TOLMLibV2::CWinFileAttributeData win;
    // FILETIME ticks are 100 ns, so 10000000 × 60 ticks is one minute past the epoch and 7 more
    // ticks are 700 ns.
    win.lastWrite = TOLMLibV2::kUnixEpochAsFileTime + 10000000ull * 60 + 7;
    item.win = win;
    EXPECT_EQ(FormatTimeIso(*ItemWriteTime(item)), "1970-01-01T00:01:00.000000700Z");
    // A zero Windows time makes ItemWriteTime return none, even though the general record still
    // has a date.
    item.win->lastWrite = 0;
    EXPECT_FALSE(ItemWriteTime(item));
    TOLMLibV2::CPosixFileAttributeData posix;
    posix.writeSeconds = 86400;
    posix.writeNanoseconds = 42;
    // With a POSIX record, 86400 seconds gives the next day and the nanoseconds are kept exactly.
    item.posix = posix;
    EXPECT_EQ(FormatTimeIso(*ItemWriteTime(item)), "1970-01-02T00:00:00.000000042Z");
}

// ------------------------------------------------------------- checking and failures

TEST_F(KovaArchiveTool, TestPassesOnAGoodArchiveAndWritesNothing) {
    ASSERT_EQ(Create().status, 0);
    // The whole scratch folder is recorded, so any file the check wrote would show in the
    // comparison.
    const auto before = Snapshot(dir.path());
    const Outcome t = RunTool({"t", "-p" + kPassword, Utf8Path(archive)}, console);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_THAT(t.out, HasSubstr("ok, 10 items intact"));
    EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(KovaArchiveTool, FlippedDataByteIsADamagedItemNamedInTheError) {
    ASSERT_EQ(Create().status, 0);
    std::vector<TOLMLibV2::CItemRecord> items;
    ASSERT_EQ(TOLMLibV2::ListArchiveW(TOLMLibV2::FromUtf8(Utf8Path(archive)).c_str(),
                                      TOLMLibV2::FromUtf8(kPassword).c_str(), false, items),
              0);
    uint64_t offset = 0;
    for (const auto& item : items) {
        // 150000 bytes into big.bin's stored data is well inside it; ASSERT_NE then ensures the
        // item was found.
        if (item.general.name == L"big.bin") offset = item.dataOffset + 150000;
    }
    ASSERT_NE(offset, 0u);
    {
        // The block closes the stream so the change is on disk before the tool reads the archive.
        std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        const char c = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(offset));
        // Only the lowest bit of one byte is flipped, and the check must still notice it.
        f.put(static_cast<char>(c ^ 0x01));
    }
    const Outcome t = RunTool({"t", "-p" + kPassword, Utf8Path(archive)}, console);
    // Status 3 marks data that fails its check, which is also what a wrong password gives.
    EXPECT_EQ(t.status, 3);
    EXPECT_THAT(t.err, HasSubstr("kova-archive: error: the item "));
    EXPECT_THAT(t.err, HasSubstr("big.bin"));
    EXPECT_THAT(t.err, HasSubstr("is damaged"));
    EXPECT_THAT(t.err, HasSubstr("kova-archive: hint: "));
}

TEST_F(KovaArchiveTool, WrongPasswordIsRejectedWithTheHint) {
    ASSERT_EQ(Create().status, 0);
    // Both checking and listing must reject the password without printing anything on standard
    // output.
    for (const char* command : {"t", "l"}) {
        const Outcome r = RunTool({command, "-pnot the password", Utf8Path(archive)}, console);
        EXPECT_EQ(r.status, 3) << command;
        EXPECT_THAT(r.err, HasSubstr("wrong password or damaged archive")) << command;
        EXPECT_THAT(r.err, HasSubstr("cannot be told apart")) << command;
        EXPECT_EQ(r.out, "") << command;
    }
    stdfs::create_directories(dir.path() / "out");
    const Outcome e = RunTool({"e", "-pnope", "-edir" + Utf8Path(dir.path() / "out"), Utf8Path(archive)}, console);
    EXPECT_EQ(e.status, 3);
    // A rejected extraction writes nothing at all into the destination.
    EXPECT_TRUE(stdfs::is_empty(dir.path() / "out"));
}

TEST_F(KovaArchiveTool, StoredOwnersComeBackOnlyWithOwnersAsRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and the set-user-ID bit do not exist on Windows";
#else
    // Only root may give a file to another user with lchown.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to other users";
    const stdfs::path file = src / "read me.txt";
    ASSERT_EQ(::lchown(file.c_str(), 4242, 4343), 0);
    // 04755 adds the set-user-ID bit, which must never come back on extraction.
    ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
    ASSERT_EQ(Create().status, 0);
    const struct {
        const char* folder;
        std::vector<std::string> extra;
        uid_t uid;
        gid_t gid;
    } cases[] = {{"plain", {}, 0, 0}, {"with owners", {"--owners"}, 4242, 4343}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const stdfs::path dest = dir.path() / c.folder;
        stdfs::create_directories(dest);
        ASSERT_EQ(Extract(dest, "-ao1", c.extra).status, 0);
        struct stat st {};
        ASSERT_EQ(::lstat((dest / src.filename() / "read me.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, 0755u);  // never set-user-ID
    }
#endif
}

// Status 2 marks a command that cannot run; none of the cases may create the archive.
TEST_F(KovaArchiveTool, BadCommandsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string a = Utf8Path(archive);
    const std::string s = Utf8Path(src);
    const Case cases[] = {
        {{"a", "-pX", "-etDES", a, s}, "the archive command is not valid"},
        {{"a", "-pX", "-etAES", "-ekl24", a, s}, "the archive command is not valid"},
        {{"a", "-pX", a}, "the archive command is not valid"},
        {{"e", "-pX", a}, "the archive command is not valid"},
        {{"e", "-pX", "-edirX", "-etAES", a}, "the archive command is not valid"},
        {{"x", "-pX", a}, "unknown command \"x\""},
        {{}, "no command given"},
        {{"--frobnicate", "t", a}, "unknown option --frobnicate"},
        {{"--password-stdin", "t", "-pX", a}, "-p and --password-stdin both give a password"},
        {{"--password-stdin", "a", "-pX", a, s}, "-p and --password-stdin both give a password"},
        {{"--json", "t", "-pX", a}, "--json belongs to the l command"},
        {{"--force", "e", "-pX", "-edirX", a}, "--force belongs to the a command"},
        {{"--owners", "a", "-pX", a, s}, "--owners belongs to the e command"},
        {{"--owners", "t", "-pX", a}, "--owners belongs to the e command"},
        {{"t", "-pX", a, a}, "one too many"},
        {{"l", "-pX", "-edirX", a}, "not -edirX"},
        {{"t", "-pX"}, "needs the archive's path"},
        {{"--part-size", "12", "t", "-pX", a}, "--part-size must be"},
        {{"t", a}, "no terminal to ask"},
    };
    for (const Case& c : cases) {
        const Outcome r = RunTool(c.args, console);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr("kova-archive: error: "));
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    EXPECT_FALSE(stdfs::exists(archive));
}

// Two different secrets, an empty line on standard input, and an empty queue (Ctrl-C) are each
// refused before any archive is written.
TEST_F(KovaArchiveTool, EmptyOrMismatchedPasswordsAreRefusedBeforeAnyJob) {
    console.hasTerminal = true;
    console.secrets = {"one", "two"};
    Outcome r = RunTool(CreateArgs(), console);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("the two passwords differ"));
    r = RunTool(CreateArgs({"--password-stdin"}), console, "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("the password is empty"));
    console.secrets.clear();  // Ctrl-C at the prompt
    r = RunTool(CreateArgs(), console);
    EXPECT_EQ(r.status, 130);
    EXPECT_FALSE(stdfs::exists(archive));
}

// Status 1 is a system error and names the missing path with the system's message; no archive or
// part may be left.
TEST_F(KovaArchiveTool, MissingItemIsASystemErrorNamingThePath) {
    const std::string missing = Utf8Path(dir.path() / "not here");
    const Outcome r = RunTool({"a", "-p" + kPassword, Utf8Path(archive), Utf8Path(src), missing}, console);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("kova-archive: error: " + missing + ": No such file or directory"));
    EXPECT_TRUE(ArchiveFiles().empty());
}

// --force replaces only a file that reads as an archive; any other file is kept byte for byte.
TEST_F(KovaArchiveTool, ExistingArchiveIsReplacedOnlyWithForceAndOnlyIfItIsAnArchive) {
    WriteFile(archive, "not an archive");
    Outcome r = Create();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("already exists"));
    EXPECT_THAT(r.err, HasSubstr("--force"));
    r = Create({"--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("is not an archive"));
    EXPECT_EQ(ReadAll(archive), "not an archive");

    stdfs::remove(archive);
    ASSERT_EQ(Create().status, 0);
    // After a file is removed, the forced create must replace the archive, so the listing no
    // longer shows it.
    stdfs::remove(src / "read me.txt");
    r = Create({"--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Outcome l = RunTool({"l", "-p" + kPassword, Utf8Path(archive)}, console);
    EXPECT_THAT(l.out, Not(HasSubstr("read me.txt")));
}

// The failed create must leave the earlier archive's bytes untouched.
TEST_F(KovaArchiveTool, FailedCreateDoesNotRemoveAnArchiveItDidNotWrite) {
    ASSERT_EQ(Create().status, 0);
    const std::string before = ReadAll(archive);
    const Outcome r = RunTool({"a", "-p" + kPassword, Utf8Path(archive), Utf8Path(dir.path() / "gone")}, console);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadAll(archive), before);
}

// ------------------------------------------------------------- cancellation

// Ctrl-C after this many polls: 0 at the begin event (nothing written yet),
// later ones while items are written into the preallocated parts.
class CancelledCreate : public KovaArchiveTool, public ::testing::WithParamInterface<int> {};

TEST_P(CancelledCreate, LeavesNoArchivePartBehind) {
    console.cancelAfterPolls = GetParam();
    auto args = CreateArgs();
    // 4096-byte parts make many part files, so the later cancel points fall while parts are being
    // written.
    args.insert(args.begin(), "--part-size=4096");
    args.insert(args.begin() + 2, "-p" + kPassword);
    const Outcome r = RunTool(args, console);
    EXPECT_EQ(r.status, 130);
    EXPECT_THAT(r.err, HasSubstr("kova-archive: error: cancelled"));
    // More polls than the cancel point shows the cancel really happened at that point.
    EXPECT_GT(console.polls, GetParam());
    // gtest streams the message only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(ArchiveFiles().empty()) << ArchiveFiles().front();
}

INSTANTIATE_TEST_SUITE_P(AtSeveralPoints, CancelledCreate, ::testing::Values(0, 1, 4, 9));

// Cancelling on the fourth poll stops the extraction with 130 and leaves the archive in place.
TEST_F(KovaArchiveTool, CancelledExtractExitsWith130) {
    ASSERT_EQ(Create().status, 0);
    console.cancelAfterPolls = 3;
    stdfs::create_directories(dir.path() / "out");
    const Outcome r = Extract(dir.path() / "out");
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(stdfs::exists(archive));
}

// ------------------------------------------------------------- overwrite questions

TEST_F(KovaArchiveTool, OverwriteQuestionsWithoutATerminalKeepExistingFiles) {
    ASSERT_EQ(Create().status, 0);
    const stdfs::path out = dir.path() / "out";
    stdfs::create_directories(out);
    ASSERT_EQ(Extract(out).status, 0);
    const stdfs::path readme = out / src.filename() / "read me.txt";
    WriteFile(readme, "changed by the user");
    const Outcome r = Extract(out, "-ao0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(readme), "changed by the user");
    EXPECT_THAT(r.err, HasSubstr("kova-archive: warning: kept the existing " + Utf8Path(readme)));
}

TEST_F(KovaArchiveTool, OverwriteQuestionsAreAskedOnTheTerminal) {
    ASSERT_EQ(Create().status, 0);
    const stdfs::path out = dir.path() / "out";
    stdfs::create_directories(out);
    ASSERT_EQ(Extract(out).status, 0);
    std::vector<stdfs::path> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // The five regular files of the tree; every case starts by overwriting them all with "mine".
    ASSERT_EQ(files.size(), 5u);

    struct Case {
        std::deque<std::string> answers;
        size_t restored;
        size_t questions;
    };
    // A and N answer for every file at once; in the third case "maybe" is asked again, "y"
    // restores the first file and four "n" answers keep the rest, making six prompts.
    const Case cases[] = {
        {{"A"}, 5, 1},                               // all: one question
        {{"N"}, 0, 1},                               // none: one question
        {{"maybe", "y", "n", "n", "n", "n"}, 1, 6},  // asked again after a bad answer
    };
    for (const Case& c : cases) {
        for (const auto& file : files) WriteFile(file, "mine");
        console.hasTerminal = true;
        console.answers = c.answers;
        console.prompts.clear();
        const Outcome r = Extract(out, "-ao0");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(console.prompts.size(), c.questions);
        EXPECT_THAT(console.prompts.front(), HasSubstr("? [y]es/[n]o/[A]ll/[N]one"));
        EXPECT_THAT(console.prompts.front(), HasSubstr("overwrite " + Utf8Path(out) + "/"));
        size_t restored = 0;
        // A file counts as restored when its content is no longer "mine".
        for (const auto& file : files) restored += ReadAll(file) != "mine" ? 1 : 0;
        EXPECT_EQ(restored, c.restored);
    }
    // Ctrl-C at the question cancels the job.
    console.answers.clear();
    // With no answers left the question is cancelled, and the whole job ends with 130.
    EXPECT_EQ(Extract(out, "-ao0").status, 130);
}

// ------------------------------------------------------------- progress

TEST(Progress, LineShowsPercentBytesRateAndTheEndOfTheName) {
    // 512 of 1024 bytes is 50%, and a rate of 2048 is shown as 2.00 KiB/s; a total of zero counts
    // as 100%.
    EXPECT_EQ(FormatProgressLine(512, 1024, 2048, "a.txt", 80), " 50% 512 B / 1.00 KiB  2.00 KiB/s  a.txt");
    EXPECT_EQ(FormatProgressLine(0, 0, 0, "", 80), "100% 0 B / 0 B  0 B/s");
    const std::string line =
        FormatProgressLine(3u << 30, 4ull << 30, 200u << 20, "/very/long/path/to/some/file/name.bin", 50);
    // The fixed part takes 37 columns, leaving 13 for the name: "..." and its last 10 characters.
    EXPECT_EQ(line, " 75% 3.00 GiB / 4.00 GiB  200 MiB/s  ...e/name.bin");
    EXPECT_EQ(line.size(), 50u);
    // A control character in the name is shown as '?'.
    EXPECT_EQ(FormatProgressLine(1, 2, 3, "bell\a", 80).back(), '?');
    // Multi-byte names are cut at character boundaries.
    const std::string japanese = FormatProgressLine(0, 1, 0, "\xE6\x9B\xB8\xE9\xA1\x9E\xE3\x83\xA1\xE3\x83\xA2", 26);
    // The fixed part takes 23 columns, leaving 3, so the first of the four three-byte characters
    // is dropped whole: width is counted in characters, not bytes.
    EXPECT_EQ(japanese, "  0% 0 B / 1 B  0 B/s  \xE9\xA1\x9E\xE3\x83\xA1\xE3\x83\xA2");
}

TEST(Progress, BytesAreShownInBinaryUnits) {
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {10u << 20, "10.0 MiB"},
        {(2ull << 30) + 1, "2.00 GiB"},
        {500ull << 30, "500 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text);
}

TEST(Progress, OverwriteAnswers) {
    using namespace TOLMLibV2;
    EXPECT_EQ(ParseOverwriteAnswer("y"), OVERWRITE_THIS);
    EXPECT_EQ(ParseOverwriteAnswer("yes"), OVERWRITE_THIS);
    EXPECT_EQ(ParseOverwriteAnswer("n"), SKIP_THIS);
    EXPECT_EQ(ParseOverwriteAnswer("A"), OVERWRITE_ALL);
    EXPECT_EQ(ParseOverwriteAnswer("N"), SKIP_ALL);
    // Answers are case-sensitive: "N" means none and "n" means no; an empty or unknown answer
    // gives 0.
    EXPECT_EQ(ParseOverwriteAnswer(""), 0);
    EXPECT_EQ(ParseOverwriteAnswer("x"), 0);
}

TEST_F(KovaArchiveTool, ProgressIsDrawnOnlyOnATerminal) {
    console.errorIsTerminal = true;
    Outcome r = Create();
    ASSERT_EQ(r.status, 0) << r.err;
    // The bar is redrawn in place with carriage returns.
    EXPECT_THAT(r.err, HasSubstr("\r"));
    EXPECT_THAT(r.err, HasSubstr("% "));
    EXPECT_THAT(r.err, HasSubstr("KiB"));
    // The final carriage return and erase-to-end-of-line escape clear the bar.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");  // the bar is cleared at the end
    EXPECT_THAT(r.err, Not(HasSubstr(kPassword)));

    // With standard error not a terminal, a successful extraction writes nothing to it.
    console.errorIsTerminal = false;
    stdfs::create_directories(dir.path() / "out");
    r = Extract(dir.path() / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------- the program itself

#ifdef KOVA_ARCHIVE_TOOL
// Runs the program as a child process with `input` on standard input;
// returns the exit status and fills the outputs.
int RunProgram(const kova::test::ScratchDir& dir, const std::vector<std::string>& args, const std::string& input,
               std::string& out, std::string& err) {
    // Standard input is given through a file, so the child reads `input` and then end of file.
    WriteFile(dir.path() / "stdin.txt", input);
    std::vector<std::string> argv = {KOVA_ARCHIVE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    int pid = -1;
    // The outputs go to files in the scratch folder and are read back only after the child has
    // exited.
    int rc = kova::platform::SpawnProcess(argv, dir / "stdin.txt", dir / "stdout.txt", dir / "stderr.txt", pid);
    EXPECT_EQ(rc, 0) << "cannot start " << KOVA_ARCHIVE_TOOL;
    // A child that could not start or be waited for returns -1, which no test expects as a status.
    if (rc != 0) return -1;
    int status = -1;
    rc = kova::platform::WaitProcess(pid, status);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return -1;
    out = ReadAll(dir.path() / "stdout.txt");
    err = ReadAll(dir.path() / "stderr.txt");
    return status;
}

// The real program must follow the same rules as the in-process runs: 0 on success, 3 for a wrong
// password, 2 for a bad command or no way to ask for a password.
TEST_F(KovaArchiveTool, TheProgramPacksChecksAndRejectsAsAChildProcess) {
    std::string out, err;
    auto create = CreateArgs({"--password-stdin"});
    ASSERT_EQ(RunProgram(dir, create, kPassword + "\n", out, err), 0) << err;
    EXPECT_EQ(err, "");  // standard error is a file: no progress bar
    ASSERT_EQ(RunProgram(dir, {"t", "--password-stdin", Utf8Path(archive)}, kPassword + "\n", out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("ok, 10 items intact"));
    EXPECT_EQ(RunProgram(dir, {"t", "--password-stdin", Utf8Path(archive)}, "wrong\n", out, err), 3);
    EXPECT_THAT(err, HasSubstr("kova-archive: hint: "));
    EXPECT_EQ(RunProgram(dir, {"a", "-pX", "-etDES", Utf8Path(archive) + "2", Utf8Path(src)}, "", out, err), 2);
    // No terminal and no password: refused, nothing asked.
    EXPECT_EQ(RunProgram(dir, {"l", Utf8Path(archive)}, "", out, err), 2);
    EXPECT_THAT(err, HasSubstr("no terminal"));
    ASSERT_EQ(RunProgram(dir, {"--version"}, "", out, err), 0);
    EXPECT_THAT(out, HasSubstr("kova-archive "));
    ASSERT_EQ(RunProgram(dir, {"--help"}, "", out, err), 0);
    EXPECT_THAT(out, HasSubstr("Exit status:"));
}
#endif

}  // namespace
