// Folder handles: nothing reached through them follows a symbolic link or
// leaves the root, a re-opened folder is checked against the one recorded,
// and the fault hook runs exactly once at the chosen operation.
#include "platform/Directory.h"
#include "platform/FaultInjection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchDir.h"
#include "support/SystemQuirks.h"

namespace pf = kova::platform;
namespace fault = kova::platform::fault;

namespace {

#ifdef _WIN32
// This layer makes no links on Windows (reparse points: test_windows_files);
// file times are kept in steps of 100 ns.
constexpr bool kLinks = false;
constexpr int32_t kTimeStep = 100;
#else
constexpr bool kLinks = true;
// Test times use a nanosecond part that is a multiple of this step, so the value written is the
// value read back: 5 * 100 = 500 ns on Windows, 5 ns elsewhere.
constexpr int32_t kTimeStep = 1;
#endif

// Each test gets a fresh scratch folder, a handle open on its root folder, and a record of the
// outside file taken before the test acts, so every test can compare against it.
class DirectoryHandles : public ::testing::Test {
protected:
    // The order matters: files and links are made first, then the outside file is recorded, and
    // the root handle is opened last, once the whole tree exists.
    void SetUp() override {
        // root/         the tree we act on
        //   a/b/file.txt
        //   out   -> ../outside   (a link to a folder outside)
        //   a/out -> ../../outside
        //   flink -> ../outside/secret.txt
        // outside/secret.txt
        ASSERT_EQ(0, pf::MakeDirectory(dir / "root"));
        ASSERT_EQ(0, pf::MakeDirectory(dir / "root/a"));
        ASSERT_EQ(0, pf::MakeDirectory(dir / "root/a/b"));
        ASSERT_EQ(0, pf::MakeDirectory(dir / "outside"));
        Write(dir / "root/a/b/file.txt", "inside");
        Write(dir / "outside/secret.txt", "secret");
        // This gives the file a known mode other than 0777. A SetModeAt(..., 0777) that followed a
        // link would then change the mode and fail ExpectOutsideUntouched.
        ASSERT_EQ(0, ::chmod((dir / "outside/secret.txt").c_str(), 0640));
        if (kLinks) {
            // Link targets are resolved from the link's own folder, so root/out -> ../outside and
            // root/a/out -> ../../outside both reach dir/outside.
            ASSERT_EQ(0, pf::MakeSymlink("../outside", dir / "root/out"));
            ASSERT_EQ(0, pf::MakeSymlink("../../outside", dir / "root/a/out"));
            ASSERT_EQ(0, pf::MakeSymlink("../outside/secret.txt", dir / "root/flink"));
        }
        // This is taken after the chmod, so later differences come only from what a test does.
        ASSERT_EQ(0, pf::Stat(dir / "outside/secret.txt", secretBefore_));
        // Every *At call in the tests resolves names relative to this handle, not to a path.
        ASSERT_EQ(0, pf::OpenDirectory(dir / "root", root_));
    }
    void TearDown() override {
        // A test that stops early on a failed ASSERT could leave the hook armed or the walk
        // forced. Resetting both here keeps the next test from starting in that state.
        fault::Disarm();
        pf::detail::ForceComponentWalk(false);
    }

