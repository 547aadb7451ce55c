// Crash safety: a lock, an unlock or a relocation runs in a child process
// that stops dead (no rollback, no destructors) at the n-th mutating
// file-system operation, for n = 1, 2, 3 ... until the workflow completes
// without reaching n. After each stop the parent starts afresh: the recovery
// (acting on the journal the workflow left) and the next unlock must give
// back every original file with identical content, and leave no journal. A
// lock that reports success leaves nothing plain outside the archive.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/Core.h"
#include "platform/FaultInjection.h"
#include "core/SettingFile.h"
#include "workflows/LockWorkflow.h"
#include "workflows/Journal.h"
#include "workflows/Recovery.h"
#include "workflows/RelocateFolder.h"
#include "workflows/RecordingHost.h"
#include "workflows/UnlockWorkflow.h"
#include "workflows/UnlockKit.h"

namespace {

using namespace KOVA;
using kova::test::Tree;
namespace fault = kova::platform::fault;

constexpr int kChildFailed = 3;
constexpr uint64_t kGiveUpAt = 2000;  // a workflow never needs this many operations

Tree CrashTree() {
    return Tree{{"a.txt", "alpha"},
                {"sub", "<dir>"},
                {"sub/b.txt", std::string(3000, 'b')},
                {"sub/deeper", "<dir>"},
                {"sub/deeper/c.txt", "gamma"},
                {"empty", "<dir>"}};
}

struct CrashCase {
    int32_t place;
    bool fillDelete;
};

std::string CaseName(const ::testing::TestParamInfo<CrashCase>& info) {
    return std::string(info.param.place == PFL_DESKTOP ? "Desktop" : "Usb") +
           (info.param.fillDelete ? "Wiping" : "Plain");
}

class CrashSafety : public ::testing::TestWithParam<CrashCase> {
protected:
    void TearDown() override { Path::SetDesktopPathOverride(std::nullopt); }

    // A fresh drive and desktop for one round.
    void NewRound(uint64_t n) {
        round_ = scratch_ / ("round" + std::to_string(n));
        std::filesystem::remove_all(round_);
        drive_ = round_ + "/usb";
        desktop_ = round_ + "/desktop";
        std::filesystem::create_directories(drive_);
        std::filesystem::create_directories(desktop_);
        Path::SetDesktopPathOverride(desktop_);
        Path::SetRunID(static_cast<int32_t>(1700000000 + n * 10));
        settings_ = kova::test::SettingsFor(GetParam().place, GetParam().fillDelete);
        core_ = CreateCore(drive_);
        ASSERT_TRUE(core_->SaveSettings(settings_));
    }

    // The unlocked state: a visible KOVA folder at the place holding the tree.
    void MakeUnlocked() {
        const std::string parent = GetParam().place == PFL_DESKTOP ? desktop_ : drive_;
        const std::string folder = parent + "/Private";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(Path::MarkKovaFolder(folder));
        kova::test::WriteTree(folder, CrashTree());
    }

    // This PC's copy of the drive's journal (the state folder of the round).
    std::string LocalJournal() const { return round_ + "/state/journal-usb"; }

    bool RunLock() {
        kova::test::RecordingHost host;
        if (GetParam().place == PFL_DESKTOP) {
            LockToDesktop dialog(settings_, *core_, host);
            dialog.SetLocalJournal(LocalJournal());
            dialog.Runner().RunModal();
            return dialog.Runner().Succeeded() == 1;
        }
        LockToUsb dialog(settings_, *core_, host);
        dialog.SetLocalJournal(LocalJournal());
        dialog.Runner().RunModal();
        return dialog.Runner().Succeeded() == 1;
    }

