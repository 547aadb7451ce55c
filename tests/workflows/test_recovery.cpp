// The recovery at start, state by state: what it moves back, what it
// deletes (only what a checked archive holds), what it keeps and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "core/Messages.h"
#include "platform/FaultInjection.h"
#include "workflows/Journal.h"
#include "workflows/RecordingHost.h"
#include "workflows/Recovery.h"
#include "workflows/UnlockWorkflow.h"
#include "workflows/UnlockKit.h"
#include "support/PosixFiles.h"

namespace {

using namespace KOVA;
using kova::test::Snapshot;
using kova::test::Tree;
using kova::test::TreeDifference;

// Fixture for the recovery tests; the helpers use the drive, desktop, scratch and data folders and
// the settings that LockedDriveTest sets up, and each test builds a drive state by hand, writes
// the journal a workflow would leave, calls Recover and then checks the files and the reported
// action IDs.
class RecoveryTest : public kova::test::LockedDriveTest {
protected:
    // This PC's copy of the drive's journal, in a state folder of the test's own.
    std::string LocalJournal() const { return scratch_ / "state/journal-usb"; }
    // Passes the current settings_, so a test that changes the place or the password hash before
    // this call gets the recovery under those settings; the local journal path lies under the
    // test's own scratch folder, so no test reads another's local copy.
    RecoveryResult Recover() { return RecoverInterruptedWork(drive_, desktop_, LocalJournal(), settings_); }

    // Keeps the action IDs in report order, so a test can compare the exact sequence of steps the
    // recovery took and not just the set of them.
    static std::vector<int32_t> Ids(const RecoveryResult& result) {
        std::vector<int32_t> ids;
        for (const auto& a : result.actions) ids.push_back(a.stringId);
        return ids;
    }
    // Each English report line goes on its own indented line; the result is appended to failure
    // messages so a failed expectation shows what the recovery said it did.
    static std::string Show(const RecoveryResult& result) {
        std::string out;
        for (const auto& line : result.Lines(Language::English)) out += "\n  " + line;
        return out;
    }

    // The unlock of the place after the recovery; its KOVA folder.
    std::string Unlock() {
        // Runs the unlock that settings_.m_pfl selects, the desktop dialog or the USB one, through
        // a host that records and does not prompt; it returns an empty string unless Succeeded()
        // is exactly 1, so a caller comparing with an expected path fails instead of reading a
        // folder that is not there.
        kova::test::RecordingHost host;
        if (settings_.m_pfl == PFL_DESKTOP) {
            UnlockToDesktop dialog(settings_, host, drive_);
            dialog.Runner().RunModal();
            return dialog.Runner().Succeeded() == 1 ? dialog.Runner().ResultFolder() : "";
        }
        UnlockToUsb dialog(settings_, host, drive_);
        dialog.Runner().RunModal();
        return dialog.Runner().Succeeded() == 1 ? dialog.Runner().ResultFolder() : "";
    }

    // A work folder "KOVA" + 4 in the drive root holding the archive of `tree`.
    std::string MakeWorkFolder(const Tree& tree) {
        // Writes the tree to a scratch source, puts its archive into KOVAAB12 under an 8-character
        // random name with the stored password hash, then deletes the source so the archive holds
        // the only copy of those files.
        const std::string source = scratch_ / "source";
        kova::test::WriteTree(source, tree);
        const std::string work = drive_ + "/KOVAAB12";
        kova::test::MakeFolder(work);
        // The shell CLSID is what makes this folder look like a work folder; without it the folder
        // would be only an ordinary folder with a file in it.
        EXPECT_TRUE(Path::AddShellClsid(work));
        const std::string archive = Path::MakeRandomName(work, "", 8, "");
        EXPECT_EQ(CreateWorkflowArchive(archive, kova::test::TopLevelItems(source), settings_.m_strPasswordHash).result,
                  0);
        // From here on the archive is the only copy of the files, so whatever the recovery deletes
        // elsewhere can be checked against it alone.
        kova::test::RemoveTree(source);
        return work;
    }

    // Turns an absolute path into a journal place relative to the drive or the desktop; the
    // expectation prints the path when it lies under neither root, and the place returned then is
    // a default one.
    JournalPlace PlaceOf(const std::string& path) const {
        JournalPlace place;
        EXPECT_TRUE(MakeJournalPlace(path, drive_, desktop_, place)) << path;
        return place;
    }
    // The journal a workflow of `kind` writes at `stage`.
    CJournal JournalOf(JournalKind kind, JournalStage stage) const {
        // Sets only the kind and the stage; every test fills in the other fields that the stage it
        // is testing needs, and leaves the rest at their defaults.
        CJournal j;
        j.kind = kind;
        j.stage = stage;
        return j;
    }
    // Reads the identity that the journal keeps for an archive; the error code from
    // IdentifyArchive goes into the failure message.
    static JournalArchive Identity(const std::string& archive) {
        JournalArchive identity;
        int error = 0;
        EXPECT_TRUE(IdentifyArchive(archive, identity, error)) << archive << " " << error;
        return identity;
    }
    // The journal as this PC's workflow writes it: with the run ID, and its
    // local copy first when a place is on the desktop.
    void Write(CJournal j) {
        // The run ID and runKnown are stamped on every journal, because the recovery compares them
        // against this PC's local copy before it touches anything on the desktop.
        j.runId = Path::GetRunID();
        j.runKnown = true;
        // Only a journal that names a desktop place gets a local copy, and that copy is written
        // before the drive's journal, the same order
        // ARunStoppedBetweenItsTwoWritesIsRecoveredAtTheDrivesStage depends on.
        if (HasDesktopPlace(j)) {
            ASSERT_EQ(WriteLocalJournal(LocalJournal(), j), 0);
        }
        ASSERT_EQ(WriteJournal(dataFolder_, j), 0);
    }

