// The relocation workflow on a real folder tree: a scratch folder stands in
// for the USB memory, another for the desktop.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/DriveFixture.h"
#include "core/Path.h"
#include "core/SettingFile.h"
#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "support/ExactTree.h"
#include "workflows/RecordingHost.h"
#include "workflows/RelocateFolder.h"
#include "support/PosixFiles.h"

namespace {

using Dlg = KOVA::RelocateFolder;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

// Runs the RelocateFolder workflow on real folders, using the drive_, desktop_ and scratch_
// folders the test base supplies. SetUp creates a core and saves settings with a password,
// m_bUseFillDelete 0 and the place PFL_USBMEMORY. Each test builds a marked folder with
// MakeKovaFolder and calls Relocate with a RecordingHost. It then checks the moved tree, the place
// saved both in the settings file and in the core, the host's recorded trace and messages, and the
// step text IDs. Parameterised suites cancel at chosen steps, or swap a folder for a symbolic link
// at the n-th operation through fault injection.
class RelocateTest : public kova::test::DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        core_ = KOVA::CreateCore(drive_);
        // Reset first, so every test edits the same default settings before saving.
        core_->ResetSettings();
        KOVA::CKOVASettingDataV2 data = core_->GetSettingData();
        KOVA::SetPassword(data, "secret", "");
        data.m_bUseFillDelete = 0;
        data.m_pfl = KOVA::PFL_USBMEMORY;
        // The saved PFL_USBMEMORY is what Relocate later reads back as old_.
        ASSERT_TRUE(core_->SaveSettings(data));
    }

    // A marked KOVA folder with a small tree at `root`.
    std::string MakeKovaFolder(const std::string& root, const std::string& name = "KOVAフォルダ") {
        // The tree holds "hello", 5000 'm' bytes under 書類, and an empty file two levels down.
        // MarkKovaFolder marks it with the run ID current at that moment; the earlier-run test
        // depends on this.
        const std::string folder = root + "/" + name;
        kova::test::MakeFolder(folder + "/書類/deep");
        WriteBytes(folder + "/readme.txt", "hello");
        WriteBytes(folder + "/書類/メモ.txt", std::string(5000, 'm'));
        WriteBytes(folder + "/書類/deep/empty.bin", "");
        EXPECT_TRUE(Path::MarkKovaFolder(folder));
        return folder;
    }

    void ExpectTree(const std::string& folder) {
        EXPECT_EQ(ReadBytes(folder + "/readme.txt"), "hello");
        EXPECT_EQ(ReadBytes(folder + "/書類/メモ.txt"), std::string(5000, 'm'));
        // The empty file is checked only for being a regular file, since its content is empty.
        EXPECT_TRUE(std::filesystem::is_regular_file(kova::test::FsPath(folder + "/書類/deep/empty.bin")));
        EXPECT_TRUE(Path::IsKovaFolder(folder, true)) << folder;
    }

    // Runs the relocation from the saved settings to the place `pfl`.
    void Relocate(int32_t pfl, kova::test::RecordingHost& host, KOVA::CKOVASettingDataV2* changed = nullptr) {
        // old_ is the saved settings and next_ is either those or the caller's changed copy, with
        // only m_pfl replaced, so a changed field such as the comment goes along into the save.
        old_ = core_->GetSettingData();
        next_ = changed != nullptr ? *changed : old_;
        next_.m_pfl = pfl;
        Dlg relocation(next_, old_, *core_, host);
        // Attach comes before RunModal so that the host records every step of this run.
        host.Attach(&relocation);
        relocation.Runner().RunModal();
        // The outcome is copied out because `relocation` is destroyed when this function returns.
        succeeded_ = relocation.Runner().Succeeded();
        cancelled_ = relocation.Runner().Cancelled();
        result_ = relocation.Runner().ResultFolder();
        // Collected in this order: search, copy, delete, rollback search, rollback delete.
        texts_ = {relocation.SearchTextId(), relocation.CopyTextId(), relocation.DeleteTextId(),
                  relocation.RollbackSearchTextId(), relocation.RollbackDeleteTextId()};
    }

    int32_t SavedPlace() {
        std::string data;
        // The file is read again from the drive's data folder rather than from the core, so the
        // test sees what was actually written.
        EXPECT_TRUE(Path::FindDataFolder(drive_, data));
        KOVA::CKOVASettingDataV2 read;
        EXPECT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(data)).Read(read).ok());
        return read.m_pfl;
    }

    Object::CRelease<KOVA::ICore> core_;
    KOVA::CKOVASettingDataV2 old_;
    KOVA::CKOVASettingDataV2 next_;
    int32_t succeeded_ = 0;
    int32_t cancelled_ = 0;
    std::string result_;
    std::vector<int32_t> texts_;
};

