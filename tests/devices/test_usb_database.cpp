// The walk over a Windows device database, on recorded databases: a stick,
// a stick behind two chained hubs, a card reader with two volumes, a host
// controller reached twice, a volume without a letter, letter Z, a serial
// number that cannot be read, links that go round; and (on Windows) the
// core finding its drive in it, the stick pulled and put back.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Core.h"
#include "devices/FakeSystem.h"
#include "devices/UsbDatabase.h"
#include "support/RecordedUsbDatabase.h"
#include "support/ScratchDir.h"

namespace {

using KOVA::CUSBEnumerateExData;
using kova::test::RecordedPc;
using kova::test::RecordedStick;

std::vector<CUSBEnumerateExData> Walk(const RecordedPc& pc, uint32_t mask, bool extended) {
    auto database = std::make_shared<kova::test::CRecordedUsbDatabase>();
    database->Replace(const_cast<RecordedPc&>(pc).State());
    std::vector<CUSBEnumerateExData> out{CUSBEnumerateExData{}};
    KOVA::WalkUsbDatabase(*database, mask, extended, out);
    return out;
}

// The tree as lines "depth name [mount]".
std::string TreeText(const CUSBEnumerateExData& device) {
    std::string text;
    const auto& nodes = device.m_DeviceTree;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        text += std::string(nodes.depth(it.id()) * 2, ' ') + it->m_strDescription;
        if (!it->m_MountPoints.empty()) text += " " + it->MountPoint();
        text += "\n";
    }
    return text;
}

std::vector<std::string> MountPoints(const CUSBEnumerateExData& device) {
    std::vector<std::string> mounts;
    for (const auto& node : device.m_DeviceTree) {
        if (!node.m_MountPoints.empty()) mounts.push_back(node.MountPoint());
    }
    return mounts;
}

TEST(UsbDatabase, AStickIsListedWithItsStringsAndItsTreeDownToTheLetteredVolume) {
    RecordedPc pc;
    pc.AddMouse(1);
    pc.AddStick(RecordedStick{});
    const auto devices = Walk(pc, KOVA::kProgramDeviceMask | KOVA::kSelectProduct | KOVA::kSelectSpeed, true);
    ASSERT_EQ(devices.size(), 1u) << "the mouse has no volume";
    const CUSBEnumerateExData& stick = devices[0];
    EXPECT_EQ(stick.m_nVendorId, 0x0781);
    EXPECT_EQ(stick.m_nProductId, 0x5581);
    EXPECT_EQ(stick.m_strSerialNumber, "4C530001");
    EXPECT_EQ(stick.m_strProduct, "Ultra");
    EXPECT_EQ(stick.m_strManufacturer, "") << "not asked for";
    EXPECT_EQ(stick.m_nSpeed, KOVA::kSpeedHigh);
    EXPECT_EQ(TreeText(stick), "USB Mass Storage Device\n  Disk drive\n    Generic volume E:/\n");
    const auto& nodes = stick.m_DeviceTree;
    const auto disk = nodes.first_child(nodes.first_root());
    EXPECT_EQ(nodes[disk].m_strFriendlyName, "SanDisk Ultra USB Device");
    const auto volume = nodes.first_child(disk);
    EXPECT_EQ(nodes[volume].m_strVolumeKey,
              "STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_SANDISK&PROD_ULTRA#4C530001&0#{53F56307-B6BF-11D0-94F2-"
              "00A0C91EFB8B}");

    // The same stick at another letter: its volume keeps its key, by which
    // the core follows it.
    RecordedPc moved;
    RecordedStick again;
    again.letters = {'Q'};
    moved.AddStick(again);
    const auto back = Walk(moved, KOVA::kProgramDeviceMask, true);
    ASSERT_EQ(back.size(), 1u);
    const auto& backNodes = back[0].m_DeviceTree;
    const auto backVolume = backNodes.first_child(backNodes.first_child(backNodes.first_root()));
    EXPECT_EQ(backNodes[backVolume].MountPoint(), "Q:/");
    EXPECT_EQ(backNodes[backVolume].m_strVolumeKey, nodes[volume].m_strVolumeKey);

    // The light walk lists every device that is no hub, volume or not.
    const auto listed = Walk(pc, KOVA::kMonitorMask, false);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].m_nVendorId, 0x046D);
    EXPECT_EQ(listed[1].m_nVendorId, 0x0781);
    EXPECT_TRUE(listed[1].m_DeviceTree.empty());
}

