// A temporary folder standing in for the USB memory, with small file helpers
// for the path and core tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "support/ScratchDir.h"

namespace kova::test {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void MakeFolder(const std::string& path) {
    ASSERT_TRUE(std::filesystem::create_directories(FsPath(path))) << path;
}

// The names directly inside a folder.
inline std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FsPath(folder), ec))
        names.insert(Utf8Path(e.path().filename()));
    return names;
}

inline uint32_t DosAttributes(const std::string& path) {
    uint32_t attributes = 0;
    EXPECT_EQ(kova::platform::GetDosAttributes(path, attributes), 0) << path;
    return attributes;
}

// True when the scratch folder's file system keeps the hidden bit.
inline bool AttributesSupported(const std::string& folder) {
    const std::string probe = folder + "/.attribute-probe";
    WriteBytes(probe, "x");
    kova::platform::SetDosAttributes(probe, Path::kAttributeHidden);
    const bool kept = (DosAttributes(probe) & Path::kAttributeHidden) != 0;
    std::filesystem::remove(FsPath(probe));
    return kept;
}

// The drive is a fresh scratch folder; the desktop is a folder beside it.
class DriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        drive_ = scratch_ / "usb";
        desktop_ = scratch_ / "desktop";
        MakeFolder(drive_);
        MakeFolder(desktop_);
        Path::SetDesktopPathOverride(desktop_);
        Path::SetRunID(kRunId);
        Path::ClearLastFailure();
    }
    void TearDown() override { Path::SetDesktopPathOverride(std::nullopt); }

    std::string InDrive(const std::string& name) const { return drive_ + "/" + name; }

    static constexpr int32_t kRunId = 1700000000;
    ScratchDir scratch_;
    std::string drive_;
    std::string desktop_;
};

}  // namespace kova::test
