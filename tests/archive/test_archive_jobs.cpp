// The typed job interface: requests, the progress sink and the outcome
// object, without the process-wide state of the command entry points.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveJob.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
using kova::test::ReadWholeFile;
using kova::test::ScratchDir;
using kova::test::Wide;
using kova::test::WriteWholeFile;

// The password every request builder below uses by default, so an archive made with Create opens
// with Extract and Test unless a test passes another password.
const std::wstring kPassword = L"typed \"job\" password";

// A sink that records every event and replies through a function.
class RecordingSink : public IProgressSink {
public:
    // Answer given to every create and extract event. The default 0 lets the job go on; the cancel
    // test replaces it with one that returns 1 at a chosen event and expects the job to end as
    // cancelled there.
    std::function<intptr_t(NotifyEvent)> reply = [](NotifyEvent) -> intptr_t { return 0; };
    // Default answer to an overwrite query. The existing-file test replaces it to record which
    // paths were asked about and to answer skip or overwrite.
    std::function<intptr_t(const OverwriteQueryInfo&)> overwrite = [](const OverwriteQueryInfo&) -> intptr_t {
        return OVERWRITE_THIS;
    };
    std::vector<unsigned> events;
    std::vector<std::string> items;  // item paths of the item-begin events
    // Stays -1 until OnJobEnd runs, so a test can tell "no end event" apart from a failed end (0)
    // and a successful one (1).
    int endSuccess = -1;
    // ORed with IsJobRunning() at each event. The round-trip test expects 0, meaning a typed job
    // never sets the process-wide running flag that command jobs use.
    int runningSeen = 0;  // IsJobRunning() as the events saw it

    // Records the event, keeps the item path in UTF-8 only for item-begin events, then returns
    // whatever reply decides.
    intptr_t OnCreateEvent(NotifyEvent event, const CreateProgressInfo& info) override {
        Note(event);
        if (event == NOTIFY_CREATE_ITEM_BEGIN) items.push_back(ToUtf8(info.pszItemPath));
        return reply(event);
    }
    intptr_t OnExtractEvent(NotifyEvent event, const ExtractProgressInfo& info) override {
        Note(event);
        // Extraction records the destination path, not the stored item path, so items holds where
        // the file is written.
        if (event == NOTIFY_EXTRACT_ITEM_BEGIN) items.push_back(ToUtf8(info.pszDestinationPath));
        return reply(event);
    }
    // The end event returns nothing to the job; only its success flag is kept for the tests to
    // check.
    void OnJobEnd(NotifyEvent event, const JobEndInfo& info) override {
        Note(event);
        endSuccess = info.bSuccess;
    }
    intptr_t OnOverwriteQuery(const OverwriteQueryInfo& info) override {
        // The query is stored in events under NOTIFY_EXTRACT_OVERWRITE, so its place among the
        // other events can be checked like theirs.
        Note(NOTIFY_EXTRACT_OVERWRITE);
        return overwrite(info);
    }

private:
    // Shared by every handler, so events lists all callbacks in the order the job made them.
    void Note(NotifyEvent event) {
        events.push_back(event);
        runningSeen |= IsJobRunning();
    }
};

// Each test gets a fresh scratch directory with a source folder holding a.txt ("alpha") and a 64
// KiB big.bin, plus an empty destination folder.
class ArchiveJobs : public ::testing::Test {
protected:
    void SetUp() override {
        // Any failure to make the folders stops the test before it writes files into a folder that
        // is not there.
        ASSERT_EQ(pf::MakeDirectory(m_source), 0);
        ASSERT_EQ(pf::MakeDirectory(m_dest), 0);
        WriteWholeFile(m_source + "/a.txt", "alpha");
        WriteWholeFile(m_source + "/big.bin", std::string(64 * 1024, 'b'));
    }

