// The file layer: CFileW modes and failures, CFileFindW, exception causes.
#include "archive/MFCEx/FileW.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/WideText.h"
#include "support/ScratchDir.h"
#include "support/SystemQuirks.h"

using TOLMLibV2::FileTime;
using TOLMLibV2::FromUtf8;
using TOLMLibV2::ToUtf8;
using TOLMLibV2::MFCEx::CFileExceptionW;
using TOLMLibV2::MFCEx::CFileFindW;
using TOLMLibV2::MFCEx::CFileW;
namespace pf = kova::platform;

namespace {

#ifdef _WIN32
// Tests that need links skip or drop those steps when kLinks is false.
constexpr bool kLinks = false;  // the platform layer makes no links on Windows
#else
constexpr bool kLinks = true;
#endif

class FileLayer : public ::testing::Test {
protected:
    kova::test::ScratchDir dir;

    std::wstring W(const std::string& name) const { return FromUtf8(dir / name); }

    void Put(const std::string& name, const std::string& content) {
        CFileW f(W(name), CFileW::modeCreate | CFileW::modeWrite);
        f.Write(content.data(), content.size());
        // The explicit Close makes the data complete on disk before any later Open of the same
        // name.
        f.Close();
    }

    std::string Get(const std::string& name) {
        // Reads the whole current length in one call and expects a full read, not a short one.
        CFileW f(W(name), CFileW::modeRead | CFileW::shareDenyWrite);
        std::string data(static_cast<size_t>(f.GetLength()), '\0');
        EXPECT_EQ(data.size(), f.Read(data.data(), data.size()));
        return data;
    }

    // Runs `action` and returns the system error it threw (0 when it did not throw).
    template <typename F>
    int ErrorOf(F action, std::wstring* path = nullptr) {
        // Only CFileExceptionW is caught. Any other exception leaves the test.
        try {
            action();
        } catch (const CFileExceptionW& e) {
            // The path is reported only when the caller asked for it.
            if (path != nullptr) *path = e.m_strFileName;
            return e.m_lOsError;
        }
        return 0;
    }
};

struct OpenCase {
    const char* label;
    unsigned flags;
    bool existsBefore;
    int error;                 // expected system error, 0 for success
    const char* contentAfter;  // nullptr: file must not exist
};

TEST_F(FileLayer, OpenModesCreateTruncateOrRequireTheFile) {
    const OpenCase cases[] = {
        {"read missing", CFileW::modeRead, false, ENOENT, nullptr},
        {"read existing", CFileW::modeRead | CFileW::shareDenyWrite, true, 0, "old content"},
        {"read-write missing", CFileW::modeReadWrite, false, ENOENT, nullptr},
        {"create replaces", CFileW::modeCreate | CFileW::modeReadWrite | CFileW::shareDenyWrite, true, 0, ""},
        {"create makes", CFileW::modeCreate | CFileW::modeWrite, false, 0, ""},
        {"create no-truncate keeps", CFileW::modeCreate | CFileW::modeNoTruncate | CFileW::modeReadWrite, true, 0,
         "old content"},
        {"create no-truncate makes", CFileW::modeCreate | CFileW::modeNoTruncate | CFileW::modeWrite, false, 0, ""},
        {"no-truncate alone must exist", CFileW::modeNoTruncate | CFileW::modeWrite, false, ENOENT, nullptr},
        {"invalid access", 0x3u | CFileW::modeCreate, false, EINVAL, nullptr},
        {"extracted-file mode 4130", 4130u, true, 0, ""},
    };
    // Each case gets its own file name, so files left by earlier cases cannot affect later ones.
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(index++);
        if (c.existsBefore) Put(name, "old content");
        CFileW f;
        // The error object is filled in on failure instead of an exception being thrown.
        CFileExceptionW error;
        const bool ok = f.Open(W(name), c.flags, &error);
        EXPECT_EQ(c.error == 0, ok) << c.label;
        // IsOpen must agree with the result of Open in both directions.
        EXPECT_EQ(ok, f.IsOpen()) << c.label;
        if (!ok) {
            EXPECT_EQ(c.error, error.m_lOsError) << c.label;
            EXPECT_EQ(W(name), error.m_strFileName) << c.label;
        }
        // Close is called on failed opens too, so closing a file that never opened must be
        // allowed.
        f.Close();
        // A null content means a failed open must not leave a file behind.
        if (c.contentAfter == nullptr) {
            EXPECT_FALSE(pf::Exists(dir / name)) << c.label;
        } else {
            EXPECT_EQ(c.contentAfter, Get(name)) << c.label;
        }
    }
}

