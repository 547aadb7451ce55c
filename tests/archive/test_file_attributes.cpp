// Item attributes: DOS date/time and file-time conversions, the general and
// Windows records, reading attributes from disk and applying them again.
#include "archive/FileAttributes.h"

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "archive/MFCEx/FileW.h"
#include "archive/WideText.h"
#include "support/ScratchDir.h"
#include "support/SystemQuirks.h"

using namespace TOLMLibV2;
using TOLMLibV2::MFCEx::CFileExceptionW;
using TOLMLibV2::MFCEx::CFileW;
namespace pf = kova::platform;

namespace {

#ifdef _WIN32
// The platform layer makes no links on Windows, keeps times in steps of
// 100 ns and of a file's mode only the owner write bit (read-only).
constexpr bool kLinks = false;
// Windows times are stored in 100 ns steps, so nanosecond values in these tests lose their last
// two digits there, and expected values pass through KeptNanoseconds before comparison.
constexpr uint32_t kTimeStep = 100;
// The mode that survives on Windows, where only the owner write bit counts: any mode with 0200 set
// reads back as 0644 and any other as 0444. For example, 0640 becomes 0644 and 0751 also becomes
// 0644.
uint32_t KeptMode(uint32_t mode) { return (mode & 0200) != 0 ? 0644 : 0444; }
#else
constexpr bool kLinks = true;
constexpr uint32_t kTimeStep = 1;
uint32_t KeptMode(uint32_t mode) { return mode; }
#endif
// Truncates to a multiple of kTimeStep. On Windows 987654321 becomes 987654300; elsewhere the
// value is unchanged.
uint32_t KeptNanoseconds(uint32_t ns) { return ns - ns % kTimeStep; }

// File time of a UTC calendar time, computed with the standard calendar.
FileTime Utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, uint64_t ticks = 0) {
    using namespace std::chrono;
    // Days since 1970-01-01 in the proleptic Gregorian calendar, negative for earlier dates, so
    // the helper can build the 1601 and 1979 cases as well.
    const auto days = sys_days{year{y} / month{mo} / day{d}}.time_since_epoch().count();
    const int64_t unixSeconds = static_cast<int64_t>(days) * 86400 + h * 3600 + mi * 60 + s;
    // Moves the Unix seconds to the 1601 epoch (11644473600 s apart) and scales them to 100 ns
    // ticks, 10,000,000 per second, before adding the sub-second ticks. Utc(1970, 1, 1) therefore
    // equals 11644473600 * 10^7.
    return static_cast<FileTime>(unixSeconds + 11644473600LL) * 10000000ull + ticks;
}

// Packs year-1980 into bits 9..15, month into 5..8 and day into 0..4 without any range check, so
// it can also build invalid dates such as 2020-02-30. The year must be at least 1980, or the
// unsigned subtraction wraps.
constexpr uint16_t DosDate(unsigned y, unsigned m, unsigned d) {
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}
constexpr uint16_t DosTime(unsigned h, unsigned m, unsigned s) {
    // Packs hour into bits 11..15, minute into 5..10 and seconds/2 into 0..4, so only even seconds
    // are representable.
    return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2));
}