    // One source, the whole src folder, so the archive holds the folder and its two files. The
    // refusal test changes keyLength to 17 or algorithm to 3 and expects these requests to be
    // turned down.
    CreateRequest Create(const std::string& archive) const {
        CreateRequest r;
        r.archivePath = Wide(archive);
        r.sources = {Wide(m_source)};
        r.password.Assign(kPassword);
        r.cipher = {.algorithm = 2, .chainMode = 2, .keyLength = 32, .blockLength = 16};
        return r;
    }
    // The password can be overridden to try a wrong one. OutputFolder::Destination puts items
    // under the destination with their stored path, for example dest/src/a.txt.
    ExtractRequest Extract(const std::string& archive, std::wstring_view password = kPassword) const {
        ExtractRequest r;
        r.archivePath = Wide(archive);
        r.destination = Wide(m_dest);
        r.password.Assign(password);
        r.folder = OutputFolder::Destination;
        return r;
    }
    TestRequest Test(const std::string& archive) const {
        TestRequest r;
        r.archivePath = Wide(archive);
        r.password.Assign(kPassword);
        return r;
    }

    // Declared before the paths because members are initialised in declaration order: m_source,
    // m_dest and m_archive are built from m_dir with operator/.
    ScratchDir m_dir;
    std::string m_source = m_dir / "src";
    std::string m_dest = m_dir / "dest";
    std::string m_archive = m_dir / "ARCHIVE";
};

// Runs create, extract and test in turn with one sink each, then checks that none of them touched
// the process-wide error outcome.
TEST_F(ArchiveJobs, RoundTripReportsToTheSinkAndLeavesTheProcessStateAlone) {
    // A marker outcome of an earlier command job must survive typed jobs.
    SetErrorOutcome({ERRORKIND_LIBRARY, JOB_FAILED}, L"marker");
    RecordingSink created;
    const JobOutcome create = CreateArchive(Create(m_archive), &created);
    ASSERT_TRUE(create.Succeeded()) << create.error.nKind << " " << create.error.nCode;
    EXPECT_EQ(create.error, (_TOLMV2_ERRORDATA{}));
    EXPECT_TRUE(create.errorText.empty());
    ASSERT_FALSE(created.events.empty());
    EXPECT_EQ(created.events.front(), NOTIFY_CREATE_BEGIN);
    EXPECT_EQ(created.events.back(), NOTIFY_CREATE_END);
    EXPECT_EQ(created.endSuccess, 1);
    // Three item-begin events: one for src itself and one each for a.txt and big.bin.
    EXPECT_EQ(created.items.size(), 3u);  // the folder and its two files
    EXPECT_EQ(created.runningSeen, 0);

    RecordingSink extracted;
    const JobOutcome extract = ExtractArchive(Extract(m_archive), &extracted);
    ASSERT_TRUE(extract.Succeeded()) << extract.error.nKind << " " << extract.error.nCode;
    EXPECT_EQ(extracted.events.front(), NOTIFY_EXTRACT_BEGIN);
    EXPECT_EQ(extracted.events.back(), NOTIFY_EXTRACT_END);
    EXPECT_EQ(extracted.endSuccess, 1);
    EXPECT_EQ(ReadWholeFile(m_dest + "/src/a.txt"), "alpha");
    EXPECT_EQ(ReadWholeFile(m_dest + "/src/big.bin"), std::string(64 * 1024, 'b'));

    RecordingSink tested;
    EXPECT_TRUE(TestArchive(Test(m_archive), &tested).Succeeded());
    EXPECT_EQ(tested.endSuccess, 1);

    // The marker set before the jobs is still the process-wide error, so typed jobs report only
    // through their JobOutcome. It is cleared afterwards so that later tests do not see it.
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_FAILED}));
    EXPECT_EQ(kova::test::LastErrorText(), "marker");
    ClearErrorOutcome();
}

