/*
 * Writes item records as a 4-byte size followed by typed sub-blocks and parses them back strictly,
 * collects them into a directory indexed by identifier, and streams the directory through CBC in
 * both directions. On reading, ReadDirectory decrypts chunks and feeds CDirectoryReader, which
 * reassembles records across chunk boundaries and hands each one to ParseItemRecord and then
 * CItemDirectory::Add. On writing, CDirectoryWriter appends records to a buffer and encrypts whole
 * blocks as they build up, so the ciphertext forms one chain. AssignDataOffsets places item data
 * after the padded directory, and CheckItemExtent tests a read item against that layout.
 */
#include "archive/ItemRecord.h"

#include <algorithm>
#include <limits>

#include "archive/JobFailures.h"
#include "archive/SplitFile.h"
#include "archive/WideText.h"

namespace TOLMLibV2 {

namespace {

// These sizes include the 6-byte sub-block header; the general one leaves out the variable name
// bytes.
constexpr size_t kSubBlockSizeGeneralFixed = kSubBlockHeaderLength + kGeneralPayloadFixedLength;  // 62
constexpr size_t kSubBlockSizeWin = kSubBlockHeaderLength + kWinPayloadLength;                    // 42
constexpr size_t kSubBlockSizeCompression = kSubBlockHeaderLength + kCompressionPayloadLength;    // 14
constexpr size_t kSubBlockSizePosix = kSubBlockHeaderLength + kPosixPayloadLength;                // 46
constexpr size_t kSubBlockSizeDigest = kSubBlockHeaderLength + kDigestPayloadLength;              // 38

// Writes the 4-byte size and then the 2-byte type, the layout ParseItemRecord reads with LoadU32
// and LoadU16 at offsets 0 and 4.
void SubBlockHeader(CByteWriter& w, size_t size, uint16_t type) {
    w.U32(static_cast<uint32_t>(size));
    w.U16(type);
}

void WriteDos(CByteWriter& w, const DosDateTime& t) {
    w.U16(t.date);
    w.U16(t.time);
}

DosDateTime ReadDos(CByteReader& r) {
    DosDateTime t;
    t.date = r.U16();
    t.time = r.U16();
    return t;
}

// The general payload: identifiers, data offset, name, then 28 fixed bytes.
void ParseGeneral(std::span<const uint8_t> payload, CItemRecord& item) {
    // The 56 fixed bytes are 24 bytes of identifiers and offset, the 4-byte name length and 28
    // trailing bytes.
    CByteReader r(payload);
    item.id = r.U64();
    item.parentId = r.U64();
    item.dataOffset = r.U64();
    const uint32_t n = r.U32();
    // A UTF-16 name takes two bytes per unit, so an odd length cannot be a name.
    if (n % 2 != 0) ThrowFormatError();
    // The payload must be exactly the fixed part plus the name: with n = 10 that is 66 bytes. This
    // runs before Bytes(n), so a huge n is rejected without reading it, and the widened sum cannot
    // wrap.
    if (payload.size() != kGeneralPayloadFixedLength + static_cast<uint64_t>(n)) ThrowFormatError();
    const auto name = r.Bytes(n);
    item.general.name = FromUtf16Le(name.data(), name.size());
    item.general.size = r.U64();
    item.general.creation = ReadDos(r);
    item.general.lastAccess = ReadDos(r);
    item.general.lastWrite = ReadDos(r);
    item.general.attributes = r.U32();
    item.general.reserved = r.U32();
}

CWinFileAttributeData ParseWin(std::span<const uint8_t> payload) {
    // The length must be exact: 4 + 3 x 8 + 4 + 4 = 36 bytes.
    if (payload.size() != kWinPayloadLength) ThrowFormatError();
    CByteReader r(payload);
    CWinFileAttributeData win;
    win.attributes = r.U32();
    win.creation = r.U64();
    win.lastAccess = r.U64();
    win.lastWrite = r.U64();
    win.sizeHigh = r.U32();
    win.sizeLow = r.U32();
    return win;
}

CPosixFileAttributeData ParsePosix(std::span<const uint8_t> payload) {
    // 40 bytes: mode, uid and gid at 4 each, two 8-byte seconds fields each followed by 4-byte
    // nanoseconds, then the flags.
    if (payload.size() != kPosixPayloadLength) ThrowFormatError();
    CByteReader r(payload);
    CPosixFileAttributeData p;
    p.mode = r.U32();
    p.uid = r.U32();
    p.gid = r.U32();
    p.accessSeconds = r.I64();
    p.accessNanoseconds = r.U32();
    p.writeSeconds = r.I64();
    p.writeNanoseconds = r.U32();
    p.flags = r.U32();
    return p;
}

}  // namespace

// ------------------------------------------------------------------ records

uint64_t StoredNameLength(std::wstring_view name) { return ToUtf16(name).size() * 2; }

// Mirrors what AppendItemRecord writes. Example: a 10-byte name with Windows and digest sub-blocks
// gives 4 + 72 + 42 + 38 + 6 = 162.
uint64_t ItemRecordSize(uint64_t nameBytes, bool hasWin, bool hasCompression, bool hasPosix, bool hasDigest) {
    return 4 + kSubBlockSizeGeneralFixed + nameBytes + (hasWin ? kSubBlockSizeWin : 0) +
           (hasCompression ? kSubBlockSizeCompression : 0) + (hasPosix ? kSubBlockSizePosix : 0) +
           (hasDigest ? kSubBlockSizeDigest : 0) + kSubBlockHeaderLength;
}

// Encodes the name only to count its UTF-16 bytes, so the size matches the written record without
// building it.
uint64_t ItemRecordSize(const CItemRecord& item) {
    return ItemRecordSize(StoredNameLength(item.general.name), item.win.has_value(), item.compressedLength.has_value(),
                          item.posix.has_value(), item.digest.has_value());
}

void AppendItemRecord(std::vector<uint8_t>& out, const CItemRecord& item) {
    // The name is encoded once; its byte count feeds both the record size and the name length
    // field.
    const auto name = ToUtf16Le(item.general.name);
    const uint64_t size = ItemRecordSize(name.size(), item.win.has_value(), item.compressedLength.has_value(),
                                         item.posix.has_value(), item.digest.has_value());
    // Checked before anything is appended, so an oversized record leaves `out` unchanged, and
    // every later 32-bit size cast fits.
    if (size > kMaxItemRecordSize) ThrowFormatError();
    const size_t start = out.size();
    // Grow geometrically: records are appended one by one to a whole directory.
    if (out.capacity() < start + size) out.reserve(std::max<size_t>(start + size, out.capacity() * 2));
    CByteWriter w(out);
    // R, the whole record length including these 4 bytes.
    w.U32(static_cast<uint32_t>(size));

    SubBlockHeader(w, kSubBlockSizeGeneralFixed + name.size(), SUBBLOCK_GENERAL);
    w.U64(item.id);
    w.U64(item.parentId);
    w.U64(item.dataOffset);
    w.U32(static_cast<uint32_t>(name.size()));
    w.Bytes(name);
    w.U64(item.general.size);
    WriteDos(w, item.general.creation);
    WriteDos(w, item.general.lastAccess);
    WriteDos(w, item.general.lastWrite);
    w.U32(item.general.attributes & kGeneralAttributeMask);
    w.U32(item.general.reserved);

    if (item.win) {
        SubBlockHeader(w, kSubBlockSizeWin, SUBBLOCK_WINDOWS);
        w.U32(item.win->attributes);
        w.U64(item.win->creation);
        w.U64(item.win->lastAccess);
        w.U64(item.win->lastWrite);
        w.U32(item.win->sizeHigh);
        w.U32(item.win->sizeLow);
    }
    if (item.compressedLength) {
        SubBlockHeader(w, kSubBlockSizeCompression, SUBBLOCK_COMPRESSION);
        w.U64(*item.compressedLength);
    }
    if (item.posix) {
        const auto& p = *item.posix;
        SubBlockHeader(w, kSubBlockSizePosix, SUBBLOCK_POSIX);
        w.U32(p.mode);
        w.U32(p.uid);
        w.U32(p.gid);
        w.I64(p.accessSeconds);
        w.U32(p.accessNanoseconds);
        w.I64(p.writeSeconds);
        w.U32(p.writeNanoseconds);
        w.U32(p.flags);
    }
    if (item.digest) {
        SubBlockHeader(w, kSubBlockSizeDigest, SUBBLOCK_DIGEST);
        w.Bytes(item.digest->data(), item.digest->size());
    }
    // The end sub-block is a bare 6-byte header with no payload; ParseItemRecord stops at it.
    SubBlockHeader(w, kSubBlockHeaderLength, SUBBLOCK_END);
    if (out.size() - start != size) ThrowFormatError();  // the size formula and the writer disagree
}

std::vector<uint8_t> SerializeItemRecord(const CItemRecord& item) {
    std::vector<uint8_t> out;
    AppendItemRecord(out, item);
    return out;
}

CItemRecord ParseItemRecord(std::span<const uint8_t> record) {
    // The 4-byte size field must be present before it can be loaded.
    if (record.size() < 4) ThrowFormatError();
    const uint32_t recordSize = LoadU32(record.data());
    // R must equal the span length exactly and be at least 10 bytes, the size field plus the end
    // sub-block.
    if (recordSize < kMinItemRecordSize || recordSize != record.size()) ThrowFormatError();

    CItemRecord item;
    bool seenGeneral = false;
    bool seenEnd = false;
    size_t position = 4;
    // Each sub-block size is bounded by the bytes left, so position never passes the end of the
    // record.
    while (!seenEnd) {
        if (record.size() - position < kSubBlockHeaderLength) ThrowFormatError();
        const uint32_t size = LoadU32(record.data() + position);
        const uint16_t type = LoadU16(record.data() + position + 4);
        // A size below 6 would not move past its own header, and a larger one would overrun the
        // record. Example: at position 4 of a 20-byte record, sizes 6 to 16 are accepted.
        if (size < kSubBlockHeaderLength || size > record.size() - position) ThrowFormatError();
        const auto payload = record.subspan(position + kSubBlockHeaderLength, size - kSubBlockHeaderLength);
        switch (type) {
        case SUBBLOCK_GENERAL:
            // Each known sub-block may appear at most once; a repeat throws.
            if (seenGeneral) ThrowFormatError();
            ParseGeneral(payload, item);
            seenGeneral = true;
            break;
        case SUBBLOCK_WINDOWS:
            if (item.win) ThrowFormatError();
            item.win = ParseWin(payload);
            break;
        case SUBBLOCK_COMPRESSION:
            // The compression and digest payloads are checked here for their fixed 8 and 32 bytes.
            if (item.compressedLength || payload.size() != kCompressionPayloadLength) ThrowFormatError();
            item.compressedLength = LoadU64(payload.data());
            break;
        case SUBBLOCK_POSIX:
            if (item.posix) ThrowFormatError();
            item.posix = ParsePosix(payload);
            break;
        case SUBBLOCK_DIGEST:
            if (item.digest || payload.size() != kDigestPayloadLength) ThrowFormatError();
            item.digest.emplace();
            std::copy(payload.begin(), payload.end(), item.digest->begin());
            break;
        case SUBBLOCK_END:
            if (!payload.empty()) ThrowFormatError();
            seenEnd = true;
            break;
        default:  // macOS record and types this reader does not know
            break;
        }
        // Advancing by the declared size also skips the payloads of unknown types.
        position += size;
    }
    // Bytes after the end sub-block and a record without a general sub-block are both rejected.
    if (position != record.size() || !seenGeneral) ThrowFormatError();
    return item;
}

// --------------------------------------------------------------- directory

bool IsSafeStoredName(std::wstring_view name) {
    // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would
    // stop at it.
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring_view(L"/\\\0", 3)) == std::wstring_view::npos;
}

