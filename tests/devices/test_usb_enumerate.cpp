/*
 * Tests the USB listing over FakeSystem's recorded device folders and mount table. CUSBEnumerate
 * gives the light records, and CUSBEnumerateEx adds for each device a tree from the USB device
 * down to its partitions with their mount points. The mask decides which fields are filled. Hubs
 * are not listed, the extended list keeps only devices with a mounted volume, strings read from a
 * device go through CleanDeviceText, and record equality compares ids and the three strings.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/FakeSystem.h"
#include "devices/USBEnumerate.h"

using namespace KOVA;

namespace {

// Both bit groups are set, so every field is filled unless a test passes its own mask.
constexpr uint32_t kEverything = 0x7F | 0x7F00;

class EnumerateTest : public ::testing::Test {
protected:
    // The stale record put in the vector must be gone afterwards, so a size of one proves one
    // device was found.
    std::vector<CUSBEnumerateData> Light(uint32_t mask = kEverything) {
        std::vector<CUSBEnumerateData> out{CUSBEnumerateData{}};  // replaced, not added to
        CUSBEnumerate(system_.Sources(), mask).Enumerate(out);
        return out;
    }
    std::vector<CUSBEnumerateExData> Extended(uint32_t mask = kEverything) {
        std::vector<CUSBEnumerateExData> out{CUSBEnumerateExData{}};
        CUSBEnumerateEx(system_.Sources(), mask).Enumerate(out);
        return out;
    }
    static std::vector<std::string> Nodes(const CUSBEnumerateExData& device) {
        std::vector<std::string> names;
        for (auto it = device.m_DeviceTree.begin(); it != device.m_DeviceTree.end(); ++it) {
            // Two spaces per depth level: sdb1, six levels below the USB device, gets twelve.
            names.push_back(std::string(2 * device.m_DeviceTree.depth(it.id()), ' ') + it->m_strNode);
        }
        return names;
    }
    // Returns the first node in pre-order whose m_strNode matches, or nullptr when none does.
    static const CUSBEnumerateExTreeData* NodeNamed(const CUSBEnumerateExData& device, const std::string& name) {
        const auto& nodes = device.m_DeviceTree;
        const auto it = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const CUSBEnumerateExTreeData& node) { return node.m_strNode == name; });
        return it == nodes.end() ? nullptr : &*it;
    }

    kova::test::FakeSystem system_;
};

}  // namespace

TEST_F(EnumerateTest, AStickIsListedWithItsDescriptorAndItsTreeDownToTheMountedVolume) {
    system_.Plug("stick");
    system_.Mount("stick");

    const auto light = Light();
    ASSERT_EQ(light.size(), 1u) << "the root hub is no device of its own";
    EXPECT_EQ(light[0].m_nVendorId, 0x0781);
    EXPECT_EQ(light[0].m_nProductId, 0x5567);
    EXPECT_EQ(light[0].m_strManufacturer, "SanDisk");
    EXPECT_EQ(light[0].m_strProduct, "Cruzer Blade");
    EXPECT_EQ(light[0].m_strSerialNumber, "4C530001230101117293");

    const auto devices = Extended();
    ASSERT_EQ(devices.size(), 1u);
    const CUSBEnumerateExData& stick = devices[0];
    // The extended record equals the light one because equality looks only at ids and strings.
    EXPECT_EQ(stick, light[0]);
    EXPECT_EQ(stick.m_nUSBVersion, 0x0200u);
    EXPECT_EQ(stick.m_nSpeed, kSpeedHigh);
    // Endpoints, class devices and plain folders are no nodes.
    EXPECT_EQ(Nodes(stick), (std::vector<std::string>{"1-1", "  1-1:1.0", "    host6", "      target6:0:0",
                                                      "        6:0:0:0", "          sdb", "            sdb1"}));

    const auto* volume = NodeNamed(stick, "sdb1");
    ASSERT_NE(volume, nullptr);
    // The bind mount of a folder inside the volume is not the volume's mount.
    EXPECT_EQ(volume->m_MountPoints, (std::vector<std::string>{system_.At("media/STICK")}));
    EXPECT_EQ(volume->m_nMajor, 8u);
    EXPECT_EQ(volume->m_nMinor, 17u);
    // The volume key differs from the disk's only in its last part; on the card reader, sdd1 under
    // 7:0:0:1 differs from sdc1 under 7:0:0:0 in the middle part instead.
    EXPECT_EQ(volume->m_strVolumeKey, "1.0/0/1");
    EXPECT_EQ(volume->m_strSubsystem, "block");
    EXPECT_EQ(volume->m_strDeviceType, "partition");
    EXPECT_EQ(volume->m_strDescription, "Partition 1");
    EXPECT_EQ(volume->m_strDevicePath, "bus/usb/devices/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");

    const auto* disk = NodeNamed(stick, "sdb");
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->m_MountPoints.empty());
    EXPECT_EQ(disk->m_strFriendlyName, "SanDisk Cruzer Blade");
    EXPECT_EQ(disk->m_strVolumeKey, "1.0/0/0");
    EXPECT_EQ(NodeNamed(stick, "1-1")->m_strFriendlyName, "Cruzer Blade");
    EXPECT_EQ(NodeNamed(stick, "1-1")->m_strSubsystem, "usb");
    EXPECT_EQ(NodeNamed(stick, "1-1:1.0")->m_strDriver, "usb-storage");
    EXPECT_EQ(NodeNamed(stick, "1-1:1.0")->m_strDescription, "USB mass storage interface");
}

TEST_F(EnumerateTest, AStickBehindTwoChainedHubsIsFoundAndTheHubsAreNot) {
    system_.Plug("hub");
    system_.Mount("stick");
    const auto light = Light();
    ASSERT_EQ(light.size(), 1u);
    EXPECT_EQ(light[0].m_strSerialNumber, "4C530001230101117293");
    const auto devices = Extended();
    ASSERT_EQ(devices.size(), 1u);
    // The tree's root is the stick itself, named by its port chain through both hubs.
    EXPECT_EQ(devices[0].m_DeviceTree[devices[0].m_DeviceTree.first_root()].m_strNode, "1-2.1.4");
    EXPECT_TRUE(NodeNamed(devices[0], "sdb1")->IsMountedAt(system_.At("media/STICK")));
}

TEST_F(EnumerateTest, ACardReaderCarriesTwoVolumesEachWithItsMountPoint) {
    system_.Plug("reader");
    system_.Mount("reader");
    const auto devices = Extended();
    ASSERT_EQ(devices.size(), 1u);
    const auto& reader = devices[0];
    EXPECT_EQ(reader.m_nUSBVersion, 0x0300u);
    EXPECT_EQ(reader.m_nSpeed, kSpeedSuper);
    EXPECT_EQ(Nodes(reader), (std::vector<std::string>{"1-3", "  1-3:1.0", "    host7", "      target7:0:0",
                                                       "        7:0:0:0", "          sdc", "            sdc1",
                                                       "        7:0:0:1", "          sdd", "            sdd1"}));
    // Table escapes in mount points are decoded.
    EXPECT_EQ(NodeNamed(reader, "sdc1")->m_MountPoints, (std::vector<std::string>{system_.At("media/CARD_A")}));
    EXPECT_EQ(NodeNamed(reader, "sdd1")->m_MountPoints, (std::vector<std::string>{system_.At("media/CARD B")}));
    EXPECT_EQ(NodeNamed(reader, "sdc1")->m_strVolumeKey, "1.0/0/1");
    EXPECT_EQ(NodeNamed(reader, "sdd1")->m_strVolumeKey, "1.0/1/1");
}

TEST_F(EnumerateTest, ADeviceWithoutAMountedVolumeIsOnlyInTheLightList) {
    system_.Plug("two-sticks");
    system_.Mount("stick");  // the second stick is attached but not mounted
    EXPECT_EQ(Light().size(), 2u);
    const auto devices = Extended();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].m_nVendorId, 0x0781);

    // With nothing mounted, the extended list drops every device while the light list still has
    // both.
    system_.Mount("none");
    EXPECT_TRUE(Extended().empty());
    EXPECT_EQ(Light().size(), 2u);
}

TEST_F(EnumerateTest, NothingAttachedOrNothingReadableGivesEmptyLists) {
    system_.Plug("empty");
    system_.Mount("none");
    EXPECT_TRUE(Light().empty());
    EXPECT_TRUE(Extended().empty());

    // Neither the device folder nor the mount table exists; the walk still clears the stale record
    // and yields nothing.
    KOVA::DeviceSources missing{system_.At("no-such-sys"), system_.At("no-such-table")};
    std::vector<CUSBEnumerateData> out{CUSBEnumerateData{}};
    CUSBEnumerate(missing).Enumerate(out);
    EXPECT_TRUE(out.empty());
}

TEST_F(EnumerateTest, TheMaskSelectsTheFields) {
    system_.Plug("stick");
    system_.Mount("stick");

    // kMonitorMask keeps the ids and the serial number but not the manufacturer or product.
    const auto light = Light(kMonitorMask);
    ASSERT_EQ(light.size(), 1u);
    EXPECT_EQ(light[0].m_nVendorId, 0x0781);
    EXPECT_TRUE(light[0].m_strManufacturer.empty());
    EXPECT_TRUE(light[0].m_strProduct.empty());
    EXPECT_EQ(light[0].m_strSerialNumber, "4C530001230101117293");

    const auto program = Extended(kProgramDeviceMask);
    ASSERT_EQ(program.size(), 1u);
    // kProgramDeviceMask leaves version and speed at zero and fills a node's mount points, path
    // and description but not its subsystem, type or driver.
    EXPECT_EQ(program[0].m_nUSBVersion, 0u);
    EXPECT_EQ(program[0].m_nSpeed, 0u);
    const auto* volume = NodeNamed(program[0], "sdb1");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->m_MountPoints.empty());
    EXPECT_FALSE(volume->m_strDevicePath.empty());
    EXPECT_FALSE(volume->m_strDescription.empty());
    EXPECT_TRUE(volume->m_strSubsystem.empty());
    EXPECT_TRUE(volume->m_strDeviceType.empty());
    EXPECT_TRUE(volume->m_strDriver.empty());

    // Without any tree field there is no tree, and so no mounted volume to show.
    EXPECT_TRUE(Extended(0x7F).empty());
}

TEST_F(EnumerateTest, StringsFromADeviceAreStoredEscaped) {
    system_.Plug("two-sticks");
    system_.Mount("two-sticks");
    const auto light = Light();
    ASSERT_EQ(light.size(), 2u);
    // Bytes a terminal could act on are stored as \xHH text, and a backslash in the input would be
    // doubled.
    EXPECT_EQ(light[1].m_strManufacturer, "SMI \\xFF Corp");
    EXPECT_EQ(light[1].m_strProduct, "Flash\\x1B[31mDisk");
    EXPECT_EQ(light[1].m_strSerialNumber, "") << "no serial number file";
    EXPECT_EQ(Extended()[1].m_nSpeed, kSpeedFull);
}

// Valid UTF-8 is kept. Control bytes, C1 controls, overlong forms, surrogates and cut-short
// sequences become \xHH per byte, and a backslash is doubled so the escapes stay unambiguous. The
// result is cut at 255 bytes, as the 300-character case shows.
TEST(CleanDeviceTextTest, EscapesWhatCouldHarmATerminalAndKeepsTheRest) {
    const struct {
        std::string raw;
        std::string clean;
    } cases[] = {
        {"Cruzer Blade", "Cruzer Blade"},
        {"USB\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA", "USB\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA"},  // kept UTF-8
        {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},                     // C1 control (CSI) as UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xE3\x83", "\\xE3\\x83"},           // cut short
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanDeviceText(c.raw), c.clean) << c.raw;
}

TEST(DeviceRecordTest, EqualityIsIdsAndTheThreeStrings) {
    CUSBEnumerateData base;
    base.m_nVendorId = 0x0781;
    base.m_nProductId = 0x5567;
    base.m_strSerialNumber = "1";
    const struct {
        const char* what;
        void (*change)(CUSBEnumerateData&);
    } changes[] = {
        {"vendor", [](CUSBEnumerateData& d) { d.m_nVendorId = 0x0782; }},
        {"product id", [](CUSBEnumerateData& d) { d.m_nProductId = 0x5568; }},
        {"manufacturer", [](CUSBEnumerateData& d) { d.m_strManufacturer = "x"; }},
        {"product", [](CUSBEnumerateData& d) { d.m_strProduct = "x"; }},
        {"serial", [](CUSBEnumerateData& d) { d.m_strSerialNumber = "2"; }},
    };
    // Each of the five changes on its own makes the records unequal.
    for (const auto& c : changes) {
        CUSBEnumerateData other = base;
        c.change(other);
        EXPECT_FALSE(other == base) << c.what;
    }
    // The tree, version and speed are no part of the identity.
    CUSBEnumerateExData extended;
    // Assigning through the base reference copies only the base fields, leaving speed and tree to
    // be set separately.
    static_cast<CUSBEnumerateData&>(extended) = base;
    extended.m_nSpeed = kSpeedSuper;
    extended.m_DeviceTree.append_root({});
    EXPECT_TRUE(extended == base);
    // Two devices without serial numbers of the same kind cannot be told apart.
    CUSBEnumerateData first = base, second = base;
    // With equal ids and both serials empty, nothing else tells the records apart, so two such
    // sticks compare as one device.
    first.m_strSerialNumber.clear();
    second.m_strSerialNumber.clear();
    EXPECT_TRUE(first == second);
}
