// The archive jobs through their front door: events, cancellation, busy
// test, overwrite rules, folder modes, archive file utilities, and the
// extraction of archives written by an independent implementation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "archive/CommandParser.h"
#include "archive/ContentDigest.h"
#include "archive/ItemCrypto.h"
#include "archive/FileAttributes.h"
#include "archive/Format.h"
#include "archive/Hash.h"
#include "archive/ItemRecord.h"
#include "archive/NameMapping.h"
#include "archive/SplitFile.h"
#include "archive/TOLMLibV2.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "support/JsonLine.h"
#include "support/ScratchDir.h"

using namespace TOLMLibV2;
namespace stdfs = std::filesystem;
using kova::test::ScratchDir;

namespace {

// The reference archives and their expected listings sit under the fixture directory set by the
// build.
const std::string kReference = std::string(KOVA_FIXTURE_DIR) + "/reference/";

// Converts the UTF-8 test paths to wide strings for the command lines.
std::wstring W(const std::string& utf8) { return FromUtf8(utf8); }

// Paths are UTF-8: std::filesystem gets them as such, never in the ANSI code page.
void WriteFile(const std::string& path, const std::string& content) {
    // Creates the missing parent folders first, so nested paths such as t/sub/b.bin can be written
    // directly.
    stdfs::create_directories(kova::test::FsPath(path).parent_path());
    std::ofstream(kova::test::FsPath(path), std::ios::binary) << content;
}

// Reads the whole file in binary. A missing file gives an empty string, because the stream fails.
std::string ReadFile(const std::string& path) {
    std::ifstream in(kova::test::FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The create line always uses AES, a 32-byte key, a 16-byte block, CBC and the password "secret".
// The extra switches go after the password and before the archive, and every path is quoted.
std::wstring CreateCommand(const std::string& archive, const std::vector<std::string>& items,
                           const std::wstring& extra = L"") {
    std::wstring command = L"a -etAES -ekl32 -ebl16 -ecmCBC -p" + QuoteCommandArgument(L"secret") + extra + L" " +
                           QuoteCommandArgument(W(archive));
    for (const auto& item : items) command += L" " + QuoteCommandArgument(W(item));
    return command;
}

// By default, -ao1 overwrites without asking and -edo0 extracts straight into the destination.
std::wstring ExtractCommand(const std::string& archive, const std::string& destination,
                            const std::wstring& rules = L" -ao1 -edo0", const std::wstring& password = L"secret") {
    return L"e -p" + QuoteCommandArgument(password) + L" -edir" + QuoteCommandArgument(W(destination)) + rules + L" " +
           QuoteCommandArgument(W(archive));
}

// One recorded notification. For the end events, done holds bSuccess (0 or 1) instead of a byte
// count.
struct Event {
    unsigned code;
    std::wstring path;  // item path (create) or destination path (extract)
    uint64_t total = 0;
    uint64_t done = 0;
};

// Records every event; `reply` decides the answer.
class RecordingTarget : public INotifyTarget {
public:
    // Answers 0 to every event unless a test replaces it. Tests use a replacement to cancel or to
    // answer overwrite queries.
    std::function<intptr_t(unsigned, void*)> reply = [](unsigned, void*) { return intptr_t{0}; };
    std::vector<Event> events;

    // Decodes the record by code. Codes 1 and 3 to 5 carry create progress, 11 and 13 to 15 carry
    // extract progress, 16 is an overwrite query, and 2 and 12 end a job. Any other code is
    // recorded with its code alone.
    intptr_t Send(unsigned message, uintptr_t code, void* record) override {
        EXPECT_EQ(message, NOTIFY_ARCHIVE_MESSAGE);
        Event e{static_cast<unsigned>(code), {}};
        if (code >= 1 && code <= 5 && code != 2) {
            const auto* info = static_cast<CreateProgressInfo*>(record);
            if (info->pszItemPath != nullptr) e.path = info->pszItemPath;
            e.total = info->nTotalBytes;
            e.done = info->nDoneBytes;
        } else if (code >= 11 && code <= 15 && code != 12) {
            const auto* info = static_cast<ExtractProgressInfo*>(record);
            if (info->pszDestinationPath != nullptr) e.path = info->pszDestinationPath;
            e.total = info->nTotalBytes;
            e.done = info->nDoneBytes;
        } else if (code == 16) {
            e.path = static_cast<OverwriteQueryInfo*>(record)->pszDestinationPath;
        } else if (code == 2 || code == 12) {
            e.done = static_cast<uint64_t>(static_cast<JobEndInfo*>(record)->bSuccess);
        }
        events.push_back(e);
        // The event is recorded first, and then the reply is returned to the library as the
        // answer.
        return reply(static_cast<unsigned>(code), record);
    }
    bool IsAlive() const override { return true; }

    // Progress events are dropped, leaving the sequence of begin, item begin/end pairs and end.
    std::vector<unsigned> Codes() const {
        std::vector<unsigned> codes;
        for (const auto& e : events) {
            if (e.code != NOTIFY_CREATE_PROGRESS && e.code != NOTIFY_EXTRACT_PROGRESS) codes.push_back(e.code);
        }
        return codes;
    }
};

// Registers a target for the duration of a test.
class Registered {
public:
    // Registers on construction and unregisters in the destructor, so an early return from a
    // failed assertion still unregisters the target before it is destroyed.
    explicit Registered(INotifyTarget& target) { SetNotifyWindow(&target, NOTIFY_ARCHIVE_MESSAGE); }
    ~Registered() { ResetNotifyWindow(); }
};

class ArchiveJobs : public ::testing::Test {
protected:
    // Both hooks clear any registered target. TearDown also restores the default job settings,
    // which the split test changes.
    void SetUp() override { ResetNotifyWindow(); }
    void TearDown() override {
        ResetNotifyWindow();
        SetArchiveJobSettings({});
    }
    // A small tree: t/a.txt, t/sub/b.bin (2 MiB), t/sub/empty/, t/z.txt
    std::string MakeTree() {
        // The file sizes total 5 + 2 MiB + 4 bytes. With the root and both folders, the tree has
        // six items.
        const std::string root = dir / "t";
        WriteFile(root + "/a.txt", "alpha");
        WriteFile(root + "/sub/b.bin", std::string(2 * 1024 * 1024, 'b'));
        stdfs::create_directories(root + "/sub/empty");
        WriteFile(root + "/z.txt", "zulu");
        return root;
    }
    // A scratch folder owned by each test.
    ScratchDir dir;
};

}  // namespace

TEST_F(ArchiveJobs, EventsFollowTheItemOrderAndEndWithTheOutcome) {
    const std::string tree = MakeTree();
    const std::string archive = dir / "out.kva";
    RecordingTarget target;
    {
        Registered r(target);
        ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {tree}).c_str()), 0);
    }
    // 1, then 3..5 per item in identifier order, then 2 with success.
    const auto codes = target.Codes();
    // The smallest valid sequence is begin, one item and end.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), NOTIFY_CREATE_BEGIN);
    EXPECT_EQ(codes.back(), NOTIFY_CREATE_END);
    // The end event's done holds bSuccess, which is 1 here.
    EXPECT_EQ(target.events.back().done, 1u);
    const uint64_t total = target.events.front().total;
    // The begin event's total is the sum of the file contents: 5 for "alpha", 2 MiB for b.bin and
    // 4 for "zulu". Folders add nothing.
    EXPECT_EQ(total, 5u + 2 * 1024 * 1024 + 4u);
    std::vector<std::wstring> begun;
    // Between begin and end, item begin and item end strictly alternate.
    for (size_t i = 1; i + 1 < codes.size(); i += 2) {
        EXPECT_EQ(codes[i], NOTIFY_CREATE_ITEM_BEGIN);
        EXPECT_EQ(codes[i + 1], NOTIFY_CREATE_ITEM_END);
    }
    for (const auto& e : target.events) {
        if (e.code == NOTIFY_CREATE_ITEM_BEGIN) begun.push_back(e.path);
    }
    // The six items are the root t, a.txt, sub, b.bin, empty and z.txt.
    ASSERT_EQ(begun.size(), 6u);
    // The root folder is reported before its contents.
    EXPECT_EQ(begun[0], W(tree));  // each folder before its contents
    // Every later item path lies under the root followed by '/'.
    for (size_t i = 1; i < begun.size(); ++i) EXPECT_EQ(begun[i].rfind(W(tree) + L"/", 0), 0u);
    // The event just before the end is the last item end, and by then done equals the total.
    EXPECT_EQ(target.events[target.events.size() - 2].done, total);

    // Extraction reports the same items in the same order, under the destination.
    RecordingTarget extractTarget;
    const std::string out = dir / "x";
    stdfs::create_directory(out);
    {
        Registered r(extractTarget);
        ASSERT_EQ(ExecuteCommandW(ExtractCommand(archive, out).c_str()), 0);
    }
    const auto extractCodes = extractTarget.Codes();
    EXPECT_EQ(extractCodes.front(), NOTIFY_EXTRACT_BEGIN);
    EXPECT_EQ(extractCodes.back(), NOTIFY_EXTRACT_END);
    std::vector<std::wstring> written;
    for (const auto& e : extractTarget.events) {
        if (e.code == NOTIFY_EXTRACT_ITEM_BEGIN) written.push_back(e.path);
    }
    ASSERT_EQ(written.size(), begun.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // substr(size - 1) keeps the path from the root's last component, since the tree path ends
        // in "/t". For example, ".../t/a.txt" becomes "t/a.txt", so the extracted path is out +
        // "/t/a.txt".
        EXPECT_EQ(written[i], W(out) + L"/" + begun[i].substr(W(tree).size() - 1)) << i;
    }
    EXPECT_EQ(ReadFile(out + "/t/sub/b.bin"), std::string(2 * 1024 * 1024, 'b'));
    EXPECT_TRUE(stdfs::is_directory(out + "/t/sub/empty"));
}

