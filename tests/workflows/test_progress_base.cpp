// The workflow model: percentage rule, command lines, the shape of Run, the
// window-thread loop, the error report, the deletion-error box, cancel and
// the archive events of a real creation job.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "archive/CommandOptions.h"
#include "core/Messages.h"
#include "core/SettingData.h"
#include "core/DriveFixture.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"
#include "workflows/RecordingHost.h"
#include "workflows/TestFlow.h"

namespace {

using namespace KOVA;
using kova::test::CTestFlow;
using kova::test::RecordingHost;

// Common settings for the workflow tests. Their password hash is also the archive password, as the
// listing in the archive creation test shows.
CKOVASettingDataV2 Settings() {
    CKOVASettingDataV2 s;
    s.m_strPasswordHash = MakePasswordHash("secret");
    s.m_pfl = PFL_USBMEMORY;
    return s;
}

struct PercentCase {
    uint64_t total, done;
    int32_t expected;
};

TEST(PercentageRule, FollowsTheIntegerSteps) {
    // Results are truncated, not rounded: 98 of 99 is 98.98 and gives 98, and 204800 of 250000 is
    // 81.92 and gives 81. A zero total, or a done count at or past the total, gives 100.
    const PercentCase cases[] = {
        {0, 0, 100},
        {0, 5, 100},
        {100, 100, 100},
        {100, 150, 100},
        {100, 0, 0},
        {100, 37, 37},
        {50, 1, 2},
        {50, 49, 98},
        {99, 98, 98},
        {1, 0, 0},
        {1000, 15, 1},
        {250000, 102400, 40},
        {250000, 204800, 81},
        {199, 100, 100},
        {0xFFFFFFFFFFFFFFFFull, 5, 100},  // negative as signed: done is not less
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentageOf(c.total, c.done), c.expected) << c.total << " " << c.done;
    }
}

TEST(ArchiveRequests, CreateAndExtractCarryTheWorkflowsCipherAndOptions) {
    // Narrow paths and the password go in and come back as wide strings. The source order is kept.
    const TOLMLibV2::CreateRequest create =
        MakeCreateRequest("/mnt/usb/KOVA/ABCDEFGH", {"/mnt/usb/KOVA/a b.txt", "/mnt/usb/KOVA/sub"}, "0123ABCD");
    EXPECT_TRUE(create.archivePath == L"/mnt/usb/KOVA/ABCDEFGH");
    EXPECT_TRUE(create.sources == (std::vector<std::wstring>{L"/mnt/usb/KOVA/a b.txt", L"/mnt/usb/KOVA/sub"}));
    EXPECT_TRUE(create.password.view() == L"0123ABCD");
    // AES, 32-byte key, 16-byte blocks, CBC; no compression, no comment, no
    // password-less holder.
    EXPECT_EQ(create.cipher.algorithm, 2);
    EXPECT_EQ(create.cipher.keyLength, 32);
    EXPECT_EQ(create.cipher.blockLength, 16);
    EXPECT_EQ(create.cipher.chainMode, 2);
    EXPECT_FALSE(create.compress);
    EXPECT_TRUE(create.comment.empty());
    EXPECT_TRUE(create.passwordLessHolders.empty());

    const TOLMLibV2::ExtractRequest extract =
        MakeExtractRequest("/home/u/Desktop/KOVA", "/mnt/usb/W/ABCDEFGH", "0123ABCD");
    EXPECT_TRUE(extract.archivePath == L"/mnt/usb/W/ABCDEFGH");
    EXPECT_TRUE(extract.destination == L"/home/u/Desktop/KOVA");
    EXPECT_TRUE(extract.password.view() == L"0123ABCD");
    EXPECT_FALSE(extract.usePasswordLess);
    EXPECT_EQ(extract.existing, TOLMLibV2::ExistingFiles::Overwrite);
    EXPECT_EQ(extract.folder, TOLMLibV2::OutputFolder::Destination);
}