    // Everything on the drive and the desktop, for "nothing changed".
    Tree Everything() const {
        // Puts both roots into one tree under the prefixes "usb/" and "desktop/", so a single
        // TreeDifference shows any change made in either place.
        Tree all;
        const std::string data = Path::FileName(dataFolder_) + "/";
        for (const auto& [rel, content] : Snapshot(drive_)) {
            // The data folder's own files (the journal, the settings) aside.
            if (rel.rfind(data, 0) == 0 && rel.find('/', data.size()) == std::string::npos) continue;
            all["usb/" + rel] = content;
        }
        for (const auto& [rel, content] : Snapshot(desktop_)) all["desktop/" + rel] = content;
        return all;
    }
};

// With a visible KOVA folder and no journal at all, the recovery reports nothing and leaves the
// folder byte for byte as it was.
TEST_F(RecoveryTest, NothingInterruptedMeansNothingDone) {
    MakeVisibleFolder("Private", kova::test::SampleTree());
    const RecoveryResult result = Recover();
    EXPECT_TRUE(result.Nothing()) << Show(result);
    // An empty result gives no lines at all, not even the header line that
    // ReportLinesInBothLanguages shows coming before the first action.
    EXPECT_TRUE(result.Lines(Language::Japanese).empty());
    EXPECT_EQ(TreeDifference(Snapshot(InDrive("Private")), kova::test::SampleTree()), "");
}

// ---- without a journal nothing changes -------------------------------------------------------

TEST_F(RecoveryTest, WithoutAJournalLeftoversAreOnlyReported) {
    const Tree tree = kova::test::SampleTree();
    // Each case builds one state with no journal; reported is the number of LEFT_OVER actions it
    // must produce, and every case must change nothing on the drive or the desktop.
    const struct {
        const char* what;
        std::function<void()> make;
        size_t reported;  // paths reported as left over
    } cases[] = {
        {"a folder KOVA+4 holding an archive that opens with the stored hash, beside desktop copies",
         [&] {
             // This case switches to the desktop place itself, because the loop resets settings_
             // to the USB place before calling make.
             settings_ = kova::test::SettingsFor(PFL_DESKTOP);
             MakeWorkFolder(tree);
             const std::string desktopFolder = desktop_ + "/Private";
             kova::test::MakeFolder(desktopFolder);
             ASSERT_TRUE(Path::MarkKovaFolder(desktopFolder));
             kova::test::WriteTree(desktopFolder, tree);  // every file identical to the archive's
             // Even though the archive holds every other file here, with no journal the identical
             // desktop copies are not deleted; the case gives exactly one report, not one per
             // file.
             kova::test::WriteBytes(desktopFolder + "/new.txt", "not in the archive");
         },
         1},
        {"a KOVA folder inside a folder KOVA+4",
         [&] {
             // The outer folder has the KOVA+4 form of a work folder but holds no archive, only a
             // marked KOVA folder.
             kova::test::MakeFolder(InDrive("KOVAX7Q2"));
             const std::string folder = InDrive("KOVAX7Q2") + "/Private";
             kova::test::MakeFolder(folder);
             ASSERT_TRUE(Path::MarkKovaFolder(folder));
             kova::test::WriteTree(folder, tree);
         },
         1},
        {"a user file beginning with zeros under an archive-like name in the KOVA folder",
         [&] {
             const std::string folder = MakeVisibleFolder("Private", tree);
             // Both files are named like an unfinished archive, one beginning with 512 zero bytes
             // and one empty, yet with no journal they belong to the user and are not reported.
             kova::test::WriteBytes(folder + "/Q3ZK81AB", std::string(512, '\0') + "the user's data");
             kova::test::WriteBytes(folder + "/AB12CD34", "");
         },
         0},
        {"a KOVA folder with an archive beside plain copies (the user's own archive of this drive)",
         [&] {
             const std::string folder = MakeVisibleFolder("Private", tree);
             // An archive of the folder stored inside the folder itself, next to the plain files
             // it holds.
             MakeArchive(folder, folder);
         },
         0},
        {"the user's own archive under another password in the KOVA folder",
         [&] {
             const std::string folder = MakeVisibleFolder("Private", tree);
             // Same kind of name as a workflow archive, but created with another password hash, so
             // it does not open with the stored one.
             const std::string archive = Path::MakeRandomName(folder, "", 8, "");
             ASSERT_EQ(
                 CreateWorkflowArchive(archive, kova::test::TopLevelItems(folder), MakePasswordHash("mine")).result, 0);
         },
         0},
        {"files that look like overwrite-and-delete leftovers",
         [&] {
             const std::string folder = MakeVisibleFolder("Private", tree);
             MakeArchive(folder, folder);
             // Names with a leading '+' and a file of nothing but zeros, inside the folder and in
             // the drive root; none of them is reported.
             kova::test::WriteBytes(folder + "/QZ.TXT", std::string(100, '\0'));
             kova::test::MakeFolder(folder + "/+BCDEFGHIJ");
             kova::test::MakeFolder(InDrive("+BCDEFGH"));
         },
         0},
        {"a folder in the container with an archive but without its marker",
         [&] {
             // A real lock whose hidden folder then loses its marker, so the folder is an unmarked
             // folder in the container that holds an archive.
             const std::string hidden = Lock("Private", tree);
             ASSERT_TRUE(Path::RemoveKovaMarker(hidden));
         },
         1},
    };
    // Each case starts from an empty drive and desktop, with a new data folder, a settings file
    // and the USB place, so no case sees what an earlier one left.
    for (const auto& c : cases) {
        kova::test::RemoveTree(drive_);
        kova::test::RemoveTree(desktop_);
        kova::test::MakeFolder(drive_);
        kova::test::MakeFolder(desktop_);
        ASSERT_TRUE(Path::CreateDataFolder(drive_, dataFolder_));
        kova::test::WriteBytes(Path::SettingsFilePath(dataFolder_), "settings");
        settings_ = kova::test::SettingsFor(PFL_USBMEMORY);
        c.make();
        // The snapshot is taken after make, so only what the recovery itself does shows up as a
        // difference.
        const Tree before = Everything();
        const RecoveryResult result = Recover();
        EXPECT_EQ(TreeDifference(Everything(), before), "") << c.what << Show(result);
        EXPECT_FALSE(result.AnyFailure()) << c.what << Show(result);
        EXPECT_EQ(result.actions.size(), c.reported) << c.what << Show(result);
        // With no journal the only action allowed is LEFT_OVER, which reports and never deletes or
        // moves.
        for (const auto& action : result.actions) EXPECT_EQ(action.stringId, IDS_RECOVERY_LEFT_OVER) << c.what;
    }
}

// A journal whose work place climbs out of the drive with ".." does not parse. It is renamed aside
// under a name beginning "KOVA.journal.invalid-", reported as invalid and counted as a failure,
// and nothing outside the data folder's own files changes.
TEST_F(RecoveryTest, AJournalThatDoesNotParseIsSetAsideAndNothingElseChanges) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    MakeWorkFolder(kova::test::SampleTree());
    const std::string journal = Path::Combine(dataFolder_, kJournalFileName);
    // A desktop lock at its delete stage whose work place points outside the drive; MakeWorkFolder
    // above has made a real work folder that this journal must not lead the recovery to.
    kova::test::WriteBytes(journal, "kova-journal=1\nkind=lock-desktop\nstage=delete\nwork=drive:../../etc\n");
    const Tree before = Everything();
    const RecoveryResult result = Recover();
    EXPECT_TRUE(result.AnyFailure());
    ASSERT_FALSE(result.actions.empty()) << Show(result);
    EXPECT_EQ(result.actions[0].stringId, IDS_RECOVERY_JOURNAL_INVALID) << Show(result);
    // The journal is gone from its own name; the next loop counts exactly one set-aside copy, so
    // it was renamed and not deleted.
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(journal)));
    EXPECT_EQ(TreeDifference(Everything(), before), "") << Show(result);
    size_t aside = 0;
    for (const auto& name : kova::test::Entries(dataFolder_))
        if (name.rfind("KOVA.journal.invalid-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 1u);
}

// ---- with a journal ---------------------------------------------------------------------------

TEST_F(RecoveryTest, TheInUseTestsMoveIsUndone) {
    const Tree tree = kova::test::SampleTree();
    for (const bool relocation : {false, true}) {
        const std::string folder = MakeVisibleFolder("Private", tree);
        CJournal j = JournalOf(relocation ? JournalKind::Relocate : JournalKind::LockUsb, JournalStage::InUse);
        j.folder = PlaceOf(folder);
        j.folderId = JournalIdOf(folder);
        j.temp = PlaceOf(InDrive("KOVAX7Q2"));
        Write(j);
        // The lock moves the folder into the temporary folder, the relocation renames it.
        const std::string moved = relocation ? InDrive("KOVAX7Q2") : InDrive("KOVAX7Q2") + "/Private";
        // The lock moves the folder into an existing temporary folder, so that folder has to exist
        // before the rename; the relocation renames the folder itself to the temporary name.
        if (!relocation) kova::test::MakeFolder(InDrive("KOVAX7Q2"));
        std::filesystem::rename(kova::test::FsPath(folder), kova::test::FsPath(moved));

        const RecoveryResult result = Recover();
        EXPECT_FALSE(result.AnyFailure()) << Show(result);
        // Only the first action is pinned; after it the folder has its original contents, the
        // temporary folder is gone and so is the journal.
        EXPECT_EQ(Ids(result).front(), IDS_RECOVERY_MOVED_BACK) << Show(result);
        EXPECT_EQ(TreeDifference(Snapshot(folder), tree), "");
        EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(InDrive("KOVAX7Q2"))));
        EXPECT_FALSE(JournalPresent(dataFolder_));
        // Removed so that the next iteration's MakeVisibleFolder starts from an empty place.
        kova::test::RemoveTree(folder);
    }
}

