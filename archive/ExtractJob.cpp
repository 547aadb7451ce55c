#include "archive/ExtractJob.h"

#include <algorithm>
#include <system_error>

#include "archive/ArchiveReader.h"
#include "archive/CommandOptions.h"
#include "archive/Errors.h"
#include "archive/JobSupport.h"
#include "archive/FileAttributes.h"
#include "archive/JobState.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/NameMapping.h"
#include "archive/Notify.h"
#include "archive/OrderedWorkers.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"

namespace TOLMLibV2 {

namespace fs = kova::platform;
using detail::CHandle;
using detail::ErrorCode;
using detail::ThrowFileError;

namespace {

// Files at least this large get their space reserved before writing.
constexpr uint64_t kPreallocateFrom = 1024 * 1024;
// Files below this size are reported in batches (COrderedWorkers::BatchEnd).
constexpr uint64_t kSmallItem = 256 * 1024;
// A link's target text is a path; anything longer is not a link we made.
constexpr uint64_t kMaxLinkTarget = 64 * 1024;


std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

CWinFileAttributeData ArchivedRecord(const CItemRecord& item) {
    return item.win ? *item.win : WinRecordFromGeneral(item.general);
}

class CTOLMEncExtractW {
public:
    CTOLMEncExtractW(const CommandOptions& options, const ExtractJobSettings& settings, CNotifySender& sender,
                     ExtractProgressInfo& info)
        : m_options(options), m_settings(settings), m_sender(sender), m_info(info), m_archive(settings.partSize) {}

    void Run();

private:
    void BuildOutputPaths();
    std::string EffectiveDestination() const;
    void PrepareDestination();
    void CreateFolders();
    // True when the item is to be written.
    bool DecideOverwrite(const CItemRecord& item, const std::string& path);
    void ExtractFile(size_t index, CItemCrypto& crypto, std::atomic<uint64_t>* progress,
                     const std::atomic<bool>* stop);
    void FinishLinksAndFolders();
    void FinishNewFile(const CItemRecord& item, fs::NativeHandle handle, const std::string& path);
    bool IsLink(const CItemRecord& item) const { return item.posix && item.posix->IsSymlink(); }

    const CommandOptions& m_options;
    const ExtractJobSettings& m_settings;
    CNotifySender& m_sender;
    ExtractProgressInfo& m_info;
    CArchiveReaderW m_archive;