// A reply of 1 to the chosen code cancels the job. Cancelling at the begin event leaves no
// archive, and cancelling later leaves a file that already holds the 2 MiB item.
TEST_F(ArchiveJobs, CancellingAtTheFirstEventLeavesNoArchiveLaterCancelsLeaveFullSizeParts) {
    const std::string tree = MakeTree();
    struct Case {
        unsigned cancelAt;
        bool archiveExists;
    };
    for (const Case c :
         {Case{NOTIFY_CREATE_BEGIN, false}, Case{NOTIFY_CREATE_ITEM_BEGIN, true}, Case{NOTIFY_CREATE_ITEM_END, true}}) {
        const std::string archive = dir / ("cancel" + std::to_string(c.cancelAt) + ".kva");
        RecordingTarget target;
        // Only the chosen code is answered with 1. Every other event gets 0.
        target.reply = [&](unsigned code, void*) { return intptr_t{code == c.cancelAt ? 1 : 0}; };
        Registered r(target);
        EXPECT_EQ(ExecuteCommandW(CreateCommand(archive, {tree}).c_str()), JOB_CANCELLED) << c.cancelAt;
        EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 12}));
        EXPECT_EQ(stdfs::exists(archive), c.archiveExists) << c.cancelAt;
        // A cancelled job still ends with the end event, whose done of 0 reports failure.
        EXPECT_EQ(target.events.back().code, NOTIFY_CREATE_END);
        EXPECT_EQ(target.events.back().done, 0u);
        if (c.archiveExists) {
            EXPECT_GT(stdfs::file_size(archive), 2u * 1024 * 1024);
        }
    }
}