TEST_F(RelocateTest, MovesTheFolderFromTheUsbMemoryToTheDesktopAndSavesTheNewPlace) {
    const std::string old = MakeKovaFolder(drive_);
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 1);
    // The whole sequence must match, so any added, dropped or reordered step fails here.
    EXPECT_EQ(host.Trace(), "1 3 4 5 6 7 8 2 200 E1");
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(old)));
    ExpectTree(desktop_ + "/KOVAフォルダ");
    EXPECT_EQ(result_, desktop_ + "/KOVAフォルダ");
    EXPECT_EQ(SavedPlace(), KOVA::PFL_DESKTOP);
    EXPECT_EQ(core_->GetSettingData().m_pfl, KOVA::PFL_DESKTOP);
    // The IDs of the two directions mirror each other: 3026 is the search text here and the
    // rollback search text at the move back, and 3025 is the reverse.
    EXPECT_EQ(texts_, (std::vector<int32_t>{3026, 3027, 3030, 3025, 3034}));
    // Checked for null before the pointer is dereferenced on the next line.
    ASSERT_NE(host.ViewAtStep(Dlg::STEP_COPY), nullptr);
    EXPECT_EQ(host.ViewAtStep(Dlg::STEP_COPY)->stepTextId, 3027);
    EXPECT_FALSE(host.ViewAtStep(Dlg::STEP_DELETE)->cancelEnabled);
}

TEST_F(RelocateTest, MovesTheFolderFromTheDesktopBackToTheUsbMemory) {
    // The place is saved as the desktop first, so that Relocate's old_ starts there.
    KOVA::CKOVASettingDataV2 data = core_->GetSettingData();
    data.m_pfl = KOVA::PFL_DESKTOP;
    ASSERT_TRUE(core_->SaveSettings(data));
    const std::string old = MakeKovaFolder(desktop_);
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_USBMEMORY, host);

    EXPECT_EQ(succeeded_, 1);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(old)));
    ExpectTree(drive_ + "/KOVAフォルダ");
    EXPECT_EQ(SavedPlace(), KOVA::PFL_USBMEMORY);
    EXPECT_EQ(texts_, (std::vector<int32_t>{3025, 3028, 3029, 3026, 3035}));
}

TEST_F(RelocateTest, AFolderOfTheSameNameAtTheNewPlaceGivesTheCopyANumberedName) {
    MakeKovaFolder(drive_);
    // This desktop folder is unmarked and holds the user's file; it must stay untouched while the
    // copy takes the name with "(1)".
    kova::test::MakeFolder(desktop_ + "/KOVAフォルダ");
    WriteBytes(desktop_ + "/KOVAフォルダ/mine.txt", "the user's own");
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 1);
    ExpectTree(desktop_ + "/KOVAフォルダ(1)");
    EXPECT_EQ(ReadBytes(desktop_ + "/KOVAフォルダ/mine.txt"), "the user's own");
}

TEST_F(RelocateTest, AFolderOfAnEarlierRunOnlyReportsTheSettingsFailureAndMovesNothing) {
    const std::string old = MakeKovaFolder(drive_);
    // The run ID is changed after marking, so the folder carries an ID other than this run's; the
    // expected outcome is a failure with M106 after the first step, and nothing is moved.
    Path::SetRunID(kRunId + 5);
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 0);
    EXPECT_EQ(host.Trace(), "1 M106 2 101 102 200 E1");
    EXPECT_TRUE(std::filesystem::exists(kova::test::FsPath(old + "/readme.txt")));
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
    EXPECT_EQ(SavedPlace(), KOVA::PFL_USBMEMORY);
}

TEST_F(RelocateTest, AFolderLeftAtTheNewPlaceWithThisRunsIdLosesItsMarker) {
    MakeKovaFolder(drive_);
    // A second folder on the desktop, marked with this run's ID before the relocation starts.
    const std::string stale = MakeKovaFolder(desktop_, "old copy");
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 1);
    // The stale folder loses its marker, so a later search finds only the new folder.
    EXPECT_FALSE(Path::IsKovaFolder(stale, false));
    std::string found;
    ASSERT_TRUE(Path::FindKovaFolder(desktop_, true, found));
    // FindKovaFolder may return a trailing separator, which is stripped before the comparison.
    EXPECT_EQ(Path::RemoveTrailingSeparator(found), desktop_ + "/KOVAフォルダ");
}

// A cancel before the copy is complete leaves the old folder, removes any
// partial copy and keeps the old settings; no message is shown.
struct CancelCase {
    int32_t step;
    const char* trace;
};

