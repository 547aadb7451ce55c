// The journal of a running workflow: its text form, the strict reader (the
// file comes from an untrusted drive), the writer's refusal to replace the
// journal of another run, and the marker searches with a journal present.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/DriveFixture.h"
#include "core/Path.h"
#include "platform/FileSystem.h"
#include "support/PosixFiles.h"
#include "workflows/Journal.h"

namespace {

using namespace KOVA;
namespace fs = kova::platform;

// FullJournal sets every field to a value at an edge: a non-ASCII hidden path, the largest 64-bit
// inode, inode 0, the smallest 32-bit run ID, a name with a space and a dot, and two archives, one
// identified and one not. hiddenId is left unset so the reader's default for an absent id can be
// checked.
CJournal FullJournal() {
    CJournal j;
    j.kind = JournalKind::UnlockDesktop;
    j.stage = JournalStage::Extract;
    j.folder = {JournalPlace::Base::Desktop, "Private"};
    j.temp = {JournalPlace::Base::Drive, "KOVAAB12"};
    j.work = {JournalPlace::Base::Drive, "KOVAZZ99"};
    j.hidden = {
        JournalPlace::Base::Drive,
        ".ごみ箱.{645FF040-5081-101B-9F08-00AA002F954E}/.X.{645FF040-5081-101B-9F08-00AA002F954E}/.Private.Q.{645FF040-5081-101B-9F08-00AA002F954E}"};
    j.target = {JournalPlace::Base::Desktop, "Private(1)"};
    j.folderId = {12, 345, true};
    // The largest value a 64-bit inode can hold, so the text form must carry all 20 digits, and
    // the parser must read them back without overflowing.
    j.workId = {12, 18446744073709551615ull, true};
    j.targetId = {7, 0, true};
    j.name = "My Files.v2";
    j.wipe = true;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int, so negating
    // it would not give the smallest int.
    j.runId = -2147483647 - 1;  // run IDs are the low 32 bits of a time, taken as signed
    j.runKnown = true;
    JournalArchive made;
    made.name = "Q3ZK81AB";
    made.identified = true;
    made.size = 123456789;
    made.headMd5 = "0123456789ABCDEF0123456789ABCDEF";
    // Only its name is set, so this archive round-trips as one that is not identified, next to the
    // identified one above.
    JournalArchive coming;
    coming.name = "AB12CD34";
    j.archives = {made, coming};
    return j;
}

// Comparing the two formatted texts covers every written field at once. The direct checks below
// make sure the parser filled the struct members themselves, not only text that formats the same,
// and that hiddenId, never set by FullJournal, stays unknown.
void ExpectEqual(const CJournal& a, const CJournal& b) {
    EXPECT_EQ(FormatJournal(a), FormatJournal(b));
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.hidden.relative, b.hidden.relative);
    EXPECT_EQ(a.workId.inode, b.workId.inode);
    EXPECT_EQ(a.targetId.known, b.targetId.known);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_EQ(a.runKnown, b.runKnown);
    EXPECT_FALSE(b.hiddenId.known);
    ASSERT_EQ(b.archives.size(), 2u);
    EXPECT_TRUE(b.archives[0].identified);
    EXPECT_FALSE(b.archives[1].identified);
}

TEST(JournalFormat, RoundTripsEveryField) {
    const CJournal j = FullJournal();
    const std::string text = FormatJournal(j);
    ASSERT_FALSE(text.empty());
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the version header followed by kind and stage, in that fixed order.
    EXPECT_EQ(text.rfind("kova-journal=1\nkind=unlock-desktop\nstage=extract\n", 0), 0u) << text;
    CJournal back;
    std::string reason;
    ASSERT_TRUE(ParseJournal(text, back, reason)) << reason;
    ExpectEqual(j, back);
}

