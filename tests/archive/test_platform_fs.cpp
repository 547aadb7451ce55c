// The file access layer: the calls whose behaviour is easy to get wrong.
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchDir.h"
#include "support/SystemQuirks.h"

namespace pf = kova::platform;

namespace {

#ifdef _WIN32
// This layer makes no links on Windows; reparse points are tested in
// test_windows_files.
constexpr bool kLinks = false;
// File times are kept in steps of 100 ns.
constexpr int32_t kTimeStep = 100;
#else
// Elsewhere links are made here and file times are kept to the nanosecond.
constexpr bool kLinks = true;
constexpr int32_t kTimeStep = 1;
#endif

using kova::test::AccessTimeKept;

// A time as the file system keeps it.
pf::Timespec Kept(pf::Timespec t) {
    // Rounds down to the step: 123456789 ns with a 100 ns step becomes 123456700; with a step of 1
    // it is unchanged.
    t.nsec -= t.nsec % kTimeStep;
    return t;
}

class PlatformFs : public ::testing::Test {
protected:
    // Each test gets its own scratch folder; dir / name gives a path string inside it.
    kova::test::ScratchDir dir;

    // Creates or truncates the file with mode 0600 and writes the content. Failures are non-fatal
    // EXPECTs, so the path is returned anyway. Calls in this layer return 0 or an errno code.
    std::string MakeFile(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        pf::NativeHandle h = pf::kInvalidHandle;
        EXPECT_EQ(0, pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0600, h));
        EXPECT_EQ(0, pf::Write(h, content.data(), content.size()));
        EXPECT_EQ(0, pf::Close(h));
        return path;
    }

    std::string ReadAll(const std::string& path) {
        pf::NativeHandle h = pf::kInvalidHandle;
        EXPECT_EQ(0, pf::Open(path, pf::kOpenRead, 0, h));
        // One Read into 4096 bytes: a larger file, or a short read, gives only the first part.
        std::string data(4096, '\0');
        size_t got = 0;
        EXPECT_EQ(0, pf::Read(h, data.data(), data.size(), got));
        EXPECT_EQ(0, pf::Close(h));
        data.resize(got);
        return data;
    }
};

TEST_F(PlatformFs, OpenFlagsControlCreationAndTruncation) {
    pf::NativeHandle h = pf::kInvalidHandle;
    // A failed Open leaves the handle at kInvalidHandle.
    EXPECT_EQ(ENOENT, pf::Open(dir / "missing", pf::kOpenRead, 0, h));
    EXPECT_EQ(pf::kInvalidHandle, h);

    const std::string path = MakeFile("f", "hello world");
    EXPECT_EQ(EEXIST, pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, h));

    // Without truncation an existing file keeps its bytes.
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite | pf::kOpenCreate, 0600, h));
    ASSERT_EQ(0, pf::Write(h, "J", 1));
    ASSERT_EQ(0, pf::Close(h));
    // Without kOpenAppend the write lands at position 0 and replaces only the first byte.
    EXPECT_EQ("Jello world", ReadAll(path));

    ASSERT_EQ(0, pf::Open(path, pf::kOpenWrite | pf::kOpenTruncate, 0, h));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ("", ReadAll(path));
}

TEST_F(PlatformFs, OpenNoFollowRefusesSymlinkButPlainOpenFollows) {
    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    const std::string target = MakeFile("target", "data");
    const std::string link = dir / "link";
    ASSERT_EQ(0, pf::MakeSymlink(target, link));

    pf::NativeHandle h = pf::kInvalidHandle;
    // With kOpenNoFollow, opening the link itself fails with ELOOP and no handle is made.
    const int code = pf::Open(link, pf::kOpenRead | pf::kOpenNoFollow, 0, h);
    EXPECT_EQ(ELOOP, code);
    EXPECT_EQ(pf::kInvalidHandle, h);

    EXPECT_EQ("data", ReadAll(link));
}