TEST(UsbDatabase, AControllerReachedTwiceIsWalkedOnceAndChainedHubsAreFollowed) {
    RecordedPc pc;
    KOVA::DevNode first = 0, second = 0;
    const std::string hub = pc.AddHub(RecordedPc::kRootHub, 1, first);
    const std::string inner = pc.AddHub(hub, 4, second, first);
    pc.AddStick(RecordedStick{}, inner, 3, second);
    ASSERT_EQ(pc.State().controllers.size(), 2u);
    const auto devices = Walk(pc, KOVA::kProgramDeviceMask, true);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(MountPoints(devices[0]), std::vector<std::string>{"E:/"});
    EXPECT_EQ(Walk(pc, KOVA::kMonitorMask, false).size(), 1u) << "hubs are not listed";
}

TEST(UsbDatabase, ACardReaderHasOneNodeForEachLetteredVolume) {
    RecordedPc pc;
    RecordedStick reader;
    reader.product = "Card Reader";
    reader.letters = {'F', 0, 'G'};  // the second slot is empty
    pc.AddStick(reader);
    const auto devices = Walk(pc, KOVA::kProgramDeviceMask, true);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(MountPoints(devices[0]), (std::vector<std::string>{"F:/", "G:/"}));
}

TEST(UsbDatabase, VolumesWithoutALetterOrOnZAndUnreadableStringsAreLeftOut) {
    struct Case {
        const char* what;
        std::vector<char> letters;
        size_t listed;
    };
    for (const Case& c : {Case{"no letter", {0}, 0}, Case{"letter Z", {'Z'}, 0}, Case{"letter Y", {'Y'}, 1}}) {
        RecordedPc pc;
        RecordedStick stick;
        stick.letters = c.letters;
        pc.AddStick(stick);
        EXPECT_EQ(Walk(pc, KOVA::kProgramDeviceMask, true).size(), c.listed) << c.what;
        EXPECT_EQ(Walk(pc, KOVA::kMonitorMask, false).size(), 1u) << c.what << ": attached all the same";
    }

    // Two sticks of one kind whose serial numbers cannot be read are the same record.
    RecordedPc pc;
    RecordedStick noSerial;
    noSerial.serial.reset();
    pc.AddStick(noSerial, RecordedPc::kRootHub, 2);
    noSerial.letters = {'F'};
    pc.AddStick(noSerial, RecordedPc::kRootHub, 3);
    const auto devices = Walk(pc, KOVA::kProgramDeviceMask, true);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].m_strSerialNumber, "");
    EXPECT_TRUE(devices[0] == devices[1]);
}

TEST(UsbDatabase, LinksThatGoRoundEndTheWalkAndTextsFromTheDeviceAreEscaped) {
    RecordedPc pc;
    RecordedStick stick;
    stick.serial = std::string("AB\x07\\CD");
    pc.AddStick(stick);
    // The volume names the disk as its removal relation, and the disk the volume.
    auto& nodes = pc.State().nodes;
    for (auto& [id, node] : nodes) {
        if (node.properties.enumerator == "STORAGE") {
            for (auto& [other, candidate] : nodes) {
                if (candidate.properties.enumerator == "USBSTOR") node.removal.push_back(other);
            }
        }
    }
    const auto devices = Walk(pc, KOVA::kProgramDeviceMask, true);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].m_strSerialNumber, "AB\\x07\\\\CD");
    EXPECT_LE(devices[0].m_DeviceTree.size(), 4096u);
}