TEST_F(FileLayer, ThrowingOpenCarriesCauseCodeAndPath) {
    std::wstring path;
    CFileW f;
    try {
        // Open without an error object throws on failure. The cause comes from the system error,
        // so ENOENT gives fileNotFound.
        f.Open(W("missing"), CFileW::modeRead);
        FAIL() << "no exception";
    } catch (const CFileExceptionW& e) {
        EXPECT_EQ(ENOENT, e.m_lOsError);
        EXPECT_EQ(CFileExceptionW::fileNotFound, e.m_cause);
        EXPECT_EQ(W("missing"), e.m_strFileName);
    }
    // The filling form without an exception object just reports false.
    EXPECT_FALSE(f.Open(W("missing"), CFileW::modeRead, nullptr));
}

TEST_F(FileLayer, FoldersAndLinksAreNotOpenedForWriting) {
    ASSERT_EQ(0, pf::MakeDirectory(dir / "folder"));
    CFileW f;
    // Opening a folder fails with EISDIR even for reading, and leaves the object closed.
    EXPECT_EQ(EISDIR, ErrorOf([&] { f.Open(W("folder"), CFileW::modeRead); }));
    EXPECT_FALSE(f.IsOpen());

    if (!kLinks) GTEST_SKIP() << "no symbolic links on Windows";
    Put("target", "precious");
    ASSERT_EQ(0, pf::MakeSymlink(dir / "target", dir / "link"));
    // Every access mode fails on a link with ELOOP, creating mode included, so the link is never
    // followed.
    EXPECT_EQ(ELOOP, ErrorOf([&] { f.Open(W("link"), CFileW::modeCreate | CFileW::modeReadWrite); }));
    EXPECT_EQ(ELOOP, ErrorOf([&] { f.Open(W("link"), CFileW::modeWrite); }));
    // Nor for reading: an archive or part in place of which a link stands is refused.
    EXPECT_EQ(ELOOP, ErrorOf([&] { f.Open(W("link"), CFileW::modeRead); }));
    // None of the refused opens may have truncated or written to the target.
    EXPECT_EQ("precious", Get("target"));
}

TEST_F(FileLayer, ReadWriteSeekAndLength) {
    CFileW f(W("f"), CFileW::modeCreate | CFileW::modeReadWrite);
    f.Write("0123456789", 10);
    EXPECT_EQ(10u, f.GetPosition());
    EXPECT_EQ(10u, f.GetLength());
    f.SeekToBegin();
    char buf[16] = {};
    EXPECT_EQ(4u, f.Read(buf, 4));
    EXPECT_EQ("0123", std::string(buf, 4));
    // Seek returns the new position: 4 + 3 = 7.
    EXPECT_EQ(7u, f.Seek(3, CFileW::current));
    // Only 3 bytes remain, so the 16-byte request comes back short.
    EXPECT_EQ(3u, f.Read(buf, sizeof buf));  // short only at the end
    EXPECT_EQ("789", std::string(buf, 3));
    EXPECT_EQ(0u, f.Read(buf, sizeof buf));
    // Seeking 2 back from the end of a 10-byte file gives 8.
    EXPECT_EQ(8u, f.Seek(-2, CFileW::end));

    f.SetLength(4);
    EXPECT_EQ(4u, f.GetLength());
    // Growing the file after shrinking it to 4 fills bytes 4 and 5 with zeros, not the old "45".
    f.SetLength(6);
    f.SeekToBegin();
    EXPECT_EQ(6u, f.Read(buf, sizeof buf));
    EXPECT_EQ(std::string("0123\0\0", 6), std::string(buf, 6));

    std::wstring path;
    // A seek to before the start fails with EINVAL and names the file.
    EXPECT_EQ(EINVAL, ErrorOf([&] { f.Seek(-1, CFileW::begin); }, &path));
    EXPECT_EQ(W("f"), path);

    // Positional transfers leave the position alone.
    f.Seek(1, CFileW::begin);
    // Writes 2 bytes at offset 4. Reading 3 bytes from offset 3 then gives "3" followed by "AB".
    f.WriteAt("AB", 2, 4);
    EXPECT_EQ(3u, f.ReadAt(buf, 3, 3));
    EXPECT_EQ("3AB", std::string(buf, 3));
    EXPECT_EQ(1u, f.GetPosition());

    // Preallocate grows the reported length to the requested size.
    f.Preallocate(100);
    EXPECT_EQ(100u, f.GetLength());
    f.Flush();
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    f.Close();  // closing twice is harmless
}

