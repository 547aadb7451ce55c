// Archive streams stored in numbered parts, with a 16-byte part size.
#include "archive/SplitFile.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/JobFailures.h"
#include "archive/WideText.h"
#include "platform/FaultInjection.h"
#include "support/PosixFiles.h"
#include "support/ScratchDir.h"
#include "support/SystemQuirks.h"

using namespace TOLMLibV2;
using TOLMLibV2::MFCEx::CFileExceptionW;
using TOLMLibV2::MFCEx::CFileW;
namespace pf = kova::platform;

namespace {

// Part size used by every fixture test, kept small so boundaries fall inside short buffers: a
// 53-byte stream (3 * 16 + 5) spans four parts of 16, 16, 16 and 5 bytes.
constexpr uint32_t kPart = 16;

// Each test gets its own scratch directory. P() is the archive's base path inside it, and Part(i)
// is the on-disk name of part i, converted to UTF-8 for the platform calls.
class SplitFile : public ::testing::Test {
protected:
    kova::test::ScratchDir dir;
    std::wstring P() const { return FromUtf8(dir / "arc"); }
    std::string Part(size_t i) const { return ToUtf8(SplitPartPath(P(), i)); }

    // Deterministic bytes, seed + i * 7 truncated to a byte, so misplaced bytes show up in
    // comparisons. Different seeds tell hand-made parts apart; with seed 1 the sequence runs 1, 8,
    // 15, ...
    static std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }
    // Writes a plain file directly, without the split classes, so tests can lay out parts with any
    // lengths, gaps or seeds they need.
    void PutFile(const std::string& path, size_t length, uint8_t seed = 1) {
        CFileW f(FromUtf8(path), CFileW::modeCreate | CFileW::modeWrite);
        const auto data = Pattern(length, seed);
        f.Write(data.data(), data.size());
    }
    // A failed stat is recorded as a non-fatal failure naming the path, so the test goes on and
    // reports the remaining checks.
    uint64_t SizeOf(const std::string& path) {
        pf::FileStatus st;
        EXPECT_EQ(0, pf::Stat(path, st)) << path;
        return st.size;
    }
    // Writes `data` as a stream and closes it.
    void WriteStream(const std::vector<uint8_t>& data) {
        // Create fixes the stream's total length up front, and the writer never grows it. That is
        // why the whole buffer can be written in one call only after Create was given data.size().
        CQVFileSplitWriter writer(kPart);
        writer.Create(P(), data.size());
        writer.Write(data.data(), static_cast<uint32_t>(data.size()));
        writer.Close();
    }
};

// Part 0 uses the base name unchanged. Part i from 1 up appends a dot and the plain decimal index,
// with no padding, so part 10 ends in ".10".
TEST_F(SplitFile, PartNames) {
    EXPECT_EQ(L"x/a.arc", SplitPartPath(L"x/a.arc", 0));
    EXPECT_EQ(L"x/a.arc.1", SplitPartPath(L"x/a.arc", 1));
    EXPECT_EQ(L"x/a.arc.10", SplitPartPath(L"x/a.arc", 10));
}

// Create lays out ceil(total / kPart) parts, each already at its final length, with the remainder
// in the last part. A total of 0 makes no part at all.
TEST_F(SplitFile, CreateMakesEveryPartAtItsFinalLength) {
    struct Case {
        uint64_t total;
        std::vector<uint64_t> parts;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {kPart, {kPart}},         // exactly one part size: one part
        {kPart + 1, {kPart, 1}},  // one byte more: a second part of 1 byte
        {3 * kPart, {kPart, kPart, kPart}},
        {3 * kPart + 5, {kPart, kPart, kPart, 5}},
    };
    // The inner scope ends the CSplitFile's lifetime before the files on disk are measured.
    for (const auto& c : cases) {
        {
            CSplitFile file(kPart);
            file.Create(P(), c.total);
            EXPECT_EQ(c.parts.size(), file.GetPartCount()) << c.total;
            EXPECT_EQ(c.total, file.GetTotalLength());
            EXPECT_EQ(0u, file.GetPosition());
            file.Close();
        }
        for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(c.parts[i], SizeOf(Part(i))) << c.total << " part " << i;
        // The part number just past the expected count must not exist, so Create made no extra
        // empty part.
        EXPECT_FALSE(pf::Exists(Part(c.parts.size()))) << c.total;
        size_t deleted = 0;
        // Deletion also resets the folder for the next case. The count it reports must equal the
        // number of parts Create made, which is 0 for the empty stream.
        ASSERT_EQ(0, DeleteSplitFileParts(P(), kPart, &deleted));
        EXPECT_EQ(c.parts.size(), deleted);
        EXPECT_FALSE(pf::Exists(Part(0)));
    }
}

