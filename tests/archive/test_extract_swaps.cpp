// Extraction while another user swaps a folder of the destination for a
// symbolic link to a decoy tree outside. With the fault-injection hook the
// swap happens at every mutating step of the job in turn; whatever the step,
// the decoy stays as it was, and the job either fails or has put every item
// inside the destination.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "platform/Directory.h"
#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
namespace fault = kova::platform::fault;
using kova::test::ScratchDir;
using kova::test::TreeSnapshot;

const std::wstring kPassword = L"swap secret";

void WriteFile(const std::string& path, const std::string& data) {
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0644, h), 0) << path;
    ASSERT_EQ(pf::Write(h, data.data(), data.size()), 0);
    ASSERT_EQ(pf::Close(h), 0);
}

std::string Noise(size_t length, uint32_t seed) {
    std::string data(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The contents of the regular files of a snapshot, with how often each occurs.
std::map<std::string, int> FileContents(const TreeSnapshot& tree) {
    std::map<std::string, int> contents;
    for (const auto& [path, entry] : tree) {
        if (entry.type == pf::FileType::Regular) ++contents[entry.content];
    }
    return contents;
}

class ExtractionSwaps : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the swaps are made with symbolic links, which need a POSIX system here";
#endif
        // tree/ a.txt, sub/ (b.txt, .hidden, big.bin, link -> b.txt, deeper/d.txt), z.txt
        const std::string tree = m_dir / "src/tree";
        ASSERT_EQ(pf::MakeDirectory(m_dir / "src"), 0);
        ASSERT_EQ(pf::MakeDirectory(tree), 0);
        ASSERT_EQ(pf::MakeDirectory(tree + "/sub"), 0);
        ASSERT_EQ(pf::MakeDirectory(tree + "/sub/deeper"), 0);
        WriteFile(tree + "/a.txt", "item a");
        WriteFile(tree + "/sub/b.txt", "item b");
        WriteFile(tree + "/sub/.hidden", "item hidden");
        WriteFile(tree + "/sub/big.bin", Noise(300000, 7));
        WriteFile(tree + "/sub/deeper/d.txt", "item d");
        WriteFile(tree + "/z.txt", "item z");
        ASSERT_EQ(pf::MakeSymlink("b.txt", tree + "/sub/link"), 0);
        m_source = kova::test::Snapshot(tree, false);
        ASSERT_EQ(ExecuteCommandW(kova::test::CreateCommand(m_archive, {tree}, kPassword).c_str()), 0);
    }

    // Extracts with one worker, so that the steps come in the same order every time.
    int Extract(const std::string& destination) {
        ArchiveJobSettings settings = GetArchiveJobSettings();
        settings.threads = 1;
        const kova::test::JobSettingsGuard guard(settings);
        return ExecuteCommandW(kova::test::ExtractCommand(m_archive, destination, kPassword).c_str());
    }

    // A tree with the source's names below `relative`, holding other bytes.
    void PlantDecoy(const std::string& relative, const std::string& decoy) {
        const std::string prefix = relative == "tree" ? "" : relative.substr(5) + "/";
        ASSERT_EQ(pf::MakeDirectory(decoy), 0);
        for (const auto& [path, entry] : m_source) {
            if (path.empty() || path.rfind(prefix, 0) != 0) continue;
            const std::string at = decoy + "/" + path.substr(prefix.size());
            switch (entry.type) {
            case pf::FileType::Directory:
                ASSERT_EQ(pf::MakeDirectory(at), 0) << at;
                break;
            case pf::FileType::Symlink:
                ASSERT_EQ(pf::MakeSymlink(entry.content, at), 0) << at;
                break;
            default:
                WriteFile(at, "decoy bytes of " + path);
                break;
            }
        }
    }

    ScratchDir m_dir;
    const std::string m_archive = m_dir / "swap.kova";
    TreeSnapshot m_source;
};

TEST_F(ExtractionSwaps, AFolderSwappedForALinkAtAnyStepNeverSendsAnItemOutside) {
    uint64_t total = 0;
    {
        ScratchDir clean;
        fault::StartCounting();
        ASSERT_EQ(Extract(clean / "dest"), 0);
        total = fault::MutationsCounted();
        fault::Disarm();
        ASSERT_TRUE(kova::test::Snapshot(clean / "dest/tree", false) == m_source);
    }
    ASSERT_GT(total, 10u);
    const std::map<std::string, int> items = FileContents(m_source);

    for (const bool walk : {false, true}) {
        pf::detail::ForceComponentWalk(walk);
        for (const std::string swapped : {"tree", "tree/sub", "tree/sub/deeper"}) {
            int refused = 0;
            for (uint64_t n = 1; n <= total; ++n) {
                SCOPED_TRACE(std::string(walk ? "component walk" : "openat2") + ", " + swapped + " swapped at step " +
                             std::to_string(n) + " of " + std::to_string(total));
                ScratchDir scratch;
                const std::string dest = scratch / "dest";
                const std::string decoy = scratch / "decoy";
                PlantDecoy(swapped, decoy);
                const TreeSnapshot decoyBefore = kova::test::Snapshot(decoy);
                fault::ArmHookAt(n, [&] {
                    const std::string at = dest + "/" + swapped;
                    // The folder made so far goes aside (still inside the
                    // destination); a folder not yet made is pre-empted.
                    if (pf::Exists(at)) {
                        ASSERT_EQ(pf::Rename(at, dest + "/moved", true), 0);
                    }
                    (void)pf::MakeSymlink(decoy, at);
                });
                const int result = Extract(dest);
                const bool fired = fault::HookFired();
                fault::Disarm();
                ASSERT_TRUE(fired);
                EXPECT_TRUE(kova::test::Snapshot(decoy) == decoyBefore) << "the decoy tree changed";
                if (result != 0) {
                    ++refused;
                    continue;
                }
                // Reported done: every item is in the destination itself.
                std::map<std::string, int> found = FileContents(kova::test::Snapshot(dest, false));
                for (const auto& [content, count] : items) {
                    EXPECT_GE(found[content], count) << "an item of " << content.size() << " bytes is missing";
                }
            }
            EXPECT_GT(refused, 0) << swapped;
        }
    }
    pf::detail::ForceComponentWalk(false);
}

TEST_F(ExtractionSwaps, AFolderTheJobMadeReplacedByAnotherFolderGetsNothingMore) {
    uint64_t total = 0;
    {
        ScratchDir clean;
        fault::StartCounting();
        ASSERT_EQ(Extract(clean / "dest"), 0);
        total = fault::MutationsCounted();
        fault::Disarm();
    }
    int replaced = 0;
    for (uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("tree/sub replaced at step " + std::to_string(n) + " of " + std::to_string(total));
        ScratchDir scratch;
        const std::string dest = scratch / "dest";
        bool made = false;
        fault::ArmHookAt(n, [&] {
            // Only once the job made the folder: a folder there before is
            // one the job uses as it finds it.
            const std::string at = dest + "/tree/sub";
            if (!pf::Exists(at)) return;
            made = true;
            ASSERT_EQ(pf::Rename(at, dest + "/moved", true), 0);
            ASSERT_EQ(pf::MakeDirectory(at), 0);
        });
        // Done or refused, depending on what was left to do in that folder.
        (void)Extract(dest);
        fault::Disarm();
        if (!made) continue;
        ++replaced;
        EXPECT_EQ(kova::test::Snapshot(dest + "/tree/sub", false).size(), 1u)
            << "an item went into the folder put in the job's folder's place";
    }
    EXPECT_GT(replaced, 0);
}

}  // namespace