// A desktop lock stopped while deleting. Only the journal's folder is cleaned, and within it only
// the files the archive holds unchanged; changed and new files stay, and the work folder goes back
// into the container.
TEST_F(RecoveryTest, AnInterruptedDesktopLockIsFinishedInTheFolderTheJournalNamesOnly) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const Tree tree = kova::test::SampleTree();
    const std::string work = MakeWorkFolder(tree);
    // The desktop folder as the lock left it half deleted, with one file the
    // user changed and one the archive never held.
    const std::string desktopFolder = desktop_ + "/Private";
    kova::test::MakeFolder(desktopFolder);
    ASSERT_TRUE(Path::MarkKovaFolder(desktopFolder));
    // Matches the archive byte for byte, so it is the one file the recovery may delete.
    kova::test::WriteBytes(desktopFolder + "/a.txt", "alpha");  // identical
    kova::test::MakeFolder(desktopFolder + "/sub");
    kova::test::WriteBytes(desktopFolder + "/sub/b.bin", "changed by the user");  // differs
    kova::test::WriteBytes(desktopFolder + "/new.txt", "not in the archive");
    // Another KOVA folder on the desktop with a copy of an archived file: not
    // the journal's, so not touched.
    const std::string other = desktop_ + "/Other";
    // Marked like a KOVA folder and holding a byte-identical copy of a.txt, but the journal does
    // not name it.
    kova::test::MakeFolder(other);
    ASSERT_TRUE(Path::MarkKovaFolder(other));
    kova::test::WriteBytes(other + "/a.txt", "alpha");

    CJournal j = JournalOf(JournalKind::LockDesktop, JournalStage::Delete);
    j.folder = PlaceOf(desktopFolder);
    j.folderId = JournalIdOf(desktopFolder);
    j.work = PlaceOf(work);
    j.workId = JournalIdOf(work);
    j.name = "Private";
    // The journal records the identity of the one archive in the work folder; the recovery deletes
    // only against an archive that matches this identity.
    j.archives = {Identity(kova::test::ArchivesIn(work).at(0))};
    Write(j);

    const RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    // The order is pinned: the copies are removed first, the remaining files are then reported as
    // kept, and the work folder is returned last.
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_REMOVED_PLAIN_COPIES, IDS_RECOVERY_KEPT_PLAIN_FILES,
                                                 IDS_RECOVERY_RETURNED_WORK_FOLDER}))
        << Show(result);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(desktopFolder + "/a.txt")));
    EXPECT_EQ(kova::test::ReadBytes(desktopFolder + "/sub/b.bin"), "changed by the user");
    EXPECT_EQ(kova::test::ReadBytes(desktopFolder + "/new.txt"), "not in the archive");
    // The kept folder loses its KOVA marker, so it is no longer taken for a KOVA folder.
    EXPECT_FALSE(Path::IsKovaFolder(desktopFolder, false)) << "kept as an ordinary folder";
    EXPECT_EQ(kova::test::ReadBytes(other + "/a.txt"), "alpha");
    // The work folder has left the drive root; HiddenFolder then finds it in the container under
    // the visible name "Private".
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(work)));
    EXPECT_FALSE(JournalPresent(dataFolder_));
    const std::string hidden = HiddenFolder();
    ASSERT_NE(hidden, "");
    EXPECT_EQ(Path::VisibleName(hidden), "Private");

    // The next unlock gets the archive's version beside the kept folders.
    kova::test::RemoveTree(other);
    // The desktop "Private" is still taken by the kept folder, so the unlock extracts beside it
    // into "Private(1)", and that copy matches the archived tree exactly.
    const std::string folder = Unlock();
    EXPECT_EQ(folder, desktop_ + "/Private(1)");
    EXPECT_EQ(TreeDifference(Snapshot(folder), tree), "");
}