TEST(JournalFormat, RefusesWhatItWouldNotWrite) {
    const std::string head = "kova-journal=1\nkind=lock-usb\nstage=delete\n";
    const std::string md5 = "0123456789ABCDEF0123456789ABCDEF";
    std::string tooMany = head;
    // Writes kJournalMaxArchives + 1 archive lines, because i runs from 0 through the limit
    // inclusive. Each has a distinct name A0, A1 and so on, so the refusal comes from the count
    // alone.
    for (size_t i = 0; i <= kJournalMaxArchives; ++i) tooMany += "archive=1 " + md5 + " A" + std::to_string(i) + "\n";
    // Each text breaks one rule of an otherwise valid journal, mostly by appending one line to a
    // minimal head of header, kind and stage.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no final line break", head + "wipe=0"},
        {"another header", "kova-journal=2\nkind=lock-usb\nstage=delete\n"},
        {"kind missing", "kova-journal=1\nstage=delete\n"},
        {"kind after stage", "kova-journal=1\nstage=delete\nkind=lock-usb\n"},
        {"unknown kind", "kova-journal=1\nkind=lock-cloud\nstage=delete\n"},
        {"unknown stage", "kova-journal=1\nkind=lock-usb\nstage=later\n"},
        {"unknown key", head + "owner=me\n"},
        {"repeated key", head + "wipe=0\nwipe=1\n"},
        {"line without key", head + "=x\n"},
        {"line without =", head + "folder\n"},
        {"carriage return", head + "wipe=0\r\n"},
        {"blank line", head + "\n"},
        {"place without base", head + "folder=Private\n"},
        {"absolute place", head + "folder=drive:/etc\n"},
        {"parent component", head + "folder=drive:a/../../etc\n"},
        {"dot component", head + "folder=drive:./a\n"},
        {"empty component", head + "folder=drive:a//b\n"},
        {"trailing slash", head + "folder=drive:a/\n"},
        {"empty place", head + "folder=drive:\n"},
        {"control character", head + "folder=drive:a\x1b[2Jb\n"},
        {"C1 control", head + "folder=drive:a\xc2\x9b"
                              "b\n"},
        {"broken UTF-8", head + "folder=drive:\xe3\x81\n"},
        {"overlong UTF-8", head + "folder=drive:\xc0\xaf\n"},
        {"surrogate", head + "name=\xed\xa0\x80\n"},
        {"id without inode", head + "folder-id=12\n"},
        {"id with sign", head + "folder-id=12:-1\n"},
        {"id with leading zero", head + "folder-id=012:1\n"},
        {"id too large", head + "folder-id=1:18446744073709551616\n"},
        {"wipe not 0 or 1", head + "wipe=yes\n"},
        {"run ID minus zero", head + "run=-0\n"},
        {"run ID with leading zero", head + "run=017\n"},
        {"run ID beyond 32 bits", head + "run=2147483648\n"},
        {"run ID below 32 bits", head + "run=-2147483649\n"},
        {"run ID with plus", head + "run=+5\n"},
        {"name with a slash", head + "name=a/b\n"},
        {"archive lower-case md5", head + "archive=1 0123456789abcdef0123456789abcdef A\n"},
        {"archive short md5", head + "archive=1 0123 A\n"},
        {"archive without name", head + "archive=1 " + md5 + " \n"},
        {"archive name ..", head + "archive=1 " + md5 + " ..\n"},
        {"archive half identified", head + "archive=- " + md5 + " A\n"},
        {"too many archives", tooMany},
        {"too large", head + "name=" + std::string(kJournalMaxBytes, 'a') + "\n"},
        {"NUL byte", head + std::string("name=a\0b\n", 9)},
    };
    // Every refusal must come with a non-empty reason, so a caller always has something to report
    // about the drive's journal.
    for (const auto& c : cases) {
        CJournal out;
        std::string reason;
        EXPECT_FALSE(ParseJournal(c.text, out, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
    // The writer refuses the same values instead of writing them.
    CJournal bad = FullJournal();
    // A place that climbs out of its base, and a name holding a line break, would both produce
    // text the parser refuses, so FormatJournal returns the empty string for them.
    bad.folder.relative = "../outside";
    EXPECT_EQ(FormatJournal(bad), "");
    bad = FullJournal();
    bad.name = "line\nbreak";
    EXPECT_EQ(FormatJournal(bad), "");
}

// A path becomes a place relative to either the drive root or the desktop. A trailing slash on the
// root makes no difference, as the first call shows.
TEST(JournalFormat, PlacesBelowTheDriveRootOrTheDesktopOnly) {
    JournalPlace place;
    ASSERT_TRUE(MakeJournalPlace("/m/usb/KOVA1234", "/m/usb/", "/home/u/Desktop", place));
    EXPECT_EQ(place.base, JournalPlace::Base::Drive);
    EXPECT_EQ(place.relative, "KOVA1234");
    EXPECT_EQ(ResolveJournalPlace(place, "/m/usb/", "/home/u/Desktop"), "/m/usb/KOVA1234");
    ASSERT_TRUE(MakeJournalPlace("/home/u/Desktop/Private", "/m/usb", "/home/u/Desktop", place));
    EXPECT_EQ(place.base, JournalPlace::Base::Desktop);
    // A desktop below the drive root (as in tests) is still the desktop.
    ASSERT_TRUE(MakeJournalPlace("/t/usb/desk/Private", "/t/usb", "/t/usb/desk", place));
    EXPECT_EQ(place.base, JournalPlace::Base::Desktop);
    // The relative part is measured from the desktop, so it is "Private" rather than
    // "desk/Private" from the drive root.
    EXPECT_EQ(place.relative, "Private");
    // The root itself has no relative part to record, and an empty place is also refused by the
    // parser.
    EXPECT_FALSE(MakeJournalPlace("/m/usb", "/m/usb", "", place));
    // /m/usbother shares the text prefix /m/usb but is not below it, so the match must be made by
    // whole path components.
    EXPECT_FALSE(MakeJournalPlace("/m/usbother/x", "/m/usb", "", place));
    EXPECT_FALSE(MakeJournalPlace("/etc/passwd", "/m/usb", "/home/u/Desktop", place));
    // With no desktop known, a desktop place cannot be resolved, and the result is the empty
    // string.
    EXPECT_EQ(ResolveJournalPlace({JournalPlace::Base::Desktop, "Private"}, "/m/usb", ""), "");
}

// When this PC's local copy confirms the drive's journal: every case changes
// one thing of a local copy that agrees.
TEST(JournalFormat, TheLocalCopyConfirmsOnlyTheSameRun) {
    // A MakeFolder journal that records the work folder, its id, the desktop target and a run ID.
    // Each case below alters one field of a copy of it.
    CJournal drive;
    drive.kind = JournalKind::UnlockDesktop;
    drive.stage = JournalStage::MakeFolder;
    drive.work = {JournalPlace::Base::Drive, "KOVAZZ99"};
    drive.workId = {12, 99, true};
    drive.target = {JournalPlace::Base::Desktop, "Private"};
    drive.name = "Private";
    drive.runId = 1700000000;
    drive.runKnown = true;
    const struct {
        const char* what;
        std::function<void(CJournal&)> change;  // of the local copy
        bool agrees;
    } cases[] = {
        {"the same", [](CJournal&) {}, true},
        {"one stage ahead with the id the next stage records",
         [](CJournal& l) {
             // Extract follows MakeFolder for this kind and records the desktop folder's id, so a
             // targetId that the drive's journal lacks is still accepted.
             l.stage = JournalStage::Extract;
             l.targetId = {12, 100, true};
         },
         true},
        {"a later stage (one may be skipped)", [](CJournal& l) { l.stage = JournalStage::DeleteArchive; }, true},
        {"a stage behind", [](CJournal& l) { l.stage = JournalStage::BringOut; }, false},
        {"a stage the kind never writes", [](CJournal& l) { l.stage = JournalStage::Copy; }, false},
        {"another kind", [](CJournal& l) { l.kind = JournalKind::UnlockUsb; }, false},
        {"another run", [](CJournal& l) { l.runId += 1; }, false},
        {"no run ID", [](CJournal& l) { l.runKnown = false; }, false},
        {"another desktop folder", [](CJournal& l) { l.target.relative = "Projects"; }, false},
        {"the place on the drive instead", [](CJournal& l) { l.target.base = JournalPlace::Base::Drive; }, false},
        {"without the desktop folder", [](CJournal& l) { l.target = {}; }, false},
        {"another work folder", [](CJournal& l) { l.work.relative = "KOVAZZ98"; }, false},
        {"another work folder id", [](CJournal& l) { l.workId.inode = 98; }, false},
        {"without the work folder id", [](CJournal& l) { l.workId = {}; }, false},
        {"another name", [](CJournal& l) { l.name = "Other"; }, false},
        {"another wipe choice", [](CJournal& l) { l.wipe = true; }, false},
    };
    // LocalJournalAgrees takes the drive's journal first and the local copy second. The order
    // matters, because the local copy may be ahead of the drive's journal but never behind it.
    for (const auto& c : cases) {
        CJournal local = drive;
        c.change(local);
        EXPECT_EQ(LocalJournalAgrees(drive, local), c.agrees) << c.what;
    }
    // A drive's journal without a run ID is confirmed by nothing.
    CJournal old = drive;
    // The roles differ from the loop: the complete journal is now the local copy, so the refusal
    // comes from the drive's side alone.
    old.runKnown = false;
    EXPECT_FALSE(LocalJournalAgrees(old, drive));
}

// Each test starts with a data folder on the fixture's drive that already holds a settings file.
// journalPath_ is where WriteJournal puts the journal inside that folder.
class JournalFileTest : public kova::test::DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_TRUE(Path::CreateDataFolder(drive_, dataFolder_));
        kova::test::WriteBytes(Path::SettingsFilePath(dataFolder_), "settings");
        journalPath_ = Path::Combine(dataFolder_, kJournalFileName);
    }
    std::string dataFolder_;
    std::string journalPath_;
};