// Combines the relocation fixture with a CancelCase parameter.
class RelocateCancelTest : public RelocateTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(RelocateCancelTest, RollsBackWithoutAMessage) {
    const std::string old = MakeKovaFolder(drive_);
    kova::test::RecordingHost host;
    host.CancelAtStep(GetParam().step);
    Relocate(KOVA::PFL_DESKTOP, host);

    // cancelled_ is 1 and no message is shown, unlike the failure tests, which report one.
    EXPECT_EQ(succeeded_, 0);
    EXPECT_EQ(cancelled_, 1);
    EXPECT_EQ(host.Trace(), GetParam().trace);
    EXPECT_TRUE(host.Messages().empty());
    ExpectTree(old);
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
    EXPECT_EQ(SavedPlace(), KOVA::PFL_USBMEMORY);
}

// The later the cancel, the longer the rollback: cancelling at 5 records 103 to 106, which cancels
// at 1 and 3 do not.
INSTANTIATE_TEST_SUITE_P(CheckPoints, RelocateCancelTest,
                         ::testing::Values(CancelCase{1, "1 2 101 102 200 E1"}, CancelCase{3, "1 3 4 2 101 102 200 E1"},
                                           CancelCase{5, "1 3 4 5 6 2 101 103 104 105 106 102 200 E1"}));

TEST_F(RelocateTest, ASettingsFileThatCannotBeWrittenRemovesTheCopyAndReports106) {
    const std::string old = MakeKovaFolder(drive_);
    KOVA::CKOVASettingDataV2 changed = core_->GetSettingData();
    changed.m_strPasswordComment = "\xF0\x9F\x98\x80";  // no CP932 form: the save refuses it
    kova::test::RecordingHost host;
    // Only the comment differs, so the copy completes and the failure comes at the save.
    Relocate(KOVA::PFL_DESKTOP, host, &changed);

    EXPECT_EQ(succeeded_, 0);
    EXPECT_EQ(cancelled_, 0);
    // After the failure the trace runs the same rollback entries as a cancel at step 5, but
    // cancelled_ stays 0.
    EXPECT_EQ(host.Trace(), "1 3 4 5 6 M106 2 101 103 104 105 106 102 200 E1");
    ExpectTree(old);
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
    EXPECT_EQ(SavedPlace(), KOVA::PFL_USBMEMORY);
    // The core keeps the old place as well, not just the file.
    EXPECT_EQ(core_->GetSettingData().m_pfl, KOVA::PFL_USBMEMORY);
}

TEST_F(RelocateTest, ACopyFailureNamesTheEntryAndRemovesThePartialCopy) {
    KOVA_SKIP_WITHOUT_FIFOS();
    const std::string old = MakeKovaFolder(drive_);
    // A named pipe cannot be copied (opening it would wait for a writer): the
    // copy fails on it after the entries before it were copied. (Deep paths
    // no longer fail: the copy works relative to folder handles.)
    const std::string pipe = old + "/書類/deep/pipe";
    ASSERT_EQ(kova::platform::MakeFifo(pipe), 0);
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 0);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].errorCode, 0);
    // The message's leading path is the pipe itself, which names the entry the copy stopped on.
    EXPECT_EQ(messages[0].leadingPath, pipe);
    ExpectTree(old);
    // The rollback removes the partial copy on the desktop but leaves the pipe in the old folder.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
    EXPECT_EQ(SavedPlace(), KOVA::PFL_USBMEMORY);
}

TEST_F(RelocateTest, AFileHeldOpenRefusesTheMoveBeforeAnythingIsCopied) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows names no process that holds a file, and Wine lets a folder move while a file in it is open";
#endif
    const std::string old = MakeKovaFolder(drive_);
    // The stream stays open until the test ends, so the file is held for the whole run.
    std::ifstream held(kova::test::FsPath(old + "/書類/メモ.txt"));
    ASSERT_TRUE(held.is_open());
    kova::test::RecordingHost host;
    Relocate(KOVA::PFL_DESKTOP, host);

    EXPECT_EQ(succeeded_, 0);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].errorCode, KOVA::kErrorBusy);
    EXPECT_EQ(messages[0].leadingPath, "");
    // The program, the process and the file are named.
    ASSERT_EQ(messages[0].arguments.size(), 4u);
    // This test process holds the file, so its process id is the one reported.
    EXPECT_EQ(messages[0].arguments[1].text, std::to_string(::getpid()));
    // The reported path is compared with the canonical form of the file's path.
    EXPECT_EQ(messages[0].arguments[2].text, std::filesystem::canonical(old + "/書類/メモ.txt").string());
    EXPECT_EQ(messages[0].arguments[3].stringId, KOVA::WorkflowText::IDS_IN_USE_RETRY_MOVE);
    EXPECT_EQ(host.Trace(), "1 M4221 2 101 102 200 E1");
    ExpectTree(old);
    EXPECT_TRUE(kova::test::Entries(desktop_).empty());
}

