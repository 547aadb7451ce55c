// The user's standard folders, as the shell knows them.
#include "platform/UserDirs.h"

#include "platform/win32/WindowsApi.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kova::platform {

namespace {

using win32::LastError;
using win32::NativePath;
using win32::UniqueHandle;

std::string KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::string result;
    if (SUCCEEDED(hr) && path != nullptr) result = win32::PortablePath(path);
    ::CoTaskMemFree(path);  // also when the call failed
    return result;
}

struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The SID of the process's user, and the default owner of what it creates
// (an elevated administrator's objects belong to the Administrators group).
bool TokenSids(std::vector<BYTE>& user, std::vector<BYTE>& owner) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    auto query = [&](TOKEN_INFORMATION_CLASS what, std::vector<BYTE>& out) {
        DWORD size = 0;
        ::GetTokenInformation(token.Get(), what, nullptr, 0, &size);
        if (size == 0) return false;
        std::vector<BYTE> buffer(size);
        if (!::GetTokenInformation(token.Get(), what, buffer.data(), size, &size)) return false;
        PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        out.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
        return true;
    };
    return query(TokenUser, user) && query(TokenOwner, owner);
}

// A security descriptor that lets only the user (and the system) in, not
// inherited from the parent folder: the owner-only folder of this program.
std::unique_ptr<void, LocalDeleter> OwnerOnlyDescriptor(const std::vector<BYTE>& user) {
    wchar_t* sidText = nullptr;
    if (!::ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &sidText)) return nullptr;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(sidText) + L")";
    ::LocalFree(sidText);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<void, LocalDeleter>(descriptor);
}

}  // namespace

std::string HomeDirectory() { return KnownFolder(FOLDERID_Profile); }

std::string DesktopDirectory() { return KnownFolder(FOLDERID_Desktop); }

std::string StateDirectory(std::string* passedOver) {
    if (passedOver != nullptr) passedOver->clear();
    const std::string local = KnownFolder(FOLDERID_LocalAppData);
    if (local.empty()) return {};
    return local + "/kova";
}

int PrepareOwnFolder(const std::string& path) {
    // An absolute path with a drive letter ("C:/...") or a share ("//server/...").
    const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '/';
    const bool share = path.size() >= 2 && path[0] == '/' && path[1] == '/';
    if (!drive && !share) return EINVAL;
    std::vector<BYTE> user, owner;
    if (!TokenSids(user, owner)) return LastError();
    const auto descriptor = OwnerOnlyDescriptor(user);
    if (!descriptor) return LastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // Every missing folder on the way is made owner-only.
    for (size_t slash = path.find('/', 3);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!share || std::count(part.begin(), part.end(), '/') > 3) {
            std::wstring native;
            if (const int rc = NativePath(part, native); rc != 0) return rc;
            if (!::CreateDirectoryW(native.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return LastError();
            }
        }
        if (slash == std::string::npos) break;
    }
    std::wstring native;
    if (const int rc = NativePath(path, native); rc != 0) return rc;
    UniqueHandle folder(::CreateFileW(native.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid()) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.Get(), &info)) return LastError();
    // A junction or link in its place is no folder of the user's own.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EACCES;
    }
    PSID folderOwner = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    const DWORD rc = ::GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &folderOwner, nullptr,
                                       nullptr, nullptr, &held);
    if (rc != ERROR_SUCCESS) return win32::ErrnoFromWin32(rc);
    const std::unique_ptr<void, LocalDeleter> release(held);
    if (folderOwner == nullptr || (!::EqualSid(folderOwner, user.data()) && !::EqualSid(folderOwner, owner.data()))) {
        return EACCES;
    }
    return 0;
}

}  // namespace kova::platform
