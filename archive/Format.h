// The archive container: header, index entries, the encrypted archive block
// record and the layout of the data area. Item records and the item
// directory are in archive/ItemRecord.h.
//
// Every malformed input is reported by throwing ERROR_FORMAT (archive/Errors.h);
// a reader that runs out of bytes throws CNoErrorNumberFailure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/Cipher.h"
#include "archive/IndexEntry.h"

namespace TOLMLibV2 {

class IQVFileReader;

// ---------------------------------------------------------------- constants

inline constexpr std::array<uint8_t, 16> kArchiveSignature = {'K',  'O',  'V',  'A',  0x22, 0xAB, 0x3D, 0x31,
                                                              0x63, 0x22, 0xDD, 0x55, 0xAA, 0xFF, 0xFE, 0xF1};
inline constexpr uint32_t kArchiveVersion = 2;
inline constexpr size_t kArchiveHeaderLength = 20;
inline constexpr uint64_t kIndexOffset = kArchiveHeaderLength;

// Index entry types.
enum IndexEntryType : uint16_t {
    INDEX_PASSWORD_KEY_BLOCK = 0x10,
    INDEX_PLAIN_ARCHIVE_BLOCK = 0x11,
    INDEX_ENC_ARCHIVE_BLOCK = 0x12,
    INDEX_INFO_BLOCK = 0x13,
    INDEX_ENC_COMPR_ARCHIVE_BLOCK = 0x14,
    INDEX_PASSWORD_LESS_KEY_BLOCK = 0x15,
    // Our own: the digest of the item directory (archive/DirectoryDigest.h).
    // Readers of other editions skip entries of types they do not know.
    INDEX_DIRECTORY_DIGEST = 0x7D10,
    INDEX_END = 0xFFFF,
};

// Sub-block types of an item record.
enum SubBlockType : uint16_t {
    SUBBLOCK_GENERAL = 0x1101,
    SUBBLOCK_WINDOWS = 0x1102,
    SUBBLOCK_COMPRESSION = 0x1103,
    SUBBLOCK_OSX = 0x1104,
    SUBBLOCK_POSIX = 0x1105,   // CPosixFileAttributeData, 40 bytes
    SUBBLOCK_DIGEST = 0x1106,  // HMAC-SHA-256 of the item's plain data, 32 bytes
    SUBBLOCK_END = 0xFFFF,
};

// Size and type fields in front of every index entry and sub-block.
inline constexpr size_t kEntryHeaderLength = 6;
inline constexpr size_t kSubBlockHeaderLength = 6;
// The plain archive block record: offset, size, directory size, MD5.
inline constexpr size_t kArchiveBlockRecordLength = 40;
inline constexpr size_t kArchiveBlockCheckedLength = 24;

// Bounds on what a reader accepts from an index.
inline constexpr size_t kMaxIndexEntries = 4096;
inline constexpr uint64_t kMaxIndexLength = 16u * 1024 * 1024;

[[noreturn]] void ThrowFormatError();

// `length` rounded up to a multiple of `blockLength` (which must be > 0).
// Throws ERROR_FORMAT when the result does not fit 64 bits.
uint64_t PadToBlock(uint64_t length, uint32_t blockLength);

// ------------------------------------------------------- little-endian bytes

// Appends little-endian values to a byte vector.
class CByteWriter {
public:
    explicit CByteWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void Bytes(const void* data, size_t length);
    void Bytes(std::span<const uint8_t> data) { Bytes(data.data(), data.size()); }
    void Zeros(size_t count);

private:
    std::vector<uint8_t>& m_out;
};

// Reads little-endian values from a byte range; any read past its end
// throws ERROR_FORMAT.
class CByteReader {
public:
    CByteReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    explicit CByteReader(std::span<const uint8_t> data) : CByteReader(data.data(), data.size()) {}
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    int64_t I64() { return static_cast<int64_t>(U64()); }
    std::span<const uint8_t> Bytes(size_t count);
    void Skip(size_t count) { (void)Bytes(count); }
    size_t Remaining() const { return m_length - m_position; }
    size_t Position() const { return m_position; }

private:
    const uint8_t* Take(size_t count);
    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
};

uint16_t LoadU16(const uint8_t* p);
uint32_t LoadU32(const uint8_t* p);
uint64_t LoadU64(const uint8_t* p);

// -------------------------------------------------------------------- header

enum class HeaderCheck { ok, badSignature, badVersion };

std::array<uint8_t, kArchiveHeaderLength> BuildHeader();
// Fewer than 20 bytes count as a bad signature.
HeaderCheck CheckHeader(const uint8_t* data, size_t length);

// --------------------------------------------------------------------- index

// Size of an index entry with a payload of `payloadLength` bytes.
uint64_t IndexEntrySize(uint64_t payloadLength);
void AppendIndexEntry(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> payload);
std::vector<uint8_t> SerializeIndexEntry(const IndexEntry& entry);

struct CIndex {
    std::vector<IndexEntry> entries;  // in file order, the end entry last
    uint64_t endOffset = 0;           // first byte after the end entry
};

// Reads the index from offset 20 of an archive of `archiveLength` bytes.
// Every entry must be at least 6 bytes and lie within the archive; the index
// must end with an end entry within kMaxIndexEntries entries and
// kMaxIndexLength bytes. Payloads are read in bounded chunks, so nothing is
// allocated beyond what the archive holds.
CIndex ReadIndex(IQVFileReader& reader, uint64_t archiveLength);

// Reads exactly `length` bytes; a reader that delivers nothing throws
// CNoErrorNumberFailure.
void ReadExact(IQVFileReader& reader, void* buffer, size_t length);

// ------------------------------------------------------- archive block record

// The data key and how the archive data is encrypted with it (from the key
// block that opened).
struct ArchiveCipher {
    std::span<const uint8_t> key;
    int algorithm = ALGORITHM_AES;
    int chainMode = CHAIN_CBC;
    uint32_t blockLength = 16;
};

// Creates the cipher of `spec` into `target`, keyed, with the vector `iv`
// (nullptr/0 for the all-zero vector).
void SetUpCipher(CEnDecrypt& target, const ArchiveCipher& spec, const uint8_t* iv, int ivLength);

struct CArchiveBlockRecord {
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    uint64_t directorySize = 0;
    friend bool operator==(const CArchiveBlockRecord&, const CArchiveBlockRecord&) = default;
};

// Size of the encrypted archive block entry: 54 for 16-byte blocks, 46 for 8.
uint64_t ArchiveBlockEntrySize(uint32_t blockLength);
// The 40-byte record with its MD5, padded and encrypted (zero vector).
std::vector<uint8_t> BuildArchiveBlockPayload(const CArchiveBlockRecord& record, const ArchiveCipher& cipher);
// Decrypts and checks a payload: a non-zero multiple of the block length of
// at least 40 bytes whose MD5 matches.
CArchiveBlockRecord ParseArchiveBlockPayload(std::span<const uint8_t> payload, const ArchiveCipher& cipher);
// The record must describe a data area inside an archive of `archiveLength`
// bytes, beginning at or after `indexEnd`, with room for the padded directory.
void CheckArchiveBlockRecord(const CArchiveBlockRecord& record, uint64_t indexEnd, uint64_t archiveLength,
                             uint32_t blockLength);

// The vector of an item's data stream: its identifier as 8 little-endian
// bytes, zero-extended to the block length.
std::vector<uint8_t> ItemDataVector(uint64_t itemId, uint32_t blockLength);

}  // namespace TOLMLibV2
