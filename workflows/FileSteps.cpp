#include "workflows/FileSteps.h"

#include <algorithm>
#include <random>

#include "archive/WideText.h"
#include "core/Path.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr int kDeleteAttempts = 5;
constexpr std::chrono::milliseconds kDeleteRetryDelay{100};

bool IsDesktopIni(const std::string& path) {
    const std::string name = Path::FileName(path);
    if (name.size() != Path::kDesktopIniName.size()) return false;
    return std::equal(name.begin(), name.end(), Path::kDesktopIniName.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

char RandomLetter() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(engine));
}

int RetryingRemove(const std::string& path) {
    int result = 0;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kDeleteRetryDelay);
        result = fs::RemoveFile(path);
        if (result == 0 || result == kErrorNotFound || result == kErrorNotFolder) break;
    }
    return result;
}

// Renames `path` to a wipe name beside it; the new path, or empty with `error`.
std::string RenameForWipe(const std::string& path, int& error) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string target;
    do {
        target = folder + MakeWipeName(name, RandomLetter);
    } while (fs::Exists(target));
    error = fs::Rename(path, target, true);
    return error == 0 ? target : std::string();
}

// Sets the access and write times of an open entry to the wipe time.
void ResetTimes(fs::NativeHandle handle) {
    const fs::Timespec time{kWipeTimeSeconds, 0};
    fs::SetHandleTimes(handle, &time, &time);
}

// Writes zeros over the whole file in chunks, then flushes them to the device.
void Overwrite(fs::NativeHandle handle, const std::function<void(uint64_t)>& progress) {
    uint64_t position = 0;
    if (fs::Seek(handle, 0, 0, position) != 0) return;
    fs::FileStatus status;
    if (fs::StatHandle(handle, status) != 0 || status.size == 0) return;
    const std::vector<char> zeros(kWipeChunk, '\0');
    uint64_t left = status.size;
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kWipeChunk));
        if (fs::Write(handle, zeros.data(), chunk) != 0) break;
        left -= chunk;
        if (progress) progress(chunk);
    }
    fs::DataSync(handle);
}

// Copies one file (or a link as a link) without replacing anything.
int CopyEntry(const std::string& from, const std::string& to) {
    fs::FileStatus status;
    if (int rc = fs::Stat(from, status); rc != 0) return rc;
    if (status.type == fs::FileType::Symlink) {
        std::string target;
        if (int rc = fs::ReadLink(from, target); rc != 0) return rc;
        return fs::MakeSymlink(target, to);
    }
    fs::NativeHandle in = fs::kInvalidHandle;
    if (int rc = fs::Open(from, fs::kOpenRead | fs::kOpenNoFollow, 0, in); rc != 0) return rc;
    fs::NativeHandle out = fs::kInvalidHandle;
    if (int rc = fs::Open(to, fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow, 0600, out);
        rc != 0) {
        fs::Close(in);
        return rc;
    }
    int rc = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = 0;
        rc = fs::Read(in, buffer.data(), buffer.size(), got);
        if (rc != 0 || got == 0) break;
        rc = fs::Write(out, buffer.data(), got);
        if (rc != 0) break;
        if (got < buffer.size()) break;
    }
    if (rc == 0) rc = fs::SetHandleMode(out, status.mode & 07777);
    if (rc == 0) rc = fs::SetHandleTimes(out, &status.access, &status.modify);
    fs::Close(in);
    if (int closed = fs::Close(out); rc == 0) rc = closed;
    if (rc != 0) fs::RemoveFile(to);
    return rc;
}

}  // namespace

// ---- finder ---------------------------------------------------------------------------

int CFileFindImpl::Open(const std::string& folder) {
    m_strFolder = folder;
    return m_Stream.Open(folder);
}

int CFileFindImpl::Next(fs::DirEntry& entry, bool& end) { return m_Stream.Next(entry, end); }