TEST(ArchiveRequests, TakeTheProcesssJobSettings) {
    // The process-wide settings are saved and put back before the checks, so later tests see the
    // original values.
    const TOLMLibV2::ArchiveJobSettings saved = TOLMLibV2::GetArchiveJobSettings();
    TOLMLibV2::SetArchiveJobSettings({.partSize = 4096, .threads = 3, .restoreOwners = true});
    const auto create = MakeCreateRequest("/a", {"/b"}, "H");
    const auto extract = MakeExtractRequest("/d", "/a", "H");
    TOLMLibV2::SetArchiveJobSettings(saved);
    // The saved settings were restored before this check, yet the requests still hold 4096 and 3.
    // So each request keeps the settings that were current when it was made.
    EXPECT_EQ(create.settings.partSize, 4096u);
    EXPECT_EQ(create.settings.threads, 3u);
    EXPECT_EQ(extract.settings.partSize, 4096u);
    EXPECT_EQ(extract.settings.threads, 3u);
    EXPECT_TRUE(extract.settings.restoreOwners);
}

TEST(ArchiveRequests, EmptyInputsNeverReachTheLibrary) {
    // An empty item list and an empty archive path must each give result -1 with error data {1,
    // -1}.
    const auto noItems = CreateWorkflowArchive("/tmp/x", {}, "HASH");
    const auto noArchive = ExtractWorkflowArchive("/tmp/x", "", "HASH");
    for (const auto* outcome : {&noItems, &noArchive}) {
        EXPECT_EQ(outcome->result, -1);
        EXPECT_EQ(outcome->error, (TOLMLibV2::_TOLMV2_ERRORDATA{1, -1}));
    }
}

TEST(FileAccessText, CarriesTheSystemTextAndThePath) {
    // The system's text for the code becomes the only argument, the path becomes the leading path,
    // and the icon passes through unchanged.
    const MessageRequest r = FormatFileAccessError(13, "/a/b", MessageIcon::Information);
    EXPECT_EQ(r.stringId, WorkflowText::IDS_FILE_ACCESS_ERROR);
    ASSERT_EQ(r.arguments.size(), 1u);
    EXPECT_EQ(r.arguments[0].text, kova::platform::ErrorText(13));
    EXPECT_EQ(r.leadingPath, "/a/b");
    EXPECT_EQ(r.errorCode, 13);
    EXPECT_EQ(r.icon, MessageIcon::Information);
}

// Each test gets fresh settings and a fresh recording host.
class ProgressModel : public ::testing::Test {
protected:
    CKOVASettingDataV2 settings_ = Settings();
    RecordingHost host_;
};

TEST_F(ProgressModel, SuccessSendsStartReportCompletionAndEndOnTheWindowThread) {
    CTestFlow flow(settings_, host_);
    // Attach lets the host call back into the flow, for example to cancel it.
    host_.Attach(&flow);
    const auto windowThread = std::this_thread::get_id();
    std::thread::id bodyThread;
    std::vector<std::thread::id> hostThreads;
    host_.onStep = [&](int32_t) { hostThreads.push_back(std::this_thread::get_id()); };
    flow.folder = "/x/KOVA";
    // The body runs on a worker thread, while RunModal runs the window loop on this thread and
    // returns 1 on success. Every host callback must arrive on the window thread.
    flow.body = [&](CTestFlow& f) {
        bodyThread = std::this_thread::get_id();
        f.SendStep(kova::test::FLOW_BUSY);
        f.Succeed();
    };
    EXPECT_EQ(flow.RunModal(), 1);
    EXPECT_EQ(host_.Trace(), "1 3 2 200 E1");
    EXPECT_TRUE(flow.Succeeded());
    EXPECT_EQ(flow.Cancelled(), 0);
    EXPECT_EQ(flow.ResultFolder(), "/x/KOVA");
    EXPECT_NE(bodyThread, windowThread);
    for (auto id : hostThreads) EXPECT_EQ(id, windowThread);
    EXPECT_EQ(flow.View().captionId, WorkflowText::IDS_CAPTION_ENCRYPT);
    // ViewAtStep returns the view as the host saw it when that step arrived, or null if the step
    // never came.
    const ProgressView* busy = host_.ViewAtStep(kova::test::FLOW_BUSY);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->stepTextId, WorkflowText::IDS_SEARCHING_USB);
    EXPECT_EQ(busy->mode, ProgressMode::Marquee);
}

