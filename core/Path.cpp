// Names, random characters, the run ID and the desktop folder.
#include "core/Path.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "core/PathInternal.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/UserDirs.h"

namespace fs = kova::platform;

namespace Path {

namespace {

// Each thread has its own record, so concurrent operations cannot overwrite each other's failure.
thread_local Failure t_lastFailure;

constexpr char kRandomAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Must equal the alphabet's length without its terminator, so each draw picks one of the 36
// characters.
constexpr unsigned kRandomAlphabetSize = 36;
// MakeRandomName gives up after this many names that all existed.
constexpr int kMaxRandomDraws = 100000;

struct RandomState {
    // One engine is shared by the whole process, and the mutex serialises every draw from it.
    std::mutex mutex;
    std::mt19937 engine;
    RandomState() {
        // Seeded once per process from the thread, the clocks and the
        // system's entropy source; the names only need to differ.
        std::random_device device;
        const auto thread = static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        const auto now = static_cast<uint64_t>(fs::UnixTimeNow());
        std::seed_seq seed{device(),
                           device(),
                           thread,
                           fs::TickCountMs(),
                           static_cast<uint32_t>(now),
                           static_cast<uint32_t>(now >> 32)};
        engine.seed(seed);
    }
};

RandomState& Random() {
    // The function-local static is built on first use; the language makes that initialisation
    // thread-safe.
    static RandomState state;
    return state;
}

std::atomic<int32_t>& RunIdCell() {
    // Fixed from the clock at the first call, unless SetRunID stored a value earlier. The cast
    // through uint32_t keeps the low 32 bits of the seconds.
    static std::atomic<int32_t> id{static_cast<int32_t>(static_cast<uint32_t>(fs::UnixTimeNow()))};
    return id;
}

std::mutex g_desktopMutex;
std::optional<std::string> g_desktopOverride;

}  // namespace

namespace detail {

bool Fail(int code, std::string_view path) {
    // A zero code becomes EIO, so a recorded failure never reads as success. Fail always returns
    // false so that callers can return its result directly.
    t_lastFailure.code = code != 0 ? code : EIO;
    t_lastFailure.path.assign(path);
    return false;
}

int LastFailureCode() { return t_lastFailure.code != 0 ? t_lastFailure.code : EIO; }

int AddAttributes(const std::string& path, uint32_t bits) {
    uint32_t attributes = 0;
    if (const int rc = fs::GetDosAttributes(path, attributes); rc != 0) return rc;
    // Skips the write when every requested bit is already set. For example, attributes 0x02 with
    // bits 0x06 give 0x02, which is not 0x06, so 0x06 is written.
    if ((attributes & bits) == bits) return 0;
    return fs::SetDosAttributes(path, attributes | bits);
}

int RemoveAttributes(const std::string& path, uint32_t bits) {
    uint32_t attributes = 0;
    if (const int rc = fs::GetDosAttributes(path, attributes); rc != 0) return rc;
    if ((attributes & bits) == 0) return 0;
    return fs::SetDosAttributes(path, attributes & ~bits);
}

int FlushFile(const std::string& path) {
    fs::NativeHandle handle = fs::kInvalidHandle;
    if (const int rc = fs::Open(path, fs::kOpenWrite | fs::kOpenRegularOnly, 0, handle); rc != 0) return rc;
    const int synced = fs::Sync(handle);
    const int closed = fs::Close(handle);
    // Close is attempted even when the sync failed, and a sync error takes precedence over a close
    // error.
    return synced != 0 ? synced : closed;
}

// The trailing separator is removed first, so "a/b/" is handled as "a/b".
std::string ParentFolder(std::string_view path) { return fs::ParentPath(RemoveTrailingSeparator(path)); }

}  // namespace detail

const Failure& LastFailure() { return t_lastFailure; }

void ClearLastFailure() { t_lastFailure = Failure{}; }

std::string DriveRoot(std::string_view mountPath) {
    std::string root(mountPath);
    if (!root.empty() && root.back() != kSeparator) root += kSeparator;
    return root;
}

std::string DesktopPath() {
    {
        std::lock_guard<std::mutex> lock(g_desktopMutex);
        // The lock covers only reading the override, so the platform lookup below runs without it.
        if (g_desktopOverride) return *g_desktopOverride;
    }
    return fs::DesktopDirectory();
}

void SetDesktopPathOverride(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(g_desktopMutex);
    g_desktopOverride = std::move(path);
}

std::string Combine(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder yields the name alone, with no leading "/".
    if (!path.empty() && path.back() != kSeparator) path += kSeparator;
    path += name;
    return path;
}

std::string DesktopIniPath(std::string_view folder) {
    // An empty folder gives an empty result instead of a bare relative "desktop.ini".
    if (folder.empty()) return {};
    return Combine(folder, kDesktopIniName);
}

std::string SettingsFilePath(std::string_view folder) {
    if (folder.empty()) return {};
    return Combine(folder, kSettingsFileName);
}

std::string FileName(std::string_view path) {
    const size_t slash = path.rfind(kSeparator);
    // A path ending in "/" gives an empty name, and a path without "/" is returned whole.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string RemoveTrailingSeparator(std::string_view path) {
    // A root keeps its separator: "E:" alone would be drive-relative.
    if (!path.empty() && path.back() == kSeparator && !fs::IsRoot(path)) path.remove_suffix(1);
    return std::string(path);
}

std::string MakeUniqueName(std::string_view folder, std::string_view name) {
    std::string candidate = Combine(folder, name);
    for (int n = 1; fs::Exists(candidate) && n > 0; ++n) {
        // The counter is appended after the whole name, extension included: if "a.txt" and
        // "a.txt(1)" exist, the result is folder/"a.txt(2)". Nothing is created, so a name can be
        // taken between this check and its use.
        candidate = Combine(folder, std::string(name) + "(" + std::to_string(n) + ")");
    }
    return candidate;
}

std::string RandomCharacters(size_t count) {
    RandomState& state = Random();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string text;
    text.reserve(count);
    // The lock is held for the whole string, so concurrent callers never interleave draws inside
    // one name.
    for (size_t i = 0; i < count; ++i) text.push_back(kRandomAlphabet[state.engine() % kRandomAlphabetSize]);
    return text;
}

std::string MakeRandomName(std::string_view folder, std::string_view prefix, size_t count, std::string_view suffix) {
    for (int draw = 0; draw < kMaxRandomDraws; ++draw) {
        std::string name(prefix);
        name += RandomCharacters(count);
        name += suffix;
        std::string candidate = Combine(folder, name);
        if (!fs::Exists(candidate)) return candidate;
    }
    // Records EEXIST against folder/prefix and returns an empty path.
    detail::Fail(EEXIST, Combine(folder, prefix));
    return {};
}

std::string VisibleName(std::string_view hiddenPath) {
    std::string name = FileName(RemoveTrailingSeparator(hiddenPath));
    // A name that is only "." keeps its dot.
    if (name.size() > 1 && name.front() == '.') name.erase(0, 1);
    const size_t first = name.find(kHiddenSuffix);
    // Every occurrence of the suffix is removed, but only when the first one is past the start.
    // The last dot then cuts off the random part. For example, ".notes.AB12CD34.{645FF040-…}"
    // becomes "notes.AB12CD34" and then "notes", while ".my.doc.AB12CD34.{…}" becomes "my.doc".
    if (first != std::string::npos && first > 0) {
        for (size_t at = name.find(kHiddenSuffix); at != std::string::npos; at = name.find(kHiddenSuffix, at)) {
            name.erase(at, kHiddenSuffix.size());
        }
    }
    const size_t lastDot = name.rfind('.');
    if (lastDot != std::string::npos && lastDot > 0) name.erase(lastDot);
    return name;
}

int32_t GetRunID() { return RunIdCell().load(); }

void SetRunID(int32_t id) { RunIdCell().store(id); }

// Going through DriveRoot means "/media/usb" and "/media/usb/" sync the same path.
int FlushVolume(std::string_view drive) { return fs::SyncFileSystem(DriveRoot(drive)); }

}  // namespace Path