// Part 0 is a 40-byte file before Create. Afterwards it must be exactly 5 bytes, so the old tail
// is cut off rather than kept.
TEST_F(SplitFile, CreateReplacesAnExistingLongerFile) {
    PutFile(Part(0), 40);
    CSplitFile file(kPart);
    file.Create(P(), 5);
    file.Close();
    EXPECT_EQ(5u, SizeOf(Part(0)));
}

// A 53-byte stream is written, reopened with the reader and read back across all four parts.
TEST_F(SplitFile, WriteAndReadBackAcrossParts) {
    const auto data = Pattern(3 * kPart + 5);
    WriteStream(data);
    CQVFileSplitReader reader(kPart);
    reader.Open(P());
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(P(), reader.GetPath());
    EXPECT_EQ(data.size(), reader.GetTotalLength());
    std::vector<uint8_t> back(data.size());
    // Odd-sized reads cross every boundary.
    size_t done = 0;
    while (done < back.size()) {
        // Reads of 7 bytes, since 7 does not divide 16: 53 bytes take seven reads of 7 and a final
        // read of 4, and the reads straddle every part boundary.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(7, back.size() - done));
        // Read takes the count by reference and leaves the number of bytes read in it. The
        // assertion stops the loop from spinning forever if it ever reports 0.
        reader.Read(back.data() + done, n);
        ASSERT_GT(n, 0u);
        done += n;
        EXPECT_EQ(done, reader.GetPosition());
    }
    EXPECT_EQ(data, back);
    // Nothing is left: asking for more fails without an error number.
    uint8_t one = 0;
    uint32_t n = 1;
    // At the end of the stream a read is a failure rather than a zero-length result.
    EXPECT_THROW(reader.Read(&one, n), CNoErrorNumberFailure);
}

TEST_F(SplitFile, ReadStraddlingTheFirstBoundary) {
    const auto data = Pattern(2 * kPart);
    WriteStream(data);
    CQVFileSplitReader reader(kPart);
    reader.Open(P());
    // Origin 0 is the stream start. Position 12 plus 10 bytes takes 4 bytes from part 0 and 6 from
    // part 1, ending at position 22.
    reader.Seek(kPart - 4, 0);
    uint8_t buf[10] = {};
    uint32_t n = sizeof buf;
    reader.Read(buf, n);
    EXPECT_EQ(10u, n);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + kPart - 4, data.begin() + kPart + 6),
              std::vector<uint8_t>(buf, buf + 10));
    EXPECT_EQ(kPart + 6, reader.GetPosition());

    // The same range by offset, without moving the position.
    uint8_t again[10] = {};
    // ReadAt reads at an absolute offset and leaves the stream position where Read put it.
    reader.ReadAt(again, sizeof again, kPart - 4);
    EXPECT_EQ(0, std::memcmp(buf, again, sizeof buf));
    EXPECT_EQ(kPart + 6, reader.GetPosition());
    // Offset 27 plus 10 bytes would end at 37, past the 32-byte end, so the whole call fails
    // instead of returning a partial read. Offset 33 starts beyond the end.
    EXPECT_THROW(reader.ReadAt(again, 10, 2 * kPart - 5), CNoErrorNumberFailure);
    EXPECT_THROW(reader.ReadAt(again, 1, 2 * kPart + 1), CNoErrorNumberFailure);
}

// A read that ends exactly on a part's last byte must leave the next read starting at part 1's
// first byte.
TEST_F(SplitFile, ReadEndingExactlyAtAPartEnd) {
    const auto data = Pattern(2 * kPart);
    WriteStream(data);
    CQVFileSplitReader reader(kPart);
    reader.Open(P());
    std::vector<uint8_t> first(kPart);
    uint32_t n = kPart;
    reader.Read(first.data(), n);
    EXPECT_EQ(kPart, reader.GetPosition());
    uint8_t next = 0;
    n = 1;
    reader.Read(&next, n);
    EXPECT_EQ(data[kPart], next);
}