// ---- the desktop only with this PC's own record -----------------------------------------------

// Whoever can write the USB memory can write its journal: without this PC's
// matching record of the run the recovery reports and changes nothing.
TEST_F(RecoveryTest, ADrivesJournalAloneNeverChangesTheDesktop) {
    const Tree tree = kova::test::SampleTree();
    const std::string journal = Path::Combine(dataFolder_, kJournalFileName);
    // Writes raw journal text after the version line, so a test can make journals that no workflow
    // on this PC wrote.
    const auto plant = [&](const std::string& lines) { kova::test::WriteBytes(journal, "kova-journal=1\n" + lines); };
    // A desktop lock stopped while deleting (as the lock left it), its journal
    // on the drive; `local` is what this PC holds (nullopt: nothing).
    const auto desktopLock = [&](JournalStage stage, const std::function<void(CJournal&)>& local) {
        settings_ = kova::test::SettingsFor(PFL_DESKTOP);
        const std::string work = MakeWorkFolder(tree);
        const std::string folder = desktop_ + "/Private";
        kova::test::MakeFolder(folder);
        ASSERT_TRUE(Path::MarkKovaFolder(folder));
        kova::test::WriteTree(folder, tree);
        CJournal j = JournalOf(JournalKind::LockDesktop, stage);
        j.folder = PlaceOf(folder);
        j.folderId = JournalIdOf(folder);
        j.work = PlaceOf(work);
        j.workId = JournalIdOf(work);
        j.name = "Private";
        j.archives = {Identity(kova::test::ArchivesIn(work).at(0))};
        j.runId = Path::GetRunID();
        j.runKnown = true;
        // The drive's journal is written first here, which is the reverse of Write, because the
        // local copy is meant to differ from it.
        ASSERT_EQ(WriteJournal(dataFolder_, j), 0);
        CJournal copy = j;
        local(copy);
        ASSERT_EQ(WriteLocalJournal(LocalJournal(), copy), 0);
    };
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"an unlock of the drive that claims to have made an empty desktop folder",
         [&] {
             kova::test::MakeFolder(desktop_ + "/New Project");
             // The kind is a USB unlock but the target is on the desktop, and there is no local
             // copy at all.
             plant("kind=unlock-usb\nstage=make-folder\ntarget=desktop:New Project\nwipe=0\n");
         }},
        {"an unlock of the drive that claims to have brought an ordinary desktop folder out",
         [&] {
             kova::test::WriteTree(desktop_ + "/Projects", tree);
             // The hidden-id is the device and inode of an existing ordinary desktop folder, so a
             // check of the ID alone would accept it.
             const JournalId id = JournalIdOf(desktop_ + "/Projects");
             plant("kind=unlock-usb\nstage=bring-out\nfolder=desktop:Projects\nhidden-id=" + std::to_string(id.device) +
                   ":" + std::to_string(id.inode) + "\nwipe=0\n");
         }},
        {"a desktop lock's journal with only another drive's local copy on this PC",
         [&] {
             desktopLock(JournalStage::Delete, [](CJournal&) {});
             // The only local journal on this PC now sits under another file name, as it would for
             // another drive.
             std::filesystem::rename(kova::test::FsPath(LocalJournal()),
                                     kova::test::FsPath(scratch_ / "state/journal-other"));
         }},
        {"a desktop lock's journal whose local copy names another desktop folder",
         [&] {
             kova::test::MakeFolder(desktop_ + "/Other");
             desktopLock(JournalStage::Delete, [&](CJournal& l) { l.folder = PlaceOf(desktop_ + "/Other"); });
         }},
        {"a desktop lock's journal ahead of this PC's local copy",
         [&] { desktopLock(JournalStage::Delete, [](CJournal& l) { l.stage = JournalStage::Encrypt; }); }},
        {"a desktop lock's journal whose local copy is of another run",
         [&] { desktopLock(JournalStage::Delete, [](CJournal& l) { l.runId += 1; }); }},
        {"a desktop lock's in-use test whose folder carries the marker of another run",
         [&] {
             desktopLock(JournalStage::InUse, [](CJournal&) {});
             // Rewritten by hand: the folder moved into the temporary folder,
             // and the marker is another run's.
             const std::string temp = desktop_ + "/KOVAX7Q2";
             kova::test::MakeFolder(temp);
             std::filesystem::rename(kova::test::FsPath(desktop_ + "/Private"), kova::test::FsPath(temp + "/Private"));
             // The folder is marked while the run ID is shifted by 7 and the ID is then set back
             // to kRunId, so the marker carries another run's ID while both journals carry this
             // run's.
             Path::SetRunID(Path::GetRunID() + 7);
             ASSERT_TRUE(Path::MarkKovaFolder(temp + "/Private"));
             Path::SetRunID(kRunId);
             CJournal j;
             bool present = false;
             std::string reason;
             // The drive's journal is reread and rewritten with the temporary place, and the local
             // copy is overwritten with the same record, so the two journals agree and only the
             // marker differs.
             ASSERT_EQ(ReadJournal(dataFolder_, j, present, reason), 0) << reason;
             j.temp = PlaceOf(temp);
             ASSERT_EQ(WriteJournal(dataFolder_, j), 0);
             ASSERT_EQ(WriteLocalJournal(LocalJournal(), j), 0);
         }},
    };
    // Also clears this PC's state folder, so no local journal from one case is still there in the
    // next.
    for (const auto& c : cases) {
        kova::test::RemoveTree(drive_);
        kova::test::RemoveTree(desktop_);
        kova::test::RemoveTree(scratch_ / "state");
        kova::test::MakeFolder(drive_);
        kova::test::MakeFolder(desktop_);
        ASSERT_TRUE(Path::CreateDataFolder(drive_, dataFolder_));
        kova::test::WriteBytes(Path::SettingsFilePath(dataFolder_), "settings");
        c.make();
        // Kept so the test can check that the drive's journal is left byte for byte as planted.
        const std::string planted = kova::test::ReadBytes(Path::Combine(dataFolder_, kJournalFileName));
        const Tree before = Everything();
        const RecoveryResult result = Recover();
        EXPECT_EQ(TreeDifference(Everything(), before), "") << c.what << Show(result);
        ASSERT_FALSE(result.actions.empty()) << c.what;
        // The first action says the desktop could not be confirmed; it counts as a failure
        // although nothing is changed.
        EXPECT_EQ(result.actions.front().stringId, IDS_RECOVERY_DESKTOP_UNCONFIRMED) << c.what << Show(result);
        EXPECT_TRUE(result.AnyFailure()) << c.what;
        // What the journal names on the desktop is reported as left over.
        const std::vector<int32_t> ids = Ids(result);
        // At least one LEFT_OVER report names what the journal points at on the desktop.
        EXPECT_NE(std::find(ids.begin(), ids.end(), IDS_RECOVERY_LEFT_OVER), ids.end()) << c.what << Show(result);
        EXPECT_EQ(kova::test::ReadBytes(Path::Combine(dataFolder_, kJournalFileName)), planted)
            << c.what << ": kept for the PC that ran the work";
    }
}

