// Input from a drive that another person prepared: what stands in place of
// the settings file, a marker file or an archive is refused at once; the
// documents of many keys keep their order; unreadable settings files are set
// aside; texts from the drive are printed escaped.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveReader.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/WideText.h"
#include "core/Core.h"
#include "core/DriveFixture.h"
#include "core/IniData.h"
#include "core/MultiCharCode.h"
#include "core/Path.h"
#include "core/ProfileIni.h"
#include "core/SettingFile.h"
#include "platform/FileSystem.h"

namespace {

namespace fsys = std::filesystem;
namespace pf = kova::platform;
using kova::test::ReadBytes;
using kova::test::WriteBytes;

// Runs `check` in a child process that an alarm ends after a few seconds, so
// that a call that waits on a FIFO fails the test instead of hanging it.
// The child's verdict is its exit status; it prints why on failure.
void ExpectPromptly(const std::string& what, const std::function<bool()>& check) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork: " << std::strerror(errno);
    if (child == 0) {
        alarm(5);
        const bool ok = check();
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << what << ": still waiting after 5 s (signal " << WTERMSIG(status) << ")";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << what << ": wrong result (see the child's output above)";
    }
}

bool Report(bool ok, const std::string& what, int code) {
    if (!ok) std::fprintf(stderr, "%s: code %d (%s)\n", what.c_str(), code, pf::ErrorText(code).c_str());
    return ok;
}

// What stands in place of a file the program reads from the drive.
enum class Impostor { Fifo, LinkToFile, LinkToFifo, CharDevice };

struct ImpostorCase {
    const char* name;
    Impostor kind;
};

class DriveImpostors : public kova::test::DriveTest, public ::testing::WithParamInterface<ImpostorCase> {
protected:
    // Puts the impostor at `path`; `good` is the content a genuine file would
    // have (a link points at such a file beside it). False when the kind
    // cannot be made here.
    // What the refusal says: a link is never followed, anything else is not a regular file.
    static int Refusal() {
        const Impostor kind = GetParam().kind;
        return kind == Impostor::LinkToFile || kind == Impostor::LinkToFifo ? ELOOP : pf::kErrorNotRegularFile;
    }
    bool Plant(const std::string& path, const std::string& good) {
        std::error_code ec;
        fsys::remove(path, ec);
        switch (GetParam().kind) {
        case Impostor::Fifo:
            return pf::MakeFifo(path) == 0;
        case Impostor::LinkToFile:
            WriteBytes(path + ".real", good);
            return pf::MakeSymlink(fsys::path(path).filename().string() + ".real", path) == 0;
        case Impostor::LinkToFifo:
            if (pf::MakeFifo(path + ".pipe") != 0) return false;
            return pf::MakeSymlink(fsys::path(path).filename().string() + ".pipe", path) == 0;
        case Impostor::CharDevice:
            // Like /dev/zero: endless content, no size.
            return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
        }
        return false;
    }

    // A data folder marked as the program marks it, with a valid settings file.
    std::string MakeDataFolder() {
        std::string data;
        EXPECT_TRUE(Path::CreateDataFolder(drive_, data));
        KOVA::CKOVASettingDataV2 settings;
        settings.m_strPasswordHash = KOVA::MakePasswordHash("pw");
        settings.m_pfl = KOVA::PFL_USBMEMORY;
        EXPECT_TRUE(KOVA::CKOVASettingFileV2(Path::SettingsFilePath(data)).Write(settings).ok());
        return data;
    }
};