TEST_F(SplitFile, SeekWalksThePartsAndRefusesTargetsBeyondTheEnd) {
    const auto data = Pattern(2 * kPart + 3);
    WriteStream(data);
    CQVFileSplitReader reader(kPart);
    reader.Open(P());
    // The targets sit on each side of both boundaries in a 35-byte stream; 34 is its last byte.
    const uint64_t targets[] = {0, 1, kPart - 1, kPart, kPart + 1, 2 * kPart, 2 * kPart + 2};
    for (const uint64_t t : targets) {
        reader.Seek(static_cast<int64_t>(t), 0);
        EXPECT_EQ(t, reader.GetPosition());
        uint8_t b = 0;
        uint32_t n = 1;
        reader.Read(&b, n);
        EXPECT_EQ(data[t], b) << t;
    }
    // Origin 1 is relative to the current position: after reading byte 34 the position is 35, and
    // moving back by 2 gives 33.
    reader.Seek(-2, 1);
    EXPECT_EQ(2 * kPart + 1, reader.GetPosition());
    reader.SeekToBegin();
    EXPECT_EQ(0u, reader.GetPosition());
    // The very end is a valid position; one past it is not.
    reader.Seek(2 * kPart + 3, 0);
    EXPECT_EQ(2 * kPart + 3, reader.GetPosition());
    EXPECT_THROW(reader.Seek(2 * kPart + 4, 0), CNoErrorNumberFailure);
    EXPECT_THROW(reader.Seek(1, 1), CNoErrorNumberFailure);
    EXPECT_THROW(reader.Seek(-1, 0), CFileExceptionW);
}

// The total length is fixed by Create. Writes past it fail, but bytes already inside the stream
// can be overwritten anywhere.
TEST_F(SplitFile, WritingNeverGrowsTheStream) {
    CQVFileSplitWriter writer(kPart);
    writer.Create(P(), kPart + 2);
    const auto data = Pattern(kPart + 2);
    writer.Write(data.data(), kPart + 2);
    const uint8_t extra = 0;
    // The position is 18, equal to the total, so even one more byte is refused.
    EXPECT_THROW(writer.Write(&extra, 1), CNoErrorNumberFailure);
    // From position 15, the two bytes land on part 0's last byte and part 1's first byte.
    writer.Seek(kPart - 1, 0);
    writer.Write("\xAA\xBB", 2);  // across the boundary
    writer.Close();
    // The boundary-crossing overwrite leaves both part sizes unchanged.
    EXPECT_EQ(kPart, SizeOf(Part(0)));
    EXPECT_EQ(2u, SizeOf(Part(1)));
    CSplitFile file(kPart);
    file.Open(P());
    std::vector<uint8_t> back(kPart + 2);
    // This Read overload takes the size by value and returns the count read.
    file.Read(back.data(), back.size());
    auto expected = data;
    expected[kPart - 1] = 0xAA;
    expected[kPart] = 0xBB;
    EXPECT_EQ(expected, back);
}

// Open probes part names in order and stops at the first gap. P.2 exists but is never reached, and
// the total is only part 0's 16 bytes.
TEST_F(SplitFile, OpenStopsAtTheFirstMissingPart) {
    PutFile(Part(0), kPart, 1);
    PutFile(Part(2), 5, 2);  // P.1 is missing
    CSplitFile file(kPart);
    file.Open(P());
    EXPECT_EQ(1u, file.GetPartCount());
    EXPECT_EQ(kPart, file.GetTotalLength());

    // A folder in place of a part ends the list as well.
    ASSERT_EQ(0, pf::MakeDirectory(Part(1)));
    file.Open(P());
    EXPECT_EQ(1u, file.GetPartCount());
}

// Unlike a later part, a missing part 0 is an error. The exception carries ENOENT and the base
// path, which is also part 0's name, and the reader stays closed.
TEST_F(SplitFile, OpenWithoutPartZeroNamesTheMissingFile) {
    PutFile(Part(1), 3);
    CQVFileSplitReader reader(kPart);
    try {
        reader.Open(P());
        FAIL() << "no exception";
    } catch (const CFileExceptionW& e) {
        EXPECT_EQ(ENOENT, e.m_lOsError);
        EXPECT_EQ(P(), e.m_strFileName);
    }
    EXPECT_FALSE(reader.IsOpen());
    // A folder at part 0 is refused with EISDIR instead of being treated as an empty list.
    ASSERT_EQ(0, pf::MakeDirectory(Part(0)));
    try {
        reader.Open(P());
        FAIL() << "no exception";
    } catch (const CFileExceptionW& e) {
        EXPECT_EQ(EISDIR, e.m_lOsError);
    }
}