TEST(DosDateTime, FromFileTime) {
    struct Case {
        const char* label;
        FileTime time;
        DosDateTime expected;
    };
    // The seven year bits cover 1980..2107. Outside that range the conversion yields the pair {0,
    // 0}, and the 2107 case still loses its odd last second.
    const Case cases[] = {
        {"first expressible", Utc(1980, 1, 1), {DosDate(1980, 1, 1), 0}},
        {"1979-12-31 is not expressible", Utc(1979, 12, 31, 23, 59, 59), {0, 0}},
        {"odd seconds round down", Utc(2020, 5, 17, 12, 0, 59), {DosDate(2020, 5, 17), DosTime(12, 0, 58)}},
        {"fractions round down", Utc(2020, 5, 17, 12, 0, 58, 9999999), {DosDate(2020, 5, 17), DosTime(12, 0, 58)}},
        {"leap day", Utc(2000, 2, 29, 23, 59, 30), {DosDate(2000, 2, 29), DosTime(23, 59, 30)}},
        {"last expressible", Utc(2107, 12, 31, 23, 59, 59), {DosDate(2107, 12, 31), DosTime(23, 59, 58)}},
        {"2108 is not expressible", Utc(2108, 1, 1), {0, 0}},
        {"file time 0", 0, {0, 0}},
        {"largest file time", ~FileTime{0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Each case checks date and time separately so a failure shows which half is off, labelled
        // by the case name.
        const DosDateTime got = FileTimeToDosDateTime(c.time);
        EXPECT_EQ(c.expected.date, got.date) << c.label;
        EXPECT_EQ(c.expected.time, got.time) << c.label;
    }
    // Explicit bit layout of the 12:00:59 case.
    EXPECT_EQ(0x601Du, FileTimeToDosDateTime(Utc(2020, 5, 17, 12, 0, 59)).time);
    // 12:00:59 packs as (12 << 11) | (0 << 5) | 29 = 0x601D, and 2020-05-17 packs as (40 << 9) |
    // (5 << 5) | 17 = 0x5000 + 0xA0 + 0x11 = 0x50B1.
    EXPECT_EQ(0x50B1u, FileTimeToDosDateTime(Utc(2020, 5, 17, 12, 0, 59)).date);
}

TEST(DosDateTime, ToFileTimeAndBack) {
    // Every sample has even seconds and no fraction, so the conversion to DOS and back must be
    // exact.
    const FileTime samples[] = {Utc(1980, 1, 1), Utc(1999, 12, 31, 23, 59, 58), Utc(2000, 2, 29, 1, 2, 4),
                                Utc(2024, 7, 1, 13, 37, 42), Utc(2107, 12, 31, 23, 59, 58)};
    for (const FileTime t : samples) {
        const DosDateTime dos = FileTimeToDosDateTime(t);
        // A zero date would mean the sample fell outside 1980..2107 and the round trip below would
        // test nothing.
        ASSERT_NE(0, dos.date);
        const auto back = DosDateTimeToFileTime(dos);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(t, *back);
    }
    // Odd seconds come back as the even second before.
    EXPECT_EQ(Utc(2020, 5, 17, 12, 0, 58), DosDateTimeToFileTime(FileTimeToDosDateTime(Utc(2020, 5, 17, 12, 0, 59))));
}

TEST(DosDateTime, InvalidPairsGiveNoTime) {
    // A pair is rejected when its date is 0, when a field is out of range, or when the day does
    // not exist in that month and year. The time is checked too, and 30 in the seconds field
    // stands for 60 seconds.
    const DosDateTime invalid[] = {
        {0, 0},
        {0, DosTime(12, 0, 0)},                                 // date 0 wins over any time
        {static_cast<uint16_t>((40 << 9) | (0 << 5) | 1), 0},   // month 0
        {static_cast<uint16_t>((40 << 9) | (13 << 5) | 1), 0},  // month 13
        {static_cast<uint16_t>((40 << 9) | (1 << 5) | 0), 0},   // day 0
        {DosDate(2020, 2, 30), 0},
        {DosDate(2021, 2, 29), 0},  // not a leap year
        {DosDate(2100, 2, 29), 0},  // century, not a leap year
        {DosDate(2020, 4, 31), 0},
        {DosDate(2020, 1, 1), static_cast<uint16_t>(24 << 11)},  // hour 24
        {DosDate(2020, 1, 1), static_cast<uint16_t>(60 << 5)},   // minute 60
        {DosDate(2020, 1, 1), static_cast<uint16_t>(30)},        // 60 seconds
    };
    for (const auto& d : invalid) {
        // Every pair must yield an empty optional rather than a clamped or wrapped time.
        EXPECT_FALSE(DosDateTimeToFileTime(d).has_value()) << std::hex << d.date << " " << d.time;
    }
    // 2000 is divisible by 400, so its leap day is accepted while 2100's is not.
    EXPECT_TRUE(DosDateTimeToFileTime({DosDate(2000, 2, 29), 0}).has_value());
    // 23:59:58 is the latest time a DOS pair can hold and must still convert.
    EXPECT_TRUE(DosDateTimeToFileTime({DosDate(2020, 1, 1), DosTime(23, 59, 58)}).has_value());
}

TEST(FileTimeConversion, TimespecKeepsHundredNanoseconds) {
    EXPECT_EQ(kUnixEpochAsFileTime, TimespecToFileTime({0, 0}));
    // 123456789 ns is 1234567 ticks. The trailing 89 ns is dropped, so converting back gives
    // 123456700 ns.
    EXPECT_EQ(Utc(2020, 5, 17, 12, 0, 59, 1234567), TimespecToFileTime({1589716859, 123456789}));
    EXPECT_EQ((pf::Timespec{1589716859, 123456700}), FileTimeToTimespec(Utc(2020, 5, 17, 12, 0, 59, 1234567)));
    // Before 1970 the seconds are negative and the fraction stays positive.
    EXPECT_EQ(kUnixEpochAsFileTime - 5000000, TimespecToFileTime({-1, 500000000}));
    EXPECT_EQ((pf::Timespec{-1, 500000000}), FileTimeToTimespec(kUnixEpochAsFileTime - 5000000));
    // File time 0 is 1601-01-01, which lies 11644473600 s before 1970.
    EXPECT_EQ((pf::Timespec{-11644473600LL, 0}), FileTimeToTimespec(0));
    // Before 1601 there is no file time.
    EXPECT_EQ(0u, TimespecToFileTime({-11644473601LL, 0}));
    // Times too large for a file time clamp to the largest value.
    EXPECT_EQ(~FileTime{0}, TimespecToFileTime({INT64_MAX, 0}));
    // Tick-aligned times survive the round trip, including one tick after 1601 and a value one
    // second past the largest signed 32-bit Unix second.
    for (const FileTime t : {FileTime{1}, Utc(1601, 1, 1, 0, 0, 1), Utc(2038, 1, 19, 3, 14, 8, 9999999)}) {
        EXPECT_EQ(t, TimespecToFileTime(FileTimeToTimespec(t)));
    }
}

TEST(GeneralAttributes, FromWindowsRecord) {
    CWinFileAttributeData win;
    // Besides the archive and read-only bits, this sets three other bits that the general record
    // must drop.
    win.attributes = 0x80 | 0x2000 | FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_READONLY_ | 0x400;
    win.creation = Utc(2001, 2, 3, 4, 5, 6);
    win.lastAccess = Utc(1979, 12, 31);
    win.lastWrite = Utc(2020, 5, 17, 12, 0, 59);
    win.sizeHigh = 1;
    win.sizeLow = 5;
    const CGeneralFileAttributeData g = GeneralAttributesFromWin(L"b.txt", win);
    EXPECT_EQ(L"b.txt", g.name);
    // sizeHigh and sizeLow combine as high * 2^32 + low.
    EXPECT_EQ((uint64_t{1} << 32) + 5, g.size);
    EXPECT_EQ(0x21u, g.attributes);  // 0x80, 0x400 and 0x2000 stay out
    EXPECT_EQ((DosDateTime{DosDate(2001, 2, 3), DosTime(4, 5, 6)}), g.creation);
    // An access time before 1980 has no DOS form and is stored as {0, 0}.
    EXPECT_EQ((DosDateTime{0, 0}), g.lastAccess);
    // The odd second 59 rounds down to 58 in the DOS time.
    EXPECT_EQ((DosDateTime{DosDate(2020, 5, 17), DosTime(12, 0, 58)}), g.lastWrite);
    EXPECT_EQ(0u, g.reserved);

    // The size fields still hold 2^32 + 5 here, yet a folder must report size 0.
    win.attributes = FILE_ATTRIBUTE_DIRECTORY_ | FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_ | 0x10000;
    const CGeneralFileAttributeData folder = GeneralAttributesFromWin(L"A", win);
    // 0x16 keeps the directory, hidden and system bits and drops 0x10000.
    EXPECT_EQ(0x16u, folder.attributes);
    EXPECT_EQ(0u, folder.size);
    EXPECT_TRUE(folder.IsFolder());
}

TEST(GeneralAttributes, WindowsRecordFromGeneral) {
    CGeneralFileAttributeData g;
    g.name = L"x";
    g.size = (uint64_t{3} << 32) | 7;
    g.attributes = 0x23;
    g.creation = {DosDate(2010, 10, 10), DosTime(10, 10, 10)};
    // A zero date with a nonzero time, and an invalid date below, both convert to file time 0
    // rather than failing.
    g.lastAccess = {0, DosTime(1, 2, 3)};
    g.lastWrite = {DosDate(2021, 2, 29), 0};  // invalid
    const CWinFileAttributeData w = WinRecordFromGeneral(g);
    EXPECT_EQ(0x23u, w.attributes);
    EXPECT_EQ(Utc(2010, 10, 10, 10, 10, 10), w.creation);
    // A zero or invalid DOS pair becomes file time 0.
    EXPECT_EQ(0u, w.lastAccess);
    EXPECT_EQ(0u, w.lastWrite);
    // The 64-bit size is split into its high and low 32 bits: 3 and 7.
    EXPECT_EQ(3u, w.sizeHigh);
    EXPECT_EQ(7u, w.sizeLow);
    // And back to the same general attributes.
    EXPECT_EQ(g.creation, GeneralAttributesFromWin(L"x", w).creation);
    EXPECT_EQ(g.size, GeneralAttributesFromWin(L"x", w).size);
}

TEST(PosixRecord, StatusRoundTrip) {
    pf::FileStatus s;
    s.type = pf::FileType::Symlink;
    // 0120777 carries the symbolic-link type bits (0120000) in the mode, matching s.type.
    s.mode = 0120777;
    s.uid = 1000;
    s.gid = 100;
    s.access = {1700000000, 1};
    // Negative seconds and a nanosecond field near its maximum must pass through the record
    // unchanged.
    s.modify = {-5, 999999999};
    const CPosixFileAttributeData r = PosixRecordFromStatus(s);
    EXPECT_TRUE(r.IsSymlink());
    EXPECT_EQ(0120777u, r.mode);
    EXPECT_EQ(-5, r.writeSeconds);
    EXPECT_EQ(999999999u, r.writeNanoseconds);
    const pf::FileStatus back = StatusFromPosixRecord(r);
    EXPECT_EQ(s.type, back.type);
    EXPECT_EQ(s.mode, back.mode);
    EXPECT_EQ(s.uid, back.uid);
    EXPECT_EQ(s.gid, back.gid);
    EXPECT_EQ(s.access, back.access);
    EXPECT_EQ(s.modify, back.modify);

    // A folder's type must also survive the record, since IsSymlink alone cannot tell a folder
    // from a file.
    s.type = pf::FileType::Directory;
    s.mode = 040755;
    EXPECT_FALSE(PosixRecordFromStatus(s).IsSymlink());
    EXPECT_EQ(pf::FileType::Directory, StatusFromPosixRecord(PosixRecordFromStatus(s)).type);
}

// ---------------------------------------------------------------- on disk

class ItemAttributesOnDisk : public ::testing::Test {
protected:
    kova::test::ScratchDir dir;
    // Builds the wide form of a path inside the scratch folder, the form the archive API takes.
    std::wstring W(const std::string& name) const { return FromUtf8(dir / name); }
    void Put(const std::string& name, const std::string& content) {
        // The file closes when f goes out of scope, so the content is on disk once Put returns.
        CFileW f(W(name), CFileW::modeCreate | CFileW::modeWrite);
        f.Write(content.data(), content.size());
    }
    pf::FileStatus StatOf(const std::string& name) {
        pf::FileStatus st;
        // Reports a failed stat as a test failure but still returns the status, whatever it holds.
        EXPECT_EQ(0, pf::Stat(dir / name, st));
        return st;
    }
    // Whether this file system keeps DOS attributes (user extended attributes here).
    bool DosAttributesSupported() {
        // The probe sets only the hidden bit (0x02) and reads it back. The probe file stays in the
        // scratch folder.
        Put("probe", "");
        uint32_t a = 0;
        return pf::SetDosAttributes(dir / "probe", 0x02) == 0 && pf::GetDosAttributes(dir / "probe", a) == 0 &&
               (a & 0x02) != 0;
    }
};

TEST_F(ItemAttributesOnDisk, ReadFileFolderLinkAndDotName) {
    Put("file", "12345");
    const pf::Timespec access{1500000000, 123456789};
    const pf::Timespec modify{1600000000, 987654321};
    // Fixed access and write times let the read-back compare exact values instead of the time of
    // creation.
    ASSERT_EQ(0, pf::SetPathTimes(dir / "file", &access, &modify));
    CItemAttributes a = ReadItemAttributes(W("file"));
    EXPECT_EQ(pf::FileType::Regular, a.type);
    // A fresh, writable regular file carries only the archive bit.
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE_, a.win.attributes);
    EXPECT_EQ(0u, a.win.sizeHigh);
    EXPECT_EQ(5u, a.win.sizeLow);
    EXPECT_EQ(TimespecToFileTime(access), a.win.lastAccess);
    EXPECT_EQ(TimespecToFileTime(modify), a.win.lastWrite);
    const pf::FileStatus st = StatOf("file");
    // Creation comes from the birth time when the file system reports one, and otherwise from the
    // status-change time.
    EXPECT_EQ(TimespecToFileTime(st.hasBirth ? st.birth : st.change), a.win.creation);
    EXPECT_EQ(st.mode, a.posix.mode);
    // On Windows the last two nanosecond digits are lost, so the expected value goes through
    // KeptNanoseconds.
    EXPECT_EQ(KeptNanoseconds(987654321u), a.posix.writeNanoseconds);
    EXPECT_EQ(1600000000, a.posix.writeSeconds);
    EXPECT_FALSE(a.posix.IsSymlink());

    // Removing every write bit must make the item read as read-only as well as archive.
    ASSERT_EQ(0, pf::SetPathMode(dir / "file", 0444));
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_READONLY_, ReadItemAttributes(W("file")).win.attributes);

    Put(".hidden", "");
#ifdef _WIN32
    // On Windows the attributes are the file system's own (Windows hides
    // nothing for a leading dot; Wine does).
    uint32_t dos = 0;
    ASSERT_EQ(0, pf::GetDosAttributes(dir / ".hidden", dos));
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE_ | (dos & FILE_ATTRIBUTE_HIDDEN_),
              ReadItemAttributes(W(".hidden")).win.attributes);