TEST_F(FileLayer, ReadOnlyFileRefusesWrites) {
    Put("f", "abc");
    CFileW f(W("f"), CFileW::modeRead);
    std::wstring path;
    // Writing through a handle opened for reading fails with EBADF and names the file.
    EXPECT_EQ(EBADF, ErrorOf([&] { f.Write("x", 1); }, &path));
    EXPECT_EQ(W("f"), path);
    // Only a nonzero error is required for SetLength, so the exact code is not checked.
    EXPECT_NE(0, ErrorOf([&] { f.SetLength(0); }));
    EXPECT_EQ("abc", Get("f"));
}

TEST_F(FileLayer, ClosedFileThrowsBadHandle) {
    // A default-built CFileW is closed, and every operation below must throw EBADF instead of
    // acting on some handle.
    CFileW f;
    EXPECT_EQ(EBADF, ErrorOf([&] { (void)f.GetPosition(); }));
    EXPECT_EQ(EBADF, ErrorOf([&] { (void)f.GetLength(); }));
    char c;
    EXPECT_EQ(EBADF, ErrorOf([&] { (void)f.Read(&c, 1); }));
    EXPECT_EQ(EBADF, ErrorOf([&] { f.Write(&c, 1); }));
    EXPECT_EQ(EBADF, ErrorOf([&] { f.Flush(); }));
    EXPECT_EQ(EBADF, ErrorOf([&] { f.SetFileTime(nullptr, nullptr, nullptr); }));
}

TEST_F(FileLayer, SetFileTimeKeepsHundredNanosecondsAndSkipsAbsentTimes) {
    CFileW f(W("f"), CFileW::modeCreate | CFileW::modeReadWrite);
    // File times are 100 ns ticks since 1601.
    const FileTime creation = 130000000000000000ull;
    const FileTime access = 131000000000000001ull;
    const FileTime write = 132000000000000123ull;
    f.SetFileTime(&creation, &access, &write);
    pf::FileStatus st = f.GetStatus();
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ(access, TOLMLibV2::TimespecToFileTime(st.access));
    }
    EXPECT_EQ(write, TOLMLibV2::TimespecToFileTime(st.modify));
    // 132000000000000123 has 123 ticks past its second, which is 12300 ns, so the nanosecond field
    // ends in 300.
    EXPECT_EQ(300, st.modify.nsec % 1000);

    // A null or zero time leaves that time as it is.
    const FileTime zero = 0;
    const FileTime write2 = 133000000000000000ull;
    // A null creation pointer and a zero access time are both skipped. Only the write time
    // changes.
    f.SetFileTime(nullptr, &zero, &write2);
    st = f.GetStatus();
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ(access, TOLMLibV2::TimespecToFileTime(st.access));
    }
    EXPECT_EQ(write2, TOLMLibV2::TimespecToFileTime(st.modify));
}

TEST_F(FileLayer, DestructorClosesAndMoveTransfersOwnership) {
    {
        CFileW a(W("f"), CFileW::modeCreate | CFileW::modeWrite);
        a.Write("xy", 2);
        // The move leaves a closed and b holding the handle and path, so writes through b continue
        // at the same position.
        CFileW b(std::move(a));
        EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
        EXPECT_TRUE(b.IsOpen());
        EXPECT_EQ(W("f"), b.GetFilePath());
        b.Write("z", 1);
    }
    // b's destructor closes the file, so all three bytes are on disk here.
    EXPECT_EQ("xyz", Get("f"));
}