// The first job blocks inside its create-begin callback until it is released. While it is blocked,
// the main thread sees a running job, and a second job is refused without writing anything.
TEST_F(ArchiveJobs, ASecondJobWhileOneRunsIsRefusedAsBusy) {
    const std::string tree = MakeTree();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    RecordingTarget target;
    target.reply = [&](unsigned code, void*) {
        if (code == NOTIFY_CREATE_BEGIN) {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // The wait releases the mutex, so the main thread can see inside and later set
            // release.
            changed.wait(lock, [&] { return release; });
        }
        return intptr_t{0};
    };
    Registered r(target);
    int first = -99;
    // The first job runs on its own thread, because its callback blocks.
    std::thread job([&] { first = ExecuteCommandW(CreateCommand(dir / "a.kva", {tree}).c_str()); });
    {
        std::unique_lock lock(mutex);
        // The main thread waits until the first job is inside its callback, so the job is surely
        // running when IsJobRunning and the second command are checked.
        changed.wait(lock, [&] { return inside; });
    }
    EXPECT_EQ(IsJobRunning(), 1);
    EXPECT_EQ(ExecuteCommandW(CreateCommand(dir / "b.kva", {tree}).c_str()), JOB_BUSY);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 4}));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    // The waiting callback is woken after the flag is set under the lock, and the thread is joined
    // so the first result can be read.
    changed.notify_all();
    job.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(IsJobRunning(), 0);
    // A job refused as busy creates no archive.
    EXPECT_FALSE(stdfs::exists(dir / "b.kva"));
}