#else
    // Outside Windows a name starting with a dot reads as hidden.
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_HIDDEN_, ReadItemAttributes(W(".hidden")).win.attributes);
#endif

    ASSERT_EQ(0, pf::MakeDirectory(dir / "folder"));
    // A trailing slash on a folder path is accepted and names the same folder.
    a = ReadItemAttributes(W("folder") + L"/");
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY_, a.win.attributes);
    EXPECT_EQ(0u, a.win.sizeLow);
    EXPECT_EQ(pf::FileType::Directory, a.type);

    if (kLinks) {
        ASSERT_EQ(0, pf::MakeSymlink("file", dir / "link"));
        // The link itself is read without following it to "file".
        a = ReadItemAttributes(W("link"));
        EXPECT_EQ(pf::FileType::Symlink, a.type);
        EXPECT_TRUE(a.posix.IsSymlink());
        // The target was made read-only above, but the link's own attributes are read instead.
        EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE_, a.win.attributes);  // not the target's read-only
        // A link's size is the length of the path it stores, which is the four characters of
        // "file".
        EXPECT_EQ(4u, a.win.sizeLow);                          // the link's own length
    }

    // A missing item throws instead of returning empty attributes. The exception carries both the
    // system error and the wide path.
    try {
        (void)ReadItemAttributes(W("missing"));
        FAIL() << "no exception";
    } catch (const CFileExceptionW& e) {
        EXPECT_EQ(ENOENT, e.m_lOsError);
        EXPECT_EQ(W("missing"), e.m_strFileName);
    }
}