TEST_F(PlatformFs, ReadAtAndWriteAtDoNotMoveThePosition) {
    const std::string path = MakeFile("f", "0123456789");
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite, 0, h));
    uint64_t pos = 0;
    // Seek takes an offset, a whence (0 start, 1 current, 2 end) and gives back the new position.
    ASSERT_EQ(0, pf::Seek(h, 2, 0, pos));
    // Writing "ab" at offset 7 turns the file into 0123456ab9.
    ASSERT_EQ(0, pf::WriteAt(h, "ab", 2, 7));
    char buf[8] = {};
    size_t got = 0;
    // It asks for 8 bytes from offset 5 of a 10-byte file, so 5 come back.
    ASSERT_EQ(0, pf::ReadAt(h, buf, 8, 5, got));
    EXPECT_EQ(5u, got);  // short only at the end of the file
    EXPECT_EQ("56ab9", std::string(buf, got));
    // After WriteAt and ReadAt the position is still the 2 set by the first Seek.
    ASSERT_EQ(0, pf::Seek(h, 0, 1, pos));
    EXPECT_EQ(2u, pos);
    // 10 − 3 = 7.
    ASSERT_EQ(0, pf::Seek(h, -3, 2, pos));
    EXPECT_EQ(7u, pos);
    // A whence of 3 is refused, and so is a result below 0.
    EXPECT_EQ(EINVAL, pf::Seek(h, 0, 3, pos));
    EXPECT_EQ(EINVAL, pf::Seek(h, -100, 0, pos));
    ASSERT_EQ(0, pf::Close(h));
}

TEST_F(PlatformFs, PreallocateSetsTheLengthBothWays) {
    const std::string path = MakeFile("f", "abcdef");
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite, 0, h));
    pf::FileStatus st;
    // The file grows to 1 MiB, shrinks to 3, is set to 3 again, to 0, then to 17; each time
    // StatHandle must show exactly that size.
    for (uint64_t length : {uint64_t{1} << 20, uint64_t{3}, uint64_t{3}, uint64_t{0}, uint64_t{17}}) {
        ASSERT_EQ(0, pf::Preallocate(h, length)) << length;
        ASSERT_EQ(0, pf::StatHandle(h, st));
        EXPECT_EQ(length, st.size);
    }
    ASSERT_EQ(0, pf::Close(h));
    // The bytes that stayed are intact and the grown part reads as zeros.
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite, 0, h));
    // After the earlier shrink to 0 and growth to 17, none of abcdef is left, so the first 6 bytes
    // read as zeros.
    ASSERT_EQ(0, pf::Preallocate(h, 6));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ(std::string(6, '\0'), ReadAll(path));
    const std::string kept = MakeFile("g", "xyz");
    ASSERT_EQ(0, pf::Open(kept, pf::kOpenReadWrite, 0, h));
    ASSERT_EQ(0, pf::Preallocate(h, 5));
    ASSERT_EQ(0, pf::Close(h));
    // Growing from 3 to 5 keeps xyz and adds two zero bytes.
    EXPECT_EQ(std::string("xyz\0\0", 5), ReadAll(kept));
}

TEST_F(PlatformFs, HandleAndPathTimesKeepNanoseconds) {
    const std::string path = MakeFile("f", "x");
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite, 0, h));
    const pf::Timespec access{1234567890, 123456789};
    const pf::Timespec modify{1500000000, 987654321};
    ASSERT_EQ(0, pf::SetHandleTimes(h, &access, &modify));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::StatHandle(h, st));
    // Access times are checked only where AccessTimeKept() says the system keeps them.
    if (AccessTimeKept()) {
        EXPECT_EQ(Kept(access), st.access);
    }
    EXPECT_EQ(Kept(modify), st.modify);

    // A null time stays as it is.
    const pf::Timespec modify2{1600000000, 5};
    // A null access time leaves the one set above.
    ASSERT_EQ(0, pf::SetHandleTimes(h, nullptr, &modify2));
    ASSERT_EQ(0, pf::StatHandle(h, st));
    if (AccessTimeKept()) {
        EXPECT_EQ(Kept(access), st.access);
    }
    EXPECT_EQ(Kept(modify2), st.modify);
    ASSERT_EQ(0, pf::Close(h));

    const pf::Timespec access3{1000000000, 999999999};
    // A null modify time keeps modify2, set through the handle before it was closed.
    ASSERT_EQ(0, pf::SetPathTimes(path, &access3, nullptr));
    ASSERT_EQ(0, pf::Stat(path, st));
    if (AccessTimeKept()) {
        EXPECT_EQ(Kept(access3), st.access);
    }
    EXPECT_EQ(Kept(modify2), st.modify);
}

