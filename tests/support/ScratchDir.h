// A fresh, owner-only temporary folder per test, removed with its contents
// afterwards (symbolic links inside are removed, never followed).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace kova::test {

// A path in the program's form: UTF-8 with '/' between folders. (string()
// would give the ANSI code page and '\\' on Windows.)
inline std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// The std::filesystem form of a path in the program's form.
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Removes `root` with everything below it, links removed and never
// followed. Read-only entries are made writable first: Windows refuses to
// delete a read-only file, and Linux to empty a read-only folder.
inline void RemoveTree(const std::filesystem::path& root, std::error_code& ec) {
    ec.clear();
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    ec.clear();
    std::filesystem::remove_all(root, ec);
}

// The same for a path in the program's form; a failure fails the test.
inline void RemoveTree(const std::string& utf8) {
    std::error_code ec;
    RemoveTree(FsPath(utf8), ec);
    if (ec) ADD_FAILURE() << "cannot remove " << utf8 << ": " << ec.message();
}

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<unsigned> counter{0};
        const auto base = std::filesystem::temp_directory_path();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("kova-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                path_ = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot create a temporary folder under " << base;
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        std::error_code ec;
        RemoveTree(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder in the program's form: UTF-8 with '/' between folders.
    std::string str() const { return Utf8Path(path_); }
    // The UTF-8 path of `name` inside the folder, in the same form.
    std::string operator/(const std::string& name) const { return str() + "/" + name; }

private:
    std::filesystem::path path_;
};

}  // namespace kova::test
