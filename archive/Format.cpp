/*
 * Encodes and decodes the archive's on-disk structures: little-endian integers, the fixed header,
 * the index and the encrypted archive block record. The index starts at kIndexOffset and is a run
 * of entries, each a 32-bit size that covers its own header, a 16-bit type and the payload, ending
 * with the INDEX_END entry. Reading bounds the number of entries, the total index length and each
 * entry against the archive length. The block record holds three 64-bit fields followed by their
 * MD5, zero-padded to the cipher block length and encrypted with no IV. Malformed input throws
 * ERROR_FORMAT through ThrowFormatError.
 */
#include "archive/Format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/JobFailures.h"
#include "archive/Hash.h"
#include "archive/SplitFile.h"

namespace TOLMLibV2 {

// Throws the ERROR_FORMAT value itself, not an exception object.
void ThrowFormatError() { throw ERROR_FORMAT; }

// Worked: length 40 with block 16 leaves rest 8, so 48 is returned. A zero block length, or
// padding that would overflow 64 bits, is a format error.
uint64_t PadToBlock(uint64_t length, uint32_t blockLength) {
    if (blockLength == 0) ThrowFormatError();
    const uint64_t rest = length % blockLength;
    if (rest == 0) return length;
    const uint64_t add = blockLength - rest;
    if (length > std::numeric_limits<uint64_t>::max() - add) ThrowFormatError();
    return length + add;
}

// ------------------------------------------------------- little-endian bytes

void CByteWriter::U16(uint16_t v) {
    // Least significant byte first; U32 and U64 follow the same order.
    m_out.push_back(static_cast<uint8_t>(v));
    m_out.push_back(static_cast<uint8_t>(v >> 8));
}

void CByteWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CByteWriter::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CByteWriter::Bytes(const void* data, size_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + length);
}

void CByteWriter::Zeros(size_t count) { m_out.insert(m_out.end(), count, uint8_t{0}); }

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LoadU64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

const uint8_t* CByteReader::Take(size_t count) {
    // Compares against the remaining length rather than adding to the position, so a huge count
    // cannot wrap around.
    if (count > m_length - m_position) ThrowFormatError();
    const uint8_t* p = m_data + m_position;
    m_position += count;
    return p;
}

uint16_t CByteReader::U16() { return LoadU16(Take(2)); }
uint32_t CByteReader::U32() { return LoadU32(Take(4)); }
uint64_t CByteReader::U64() { return LoadU64(Take(8)); }

// The span points into the reader's buffer and is valid only while that buffer lives.
std::span<const uint8_t> CByteReader::Bytes(size_t count) {
    const uint8_t* p = Take(count);
    return {p, count};
}

// -------------------------------------------------------------------- header

std::array<uint8_t, kArchiveHeaderLength> BuildHeader() {
    std::array<uint8_t, kArchiveHeaderLength> header{};
    std::copy(kArchiveSignature.begin(), kArchiveSignature.end(), header.begin());
    // The rest of the header stays zero; the version is written as a single byte at offset 16.
    header[16] = static_cast<uint8_t>(kArchiveVersion);
    return header;
}

HeaderCheck CheckHeader(const uint8_t* data, size_t length) {
    // A null or short buffer reports badSignature; there is no separate result for length.
    if (data == nullptr || length < kArchiveHeaderLength) return HeaderCheck::badSignature;
    if (!std::equal(kArchiveSignature.begin(), kArchiveSignature.end(), data)) return HeaderCheck::badSignature;
    if (LoadU32(data + kArchiveSignature.size()) != kArchiveVersion) return HeaderCheck::badVersion;
    return HeaderCheck::ok;
}

// --------------------------------------------------------------------- index

uint64_t IndexEntrySize(uint64_t payloadLength) { return kEntryHeaderLength + payloadLength; }

void AppendIndexEntry(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> payload) {
    const uint64_t size = IndexEntrySize(payload.size());
    // The size field counts header plus payload and must fit in 32 bits.
    if (size > std::numeric_limits<uint32_t>::max()) ThrowFormatError();
    CByteWriter w(out);
    w.U32(static_cast<uint32_t>(size));
    w.U16(type);
    w.Bytes(payload);
}

std::vector<uint8_t> SerializeIndexEntry(const IndexEntry& entry) {
    std::vector<uint8_t> out;
    out.reserve(kEntryHeaderLength + entry.payload.size());
    AppendIndexEntry(out, entry.type, entry.payload);
    return out;
}

void ReadExact(IQVFileReader& reader, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        // Requests are capped at 1 GiB so the count fits the 32-bit argument. Afterwards the loop
        // reads got as the number of bytes delivered, and a zero count throws
        // CNoErrorNumberFailure.
        uint32_t got = static_cast<uint32_t>(std::min<size_t>(length, 0x40000000u));
        reader.Read(p, got);
        if (got == 0) throw CNoErrorNumberFailure{};
        p += got;
        length -= got;
    }
}