bool ReadFindItem(const std::string& path, CFindItem& item, int& error) {
    fs::FileStatus status;
    error = fs::Stat(path, status);
    if (error != 0) return false;
    item.m_strPath = path;
    item.m_nMode = status.mode;
    item.m_dwAttributes = 0;
    item.m_nSize = 0;
    if (status.type == fs::FileType::Directory) item.m_dwAttributes |= kAttributeDirectory;
    if (status.type == fs::FileType::Regular) item.m_nSize = status.size;
    if (status.type != fs::FileType::Symlink) {
        if ((status.mode & kOwnerWrite) == 0) item.m_dwAttributes |= kAttributeReadOnly;
        uint32_t dos = 0;
        if (fs::GetDosAttributes(path, dos) == 0) item.m_dwAttributes |= dos & (kAttributeHidden | kAttributeSystem);
    }
    return true;
}

// ---- names of the wiping deletion ------------------------------------------------------

bool IsShortName(const std::string& name) {
    const std::u16string units = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name));
    if (units.size() > 12) return false;
    const size_t dots = static_cast<size_t>(std::count(units.begin(), units.end(), u'.'));
    if (dots > 1) return false;
    const size_t dot = units.find(u'.');
    const std::u16string base = dot == std::u16string::npos ? units : units.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? units : units.substr(dot + 1);
    if (base.size() > 8 || extension.size() > 3) return false;
    static const std::u16string kSpecial = u"$%'`-@{}~!#()&_^";
    for (const std::u16string* part : {&base, &extension}) {
        bool upper = false;
        bool lower = false;
        for (char16_t c : *part) {
            upper = upper || (c >= u'A' && c <= u'Z');
            lower = lower || (c >= u'a' && c <= u'z');
            const char16_t u = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
            const bool allowed =
                (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || kSpecial.find(u) != std::u16string::npos;
            if (!allowed) return false;
        }
        if (upper && lower) return false;
    }
    return true;
}

int DirectoryEntryCount(const std::string& name) {
    if (IsShortName(name)) return 1;
    const size_t length = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name)).size();
    return static_cast<int>(length / 13 + 2);
}

std::string MakeWipeName(const std::string& name, const std::function<char()>& letter) {
    const std::u16string units = TOLMLibV2::ToUtf16(TOLMLibV2::FromUtf8(name));
    const size_t dot = units.rfind(u'.');
    std::string result(units.size(), ' ');
    for (size_t i = 0; i < result.size(); ++i) result[i] = i == dot ? '.' : letter();
    if (!IsShortName(name)) {
        if (!result.empty()) result[0] = '+';
        if (result.size() == 1) result += letter();
    }
    return result;
}

// ---- deletion primitives ----------------------------------------------------------------

int PlainDeleteFile(const std::string& path) { return RetryingRemove(path); }

int WipeDeleteFile(const std::string& path, const std::function<void(uint64_t)>& progress, std::string* renamedTo) {
    if (renamedTo != nullptr) renamedTo->clear();
    fs::FileStatus status;
    if (int rc = fs::Stat(path, status); rc != 0) return rc;
    if ((status.mode & kTypeMask) != kTypeRegular) {
        // A link, pipe, socket or device: removed itself, never opened.
        return RetryingRemove(path);
    }
    fs::NativeHandle handle = fs::kInvalidHandle;
    if (fs::Open(path, fs::kOpenWrite | fs::kOpenNoFollow, 0, handle) == 0) {
        Overwrite(handle, progress);
        fs::Close(handle);
    }
    if (fs::Open(path, fs::kOpenWrite | fs::kOpenNoFollow, 0, handle) == 0) {
        fs::SetLength(handle, 0);
        fs::Close(handle);
    }
    int renameError = 0;
    const std::string renamed = RenameForWipe(path, renameError);
    if (renamedTo != nullptr) *renamedTo = renamed;
    if (renamed.empty()) return renameError;
    if (fs::Open(renamed, fs::kOpenWrite | fs::kOpenNoFollow, 0, handle) == 0) {
        ResetTimes(handle);
        fs::Close(handle);
    }
    return RetryingRemove(renamed);
}

