// What kova-cli remembers of a drive on the PC: the record's text, and the
// files in the user's state folder (owner-only, replaced atomically).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/DriveFixture.h"
#include "core/DriveRecord.h"
#include "support/PosixFiles.h"

namespace {

using namespace KOVA;
namespace fsys = std::filesystem;

DriveRecord Sample() {
    DriveRecord record;
    record.runId = -123456;
    record.place = 2;
    record.folder = "/home/me/デスクトップ/KOVAフォルダ\n%odd\x1b";
    record.device = 0x803;
    record.inode = 0xFFFFFFFFFFFFull;
    record.driveId = "0123456789abcdef0123456789abcdef";
    record.volume = "1234-ABCD";
    return record;
}

TEST(DriveRecordText, RoundTripsEveryValueAndKeepsControlsOutOfTheLines) {
    const std::string text = FormatDriveRecord(Sample());
    // One line per value: the folder's line feed and escape are encoded.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    DriveRecord back;
    ASSERT_TRUE(ParseDriveRecord(text, back)) << text;
    EXPECT_EQ(back, Sample());
}

TEST(DriveRecordText, RefusesWhatIsNoWholeRecord) {
    const std::string good = FormatDriveRecord(Sample());
    const std::string cases[] = {
        "",
        "KOVA drive record 2\nRunID=1\nPlace=1\nFolder=/a\nDevice=1\nInode=1\n",
        "KOVA drive record 1\nPlace=1\nFolder=/a\nDevice=1\nInode=1\n",  // no run ID
        "KOVA drive record 1\nRunID=x\nPlace=1\nFolder=/a\nDevice=1\nInode=1\n",
        "KOVA drive record 1\nRunID=1\nPlace=1\nFolder=\nDevice=1\nInode=1\n",  // empty folder
        "KOVA drive record 1\nRunID=1\nPlace=1\nFolder=/a%4\nDevice=1\nInode=1\n",
        "KOVA drive record 1\nRunID=1\nPlace=1\nFolder=/a%G0\nDevice=1\nInode=1\n",
        "KOVA drive record 1\nRunID=1\nPlace=1\nFolder=/a\nDevice=-1\nInode=1\n",
        "KOVA drive record 1\nRunID=1\nPlace=1\nFolder=/a\nDevice=1\nInode=1\ngarbage\n",
    };
    for (const std::string& text : cases) {
        DriveRecord record = Sample();
        EXPECT_FALSE(ParseDriveRecord(text, record)) << text;
        EXPECT_EQ(record, Sample()) << "a refused text changes nothing";
    }
    DriveRecord later;
    EXPECT_TRUE(ParseDriveRecord(good + "Note=a key of a later version\n", later));
    // A record of an earlier version names no drive ID.
    DriveRecord earlier;
    ASSERT_TRUE(ParseDriveRecord("KOVA drive record 1\nRunID=1\nPlace=2\nFolder=/a\nDevice=1\nInode=1\n", earlier));
    EXPECT_TRUE(earlier.driveId.empty());
}

class DriveRecordFiles : public ::testing::Test {
protected:
    kova::test::ScratchDir scratch_;
    std::string Folder() const { return scratch_ / "state/kova"; }
};

TEST_F(DriveRecordFiles, SaveMakesAnOwnerOnlyFolderAndFileAndLoadReadsItBack) {
    CDriveRecords records(Folder());
    DriveRecord record;
    EXPECT_EQ(records.Load("803-12", record), ENOENT);
    ASSERT_EQ(records.Save("803-12", Sample()), 0);
    ASSERT_EQ(records.Load("803-12", record), 0);
    EXPECT_EQ(record, Sample());

    if (kova::test::kPosixFiles) {
        struct stat st {};
        ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(records.PathOf("803-12").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // Replaced, not rewritten in place: a second link to the old file keeps the old text.
    const std::string link = scratch_ / "old-link";
    fsys::create_hard_link(records.PathOf("803-12"), link);
    DriveRecord changed = Sample();
    changed.runId = 7;
    ASSERT_EQ(records.Save("803-12", changed), 0);
    ASSERT_EQ(records.Load("803-12", record), 0);
    EXPECT_EQ(record.runId, 7);
    EXPECT_EQ(kova::test::ReadBytes(link), FormatDriveRecord(Sample()));
    // Nothing but the records is left in the folder.
    EXPECT_EQ(kova::test::Entries(Folder()), (std::set<std::string>{"drive-803-12"}));

    ASSERT_EQ(records.Save("803-99", changed), 0);
    const auto all = records.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(records.Remove("803-12"), 0);
    EXPECT_EQ(records.Remove("803-12"), 0);
    EXPECT_EQ(records.Load("803-12", record), ENOENT);
    EXPECT_EQ(records.All().size(), 1u);
}

TEST_F(DriveRecordFiles, AStateFolderOthersMayEnterOrALinkIsRefused) {
    KOVA_SKIP_WITHOUT_POSIX_MODES();
    kova::test::MakeFolder(scratch_ / "state");
    kova::test::MakeFolder(scratch_ / "elsewhere");
    fsys::create_directory_symlink(scratch_ / "elsewhere", Folder());
    EXPECT_EQ(CDriveRecords(Folder()).Save("1-2", Sample()), EACCES);
    EXPECT_TRUE(kova::test::Entries(scratch_ / "elsewhere").empty());

    fsys::remove(Folder());
    kova::test::MakeFolder(Folder());
    ::chmod(Folder().c_str(), 0755);
    EXPECT_EQ(CDriveRecords(Folder()).Save("1-2", Sample()), EACCES);
}

TEST_F(DriveRecordFiles, ARecordThatIsALinkOrDamagedIsNotRead) {
    CDriveRecords records(Folder());
    ASSERT_EQ(records.Save("1-2", Sample()), 0);
    kova::test::WriteBytes(records.PathOf("1-3"), "KOVA drive record 1\nRunID=1\n");
    if (kova::test::kPosixFiles) fsys::create_symlink(records.PathOf("1-2"), records.PathOf("1-4"));
    DriveRecord record;
    EXPECT_EQ(records.Load("1-3", record), EINVAL);
    if (kova::test::kPosixFiles) {
        EXPECT_NE(records.Load("1-4", record), 0);
    }
    EXPECT_EQ(records.All().size(), 1u);
}

}  // namespace