TEST_F(ItemAttributesOnDisk, DosHiddenAndSystemAreReadAndApplied) {
    // Without stored DOS attributes, hidden and system could neither be applied nor read back.
    if (!DosAttributesSupported()) GTEST_SKIP() << "the file system holds no DOS attributes";
    Put("f", "");
    // 0x26 is archive 0x20, hidden 0x02 and system 0x04.
    ApplyItemAttributes(W("f"), FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_);
    EXPECT_EQ(0x26u, ReadItemAttributes(W("f")).win.attributes);
    // Applying archive alone must clear hidden and system, not just add bits.
    ApplyItemAttributes(W("f"), FILE_ATTRIBUTE_ARCHIVE_);
    EXPECT_EQ(0x20u, ReadItemAttributes(W("f")).win.attributes);
}

TEST_F(ItemAttributesOnDisk, TimesFromEachSource) {
    Put("f", "x");
    const pf::Timespec before{1400000000, 0};
    // The write time starts at a known value so the test can tell whether it was changed.
    ASSERT_EQ(0, pf::SetPathTimes(dir / "f", &before, &before));

    // A DOS pair that gives no time (stored for 1979-12-31) leaves the write time.
    CGeneralFileAttributeData g;
    g.lastAccess = {DosDate(2020, 5, 17), DosTime(12, 0, 58)};
    // 1979 is before the DOS range, so this pair becomes {0, 0}, which means leave the write time
    // alone.
    g.lastWrite = FileTimeToDosDateTime(Utc(1979, 12, 31, 12));
    ASSERT_EQ(0, g.lastWrite.date);
    {
        // Each apply runs on its own handle, closed at the end of the block before the status is
        // read.
        CFileW f(W("f"), CFileW::modeReadWrite);
        ApplyItemTimes(f, g);
    }
    pf::FileStatus st = StatOf("f");
    // Some systems do not keep access times as set, so access is checked only where they are kept.
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ(Utc(2020, 5, 17, 12, 0, 58), TimespecToFileTime(st.access));
    }
    EXPECT_EQ(before, st.modify);

    // The Windows record wins over nothing; zero times stay.
    CWinFileAttributeData win;
    // Only lastWrite is set in this record. The zero creation and access times leave those times
    // as they are, so access stays from the step above.
    win.lastWrite = Utc(2022, 1, 2, 3, 4, 5, 6789);
    {
        CFileW f(W("f"), CFileW::modeReadWrite);
        ApplyItemTimes(f, win);
    }
    st = StatOf("f");
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ(Utc(2020, 5, 17, 12, 0, 58), TimespecToFileTime(st.access));
    }
    EXPECT_EQ(win.lastWrite, TimespecToFileTime(st.modify));

    // A POSIX record gives nanoseconds and takes precedence.
    CPosixFileAttributeData posix;
    posix.accessSeconds = 1234567890;
    posix.accessNanoseconds = 1;
    posix.writeSeconds = 1234567891;
    posix.writeNanoseconds = 999999999;
    {
        CFileW f(W("f"), CFileW::modeReadWrite);
        // With a POSIX record present, its times replace those of the Windows record and keep full
        // nanoseconds, subject to kTimeStep.
        ApplyItemTimes(f, win, &posix);
    }
    st = StatOf("f");
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ((pf::Timespec{1234567890, static_cast<int32_t>(KeptNanoseconds(1))}), st.access);
    }
    EXPECT_EQ((pf::Timespec{1234567891, static_cast<int32_t>(KeptNanoseconds(999999999))}), st.modify);

    // Path form on a folder.
    ASSERT_EQ(0, pf::MakeDirectory(dir / "d"));
    // The path form must open and apply times to a folder, which the handle form above cannot.
    ApplyItemTimes(W("d"), g);
    st = StatOf("d");
    if (kova::test::AccessTimeKept()) {
        EXPECT_EQ(Utc(2020, 5, 17, 12, 0, 58), TimespecToFileTime(st.access));
    }
    ApplyItemTimes(W("d"), win, &posix);
    EXPECT_EQ((pf::Timespec{1234567891, static_cast<int32_t>(KeptNanoseconds(999999999))}), StatOf("d").modify);

    // The path form throws for a missing item.
    EXPECT_THROW(ApplyItemTimes(W("missing"), win), CFileExceptionW);
}