int WipeRemoveFolder(const std::string& path, std::string* renamedTo) {
    if (renamedTo != nullptr) renamedTo->clear();
    int renameError = 0;
    const std::string renamed = RenameForWipe(path, renameError);
    if (renamedTo != nullptr) *renamedTo = renamed;
    if (renamed.empty()) return renameError;
    fs::NativeHandle handle = fs::kInvalidHandle;
    if (fs::Open(renamed, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow, 0, handle) == 0) {
        ResetTimes(handle);
        fs::Close(handle);
    }
    return fs::RemoveDirectory(renamed);
}

// ---- the steps ---------------------------------------------------------------------------

CFileStepsDlg::~CFileStepsDlg() = default;

void CFileStepsDlg::CloseFinders() { m_Finders.clear(); }

void CFileStepsDlg::Search(const std::string& root, bool recurse, bool archiveTest, bool cancellable,
                           bool failuresFail, int32_t startStep, int32_t endStep, CFindList& found) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_strDetailText = root;
    }
    SendStep(startStep);
    try {
        CloseFinders();
        found.clear();
        const std::string top = Path::RemoveTrailingBackslash(root);
        auto push = [&](const std::string& folder) {
            auto finder = std::make_unique<CFileFindImpl>();
            if (int rc = finder->Open(folder); rc != 0) FailWith(rc, folder);
            m_Finders.push_back(std::move(finder));
        };
        push(top);
        m_Finders.front()->m_bTopLevel = 1;
        while (!m_Finders.empty()) {
            if (cancellable) Check();
            CFileFindImpl& finder = *m_Finders.back();
            fs::DirEntry entry;
            bool end = false;
            if (int rc = finder.Next(entry, end); rc != 0) FailWith(rc, finder.Folder());
            if (end) {
                m_Finders.pop_back();
                continue;
            }
            const std::string path = Path::Combine(finder.Folder(), entry.name);
            CFindItem item;
            int error = 0;
            if (!ReadFindItem(path, item, error)) FailWith(error, path);
            const bool bottom = m_Finders.size() == 1;
            if (item.IsFolder()) {
                item.m_nFlag = archiveTest ? 0 : finder.m_bTopLevel;
                found.push_back(item);
                if (recurse) push(path);
                continue;
            }
            if (archiveTest) {
                item.m_nFlag = 0;
                int part = 0;
                if (bottom && (item.m_nMode & kTypeMask) == kTypeRegular &&
                    TOLMLibV2::FindArchivePartW(TOLMLibV2::FromUtf8(path).c_str(), &part) == 1) {
                    item.m_nFlag = 1;
                    item.m_nPartNumber = part;
                }
            } else {
                item.m_nFlag = finder.m_bTopLevel;
            }
            found.push_back(item);
        }
        CloseFinders();
        SendStep(endStep);
    } catch (...) {
        CloseFinders();
        found.clear();
        SendStep(endStep);
        if (failuresFail) throw;
    }
}

void CFileStepsDlg::FreeSpaceCheck(const std::string& folder, uint64_t needed) {
    uint64_t available = 0;
    if (int rc = fs::FreeSpace(folder, available); rc != 0) FailWith(rc, folder);
    if (available >= needed) return;
    FailWith(kErrorDiskFull, folder);
}

bool CFileStepsDlg::EncryptionStep(const CFindList& found, const std::string& destination, int32_t startStep,
                                   int32_t endStep) {
    m_LibraryResult = {};
    m_strArchivePath = Path::MakeRandomName(destination, "", 8, "");
    std::vector<std::string> items;
    uint64_t total = 0;
    for (const auto& item : found) {
        const bool ini = IsDesktopIni(item.m_strPath);
        if (item.m_nFlag == 1 && !ini) items.push_back(item.m_strPath);
        if (!item.IsFolder() && !ini) total += item.m_nSize;
    }
    if (items.empty()) return false;
    FreeSpaceCheck(destination, total);
    SendStep(startStep);
    RunCreateJob(m_strArchivePath, items, endStep);
    SendStep(endStep);
    return true;
}

