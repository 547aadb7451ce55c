// The file steps on a real folder tree: search order and flags, free space,
// encryption and decryption, copy, deletion with its plain and wiping
// methods, and the names and bytes of the wiping deletion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <regex>

#include "core/DriveFixture.h"
#include "core/SettingData.h"
#include "support/ArchiveJobKit.h"
#include "support/PosixFiles.h"
#include "workflows/RecordingHost.h"
#include "workflows/TestFlow.h"

namespace {

using namespace KOVA;
using kova::test::CTestFlow;
using kova::test::MakeFolder;
using kova::test::ReadBytes;
using kova::test::RecordingHost;
using kova::test::WriteBytes;
namespace fs = kova::platform;

// The settings use a hash of "secret" and the USB location. A nonzero fillDelete selects the
// wiping deletion, and the tests use 1 for it.
CKOVASettingDataV2 Settings(int32_t fillDelete = 0) {
    CKOVASettingDataV2 s;
    s.m_strPasswordHash = MakePasswordHash("secret");
    s.m_pfl = PFL_USBMEMORY;
    s.m_bUseFillDelete = fillDelete;
    return s;
}

// Cuts off the root and the following separator. For example, root "/t/KOVA" and
// "/t/KOVA/docs/a.txt" give "docs/a.txt". Every path must start with the root.
std::vector<std::string> Relative(const CFindList& list, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.m_strPath.substr(root.size() + 1));
    return out;
}

class FileSteps : public ::testing::Test {
protected:
    // The tree has seven entries below the root: top.txt, docs, docs/a.txt, docs/deep,
    // docs/deep/b.bin, docs/desktop.ini and desktop.ini. Its files hold 5, 1000, 70000, 4 and 14
    // bytes.
    void SetUp() override {
        root_ = scratch_ / "KOVA";
        MakeFolder(root_ + "/docs/deep");
        WriteBytes(root_ + "/top.txt", "12345");
        WriteBytes(root_ + "/docs/a.txt", std::string(1000, 'a'));
        WriteBytes(root_ + "/docs/deep/b.bin", std::string(70000, 'b'));
        WriteBytes(root_ + "/docs/desktop.ini", "[x]\n");
        WriteBytes(root_ + "/desktop.ini", "[KOVA]\nType=1\n");
    }
    // Runs `body` as the workflow and returns after the end.
    void RunFlow(CTestFlow& flow, std::function<void(CTestFlow&)> body) {
        flow.body = std::move(body);
        flow.RunModal();
    }
    kova::test::ScratchDir scratch_;
    std::string root_;
    CKOVASettingDataV2 settings_ = Settings();
    RecordingHost host_;
};

// ---- search -------------------------------------------------------------------------------

TEST_F(FileSteps, SearchListsFoldersBeforeTheirContentsWithTopLevelFlags) {
    // The arguments after the root are recursion, the archive test, cancellable and failures-fail.
    // Steps 3 and 4 are sent at the start and the end of the search.
    CTestFlow flow(settings_, host_);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) { f.Search(root_, true, false, true, true, 3, 4, found); });
    const auto paths = Relative(found, root_);
    // Seven entries: both desktop.ini files are listed, and the search excludes nothing.
    ASSERT_EQ(paths.size(), 7u);
    auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_LT(at("docs"), at("docs/a.txt"));
    EXPECT_LT(at("docs"), at("docs/deep"));
    EXPECT_LT(at("docs/deep"), at("docs/deep/b.bin"));
    for (const auto& item : found) {
        const std::string rel = item.m_strPath.substr(root_.size() + 1);
        const bool top = rel.find('/') == std::string::npos;
        // Without the archive test, flag 1 marks exactly the entries directly under the root.
        EXPECT_EQ(item.m_nFlag, top ? 1 : 0) << rel;
        if (rel == "docs/deep/b.bin") {
            EXPECT_EQ(item.m_nSize, 70000u);
        }
        if (rel == "docs") {
            EXPECT_TRUE(item.IsFolder());
            // Folders are listed with size 0.
            EXPECT_EQ(item.m_nSize, 0u);
        }
    }
    // The step ids 3 and 4 appear in the trace between the flow's own entries.
    EXPECT_EQ(host_.Trace(), "1 3 4 2 200 E1");
    const ProgressView* view = host_.ViewAtStep(3);
    ASSERT_NE(view, nullptr);
    // While step 3 is shown, the detail line holds the folder being searched.
    EXPECT_EQ(view->detailText, root_);  // the searched folder is shown
}