TEST_F(PlatformFs, SetPathTimesOnALinkLeavesTheTarget) {
    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    const std::string target = MakeFile("target", "x");
    const std::string link = dir / "link";
    ASSERT_EQ(0, pf::MakeSymlink(target, link));
    const pf::Timespec t0{1300000000, 0};
    ASSERT_EQ(0, pf::SetPathTimes(target, &t0, &t0));
    const pf::Timespec t1{1400000000, 42};
    // The times land on the link itself: t1 is read back from the link's own status, and the
    // target keeps t0.
    ASSERT_EQ(0, pf::SetPathTimes(link, &t1, &t1));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::Stat(link, st));
    EXPECT_EQ(t1, st.modify);
    ASSERT_EQ(0, pf::Stat(target, st));
    EXPECT_EQ(t0, st.modify);
}

TEST_F(PlatformFs, StatReportsTheLinkAndStatFollowTheTarget) {
    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    const std::string target = MakeFile("target", "12345");
    const std::string link = dir / "link";
    // A relative target, "target", is resolved from the link's folder, so StatFollow reaches the
    // 5-byte file.
    ASSERT_EQ(0, pf::MakeSymlink("target", link));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::Stat(link, st));
    EXPECT_EQ(pf::FileType::Symlink, st.type);
    ASSERT_EQ(0, pf::StatFollow(link, st));
    EXPECT_EQ(pf::FileType::Regular, st.type);
    EXPECT_EQ(5u, st.size);
    std::string read;
    ASSERT_EQ(0, pf::ReadLink(link, read));
    EXPECT_EQ("target", read);
    // ReadLink on a regular file gives EINVAL.
    EXPECT_EQ(EINVAL, pf::ReadLink(target, read));

    ASSERT_EQ(0, pf::Stat(dir.str(), st));
    EXPECT_EQ(pf::FileType::Directory, st.type);
    EXPECT_EQ(ENOENT, pf::Stat(dir / "missing", st));

    // A dangling link exists as an entry.
    ASSERT_EQ(0, pf::MakeSymlink("nowhere", dir / "dangling"));
    // Exists does not follow links: a dangling link exists, its missing target does not.
    EXPECT_TRUE(pf::Exists(dir / "dangling"));
    EXPECT_FALSE(pf::Exists(dir / "nowhere"));
}

TEST_F(PlatformFs, RemoveFileOnASymlinkRemovesTheLinkOnly) {
    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    const std::string target = MakeFile("target", "keep me");
    const std::string link = dir / "link";
    ASSERT_EQ(0, pf::MakeSymlink(target, link));
    ASSERT_EQ(0, pf::RemoveFile(link));
    EXPECT_FALSE(pf::Exists(link));
    EXPECT_EQ("keep me", ReadAll(target));

    // A link to a folder goes too, the folder and its contents stay.
    ASSERT_EQ(0, pf::MakeDirectory(dir / "sub"));
    MakeFile("sub/inner", "i");
    ASSERT_EQ(0, pf::MakeSymlink(dir / "sub", dir / "sublink"));
    // RemoveFile on a link to a folder removes only the link.
    ASSERT_EQ(0, pf::RemoveFile(dir / "sublink"));
    EXPECT_TRUE(pf::Exists(dir / "sub/inner"));
}

