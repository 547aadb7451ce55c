// KOVA IDs: the Linux one, and the Windows and macOS recipes over fixed inputs.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/Hash.h"
#include "archive/MachineKey.h"
#include "core/UniqueInformation.h"

namespace {

using namespace KOVA;

// MD5 of a concatenation put together by hand in the test.
class Bytes {
public:
    // Appends v as four bytes, least significant first, so 0x1234ABCD becomes CD AB 34 12. The
    // Windows tests use it to lay out the numbers the Windows recipe hashes.
    Bytes& Le32(uint32_t v) {
        // Each shift brings the next byte down, and the cast to char keeps only that low byte.
        for (int i = 0; i < 4; ++i) data_.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    // Appends the text's bytes with no separator or terminator, so "ab" then "c" hashes the same
    // as "a" then "bc".
    Bytes& Text(const std::string& t) {
        data_ += t;
        return *this;
    }
    // Hashes everything appended so far and renders the 16-byte digest as upper-case hex. With
    // nothing appended it is the digest of empty input, which the macOS test expects for a Mac
    // where nothing was read.
    std::string Md5Hex() const {
        auto d = TOLMLibV2::Md5::Compute(data_);
        return TOLMLibV2::ToHexUpper(d.data(), d.size());
    }

private:
    std::string data_;
};

// Accepts exactly 32 characters drawn from digits and capital A to F, so a lower-case digest
// fails.
bool IsUpperHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// --- Linux ----------------------------------------------------------------------

TEST(LinuxKovaId, IsTheMachineDigestInUpperCaseHex) {
    // The fields are hashed in this order: OS pretty name, machine-id, user name with its id, then
    // the MAC bytes.
    kova::platform::MachineIdentityInputs inputs;
    inputs.osPrettyName = "Debian GNU/Linux 12 (bookworm)";
    inputs.machineId = "0123456789abcdef0123456789abcdef";
    inputs.userName = "alice";
    inputs.userId = 1000;
    inputs.macSum = std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const std::string id = CKOVAUniqueInformation::KovaIDFromInputs(inputs);
    EXPECT_TRUE(IsUpperHex32(id)) << id;
    // The user id is appended in parentheses after the name. The MAC is written as space-separated
    // upper-case hex pairs. No separator is placed between the parts.
    EXPECT_EQ(id, Bytes()
                      .Text("Debian GNU/Linux 12 (bookworm)")
                      .Text("0123456789abcdef0123456789abcdef")
                      .Text("alice(1000)")
                      .Text("00 1A 2B 3C 4D 5E")
                      .Md5Hex());
    // The archive library's machine digest over the same inputs must match, so both sides build
    // the same byte sequence.
    const auto digest = TOLMLibV2::ComputeMachineDigest(inputs);
    EXPECT_EQ(id, TOLMLibV2::ToHexUpper(digest.data(), digest.size()));
}

TEST(LinuxKovaId, ThisPcHasAStableId) {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux identity inputs (os-release, machine-id, /sys/class/net) exist only there";
#else
    // This reads the running machine's identity inputs, so the expected ID cannot be written into
    // the test.
    CKOVAUniqueInformation info;
    std::string first;
    std::string second;
    ASSERT_TRUE(info.GetKovaID(first));
    ASSERT_TRUE(info.GetKovaID(second));
    EXPECT_TRUE(IsUpperHex32(first)) << first;
    // Two calls must agree, so nothing that changes between calls may enter the ID.
    EXPECT_EQ(first, second);
    // GetKovaID must equal KovaIDFromInputs over freshly read inputs.
    EXPECT_EQ(first, CKOVAUniqueInformation::KovaIDFromInputs(kova::platform::ReadMachineIdentityInputs()));
    TOLMLibV2::CMd5::Digest digest{};
    // GetMachineDigest reports success through its return value and fills the digest in place.
    ASSERT_TRUE(TOLMLibV2::CUniqueInformation().GetMachineDigest(digest));
    EXPECT_EQ(first, TOLMLibV2::ToHexUpper(digest.data(), digest.size()));
    EXPECT_FALSE(CKOVAUniqueInformation::GetOsDisplayName().empty());
#endif
}

// The facts this PC gives: the same ID on every call, made by the Windows
// recipe; the archive library's digest is the recipe with the true version.
TEST(WindowsKovaId, ThisPcHasAStableIdFromItsFacts) {
#ifndef _WIN32
    GTEST_SKIP() << "the Windows facts are read on Windows only";
#else
    // The facts come from the running system. A platform id of 2 is VER_PLATFORM_WIN32_NT.
    const auto facts = kova::platform::ReadWindowsIdentityFacts();
    EXPECT_EQ(facts.platformId, 2u);
    EXPECT_GE(facts.majorVersion, 6u);
    ASSERT_TRUE(facts.userName.has_value());
    EXPECT_FALSE(facts.userName->empty());
    ASSERT_TRUE(facts.sidText.has_value());
    // rfind with position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(facts.sidText->rfind("S-1-", 0), 0u) << *facts.sidText;
    EXPECT_FALSE(facts.computerName.empty());

    CKOVAUniqueInformation info;
    std::string first;
    std::string second;
    ASSERT_TRUE(info.GetKovaID(first));
    ASSERT_TRUE(info.GetKovaID(second));
    EXPECT_TRUE(IsUpperHex32(first)) << first;
    EXPECT_EQ(first, second);
    // With true the digest takes the KOVA form. TheFactsRecordFollowsTheSameRecipe shows this form
    // hashes version 6.3 as 6.2.
    const auto kovaId = TOLMLibV2::ComputeWindowsMachineDigest(facts, true);
    EXPECT_EQ(first, TOLMLibV2::ToHexUpper(kovaId.data(), kovaId.size()));
    TOLMLibV2::CMd5::Digest digest{};
    ASSERT_TRUE(TOLMLibV2::CUniqueInformation().GetMachineDigest(digest));
    // With false the digest takes the archive library's form, which hashes the version as read.
    EXPECT_EQ(digest, TOLMLibV2::ComputeWindowsMachineDigest(facts, false));
    const std::string os = CKOVAUniqueInformation::GetOsDisplayName();
    // The OS display name must be built from the same facts, without the "Microsoft " prefix.
    EXPECT_EQ(os,
              COSVersion(facts.platformId, facts.majorVersion, facts.minorVersion, facts.productType, facts.servicePack)
                  .GetDisplayName(false));
    EXPECT_EQ(os.rfind("Windows", 0), 0u) << os;
#endif
}

// --- Windows display names ---------------------------------------------------------

struct NameCase {
    // 1 selects the 9x names and 2 the NT names. The table expects "Unknown OS" for other values
    // such as 0 and 3.
    uint32_t platform;
    uint32_t major;
    uint32_t minor;
    // Any value other than VER_NT_WORKSTATION picks the server names. In the table, 2 on 6.1 gives
    // "Windows Server 2008 R2".
    uint8_t productType;
    // Compared as a whole text: " B " and " C " mark 95 OSR2 and " A " marks 98 Second Edition.
    // "B" and " A" do not match.
    const char* servicePack;
    const char* name;
};

class WindowsDisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsDisplayName, FollowsTheVersionTable) {
    const auto& c = GetParam();
    const COSVersion v(c.platform, c.major, c.minor, c.productType, c.servicePack);
    EXPECT_EQ(v.GetDisplayName(false), c.name);
    // The prefixed form adds "Microsoft " to every name except "Unknown OS".
    const std::string expectedPrefixed =
        std::string(c.name) == "Unknown OS" ? std::string("Unknown OS") : "Microsoft " + std::string(c.name);
    EXPECT_EQ(v.GetDisplayName(true), expectedPrefixed);
}

constexpr uint8_t kWs = VER_NT_WORKSTATION;
// Any value other than workstation counts as a server.
constexpr uint8_t kSrv = 3;

// On platform 1, major 4 maps minor 0 to 9 to 95, 10 to 89 to 98, and 90 or more to Millennium,
// and any other major gives plain "Windows". On NT, 4.x is NT 4.0 whatever the product type.
// Versions not in the table fall back to "Windows NT", as 5.3, 6.4, 10.1, server 10.0 and 3.51 do.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsDisplayName,
    ::testing::Values(
        NameCase{1, 4, 90, kWs, "", "Windows Millennium Edition"},
        NameCase{1, 4, 200, kWs, "", "Windows Millennium Edition"}, NameCase{1, 4, 0, kWs, "", "Windows 95"},
        NameCase{1, 4, 0, kWs, " B ", "Windows 95 OEM Service Release 2"},
        NameCase{1, 4, 9, kWs, " C ", "Windows 95 OEM Service Release 2"},
        NameCase{1, 4, 0, kWs, "B", "Windows 95"},  // the text is compared as a whole
        NameCase{1, 4, 10, kWs, "", "Windows 98"}, NameCase{1, 4, 10, kWs, " A ", "Windows 98 Second Edition"},
        NameCase{1, 4, 89, kWs, " A", "Windows 98"}, NameCase{1, 3, 0, kWs, "", "Windows"},
        NameCase{1, 5, 95, kWs, "", "Windows"}, NameCase{2, 4, 0, kSrv, "", "Windows NT 4.0"},
        NameCase{2, 4, 7, kWs, "", "Windows NT 4.0"}, NameCase{2, 5, 0, kWs, "", "Windows 2000"},
        NameCase{2, 5, 1, kWs, "", "Windows XP"}, NameCase{2, 5, 2, kSrv, "", "Windows Server 2003 family"},
        NameCase{2, 5, 3, kWs, "", "Windows NT"}, NameCase{2, 6, 0, kWs, "", "Windows Vista"},
        NameCase{2, 6, 0, kSrv, "", "Windows Server 2008"}, NameCase{2, 6, 1, kWs, "", "Windows 7"},
        NameCase{2, 6, 1, 2, "", "Windows Server 2008 R2"}, NameCase{2, 6, 2, kWs, "", "Windows 8"},
        NameCase{2, 6, 2, kSrv, "", "Windows Server 2012"}, NameCase{2, 6, 3, kWs, "", "Windows 8.1"},
        NameCase{2, 6, 3, kSrv, "", "Windows Server 2012 R2"}, NameCase{2, 6, 4, kWs, "", "Windows NT"},
        NameCase{2, 10, 0, kWs, "", "Windows 10"}, NameCase{2, 10, 0, kSrv, "", "Windows NT"},
        NameCase{2, 10, 1, kWs, "", "Windows NT"}, NameCase{2, 3, 51, kWs, "", "Windows NT"},
        NameCase{0, 3, 1, kWs, "", "Unknown OS"}, NameCase{3, 10, 0, kWs, "", "Unknown OS"}));