void CItemDirectory::Add(CItemRecord item) {
    // PathComponents treats parent 0 as the top level, so 0 cannot be an item's own identifier; a
    // duplicate would make Find ambiguous.
    if (item.id == 0 || m_byId.contains(item.id)) ThrowFormatError();
    if (!IsSafeStoredName(item.general.name)) ThrowFormatError();
    // The map stores the index the item is about to take in m_items, which is the size before
    // push_back.
    m_byId.emplace(item.id, m_items.size());
    m_items.push_back(std::move(item));
}

const CItemRecord* CItemDirectory::Find(uint64_t id) const {
    const auto it = m_byId.find(id);
    // Points into m_items, so a later Add that reallocates invalidates the pointer.
    return it == m_byId.end() ? nullptr : &m_items[it->second];
}

std::vector<std::wstring> CItemDirectory::PathComponents(const CItemRecord& item) const {
    std::vector<std::wstring> names{item.general.name};
    uint64_t parent = item.parentId;
    // Walks parent links upward and then reverses. Example: a file whose parent 5 has parent 0
    // gives {name of 5, file name}.
    while (parent != 0) {
        // A chain longer than the directory must revisit an item.
        if (names.size() > m_items.size()) ThrowFormatError();
        const CItemRecord* p = Find(parent);
        // Each ancestor must exist and be a folder.
        if (p == nullptr || !p->general.IsFolder()) ThrowFormatError();
        names.push_back(p->general.name);
        parent = p->parentId;
    }
    std::reverse(names.begin(), names.end());
    return names;
}