TEST_F(ItemAttributesOnDisk, ReadOnlyClearsWriteBitsOfFilesOnly) {
    Put("f", "x");
    ASSERT_EQ(0, pf::SetPathMode(dir / "f", 0664));
    // The nanoseconds are a multiple of kTimeStep, so this time survives exactly on every
    // platform.
    const pf::Timespec t{1400000000, static_cast<int32_t>(5 * kTimeStep)};
    ASSERT_EQ(0, pf::SetPathTimes(dir / "f", &t, &t));
    CGeneralFileAttributeData g;
    g.attributes = FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_READONLY_;
    ApplyItemAttributes(W("f"), g);
    pf::FileStatus st = StatOf("f");
    // Read-only clears every write bit, so 0664 becomes 0444, rather than only the owner's bit.
    EXPECT_EQ(0444u, st.mode & 07777);
    EXPECT_EQ(t, st.modify);  // attributes do not disturb the times set before

    // Not read-only: the mode stays as created.
    Put("g", "x");
    ASSERT_EQ(0, pf::SetPathMode(dir / "g", 0640));
    ApplyItemAttributes(W("g"), FILE_ATTRIBUTE_ARCHIVE_);
    // Without read-only the mode is left as it is, except that Windows keeps only the owner write
    // bit.
    EXPECT_EQ(KeptMode(0640u), StatOf("g").mode & 07777);

    ASSERT_EQ(0, pf::MakeDirectory(dir / "d", 0755));
    ApplyItemAttributes(W("d"), FILE_ATTRIBUTE_DIRECTORY_ | FILE_ATTRIBUTE_READONLY_);
    // Read-only on a folder does not touch its mode.
    EXPECT_EQ(0755u, StatOf("d").mode & 07777);

    EXPECT_THROW(ApplyItemAttributes(W("missing"), 0x20), CFileExceptionW);
}