// The local copy is written first: a run stopped between the two writes
// leaves it one stage ahead, and the drive's stage is recovered.
TEST_F(RecoveryTest, ARunStoppedBetweenItsTwoWritesIsRecoveredAtTheDrivesStage) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const Tree tree = kova::test::SampleTree();
    // Writes the drive's journal at j.stage, then a local copy at localStage with whatever `ahead`
    // adds, which is the state after the local write of the next stage has been made and the
    // drive's write has not.
    const auto writeBoth = [&](CJournal j, JournalStage localStage, const std::function<void(CJournal&)>& ahead) {
        j.runId = Path::GetRunID();
        j.runKnown = true;
        ASSERT_EQ(WriteJournal(dataFolder_, j), 0);
        j.stage = localStage;
        ahead(j);
        ASSERT_EQ(WriteLocalJournal(LocalJournal(), j), 0);
    };

    // A desktop lock in its in-use test: the folder goes back.
    const std::string folder = desktop_ + "/Private";
    const std::string temp = desktop_ + "/KOVAX7Q2";
    kova::test::MakeFolder(folder);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    kova::test::WriteTree(folder, tree);
    CJournal lock = JournalOf(JournalKind::LockDesktop, JournalStage::InUse);
    lock.folder = PlaceOf(folder);
    lock.folderId = JournalIdOf(folder);
    lock.temp = PlaceOf(temp);
    lock.name = "Private";
    // The local copy is at Prepare and already names a work folder, while the drive is still at
    // InUse; the recovery must act at InUse.
    writeBoth(lock, JournalStage::Prepare, [&](CJournal& l) { l.work = PlaceOf(InDrive("KOVAAB12")); });
    kova::test::MakeFolder(temp);
    // The in-use test's move, done by hand: the folder goes into the temporary folder on the
    // desktop.
    std::filesystem::rename(kova::test::FsPath(folder), kova::test::FsPath(temp + "/Private"));

    RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    // The folder is moved back first and the temporary folder, now empty, is removed after it.
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_MOVED_BACK, IDS_RECOVERY_REMOVED_EMPTY_FOLDER}))
        << Show(result);
    EXPECT_EQ(TreeDifference(Snapshot(folder), tree), "");
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(temp)));
    EXPECT_FALSE(JournalPresent(dataFolder_));
    // The local copy is removed together with the drive's journal.
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(LocalJournal()))) << "the local copy goes with the journal";
    kova::test::RemoveTree(folder);

    // A desktop unlock making its folder: the empty folder goes, the work
    // folder goes back into the container.
    const std::string work = MakeWorkFolder(tree);
    const std::string target = desktop_ + "/Private";
    kova::test::MakeFolder(target);
    CJournal unlock = JournalOf(JournalKind::UnlockDesktop, JournalStage::MakeFolder);
    unlock.work = PlaceOf(work);
    unlock.workId = JournalIdOf(work);
    unlock.target = PlaceOf(target);
    unlock.name = "Private";
    // The local copy is at Extract, with a target ID and the archive identity, but the drive still
    // says MakeFolder.
    writeBoth(unlock, JournalStage::Extract, [&](CJournal& l) {
        l.targetId = JournalIdOf(target);
        l.archives = {Identity(kova::test::ArchivesIn(work).at(0))};
    });
    result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    // The empty target folder is removed and the work folder goes back into the container, which
    // HiddenFolder then finds.
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_REMOVED_EMPTY_FOLDER, IDS_RECOVERY_RETURNED_WORK_FOLDER}))
        << Show(result);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(target)));
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(work)));
    EXPECT_NE(HiddenFolder(), "");
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(LocalJournal())));

    // A local copy without a journal on the drive tells of nothing and goes.
    writeBoth(unlock, JournalStage::Extract, [](CJournal&) {});
    // Only the local copy is left now; the recovery reports nothing and removes it.
    ASSERT_EQ(RemoveJournal(dataFolder_), 0);
    result = Recover();
    EXPECT_TRUE(result.Nothing()) << Show(result);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(LocalJournal())));
}