std::wstring CItemDirectory::RelativePath(const CItemRecord& item, wchar_t separator) const {
    std::wstring path;
    // Puts a separator only between components: {"a", "b"} gives "a/b".
    for (const auto& name : PathComponents(item)) {
        if (!path.empty()) path.push_back(separator);
        path += name;
    }
    return path;
}

uint64_t CItemDirectory::TotalSize() const {
    uint64_t total = 0;
    for (const auto& item : m_items) total += item.general.size;
    return total;
}

// Both counters start at the directory size. m_unfed limits what Feed passes on; m_recordBudget
// limits each record's declared size to the directory bytes left from its start.
CDirectoryReader::CDirectoryReader(uint64_t directorySize, CItemDirectory& target)
    : m_unfed(directorySize), m_recordBudget(directorySize), m_target(target) {}

void CDirectoryReader::Feed(const uint8_t* data, size_t length) {
    // Clipped to the unfed count. Example: a 100-byte directory fed in two 64-byte chunks passes
    // 36 bytes the second time and drops 28 bytes of padding.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, m_unfed));
    m_unfed -= take;
    Consume(data, take);  // anything after the directory is padding
}

void CDirectoryReader::Consume(const uint8_t* data, size_t length) {
    while (length > 0) {
        // The first phase gathers the 4-byte size, possibly across calls. The second gathers the
        // rest into the same buffer, so ParseItemRecord also sees the size field.
        if (m_recordSize == 0) {
            const size_t need = 4 - m_partial.size();
            const size_t n = std::min(need, length);
            m_partial.insert(m_partial.end(), data, data + n);
            data += n;
            length -= n;
            // The size field is still split across chunks; wait for more input.
            if (m_partial.size() < 4) return;
            const uint32_t r = LoadU32(m_partial.data());
            // A record may not claim more than the directory bytes left or more than
            // kMaxItemRecordSize, which also bounds the reserve below.
            if (r < kMinItemRecordSize || r > m_recordBudget || r > kMaxItemRecordSize) ThrowFormatError();
            m_recordSize = r;
            m_partial.reserve(r);
        }
        const size_t n = std::min<size_t>(m_recordSize - m_partial.size(), length);
        m_partial.insert(m_partial.end(), data, data + n);
        data += n;
        length -= n;
        // A complete record is parsed and added; then the budget shrinks and the buffer is reset
        // for the next size field.
        if (m_partial.size() == m_recordSize) {
            m_target.Add(ParseItemRecord(m_partial));
            m_recordBudget -= m_recordSize;
            m_recordSize = 0;
            m_partial.clear();
        }
    }
}

