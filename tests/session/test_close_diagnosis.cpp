// What a close that found nothing to lock reports: folders named like the
// KOVA folder without their marker, the folder moved into a sub-folder (how
// deep, never through a link or into a hidden folder), a desktop place with
// nothing on the desktop, and nothing at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Path.h"
#include "core/SettingData.h"
#include "session/CloseDiagnosis.h"
#include "support/ScratchDir.h"

namespace {

// The state folder of the test's own (no record of an earlier open). On
// Windows it is the user's local application data, which the test prefix
// of Wine keeps apart.
void UseOwnStateFolder([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
#endif
}

namespace fsys = std::filesystem;

struct DiagnosisCase {
    const char* name;
    int32_t place;
    std::vector<std::string> folders;  // made below the place; "*" at the end: marked as a KOVA folder
    KOVA::CloseFinding finding;
    std::vector<std::string> paths;  // relative to the place
};

class CloseDiagnosisTest : public ::testing::TestWithParam<DiagnosisCase> {
protected:
    void SetUp() override {
        // No record of an earlier open: the state folder is the test's own.
        UseOwnStateFolder(scratch_ / "state");
        fsys::create_directories(kova::test::FsPath(drive_));
        fsys::create_directories(kova::test::FsPath(desktop_));
        // A KOVA folder beyond a link to a folder: never reached through it.
        fsys::create_directories(kova::test::FsPath(scratch_ / "elsewhere/KOVAフォルダ"));
    }

    kova::test::ScratchDir scratch_;
    std::string drive_ = scratch_ / "usb";
    std::string desktop_ = scratch_ / "desktop";
};

TEST_P(CloseDiagnosisTest, TellsWhatLiesAtThePlace) {
    const DiagnosisCase& c = GetParam();
    const std::string root = c.place == KOVA::PFL_DESKTOP ? desktop_ : drive_;
    for (std::string folder : c.folders) {
        const bool marked = !folder.empty() && folder.back() == '*';
        if (marked) folder.pop_back();
        if (folder.rfind("link:", 0) == 0) {
#ifdef _WIN32
            GTEST_SKIP() << "symbolic links are made here only on a POSIX system";
#endif
            fsys::create_directory_symlink(kova::test::FsPath(scratch_ / "elsewhere"),
                                           kova::test::FsPath(root + "/" + folder.substr(5)));
            continue;
        }
        fsys::create_directories(kova::test::FsPath(root + "/" + folder));
        if (marked) {
            ASSERT_TRUE(Path::MarkKovaFolder(root + "/" + folder));
        }
    }
    const KOVA::CloseDiagnosis diagnosis = KOVA::DiagnoseClose(drive_, c.place, root);
    EXPECT_EQ(diagnosis.finding, c.finding);
    EXPECT_EQ(diagnosis.placeRoot, root);
    std::vector<std::string> expected;
    for (const std::string& path : c.paths) expected.push_back(root + "/" + path);
    EXPECT_EQ(diagnosis.paths, expected);
}

using F = KOVA::CloseFinding;
constexpr int32_t kUsb = KOVA::PFL_USBMEMORY;
constexpr int32_t kDesktop = KOVA::PFL_DESKTOP;

INSTANTIATE_TEST_SUITE_P(
    Places, CloseDiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"Empty", kUsb, {}, F::NoFolder, {}},
        DiagnosisCase{"EmptyDesktop", kDesktop, {}, F::OtherDesktop, {}},
        DiagnosisCase{"LostMarker", kUsb, {"KOVAフォルダ"}, F::UnmarkedFolder, {"KOVAフォルダ"}},
        DiagnosisCase{
            "SecondOneLostMarker", kDesktop, {"KOVAフォルダ(2)", "書類"}, F::UnmarkedFolder, {"KOVAフォルダ(2)"}},
        DiagnosisCase{"OnlyTheNameBegins", kUsb, {"KOVAフォルダの写真", "KOVA1234"}, F::NoFolder, {}},
        DiagnosisCase{"MarkedIsNoLookAlike", kUsb, {"KOVAフォルダ*"}, F::NoFolder, {}},
        DiagnosisCase{"OneLevelDown", kUsb, {"old/KOVAフォルダ"}, F::FolderDeeper, {"old/KOVAフォルダ"}},
        DiagnosisCase{"TwoLevelsDown", kDesktop, {"a/b/KOVAフォルダ(1)"}, F::FolderDeeper, {"a/b/KOVAフォルダ(1)"}},
        DiagnosisCase{"TooDeep", kUsb, {"a/b/c/KOVAフォルダ"}, F::NoFolder, {}},
        DiagnosisCase{"NotInHiddenFolders", kUsb, {".trash/KOVAフォルダ"}, F::NoFolder, {}},
        DiagnosisCase{"NotThroughALink", kDesktop, {"link:shortcut"}, F::OtherDesktop, {}},
        // The look-alike directly at the place comes first.
        DiagnosisCase{
            "LookAlikeBeforeDeeper", kUsb, {"KOVAフォルダ", "old/KOVAフォルダ"}, F::UnmarkedFolder, {"KOVAフォルダ"}}),
    [](const ::testing::TestParamInfo<DiagnosisCase>& testCase) { return std::string(testCase.param.name); });

TEST(CloseDiagnosisWalk, OpensNoMoreFoldersThanItsBudget) {
    // A KOVA folder in each of more sub-folders than the walk may open: it
    // finds those in the folders it opened, and stops.
    kova::test::ScratchDir scratch;
    UseOwnStateFolder(scratch / "state");
    const std::string root = scratch / "usb";
    constexpr size_t kBudget = 20;
    const size_t count = kBudget + 10;
    for (size_t i = 0; i < count; ++i)
        fsys::create_directories(kova::test::FsPath(root + "/d" + std::to_string(i) + "/KOVAフォルダ"));
    const KOVA::CloseDiagnosis diagnosis = KOVA::DiagnoseClose(root, KOVA::PFL_USBMEMORY, root, kBudget);
    EXPECT_EQ(diagnosis.finding, KOVA::CloseFinding::FolderDeeper);
    // The place itself counts as one opened folder.
    EXPECT_EQ(diagnosis.paths.size(), kBudget - 1);
}

}  // namespace