TEST_F(RelocateTest, AnUnknownPlaceFailsWith106) {
    MakeKovaFolder(drive_);
    kova::test::RecordingHost host;
    // 7 is not one of the PFL constants used here; the trace is the same as for the earlier-run
    // folder.
    Relocate(7, host);
    EXPECT_EQ(succeeded_, 0);
    EXPECT_EQ(host.Trace(), "1 M106 2 101 102 200 E1");
}

}  // namespace

namespace {

using kova::test::ExactTree;

// A folder of the KOVA folder swapped for a symbolic link to a tree outside,
// at the n-th mutating operation of the copy or of the deletion.
class RelocateSwapTest : public RelocateTest, public ::testing::WithParamInterface<int32_t> {};

// Walks the tree recursively, skipping links and anything that is not a regular file, and returns
// true once a file contains "DECOY". The directory iterator does not follow directory links by
// default, so only bytes actually copied onto the desktop count. Any error ends the walk with
// false.
bool HoldsDecoy(const std::string& root) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (ReadBytes(it->path().string()).find("DECOY") != std::string::npos) return true;
    }
    return false;
}

TEST_P(RelocateSwapTest, NothingOutsideIsTouchedOrCopied) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const int32_t step = GetParam();
    const std::string decoy = scratch_ / "decoy";
    kova::test::MakeFolder(decoy + "/deep");
    WriteBytes(decoy + "/メモ.txt", "DECOY memo");
    WriteBytes(decoy + "/deep/empty.bin", "DECOY empty");
    const auto decoyBefore = ExactTree(decoy);
    // fired starts true so that the loop runs at least once. Each pass arms the hook at operation
    // n; the loop ends when a pass no longer fires the hook, or when n reaches 200.
    bool fired = true;
    int swaps = 0;
    for (uint64_t n = 1; fired && n < 200; ++n) {
        SCOPED_TRACE("step " + std::to_string(step) + ", swap at operation " + std::to_string(n));
        std::error_code ec;
        // Each pass clears both places and rebuilds the core and the settings the way SetUp does,
        // because the previous pass may have moved the folder and saved a new place.
        for (const std::string& place : {drive_, desktop_})
            for (const auto& name : kova::test::Entries(place)) std::filesystem::remove_all(place + "/" + name, ec);
        core_ = KOVA::CreateCore(drive_);
        core_->ResetSettings();
        KOVA::CKOVASettingDataV2 data = core_->GetSettingData();
        KOVA::SetPassword(data, "secret", "");
        data.m_bUseFillDelete = 0;
        data.m_pfl = KOVA::PFL_USBMEMORY;
        ASSERT_TRUE(core_->SaveSettings(data));
        const std::string old = MakeKovaFolder(drive_);
        const std::string swapped = old + "/書類";
        bool swappedNow = false;
        kova::test::RecordingHost host;
        // Only once the host reaches `step` is the hook armed, so the count of operations starts
        // inside the copy or the deletion.
        host.onStep = [&](int32_t code) {
            if (code != step) return;
            kova::platform::fault::ArmHookAt(n, [&] {
                std::error_code e;
                // symlink_status does not follow links; if 書類 is already gone or already a link,
                // the hook does nothing and swappedNow stays false.
                if (!std::filesystem::is_directory(std::filesystem::symlink_status(kova::test::FsPath(swapped), e)))
                    return;
                std::filesystem::rename(kova::test::FsPath(swapped),
                                        kova::test::FsPath(scratch_ / ("stash" + std::to_string(n))), e);
                // An ASSERT inside the lambda returns only from the lambda; HasFatalFailure below
                // ends the test.
                ASSERT_FALSE(e) << e.message();
                std::filesystem::create_directory_symlink(decoy, swapped, e);
                ASSERT_FALSE(e) << e.message();
                swappedNow = true;
            });
        };
        Relocate(KOVA::PFL_DESKTOP, host);
        // Read before Disarm, which resets the hook for the next pass.
        fired = kova::platform::fault::HookFired();
        kova::platform::fault::Disarm();
        EXPECT_EQ(ExactTree(decoy), decoyBefore);
        EXPECT_FALSE(HoldsDecoy(desktop_));
        // The full tree is checked only when no swap happened, since a swap takes 書類 out of the
        // source.
        if (succeeded_ == 1 && !swappedNow) ExpectTree(desktop_ + "/KOVAフォルダ");
        swaps += swappedNow ? 1 : 0;
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(fired) << "the step did not end within the loop";
    // At least one pass must really swap, or the test would prove nothing.
    EXPECT_GT(swaps, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, RelocateSwapTest, ::testing::Values(Dlg::STEP_COPY, Dlg::STEP_DELETE));

}  // namespace
