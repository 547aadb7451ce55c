// What the Windows file and folder functions share: opening an entry
// relative to a folder handle, the checks made after every open (reparse
// points, regular files, folders), status, attributes, times, deletion by
// handle and the file-name rules of Windows.
#pragma once

#include "platform/FileSystem.h"
#include "platform/win32/WindowsApi.h"

#include <winternl.h>

#include <string>
#include <string_view>

namespace kova::platform::win32 {

// Others may read, write, rename and delete what this layer holds open, as
// on Linux.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE AsHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle AsNative(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// 0 when `name` can be one entry's name on Windows, else EINVAL: not empty,
// not "." or "..", none of \ / : * ? " < > | or a control character (':'
// would name an alternate data stream), no trailing dot or space (Windows
// drops them, so the name would reach another entry) and not a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
int CheckName(std::wstring_view name);
// The same for a UTF-8 name: EILSEQ when it is not UTF-8.
int CheckName(const std::string& name, std::wstring& wide);

// An NTSTATUS in the platform's error names.
int ErrnoFromNtStatus(NTSTATUS status);

// Opens `name` (one component, already checked) relative to the folder
// `root` with NtCreateFile; a reparse point is opened itself
// (FILE_OPEN_REPARSE_POINT) unless `follow`. Names are compared without
// letter case, as the Windows file functions do. `created` tells whether
// the file was made by this call.
int OpenRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options, bool follow,
                 UniqueHandle& out, bool* created = nullptr);

// Opens `path` (a UTF-8 path) with CreateFileW, never following a reparse
// point; folders open too (FILE_FLAG_BACKUP_SEMANTICS).
int OpenPath(const std::string& path, DWORD access, DWORD disposition, UniqueHandle& out);

// Attributes and reparse tag (0 when not a reparse point) of an open entry.
int AttributesOf(HANDLE handle, DWORD& attributes, DWORD& reparseTag);
// A reparse point that stands for another name (symbolic link, junction):
// what this layer treats as a link. Other reparse points (files kept by a
// cloud service, deduplicated or compressed files) are the files themselves.
bool IsLink(DWORD attributes, DWORD reparseTag);

int StatOf(HANDLE handle, FileStatus& out);
// Read-only bit from the owner write bit of `mode`; folders are left alone
// (on a folder Windows treats the bit as a mark for the shell, not as a
// protection).
int ApplyMode(HANDLE handle, uint32_t mode);
// Hidden and system from `attributes`, the other bits kept.
int ApplyDosAttributes(HANDLE handle, uint32_t attributes);
int DosAttributesOf(HANDLE handle, uint32_t& attributes);
int ApplyTimes(HANDLE handle, const Timespec* access, const Timespec* modify);
// Deletes the entry behind `handle` (opened with DELETE access); a
// read-only file goes as on Linux.
int DeleteByHandle(HANDLE handle);
// The target of a symbolic link or junction as it was written.
int LinkTargetOf(HANDLE handle, std::string& target);
// Flushes what can be flushed of the volume holding the entry `handle`.
int FlushVolumeOf(HANDLE handle);

// What every open does after the system opened the entry: a link refused
// with ELOOP (a folder opened for listing refuses it as well), the kinds the
// flags exclude refused, a file of another reparse kind opened again
// following it (checked to be the same file), truncation. `reopen` opens the
// same name again following reparse points.
template <typename Reopen>
int FinishOpen(UniqueHandle& handle, unsigned flags, Reopen reopen);

int FinishOpenCommon(UniqueHandle& handle, unsigned flags, bool& needsReopen);
int FinishOpenAfterReopen(UniqueHandle& handle, UniqueHandle& followed, unsigned flags);

template <typename Reopen>
int FinishOpen(UniqueHandle& handle, unsigned flags, Reopen reopen) {
    bool needsReopen = false;
    if (const int code = FinishOpenCommon(handle, flags, needsReopen); code != 0) return code;
    if (!needsReopen) return 0;
    UniqueHandle followed;
    if (const int code = reopen(followed); code != 0) return code;
    return FinishOpenAfterReopen(handle, followed, flags);
}

// The desired access of an open with OpenFlag flags (without the attribute
// rights, which the caller adds when it can).
DWORD AccessOf(unsigned flags);

}  // namespace kova::platform::win32
