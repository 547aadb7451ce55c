/*
 * Gathers the values used to identify a Linux machine and user: the os-release pretty name, the
 * trimmed machine-id, the user's uid and name, and a byte-wise sum of the hardware addresses of
 * physical network interfaces. Each file is read through ReadWholeFile under a root prefix, and a
 * source that cannot be read leaves its field unset. OsDisplayName and HostName give display
 * values directly.
 */
#include "platform/MachineInfo.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace kova::platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Returns an empty view for all-blank text; otherwise the view spans the first through the last
// non-blank character.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Reads the whole file as raw bytes. Returns nullopt when the file cannot be opened or a read
// error occurs; an empty file gives an empty string.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

// Adds the six bytes of each qualifying address position by position, wrapping at 256, so readdir
// order does not change the result. Returns nullopt when the folder cannot be opened or no
// interface yields a parseable address.
std::optional<std::array<uint8_t, 6>> SumPhysicalInterfaces(const std::string& netDir) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(netDir.c_str()), closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::array<uint8_t, 6> sum{};
    bool any = false;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Only interfaces backed by a device: loopback, bridges, tunnels and
        // other virtual interfaces have no "device" link.
        struct stat st {};
        if (lstat((netDir + "/" + name + "/device").c_str(), &st) != 0) {
            continue;
        }
        const auto text = ReadWholeFile(netDir + "/" + name + "/address");
        if (!text) {
            continue;
        }
        const auto mac = ParseMacAddress(*text);
        if (!mac) {
            continue;
        }
        for (size_t i = 0; i < 6; ++i) {
            // For example, bytes 0x02 and 0xff in the same position sum to 0x01.
            sum[i] = static_cast<uint8_t>(sum[i] + (*mac)[i]);
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return sum;
}

// userId is always set; userName is set only when the lookup finds a non-empty name.
void ReadUser(MachineIdentityInputs& inputs) {
    const uid_t uid = getuid();
    inputs.userId = static_cast<int64_t>(uid);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    // The buffer starts at 4096 bytes when sysconf gives no size and doubles on each ERANGE. The
    // eighth try uses 524288 bytes, and an ERANGE there leaves userName unset.
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd record{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
            inputs.userName = found->pw_name;
        }
        return;
    }
}

}  // namespace

// root prefixes every file path, so an empty root reads /etc and /sys directly. The user fields
// always describe the running process.
MachineIdentityInputs ReadMachineIdentityInputsFrom(const std::string& root) {
    MachineIdentityInputs inputs;
    if (const auto osRelease = ReadWholeFile(root + "/etc/os-release")) {
        inputs.osPrettyName = PrettyNameFromOsRelease(*osRelease);
    }
    if (const auto machineId = ReadWholeFile(root + "/etc/machine-id")) {
        const std::string_view trimmed = Trim(*machineId);
        if (!trimmed.empty()) {
            inputs.machineId = std::string(trimmed);
        }
    }
    ReadUser(inputs);
    inputs.macSum = SumPhysicalInterfaces(root + "/sys/class/net");
    return inputs;
}

MachineIdentityInputs ReadMachineIdentityInputs() { return ReadMachineIdentityInputsFrom(""); }

std::string OsDisplayName() {
    if (const auto osRelease = ReadWholeFile("/etc/os-release")) {
        if (auto name = PrettyNameFromOsRelease(*osRelease)) {
            return *name;
        }
    }
    // Used when os-release is missing or has no pretty name.
    return "Linux";
}

std::string HostName() {
    // Linux host names are at most 64 bytes; the buffer leaves room to spare.
    std::array<char, 256> buffer{};
    // One byte is withheld from gethostname, so the zeroed last byte still ends the string if the
    // name is truncated.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return {};
    }
    return buffer.data();
}

}  // namespace kova::platform
