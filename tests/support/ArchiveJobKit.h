// Helpers for tests that run whole archive jobs: command lines, the error
// text, a notify target driven by a function, a guard for the job settings,
// and snapshots of folder trees (links read as links, never followed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/CommandParser.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"

namespace kova::test {

inline std::wstring Wide(const std::string& utf8) { return TOLMLibV2::FromUtf8(utf8); }

// "a <switches> -p"password" "archive" "item" ..."; an empty password leaves -p out.
inline std::wstring CreateCommand(const std::string& archive, const std::vector<std::string>& items,
                                  const std::wstring& password,
                                  const std::wstring& switches = L"-etAES -ekl32 -ebl16 -ecmCBC") {
    std::wstring line = L"a " + switches;
    if (!password.empty()) line += L" -p" + TOLMLibV2::QuoteCommandArgument(password);
    line += L" " + TOLMLibV2::QuoteCommandArgument(Wide(archive));
    for (const auto& item : items) line += L" " + TOLMLibV2::QuoteCommandArgument(Wide(item));
    return line;
}

// "e -p"password" -edir"destination" -ao1 -edo0 <extra> "archive"".
inline std::wstring ExtractCommand(const std::string& archive, const std::string& destination,
                                   const std::wstring& password, const std::wstring& extra = L"") {
    std::wstring line = L"e";
    if (!password.empty()) line += L" -p" + TOLMLibV2::QuoteCommandArgument(password);
    line += L" -edir" + TOLMLibV2::QuoteCommandArgument(Wide(destination)) + L" -ao1 -edo0";
    if (!extra.empty()) line += L" " + extra;
    line += L" " + TOLMLibV2::QuoteCommandArgument(Wide(archive));
    return line;
}

// The error text of the last job (a path, or empty).
inline std::string LastErrorText() {
    const unsigned bytes = TOLMLibV2::GetErrorStringW(nullptr, 0);
    if (bytes == 0) return {};
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, 0);
    TOLMLibV2::GetErrorStringW(buffer.data(), static_cast<unsigned>(buffer.size() * sizeof(wchar_t)));
    return TOLMLibV2::ToUtf8(buffer.data());
}

// A notify target that hands every event to a function and returns its reply.
class FunctionTarget : public TOLMLibV2::INotifyTarget {
public:
    using Handler = std::function<intptr_t(unsigned event, void* record)>;
    explicit FunctionTarget(Handler handler) : m_handler(std::move(handler)) {}
    intptr_t Send(unsigned, uintptr_t eventCode, void* record) override {
        return m_handler(static_cast<unsigned>(eventCode), record);
    }
    bool IsAlive() const override { return true; }

private:
    Handler m_handler;
};

// Registers a target for the lifetime of the guard.
class NotifyRegistration {
public:
    explicit NotifyRegistration(TOLMLibV2::INotifyTarget& target) {
        TOLMLibV2::SetNotifyWindow(&target, TOLMLibV2::NOTIFY_ARCHIVE_MESSAGE);
    }
    ~NotifyRegistration() { TOLMLibV2::ResetNotifyWindow(); }
    NotifyRegistration(const NotifyRegistration&) = delete;
    NotifyRegistration& operator=(const NotifyRegistration&) = delete;
};

// Changes the job settings and puts the previous ones back afterwards.
class JobSettingsGuard {
public:
    explicit JobSettingsGuard(const TOLMLibV2::ArchiveJobSettings& settings)
        : m_previous(TOLMLibV2::GetArchiveJobSettings()) {
        TOLMLibV2::SetArchiveJobSettings(settings);
    }
    ~JobSettingsGuard() { TOLMLibV2::SetArchiveJobSettings(m_previous); }
    JobSettingsGuard(const JobSettingsGuard&) = delete;
    JobSettingsGuard& operator=(const JobSettingsGuard&) = delete;

private:
    TOLMLibV2::ArchiveJobSettings m_previous;
};

// One entry of a folder tree as the file system holds it.
struct TreeEntry {
    platform::FileType type = platform::FileType::Other;
    uint32_t permissions = 0;  // st_mode & 07777
    platform::Timespec modified;
    std::string content;  // file bytes or link target
    friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// Relative path ("" for the root itself) -> entry, links not followed.
using TreeSnapshot = std::map<std::string, TreeEntry>;

inline std::string ReadWholeFile(const std::string& path) {
    platform::NativeHandle handle = platform::kInvalidHandle;
    if (platform::Open(path, platform::kOpenRead | platform::kOpenNoFollow, 0, handle) != 0) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        if (platform::Read(handle, buffer, sizeof buffer, got) != 0) {
            platform::Close(handle);
            throw std::runtime_error("cannot read " + path);
        }
        data.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    platform::Close(handle);
    return data;
}

// Creates or replaces the file `path` with `data`.
inline void WriteWholeFile(const std::string& path, const std::string& data) {
    platform::NativeHandle handle = platform::kInvalidHandle;
    if (platform::Open(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, 0600, handle) !=
        0) {
        throw std::runtime_error("cannot create " + path);
    }
    const int error = platform::Write(handle, data.data(), data.size());
    const int closeError = platform::Close(handle);
    if (error != 0 || closeError != 0) throw std::runtime_error("cannot write " + path);
}

inline void SnapshotInto(TreeSnapshot& out, const std::string& root, const std::string& relative, bool withTimes) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    platform::FileStatus status;
    if (platform::Stat(path, status) != 0) throw std::runtime_error("cannot stat " + path);
    TreeEntry entry;
    entry.type = status.type;
    entry.permissions = status.mode & 07777;
    if (withTimes) entry.modified = status.modify;
    if (status.type == platform::FileType::Regular) {
        entry.content = ReadWholeFile(path);
    } else if (status.type == platform::FileType::Symlink) {
        platform::ReadLink(path, entry.content);
    }
    out[relative] = entry;
    if (status.type != platform::FileType::Directory) return;
    platform::DirectoryStream folder;
    if (folder.Open(path) != 0) throw std::runtime_error("cannot list " + path);
    for (;;) {
        platform::DirEntry child;
        bool end = false;
        if (folder.Next(child, end) != 0) throw std::runtime_error("cannot list " + path);
        if (end) break;
        SnapshotInto(out, root, relative.empty() ? child.name : relative + "/" + child.name, withTimes);
    }
}

// `withTimes` false leaves the times out (for trees whose times may change).
inline TreeSnapshot Snapshot(const std::string& root, bool withTimes = true) {
    TreeSnapshot out;
    SnapshotInto(out, root, "", withTimes);
    return out;
}

// Paths of a snapshot, for readable failure messages.
inline std::vector<std::string> PathsOf(const TreeSnapshot& snapshot) {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : snapshot) paths.push_back(path);
    return paths;
}

}  // namespace kova::test
