// Item records and the item directory of an archive block: serialising and
// strictly parsing one record, the incremental directory reader, the
// encrypting directory writer, data offsets and the reader's safety checks.
//
// Malformed input throws ERROR_FORMAT (archive/Errors.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/Cipher.h"
#include "archive/FileAttributes.h"
#include "archive/Format.h"

namespace TOLMLibV2 {

// Fixed parts of the sub-blocks (sizes include the 6-byte sub-block header).
inline constexpr size_t kGeneralPayloadFixedLength = 56;  // plus the name bytes
inline constexpr size_t kWinPayloadLength = 36;
inline constexpr size_t kCompressionPayloadLength = 8;
inline constexpr size_t kPosixPayloadLength = 40;
inline constexpr size_t kDigestPayloadLength = 32;
// A record holds at least its size field and the end sub-block.
inline constexpr uint32_t kMinItemRecordSize = 4 + kSubBlockHeaderLength;
// Upper bound a reader accepts for one record.
inline constexpr uint32_t kMaxItemRecordSize = 1024 * 1024;

using ContentDigest = std::array<uint8_t, kDigestPayloadLength>;

// One item as stored in the directory. Optional sub-blocks are written when
// present, in this order: general, Windows, compression, POSIX, digest, end.
struct CItemRecord {
    uint64_t id = 0;
    uint64_t parentId = 0;
    uint64_t dataOffset = 0;
    CGeneralFileAttributeData general;
    std::optional<CWinFileAttributeData> win;
    std::optional<uint64_t> compressedLength;  // type-20 archives only
    std::optional<CPosixFileAttributeData> posix;
    std::optional<ContentDigest> digest;
    friend bool operator==(const CItemRecord&, const CItemRecord&) = default;
};

// Byte length of a name stored as UTF-16LE.
uint64_t StoredNameLength(std::wstring_view name);
// Record size without serialising:
// 4 + (62 + n) + [42] + [14] + [46] + [38] + 6.
uint64_t ItemRecordSize(uint64_t nameBytes, bool hasWin, bool hasCompression, bool hasPosix, bool hasDigest);
uint64_t ItemRecordSize(const CItemRecord& item);

// The general attributes are stored ANDed with kGeneralAttributeMask.
void AppendItemRecord(std::vector<uint8_t>& out, const CItemRecord& item);
std::vector<uint8_t> SerializeItemRecord(const CItemRecord& item);
// Parses exactly one record; `record` must be exactly R bytes long.
CItemRecord ParseItemRecord(std::span<const uint8_t> record);

// A name a reader may join into a path: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool IsSafeStoredName(std::wstring_view name);

// The directory as read, in directory order.
class CItemDirectory {
public:
    // Identifiers must be non-zero and unique, names safe.
    void Add(CItemRecord item);
    const std::vector<CItemRecord>& Items() const { return m_items; }
    size_t Size() const { return m_items.size(); }
    const CItemRecord* Find(uint64_t id) const;
    // Names from the top level down to the item itself. A parent that is
    // missing, not a folder, or part of a cycle throws ERROR_FORMAT.
    std::vector<std::wstring> PathComponents(const CItemRecord& item) const;
    std::wstring RelativePath(const CItemRecord& item, wchar_t separator = L'/') const;
    // Sum of the sizes of all items.
    uint64_t TotalSize() const;

private:
    std::vector<CItemRecord> m_items;
    std::unordered_map<uint64_t, size_t> m_byId;
};

// Splits the decrypted directory into records as chunks arrive, so the
// directory is not limited by any buffer. Only the first `directorySize`
// bytes are records; what follows (the block padding) is ignored.
class CDirectoryReader {
public:
    CDirectoryReader(uint64_t directorySize, CItemDirectory& target);
    void Feed(const uint8_t* data, size_t length);
    // All directory bytes must have arrived and ended with a complete record.
    void Finish();

private:
    void Consume(const uint8_t* data, size_t length);
    uint64_t m_unfed;           // directory bytes not fed yet
    uint64_t m_recordBudget;    // directory bytes from the current record's start
    uint32_t m_recordSize = 0;  // R of the current record, 0 while unknown
    std::vector<uint8_t> m_partial;
    CItemDirectory& m_target;
};

// Reads, decrypts (one CBC stream, zero vector) and parses the directory of
// an archive block, in chunks of block length x 1024 bytes. `onStored`, when
// set, sees every chunk as it is stored, before it is decrypted.
using StoredBytesObserver = std::function<void(const uint8_t* data, size_t length)>;
CItemDirectory ReadDirectory(IQVFileReader& reader, const CArchiveBlockRecord& record, const ArchiveCipher& cipher,
                             const StoredBytesObserver& onStored = {});

// Serialises records given in ascending identifier order, pads the
// directory to the block length and encrypts it as one CBC stream with the
// zero vector, handing the ciphertext to `sink` in chunks.
class CDirectoryWriter {
public:
    using Sink = std::function<void(const uint8_t*, size_t)>;
    CDirectoryWriter(const ArchiveCipher& cipher, Sink sink);
    void Add(const CItemRecord& item);
    // Pads, flushes and returns the directory size (unpadded).
    uint64_t Finish();

private:
    void Flush(bool final);
    CEnDecrypt m_engine;
    uint32_t m_blockLength;
    Sink m_sink;
    std::vector<uint8_t> m_buffer;
    uint64_t m_directorySize = 0;
    uint64_t m_lastId = 0;
    bool m_finished = false;
};

std::vector<uint8_t> BuildEncryptedDirectory(const std::vector<CItemRecord>& items, const ArchiveCipher& cipher);

// Bytes an item occupies in the data area before padding: the compressed
// length in compressed archives, else the size; 0 for folders.
uint64_t StoredLength(const CItemRecord& item, bool compressed);

// Lays out an archive block starting at `dataOffset`: sets every item's data
// offset (items in identifier order, each padded to the block length, items
// without data get the offset where the next data would begin) and returns
// the archive block record.
CArchiveBlockRecord AssignDataOffsets(std::vector<CItemRecord>& items, uint64_t dataOffset, uint32_t blockLength,
                                      bool compressed);

// An item's padded data must lie after the directory and inside the archive
// block's data area. A file of a compressed archive needs its compressed length.
void CheckItemExtent(const CItemRecord& item, const CArchiveBlockRecord& block, uint32_t blockLength, bool compressed);

}  // namespace TOLMLibV2