// A USB lock stopped while deleting with wiping on. Files that differ from the archive are renamed
// and kept, a half-wiped copy is removed, a zero-headed file of the user's stays, and the folder
// finally returns to the container.
TEST_F(RecoveryTest, AnInterruptedUsbLockIsFinishedAndOnlyTheJournalsArchiveIsOurs) {
    const Tree tree = kova::test::SampleTree();
    const std::string folder = MakeVisibleFolder("Private", tree);
    const std::string archive = MakeArchive(folder, folder);
    // One file changed after the archive was made, one half overwritten with
    // zeros by the interrupted wiping, and a file of the user's that begins
    // with zeros under a name like an archive's.
    kova::test::WriteBytes(folder + "/a.txt", "ALPHA!");
    std::string half = tree.at("sub/b.bin");
    // Zeroes the first half of the file, rounding down: a length of 5 zeroes 2 bytes. Its bytes
    // then match neither the original nor an archive.
    std::fill(half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2), '\0');
    kova::test::WriteBytes(folder + "/sub/b.bin", half);
    const std::string zeros = std::string(256, '\0') + "the user's data";
    // A name of 8 capital letters and digits, like an archive's, and contents that begin with
    // zeros, but it is not an archive the journal names.
    kova::test::WriteBytes(folder + "/ZZ00ZZ00", zeros);

    CJournal j = JournalOf(JournalKind::LockUsb, JournalStage::Delete);
    j.folder = PlaceOf(folder);
    j.folderId = JournalIdOf(folder);
    // Wiping was on for this lock, so partly zeroed files are what its delete step leaves.
    j.wipe = true;
    j.archives = {Identity(archive)};
    Write(j);

    const RecoveryResult result = Recover();
    EXPECT_FALSE(result.AnyFailure()) << Show(result);
    const auto ids = Ids(result);
    // The changed a.txt is reported as renamed, and the half-zeroed b.bin as an unfinished copy
    // that was removed.
    EXPECT_NE(std::find(ids.begin(), ids.end(), IDS_RECOVERY_RENAMED_DIFFERENT), ids.end()) << Show(result);
    EXPECT_NE(std::find(ids.begin(), ids.end(), IDS_RECOVERY_REMOVED_UNFINISHED_COPY), ids.end()) << Show(result);
    // Returning the KOVA folder is the last action, after which the visible folder is gone.
    EXPECT_EQ(ids.back(), IDS_RECOVERY_RETURNED_KOVA_FOLDER) << Show(result);
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(folder)));
    EXPECT_FALSE(JournalPresent(dataFolder_));

    const std::string unlocked = Unlock();
    // The unlock restores the folder at its old path with the archive's files.
    ASSERT_EQ(unlocked, folder);
    Tree expected = tree;
    // The changed file is kept beside the archive's copy.
    expected["a.txt(1)"] = "ALPHA!";  // the changed file, kept beside the archive's
    expected["ZZ00ZZ00"] = zeros;     // never taken for an unfinished archive
    EXPECT_EQ(TreeDifference(Snapshot(unlocked), expected), "");
}

// Two ways the journal's archive can fail: the file under its name is another archive, or the
// stored password no longer opens it. Either way nothing is deleted and the journal is kept.
TEST_F(RecoveryTest, AnArchiveThatIsNotTheJournalsOrFailsTheCheckIsNeverUsed) {
    const Tree tree = kova::test::SampleTree();
    for (const bool wrongPassword : {false, true}) {
        const std::string folder = MakeVisibleFolder("Private", tree);
        const std::string archive = MakeArchive(folder, folder);
        CJournal j = JournalOf(JournalKind::LockUsb, JournalStage::Delete);
        j.folder = PlaceOf(folder);
        j.folderId = JournalIdOf(folder);
        j.archives = {Identity(archive)};
        Write(j);
        if (wrongPassword) {
            // The stored hash no longer matches the one the archive was made with.
            settings_.m_strPasswordHash = MakePasswordHash("another");
        } else {
            // Another archive of this drive under the journal's name.
            std::filesystem::remove(kova::test::FsPath(archive));
            const std::string source = scratch_ / "other";
            kova::test::WriteTree(source, Tree{{"a.txt", "alpha"}});
            ASSERT_EQ(
                CreateWorkflowArchive(archive, kova::test::TopLevelItems(source), settings_.m_strPasswordHash).result,
                0);
            kova::test::RemoveTree(source);
        }
        Tree expected = tree;
        // The expected tree includes the archive file as it now is, because the recovery may not
        // remove it either.
        expected[Path::FileName(archive)] = kova::test::ReadBytes(archive);

        const RecoveryResult result = Recover();
        EXPECT_TRUE(result.AnyFailure()) << wrongPassword;
        // UNVERIFIED is the only action reported.
        EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_UNVERIFIED})) << Show(result);
        EXPECT_EQ(TreeDifference(Snapshot(folder), expected), "") << wrongPassword;
        EXPECT_TRUE(JournalPresent(dataFolder_)) << "kept for the next start";
        // The journal that was kept is removed by hand, and the next iteration starts under the
        // USB settings with the original hash.
        ASSERT_EQ(RemoveJournal(dataFolder_), 0);
        kova::test::RemoveTree(folder);
        settings_ = kova::test::SettingsFor(PFL_USBMEMORY);
    }
}

// A USB lock stopped while encrypting. The archive named in the journal, with its ".1" part, is
// removed whatever state it is in, even complete; another zero-filled file stays; the folder's
// hidden and system attributes are cleared.
TEST_F(RecoveryTest, ALockStoppedBeforeItsDeletionRemovesOnlyTheArchiveItWasMaking) {
    const Tree tree = kova::test::SampleTree();
    const struct {
        const char* what;
        std::string content;  // of the journal's archive; "<archive>" for a complete one
    } cases[] = {
        {"unfinished, head still zeros", std::string(512, '\0') + "item data"},
        {"unfinished, empty", ""},
        {"complete", "<archive>"},
    };
    for (const auto& c : cases) {
        const std::string folder = MakeVisibleFolder("Private", tree);
        const std::string named = folder + "/AB12CD34";
        // The complete case has a real archive under the journal's name; the other cases have
        // bytes like an unfinished one plus a second part.
        if (c.content == "<archive>") {
            ASSERT_EQ(
                CreateWorkflowArchive(named, kova::test::TopLevelItems(folder), settings_.m_strPasswordHash).result, 0);
        } else {
            kova::test::WriteBytes(named, c.content);
            kova::test::WriteBytes(named + ".1", "second part");
        }
        // Named like an archive and filled with zeros, but not the journal's name, so it must
        // stay.
        kova::test::WriteBytes(folder + "/ZZ99ZZ99", std::string(100, '\0'));  // the user's
        // The hidden and system attributes and the CLSID are set here because a lock in progress
        // has already set them; the recovery must clear the attributes.
        ASSERT_EQ(kova::platform::SetDosAttributes(folder, Path::kAttributeHidden | Path::kAttributeSystem), 0);
        ASSERT_TRUE(Path::AddShellClsid(folder));
        CJournal j = JournalOf(JournalKind::LockUsb, JournalStage::Encrypt);
        j.folder = PlaceOf(folder);
        j.folderId = JournalIdOf(folder);
        // The journal records only the archive's name; the other fields are false, 0 and an empty
        // string.
        j.archives = {JournalArchive{"AB12CD34", false, 0, ""}};
        Write(j);

        const RecoveryResult result = Recover();
        EXPECT_FALSE(result.AnyFailure()) << c.what << Show(result);
        Tree expected = tree;
        expected["ZZ99ZZ99"] = std::string(100, '\0');
        // In all three cases the journal's archive and its second part are gone, and only the
        // original tree plus the user's file remain.
        EXPECT_EQ(TreeDifference(Snapshot(folder), expected), "") << c.what;
        EXPECT_EQ(kova::test::DosAttributes(folder) & (Path::kAttributeHidden | Path::kAttributeSystem), 0u) << c.what;
        EXPECT_FALSE(JournalPresent(dataFolder_)) << c.what;
        kova::test::RemoveTree(folder);
    }
}