TEST_F(ArchiveJobs, ASinkThatCancelsEndsEveryKindOfJobAsCancelled) {
    // The extract and test cases read this archive. The create cases write SECOND instead, so
    // m_archive is not touched.
    ASSERT_TRUE(CreateArchive(Create(m_archive), nullptr).Succeeded());
    struct Case {
        const char* label;
        NotifyEvent cancelAt;
        std::function<JobOutcome(IProgressSink&)> run;
        NotifyEvent end;
    };
    const std::string second = m_dir / "SECOND";
    const std::vector<Case> cases = {
        {"create at begin", NOTIFY_CREATE_BEGIN, [&](IProgressSink& s) { return CreateArchive(Create(second), &s); },
         NOTIFY_CREATE_END},
        {"create at an item", NOTIFY_CREATE_ITEM_BEGIN,
         [&](IProgressSink& s) { return CreateArchive(Create(second), &s); }, NOTIFY_CREATE_END},
        {"extract at an item", NOTIFY_EXTRACT_ITEM_BEGIN,
         [&](IProgressSink& s) { return ExtractArchive(Extract(m_archive), &s); }, NOTIFY_EXTRACT_END},
        {"test at begin", NOTIFY_EXTRACT_BEGIN, [&](IProgressSink& s) { return TestArchive(Test(m_archive), &s); },
         NOTIFY_EXTRACT_END},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSink sink;
        // Cancels only at the case's event and answers 0 to every other one.
        sink.reply = [&](NotifyEvent event) -> intptr_t { return event == c.cancelAt ? 1 : 0; };
        const JobOutcome outcome = c.run(sink);
        EXPECT_TRUE(outcome.Cancelled());
        EXPECT_EQ(outcome.result, JOB_CANCELLED);
        EXPECT_EQ(sink.events.back(), c.end);
        EXPECT_EQ(sink.endSuccess, 0);
        // Nothing after the cancelling event but the end.
        size_t at = 0;
        while (at < sink.events.size() && sink.events[at] != static_cast<unsigned>(c.cancelAt)) ++at;
        // at is the index of the cancelling event. Exactly one event, the end, may follow it: for
        // BEGIN, ITEM_BEGIN (cancel), END, at is 1 and 1 + 2 equals the size 3. If the cancelling
        // event never came, at equals the size and the check fails.
        EXPECT_EQ(at + 2, sink.events.size());
    }
}