    // A failed ASSERT here returns from this helper only. The caller goes on, but the test is
    // already marked failed.
    static void Write(const std::string& path, const std::string& text) {
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(0, pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0644, h));
        ASSERT_EQ(0, pf::Write(h, text.data(), text.size()));
        ASSERT_EQ(0, pf::Close(h));
    }
    // This does one read of at most 256 bytes, which is enough for the six-byte contents read
    // here. It then closes the handle and returns only the bytes actually got. EXPECT is used
    // rather than ASSERT so the Close always runs.
    static std::string ReadHandle(pf::NativeHandle h) {
        std::string data(256, '\0');
        size_t got = 0;
        EXPECT_EQ(0, pf::Read(h, data.data(), data.size(), got));
        pf::Close(h);
        data.resize(got);
        return data;
    }
    // The file outside is exactly as it was: content, mode and times.
    void ExpectOutsideUntouched() {
        pf::FileStatus now;
        ASSERT_EQ(0, pf::Stat(dir / "outside/secret.txt", now));
        EXPECT_EQ(secretBefore_.mode, now.mode);
        EXPECT_EQ(secretBefore_.size, now.size);
        EXPECT_EQ(secretBefore_.modify, now.modify);
        EXPECT_EQ(secretBefore_.change, now.change);  // any change of mode, times or content
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(0, pf::Open(dir / "outside/secret.txt", pf::kOpenRead, 0, h));
        EXPECT_EQ("secret", ReadHandle(h));
        // The listing catches a file planted beside secret.txt, for example by the
        // a/out/planted.txt case, which the stat of secret.txt alone would miss.
        std::set<std::string> names;
        pf::DirectoryStream s;
        ASSERT_EQ(0, s.Open(dir / "outside"));
        pf::DirEntry e;
        bool end = false;
        while (s.Next(e, end) == 0 && !end) names.insert(e.name);
        EXPECT_EQ(std::set<std::string>{"secret.txt"}, names);
    }

    // This is a fresh folder for each test. Its operator/ joins path parts.
    kova::test::ScratchDir dir;
    // The handle on dir/root, opened last in SetUp.
    pf::Directory root_;
    // The status of outside/secret.txt as recorded in SetUp.
    pf::FileStatus secretBefore_;
};

TEST_F(DirectoryHandles, LinksAreRefusedOrActedOnAsLinksAtEveryCall) {
    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    pf::Directory d;
    // The last component is a link to a folder outside. Opening it fails, whether by path or
    // relative to the handle, and d stays closed.
    EXPECT_NE(0, pf::OpenDirectory(dir / "root/out", d));
    EXPECT_FALSE(d.IsOpen());
    EXPECT_NE(0, pf::OpenDirectoryAt(root_, "out", d));
    EXPECT_FALSE(d.IsOpen());

    pf::NativeHandle h = pf::kInvalidHandle;
    // A link as the final name is never followed: reading or truncating through it gives ELOOP.
    EXPECT_EQ(ELOOP, pf::OpenAt(root_, "flink", pf::kOpenRead, 0, h));
    EXPECT_EQ(ELOOP, pf::OpenAt(root_, "flink", pf::kOpenWrite | pf::kOpenTruncate, 0, h));
    // Exclusive create sees that the link name itself exists and gives EEXIST, without touching
    // the link's target.
    EXPECT_EQ(EEXIST, pf::OpenAt(root_, "flink", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h));
    // All three failed opens leave h invalid.
    EXPECT_EQ(pf::kInvalidHandle, h);

    pf::FileStatus st;
    // StatAt describes the link itself, not the file it points to.
    ASSERT_EQ(0, pf::StatAt(root_, "flink", st));
    EXPECT_EQ(pf::FileType::Symlink, st.type);

    EXPECT_EQ(0, pf::SetModeAt(root_, "flink", 0777));  // nothing to set on a link
    const pf::Timespec old{100000, 0};
    EXPECT_EQ(0, pf::SetTimesAt(root_, "flink", &old, &old));  // the link's own times
    uint32_t attributes = 0;
    // Setting attributes on the link reports success, yet reading them back gives 0. Either way
    // the target's attributes are not touched, which ExpectOutsideUntouched confirms.
    EXPECT_EQ(0, pf::SetDosAttributesAt(root_, "flink", 0x06));
    EXPECT_EQ(0, pf::GetDosAttributesAt(root_, "flink", attributes));
    EXPECT_EQ(0u, attributes);
    std::string target;
    ASSERT_EQ(0, pf::ReadLinkAt(root_, "flink", target));
    EXPECT_EQ("../outside/secret.txt", target);
    // Removing a folder through a link name is refused with ENOTDIR instead of removing the folder
    // outside.
    EXPECT_EQ(ENOTDIR, pf::RemoveDirectoryAt(root_, "out"));
    // This removes only the link. The file it pointed to is checked next.
    EXPECT_EQ(0, pf::RemoveFileAt(root_, "flink"));
    EXPECT_FALSE(pf::Exists(dir / "root/flink"));
    ExpectOutsideUntouched();
}