TEST_F(PlatformFs, RemoveRefusesWhatItCannotRemove) {
    ASSERT_EQ(0, pf::MakeDirectory(dir / "sub"));
    MakeFile("sub/inner", "i");
    EXPECT_EQ(ENOENT, pf::RemoveFile(dir / "missing"));
    // Removing a folder with RemoveFile fails; the test does not tie this to one error code.
    EXPECT_NE(0, pf::RemoveFile(dir / "sub"));
    EXPECT_EQ(ENOTEMPTY, pf::RemoveDirectory(dir / "sub"));
}

TEST_F(PlatformFs, RenameNoReplaceRefusesAnExistingTarget) {
    const std::string a = MakeFile("a", "A");
    const std::string b = MakeFile("b", "B");
    // true asks for no replacing: an existing target gives EEXIST and both files keep their bytes.
    EXPECT_EQ(EEXIST, pf::Rename(a, b, true));
    EXPECT_EQ("A", ReadAll(a));
    EXPECT_EQ("B", ReadAll(b));

    ASSERT_EQ(0, pf::Rename(a, dir / "c", true));
    EXPECT_FALSE(pf::Exists(a));
    EXPECT_EQ("A", ReadAll(dir / "c"));

    // Replacing is allowed when asked for.
    ASSERT_EQ(0, pf::Rename(dir / "c", b, false));
    EXPECT_EQ("A", ReadAll(b));

    // Folders: an existing target (even an empty folder) is refused.
    ASSERT_EQ(0, pf::MakeDirectory(dir / "d1"));
    ASSERT_EQ(0, pf::MakeDirectory(dir / "d2"));
    // Even an empty folder as the target is refused.
    EXPECT_EQ(EEXIST, pf::Rename(dir / "d1", dir / "d2", true));
    ASSERT_EQ(0, pf::Rename(dir / "d1", dir / "d3", true));
    EXPECT_TRUE(pf::Exists(dir / "d3"));
    EXPECT_FALSE(pf::Exists(dir / "d1"));

    EXPECT_EQ(ENOENT, pf::Rename(dir / "missing", dir / "x", true));
}

TEST_F(PlatformFs, DirectoryStreamListsEveryEntryWithItsType) {
    MakeFile("file.txt", "x");
    ASSERT_EQ(0, pf::MakeDirectory(dir / "folder"));
    if (kLinks) {
        ASSERT_EQ(0, pf::MakeSymlink("file.txt", dir / "link"));
    }
    // These bytes are not valid UTF-8.
    const std::string odd = "\xff\xfe-not-utf8";
#ifdef _WIN32
    // Windows names are UTF-16: a name that is not UTF-8 has no form there.
    pf::NativeHandle none = pf::kInvalidHandle;
    // On Windows Open gives EILSEQ and nothing is made, so the odd name is expected in the listing
    // only where links exist.
    EXPECT_EQ(EILSEQ, pf::Open(dir.path().string() + "/" + odd, pf::kOpenWrite | pf::kOpenCreate, 0600, none));
#else
    MakeFile(odd, "");
#endif

    pf::DirectoryStream stream;
    EXPECT_FALSE(stream.IsOpen());
    ASSERT_EQ(0, stream.Open(dir.str()));
    EXPECT_TRUE(stream.IsOpen());
    std::set<std::pair<std::string, pf::FileType>> seen;
    pf::DirEntry entry;
    bool end = false;
    // The guard caps the loop at 100 rounds, so a stream that never reports the end cannot hang
    // the test.
    for (int guard = 0; guard < 100; ++guard) {
        ASSERT_EQ(0, stream.Next(entry, end));
        if (end) break;
        // emplace fails on a pair already seen, which flags an entry listed twice.
        EXPECT_TRUE(seen.emplace(entry.name, entry.type).second) << "listed twice: " << entry.name;
    }
    EXPECT_TRUE(end);
    std::set<std::pair<std::string, pf::FileType>> expected{
        {"file.txt", pf::FileType::Regular},
        {"folder", pf::FileType::Directory},
    };
    if (kLinks) {
        expected.emplace("link", pf::FileType::Symlink);
        expected.emplace(odd, pf::FileType::Regular);
    }
    // Equality with this set also shows that the stream lists no "." or ".." entries.
    EXPECT_EQ(expected, seen);
    // Asking again after the end stays at the end.
    ASSERT_EQ(0, stream.Next(entry, end));
    EXPECT_TRUE(end);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    // Next on a closed stream gives EBADF.
    EXPECT_EQ(EBADF, stream.Next(entry, end));

    EXPECT_EQ(ENOENT, stream.Open(dir / "missing"));
    EXPECT_EQ(ENOTDIR, stream.Open(dir / "file.txt"));
    // A failed Open leaves the stream closed.
    EXPECT_FALSE(stream.IsOpen());
}

