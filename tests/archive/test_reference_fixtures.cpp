// Reads every reference archive (written by an independent implementation)
// with the container format code and compares what it finds with the
// expected/*.jsonl description next to it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/Hash.h"
#include "archive/ItemRecord.h"
#include "archive/KeyMaterial.h"
#include "archive/SplitFile.h"
#include "archive/WideText.h"
#include "support/JsonLine.h"
#include "support/MemoryReader.h"

using namespace TOLMLibV2;
using kova::test::JsonValue;
using kova::test::MemoryReader;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kReference = std::string(KOVA_FIXTURE_DIR) + "/reference/";
// The password holds a double quote and a space, so any step that split or unquoted it would
// derive a different key and the password key block would not open.
const std::wstring kPassword = L"pa\"ss w";
// Password-less material for the "holders" archive. FixtureCase points at it by address, and
// HoldersByFirstMachine expects it to open the key block at index 1.
const Bytes kDigestOne = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Used only by HoldersBySecondMachine, which expects the key block at index 2 to open.
const Bytes kDigestTwo = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88,
                          0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

// One parameter set for ReferenceFixture: which archive to read, the credentials to offer, and
// which index entry the key search must settle on.
struct FixtureCase {
    const char* label;
    const char* archive;  // file name without ".arc"
    const wchar_t* password;
    const Bytes* machine;  // password-less material, or null
    size_t keyBlockIndex;  // the index entry that must open
    // Part size the split reader is built with. Only the Split case overrides it, with 4096.
    uint32_t partSize = kDefaultPartSize;
};

// The archive as one logical stream: the main file and its numbered parts
// joined in memory, for comparing bytes.
Bytes LogicalStream(const std::string& name, size_t& parts) {
    // The main file must exist. Parts named ".arc.1", ".arc.2", … are appended in that order until
    // the first number with no file, so a gap in the numbering ends the stream there.
    Bytes all = kova::test::ReadFileBytes(kReference + name + ".arc");
    // parts counts the files joined, so an archive with no part files reports 1, and the loop
    // leaves it equal to the number of files read.
    parts = 1;
    for (;;) {
        const std::string part = kReference + name + ".arc." + std::to_string(parts);
        if (!std::filesystem::exists(part)) break;
        const Bytes more = kova::test::ReadFileBytes(part);
        all.insert(all.end(), more.begin(), more.end());
        ++parts;
    }
    return all;
}

// Everything a reader derives from an archive, up to the item directory.
struct OpenedArchive {
    // The joined bytes from LogicalStream. The split reader's length, the archive block's bounds
    // and the directory slice are all checked against it.
    Bytes stream;
    size_t parts = 0;
    CIndex index;
    OpenedArchiveKey key;
    ArchiveCipher cipher;
    CArchiveBlockRecord block;
    std::optional<CItemDirectory> directory;
    // Kept here rather than as a local of Open because ItemData seeks and reads through it after
    // Open has returned.
    std::unique_ptr<CQVFileSplitReader> reader;
};

