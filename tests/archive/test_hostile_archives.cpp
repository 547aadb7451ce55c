// Hand-made hostile archives through the extract command: every archive here
// is correct (index, key block under a known password, encrypted directory,
// encrypted item data, content digests) except for the one fault each case
// puts in. Each must be refused with result 10 (or -1 where a system call is
// what fails), must write nothing outside the destination folder, and must
// leave no file behind that looks complete but is not.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ContentDigest.h"
#include "archive/DirectoryDigest.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/ItemRecord.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/KeyMaterial.h"
#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "support/ArchiveJobKit.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
using kova::test::ScratchDir;

// The password every built archive's key blocks are made under, and the one RunExtract passes
// unless a case supplies another, as AWrongPasswordIsRefused does.
const std::wstring kPassword = L"hostile secret";
// Cipher block length in bytes: the plain directory and each item's stored bytes are zero-padded
// to a multiple of it before encryption, so 70 bytes become 80.
constexpr uint32_t kBlock = 16;
// 2023-11-14 22:13:20 UTC as a file time.
constexpr FileTime kSomeTime = kUnixEpochAsFileTime + 17000000000000000ull;

// Copies each char as one byte with no terminator, so Bytes("abc") has length 3 and Bytes("") is
// empty.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Data that deflates well but is not all one byte.
std::string Compressible(size_t length) {
    std::string data;
    data.reserve(length + 32);
    for (size_t line = 0; data.size() < length; ++line) data += "line " + std::to_string(line % 977) + " of the text\n";
    data.resize(length);
    return data;
}

// compress2 writes a zlib stream: a header, the deflate data, then a 4-byte Adler-32 trailer. The
// DamagedStreams cases rely on that layout when they hit byte 0 or the last bytes. The buffer
// starts at compressBound, the largest possible output, and shrinks to the length zlib reports.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& plain) {
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(length);
    return out;
}

// Writes `value` little-endian, so 5 becomes 05 00 00 00. `at` throws on an offset past the end,
// so a misaimed edit fails the test instead of writing outside the vector.
void StoreU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Builds an archive item by item, then lets a case change one thing on the
// way: the stored bytes of an item, the records and the archive block record
// after the layout, the plain directory, the index entries, or the finished
// file.
class HostileArchive {
public:
    // Compressed archives deflate every non-empty file and give every record a compressedLength.
    explicit HostileArchive(bool compressed = false) : m_compressed(compressed) {}

    // Identifiers are handed out 1, 2, 3… in the order items are added. Parent 0 puts the item at
    // the top level, and the returned identifier can be passed as `parent` to later items.
    uint64_t Folder(std::wstring name, uint64_t parent = 0) { return Add(std::move(name), parent, true, {}, false); }
    uint64_t File(std::wstring name, const std::string& data, uint64_t parent = 0) {
        return Add(std::move(name), parent, false, Bytes(data), false);
    }
    // The link's target text becomes its data, digested and encrypted like a file's. What marks it
    // as a link is the POSIX record that Add attaches.
    uint64_t Link(std::wstring name, const std::string& target, uint64_t parent = 0) {
        return Add(std::move(name), parent, false, Bytes(target), true);
    }

    // Archives of other editions carry no content digests and no directory
    // digest.
    bool withDigests = true;
    // Off, the index gets no digest entry and the data offsets are laid out without room for one.
    bool withDirectoryDigest = true;
    // Called for each non-folder item with its identifier and its stored bytes (deflated when
    // compressed), before encryption. The content digest is always taken over the unedited plain
    // data, so any change here shows as a digest mismatch unless withDigests is off.
    // compressedLength is taken after this call, so it matches the edited stream.
    std::function<void(uint64_t id, std::vector<uint8_t>& stored)> editStored;
    // Runs after the data offsets are assigned. Its changes reach the directory and the archive
    // block entry, but item data is still written at the offsets recorded before it ran.
    std::function<void(std::vector<CItemRecord>& records, CArchiveBlockRecord& block)> editLayout;
    // The plain directory, before padding and encryption; keep its length.
    std::function<void(std::vector<uint8_t>& directory)> editDirectory;
    // The index entries (end entry included). An entry that changes length
    // moves the data area; the case's own fault is met first.
    std::function<void(std::vector<IndexEntry>& entries)> editIndex;
    // Last step of Build, on the whole byte image. PlacedAt already answers inside it.
    std::function<void(std::vector<uint8_t>& file)> editFile;

    // Order matters: offsets are assigned before the directory is serialized, and the directory is
    // encrypted before the directory digest is taken. The index is fully listed before its real
    // length fixes `shift`, and item data is copied in last.
    std::vector<uint8_t> Build() {
        CEncodeInfoData parameters;  // AES-256-CBC
        const CreatedKeyBlocks keys = CreateKeyBlocks(kPassword, {}, parameters);
        const ArchiveCipher cipher{keys.dataKey, ALGORITHM_AES, CHAIN_CBC, kBlock};
        // Content digests are keyed from the archive's data key, so a digest cannot be remade
        // without the password.
        const SecretBytes digestKey = DeriveContentDigestKey(keys.dataKey);

        // One stored buffer per item. Folders keep an empty one, which the placement loop skips.
        std::vector<std::vector<uint8_t>> stored(m_items.size());
        std::vector<CItemRecord> records;
        for (size_t i = 0; i < m_items.size(); ++i) {
            Planned& p = m_items[i];
            CItemRecord r = p.record;
            if (!r.general.IsFolder()) {
                // An empty file is never deflated; it keeps zero stored bytes, so no data of its
                // own is written.
                stored[i] = m_compressed && !p.plain.empty() ? Deflate(p.plain) : p.plain;
                if (editStored) editStored(r.id, stored[i]);
                if (withDigests) {
                    // Taken over the plain data, before compression and before editStored, so it
                    // describes what extraction must produce.
                    const ContentDigestValue tag = ComputeContentDigest(digestKey, p.plain.data(), p.plain.size());
                    r.digest.emplace();
                    std::copy(tag.begin(), tag.end(), r.digest->begin());
                }
            }
            // Every record gets compressedLength when compressed, folders and empty files too,
            // with 0.
            if (m_compressed) r.compressedLength = stored[i].size();
            records.push_back(std::move(r));
        }

        std::vector<IndexEntry> entries;
        // Key block entries come first in the index. The ContainerCase edits take e[0] as the key
        // block entry and e[1] as the archive block entry that follows it.
        for (const KeyBlock& block : keys.blocks) entries.push_back(block.ToIndexEntry());
        // The directory starts right after the index, so its offset is summed ahead from the
        // entries still to come. That means the header, the archive block entry, the empty end
        // entry (its header alone), the optional digest entry and the key block entries.
        uint64_t dataOffset = kArchiveHeaderLength + ArchiveBlockEntrySize(kBlock) + kEntryHeaderLength;
        if (withDirectoryDigest) dataOffset += IndexEntrySize(kDirectoryDigestPayloadLength);
        for (const IndexEntry& e : entries) dataOffset += IndexEntrySize(e.payload.size());

        // AssignDataOffsets places the items after the directory from this start and returns the
        // archive block record. placedAt is copied before editLayout runs, so edited offsets never
        // move where the bytes land.
        CArchiveBlockRecord block = AssignDataOffsets(records, dataOffset, kBlock, m_compressed);
        std::vector<uint64_t> placedAt;
        for (const CItemRecord& r : records) placedAt.push_back(r.dataOffset);
        m_placedAt = placedAt;
        if (editLayout) editLayout(records, block);

        std::vector<uint8_t> directory;
        for (const CItemRecord& r : records) AppendItemRecord(directory, r);
        if (editDirectory) editDirectory(directory);
        // Padding happens after editDirectory, which is why those edits must keep the length: the
        // padded size is what the archive block record, already built, expects.
        directory.resize(static_cast<size_t>(PadToBlock(directory.size(), kBlock)), 0);
        // The directory is encrypted with no per-item vector; each item's data below gets its own.
        Encrypt(cipher, nullptr, directory);

        // The entry type tells a compressed archive from a plain one, and the ContainerCase
        // "NoArchiveBlock" removes only the plain type.
        entries.push_back(
            IndexEntry{static_cast<uint16_t>(m_compressed ? INDEX_ENC_COMPR_ARCHIVE_BLOCK : INDEX_ENC_ARCHIVE_BLOCK),
                       BuildArchiveBlockPayload(block, cipher)});
        if (withDirectoryDigest) {
            // Over the directory as stored, so the case's own fault is what is met.
            CDirectoryDigest digest(keys.dataKey, entries.back(), directory.size());
            digest.Update(directory.data(), directory.size());
            entries.push_back(BuildDirectoryDigestEntry(digest.Final()));
        }
        // The end entry is pushed before editIndex runs, so e.pop_back() in "NoEndEntry" removes
        // it.
        entries.push_back(IndexEntry{INDEX_END, {}});
        if (editIndex) editIndex(entries);

        std::vector<uint8_t> file;
        const auto header = BuildHeader();
        file.insert(file.end(), header.begin(), header.end());
        for (const IndexEntry& e : entries) AppendIndexEntry(file, e.type, e.payload);
        // Non-zero only when editIndex changed the index length. Item data then moves by the same
        // amount, while the offsets in the directory keep their planned values. For example,
        // dropping the end entry gives shift = -kEntryHeaderLength.
        const int64_t shift = static_cast<int64_t>(file.size()) - static_cast<int64_t>(dataOffset);
        m_shift = shift;
        file.insert(file.end(), directory.begin(), directory.end());
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Skips folders and empty files, whose stored bytes are empty.
            if (stored[i].empty()) continue;
            std::vector<uint8_t> data = stored[i];
            data.resize(static_cast<size_t>(PadToBlock(data.size(), kBlock)), 0);
            // The vector comes from the item's identifier as added, not from an identifier
            // editLayout may have changed.
            const std::vector<uint8_t> iv = ItemDataVector(m_items[i].record.id, kBlock);
            Encrypt(cipher, &iv, data);
            // Planned position plus shift. The image grows with zeros when a placement reaches
            // past its current end.
            const size_t at = static_cast<size_t>(static_cast<int64_t>(placedAt[i]) + shift);
            if (file.size() < at + data.size()) file.resize(at + data.size(), 0);
            std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (editFile) editFile(file);
        return file;
    }

