// An archive stream held in memory, read through the archive reader
// interface; counts what was read so tests can see how far a parser went.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/JobFailures.h"
#include "archive/SplitFile.h"

namespace kova::test {

// Serves reads from an owned byte vector at a movable position. m_bytesRead keeps growing across
// seeks, so it counts every byte handed out, rereads included.
class MemoryReader : public TOLMLibV2::IQVFileReader {
public:
    explicit MemoryReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    void Open(const std::wstring& path) override {
        m_path = path;
        m_open = true;
    }
    void Close() override { m_open = false; }
    // A zero length returns at once. Otherwise, reading at or past the end throws
    // CNoErrorNumberFailure, and a short tail shortens length: 10 requested with 4 left yields 4.
    void Read(void* buffer, uint32_t& length) override {
        if (length == 0) return;
        if (m_position >= m_bytes.size()) throw TOLMLibV2::CNoErrorNumberFailure{};
        const size_t n = std::min<size_t>(length, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        m_bytesRead += n;
        length = static_cast<uint32_t>(n);
    }
    void SeekToBegin() override { m_position = 0; }
    // Origin 1 counts from the current position and every other origin counts from the start. A
    // position past the end is accepted, and the next nonzero Read then throws.
    void Seek(int64_t offset, int origin) override {
        const int64_t base = origin == 1 ? static_cast<int64_t>(m_position) : 0;
        if (base + offset < 0) throw std::runtime_error("seek before the start");
        m_position = static_cast<size_t>(base + offset);
    }
    bool IsOpen() const override { return m_open; }
    std::wstring GetPath() const override { return m_path; }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t BytesRead() const { return m_bytesRead; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
    size_t m_bytesRead = 0;
    // Starts open, so reads work without a call to Open.
    bool m_open = true;
    std::wstring m_path;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kova::test