TEST_F(ArchiveJobs, BadCommandsWrongPasswordsAndMissingItemsGiveTheirResults) {
    const std::string tree = MakeTree();
    const std::string archive = dir / "a.kva";
    // An unknown algorithm name fails at parsing, before any file work.
    EXPECT_EQ(ExecuteCommandW(L"a -etDES -psecret x y"), JOB_BAD_COMMAND);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 5}));

    // A missing item is a system error.
    EXPECT_EQ(ExecuteCommandW(CreateCommand(archive, {dir / "missing"}).c_str()), JOB_SYSTEM_ERROR);
    EXPECT_EQ(GetErrorData().nKind, 2);
    // The call without a buffer is used for the text's size in bytes. That size is turned into a
    // count of wide characters, plus one for the terminator, before the second call fills the
    // buffer.
    std::vector<wchar_t> text(GetErrorStringW(nullptr, 0) / sizeof(wchar_t) + 1);
    GetErrorStringW(text.data(), static_cast<unsigned>(text.size() * sizeof(wchar_t)));
    // The error text names the missing path.
    EXPECT_EQ(std::wstring(text.data()), W(dir / "missing"));

    ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {tree}).c_str()), 0);
    // A successful job clears the earlier error data.
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{0, 0}));
    const std::string out = dir / "x";
    stdfs::create_directory(out);
    // The password differs only in case. Extraction fails and leaves the destination empty.
    EXPECT_EQ(ExecuteCommandW(ExtractCommand(archive, out, L" -ao1 -edo0", L"Secret").c_str()), JOB_FAILED);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 10}));
    EXPECT_TRUE(stdfs::is_empty(out));
}

