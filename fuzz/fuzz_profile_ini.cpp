// Feeds arbitrary bytes to the profile INI reader that reads the folders'
// "desktop.ini" markers. After one pass through Format the document must be
// stable, and every marker lookup must answer the same after the round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ProfileIni.h"

namespace {

struct Lookup {
    std::string_view section, key;
};
constexpr Lookup kLookups[] = {{"KOVA", "Type"}, {"KOVA", "ID"}, {".ShellClassInfo", "CLSID"}, {"kova", "type"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KOVA::CProfileIni first;
    first.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string once = first.Format();

    KOVA::CProfileIni second;
    second.Parse(once);
    const std::string twice = second.Format();
    KOVA::CProfileIni third;
    third.Parse(twice);
    if (third.Format() != twice) __builtin_trap();
    for (const auto& l : kLookups) {
        if (second.GetString(l.section, l.key) != third.GetString(l.section, l.key)) __builtin_trap();
        if (second.GetInt(l.section, l.key, 1000) != third.GetInt(l.section, l.key, 1000)) __builtin_trap();
    }

    // Editing keeps what was set and removes what was deleted.
    third.SetString("KOVA", "ID", "12345");
    if (third.GetInt("kova", "id", 0) != 12345) __builtin_trap();
    third.DeleteSection("KOVA");
    if (third.HasSection("Kova") || third.GetString("KOVA", "ID")) __builtin_trap();
    return 0;
}
