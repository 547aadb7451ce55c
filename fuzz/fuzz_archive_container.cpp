// Feeds arbitrary bytes to the container readers: the index reader (the
// bytes as an archive stream) and the directory reader (the bytes as a
// decrypted directory, in uneven chunks). Malformed input may only end in
// ERROR_FORMAT or, for the index, running out of bytes; every record that is
// accepted must survive writing and reading again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/DirectoryDigest.h"
#include "archive/JobFailures.h"
#include "archive/Format.h"
#include "archive/ItemRecord.h"
#include "archive/SplitFile.h"

namespace {

class BufferReader : public TOLMLibV2::IQVFileReader {
public:
    BufferReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Open(const std::wstring&) override {}
    void Close() override {}
    void Read(void* buffer, uint32_t& length) override {
        if (length == 0) return;
        if (m_position >= m_size) throw TOLMLibV2::CNoErrorNumberFailure{};
        const size_t n = std::min<size_t>(length, m_size - m_position);
        std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        length = static_cast<uint32_t>(n);
    }
    void SeekToBegin() override { m_position = 0; }
    void Seek(int64_t offset, int origin) override {
        m_position = static_cast<size_t>((origin == 1 ? static_cast<int64_t>(m_position) : 0) + offset);
    }
    bool IsOpen() const override { return true; }
    std::wstring GetPath() const override { return {}; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

void FuzzIndex(const uint8_t* data, size_t size) {
    BufferReader reader(data, size);
    try {
        const auto index = TOLMLibV2::ReadIndex(reader, size);
        if (index.entries.empty() || index.entries.back().type != TOLMLibV2::INDEX_END) __builtin_trap();
        if (index.endOffset > size) __builtin_trap();
        // The directory digest entry: at most one, of a fixed form; what is
        // accepted must be written back the same.
        if (const TOLMLibV2::IndexEntry* entry = TOLMLibV2::FindDirectoryDigestEntry(index.entries)) {
            const auto tag = TOLMLibV2::ParseDirectoryDigestEntry(entry->payload);
            if (TOLMLibV2::BuildDirectoryDigestEntry(tag) != *entry) __builtin_trap();
        }
    } catch (TOLMLibV2::JobError e) {
        if (e != TOLMLibV2::ERROR_FORMAT) __builtin_trap();
    }
}

void FuzzDirectory(const uint8_t* data, size_t size) {
    TOLMLibV2::CItemDirectory directory;
    try {
        TOLMLibV2::CDirectoryReader reader(size, directory);
        size_t at = 0;
        size_t chunk = 1;
        while (at < size) {
            const size_t n = std::min(chunk, size - at);
            reader.Feed(data + at, n);
            at += n;
            chunk = chunk * 3 + 1;
        }
        reader.Finish();
    } catch (TOLMLibV2::JobError e) {
        if (e != TOLMLibV2::ERROR_FORMAT) __builtin_trap();
    }
    const TOLMLibV2::CArchiveBlockRecord block{64, 4096, 0};
    for (const auto& item : directory.Items()) {
        auto expected = item;
        expected.general.attributes &= TOLMLibV2::kGeneralAttributeMask;
        if (TOLMLibV2::ParseItemRecord(TOLMLibV2::SerializeItemRecord(item)) != expected) __builtin_trap();
        try {
            (void)directory.RelativePath(item);
            TOLMLibV2::CheckItemExtent(item, block, 16, item.compressedLength.has_value());
        } catch (TOLMLibV2::JobError e) {
            if (e != TOLMLibV2::ERROR_FORMAT) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzIndex(data, size);
    FuzzDirectory(data, size);
    return 0;
}
