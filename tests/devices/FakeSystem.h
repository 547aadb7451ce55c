// A fake sysfs tree and mount table in a fresh temporary folder, switched
// between the states under tests/fixtures/sysfs/, and a notice receiver that
// a test can wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/USBEnumerate.h"
#include "platform/NoticeTarget.h"
#include "platform/Volumes.h"
#include "support/ScratchDir.h"

namespace kova::test {

inline std::string SysfsFixture(const std::string& name) { return std::string(KOVA_SYSFS_FIXTURE_DIR) + "/" + name; }

class FakeSystem {
public:
    FakeSystem() { std::filesystem::create_directories(scratch_.path() / "mounts"); }

    const std::string Root() const { return scratch_.str(); }
    std::string At(const std::string& relative) const { return Root() + "/" + relative; }
    KOVA::DeviceSources Sources() const { return {At("sys"), At("mounts/mountinfo")}; }

    // The attached devices become those of fixture folder `state`.
    void Plug(const std::string& state) {
        std::filesystem::remove_all(FsPath(At("sys")));
        std::filesystem::copy(FsPath(SysfsFixture(state)), FsPath(At("sys")), std::filesystem::copy_options::recursive);
    }

    // The mount table becomes fixture `<state>.mountinfo` with its folders
    // placed in the temporary folder; it replaces the old table in one rename.
    void Mount(const std::string& state) {
        std::ifstream in(FsPath(SysfsFixture(state + ".mountinfo")));
        ASSERT_TRUE(in) << state;
        std::stringstream text;
        text << in.rdbuf();
        std::string table = text.str();
        for (size_t at = table.find("@ROOT@"); at != std::string::npos; at = table.find("@ROOT@", at)) {
            table.replace(at, 6, Root());
        }
        for (const auto& entry : kova::platform::ParseMountTable(table)) {
            if (entry.mountPoint.rfind(Root(), 0) == 0) std::filesystem::create_directories(FsPath(entry.mountPoint));
        }
        const std::string next = At("mounts/mountinfo.next");
        {
            std::ofstream out(FsPath(next), std::ios::binary | std::ios::trunc);
            out << table;
            ASSERT_TRUE(out.good());
        }
        // Windows refuses to replace a file while it is open: the monitor
        // may be reading the old table just then.
        std::error_code ec;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::rename(FsPath(next), FsPath(At("mounts/mountinfo")), ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "cannot put the mount table in place: " << ec.message();
    }

private:
    ScratchDir scratch_;
};

// Keeps every notice posted to it.
class NoticeLog : public kova::platform::INoticeTarget {
public:
    struct Notice {
        uint32_t message;
        intptr_t first;
        intptr_t second;
    };

    bool PostNotice(uint32_t message, intptr_t first, intptr_t second) override {
        {
            std::lock_guard lock(mutex_);
            notices_.push_back({message, first, second});
        }
        changed_.notify_all();
        return true;
    }

    // Whether `count` notices have come within a generous time.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return notices_.size() >= count; });
    }

    size_t Count() {
        std::lock_guard lock(mutex_);
        return notices_.size();
    }

    std::vector<Notice> Notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

}  // namespace kova::test