TEST_F(FileSteps, SearchWithoutRecursionAndWithTheArchiveTest) {
    // A real archive with two parts at the top, and one in a subfolder.
    const std::string archive = root_ + "/ARCHIVE1";
    {
        // The job settings held for this block split the archive into parts, as the ".1" file
        // checked below shows.
        kova::test::JobSettingsGuard parts({4096, 0});
        ASSERT_EQ(CreateWorkflowArchive(archive, {root_ + "/docs"}, settings_.m_strPasswordHash).result, 0);
    }
    ASSERT_TRUE(fs::Exists(archive + ".1"));
    CTestFlow flow(settings_, host_, WorkflowKind::Unlock);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) { f.Search(root_, false, true, true, true, 3, 4, found); });
    int archives = 0;
    for (const auto& item : found) {
        EXPECT_EQ(item.m_strPath.find("/docs/"), std::string::npos) << "no recursion: " << item.m_strPath;
        const std::string name = Path::FileName(item.m_strPath);
        // With the archive test on, flag 1 marks the archive and its parts and nothing else.
        if (name.rfind("ARCHIVE1", 0) == 0) {
            ++archives;
            EXPECT_EQ(item.m_nFlag, 1) << name;
            // The base name has part 0. For another part the number after "ARCHIVE1." is read:
            // "ARCHIVE1.2" gives substr(9) = "2".
            EXPECT_EQ(item.m_nPartNumber, name == "ARCHIVE1" ? 0 : std::stoi(name.substr(9))) << name;
        } else {
            EXPECT_EQ(item.m_nFlag, 0) << name;
        }
    }
    // At least the base file and its ".1" part are found.
    EXPECT_GE(archives, 2);
}

TEST_F(FileSteps, SearchNeverFollowsASymbolicLink) {
#ifdef _WIN32
    // GTEST_SKIP returns here, so the link is never made on Windows.
    GTEST_SKIP() << "symbolic links are made here only on a POSIX system";
#endif
    const std::string outside = scratch_ / "outside";
    MakeFolder(outside);
    WriteBytes(outside + "/secret.txt", "x");
    ASSERT_EQ(fs::MakeSymlink(outside, root_ + "/link"), 0);
    CTestFlow flow(settings_, host_);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) { f.Search(root_, true, false, true, true, 3, 4, found); });
    const auto paths = Relative(found, root_);
    // The link itself is listed, but nothing behind it is.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "link"), paths.end());
    for (const auto& p : paths) EXPECT_EQ(p.find("secret"), std::string::npos) << p;
}

TEST_F(FileSteps, SearchFailuresAndCancel) {
    struct Case {
        const char* name;
        bool cancel, cancellable, failuresFail;
        std::string root;
        bool listed;  // the list is filled
        bool thrown;  // the workflow failed or was cancelled
    };
    // In "cancel, not cancellable" the search ignores the pending cancel and fills the list. In
    // "cancel swallowed", turning failures off keeps the body going with an empty list.
    const Case cases[] = {
        {"cancel, cancellable", true, true, true, root_, false, true},
        {"cancel, not cancellable", true, false, true, root_, true, false},
        {"cancel swallowed", true, true, false, root_, false, false},
        {"missing root fails", false, true, true, root_ + "/none", false, true},
        {"missing root ignored", false, true, false, root_ + "/none", false, false},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        CTestFlow flow(settings_, host);
        CFindList found;
        bool after = false;
        RunFlow(flow, [&](CTestFlow& f) {
            if (c.cancel) f.RequestCancel();
            f.Search(c.root, true, false, c.cancellable, c.failuresFail, 3, 4, found);
            after = true;
        });
        // Checks that the list is filled exactly in the cases where the table expects it.
        EXPECT_EQ(!found.empty(), c.listed) << c.name;
        // `after` stays false when the search ended the body early.
        EXPECT_EQ(after, !c.thrown) << c.name;
        const auto steps = host.Steps();
        // Step 4 is sent once in every case, including those where the search ends the body.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), 4), 1) << c.name << ": the end step is always sent";
        if (std::string(c.name) == "missing root fails") {
            ASSERT_EQ(host.Messages().size(), 1u);
            // A missing folder is named as such, not as a folder in use.
            EXPECT_EQ(host.Messages()[0].stringId, WorkflowText::IDS_FILE_ACCESS_ERROR);
            // The error code and the path are recorded along with the message.
            EXPECT_EQ(host.Messages()[0].errorCode, kErrorNotFound);
            EXPECT_EQ(host.Messages()[0].leadingPath, c.root);
        }
    }
}

// ---- free space ---------------------------------------------------------------------------

TEST_F(FileSteps, FreeSpaceCheckRecordsNoSpaceOrTheSystemError) {
    struct Case {
        std::string folder;
        uint64_t needed;
        int32_t code;
    };
    // No folder ever has UINT64_MAX bytes free, so the second case always runs out of space. The
    // missing folder gives a system error instead.
    const Case cases[] = {{root_, 1, 0}, {root_, UINT64_MAX, kErrorDiskFull}, {root_ + "/none", 1, kErrorNotFound}};
    for (const auto& c : cases) {
        RecordingHost host;
        CTestFlow flow(settings_, host, WorkflowKind::Unlock);
        bool passed = false;
        RunFlow(flow, [&](CTestFlow& f) {
            f.FreeSpaceCheck(c.folder, c.needed);
            passed = true;
        });
        // A failed check ends the body before `passed` is set.
        EXPECT_EQ(passed, c.code == 0);
        if (c.code == 0) continue;
        ASSERT_EQ(host.Messages().size(), 1u);
        const MessageRequest m = host.Messages()[0];
        // No space shows its own message; any other error shows the access message with the folder
        // and the code.
        if (c.code == kErrorDiskFull) {
            EXPECT_EQ(m.stringId, WorkflowText::IDS_NO_SPACE);
        } else {
            EXPECT_EQ(m.stringId, WorkflowText::IDS_FILE_ACCESS_ERROR);
            EXPECT_EQ(m.leadingPath, c.folder);
            EXPECT_EQ(m.errorCode, c.code);
        }
    }
}