// Open takes each part's length as found: 3 bytes then 20 bytes read back as 23 contiguous bytes,
// even though neither equals kPart.
TEST_F(SplitFile, PartLengthsAreNotCheckedOnOpen) {
    // Parts simply concatenate, whatever their lengths.
    PutFile(Part(0), 3, 10);
    PutFile(Part(1), 20, 50);
    CSplitFile file(kPart);
    file.Open(P());
    EXPECT_EQ(2u, file.GetPartCount());
    EXPECT_EQ(3u, file.GetPartLength(0));
    EXPECT_EQ(20u, file.GetPartLength(1));
    std::vector<uint8_t> all(23);
    file.Read(all.data(), all.size());
    auto expected = Pattern(3, 10);
    const auto second = Pattern(20, 50);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, all);
}

// Create makes parts in order, so parts 0 and 1 exist when part 2 fails. On failure it removes the
// files it made, leaves the folder alone, reports the failing part's path and holds no parts.
TEST_F(SplitFile, FailedCreateRemovesThePartsItMade) {
    // Part 2's name is taken by a folder: parts 0 and 1 were made before it.
    ASSERT_EQ(0, pf::MakeDirectory(Part(2)));
    CQVFileSplitWriter writer(kPart);
    try {
        writer.Create(P(), 3 * kPart);
        FAIL() << "no exception";
    } catch (const CFileExceptionW& e) {
        EXPECT_EQ(EISDIR, e.m_lOsError);
        EXPECT_EQ(SplitPartPath(P(), 2), e.m_strFileName);
    }
    EXPECT_FALSE(pf::Exists(Part(0)));
    EXPECT_FALSE(pf::Exists(Part(1)));
    EXPECT_TRUE(pf::Exists(Part(2)));  // the folder is not ours to delete
    EXPECT_EQ(0u, writer.GetSplitFile().GetPartCount());

    // Part 0 in a missing folder: nothing is made at all.
    CSplitFile file(kPart);
    // With part 0's folder missing, nothing can be made and the object stays closed.
    EXPECT_THROW(file.Create(FromUtf8(dir / "missing/arc"), 40), CFileExceptionW);
    EXPECT_FALSE(file.IsOpen());
}

// Part 0's name is a symlink to another file. Create must throw without following it, so the
// target keeps its 3 bytes.
TEST_F(SplitFile, CreateThroughASymlinkIsRefused) {
    KOVA_SKIP_WITHOUT_SYMLINKS();
    PutFile(dir / "victim", 3);
    ASSERT_EQ(0, pf::MakeSymlink(dir / "victim", Part(0)));
    CSplitFile file(kPart);
    EXPECT_THROW(file.Create(P(), 5), CFileExceptionW);
    EXPECT_EQ(3u, SizeOf(dir / "victim"));
}

// SetLength on an existing 53-byte, four-part stream.
TEST_F(SplitFile, SetLengthShortensAndDropsLaterParts) {
    WriteStream(Pattern(3 * kPart + 5));
    {
        CSplitFile file(kPart);
        // Write mode without the create flag opens the existing parts for writing instead of
        // recreating them.
        file.Open(P(), CSplitFile::kWriteMode & ~CFileW::modeCreate);
        // The new length 20 lands inside part 1, so parts 2 and 3 are dropped. The position is
        // moved to the new end.
        file.SetLength(kPart + 4);
        EXPECT_EQ(kPart + 4, file.GetPosition());
        EXPECT_EQ(2u, file.GetPartCount());
        EXPECT_EQ(kPart + 4, file.GetTotalLength());
        // The stream can grow again inside the last part's room, not beyond it.
        file.SetLength(2 * kPart);
        EXPECT_EQ(2 * kPart, file.GetTotalLength());
        EXPECT_THROW(file.SetLength(2 * kPart + 1), CNoErrorNumberFailure);
        // A length of exactly 16 drops part 1 entirely rather than keeping it as an empty part.
        file.SetLength(kPart);  // exactly at a part end
        EXPECT_EQ(kPart, file.GetPosition());
        file.Close();
    }
    EXPECT_EQ(kPart, SizeOf(Part(0)));
    EXPECT_FALSE(pf::Exists(Part(1)));
    EXPECT_FALSE(pf::Exists(Part(2)));
    EXPECT_FALSE(pf::Exists(Part(3)));
    CSplitFile reopened(kPart);
    reopened.Open(P());
    EXPECT_EQ(kPart, reopened.GetTotalLength());
}