TEST_F(ArchiveJobs, OverwriteRulesAskSkipOrCancelAsAnswered) {
    const std::string tree = MakeTree();
    const std::string archive = dir / "a.kva";
    ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {tree + "/a.txt", tree + "/z.txt"}).c_str()), 0);
    const std::string out = dir / "x";

    struct Case {
        const wchar_t* rule;
        int answer;  // reply to event 16; -1: no target registered
        bool existingNewer;
        int result;
        size_t queries;
        bool overwritten;
    };
    // Each row gives the -ao rule, the answer to event 16, the age of the files on disk, and the
    // expected result, query count and content of a.txt.
    const Case cases[] = {
        {L" -ao0", -1, false, JOB_CANCELLED, 0, false},  // no window: the query gets no answer
        {L" -ao0", OVERWRITE_ALL, false, 0, 1, true},    // one answer for all conflicts
        {L" -ao0", SKIP_ALL, false, 0, 1, false},
        {L" -ao0", SKIP_THIS, false, 0, 2, false},
        {L" -ao0", 5, false, JOB_CANCELLED, 1, false},
        {L" -ao2", SKIP_THIS, true, 0, 2, false},  // newer files on disk: asked
        {L" -ao2", SKIP_THIS, false, 0, 0, true},  // older files on disk: overwritten silently
        {L" -ao1", SKIP_THIS, true, 0, 0, true},
    };
    for (const Case& c : cases) {
        stdfs::remove_all(out);
        WriteFile(out + "/a.txt", "old a");
        WriteFile(out + "/z.txt", "old z");
        // The files on disk are dated a day ahead, or about twenty years back, so their times
        // compare clearly against the archived ones.
        const auto when = c.existingNewer ? stdfs::file_time_type::clock::now() + std::chrono::hours(24)
                                          : stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
        stdfs::last_write_time(out + "/a.txt", when);
        stdfs::last_write_time(out + "/z.txt", when);
        RecordingTarget target;
        // Only the overwrite query (code 16) gets the row's answer. The -1 row never registers, so
        // its reply is unused.
        target.reply = [&](unsigned code, void*) { return intptr_t{code == 16 ? c.answer : 0}; };
        std::optional<Registered> r;
        // An empty optional means no target is registered. The target is unregistered at the end
        // of each pass.
        if (c.answer != -1) r.emplace(target);
        EXPECT_EQ(ExecuteCommandW(ExtractCommand(archive, out, std::wstring(c.rule) + L" -edo0").c_str()), c.result)
            << c.rule << " " << c.answer;
        size_t queries = 0;
        // Counts the overwrite queries. With two conflicting files, an answer for all conflicts
        // stops the second query.
        for (const auto& e : target.events) queries += e.code == 16 ? 1 : 0;
        EXPECT_EQ(queries, c.queries) << c.rule << " " << c.answer;
        // Only a.txt is checked to see whether it was overwritten.
        EXPECT_EQ(ReadFile(out + "/a.txt"), c.overwritten ? "alpha" : "old a") << c.rule << " " << c.answer;
    }
}

TEST_F(ArchiveJobs, FolderModesChooseTheEffectiveDestination) {
    const std::string tree = MakeTree();
    const std::string single = dir / "single.tar.kva";
    const std::string pair = dir / "pair.kva";
    // The single archive holds one top-level folder, and the pair archive holds two loose files.
    ASSERT_EQ(ExecuteCommandW(CreateCommand(single, {tree}).c_str()), 0);
    ASSERT_EQ(ExecuteCommandW(CreateCommand(pair, {tree + "/a.txt", tree + "/z.txt"}).c_str()), 0);
    struct Case {
        std::string archive;
        const wchar_t* mode;
        std::string expected;  // a file that must exist below the destination
    };
    const Case cases[] = {
        {single, L" -edo0", "t/a.txt"},
        {single, L" -edo1", "single/t/a.txt"},  // the archive name without two extensions
        {single, L" -edo2", "t/a.txt"},         // one top-level folder: straight in
        {pair, L" -edo2", "pair/a.txt"},
    };
    for (const Case& c : cases) {
        const std::string out = dir / "modes";
        stdfs::remove_all(out);
        stdfs::create_directory(out);
        ASSERT_EQ(ExecuteCommandW(ExtractCommand(c.archive, out, std::wstring(L" -ao1") + c.mode).c_str()), 0);
        // Each mode is judged by whether the expected file exists with content below the
        // destination.
        EXPECT_EQ(ReadFile(out + "/" + c.expected).size() > 0, true) << c.expected;
    }
    // Only the last folder level is created.
    EXPECT_EQ(ExecuteCommandW(ExtractCommand(single, dir / "no/such/parent").c_str()), JOB_SYSTEM_ERROR);
}