TEST_F(ProgressModel, FailureRunsTheRollbackAndKeepsTheResultFolderEmpty) {
    CTestFlow flow(settings_, host_);
    int rollbacks = 0;
    flow.folder = "/x/KOVA";
    // FailWith records the code and the path. The rollback then runs once and can still send steps
    // of its own.
    flow.body = [](CTestFlow& f) { f.FailWith(13, "/x"); };
    flow.rollback = [&](CTestFlow& f) {
        ++rollbacks;
        f.SendStep(kova::test::FLOW_DISABLE);
    };
    flow.RunModal();
    // A refused access is named as such, with its path (not as "in use").
    EXPECT_EQ(host_.Trace(), "1 M3012 2 101 200 E1");
    EXPECT_EQ(rollbacks, 1);
    EXPECT_EQ(flow.Succeeded(), 0);
    // On failure the result folder is cleared, even though the flow's folder was set.
    EXPECT_TRUE(flow.ResultFolder().empty());
    const auto messages = host_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].errorCode, 13);
    EXPECT_EQ(messages[0].leadingPath, "/x");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    // The error uses the general caption, not the encryption caption the flow shows while it runs.
    EXPECT_EQ(messages[0].captionId, WorkflowText::IDS_CAPTION);
}

TEST_F(ProgressModel, CancelAtAStepEndsSilentlyAtTheNextCheck) {
    CTestFlow flow(settings_, host_);
    host_.Attach(&flow);
    // The host asks for a cancel when FLOW_BUSY reaches it. The next Check then leaves the body,
    // so afterCheck stays false, and no message is shown.
    host_.CancelAtStep(kova::test::FLOW_BUSY);
    bool afterCheck = false;
    flow.body = [&](CTestFlow& f) {
        f.SendStep(kova::test::FLOW_BUSY);
        f.Check();
        afterCheck = true;
    };
    flow.RunModal();
    EXPECT_FALSE(afterCheck);
    EXPECT_EQ(flow.Cancelled(), 1);
    EXPECT_EQ(flow.Succeeded(), 0);
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_EQ(host_.Trace(), "1 3 2 200 E1");
    // The view shows the Cancel button disabled from the next step on.
    ASSERT_NE(host_.ViewAtStep(STEP_ERROR_REPORT), nullptr);
    EXPECT_FALSE(host_.ViewAtStep(STEP_ERROR_REPORT)->cancelEnabled);
}

TEST_F(ProgressModel, CancelTwiceChangesNothingAndEnterDoesNothing) {
    CTestFlow flow(settings_, host_);
    // Enter, sent through OnOK, must not count as a cancel. A second OnCancel leaves the request
    // at 1.
    flow.OnOK();
    EXPECT_EQ(flow.CancelRequest(), 0);
    flow.OnCancel();
    flow.OnCancel();
    EXPECT_EQ(flow.CancelRequest(), 1);
    EXPECT_FALSE(flow.View().cancelEnabled);
}

TEST_F(ProgressModel, ClosingWorkExceptionsAreSwallowed) {
    CTestFlow flow(settings_, host_);
    flow.body = [](CTestFlow& f) { f.Succeed(); };
    // An exception thrown by the closing work is caught inside RunModal. The success recorded
    // earlier stays in place.
    flow.closing = [](CTestFlow&) { throw 42; };
    flow.RunModal();
    EXPECT_TRUE(flow.Succeeded());
    EXPECT_EQ(host_.Trace(), "1 2 200 E1");
}

// errorCode and errorPath go to SetError, library and libraryText go to SetLibraryResult, and
// expectedId 0 means no message is shown.
struct ReportCase {
    const char* name;
    WorkflowKind kind;
    int32_t errorCode;
    const char* errorPath;
    TOLMLibV2::_TOLMV2_ERRORDATA library;
    const char* libraryText;
    int32_t expectedId;        // 0: no message
    const char* expectedPath;  // leading path of a file-access text
};

