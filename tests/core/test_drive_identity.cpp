// Which USB memory is which: the drive ID a stick carries in its data folder
// (read strictly, made once), and the comparison that tells a stick from
// another one put in its place.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/DriveFixture.h"
#include "core/DriveIdentity.h"
#include "platform/Volumes.h"

namespace {

using namespace KOVA;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

constexpr char kId[] = "0123456789abcdef0123456789abcdef";

TEST(DriveIdText, ReadsOnlyTheTextThisProgramWrites) {
    std::string id;
    ASSERT_TRUE(ParseDriveId(FormatDriveId(kId), id));
    EXPECT_EQ(id, kId);
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {std::string("KOVA drive ID 1\n") + kId, true},           // no final line end
        {std::string("KOVA drive ID 1\n") + kId + "\r\n", true},  // edited on Windows
        {std::string("KOVA drive ID 2\n") + kId + "\n", false},
        {std::string("KOVA drive ID 1\n") + "0123456789ABCDEF0123456789ABCDEF\n", false},
        {std::string("KOVA drive ID 1\n") + std::string(kId).substr(1) + "\n", false},
        {std::string("KOVA drive ID 1\n") + kId + "0\n", false},
        {std::string("KOVA drive ID 1\n") + kId + "\nmore\n", false},
        {std::string("KOVA drive ID 1 ") + kId + "\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string parsed = "unchanged";
        EXPECT_EQ(ParseDriveId(c.text, parsed), c.accepted) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(parsed, "unchanged");
        }
    }
}

TEST(DriveIdentityCompare, TheSameIdAndTheRecordedVolumeMakeTheSameStick) {
    const DriveIdentity recorded{kId, "1234-ABCD"};
    EXPECT_TRUE(SameDrive(recorded, {kId, "1234-ABCD"}));
    EXPECT_FALSE(SameDrive(recorded, {kId, "9999-0000"})) << "the ID file copied onto another volume";
    EXPECT_FALSE(SameDrive(recorded, {kId, ""})) << "a recorded volume must be seen again";
    EXPECT_FALSE(SameDrive(recorded, {"fedcba9876543210fedcba9876543210", "1234-ABCD"}));
    EXPECT_TRUE(SameDrive({kId, ""}, {kId, "1234-ABCD"})) << "no volume was known when it was recorded";
    EXPECT_FALSE(SameDrive({}, {})) << "a stick without an ID is no known stick";
}

class DriveIdentityFiles : public kova::test::DriveTest {
protected:
    // A data folder as a set-up stick has it (a settings file in it).
    static void SetUpDataFolder(const std::string& drive) {
        std::string dataFolder;
        ASSERT_TRUE(Path::CreateDataFolder(drive, dataFolder));
        WriteBytes(Path::SettingsFilePath(dataFolder), "settings");
    }
    std::string IdFile() {
        std::string dataFolder;
        EXPECT_TRUE(Path::FindDataFolder(drive_, dataFolder));
        return Path::Combine(dataFolder, kDriveIdFileName);
    }
};

TEST_F(DriveIdentityFiles, AStickGetsOneIdOnceAndKeepsIt) {
    DriveIdentity identity;
    bool created = true;
    EXPECT_EQ(EnsureDriveIdentity(drive_, identity, created), ENOENT) << "no data folder yet";
    EXPECT_FALSE(created);

    SetUpDataFolder(drive_);
    std::string dataFolder;
    ASSERT_TRUE(Path::FindDataFolder(drive_, dataFolder));
    EXPECT_EQ(ReadDriveIdentity(drive_, identity), ENOENT);
    ASSERT_EQ(EnsureDriveIdentity(drive_, identity, created), 0);
    EXPECT_TRUE(created);
    std::string parsed;
    ASSERT_TRUE(ParseDriveId(ReadBytes(IdFile()), parsed));
    EXPECT_EQ(parsed, identity.id);

    DriveIdentity again;
    ASSERT_EQ(EnsureDriveIdentity(drive_, again, created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.id, identity.id);
    // No temporary file is left beside it.
    EXPECT_EQ(kova::test::Entries(dataFolder).count(std::string(kDriveIdFileName)), 1u) << dataFolder;
    for (const std::string& name : kova::test::Entries(dataFolder))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // Another stick set up the same way gets another ID.
    const std::string other = scratch_ / "other";
    kova::test::MakeFolder(other);
    SetUpDataFolder(other);
    DriveIdentity otherIdentity;
    ASSERT_EQ(EnsureDriveIdentity(other, otherIdentity, created), 0);
    EXPECT_NE(otherIdentity.id, identity.id);
}

TEST_F(DriveIdentityFiles, AnIdFileThatIsNoneIsRefusedAndNeverReplaced) {
    SetUpDataFolder(drive_);
    const std::string damaged = "KOVA drive ID 1\nnot an id\n";
    WriteBytes(IdFile(), damaged);
    DriveIdentity identity;
    bool created = false;
    EXPECT_EQ(EnsureDriveIdentity(drive_, identity, created), EINVAL);
    EXPECT_FALSE(identity.Known());
    EXPECT_EQ(ReadBytes(IdFile()), damaged);

#ifndef _WIN32
    // A link to another stick's ID file is not this stick's ID.
    const std::string elsewhere = scratch_ / "elsewhere.id";
    WriteBytes(elsewhere, FormatDriveId(kId));
    std::filesystem::remove(kova::test::FsPath(IdFile()));
    std::filesystem::create_symlink(elsewhere, kova::test::FsPath(IdFile()));
    EXPECT_EQ(ReadDriveIdentity(drive_, identity), EINVAL);
    EXPECT_FALSE(identity.Known());
#endif
}

#ifndef _WIN32
TEST(VolumeSerial, TheUuidIsTheNameOfTheEntryLeadingToTheVolumesBlockDevice) {
    kova::test::ScratchDir scratch;
    const std::string byUuid = scratch / "by-uuid";
    kova::test::MakeFolder(byUuid);
    // Any block device of this machine stands in for a stick's partition.
    struct stat st {};
    const char* device = nullptr;
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/ram0"}) {
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            device = candidate;
            break;
        }
    }
    if (device == nullptr) GTEST_SKIP() << "no block device to point at";
    std::filesystem::create_symlink("/dev/null", kova::test::FsPath(byUuid + "/0000-0000"));
    std::filesystem::create_symlink(device, kova::test::FsPath(byUuid + "/1234-ABCD"));
    EXPECT_EQ(kova::platform::VolumeUuidOfDevice(byUuid, st.st_rdev), "1234-ABCD");
    EXPECT_EQ(kova::platform::VolumeUuidOfDevice(byUuid, st.st_rdev + 1), "");
    EXPECT_EQ(kova::platform::VolumeUuidOfDevice(scratch / "missing", st.st_rdev), "");
    // A folder on a volume without a block device has no serial.
    EXPECT_EQ(kova::platform::VolumeSerial("/proc"), "");
}
#endif

}  // namespace