// ---- encryption, decryption and copy --------------------------------------------------------

TEST_F(FileSteps, EncryptionTakesTopLevelItemsExceptDesktopIniAndDecryptionGivesThemBack) {
    const std::string store = scratch_ / "store";
    MakeFolder(store);
    CTestFlow flow(settings_, host_);
    CFindList found;
    bool made = false;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(root_, true, false, true, true, 3, 4, found);
        // Returns whether an archive was made, using steps 5 and 6.
        made = f.EncryptionStep(found, store, 5, 6);
        f.Succeed();
    });
    ASSERT_TRUE(made);
    ASSERT_EQ(flow.Succeeded(), 1);
    const std::string archive = flow.ArchivePath();
    // The archive name is eight characters long and sits directly in the store folder.
    EXPECT_EQ(Path::FileName(archive).size(), 8u);
    EXPECT_EQ(archive.substr(0, store.size()), store);
    std::vector<TOLMLibV2::CItemRecord> items;
    // The archive opens and lists with the settings' password hash.
    ASSERT_EQ(TOLMLibV2::ListArchiveW(kova::test::Wide(archive).c_str(),
                                      kova::test::Wide(settings_.m_strPasswordHash).c_str(), false, items),
              0);
    EXPECT_EQ(host_.Trace(), "1 3 4 5 6 2 200 E1");

    // Decrypt it back into a fresh folder: the tree without the top "desktop.ini".
    const std::string out = scratch_ / "out";
    MakeFolder(out);
    CFindList archives;
    CFindItem item;
    int error = 0;
    ASSERT_TRUE(ReadFindItem(archive, item, error));
    // Flag 1 marks the entry as an archive for the decryption step.
    item.m_nFlag = 1;
    archives.push_back(item);
    RecordingHost host;
    CTestFlow unlock(settings_, host, WorkflowKind::Unlock);
    RunFlow(unlock, [&](CTestFlow& f) {
        EXPECT_TRUE(f.DecryptionStep(archives, out, 7, 8));
        f.Succeed();
    });
    ASSERT_EQ(unlock.Succeeded(), 1);
    auto expected = kova::test::Snapshot(root_, false);
    // Only the top-level desktop.ini is dropped; docs/desktop.ini comes back.
    expected.erase("desktop.ini");
    EXPECT_EQ(kova::test::PathsOf(kova::test::Snapshot(out, false)), kova::test::PathsOf(expected));
    // The content of the largest file is compared as well.
    EXPECT_EQ(ReadBytes(out + "/docs/deep/b.bin"), std::string(70000, 'b'));
    EXPECT_EQ(host.Trace(), "1 7 8 2 200 E1");
}

TEST_F(FileSteps, NothingToEncryptOrDecryptSendsNoSteps) {
    const std::string only = scratch_ / "only";
    MakeFolder(only);
    // The upper-case name is excluded too, so the desktop.ini exclusion ignores case.
    WriteBytes(only + "/DESKTOP.INI", "x");
    CTestFlow flow(settings_, host_);
    CFindList found;
    bool made = true, extracted = true;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(only, true, false, true, true, 3, 4, found);
        made = f.EncryptionStep(found, only, 5, 6);
        // A search with the archive test and no recursion finds no archive here.
        f.Search(only, false, true, true, true, 3, 4, found);  // the unlock's search: no archives
        extracted = f.DecryptionStep(found, only, 7, 8);
        f.Succeed();
    });
    // Both steps report that they did nothing.
    EXPECT_FALSE(made);
    EXPECT_FALSE(extracted);
    // The folder is left exactly as it was.
    EXPECT_EQ(kova::test::Entries(only), (std::set<std::string>{"DESKTOP.INI"}));
    // Only the two searches' step ids appear: steps with nothing to do send neither 5 6 nor 7 8.
    EXPECT_EQ(host_.Trace(), "1 3 4 3 4 2 200 E1");
}

TEST_F(FileSteps, CopyStepCopiesEntriesWithoutArchivesAndNeverOverwrites) {
    const std::string target = scratch_ / "copy";
    MakeFolder(target);
    CTestFlow flow(settings_, host_, WorkflowKind::Unlock);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(root_, true, false, true, true, 3, 4, found);
        for (auto& item : found)
            item.m_nFlag = Path::FileName(item.m_strPath) == "top.txt" ? 1 : 0;  // pretend top.txt is an archive
        // The target is given with a trailing separator here and without one below; both forms
        // work.
        f.CopyStep(root_, target + "/", found, CTestFlow::CopyMode::Unlock);
        f.Succeed();
    });
    ASSERT_EQ(flow.Succeeded(), 1);
    auto expected = kova::test::Snapshot(root_, false);
    expected.erase("top.txt");
    auto copied = kova::test::Snapshot(target, false);
    // Both snapshots drop their "" key, so the two roots themselves are not compared.
    expected.erase("");
    copied.erase("");
    EXPECT_EQ(copied, expected);  // content and permissions
    fs::FileStatus before, after;
    ASSERT_EQ(fs::Stat(root_ + "/docs/deep/b.bin", before), 0);
    ASSERT_EQ(fs::Stat(target + "/docs/deep/b.bin", after), 0);
    // The copy keeps the modification time.
    EXPECT_EQ(after.modify, before.modify);
    const auto counters = flow.GetCounters();
    // Of the seven entries, the one flagged as an archive is not counted, giving six.
    EXPECT_EQ(counters.itemsToCopy, found.size() - 1);
    EXPECT_EQ(counters.itemsCopied, counters.itemsToCopy);

    // Copying again meets the same names: fail-if-exists.
    for (auto mode : {CTestFlow::CopyMode::Unlock, CTestFlow::CopyMode::Relocation}) {
        RecordingHost host;
        CTestFlow again(settings_, host, WorkflowKind::Unlock);
        RunFlow(again, [&](CTestFlow& f) {
            // Without the archive flags reset, the same list is copied onto a target that already
            // has every name.
            f.CopyStep(root_, target, found, mode);
            f.Succeed();
        });
        EXPECT_EQ(again.Succeeded(), 0);
        // The copy's steps 5 and 6 are sent, and the recorded message fails the flow.
        EXPECT_EQ(host.Trace(), "1 5 6 M3012 2 200 E1");
        ASSERT_EQ(host.Messages().size(), 1u);
        // The error code is the one for an existing name.
        EXPECT_EQ(host.Messages()[0].errorCode, EEXIST);
        // The unlock shows no path; the relocation names the entry.
        EXPECT_EQ(host.Messages()[0].leadingPath.empty(), mode == CTestFlow::CopyMode::Unlock);
    }
}