// An unopened object fails reads, writes and seeks with the no-error-number failure, but a
// zero-byte read returns 0. Create with a total of 0 makes no file and leaves the object closed.
TEST_F(SplitFile, ClosedOrEmptyStreamFailsWithoutErrorNumber) {
    CSplitFile file(kPart);
    uint8_t b = 0;
    EXPECT_THROW(file.Read(&b, 1), CNoErrorNumberFailure);
    EXPECT_THROW(file.Write(&b, 1), CNoErrorNumberFailure);
    EXPECT_THROW(file.Seek(0, 0), CNoErrorNumberFailure);
    EXPECT_EQ(0u, file.Read(&b, 0));
    file.Create(P(), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(pf::Exists(Part(0)));
}

// Deletion removes part 0 and moves on to the next part only while the part just removed was
// exactly kPart bytes. A short, empty or oversized part is still removed but ends the walk. For
// example, {16, 0, 16} deletes 2 and keeps P.2, and {17, 16} deletes only part 0.
TEST_F(SplitFile, DeleteStopsAfterTheShortPart) {
    struct Case {
        const char* label;
        std::vector<size_t> lengths;  // of P, P.1, ... as found on disk
        size_t expectedDeleted;
    };
    const Case cases[] = {
        {"short P keeps a stale P.1", {5, kPart}, 1},
        {"full parts then a short one", {kPart, kPart, 3, kPart}, 3},
        {"full parts until one is missing", {kPart, kPart}, 2},
        {"empty last part", {kPart, 0, kPart}, 2},
        {"longer than the part size stops too", {kPart + 1, kPart}, 1},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.lengths.size(); ++i) PutFile(Part(i), c.lengths[i]);
        // The sentinel 99 shows that the count is written even when it ends up small.
        size_t deleted = 99;
        EXPECT_EQ(0, DeleteSplitFileParts(P(), kPart, &deleted)) << c.label;
        EXPECT_EQ(c.expectedDeleted, deleted) << c.label;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            // Parts below the deleted count must be gone and the rest kept. Cleanup ignores the
            // removal result because deleted parts are already absent.
            EXPECT_EQ(i >= c.expectedDeleted, pf::Exists(Part(i))) << c.label << " part " << i;
            (void)pf::RemoveFile(Part(i));
        }
    }
    // With no parts on disk the call succeeds and reports 0, so an absent archive is not an error.
    size_t deleted = 99;
    EXPECT_EQ(0, DeleteSplitFileParts(P(), kPart, &deleted));
    EXPECT_EQ(0u, deleted);
}

// A part 0 that is not a regular file makes the call return an error number and delete nothing,
// not even P.1: EISDIR for a folder, ELOOP for a symlink, EINVAL for a FIFO. The link and pipe
// cases run only where POSIX files are available.
TEST_F(SplitFile, DeleteRemovesOnlyRegularFilesAsParts) {
    // Part 0 in another form is refused and left as it is, its target too.
    PutFile(dir / "target", kPart);
    struct Case {
        const char* label;
        std::function<int()> make;
        int expected;
    };
    std::vector<Case> cases = {{"folder", [&] { return pf::MakeDirectory(Part(0)); }, EISDIR}};
    if (kova::test::kPosixFiles) {
        cases.push_back({"link", [&] { return pf::MakeSymlink(dir / "target", Part(0)); }, ELOOP});
        cases.push_back({"pipe", [&] { return pf::MakeFifo(Part(0)); }, EINVAL});
    }
    for (const Case& c : cases) {
        ASSERT_EQ(0, c.make()) << c.label;
        PutFile(Part(1), 3);
        size_t deleted = 99;
        EXPECT_EQ(c.expected, DeleteSplitFileParts(P(), kPart, &deleted)) << c.label;
        EXPECT_EQ(0u, deleted) << c.label;
        EXPECT_TRUE(pf::Exists(Part(0))) << c.label;
        EXPECT_TRUE(pf::Exists(Part(1))) << c.label;
        // The folder case cannot be removed as a file, so cleanup falls back to removing a
        // directory.
        if (pf::RemoveFile(Part(0)) != 0) {
            ASSERT_EQ(0, pf::RemoveDirectory(Part(0)));
        }
        ASSERT_EQ(0, pf::RemoveFile(Part(1)));
    }
    EXPECT_EQ(kPart, SizeOf(dir / "target"));

    // After a full part, a link with the next number is no part of the archive.
    if (!kova::test::kPosixFiles) return;
    // With a full part 0 the walk reaches part 1. There a symlink is neither removed nor followed
    // and the call still succeeds, unlike the same link at part 0.
    PutFile(Part(0), kPart);
    ASSERT_EQ(0, pf::MakeSymlink(dir / "target", Part(1)));
    size_t deleted = 0;
    EXPECT_EQ(0, DeleteSplitFileParts(P(), kPart, &deleted));
    EXPECT_EQ(1u, deleted);
    EXPECT_FALSE(pf::Exists(Part(0)));
    EXPECT_TRUE(pf::Exists(Part(1)));
    EXPECT_EQ(kPart, SizeOf(dir / "target"));
}