TEST_F(PlatformFs, EmptyFolderListsNothing) {
    ASSERT_EQ(0, pf::MakeDirectory(dir / "empty"));
    pf::DirectoryStream stream;
    ASSERT_EQ(0, stream.Open(dir / "empty"));
    pf::DirEntry entry;
    bool end = false;
    ASSERT_EQ(0, stream.Next(entry, end));
    EXPECT_TRUE(end);
}

TEST_F(PlatformFs, ModeOwnerAndSync) {
    const std::string path = MakeFile("f", "x");
#ifdef _WIN32
    // Windows keeps one bit of it: read-only (no owner write).
    const uint32_t pathMode = 0444;
    const uint32_t handleMode = 0644;
#else
    const uint32_t pathMode = 0640;
    const uint32_t handleMode = 0604;
#endif
    pf::FileStatus st;
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(0, pf::Open(path, pf::kOpenReadWrite, 0, h));
    ASSERT_EQ(0, pf::SetPathMode(path, pathMode));
    ASSERT_EQ(0, pf::Stat(path, st));
    // Masking with 07777 drops the file type bits and keeps permissions and the special bits.
    EXPECT_EQ(pathMode, st.mode & 07777);
    ASSERT_EQ(0, pf::SetHandleMode(h, handleMode));
    ASSERT_EQ(0, pf::StatHandle(h, st));
    EXPECT_EQ(handleMode, st.mode & 07777);
    // Giving a file to its own owner always works.
    EXPECT_EQ(0, pf::SetHandleOwner(h, st.uid, st.gid));
    EXPECT_EQ(0, pf::Sync(h));
    EXPECT_EQ(0, pf::DataSync(h));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ(0, pf::SetPathOwner(path, st.uid, st.gid));
    EXPECT_EQ(0, pf::SyncFileSystem(dir.str()));
    EXPECT_EQ(ENOENT, pf::SyncFileSystem(dir / "missing"));
    EXPECT_EQ(ENOENT, pf::SetPathMode(dir / "missing", 0600));

    // A link keeps the mode of its target untouched.
    if (kLinks) {
        ASSERT_EQ(0, pf::MakeSymlink(path, dir / "link"));
        ASSERT_EQ(0, pf::SetPathMode(dir / "link", 0777));
        ASSERT_EQ(0, pf::Stat(path, st));
        // SetPathMode on the link does not change the target, which keeps handleMode.
        EXPECT_EQ(handleMode, st.mode & 07777);
    }

    // A folder opened with kOpenDirectory can be synced; a regular file opened that way gives
    // ENOTDIR.
    ASSERT_EQ(0, pf::Open(dir.str(), pf::kOpenRead | pf::kOpenDirectory, 0, h));
    EXPECT_EQ(0, pf::Sync(h));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ(ENOTDIR, pf::Open(path, pf::kOpenRead | pf::kOpenDirectory, 0, h));
}