    std::string m_destination;
    std::vector<std::string> m_paths;         // output path (or relative path when verifying) per item
    std::vector<std::string> m_linkTargets;   // per item, filled for links that were decoded
    std::vector<uint8_t> m_written;           // per item: 1 when written (not skipped)
    int m_rememberedAnswer = 0;               // 0, OVERWRITE_ALL or SKIP_ALL
    const bool m_privileged = fs::IsPrivilegedUser();  // may give files their stored owner
    std::wstring m_currentPath;
    std::wstring m_currentName;
};

void CTOLMEncExtractW::Run() {
    m_archive.SetChunkObserver(m_settings.afterChunk);
    m_archive.Open(m_options.m_strArchivePath, m_options.m_strPassword, m_options.m_bUseMachineIdentity != 0);
    const CItemDirectory& directory = m_archive.Directory();
    m_info.nTotalBytes = directory.TotalSize();
    m_sender.Send(NOTIFY_EXTRACT_BEGIN, &m_info);

    if (!m_settings.verifyOnly) {
        m_destination = EffectiveDestination();
        PrepareDestination();
    }
    BuildOutputPaths();
    if (!m_settings.verifyOnly) CreateFolders();

    const auto& items = directory.Items();
    m_linkTargets.resize(items.size());
    m_written.assign(items.size(), 0);

    // Overwrite questions must be asked in order, before the file is touched;
    // without them the files are written on every core at once.
    const bool parallel = m_settings.verifyOnly || m_options.m_bOverwriteCheckExisting == 0;
    std::vector<size_t> files;
    std::vector<size_t> slotOf(items.size(), SIZE_MAX);
    if (parallel) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].general.IsFolder()) {
                slotOf[i] = files.size();
                files.push_back(i);
            }
        }
    }
    const unsigned threads = m_settings.threads != 0 ? m_settings.threads : COrderedWorkers::DefaultThreads();
    std::vector<std::unique_ptr<CItemCrypto>> crypto(threads);
    COrderedWorkers workers(files.size(), threads,
                            [&](unsigned worker, size_t slot, std::atomic<uint64_t>& progress,
                                const std::atomic<bool>& stop) {
                                auto& context = crypto[worker];
                                if (!context) context = m_archive.MakeCrypto();
                                ExtractFile(files[slot], *context, &progress, &stop);
                            });

    std::unique_ptr<CItemCrypto> sequentialCrypto;
    // Small files are waited for in batches: one sleep for many of them.
    const auto isSmall = [&](size_t slot) { return items[files[slot]].general.size < kSmallItem; };
    uint64_t doneBefore = 0;
    // Every wait wakes at least every 100 ms to report the current item and
    // to hear a cancel in the reply, also in the middle of a large file or
    // while a worker waits for the disk; the sender throttles the events.
    const auto sendProgress = [&](uint64_t itemDone) {
        m_info.nItemDoneBytes = itemDone;
        m_info.nDoneBytes = doneBefore + itemDone;
        m_sender.Send(NOTIFY_EXTRACT_PROGRESS, &m_info);
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const CItemRecord& item = items[i];
        m_currentPath = FromUtf8(m_paths[i]);
        m_currentName = item.general.name;
        m_info.pszDestinationPath = m_currentPath.c_str();
        m_info.pszItemName = m_currentName.c_str();
        m_info.nItemBytes = item.general.IsFolder() ? 0 : item.general.size;
        m_info.nItemDoneBytes = 0;
        m_sender.Send(NOTIFY_EXTRACT_ITEM_BEGIN, &m_info);
        if (item.general.IsFolder()) {
            m_written[i] = 1;
        } else if (parallel) {
            const size_t slot = slotOf[i];
            const size_t batchEnd = workers.BatchEnd(slot, isSmall);
            if (batchEnd != slot && !workers.IsDone(slot)) {
                workers.WaitFor(batchEnd, [&](uint64_t) { sendProgress(workers.Progress(slot)); });
            }
            workers.WaitFor(slot, sendProgress);
        } else if (DecideOverwrite(item, m_paths[i])) {
            if (!sequentialCrypto) sequentialCrypto = m_archive.MakeCrypto();
            if (item.general.size < kSmallItem) {
                std::atomic<uint64_t> progress{0};
                ExtractFile(i, *sequentialCrypto, &progress, nullptr);
                sendProgress(progress.load());
            } else {
                // A large file is written by a helper thread while this one
                // reports its progress and listens for a cancel.
                COrderedWorkers single(1, 1,
                                       [&](unsigned, size_t, std::atomic<uint64_t>& progress,
                                           const std::atomic<bool>& stop) {
                                           ExtractFile(i, *sequentialCrypto, &progress, &stop);
                                       });
                single.WaitFor(0, sendProgress);
            }
        }
        doneBefore += m_info.nItemBytes;
        m_info.nDoneBytes = doneBefore;
        m_sender.Send(NOTIFY_EXTRACT_ITEM_END, &m_info);
    }
    workers.StopAndJoin();
    if (!m_settings.verifyOnly) FinishLinksAndFolders();
}

std::string CTOLMEncExtractW::EffectiveDestination() const {
    std::string destination = ToUtf8(m_options.m_strDestination);
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    if (m_options.m_bOwnFolder == 0) return destination;
    if (m_options.m_bSmartFolder != 0) {
        size_t topLevel = 0;
        bool topIsFolder = false;
        for (const CItemRecord& item : m_archive.Directory().Items()) {
            if (item.parentId == 0) {
                ++topLevel;
                topIsFolder = item.general.IsFolder();
            }
        }
        if (topLevel == 0 || (topLevel == 1 && topIsFolder)) return destination;
    }
    std::string name = WithoutExtension(WithoutExtension(FileNameOf(ToUtf8(m_options.m_strArchivePath))));
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.empty()) name = "archive";
    return JoinPath(destination, name);
}

void CTOLMEncExtractW::PrepareDestination() {
    uint64_t needed = 0;
    for (const CItemRecord& item : m_archive.Directory().Items()) {
        if (!item.general.IsFolder()) needed += item.general.size;
    }
    // A folder still to be made is measured on the volume of its parent.
    const std::string measured = fs::Exists(m_destination) ? m_destination : ParentOf(m_destination);
    uint64_t available = 0;
    if (const int error = fs::FreeSpace(measured, available); error != 0) ThrowFileError(error, m_destination);
    if (available < needed) ThrowFileError(ErrorCode(std::errc::no_space_on_device), m_destination);

    if (const int error = fs::MakeDirectory(m_destination); error != 0) {
        fs::FileStatus status;
        if (error != ErrorCode(std::errc::file_exists) || fs::StatFollow(m_destination, status) != 0 ||
            status.type != fs::FileType::Directory) {
            ThrowFileError(error, m_destination);
        }
    }
}

void CTOLMEncExtractW::BuildOutputPaths() {
    const CItemDirectory& directory = m_archive.Directory();
    m_paths.reserve(directory.Size());
    for (const CItemRecord& item : directory.Items()) {
        std::string relative;
        for (const std::wstring& stored : directory.PathComponents(item)) {
            const std::string name = ToUtf8(SystemNameFromStored(stored));
            // The mapped-back name must still be one name inside its folder.
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
                throw EROOR_FORMAT;
            }
            relative = relative.empty() ? name : relative + "/" + name;
        }
        m_paths.push_back(m_settings.verifyOnly ? relative : JoinPath(m_destination, relative));
    }
}

