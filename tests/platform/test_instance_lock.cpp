// One running program per drive: the mutex name of a drive letter, the
// mutex and the lock file refusing a second holder, and the channel on
// which a later start asks the running one to show its window.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/InstanceLock.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace pf = kova::platform;

struct NameCase {
    const char* drive;
    const char* name;
};

class MutexName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MutexName, IsTheDriveLetterAndTheIdentifierInUpperCase) {
    EXPECT_EQ(pf::InstanceMutexName(GetParam().drive), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, MutexName,
                         ::testing::Values(NameCase{"E:/", "E{7094F44E-E990-4924-8F22-84BB234A575D}"},
                                           NameCase{"e:\\", "E{7094F44E-E990-4924-8F22-84BB234A575D}"},
                                           NameCase{"f", "F{7094F44E-E990-4924-8F22-84BB234A575D}"},
                                           NameCase{"Z:/KOVA", "Z{7094F44E-E990-4924-8F22-84BB234A575D}"},
                                           NameCase{"", ""}, NameCase{"/media/usb", ""},
                                           NameCase{"\\\\server\\share", ""}, NameCase{"1:/", ""}));

TEST(MutexName, HasThirtyNineCharacters) { EXPECT_EQ(pf::InstanceMutexName("Q:/").size(), 39u); }

// Runs `work` on a thread of its own and waits for it (a mutex belongs to
// the thread that holds it).
template <typename Work>
void OnOtherThread(Work work) {
    std::thread thread(work);
    thread.join();
}

TEST(InstanceMutex, ASecondHolderIsRefusedUntilTheFirstReleases) {
    pf::CInstanceMutex first;
#ifdef _WIN32
    // A letter no test of the suite uses as a drive.
    ASSERT_EQ(first.Acquire("K:/"), 0);
    EXPECT_TRUE(first.Held());
    OnOtherThread([] {
        pf::CInstanceMutex second;
        EXPECT_EQ(second.Acquire("k:\\"), EWOULDBLOCK);
        EXPECT_FALSE(second.Held());
        pf::CInstanceMutex other;
        EXPECT_EQ(other.Acquire("L:/"), 0) << "another drive letter runs beside it";
    });
    first.Release();
    EXPECT_FALSE(first.Held());
    OnOtherThread([] {
        pf::CInstanceMutex second;
        EXPECT_EQ(second.Acquire("K:/"), 0);
    });
    EXPECT_EQ(first.Acquire("/no/letter"), EINVAL);
#else
    EXPECT_EQ(first.Acquire("/media/usb"), ENOSYS);
    EXPECT_FALSE(first.Held());
#endif
}

TEST(InstanceLockFile, ASecondHolderIsRefusedUntilTheFirstReleases) {
    kova::test::ScratchDir dir;
    const std::string path = dir / "kova-drive.lock";
    pf::CFileLock first;
    ASSERT_EQ(first.Acquire(path), 0);
    pf::CFileLock second;
    EXPECT_EQ(second.Acquire(path), EWOULDBLOCK);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(path), 0);
    EXPECT_TRUE(second.Held());
    EXPECT_EQ(first.Acquire(dir / "missing/x.lock"), ENOENT);
}

TEST(InstanceLockFile, RuntimeFolderAndFolderIdentity) {
    std::string runtime;
    ASSERT_EQ(pf::RuntimeDirectory(runtime), 0);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(runtime))) << runtime;
    kova::test::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::string first, again, other;
    ASSERT_EQ(pf::FolderIdentity(dir / "a", first), 0);
    ASSERT_EQ(pf::FolderIdentity(dir / "a/../a", again), 0);
    ASSERT_EQ(pf::FolderIdentity(dir.path().string(), other), 0);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(pf::FolderIdentity(dir / "none", other), ENOENT);
}

#ifndef _WIN32
// $XDG_RUNTIME_DIR serves only while nobody else can put entries into it:
// in a folder others may write, another user could plant the lock file or
// the socket and block every start. It is then passed over (and named) for
// the private /tmp/kova-<uid>.
TEST(InstanceLockFile, ARuntimeFolderOthersMayWriteIsPassedOverForAPrivateOne) {
    struct Case {
        mode_t mode;
        bool used;
    };
    const std::string fallback = "/tmp/kova-" + std::to_string(::getuid());
    for (const Case& c : {Case{0700, true}, Case{0755, true}, Case{0750, true}, Case{0770, false}, Case{0777, false},
                          Case{01777, false}, Case{0722, false}}) {
        SCOPED_TRACE(std::to_string(c.mode));
        kova::test::ScratchDir dir;
        const std::string xdg = (dir / "run");
        std::filesystem::create_directory(xdg);
        ASSERT_EQ(::chmod(xdg.c_str(), c.mode), 0);
        kova::test::ScopedEnvironment environment("XDG_RUNTIME_DIR", xdg);
        std::string runtime;
        std::string passedOver = "stale";
        ASSERT_EQ(pf::RuntimeDirectory(runtime, &passedOver), 0);
        EXPECT_EQ(runtime, c.used ? xdg : fallback);
        EXPECT_EQ(passedOver, c.used ? "" : xdg);
    }
    // A link to a folder of the user's own is no folder of the user's own.
    kova::test::ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    kova::test::ScopedEnvironment environment("XDG_RUNTIME_DIR", std::string(dir / "link"));
    std::string runtime;
    std::string passedOver;
    ASSERT_EQ(pf::RuntimeDirectory(runtime, &passedOver), 0);
    EXPECT_EQ(runtime, fallback);
    EXPECT_EQ(passedOver, std::string(dir / "link"));
    // Without the variable nothing is passed over.
    kova::test::ScopedEnvironment none("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_EQ(pf::RuntimeDirectory(runtime, &passedOver), 0);
    EXPECT_EQ(runtime, fallback);
    EXPECT_EQ(passedOver, "");
}
#endif

class Receiver : public pf::INoticeTarget {
public:
    bool PostNotice(uint32_t message, intptr_t first, intptr_t second) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notices.push_back({message, first, second});
        m_changed.notify_all();
        return true;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_notices.size() >= count; });
    }
    struct Notice {
        uint32_t message;
        intptr_t first, second;
    };
    std::vector<Notice> Notices() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

TEST(InstanceChannel, ALaterStartAsksTheRunningOneToShowItsWindow) {
    std::string runtime;
    ASSERT_EQ(pf::RuntimeDirectory(runtime), 0);
    kova::test::ScratchDir dir;
    std::string identity;
    ASSERT_EQ(pf::FolderIdentity(dir.path().string(), identity), 0);
    const std::string path = runtime + "/kova-test-" + identity + ".sock";
    EXPECT_EQ(pf::SignalRunningInstance(path), ENOENT) << "nobody listens yet";

    auto receiver = std::make_shared<Receiver>();
    pf::CInstanceChannel channel;
    ASSERT_EQ(channel.Listen(path, receiver, 0x8001, 32774), 0);
    EXPECT_EQ(pf::SignalRunningInstance(path), 0);
    EXPECT_EQ(pf::SignalRunningInstance(path), 0);
    ASSERT_TRUE(receiver->WaitFor(2));
    const auto notices = receiver->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].message, 0x8001u);
    EXPECT_EQ(notices[0].first, 32774);

    // A receiver that has gone takes nothing: the request is refused.
    receiver.reset();
    EXPECT_EQ(pf::SignalRunningInstance(path), ECONNREFUSED);
    channel.Close();
    EXPECT_EQ(pf::SignalRunningInstance(path), ENOENT);
}

}  // namespace
