// A tree that changes under the copy and the deletion: at every mutating
// operation in turn, a sub-folder is swapped for a symbolic link to a decoy
// tree outside. Nothing in the decoy may change, nothing of it may be copied,
// and whatever of the list remains must be reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/DriveFixture.h"
#include "core/SettingData.h"
#include "platform/FaultInjection.h"
#include "support/ArchiveJobKit.h"
#include "workflows/RecordingHost.h"
#include "workflows/TestFlow.h"
#include "support/PosixFiles.h"

namespace {

using namespace KOVA;
using kova::test::CTestFlow;
using kova::test::MakeFolder;
using kova::test::ReadBytes;
using kova::test::RecordingHost;
using kova::test::WriteBytes;
namespace fs = kova::platform;
namespace fault = kova::platform::fault;
namespace stdfs = std::filesystem;

CKOVASettingDataV2 Settings(int32_t fillDelete) {
    CKOVASettingDataV2 s;
    s.m_strPasswordHash = MakePasswordHash("secret");
    s.m_pfl = PFL_USBMEMORY;
    s.m_bUseFillDelete = fillDelete;
    return s;
}

// The same names inside the tree and in the decoy, so that anything acting
// on path strings would reach the decoy's files.
void MakeTree(const std::string& root, const std::string& marker) {
    MakeFolder(root + "/docs/deep");
    WriteBytes(root + "/top.txt", marker + " top");
    WriteBytes(root + "/docs/a.txt", marker + std::string(3000, 'a'));
    WriteBytes(root + "/docs/c.txt", marker + " c");
    WriteBytes(root + "/docs/deep/b.bin", marker + std::string(200000, 'b'));
    WriteBytes(root + "/docs/deep/e.txt", marker + " e");
    WriteBytes(root + "/z.txt", marker + " z");
}

// Whether any regular file below `root` (links not followed) holds `text`.
bool AnyFileHolds(const std::string& root, const std::string& text) {
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (ReadBytes(it->path().string()).find(text) != std::string::npos) return true;
    }
    return false;
}

enum class Operation { PlainDeletion, WipingDeletion, UnlockCopySource, RelocationCopySource, CopyTarget };

const char* Name(Operation op) {
    switch (op) {
    case Operation::PlainDeletion:
        return "plain deletion";
    case Operation::WipingDeletion:
        return "wiping deletion";
    case Operation::UnlockCopySource:
        return "unlock copy, source swapped";
    case Operation::RelocationCopySource:
        return "relocation copy, source swapped";
    case Operation::CopyTarget:
        return "copy, target swapped";
    }
    return "";
}

class SwapSafety : public ::testing::TestWithParam<Operation> {
protected:
    void TearDown() override { fault::Disarm(); }
    kova::test::ScratchDir scratch_;
};