bool CFileStepsDlg::DecryptionStep(const CFindList& found, const std::string& destination, int32_t startStep,
                                   int32_t endStep) {
    m_LibraryResult = {};
    uint64_t total = 0;
    std::vector<std::string> archives;
    for (const auto& item : found) {
        if (item.m_nFlag != 1) continue;
        total += item.m_nSize;
        if (item.m_nPartNumber == 0) archives.push_back(item.m_strPath);
    }
    if (archives.empty()) return false;
    FreeSpaceCheck(destination, total);
    SendStep(startStep);
    RunExtractJob(archives, destination, endStep);
    SendStep(endStep);
    return true;
}

void CFileStepsDlg::CopyStep(const std::string& source, const std::string& destination, const CFindList& found,
                             CopyMode mode, int32_t startStep, int32_t endStep) {
    const std::string from = Path::RemoveTrailingBackslash(source);
    const std::string to = Path::RemoveTrailingBackslash(destination);
    std::vector<const CFindItem*> entries;
    for (const auto& item : found) {
        if (mode == CopyMode::Unlock && item.m_nFlag == 1) continue;
        entries.push_back(&item);
    }
    if (mode == CopyMode::Unlock) {
        if (entries.empty()) return;
        uint64_t total = 0;
        for (const auto* item : entries) total += item->m_nSize;
        FreeSpaceCheck(to, total);
    }
    try {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_strDetailText.clear();
            m_nCopyItems = entries.size();
            m_nCopiedItems = 0;
        }
        SendStep(startStep);
        for (const auto* item : entries) {
            Check();
            if (mode == CopyMode::Relocation) {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_strDetailText = item->m_strPath;
            }
            std::string target = item->m_strPath;
            if (target.compare(0, from.size(), from) == 0) target = to + target.substr(from.size());
            const int rc = item->IsFolder() ? fs::MakeDirectory(target, (item->m_nMode & 07777) | 0700) : CopyEntry(item->m_strPath, target);
            if (rc != 0) {
                m_nErrorCode = rc;
                if (mode == CopyMode::Relocation) m_strErrorPath = item->m_strPath;
                Fail();
            }
            std::lock_guard<std::mutex> guard(m_Lock);
            ++m_nCopiedItems;
        }
        SendStep(endStep);
    } catch (...) {
        SendStep(endStep);
        throw;
    }
}

void CFileStepsDlg::DeletionStep(const CFindList& list, bool cancellable, bool failuresFail, bool showPaths,
                                 int32_t startStep, int32_t endStep) {
    m_nErrorCode = 0;
    m_strErrorPath.clear();
    if (list.empty()) return;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nDeleteItems = list.size();
        m_nDeleteBytes = 0;
        for (const auto& item : list) m_nDeleteBytes += item.m_nSize;
        m_nDeletedItems = 0;
        m_nDeletedBytes = 0;
    }
    SendStep(startStep);
    const bool wipe = m_SettingData.m_bUseFillDelete == 1;
    const auto addBytes = [this](uint64_t bytes) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nDeletedBytes += bytes;
    };
    try {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const CFindItem& item = *it;
            if (cancellable) Check();
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_strDetailText = showPaths ? item.m_strPath : std::string();
            }
            bool modeChanged = false;
            if ((item.m_dwAttributes & kAttributeReadOnly) != 0) {
                modeChanged = fs::SetPathMode(item.m_strPath, (item.m_nMode & 07777) | kOwnerWrite) == 0;
            }
            int rc = 0;
            if (item.IsFolder()) {
                rc = wipe ? WipeRemoveFolder(item.m_strPath) : fs::RemoveDirectory(item.m_strPath);
            } else {
                rc = wipe ? WipeDeleteFile(item.m_strPath, addBytes) : PlainDeleteFile(item.m_strPath);
            }
            if (rc != 0) {
                m_nErrorCode = rc;
                m_strErrorPath = showPaths ? item.m_strPath : std::string();
                if (modeChanged) fs::SetPathMode(item.m_strPath, item.m_nMode & 07777);
                Fail();
            }
            std::lock_guard<std::mutex> guard(m_Lock);
            if (item.IsFolder() || !wipe) m_nDeletedBytes += item.m_nSize;
            ++m_nDeletedItems;
        }
        SendStep(endStep);
    } catch (...) {
        SendStep(endStep);
        if (failuresFail) throw;
    }
}

}  // namespace KOVA