TEST_P(DriveImpostors, InPlaceOfTheSettingsFileAreRefusedWithThePath) {
    const std::string data = MakeDataFolder();
    const std::string path = Path::SettingsFilePath(data);
    const std::string good = ReadBytes(path);
    if (!Plant(path, good)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
    ExpectPromptly("read KOVA.dat", [&] {
        KOVA::CKOVASettingDataV2 settings;
        const KOVA::SettingsFileResult r = KOVA::CKOVASettingFileV2(path).Read(settings);
        return Report(r.error == KOVA::SettingsFileError::File && r.code == Refusal() && r.path == path &&
                          r.message.find(path) != std::string::npos,
                      r.message, r.code);
    });
}

TEST_P(DriveImpostors, InPlaceOfTheSettingsFileAreSetAsideByTheCoreNotDeleted) {
    const std::string data = MakeDataFolder();
    const std::string path = Path::SettingsFilePath(data);
    if (!Plant(path, ReadBytes(path))) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
    pf::FileStatus before;
    ASSERT_EQ(pf::Stat(path, before), 0);
    ExpectPromptly("LoadSettings", [&] {
        auto core = KOVA::CreateCore(drive_);
        core->ResetSettings();
        if (core->LoadSettings()) return Report(false, "loaded", 0);
        const KOVA::SettingsFileResult& r = core->GetLastSettingsResult();
        pf::FileStatus kept;
        return Report(
            !r.keptAs.empty() && pf::Stat(r.keptAs, kept) == 0 && kept.inode == before.inode && !pf::Exists(path),
            "kept as " + r.keptAs, r.code);
    });
}

TEST_P(DriveImpostors, InPlaceOfAMarkerFileAreRefusedAndMarkNothing) {
    const std::string data = MakeDataFolder();
    const std::string ini = Path::DesktopIniPath(data);
    if (!Plant(ini, ReadBytes(ini))) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
    ExpectPromptly("load desktop.ini", [&] {
        KOVA::CProfileIni doc;
        const int rc = doc.Load(ini);
        return Report(rc == Refusal() && !doc.HasSection("KOVA"), "Load", rc);
    });
    ExpectPromptly("find the data folder", [&] {
        std::string found;
        return Report(!Path::FindDataFolder(drive_, found) && !Path::IsDataFolder(data), "FindDataFolder", 0);
    });
}

TEST_P(DriveImpostors, InPlaceOfAnArchiveOrItsPartAreRefusedWithThePath) {
    const std::string archive = InDrive("ABCDEFGH");
    // A part beyond the first: the first is a plain (if short) file.
    for (const std::string& path : {archive, archive + ".1"}) {
        if (path != archive) WriteBytes(archive, std::string(64, 'a'));
        if (!Plant(path, std::string(64, 'a'))) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
        ExpectPromptly("open " + path, [&] {
            try {
                TOLMLibV2::CArchiveReaderW reader;
                reader.Open(TOLMLibV2::FromUtf8(archive), L"pw", false);
            } catch (const TOLMLibV2::MFCEx::CFileExceptionW& e) {
                return Report(e.m_lOsError == Refusal() && e.m_strFileName == TOLMLibV2::FromUtf8(path), "open",
                              e.m_lOsError);
            } catch (...) {
                return Report(false, "another failure", 0);
            }
            return Report(false, "opened", 0);
        });
        std::error_code ec;
        fsys::remove(path, ec);
        fsys::remove(path + ".real", ec);
        fsys::remove(path + ".pipe", ec);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DriveImpostors,
                         ::testing::Values(ImpostorCase{"fifo", Impostor::Fifo},
                                           ImpostorCase{"link_to_a_good_file", Impostor::LinkToFile},
                                           ImpostorCase{"link_to_a_fifo", Impostor::LinkToFifo},
                                           ImpostorCase{"character_device", Impostor::CharDevice}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RegularOnlyOpen, KeepsBlockingReadsAndRefusesFolders) {
    kova::test::ScratchDir scratch;
    const std::string file = scratch / "f";
    WriteBytes(file, "content");
    pf::NativeHandle handle = pf::kInvalidHandle;
    ASSERT_EQ(pf::Open(file, pf::kOpenRead | pf::kOpenRegularOnly, 0, handle), 0);
    char buffer[16] = {};
    size_t got = 0;
    EXPECT_EQ(pf::Read(handle, buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(buffer, got), "content");
    pf::Close(handle);
    EXPECT_EQ(pf::Open(std::string(scratch.path()), pf::kOpenRead | pf::kOpenRegularOnly, 0, handle), EISDIR);
    EXPECT_EQ(pf::Open(scratch / "missing", pf::kOpenRead | pf::kOpenRegularOnly, 0, handle), ENOENT);
    EXPECT_EQ(pf::ErrorText(pf::kErrorNotRegularFile), "Not a regular file");
}

// --- documents of many keys --------------------------------------------------------

// A document of many short keys, as a planted settings file would hold them.
std::string ManyKeys(size_t sections, size_t keysPerSection) {
    std::string text;
    for (size_t s = 0; s < sections; ++s) {
        text += "[S" + std::to_string(s) + "]\r\n";
        for (size_t k = 0; k < keysPerSection; ++k)
            text += "k" + std::to_string(k) + "=" + std::to_string(s * k) + "\r\n";
        text += "\r\n";
    }
    return text;
}

TEST(IniDocument, ManyKeysKeepTheirOrderAndEveryLookUpFindsItsOwnValue) {
    for (const auto& [sections, keys] : std::vector<std::pair<size_t, size_t>>{{1, 40000}, {20000, 2}, {200, 200}}) {
        SCOPED_TRACE(std::to_string(sections) + " sections of " + std::to_string(keys));
        const std::string text = ManyKeys(sections, keys);
        KOVA::CIniData ini;
        ini.Parse(text);
        EXPECT_EQ(ini.Format(), text);
        std::mt19937 random(7);
        for (int i = 0; i < 1000; ++i) {
            const size_t s = random() % sections;
            const size_t k = random() % keys;
            const auto value = ini.FindValue("S" + std::to_string(s), "k" + std::to_string(k));
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(*value, std::to_string(s * k));
        }
        EXPECT_FALSE(ini.FindValue("S0", "k" + std::to_string(keys)).has_value());
        EXPECT_FALSE(ini.FindValue("S" + std::to_string(sections), "k0").has_value());
    }
}

TEST(IniDocument, RemovingKeysKeepsTheLookUpOfTheOthersRight) {
    KOVA::CIniData ini;
    for (int k = 0; k < 10; ++k) ini.SetValue("A", "k" + std::to_string(k), "v" + std::to_string(k));
    ini.SetValue("A", "k2", "");
    ini.SetValue("A", "k0", "");
    ini.SetValue("A", "k7", "seven");
    ini.SetValue("A", "k2", "again");
    for (int k : {1, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(ini.FindValue("A", "k" + std::to_string(k)), "v" + std::to_string(k));
    EXPECT_FALSE(ini.FindValue("A", "k0").has_value());
    EXPECT_EQ(ini.FindValue("A", "k7"), "seven");
    EXPECT_EQ(ini.Format(),
              "[A]\r\nk1=v1\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\nk6=v6\r\nk7=seven\r\nk8=v8\r\nk9=v9\r\nk2=again\r\n\r\n");
}

TEST(ProfileDocument, ManyKeysAndChangesKeepTheFileAndTheLookUps) {
    std::string text;
    for (int s = 0; s < 300; ++s) {
        text += "[Sec" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 30; ++k) text += "Key" + std::to_string(k) + " = " + std::to_string(s + k) + "\r\n";
    }
    text += "[sec5]\r\nKey0=later\r\nExtra=x\r\n";  // a repeated section, other letter case
    KOVA::CProfileIni doc;
    doc.Parse(text);
    EXPECT_EQ(doc.Format(), text);
    EXPECT_EQ(doc.GetString("SEC5", "key0"), "5");   // the first match wins
    EXPECT_EQ(doc.GetString("Sec5", "Extra"), "x");  // found in the repeated section
    EXPECT_EQ(doc.GetString("Sec299", "Key29"), "328");
    doc.SetString("Sec10", "New", "n");  // inserted lines move the later ones
    doc.SetString("Sec11", "Key3", "changed");
    EXPECT_TRUE(doc.DeleteSection("Sec12"));
    EXPECT_TRUE(doc.DeleteKey("Sec13", "Key0"));
    EXPECT_EQ(doc.GetString("Sec10", "New"), "n");
    EXPECT_EQ(doc.GetString("Sec11", "Key3"), "changed");
    EXPECT_FALSE(doc.GetString("Sec12", "Key1").has_value());
    EXPECT_FALSE(doc.GetString("Sec13", "Key0").has_value());
    EXPECT_EQ(doc.GetString("Sec13", "Key1"), "14");
    EXPECT_EQ(doc.GetString("Sec299", "Key29"), "328");
    EXPECT_EQ(doc.GetString("sec5", "Extra"), "x");
}

// --- setting an unreadable settings file aside ------------------------------------------

TEST(SettingsSetAside, TakesATimeStampedNameAndNeverReplacesAnEarlierOne) {
    kova::test::ScratchDir scratch;
    const std::string path = scratch / "KOVA.dat";
    constexpr int64_t kTime = 1797133200;  // 2026-12-13 03:40:00 UTC
    const std::string expected = path + ".invalid-20261213T034000Z";
    for (int round = 0; round < 3; ++round) {
        WriteBytes(path, "round " + std::to_string(round));
        std::string keptAs;
        ASSERT_EQ(KOVA::SetSettingsFileAside(path, kTime, keptAs), 0);
        EXPECT_EQ(keptAs, round == 0 ? expected : expected + "-" + std::to_string(round));
        EXPECT_EQ(ReadBytes(keptAs), "round " + std::to_string(round));
        EXPECT_FALSE(fsys::exists(path));
    }
    std::string keptAs;
    EXPECT_EQ(KOVA::SetSettingsFileAside(path, kTime, keptAs), ENOENT);
    EXPECT_TRUE(keptAs.empty());
}

// --- texts from the drive on a terminal ------------------------------------------------

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, ControlsCannotReachTheTerminal) {
    EXPECT_EQ(MultiCharCode::EscapeControls(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaping,
    ::testing::Values(EscapeCase{"plain_japanese_stays", "ヒント: 犬の名前", "ヒント: 犬の名前"},
                      EscapeCase{"escape_sequences", "a\x1b[2J\x1b]52;c;ZXZpbA==\x07z",
                                 "a\\x1B[2J\\x1B]52;c;ZXZpbA==\\x07z"},
                      EscapeCase{"line_breaks_tab_del", "1\r\n2\t3\x7f", "1\\x0D\\x0A2\\x093\\x7F"},
                      EscapeCase{"zero_byte", std::string("a\0b", 3), "a\\x00b"},
                      EscapeCase{"c1_csi",
                                 "x\xC2\x9B"
                                 "31m",
                                 "x\\u{009B}31m"},
                      EscapeCase{"line_and_paragraph_separators",
                                 "a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9",
                                 "a\\u{2028}b\\u{2029}"},
                      EscapeCase{"bidi_overrides_and_isolates", "\xE2\x80\xAEtxt.exe\xE2\x81\xA6\xE2\x81\xA9",
                                 "\\u{202E}txt.exe\\u{2066}\\u{2069}"},
                      EscapeCase{"bytes_that_are_not_utf8", "\x82\xA0\xFF", "\\x82\\xA0\\xFF"},
                      EscapeCase{"overlong_and_surrogate_forms", "\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},
                      EscapeCase{"backslash_doubles", "C:\\x1B", "C:\\\\x1B"},
                      EscapeCase{"four_byte_characters_stay", "\xF0\x9F\x90\x95", "\xF0\x9F\x90\x95"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