TEST_P(SwapSafety, AFolderSwappedForALinkAtAnyOperationLeavesTheDecoyAlone) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const Operation op = GetParam();
    const bool deletion = op == Operation::PlainDeletion || op == Operation::WipingDeletion;
    const std::string decoy = scratch_ / "decoy";
    MakeTree(decoy, "DECOY");
    ASSERT_EQ(fs::SetPathMode(decoy + "/docs/a.txt", 0444), 0);
    const auto decoyBefore = kova::test::Snapshot(decoy);

    bool fired = true;
    int swaps = 0;
    for (uint64_t n = 1; fired && n < 400; ++n) {
        SCOPED_TRACE(std::string(Name(op)) + ", swap at operation " + std::to_string(n));
        const std::string run = scratch_ / ("run" + std::to_string(n));
        const std::string root = run + "/KOVA";
        const std::string target = run + "/copy";
        MakeTree(root, "REAL");
        MakeFolder(target);
        // The folder to swap: in the tree, or in the copy's target.
        const std::string swapped = op == Operation::CopyTarget ? target + "/docs" : root + "/docs";

        const CKOVASettingDataV2 settings = Settings(op == Operation::WipingDeletion ? 1 : 0);
        RecordingHost host;
        CTestFlow flow(settings, host, deletion ? WorkflowKind::Lock : WorkflowKind::Unlock);
        CFindList found;
        bool swappedNow = false;
        flow.body = [&](CTestFlow& f) {
            f.Search(root, true, false, true, true, 3, 4, found);
            for (auto& item : found) item.m_nFlag = 0;  // no archives: the unlock copies everything
            fault::ArmHookAt(n, [&] {
                std::error_code ec;
                if (!stdfs::exists(kova::test::FsPath(swapped), ec)) return;  // not made yet: nothing to swap
                stdfs::rename(kova::test::FsPath(swapped), kova::test::FsPath(run + "/stash"), ec);
                ASSERT_FALSE(ec) << ec.message();
                stdfs::create_directory_symlink(decoy + "/docs", swapped, ec);
                ASSERT_FALSE(ec) << ec.message();
                swappedNow = true;
            });
            if (deletion) {
                f.DeletionStep(found, false, false, true, 7, 8);
            } else {
                const auto mode =
                    op == Operation::UnlockCopySource ? CTestFlow::CopyMode::Unlock : CTestFlow::CopyMode::Relocation;
                f.CopyStep(root, target, found, mode);
            }
            fired = fault::HookFired();
            fault::Disarm();
            f.Succeed();
        };
        flow.RunModal();
        fault::Disarm();
        swaps += swappedNow ? 1 : 0;

        EXPECT_EQ(kova::test::Snapshot(decoy), decoyBefore);
        EXPECT_FALSE(AnyFileHolds(target, "DECOY"));
        EXPECT_FALSE(AnyFileHolds(run + "/stash", "DECOY"));
        if (deletion) {
            // Whatever of the list is still at its place is reported, and a
            // report carries an error.
            std::set<std::string> reported;
            for (const auto& left : flow.LeftOvers()) reported.insert(left.m_strPath);
            std::string leftOvers;
            for (const auto& left : flow.LeftOvers())
                leftOvers += " " + left.m_strPath + "(" + std::to_string(left.m_nError) + ")";
            for (const auto& item : found) {
                // Still there as the entry that was found (not whatever a
                // link now shows at that path).
                fs::FileStatus now;
                if (fs::Stat(item.m_strPath, now) != 0 || now.inode != item.m_nInode) continue;
                EXPECT_EQ(reported.count(item.m_strPath), 1u) << item.m_strPath << " left over:" << leftOvers;
            }
            if (!flow.LeftOvers().empty()) {
                // Told to the user as a failed deletion.
                ASSERT_FALSE(host.Messages().empty()) << leftOvers;
                EXPECT_NE(host.Messages()[0].errorCode, 0) << leftOvers;
            }
            if (!swappedNow) {
                EXPECT_TRUE(flow.LeftOvers().empty());
            }
        } else if (swappedNow) {
            // The copy either finished before the swapped folder mattered or
            // failed with an error; when it succeeded the copy is whole.
            if (flow.ErrorCode() == 0 && flow.Succeeded() == 1 && op != Operation::CopyTarget) {
                EXPECT_EQ(ReadBytes(target + "/docs/deep/e.txt"), "REAL e");
            }
        } else {
            EXPECT_EQ(flow.ErrorCode(), 0);
            EXPECT_EQ(ReadBytes(target + "/docs/deep/e.txt"), "REAL e");
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(fired) << "the run did not end within the loop";
    EXPECT_GT(swaps, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, SwapSafety,
                         ::testing::Values(Operation::PlainDeletion, Operation::WipingDeletion,
                                           Operation::UnlockCopySource, Operation::RelocationCopySource,
                                           Operation::CopyTarget),
                         [](const ::testing::TestParamInfo<Operation>& testCase) {
                             std::string name = Name(testCase.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A file of the folder with a second name outside: the fill deletion only
// removes the name inside; the outside file keeps its bytes, mode and times.
TEST(HardLinks, TheWipingDeletionOnlyUnlinksAFileWithASecondLink) {
    kova::test::ScratchDir scratch;
    const std::string root = scratch / "KOVA";
    MakeFolder(root + "/sub");
    const std::string outside = scratch / "out.txt";
    WriteBytes(outside, "precious");
    stdfs::create_hard_link(outside, root + "/o.txt");
    stdfs::create_hard_link(outside, root + "/sub/o2.txt");
    WriteBytes(root + "/own.txt", "own data");
    const auto before = kova::test::Snapshot(outside);

    const CKOVASettingDataV2 settings = Settings(1);
    RecordingHost host;
    CTestFlow flow(settings, host);
    flow.body = [&](CTestFlow& f) {
        CFindList found;
        f.Search(root, true, false, true, true, 3, 4, found);
        f.DeletionStep(found, false, true, true, 7, 8);
        f.Succeed();
    };
    flow.RunModal();
    EXPECT_EQ(flow.Succeeded(), 1);
    EXPECT_TRUE(flow.LeftOvers().empty());
    EXPECT_TRUE(kova::test::Entries(root).empty());
    EXPECT_EQ(kova::test::Snapshot(outside), before);
    fs::FileStatus status;
    ASSERT_EQ(fs::Stat(outside, status), 0);
    EXPECT_EQ(status.links, 1u);
}

}  // namespace