    // Gives the item a POSIX record: `mode` with its type bits, an owner.
    void Posix(uint64_t id, uint32_t mode, uint32_t uid, uint32_t gid) {
        CPosixFileAttributeData posix = m_items.at(id - 1).record.posix.value_or(CPosixFileAttributeData{});
        posix.mode = mode;
        posix.uid = uid;
        posix.gid = gid;
        posix.writeSeconds = posix.accessSeconds = 1700000000;
        m_items.at(id - 1).record.posix = posix;
    }

    // Where the data of the item with identifier `id` was placed in the file.
    uint64_t PlacedAt(uint64_t id) const {
        return static_cast<uint64_t>(static_cast<int64_t>(m_placedAt.at(id - 1)) + m_shift);
    }

private:
    struct Planned {
        CItemRecord record;
        std::vector<uint8_t> plain;
    };

    // The identifier is the item's position plus one, which Posix and PlacedAt rely on. The size
    // is split into two 32-bit halves: 5000 gives low 5000 and high 0.
    uint64_t Add(std::wstring name, uint64_t parent, bool folder, std::vector<uint8_t> plain, bool link) {
        Planned p;
        p.record.id = m_items.size() + 1;
        p.record.parentId = parent;
        CWinFileAttributeData win;
        win.attributes = folder ? FILE_ATTRIBUTE_DIRECTORY_ : FILE_ATTRIBUTE_ARCHIVE_;
        win.creation = win.lastAccess = win.lastWrite = kSomeTime;
        win.sizeLow = static_cast<uint32_t>(plain.size());
        win.sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(plain.size()) >> 32);
        p.record.general = GeneralAttributesFromWin(std::move(name), win);
        p.record.win = win;
        if (link) {
            CPosixFileAttributeData posix;
            // Symbolic-link type bits with every permission bit.
            posix.mode = 0120777;
            posix.writeSeconds = 1700000000;
            posix.accessSeconds = 1700000000;
            posix.flags = CPosixFileAttributeData::kFlagSymlink;
            p.record.posix = posix;
        }
        p.plain = std::move(plain);
        m_items.push_back(std::move(p));
        return m_items.size();
    }

    // Empty data is left alone, so folders and empty files need no cipher set up. A null `iv`
    // passes length 0 to SetUpCipher, as the directory does.
    static void Encrypt(const ArchiveCipher& cipher, const std::vector<uint8_t>* iv, std::vector<uint8_t>& data) {
        if (data.empty()) return;
        CEnDecrypt engine;
        SetUpCipher(engine, cipher, iv != nullptr ? iv->data() : nullptr,
                    iv != nullptr ? static_cast<int>(iv->size()) : 0);
        engine.Encrypt(data.data(), data.data(), data.size());
    }

    // Fixed for the archive's life: it decides both deflation and the archive block entry type.
    bool m_compressed;
    std::vector<Planned> m_items;
    std::vector<uint64_t> m_placedAt;
    // Index length change from the last Build, used by PlacedAt.
    int64_t m_shift = 0;
};

// The record's general sub-block starts right after the 4-byte record size.
constexpr size_t kGeneralAt = 4;
// 4 + 6 + 24 = 34: the first record's name length field. OddNameLength lowers it by one there;
// only the first record is edited by these offsets.
constexpr size_t kNameLengthAt = kGeneralAt + 6 + 24;

// Result of one extract command, with the error data and text read right after it.
struct Outcome {
    int result = 0;
    _TOLMV2_ERRORDATA error;
    std::string text;
};

// A scratch folder with the archive, the destination "dest" and a folder
// "outside" holding a file no extraction may touch.
class HostileExtraction : public ::testing::Test {
protected:
    // The destination starts empty and "outside" holds victim.txt, so any write that escapes the
    // destination shows up in OutsideDestination.
    void SetUp() override {
        ASSERT_EQ(pf::MakeDirectory(m_dest), 0);
        ASSERT_EQ(pf::MakeDirectory(m_outside), 0);
        WriteFile(m_outside + "/victim.txt", "untouched");
    }