// An absent journal is not an error: ReadJournal returns 0 and sets present to false. present
// starts out true so that the reset is actually observed.
TEST_F(JournalFileTest, WrittenReadAndRemoved) {
    bool present = true;
    std::string reason;
    CJournal read;
    EXPECT_EQ(ReadJournal(dataFolder_, read, present, reason), 0);
    EXPECT_FALSE(present);

    const CJournal j = FullJournal();
    ASSERT_EQ(WriteJournal(dataFolder_, j), 0);
    // The write goes through a temporary file, which must be gone once WriteJournal returns.
    EXPECT_FALSE(fs::Exists(Path::Combine(dataFolder_, kJournalTempName)));
    if (kova::test::kPosixFiles) {
        struct stat st {};
        ASSERT_EQ(::stat(journalPath_.c_str(), &st), 0);
        // The mask 0077 keeps the group and other permission bits, and all of them must be clear.
        EXPECT_EQ(st.st_mode & 0077, 0u) << "the journal is the owner's only";
    }
    ASSERT_EQ(ReadJournal(dataFolder_, read, present, reason), 0) << reason;
    EXPECT_TRUE(present);
    ExpectEqual(j, read);

    // A temporary journal of a write that stopped is replaced, never followed.
    const std::string outside = scratch_ / "outside.txt";
    kova::test::WriteBytes(outside, "precious");
    const std::string temporary = Path::Combine(dataFolder_, kJournalTempName);
    if (kova::test::kPosixFiles) {
        // A symbolic link at the temporary name points to a file outside the drive, so a write
        // that opened the name would overwrite outside.txt.
        ASSERT_EQ(fs::MakeSymlink(outside, temporary), 0);
    } else {
        kova::test::WriteBytes(temporary, "left by a write that stopped");
    }
    CJournal next = j;
    next.stage = JournalStage::DeleteArchive;
    ASSERT_EQ(WriteJournal(dataFolder_, next), 0);
    // The outside file keeps its bytes, which shows that the writer replaced the link itself
    // rather than writing through it.
    EXPECT_EQ(kova::test::ReadBytes(outside), "precious");
    ASSERT_EQ(ReadJournal(dataFolder_, read, present, reason), 0);
    EXPECT_EQ(read.stage, JournalStage::DeleteArchive);

    // Removal leaves the data folder behind without its journal, so JournalPresent reports false
    // afterwards.
    EXPECT_EQ(RemoveJournal(dataFolder_), 0);
    EXPECT_FALSE(JournalPresent(dataFolder_));
    EXPECT_EQ(RemoveJournal(dataFolder_), 0) << "nothing to remove is no error";
}

