/*
 * Tests the core's settings on a scratch drive: reset gives the defaults, saving makes a marked
 * hidden data folder with the settings file, and loading reads it back, in a new core as well.
 * Loading fails and changes nothing when there is no data folder; an unusable settings file is
 * removed and the defaults stay. A failed save keeps the previous settings and leaves no empty
 * folder behind. The drive fixture points the desktop at a scratch folder and fixes the run ID
 * before each test. A last test checks the reference counts of the object base.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/Core.h"
#include "core/Object.h"
#include "core/Path.h"
#include "core/SettingFile.h"
#include "tests/core/DriveFixture.h"

using KOVA::CKOVASettingDataV2;
using KOVA::CKOVASettingFileV2;
using KOVA::CKOVASettingPasswordLessData;
using kova::test::Entries;
using kova::test::MakeFolder;
using kova::test::WriteBytes;

namespace {

// Every field differs from the defaults, including a non-ASCII comment with '=' and two
// passwordless entries, so a field that is not saved or loaded shows as a mismatch.
CKOVASettingDataV2 SampleSettings() {
    CKOVASettingDataV2 data;
    data.m_strPasswordHash = KOVA::MakePasswordHash("abc");
    data.m_strPasswordComment = "ヒントは=です";
    data.m_PasswordLess = {
        CKOVASettingPasswordLessData("00112233445566778899AABBCCDDEEFF", "Windows 10", "居間のPC"),
        CKOVASettingPasswordLessData("FFEEDDCCBBAA99887766554433221100", "Debian GNU/Linux 12", "laptop"),
    };
    data.m_bStartupOpenWindow = 0;
    data.m_bUseFillDelete = 0;
    data.m_pfl = KOVA::PFL_DESKTOP;
    return data;
}

// The values ResetSettings is expected to set; the fields not set here keep their
// default-constructed values.
CKOVASettingDataV2 Defaults() {
    CKOVASettingDataV2 data;
    data.m_bStartupOpenWindow = 1;
    data.m_bUseFillDelete = 1;
    data.m_pfl = KOVA::PFL_USBMEMORY;
    return data;
}

class CoreTest : public kova::test::DriveTest {
protected:
    // Each test starts from a core on the drive whose settings are already reset to Defaults().
    void SetUp() override {
        DriveTest::SetUp();
        core_ = KOVA::CreateCore(drive_);
        ASSERT_TRUE(core_);
        core_->ResetSettings();
    }

    // A data folder as an earlier run left it, holding `bytes` as "KOVA.dat".
    std::string DataFolderWith(const std::string& bytes) {
        std::string data;
        EXPECT_TRUE(Path::CreateDataFolder(drive_, data));
        WriteBytes(Path::SettingsFilePath(data), bytes);
        return data;
    }

    Object::CRelease<KOVA::ICore> core_;
};

}  // namespace

// The root is kept exactly as given, and the drive counts as present as soon as the core is made.
TEST_F(CoreTest, TakesTheMountPathAndReportsTheDrivePresent) {
    EXPECT_EQ(core_->GetDriveRoot(), drive_);
    EXPECT_EQ(core_->GetPresentFlag().load(), 1);
}

TEST_F(CoreTest, ResetSettingsGivesTheDefaults) {
    auto fresh = KOVA::CreateCore(drive_);
    // A new core holds default-constructed data, with numbers 0, until ResetSettings is called.
    EXPECT_EQ(fresh->GetSettingData(), CKOVASettingDataV2()) << "numbers are 0 until reset";
    fresh->ResetSettings();
    EXPECT_EQ(fresh->GetSettingData(), Defaults());

    ASSERT_TRUE(fresh->SaveSettings(SampleSettings()));
    ASSERT_TRUE(fresh->LoadSettings());
    // Reset after a load throws the loaded values away.
    fresh->ResetSettings();
    EXPECT_EQ(fresh->GetSettingData(), Defaults());
}

TEST_F(CoreTest, SaveCreatesTheHiddenDataFolderAndLoadReadsItBack) {
    EXPECT_FALSE(core_->DataFolderExists());
    ASSERT_TRUE(core_->SaveSettings(SampleSettings())) << core_->GetLastSettingsResult().message;
    EXPECT_EQ(core_->GetSettingData(), SampleSettings());
    EXPECT_TRUE(core_->DataFolderExists());

    const std::string data = InDrive(std::string(Path::kDataFolderName));
    // The drive then holds exactly one entry, the data folder.
    EXPECT_EQ(Entries(drive_), (std::set<std::string>{Path::FileName(data)}));
    EXPECT_TRUE(Path::IsDataFolder(data));
    // Hidden and system are checked only where the file system keeps the hidden bit.
    if (kova::test::AttributesSupported(drive_)) {
        const uint32_t hs = Path::kAttributeHidden | Path::kAttributeSystem;
        EXPECT_EQ(kova::test::DosAttributes(data) & hs, hs);
    }

    // What a second start on the same USB memory sees.
    auto next = KOVA::CreateCore(drive_ + "/");
    next->ResetSettings();
    ASSERT_TRUE(next->LoadSettings()) << next->GetLastSettingsResult().message;
    EXPECT_EQ(next->GetSettingData(), SampleSettings());
    EXPECT_TRUE(next->GetLastSettingsResult().ok());

    // The file itself, read without the core.
    CKOVASettingDataV2 direct;
    // Read with the default key, so a file written with any other key would fail here.
    ASSERT_TRUE(CKOVASettingFileV2(Path::SettingsFilePath(data)).Read(direct));
    EXPECT_EQ(direct, SampleSettings());
}

TEST_F(CoreTest, SavingAgainRewritesTheSameDataFolder) {
    ASSERT_TRUE(core_->SaveSettings(SampleSettings()));
    CKOVASettingDataV2 changed = SampleSettings();
    changed.m_PasswordLess.pop_back();
    changed.m_strPasswordComment.clear();
    ASSERT_TRUE(core_->SaveSettings(changed));
    // The second save replaces the file in the same folder instead of making another one.
    EXPECT_EQ(Entries(drive_).size(), 1u);

    auto next = KOVA::CreateCore(drive_);
    next->ResetSettings();
    ASSERT_TRUE(next->LoadSettings());
    EXPECT_EQ(next->GetSettingData(), changed);
}

// A folder with the right name and marking but no settings file is not a data folder, and loading
// must not remove or add anything.
TEST_F(CoreTest, LoadWithoutDataFolderFailsAndTouchesNothing) {
    const std::string decoy = InDrive(std::string(Path::kDataFolderName));
    MakeFolder(decoy);
    ASSERT_TRUE(Path::MarkDataFolder(decoy));  // marked, but no settings file

    EXPECT_FALSE(core_->DataFolderExists());
    EXPECT_FALSE(core_->LoadSettings());
    EXPECT_FALSE(core_->GetLastSettingsResult().ok());
    EXPECT_EQ(core_->GetSettingData(), Defaults());
    EXPECT_EQ(Entries(drive_), (std::set<std::string>{Path::FileName(decoy)}));
    // The marking left exactly desktop.ini in the folder, and the failed load did not touch it.
    EXPECT_EQ(Entries(decoy), (std::set<std::string>{"desktop.ini"}));
}

// Each case makes a broken settings file; loading fails, removes the file, keeps the defaults, and
// the folder stops counting as a data folder.
TEST_F(CoreTest, AnUnusableSettingsFileIsRemoved) {
    CKOVASettingDataV2 noHash = SampleSettings();
    noHash.m_strPasswordHash.clear();
    KOVA::SettingsKey otherKey = KOVA::SettingsKey::Default();
    // One bit flipped in the first byte gives a key that cannot read a file written with the
    // default key.
    otherKey.bytes[0] ^= 0x01;

    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    } const cases[] = {
        {"garbage", [](const std::string& p) { WriteBytes(p, std::string(48, '\x5A')); }},
        {"empty file", [](const std::string& p) { WriteBytes(p, ""); }},
        {"shorter than a block", [](const std::string& p) { WriteBytes(p, "0123456789"); }},
        {"another key",
         [&](const std::string& p) { ASSERT_TRUE(CKOVASettingFileV2(p, otherKey).Write(SampleSettings())); }},
        {"no password hash", [&](const std::string& p) { ASSERT_TRUE(CKOVASettingFileV2(p).Write(noHash)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh data folder for each case, since the previous case's folder was removed.
        const std::string data = DataFolderWith("");
        const std::string file = Path::SettingsFilePath(data);
        c.make(file);
        ASSERT_TRUE(core_->DataFolderExists());

        EXPECT_FALSE(core_->LoadSettings());
        EXPECT_FALSE(core_->GetLastSettingsResult().ok());
        EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(file)));
        EXPECT_EQ(core_->GetSettingData(), Defaults());
        EXPECT_FALSE(core_->DataFolderExists());
        // Cleared so the next case does not find a numbered or leftover folder.
        std::filesystem::remove_all(kova::test::FsPath(data));
    }
}

// Of the cases listed, only File errors with EIO, EACCES, ENOMEM or EBUSY count as passing; other
// codes and other kinds of error do not.
TEST_F(CoreTest, OnlyFailuresOfTheFileItselfCountAsUnusable) {
    struct Case {
        KOVA::SettingsFileError error;
        int code;
        bool passing;
    } const cases[] = {
        {KOVA::SettingsFileError::File, EIO, true},     {KOVA::SettingsFileError::File, EACCES, true},
        {KOVA::SettingsFileError::File, ENOMEM, true},  {KOVA::SettingsFileError::File, EBUSY, true},
        {KOVA::SettingsFileError::File, ENOENT, false}, {KOVA::SettingsFileError::File, EFBIG, false},
        {KOVA::SettingsFileError::File, EISDIR, false}, {KOVA::SettingsFileError::Cipher, EIO, false},
        {KOVA::SettingsFileError::BadMagic, -1, false}, {KOVA::SettingsFileError::BadText, 0, false},
    };
    for (const auto& c : cases) {
        KOVA::SettingsFileResult result;
        result.error = c.error;
        result.code = c.code;
        EXPECT_EQ(KOVA::IsPassingSettingsFailure(result), c.passing) << static_cast<int>(c.error) << " " << c.code;
    }
}

// A same-named folder without settings is not taken over, so the save makes a new folder with
// "(1)" added to the name.
TEST_F(CoreTest, SaveBesideASameNamedFolderWithoutSettingsUsesANumberedName) {
    MakeFolder(InDrive(std::string(Path::kDataFolderName)));
    ASSERT_TRUE(core_->SaveSettings(SampleSettings()));
    std::string found;
    ASSERT_TRUE(Path::FindDataFolder(drive_, found));
    EXPECT_EQ(found, InDrive(std::string(Path::kDataFolderName) + "(1)"));
}

TEST_F(CoreTest, AFailedSaveKeepsThePreviousSettings) {
    ASSERT_TRUE(core_->SaveSettings(SampleSettings()));
    const std::string data = InDrive(std::string(Path::kDataFolderName));

    // A text the settings file cannot hold: nothing is written.
    CKOVASettingDataV2 badHint = Defaults();
    badHint.m_strPasswordHash = KOVA::MakePasswordHash("new");
    // A newline is a text the file cannot hold; the save fails before writing, with BadText.
    badHint.m_strPasswordComment = "two\nlines";
    EXPECT_FALSE(core_->SaveSettings(badHint));
    EXPECT_EQ(core_->GetLastSettingsResult().error, KOVA::SettingsFileError::BadText);
    EXPECT_EQ(core_->GetSettingData(), SampleSettings());

    // The file cannot be replaced: a folder stands in its place.
    const std::string file = Path::SettingsFilePath(data);
    std::filesystem::remove(kova::test::FsPath(file));
    // A folder put where the file should be makes the save fail with a File error.
    MakeFolder(file);
    CKOVASettingDataV2 other = Defaults();
    other.m_strPasswordHash = KOVA::MakePasswordHash("new");
    EXPECT_FALSE(core_->SaveSettings(other));
    EXPECT_EQ(core_->GetLastSettingsResult().error, KOVA::SettingsFileError::File);
    // Neither failed save changed the settings held in memory.
    EXPECT_EQ(core_->GetSettingData(), SampleSettings());
}

TEST_F(CoreTest, AFailedFirstSaveLeavesNoEmptyDataFolder) {
    CKOVASettingDataV2 badHint = SampleSettings();
    // The length 9 keeps the zero byte in the string; without it the string would stop at "zero".
    badHint.m_strPasswordComment = std::string("zero\0byte", 9);
    EXPECT_FALSE(core_->SaveSettings(badHint));
    EXPECT_EQ(core_->GetSettingData(), Defaults());
    // The first save failed, and the folder it would have made is not left behind.
    EXPECT_EQ(Entries(drive_), (std::set<std::string>{}));
}

TEST_F(CoreTest, SaveOnAMissingDriveFails) {
    auto missing = KOVA::CreateCore(InDrive("gone"));
    missing->ResetSettings();
    EXPECT_FALSE(missing->SaveSettings(SampleSettings()));
    EXPECT_EQ(missing->GetLastSettingsResult().code, ENOENT);
    // The path in the result is the drive root with a trailing slash.
    EXPECT_EQ(missing->GetLastSettingsResult().path, InDrive("gone") + "/");
    EXPECT_EQ(missing->GetSettingData(), Defaults());
    EXPECT_FALSE(missing->LoadSettings());
    // The failed save did not create the missing drive folder.
    EXPECT_FALSE(std::filesystem::exists(kova::test::FsPath(InDrive("gone"))));
}

namespace {

// Sets the given flag in its destructor, so a test can see exactly when the last reference went
// away.
class Probe : public Object::CObjectImpl<Object::IObject> {
public:
    explicit Probe(bool& destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

}  // namespace

// Create gives one reference; AddRef and Release return the new count, a copy adds one, a move
// hands the same one on, and Reset drops the last one.
TEST(ObjectTest, TheLastReleaseDestroysTheObject) {
    bool destroyed = false;
    {
        auto first = Object::Create<Probe>(destroyed);
        EXPECT_EQ(first->AddRef(), 2);
        EXPECT_EQ(first->Release(), 1);
        {
            Object::CRelease<Probe> second = first;  // one more reference
            auto third = std::move(second);          // handed on, not counted twice
            // The moved-from holder is empty afterwards.
            EXPECT_FALSE(second);
            EXPECT_EQ(third->AddRef(), 3);
            EXPECT_EQ(third->Release(), 2);
        }
        // The inner holder's end dropped the count back to 1, so the object is still alive.
        EXPECT_FALSE(destroyed);
        first.Reset();
        EXPECT_TRUE(destroyed);
        EXPECT_FALSE(first);
    }
    EXPECT_TRUE(destroyed);
}