// Uses ASSERT macros, so a fatal failure returns early and leaves later fields at their defaults;
// callers must wrap it in ASSERT_NO_FATAL_FAILURE. Each step feeds the next: header, split reader,
// index, key block, cipher, archive block, directory.
void Open(const FixtureCase& c, OpenedArchive& a) {
    a.stream = LogicalStream(c.archive, a.parts);
    ASSERT_EQ(CheckHeader(a.stream.data(), a.stream.size()), HeaderCheck::ok);
    // The reader goes through the part files, as extraction does.
    a.reader = std::make_unique<CQVFileSplitReader>(c.partSize);
    CQVFileSplitReader& reader = *a.reader;
    reader.Open(FromUtf8(kReference + c.archive + ".arc"));
    // The split reader must find the same total length and the same number of part files as the
    // in-memory join, which shows it walked the same files in the same order.
    ASSERT_EQ(reader.GetTotalLength(), a.stream.size());
    ASSERT_EQ(reader.GetSplitFile().GetPartCount(), a.parts);
    a.index = ReadIndex(reader, reader.GetTotalLength());
    ASSERT_FALSE(a.index.entries.empty());
    // The index must end with its INDEX_END entry. This is an EXPECT, so a missing end entry is
    // reported but opening goes on.
    EXPECT_EQ(a.index.entries.back().type, INDEX_END);

    // A null password becomes an empty string and null machine material an empty span. Whether
    // machine material is offered at all is passed separately as the boolean.
    const std::wstring password = c.password ? c.password : L"";
    const std::span<const uint8_t> machine =
        c.machine ? std::span<const uint8_t>(*c.machine) : std::span<const uint8_t>();
    a.key = OpenKeyBlocks(a.index.entries, password, c.machine != nullptr, machine);
    // EXPECT rather than ASSERT: opening the wrong key block is reported, but the rest of the
    // archive is still checked with whatever key opened.
    EXPECT_EQ(a.key.keyBlockIndex, c.keyBlockIndex);
    // The cipher combines the derived data key with the key block's algorithm, chain mode and
    // block length. The same cipher decrypts the archive block payload, the directory and every
    // item's data.
    a.cipher = ArchiveCipher{a.key.dataKey, static_cast<int>(a.key.parameters.m_nAlgorithm),
                             static_cast<int>(a.key.parameters.m_nChainMode), a.key.parameters.m_nBlockLength};
    // The size of the archive block's index entry, computed from its payload, must equal the size
    // the format gives for an archive block at this cipher block length.
    EXPECT_EQ(IndexEntrySize(a.key.archiveBlock.payload.size()), ArchiveBlockEntrySize(a.cipher.blockLength));
    a.block = ParseArchiveBlockPayload(a.key.archiveBlock.payload, a.cipher);
    // Validates the archive block's offsets and sizes against the end of the index and the length
    // of the joined stream before the directory is read from those offsets.
    CheckArchiveBlockRecord(a.block, a.index.endOffset, a.stream.size(), a.cipher.blockLength);
    a.directory = ReadDirectory(reader, a.block, a.cipher);
}

// The plain data of an item: decrypted with the item's own vector, inflated
// in compressed archives.
Bytes ItemData(const OpenedArchive& a, const CItemRecord& item) {
    // The number of bytes stored for the item depends on whether the archive is compressed. The
    // read covers that length padded to the cipher block, because decryption works on whole
    // blocks.
    const uint64_t stored = StoredLength(item, a.key.compressed);
    const uint64_t padded = PadToBlock(stored, a.cipher.blockLength);
    Bytes data(padded);
    // An item with nothing stored skips the seek, the read and the decryption altogether.
    if (!data.empty()) {
        a.reader->Seek(static_cast<int64_t>(item.dataOffset), 0);
        ReadExact(*a.reader, data.data(), data.size());
        CEnDecrypt engine;
        // Each item is decrypted with a vector derived from its own id, so a fresh engine is set
        // up for every item instead of one engine being shared.
        const Bytes iv = ItemDataVector(item.id, a.cipher.blockLength);
        SetUpCipher(engine, a.cipher, iv.data(), static_cast<int>(iv.size()));
        // Decrypts in place; the test treats a return of 0 as success.
        EXPECT_EQ(engine.Decrypt(data.data(), data.data(), data.size()), 0);
    }
    if (!a.key.compressed) {
        // Without compression the decrypted buffer is cut back to the item's size, dropping the
        // block padding.
        data.resize(item.general.size);
        return data;
    }
    Bytes plain(item.general.size);
    uLongf length = static_cast<uLongf>(plain.size());
    // When a compressed archive stores nothing for an item, the zero-filled buffer of the item's
    // size is returned without calling zlib; for an empty item that buffer is empty.
    if (stored == 0) return plain;
    // Only the stored bytes are inflated, not the padding after them. length goes in as the
    // buffer's capacity and comes back as the number of bytes produced, which must equal the
    // item's size.
    const int rc = uncompress(plain.data(), &length, data.data(), static_cast<uLong>(stored));
    EXPECT_EQ(rc, Z_OK) << "item " << item.id;
    EXPECT_EQ(length, item.general.size) << "item " << item.id;
    return plain;
}