// Anything at the journal path that is not a small regular file must be refused, with present
// still true so the caller knows something is there. The answer must also come within five
// seconds: opening a pipe that has no writer would otherwise block.
TEST_F(JournalFileTest, TheReaderRefusesWhatIsNoRegularFileQuickly) {
    const std::string outside = scratch_ / "elsewhere";
    // outside holds a journal the parser would accept, so the link case can fail only because the
    // journal is a link.
    kova::test::WriteBytes(outside, FormatJournal(FullJournal()));
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"a folder", [&] { ASSERT_EQ(fs::MakeDirectory(journalPath_), 0); }},
        {"too large", [&] { kova::test::WriteBytes(journalPath_, std::string(kJournalMaxBytes + 1, 'a')); }},
        {"garbage",
         [&] {
             kova::test::WriteBytes(journalPath_,
                                    "\x7f"
                                    "ELF\x02\x01");
         }},
    };
    if (kova::test::kPosixFiles) {
        cases.push_back({"a pipe", [&] { ASSERT_EQ(fs::MakeFifo(journalPath_), 0); }});
        cases.push_back({"a link to a good journal", [&] { ASSERT_EQ(fs::MakeSymlink(outside, journalPath_), 0); }});
    }
    for (const auto& c : cases) {
        c.make();
        CJournal read;
        bool present = false;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        const int rc = ReadJournal(dataFolder_, read, present, reason);
        // The time limit catches a reader that waits on the pipe or reads an oversized file at
        // length.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        EXPECT_TRUE(present) << c.what;
        EXPECT_NE(rc, 0) << c.what;
        // Each case leaves its own object at the path, so it is removed before the next case is
        // made.
        kova::test::RemoveTree(journalPath_);
    }
}