    // Static so the case tables' lambdas can call it. A failing ASSERT returns only from this
    // helper, not from the calling test.
    static void WriteFile(const std::string& path, const std::string& data) {
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0600, h), 0) << path;
        ASSERT_EQ(pf::Write(h, data.data(), data.size()), 0);
        ASSERT_EQ(pf::Close(h), 0);
    }

    // Everything in the scratch folder except the destination's contents.
    kova::test::TreeSnapshot OutsideDestination() const {
        kova::test::TreeSnapshot all = kova::test::Snapshot(m_dir.str());
        std::erase_if(all,
                      [](const auto& entry) { return entry.first == "dest" || entry.first.rfind("dest/", 0) == 0; });
        return all;
    }

    void WriteArchive(const std::vector<uint8_t>& archive) {
        WriteFile(m_archive, std::string(archive.begin(), archive.end()));
    }

    // Error data and text are read at once, before any later call can replace them.
    Outcome RunExtract(const std::wstring& password = kPassword) {
        Outcome o;
        o.result = ExecuteCommandW(kova::test::ExtractCommand(m_archive, m_dest, password).c_str());
        o.error = GetErrorData();
        o.text = kova::test::LastErrorText();
        return o;
    }

    Outcome Extract(const std::vector<uint8_t>& archive, const std::wstring& password = kPassword) {
        WriteArchive(archive);
        return RunExtract(password);
    }

    // Extracts and checks the common promises of a refused archive: the
    // result is one of `allowed`, and nothing outside the destination changed.
    Outcome ExpectRefused(const std::vector<uint8_t>& archive, std::vector<int> allowed = {JOB_FAILED}) {
        WriteArchive(archive);
        const auto before = OutsideDestination();
        const Outcome o = RunExtract();
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), o.result), allowed.end()) << "result " << o.result;
        if (o.result == JOB_FAILED) {
            EXPECT_EQ(o.error, (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_FAILED}));
        }
        const auto after = OutsideDestination();
        EXPECT_EQ(kova::test::PathsOf(after), kova::test::PathsOf(before));
        EXPECT_TRUE(after == before) << "something outside the destination changed";
        return o;
    }

    // Names directly inside the destination.
    std::vector<std::string> DestinationEntries() const {
        std::vector<std::string> names;
        for (const auto& [path, entry] : kova::test::Snapshot(m_dest, false)) {
            if (!path.empty()) names.push_back(path);
        }
        return names;
    }

    // Declared first so it is built before the three paths below, which are made from it in
    // declaration order.
    ScratchDir m_dir;
    const std::string m_archive = m_dir / "hostile.kova";
    const std::string m_dest = m_dir / "dest";
    const std::string m_outside = m_dir / "outside";
};

// -------------------------------------------------------------- a sound base

TEST_F(HostileExtraction, TheUntouchedBuilderGivesAnArchiveThatExtracts) {
    // Proves the builder itself is sound, so every refusal below is caused by
    // the one fault its case puts in.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        // Both modes run in one test, so each pass removes its own output before the next extracts
        // into the same destination.
        HostileArchive a(compressed);
        const uint64_t folder = a.Folder(L"folder");
        // 5000 bytes deflate to far less, while the empty file checks that an item with no stored
        // bytes still comes back.
        a.File(L"inside.txt", Compressible(5000), folder);
        a.File(L"empty.txt", "", folder);
        a.Link(L"link", "folder/inside.txt");
        const Outcome o = Extract(a.Build());
        ASSERT_EQ(o.result, 0) << o.text;
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/folder/inside.txt"), Compressible(5000));
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/folder/empty.txt"), "");
#ifdef _WIN32
        // Windows makes no links here: the link comes back as a file holding its text.
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/link"), "folder/inside.txt");
#else
        std::string target;
        ASSERT_EQ(pf::ReadLink(m_dest + "/link", target), 0);
        EXPECT_EQ(target, "folder/inside.txt");
#endif
        // Emptying the destination keeps the compressed pass from meeting the uncompressed pass's
        // files.
        ASSERT_EQ(pf::RemoveFile(m_dest + "/link"), 0);
        ASSERT_EQ(pf::RemoveFile(m_dest + "/folder/inside.txt"), 0);
        ASSERT_EQ(pf::RemoveFile(m_dest + "/folder/empty.txt"), 0);
        ASSERT_EQ(pf::RemoveDirectory(m_dest + "/folder"), 0);
    }
}

// ------------------------------------------------------- directory digest

