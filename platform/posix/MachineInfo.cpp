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

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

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

// Shell-style value of an os-release assignment: double quotes (with
// backslash escapes), single quotes, or a bare word.
std::string UnquoteValue(std::string_view value) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && i + 1 < value.size()) {
                out.push_back(value[++i]);
            } else {
                out.push_back(c);
            }
        } else if (c == quote) {
            quote = 0;
        } else if (quote == '"' && c == '\\' && i + 1 < value.size() &&
                   std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
            out.push_back(value[++i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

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
            sum[i] = static_cast<uint8_t>(sum[i] + (*mac)[i]);
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return sum;
}

void ReadUser(MachineIdentityInputs& inputs) {
    const uid_t uid = getuid();
    inputs.userId = static_cast<int64_t>(uid);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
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

std::optional<std::string> PrettyNameFromOsRelease(std::string_view content) {
    std::optional<std::string> result;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        std::string_view line = Trim(content.substr(0, end));
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        constexpr std::string_view kKey = "PRETTY_NAME=";
        if (line.substr(0, kKey.size()) != kKey) {
            continue;
        }
        std::string value = UnquoteValue(line.substr(kKey.size()));
        if (value.empty()) {
            result.reset();
        } else {
            result = std::move(value);  // the last assignment counts
        }
    }
    return result;
}

std::optional<std::array<uint8_t, 6>> ParseMacAddress(std::string_view text) {
    text = Trim(text);
    if (text.size() != 17) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<uint8_t, 6> mac{};
    for (size_t i = 0; i < 6; ++i) {
        const int high = nibble(text[i * 3]);
        const int low = nibble(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) {
            return std::nullopt;
        }
        mac[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return mac;
}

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

MachineIdentityInputs ReadMachineIdentityInputs() {
    return ReadMachineIdentityInputsFrom("");
}

std::string OsDisplayName() {
    if (const auto osRelease = ReadWholeFile("/etc/os-release")) {
        if (auto name = PrettyNameFromOsRelease(*osRelease)) {
            return *name;
        }
    }
    return "Linux";
}

std::string HostName() {
    // Linux host names are at most 64 bytes; the buffer leaves room to spare.
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return {};
    }
    return buffer.data();
}

}  // namespace kova::platform