TEST_F(FileSteps, CopiedFilesKeepOnlyPermissionBits) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes are POSIX features";
#endif
    // Sets the set-user-ID, set-group-ID and sticky bits above the permissions. 04755 should come
    // out as 0755, and 02640 as 0640.
    ASSERT_EQ(fs::SetPathMode(root_ + "/top.txt", 04755), 0);
    ASSERT_EQ(fs::SetPathMode(root_ + "/docs/a.txt", 02640), 0);
    ASSERT_EQ(fs::SetPathMode(root_ + "/docs/deep", 01755), 0);
    const std::string target = scratch_ / "copy";
    MakeFolder(target);
    CTestFlow flow(settings_, host_, WorkflowKind::Unlock);
    RunFlow(flow, [&](CTestFlow& f) {
        CFindList found;
        f.Search(root_, true, false, true, true, 3, 4, found);
        f.CopyStep(root_, target, found, CTestFlow::CopyMode::Relocation);
        f.Succeed();
    });
    ASSERT_EQ(flow.Succeeded(), 1);
    const std::pair<const char*, uint32_t> cases[] = {{"top.txt", 0755}, {"docs/a.txt", 0640}};
    for (const auto& [name, mode] : cases) {
        fs::FileStatus status;
        ASSERT_EQ(fs::Stat(target + "/" + name, status), 0) << name;
        EXPECT_EQ(status.mode & 07777, mode) << name;
    }
    fs::FileStatus folder;
    ASSERT_EQ(fs::Stat(target + "/docs/deep", folder), 0);
    // The sticky bit of the folder is dropped as well.
    EXPECT_EQ(folder.mode & 07000, 0u);
}

// ---- deletion ---------------------------------------------------------------------------------

TEST_F(FileSteps, DeletionRemovesContentsBeforeFoldersAndTheFrontEntryLast) {
    // Runs once with the plain deletion (0) and once with the wiping one (1).
    for (int32_t fill : {0, 1}) {
        const std::string tree = scratch_ / ("tree" + std::to_string(fill));
        MakeFolder(tree + "/a/b");
        WriteBytes(tree + "/a/b/c.txt", std::string(300, 'c'));
        WriteBytes(tree + "/a/d.txt", std::string(200, 'd'));
        WriteBytes(tree + "/e.txt", "");
        const CKOVASettingDataV2 settings = Settings(fill);
        RecordingHost host;
        CTestFlow flow(settings, host);
        CFindList found;
        RunFlow(flow, [&](CTestFlow& f) {
            f.Search(tree, true, false, true, true, 3, 4, found);
            CFindItem self;
            int error = 0;
            ASSERT_TRUE(ReadFindItem(tree, self, error));
            // The tree folder itself is put at the front. It is the entry deleted last, after
            // everything inside it.
            found.push_front(self);
            f.DeletionStep(found, false, true, true, 7, 8);
            f.Succeed();
        });
        EXPECT_EQ(flow.Succeeded(), 1) << fill;
        EXPECT_FALSE(fs::Exists(tree)) << fill;
        const auto counters = flow.GetCounters();
        // Six entries are deleted: tree, a, a/b, a/b/c.txt, a/d.txt and e.txt. Their files hold
        // 300 + 200 + 0 = 500 bytes.
        EXPECT_EQ(counters.itemsToDelete, 6u);
        EXPECT_EQ(counters.itemsDeleted, 6u);
        EXPECT_EQ(counters.bytesToDelete, 500u);
        EXPECT_EQ(counters.bytesDeleted, 500u);
        EXPECT_TRUE(host.Messages().empty());
    }
}

