// A drive (or desktop) on a small size-limited tmpfs: a lock and an unlock
// that run out of space fail with the no-space messages, roll back, and lose
// nothing. Mounting needs root; without it the tests are skipped.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/Core.h"
#include "workflows/LockWorkflow.h"
#include "workflows/RecordingHost.h"
#include "workflows/UnlockWorkflow.h"
#include "workflows/UnlockKit.h"

namespace {

using namespace KOVA;
using kova::test::Tree;

// A tmpfs of `size` mounted on a fresh folder, unmounted again at the end.
class SmallVolume {
public:
    // The mount point is created first and then mounted over. On failure, errno is kept for the
    // skip message and m_mounted stays false, so the destructor leaves the folder alone. For
    // example, size "1m" gives the options "size=1m,mode=0700".
    SmallVolume(const std::string& path, const char* size) : m_path(path) {
        std::filesystem::create_directories(path);
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            m_mounted = true;
        } else {
            m_error = errno;
        }
    }
    // MNT_DETACH lets the unmount go through even while something under the mount is still open.
    // Only a volume this object mounted itself is unmounted.
    ~SmallVolume() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    // Copying is deleted so two objects can never unmount the same mount point.
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    // False means the tmpfs could not be mounted. Error() then holds the errno of that failed
    // mount.
    bool Mounted() const { return m_mounted; }
    int Error() const { return m_error; }

private:
    std::string m_path;
    bool m_mounted = false;
    int m_error = 0;
};

// Builds 700 KiB of varied bytes, more than a 512k volume holds and most of a 1m one. Whether a
// step fits on the small volume therefore depends on this one file.
Tree BigTree() {
    std::string big(700 * 1024, '\0');
    uint32_t x = 7;
    for (auto& c : big) {
        // Each step of the linear congruential sequence, seeded with 7, gives one byte from its
        // top 8 bits. The content is the same on every call, so a later BigTree() can be compared
        // with the earlier one.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return Tree{{"big.bin", big}, {"small.txt", "small"}, {"sub", "<dir>"}, {"sub/c.txt", "c"}};
}

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        // Every volume of a test is mounted below this folder inside the scratch directory.
        base_ = scratch_ / "mnt";
        // The run id is fixed, so every test starts from the same value.
        Path::SetRunID(1700000100);
    }
    // Clears the desktop override so a later test never sees the path of a desktop that is already
    // unmounted.
    void TearDown() override { Path::SetDesktopPathOverride(std::nullopt); }

    // `drive` and `desktop`, one of them on a tmpfs of `size`.
    bool Prepare(bool driveSmall, const char* size) {
        // Only one of the two folders becomes a tmpfs; the other stays on the scratch directory's
        // file system. The caller thereby chooses which side runs out of room.
        drive_ = base_ + "/usb";
        desktop_ = base_ + "/desktop";
        // volume_ is set before the check, so SKIP_WITHOUT_MOUNT can still read its Error() after
        // a failed mount.
        volume_ = std::make_unique<SmallVolume>(driveSmall ? drive_ : desktop_, size);
        // On failure it returns before any folder or core exists, and the test is skipped.
        if (!volume_->Mounted()) return false;
        // The mounted folder exists already; this creates the other one. Creating the mounted one
        // again changes nothing.
        std::filesystem::create_directories(drive_);
        std::filesystem::create_directories(desktop_);
        Path::SetDesktopPathOverride(desktop_);
        // The core is made only after the desktop override is in place.
        core_ = CreateCore(drive_);
        return true;
    }

    // Requires exactly one recorded message. A failing ASSERT here returns from this helper only,
    // but it still marks the test as failed.
    static void ExpectNoSpace(const kova::test::RecordingHost& host, int32_t id) {
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].stringId, id);
        EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    }

    // Fills the volume holding `folder` until fewer than `keep` bytes are free.
    static void Fill(const std::string& folder, uint64_t keep) {
        uint64_t free = 0;
        ASSERT_EQ(kova::platform::FreeSpace(folder, free), 0);
        ASSERT_GT(free, keep);
        kova::test::WriteBytes(folder + "/filler", std::string(free - keep, 'f'));
    }

    // Declared before volume_, so it is destroyed after it: the tmpfs is unmounted before the
    // scratch directory goes.
    kova::test::ScratchDir scratch_;
    std::string base_;
    std::string drive_;
    std::string desktop_;
    std::unique_ptr<SmallVolume> volume_;
    Object::CRelease<ICore> core_;
    CKOVASettingDataV2 settings_;
};

// The macro expands to a bare if statement that calls Prepare once. GTEST_SKIP returns from the
// test body, so nothing after it runs without a volume.
#define SKIP_WITHOUT_MOUNT(ok) \
    if (!(ok)) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(volume_->Error()) << ")"

TEST_F(DiskFull, UsbLockWithoutRoomShows3015AndKeepsEveryFile) {
    // A 1m drive holds the 700 KiB tree but has no room for an archive of it beside it.
    SKIP_WITHOUT_MOUNT(Prepare(true, "1m"));
    settings_ = kova::test::SettingsFor(PFL_USBMEMORY);
    ASSERT_TRUE(core_->SaveSettings(settings_));
    const std::string folder = drive_ + "/Private";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    kova::test::WriteTree(folder, BigTree());

    kova::test::RecordingHost host;
    LockToUsb dialog(settings_, *core_, host);
    dialog.Runner().RunModal();
    // Succeeded() is 0 for a failed run and 1 for a successful one.
    EXPECT_EQ(dialog.Runner().Succeeded(), 0);
    ExpectNoSpace(host, 3015);
    // An empty difference means every file is there with its content.
    EXPECT_EQ(kova::test::TreeDifference(kova::test::Snapshot(folder), BigTree()), "");
    // The streamed message explains a failure; the check is that no archive is found in the
    // folder.
    EXPECT_TRUE(kova::test::ArchivesIn(folder).empty()) << "no partial archive stays";
    uint32_t attributes = 0;
    EXPECT_EQ(kova::platform::GetDosAttributes(folder, attributes), 0);
    // Neither the hidden nor the system bit may remain on the folder after the failed lock.
    EXPECT_EQ(attributes & (Path::kAttributeHidden | Path::kAttributeSystem), 0u);
}