TEST_F(FileLayer, LongPathsAndNamesThatAreNotUtf8) {
    // Windows' 260-character limit does not apply here.
    std::string rel;
    // Builds three nested folders of 100 characters each, so the final path is over 300
    // characters.
    for (int i = 0; i < 3; ++i) {
        rel += std::string(100, static_cast<char>('a' + i));
        ASSERT_EQ(0, pf::MakeDirectory(dir / rel));
        rel += "/";
    }
    rel += "file";
    ASSERT_GT(W(rel).size(), 300u);
    Put(rel, "deep");
    EXPECT_EQ("deep", Get(rel));

#ifdef _WIN32
    // Windows names are UTF-16: a byte that is not UTF-8 has no form there
    // and the platform layer refuses it.
    pf::NativeHandle h = pf::kInvalidHandle;
    // The platform layer refuses the name with EILSEQ before anything is created.
    EXPECT_EQ(EILSEQ, pf::Open(dir / "bad\xff\xfe", pf::kOpenWrite | pf::kOpenCreate, 0600, h));
    EXPECT_FALSE(pf::Exists(dir / "bad\xff\xfe"));
    // Windows names are UTF-16: a byte that is not UTF-8 names nothing there
    // and reads as U+FFFD.
    EXPECT_EQ(ToUtf8(FromUtf8("bad\xff\xfe")), "bad\xEF\xBF\xBD\xEF\xBF\xBD");
#else
    // A name byte that is not UTF-8 travels as U+DC80..U+DCFF and reaches the
    // system as the same byte.
    const std::wstring wide = FromUtf8(dir / "bad\xff\xfe");
    // The bytes must come back from the wide form unchanged, or the file below would get a
    // different name.
    ASSERT_EQ(ToUtf8(wide), dir / "bad\xff\xfe");
    CFileW f(wide, CFileW::modeCreate | CFileW::modeWrite);
    f.Close();
    EXPECT_TRUE(pf::Exists(dir / "bad\xff\xfe"));
#endif
}

TEST(FileExceptionCause, SystemErrorsMapToPortableCauses) {
    // The table pairs system errors with causes. Unlisted codes, -1 included, become
    // genericException.
    const std::map<int, CFileExceptionW::Cause> table{
        {0, CFileExceptionW::none},
        {ENOENT, CFileExceptionW::fileNotFound},
        {ENOTDIR, CFileExceptionW::badPath},
        {ENAMETOOLONG, CFileExceptionW::badPath},
        {EMFILE, CFileExceptionW::tooManyOpenFiles},
        {EACCES, CFileExceptionW::accessDenied},
        {EROFS, CFileExceptionW::accessDenied},
        {EBADF, CFileExceptionW::invalidFile},
        {ESPIPE, CFileExceptionW::badSeek},
        {EIO, CFileExceptionW::hardIO},
        {EBUSY, CFileExceptionW::sharingViolation},
        {ENOSPC, CFileExceptionW::diskFull},
        {EDQUOT, CFileExceptionW::diskFull},
        {-1, CFileExceptionW::genericException},
        {EPROTO, CFileExceptionW::genericException},
    };
    for (const auto& [code, cause] : table) {
        EXPECT_EQ(cause, CFileExceptionW::CauseFromSystemError(code)) << code;
        // The error-code constructor must derive the same cause as the static mapping.
        EXPECT_EQ(cause, CFileExceptionW(code, L"p").m_cause) << code;
    }
    const CFileExceptionW empty;
    // A default-built exception holds -1 with cause none. Passing -1 to the constructor gives
    // genericException instead, as in the table.
    EXPECT_EQ(-1, empty.m_lOsError);
    EXPECT_EQ(CFileExceptionW::none, empty.m_cause);
}

// ---------------------------------------------------------------- CFileFindW

class FileFind : public FileLayer {
protected:
    // Runs the usual MFC loop and collects name -> is-folder.
    std::map<std::wstring, bool> List(const std::wstring& pattern, int* error = nullptr) {
        std::map<std::wstring, bool> out;
        CFileFindW find;
        // FindFile only starts the search. Each FindNextFile makes the next entry current and
        // returns whether another one follows, so the loop body runs once per entry, the last one
        // included.
        bool more = find.FindFile(pattern);
        while (more) {
            more = find.FindNextFile();
            // The "." and ".." entries are never reported.
            EXPECT_FALSE(find.IsDots());
            EXPECT_EQ(find.GetRoot() + L"/" + find.GetFileName(), find.GetFilePath());
            // A second emplace of the same name would mean an entry was listed twice.
            EXPECT_TRUE(out.emplace(find.GetFileName(), find.IsDirectory()).second);
        }
        // Zero means the listing ended normally.
        if (error != nullptr) *error = find.GetLastError();
        return out;
    }
};