TEST_F(ItemAttributesOnDisk, PosixRecordRestoresPermissionsAndOwner) {
    Put("f", "x");
    CPosixFileAttributeData posix;
    posix.mode = 0100751;
    const pf::FileStatus before = StatOf("f");
    // Only a privileged user can give a file to other ids, so other users request their own ids,
    // which leaves ownership unchanged.
    posix.uid = pf::IsPrivilegedUser() ? 4242 : before.uid;
    posix.gid = pf::IsPrivilegedUser() ? 4343 : before.gid;
    // The read-only bit does not override the stored permissions.
    ApplyItemAttributes(W("f"), FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_READONLY_, &posix);
    const pf::FileStatus after = StatOf("f");
    // The stored 0751 is applied although the read-only attribute would clear the write bits.
    EXPECT_EQ(KeptMode(0751u), after.mode & 07777);
    EXPECT_EQ(posix.uid, after.uid);
    EXPECT_EQ(posix.gid, after.gid);

    // A link is left as it is, and so is its target.
    if (!kLinks) return;
    ASSERT_EQ(0, pf::MakeSymlink("f", dir / "link"));
    posix.mode = 0120700;
    // The link's record asks for mode 0700 and the hidden bit, and neither may reach the target
    // through the link.
    ApplyItemAttributes(W("link"), FILE_ATTRIBUTE_ARCHIVE_ | FILE_ATTRIBUTE_HIDDEN_, &posix);
    EXPECT_EQ(0751u, StatOf("f").mode & 07777);
    uint32_t dos = 0;
    ASSERT_EQ(0, pf::GetDosAttributes(dir / "f", dos));
    // The target must not have picked up the hidden bit through the link.
    EXPECT_EQ(0u, dos & FILE_ATTRIBUTE_HIDDEN_);
}

}  // namespace