TEST_F(ProgressModel, ErrorReportChoosesTheMessage) {
    // With library text, a disk-full result maps to the same no-space texts as a direct code 28.
    // "/U/w/archive1" still counts as the workflow's own archive despite its letter case, so it
    // gets no leading path. A foreign file keeps its path.
    const ReportCase cases[] = {
        {"lock no space", WorkflowKind::Lock, 28, "/u", {}, "", 3015, ""},
        {"unlock no space", WorkflowKind::Unlock, 28, "/d", {}, "", 3016, ""},
        // The lock's "in use" only for a folder in use; every other cause
        // is the system's text with the path.
        {"lock busy, no process known", WorkflowKind::Lock, 16, "/u/KOVA", {}, "", 118, ""},
        {"lock other code", WorkflowKind::Lock, 1, "/u", {}, "", 3012, "/u"},
        {"lock no permission", WorkflowKind::Lock, 13, "/u/KOVA/a", {}, "", 3012, "/u/KOVA/a"},
        {"lock read-only drive", WorkflowKind::Lock, 30, "/u/KOVA", {}, "", 3012, "/u/KOVA"},
        {"lock missing folder", WorkflowKind::Lock, 2, "/u/KOVA", {}, "", 3012, "/u/KOVA"},
        {"unlock busy", WorkflowKind::Unlock, 16, "/d/x", {}, "", 3012, "/d/x"},
        {"unlock other code", WorkflowKind::Unlock, 13, "/d/x", {}, "", 3012, "/d/x"},
        {"lock library", WorkflowKind::Lock, 0, "", {1, 4}, "", 3011, ""},
        {"unlock library", WorkflowKind::Unlock, 0, "", {1, 10}, "", 3014, ""},
        {"lock library disk full", WorkflowKind::Lock, 0, "", {2, 28}, "/u/W/ARCHIVE1", 3015, ""},
        {"unlock library disk full", WorkflowKind::Unlock, 0, "", {2, 28}, "/d/file", 3016, ""},
        {"lock own archive named", WorkflowKind::Lock, 0, "", {2, 5}, "/U/w/archive1", 3012, ""},
        {"lock foreign file named", WorkflowKind::Lock, 0, "", {2, 13}, "/u/KOVA/x.txt", 3012, "/u/KOVA/x.txt"},
        {"unlock own archive named", WorkflowKind::Unlock, 0, "", {2, 5}, "/u/W/PART", 3012, ""},
        {"kind none", WorkflowKind::Lock, 0, "", {0, 0}, "", 0, ""},
        {"other kind", WorkflowKind::Lock, 0, "", {7, 1}, "", 0, ""},
    };
    for (const auto& c : cases) {
        // A fresh host for each case, so the messages of one case are not counted in the next.
        RecordingHost host;
        CTestFlow flow(settings_, host, c.kind);
        // The own-archive list, together with the archive path set below, decides which
        // library-named files count as the workflow's own.
        flow.ownArchives = {"/u/W/PART"};
        flow.body = [&](CTestFlow& f) {
            f.Runner().SetArchivePath("/u/W/ARCHIVE1");
            f.Runner().SetError(c.errorCode, c.errorPath);
            f.Runner().SetLibraryResult(c.library, c.libraryText);
            // The static Fail ends the body from inside it, which is the same route the other
            // tests take through FailWith.
            WorkflowRunner::Fail();
        };
        flow.RunModal();
        const auto messages = host.Messages();
        if (c.expectedId == 0) {
            EXPECT_TRUE(messages.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].stringId, c.expectedId) << c.name;
        EXPECT_EQ(messages[0].leadingPath, c.expectedPath) << c.name;
        EXPECT_EQ(messages[0].icon, MessageIcon::Error) << c.name;
    }
    TOLMLibV2::ClearErrorOutcome();
}