TEST_F(FileSteps, AVanishedFileIsANoticeAndTheDeletionGoesOn) {
    CTestFlow flow(settings_, host_);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(root_, true, false, true, true, 3, 4, found);
        // The deletion goes from the last entry to the first: let the last vanish.
        fs::RemoveFile(found.back().m_strPath);
        f.DeletionStep(found, false, false, true, 7, 8);
        f.Succeed();
    });
    EXPECT_EQ(flow.Succeeded(), 1);  // a deletion error is a notice
    ASSERT_EQ(host_.Messages().size(), 1u);
    const MessageRequest notice = host_.Messages()[0];
    EXPECT_EQ(notice.errorCode, kErrorNotFound);
    EXPECT_EQ(notice.leadingPath, found.back().m_strPath);
    // The failure is reported with the information icon, not the error icon.
    EXPECT_EQ(notice.icon, MessageIcon::Information);
    // Everything else went; what is gone does not remain.
    EXPECT_TRUE(kova::test::Entries(root_).empty());
    // An entry that is already gone is not listed as left over.
    EXPECT_TRUE(flow.LeftOvers().empty());
    // All seven entries except the vanished one are counted as deleted, giving six.
    EXPECT_EQ(flow.GetCounters().itemsDeleted, found.size() - 1);
    // The notice M3012 falls between the deletion's steps 7 and 8.
    EXPECT_EQ(host_.Trace(), "1 3 4 7 M3012 8 2 200 E1");
}

TEST_F(FileSteps, DeletionWithoutPathsRecordsNoPathAndCancelStopsACancellableDeletion) {
    const std::string other = scratch_ / "other";
    MakeFolder(other);
    WriteBytes(other + "/keep.txt", "k");
    CTestFlow flow(settings_, host_);
    host_.Attach(&flow);
    CFindList found;
    CFindList more;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(root_, true, false, true, true, 3, 4, found);
        f.Search(other, true, false, true, true, 3, 4, more);
        fs::RemoveFile(found.back().m_strPath);
        // With the fourth argument false, the notice carries no path.
        f.DeletionStep(found, false, false, false, 7, 8);
        // The cancel is pending when the cancellable deletion starts, so keep.txt stays and the
        // flow counts as cancelled.
        f.RequestCancel();
        f.DeletionStep(more, true, true, true, 7, 8);
        f.Succeed();
    });
    ASSERT_GE(host_.Messages().size(), 1u);
    EXPECT_TRUE(host_.Messages()[0].leadingPath.empty());
    EXPECT_EQ(flow.Cancelled(), 1);
    EXPECT_TRUE(fs::Exists(other + "/keep.txt"));
}

TEST_F(FileSteps, ReadOnlyEntriesAreDeletedAndTheirModeComesBackOnFailure) {
    // top.txt is read-only, yet it is still deleted.
    ASSERT_EQ(fs::SetPathMode(root_ + "/top.txt", 0444), 0);
    // A read-only folder that holds an entry the list does not know: its
    // removal fails, and its mode is put back.
    MakeFolder(root_ + "/locked");
    WriteBytes(root_ + "/locked/keep.txt", "k");
    CTestFlow flow(settings_, host_);
    CFindList list;
    // The deletion runs from the last entry to the first, so top.txt goes before the folder
    // holding keep.txt.
    for (const std::string name : {"locked", "top.txt"}) {
        CFindItem item;
        int error = 0;
        ASSERT_TRUE(ReadFindItem(root_ + "/" + name, item, error));
        list.push_back(item);
    }
    // The item is read again after the mode change so its attributes show read-only.
    ASSERT_EQ(fs::SetPathMode(root_ + "/locked", 0555), 0);
    int error = 0;
    ASSERT_TRUE(ReadFindItem(root_ + "/locked", list.front(), error));
    EXPECT_NE(list.back().m_dwAttributes & kAttributeReadOnly, 0u);
    // (Windows folders carry no read-only mark of any meaning.)
    if (kova::test::kPosixFiles) {
        EXPECT_NE(list.front().m_dwAttributes & kAttributeReadOnly, 0u);
    }
    RunFlow(flow, [&](CTestFlow& f) {
        f.DeletionStep(list, false, false, true, 7, 8);
        f.Succeed();
    });
    EXPECT_FALSE(fs::Exists(root_ + "/top.txt"));
    ASSERT_TRUE(fs::Exists(root_ + "/locked"));
    fs::FileStatus status;
    ASSERT_EQ(fs::Stat(root_ + "/locked", status), 0);
    if (kova::test::kPosixFiles) {
        // To try the removal the folder is made writable, and after the failure it gets its 0555
        // mode back.
        EXPECT_EQ(status.mode & 07777, 0555u);
    }
    ASSERT_EQ(host_.Messages().size(), 1u);
    EXPECT_EQ(host_.Messages()[0].leadingPath, root_ + "/locked");
    // Restored so the scratch directory can be removed afterwards.
    fs::SetPathMode(root_ + "/locked", 0755);
}

