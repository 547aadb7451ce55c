// The directory digest of our own archives: a freshly made archive whose
// item directory was changed in one field (re-encrypted, so it still parses)
// or whose digest entry was changed or hidden is refused by the check, the
// listing and the extraction with result 10, before anything is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "archive/DirectoryDigest.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/ItemRecord.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/KeyMaterial.h"
#include "support/ArchiveJobKit.h"
#include "support/MemoryReader.h"
#include "support/ScratchDir.h"

namespace {

using namespace TOLMLibV2;
namespace pf = kova::platform;
using kova::test::ScratchDir;

const std::wstring kPassword = L"digest secret";

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    pf::NativeHandle h = pf::kInvalidHandle;
    ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0600, h), 0) << path;
    ASSERT_EQ(pf::Write(h, data.data(), data.size()), 0);
    ASSERT_EQ(pf::Close(h), 0);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Stores `v` least significant byte first in eight bytes, so 1 becomes 01 followed by seven zero
// bytes.
void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The plain item directory of an archive, with where each record's
// sub-blocks are, so a case can change one field of one item.
struct PlainDirectory {
    // Holds the whole ciphertext span after decryption, which is the directory rounded up to the
    // cipher's block length, so its tail past `size` is padding that no record covers.
    std::vector<uint8_t> bytes;  // padded
    // Records are walked only up to this length, so padding bytes are never read as a record.
    uint64_t size = 0;           // unpadded

    // Offset of the payload of sub-block `type` in the record of the item
    // whose stored name is `name`.
    size_t Payload(const std::wstring& name, uint16_t type) const {
        // Each record starts with a 32-bit length `r` that covers the whole record, so adding `r`
        // steps to the next one; the first record whose stored name matches wins.
        size_t record = 0;
        while (record + 4 <= size) {
            const uint32_t r = LoadU32(bytes.data() + record);
            const CItemRecord item = ParseItemRecord(std::span<const uint8_t>(bytes.data() + record, r));
            if (item.general.name == name) {
                // Sub-blocks follow the record's 4-byte length; each has a 32-bit length covering
                // itself, then a 16-bit type at +4, then its payload at +6.
                size_t at = record + 4;
                while (at + 6 <= record + r) {
                    if (LoadU16(bytes.data() + at + 4) == type) return at + 6;
                    at += LoadU32(bytes.data() + at);
                }
                // Throwing inside a case's edit makes the test fail instead of silently changing
                // the wrong byte.
                throw std::runtime_error("no such sub-block");
            }
            record += r;
        }
        throw std::runtime_error("no such item");
    }
    // Offset of the general payload's size field of the named item.
    size_t SizeField(const std::wstring& name) const {
        const size_t general = Payload(name, SUBBLOCK_GENERAL);
        // The 32-bit value at +24 counts the bytes of the name that starts at +28, and the size
        // field follows the name; later fields (DOS date at +16, attributes at +20) are reached
        // from here.
        return general + 28 + LoadU32(bytes.data() + general + 24);
    }
};

// An archive file opened with its key: its bytes, index and the location of
// its encrypted directory.
class OpenedFile {
public:
    // The order matters: the index yields the key blocks, the password opens them, the key's
    // parameters build the cipher, and only that cipher can read the archive block giving the
    // directory's offset and size.
    explicit OpenedFile(const std::string& path) : m_path(path), m_bytes(kova::test::ReadFileBytes(path)) {
        kova::test::MemoryReader reader(m_bytes);
        m_index = ReadIndex(reader, m_bytes.size());
        m_key = OpenKeyBlocks(m_index.entries, kPassword, false, {});
        m_cipher = ArchiveCipher{m_key.dataKey, static_cast<int>(m_key.parameters.m_nAlgorithm),
                                 static_cast<int>(m_key.parameters.m_nChainMode), m_key.parameters.m_nBlockLength};
        m_record = ParseArchiveBlockPayload(m_key.archiveBlock.payload, m_cipher);
    }