TEST_F(ProgressModel, AFolderInUseNamesTheProgramTheProcessAndTheFile) {
    const FolderUser user{4242, "/usr/bin/editor", "/u/KOVA/メモ.txt"};
    struct Case {
        WorkflowKind kind;
        int32_t expectedId;
        int32_t adviceId;
    } cases[] = {
        {WorkflowKind::Lock, WorkflowText::IDS_IN_USE_BY, WorkflowText::IDS_IN_USE_RETRY_HIDE},
        // The unlock moves nothing that a process could hold: the system's text.
        {WorkflowKind::Unlock, WorkflowText::IDS_FILE_ACCESS_ERROR, 0},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        CTestFlow flow(settings_, host, c.kind);
        // FailInUse sets the busy code, uses the user's file as the error path and records the
        // user.
        flow.body = [&](CTestFlow& f) { f.FailInUse(user); };
        flow.RunModal();
        EXPECT_EQ(flow.ErrorCode(), kErrorBusy);
        EXPECT_EQ(flow.ErrorPath(), user.path);
        ASSERT_TRUE(flow.FolderInUseBy().has_value());
        EXPECT_EQ(*flow.FolderInUseBy(), user);
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].stringId, c.expectedId);
        EXPECT_EQ(messages[0].errorCode, kErrorBusy);
        if (c.adviceId == 0) continue;
        // The lock's text takes the image, the pid written as decimal text, the file and an advice
        // string id, with no leading path.
        const std::vector<MessageArgument> expected{{0, user.image}, {0, "4242"}, {0, user.path}, {c.adviceId, {}}};
        EXPECT_EQ(messages[0].arguments, expected);
        EXPECT_EQ(messages[0].leadingPath, "");
    }
    // The relocation's text says "moved" and advises the setting.
    const MessageRequest moved = FormatFolderInUse(user, false);
    EXPECT_EQ(moved.stringId, WorkflowText::IDS_MOVE_IN_USE_BY);
    EXPECT_EQ(moved.arguments.back().stringId, WorkflowText::IDS_IN_USE_RETRY_MOVE);
    // The texts take the four values in order.
    EXPECT_EQ(FormatMessageText(WorkflowText::IDS_IN_USE_BY, Language::English,
                                {std::string_view("/usr/bin/editor"), 4242LL, std::string_view("/u/KOVA/a"),
                                 std::string_view("ADVICE")}),
              "The KOVA folder is in use and cannot be hidden.\n/usr/bin/editor (process 4242) is using "
              "\"/u/KOVA/a\".\nADVICE");
}

TEST(FolderUsers, AnotherProcessIsNamedBeforeThisOne) {
    using kova::platform::PathUser;
    // Users are built from this process's real pid, because the choice compares each user's pid
    // with it.
    const int self = ::getpid();
    const PathUser mine{self, "cwd", "/u/KOVA", "/bin/kova"};
    const PathUser shell{self + 1, "cwd", "/u/KOVA/sub", "/bin/sh"};
    const PathUser editor{self + 2, "fd/3", "/u/KOVA/a.txt", "/bin/ed"};
    struct Case {
        std::vector<PathUser> users;
        PathUser expected;
    } cases[] = {
        {{mine, shell}, shell},
        {{mine}, mine},
        {{editor, shell}, editor},
        {{mine, mine, editor}, editor},
    };
    // Another process wins over this one, the first of several others wins ({editor, shell} gives
    // editor), and repeated entries for this process are skipped. This process is chosen only when
    // it is the only user. The kind field is dropped from the result.
    for (const Case& c : cases) {
        const FolderUser chosen = ChooseFolderUser(c.users);
        EXPECT_EQ(chosen, (FolderUser{c.expected.pid, c.expected.image, c.expected.path}));
    }
}

TEST_F(ProgressModel, DeletionEndShowsTheRecordedErrorOnceAndClearsIt) {
    // Runs once with the deletion errors shown and once with them hidden. In both runs the error
    // recorded during the delete must be cleared by FLOW_DELETE_END.
    for (bool shown : {true, false}) {
        RecordingHost host;
        CTestFlow flow(settings_, host);
        flow.showDeletionErrors = shown;
        int32_t codeAfter = -1;
        flow.body = [&](CTestFlow& f) {
            f.SendStep(kova::test::FLOW_DELETE);
            f.Runner().SetError(2, "/u/KOVA/gone.txt");
            f.SendStep(kova::test::FLOW_DELETE_END);
            codeAfter = f.ErrorCode();
            f.Succeed();
        };
        flow.RunModal();
        EXPECT_EQ(codeAfter, 0);
        EXPECT_TRUE(flow.ErrorPath().empty());
        const auto messages = host.Messages();
        if (!shown) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        // A deletion error is only information, not a failure, so the flow still succeeds.
        EXPECT_EQ(messages[0].icon, MessageIcon::Information);
        EXPECT_EQ(messages[0].leadingPath, "/u/KOVA/gone.txt");
        EXPECT_EQ(messages[0].errorCode, 2);
        const ProgressView* end = host.ViewAtStep(kova::test::FLOW_DELETE_END);
        ASSERT_NE(end, nullptr);
        // The end step sets the bar to 100 and stops the refresh timer.
        EXPECT_EQ(end->position, 100);
        EXPECT_FALSE(end->refreshTimer);
    }
}