TEST_F(DirectoryHandles, NamesMustBeOneComponent) {
    pf::Directory d;
    pf::NativeHandle h = pf::kInvalidHandle;
    pf::FileStatus st;
    // The cases are: empty, the dot names, names with a slash, an absolute path, and a name with
    // an embedded NUL. The three-argument constructor keeps the NUL, so the name is "a", NUL, "b"
    // (three chars); built from a char* it would stop at "a".
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "out/secret.txt", "/etc", std::string("a\0b", 3)}) {
        // This prints the name in any failure, so the failing case is visible.
        SCOPED_TRACE(name);
        EXPECT_EQ(EINVAL, pf::OpenDirectoryAt(root_, name, d));
        EXPECT_EQ(EINVAL, pf::StatAt(root_, name, st));
        EXPECT_EQ(EINVAL, pf::OpenAt(root_, name, pf::kOpenWrite | pf::kOpenCreate, 0600, h));
        EXPECT_EQ(EINVAL, pf::RemoveFileAt(root_, name));
        EXPECT_EQ(EINVAL, pf::SetModeAt(root_, name, 0777));
        // Each call is refused with EINVAL before touching the disk, so even the create and mkdir
        // calls make nothing.
        EXPECT_EQ(EINVAL, pf::MakeDirectoryAt(root_, name, 0700));
    }
    ExpectOutsideUntouched();
}

TEST_F(DirectoryHandles, OpenBeneathNeverLeavesTheRootNorFollowsALink) {
    struct Case {
        const char* relative;
        unsigned flags;
        // -1 is used where a link is met on the way. Any nonzero code is accepted there, but h
        // must stay invalid.
        int expected;  // 0, EINVAL, or -1 for "any refusal"
        // Cases marked true need links and are skipped where kLinks is false.
        bool throughLink = false;
    };
    const Case cases[] = {
        {"a/b/file.txt", pf::kOpenRead, 0},
        {"out/secret.txt", pf::kOpenRead, -1, true},
        {"out/secret.txt", pf::kOpenWrite | pf::kOpenTruncate, -1, true},
        {"a/out/secret.txt", pf::kOpenRead, -1, true},
        {"a/out/planted.txt", pf::kOpenWrite | pf::kOpenCreate, -1, true},
        {"flink", pf::kOpenRead, -1, true},
        {"flink", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, -1, true},
        {"../outside/secret.txt", pf::kOpenRead, EINVAL},
        {"a/../../outside/secret.txt", pf::kOpenRead, EINVAL},
        {"a/./b/file.txt", pf::kOpenRead, EINVAL},
        {"a//b/file.txt", pf::kOpenRead, EINVAL},
        {"/etc/hostname", pf::kOpenRead, EINVAL},
        {"", pf::kOpenRead, EINVAL},
    };
    // Every case runs twice, once with the component walk off and once with it forced on, so both
    // ways of resolving a relative path are checked.
    for (const bool walk : {false, true}) {
        pf::detail::ForceComponentWalk(walk);
        for (const Case& c : cases) {
            if (c.throughLink && !kLinks) continue;
            SCOPED_TRACE(std::string(c.relative) + (walk ? " (walk)" : " (openat2)"));
            pf::NativeHandle h = pf::kInvalidHandle;
            // The mode 0600 matters only for the cases that create.
            const int code = pf::OpenBeneath(root_, c.relative, c.flags, 0600, h);
            if (c.expected == 0) {
                ASSERT_EQ(0, code);
                EXPECT_EQ("inside", ReadHandle(h));
            } else if (c.expected == EINVAL) {
                EXPECT_EQ(EINVAL, code);
            } else {
                EXPECT_NE(0, code);
                EXPECT_EQ(pf::kInvalidHandle, h);
            }
        }
        // The folder forms are checked in each mode too, after the file cases.
        pf::Directory d;
        if (kLinks) {
            EXPECT_NE(0, pf::OpenDirectoryBeneath(root_, "out", d));
            EXPECT_NE(0, pf::OpenDirectoryBeneath(root_, "a/out", d));
        }
        // "a/.." would stay inside the root, but it is still refused, because dot components are
        // rejected by their form and not by where they lead.
        EXPECT_EQ(EINVAL, pf::OpenDirectoryBeneath(root_, "a/..", d));
        ASSERT_EQ(0, pf::OpenDirectoryBeneath(root_, "a/b", d));
        // Path() gives the root's path joined with the relative name.
        EXPECT_EQ(dir / "root/a/b", d.Path());
        pf::FileStatus st;
        EXPECT_EQ(0, pf::StatAt(d, "file.txt", st));
        // This runs once per mode, so a leak in the first mode is reported before the second runs.
        ExpectOutsideUntouched();
    }
}