    // The unlock of the place; returns the KOVA folder, or "" on failure.
    std::string RunUnlock() {
        kova::test::RecordingHost host;
        if (settings_.m_pfl == PFL_DESKTOP) {
            UnlockToDesktop dialog(settings_, host, drive_);
            dialog.SetLocalJournal(LocalJournal());
            dialog.Runner().RunModal();
            return dialog.Runner().Succeeded() == 1 ? dialog.Runner().ResultFolder() : std::string();
        }
        UnlockToUsb dialog(settings_, host, drive_);
        dialog.SetLocalJournal(LocalJournal());
        dialog.Runner().RunModal();
        return dialog.Runner().Succeeded() == 1 ? dialog.Runner().ResultFolder() : std::string();
    }

    // Runs `work` in a child stopped at operation n: true when it stopped
    // there, false when it completed (`completedOk` tells how).
    bool StoppedAt(uint64_t n, const std::function<bool()>& work, bool& completedOk) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            fault::ArmCrashAt(n);
            const bool ok = work();
            fault::Disarm();
            ::_exit(ok ? 0 : kChildFailed);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        completedOk = code == 0;
        if (code != fault::kCrashExitStatus) {
            EXPECT_TRUE(code == 0 || code == kChildFailed) << "exit " << code;
        }
        return code == fault::kCrashExitStatus;
    }

    // Temporary "KOVA" + 4 folders and KOVA folders visible at `folder`.
    static std::vector<std::string> Leftovers(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& name : kova::test::Entries(folder)) {
            const std::string path = folder + "/" + name;
            if (!std::filesystem::is_directory(path)) continue;
            if ((name.size() == 8 && name.rfind("KOVA", 0) == 0) || Path::IsKovaFolder(path, false))
                out.push_back(name);
        }
        return out;
    }

    // After a successful lock: no plain file anywhere outside the archive.
    void ExpectLocked(const std::string& context) {
        EXPECT_TRUE(Leftovers(drive_).empty()) << context;
        EXPECT_TRUE(Leftovers(desktop_).empty()) << context;
        std::string data;
        std::string container;
        std::string hidden;
        ASSERT_TRUE(Path::FindDataFolder(drive_, data)) << context;
        ASSERT_TRUE(Path::FindContainer(data, container)) << context;
        ASSERT_TRUE(Path::FindKovaFolder(container, false, hidden)) << context;
        const auto entries = kova::test::Entries(hidden);
        EXPECT_EQ(entries.size(), 2u) << context << ": the archive and the marker only";
        EXPECT_EQ(kova::test::ArchivesIn(hidden).size(), 1u) << context;
    }

    // A fresh start: recovery, then the unlock; every file must be back.
    void ExpectRecovered(const std::string& context) {
        Path::SetRunID(Path::GetRunID() + 1);
        const RecoveryResult recovery = RecoverInterruptedWork(drive_, desktop_, LocalJournal(), settings_);
        std::string lines;
        for (const auto& line : recovery.Lines(Language::English)) lines += "\n  " + line;
        EXPECT_FALSE(recovery.AnyFailure()) << context << lines;
        std::string data;
        ASSERT_TRUE(Path::FindDataFolder(drive_, data)) << context << ": found by its markers";
        EXPECT_FALSE(JournalPresent(data)) << context << ": the journal is done with" << lines;
        const std::string folder = RunUnlock();
        ASSERT_NE(folder, "") << context << lines;
        EXPECT_EQ(kova::test::TreeDifference(kova::test::Snapshot(folder), CrashTree()), "") << context << lines;
        EXPECT_FALSE(JournalPresent(data)) << context << ": the unlock removes its journal";
        EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(LocalJournal())))
            << context << ": and this PC's copy of it";
        // Nothing else of ours is left lying around.
        EXPECT_EQ(Leftovers(drive_).size() + Leftovers(desktop_).size(), 1u)
            << context << ": only the KOVA folder itself" << lines;
        EXPECT_EQ(Path::FileName(folder).rfind("Private", 0) == 0 || Path::FileName(folder) == "KOVAフォルダ", true)
            << context << " " << folder;
    }

    // The place the settings on the drive name (the relocation saves them).
    int32_t SavedPlace() {
        std::string data;
        EXPECT_TRUE(Path::FindDataFolder(drive_, data));
        CKOVASettingDataV2 read;
        EXPECT_TRUE(CKOVASettingFileV2(Path::SettingsFilePath(data)).Read(read).ok());
        return read.m_pfl;
    }

    kova::test::ScratchDir scratch_;
    std::string round_;
    std::string drive_;
    std::string desktop_;
    CKOVASettingDataV2 settings_;
    Object::CRelease<ICore> core_;
};