TEST_F(ProgressModel, UncancellableStepStartsTheRefreshWhichReadsTheCounters) {
    // No loop: every send runs on this thread, so the timer can be driven by hand.
    CTestFlow flow(settings_, host_);
    // FLOW_DELETE cannot be cancelled. It starts the refresh timer and switches the view to
    // percentage mode.
    flow.SendStep(kova::test::FLOW_DELETE);
    EXPECT_TRUE(flow.View().refreshTimer);
    EXPECT_FALSE(flow.View().cancelEnabled);
    EXPECT_EQ(flow.View().mode, ProgressMode::Percentage);
    // UpdateProgress only changes the counters. The view picks them up on the next tick of the
    // refresh timer.
    flow.Runner().UpdateProgress([](ProgressCounters& counters) {
        counters.detailText = "/u/KOVA/a.txt";
        counters.itemsToDelete = 4;
        counters.itemsDeleted = 1;
        counters.bytesToDelete = 1000;
        counters.bytesDeleted = 900;
    });
    flow.OnTimer(REFRESH_TIMER_ID + 1);  // another timer: ignored
    EXPECT_EQ(flow.View().detailText, "");
    flow.OnTimer(REFRESH_TIMER_ID);
    EXPECT_EQ(flow.View().detailText, "/u/KOVA/a.txt");
    EXPECT_EQ(flow.View().position, 25);  // items, since fill-delete is off
    ASSERT_FALSE(host_.Records().empty());
    EXPECT_EQ(host_.Records().back().kind, RecordingHost::Kind::Refresh);

    CKOVASettingDataV2 wiping = settings_;
    wiping.m_bUseFillDelete = 1;
    RecordingHost host;
    CTestFlow wipe(wiping, host);
    wipe.SendStep(kova::test::FLOW_DELETE);
    wipe.Runner().UpdateProgress([](ProgressCounters& counters) {
        counters.itemsToDelete = 4;
        counters.itemsDeleted = 1;
        counters.bytesToDelete = 1000;
        counters.bytesDeleted = 900;
    });
    wipe.OnTimer(REFRESH_TIMER_ID);
    // With fill-delete on, the position is 900 of 1000 bytes, which is 90.
    EXPECT_EQ(wipe.View().position, 90);  // bytes, since fill-delete is on
    wipe.SendStep(kova::test::FLOW_DELETE_END);
    // After FLOW_DELETE_END the timer is off, so a later tick adds no record to the host.
    EXPECT_FALSE(wipe.View().refreshTimer);
    const size_t before = host.Records().size();
    wipe.OnTimer(REFRESH_TIMER_ID);  // the timer is stopped
    EXPECT_EQ(host.Records().size(), before);
}

TEST_F(ProgressModel, CopyRefreshUsesTheCopyCounters) {
    CTestFlow flow(settings_, host_);
    flow.SendStep(kova::test::FLOW_COPY);
    flow.Runner().UpdateProgress([](ProgressCounters& counters) {
        counters.itemsToCopy = 8;
        counters.itemsCopied = 2;
        counters.itemsToDelete = 8;
        counters.itemsDeleted = 8;
    });
    flow.OnTimer(REFRESH_TIMER_ID);
    // The copy step reads the copy counters, 2 of 8, which is 25. The delete counters at 8 of 8
    // would have given 100.
    EXPECT_EQ(flow.View().position, 25);
    flow.SendStep(kova::test::FLOW_COPY_END);
    EXPECT_EQ(flow.View().position, 100);
    EXPECT_FALSE(flow.View().refreshTimer);
}

