/*
 * Checks the machine digest: which identity inputs are hashed with MD5 and in what order, how a
 * six-byte MAC sum is printed, how Linux inputs are parsed from os-release and network address
 * text and read from files below a chosen root, and that the running machine's digest repeats and
 * follows the same recipe. The file-reading test builds a fake root in a scratch folder, so its
 * results do not depend on the host's own files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/Hash.h"
#include "archive/MachineKey.h"
#include "platform/MachineInfo.h"
#include "support/ScratchDir.h"

using namespace TOLMLibV2;
using kova::platform::MachineIdentityInputs;

namespace {

// Reference digest: each case below expects the MD5 of a plain concatenated text, so a mismatch
// shows that the recipe changed.
CMd5::Digest Md5Of(const std::string& text) { return Md5::Compute(text); }

// Every input is present, so each case below can drop just one and see only its part vanish from
// the hashed text.
MachineIdentityInputs FullInputs() {
    MachineIdentityInputs in;
    in.osPrettyName = "Debian GNU/Linux 12 (bookworm)";
    in.machineId = "4c4c4544003e3510804bc4c04f4e3332";
    in.userName = "alice";
    in.userId = 1000;
    in.macSum = std::array<uint8_t, 6>{0x0A, 0xFF, 0x00, 0x10, 0xAB, 0x01};
    return in;
}

#ifndef _WIN32
// Creates the parent folders first because the fake roots below start empty; the unnamed stream is
// closed at the end of the statement.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
#endif

}  // namespace

TEST(MachineDigest, HashesTheInputsInOrderSkippingMissingOnes) {
    const std::string os = "Debian GNU/Linux 12 (bookworm)";
    const std::string id = "4c4c4544003e3510804bc4c04f4e3332";
    const std::string mac = "0A FF 00 10 AB 01";
    struct Case {
        const char* name;
        void (*edit)(MachineIdentityInputs&);
        // Expected hashed text is OS name, machine id, user name, user id in parentheses, then the
        // spaced MAC text, with no separators; a missing field leaves nothing behind, while
        // "(1000)" stays without the user name.
        std::string hashed;
    } cases[] = {
        {"all inputs", [](MachineIdentityInputs&) {}, os + id + "alice(1000)" + mac},
        {"no os name", [](MachineIdentityInputs& i) { i.osPrettyName.reset(); }, id + "alice(1000)" + mac},
        {"no machine id", [](MachineIdentityInputs& i) { i.machineId.reset(); }, os + "alice(1000)" + mac},
        {"no user name", [](MachineIdentityInputs& i) { i.userName.reset(); }, os + id + "(1000)" + mac},
        {"no user id", [](MachineIdentityInputs& i) { i.userId.reset(); }, os + id + "alice" + mac},
        {"no network", [](MachineIdentityInputs& i) { i.macSum.reset(); }, os + id + "alice(1000)"},
        {"root",
         [](MachineIdentityInputs& i) {
             i.userName = "root";
             i.userId = 0;
         },
         os + id + "root(0)" + mac},
        {"nothing at all", [](MachineIdentityInputs& i) { i = MachineIdentityInputs{}; }, ""},
    };
    for (const auto& c : cases) {
        MachineIdentityInputs in = FullInputs();
        c.edit(in);
        EXPECT_EQ(ComputeMachineDigest(in), Md5Of(c.hashed)) << c.name;
    }
    // The order is fixed: the same texts in other fields give another digest.
    MachineIdentityInputs swapped = FullInputs();
    // Swapping the two texts reverses their order in the concatenation, so the digest must change
    // even though the same strings are hashed.
    std::swap(*swapped.osPrettyName, *swapped.machineId);
    EXPECT_NE(ComputeMachineDigest(swapped), ComputeMachineDigest(FullInputs()));
}

TEST(MachineDigest, MacSumText) {
    // Upper-case hex pairs joined by single spaces; zero bytes keep both digits.
    EXPECT_EQ(FormatMacSum({0x0A, 0xFF, 0x00, 0x10, 0xAB, 0x01}), "0A FF 00 10 AB 01");
    EXPECT_EQ(FormatMacSum({0, 0, 0, 0, 0, 0}), "00 00 00 00 00 00");
}

TEST(MachineInfo, PrettyNameFromOsRelease) {
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"PRETTY_NAME=\"Quote \\\" and \\\\ and \\$\"\n", "Quote \" and \\ and $"},
        {"PRETTY_NAME=\"Keeps \\n as is\"", "Keeps \\n as is"},
        {"  PRETTY_NAME=\"Indented\"  \r\n", "Indented"},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},
        {"# PRETTY_NAME=\"comment\"\nXPRETTY_NAME=\"other\"\nNAME=x\n", std::nullopt},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"", std::nullopt},
    };
    // The cases require that the last PRETTY_NAME wins, that double, single or no quotes all work,
    // and that only quote, backslash and dollar escapes are decoded. They also require surrounding
    // blanks and a trailing carriage return to be trimmed, and an empty value or only commented or
    // prefixed keys to give no name.
    for (const auto& c : cases) {
        EXPECT_EQ(kova::platform::PrettyNameFromOsRelease(c.content), c.expected) << c.content;
    }
}

TEST(MachineInfo, ParseMacAddress) {
    using Mac = std::array<uint8_t, 6>;
    struct Case {
        std::string text;
        std::optional<Mac> expected;
    } cases[] = {
        {"00:1a:2B:3c:4D:ff\n", Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF}},
        {"  02:42:ac:11:00:02  ", Mac{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}},
        {"00:1a:2b:3c:4d", std::nullopt},
        {"00-1a-2b-3c-4d-5e", std::nullopt},
        {"00:1a:2b:3c:4d:5g", std::nullopt},
        {"80:00:02:08:fe:80:00:00:00:00:00:00:00:11:22:33:44:55:66:77", std::nullopt},
        {"", std::nullopt},
    };
    // Only exactly six colon-separated hex pairs in either case pass, after blanks are trimmed;
    // five groups, dashes, a non-hex digit or a twenty-byte address all give no value.
    for (const auto& c : cases) {
        EXPECT_EQ(kova::platform::ParseMacAddress(c.text), c.expected) << c.text;
    }
}

TEST(MachineInfo, ReadsInputsBelowARoot) {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux identity inputs are files of Linux (and symbolic links)";
#else
    kova::test::ScratchDir dir;
    const auto root = dir.path();
    WriteFile(root / "etc/os-release", "ID=test\nPRETTY_NAME=\"Test OS 1.0\"\n");
    WriteFile(root / "etc/machine-id", "  0123456789abcdef0123456789abcdef \n");
    const auto net = root / "sys/class/net";
    // Two physical interfaces (one device link is a folder, one a symbolic link).
    WriteFile(net / "eth0/address", "02:00:00:00:00:ff\n");
    // The device entry is what makes eth0 count as a physical interface.
    std::filesystem::create_directories(net / "eth0/device");
    WriteFile(net / "wlan0/address", "ff:01:02:03:04:05\n");
    std::filesystem::create_directories(root / "devices/pci0");
    std::filesystem::create_directory_symlink(root / "devices/pci0", net / "wlan0/device");
    // Loopback and virtual interfaces have no device link and do not count.
    WriteFile(net / "lo/address", "00:00:00:00:00:00\n");
    WriteFile(net / "docker0/address", "02:42:ac:11:00:02\n");
    // A device whose address is no 6-byte MAC is passed over.
    WriteFile(net / "ib0/address", "80:00:02:08:fe:80:00:00:00:00:00:00:00:11:22:33:44:55:66:77\n");
    std::filesystem::create_directories(net / "ib0/device");

    const MachineIdentityInputs in = kova::platform::ReadMachineIdentityInputsFrom(root.string());
    EXPECT_EQ(in.osPrettyName, "Test OS 1.0");
    EXPECT_EQ(in.machineId, "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(in.macSum.has_value());
    // Expected sum is eth0 plus wlan0 added byte by byte modulo 256: 0x02+0xFF wraps to 0x01 and
    // 0xFF+0x05 to 0x04, while lo, docker0 and ib0 add nothing.
    EXPECT_EQ(*in.macSum, (std::array<uint8_t, 6>{0x01, 0x01, 0x02, 0x03, 0x04, 0x04}));
    EXPECT_TRUE(in.userId.has_value());

    // A root with none of the files: only the user remains.
    kova::test::ScratchDir empty;
    // A machine-id holding only a newline must count as missing, and lo gets a folder but no
    // address file.
    WriteFile(empty.path() / "etc/machine-id", "\n");
    std::filesystem::create_directories(empty.path() / "sys/class/net/lo");
    const MachineIdentityInputs none = kova::platform::ReadMachineIdentityInputsFrom(empty.str());
    EXPECT_FALSE(none.osPrettyName.has_value());
    EXPECT_FALSE(none.machineId.has_value());
    EXPECT_FALSE(none.macSum.has_value());
    // The user comes from the running process rather than the root, so both reads must agree.
    EXPECT_EQ(none.userId, in.userId);
    EXPECT_EQ(none.userName, in.userName);
#endif
}

TEST(MachineDigest, ThisMachineIsStableAndFollowsTheRecipe) {
    CUniqueInformation info;
    CMd5::Digest first{}, second{};
    ASSERT_TRUE(info.GetMachineDigest(first));
    ASSERT_TRUE(info.GetMachineDigest(second));
    // Two reads on the same machine must give the same digest.
    EXPECT_EQ(first, second);
#ifdef _WIN32
    EXPECT_EQ(first, ComputeWindowsMachineDigest(kova::platform::ReadWindowsIdentityFacts(), false));
#else
    EXPECT_EQ(first, ComputeMachineDigest(kova::platform::ReadMachineIdentityInputs()));
#endif
    // The digest must have been filled in, not left at its zero initial value.
    EXPECT_NE(first, CMd5::Digest{});
}