// A desktop lock whose work folder had already become the hidden folder but had lost its marker;
// the journal identifies it by ID, so the recovery marks it and does nothing else.
TEST_F(RecoveryTest, AHiddenFolderThatLostItsMarkIsMarkedWhenTheJournalNamesIt) {
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    const Tree tree = kova::test::SampleTree();
    const std::string hidden = Lock("Private", tree);
    ASSERT_TRUE(Path::RemoveKovaMarker(hidden));
    ASSERT_EQ(HiddenFolder(), "");
    // The desktop lock's work folder had reached the container.
    CJournal j = JournalOf(JournalKind::LockDesktop, JournalStage::Delete);
    j.folder = PlaceOf(desktop_ + "/Private");
    j.work = PlaceOf(InDrive("KOVAAB12"));
    // The work place names KOVAAB12 on the drive, which does not exist; only workId, taken from
    // the hidden folder, points at the folder.
    j.workId = JournalIdOf(hidden);
    j.name = "Private";
    j.archives = {Identity(kova::test::ArchivesIn(hidden).at(0))};
    Write(j);

    const RecoveryResult result = Recover();
    // MARKED_HIDDEN is the single action, and afterwards HiddenFolder finds the folder and an
    // unlock returns the original tree.
    EXPECT_EQ(Ids(result), (std::vector<int32_t>{IDS_RECOVERY_MARKED_HIDDEN})) << Show(result);
    EXPECT_EQ(HiddenFolder(), hidden);
    EXPECT_FALSE(JournalPresent(dataFolder_));
    EXPECT_EQ(TreeDifference(Snapshot(Unlock()), tree), "");
}

// A relocation stopped at its save stage, with the copy partly written. The settings decide which
// side is kept: when they name the desktop, the old folder gives up what the copy holds; otherwise
// the copy is removed.
TEST_F(RecoveryTest, AnInterruptedRelocationKeepsTheCopyTheSettingsName) {
    const Tree tree = kova::test::SampleTree();
    for (const bool saved : {false, true}) {
        const std::string folder = MakeVisibleFolder("Private", tree);
        const std::string copy = desktop_ + "/Private";
        kova::test::MakeFolder(copy);
        ASSERT_TRUE(Path::MarkKovaFolder(copy));
        // The copy step stopped inside sub/b.bin (a part of it written).
        Tree partial = tree;
        // The copy has only the first 1000 bytes of b.bin and is missing one file, so it is both
        // short and incomplete.
        partial["sub/b.bin"] = tree.at("sub/b.bin").substr(0, 1000);
        partial.erase("日本語.txt");
        kova::test::WriteTree(copy, partial);
        // Written to the old folder after the copy, so it exists only there.
        kova::test::WriteBytes(folder + "/only-old.txt", "written after the copy");
        CJournal j = JournalOf(JournalKind::Relocate, JournalStage::Save);
        j.folder = PlaceOf(folder);
        j.folderId = JournalIdOf(folder);
        j.target = PlaceOf(copy);
        j.targetId = JournalIdOf(copy);
        Write(j);
        // PFL_DESKTOP means the new place was saved; PFL_USBMEMORY means it was not.
        settings_ = kova::test::SettingsFor(saved ? PFL_DESKTOP : PFL_USBMEMORY);

        const RecoveryResult result = Recover();
        EXPECT_FALSE(result.AnyFailure()) << saved << Show(result);
        EXPECT_FALSE(JournalPresent(dataFolder_));
        if (saved) {
            // The old folder loses what the copy holds; the rest stays, unmarked.
            Tree left = tree;
            // Drops from the old folder every file that the copy holds with the same bytes;
            // "<dir>" entries are skipped, and the truncated b.bin differs, so it stays.
            for (const auto& [rel, content] : partial) {
                if (content != "<dir>" && tree.at(rel) == content) left.erase(rel);
            }
            // The expected old folder also loses the entries "sub/deeper" and "empty".
            left.erase("sub/deeper");
            left.erase("empty");
            left["only-old.txt"] = "written after the copy";
            EXPECT_EQ(TreeDifference(Snapshot(folder), left), "") << Show(result);
            // The old folder remains but is no longer a KOVA folder.
            EXPECT_FALSE(Path::IsKovaFolder(folder, false));
            EXPECT_EQ(TreeDifference(Snapshot(copy), partial), "");
        } else {
            // The copy goes entirely (the partial file too); the old folder is untouched.
            EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(copy))) << Show(result);
            Tree old = tree;
            old["only-old.txt"] = "written after the copy";
            EXPECT_EQ(TreeDifference(Snapshot(folder), old), "");
            EXPECT_TRUE(Path::IsKovaFolder(folder, false));
        }
        kova::test::RemoveTree(folder);
        kova::test::RemoveTree(copy);
    }
}