TEST_F(FileFind, ListsEveryEntryOnceWithItsKind) {
    Put("a.txt", "");
    Put("b.dat", "");
    Put("noext", "");
    ASSERT_EQ(0, pf::MakeDirectory(dir / "sub"));
    if (kLinks) {
        ASSERT_EQ(0, pf::MakeSymlink("sub", dir / "link-to-sub"));
    }
    int error = -1;
    const auto all = List(W("*"), &error);
    EXPECT_EQ(0, error);
    std::map<std::wstring, bool> expected{{L"a.txt", false}, {L"b.dat", false}, {L"noext", false}, {L"sub", true}};
    // A link to a folder is listed, but it is not reported as a directory.
    if (kLinks) expected.emplace(L"link-to-sub", false);
    EXPECT_EQ(expected, all);
    // "*.*" also matches names without a dot, so it yields the same set as "*".
    EXPECT_EQ(expected, List(W("*.*")));
    EXPECT_EQ((std::map<std::wstring, bool>{{L"a.txt", false}}), List(W("*.txt")));
    // "?" stands for exactly one character, so only the one-letter base names match.
    EXPECT_EQ((std::map<std::wstring, bool>{{L"a.txt", false}, {L"b.dat", false}}), List(W("?.*")));
}

TEST_F(FileFind, SingleEntryNeedsOneFindNextFile) {
    Put("only", "");
    CFileFindW find;
    ASSERT_TRUE(find.FindFile(W("*")));
    // The call returns false because no entry follows, yet it still makes "only" current, which
    // the getters below read.
    EXPECT_FALSE(find.FindNextFile());  // the entry it made current is the last one
    EXPECT_EQ(L"only", find.GetFileName());
    EXPECT_EQ(W("only"), find.GetFilePath());
    EXPECT_FALSE(find.IsDirectory());
    // A further call past the end keeps returning false.
    EXPECT_FALSE(find.FindNextFile());
}

TEST_F(FileFind, EmptyMissingAndNonFolderTargets) {
    ASSERT_EQ(0, pf::MakeDirectory(dir / "empty"));
    int error = -1;
    // An empty folder gives no entries and error 0.
    EXPECT_TRUE(List(W("empty/*"), &error).empty());
    EXPECT_EQ(0, error);
    EXPECT_TRUE(List(W("missing/*"), &error).empty());
    // A missing folder and a path through a file give no entries, but different errors.
    EXPECT_EQ(ENOENT, error);
    Put("file", "");
    EXPECT_TRUE(List(W("file/*"), &error).empty());
    EXPECT_EQ(ENOTDIR, error);
}

TEST(Wildcard, MatchesWholeNames) {
    struct Case {
        const wchar_t* name;
        const wchar_t* pattern;
        bool match;
    };
    const Case cases[] = {
        {L"", L"*", true},
        {L"abc", L"*", true},
        {L"abc", L"a*", true},
        {L"abc", L"*c", true},
        {L"abc", L"*b", false},
        {L"abc", L"a?c", true},
        {L"ac", L"a?c", false},
        {L"a.b.c", L"*.c", true},
        {L"abc", L"abc", true},
        {L"abcd", L"abc", false},
        {L"aXbXc", L"a*b*c", true},
        {L"ab", L"a*b*c", false},
        {L"\u00e9t\u00e9", L"?t?", true},
    };
    for (const auto& c : cases) {
        // The pattern must match the whole name. "*" may match nothing, and "?" matches one wide
        // character, accented letters included.
        EXPECT_EQ(c.match, TOLMLibV2::MFCEx::MatchesWildcard(c.name, c.pattern))
            << ToUtf8(c.name) << " ~ " << ToUtf8(c.pattern);
    }
}

}  // namespace