TEST_F(DirectoryHandles, CheckedOpenRefusesASwappedFolder) {
    pf::FileStatus recorded;
    // The status recorded here is what the later checked opens compare against.
    ASSERT_EQ(0, pf::StatAt(root_, "a", recorded));
    pf::Directory d;
    ASSERT_EQ(0, pf::OpenDirectoryAtChecked(root_, "a", recorded, d));

    // The folder is moved away and another put in its place.
    ASSERT_EQ(0, pf::Rename(dir / "root/a", dir / "root/a-old", true));
    // The new folder has the same name but is a different folder.
    ASSERT_EQ(0, pf::MakeDirectory(dir / "root/a"));
    // The name matches but the folder is not the one recorded, so the open gives ESTALE.
    EXPECT_EQ(ESTALE, pf::OpenDirectoryAtChecked(root_, "a", recorded, d));
    ASSERT_EQ(0, pf::RemoveDirectory(dir / "root/a"));
    if (kLinks) {
        // A link to the moved folder itself is refused too.
        ASSERT_EQ(0, pf::MakeSymlink("a-old", dir / "root/a"));
        // A link is refused even when it points at the recorded folder.
        EXPECT_NE(0, pf::OpenDirectoryAtChecked(root_, "a", recorded, d));
        ASSERT_EQ(0, pf::RemoveFile(dir / "root/a"));
    }
    // Back in place, it is accepted again.
    ASSERT_EQ(0, pf::Rename(dir / "root/a-old", dir / "root/a", true));
    // The original folder, renamed back, matches the record again.
    ASSERT_EQ(0, pf::OpenDirectoryAtChecked(root_, "a", recorded, d));
    EXPECT_EQ(dir / "root/a", d.Path());

    // A handle keeps naming the folder it opened, wherever it moves. (Wine
    // loses a folder handle's place when the folder is renamed.)
    if (kova::test::RunningUnderWine()) return;
    // The handle d was opened above on root/a. It goes on reaching the folder now named moved.
    ASSERT_EQ(0, pf::Rename(dir / "root/a", dir / "root/moved", true));
    pf::FileStatus st;
    // This finds b through the handle, not through the old path, which no longer exists.
    EXPECT_EQ(0, pf::StatAt(d, "b", st));
    EXPECT_EQ(pf::FileType::Directory, st.type);
}