TEST_F(HostileExtraction, ADirectoryDigestIsNeededExactlyWhenTheDirectoryIsOurs) {
    // Other editions write neither content digests nor POSIX records nor a
    // directory digest; a directory that has either of ours must carry it.
    struct Case {
        const char* what;
        bool contentDigests;
        bool link;  // a link item carries a POSIX record
        bool directoryDigest;
        int result;
    };
    // Each row gives what the archive carries and the result expected. A digest is demanded only
    // when the directory has content digests or a POSIX record.
    const Case cases[] = {
        {"other edition", false, false, false, JOB_SUCCESS},
        {"ours", true, true, true, JOB_SUCCESS},
        {"ours without content digests", false, true, true, JOB_SUCCESS},
        {"content digests, no directory digest", true, false, false, JOB_FAILED},
        {"POSIX record, no directory digest", false, true, false, JOB_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileArchive a;
        a.withDigests = c.contentDigests;
        a.withDirectoryDigest = c.directoryDigest;
        const uint64_t folder = a.Folder(L"folder");
        a.File(L"inside.txt", "inside", folder);
        if (c.link) a.Link(L"link", "folder/inside.txt");
        // Expected failures go through ExpectRefused, so they also prove nothing outside the
        // destination changed.
        const Outcome o = c.result == JOB_SUCCESS ? Extract(a.Build()) : ExpectRefused(a.Build());
        EXPECT_EQ(o.result, c.result) << o.text;
        if (c.result == JOB_SUCCESS) {
            EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/folder/inside.txt"), "inside");
        } else {
            EXPECT_TRUE(DestinationEntries().empty()) << "nothing may be written";
        }
        // Removal errors are ignored: a refused case leaves none of these paths, and cases without
        // a link have no "/link".
        for (const char* leftover : {"/link", "/folder/inside.txt"}) pf::RemoveFile(m_dest + leftover);
        pf::RemoveDirectory(m_dest + "/folder");
    }
}

// ------------------------------------------------------------- unsafe names

struct UnsafeName {
    const char* label;
    std::wstring name;
};
// Googletest prints parameters through this, so failure messages show the label and not raw bytes.
void PrintTo(const UnsafeName& c, std::ostream* os) { *os << c.label; }

class UnsafeNames : public HostileExtraction, public ::testing::WithParamInterface<UnsafeName> {};

TEST_P(UnsafeNames, AFolderOrFileWithTheNameIsRefusedBeforeItIsWritten) {
    // Each name is tried both as a folder holding a file and as a file, since a folder name could
    // carry a later file out of the destination.
    const std::wstring bad = GetParam().name;
    for (bool asFolder : {true, false}) {
        SCOPED_TRACE(asFolder ? "as a folder holding a file" : "as a file");
        HostileArchive a;
        // Added first, so an extraction that checks names as it goes could already have written
        // it; the check below lets it stay but nothing else.
        a.File(L"first.txt", "a harmless file before the bad one");
        if (asFolder) {
            const uint64_t folder = a.Folder(bad);
            a.File(L"escaped.txt", "written through a bad folder name", folder);
        } else {
            a.File(bad, "written under a bad name");
        }
        const Outcome o = ExpectRefused(a.Build());
        for (const std::string& name : DestinationEntries()) EXPECT_EQ(name, "first.txt");
        // Where "escaped.txt" would land if "..", "../outside" or a similar name were followed.
        EXPECT_FALSE(pf::Exists(m_dir / "escaped.txt"));
        EXPECT_FALSE(pf::Exists(m_dir / "outside/escaped.txt"));
    }
}

// The names with a NUL use an explicit length, since the literal alone would end at the NUL:
// L"a\0b" with length 3 keeps "b".
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNames,
                         ::testing::Values(UnsafeName{"Empty", L""}, UnsafeName{"Dot", L"."},
                                           UnsafeName{"DotDot", L".."}, UnsafeName{"Slash", L"a/b"},
                                           UnsafeName{"SlashUp", L"../outside"}, UnsafeName{"LeadingSlash", L"/tmp"},
                                           UnsafeName{"Backslash", L"a\\b"}, UnsafeName{"BackslashUp", L"..\\outside"},
                                           UnsafeName{"Nul", std::wstring(L"a\0b", 3)},
                                           UnsafeName{"NulOnly", std::wstring(L"\0", 1)}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

#ifdef _WIN32
// A Windows name cannot name a drive or a stream, hold a character the system
// refuses, or end in a dot or a space (the system drops those and reaches
// another entry: ".. " would be the parent).
INSTANTIATE_TEST_SUITE_P(WindowsNames, UnsafeNames,
                         ::testing::Values(UnsafeName{"Colon", L"a:b"}, UnsafeName{"DriveRelative", L"C:outside"},
                                           UnsafeName{"DriveOnly", L"C:"}, UnsafeName{"Stream", L"x::$DATA"},
                                           UnsafeName{"NamedStream", L"first.txt:hidden"},
                                           UnsafeName{"TrailingDot", L"x."}, UnsafeName{"TrailingSpace", L"x "},
                                           UnsafeName{"DotDotSpace", L".. "}, UnsafeName{"ThreeDots", L"..."},
                                           UnsafeName{"Wildcard", L"*"}, UnsafeName{"Question", L"a?"},
                                           UnsafeName{"Pipe", L"a|b"}, UnsafeName{"Control", L"a\x01"}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });
#else
// Private-use forms that map back to "." and ".." (the Windows edition keeps
// private-use characters as they are: there these are ordinary names).
INSTANTIATE_TEST_SUITE_P(MappedNames, UnsafeNames,
                         ::testing::Values(UnsafeName{"MappedDot", L"\uF029"}, UnsafeName{"MappedDotDot", L".\uF029"}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });
#endif

// ----------------------------------------------------------------- parents

struct ParentCase {
    const char* label;
    std::function<void(std::vector<CItemRecord>&)> edit;
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.label; }

class BadParents : public HostileExtraction, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(BadParents, AreRefusedWithoutWritingTheChild) {
    // Records are in identifier order, so r[i] is the item with identifier i + 1: r[3] is
    // child.txt and r[0] is "one".
    HostileArchive a;
    a.Folder(L"one");                      // 1
    a.Folder(L"two");                      // 2
    a.File(L"plain.txt", "a file");        // 3
    a.File(L"child.txt", "the child", 1);  // 4
    // The edit runs on the records after layout, so only parent links change and all data stays
    // where it was placed.
    a.editLayout = [&](std::vector<CItemRecord>& records, CArchiveBlockRecord&) { GetParam().edit(records); };
    ExpectRefused(a.Build());
    const auto snapshot = kova::test::Snapshot(m_dir.str(), false);
    // No path anywhere in the scratch folder listing may contain "child.txt".
    for (const auto& [path, entry] : snapshot) EXPECT_EQ(path.find("child.txt"), std::string::npos) << path;
}

INSTANTIATE_TEST_SUITE_P(Parents, BadParents,
                         ::testing::Values(ParentCase{"Missing", [](auto& r) { r[3].parentId = 99; }},
                                           ParentCase{"IsAFile", [](auto& r) { r[3].parentId = 3; }},
                                           ParentCase{"IsItself", [](auto& r) { r[0].parentId = 1; }},
                                           ParentCase{"Cycle",
                                                      [](auto& r) {
                                                          r[0].parentId = 2;
                                                          r[1].parentId = 1;
                                                      }}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// ------------------------------------------------------- container faults

struct ContainerCase {
    const char* label;
    std::function<void(HostileArchive&)> fault;
    std::vector<int> allowed = {JOB_FAILED};
    void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.label; }
};

class ContainerFaults : public HostileExtraction, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerFaults, AreRefusedAndWriteNoFile) {
    // A folder and one file of 3000 compressible bytes are enough to reach every container fault
    // below.
    HostileArchive a;
    const uint64_t folder = a.Folder(L"folder");
    a.File(L"data.bin", Compressible(3000), folder);
    GetParam().fault(a);
    ExpectRefused(a.Build(), GetParam().allowed);
    // Everything is checked before the first file is opened.
    for (const auto& [path, entry] : kova::test::Snapshot(m_dest, false)) {
        EXPECT_NE(entry.type, pf::FileType::Regular) << path;
    }
}

// The key block entry starts right after the 20-byte header.
constexpr size_t kFirstEntryAt = kArchiveHeaderLength;

// Each case sets one edit hook. "NoEndEntry" and "TruncatedFile" also accept JOB_SYSTEM_ERROR,
// since a read that runs off a shortened file can fail as a system call.
INSTANTIATE_TEST_SUITE_P(
    Faults, ContainerFaults,
    ::testing::Values(
        ContainerCase{"EntrySizeBelowSix",
                      [](HostileArchive& a) { a.editFile = [](auto& f) { StoreU32(f, kFirstEntryAt, 5); }; }},
        ContainerCase{"EntryBeyondTheFile",
                      [](HostileArchive& a) { a.editFile = [](auto& f) { StoreU32(f, kFirstEntryAt, 0x7FFFFFF0u); }; }},
        ContainerCase{"NoEndEntry",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e.pop_back(); }; },
                      {JOB_FAILED, JOB_SYSTEM_ERROR}},
        ContainerCase{"NoArchiveBlock",
                      [](HostileArchive& a) {
                          a.editIndex = [](auto& e) {
                              std::erase_if(e, [](const IndexEntry& x) { return x.type == INDEX_ENC_ARCHIVE_BLOCK; });
                          };
                      }},
        ContainerCase{"NoKeyBlock",
                      [](HostileArchive& a) {
                          a.editIndex = [](auto& e) {
                              std::erase_if(e, [](const IndexEntry& x) { return x.type == INDEX_PASSWORD_KEY_BLOCK; });
                          };
                      }},
        ContainerCase{"KeyBlockPayloadOf16Bytes",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e[0].payload.resize(16); }; }},
        ContainerCase{"WrappedKeyNotAMultipleOf16",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e[0].payload.resize(16 + 40); }; }},
        ContainerCase{"WrappedKeyAltered",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e[0].payload[20] ^= 0x01; }; }},
        ContainerCase{"ArchiveBlockNotWholeBlocks",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e[1].payload.pop_back(); }; }},
        ContainerCase{"ArchiveBlockCheckFails",
                      [](HostileArchive& a) { a.editIndex = [](auto& e) { e[1].payload[3] ^= 0x80; }; }},
        ContainerCase{"DirectoryLargerThanTheArchive",
                      [](HostileArchive& a) {
                          // 1 << 40 is 1,099,511,627,776 bytes, far beyond any archive built here.
                          a.editLayout = [](auto&, CArchiveBlockRecord& b) { b.directorySize = 1ull << 40; };
                      }},
        ContainerCase{
            "DataAreaBeyondTheArchive",
            [](HostileArchive& a) { a.editLayout = [](auto&, CArchiveBlockRecord& b) { b.dataSize += 4096; }; }},
        ContainerCase{
            "DataAreaInsideTheIndex",
            [](HostileArchive& a) { a.editLayout = [](auto&, CArchiveBlockRecord& b) { b.dataOffset -= 16; }; }},
        ContainerCase{"TruncatedFile",
                      [](HostileArchive& a) { a.editFile = [](auto& f) { f.resize(f.size() - 1000); }; },
                      {JOB_FAILED, JOB_SYSTEM_ERROR}},
        ContainerCase{"RecordSizeBelowMinimum",
                      [](HostileArchive& a) { a.editDirectory = [](auto& d) { StoreU32(d, 0, 9); }; }},
        ContainerCase{"RecordSizeHuge",
                      [](HostileArchive& a) { a.editDirectory = [](auto& d) { StoreU32(d, 0, 0xFFFFFFF0u); }; }},
        ContainerCase{"RecordSizeLargerThanTheDirectory",
                      [](HostileArchive& a) {
                          a.editDirectory = [](auto& d) { StoreU32(d, 0, static_cast<uint32_t>(d.size() + 16)); };
                      }},
        ContainerCase{"SubBlocksDoNotFillTheRecord",
                      [](HostileArchive& a) {
                          a.editDirectory = [](auto& d) {
                              // Adds 2 to the 4-byte value at the start of the first record's
                              // general sub-block, leaving the record size as it was.
                              StoreU32(d, kGeneralAt, LoadU32(d.data() + kGeneralAt) + 2);
                          };
                      }},
        ContainerCase{"OddNameLength",
                      [](HostileArchive& a) {
                          a.editDirectory = [](auto& d) {
                              StoreU32(d, kNameLengthAt, LoadU32(d.data() + kNameLengthAt) - 1);
                          };
                      }},
        ContainerCase{"NoGeneralSubBlock",
                      [](HostileArchive& a) {
                          a.editDirectory = [](auto& d) {
                              // Overwrites the two bytes after that value in the first record.
                              d[kGeneralAt + 4] = 0x77;
                              d[kGeneralAt + 5] = 0x77;
                          };
                      }},
        ContainerCase{"ZeroIdentifier", [](HostileArchive& a) { a.editLayout = [](auto& r, auto&) { r[0].id = 0; }; }},
        ContainerCase{"RepeatedIdentifier",
                      [](HostileArchive& a) { a.editLayout = [](auto& r, auto&) { r[1].id = 1; }; }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(HostileExtraction, AWrongPasswordIsRefused) {
    HostileArchive a;
    a.File(L"data.txt", "secret data");
    // Only the password differs from a sound run, so the refusal comes from the key block alone.
    const Outcome o = Extract(a.Build(), L"not the password");
    EXPECT_EQ(o.result, JOB_FAILED);
    EXPECT_EQ(o.error, (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_FAILED}));
    EXPECT_TRUE(DestinationEntries().empty());
}