// At each mutating operation n in turn, "sub" or the whole KOVA folder is replaced by a link to a
// decoy that holds the same bytes; the decoy must never change, whatever n is.
TEST_F(RecoveryTest, AFolderSwappedForALinkWhileTheRecoveryDeletesLeadsItNowhereElse) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    // The recovery finishes a USB lock (deleting the plain copies); at its
    // n-th mutating operation "sub" (or the KOVA folder itself) is replaced
    // by a link to a decoy tree outside that holds the same bytes. The decoy
    // stays byte-identical at every n.
    const Tree tree = kova::test::SampleTree();
    Tree decoyTree;
    // Strips the "sub/" prefix, so "sub/b.bin" becomes "b.bin" in the decoy, which has the layout
    // of sub itself.
    for (const auto& [rel, content] : tree)
        if (rel.rfind("sub/", 0) == 0) decoyTree[rel.substr(4)] = content;
    for (const bool whole : {false, true}) {
        uint64_t n = 1;
        // The loop runs until the hook stops firing, which happens once the recovery makes fewer
        // than n mutating operations; 200 is an upper bound.
        for (; n < 200; ++n) {
            const std::string folder = MakeVisibleFolder("Private", tree);
            const std::string archive = MakeArchive(folder, folder);
            const std::string decoy = scratch_ / "decoy";
            kova::test::WriteTree(decoy, whole ? tree : decoyTree);
            CJournal j = JournalOf(JournalKind::LockUsb, JournalStage::Delete);
            j.folder = PlaceOf(folder);
            j.folderId = JournalIdOf(folder);
            j.archives = {Identity(archive)};
            Write(j);
            const std::string swapped = whole ? folder : folder + "/sub";
            bool swappedNow = false;
            // At the n-th mutating operation, the target is renamed away and a directory link to
            // the decoy is created at its path.
            kova::platform::fault::ArmHookAt(n, [&] {
                std::error_code ec;
                std::filesystem::rename(kova::test::FsPath(swapped), kova::test::FsPath(scratch_ / "moved-away"), ec);
                // A failed rename means the target is already gone, so no link is made and this n
                // does not count as a swap.
                if (ec) return;  // gone already
                std::filesystem::create_directory_symlink(decoy, swapped, ec);
                swappedNow = !ec;
            });
            const RecoveryResult result = Recover();
            // Counts as fired only if the hook ran and the link was actually created.
            const bool fired = kova::platform::fault::HookFired() && swappedNow;
            kova::platform::fault::Disarm();
            // The decoy has to equal the tree it was written with, at every n.
            EXPECT_EQ(TreeDifference(Snapshot(decoy), whole ? tree : decoyTree), "")
                << "swap at operation " << n << (whole ? " of the folder" : " of sub") << Show(result);
            kova::test::RemoveTree(scratch_ / "moved-away");
            std::filesystem::remove(kova::test::FsPath(swapped));
            kova::test::RemoveTree(decoy);
            kova::test::RemoveTree(folder);
            (void)RemoveJournal(dataFolder_);
            std::string container;
            // The recovery may have created a container; it is removed so the next n starts
            // without one.
            if (Path::FindContainer(dataFolder_, container)) kova::test::RemoveTree(container);
            // Stops at the first n with no swap, or as soon as any expectation has failed, so a
            // failure is not repeated at every later n.
            if (!fired || HasFailure()) break;
        }
        // The last n is the first one without a swap, so n > 3 means at least three swaps were
        // tried during deletion.
        EXPECT_GT(n, 3u) << "the recovery should delete several entries" << (whole ? " (folder)" : " (sub)");
    }
}

// A name, the file's bytes, and whether IsUnfinishedArchive must accept the file.
struct UnfinishedCase {
    const char* name;
    std::string content;
    bool unfinished;
};

TEST_F(RecoveryTest, UnfinishedArchiveRecognition) {
    // The cases show that the check depends on both the name and the contents: 8 capital letters
    // and digits, with an optional numeric part suffix, and contents that are empty or all zeros.
    const UnfinishedCase cases[] = {
        {"AB12CD34", "", true},
        {"AB12CD34", std::string(100, '\0'), true},
        {"AB12CD34.1", std::string(100, '\0'), true},
        {"AB12CD34", std::string(63, '\0') + "x", false},  // the head is not all zeros
        {"ab12cd34", std::string(100, '\0'), false},       // not a name the lock draws
        {"AB12CD3", std::string(100, '\0'), false},
        {"AB12CD34.x", std::string(100, '\0'), false},
        {"AB12CD34.txt", "", false},
    };
    // Each file is written, checked and removed, so no case leaves anything for the next.
    for (const auto& c : cases) {
        const std::string path = scratch_ / c.name;
        kova::test::WriteBytes(path, c.content);
        EXPECT_EQ(IsUnfinishedArchive(path), c.unfinished) << c.name << " " << c.content.size();
        std::filesystem::remove(kova::test::FsPath(path));
    }
    // A finished archive is not unfinished.
    const std::string folder = MakeVisibleFolder("Private", kova::test::SampleTree());
    // A real archive in the lock's form is not taken for an unfinished one.
    EXPECT_FALSE(IsUnfinishedArchive(MakeArchive(folder, folder)));
}

// Builds a result by hand and checks the rendered lines: a header line, then one line per action,
// filled with the action's arguments in order.
TEST_F(RecoveryTest, ReportLinesInBothLanguages) {
    RecoveryResult result;
    // The third field is false here and true on the next action, and AnyFailure becomes true only
    // because of the second one.
    result.actions.push_back({IDS_RECOVERY_REMOVED_PLAIN_COPIES, {{0, "3"}, {0, "/d/Private"}}, false});
    result.actions.push_back({IDS_RECOVERY_FAILED, {{0, "/d/x"}, {0, "No space left on device"}}, true});
    EXPECT_TRUE(result.AnyFailure());
    // The header is the first line, so two actions give three lines.
    EXPECT_EQ(result.Lines(Language::English),
              (std::vector<std::string>{
                  "The previous run was interrupted; KOVA recovered as follows.",
                  "Deleted 3 files from \"/d/Private\" after checking that the encrypted data holds them.",
                  "Could not recover \"/d/x\". (No space left on device)"}));
    const auto ja = result.Lines(Language::Japanese);
    ASSERT_EQ(ja.size(), 3u);
    // Index 1 is the first action's line; the count "3" and the path are put into the Japanese
    // text.
    EXPECT_EQ(ja[1], "暗号化データに含まれていることを確認した3個のファイルを「/d/Private」から削除しました。");
}

}  // namespace