TEST_F(FileSteps, TheDeletionGoesOnAndListsEveryEntryThatRemains) {
    for (int32_t fill : {0, 1}) {
        // Tags every failure with the deletion method in use.
        SCOPED_TRACE(fill);
        const std::string tree = scratch_ / ("left" + std::to_string(fill));
        MakeFolder(tree + "/grew");
        MakeFolder(tree + "/ro/inner");
        MakeFolder(tree + "/ro2");
        WriteBytes(tree + "/grew/a.txt", "a");
        WriteBytes(tree + "/swapped.txt", "found");
        WriteBytes(tree + "/ro/f.txt", "f");
        WriteBytes(tree + "/ro/inner/g.txt", "g");
        WriteBytes(tree + "/ro2/h.txt", "h");
        WriteBytes(tree + "/z.txt", "z");
        const CKOVASettingDataV2 settings = Settings(fill);
        RecordingHost host;
        CTestFlow flow(settings, host);
        CFindList found;
        RunFlow(flow, [&](CTestFlow& f) {
            f.Search(tree, true, false, true, true, 3, 4, found);
            CFindItem self;
            int error = 0;
            ASSERT_TRUE(ReadFindItem(tree, self, error));
            found.push_front(self);
            // After the search: an entry appears, a file is replaced by
            // another of the same name, and two folders are read-only.
            WriteBytes(tree + "/grew/new.txt", "new");
            WriteBytes(tree + "/planted.tmp", "planted");
            // swapped.txt keeps its name but is now a different file from the one the search
            // found.
            ASSERT_EQ(fs::Rename(tree + "/planted.tmp", tree + "/swapped.txt", false), 0);
            ASSERT_EQ(fs::SetPathMode(tree + "/ro", 0555), 0);
            ASSERT_EQ(fs::SetPathMode(tree + "/ro2", 0555), 0);
            // ro gains late.txt after its mode change, an entry the list does not know.
            WriteBytes(tree + "/ro/late.txt", "late");
            f.DeletionStep(found, false, false, true, 7, 8);
            f.Succeed();
        });
        std::map<std::string, int32_t> left;
        for (const auto& entry : flow.LeftOvers()) left[entry.m_strPath] = entry.m_nError;
        // ro2 is not expected: it is read-only, but all of its entries were listed, so it is
        // emptied and removed. The tree stays with error 0.
        const std::map<std::string, int32_t> expected{
            {tree + "/grew", ENOTEMPTY},      // holds an entry the list does not know
            {tree + "/ro", ENOTEMPTY},        // the same, in a read-only folder
            {tree + "/swapped.txt", ESTALE},  // not the file that was found
            {tree, 0},                        // stays because entries inside remain
        };
        EXPECT_EQ(left, expected);
        // Only what is listed remains, with its content; the rest is gone.
        EXPECT_EQ(kova::test::Entries(tree), (std::set<std::string>{"grew", "ro", "swapped.txt"}));
        EXPECT_EQ(kova::test::Entries(tree + "/grew"), (std::set<std::string>{"new.txt"}));
        EXPECT_EQ(kova::test::Entries(tree + "/ro"), (std::set<std::string>{"late.txt"}));
        EXPECT_EQ(ReadBytes(tree + "/swapped.txt"), "planted");
        // The read-only folder that stays has its mode back.
        fs::FileStatus status;
        ASSERT_EQ(fs::Stat(tree + "/ro", status), 0);
        if (kova::test::kPosixFiles) {
            EXPECT_EQ(status.mode & 07777, 0555u);
        }
        // The first failure is the notice.
        ASSERT_EQ(host.Messages().size(), 1u);
        EXPECT_NE(host.Messages()[0].errorCode, 0);
        // The notice names one of the left-over paths.
        EXPECT_EQ(left.count(host.Messages()[0].leadingPath), 1u);
        fs::SetPathMode(tree + "/ro", 0755);
    }
}