TEST_F(JournalFileTest, TheWriterNeverReplacesTheJournalOfAnotherRun) {
    // A journal that this writer did not make is already on the drive.
    ASSERT_EQ(WriteJournal(dataFolder_, FullJournal()), 0);
    const std::string before = kova::test::ReadBytes(journalPath_);
    CJournalWriter writer;
    writer.Bind(dataFolder_, drive_, desktop_);
    writer.Data().kind = JournalKind::LockUsb;
    // The writer's first Write finds that journal and returns EEXIST instead of replacing it, and
    // the writer stays inactive.
    EXPECT_EQ(writer.Write(JournalStage::InUse), EEXIST);
    EXPECT_FALSE(writer.Active());
    // Remove on a writer that wrote nothing returns 0 and leaves the other journal byte for byte.
    EXPECT_EQ(writer.Remove(), 0);
    EXPECT_EQ(kova::test::ReadBytes(journalPath_), before) << "left for the recovery";

    ASSERT_EQ(RemoveJournal(dataFolder_), 0);
    // Once the path is free, the first Write succeeds and makes the writer active. After that it
    // may rewrite its own journal stage by stage.
    ASSERT_EQ(writer.Write(JournalStage::InUse), 0);
    EXPECT_EQ(writer.Write(JournalStage::Prepare), 0) << "its own journal it rewrites";
    EXPECT_EQ(writer.Remove(), 0);
    EXPECT_FALSE(JournalPresent(dataFolder_));
}