TEST_F(PlatformFs, AHandleOpenedForReadingSyncsAndTakesTimes) {
    // Archive parts are flushed through handles opened for reading, and
    // extracted files get their times through any handle.
    const std::string path = MakeFile("f", "data");
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(0, pf::Open(path, pf::kOpenRead | pf::kOpenRegularOnly, 0, h));
    EXPECT_EQ(0, pf::Sync(h));
    EXPECT_EQ(0, pf::DataSync(h));
    const pf::Timespec t{1500000000, 0};
    EXPECT_EQ(0, pf::SetHandleTimes(h, nullptr, &t));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::StatHandle(h, st));
    EXPECT_EQ(t, st.modify);
    // Writing through a read-only handle gives EBADF, and the content stays "data".
    EXPECT_EQ(EBADF, pf::Write(h, "x", 1));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ("data", ReadAll(path));
}

TEST_F(PlatformFs, FreeSpaceAndErrorText) {
    uint64_t available = 0;
    ASSERT_EQ(0, pf::FreeSpace(dir.str(), available));
    EXPECT_GT(available, 0u);
    EXPECT_EQ(ENOENT, pf::FreeSpace(dir / "missing", available));
    // ErrorText matches strerror for ENOENT and still gives some text for an unknown code.
    EXPECT_EQ(std::string(std::strerror(ENOENT)), pf::ErrorText(ENOENT));
    EXPECT_NE(pf::ErrorText(EACCES), pf::ErrorText(ENOENT));
    EXPECT_FALSE(pf::ErrorText(999999).empty());
}

TEST_F(PlatformFs, DosAttributesRoundTripHiddenAndSystem) {
    const std::string path = MakeFile("f", "x");
    // Starting from all bits set shows whether GetDosAttributes really writes the value.
    uint32_t attributes = 0xFFFFFFFF;
    ASSERT_EQ(0, pf::GetDosAttributes(path, attributes));
    EXPECT_EQ(0u, attributes & 0x06);

    ASSERT_EQ(0, pf::SetDosAttributes(path, 0x02));
    ASSERT_EQ(0, pf::GetDosAttributes(path, attributes));
    // Where the file system keeps no hidden bit, the rest of the test is skipped.
    if ((attributes & 0x02) == 0) GTEST_SKIP() << "the file system holds no DOS attributes";
    EXPECT_EQ(0x02u, attributes & 0x06);

    // Only hidden and system are stored; other bits are not taken from the caller.
    ASSERT_EQ(0, pf::SetDosAttributes(path, 0x04 | 0x01 | 0x10));
    ASSERT_EQ(0, pf::GetDosAttributes(path, attributes));
    // The mask 0x17 also covers read-only (0x01) and folder (0x10); only system (0x04) may remain.
    EXPECT_EQ(0x04u, attributes & 0x17);

    ASSERT_EQ(0, pf::SetDosAttributes(path, 0));
    ASSERT_EQ(0, pf::GetDosAttributes(path, attributes));
    EXPECT_EQ(0u, attributes & 0x06);

    // Folders carry them as well; links are left alone without an error.
    ASSERT_EQ(0, pf::MakeDirectory(dir / "d"));
    ASSERT_EQ(0, pf::SetDosAttributes(dir / "d", 0x06));
    ASSERT_EQ(0, pf::GetDosAttributes(dir / "d", attributes));
    EXPECT_EQ(0x06u, attributes & 0x06);
    if (kLinks) {
        ASSERT_EQ(0, pf::MakeSymlink(path, dir / "link"));
        EXPECT_EQ(0, pf::SetDosAttributes(dir / "link", 0x02));
        ASSERT_EQ(0, pf::GetDosAttributes(dir / "link", attributes));
        // The link reports no attributes at all, and its target is left without hidden or system.
        EXPECT_EQ(0u, attributes);
        ASSERT_EQ(0, pf::GetDosAttributes(path, attributes));
        EXPECT_EQ(0u, attributes & 0x06);
    }

    // A missing path gives ENOENT for both reading and setting.
    EXPECT_EQ(ENOENT, pf::GetDosAttributes(dir / "missing", attributes));
    EXPECT_EQ(ENOENT, pf::SetDosAttributes(dir / "missing", 0x02));
}

}  // namespace