// A source folder with a 3000-byte a.txt and a 3-byte b.txt, and an archive path in the same
// scratch folder.
class ArchiveEvents : public ProgressModel {
protected:
    void SetUp() override {
        source_ = scratch_ / "src";
        kova::test::MakeFolder(source_);
        kova::test::WriteBytes(source_ + "/a.txt", std::string(3000, 'a'));
        kova::test::WriteBytes(source_ + "/b.txt", "bbb");
        archive_ = scratch_ / "ARCHIVE1";
    }
    kova::test::ScratchDir scratch_;
    std::string source_;
    std::string archive_;
};

TEST_F(ArchiveEvents, CreationEventsReachTheHostInOrderWithTheItemShown) {
    CTestFlow flow(settings_, host_);
    std::string shownAtItemBegin;
    host_.onEvent = [&](unsigned event, const void*) {
        // Takes the detail text of the last view recorded when the first item-begin event arrives,
        // which shows whether the item was displayed before its event.
        if (event == TOLMLibV2::NOTIFY_CREATE_ITEM_BEGIN && shownAtItemBegin.empty()) {
            shownAtItemBegin = host_.Records().back().view.detailText;
        }
    };
    flow.body = [&](CTestFlow& f) {
        f.SendStep(kova::test::FLOW_PERCENT);
        f.RunCreateJob(archive_, {source_ + "/a.txt", source_ + "/b.txt"}, 6);
        f.Succeed();
    };
    flow.RunModal();
    ASSERT_EQ(flow.Succeeded(), 1);
    const auto events = host_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), TOLMLibV2::NOTIFY_CREATE_BEGIN);
    EXPECT_EQ(events.back(), TOLMLibV2::NOTIFY_CREATE_END);
    EXPECT_EQ(shownAtItemBegin, source_ + "/a.txt");
    EXPECT_TRUE(kova::platform::Exists(archive_));
    // The archive opens with the stored hash.
    std::vector<TOLMLibV2::CItemRecord> items;
    // Opening the archive with the settings' hash as the password lists both items and returns 0.
    EXPECT_EQ(TOLMLibV2::ListArchiveW(kova::test::Wide(archive_).c_str(),
                                      kova::test::Wide(settings_.m_strPasswordHash).c_str(), false, items),
              0);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(TOLMLibV2::IsJobRunning(), 0);
}

TEST_F(ArchiveEvents, CancelThroughAnEventReplyDeletesThePartialArchive) {
    CTestFlow flow(settings_, host_);
    host_.Attach(&flow);
    // The host answers the first item-begin event with a cancel. The partial archive must then be
    // gone, and no message is shown.
    host_.CancelAtEvent(TOLMLibV2::NOTIFY_CREATE_ITEM_BEGIN);
    flow.body = [&](CTestFlow& f) {
        f.SendStep(kova::test::FLOW_PERCENT);
        f.RunCreateJob(archive_, {source_ + "/a.txt", source_ + "/b.txt"}, 6);
        f.Succeed();
    };
    flow.RunModal();
    EXPECT_EQ(flow.Cancelled(), 1);
    EXPECT_FALSE(kova::platform::Exists(archive_));
    EXPECT_EQ(host_.Trace(), "1 5 6 2 200 E1");
    EXPECT_TRUE(host_.Messages().empty());
}

