#include "archive/ExtractJob.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/JobFailures.h"
#include "archive/JobSupport.h"
#include "archive/FileAttributes.h"
#include "archive/JobState.h"
#include "archive/MFCEx/Exceptions.h"
#include "archive/NameMapping.h"
#include "archive/Notify.h"
#include "archive/OrderedWorkers.h"
#include "archive/WideText.h"
#include "platform/Directory.h"
#include "platform/TreeWalk.h"
#include "platform/FileNames.h"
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

// Errors that mean "this file system cannot hold that" (modes on FAT, owners
// on FUSE), not a fault of the job.
bool IsUnsupported(int e) {
    return e == ErrorCode(std::errc::operation_not_permitted) || e == ErrorCode(std::errc::not_supported) ||
           e == ErrorCode(std::errc::function_not_supported) || e == ErrorCode(std::errc::invalid_argument);
}

constexpr uint32_t kDosMarks = FILE_ATTRIBUTE_HIDDEN_ | FILE_ATTRIBUTE_SYSTEM_;

// Device and inode of a file this job made.
using FileIdentity = std::pair<uint64_t, uint64_t>;
FileIdentity IdentityOf(const fs::FileStatus& status) { return {status.device, status.inode}; }

class CTOLMEncExtractW {
public:
    CTOLMEncExtractW(const ExtractRequest& request, bool verifyOnly, CNotifySender& sender, ExtractProgressInfo& info)
        : m_request(request),
          m_verifyOnly(verifyOnly),
          m_sender(sender),
          m_info(info),
          m_archive(request.settings.partSize) {}

    void Run();

private:
    void BuildOutputPaths();
    std::string EffectiveDestination() const;
    void PrepareDestination();
    void CreateFolders();
    // True when the item is to be written.
    bool DecideOverwrite(const CItemRecord& item, const std::string& path);
    void ExtractFile(size_t index, CItemCrypto& crypto, std::atomic<uint64_t>* progress, const std::atomic<bool>* stop);
    void FinishLinksAndFolders();
    void FinishLink(size_t index);
    void WriteLinkAsFile(size_t index);
    void FinishFolder(size_t index);
    void FinishNewFile(const CItemRecord& item, fs::NativeHandle handle, const std::string& path);
    bool IsLink(const CItemRecord& item) const { return item.posix && item.posix->IsSymlink(); }

    // Every output is reached from the destination's handle, never by its
    // path: a folder swapped for a link while the job runs ends the job
    // instead of sending an item elsewhere.
    const std::string& NameOf(size_t index) const { return m_names[index]; }
    std::string ParentRelative(size_t index) const;
    // The folder holding item `index`: the destination itself or `holder`,
    // opened beneath it. Throws with the folder's path.
    const fs::Directory& OpenParent(size_t index, fs::Directory& holder) const;
    // Creates the output file of item `index` (a new file, always).
    void CreateOutputFile(size_t index, detail::CHandle& output);
    // Removes the output this job created for item `index`, when the entry
    // at its place is still that file. Errors are left to the caller's report.
    void RemoveOwnOutput(size_t index, fs::NativeHandle handle) const;
    void Remember(const fs::FileStatus& status);
    bool MadeByThisJob(const fs::FileStatus& status) const;

    const ExtractRequest& m_request;
    const bool m_verifyOnly;
    CNotifySender& m_sender;
    ExtractProgressInfo& m_info;
    CArchiveReaderW m_archive;