// The header offsets chain length-prefixed entries: 20 + 70 = 90, 90 + 54 = 144, 144 + 42 = 186
// and 186 + 6 = 192. Each entry has a 32-bit length followed by a 16-bit type, and item data
// starts after byte 192.
TEST_F(ArchiveJobs, TheIndexLaysOutLikeTheFormatSaysAndTheListingMatchesTheTree) {
    const std::string a = dir / "A";
    std::string data(100, '\0');
    for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
    WriteFile(a + "/b.txt", data);
    const std::string archive = dir / "worked.kva";
    ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {a}).c_str()), 0);

    const std::string bytes = ReadFile(archive);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // The worked example's index, with our directory digest entry (42 bytes)
    // between the archive block and the end entry; other editions skip it.
    ASSERT_GT(bytes.size(), 192u);
    EXPECT_EQ(CheckHeader(p, bytes.size()), HeaderCheck::ok);
    EXPECT_EQ(LoadU32(p + 20), 70u);  // password key block
    EXPECT_EQ(LoadU16(p + 24), 16u);
    EXPECT_EQ(LoadU32(p + 90), 54u);  // archive block
    EXPECT_EQ(LoadU16(p + 94), 18u);
    EXPECT_EQ(LoadU32(p + 144), 42u);  // directory digest
    EXPECT_EQ(LoadU16(p + 148), 0x7D10u);
    EXPECT_EQ(LoadU32(p + 150), 1u);  // scheme
    EXPECT_EQ(LoadU32(p + 186), 6u);  // end
    EXPECT_EQ(LoadU16(p + 190), 0xFFFFu);

    std::vector<CItemRecord> items;
    // The listing gives the folder A first and then b.txt with parent id 1. Only the file has a
    // digest.
    ASSERT_EQ(ListArchiveW(W(archive).c_str(), L"secret", false, items), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].general.name, L"A");
    EXPECT_TRUE(items[0].general.IsFolder());
    EXPECT_EQ(items[1].parentId, 1u);
    EXPECT_EQ(items[1].general.name, L"b.txt");
    EXPECT_EQ(items[1].general.size, 100u);
    ASSERT_TRUE(items[1].digest.has_value());
    EXPECT_FALSE(items[0].digest.has_value());
    const uint64_t directory = ItemRecordSize(items[0]) + ItemRecordSize(items[1]);
    // File data starts after the 192-byte header and the two item records, padded to a 16-byte
    // block.
    EXPECT_EQ(items[1].dataOffset, 192 + PadToBlock(directory, 16));
    // The folder holds no data, so its offset equals the file's.
    EXPECT_EQ(items[0].dataOffset, items[1].dataOffset);
    // 112 bytes follow the data offset, which is 100 padded to a 16-byte block.
    EXPECT_EQ(bytes.size(), items[1].dataOffset + 112);
    EXPECT_EQ(TestArchiveW(W(archive).c_str(), L"secret", false), 0);
}

// With -ecomp, 300000 repeated bytes must shrink the archive below 20000 bytes. Every record
// carries a compressed length: 0 for the empty file and the folder, and more than 7 for the
// seven-byte file. All three contents must extract unchanged.
TEST_F(ArchiveJobs, CompressedArchivesShrinkToWhatTheyHold) {
    const std::string root = dir / "c";
    WriteFile(root + "/text.txt", std::string(300000, 'x'));
    WriteFile(root + "/tiny.bin", "\x01\x7f\x33\xee\x10\x99\x42");  // deflates to more than it holds
    WriteFile(root + "/zero.bin", "");
    const std::string archive = dir / "c.kva";
    ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {root}, L" -ecomp").c_str()), 0);
    EXPECT_LT(stdfs::file_size(archive), 20000u);
    std::vector<CItemRecord> items;
    ASSERT_EQ(ListArchiveW(W(archive).c_str(), L"secret", false, items), 0);
    for (const auto& item : items) {
        ASSERT_TRUE(item.compressedLength.has_value());
        if (item.general.name == L"zero.bin" || item.general.IsFolder()) {
            EXPECT_EQ(*item.compressedLength, 0u);
        }
        if (item.general.name == L"tiny.bin") {
            EXPECT_GT(*item.compressedLength, 7u);
        }
    }
    const std::string out = dir / "x";
    stdfs::create_directory(out);
    ASSERT_EQ(ExecuteCommandW(ExtractCommand(archive, out).c_str()), 0);
    EXPECT_EQ(ReadFile(out + "/c/text.txt"), std::string(300000, 'x'));
    EXPECT_EQ(ReadFile(out + "/c/tiny.bin"), "\x01\x7f\x33\xee\x10\x99\x42");
    EXPECT_EQ(ReadFile(out + "/c/zero.bin"), "");
}

