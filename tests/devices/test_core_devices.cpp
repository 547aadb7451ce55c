/*
 * Tests the core's tracking of the USB device that holds the program's drive folder, using fake
 * sysfs trees and mount tables that FakeSystem swaps in. Each test attaches a device state and a
 * mount table, creates a core for a drive folder below the temporary root, and calls
 * FindProgramDevice, which picks the device and starts a monitor. Listeners added with
 * AddDeviceListener get their own message posted when the mount table changes or a scan is
 * requested. Step waits for that notice, then calls CheckProgramDevice, which reports presence and
 * whether it changed since the last check. The tests always find the device before adding
 * listeners.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Core.h"
#include "devices/FakeSystem.h"

using namespace KOVA;
using kova::test::NoticeLog;

namespace {

// The message number a listener registers; the tests only check that it comes back unchanged in
// each notice, with both parameters zero.
constexpr uint32_t kDeviceNotice = 0x8002;

class CoreDevicesTest : public ::testing::Test {
protected:
    void Attach(const std::string& devices, const std::string& mounts) {
        // The devices are replaced first and the table is renamed in last, so a scan woken by the
        // new table already sees the matching devices.
        system_.Plug(devices);
        system_.Mount(mounts);
    }

    // The core for the drive folder `drive` (below the temporary folder).
    void MakeCore(const std::string& drive) {
        std::filesystem::create_directories(system_.At(drive));
        // Each call replaces core_ and log_, so notice counts start at zero for every core.
        core_ = CreateCore(system_.At(drive), SettingsKey::Default(), system_.Sources());
        log_ = std::make_shared<NoticeLog>();
    }

    // Changes the attached devices and mounts, waits for the scan that the
    // new mount table brings about and checks the drive: its presence and
    // whether that changed.
    std::pair<int, bool> Step(const std::string& devices, const std::string& mounts) {
        // Mount always renames a fresh table in, even with the same contents, so waiting for one
        // more notice than before works for a repeated state too: Step("stick","stick") after
        // Attach("stick","stick") still gets a notice and returns kPresentUnchanged.
        const size_t before = log_->Count();
        Attach(devices, mounts);
        EXPECT_TRUE(log_->WaitFor(before + 1)) << devices << " / " << mounts;
        bool changed = false;
        // The returned pair uses the present flag, cross-checked against CheckProgramDevice's
        // result, so it compares directly with the Outcome constants below.
        const bool present = core_->CheckProgramDevice(changed);
        EXPECT_EQ(present, core_->GetPresentFlag().load() == 1);
        return {core_->GetPresentFlag().load(), changed};
    }

    void TearDown() override {
        // Stops the monitor of whatever core the test left; stopping twice is allowed, as the last
        // test shows.
        if (core_) core_->StopDeviceMonitor();
    }

    kova::test::FakeSystem system_;
    Object::CRelease<ICore> core_;
    std::shared_ptr<NoticeLog> log_;
};

using Outcome = std::pair<int, bool>;
// Each Outcome pairs the present flag with changed; for example, kGone {0, true} is the first
// check after the drive goes, and kStillGone {0, false} is the next one.
const Outcome kPresentUnchanged{1, false};
const Outcome kPresentAgain{1, true};
const Outcome kGone{0, true};
const Outcome kStillGone{0, false};

}  // namespace

TEST_F(CoreDevicesTest, FindsTheStickWhoseVolumeHoldsTheDrive) {
    Attach("stick", "stick");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    EXPECT_EQ(core_->GetPresentFlag().load(), 1);
    EXPECT_EQ(core_->GetMountPath(), system_.At("media/STICK"));
    const CUSBEnumerateExData& device = core_->GetProgramDevice();
    EXPECT_EQ(device.m_nVendorId, 0x0781);
    EXPECT_EQ(device.m_nProductId, 0x5567);
    EXPECT_EQ(device.m_strSerialNumber, "4C530001230101117293");
    // Only the ids, the serial number and the device tree are filled in; the product text stays
    // empty.
    EXPECT_TRUE(device.m_strProduct.empty()) << "ids, serial number and the tree only";
    ASSERT_FALSE(device.m_DeviceTree.empty());
    EXPECT_EQ(device.m_DeviceTree[device.m_DeviceTree.first_root()].m_strFriendlyName, "Cruzer Blade");
}

TEST_F(CoreDevicesTest, FindsTheDeviceForEveryKindOfPlaceOfTheDrive) {
    const struct {
        const char* devices;
        const char* mounts;
        const char* drive;
        const char* mountPath;
        uint16_t vendor;
    } cases[] = {
        {"stick", "stick", "media/STICK/sub/folder", "media/STICK", 0x0781},  // a folder inside the volume
        {"hub", "stick", "media/STICK", "media/STICK", 0x0781},               // behind two hubs
        {"reader", "reader", "media/CARD_A", "media/CARD_A", 0x05e3},         // either volume of a reader
        {"reader", "reader", "media/CARD B", "media/CARD B", 0x05e3},
        {"two-sticks", "two-sticks", "media/OTHER", "media/OTHER", 0x090c},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        Attach(c.devices, c.mounts);
        MakeCore(c.drive);
        ASSERT_TRUE(core_->FindProgramDevice());
        EXPECT_EQ(core_->GetMountPath(), system_.At(c.mountPath));
        EXPECT_EQ(core_->GetProgramDevice().m_nVendorId, c.vendor);
        // Stops this case's monitor before the next MakeCore replaces core_.
        core_->StopDeviceMonitor();
    }
}

TEST_F(CoreDevicesTest, AFolderThatNoUSBVolumeHoldsIsPresentWhileItIsThere) {
    // On the system disk, and in a folder of the stick's volume bound elsewhere.
    for (const char* drive : {"plain", "bind"}) {
        SCOPED_TRACE(drive);
        Attach("stick", "stick");
        MakeCore(drive);
        ASSERT_TRUE(core_->FindProgramDevice());
        // A folder with no USB volume is still found, with an empty mount path and an empty device
        // tree.
        EXPECT_EQ(core_->GetMountPath(), "");
        EXPECT_TRUE(core_->GetProgramDevice().m_DeviceTree.empty());
        core_->AddDeviceListener(log_, kDeviceNotice);
        EXPECT_EQ(Step("stick", "stick"), kPresentUnchanged);

        // Presence follows the folder itself: moving it away gives kGone, even though devices and
        // mounts are unchanged.
        std::filesystem::rename(system_.At(drive), system_.At(std::string(drive) + "-away"));
        EXPECT_EQ(Step("stick", "stick"), kGone);
        // A new folder of the same name is another folder.
        std::filesystem::create_directories(system_.At(drive));
        EXPECT_EQ(Step("stick", "stick"), kStillGone);
        std::filesystem::remove(system_.At(drive));
        // Putting the original folder back, after the empty one of the same name is removed,
        // reports present again with changed set.
        std::filesystem::rename(system_.At(std::string(drive) + "-away"), system_.At(drive));
        EXPECT_EQ(Step("stick", "stick"), kPresentAgain);
        core_->StopDeviceMonitor();
    }
}

TEST_F(CoreDevicesTest, AMissingDriveIsNotFound) {
    Attach("stick", "stick");
    core_ = CreateCore(system_.At("media/none"), SettingsKey::Default(), system_.Sources());
    EXPECT_FALSE(core_->FindProgramDevice());
    EXPECT_EQ(core_->GetPresentFlag().load(), 0);
    EXPECT_EQ(core_->GetMountPath(), "");
    bool changed = true;
    EXPECT_FALSE(core_->CheckProgramDevice(changed));
    EXPECT_FALSE(changed);
}

TEST_F(CoreDevicesTest, PulledAndPutBackTheStickGoesAndComesBack) {
    Attach("stick", "stick");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);

    EXPECT_EQ(Step("stick", "stick"), kPresentUnchanged);
    EXPECT_EQ(Step("empty", "none"), kGone);
    // A second check after the loss reports no change.
    EXPECT_EQ(Step("empty", "none"), kStillGone);
    // Attached again but not yet mounted, then mounted.
    EXPECT_EQ(Step("stick", "none"), kStillGone);
    EXPECT_EQ(Step("stick", "stick"), kPresentAgain);
    EXPECT_EQ(core_->GetMountPath(), system_.At("media/STICK"));
    // Unmounted while attached.
    EXPECT_EQ(Step("stick", "none"), kGone);
}

TEST_F(CoreDevicesTest, PutBackUnderAnotherMountPointTheDriveFollowsTheStick) {
    Attach("stick", "stick");
    MakeCore("media/STICK/work");
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);
    // Mount only creates mount points, so the folder below the new mount point must exist before
    // the stick comes back there.
    std::filesystem::create_directories(system_.At("media/STICK1/work"));

    EXPECT_EQ(Step("empty", "none"), kGone);
    EXPECT_EQ(Step("moved", "moved"), kPresentAgain);
    EXPECT_EQ(core_->GetMountPath(), system_.At("media/STICK1"));
    // The drive root keeps its place relative to the volume: work under STICK1 now, and under
    // STICK again once it moves back.
    EXPECT_EQ(core_->GetDriveRoot(), system_.At("media/STICK1/work"));
    EXPECT_EQ(core_->GetProgramDevice().m_strSerialNumber, "4C530001230101117293");
    EXPECT_EQ(Step("moved", "moved"), kPresentUnchanged);
    // And back at the first place.
    EXPECT_EQ(Step("stick", "stick"), kPresentUnchanged);
    EXPECT_EQ(core_->GetDriveRoot(), system_.At("media/STICK/work"));
}

TEST_F(CoreDevicesTest, OtherSticksComingAndGoingChangeNothing) {
    Attach("two-sticks", "two-sticks");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);

    // Another stick leaving still changes the table and posts a notice, but the drive stays
    // present and unchanged.
    EXPECT_EQ(Step("stick", "stick"), kPresentUnchanged);            // the other one pulled
    EXPECT_EQ(Step("two-sticks", "two-sticks"), kPresentUnchanged);  // and put back
    EXPECT_EQ(core_->GetMountPath(), system_.At("media/STICK"));
}

TEST_F(CoreDevicesTest, AnotherStickMountedWhereTheDriveWasIsNotTheDrive) {
    Attach("stick", "stick");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);

    // A different device mounted at the drive's old place counts as gone, and the drive root is
    // left as it was.
    EXPECT_EQ(Step("two-sticks", "impostor"), kGone);
    EXPECT_EQ(core_->GetDriveRoot(), system_.At("media/STICK"));
}

TEST_F(CoreDevicesTest, AChangedMountTablePostsTheListenersNotice) {
    Attach("stick", "stick");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    auto second = std::make_shared<NoticeLog>();
    core_->AddDeviceListener(log_, kDeviceNotice);
    // Each listener is posted its own message number, as the checks below show.
    core_->AddDeviceListener(second, kDeviceNotice + 2);

    system_.Mount("none");
    ASSERT_TRUE(log_->WaitFor(1));
    ASSERT_TRUE(second->WaitFor(1));
    EXPECT_EQ(log_->Notices()[0].message, kDeviceNotice);
    EXPECT_EQ(log_->Notices()[0].first, 0);
    EXPECT_EQ(log_->Notices()[0].second, 0);
    EXPECT_EQ(second->Notices()[0].message, kDeviceNotice + 2);
    bool changed = false;
    EXPECT_FALSE(core_->CheckProgramDevice(changed));
    EXPECT_TRUE(changed);

    // A scan asked for by the program.
    const size_t before = log_->Count();
    // A scan asked for by the program posts a notice without any change to the mount table.
    core_->RequestDeviceScan();
    EXPECT_TRUE(log_->WaitFor(before + 1));
}

TEST_F(CoreDevicesTest, StopDeviceMonitorEndsTheWatchAndMayBeRepeated) {
    Attach("stick", "stick");
    MakeCore("media/STICK");
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);
    // After the stop, a repeated stop, a scan request and a new listener post nothing.
    core_->StopDeviceMonitor();
    core_->StopDeviceMonitor();
    core_->RequestDeviceScan();
    core_->AddDeviceListener(log_, kDeviceNotice);
    // Without the monitor's list the device counts as gone.
    bool changed = false;
    EXPECT_FALSE(core_->CheckProgramDevice(changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(log_->Count(), 0u);
    // A new search starts a new monitor.
    ASSERT_TRUE(core_->FindProgramDevice());
    core_->AddDeviceListener(log_, kDeviceNotice);
    core_->RequestDeviceScan();
    EXPECT_TRUE(log_->WaitFor(1));
}