TEST_P(CrashSafety, LockStoppedAtEveryOperation) {
    uint64_t n = 1;
    for (; n < kGiveUpAt; ++n) {
        NewRound(n);
        MakeUnlocked();
        bool completedOk = false;
        const bool stopped = StoppedAt(
            n, [this] { return RunLock(); }, completedOk);
        const std::string context = "lock stopped at operation " + std::to_string(n);
        if (!stopped) {
            ASSERT_TRUE(completedOk) << "the lock failed without a stop";
            ExpectLocked("completed lock");
            ExpectRecovered("after the completed lock");
            break;
        }
        ExpectRecovered(context);
        if (HasFailure()) break;
        std::filesystem::remove_all(round_);
    }
    EXPECT_GT(n, 10u) << "the lock should take many operations";
    EXPECT_LT(n, kGiveUpAt);
}

TEST_P(CrashSafety, UnlockStoppedAtEveryOperation) {
    uint64_t n = 1;
    for (; n < kGiveUpAt; ++n) {
        NewRound(n);
        MakeUnlocked();
        ASSERT_TRUE(RunLock());
        Path::SetRunID(Path::GetRunID() + 1);
        bool completedOk = false;
        const bool stopped = StoppedAt(
            n, [this] { return !RunUnlock().empty(); }, completedOk);
        const std::string context = "unlock stopped at operation " + std::to_string(n);
        if (!stopped) {
            ASSERT_TRUE(completedOk) << "the unlock failed without a stop";
            break;
        }
        ExpectRecovered(context);
        if (HasFailure()) break;
        std::filesystem::remove_all(round_);
    }
    EXPECT_GT(n, 5u);
    EXPECT_LT(n, kGiveUpAt);
}

TEST_P(CrashSafety, RelocationStoppedAtEveryOperation) {
    uint64_t n = 1;
    for (; n < kGiveUpAt; ++n) {
        NewRound(n);
        MakeUnlocked();
        const CKOVASettingDataV2 old = settings_;
        CKOVASettingDataV2 next = settings_;
        next.m_pfl = old.m_pfl == PFL_DESKTOP ? PFL_USBMEMORY : PFL_DESKTOP;
        bool completedOk = false;
        const bool stopped = StoppedAt(
            n,
            [&] {
                kova::test::RecordingHost host;
                RelocateFolder dialog(next, old, *core_, host);
                dialog.SetLocalJournal(LocalJournal());
                dialog.Runner().RunModal();
                return dialog.Runner().Succeeded() == 1;
            },
            completedOk);
        const std::string context = "relocation stopped at operation " + std::to_string(n);
        // The next start reads the settings the drive holds now.
        settings_.m_pfl = SavedPlace();
        if (!stopped) {
            ASSERT_TRUE(completedOk) << "the relocation failed without a stop";
            EXPECT_EQ(settings_.m_pfl, next.m_pfl);
            ExpectRecovered("after the completed relocation");
            break;
        }
        ExpectRecovered(context);
        if (HasFailure()) break;
        std::filesystem::remove_all(round_);
    }
    EXPECT_GT(n, 10u);
    EXPECT_LT(n, kGiveUpAt);
}

INSTANTIATE_TEST_SUITE_P(Places, CrashSafety,
                         ::testing::Values(CrashCase{PFL_USBMEMORY, false}, CrashCase{PFL_DESKTOP, false},
                                           CrashCase{PFL_USBMEMORY, true}, CrashCase{PFL_DESKTOP, true}),
                         CaseName);

}  // namespace