TEST_F(DirectoryHandles, ActsThroughTheHandleAndListsIt) {
    pf::Directory a;
    ASSERT_EQ(0, pf::OpenDirectoryAt(root_, "a", a));
    ASSERT_EQ(0, pf::MakeDirectoryAt(a, "new", 0700));
    pf::NativeHandle h = pf::kInvalidHandle;
    // Exclusive create succeeds only because n.txt does not exist yet. The repeat below must give
    // EEXIST.
    ASSERT_EQ(0, pf::OpenAt(a, "n.txt", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h));
    ASSERT_EQ(0, pf::Write(h, "x", 1));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ(EEXIST, pf::OpenAt(a, "n.txt", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h));
    ASSERT_EQ(0, pf::SetModeAt(a, "n.txt", 0444));
    // The nanosecond part is a multiple of kTimeStep, so the time is kept exactly and the
    // comparison below can be exact.
    const pf::Timespec t{1234567890, 5 * kTimeStep};
    ASSERT_EQ(0, pf::SetTimesAt(a, "n.txt", &t, &t));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::StatAt(a, "n.txt", st));
    // The mask drops the file-type bits and keeps the permission and special bits.
    EXPECT_EQ(0444u, st.mode & 07777);
    EXPECT_EQ(t, st.modify);
    EXPECT_EQ(1u, st.links);

    // With the last argument true, an existing target gives EEXIST: here the link flink, or the
    // folder a where there are no links. Nothing is replaced.
    EXPECT_EQ(EEXIST, pf::RenameAt(a, "n.txt", root_, kLinks ? "flink" : "a", true));
    pf::Directory b;
    ASSERT_EQ(0, pf::OpenDirectoryAt(a, "b", b));
    // The rename works across two handles, moving n.txt from a into b as m.txt.
    ASSERT_EQ(0, pf::RenameAt(a, "n.txt", b, "m.txt", true));

    std::set<std::pair<std::string, pf::FileType>> listed;
    pf::DirectoryStream s;
    // The listing is opened from the handle b, not from a path.
    ASSERT_EQ(0, s.Open(b));
    pf::DirEntry e;
    bool end = false;
    while (s.Next(e, end) == 0 && !end) listed.emplace(e.name, e.type);
    const std::set<std::pair<std::string, pf::FileType>> expected{{"file.txt", pf::FileType::Regular},
                                                                  {"m.txt", pf::FileType::Regular}};
    // The expected set holds only the two files, so the listing must leave out the dot entries.
    EXPECT_EQ(expected, listed);
    // The listing has its own position: listing again sees everything again.
    ASSERT_EQ(0, s.Open(b));
    size_t count = 0;
    while (s.Next(e, end) == 0 && !end) ++count;
    // The count is 2 again, not 0, because reopening starts the listing from the beginning.
    EXPECT_EQ(2u, count);

    EXPECT_EQ(0, pf::RemoveFileAt(b, "m.txt"));
    EXPECT_EQ(0, pf::RemoveDirectoryAt(a, "new"));
    // b still holds file.txt, so removing it gives ENOTEMPTY.
    EXPECT_EQ(ENOTEMPTY, pf::RemoveDirectoryAt(a, "b"));
}

TEST_F(DirectoryHandles, HookRunsOnceBeforeTheNthMutationAndItsCallsAreNotCounted) {
    pf::Directory a;
    ASSERT_EQ(0, pf::OpenDirectoryAt(root_, "a", a));
    // The work makes exactly four counted folders, so n = 5 is one past the last and the hook must
    // not run.
    for (uint64_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        // Each n gets its own folder, so the folders 1 to 4 of one round do not already exist in
        // the next.
        const std::string folder = "h" + std::to_string(n);
        // These two calls come before arming, so they are not counted.
        ASSERT_EQ(0, pf::MakeDirectoryAt(a, folder, 0700));
        pf::Directory work;
        ASSERT_EQ(0, pf::OpenDirectoryAt(a, folder, work));
        int runs = 0;
        std::vector<bool> seen;
        fault::ArmHookAt(n, [&] {
            ++runs;
            // Which of the four folders exist when the hook runs.
            for (int i = 1; i <= 4; ++i)
                seen.push_back(pf::Exists(dir / ("root/a/" + folder + "/" + std::to_string(i))));
            // The hook's own mutations neither count nor re-enter it.
            ASSERT_EQ(0, pf::MakeDirectoryAt(work, "by-hook", 0700));
            ASSERT_EQ(0, pf::RemoveDirectoryAt(work, "by-hook"));
        });
        for (int i = 1; i <= 4; ++i) ASSERT_EQ(0, pf::MakeDirectoryAt(work, std::to_string(i), 0700));
        // The count is 4 even in rounds where the hook made and removed by-hook, which shows the
        // hook's calls are not counted.
        EXPECT_EQ(4u, fault::MutationsCounted());
        if (n <= 4) {
            EXPECT_TRUE(fault::HookFired());
            ASSERT_EQ(1, runs);
            // The hook runs before the n-th mkdir. For n = 3 it sees folders 1 and 2 made, and 3
            // and 4 not yet made.
            for (uint64_t i = 1; i <= 4; ++i) EXPECT_EQ(i < n, static_cast<bool>(seen[i - 1])) << i;
        } else {
            // With n = 5 the count never reaches n, so the hook never runs.
            EXPECT_FALSE(fault::HookFired());
            EXPECT_EQ(0, runs);
        }
        // This disarms so that the next round's ArmHookAt starts from a clean count.
        fault::Disarm();
    }
}

}  // namespace