void CDirectoryReader::Finish() {
    // Unfed bytes mean the stream stopped early; leftover partial bytes mean the last record was
    // cut off.
    if (m_unfed != 0 || !m_partial.empty()) ThrowFormatError();
}

CItemDirectory ReadDirectory(IQVFileReader& reader, const CArchiveBlockRecord& record, const ArchiveCipher& cipher,
                             const StoredBytesObserver& onStored) {
    CItemDirectory directory;
    CDirectoryReader parser(record.directorySize, directory);
    CEnDecrypt engine;
    // One engine across all chunks keeps the CBC chain continuous from the zero vector.
    SetUpCipher(engine, cipher, nullptr, 0);
    // The stored directory is padded to whole blocks, and that many bytes are read: with 16-byte
    // blocks, a 100-byte directory reads 112.
    uint64_t remaining = PadToBlock(record.directorySize, cipher.blockLength);
    // The buffer is 16 KiB for 16-byte blocks. Both the buffer and the padded total are whole
    // blocks, so each Decrypt call gets whole blocks.
    std::vector<uint8_t> buffer(static_cast<size_t>(cipher.blockLength) * 1024);
    // The directory starts at the first byte of the data area.
    reader.Seek(static_cast<int64_t>(record.dataOffset), 0);
    while (remaining > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        ReadExact(reader, buffer.data(), n);
        if (onStored) onStored(buffer.data(), n);
        if (engine.Decrypt(buffer.data(), buffer.data(), n) != 0) throw ENDEC_DECRYPT_FAILED;
        parser.Feed(buffer.data(), n);
        remaining -= n;
    }
    parser.Finish();
    return directory;
}

// ------------------------------------------------------------------ writer

namespace {
// The buffered plaintext size at which Add flushes.
constexpr size_t kWriterChunk = 16 * 1024;
}

CDirectoryWriter::CDirectoryWriter(const ArchiveCipher& cipher, Sink sink)
    : m_blockLength(cipher.blockLength), m_sink(std::move(sink)) {
    SetUpCipher(m_engine, cipher, nullptr, 0);
}