TEST_F(DiskFull, DesktopLockWithoutRoomOnTheDriveShows3015AndKeepsEveryFile) {
    // The folder is on the roomy desktop, and only the 512k drive is too small for the archive.
    SKIP_WITHOUT_MOUNT(Prepare(true, "512k"));
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    ASSERT_TRUE(core_->SaveSettings(settings_));
    const std::string folder = desktop_ + "/Private";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    kova::test::WriteTree(folder, BigTree());

    kova::test::RecordingHost host;
    LockToDesktop dialog(settings_, *core_, host);
    dialog.Runner().RunModal();
    EXPECT_EQ(dialog.Runner().Succeeded(), 0);
    ExpectNoSpace(host, 3015);
    EXPECT_EQ(kova::test::TreeDifference(kova::test::Snapshot(folder), BigTree()), "");
    // rfind with position 0 tests for a prefix: no entry whose name starts with "KOVA" may stay on
    // the drive.
    for (const auto& name : kova::test::Entries(drive_)) EXPECT_NE(name.rfind("KOVA", 0), 0u) << name;
}

TEST_F(DiskFull, UsbUnlockWithoutRoomShows3016AndPutsTheArchiveBack) {
    // 2m has room for the folder and for the archive the lock writes. Fill then leaves only 300
    // KiB, far less than the 700 KiB the unlock must write out.
    SKIP_WITHOUT_MOUNT(Prepare(true, "2m"));
    settings_ = kova::test::SettingsFor(PFL_USBMEMORY);
    ASSERT_TRUE(core_->SaveSettings(settings_));
    const std::string folder = drive_ + "/Private";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Path::MarkKovaFolder(folder));
    kova::test::WriteTree(folder, BigTree());
    {
        kova::test::RecordingHost host;
        LockToUsb lock(settings_, *core_, host);
        lock.Runner().RunModal();
        ASSERT_EQ(lock.Runner().Succeeded(), 1);
    }
    // Filled only after the lock, which needed the room.
    Fill(drive_, 300 * 1024);

    kova::test::RecordingHost host;
    UnlockToUsb dialog(settings_, host, drive_);
    dialog.Runner().RunModal();
    EXPECT_EQ(dialog.Runner().Succeeded(), 0);
    ExpectNoSpace(host, 3016);
    // The folder is not recreated after the failed unlock.
    EXPECT_FALSE(std::filesystem::exists(folder));

    // With room again the next start gets every file back.
    std::filesystem::remove(drive_ + "/filler");
    kova::test::RecordingHost again;
    // The same drive is unlocked again, now with the filler removed.
    UnlockToUsb retry(settings_, again, drive_);
    retry.Runner().RunModal();
    ASSERT_EQ(retry.Runner().Succeeded(), 1);
    // The tree is checked in the folder the retry reports, not in `folder`.
    EXPECT_EQ(kova::test::TreeDifference(kova::test::Snapshot(retry.Runner().ResultFolder()), BigTree()), "");
}

TEST_F(DiskFull, DesktopUnlockWithoutRoomOnTheDesktopShows3016AndPutsTheArchiveBack) {
    // This time the desktop is the small volume and the drive stays on the scratch file system.
    SKIP_WITHOUT_MOUNT(Prepare(false, "512k"));
    settings_ = kova::test::SettingsFor(PFL_DESKTOP);
    ASSERT_TRUE(core_->SaveSettings(settings_));
    // Locked from a roomy drive folder, then unlocked onto the small desktop.
    const std::string source = drive_ + "/Private";
    std::filesystem::create_directories(source);
    ASSERT_TRUE(Path::MarkKovaFolder(source));
    kova::test::WriteTree(source, BigTree());
    {
        kova::test::RecordingHost host;
        LockToUsb lock(settings_, *core_, host);
        lock.Runner().RunModal();
        ASSERT_EQ(lock.Runner().Succeeded(), 1);
    }

    kova::test::RecordingHost host;
    UnlockToDesktop dialog(settings_, host, drive_);
    dialog.Runner().RunModal();
    EXPECT_EQ(dialog.Runner().Succeeded(), 0);
    ExpectNoSpace(host, 3016);
    // The message streamed with the check explains what an empty desktop means.
    EXPECT_TRUE(kova::test::Entries(desktop_).empty()) << "the new desktop folder is gone again";
    for (const auto& name : kova::test::Entries(drive_)) EXPECT_NE(name.rfind("KOVA", 0), 0u) << name;

    // The archive went back: an unlock on the drive itself gets every file.
    settings_.m_pfl = PFL_USBMEMORY;
    kova::test::RecordingHost again;
    UnlockToUsb retry(settings_, again, drive_);
    retry.Runner().RunModal();
    ASSERT_EQ(retry.Runner().Succeeded(), 1);
    EXPECT_EQ(kova::test::TreeDifference(kova::test::Snapshot(retry.Runner().ResultFolder()), BigTree()), "");
}

}  // namespace