#ifdef _WIN32
// The core on a drive folder of drive C (the recorded stick's letter): the
// stick found, another stick pulled, ours pulled, an impostor at its letter,
// ours back.
TEST(UsbDatabaseCore, TheCoreFindsItsDriveInTheDatabaseAndNoticesTheStickPulledAndBack) {
    kova::test::ScratchDir scratch;
    const std::string drive = scratch / "stick";
    std::filesystem::create_directories(kova::test::FsPath(drive));
    ASSERT_EQ(drive.substr(1, 2), ":/");
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));

    RecordedPc attached;
    RecordedStick stick;
    stick.letters = {letter};
    attached.AddStick(stick);
    // With another stick beside it, which is pulled first.
    RecordedPc both;
    both.AddStick(stick);
    RecordedStick another;
    another.serial = "11111111";
    another.letters = {'X'};
    both.AddStick(another, RecordedPc::kRootHub, 3);
    auto database = std::make_shared<kova::test::CRecordedUsbDatabase>();
    database->Replace(both.State());
    KOVA::DeviceSources sources;
    sources.database = database;
    auto core = KOVA::CreateCore(drive, KOVA::SettingsKey::Default(), sources);
    ASSERT_TRUE(core->FindProgramDevice());
    // Each change is followed by the scan the window's WM_DEVICECHANGE asks for.
    auto log = std::make_shared<kova::test::NoticeLog>();
    core->AddDeviceListener(log, 0x8002);
    auto change = [&](const kova::test::RecordedUsbState& state) {
        database->Replace(state);
        const size_t before = log->Count();
        core->RequestDeviceScan();
        ASSERT_TRUE(log->WaitFor(before + 1));
    };
    EXPECT_EQ(core->GetMountPath(), std::string(1, letter) + ":/");
    EXPECT_EQ(core->GetProgramDevice().m_strSerialNumber, "4C530001");
    bool changed = true;
    EXPECT_TRUE(core->CheckProgramDevice(changed));
    EXPECT_FALSE(changed);

    // The other stick pulled: nothing changes.
    change(attached.State());
    EXPECT_TRUE(core->CheckProgramDevice(changed));
    EXPECT_FALSE(changed);

    // Pulled: the database no longer lists it.
    change(RecordedPc().State());
    EXPECT_FALSE(core->CheckProgramDevice(changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(core->GetPresentFlag().load(), 0);

    // Another stick of another serial number at the same letter is not it.
    RecordedPc other;
    RecordedStick impostor = stick;
    impostor.serial = "99999999";
    other.AddStick(impostor);
    change(other.State());
    EXPECT_FALSE(core->CheckProgramDevice(changed));
    EXPECT_FALSE(changed);

    // Back: present again.
    change(attached.State());
    EXPECT_TRUE(core->CheckProgramDevice(changed));
    EXPECT_TRUE(changed);

    // Pulled and put back under another letter (the same volume, reached
    // at Q: as well): the drive follows it.
    const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
    const bool mapped = ::DefineDosDeviceW(0, L"Q:", root.c_str()) != FALSE;
    if (!mapped || !std::filesystem::is_directory(kova::test::FsPath("Q:/" + drive.substr(3)))) {
        if (mapped) ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", nullptr);
        core->StopDeviceMonitor();
        GTEST_SKIP() << "no drive letter Q: to put the stick back at (Wine maps no letter at run time)";
    }
    change(RecordedPc().State());
    EXPECT_FALSE(core->CheckProgramDevice(changed));
    RecordedPc moved;
    stick.letters = {'Q'};
    moved.AddStick(stick);
    change(moved.State());
    EXPECT_TRUE(core->CheckProgramDevice(changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(core->GetMountPath(), "Q:/");
    EXPECT_EQ(core->GetDriveRoot(), "Q:" + drive.substr(2));
    core->StopDeviceMonitor();
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", nullptr);
}
#endif

}  // namespace
