// Feeds arbitrary bytes to the readers of what tells one USB memory from
// another: the drive ID file (read from the drive) and the per-drive record
// (read from the user's state folder). What they accept must format again to
// a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/DriveIdentity.h"
#include "core/DriveRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string id;
    if (KOVA::ParseDriveId(text, id)) {
        std::string again;
        if (!KOVA::ParseDriveId(KOVA::FormatDriveId(id), again) || again != id) __builtin_trap();
    }
    KOVA::DriveRecord record;
    if (KOVA::ParseDriveRecord(text, record)) {
        KOVA::DriveRecord again;
        if (!KOVA::ParseDriveRecord(KOVA::FormatDriveRecord(record), again) || !(again == record)) __builtin_trap();
    }
    return 0;
}