    // Decrypts the directory, lets `edit` change it, encrypts it again and
    // writes the file back: the directory still parses, only its digest can
    // tell.
    void EditDirectory(const std::function<void(PlainDirectory&)>& edit) {
        PlainDirectory plain;
        plain.size = m_record.directorySize;
        const size_t at = static_cast<size_t>(m_record.dataOffset);
        // The encrypted directory spans its size padded to the cipher's block length, and the
        // whole span is decrypted at once.
        const size_t length = static_cast<size_t>(PadToBlock(m_record.directorySize, m_cipher.blockLength));
        plain.bytes.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           m_bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        Crypt(plain.bytes, false);
        // Edits must not resize `bytes`, because the copy back writes exactly `bytes.size()` bytes
        // over the same span of the file.
        edit(plain);
        Crypt(plain.bytes, true);
        std::copy(plain.bytes.begin(), plain.bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
        // The index, key and record are not reread, so a later edit still uses the offsets found
        // at construction.
        WriteBytes(m_path, m_bytes);
    }

    // Offset of the first byte of the payload of the index entry of `type`.
    size_t EntryPayload(uint16_t type) const {
        // Index entries lie back to back after the archive header, each as a header of
        // `kEntryHeaderLength` bytes followed by its payload, and `IndexEntrySize` gives the full
        // length of one.
        size_t at = kArchiveHeaderLength;
        for (const IndexEntry& e : m_index.entries) {
            if (e.type == type) return at + kEntryHeaderLength;
            at += static_cast<size_t>(IndexEntrySize(e.payload.size()));
        }
        throw std::runtime_error("no such entry");
    }
    void EditFile(const std::function<void(std::vector<uint8_t>&, const OpenedFile&)>& edit) {
        // Offsets handed to `edit` through `*this` come from the index parsed at construction, not
        // from the bytes being changed.
        edit(m_bytes, *this);
        WriteBytes(m_path, m_bytes);
    }
    const CIndex& Index() const { return m_index; }

private:
    void Crypt(std::vector<uint8_t>& data, bool encrypt) const {
        // Every call sets up a fresh engine, so encryption starts from the same set-up the
        // decryption used.
        CEnDecrypt engine;
        SetUpCipher(engine, m_cipher, nullptr, 0);
        const int rc = encrypt ? engine.Encrypt(data.data(), data.data(), data.size())
                               : engine.Decrypt(data.data(), data.data(), data.size());
        if (rc != 0) throw std::runtime_error("cipher failed");
    }

    std::string m_path;
    std::vector<uint8_t> m_bytes;
    CIndex m_index;
    OpenedArchiveKey m_key;
    ArchiveCipher m_cipher;
    // Holds `dataOffset` and `directorySize`, which locate the encrypted directory inside
    // `m_bytes`.
    CArchiveBlockRecord m_record;
};

class DirectoryDigest : public ::testing::Test {
protected:
    void SetUp() override {
        // A/ (folder) with b.txt (100 bytes) and sub/c.txt.
        ASSERT_EQ(pf::MakeDirectory(m_source), 0);
        ASSERT_EQ(pf::MakeDirectory(m_source + "/A"), 0);
        ASSERT_EQ(pf::MakeDirectory(m_source + "/A/sub"), 0);
        std::string hundred(100, '\0');
        // The 100 bytes cycle through the alphabet; the success check below compares against this
        // length.
        for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>('a' + i % 26);
        WriteText(m_source + "/A/b.txt", hundred);
        WriteText(m_source + "/A/sub/c.txt", "the c file");
        ASSERT_EQ(pf::MakeDirectory(m_dest), 0);
        // Only folder A is archived, so the stored names that `Payload` searches are A, b.txt, sub
        // and c.txt, and a zero result means creation succeeded.
        ASSERT_EQ(ExecuteCommandW(kova::test::CreateCommand(m_archive, {m_source + "/A"}, kPassword).c_str()), 0);
    }

    // The check, the listing and the extraction all give `expected`; a
    // refused archive writes nothing into the destination.
    void ExpectEveryReaderGives(int expected, const std::string& what) {
        SCOPED_TRACE(what);
        const std::wstring archive = kova::test::Wide(m_archive);
        EXPECT_EQ(TestArchiveW(archive.c_str(), kPassword.c_str(), false), expected);
        // The error data is checked right after the check call, which is the only call made before
        // it.
        if (expected == JOB_FAILED) {
            EXPECT_EQ(GetErrorData(), (_TOLMV2_ERRORDATA{ERRORKIND_LIBRARY, JOB_FAILED}));
        }
        std::vector<CItemRecord> items;
        EXPECT_EQ(ListArchiveW(archive.c_str(), kPassword.c_str(), false, items), expected);
        EXPECT_EQ(ExecuteCommandW(kova::test::ExtractCommand(m_archive, m_dest, kPassword).c_str()), expected);
        // A snapshot of an empty destination holds one entry, so a single entry means extraction
        // wrote nothing.
        const auto written = kova::test::Snapshot(m_dest, false);
        if (expected == JOB_FAILED) {
            EXPECT_EQ(written.size(), 1u) << "the destination must stay empty";
        } else {
            // `at` throws when A/b.txt was not extracted, which also fails the test.
            EXPECT_EQ(written.at("A/b.txt").content.size(), 100u);
        }
    }