    std::string m_destination;
    fs::Directory m_root;                               // the destination folder
    std::vector<std::string> m_paths;                   // output path (or relative path when verifying) per item
    std::vector<std::string> m_relative;                // path below the destination per item
    std::vector<std::string> m_names;                   // the item's own output name
    std::vector<uint8_t> m_madeFolder;                  // per folder item: 1 when this job created it
    std::vector<FileIdentity> m_folderIdentity;         // per folder item this job created
    std::map<std::string, FileIdentity> m_madeFolders;  // path below the destination of each folder made
    mutable std::mutex m_outputsLock;
    std::set<FileIdentity> m_outputs;        // every file, folder and link this job created
    std::vector<std::string> m_linkTargets;  // per item, filled for links that were decoded
    std::vector<uint8_t> m_written;          // per item: 1 when written (not skipped)
    int m_rememberedAnswer = 0;              // 0, OVERWRITE_ALL or SKIP_ALL
    // Stored owners only when asked for and the process may give files away.
    const bool m_restoreOwners = m_request.settings.restoreOwners && fs::IsPrivilegedUser();
    std::wstring m_currentPath;
    std::wstring m_currentName;
};

void CTOLMEncExtractW::Run() {
    m_archive.SetChunkObserver(m_request.afterChunk);
    m_archive.Open(m_request.archivePath, m_request.password.view(), m_request.usePasswordLess);
    const CItemDirectory& directory = m_archive.Directory();
    m_info.nTotalBytes = directory.TotalSize();
    m_sender.Send(NOTIFY_EXTRACT_BEGIN, &m_info);

    if (!m_verifyOnly) m_destination = EffectiveDestination();
    // The names are checked before anything is written.
    BuildOutputPaths();
    if (!m_verifyOnly) {
        PrepareDestination();
        CreateFolders();
    }

    const auto& items = directory.Items();
    m_linkTargets.resize(items.size());
    m_written.assign(items.size(), 0);

    // Overwrite questions must be asked in order, before the file is touched;
    // without them the files are written on every core at once.
    const bool parallel = m_verifyOnly || m_request.existing == ExistingFiles::Overwrite;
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
    const unsigned threads =
        m_request.settings.threads != 0 ? m_request.settings.threads : COrderedWorkers::DefaultThreads();
    std::vector<std::unique_ptr<CItemCrypto>> crypto(threads);
    COrderedWorkers workers(
        files.size(), threads,
        [&](unsigned worker, size_t slot, std::atomic<uint64_t>& progress, const std::atomic<bool>& stop) {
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
                COrderedWorkers single(
                    1, 1, [&](unsigned, size_t, std::atomic<uint64_t>& progress, const std::atomic<bool>& stop) {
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
    if (!m_verifyOnly) FinishLinksAndFolders();
}

std::string CTOLMEncExtractW::EffectiveDestination() const {
    std::string destination = ToUtf8(m_request.destination);
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    if (m_request.folder == OutputFolder::Destination) return destination;
    if (m_request.folder == OutputFolder::SmartFolder) {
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
    std::string name = WithoutExtension(WithoutExtension(FileNameOf(ToUtf8(m_request.archivePath))));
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

    // Only the last level is made. From here on the folder is held open and
    // everything is made beneath it; a link in its place is not followed.
    if (const int error = fs::MakeDirectory(m_destination); error != 0 && error != ErrorCode(std::errc::file_exists)) {
        ThrowFileError(error, m_destination);
    }
    if (const int error = fs::OpenDirectory(m_destination, m_root); error != 0) ThrowFileError(error, m_destination);
}

void CTOLMEncExtractW::BuildOutputPaths() {
    const CItemDirectory& directory = m_archive.Directory();
    m_paths.reserve(directory.Size());
    m_relative.reserve(directory.Size());
    m_names.reserve(directory.Size());
    std::unordered_set<std::string> taken;
    taken.reserve(directory.Size());
    for (const CItemRecord& item : directory.Items()) {
        std::string relative;
        std::string name;
        for (const std::wstring& stored : directory.PathComponents(item)) {
            name = ToUtf8(SystemNameFromStored(stored));
            // The mapped-back name must still be one name inside its folder
            // on this system (on Windows no drive, stream or '\\' either).
            if (!fs::IsSingleName(name)) throw ERROR_FORMAT;
            relative = relative.empty() ? name : relative + "/" + name;
        }
        // Two items at one output path (the same stored name twice, two
        // stored names that map back to one name, such as ":" and U+F022, or
        // on Windows two names that differ only in letter case) would write
        // one over the other: no writer of the format makes that.
        if (!taken.insert(fs::NameKey(relative)).second) throw ERROR_FORMAT;
        m_paths.push_back(m_verifyOnly ? relative : JoinPath(m_destination, relative));
        m_relative.push_back(std::move(relative));
        m_names.push_back(std::move(name));
    }
    m_madeFolder.assign(directory.Size(), 0);
    m_folderIdentity.assign(directory.Size(), FileIdentity{});
}

std::string CTOLMEncExtractW::ParentRelative(size_t index) const {
    const std::string& relative = m_relative[index];
    return relative.substr(0, relative.size() - std::min(relative.size(), m_names[index].size() + 1));
}

const fs::Directory& CTOLMEncExtractW::OpenParent(size_t index, fs::Directory& holder) const {
    const std::string parent = ParentRelative(index);
    if (parent.empty()) return m_root;
    // A folder this job made must still be that folder: one put in its
    // place meanwhile (another folder, a link) ends the job.
    fs::FileStatus made;
    const fs::FileStatus* expected = nullptr;
    if (const auto it = m_madeFolders.find(parent); it != m_madeFolders.end()) {
        made.device = it->second.first;
        made.inode = it->second.second;
        expected = &made;
    }
    if (const int error = fs::OpenFolderChecked(m_root, parent, expected, holder); error != 0) {
        ThrowFileError(error, JoinPath(m_destination, parent));
    }
    return holder;
}

void CTOLMEncExtractW::Remember(const fs::FileStatus& status) {
    const std::lock_guard<std::mutex> lock(m_outputsLock);
    m_outputs.insert(IdentityOf(status));
}

bool CTOLMEncExtractW::MadeByThisJob(const fs::FileStatus& status) const {
    const std::lock_guard<std::mutex> lock(m_outputsLock);
    return m_outputs.count(IdentityOf(status)) != 0;
}

void CTOLMEncExtractW::CreateFolders() {
    const auto& items = m_archive.Directory().Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].general.IsFolder()) continue;
        const std::string& path = m_paths[i];
        fs::Directory holder;
        const fs::Directory& parent = OpenParent(i, holder);
        // With stored permissions the folder stays the owner's alone until
        // its contents are in; they are applied at the end.
        const unsigned mode = items[i].posix ? 0700 : 0777;
        const int error = fs::MakeDirectoryAt(parent, NameOf(i), mode);
        fs::FileStatus status;
        if (const int statError = fs::StatAt(parent, NameOf(i), status); statError != 0) {
            ThrowFileError(error != 0 ? error : statError, path);
        }
        // A link there is never followed.
        if (status.type != fs::FileType::Directory) ThrowFileError(ErrorCode(std::errc::not_a_directory), path);
        if (error == 0) {
            m_madeFolder[i] = 1;
            m_folderIdentity[i] = IdentityOf(status);
            m_madeFolders[m_relative[i]] = m_folderIdentity[i];
            Remember(status);
        } else if (error != ErrorCode(std::errc::file_exists)) {
            ThrowFileError(error, path);
        } else if (MadeByThisJob(status)) {
            // Another item of the archive already made it: this file system
            // takes the two names for one (letter case, normalisation).
            ThrowFileError(error, path);
        }
        // An existing folder is used as it is and gets nothing from the archive.
    }
}

bool CTOLMEncExtractW::DecideOverwrite(const CItemRecord& item, const std::string& path) {
    if (m_request.existing == ExistingFiles::Overwrite) return true;
    // `item` is one of the directory's items.
    const auto index = static_cast<size_t>(&item - m_archive.Directory().Items().data());
    fs::Directory holder;
    const fs::Directory& parent = OpenParent(index, holder);
    fs::FileStatus existing;
    if (fs::StatAt(parent, NameOf(index), existing) != 0) return true;
    if (MadeByThisJob(existing)) ThrowFileError(ErrorCode(std::errc::file_exists), path);
    uint32_t dos = 0;
    if (const int error = fs::GetDosAttributesAt(parent, NameOf(index), dos); error != 0) ThrowFileError(error, path);
    const std::wstring widePath = FromUtf8(path);
    const CItemAttributes onDisk = ItemAttributesFromStatus(FromUtf8(NameOf(index)), existing, dos);
    const CWinFileAttributeData archived = ArchivedRecord(item);
    if (m_request.existing == ExistingFiles::AskWhenNewer) {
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

    if (m_verifyOnly) {
        if (m_archive.DecodeItem(
                item, crypto, [](const uint8_t*, size_t) {}, progress, stop, display))
            m_written[index] = 1;
        return;
    }
    if (IsLink(item)) {
        if (item.general.size > kMaxLinkTarget) throw CDamagedItemError{display};
        std::string target;
        const bool complete = m_archive.DecodeItem(
            item, crypto,
            [&](const uint8_t* data, size_t length) { target.append(reinterpret_cast<const char*>(data), length); },
            progress, stop, display);
        if (complete) {
            m_linkTargets[index] = std::move(target);
            m_written[index] = 1;
        }
        return;
    }

    CHandle output;
    CreateOutputFile(index, output);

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
            FinishNewFile(item, output.Get(), path);
            if (const int e = output.Close(); e != 0) ThrowFileError(e, path);
        }
    } catch (...) {
        // No half-written file is left claiming to be complete.
        if (output.Get() != fs::kInvalidHandle) RemoveOwnOutput(index, output.Get());
        output.Close();
        throw;
    }
    if (!complete) {
        RemoveOwnOutput(index, output.Get());
        output.Close();
        return;
    }
    m_written[index] = 1;
}

void CTOLMEncExtractW::CreateOutputFile(size_t index, CHandle& output) {
    const CItemRecord& item = m_archive.Directory().Items()[index];
    const std::string& path = m_paths[index];
    const unsigned flags = fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow;
    // With stored permissions the file is the owner's alone until they are applied.
    const unsigned mode = item.posix ? 0600 : 0666;
    fs::Directory holder;
    const fs::Directory& parent = OpenParent(index, holder);
    int error = fs::OpenAt(parent, NameOf(index), flags, mode, output.Ref());
    if (error == ErrorCode(std::errc::file_exists)) {
        // What is there goes and the file is made anew: writing into it could
        // reach another link of the same file, a pipe or a device, and its
        // mode and owner are not ours to keep.
        fs::FileStatus existing;
        error = fs::StatAt(parent, NameOf(index), existing);
        if (error == 0) {
            if (existing.type == fs::FileType::Directory) {
                error = ErrorCode(std::errc::is_a_directory);
            } else if (MadeByThisJob(existing)) {
                // Another item of the archive is already there: this file
                // system takes the two names for one (letter case, normalisation).
                error = ErrorCode(std::errc::file_exists);
            } else {
                error = fs::RemoveFileAt(parent, NameOf(index));
            }
        } else if (error == ErrorCode(std::errc::no_such_file_or_directory)) {
            error = 0;
        }
        if (error == 0) error = fs::OpenAt(parent, NameOf(index), flags, mode, output.Ref());
    }
    if (error != 0) ThrowFileError(error, path);
    fs::FileStatus made;
    if (const int e = fs::StatHandle(output.Get(), made); e != 0) {
        output.Close();
        ThrowFileError(e, path);
    }
    Remember(made);
}

void CTOLMEncExtractW::RemoveOwnOutput(size_t index, fs::NativeHandle handle) const {
    try {
        fs::FileStatus mine;
        fs::FileStatus there;
        fs::Directory holder;
        const fs::Directory& parent = OpenParent(index, holder);
        if (fs::StatHandle(handle, mine) != 0 || fs::StatAt(parent, NameOf(index), there) != 0) return;
        if (fs::SameFile(mine, there)) (void)fs::RemoveFileAt(parent, NameOf(index));
    } catch (const MFCEx::CFileExceptionW&) {
        // The folder is gone or swapped: the file is not in the destination any more.
    }
}

void CTOLMEncExtractW::FinishNewFile(const CItemRecord& item, fs::NativeHandle handle, const std::string& path) {
    // The file was made by this job, so only what differs from a new file is
    // applied, on the open handle: times, then hidden/system, then the owner
    // and the mode.
    const CPosixFileAttributeData* posix = item.posix ? &*item.posix : nullptr;
    const CItemTimes times = item.win ? ItemTimesFrom(*item.win, posix) : ItemTimesFrom(item.general, posix);
    if (times.access || times.write) {
        const int error =
            fs::SetHandleTimes(handle, times.access ? &*times.access : nullptr, times.write ? &*times.write : nullptr);
        if (error != 0) ThrowFileError(error, path);
    }
    const uint32_t attributes = item.win ? item.win->attributes : item.general.attributes;
    if ((attributes & kDosMarks) != 0) {
        if (const int error = fs::SetHandleDosAttributes(handle, attributes & kDosMarks); error != 0) {
            ThrowFileError(error, path);
        }
    }
    constexpr uint32_t kWriteBits = 0222;
    if (posix != nullptr) {
        if (m_restoreOwners) {
            const int error = fs::SetHandleOwner(handle, posix->uid, posix->gid);
            if (error != 0 && !IsUnsupported(error)) ThrowFileError(error, path);
        }
        const int error = fs::SetHandleMode(handle, posix->mode & kExtractedPermissionMask);
        if (error != 0 && !IsUnsupported(error)) ThrowFileError(error, path);
    } else if ((attributes & FILE_ATTRIBUTE_READONLY_) != 0) {
        fs::FileStatus status;
        int error = fs::StatHandle(handle, status);
        if (error == 0) error = fs::SetHandleMode(handle, status.mode & kExtractedPermissionMask & ~kWriteBits);
        if (error != 0 && !IsUnsupported(error)) ThrowFileError(error, path);
    }
}

void CTOLMEncExtractW::FinishLinksAndFolders() {
    const auto& items = m_archive.Directory().Items();
    // Links last, so that no item of the archive is ever written through one.
    for (size_t i = 0; i < items.size(); ++i) {
        if (IsLink(items[i]) && m_written[i]) FinishLink(i);
    }
    // Folders last and deepest first: their times then survive the writing of
    // their contents, and a folder that becomes read-only is already filled.
    for (size_t i = items.size(); i-- > 0;) {
        if (items[i].general.IsFolder() && m_madeFolder[i]) FinishFolder(i);
    }
}

void CTOLMEncExtractW::FinishLink(size_t index) {
    const CItemRecord& item = m_archive.Directory().Items()[index];
    const std::string& path = m_paths[index];
    const std::string& name = NameOf(index);
    fs::Directory holder;
    const fs::Directory& parent = OpenParent(index, holder);
    int error = fs::MakeSymlinkAt(m_linkTargets[index], parent, name);
    if (error == ErrorCode(std::errc::function_not_supported)) {
        // A system that makes no links (Windows): the link comes back as the
        // small file holding its text, as other editions extract it.
        WriteLinkAsFile(index);
        return;
    }
    if (error == ErrorCode(std::errc::file_exists)) {
        // Something that was there before the job is replaced; a folder, or
        // an output of this job, is not.
        fs::FileStatus status;
        if (fs::StatAt(parent, name, status) == 0 && status.type != fs::FileType::Directory && !MadeByThisJob(status)) {
            error = fs::RemoveFileAt(parent, name);
            if (error == 0) error = fs::MakeSymlinkAt(m_linkTargets[index], parent, name);
        }
    }
    if (error != 0) ThrowFileError(error, path);
    fs::FileStatus made;
    if (const int e = fs::StatAt(parent, name, made); e != 0) ThrowFileError(e, path);
    Remember(made);

    // The link itself gets its times (and owner); it has no mode of its own.
    const CPosixFileAttributeData* posix = &*item.posix;
    const CItemTimes times = ItemTimesFrom(ArchivedRecord(item), posix);
    if (times.access || times.write) {
        const int e = fs::SetTimesAt(parent, name, times.access ? &*times.access : nullptr,
                                     times.write ? &*times.write : nullptr);
        if (e != 0) ThrowFileError(e, path);
    }
    if (m_restoreOwners) {
        const int e = fs::SetOwnerAt(parent, name, posix->uid, posix->gid);
        if (e != 0 && !IsUnsupported(e)) ThrowFileError(e, path);
    }
}

void CTOLMEncExtractW::WriteLinkAsFile(size_t index) {
    const CItemRecord& item = m_archive.Directory().Items()[index];
    const std::string& path = m_paths[index];
    const std::string& target = m_linkTargets[index];
    CHandle output;
    CreateOutputFile(index, output);
    if (const int e = fs::Write(output.Get(), target.data(), target.size()); e != 0) ThrowFileError(e, path);
    FinishNewFile(item, output.Get(), path);
    if (const int e = output.Close(); e != 0) ThrowFileError(e, path);
}

void CTOLMEncExtractW::FinishFolder(size_t index) {
    const CItemRecord& item = m_archive.Directory().Items()[index];
    const std::string& path = m_paths[index];
    // The folder this job made, reached again from the destination; one put
    // in its place meanwhile gets nothing.
    fs::FileStatus made;
    made.device = m_folderIdentity[index].first;
    made.inode = m_folderIdentity[index].second;
    fs::Directory folder;
    if (const int error = fs::OpenFolderChecked(m_root, m_relative[index], &made, folder); error != 0)
        ThrowFileError(error, path);

    const CPosixFileAttributeData* posix = item.posix ? &*item.posix : nullptr;
    const CWinFileAttributeData record = ArchivedRecord(item);
    const CItemTimes times = ItemTimesFrom(record, posix);
    if (times.access || times.write) {
        // A folder's times are kept where possible; failing to set them is not an error.
        (void)fs::SetHandleTimes(folder.Get(), times.access ? &*times.access : nullptr,
                                 times.write ? &*times.write : nullptr);
    }
    if ((record.attributes & kDosMarks) != 0) {
        if (const int e = fs::SetHandleDosAttributes(folder.Get(), record.attributes & kDosMarks); e != 0) {
            ThrowFileError(e, path);
        }
    }
    // A folder's read-only bit is a Windows shell marker and is not applied.
    if (posix != nullptr) {
        if (m_restoreOwners) {
            const int e = fs::SetHandleOwner(folder.Get(), posix->uid, posix->gid);
            if (e != 0 && !IsUnsupported(e)) ThrowFileError(e, path);
        }
        const int e = fs::SetHandleMode(folder.Get(), posix->mode & kExtractedPermissionMask);
        if (e != 0 && !IsUnsupported(e)) ThrowFileError(e, path);
    }
}

}  // namespace

JobOutcome RunExtraction(const ExtractRequest& request, bool verifyOnly, CNotifySender& sender,
                         const OutcomeHook& beforeEnd) {
    ExtractProgressInfo info;
    info.pszArchivePath = request.archivePath.c_str();
    return detail::RunJobWithEndEvent(sender, NOTIFY_EXTRACT_END, request.archivePath, beforeEnd, [&] {
        CTOLMEncExtractW job(request, verifyOnly, sender, info);
        job.Run();
    });
}

}  // namespace TOLMLibV2