TEST_F(ArchiveJobs, ArchiveFileChecksFindPartsAndDeleteThem) {
    const std::string tree = MakeTree();
    const std::string archive = dir / "split.kva";
    // With 1 MiB parts, an archive over 2 MiB splits into the base file, ".1" and ".2", and the
    // base file is exactly 1 MiB.
    SetArchiveJobSettings({1024 * 1024, 0});
    ASSERT_EQ(ExecuteCommandW(CreateCommand(archive, {tree}).c_str()), 0);
    ASSERT_TRUE(stdfs::exists(archive + ".1"));
    ASSERT_TRUE(stdfs::exists(archive + ".2"));
    EXPECT_EQ(stdfs::file_size(archive), 1024u * 1024);

    int index = -1;
    EXPECT_EQ(IsArchiveFileW(W(archive).c_str()), 1);
    EXPECT_EQ(FindArchivePartW(W(archive + ".1").c_str(), &index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(FindArchivePartW(W(archive + ".2").c_str(), &index), 1);
    EXPECT_EQ(index, 2);
    WriteFile(archive + ".0", "x");
    // A ".0" suffix and a non-numeric suffix are not parts. A null index pointer is accepted.
    EXPECT_EQ(FindArchivePartW(W(archive + ".0").c_str(), nullptr), 0);
    WriteFile(archive + ".x", "x");
    EXPECT_EQ(FindArchivePartW(W(archive + ".x").c_str(), nullptr), 0);

    EXPECT_EQ(IsArchiveFileW(W(tree).c_str()), 0);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 1}));
    // The first 20 bytes of a real archive are copied with byte 16 set to 3. That gives a
    // different error pair from the folder check above.
    std::string versionThree = ReadFile(archive).substr(0, 20);
    versionThree[16] = 3;
    WriteFile(dir / "v3", versionThree);
    EXPECT_EQ(IsArchiveFileW(W(dir / "v3").c_str()), 0);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{1, 2}));
    EXPECT_EQ(IsArchiveFileW(W(dir / "none").c_str()), 0);
    // A missing file reports a system error kind, as in the missing-item test.
    EXPECT_EQ(GetErrorData().nKind, 2);

    // The split archive extracts whole.
    const std::string out = dir / "x";
    stdfs::create_directory(out);
    ASSERT_EQ(ExecuteCommandW(ExtractCommand(archive, out).c_str()), 0);
    EXPECT_EQ(ReadFile(out + "/t/sub/b.bin"), std::string(2 * 1024 * 1024, 'b'));

    // The call deletes the base file and its numbered parts but leaves the unrelated ".x" file.
    EXPECT_EQ(DeleteArchiveFilesW(W(archive).c_str()), 1);
    EXPECT_FALSE(stdfs::exists(archive));
    EXPECT_FALSE(stdfs::exists(archive + ".1"));
    EXPECT_FALSE(stdfs::exists(archive + ".2"));
    EXPECT_TRUE(stdfs::exists(archive + ".x"));
}

// ---------------------------------------------------------------- reference archives

namespace {

struct ReferenceCase {
    const char* archive;
    uint32_t partSize;
};

// The MD5 is formatted in uppercase hex, matching the expected listings.
std::string Md5Hex(const std::string& data) {
    const auto digest = Md5::Compute(data.data(), data.size());
    return ToHexUpper(digest.data(), digest.size());
}

}  // namespace

// Parameterized by the fixture name and the part size set before extraction. The split fixture
// uses 4096-byte parts.
class ReferenceExtraction : public ::testing::TestWithParam<ReferenceCase> {
protected:
    void TearDown() override { SetArchiveJobSettings({}); }
    ScratchDir dir;
};