// --- Windows identity --------------------------------------------------------------

struct SidCase {
    // sid holds six authority bytes, most significant first, and a list of sub-authorities.
    WindowsSid sid;
    const char* text;
};

class SidText : public ::testing::TestWithParam<SidCase> {};

// The format is "S-1-", the authority, then each sub-authority in decimal after a dash. An empty
// list gives "S-1-0". The authority is written in decimal from its low four bytes when the first
// two bytes are zero. Otherwise it is written as "0x" and 12 lower-case hex digits, as in 00 AB DE
// AD BE EF.
TEST_P(SidText, IsBuiltByTheStandardRules) { EXPECT_EQ(FormatSidText(GetParam().sid), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SidText,
    ::testing::Values(SidCase{{{0, 0, 0, 0, 0, 5}, {21, 1004336348, 1177238915, 682003330, 1001}},
                              "S-1-5-21-1004336348-1177238915-682003330-1001"},
                      SidCase{{{0, 0, 0, 0, 0, 5}, {18}}, "S-1-5-18"}, SidCase{{{0, 0, 0, 0, 0, 1}, {0}}, "S-1-1-0"},
                      SidCase{{{0, 0, 0, 0, 0, 0}, {}}, "S-1-0"},
                      SidCase{{{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {4294967295u}}, "S-1-4294967295-4294967295"},
                      // top two bytes set: hexadecimal, 4 + 8 digits, lower case
                      SidCase{{{0x01, 0x02, 0x00, 0x00, 0x00, 0x05}, {7}}, "S-1-0x010200000005-7"},
                      SidCase{{{0x00, 0xAB, 0xDE, 0xAD, 0xBE, 0xEF}, {}}, "S-1-0x00abdeadbeef"}));

// A baseline Windows 10 machine. Its SID record and systemSidText describe the same account, so a
// test can only tell which one was used after changing one of them.
WindowsIdentityInputs Windows10Pc() {
    WindowsIdentityInputs in;
    // This version is hashed as the 32-bit numbers 2, 10, 0.
    in.version = COSVersion(VER_PLATFORM_WIN32_NT, 10, 0);
    in.productId = "00330-80000-00000-AA123";
    in.systemVolumeSerial = 0x1234ABCD;
    in.userName = "taro";
    in.userSid = WindowsSid{{0, 0, 0, 0, 0, 5}, {21, 1, 2, 3, 1001}};
    in.systemSidText = "S-1-5-21-1-2-3-1001";
    in.computerName = "DESKTOP-1";
    // Fetched with a single adapter, so the adapter text is that address itself: "00 1A 2B 3C 4D
    // 5E".
    in.adapterState = AdapterListState::Fetched;
    in.adapterAddresses = {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    return in;
}

struct IdentityCase {
    const char* name;
    // Edits the baseline before the identity is computed.
    std::function<void(WindowsIdentityInputs&)> change;
    const char* identity;
};

class WindowsUser : public ::testing::TestWithParam<IdentityCase> {};

// The fallbacks, as the cases show: no user name gives empty text even when a SID exists. A
// non-empty conversion result is used as given. An empty conversion result goes straight to
// "computer|user" and does not use the record. With no conversion result, the text is formatted
// from the SID record. With no SID record either, it is "computer|user".
TEST_P(WindowsUser, IdentityTextFollowsTheFallbacks) {
    auto in = Windows10Pc();
    GetParam().change(in);
    EXPECT_EQ(WindowsUserIdentity(in), GetParam().identity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsUser,
    ::testing::Values(
        IdentityCase{"system_sid_text", [](auto&) {}, "S-1-5-21-1-2-3-1001"},
        IdentityCase{"conversion_function_missing", [](auto& in) { in.systemSidText.reset(); }, "S-1-5-21-1-2-3-1001"},
        IdentityCase{"hand_built_uses_the_record",
                     [](auto& in) {
                         // The conversion text is removed and the record changed, so
                         // "S-1-5-32-544" can only come from the record.
                         in.systemSidText.reset();
                         in.userSid->subAuthorities = {32, 544};
                         in.userSid->identifierAuthority = {0, 0, 0, 0, 0, 5};
                     },
                     "S-1-5-32-544"},
        IdentityCase{"account_not_found", [](auto& in) { in.userSid.reset(); }, "DESKTOP-1|taro"},
        IdentityCase{"conversion_gave_nothing", [](auto& in) { in.systemSidText = ""; }, "DESKTOP-1|taro"},
        IdentityCase{"no_user_name", [](auto& in) { in.userName.reset(); }, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct AdapterCase {
    const char* name;
    AdapterListState state;
    std::vector<std::array<uint8_t, 6>> addresses;
    const char* text;
};

class WindowsAdapters : public ::testing::TestWithParam<AdapterCase> {};

// NotSized gives empty text. FetchFailed gives six zero bytes whatever addresses are listed.
// Fetched adds the addresses byte by byte modulo 256.
TEST_P(WindowsAdapters, SumBytewiseModulo256) {
    WindowsIdentityInputs in;
    in.adapterState = GetParam().state;
    in.adapterAddresses = GetParam().addresses;
    EXPECT_EQ(WindowsAdapterText(in), GetParam().text);
}

// carry_is_dropped: column 0 is FF+02+00=0x101, which gives 01. Column 1 is 80+80=0x100, giving
// 00. Column 5 is 00+01+0F=0x10, giving 10. No carry moves to a neighbouring column.
// two_cancelling sums to 0x100 in each non-zero column.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsAdapters,
    ::testing::Values(
        AdapterCase{"no_adapter", AdapterListState::NotSized, {}, ""},
        AdapterCase{"list_not_fetched", AdapterListState::FetchFailed, {{1, 2, 3, 4, 5, 6}}, "00 00 00 00 00 00"},
        AdapterCase{"one", AdapterListState::Fetched, {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}, "00 1A 2B 3C 4D 5E"},
        AdapterCase{"two_cancelling",
                    AdapterListState::Fetched,
                    {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x00, 0xEF, 0xDE, 0xCD, 0xBC, 0xAB}},
                    "00 00 00 00 00 00"},
        AdapterCase{"carry_is_dropped",
                    AdapterListState::Fetched,
                    {{0xFF, 0x80, 0x01, 0, 0, 0}, {0x02, 0x80, 0xFF, 0, 0, 1}, {0, 0, 0, 0, 0, 0x0F}},
                    "01 00 00 00 00 10"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Hash order: platform, major and minor as little-endian 32-bit numbers, product id, volume serial
// as a 32-bit number, user identity text, adapter text.
TEST(WindowsDigest, HashesTheInputsInOrder) {
    const auto in = Windows10Pc();
    const std::string expected = Bytes()
                                     .Le32(2)
                                     .Le32(10)
                                     .Le32(0)
                                     .Text("00330-80000-00000-AA123")
                                     .Le32(0x1234ABCD)
                                     .Text("S-1-5-21-1-2-3-1001")
                                     .Text("00 1A 2B 3C 4D 5E")
                                     .Md5Hex();
    EXPECT_EQ(WindowsKovaID(in), expected);
    // For 10.0 the archive library's variant matches the KOVA ID byte for byte.
    const auto digest = ComputeWindowsDigest(in, WindowsDigestVariant::ArchiveLibrary);
    EXPECT_EQ(TOLMLibV2::ToHexUpper(digest.data(), digest.size()), expected);
}

// The recipe over the facts record the platform reads, as the archive
// library runs it.
TEST(WindowsDigest, TheFactsRecordFollowsTheSameRecipe) {
    // The platform's facts record, fed to the archive library's functions, must give the same
    // recipe as WindowsIdentityInputs.
    kova::platform::WindowsIdentityFacts facts;
    facts.platformId = 2;
    facts.majorVersion = 6;
    facts.minorVersion = 3;
    facts.productId = "00330-80000-00000-AA123";
    facts.systemVolumeSerial = 0x1234ABCD;
    facts.userName = "taro";
    facts.sidText = "S-1-5-21-1-2-3-1001";
    facts.computerName = "DESKTOP-1";
    facts.adapterState = kova::platform::WindowsIdentityFacts::Adapters::Fetched;
    facts.adapterAddresses = {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    const auto digestOf = [](const Bytes& bytes) { return bytes.Md5Hex(); };
    // For 6.3 the KOVA form hashes minor version 2 and the library form hashes 3. The two
    // expectations below differ only there.
    const auto kovaId = TOLMLibV2::ComputeWindowsMachineDigest(facts, true);
    const auto library = TOLMLibV2::ComputeWindowsMachineDigest(facts, false);
    EXPECT_EQ(TOLMLibV2::ToHexUpper(kovaId.data(), kovaId.size()), digestOf(Bytes()
                                                                                .Le32(2)
                                                                                .Le32(6)
                                                                                .Le32(2)
                                                                                .Text("00330-80000-00000-AA123")
                                                                                .Le32(0x1234ABCD)
                                                                                .Text("S-1-5-21-1-2-3-1001")
                                                                                .Text("00 1A 2B 3C 4D 5E")));
    EXPECT_EQ(TOLMLibV2::ToHexUpper(library.data(), library.size()), digestOf(Bytes()
                                                                                  .Le32(2)
                                                                                  .Le32(6)
                                                                                  .Le32(3)
                                                                                  .Text("00330-80000-00000-AA123")
                                                                                  .Le32(0x1234ABCD)
                                                                                  .Text("S-1-5-21-1-2-3-1001")
                                                                                  .Text("00 1A 2B 3C 4D 5E")));
    // No SID: computer and user name; no user name: nothing.
    facts.sidText.reset();
    // With no SID text the facts fall back to "computer|user".
    EXPECT_EQ(TOLMLibV2::WindowsUserIdentityText(facts), "DESKTOP-1|taro");
    facts.userName.reset();
    EXPECT_EQ(TOLMLibV2::WindowsUserIdentityText(facts), "");
    // NotSized means no adapter, so the adapter sum contributes empty text.
    facts.adapterState = kova::platform::WindowsIdentityFacts::Adapters::NotSized;
    EXPECT_EQ(TOLMLibV2::WindowsAdapterSumText(facts), "");
}

TEST(WindowsDigest, UnreadInputsGiveZerosOrNothing) {
    WindowsIdentityInputs in;  // nothing could be read
    // Only the four numbers are hashed, each as zero, and the empty texts add no bytes. Under the
    // default adapter state no adapter text is added either.
    EXPECT_EQ(WindowsKovaID(in), Bytes().Le32(0).Le32(0).Le32(0).Le32(0).Md5Hex());
    in.adapterState = AdapterListState::FetchFailed;
    // FetchFailed adds six zero bytes, which changes the digest.
    EXPECT_EQ(WindowsKovaID(in), Bytes().Le32(0).Le32(0).Le32(0).Le32(0).Text("00 00 00 00 00 00").Md5Hex());
}

TEST(WindowsDigest, AnAccountWithoutSidIsIdentifiedByComputerAndUserName) {
    auto in = Windows10Pc();
    in.userSid.reset();
    const std::string id = WindowsKovaID(in);
    // "DESKTOP-1|taro" takes the place of the SID text at the same position in the hash.
    EXPECT_EQ(id, Bytes()
                      .Le32(2)
                      .Le32(10)
                      .Le32(0)
                      .Text("00330-80000-00000-AA123")
                      .Le32(0x1234ABCD)
                      .Text("DESKTOP-1|taro")
                      .Text("00 1A 2B 3C 4D 5E")
                      .Md5Hex());
    EXPECT_EQ(WindowsKovaID(in), id);  // the same on every start
    // The computer name is part of the identity text, so renaming the machine changes the ID.
    in.computerName = "DESKTOP-2";
    EXPECT_NE(WindowsKovaID(in), id);
}

TEST(WindowsDigest, Windows81HasTheKovaIdOfWindows8ButNotTheLibraryDigest) {
    auto in81 = Windows10Pc();
    in81.version = COSVersion(VER_PLATFORM_WIN32_NT, 6, 3);
    auto in8 = in81;
    in8.version = COSVersion(VER_PLATFORM_WIN32_NT, 6, 2);

    // The KOVA ID hashes 6.3 as 6.2, so Windows 8.1 and 8 share an ID.
    EXPECT_EQ(WindowsKovaID(in81), WindowsKovaID(in8));
    const auto library81 = ComputeWindowsDigest(in81, WindowsDigestVariant::ArchiveLibrary);
    const auto library8 = ComputeWindowsDigest(in8, WindowsDigestVariant::ArchiveLibrary);
    // The library variant hashes the real minor version 3, so its digest for 8.1 differs from the
    // KOVA ID.
    EXPECT_NE(TOLMLibV2::ToHexUpper(library81.data(), library81.size()), WindowsKovaID(in81));
    EXPECT_EQ(TOLMLibV2::ToHexUpper(library8.data(), library8.size()), WindowsKovaID(in8));
    // Only 6.3 is replaced.
    auto in103 = in81;
    in103.version = COSVersion(VER_PLATFORM_WIN32_NT, 10, 3);
    const auto library103 = ComputeWindowsDigest(in103, WindowsDigestVariant::ArchiveLibrary);
    // 10.3 hashes as itself in both variants.
    EXPECT_EQ(TOLMLibV2::ToHexUpper(library103.data(), library103.size()), WindowsKovaID(in103));
}

TEST(WindowsDigest, EveryInputChangesTheId) {
    const std::string base = WindowsKovaID(Windows10Pc());
    // Each change touches one hashed input of the baseline.
    std::vector<std::function<void(WindowsIdentityInputs&)>> changes = {
        [](auto& in) { in.version.dwPlatformId = 1; },
        [](auto& in) { in.version.dwMajorVersion = 6; },
        [](auto& in) { in.version.dwMinorVersion = 1; },
        [](auto& in) { in.productId = "00330-80000-00000-AA124"; },
        [](auto& in) { in.systemVolumeSerial = 0x1234ABCE; },
        [](auto& in) { in.systemSidText = "S-1-5-21-1-2-3-1002"; },
        [](auto& in) {
            // A second adapter changes the summed adapter text.
            in.adapterAddresses.push_back({0, 0, 0, 0, 0, 1});
        },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh baseline for each change, so earlier edits do not carry over.
        auto in = Windows10Pc();
        changes[i](in);
        EXPECT_NE(WindowsKovaID(in), base) << "change " << i;
    }
}

// --- macOS ----------------------------------------------------------------------------

TEST(MacDigest, HashesTheShiftJisFormOfEachInputRead) {
    // The macOS recipe hashes text only: product name, serial number, console user, and MAC.
    MacIdentityInputs in;
    in.productName = "macOS";
    in.serialNumber = "C02XK0AAJGH5";
    in.consoleUser = "山田";
    in.consoleUserId = 501;
    in.macAddress = std::array<uint8_t, 6>{0xA4, 0x83, 0xE7, 0x01, 0x02, 0x03};
    const std::string id = MacKovaID(in);
    EXPECT_TRUE(IsUpperHex32(id));
    // The user name is converted to its Shift-JIS bytes before "(501)" is appended.
    EXPECT_EQ(id, Bytes()
                      .Text("macOS")
                      .Text("C02XK0AAJGH5")
                      .Text("\x8E\x52\x93\x63(501)")  // 山田 in Shift-JIS
                      .Text("A4 83 E7 01 02 03")
                      .Md5Hex());
}

TEST(MacDigest, InputsThatWereNotReadAreSkipped) {
    MacIdentityInputs in;
    in.productName = "macOS";
    in.consoleUser = "bob";
    in.consoleUserId = 502;
    // Inputs that were not read, here the serial and the MAC, add no bytes, and nothing marks
    // their absence.
    EXPECT_EQ(MacKovaID(in), Bytes().Text("macOS").Text("bob(502)").Md5Hex());
    MacIdentityInputs none;
    EXPECT_EQ(MacKovaID(none), Bytes().Md5Hex());
    // A name with no Shift-JIS form counts as unread.
    in.consoleUser =
        "b\xC3\xB6"
        "b";
    // A name with no Shift-JIS form drops the whole "name(id)" part, id included.
    EXPECT_EQ(MacKovaID(in), Bytes().Text("macOS").Md5Hex());
}

TEST(MacDigest, AMacNeverSharesAWindowsPcsId) {
    MacIdentityInputs mac;
    mac.productName = "macOS";
    // The Windows digest starts with the version numbers while this Mac hashes only "macOS", so
    // the two IDs differ here.
    EXPECT_NE(MacKovaID(mac), WindowsKovaID(Windows10Pc()));
}

}  // namespace