// ------------------------------------------------------ data beyond its area

struct ExtentCase {
    const char* label;
    bool compressed;
    std::function<void(std::vector<CItemRecord>&, CArchiveBlockRecord&)> edit;
};
void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.label; }

class ItemExtents : public HostileExtraction, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(ItemExtents, AreRefusedBeforeAnOutputFileIsCreated) {
    // r[1] is big.bin in every case, and r[0] and r[2] stay sound, so a file written before
    // big.bin would show in the destination.
    HostileArchive a(GetParam().compressed);
    a.File(L"first.txt", Compressible(100));  // 1
    a.File(L"big.bin", Compressible(5000));   // 2
    a.File(L"last.txt", Compressible(200));   // 3
    a.editLayout = GetParam().edit;
    ExpectRefused(a.Build());
    EXPECT_TRUE(DestinationEntries().empty());
}

// The general size and the Windows size halves are kept in agreement, so only the extent itself is
// wrong. 1ull << 63 gives sizeLow 0 and sizeHigh 0x80000000. `win` is always set by Add.
void SetSize(CItemRecord& r, uint64_t size) {
    r.general.size = size;
    r.win->sizeLow = static_cast<uint32_t>(size);
    r.win->sizeHigh = static_cast<uint32_t>(size >> 32);
}