TEST_P(ReferenceExtraction, ExtractsEveryItemWithItsContentAndTimes) {
    const ReferenceCase c = GetParam();
    const std::string name = c.archive;
    const bool worked = name == "worked-example";
    SetArchiveJobSettings({c.partSize, 0});
    const std::string out = dir / "x";
    stdfs::create_directory(out);
    // The worked example has its own password. Every other fixture uses one with a quote and a
    // space, which ExtractCommand quotes.
    const std::wstring password = worked ? L"SECRET" : L"pa\"ss w";
    ASSERT_EQ(ExecuteCommandW(ExtractCommand(kReference + name + ".arc", out, L" -ao1 -edo0", password).c_str()), 0);

    const auto lines = kova::test::ReadJsonLines(kReference + "expected/" + name + ".jsonl");
    std::map<int64_t, std::string> paths;
    size_t files = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto& e = lines[i];
        const int64_t parent = e["parent"].Int();
        // Stored names are mapped to the name used on this file system before the path is built.
        const std::string own = ToUtf8(SystemNameFromStored(FromUtf8(e["name"].Str())));
        // paths.at needs each parent to appear before its children, and it throws on an unknown
        // parent id.
        const std::string path = (parent == 0 ? out : paths.at(parent)) + "/" + own;
        paths[e["id"].Int()] = path;
        kova::platform::FileStatus st;
        ASSERT_EQ(kova::platform::Stat(path, st), 0) << path;
        if (e["folder"].Bool()) {
            EXPECT_EQ(st.type, kova::platform::FileType::Directory) << path;
        } else {
            ++files;
            const std::string data = ReadFile(path);
            EXPECT_EQ(data.size(), e["size"].U64()) << path;
            EXPECT_EQ(Md5Hex(data), e["md5"].Str()) << path;
        }
        // Write times come from the Windows record, at 100 ns.
        const FileTime write = e["win"]["write"].U64();
        // The 100 ns Windows write time is converted to seconds and nanoseconds and compared
        // exactly.
        const auto expected = FileTimeToTimespec(write);
        EXPECT_EQ(st.modify.sec, expected.sec) << path;
        EXPECT_EQ(st.modify.nsec, expected.nsec) << path;
    }
    EXPECT_GT(files, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, ReferenceExtraction,
    ::testing::Values(ReferenceCase{"worked-example", kDefaultPartSize}, ReferenceCase{"aes256", kDefaultPartSize},
                      ReferenceCase{"aes128", kDefaultPartSize}, ReferenceCase{"blowfish56", kDefaultPartSize},
                      ReferenceCase{"camellia256", kDefaultPartSize}, ReferenceCase{"compressed", kDefaultPartSize},
                      ReferenceCase{"holders", kDefaultPartSize}, ReferenceCase{"split", 4096}),
    [](const auto& testCase) {
        // gtest case names may not hold '-', so it becomes '_'.
        std::string n = testCase.param.archive;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

// A worker's cipher and digest are keyed once and restarted per item; a
// restarted digest must equal a fresh one, and the data must equal a
// freshly keyed CBC stream with the item's vector.
TEST(ItemCrypto, RestartingEqualsStartingAfresh) {
    std::vector<uint8_t> key(32);
    // The key bytes are i * 7, giving a fixed, non-zero 32-byte AES key.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
    const ArchiveCipher cipher{key, ALGORITHM_AES, CHAIN_CBC, 16};
    const SecretBytes digestKey = DeriveContentDigestKey(key);
    CItemCrypto crypto(cipher, digestKey);
    // Id 6 appears twice to check that restarting with the same id repeats the same result.
    for (uint64_t id : {5u, 6u, 6u, 900u}) {
        std::vector<uint8_t> data(64);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(id + i);
        std::vector<uint8_t> expected = data;
        CEnDecrypt fresh;
        // The reference is a freshly set-up CBC cipher using the item's 16-byte vector from
        // ItemDataVector.
        const auto iv = ItemDataVector(id, 16);
        SetUpCipher(fresh, cipher, iv.data(), 16);
        fresh.Encrypt(expected.data(), expected.data(), expected.size());

        // Begin restarts both the digest and the cipher for the id. The digest covers the
        // plaintext before it is encrypted in place.
        crypto.Begin(id);
        crypto.Digest(data.data(), data.size());
        EXPECT_EQ(crypto.DigestValue(), ComputeContentDigest(digestKey, data.data(), data.size())) << id;
        crypto.Encrypt(data.data(), data.size());
        EXPECT_EQ(data, expected) << id;
    }
}
