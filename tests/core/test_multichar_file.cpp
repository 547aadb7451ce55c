// The file and folder-listing wrappers: open flags, links, failures with the
// system error and the path.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/MultiCharCode.h"
#include "support/PosixFiles.h"
#include "support/ScratchDir.h"

namespace {

using MultiCharCode::CMFile;
using MultiCharCode::CMFileException;
using MultiCharCode::CMFileFind;
namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MFileTest : public ::testing::Test {
protected:
    // Writes the content to "existing" in this test's scratch folder, truncating any earlier file,
    // and returns the path.
    std::string Existing(const std::string& content) {
        const std::string path = scratch / "existing";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    kova::test::ScratchDir scratch;
};

struct OpenCase {
    const char* name;
    unsigned flags;
    bool opens;
    int error;
    const char* contentAfter;  // after writing "XY" at the start (when it opened for writing)
};

class OpenFlags : public MFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFlags, OnAnExistingFile) {
    const std::string path = Existing("abcdef");
    CMFile file;
    const auto& c = GetParam();
    ASSERT_EQ(file.Open(path, c.flags), c.opens);
    EXPECT_EQ(file.LastOpenError(), c.error);
    // The two low bits hold the access mode, so writing is skipped for read-only opens, whose file
    // must stay unchanged.
    if (c.opens && (c.flags & 3) != CMFile::modeRead) file.Write("XY", 2);
    file.Close();
    EXPECT_EQ(Slurp(path), c.contentAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFlags,
    ::testing::Values(OpenCase{"read", CMFile::modeRead | CMFile::shareDenyWrite, true, 0, "abcdef"},
                      OpenCase{"write_existing", CMFile::modeWrite, true, 0, "XYcdef"},
                      OpenCase{"create_truncates", CMFile::modeWrite | CMFile::modeCreate, true, 0, "XY"},
                      OpenCase{"create_no_truncate", 0x3021, true, 0, "XYcdef"},
                      OpenCase{"create_new_refuses_existing",
                               CMFile::modeWrite | CMFile::modeCreate | CMFile::modeCreateNew, false, EEXIST,
                               "abcdef"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MFileTest, OpeningAMissingFileFailsUnlessCreating) {
    CMFile file;
    EXPECT_FALSE(file.Open(scratch / "missing", CMFile::modeRead));
    EXPECT_EQ(file.LastOpenError(), ENOENT);
    // Writing without modeCreate does not make a missing file either.
    EXPECT_FALSE(file.Open(scratch / "missing", CMFile::modeWrite));
    EXPECT_EQ(file.LastOpenError(), ENOENT);
    // With modeCreate a missing file is made, and the last argument sets its permissions; they are
    // checked as owner read and write only where files follow POSIX permissions.
    ASSERT_TRUE(file.Open(scratch / "missing", CMFile::modeWrite | CMFile::modeCreate | CMFile::modeNoTruncate, 0600));
    file.Close();
    if (kova::test::kPosixFiles) {
        EXPECT_EQ(fs::status(scratch / "missing").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(MFileTest, NothingGoesThroughALink) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    const std::string target = Existing("keep");
    const std::string link = scratch / "link";
    fs::create_symlink(target, link);
    CMFile file;
    // A symbolic link is refused with ELOOP in every mode, with or without create, so the link's
    // target keeps its content.
    EXPECT_FALSE(file.Open(link, CMFile::modeWrite));
    EXPECT_EQ(file.LastOpenError(), ELOOP);
    EXPECT_FALSE(file.Open(link, CMFile::modeWrite | CMFile::modeCreate));
    EXPECT_EQ(file.LastOpenError(), ELOOP);
    EXPECT_EQ(Slurp(target), "keep");
    // Nor does reading: these files lie on the drive.
    EXPECT_FALSE(file.Open(link, CMFile::modeRead));
    EXPECT_EQ(file.LastOpenError(), ELOOP);
}

TEST_F(MFileTest, SeekLengthAndPosition) {
    CMFile file;
    ASSERT_TRUE(file.Open(Existing("0123456789"), CMFile::modeReadWrite));
    EXPECT_EQ(file.GetLength(), 10u);
    // Seeking 3 back from the end of 10 bytes gives 7, so an 8-byte read returns only the 3 bytes
    // left.
    EXPECT_EQ(file.Seek(-3, CMFile::end), 7u);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.GetPosition(), 10u);
    // SetLength truncates the file to 4 bytes; the seeks that follow return absolute positions.
    file.SetLength(4);
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_EQ(file.Seek(2, CMFile::begin), 2u);
    EXPECT_EQ(file.Seek(1, CMFile::current), 3u);
    file.Flush();
}

TEST_F(MFileTest, AFailingCallRaisesWithTheErrorAndThePath) {
    CMFile file;
    const std::string path = Existing("abc");
    ASSERT_TRUE(file.Open(path, CMFile::modeRead));
    try {
        // Once a file is open, a failing call raises CMFileException carrying the errno value and
        // the path, and the path also appears in Message().
        file.Write("x", 1);  // opened for reading only
        FAIL() << "no exception";
    } catch (const CMFileException& e) {
        EXPECT_EQ(e.m_lOsError, EBADF);
        EXPECT_EQ(e.m_strFileName, path);
        EXPECT_NE(e.Message().find(path), std::string::npos);
    }
    try {
        // Seeking before the start raises EINVAL.
        file.Seek(-1, CMFile::begin);
        FAIL() << "no exception";
    } catch (const CMFileException& e) {
        EXPECT_EQ(e.m_lOsError, EINVAL);
    }
}

TEST_F(MFileTest, FolderListing) {
    fs::create_directory(scratch / "sub");
    Existing("x");
    std::set<std::string> expected{"sub", "existing"};
    if (kova::test::kPosixFiles) {
        fs::create_symlink("existing", scratch / "link");
        expected.insert("link");
    }
    CMFileFind find;
    ASSERT_TRUE(find.FindFile(scratch.str()));
    std::set<std::string> names;
    // FindFile starts the listing and each FindNextFile moves to the next entry. "." and ".." are
    // never returned, and a link is reported as a link, not as the folder or file it points to.
    while (find.FindNextFile()) {
        EXPECT_FALSE(find.IsDots());
        names.insert(find.GetFileName());
        EXPECT_EQ(find.GetFilePath(), scratch / find.GetFileName());
        EXPECT_EQ(find.IsDirectory(), find.GetFileName() == "sub");
        EXPECT_EQ(find.IsSymbolicLink(), find.GetFileName() == "link");
    }
    // A listing that simply runs out leaves LastError at 0.
    EXPECT_EQ(find.LastError(), 0);
    EXPECT_EQ(names, expected);

    // A missing folder fails at FindFile with ENOENT, and FindNextFile then returns false.
    EXPECT_FALSE(find.FindFile(scratch / "missing"));
    EXPECT_EQ(find.LastError(), ENOENT);
    EXPECT_FALSE(find.FindNextFile());
}

}  // namespace