// The description writes each DOS time stamp as a two-element array: date first, then time.
void ExpectDos(const JsonValue& pair, const DosDateTime& t, const char* what) {
    EXPECT_EQ(pair[0].U64(), t.date) << what;
    EXPECT_EQ(pair[1].U64(), t.time) << what;
}

class ReferenceFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ReferenceFixture, MatchesItsDescription) {
    const FixtureCase& c = GetParam();
    OpenedArchive a;
    ASSERT_NO_FATAL_FAILURE(Open(c, a));
    ASSERT_TRUE(a.directory.has_value());
    const CItemDirectory& dir = *a.directory;

    // The JSONL file holds one line with "kind":"archive" for the archive as a whole; every other
    // line describes one item, in directory order.
    const auto lines = kova::test::ReadJsonLines(kReference + "expected/" + c.archive + ".jsonl");
    std::vector<const JsonValue*> items;
    for (const auto& line : lines) {
        if (line.Has("kind") && line["kind"].Str() == "archive") {
            EXPECT_EQ(line["length"].U64(), a.stream.size());
            EXPECT_EQ(line["parts"].U64(), a.parts);
            const JsonValue& kb = line["key_block"];
            // The description gives the key block that opens with the password.
            if (c.machine == nullptr) {
                EXPECT_EQ(kb["position"].U64(), a.key.keyBlockIndex);
            }
            EXPECT_EQ(kb["key_len"].U64(), a.key.parameters.m_nKeyLength);
            EXPECT_EQ(kb["block_len"].U64(), a.key.parameters.m_nBlockLength);
            EXPECT_EQ(kb["algorithm"].U64(), a.key.parameters.m_nAlgorithm);
            EXPECT_EQ(kb["chain_mode"].U64(), a.key.parameters.m_nChainMode);
            EXPECT_EQ(line["archive_type"].U64(), a.key.archiveBlock.type);
            // The compressed flag returned by the key search must agree with the type of the
            // archive block entry.
            EXPECT_EQ(a.key.compressed, a.key.archiveBlock.type == INDEX_ENC_COMPR_ARCHIVE_BLOCK);
            EXPECT_EQ(line["data_offset"].U64(), a.block.dataOffset);
            EXPECT_EQ(line["data_size"].U64(), a.block.dataSize);
            EXPECT_EQ(line["directory_size"].U64(), a.block.directorySize);
        } else {
            items.push_back(&line);
        }
    }
    // ASSERT, because the loop below indexes the description lines and the directory items with
    // the same i.
    ASSERT_EQ(items.size(), dir.Size());

    for (size_t i = 0; i < items.size(); ++i) {
        const JsonValue& e = *items[i];
        const CItemRecord& item = dir.Items()[i];
        // Prefixes every failure in this iteration with the item's position and name.
        SCOPED_TRACE("item " + std::to_string(i) + " " + ToUtf8(item.general.name));
        EXPECT_EQ(e["id"].U64(), item.id);
        EXPECT_EQ(e["parent"].U64(), item.parentId);
        EXPECT_EQ(e["name"].Str(), ToUtf8(item.general.name));
        EXPECT_EQ(e["folder"].Bool(), item.general.IsFolder());
        EXPECT_EQ(e["size"].U64(), item.general.size);
        EXPECT_EQ(e["data_offset"].U64(), item.dataOffset);
        EXPECT_EQ(e["attributes"].U64(), item.general.attributes);
        ExpectDos(e["creation"], item.general.creation, "creation");
        ExpectDos(e["access"], item.general.lastAccess, "access");
        ExpectDos(e["write"], item.general.lastWrite, "write");
        // A null "win" means the record must carry no Windows block. Otherwise every field of that
        // block is compared.
        if (e["win"].IsNull()) {
            EXPECT_FALSE(item.win.has_value());
        } else {
            ASSERT_TRUE(item.win.has_value());
            const JsonValue& w = e["win"];
            EXPECT_EQ(w["attributes"].U64(), item.win->attributes);
            EXPECT_EQ(w["creation"].U64(), item.win->creation);
            EXPECT_EQ(w["access"].U64(), item.win->lastAccess);
            EXPECT_EQ(w["write"].U64(), item.win->lastWrite);
            EXPECT_EQ(w["size_high"].U64(), item.win->sizeHigh);
            EXPECT_EQ(w["size_low"].U64(), item.win->sizeLow);
        }
        // A compressed length is present or absent exactly as the description says; when present,
        // its value must match.
        if (e["compressed_length"].IsNull()) {
            EXPECT_FALSE(item.compressedLength.has_value());
        } else {
            ASSERT_TRUE(item.compressedLength.has_value());
            EXPECT_EQ(e["compressed_length"].U64(), *item.compressedLength);
        }
        EXPECT_EQ(e["record_size"].U64(), ItemRecordSize(item));
        // Checking the item's extent and building its relative path must not throw for any item in
        // a well-formed archive.
        EXPECT_NO_THROW(CheckItemExtent(item, a.block, a.cipher.blockLength, a.key.compressed));
        EXPECT_NO_THROW(dir.RelativePath(item));
        // Items described with an "md5" have their data decrypted and, in compressed archives,
        // inflated, then hashed; the digest is compared as uppercase hex.
        if (e.Has("md5")) {
            const Bytes data = ItemData(a, item);
            EXPECT_EQ(e["md5"].Str(), ToHexUpper(Md5::Compute(data.data(), data.size()).data(), 16));
        }
    }