INSTANTIATE_TEST_SUITE_P(
    Extents, ItemExtents,
    ::testing::Values(
        ExtentCase{"SizeBeyondTheDataArea", false, [](auto& r, auto&) { SetSize(r[1], 64ull << 20); }},
        ExtentCase{"SizeNearTheTopOf64Bits", false, [](auto& r, auto&) { SetSize(r[1], ~0ull - 3); }},
        ExtentCase{"OffsetPastTheEnd", false, [](auto& r, auto& b) { r[1].dataOffset = b.dataOffset + b.dataSize; }},
        ExtentCase{"OffsetIntoTheDirectory", false, [](auto& r, auto& b) { r[1].dataOffset = b.dataOffset; }},
        ExtentCase{"OffsetBeforeTheDataArea", false, [](auto& r, auto&) { r[1].dataOffset = 0; }},
        ExtentCase{"OffsetWrapsAround", false, [](auto& r, auto&) { r[1].dataOffset = ~0ull - 15; }},
        ExtentCase{"CompressedLengthBeyondTheDataArea", true,
                   [](auto& r, auto&) { r[1].compressedLength = 64ull << 20; }},
        ExtentCase{"CompressedLengthMissing", true, [](auto& r, auto&) { r[1].compressedLength.reset(); }},
        ExtentCase{"CompressedOffsetPastTheEnd", true,
                   [](auto& r, auto& b) { r[1].dataOffset = b.dataOffset + b.dataSize; }},
        // No deflate stream of a few hundred bytes holds a petabyte (or two
        // items of 2^63 bytes whose sum wraps to 0).
        ExtentCase{"CompressedSizeNoStreamCanHold", true, [](auto& r, auto&) { SetSize(r[1], 1ull << 50); }},
        ExtentCase{"CompressedSizesWrappingTheTotal", true,
                   [](auto& r, auto&) {
                       SetSize(r[1], 1ull << 63);
                       SetSize(r[2], 1ull << 63);
                   }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// --------------------------------------------------- damaged item contents

TEST_F(HostileExtraction, ADigestMismatchNamesTheItemAndRemovesItsFile) {
    // A small file and one large enough to be preallocated.
    for (size_t size : {size_t{5000}, size_t{3u << 20}}) {
        SCOPED_TRACE(size);
        HostileArchive a;
        const uint64_t folder = a.Folder(L"folder");
        const uint64_t id = a.File(L"secret.txt", Compressible(size), folder);
        // Flips one bit of the encrypted data halfway into the item. The digest, taken over the
        // unedited data, must then disagree.
        a.editFile = [&](std::vector<uint8_t>& f) { f.at(a.PlacedAt(id) + size / 2) ^= 0x04; };
        const Outcome o = ExpectRefused(a.Build());
        EXPECT_NE(o.text.find("secret.txt"), std::string::npos) << o.text;
        EXPECT_FALSE(pf::Exists(m_dest + "/folder/secret.txt"));
    }
}

TEST_F(HostileExtraction, ADamagedLinkTargetCreatesNoLink) {
    HostileArchive a;
    const uint64_t id = a.Link(L"link", "../outside/victim.txt");
    // Flips a bit in the first byte of the link's stored target, which sits right where PlacedAt
    // points.
    a.editFile = [&](std::vector<uint8_t>& f) { f.at(a.PlacedAt(id)) ^= 0x01; };
    const Outcome o = ExpectRefused(a.Build());
    EXPECT_NE(o.text.find("link"), std::string::npos) << o.text;
    EXPECT_FALSE(pf::Exists(m_dest + "/link"));
}

struct StreamCase {
    const char* label;
    std::function<void(std::vector<uint8_t>& stream)> damage;
    // Added to the plain size after layout: -1000 records a size smaller than the stream inflates
    // to, and +1000 a larger one.
    int64_t sizeChange = 0;  // added to the recorded plain size
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

class DamagedStreams : public HostileExtraction, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DamagedStreams, FailTheJobAndLeaveNoTruncatedFile) {
    // Without digests (as other editions write them) the stream itself must
    // show the damage. The file is large enough to be preallocated.
    const std::string data = Compressible(3u << 20);
    HostileArchive a(true);
    a.File(L"before.txt", "a sound file");
    const uint64_t id = a.File(L"big.txt", data);
    a.editStored = [&](uint64_t itemId, std::vector<uint8_t>& stream) {
        // Cases with no damage function change only the recorded size, so this call is skipped for
        // them.
        if (itemId == id && GetParam().damage) GetParam().damage(stream);
    };
    // Without digests, only the stream's own checks and the recorded size can reveal the damage.
    a.withDigests = false;
    a.editLayout = [&](std::vector<CItemRecord>& r, CArchiveBlockRecord&) {
        // Always written, so cases with sizeChange 0 record the true size of 3,145,728 bytes.
        SetSize(r[1], static_cast<uint64_t>(static_cast<int64_t>(data.size()) + GetParam().sizeChange));
    };
    const Outcome o = ExpectRefused(a.Build());
    EXPECT_NE(o.text.find("big.txt"), std::string::npos)
        << o.text << " kind " << o.error.nKind << " code " << o.error.nCode;
    EXPECT_FALSE(pf::Exists(m_dest + "/big.txt"));
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStreams,
                         ::testing::Values(StreamCase{"CorruptHeader", [](auto& s) { s[0] = 0x00; }},
                                           StreamCase{"CorruptMiddle",
                                                      [](auto& s) {
                                                          s[s.size() / 2] ^= 0xFF;
                                                          s[s.size() / 2 + 1] ^= 0x55;
                                                      }},
                                           StreamCase{"CorruptChecksum", [](auto& s) { s[s.size() - 1] ^= 0x01; }},
                                           StreamCase{"CutInHalf", [](auto& s) { s.resize(s.size() / 2); }},
                                           StreamCase{"CutBeforeTheChecksum", [](auto& s) { s.resize(s.size() - 4); }},
                                           StreamCase{"MoreDataThanTheSize", nullptr, -1000},
                                           StreamCase{"LessDataThanTheSize", nullptr, +1000}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(HostileExtraction, AValidStreamOfOtherDataFailsTheDigest) {
    // The stream inflates cleanly to the right length, but not to the data
    // the digest was made of.
    HostileArchive a(true);
    const std::string data = Compressible(4000);
    std::string other = data;
    // Same length and one character changed, so the stream inflates cleanly to the recorded size
    // and only the digest, taken over `data`, tells them apart.
    other[1234] = '#';
    const uint64_t id = a.File(L"swapped.txt", data);
    a.editStored = [&](uint64_t itemId, std::vector<uint8_t>& stream) {
        if (itemId == id) stream = Deflate(Bytes(other));
    };
    const Outcome o = ExpectRefused(a.Build());
    EXPECT_NE(o.text.find("swapped.txt"), std::string::npos) << o.text;
    EXPECT_FALSE(pf::Exists(m_dest + "/swapped.txt"));
}

// ------------------------------------------------------- symbolic links

TEST_F(HostileExtraction, ALinkAndAFileOfTheSameNameNeverWriteThroughTheLink) {
    const std::string victim = m_outside + "/victim.txt";
    for (bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "link first" : "file first");
        HostileArchive a;
        // Both orders put a link and a file on the one output path "x". The link points at
        // victim.txt with an absolute path.
        if (linkFirst) a.Link(L"x", victim);
        a.File(L"x", "written through the link");
        if (!linkFirst) a.Link(L"x", victim);
        // Success is allowed here as long as victim.txt keeps its text. The removal below clears
        // "x" for the second order.
        ExpectRefused(a.Build(), {JOB_SUCCESS, JOB_FAILED, JOB_SYSTEM_ERROR});
        EXPECT_EQ(kova::test::ReadWholeFile(victim), "untouched");
        pf::RemoveFile(m_dest + "/x");
    }
}

TEST_F(HostileExtraction, AnExistingLinkAtAFilePathIsReplacedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are made here only on a POSIX system";
#endif
    // The link is in the destination before the job starts, pointing at victim.txt outside.
    ASSERT_EQ(pf::MakeSymlink(m_outside + "/victim.txt", m_dest + "/x"), 0);
    HostileArchive a;
    a.File(L"x", "the archived file");
    const Outcome o = Extract(a.Build());
    // Expected to succeed: the file must replace the link, leaving the victim untouched and a
    // regular file at "x".
    EXPECT_EQ(o.result, 0) << o.text;
    EXPECT_EQ(kova::test::ReadWholeFile(m_outside + "/victim.txt"), "untouched");
    pf::FileStatus status;
    ASSERT_EQ(pf::Stat(m_dest + "/x", status), 0);
    EXPECT_EQ(status.type, pf::FileType::Regular);
    EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/x"), "the archived file");
}

TEST_F(HostileExtraction, AFolderWhosePathIsALinkToOutsideFails) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are made here only on a POSIX system";
#endif
    // Either already there before the job, or made by the archive itself.
    for (bool linkFromArchive : {false, true}) {
        SCOPED_TRACE(linkFromArchive ? "link in the archive" : "link on disk");
        HostileArchive a;
        if (linkFromArchive) {
            // In the archive case the link item comes first, so the folder "d" meets it at the
            // same path.
            a.Link(L"d", m_outside);
        } else {
            ASSERT_EQ(pf::MakeSymlink(m_outside, m_dest + "/d"), 0);
        }
        const uint64_t folder = a.Folder(L"d");
        a.File(L"planted.txt", "must not land outside", folder);
        const Outcome o = ExpectRefused(a.Build(), {JOB_FAILED, JOB_SYSTEM_ERROR});
        EXPECT_FALSE(pf::Exists(m_outside + "/planted.txt"));
        // Only the link already on disk gives a known result: a system error whose text names the
        // "/d" path.
        if (!linkFromArchive) {
            EXPECT_EQ(o.result, JOB_SYSTEM_ERROR);
            EXPECT_EQ(o.error.nKind, ERRORKIND_SYSTEM);
            EXPECT_NE(o.text.find("/d"), std::string::npos) << o.text;
        }
        // All three removals are tried, since a run can leave "d" as a folder, as a link or not at
        // all.
        pf::RemoveFile(m_dest + "/d/planted.txt");
        pf::RemoveDirectory(m_dest + "/d");
        pf::RemoveFile(m_dest + "/d");
    }
}

// ------------------------------------------------------- one output path

struct CollisionCase {
    const char* label;
    std::function<void(HostileArchive&)> add;
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.label; }

class OutputCollisions : public HostileExtraction, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(OutputCollisions, AreRefusedAsDamagedBeforeAnythingIsWritten) {
    // first.txt is added before the pair, yet the destination must stay empty: colliding paths are
    // found before the first file is written.
    HostileArchive a;
    a.File(L"first.txt", "a harmless file before the pair");
    GetParam().add(a);
    ExpectRefused(a.Build());
    EXPECT_TRUE(DestinationEntries().empty());
    // The archive test refuses it the same way.
    EXPECT_EQ(TestArchiveW(kova::test::Wide(m_archive).c_str(), kPassword.c_str(), false), JOB_FAILED);
    EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_FAILED}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, OutputCollisions,
                         ::testing::Values(CollisionCase{"SameNameTwice",
                                                         [](HostileArchive& a) {
                                                             a.File(L"x", "one");
                                                             a.File(L"x", "two");
                                                         }},
                                           // Stored names that map back to one Linux name.
                                           CollisionCase{"ColonAndItsStoredForm",
                                                         [](HostileArchive& a) {
                                                             a.File(L"a:b", "one");
                                                             a.File(L"a\uF022b", "two");
                                                         }},
                                           CollisionCase{"TrailingSpaceAndItsStoredForm",
                                                         [](HostileArchive& a) {
                                                             a.File(L"a ", "one");
                                                             a.File(L"a\uF028", "two");
                                                         }},
                                           CollisionCase{"ControlCharacterAndItsStoredForm",
                                                         [](HostileArchive& a) {
                                                             a.File(L"a\x01", "one");
                                                             a.File(L"a\uF001", "two");
                                                         }},
                                           CollisionCase{"InASubFolder",
                                                         [](HostileArchive& a) {
                                                             const uint64_t f = a.Folder(L"f");
                                                             a.File(L"q?", "one", f);
                                                             a.File(L"q\uF025", "two", f);
                                                         }},
                                           CollisionCase{"FolderAndFile",
                                                         [](HostileArchive& a) {
                                                             const uint64_t d = a.Folder(L"d");
                                                             a.File(L"inside.txt", "in the folder", d);
                                                             a.File(L"d", "a file over the folder");
                                                         }},
                                           CollisionCase{"FolderTwice",
                                                         [](HostileArchive& a) {
                                                             // Each Folder call runs before its File call, since
                                                             // arguments are evaluated first. Each folder
                                                             // therefore has an identifier below its file's.
                                                             a.File(L"x", "in the first", a.Folder(L"d"));
                                                             a.File(L"y", "in the second", a.Folder(L"d"));
                                                         }},
                                           CollisionCase{"LinkAndFolder",
                                                         [](HostileArchive& a) {
                                                             a.Link(L"d", "/tmp");
                                                             a.File(L"x", "in", a.Folder(L"d"));
                                                         }}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(HostileExtraction, NamesThatDifferOnlyInLetterCaseAreOneOutputExactlyOnWindows) {
    struct Case {
        const char* what;
        std::function<void(HostileArchive&)> add;
        std::vector<std::string> written;  // where the names are two
    };
    // `written` lists the expected top-level names in sorted byte order: "NAME.TXT" before
    // "Name.txt" because 'A' (0x41) sorts below 'a' (0x61). The UTF-8 forms compare C3 84 below C3
    // A4.
    const Case cases[] = {
        {"two files",
         [](HostileArchive& a) {
             a.File(L"Name.txt", "one");
             a.File(L"NAME.TXT", "two");
         },
         {"NAME.TXT", "Name.txt"}},
        {"beyond ASCII",
         [](HostileArchive& a) {
             a.File(L"\u00C4rger", "one");
             a.File(L"\u00E4RGER", "two");
         },
         {"\xC3\x84rger", "\xC3\xA4RGER"}},
        {"two folders",
         [](HostileArchive& a) {
             a.File(L"x", "in the first", a.Folder(L"Docs"));
             a.File(L"y", "in the second", a.Folder(L"docs"));
         },
         {"Docs", "docs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileArchive a;
        c.add(a);
#ifdef _WIN32
        ExpectRefused(a.Build());
        EXPECT_TRUE(DestinationEntries().empty());
#else
        // Linux file systems here tell the names apart: both are written.
        const Outcome o = Extract(a.Build());
        ASSERT_EQ(o.result, JOB_SUCCESS) << o.text;
        std::vector<std::string> entries = DestinationEntries();
        // Keeps only top-level names, so the folder case lists "Docs" and "docs" and not the files
        // inside them.
        std::erase_if(entries, [](const std::string& e) { return e.find('/') != std::string::npos; });
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.written);
        std::error_code ec;
        for (const std::string& e : entries) std::filesystem::remove_all(m_dest + "/" + e, ec);
#endif
    }
}

TEST_F(HostileExtraction, AnOutputOfThisJobAtAnotherItemsPathIsNeverWrittenOver) {
    // What a file system that takes two names for one (letter case,
    // normalisation) does: the second item finds the first one's file at its
    // path. A second link of "a.txt" appears as "z.txt" at each step in turn.
    HostileArchive a;
    a.File(L"a.txt", "the first item");
    a.File(L"z.txt", "the second item");
    WriteArchive(a.Build());
    // One worker: the steps come in the same order every time.
    ArchiveJobSettings settings = GetArchiveJobSettings();
    settings.threads = 1;
    const kova::test::JobSettingsGuard guard(settings);
    // A clean run counts the file system changes, so each can then be chosen as the step where the
    // hook fires.
    pf::fault::StartCounting();
    ASSERT_EQ(RunExtract().result, 0);
    const uint64_t total = pf::fault::MutationsCounted();
    pf::fault::Disarm();

    int linked = 0;
    // Both outputs are removed before each run. The counting run and each later run leave a.txt
    // and z.txt behind, whether z.txt is a file or a planted link.
    for (uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("at step " + std::to_string(n));
        ASSERT_EQ(pf::RemoveFile(m_dest + "/a.txt"), 0);
        ASSERT_EQ(pf::RemoveFile(m_dest + "/z.txt"), 0);
        bool planted = false;
        pf::fault::ArmHookAt(n, [&] {
            std::error_code ec;
            // Plants only between the two outputs: after a.txt exists and before z.txt does. That
            // is the window in which z.txt may be found already taken.
            if (pf::Exists(m_dest + "/a.txt") && !pf::Exists(m_dest + "/z.txt")) {
                std::filesystem::create_hard_link(m_dest + "/a.txt", m_dest + "/z.txt", ec);
                planted = !ec;
            }
        });
        const Outcome o = RunExtract();
        ASSERT_TRUE(pf::fault::HookFired());
        pf::fault::Disarm();
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/a.txt"), "the first item");
        if (planted) {
            ++linked;
            // A planted z.txt must be met as an existing path: the job stops with EEXIST naming
            // z.txt, and a.txt, which it points to, keeps its text.
            EXPECT_EQ(o.result, JOB_SYSTEM_ERROR);
            EXPECT_EQ(o.error, (_TOLMV2_ERRORDATA{ERRORKIND_SYSTEM, EEXIST}));
            EXPECT_NE(o.text.find("z.txt"), std::string::npos) << o.text;
        } else {
            EXPECT_EQ(o.result, 0) << o.text;
            EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/z.txt"), "the second item");
        }
    }
    // At least one step must fall in the window, or the loop has not covered the case.
    EXPECT_GT(linked, 0);
}

// ------------------------------------------------------- modes and owners

struct ModeCase {
    const wchar_t* name;
    bool folder;
    uint32_t stored;    // with the type bits
    uint32_t expected;  // permission bits on disk
};

// The expected mode drops the set-user-id, set-group-id and sticky bits (07000) and the write bit
// for others (002). So 0107777 becomes 0775, 0100666 becomes 0664 and 041777 becomes 0775, while
// 0100444 and 040700 come back as stored.
const ModeCase kModes[] = {
    {L"set-user-id", false, 0104755, 0755},
    {L"set-group-id", false, 0102755, 0755},
    {L"sticky", false, 0101644, 0644},
    {L"every-bit", false, 0107777, 0775},
    {L"world-writable", false, 0100666, 0664},
    {L"private", false, 0100600, 0600},
    {L"read-only", false, 0100444, 0444},
    {L"sticky-folder", true, 041777, 0775},
    {L"set-group-id-folder", true, 042775, 0775},
    {L"private-folder", true, 040700, 0700},
};

TEST_F(HostileExtraction, SpecialAndWorldWritableModesAndStoredOwnersDoNotComeBack) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and owners are POSIX features";
#else
    // An owner the extracting user is not, so the files coming back owned by geteuid/getegid shows
    // stored owners were ignored.
    constexpr uint32_t kStranger = 4242;
    HostileArchive a;
    for (const ModeCase& c : kModes) {
        const uint64_t id = c.folder ? a.Folder(c.name) : a.File(c.name, "data");
        a.Posix(id, c.stored, kStranger, kStranger);
    }
    const Outcome o = Extract(a.Build());
    ASSERT_EQ(o.result, 0) << o.text;
    for (const ModeCase& c : kModes) {
        const std::string path = m_dest + "/" + TOLMLibV2::ToUtf8(c.name);
        pf::FileStatus status;
        ASSERT_EQ(pf::Stat(path, status), 0) << path;
        EXPECT_EQ(status.mode & 07777, c.expected) << path;
        // Not asked for: everything belongs to the user who extracts.
        EXPECT_EQ(status.uid, static_cast<uint32_t>(::geteuid())) << path;
        EXPECT_EQ(status.gid, static_cast<uint32_t>(::getegid())) << path;
    }
#endif
}

TEST_F(HostileExtraction, StoredOwnersComeBackOnlyWhenAskedForAndPermitted) {
    // Giving files away needs privilege, so the test has nothing to check otherwise.
    if (!pf::IsPrivilegedUser()) GTEST_SKIP() << "only a privileged user may give files away";
    constexpr uint32_t kStranger = 4242;
    HostileArchive a;
    const uint64_t folder = a.Folder(L"folder");
    a.Posix(folder, 040755, kStranger, kStranger + 1);
    // Even with owners restored, a regular file drops the set-user-id bit: 0104755 comes back as
    // 0755.
    a.Posix(a.File(L"file", "data", folder), 0104755, kStranger, kStranger + 1);
    a.Posix(a.Link(L"link", "file", folder), 0120777, kStranger, kStranger + 1);
    ArchiveJobSettings settings = GetArchiveJobSettings();
    settings.restoreOwners = true;
    const kova::test::JobSettingsGuard guard(settings);
    const Outcome o = Extract(a.Build());
    ASSERT_EQ(o.result, 0) << o.text;
    for (const char* name : {"folder", "folder/file", "folder/link"}) {
        pf::FileStatus status;
        ASSERT_EQ(pf::Stat(m_dest + "/" + name, status), 0) << name;
        EXPECT_EQ(status.uid, kStranger) << name;
        EXPECT_EQ(status.gid, kStranger + 1) << name;
        if (status.type == pf::FileType::Regular) {
            EXPECT_EQ(status.mode & 07777, 0755u) << name;
        }
    }
}

TEST_F(HostileExtraction, ADestinationThatIsALinkIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are made here only on a POSIX system";
#endif
    const std::string linked = m_dir / "linked";
    ASSERT_EQ(pf::MakeSymlink(m_outside, linked), 0);
    HostileArchive a;
    a.File(L"planted.txt", "must not land outside");
    WriteArchive(a.Build());
    const auto before = OutsideDestination();
    // Run with the link itself as destination. The error text must be exactly that path, and
    // nothing outside may change.
    const int result = ExecuteCommandW(kova::test::ExtractCommand(m_archive, linked, kPassword).c_str());
    EXPECT_EQ(result, JOB_SYSTEM_ERROR);
    EXPECT_EQ(GetErrorData().nKind, ERRORKIND_SYSTEM);
    EXPECT_EQ(kova::test::LastErrorText(), linked);
    EXPECT_TRUE(OutsideDestination() == before) << "something outside the destination changed";
}

TEST_F(HostileExtraction, AFolderThatIsAlreadyThereKeepsItsModeAndTimes) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes are POSIX features";
#endif
    ASSERT_EQ(pf::MakeDirectory(m_dest + "/kept", 0700), 0);
    // A time set apart from the archive's 1700000000, so the folder's own times can be told from
    // restored ones.
    const pf::Timespec old{1000000000, 0};
    ASSERT_EQ(pf::SetPathTimes(m_dest + "/kept", &old, &old), 0);
    HostileArchive a;
    a.Posix(a.Folder(L"kept"), 040755, 0, 0);
    a.Posix(a.Folder(L"made"), 040750, 0, 0);
    const Outcome o = Extract(a.Build());
    ASSERT_EQ(o.result, 0) << o.text;
    pf::FileStatus kept;
    ASSERT_EQ(pf::Stat(m_dest + "/kept", kept), 0);
    // The existing folder keeps 0700 and its old time, while the archive asked for 040755.
    EXPECT_EQ(kept.mode & 07777, 0700u);
    EXPECT_EQ(kept.modify, old);
    pf::FileStatus made;
    ASSERT_EQ(pf::Stat(m_dest + "/made", made), 0);
    // The folder the job made takes the archive's 0750 and the time Posix stored.
    EXPECT_EQ(made.mode & 07777, 0750u);
    EXPECT_EQ(made.modify.sec, 1700000000);
}

// ------------------------------------------- what is already at an output path

struct ExistingCase {
    const char* label;
    // Puts something at `path`; `outside` holds victim.txt.
    std::function<void(const std::string& path, const std::string& outside)> plant;
};

TEST_F(HostileExtraction, WhatIsAtAnOutputPathIsReplacedNeverWrittenThroughOrGivenTheArchivedMode) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and symbolic links are POSIX features";
#endif
    // Each plant puts something at "x" that writing in place would misuse: a second name of
    // victim.txt, a link to it, a pipe that would block, or a file the owner may not write.
    const ExistingCase cases[] = {
        {"a second link of a file outside",
         [](const std::string& path, const std::string& outside) {
             std::filesystem::create_hard_link(outside + "/victim.txt", path);
         }},
        {"a link to a file outside",
         [](const std::string& path, const std::string& outside) {
             ASSERT_EQ(pf::MakeSymlink(outside + "/victim.txt", path), 0);
         }},
        {"a named pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(pf::MakeFifo(path), 0); }},
        {"a read-only file",
         [](const std::string& path, const std::string&) {
             WriteFile(path, "old");
             ASSERT_EQ(pf::SetPathMode(path, 0400), 0);
         }},
    };
    HostileArchive a;
    // Stored as 0106777, which must come back as 0775 (07000 and 002 dropped) whatever was at the
    // path before.
    a.Posix(a.File(L"x", "the archived file"), 0106777, 0, 0);
    WriteArchive(a.Build());
    const pf::Timespec old{1000000000, 0};
    // A fixed time on victim.txt. A write through a planted path would move its modification time
    // off this value.
    ASSERT_EQ(pf::SetPathTimes(m_outside + "/victim.txt", &old, &old), 0);
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases run in turn on the same path; each ends by removing "x", so the next plant
        // starts from an empty path.
        c.plant(m_dest + "/x", m_outside);
        const auto before = OutsideDestination();
        const Outcome o = RunExtract();
        EXPECT_EQ(o.result, 0) << o.text;
        EXPECT_TRUE(OutsideDestination() == before) << "something outside the destination changed";
        pf::FileStatus status;
        ASSERT_EQ(pf::Stat(m_dest + "/x", status), 0);
        EXPECT_EQ(status.type, pf::FileType::Regular);
        // A link count of 1 shows "x" is a new file, not another name still shared with
        // victim.txt.
        EXPECT_EQ(status.links, 1u);
        EXPECT_EQ(status.mode & 07777, 0775u);
        EXPECT_EQ(kova::test::ReadWholeFile(m_dest + "/x"), "the archived file");
        ASSERT_EQ(pf::RemoveFile(m_dest + "/x"), 0);
    }
}

}  // namespace