// With SetLocalCopy, the writer also keeps a copy of the journal on this PC, but only for stages
// whose journal names a desktop place. InUse with only a drive folder writes no copy, while
// MakeFolder with a desktop target writes one.
TEST_F(JournalFileTest, TheWriterKeepsALocalCopyOfEachStageWithADesktopPlace) {
    const std::string state = scratch_ / "state";
    const std::string local = state + "/journal-usb";
    CJournalWriter writer;
    writer.Bind(dataFolder_, drive_, desktop_);
    writer.SetLocalCopy(local);
    writer.Data().kind = JournalKind::Relocate;
    writer.Data().folder = {JournalPlace::Base::Drive, "Private"};
    ASSERT_EQ(writer.Write(JournalStage::InUse), 0);
    EXPECT_FALSE(fs::Exists(local)) << "nothing on the desktop yet";

    writer.Data().target = {JournalPlace::Base::Desktop, "Private"};
    ASSERT_EQ(writer.Write(JournalStage::MakeFolder), 0);
    CJournal copy;
    CJournal onDrive;
    bool present = false;
    std::string reason;
    ASSERT_EQ(ReadLocalJournal(local, copy, present, reason), 0) << reason;
    ASSERT_TRUE(present);
    ASSERT_EQ(ReadJournal(dataFolder_, onDrive, present, reason), 0) << reason;
    EXPECT_EQ(FormatJournal(copy), FormatJournal(onDrive));
    EXPECT_TRUE(copy.runKnown);
    // The copy's run ID is this process's Path::GetRunID, filled in by the writer rather than by
    // the test.
    EXPECT_EQ(copy.runId, Path::GetRunID());
    if (kova::test::kPosixFiles) {
        struct stat st {};
        ASSERT_EQ(::stat(local.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << "the local copy is the owner's only";
        // The state folder that the writer created must also be closed to group and others.
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << "and so is its folder";
    }

    EXPECT_EQ(writer.Remove(), 0);
    EXPECT_FALSE(JournalPresent(dataFolder_));
    // Remove clears the drive's journal, the local copy and any temporary .tmp file beside it.
    EXPECT_FALSE(fs::Exists(local));
    EXPECT_FALSE(fs::Exists(local + ".tmp"));
}

// The local copy is written before the drive's journal. If the state folder is open to others, the
// writer returns EACCES, reports the copy's path through FailedPath, and writes neither file.
TEST_F(JournalFileTest, AStateFolderThatIsNotTheUsersOwnStopsTheStageBeforeTheDrivesJournal) {
    if (!kova::test::kPosixFiles) GTEST_SKIP() << "permission bits";
    const std::string state = scratch_ / "state";
    ASSERT_EQ(fs::MakeDirectory(state, 0777), 0);
    // chmod follows MakeDirectory because the mode given at creation may be narrowed by the umask.
    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);  // others may enter and write
    CJournalWriter writer;
    writer.Bind(dataFolder_, drive_, desktop_);
    writer.SetLocalCopy(state + "/journal-usb");
    writer.Data().kind = JournalKind::LockDesktop;
    writer.Data().folder = {JournalPlace::Base::Desktop, "Private"};
    EXPECT_EQ(writer.Write(JournalStage::InUse), EACCES);
    EXPECT_EQ(writer.FailedPath(), state + "/journal-usb");
    EXPECT_FALSE(JournalPresent(dataFolder_)) << "no stage begins that this PC could not recover";
    EXPECT_FALSE(fs::Exists(state + "/journal-usb"));
}

// A journal and a half-written temporary journal in the data folder must not change what the
// searches find: the data folder, its container, and no KOVA folder.
TEST_F(JournalFileTest, TheMarkerSearchesAreNotConfusedByTheJournal) {
    std::string container;
    ASSERT_TRUE(Path::CreateContainer(dataFolder_, container));
    ASSERT_EQ(WriteJournal(dataFolder_, FullJournal()), 0);
    kova::test::WriteBytes(Path::Combine(dataFolder_, kJournalTempName), "half");
    // A second folder in the drive root named like the data folder, without
    // "KOVA.dat", is not taken either.
    std::string found;
    ASSERT_TRUE(Path::FindDataFolder(drive_, found));
    EXPECT_EQ(found, dataFolder_);
    EXPECT_TRUE(Path::IsDataFolder(dataFolder_));
    std::string foundContainer;
    ASSERT_TRUE(Path::FindContainer(dataFolder_, foundContainer));
    EXPECT_EQ(foundContainer, container);
    std::string kova;
    // The data folder holds no KOVA folder, so neither journal file may be taken for one.
    EXPECT_FALSE(Path::FindKovaFolder(dataFolder_, false, kova));
    // The hiding of a KOVA folder goes on beside it.
    const std::string folder = InDrive("Private");
    ASSERT_EQ(fs::MakeDirectory(folder), 0);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    std::string hidden;
    // HideKovaFolder returns in hidden the path the folder was moved to, and FindKovaFolder in the
    // container must find exactly that path.
    ASSERT_EQ(Path::HideKovaFolder(folder, dataFolder_, "", hidden), 0);
    ASSERT_TRUE(Path::FindContainer(dataFolder_, foundContainer));
    EXPECT_TRUE(Path::FindKovaFolder(foundContainer, false, kova));
    EXPECT_EQ(kova, hidden);
}

}  // namespace