    // Writing the parsed records again reproduces the stored directory byte
    // for byte, and the data offsets the layout function assigns are the ones
    // stored.
    const uint64_t paddedDirectory = PadToBlock(a.block.directorySize, a.cipher.blockLength);
    // The stored directory starts at the archive block's data offset and covers the directory size
    // padded to the cipher block. CheckArchiveBlockRecord in Open has already bounded these
    // offsets by the stream length.
    const Bytes stored(a.stream.begin() + static_cast<std::ptrdiff_t>(a.block.dataOffset),
                       a.stream.begin() + static_cast<std::ptrdiff_t>(a.block.dataOffset + paddedDirectory));
    // Re-encrypting the parsed records must give back the exact stored bytes, so directory
    // encryption cannot depend on anything beyond the records and the cipher.
    EXPECT_EQ(BuildEncryptedDirectory(dir.Items(), a.cipher), stored);
    // A copy, so AssignDataOffsets can rewrite offsets. If the copy still equals the parsed items
    // afterwards, the stored offsets are exactly the ones the layout assigns.
    std::vector<CItemRecord> relaid = dir.Items();
    const CArchiveBlockRecord layout =
        AssignDataOffsets(relaid, a.block.dataOffset, a.cipher.blockLength, a.key.compressed);
    EXPECT_EQ(layout, a.block);
    EXPECT_EQ(relaid, dir.Items());
    // The data region runs to the very end of the joined stream, leaving no trailing bytes.
    EXPECT_EQ(a.block.dataOffset + a.block.dataSize, a.stream.size());
    EXPECT_EQ(BuildArchiveBlockPayload(a.block, a.cipher), a.key.archiveBlock.payload);
}

// In "holders" the password block is at index 0 and the two machine blocks at 1 and 2. In
// "holder-only" a machine block sits at index 0, and WrongHoldersDoNotOpen expects the password to
// open nothing there.
const FixtureCase kCases[] = {
    {"WorkedExample", "worked-example", L"SECRET", nullptr, 0},
    {"Aes256", "aes256", kPassword.c_str(), nullptr, 0},
    {"Aes128", "aes128", kPassword.c_str(), nullptr, 0},
    {"Blowfish56", "blowfish56", kPassword.c_str(), nullptr, 0},
    {"Camellia256", "camellia256", kPassword.c_str(), nullptr, 0},
    {"Compressed", "compressed", kPassword.c_str(), nullptr, 0},
    {"Split", "split", kPassword.c_str(), nullptr, 0, 4096},
    {"HoldersByPassword", "holders", kPassword.c_str(), nullptr, 0},
    {"HoldersByFirstMachine", "holders", nullptr, &kDigestOne, 1},
    {"HoldersBySecondMachine", "holders", nullptr, &kDigestTwo, 2},
    {"HolderOnlyByMachine", "holder-only", nullptr, &kDigestOne, 0},
};

