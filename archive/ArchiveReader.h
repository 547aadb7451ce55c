// Opening an archive for reading: its parts, index, key, archive block and
// item directory, and the decoding of one item's data with every check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/JobFailures.h"
#include "archive/ItemCrypto.h"
#include "archive/ItemRecord.h"
#include "archive/KeyMaterial.h"
#include "archive/SplitFile.h"

namespace TOLMLibV2 {

class CArchiveReaderW {
public:
    explicit CArchiveReaderW(uint32_t partSize = kDefaultPartSize) : m_reader(partSize) {}

    // Opens the parts, reads the index, finds the data key (the password, or
    // this PC's identity when `usePasswordLess`), reads the archive block and
    // the directory, and checks every item's extent. Throws ERROR_FORMAT for
    // anything malformed or when no key block opens.
    void Open(const std::wstring& path, std::wstring_view password, bool usePasswordLess);

    const CItemDirectory& Directory() const { return m_directory; }
    const CArchiveBlockRecord& Record() const { return m_record; }
    const ArchiveCipher& Cipher() const { return m_cipher; }
    const CEncodeInfoData& Parameters() const { return m_key.parameters; }
    bool IsCompressed() const { return m_key.compressed; }
    uint64_t Length() const { return m_length; }
    const std::wstring& Path() const { return m_path; }

    using Sink = std::function<void(const uint8_t* data, size_t length)>;
    // Decrypts (and inflates) one item's data into `sink` in order, and checks
    // its content digest when the item carries one. `progress` receives the
    // plain bytes done. Returns false when `stop` was seen before the end.
    // A damaged item throws CDamagedItemError with `displayPath`. Safe from
    // several threads at once, each with its own `crypto` (from MakeCrypto).
    bool DecodeItem(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink, std::atomic<uint64_t>* progress,
                    const std::atomic<bool>* stop, const std::wstring& displayPath) const;
    std::unique_ptr<CItemCrypto> MakeCrypto() const;

    // Called by DecodeItem after each chunk with the item's plain bytes done,
    // on the decoding thread. Tests use it to hold a worker in the middle of
    // an item.
    using ChunkObserver = std::function<void(uint64_t itemDone)>;
    void SetChunkObserver(ChunkObserver observer) { m_afterChunk = std::move(observer); }

private:
    bool DecodeStored(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink, std::atomic<uint64_t>* progress,
                      const std::atomic<bool>* stop, const std::wstring& displayPath) const;
    bool DecodeCompressed(const CItemRecord& item, CItemCrypto& crypto, const Sink& sink,
                          std::atomic<uint64_t>* progress, const std::atomic<bool>* stop,
                          const std::wstring& displayPath) const;

    CQVFileSplitReader m_reader;
    std::wstring m_path;
    uint64_t m_length = 0;
    OpenedArchiveKey m_key;
    ArchiveCipher m_cipher;
    SecretBytes m_digestKey;
    CArchiveBlockRecord m_record;
    CItemDirectory m_directory;
    ChunkObserver m_afterChunk;
};

}  // namespace TOLMLibV2