// Read-only folders as an ordinary user sees them (the tests may run as
// root, who may write anywhere): the user's own 0555 folders are made
// writable and emptied; a folder of another owner keeps its entries, which
// are listed as left over.
TEST_F(FileSteps, ReadOnlyFoldersOfTheUserAreEmptiedAndOthersAreReported) {
#ifdef _WIN32
    GTEST_SKIP() << "acts as another user through fork, setuid and chown: POSIX features";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // This uid owns the user's tree and is the one the child runs as.
    constexpr uid_t kUser = 65534;
    const std::string tree = scratch_ / "user";
    MakeFolder(tree + "/mine/deeper");
    MakeFolder(tree + "/theirs");
    WriteBytes(tree + "/mine/a.txt", "a");
    WriteBytes(tree + "/mine/deeper/b.txt", "b");
    WriteBytes(tree + "/theirs/c.txt", "c");
    // The theirs folder is not in the list, so it stays owned by root while everything else
    // belongs to kUser.
    for (const std::string rel : {"", "/mine", "/mine/deeper", "/mine/a.txt", "/mine/deeper/b.txt", "/theirs/c.txt"})
        ASSERT_EQ(::chown((tree + rel).c_str(), kUser, kUser), 0) << rel;
    // 0711 lets kUser pass into the tree without being able to list the scratch directory.
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((tree + "/mine/deeper").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((tree + "/mine").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((tree + "/theirs").c_str(), 0555), 0);  // owned by root

    // The child drops to kUser, deletes, writes its report and leaves with _exit, so no test
    // teardown runs twice. The parent checks the result.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child reports the left-over entries as "<error> <relative path>" lines.
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(90);
        RecordingHost host;
        CTestFlow flow(settings_, host);
        flow.body = [&](CTestFlow& f) {
            CFindList found;
            f.Search(tree, true, false, true, true, 3, 4, found);
            f.DeletionStep(found, false, false, true, 7, 8);
            f.Succeed();
        };
        flow.RunModal();
        std::string report;
        for (const auto& left : flow.LeftOvers())
            report += std::to_string(left.m_nError) + " " + left.m_strPath.substr(tree.size()) + "\n";
        WriteBytes(tree + ".report", report);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::chmod(scratch_.path().c_str(), 0777);  // the child writes its report beside the tree
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(scratch_.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(kova::test::Entries(tree), (std::set<std::string>{"theirs"}));
    EXPECT_EQ(ReadBytes(tree + "/theirs/c.txt"), "c");
    // c.txt cannot be removed from root's 0555 folder (EACCES), so theirs stays with error 0. The
    // mine folders, owned by kUser, are gone.
    EXPECT_EQ(ReadBytes(tree + ".report"), std::to_string(EACCES) + " /theirs/c.txt\n0 /theirs\n");
    ::chmod((tree + "/theirs").c_str(), 0755);
#endif
}

// ---- wiping ------------------------------------------------------------------------------------

TEST(WipeNames, ShortNameRules) {
    struct Case {
        const char* name;
        bool shortName;
        int entries;
    };
    // Each name is checked for being a short name and for its number of directory entries. Every
    // short name takes one entry.
    const Case cases[] = {
        {"MEMO.TXT", true, 1},
        {"memo.txt", true, 1},
        {"Memo.txt", false, 2},
        {"ABCDEFGH.TXT", true, 1},
        {"ABCDEFGHI.TXT", false, 3},
        {"A.TEXT", false, 2},
        {"ABC", true, 1},
        {"ABCD", false, 2},
        {"A.B.C", false, 2},
        {"Report 2024.docx", false, 3},
        {"$%'`-@{}.~!#", true, 1},
        {"A+B.TXT", false, 2},
        {"メモ.TXT", false, 2},
        {"12345678901234567890123456", false, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsShortName(c.name), c.shortName) << c.name;
        EXPECT_EQ(DirectoryEntryCount(c.name), c.entries) << c.name;
    }
}

TEST(WipeNames, NewNamesKeepLengthDotAndKind) {
    int next = 0;
    // Hands out A, B, C, … in turn. next is reset per case, so each expected name can be read off
    // letter by letter.
    const auto letters = [&next]() { return static_cast<char>('A' + (next++ % 26)); };
    struct Case {
        const char* name;
        const char* expected;
    };
    // "MEMO.TXT" keeps its dot and its length as "ABCD.EFG". A long name starts with "+", which
    // takes the first letter's turn: "Report 2024.docx" becomes "+BCDEFGHIJK.LMNO". "メモ.TXT" keeps
    // its two characters before the dot as "+B".
    const Case cases[] = {
        {"MEMO.TXT", "ABCD.EFG"}, {"Report 2024.docx", "+BCDEFGHIJK.LMNO"},
        {"ABC", "ABC"},           {"é", "+B"},  // a long name of length 1 gets one more letter
        {"a.b.c", "+BC.D"},                     // only the last dot stays
        {"メモ.TXT", "+B.CDE"},
    };
    for (const auto& c : cases) {
        next = 0;
        EXPECT_EQ(MakeWipeName(c.name, letters), c.expected) << c.name;
    }
    // With real random letters: same length, same kind, same entry count.
    for (const std::string name : {"MEMO.TXT", "Report 2024.docx", "x", "photo_2023-01-01.jpeg"}) {
        // A constant letter shows that the rules hold whatever letters come.
        const std::string fresh = MakeWipeName(name, [] { return 'Q'; });
        EXPECT_EQ(IsShortName(fresh), IsShortName(name)) << name;
        EXPECT_EQ(DirectoryEntryCount(fresh), DirectoryEntryCount(name)) << name;
    }
}

// Reuses the FileSteps tree and settings.
class Wiping : public FileSteps {};

TEST_F(Wiping, OverwritesInChunksFlushesTruncatesRenamesResetsTimesAndDeletes) {
    const std::string path = root_ + "/Report 2024.docx";
    WriteBytes(path, std::string(250000, 'x'));
    // An open descriptor shows what happened to the file's data (a second
    // link would make the wipe leave the data alone).
    fs::NativeHandle witness = fs::kInvalidHandle;
    // Opened before the wipe so the data can still be read after the name is gone.
    ASSERT_EQ(fs::Open(path, fs::kOpenRead, 0, witness), 0);
    const auto readWitness = [&] {
        // The buffer is larger than the 250000-byte file, so a file that grew would show.
        std::string data(300000, '\0');
        size_t got = 0;
        EXPECT_EQ(fs::ReadAt(witness, data.data(), data.size(), 0, got), 0);
        data.resize(got);
        return data;
    };
    std::vector<uint64_t> chunks;
    std::vector<bool> zeroed;
    std::string renamed;
    uint64_t written = 0;
    const int rc = WipeDeleteFile(
        path,
        [&](uint64_t bytes) {
            // After each chunk: the same length, zeros up to the bytes written so far.
            chunks.push_back(bytes);
            written += bytes;
            const std::string now = readWitness();
            const size_t firstData = now.find_first_not_of('\0');
            // After each chunk the file keeps its 250000 bytes and zeros run exactly to `written`.
            // After the first chunk the first nonzero byte is at 102400; after the last none is
            // left.
            zeroed.push_back(now.size() == 250000 && firstData == (written == 250000 ? std::string::npos : written));
        },
        &renamed);
    EXPECT_EQ(rc, 0);
    // Chunks are 102400 bytes: 2 × 102400 + 45200 = 250000.
    EXPECT_EQ(chunks, (std::vector<uint64_t>{102400, 102400, 45200}));
    for (size_t i = 0; i < zeroed.size(); ++i) EXPECT_TRUE(zeroed[i]) << "chunk " << i;
    EXPECT_FALSE(fs::Exists(path));
    EXPECT_FALSE(renamed.empty());
    // The new name keeps the 16 characters of "Report 2024.docx": "+", ten letters, a dot and four
    // letters.
    EXPECT_TRUE(std::regex_match(Path::FileName(renamed), std::regex(R"(\+[A-Z]{10}\.[A-Z]{4})"))) << renamed;
    fs::FileStatus status;
    // Through the handle the deleted file is seen truncated to 0, with no links left and both
    // times set to kWipeTimeSeconds.
    ASSERT_EQ(fs::StatHandle(witness, status), 0);
    fs::Close(witness);
    // (A file system without POSIX deletion keeps the name until the last
    // handle, the witness, is closed.)
    EXPECT_FALSE(fs::Exists(renamed));
    EXPECT_EQ(status.size, 0u);
    if (kova::test::kPosixFiles) {
        EXPECT_EQ(status.links, 0u);
    }
    EXPECT_EQ(status.modify.sec, kWipeTimeSeconds);
    EXPECT_EQ(status.access.sec, kWipeTimeSeconds);
}

TEST_F(Wiping, ShortNamesEmptyFilesLinksAndPipes) {
    // MEMO.TXT becomes four capitals, a dot and three capitals.
    const std::string memo = root_ + "/MEMO.TXT";
    WriteBytes(memo, "");
    int calls = 0;
    std::string renamed;
    EXPECT_EQ(WipeDeleteFile(
                  memo, [&](uint64_t) { ++calls; }, &renamed),
              0);
    // An empty file gets no chunk callback at all.
    EXPECT_EQ(calls, 0);  // an empty file is wiped without any write
    EXPECT_TRUE(std::regex_match(Path::FileName(renamed), std::regex(R"([A-Z]{4}\.[A-Z]{3})"))) << renamed;
    EXPECT_FALSE(fs::Exists(memo));

    if (kova::test::kPosixFiles) {
        // A link is removed itself; its target keeps every byte.
        const std::string target = scratch_ / "target.txt";
        WriteBytes(target, "precious");
        ASSERT_EQ(fs::MakeSymlink(target, root_ + "/link.txt"), 0);
        EXPECT_EQ(WipeDeleteFile(root_ + "/link.txt", [&](uint64_t) { ++calls; }), 0);
        EXPECT_FALSE(fs::Exists(root_ + "/link.txt"));
        EXPECT_EQ(ReadBytes(target), "precious");
        // Neither the link nor its target got any write.
        EXPECT_EQ(calls, 0);

        // A pipe is removed without being opened (opening it would block).
        ASSERT_EQ(fs::MakeFifo(root_ + "/pipe"), 0);
        // A null callback is accepted.
        EXPECT_EQ(WipeDeleteFile(root_ + "/pipe", nullptr), 0);
        EXPECT_FALSE(fs::Exists(root_ + "/pipe"));
    }

    // A missing file reports "not found".
    EXPECT_EQ(WipeDeleteFile(root_ + "/none", nullptr), kErrorNotFound);
    EXPECT_EQ(PlainDeleteFile(root_ + "/none"), kErrorNotFound);
}

TEST_F(Wiping, FoldersAreRenamedAndRemoved) {
    const std::string folder = root_ + "/Empty Folder";
    MakeFolder(folder);
    std::string renamed;
    EXPECT_EQ(WipeRemoveFolder(folder, &renamed), 0);
    EXPECT_FALSE(fs::Exists(folder));
    // "Empty Folder" has 12 characters, so its new name is "+" and eleven letters.
    EXPECT_TRUE(std::regex_match(Path::FileName(renamed), std::regex(R"(\+[A-Z]{11})"))) << renamed;
    EXPECT_FALSE(fs::Exists(renamed));
    // A folder that is not empty stays, renamed back to its own name.
    EXPECT_EQ(WipeRemoveFolder(root_ + "/docs", &renamed), ENOTEMPTY);
    EXPECT_TRUE(fs::Exists(root_ + "/docs/a.txt"));
    EXPECT_TRUE(renamed.empty());
}

TEST_F(Wiping, TheDeletionStepCountsWipedBytesAsTheyAreWritten) {
    const CKOVASettingDataV2 wiping = Settings(1);
    CTestFlow flow(wiping, host_);
    CFindList found;
    RunFlow(flow, [&](CTestFlow& f) {
        f.Search(root_, true, false, true, true, 3, 4, found);
        f.DeletionStep(found, false, true, true, 7, 8);
        f.Succeed();
    });
    ASSERT_EQ(flow.Succeeded(), 1);
    EXPECT_EQ(kova::test::Entries(root_).size(), 0u);
    const auto counters = flow.GetCounters();
    // Only the five files count: 5 + 1000 + 70000 + 4 + 14 = 71023 bytes. Folders add nothing.
    EXPECT_EQ(counters.bytesToDelete, 5u + 1000 + 70000 + 4 + 14);
    EXPECT_EQ(counters.bytesDeleted, counters.bytesToDelete);
}

}  // namespace