TEST_F(ArchiveJobs, AnExistingFileIsHandledAsTheRequestSays) {
    ASSERT_TRUE(CreateArchive(Create(m_archive), nullptr).Succeeded());
    struct Case {
        const char* label;
        ExistingFiles existing;
        intptr_t answer;
        bool asked;
        std::string content;  // a.txt afterwards
    };
    // In the overwrite case the answer is SKIP_THIS. Since a.txt still ends up "alpha" and no
    // query is recorded, the sink is never consulted in that mode.
    const Case cases[] = {
        {"ask, overwrite", ExistingFiles::Ask, OVERWRITE_THIS, true, "alpha"},
        {"ask, skip", ExistingFiles::Ask, SKIP_THIS, true, "on disk"},
        {"overwrite without asking", ExistingFiles::Overwrite, SKIP_THIS, false, "alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dest;
        // Only a.txt exists beforehand, so at most one query is expected and big.bin is always
        // written fresh.
        ASSERT_EQ(pf::MakeDirectory(dest / "src"), 0);
        WriteWholeFile(dest / "src/a.txt", "on disk");
        RecordingSink sink;
        std::vector<std::string> queried;
        sink.overwrite = [&](const OverwriteQueryInfo& info) {
            queried.push_back(ToUtf8(info.pszDestinationPath));
            return c.answer;
        };
        ExtractRequest request = Extract(m_archive);
        request.destination = Wide(dest.str());
        request.existing = c.existing;
        const JobOutcome outcome = ExtractArchive(request, &sink);
        ASSERT_TRUE(outcome.Succeeded()) << outcome.error.nKind << " " << outcome.error.nCode;
        // The queried path is the full destination path, the same form OnExtractEvent records.
        EXPECT_EQ(queried, c.asked ? std::vector<std::string>{dest / "src/a.txt"} : std::vector<std::string>{});
        EXPECT_EQ(ReadWholeFile(dest / "src/a.txt"), c.content);
        EXPECT_EQ(ReadWholeFile(dest / "src/big.bin"), std::string(64 * 1024, 'b'));
    }
}

// Extracts one archive named BOX.kva into a fresh folder per mode and looks for a.txt where each
// mode should place it.
TEST_F(ArchiveJobs, TheOutputFolderIsChosenAsTheRequestSays) {
    ASSERT_TRUE(CreateArchive(Create(m_dir / "BOX.kva"), nullptr).Succeeded());
    struct Case {
        OutputFolder folder;
        const char* file;  // below the destination
    };
    const Case cases[] = {
        {OutputFolder::Destination, "src/a.txt"},
        {OutputFolder::OwnFolder, "BOX/src/a.txt"},
        {OutputFolder::SmartFolder, "src/a.txt"},  // one top-level folder needs no other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dest;
        ExtractRequest request = Extract(m_dir / "BOX.kva");
        request.destination = Wide(dest.str());
        request.folder = c.folder;
        ASSERT_TRUE(ExtractArchive(request, nullptr).Succeeded());
        EXPECT_EQ(ReadWholeFile(dest / c.file), "alpha");
    }
}

TEST_F(ArchiveJobs, TheOutcomeNamesWhatWentWrong) {
    ASSERT_TRUE(CreateArchive(Create(m_archive), nullptr).Succeeded());
    // The last bytes of the archive are the data of its last item.
    const std::string damaged = m_dir / "DAMAGED";
    // Flipping one bit 1000 bytes from the end lands inside big.bin's data, so only the test case
    // that checks that item is expected to report a damaged item.
    std::string bytes = ReadWholeFile(m_archive);
    bytes[bytes.size() - 1000] ^= 0x10;
    WriteWholeFile(damaged, bytes);
    const std::string missingSource = m_source + "/no-such-file.txt";

    struct Case {
        const char* label;
        std::function<JobOutcome()> run;
        _TOLMV2_ERRORDATA error;  // nCode -1: any system error code
        std::string text;         // the error text contains it
        bool damagedItem;
    };
    // Each case lists the expected error kind and code, a piece of text the error text must
    // contain (empty means the text must be empty), and whether a damaged item is named.
    const std::vector<Case> cases = {
        {"wrong password",
         [&] { return ExtractArchive(Extract(m_archive, L"wrong"), nullptr); },
         {ERRORKIND_LIBRARY, JOB_FAILED},
         "",
         false},
        {"damaged item",
         [&] { return TestArchive(Test(damaged), nullptr); },
         {ERRORKIND_LIBRARY, JOB_FAILED},
         "big.bin",
         true},
        {"system error with its path",
         [&] {
             CreateRequest request = Create(m_dir / "OTHER");
             request.sources = {Wide(missingSource)};
             return CreateArchive(request, nullptr);
         },
         {ERRORKIND_SYSTEM, -1},
         missingSource,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const JobOutcome outcome = c.run();
        EXPECT_FALSE(outcome.Succeeded());
        EXPECT_FALSE(outcome.Cancelled());
        EXPECT_EQ(outcome.error.nKind, c.error.nKind);
        // The -1 sentinel accepts any nonzero system code but then also requires result to be
        // JOB_SYSTEM_ERROR.
        if (c.error.nCode != -1) {
            EXPECT_EQ(outcome.error.nCode, c.error.nCode);
        } else {
            EXPECT_NE(outcome.error.nCode, 0);
            EXPECT_EQ(outcome.result, JOB_SYSTEM_ERROR);
        }
        const std::string text = ToUtf8(outcome.errorText);
        if (c.text.empty()) {
            EXPECT_TRUE(text.empty()) << text;
        } else {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
        EXPECT_EQ(!outcome.damagedItem.empty(), c.damagedItem) << ToUtf8(outcome.damagedItem);
    }
}

TEST_F(ArchiveJobs, ARequestTheJobCannotRunIsRefusedBeforeAnyEvent) {
    struct Case {
        const char* label;
        std::function<void(CreateRequest&)> spoil;
    };
    // Each case breaks one field of an otherwise valid request. Every one must come back as
    // JOB_BAD_COMMAND with no event sent and no archive file created.
    const Case creates[] = {
        {"no archive path", [](CreateRequest& r) { r.archivePath.clear(); }},
        {"no source", [](CreateRequest& r) { r.sources.clear(); }},
        {"no key", [](CreateRequest& r) { r.password.Clear(); }},
        {"unknown key length", [](CreateRequest& r) { r.cipher.keyLength = 17; }},
        {"unknown algorithm", [](CreateRequest& r) { r.cipher.algorithm = 3; }},
    };
    for (const Case& c : creates) {
        SCOPED_TRACE(c.label);
        CreateRequest request = Create(m_archive);
        c.spoil(request);
        RecordingSink sink;
        const JobOutcome outcome = CreateArchive(request, &sink);
        EXPECT_EQ(outcome.result, JOB_BAD_COMMAND);
        EXPECT_EQ(outcome.error, (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_BAD_COMMAND}));
        EXPECT_TRUE(sink.events.empty());
        EXPECT_FALSE(pf::Exists(m_archive));
    }
    // A password-less holder alone is a key.
    CreateRequest holderOnly = Create(m_archive);
    holderOnly.password.Clear();
    holderOnly.passwordLessHolders = {std::vector<uint8_t>(16, 0x42)};
    EXPECT_TRUE(CreateArchive(holderOnly, nullptr).Succeeded());

    ExtractRequest noDestination = Extract(m_archive);
    noDestination.destination.clear();
    RecordingSink sink;
    EXPECT_EQ(ExtractArchive(noDestination, &sink).result, JOB_BAD_COMMAND);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(ArchiveJobs, TwoJobsRunAtOnceAndACommandJobDoesNotHoldThemUp) {
    // The first job waits inside its sink until the second has finished: with
    // any process-wide job lock the second could not finish.
    std::mutex lock;
    std::condition_variable changed;
    bool firstInside = false;
    bool secondDone = false;
    RecordingSink first;
    // The first job stops in its create-begin event. It sets firstInside, wakes the main thread
    // and then waits until secondDone is set, so the second job runs completely while the first is
    // still inside a job.
    first.reply = [&](NotifyEvent event) -> intptr_t {
        if (event == NOTIFY_CREATE_BEGIN) {
            std::unique_lock<std::mutex> guard(lock);
            firstInside = true;
            changed.notify_all();
            changed.wait(guard, [&] { return secondDone; });
        }
        return 0;
    };
    // Takes the process-wide command-job slot and keeps it until both typed jobs have ended. Typed
    // jobs must not need that slot.
    ASSERT_TRUE(TryEnterJob());  // a command job "runs" meanwhile
    JobOutcome firstOutcome;
    std::thread worker([&] { firstOutcome = CreateArchive(Create(m_archive), &first); });
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits until the first job is really inside its sink before the second one starts, so the
        // two jobs overlap.
        changed.wait(guard, [&] { return firstInside; });
    }
    const JobOutcome secondOutcome = CreateArchive(Create(m_dir / "OTHER"), nullptr);
    {
        // The flag is set under the lock the waiter checks it under, and notify comes after the
        // lock is released, so the wake-up cannot be lost.
        std::lock_guard<std::mutex> guard(lock);
        secondDone = true;
    }
    changed.notify_all();
    worker.join();
    // Released only after join, so the slot was held for the whole time both jobs ran.
    LeaveJob();
    EXPECT_TRUE(secondOutcome.Succeeded()) << secondOutcome.error.nKind << " " << secondOutcome.error.nCode;
    EXPECT_TRUE(firstOutcome.Succeeded()) << firstOutcome.error.nKind << " " << firstOutcome.error.nCode;
    // Both archives must open afterwards, which shows that the jobs running in parallel did not
    // corrupt each other's output.
    EXPECT_TRUE(TestArchive(Test(m_archive), nullptr).Succeeded());
    EXPECT_TRUE(TestArchive(Test(m_dir / "OTHER"), nullptr).Succeeded());
}

TEST_F(ArchiveJobs, ASinkThatStopsListeningGetsNoFurtherEvents) {
    class Closing : public RecordingSink {
    public:
        // Once this returns false the job sends no further events, including the end event, as the
        // expected list shows.
        bool IsListening() const override { return listening; }
        bool listening = true;
    } sink;
    sink.reply = [&](NotifyEvent event) -> intptr_t {
        // Reply runs after Note has recorded the event, so the first item-begin is still recorded
        // before listening turns off.
        if (event == NOTIFY_CREATE_ITEM_BEGIN) sink.listening = false;
        return 0;
    };
    ASSERT_TRUE(CreateArchive(Create(m_archive), &sink).Succeeded());
    EXPECT_EQ(sink.events, (std::vector<unsigned>{NOTIFY_CREATE_BEGIN, NOTIFY_CREATE_ITEM_BEGIN}));
}

}  // namespace