TEST_F(ArchiveEvents, ItemEventsAreHandedOverAtTheHostsPaceAndACancelStillStopsTheJob) {
    std::vector<std::string> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(source_ + "/many" + std::to_string(i));
        kova::test::WriteBytes(items.back(), std::string(100, 'x'));
    }
    const auto itemEvents = [&] {
        size_t n = 0;
        // Counts every event except create-begin and create-end, which are the item events.
        for (unsigned e : host_.Events()) n += e != TOLMLibV2::NOTIFY_CREATE_BEGIN && e != TOLMLibV2::NOTIFY_CREATE_END;
        return n;
    };
    {
        // Within one interval only the first item's event is handed over.
        host_.itemEventInterval = std::chrono::hours(1);
        CTestFlow flow(settings_, host_);
        flow.body = [&](CTestFlow& f) {
            f.RunCreateJob(archive_, items, 6);
            f.Succeed();
        };
        flow.RunModal();
        ASSERT_EQ(flow.Succeeded(), 1);
        EXPECT_EQ(host_.Events().front(), TOLMLibV2::NOTIFY_CREATE_BEGIN);
        EXPECT_EQ(host_.Events().back(), TOLMLibV2::NOTIFY_CREATE_END);
        EXPECT_EQ(itemEvents(), 1u);
        EXPECT_EQ(flow.View().position, 100);
    }
    {
        // A cancel asked for from another thread (a terminal's Ctrl-C) is answered by
        // an event the host never sees. The first item is large, so the job is still
        // inside it when the request comes.
        const std::string big = source_ + "/big";
        {
            kova::platform::NativeHandle h = kova::platform::kInvalidHandle;
            ASSERT_EQ(kova::platform::Open(big, kova::platform::kOpenWrite | kova::platform::kOpenCreate, 0600, h), 0);
            // 64u << 20 is 67108864 bytes. Placed first in the job, this file keeps the job busy
            // inside it when the cancel request arrives.
            ASSERT_EQ(kova::platform::SetLength(h, 64u << 20), 0);
            kova::platform::Close(h);
        }
        std::vector<std::string> withBig = items;
        withBig.insert(withBig.begin(), big);
        RecordingHost host;
        host.itemEventInterval = std::chrono::hours(1);
        CTestFlow flow(settings_, host);
        std::atomic<bool> seen{false};
        host.onEvent = [&](unsigned event, const void*) {
            if (event == TOLMLibV2::NOTIFY_CREATE_ITEM_BEGIN) seen = true;
        };
        // Waits until the host has seen the first item event and then asks for the cancel from
        // outside the window thread.
        std::thread canceller([&] {
            while (!seen.load()) std::this_thread::yield();
            flow.RequestCancel();
        });
        // Removes the archive left by the first block, so the Exists check below reflects only
        // this run.
        kova::platform::RemoveFile(archive_);
        flow.body = [&](CTestFlow& f) {
            f.RunCreateJob(archive_, withBig, 6);
            f.Succeed();
        };
        flow.RunModal();
        canceller.join();
        EXPECT_EQ(flow.Cancelled(), 1);
        EXPECT_FALSE(kova::platform::Exists(archive_));
        size_t delivered = 0;
        for (unsigned e : host.Events())
            delivered += e != TOLMLibV2::NOTIFY_CREATE_BEGIN && e != TOLMLibV2::NOTIFY_CREATE_END;
        EXPECT_EQ(delivered, 1u);
    }
}

TEST_F(ArchiveEvents, AFailedJobIsRecordedAsTheLibraryResult) {
    CTestFlow flow(settings_, host_);
    flow.body = [&](CTestFlow& f) {
        // The archive's folder does not exist, so the job fails. The Succeed after it does not
        // turn the flow's result into success.
        f.RunCreateJob(scratch_ / "no-such-folder/ARCHIVE", {source_ + "/a.txt"}, 6);
        f.Succeed();
    };
    flow.RunModal();
    EXPECT_EQ(flow.Succeeded(), 0);
    EXPECT_EQ(flow.LibraryResult().nKind, TOLMLibV2::ERRORKIND_SYSTEM);
    EXPECT_EQ(host_.Trace(), "1 6 M3012 2 200 E1");
}

TEST_F(ArchiveEvents, AJobOfTheCommandLayerDoesNotHoldUpAWorkflowJob) {
    // The running flag belongs to the command entry points only: a workflow's
    // job runs while another job of the process holds it.
    ASSERT_TRUE(TOLMLibV2::TryEnterJob());
    CTestFlow flow(settings_, host_);
    flow.body = [&](CTestFlow& f) {
        f.RunCreateJob(archive_, {source_ + "/a.txt"}, 6);
        f.Succeed();
    };
    flow.RunModal();
    TOLMLibV2::LeaveJob();
    EXPECT_TRUE(flow.Succeeded());
    // Error data that is all default values means the job reported no error.
    EXPECT_EQ(flow.LibraryResult(), (TOLMLibV2::_TOLMV2_ERRORDATA{}));
    EXPECT_TRUE(kova::platform::Exists(archive_));
}

}  // namespace