void CDirectoryWriter::Add(const CItemRecord& item) {
    // Because m_lastId starts at 0, the ascending-order check also rejects identifier 0; Add after
    // Finish throws.
    if (m_finished || item.id <= m_lastId) ThrowFormatError();  // records go in ascending identifier order
    m_lastId = item.id;
    const size_t before = m_buffer.size();
    AppendItemRecord(m_buffer, item);
    // Counts unpadded bytes only; padding added by the final flush is not included.
    m_directorySize += m_buffer.size() - before;
    if (m_buffer.size() >= kWriterChunk) Flush(false);
}

void CDirectoryWriter::Flush(bool final) {
    // Only the final flush pads with zeros; otherwise the partial trailing block waits for the
    // next Add.
    if (final) m_buffer.resize(PadToBlock(m_buffer.size(), m_blockLength), 0);
    // Example: with 16-byte blocks and 16390 buffered bytes, 16384 are encrypted and sent, and 6
    // stay buffered.
    const size_t whole = m_buffer.size() - m_buffer.size() % m_blockLength;
    if (whole == 0) return;
    // Reusing the engine across flushes continues one CBC chain, the single stream ReadDirectory
    // decrypts.
    if (m_engine.Encrypt(m_buffer.data(), m_buffer.data(), whole) != 0) throw ENDEC_ENCRYPT_FAILED;
    m_sink(m_buffer.data(), whole);
    // Moves the unencrypted tail to the front of the buffer.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(whole));
}

uint64_t CDirectoryWriter::Finish() {
    // Later calls only return the size again.
    if (!m_finished) {
        Flush(true);
        m_finished = true;
    }
    return m_directorySize;
}

// Builds the whole ciphertext in memory; `items` must already be in ascending identifier order.
std::vector<uint8_t> BuildEncryptedDirectory(const std::vector<CItemRecord>& items, const ArchiveCipher& cipher) {
    std::vector<uint8_t> out;
    CDirectoryWriter writer(cipher, [&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    for (const auto& item : items) writer.Add(item);
    writer.Finish();
    return out;
}

// ------------------------------------------------------------------ layout

uint64_t StoredLength(const CItemRecord& item, bool compressed) {
    // Folders take no data, whatever size they record.
    if (item.general.IsFolder()) return 0;
    // In a compressed archive a missing compressed length counts as 0.
    if (compressed) return item.compressedLength.value_or(0);
    return item.general.size;
}

CArchiveBlockRecord AssignDataOffsets(std::vector<CItemRecord>& items, uint64_t dataOffset, uint32_t blockLength,
                                      bool compressed) {
    CArchiveBlockRecord block;
    block.dataOffset = dataOffset;
    // The directory is sized first because item data starts after the padded directory.
    for (const auto& item : items) block.directorySize += ItemRecordSize(item);
    // Example: dataOffset 1000, a 100-byte directory and 16-byte blocks put the first item at
    // 1112; a 20-byte file there moves next to 1144.
    uint64_t next = dataOffset + PadToBlock(block.directorySize, blockLength);
    for (auto& item : items) {
        item.dataOffset = next;
        next += PadToBlock(StoredLength(item, compressed), blockLength);
    }
    // Covers the padded directory and all padded item data.
    block.dataSize = next - dataOffset;
    return block;
}

void CheckItemExtent(const CItemRecord& item, const CArchiveBlockRecord& block, uint32_t blockLength, bool compressed) {
    if (compressed && !item.general.IsFolder() && !item.compressedLength) ThrowFormatError();
    const uint64_t stored = PadToBlock(StoredLength(item, compressed), blockLength);
    // Nothing is stored, so any offset is accepted.
    if (stored == 0) return;
    const uint64_t directoryArea = PadToBlock(block.directorySize, blockLength);
    // Rejects a block whose end would wrap past 64 bits or whose directory alone is larger than
    // the area.
    if (block.dataSize > std::numeric_limits<uint64_t>::max() - block.dataOffset || directoryArea > block.dataSize) {
        ThrowFormatError();
    }
    const uint64_t areaEnd = block.dataOffset + block.dataSize;
    const uint64_t itemsBegin = block.dataOffset + directoryArea;
    // Compares against areaEnd - offset, which cannot wrap once offset <= areaEnd, instead of
    // offset + stored, which could.
    if (item.dataOffset < itemsBegin || item.dataOffset > areaEnd || stored > areaEnd - item.dataOffset) {
        ThrowFormatError();
    }
}

}  // namespace TOLMLibV2
