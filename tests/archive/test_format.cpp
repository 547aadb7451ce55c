/*
 * Exercises the archive format end to end with GoogleTest: the 20-byte header check, the size and
 * offset arithmetic that places the index, directory and item data, index reading, item record
 * serialisation and parsing, the chunked directory reader and the encrypting directory writer, and
 * the encrypted archive block payload. Small helpers at the top build raw records, sample
 * Windows-style items and plain CBC output independently of the code under test, so each test can
 * compare hand-built bytes with what the format code produces. Nearly every malformed-input case
 * is expected to throw a JobError equal to ERROR_FORMAT, which FailsWithFormat turns into an
 * assertion result. The one exception is the truncated-archive test at the end, which expects
 * CNoErrorNumberFailure instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/Hash.h"
#include "archive/ItemRecord.h"
#include "archive/WideText.h"
#include "support/MemoryReader.h"

using namespace TOLMLibV2;
using kova::test::MemoryReader;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `f` and reports whether it threw ERROR_FORMAT (any other outcome fails
// the test).
template <class F>
::testing::AssertionResult FailsWithFormat(F&& f) {
    // The JobError is caught by value and compared directly with ERROR_FORMAT, so any other job
    // error code fails with its number in the message.
    try {
        f();
    } catch (JobError e) {
        if (e == ERROR_FORMAT) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw job error " << e;
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something else";
    }
    // Reaching here means `f` returned normally, which counts as a failure because every caller
    // passes input that must be refused.
    return ::testing::AssertionFailure() << "did not throw";
}

// Each helper appends `v` to the end of `b`, in the byte order the LoadU16/LoadU32/LoadU64 calls
// in these tests read back.
void PutU16(Bytes& b, uint16_t v) { CByteWriter(b).U16(v); }
void PutU32(Bytes& b, uint32_t v) { CByteWriter(b).U32(v); }
void PutU64(Bytes& b, uint64_t v) { CByteWriter(b).U64(v); }

// A sub-block with its size computed from the payload.
struct RawSub {
    // Sub-block type tag written after the 4-byte size; unknown values such as 0x7777 are used to
    // test skipping.
    uint16_t type;
    Bytes payload;
};

// Lays out a record as a 4-byte total size R followed by sub-blocks, each a 4-byte size, a 2-byte
// type and the payload. For example GoodGeneral has a 64-byte payload, giving a 70-byte sub-block;
// adding an empty end sub-block (6 bytes) gives R = 4 + 70 + 6 = 80.
Bytes RawRecord(const std::vector<RawSub>& subs) {
    Bytes body;
    for (const auto& s : subs) {
        // Each sub-block size counts its own 6 header bytes plus the payload.
        PutU32(body, static_cast<uint32_t>(6 + s.payload.size()));
        PutU16(body, s.type);
        body.insert(body.end(), s.payload.begin(), s.payload.end());
    }
    Bytes record;
    // The record size includes its own 4-byte field, which is why the minimum record with only an
    // end sub-block is 10 bytes.
    PutU32(record, static_cast<uint32_t>(4 + body.size()));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// A general payload; `nameLength` is stored as given, `tail` bytes follow the
// name (28 for a well-formed payload).
Bytes GeneralPayload(uint64_t id, uint64_t parent, const Bytes& name, uint32_t nameLength, size_t tail = 28) {
    // Field order matches the layout test below: identifier, parent, the value stored at offset 16
    // (the data offset), the name length in bytes, the UTF-16LE name, then the tail.
    Bytes p;
    PutU64(p, id);
    PutU64(p, parent);
    // Fixed data offset; the parsing tests never check it, so any value works.
    PutU64(p, 0x1000);
    PutU32(p, nameLength);
    p.insert(p.end(), name.begin(), name.end());
    // The 28 tail bytes cover the 8-byte size, six 16-bit date/time words and two 32-bit fields,
    // all left zero here; 27 or 29 makes the payload one byte short or long.
    p.insert(p.end(), tail, uint8_t{0});
    return p;
}

// A well-formed general payload named "name": 8 bytes of UTF-16LE, so the payload is 8+8+8+4+8+28
// = 64 bytes.
Bytes GoodGeneral(uint64_t id = 1) { return GeneralPayload(id, 0, ToUtf16Le(L"name"), 8); }

// Fills a Windows attribute block; only the attributes and size vary between callers, and the
// timestamps are fixed sample values.
CWinFileAttributeData SampleWin(uint32_t attributes, uint64_t size) {
    CWinFileAttributeData w;
    w.attributes = attributes;
    w.creation = 133594528900000000ull;
    w.lastAccess = 133594528900000001ull;
    w.lastWrite = 133594528900000002ull;
    // The 64-bit size is split into two 32-bit halves, e.g. 0x0102030405 gives sizeHigh 0x01 and
    // sizeLow 0x02030405.
    w.sizeHigh = static_cast<uint32_t>(size >> 32);
    w.sizeLow = static_cast<uint32_t>(size);
    return w;
}

// Builds a directory item with both general and Windows data present, so its record carries a
// Windows sub-block; with the one-character name "A" it serialises to 4 + 64 + 42 + 6 = 116 bytes.
CItemRecord Folder(uint64_t id, uint64_t parent, std::wstring name) {
    CItemRecord r;
    r.id = id;
    r.parentId = parent;
    r.general.name = std::move(name);
    r.general.attributes = FILE_ATTRIBUTE_DIRECTORY_;
    r.general.creation = {22694, 14597};
    r.general.lastAccess = {22694, 14598};
    r.general.lastWrite = {22694, 14599};
    r.win = SampleWin(FILE_ATTRIBUTE_DIRECTORY_, 0);
    return r;
}

// Reuses Folder for the shared fields, then overrides the attributes, size and Windows block so
// the record is a file of `size` bytes; "b.txt" (10 name bytes) gives 4 + 72 + 42 + 6 = 124 bytes.
CItemRecord File(uint64_t id, uint64_t parent, std::wstring name, uint64_t size) {
    CItemRecord r = Folder(id, parent, std::move(name));
    r.general.attributes = FILE_ATTRIBUTE_ARCHIVE_;
    r.general.size = size;
    r.win = SampleWin(FILE_ATTRIBUTE_ARCHIVE_, size);
    return r;
}

// The types of the sub-blocks of a serialised record, in order.
std::vector<uint16_t> SubBlockTypes(const Bytes& record) {
    // Walks a serialised record by skipping each sub-block by its own size field, starting after
    // the 4-byte record size; it assumes well-formed input from SerializeItemRecord.
    std::vector<uint16_t> types;
    size_t pos = 4;
    // Stops when fewer than 6 bytes remain, since a sub-block header needs 4 size bytes and 2 type
    // bytes.
    while (pos + 6 <= record.size()) {
        types.push_back(LoadU16(record.data() + pos + 4));
        pos += LoadU32(record.data() + pos);
    }
    return types;
}

// A 32-byte constant key for the AES-256 cipher.
const Bytes kKey32(32, 0x5A);
// A 56-byte key for the Blowfish cipher, filled with bytes from a simple formula so they are not
// all equal.
const Bytes kKey56 = [] {
    Bytes k(56);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
}();

// Aggregate order is key, algorithm, chaining mode and block length in bytes; the block length
// drives all padding in the tests.
ArchiveCipher Aes256() { return {kKey32, ALGORITHM_AES, CHAIN_CBC, 16}; }
ArchiveCipher Blowfish56() { return {kKey56, ALGORITHM_BLOWFISH, CHAIN_CBC, 8}; }

// Plain CBC over `plain` with the zero vector, computed with the engine alone.
Bytes EncryptCbc(const ArchiveCipher& c, Bytes plain) {
    // Serves as an independent reference for the format code's ciphertext: the engine is set up
    // and run directly, without any format framing.
    CEnDecrypt engine;
    CreateCipher(c.algorithm, c.chainMode, engine);
    engine.SetKey(c.key.data(), static_cast<int>(c.key.size()), static_cast<int>(c.blockLength));
    engine.SetIV(nullptr, 0);
    Bytes out(plain.size());
    // `plain` must already be a multiple of the block length; callers pad it first, and a non-zero
    // return would signal an engine failure.
    EXPECT_EQ(engine.Encrypt(plain.data(), out.data(), plain.size()), 0);
    return out;
}

}  // namespace

// ------------------------------------------------------------------- header

TEST(FormatHeader, BuildsSignatureAndVersion) {
    // The header is 20 bytes: 16 signature bytes followed by the version as a little-endian 32-bit
    // value, 2 here.
    const auto h = BuildHeader();
    const Bytes expected = {'K',  'O',  'V',  'A',  0x22, 0xAB, 0x3D, 0x31, 0x63, 0x22,
                            0xDD, 0x55, 0xAA, 0xFF, 0xFE, 0xF1, 2,    0,    0,    0};
    EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
    // CheckHeader must accept its own output, which ties the builder and the checker together.
    EXPECT_EQ(CheckHeader(h.data(), h.size()), HeaderCheck::ok);
}

TEST(FormatHeader, ReportsWhichPartIsWrong) {
    struct Case {
        const char* what;
        // Offset 99 is a sentinel outside the header that selects the truncation case instead of a
        // byte change.
        size_t offset;  // byte to change; 99: cut to 19 bytes
        uint8_t value;
        HeaderCheck expected;
    };
    // A change anywhere in bytes 0–15 reports badSignature, and any of bytes 16–19 reports
    // badVersion, so all four version bytes are compared. A 19-byte header reports badSignature
    // rather than badVersion.
    const Case cases[] = {
        {"first letter", 0, 'k', HeaderCheck::badSignature},
        {"last signature byte", 15, 0xF0, HeaderCheck::badSignature},
        {"version 1", 16, 1, HeaderCheck::badVersion},
        {"version 3", 16, 3, HeaderCheck::badVersion},
        {"version high byte", 19, 1, HeaderCheck::badVersion},
        {"short", 99, 0, HeaderCheck::badSignature},
    };
    for (const auto& c : cases) {
        auto h = BuildHeader();
        size_t length = h.size();
        if (c.offset == 99)
            length = 19;
        else
            h[c.offset] = c.value;
        EXPECT_EQ(CheckHeader(h.data(), length), c.expected) << c.what;
    }
}

// --------------------------------------------------------------- the layout

TEST(FormatLayout, WorkedExampleSizesAndOffsets) {
    // Worked example used again in later tests: a folder "A" at the root and a 100-byte file
    // "b.txt" inside it.
    std::vector<CItemRecord> items = {Folder(1, 0, L"A"), File(2, 1, L"b.txt", 100)};
    EXPECT_EQ(ItemRecordSize(items[0]), 116u);
    EXPECT_EQ(ItemRecordSize(items[1]), 124u);
    EXPECT_EQ(SerializeItemRecord(items[0]).size(), 116u);
    EXPECT_EQ(SerializeItemRecord(items[1]).size(), 124u);

    // An index entry is 6 header bytes plus its payload, so a 64-byte key block entry takes 70
    // bytes and the end entry, with no payload, takes 6.
    const uint64_t keyBlockEntry = IndexEntrySize(16 + 48);
    // For 16-byte blocks the archive block payload is 48 bytes, so its entry is 6 + 48 = 54.
    const uint64_t archiveEntry = ArchiveBlockEntrySize(16);
    const uint64_t endEntry = IndexEntrySize(0);
    EXPECT_EQ(keyBlockEntry, 70u);
    EXPECT_EQ(archiveEntry, 54u);
    EXPECT_EQ(endEntry, 6u);
    // The data area starts right after the index: header 20 + 70 + 54 + 6 = 150.
    const uint64_t dataOffset = kArchiveHeaderLength + keyBlockEntry + archiveEntry + endEntry;
    EXPECT_EQ(dataOffset, 150u);

    // The directory occupies 116 + 124 = 240 bytes at 150, already a multiple of 16, so item data
    // begins at 150 + 240 = 390. The 100-byte file is padded to 112, so dataSize = 240 + 112 = 352
    // and the area ends at 502.
    const CArchiveBlockRecord block = AssignDataOffsets(items, dataOffset, 16, false);
    EXPECT_EQ(block.dataOffset, 150u);
    EXPECT_EQ(block.directorySize, 240u);
    EXPECT_EQ(items[1].dataOffset, 390u);
    EXPECT_EQ(items[0].dataOffset, 390u);  // a folder points where the next data begins
    EXPECT_EQ(block.dataSize, 352u);
    EXPECT_EQ(block.dataOffset + block.dataSize, 502u);
}

TEST(FormatLayout, EntrySizesPerBlockLengthAndPadding) {
    EXPECT_EQ(ArchiveBlockEntrySize(16), 54u);
    // 8-byte blocks shrink the archive block payload to 40 bytes, so the entry is 46.
    EXPECT_EQ(ArchiveBlockEntrySize(8), 46u);
    EXPECT_EQ(PadToBlock(0, 16), 0u);
    EXPECT_EQ(PadToBlock(1, 16), 16u);
    EXPECT_EQ(PadToBlock(100, 8), 104u);
    // Rounding the largest 64-bit value up would wrap, so PadToBlock throws instead; a zero block
    // length is refused the same way.
    EXPECT_TRUE(FailsWithFormat([] { PadToBlock(std::numeric_limits<uint64_t>::max(), 16); }));
    EXPECT_TRUE(FailsWithFormat([] { PadToBlock(5, 0); }));
}

TEST(FormatLayout, DataOffsetsSkipFoldersAndEmptyFilesAndUseCompressedLengths) {
    // Mix of folders, a 3-byte file, an empty file and a 5000-byte file under one root, to show
    // which items take room in the data area.
    std::vector<CItemRecord> items = {Folder(1, 0, L"t"), File(2, 1, L"a", 3), File(3, 1, L"z", 0),
                                      File(4, 1, L"big", 5000), Folder(5, 1, L"e")};
    // With 8-byte blocks, "a" (3 bytes) takes 8, the empty "z" takes nothing, "big" takes 5000
    // (already a multiple of 8), and the folders point at the position where the next data would
    // go.
    const auto block = AssignDataOffsets(items, 134, 8, false);
    const uint64_t dir = PadToBlock(block.directorySize, 8);
    EXPECT_EQ(items[0].dataOffset, 134 + dir);
    EXPECT_EQ(items[1].dataOffset, 134 + dir);
    EXPECT_EQ(items[2].dataOffset, 134 + dir + 8);
    EXPECT_EQ(items[3].dataOffset, 134 + dir + 8);
    EXPECT_EQ(items[4].dataOffset, 134 + dir + 8 + 5000);
    EXPECT_EQ(block.dataSize, dir + 8 + 5000);

    // Gives each file a compressed length of size/2 + 1 (a: 2, z: 1, big: 2501) and folders 0,
    // then redoes the layout in compressed mode with 16-byte blocks.
    for (auto& item : items) item.compressedLength = item.general.IsFolder() ? 0 : item.general.size / 2 + 1;
    const auto compressed = AssignDataOffsets(items, 150, 16, true);
    const uint64_t cdir = PadToBlock(compressed.directorySize, 16);
    // In compressed mode the compressed length decides the space: "a" takes 2 bytes padded to 16,
    // and even the empty "z" takes a block because its compressed length is 1. "big" takes 2501
    // padded to 2512.
    EXPECT_EQ(items[2].dataOffset, 150 + cdir + 16);              // 2 compressed bytes of "a"
    EXPECT_EQ(items[4].dataOffset, 150 + cdir + 16 + 16 + 2512);  // "z" 1 byte, "big" 2501 bytes
}

TEST(FormatLayout, ItemDataVectorIsTheIdentifierZeroExtended) {
    // The vector is the 64-bit identifier in little-endian order followed by zeros up to the block
    // length; for 8-byte blocks it is exactly the eight identifier bytes.
    const auto v16 = ItemDataVector(0x0102030405060708ull, 16);
    EXPECT_EQ(v16, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ItemDataVector(2, 8), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------- the index

TEST(FormatIndex, ReadsEntriesUntilTheEndEntry) {
    const auto header = BuildHeader();
    // Builds a valid header plus index by hand so ReadIndex can be checked against known entries.
    Bytes file(header.begin(), header.end());
    const Bytes key(64, 0x11), info = ToUtf16Le(L"note");
    AppendIndexEntry(file, INDEX_INFO_BLOCK, info);
    AppendIndexEntry(file, INDEX_PASSWORD_KEY_BLOCK, key);
    // An unrecognised entry type is returned in the entry list rather than rejected.
    AppendIndexEntry(file, 0x4242, {});  // unknown types are kept for the caller
    AppendIndexEntry(file, INDEX_END, {});
    const size_t indexEnd = file.size();
    // Filler after the end entry; ReadIndex must stop at INDEX_END and leave these bytes unread as
    // index.
    file.resize(file.size() + 100, 0xEE);  // data area

    MemoryReader reader(file);
    const CIndex index = ReadIndex(reader, file.size());
    ASSERT_EQ(index.entries.size(), 4u);
    EXPECT_EQ(index.entries[0], (IndexEntry{INDEX_INFO_BLOCK, info}));
    EXPECT_EQ(index.entries[1], (IndexEntry{INDEX_PASSWORD_KEY_BLOCK, key}));
    EXPECT_EQ(index.entries[2].type, 0x4242);
    EXPECT_EQ(index.entries[3], (IndexEntry{INDEX_END, {}}));
    // endOffset is the position just past the end entry, i.e. where the data area begins.
    EXPECT_EQ(index.endOffset, indexEnd);
    EXPECT_EQ(SerializeIndexEntry(index.entries[1]).size(), 70u);
}

TEST(FormatIndex, MalformedIndexesFailWithFormatError) {
    struct Case {
        const char* what;
        std::function<Bytes()> build;
    };
    // Each case starts from a fresh copy of a valid 20-byte header, so only the entries after it
    // are malformed.
    const auto header = [] {
        const auto h = BuildHeader();
        return Bytes(h.begin(), h.end());
    };
    const Case cases[] = {
        {"entry size 5",
         [&] {
             Bytes f = header();
             // A size of 5 is smaller than the 6-byte entry header itself.
             PutU32(f, 5);
             PutU16(f, INDEX_END);
             return f;
         }},
        {"entry size 0",
         [&] {
             Bytes f = header();
             PutU32(f, 0);
             PutU16(f, INDEX_END);
             // Padding to 64 bytes ensures the case fails because of the zero size, not because
             // the file runs out.
             f.resize(64);
             return f;
         }},
        {"entry beyond the archive",
         [&] {
             Bytes f = header();
             // A size far beyond the 4096-byte file; the check after the loop confirms the payload
             // read is never attempted.
             PutU32(f, 0xFFFFFFF0u);
             PutU16(f, INDEX_PASSWORD_KEY_BLOCK);
             f.resize(4096);
             return f;
         }},
        {"entry one byte beyond the archive",
         [&] {
             Bytes f = header();
             PutU32(f, 70);
             PutU16(f, INDEX_PASSWORD_KEY_BLOCK);
             // The entry claims 70 bytes starting at offset 20, so it needs 90 bytes; the file
             // ends at 89.
             f.resize(20 + 69);
             return f;
         }},
        {"no end entry",
         [&] {
             Bytes f = header();
             AppendIndexEntry(f, INDEX_PASSWORD_KEY_BLOCK, Bytes(64, 1));
             AppendIndexEntry(f, INDEX_ENC_ARCHIVE_BLOCK, Bytes(48, 2));
             return f;
         }},
        {"no end entry, data area follows",
         [&] {
             Bytes f = header();
             AppendIndexEntry(f, INDEX_ENC_ARCHIVE_BLOCK, Bytes(48, 2));
             // Zero bytes after the last entry decode as a size-0 entry, which is refused as too
             // small rather than treated as the end.
             f.resize(f.size() + 37, 0);  // zero sizes are too small
             return f;
         }},
        {"too many entries",
         [&] {
             Bytes f = header();
             // kMaxIndexEntries entries before the end entry, so the end entry would be one past
             // the limit.
             for (size_t i = 0; i < kMaxIndexEntries; ++i) AppendIndexEntry(f, INDEX_INFO_BLOCK, {});
             AppendIndexEntry(f, INDEX_END, {});
             return f;
         }},
        {"index too long",
         [&] {
             Bytes f = header();
             // A single entry whose payload alone is kMaxIndexLength bytes pushes the index past
             // its length limit.
             AppendIndexEntry(f, INDEX_INFO_BLOCK, Bytes(kMaxIndexLength, 0x41));
             AppendIndexEntry(f, INDEX_END, {});
             return f;
         }},
        {"archive shorter than the header", [&] { return Bytes(10, 0); }},
    };
    for (const auto& c : cases) {
        MemoryReader reader(c.build());
        // The reader is given the file's full length as the archive size, so bounds failures come
        // from the entry contents.
        EXPECT_TRUE(FailsWithFormat([&] { ReadIndex(reader, reader.Bytes().size()); })) << c.what;
        // Nothing beyond the entry headers was read for an oversized entry.
        if (std::string(c.what) == "entry beyond the archive") {
            // MemoryReader counts the bytes handed out; at most 6 means the oversized payload was
            // never fetched.
            EXPECT_LE(reader.BytesRead(), 6u);
        }
    }
}

// ------------------------------------------------------------- item records

TEST(FormatItemRecord, GeneralSubBlockLayoutIsExact) {
    // Distinct values in every field make each offset check below unambiguous.
    CItemRecord r = File(0x1122334455667788ull, 0x99, L"b.txt", 0x0102030405ull);
    r.dataOffset = 0xAABBCCDDull;
    // Attributes are masked with 0x37 when stored, so 0xFF must come out as 0x37.
    r.general.attributes = 0xFF;  // only 0x37 is stored
    r.general.creation = {0x1111, 0x2222};
    r.general.lastAccess = {0x3333, 0x4444};
    r.general.lastWrite = {0x5555, 0x6666};
    // Without Windows data the record has only the general and end sub-blocks: 4 + 72 + 6 = 82
    // bytes.
    r.win.reset();
    const Bytes b = SerializeItemRecord(r);
    ASSERT_EQ(b.size(), 4u + 72 + 6);
    EXPECT_EQ(LoadU32(&b[0]), 82u);
    EXPECT_EQ(LoadU32(&b[4]), 72u);
    EXPECT_EQ(LoadU16(&b[8]), SUBBLOCK_GENERAL);
    const uint8_t* p = &b[10];
    EXPECT_EQ(LoadU64(p + 0), 0x1122334455667788ull);
    EXPECT_EQ(LoadU64(p + 8), 0x99u);
    EXPECT_EQ(LoadU64(p + 16), 0xAABBCCDDu);
    // The name length is stored in bytes of UTF-16LE, so the five characters of "b.txt" give 10.
    EXPECT_EQ(LoadU32(p + 24), 10u);
    EXPECT_EQ(Bytes(p + 28, p + 38), ToUtf16Le(L"b.txt"));
    EXPECT_EQ(LoadU64(p + 38), 0x0102030405ull);
    const uint16_t dos[] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    // The six 16-bit date/time words follow the size in the order creation, last access, last
    // write, each as the two words given in the pair.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(LoadU16(p + 46 + 2 * i), dos[i]) << i;
    EXPECT_EQ(LoadU32(p + 58), 0x37u);
    // The last 32-bit field of the general payload is written as zero.
    EXPECT_EQ(LoadU32(p + 62), 0u);
    EXPECT_EQ(LoadU32(&b[76]), 6u);
    EXPECT_EQ(LoadU16(&b[80]), SUBBLOCK_END);
}

TEST(FormatItemRecord, RoundTripsEveryCombinationInOrder) {
    CPosixFileAttributeData posix;
    posix.mode = 0100644;
    posix.uid = 1000;
    posix.gid = 100;
    posix.accessSeconds = -5;
    posix.accessNanoseconds = 999999999;
    posix.writeSeconds = 1700000000;
    posix.writeNanoseconds = 1;
    posix.flags = CPosixFileAttributeData::kFlagSymlink;
    ContentDigest digest;
    // A digest whose bytes all differ, so byte order errors in the round trip would show.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xF0 ^ i);

    // Bit 0 keeps the Windows block (and picks the Japanese name when set), bit 1 adds a
    // compressed length, bit 2 POSIX data and bit 3 a digest; all 16 combinations are checked.
    for (int mask = 0; mask < 16; ++mask) {
        CItemRecord r = File(7, 3, mask % 2 ? L"\u30D5\u30A9\u30EB\u30C0" : L"x\U0001F600.txt", 4242);
        r.dataOffset = 4096;
        if (!(mask & 1)) r.win.reset();
        if (mask & 2) r.compressedLength = 17;
        if (mask & 4) r.posix = posix;
        if (mask & 8) r.digest = digest;
        const Bytes b = SerializeItemRecord(r);
        EXPECT_EQ(b.size(), ItemRecordSize(r)) << mask;
        // The size computed from the record must equal the size computed from the name length and
        // the four presence flags alone.
        EXPECT_EQ(ItemRecordSize(r),
                  ItemRecordSize(StoredNameLength(r.general.name), mask & 1, mask & 2, mask & 4, mask & 8));
        // Sub-blocks are written in a fixed order regardless of which are present: general,
        // Windows, compression, POSIX, digest, then end.
        std::vector<uint16_t> order = {SUBBLOCK_GENERAL};
        if (mask & 1) order.push_back(SUBBLOCK_WINDOWS);
        if (mask & 2) order.push_back(SUBBLOCK_COMPRESSION);
        if (mask & 4) order.push_back(SUBBLOCK_POSIX);
        if (mask & 8) order.push_back(SUBBLOCK_DIGEST);
        order.push_back(SUBBLOCK_END);
        EXPECT_EQ(SubBlockTypes(b), order) << mask;
        // Parsing the serialised bytes must give back a record equal to the one written.
        EXPECT_EQ(ParseItemRecord(b), r) << mask;
    }
    // The name has 7 UTF-16 units (x, two for the emoji, .txt), so 14 bytes.
    EXPECT_EQ(StoredNameLength(L"x\U0001F600.txt"), 14u);  // the emoji is a surrogate pair
    // Name 2 bytes: general 64, Windows 42, compression 14, POSIX 46, digest 38 and end 6, plus
    // the 4-byte record size.
    EXPECT_EQ(ItemRecordSize(2, true, true, true, true), 4u + 64 + 42 + 14 + 46 + 38 + 6);
}

TEST(FormatItemRecord, SkipsUnknownAndMacSubBlocks) {
    // A macOS sub-block and an unknown type sit between known ones; both must be skipped without
    // disturbing the Windows sub-block after them.
    const Bytes b = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral(9)},
                               {SUBBLOCK_OSX, Bytes(144, 0xCD)},
                               {0x7777, Bytes(1, 0)},
                               {SUBBLOCK_WINDOWS, Bytes(36, 0)},
                               {SUBBLOCK_END, {}}});
    const CItemRecord r = ParseItemRecord(b);
    EXPECT_EQ(r.id, 9u);
    EXPECT_EQ(r.general.name, L"name");
    EXPECT_TRUE(r.win.has_value());
    EXPECT_FALSE(r.posix.has_value());
}

TEST(FormatItemRecord, MalformedRecordsFailWithFormatError) {
    const Bytes name = ToUtf16Le(L"name");
    const Bytes end;
    struct Case {
        const char* what;
        Bytes record;
    };
    // Each case breaks exactly one rule; the last statement of the test parses the matching
    // well-formed record.
    std::vector<Case> cases = {
        {"fewer than 4 bytes", Bytes{10, 0, 0}},
        {"R below the minimum",
         [] {
             Bytes b;
             // R = 9 is below the 10-byte minimum of a size field plus an end sub-block.
             PutU32(b, 9);
             b.resize(9);
             return b;
         }()},
        {"R differs from the bytes given",
         [&] {
             Bytes b = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, end}});
             // One extra byte makes the buffer 81 bytes while R still says 80.
             b.push_back(0);
             return b;
         }()},
        {"sub-blocks shorter than R",
         [&] {
             Bytes b = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, end}});
             b.insert(b.end(), {0, 0});
             // R grows by 2 to cover two stray bytes after the end sub-block, so the end sub-block
             // is no longer last.
             b[0] += 2;
             return b;
         }()},
        {"no end sub-block", RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}})},
        {"end sub-block with payload", RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, Bytes(2, 0)}})},
        {"sub-block size below 6",
         [&] {
             Bytes b = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, end}});
             // Offset size-6 is the low byte of the end sub-block's size field.
             b[b.size() - 6] = 5;
             return b;
         }()},
        {"sub-block beyond the record",
         [&] {
             Bytes b = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, end}});
             // Offset 4 is the low byte of the general sub-block's size, so it now reaches 8 bytes
             // past the record.
             b[4] += 8;
             return b;
         }()},
        {"missing general sub-block", RawRecord({{SUBBLOCK_WINDOWS, Bytes(36, 0)}, {SUBBLOCK_END, end}})},
        {"two general sub-blocks",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_GENERAL, GoodGeneral(2)}, {SUBBLOCK_END, end}})},
        {"odd name length",
         RawRecord({{SUBBLOCK_GENERAL, GeneralPayload(1, 0, Bytes(7, 0x41), 7)}, {SUBBLOCK_END, end}})},
        {"name length beyond the payload",
         RawRecord({{SUBBLOCK_GENERAL, GeneralPayload(1, 0, name, 0xFFFFFFF0u)}, {SUBBLOCK_END, end}})},
        {"general payload one byte long",
         RawRecord({{SUBBLOCK_GENERAL, GeneralPayload(1, 0, name, 8, 29)}, {SUBBLOCK_END, end}})},
        {"general payload one byte short",
         RawRecord({{SUBBLOCK_GENERAL, GeneralPayload(1, 0, name, 8, 27)}, {SUBBLOCK_END, end}})},
        {"general payload cut before the name length",
         RawRecord({{SUBBLOCK_GENERAL, Bytes(26, 0)}, {SUBBLOCK_END, end}})},
        {"Windows payload 35",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_WINDOWS, Bytes(35, 0)}, {SUBBLOCK_END, end}})},
        {"Windows payload 37",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_WINDOWS, Bytes(37, 0)}, {SUBBLOCK_END, end}})},
        {"compression payload 7",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_COMPRESSION, Bytes(7, 0)}, {SUBBLOCK_END, end}})},
        {"compression payload 9",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_COMPRESSION, Bytes(9, 0)}, {SUBBLOCK_END, end}})},
        {"POSIX payload 39",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_POSIX, Bytes(39, 0)}, {SUBBLOCK_END, end}})},
        {"digest payload 31",
         RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_DIGEST, Bytes(31, 0)}, {SUBBLOCK_END, end}})},
        {"two Windows sub-blocks", RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()},
                                              {SUBBLOCK_WINDOWS, Bytes(36, 0)},
                                              {SUBBLOCK_WINDOWS, Bytes(36, 0)},
                                              {SUBBLOCK_END, end}})},
    };
    for (const auto& c : cases) {
        // Every case must raise ERROR_FORMAT specifically; a crash or another error code fails the
        // test.
        EXPECT_TRUE(FailsWithFormat([&] { ParseItemRecord(c.record); })) << c.what;
    }
    // The well-formed twin of these cases parses.
    EXPECT_NO_THROW(ParseItemRecord(RawRecord({{SUBBLOCK_GENERAL, GoodGeneral()}, {SUBBLOCK_END, end}})));
}

// ---------------------------------------------------------------- directory

namespace {

// Concatenates the serialised records with no padding, as the plain directory stream before
// encryption.
Bytes PlainDirectory(const std::vector<CItemRecord>& items) {
    Bytes out;
    for (const auto& item : items) AppendItemRecord(out, item);
    return out;
}

// Feeds `bytes` in pieces of `chunk` bytes, the last possibly shorter, so record boundaries fall
// anywhere inside a Feed call. `directorySize` can be smaller than `bytes` to leave padding
// unread, and Finish reports a directory that ended early.
CItemDirectory ParsePlain(const Bytes& bytes, uint64_t directorySize, size_t chunk) {
    CItemDirectory dir;
    CDirectoryReader reader(directorySize, dir);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        reader.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
    reader.Finish();
    return dir;
}

// Returns `count` items: a root folder with identifier 1 and files 2..count under it, all in
// ascending identifier order as the writer requires.
std::vector<CItemRecord> ManyItems(size_t count) {
    std::vector<CItemRecord> items = {Folder(1, 0, L"root")};
    for (uint64_t id = 2; id <= count; ++id) {
        items.push_back(File(id, 1, L"file-" + std::to_wstring(id) + L".dat", id * 3));
    }
    return items;
}

}  // namespace

TEST(FormatDirectory, ReaderSplitsRecordsAcrossAnyChunking) {
    const auto items = ManyItems(300);  // about 37 KB of records
    Bytes plain = PlainDirectory(items);
    const uint64_t size = plain.size();
    // Bytes past `size` are padding, set to 0xFF so that treating them as records would fail.
    plain.resize(PadToBlock(size, 16), 0xFF);  // padding content is ignored
    // Chunk sizes range from single bytes up to the whole buffer, including sizes that split the
    // 4-byte record size field.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{16}, size_t{1000}, size_t{16384}, plain.size()}) {
        const CItemDirectory dir = ParsePlain(plain, size, chunk);
        ASSERT_EQ(dir.Items().size(), items.size()) << chunk;
        EXPECT_EQ(dir.Items(), items) << chunk;
    }
}

TEST(FormatDirectory, PaddingAtABlockBoundaryAndOneByteAfter) {
    // Two records of 116 + 124 bytes end exactly at a block boundary.
    std::vector<CItemRecord> items = {Folder(1, 0, L"A"), File(2, 1, L"b.txt", 100)};
    const Bytes exact = PlainDirectory(items);
    // 116 + 124 = 240 is already a multiple of 16, so no padding follows.
    ASSERT_EQ(exact.size(), 240u);
    EXPECT_EQ(PadToBlock(exact.size(), 16), 240u);
    EXPECT_EQ(ParsePlain(exact, 240, 64).Size(), 2u);

    // A record carrying a 1-byte unknown sub-block makes the directory 241 bytes:
    // 15 bytes of padding follow and are not records.
    Bytes odd = RawRecord({{SUBBLOCK_GENERAL, GoodGeneral(3)}, {0x7777, Bytes(1, 0)}, {SUBBLOCK_END, {}}});
    Bytes plain = exact;
    // Replace the second record by the odd one plus enough name to reach 241.
    plain.resize(116);
    Bytes name = ToUtf16Le(L"n");
    // Grows the name one UTF-16 unit at a time until the directory reaches 241 bytes. The second
    // record is 79 + name bytes, so it stops when the name is 46 bytes and the record is 125
    // bytes. The first pass always runs, replacing the 87-byte record built above.
    while (plain.size() + odd.size() < 241) {
        name.insert(name.end(), {'x', 0});
        odd = RawRecord({{SUBBLOCK_GENERAL, GeneralPayload(3, 1, name, static_cast<uint32_t>(name.size()))},
                         {0x7777, Bytes(1, 0)},
                         {SUBBLOCK_END, {}}});
    }
    plain.insert(plain.end(), odd.begin(), odd.end());
    ASSERT_EQ(plain.size(), 241u);
    EXPECT_EQ(PadToBlock(plain.size(), 16) - plain.size(), 15u);
    // Fills up to the next 16-byte boundary with 0xAB, which must be ignored because only 241
    // bytes are directory.
    plain.resize(256, 0xAB);
    const CItemDirectory dir = ParsePlain(plain, 241, 7);
    ASSERT_EQ(dir.Size(), 2u);
    EXPECT_EQ(dir.Items()[1].id, 3u);
    // For 8-byte blocks the same directory has 7 padding bytes.
    EXPECT_EQ(PadToBlock(241, 8) - 241, 7u);
}

TEST(FormatDirectory, MalformedDirectoriesFailWithFormatError) {
    const std::vector<CItemRecord> two = {Folder(1, 0, L"A"), File(2, 1, L"b.txt", 100)};
    const Bytes good = PlainDirectory(two);
    struct Case {
        const char* what;
        Bytes bytes;
        uint64_t directorySize;
    };
    // Each case gives the bytes and the directory size; a size of 0 means the buffer's own length.
    const Case cases[] = {
        {"R below 10",
         [] {
             // 9 is one below the 10-byte minimum record, and 3 cannot even hold the size field.
             Bytes b;
             PutU32(b, 9);
             b.resize(16);
             return b;
         }(),
         16},
        {"R of 3",
         [] {
             Bytes b;
             PutU32(b, 3);
             b.resize(16);
             return b;
         }(),
         16},
        {"R beyond the directory", good, 200},
        {"R beyond the directory, huge",
         [] {
             Bytes b;
             PutU32(b, 0xFFFFFFFFu);
             b.resize(64);
             return b;
         }(),
         64},
        {"directory ends inside a record", Bytes(good.begin(), good.begin() + 200), 240},
        {"trailing bytes that are no record",
         [&] {
             Bytes b = good;
             // Two leftover bytes inside the directory size are too few for a record.
             b.insert(b.end(), {1, 2});
             return b;
         }(),
         242},
        {"duplicate identifier", PlainDirectory({Folder(1, 0, L"A"), File(1, 0, L"b", 1)}), 0},
        {"identifier zero", PlainDirectory({Folder(0, 0, L"A")}), 0},
    };
    for (const auto& c : cases) {
        const uint64_t size = c.directorySize ? c.directorySize : c.bytes.size();
        // Chunks of 5 bytes split the size fields, so the checks must work on partly fed data.
        EXPECT_TRUE(FailsWithFormat([&] { ParsePlain(c.bytes, size, 5); })) << c.what;
    }
}

TEST(FormatDirectory, RecordSizeIsCheckedAsSoonAsItArrives) {
    // A record size beyond the directory is refused on the 4 bytes that carry
    // it, before any buffer for the record is set up.
    struct Case {
        const char* what;
        uint32_t recordSize;
        uint64_t directorySize;
    };
    const Case cases[] = {
        {"beyond the directory", 4096, 4095},
        {"beyond the record bound", kMaxItemRecordSize + 2, uint64_t{1} << 40},
        {"below the minimum", 9, 4096},
    };
    for (const auto& c : cases) {
        Bytes head;
        PutU32(head, c.recordSize);
        CItemDirectory dir;
        CDirectoryReader reader(c.directorySize, dir);
        // Three bytes leave the size incomplete, so nothing can be checked yet.
        EXPECT_NO_THROW(reader.Feed(head.data(), 3)) << c.what;
        // The fourth byte completes the size, and the reader must refuse it at once.
        EXPECT_TRUE(FailsWithFormat([&] { reader.Feed(head.data() + 3, 1); })) << c.what;
    }
}

TEST(FormatDirectory, UnsafeNamesAreRefused) {
    // Empty names, the dot entries, either path separator and an embedded NUL are all refused,
    // both by IsSafeStoredName and by CItemDirectory::Add.
    const std::wstring unsafe[] = {L"", L".", L"..", L"a/b", L"a\\b", std::wstring(L"a\0b", 3), L"/", L"\\"};
    for (const auto& name : unsafe) {
        EXPECT_FALSE(IsSafeStoredName(name));
        CItemDirectory dir;
        EXPECT_TRUE(FailsWithFormat([&] { dir.Add(File(1, 0, name, 0)); })) << ToUtf8(name);
    }
    // Dots are allowed when the name is not exactly "." or "..", as are leading dots, spaces and
    // non-ASCII characters.
    const std::wstring safe[] = {L"...", L".hidden", L"a.b", L" ", L"\u30D5\u30A9\u30EB\u30C0", L"a\uF022b"};
    for (const auto& name : safe) {
        EXPECT_TRUE(IsSafeStoredName(name)) << ToUtf8(name);
    }
}

TEST(FormatDirectory, BuildsRelativePathsAndRefusesBrokenParents) {
    CItemDirectory dir;
    dir.Add(Folder(1, 0, L"A"));
    dir.Add(Folder(2, 1, L"B"));
    dir.Add(File(3, 2, L"c.txt", 5));
    dir.Add(File(4, 0, L"top", 7));
    // RelativePath joins names from the top-level item down using the separator given, '/' by
    // default.
    EXPECT_EQ(dir.RelativePath(*dir.Find(3)), L"A/B/c.txt");
    EXPECT_EQ(dir.RelativePath(*dir.Find(3), L'\\'), L"A\\B\\c.txt");
    EXPECT_EQ(dir.RelativePath(*dir.Find(4)), L"top");
    // TotalSize sums the item sizes: 5 + 7; the folders contribute 0.
    EXPECT_EQ(dir.TotalSize(), 12u);
    EXPECT_EQ(dir.Find(99), nullptr);

    struct Case {
        const char* what;
        std::vector<CItemRecord> items;
        uint64_t probe;
    };
    const Case cases[] = {
        {"missing parent", {Folder(1, 0, L"A"), File(2, 7, L"x", 1)}, 2},
        {"self parent", {Folder(1, 1, L"A")}, 1},
        {"two-item cycle", {Folder(1, 2, L"A"), Folder(2, 1, L"B"), File(3, 2, L"x", 1)}, 3},
        {"parent is a file", {File(1, 0, L"f", 1), File(2, 1, L"x", 1)}, 2},
    };
    for (const auto& c : cases) {
        CItemDirectory d;
        for (const auto& item : c.items) d.Add(item);
        // Add accepts these items; the broken parent chain is only detected when a path is built,
        // so RelativePath must throw rather than loop or stop short.
        EXPECT_TRUE(FailsWithFormat([&] { d.RelativePath(*d.Find(c.probe)); })) << c.what;
    }
}

TEST(FormatDirectory, ItemExtentMustLieInTheDataArea) {
    // Fields are dataOffset, dataSize and directorySize, matching the worked example above.
    const CArchiveBlockRecord block{150, 352, 240};  // the data area ends at 502, items begin at 390
    struct Case {
        const char* what;
        CItemRecord item;
        bool compressed;
        bool ok;
    };
    auto at = [](CItemRecord r, uint64_t offset) {
        r.dataOffset = offset;
        return r;
    };
    auto withCompressed = [](CItemRecord r, uint64_t length) {
        r.compressedLength = length;
        return r;
    };
    // Extents are padded to 16 before the check: 112 bytes at 390 end exactly at 502, while 113
    // pads to 128 and runs past it. Items must start at or after 390, past the directory. Empty
    // files and folders take no space, so their offset is not bounded.
    const Case cases[] = {
        {"100 bytes at 390", at(File(2, 1, L"b", 100), 390), false, true},
        {"112 bytes at 390", at(File(2, 1, L"b", 112), 390), false, true},
        {"113 bytes at 390", at(File(2, 1, L"b", 113), 390), false, false},
        {"100 bytes at 391", at(File(2, 1, L"b", 100), 391), false, false},
        {"inside the directory", at(File(2, 1, L"b", 16), 374), false, false},
        {"before the data area", at(File(2, 1, L"b", 16), 0), false, false},
        {"empty file at the end", at(File(2, 1, L"b", 0), 502), false, true},
        {"folder far away", at(Folder(2, 1, L"b"), 1u << 30), false, true},
        {"offset near the 64-bit end", at(File(2, 1, L"b", 16), std::numeric_limits<uint64_t>::max() - 8), false,
         false},
        {"compressed length fits", withCompressed(at(File(2, 1, L"b", 100000), 390), 100), true, true},
        {"compressed length too long", withCompressed(at(File(2, 1, L"b", 10), 390), 113), true, false},
        {"compressed file without its length", at(File(2, 1, L"b", 10), 390), true, false},
        {"compressed folder without a length", at(Folder(2, 1, L"b"), 390), true, true},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(CheckItemExtent(c.item, block, 16, c.compressed)) << c.what;
        } else {
            EXPECT_TRUE(FailsWithFormat([&] { CheckItemExtent(c.item, block, 16, c.compressed); })) << c.what;
        }
    }
    // A block record whose area overflows is refused rather than wrapped.
    const CArchiveBlockRecord wrapping{std::numeric_limits<uint64_t>::max() - 10, 100, 0};
    EXPECT_TRUE(FailsWithFormat([&] { CheckItemExtent(at(File(2, 1, L"b", 16), 0), wrapping, 16, false); }));
}

// ----------------------------------------------------- encrypted structures

TEST(FormatArchiveBlock, RoundTripsAndHasTheEntrySizeOfItsBlockLength) {
    const CArchiveBlockRecord record{150, 352, 240};
    struct Case {
        const char* what;
        ArchiveCipher cipher;
        size_t payload;
    };
    // The plain payload is 24 record bytes plus a 16-byte MD5, so 40, padded with zeros to 48 for
    // 16-byte AES blocks and exactly 40 for 8-byte Blowfish blocks.
    const Case cases[] = {{"AES-256", Aes256(), 48}, {"Blowfish-56", Blowfish56(), 40}};
    for (const auto& c : cases) {
        const Bytes payload = BuildArchiveBlockPayload(record, c.cipher);
        EXPECT_EQ(payload.size(), c.payload) << c.what;
        // The payload length must match the precomputed entry size used by the layout, so the data
        // offset stays correct.
        EXPECT_EQ(IndexEntrySize(payload.size()), ArchiveBlockEntrySize(c.cipher.blockLength)) << c.what;
        EXPECT_EQ(ParseArchiveBlockPayload(payload, c.cipher), record) << c.what;

        // The plain record carries the MD5 of its first 24 bytes.
        Bytes plain;
        PutU64(plain, 150);
        PutU64(plain, 352);
        PutU64(plain, 240);
        // The reference plaintext is rebuilt by hand: the three 64-bit fields, their MD5, then
        // zeros to the payload length, and encrypted with the independent CBC helper.
        const auto md5 = Md5::Compute(plain.data(), plain.size());
        plain.insert(plain.end(), md5.begin(), md5.end());
        plain.resize(c.payload, 0);
        EXPECT_EQ(payload, EncryptCbc(c.cipher, plain)) << c.what;
    }
}

TEST(FormatArchiveBlock, MalformedPayloadsFailWithFormatError) {
    const ArchiveCipher cipher = Aes256();
    const Bytes good = BuildArchiveBlockPayload({150, 352, 240}, cipher);
    Bytes wrongKeyMaterial(32, 0x5B);
    const ArchiveCipher otherKey{wrongKeyMaterial, ALGORITHM_AES, CHAIN_CBC, 16};
    struct Case {
        const char* what;
        Bytes payload;
        ArchiveCipher cipher;
    };
    // Each case fails a different check: the length must be a non-zero multiple of the block
    // length and at least 40 bytes, and the MD5 must match after decryption.
    const Case cases[] = {
        {"empty", {}, cipher},
        {"not a multiple of the block length", Bytes(good.begin(), good.end() - 1), cipher},
        {"shorter than 40 bytes", Bytes(good.begin(), good.begin() + 32), cipher},
        {"MD5 mismatch",
         [&] {
             Bytes b = good;
             // Flipping one bit in the first ciphertext block garbles the decrypted record, so the
             // stored MD5 no longer matches.
             b[3] ^= 1;
             return b;
         }(),
         cipher},
        {"MD5 mismatch in the digest block",
         [&] {
             Bytes b = good;
             // Byte 20 lies in the second AES block, which decrypts to the digest bytes.
             b[20] ^= 0x80;
             return b;
         }(),
         cipher},
        {"another data key", good, otherKey},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(FailsWithFormat([&] { ParseArchiveBlockPayload(c.payload, c.cipher); })) << c.what;
    }
}

TEST(FormatArchiveBlock, RecordMustFitTheArchive) {
    struct Case {
        const char* what;
        CArchiveBlockRecord record;
        bool ok;
    };
    // Checked against an index end of 150 and an archive size of 502 with 16-byte blocks. The data
    // must start at or after 150 and end by 502. The directory, padded to 16, must fit inside the
    // data, so 239 pads to 240 and fits, while 241 pads to 256 and does not.
    const Case cases[] = {
        {"worked example", {150, 352, 240}, true},
        {"data begins inside the index", {149, 352, 240}, false},
        {"data ends after the archive", {150, 353, 240}, false},
        {"directory larger than the data", {150, 352, 353}, false},
        {"padded directory fills the data", {150, 240, 239}, true},
        {"padded directory just too large", {150, 240, 241}, false},
        {"wrapping size", {150, std::numeric_limits<uint64_t>::max(), 0}, false},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(CheckArchiveBlockRecord(c.record, 150, 502, 16)) << c.what;
        } else {
            EXPECT_TRUE(FailsWithFormat([&] { CheckArchiveBlockRecord(c.record, 150, 502, 16); })) << c.what;
        }
    }
}

TEST(FormatDirectory, WriterEncryptsOneStreamAndReaderGetsTheRecordsBack) {
    for (const ArchiveCipher& cipher : {Aes256(), Blowfish56()}) {
        const auto items = ManyItems(250);  // more than one writer chunk
        const Bytes plain = PlainDirectory(items);
        Bytes padded = plain;
        // The reference ciphertext is the plain directory zero-padded to the block length,
        // encrypted as one CBC stream.
        padded.resize(PadToBlock(plain.size(), cipher.blockLength), 0);

        size_t chunks = 0;
        Bytes streamed;
        // The callback receives the ciphertext as it is produced; each piece must be whole cipher
        // blocks so pieces can be written out in turn.
        CDirectoryWriter writer(cipher, [&](const uint8_t* p, size_t n) {
            EXPECT_EQ(n % cipher.blockLength, 0u);
            streamed.insert(streamed.end(), p, p + n);
            ++chunks;
        });
        for (const auto& item : items) writer.Add(item);
        // Finish returns the unpadded directory size, the value stored as directorySize.
        EXPECT_EQ(writer.Finish(), plain.size());
        EXPECT_GT(chunks, 1u);
        // Concatenating the pieces must equal one CBC pass over the whole padded directory, so
        // chaining carries across chunk boundaries.
        EXPECT_EQ(streamed, EncryptCbc(cipher, padded));
        EXPECT_EQ(BuildEncryptedDirectory(items, cipher), streamed);

        // Place it in an archive-like stream at offset 150 and read it back.
        Bytes file(150, 0);
        file.insert(file.end(), streamed.begin(), streamed.end());
        MemoryReader reader(file);
        // The data size is the full ciphertext length and the directory size the plain length, so
        // the reader can drop the padding.
        const CArchiveBlockRecord block{150, streamed.size(), plain.size()};
        const CItemDirectory dir = ReadDirectory(reader, block, cipher);
        EXPECT_EQ(dir.Items(), items);
    }
}

TEST(FormatDirectory, WriterRefusesIdentifiersOutOfOrder) {
    CDirectoryWriter writer(Aes256(), [](const uint8_t*, size_t) {});
    writer.Add(Folder(2, 0, L"A"));
    // Identifiers must rise strictly; an equal or smaller one is refused.
    EXPECT_TRUE(FailsWithFormat([&] { writer.Add(File(2, 1, L"b", 1)); }));
    EXPECT_TRUE(FailsWithFormat([&] { writer.Add(File(1, 0, L"b", 1)); }));
    // After the refusals the writer still accepts the next higher identifier, so a failed Add
    // leaves its state usable.
    EXPECT_NO_THROW(writer.Add(File(3, 2, L"b", 1)));
}

TEST(FormatDirectory, ReadDirectoryStopsAtATruncatedArchive) {
    const auto items = ManyItems(5);
    const Bytes enc = BuildEncryptedDirectory(items, Aes256());
    Bytes file(150, 0);
    // The last 16 bytes of ciphertext are missing while the block record still claims the full
    // size.
    file.insert(file.end(), enc.begin(), enc.end() - 16);
    MemoryReader reader(file);
    const CArchiveBlockRecord block{150, enc.size(), PlainDirectory(items).size()};
    // Running out of archive bytes raises CNoErrorNumberFailure, not a format error, unlike the
    // malformed cases above.
    EXPECT_THROW(ReadDirectory(reader, block, Aes256()), CNoErrorNumberFailure);
}