CIndex ReadIndex(IQVFileReader& reader, uint64_t archiveLength) {
    constexpr size_t kChunk = 64 * 1024;
    CIndex index;
    uint64_t position = kIndexOffset;
    if (archiveLength < position) ThrowFormatError();
    reader.Seek(static_cast<int64_t>(position), 0);
    for (;;) {
        // Checked before each entry, so an index without an END entry stops at kMaxIndexEntries.
        if (index.entries.size() >= kMaxIndexEntries) ThrowFormatError();
        if (archiveLength - position < kEntryHeaderLength) ThrowFormatError();
        uint8_t head[kEntryHeaderLength];
        ReadExact(reader, head, sizeof head);
        const uint32_t size = LoadU32(head);
        if (size < kEntryHeaderLength) ThrowFormatError();
        // Both checks compare against what is left of the archive, so size + position cannot run
        // past its end.
        if (size > archiveLength - position) ThrowFormatError();
        if (position + size - kIndexOffset > kMaxIndexLength) ThrowFormatError();

        IndexEntry entry;
        entry.type = LoadU16(head + 4);
        size_t remaining = size - kEntryHeaderLength;
        // The payload grows 64 KiB at a time as bytes arrive, so a large declared size on a short
        // file fails in ReadExact before the whole buffer is allocated.
        while (remaining > 0) {
            const size_t n = std::min(remaining, kChunk);
            const size_t at = entry.payload.size();
            entry.payload.resize(at + n);
            ReadExact(reader, entry.payload.data() + at, n);
            remaining -= n;
        }
        position += size;
        const bool end = entry.type == INDEX_END;
        index.entries.push_back(std::move(entry));
        // The END entry is kept in the list; endOffset is the first byte after it.
        if (end) break;
    }
    index.endOffset = position;
    return index;
}

// ------------------------------------------------------- archive block record

void SetUpCipher(CEnDecrypt& target, const ArchiveCipher& spec, const uint8_t* iv, int ivLength) {
    CreateCipher(spec.algorithm, spec.chainMode, target);
    target.SetKey(spec.key.data(), static_cast<int>(spec.key.size()), static_cast<int>(spec.blockLength));
    target.SetIV(iv, ivLength);
}

// Size of the whole entry: its header plus the padded, encrypted record.
uint64_t ArchiveBlockEntrySize(uint32_t blockLength) {
    return kEntryHeaderLength + PadToBlock(kArchiveBlockRecordLength, blockLength);
}

std::vector<uint8_t> BuildArchiveBlockPayload(const CArchiveBlockRecord& record, const ArchiveCipher& cipher) {
    std::vector<uint8_t> plain;
    CByteWriter w(plain);
    w.U64(record.dataOffset);
    w.U64(record.dataSize);
    w.U64(record.directorySize);
    // The digest covers the three 64-bit fields (24 bytes), and zero padding follows it, e.g. 40
    // bytes become 48 with 16-byte blocks.
    const auto digest = Md5::Compute(plain.data(), plain.size());
    w.Bytes(digest.data(), digest.size());
    plain.resize(PadToBlock(plain.size(), cipher.blockLength), 0);

    CEnDecrypt engine;
    // The record is encrypted with no IV (null, length 0), and decryption sets up the same way.
    SetUpCipher(engine, cipher, nullptr, 0);
    std::vector<uint8_t> out(plain.size());
    if (engine.Encrypt(plain.data(), out.data(), plain.size()) != 0) throw ENDEC_ENCRYPT_FAILED;
    return out;
}

CArchiveBlockRecord ParseArchiveBlockPayload(std::span<const uint8_t> payload, const ArchiveCipher& cipher) {
    if (cipher.blockLength == 0 || payload.size() < kArchiveBlockRecordLength ||
        payload.size() % cipher.blockLength != 0) {
        ThrowFormatError();
    }
    CEnDecrypt engine;
    SetUpCipher(engine, cipher, nullptr, 0);
    std::vector<uint8_t> plain(payload.size());
    if (engine.Decrypt(payload.data(), plain.data(), payload.size()) != 0) throw ENDEC_DECRYPT_FAILED;

    // Only the field bytes are hashed, and the digest must follow them directly; the padding is
    // not checked. A mismatch is a format error.
    const auto digest = Md5::Compute(plain.data(), kArchiveBlockCheckedLength);
    if (!std::equal(digest.begin(), digest.end(), plain.begin() + kArchiveBlockCheckedLength)) ThrowFormatError();
    CByteReader r(plain.data(), kArchiveBlockCheckedLength);
    CArchiveBlockRecord record;
    record.dataOffset = r.U64();
    record.dataSize = r.U64();
    record.directorySize = r.U64();
    return record;
}

void CheckArchiveBlockRecord(const CArchiveBlockRecord& record, uint64_t indexEnd, uint64_t archiveLength,
                             uint32_t blockLength) {
    // Checking dataOffset against archiveLength first keeps the subtraction below from wrapping.
    if (record.dataOffset < indexEnd || record.dataOffset > archiveLength) ThrowFormatError();
    if (record.dataSize > archiveLength - record.dataOffset) ThrowFormatError();
    // The padded directory must fit inside the data area.
    if (PadToBlock(record.directorySize, blockLength) > record.dataSize) ThrowFormatError();
}

std::vector<uint8_t> ItemDataVector(uint64_t itemId, uint32_t blockLength) {
    // The IV is one block of zeros with the item id in its first 8 bytes, least significant first,
    // e.g. id 0x0102 gives 02 01 00 …; blocks shorter than 8 bytes are rejected.
    if (blockLength < 8) ThrowFormatError();
    std::vector<uint8_t> iv(blockLength, 0);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(itemId >> (8 * i));
    return iv;
}

}  // namespace TOLMLibV2