void CTOLMEncExtractW::CreateFolders() {
    const auto& items = m_archive.Directory().Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].general.IsFolder()) continue;
        const std::string& path = m_paths[i];
        if (const int error = fs::MakeDirectory(path); error != 0) {
            // An existing folder is used as it is; a link there is never followed.
            fs::FileStatus status;
            if (error != ErrorCode(std::errc::file_exists) || fs::Stat(path, status) != 0) ThrowFileError(error, path);
            if (status.type != fs::FileType::Directory) ThrowFileError(ErrorCode(std::errc::not_a_directory), path);
        }
    }
}

bool CTOLMEncExtractW::DecideOverwrite(const CItemRecord& item, const std::string& path) {
    if (m_options.m_bOverwriteCheckExisting == 0) return true;
    fs::FileStatus existing;
    if (fs::Stat(path, existing) != 0) return true;
    const std::wstring widePath = FromUtf8(path);
    const CItemAttributes onDisk = ReadItemAttributes(widePath);
    const CWinFileAttributeData archived = ArchivedRecord(item);
    if (m_options.m_bOverwriteCompareTimes != 0) {
        constexpr FileTime kTicksPerSecond = 10000000;
        if (archived.lastWrite / kTicksPerSecond >= onDisk.win.lastWrite / kTicksPerSecond) return true;
    }
    int answer = m_rememberedAnswer;
    if (answer == 0) {
        OverwriteQueryInfo query;
        query.pszDestinationPath = widePath.c_str();
        query.existing = NotifyAttributeRecord::From(onDisk.win);
        query.archived = NotifyAttributeRecord::From(archived);
        answer = m_sender.QueryOverwrite(query);
        if (answer == OVERWRITE_ALL || answer == SKIP_ALL) m_rememberedAnswer = answer;
    }
    return answer == OVERWRITE_THIS || answer == OVERWRITE_ALL;
}

void CTOLMEncExtractW::ExtractFile(size_t index, CItemCrypto& crypto, std::atomic<uint64_t>* progress,
                                   const std::atomic<bool>* stop) {
    const CItemRecord& item = m_archive.Directory().Items()[index];
    const std::string& path = m_paths[index];
    const std::wstring display = FromUtf8(path);

    if (m_settings.verifyOnly) {
        if (m_archive.DecodeItem(item, crypto, [](const uint8_t*, size_t) {}, progress, stop, display)) m_written[index] = 1;
        return;
    }
    if (IsLink(item)) {
        if (item.general.size > kMaxLinkTarget) throw CDamagedItemError{display};
        std::string target;
        const bool complete = m_archive.DecodeItem(
            item, crypto, [&](const uint8_t* data, size_t length) { target.append(reinterpret_cast<const char*>(data), length); },
            progress, stop, display);
        if (complete) {
            m_linkTargets[index] = std::move(target);
            m_written[index] = 1;
        }
        return;
    }

    CHandle output;
    const unsigned flags = fs::kOpenWrite | fs::kOpenCreate | fs::kOpenTruncate | fs::kOpenNoFollow;
    // A new file needs only what differs from a new file; one that existed
    // keeps its old mode and marks until every attribute is applied.
    int error = fs::Open(path, flags | fs::kOpenExclusive, 0666, output.Ref());
    const bool existed = error == ErrorCode(std::errc::file_exists);
    if (existed) error = fs::Open(path, flags, 0666, output.Ref());
    if (error == ErrorCode(std::errc::too_many_symbolic_link_levels)) {
        // A link at the output path is replaced, never written through.
        error = fs::RemoveFile(path);
        if (error == 0) error = fs::Open(path, flags, 0666, output.Ref());
    }
    if (error != 0) ThrowFileError(error, path);

    bool complete = false;
    try {
        if (item.general.size >= kPreallocateFrom) {
            if (const int e = fs::Preallocate(output.Get(), item.general.size); e != 0) ThrowFileError(e, path);
        }
        complete = m_archive.DecodeItem(
            item, crypto,
            [&](const uint8_t* data, size_t length) {
                if (const int e = fs::Write(output.Get(), data, length); e != 0) ThrowFileError(e, path);
            },
            progress, stop, display);
        if (complete) {
            if (!existed) FinishNewFile(item, output.Get(), path);
            if (const int e = output.Close(); e != 0) ThrowFileError(e, path);
        }
    } catch (...) {
        // No half-written file is left claiming to be complete.
        output.Close();
        fs::RemoveFile(path);
        throw;
    }
    if (!complete) {
        output.Close();
        fs::RemoveFile(path);
        return;
    }
    if (existed) {
        const CPosixFileAttributeData* posix = item.posix ? &*item.posix : nullptr;
        if (item.win) {
            ApplyItemTimes(display, *item.win, posix);
            ApplyItemAttributes(display, *item.win, posix);
        } else {
            ApplyItemTimes(display, item.general, posix);
            ApplyItemAttributes(display, item.general, posix);
        }
    }
    m_written[index] = 1;
}

