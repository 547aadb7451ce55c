// One entry of an archive's index as read from or written to the file: its
// type and its payload (the bytes after the 6-byte size and type fields).
#pragma once

#include <cstdint>
#include <vector>

namespace TOLMLibV2 {

struct IndexEntry {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

}  // namespace TOLMLibV2
