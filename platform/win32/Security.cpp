// Who may use a file on Windows: the file's owner and its access list.
#include "platform/FileSystem.h"
#include "platform/win32/WindowsApi.h"

#include <aclapi.h>

#include <memory>
#include <vector>

namespace kova::platform {

namespace {

using win32::LastError;
using win32::UniqueHandle;

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The SID of the user the process acts as, in `buffer`. 0 or the error code.
int ProcessUserSid(std::vector<unsigned char>& buffer, PSID& sid) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return LastError();
    const UniqueHandle token(raw);
    DWORD needed = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0) return LastError();
    buffer.assign(needed, 0);
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed)) return LastError();
    sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return 0;
}

bool IsTrustedAccount(PSID sid, PSID owner) {
    return ::EqualSid(sid, owner) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

}  // namespace

int CheckOwnerOnly(NativeHandle handle, bool& ownerOnly) {
    ownerOnly = false;
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return LastError();
    if ((tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return 0;
    if (::GetFileType(file) != FILE_TYPE_DISK) return 0;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD rc = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return win32::ErrnoFromWin32(rc);
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);

    std::vector<unsigned char> userBuffer;
    PSID user = nullptr;
    if (const int e = ProcessUserSid(userBuffer, user); e != 0) return e;
    // The user's own file; an administrator's files belong to the
    // Administrators group.
    if (owner == nullptr || !(::EqualSid(owner, user) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
        return 0;
    }
    // No access list: everyone may do everything.
    if (dacl == nullptr) return 0;

    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return LastError();
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for new entries below, not this file
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE) {
            continue;  // takes rights away
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return 0;  // a kind of grant not judged here: unsafe
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Mask == 0) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (!IsTrustedAccount(sid, owner)) return 0;
    }
    ownerOnly = true;
    return 0;
}

}  // namespace kova::platform