void CTOLMEncExtractW::FinishNewFile(const CItemRecord& item, fs::NativeHandle handle, const std::string& path) {
    // The file was made by this job, so only what differs from a new file is
    // applied, on the open handle: times, then hidden/system, then the mode.
    const CPosixFileAttributeData* posix = item.posix ? &*item.posix : nullptr;
    const CItemTimes times = item.win ? ItemTimesFrom(*item.win, posix) : ItemTimesFrom(item.general, posix);
    if (times.access || times.write) {
        const int error = fs::SetHandleTimes(handle, times.access ? &*times.access : nullptr,
                                             times.write ? &*times.write : nullptr);
        if (error != 0) ThrowFileError(error, path);
    }
    const uint32_t attributes = item.win ? item.win->attributes : item.general.attributes;
    if ((attributes & (FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_)) != 0) {
        const int error = fs::SetDosAttributes(path, attributes & (FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_));
        if (error != 0) ThrowFileError(error, path);
    }
    constexpr uint32_t kPermissionBits = 07777;
    constexpr uint32_t kWriteBits = 0222;
    auto unsupported = [](int e) {
        return e == ErrorCode(std::errc::operation_not_permitted) || e == ErrorCode(std::errc::not_supported) ||
               e == ErrorCode(std::errc::function_not_supported) || e == ErrorCode(std::errc::invalid_argument);
    };
    if (posix != nullptr) {
        if (m_privileged) {
            const int error = fs::SetHandleOwner(handle, posix->uid, posix->gid);
            if (error != 0 && !unsupported(error)) ThrowFileError(error, path);
        }
        const int error = fs::SetHandleMode(handle, posix->mode & kPermissionBits);
        if (error != 0 && !unsupported(error)) ThrowFileError(error, path);
    } else if ((attributes & FILE_ATTRIBUTE_READONLY_) != 0) {
        fs::FileStatus status;
        int error = fs::StatHandle(handle, status);
        if (error == 0) error = fs::SetHandleMode(handle, status.mode & kPermissionBits & ~kWriteBits);
        if (error != 0 && !unsupported(error)) ThrowFileError(error, path);
    }
}

void CTOLMEncExtractW::FinishLinksAndFolders() {
    const auto& items = m_archive.Directory().Items();
    // Links last, so that no item of the archive is ever written through one.
    for (size_t i = 0; i < items.size(); ++i) {
        if (!IsLink(items[i]) || !m_written[i]) continue;
        const std::string& path = m_paths[i];
        int error = fs::MakeSymlink(m_linkTargets[i], path);
        if (error == ErrorCode(std::errc::file_exists)) {
            fs::FileStatus status;
            if (fs::Stat(path, status) == 0 && status.type != fs::FileType::Directory) {
                error = fs::RemoveFile(path);
                if (error == 0) error = fs::MakeSymlink(m_linkTargets[i], path);
            }
        }
        if (error != 0) ThrowFileError(error, path);
        const std::wstring wide = FromUtf8(path);
        const CPosixFileAttributeData* posix = &*items[i].posix;
        ApplyItemTimes(wide, ArchivedRecord(items[i]), posix);
        ApplyItemAttributes(wide, ArchivedRecord(items[i]), posix);
    }
    // Folders last and deepest first: their times then survive the writing of
    // their contents, and a folder that becomes read-only is already filled.
    for (size_t i = items.size(); i-- > 0;) {
        const CItemRecord& item = items[i];
        if (!item.general.IsFolder()) continue;
        const std::wstring wide = FromUtf8(m_paths[i]);
        const CPosixFileAttributeData* posix = item.posix ? &*item.posix : nullptr;
        try {
            ApplyItemTimes(wide, ArchivedRecord(item), posix);
        } catch (const MFCEx::CFileExceptionW&) {
            // A folder's times are kept where possible; failing to set them is not an error.
        }
        ApplyItemAttributes(wide, ArchivedRecord(item), posix);
    }
}

}  // namespace

int RunExtractJob(const CommandOptions& options, const ExtractJobSettings& settings) {
    CNotifySender sender;
    ExtractProgressInfo info;
    info.pszArchivePath = options.m_strArchivePath.c_str();
    return detail::RunJobWithEndEvent(sender, NOTIFY_EXTRACT_END, options.m_strArchivePath, [&] {
        CTOLMEncExtractW job(options, settings, sender, info);
        job.Run();
    });
}

}  // namespace TOLMLibV2