    // Must stay declared before the paths, since members are initialised in declaration order and
    // the paths are built from `m_dir`.
    ScratchDir m_dir;
    const std::string m_source = m_dir / "src";
    const std::string m_dest = m_dir / "dest";
    const std::string m_archive = m_dir / "made.kova";
};

TEST_F(DirectoryDigest, AFreshArchiveCarriesOneDigestEntryAndPasses) {
    // This is the baseline for the other cases: exactly one digest entry of the fixed length, and
    // every reader succeeds on the unchanged archive.
    const OpenedFile file(m_archive);
    size_t digests = 0;
    for (const IndexEntry& e : file.Index().entries) {
        if (e.type == INDEX_DIRECTORY_DIGEST) {
            ++digests;
            EXPECT_EQ(e.payload.size(), kDirectoryDigestPayloadLength);
        }
    }
    EXPECT_EQ(digests, 1u);
    ExpectEveryReaderGives(JOB_SUCCESS, "untouched");
}

struct FieldCase {
    const char* what;
    std::function<void(PlainDirectory&)> edit;
};
// gtest calls this when printing a parameter, so failure messages show the case name.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.what; }

// Each parameter runs the inherited `SetUp`, so every case edits a freshly created archive.
class DirectoryFieldChanges : public DirectoryDigest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(DirectoryFieldChanges, AreRefusedBeforeAnythingIsWritten) {
    OpenedFile file(m_archive);
    file.EditDirectory(GetParam().edit);
    ExpectEveryReaderGives(JOB_FAILED, GetParam().what);
}

// Offsets inside the payloads (see the item record layout).
constexpr size_t kGeneralParent = 8;
constexpr size_t kWinSizeLow = 32;
// The WindowsWriteTime case flips a bit in byte 5 of this field, and the WindowsSize case flips
// the lowest bit at `kWinSizeLow`.
constexpr size_t kWinLastWrite = 20;
constexpr size_t kPosixMode = 0;
// The PosixWriteTime case flips a bit in the second byte of this field, and the SetUserIdBit case
// sets bit 3 of the mode's second byte.
constexpr size_t kPosixWriteSeconds = 24;

INSTANTIATE_TEST_SUITE_P(
    OneField, DirectoryFieldChanges,
    ::testing::Values(
        FieldCase{"FolderName",
                  [](PlainDirectory& d) { d.bytes[d.Payload(L"A", SUBBLOCK_GENERAL) + 28] ^= 0x10; }},  // A -> Q
        FieldCase{"FileSize", [](PlainDirectory& d) { d.bytes[d.SizeField(L"b.txt")] = 96; }},
        FieldCase{"WindowsSize",
                  [](PlainDirectory& d) { d.bytes[d.Payload(L"b.txt", SUBBLOCK_WINDOWS) + kWinSizeLow] ^= 1; }},
        FieldCase{
            "PosixWriteTime",
            [](PlainDirectory& d) { d.bytes[d.Payload(L"b.txt", SUBBLOCK_POSIX) + kPosixWriteSeconds + 1] ^= 0x40; }},
        FieldCase{
            "WindowsWriteTime",
            [](PlainDirectory& d) { d.bytes[d.Payload(L"b.txt", SUBBLOCK_WINDOWS) + kWinLastWrite + 5] ^= 0x01; }},
        FieldCase{"DosWriteDate", [](PlainDirectory& d) { d.bytes[d.SizeField(L"b.txt") + 8 + 8] ^= 0x01; }},
        FieldCase{"SetUserIdBit",
                  [](PlainDirectory& d) { d.bytes[d.Payload(L"b.txt", SUBBLOCK_POSIX) + kPosixMode + 1] |= 0x08; }},
        FieldCase{"HiddenAttribute", [](PlainDirectory& d) { d.bytes[d.SizeField(L"b.txt") + 8 + 12] |= 0x02; }},
        FieldCase{
            "ParentOfAFile",  // sub/c.txt moved up into A
            [](PlainDirectory& d) { PutU64(&d.bytes[d.Payload(L"c.txt", SUBBLOCK_GENERAL) + kGeneralParent], 1); }},
        FieldCase{"PaddingByte",
                  [](PlainDirectory& d) {
                      // When the directory size is already a multiple of the block length there is
                      // no padding, and the case fails rather than passing without an edit.
                      if (d.bytes.size() == d.size) throw std::runtime_error("no padding to change");
                      // This byte lies past every record, so only the digest can notice the
                      // change.
                      d.bytes.back() ^= 0x01;
                  }}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

struct EntryCase {
    const char* what;
    std::function<void(std::vector<uint8_t>& bytes, const OpenedFile& file)> edit;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.what; }

class DigestEntryChanges : public DirectoryDigest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DigestEntryChanges, AreRefusedBeforeAnythingIsWritten) {
    OpenedFile file(m_archive);
    file.EditFile(GetParam().edit);
    ExpectEveryReaderGives(JOB_FAILED, GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(
    IndexBytes, DigestEntryChanges,
    ::testing::Values(
        // Hidden as an unknown type: the directory still says it is ours.
        EntryCase{"EntryRetyped",
                  [](auto& b, const OpenedFile& f) { b[f.EntryPayload(INDEX_DIRECTORY_DIGEST) - 2] ^= 0x01; }},
        EntryCase{"TagByte",
                  [](auto& b, const OpenedFile& f) { b[f.EntryPayload(INDEX_DIRECTORY_DIGEST) + 4 + 31] ^= 0x80; }},
        EntryCase{"UnknownScheme",
                  [](auto& b, const OpenedFile& f) { b[f.EntryPayload(INDEX_DIRECTORY_DIGEST)] = 2; }}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

TEST(DirectoryDigestEntry, IsReadStrictly) {
    ContentDigestValue tag{};
    // The bytes run 1, 4, 7, … so the round trip below cannot pass on an all-zero tag.
    for (size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<uint8_t>(i * 3 + 1);
    const IndexEntry entry = BuildDirectoryDigestEntry(tag);
    EXPECT_EQ(entry.type, INDEX_DIRECTORY_DIGEST);
    // 42 is the size of the whole entry, header included, for a payload of
    // `kDirectoryDigestPayloadLength` bytes.
    EXPECT_EQ(IndexEntrySize(entry.payload.size()), 42u);
    EXPECT_EQ(ParseDirectoryDigestEntry(entry.payload), tag);

    // Returns true only when a `JobError` equal to `ERROR_FORMAT` is thrown; no throw, or any
    // other code, gives false.
    auto failsWithFormat = [](const std::function<void()>& f) {
        try {
            f();
        } catch (JobError e) {
            return e == ERROR_FORMAT;
        }
        return false;
    };
    std::vector<uint8_t> shorter = entry.payload;
    shorter.pop_back();
    std::vector<uint8_t> longer = entry.payload;
    longer.push_back(0);
    // The payload length must be exact: one byte short or one byte long is a format error.
    EXPECT_TRUE(failsWithFormat([&] { ParseDirectoryDigestEntry(shorter); }));
    EXPECT_TRUE(failsWithFormat([&] { ParseDirectoryDigestEntry(longer); }));

    // One entry is found among others; a second one is refused.
    std::vector<IndexEntry> entries{IndexEntry{INDEX_PASSWORD_KEY_BLOCK, std::vector<uint8_t>(64, 1)}, entry,
                                    IndexEntry{INDEX_END, {}}};
    // The result points into `entries`, at the one digest entry between the key block and the end
    // entry.
    EXPECT_EQ(FindDirectoryDigestEntry(entries), &entries[1]);
    // With a duplicate in front, the lookup throws instead of returning either copy.
    entries.insert(entries.begin(), entry);
    EXPECT_TRUE(failsWithFormat([&] { FindDirectoryDigestEntry(entries); }));
    // An index without a digest entry gives null instead of an error.
    EXPECT_EQ(FindDirectoryDigestEntry(std::vector<IndexEntry>{IndexEntry{INDEX_END, {}}}), nullptr);
}

}  // namespace
