// A USB memory and a desktop in a scratch folder, a small KOVA folder tree,
// a locked state made without the lock workflow (archive made by the archive
// job, plain files deleted, folder hidden in the container), and snapshots of
// folder trees for comparing what came back with what went in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DriveFixture.h"
#include "core/Path.h"
#include "core/SettingData.h"
#include "platform/FileSystem.h"
#include "workflows/ArchiveStep.h"

namespace kova::test {

// Relative path -> content; folders as "<dir>", links as "<link:target>".
using Tree = std::map<std::string, std::string>;

// The tree under `folder`; the folder's own top-level "desktop.ini" (its
// marker) is left out.
inline Tree Snapshot(const std::string& folder) {
    Tree tree;
    std::error_code ec;
    const std::filesystem::path root = FsPath(folder);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = Utf8Path(std::filesystem::relative(it->path(), root));
        if (rel == "desktop.ini") continue;
        if (it->is_symlink()) {
            tree[rel] = "<link:" + Utf8Path(std::filesystem::read_symlink(it->path())) + ">";
        } else if (it->is_directory()) {
            tree[rel] = "<dir>";
        } else {
            tree[rel] = ReadBytes(Utf8Path(it->path()));
        }
    }
    return tree;
}

// The entries in which two trees differ ("+" only in `actual`, "-" only in
// `expected`, "~" different content); empty when they are equal.
inline std::string TreeDifference(const Tree& actual, const Tree& expected) {
    std::string out;
    for (const auto& [rel, content] : actual) {
        auto it = expected.find(rel);
        if (it == expected.end())
            out += " +" + rel;
        else if (it->second != content)
            out += " ~" + rel + "(" + std::to_string(content.size()) + " bytes)";
    }
    for (const auto& [rel, content] : expected)
        if (!actual.count(rel)) out += " -" + rel;
    return out;
}

inline void WriteTree(const std::string& folder, const Tree& tree) {
    for (const auto& [rel, content] : tree) {
        const std::string path = folder + "/" + rel;
        if (content == "<dir>") {
            std::filesystem::create_directories(FsPath(path));
        } else {
            std::filesystem::create_directories(FsPath(path).parent_path());
            WriteBytes(path, content);
        }
    }
}

// A small tree with nested folders, an empty folder, an empty file, a file
// larger than one read buffer and a Japanese name.
inline Tree SampleTree() {
    std::string big(150000, '\0');
    uint32_t x = 12345;
    for (auto& c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return Tree{
        {"a.txt", "alpha"},
        {"sub", "<dir>"},
        {"sub/b.bin", big},
        {"sub/deeper", "<dir>"},
        {"sub/deeper/c.txt", "gamma"},
        {"empty", "<dir>"},
        {"zero.dat", ""},
        {"日本語.txt", "こんにちは"},
    };
}

inline KOVA::CKOVASettingDataV2 SettingsFor(int32_t place, bool fillDelete = false) {
    KOVA::CKOVASettingDataV2 settings;
    settings.m_strPasswordHash = KOVA::MakePasswordHash("secret");
    settings.m_pfl = place;
    settings.m_bUseFillDelete = fillDelete ? 1 : 0;
    return settings;
}

// Whole paths of the top-level entries of `folder` except its "desktop.ini".
inline std::vector<std::string> TopLevelItems(const std::string& folder) {
    std::vector<std::string> items;
    for (const auto& name : Entries(folder)) {
        if (name != "desktop.ini") items.push_back(folder + "/" + name);
    }
    return items;
}

// The archive files (8 random characters) directly inside `folder`.
inline std::vector<std::string> ArchivesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : Entries(folder)) {
        if (name.size() == 8 && name.find('.') == std::string::npos &&
            std::filesystem::is_regular_file(FsPath(folder + "/" + name)))
            out.push_back(folder + "/" + name);
    }
    return out;
}

// A drive with a data folder (holding a settings file) whose container holds
// the KOVA folder `name` locked: its archive of `tree` and its "desktop.ini".
class LockedDriveTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_TRUE(Path::CreateDataFolder(drive_, dataFolder_));
        WriteBytes(Path::SettingsFilePath(dataFolder_), "settings");
    }

    // Makes the visible KOVA folder `name` in the drive root holding `tree`.
    std::string MakeVisibleFolder(const std::string& name, const Tree& tree) {
        std::string folder = InDrive(name);
        EXPECT_EQ(kova::platform::MakeDirectory(folder), 0) << folder;
        EXPECT_TRUE(Path::MarkKovaFolder(folder));
        WriteTree(folder, tree);
        return folder;
    }

    // Encrypts the top-level entries of `folder` into an archive inside
    // `into` and returns its path.
    std::string MakeArchive(const std::string& folder, const std::string& into) {
        std::string archive = Path::MakeRandomName(into, "", 8, "");
        const int result =
            KOVA::CreateWorkflowArchive(archive, TopLevelItems(folder), settings_.m_strPasswordHash).result;
        EXPECT_EQ(result, 0);
        return archive;
    }

    // Locks `tree` as the KOVA folder `name`; returns the hidden folder.
    std::string Lock(const std::string& name, const Tree& tree) {
        const std::string folder = MakeVisibleFolder(name, tree);
        const std::string archive = MakeArchive(folder, folder);
        for (const auto& item : TopLevelItems(folder)) {
            if (item != archive) std::filesystem::remove_all(FsPath(item));
        }
        std::string hidden;
        EXPECT_EQ(Path::HideKovaFolder(folder, dataFolder_, "", hidden), 0);
        return hidden;
    }

    // The hidden KOVA folder in the container, or "".
    std::string HiddenFolder() const {
        std::string container;
        std::string folder;
        if (!Path::FindContainer(dataFolder_, container)) return {};
        if (!Path::FindKovaFolder(container, false, folder)) return {};
        return folder;
    }

    KOVA::CKOVASettingDataV2 settings_ = SettingsFor(KOVA::PFL_USBMEMORY);
    std::string dataFolder_;
};

}  // namespace kova::test