TEST_F(SplitFile, DeleteStaysInTheFolderWhenItIsSwappedForALinkMidway) {
    // The archive's folder becomes a link to a decoy folder holding files of
    // the same names, at every removal in turn: the decoy keeps them all, and
    // what is removed is removed from the real folder (moved aside). Where
    // no link can be made the decoy itself takes the folder's name.
    if (kova::test::RunningUnderWine()) {
        GTEST_SKIP() << "under Wine a folder handle does not follow its folder when another handle renames it";
    }
    constexpr size_t kParts = 4;
    // Runs once for each point 1 to 4 at which the hook fires, each in a fresh scratch folder.
    for (size_t swapAt = 1; swapAt <= kParts; ++swapAt) {
        SCOPED_TRACE("swap before removal " + std::to_string(swapAt));
        kova::test::ScratchDir scratch;
        const std::string real = scratch / "work";
        const std::string moved = scratch / "work-moved";
        const std::string decoy = scratch / "decoy";
        ASSERT_EQ(0, pf::MakeDirectory(real));
        ASSERT_EQ(0, pf::MakeDirectory(decoy));
        const std::wstring archive = FromUtf8(real + "/arc");
        for (size_t i = 0; i < kParts; ++i) {
            // Parts 0 to 2 are full and part 3 holds 5 bytes, so the walk visits all four and
            // stops after the last.
            PutFile(ToUtf8(SplitPartPath(archive, i)), i + 1 < kParts ? kPart : 5);
            // Decoy parts are 7 bytes with their own seed, so any removal or change there shows up
            // in their sizes.
            PutFile(ToUtf8(SplitPartPath(FromUtf8(decoy + "/arc"), i)), 7, 9);
        }
        kova::platform::fault::ArmHookAt(swapAt, [&] {
            ASSERT_EQ(0, pf::Rename(real, moved, true));
            // On POSIX a symlink to the decoy takes the real folder's name; elsewhere the decoy
            // folder is renamed into place.
            ASSERT_EQ(0, kova::test::kPosixFiles ? pf::MakeSymlink(decoy, real) : pf::Rename(decoy, real, true));
        });
        size_t deleted = 0;
        const int result = DeleteSplitFileParts(archive, kPart, &deleted);
        // The fired flag is read before disarming. The assertion makes sure the swap really
        // happened in this case.
        const bool fired = kova::platform::fault::HookFired();
        kova::platform::fault::Disarm();
        ASSERT_TRUE(fired);
        EXPECT_EQ(0, result);
        // All four removals must have hit the real folder, now at "work-moved", even though its
        // old path points at the decoy after the swap.
        EXPECT_EQ(kParts, deleted);
        for (size_t i = 0; i < kParts; ++i) {
            // On POSIX the decoy keeps its own path behind the link; otherwise it now lives under
            // the real folder's old name.
            const std::string decoyNow = kova::test::kPosixFiles ? decoy : real;
            EXPECT_EQ(7u, SizeOf(ToUtf8(SplitPartPath(FromUtf8(decoyNow + "/arc"), i)))) << "decoy part " << i;
            EXPECT_FALSE(pf::Exists(ToUtf8(SplitPartPath(FromUtf8(moved + "/arc"), i)))) << "part " << i;
        }
    }
}

TEST(SplitFileDefaults, PartSizeIsTwoGibibytes) {
    // 0x80000000 is 2^31 bytes, the part size a default-constructed CSplitFile uses.
    EXPECT_EQ(0x80000000u, kDefaultPartSize);
    EXPECT_EQ(kDefaultPartSize, CSplitFile().GetPartSize());
    // The mode constants are pinned to exact values, since Open and Create receive them as plain
    // flag words.
    EXPECT_EQ(0x20u, CSplitFile::kReadMode);
    EXPECT_EQ(0x1022u, CSplitFile::kWriteMode);
}

}  // namespace
