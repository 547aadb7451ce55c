/*
 * Opens an archive and decodes its items. Open reads the parts and the index, unlocks a key block
 * with the password or this machine's digest, and builds the cipher and digest key from it. It
 * then reads the archive block and checks the directory and each item's extent. DecodeItem sends
 * each file to DecodeStored or DecodeCompressed. Both read block-padded ciphertext in chunks,
 * decrypt it through the caller's own CItemCrypto, feed the plain bytes to the digest and the
 * sink, and compare the final tag. Open must finish first, because the decoders read the key,
 * cipher and directory that it fills.
 */
#include "archive/ArchiveReader.h"

#include <zlib.h>

#include <algorithm>

#include "archive/ContentDigest.h"
#include "archive/DirectoryDigest.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/MachineKey.h"

namespace TOLMLibV2 {

namespace {

// Largest slice of plain bytes that a stored item handles per loop pass; a 3 MiB item takes three
// passes.
constexpr size_t kChunkLength = 1024 * 1024;
// Deflate turns at most 1032 bytes into one stored byte (a 258-byte match in
// two bits); a larger plain size claims more than its stream can hold.
constexpr uint64_t kMaxInflateRatio = 1032;

// Owns one zlib inflate stream; inflateEnd runs in the destructor, so early returns and thrown
// damage errors in DecodeCompressed still release zlib's state, and copying is deleted so no
// stream is ended twice.
class CInflater {
public:
    CInflater() {
        if (inflateInit(&m_stream) != Z_OK) throw ERROR_COMPRESSION;
    }
    ~CInflater() { inflateEnd(&m_stream); }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;
    z_stream& Stream() { return m_stream; }

private:
    // Value-initialised, so the null zalloc and zfree make inflateInit use zlib's default
    // allocator, and avail_in starts at zero, which the decode loop reads as "refill first".
    z_stream m_stream{};
};

}  // namespace

void CArchiveReaderW::Open(const std::wstring& path, std::wstring_view password, bool usePasswordLess) {
    m_path = path;
    m_reader.Open(path);
    m_length = m_reader.GetTotalLength();
    const CIndex index = ReadIndex(m_reader, m_length);
    const IndexEntry* digestEntry = FindDirectoryDigestEntry(index.entries);
    if (digestEntry != nullptr) (void)ParseDirectoryDigestEntry(digestEntry->payload);

    // Stays empty unless password-less opening is requested and the machine digest can be read;
    // OpenKeyBlocks receives it either way.
    SecretBytes machine;
    if (usePasswordLess) {
        CMd5::Digest digest{};
        if (CUniqueInformation().GetMachineDigest(digest)) machine.assign(digest.begin(), digest.end());
    }
    m_key = OpenKeyBlocks(index.entries, password, usePasswordLess, machine);
    m_cipher = ArchiveCipher{m_key.dataKey, static_cast<int>(m_key.parameters.m_nAlgorithm),
                             static_cast<int>(m_key.parameters.m_nChainMode), m_key.parameters.m_nBlockLength};
    m_digestKey = DeriveContentDigestKey(m_key.dataKey);
    // The payload is decrypted with the cipher just built, so this step must follow the m_cipher
    // assignment.
    m_record = ParseArchiveBlockPayload(m_key.archiveBlock.payload, m_cipher);
    CheckArchiveBlockRecord(m_record, index.endOffset, m_length, m_cipher.blockLength);
    // The directory's digest is checked before any item is released.
    if (digestEntry != nullptr) {
        // The digest is sized to the directory padded to whole blocks: with 16-byte blocks, a
        // 1000-byte directory gives 1008.
        CDirectoryDigest digest(m_key.dataKey, m_key.archiveBlock,
                                PadToBlock(m_record.directorySize, m_cipher.blockLength));
        m_directory = ReadDirectory(m_reader, m_record, m_cipher,
                                    [&digest](const uint8_t* data, size_t length) { digest.Update(data, length); });
        const ContentDigestValue computed = digest.Final();
        CheckDirectoryDigest(digestEntry, &computed, m_directory);
    } else {
        m_directory = ReadDirectory(m_reader, m_record, m_cipher);
        CheckDirectoryDigest(nullptr, nullptr, m_directory);
    }
    for (const CItemRecord& item : m_directory.Items()) {
        CheckItemExtent(item, m_record, m_cipher.blockLength, m_key.compressed);
        // Integer division means a file under 1032 bytes always passes; a 2,064,000-byte file
        // gives 2000, so a stored stream of 1999 bytes (or a missing length, read as 0) is refused
        // here, before any inflation.
        if (m_key.compressed && !item.general.IsFolder() &&
            item.general.size / kMaxInflateRatio > item.compressedLength.value_or(0)) {
            ThrowFormatError();
        }
        (void)m_directory.PathComponents(item);  // every parent must exist and be a folder
    }
}

// Each decoding thread needs its own CItemCrypto, since Begin, Decrypt and Digest keep per-item
// state; this builds one from the shared cipher and digest key.
std::unique_ptr<CItemCrypto> CArchiveReaderW::MakeCrypto() const {
    return std::make_unique<CItemCrypto>(m_cipher, m_digestKey);
}

bool CArchiveReaderW::DecodeItem(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink,
                                 std::atomic<uint64_t>* progress, const std::atomic<bool>* stop,
                                 const std::wstring& displayPath) const {
    if (item.general.IsFolder()) return true;
    // Restarts the crypto state for this item's id before either decoder decrypts anything.
    crypto.Begin(item.id);
    return m_key.compressed ? DecodeCompressed(item, crypto, sink, progress, stop, displayPath)
                            : DecodeStored(item, crypto, sink, progress, stop, displayPath);
}

bool CArchiveReaderW::DecodeStored(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink,
                                   std::atomic<uint64_t>* progress, const std::atomic<bool>* stop,
                                   const std::wstring& displayPath) const {
    const uint32_t b = m_cipher.blockLength;

    uint64_t remaining = item.general.size;
    uint64_t offset = item.dataOffset;
    std::vector<uint8_t> buffer(static_cast<size_t>(PadToBlock(std::min<uint64_t>(remaining, kChunkLength), b)));
    uint64_t done = 0;
    while (remaining != 0) {
        // Stop is polled once per chunk, so it takes effect after at most one more chunk has
        // reached the sink.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, kChunkLength));
        // Ciphertext is stored block-padded: with 16-byte blocks, a final 100-byte chunk reads and
        // decrypts 112 bytes, but only 100 reach the digest and the sink, while offset advances by
        // 112.
        const size_t padded = static_cast<size_t>(PadToBlock(chunk, b));
        m_reader.ReadAt(buffer.data(), padded, offset);
        crypto.Decrypt(buffer.data(), padded);
        crypto.Digest(buffer.data(), chunk);
        sink(buffer.data(), chunk);
        offset += padded;
        remaining -= chunk;
        done += chunk;
        if (progress != nullptr) progress->store(done, std::memory_order_relaxed);
        if (m_afterChunk) m_afterChunk(done);
    }
    const ContentDigestValue tag = crypto.DigestValue();
    if (item.digest && !std::equal(tag.begin(), tag.end(), item.digest->begin())) {
        throw CDamagedItemError{displayPath};
    }
    return true;
}

bool CArchiveReaderW::DecodeCompressed(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink,
                                       std::atomic<uint64_t>* progress, const std::atomic<bool>* stop,
                                       const std::wstring& displayPath) const {
    const uint32_t b = m_cipher.blockLength;
    const uint64_t size = item.general.size;
    const uint64_t streamLength = item.compressedLength.value_or(0);
    // An empty item with an empty stream skips inflation and goes straight to the digest check.
    if (size != 0 || streamLength != 0) {
        // The buffer is a whole number of blocks (256 KiB for 16-byte blocks), so each read stays
        // block-aligned for decryption.
        const size_t bufferLength = static_cast<size_t>(b) * 512 * 32;
        std::vector<uint8_t> in(bufferLength);
        std::vector<uint8_t> out(bufferLength);
        CInflater inflater;
        z_stream& z = inflater.Stream();
        // The stream fills its length rounded up to a block; padding bytes are decrypted but left
        // in avail_in when Z_STREAM_END ends the loop.
        uint64_t storedLeft = PadToBlock(streamLength, b);
        uint64_t offset = item.dataOffset;
        uint64_t produced = 0;
        bool ended = false;
        while (!ended) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
            if (z.avail_in == 0) {
                if (storedLeft == 0) break;  // the stream ends early
                const size_t chunk = static_cast<size_t>(std::min<uint64_t>(storedLeft, bufferLength));
                m_reader.ReadAt(in.data(), chunk, offset);
                crypto.Decrypt(in.data(), chunk);
                offset += chunk;
                storedLeft -= chunk;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(chunk);
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) throw CDamagedItemError{displayPath};
            const size_t got = out.size() - z.avail_out;
            // Output past the declared size is refused before it reaches the sink: with size 100
            // and 80 produced, a pass that yields 30 bytes throws.
            if (got > size - produced) throw CDamagedItemError{displayPath};
            crypto.Digest(out.data(), got);
            if (got != 0) sink(out.data(), got);
            produced += got;
            if (progress != nullptr) progress->store(produced, std::memory_order_relaxed);
            if (m_afterChunk) m_afterChunk(produced);
            ended = result == Z_STREAM_END;
        }
        // Success needs both a clean stream end and exactly the declared size; input that runs out
        // first leaves ended false.
        if (!ended || produced != size) throw CDamagedItemError{displayPath};
    }
    const ContentDigestValue tag = crypto.DigestValue();
    if (item.digest && !std::equal(tag.begin(), tag.end(), item.digest->begin())) {
        throw CDamagedItemError{displayPath};
    }
    return true;
}

}  // namespace TOLMLibV2