// Test names take the case label, for example
// Reference/ReferenceFixture.MatchesItsDescription/Split.
INSTANTIATE_TEST_SUITE_P(Reference, ReferenceFixture, ::testing::ValuesIn(kCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// True only when f throws a JobError equal to ERROR_FORMAT. A normal return, a JobError with any
// other value, and any other exception all give false.
template <class F>
bool FailsWithFormat(F&& f) {
    try {
        f();
    } catch (JobError e) {
        return e == ERROR_FORMAT;
    } catch (...) {
        return false;
    }
    return false;
}

}  // namespace

// Each credential is close to a working one: the right password in the wrong case, the password
// cut short before its quote, a password for an archive that only a machine can open, and machine
// material that belongs to no holder.
TEST(ReferenceFixtureFailures, WrongHoldersDoNotOpen) {
    struct Case {
        const char* archive;
        std::wstring password;
        const Bytes* machine;
    };
    // Sixteen bytes, the same length as the real digests, but held by no holder in any archive.
    const Bytes otherMachine(16, 0x42);
    const Case cases[] = {
        {"worked-example", L"secret", nullptr}, {"aes256", L"pa\"ss", nullptr},  {"holder-only", kPassword, nullptr},
        {"holder-only", L"", &otherMachine},    {"holders", L"", &otherMachine},
    };
    for (const auto& c : cases) {
        size_t parts = 0;
        const Bytes stream = LogicalStream(c.archive, parts);
        // Only the key search is under test here, so the joined bytes are read from memory instead
        // of through the split reader.
        MemoryReader reader(stream);
        const CIndex index = ReadIndex(reader, stream.size());
        const std::span<const uint8_t> machine =
            c.machine ? std::span<const uint8_t>(*c.machine) : std::span<const uint8_t>();
        EXPECT_TRUE(FailsWithFormat([&] { OpenKeyBlocks(index.entries, c.password, c.machine != nullptr, machine); }))
            << c.archive;
    }
}

// Each copy has one bit flipped (XOR 0x40) at a fixed offset, or is cut to a fixed length. The
// whole read path runs inside the lambda, so the damage may be caught at any stage, but it must be
// caught as a format error.
TEST(ReferenceFixtureFailures, DamagedCopiesFailWithFormatError) {
    size_t parts = 0;
    const Bytes original = LogicalStream("worked-example", parts);
    struct Case {
        const char* what;
        size_t offset;  // byte to flip, or the new length when `cut`
        bool cut;
    };
    const Case cases[] = {
        {"archive block entry byte", 100, false},
        {"first directory block", 150, false},
        {"second record's size", 150 + 116, false},
        {"cut inside the index", 120, true},
        {"end entry type", 148, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so the damage from one case never adds to another's.
        Bytes damaged = original;
        if (c.cut) {
            damaged.resize(c.offset);
        } else {
            damaged[c.offset] ^= 0x40;
        }
        EXPECT_TRUE(FailsWithFormat([&] {
            MemoryReader reader(damaged);
            const CIndex index = ReadIndex(reader, damaged.size());
            const OpenedArchiveKey key = OpenKeyBlocks(index.entries, L"SECRET", false, {});
            const ArchiveCipher cipher{key.dataKey, static_cast<int>(key.parameters.m_nAlgorithm),
                                       static_cast<int>(key.parameters.m_nChainMode), key.parameters.m_nBlockLength};
            const CArchiveBlockRecord block = ParseArchiveBlockPayload(key.archiveBlock.payload, cipher);
            CheckArchiveBlockRecord(block, index.endOffset, damaged.size(), cipher.blockLength);
            const CItemDirectory dir = ReadDirectory(reader, block, cipher);
            // Walks every item, so damage that still lets the directory parse must show up in the
            // extent or path checks.
            for (const auto& item : dir.Items()) {
                CheckItemExtent(item, block, cipher.blockLength, key.compressed);
                (void)dir.RelativePath(item);
            }
        })) << c.what;
    }
}
