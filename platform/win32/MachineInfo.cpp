// The facts of the Windows machine identity, read with the wide functions
// and handed on as the narrow functions would give them.
#include "platform/MachineInfo.h"

#include "platform/win32/WindowsApi.h"

#include <iphlpapi.h>
#include <lmcons.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

// Declared by hand for ReadVersion, which counts only a return of 0 as a filled-in structure.
extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace kova::platform {

namespace {

using win32::Narrow;

// A text in the system's ANSI code page, as the narrow ("A") functions
// return it (a character without a form there becomes the default one).
std::string Ansi(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The first call, with no output buffer, gives the byte count needed. Because the input length
    // is passed explicitly, no terminator is counted, so `out` holds exactly the converted text.
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    // A failed conversion gives an empty text, like an empty input.
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The true version: GetVersionExW tells a program without a compatibility
// manifest that it runs on Windows 8 at most.
bool ReadVersion(RTL_OSVERSIONINFOEXW& info) {
    info = {};
    // Setting the size of the extended structure makes the call fill wProductType and the fields
    // after the base ones. The cast is possible because the extended structure begins with the
    // base one.
    info.dwOSVersionInfoSize = sizeof info;
    return RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) == 0;
}

// Returns an empty text when the value is missing, has another type or cannot be read. Callers
// cannot tell these cases from an empty value.
std::wstring RegistryText(HKEY root, const wchar_t* key, const wchar_t* value) {
    DWORD bytes = 0;
    // RRF_RT_REG_SZ: a value of another type is refused, not converted.
    if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) {
        return {};
    }
    // One spare unit beyond the reported size. For example, "AB" reports 6 bytes, so the buffer
    // holds 4 units, or 8 bytes. The second call writes 6 bytes back, the resize leaves 3 units,
    // and the terminator is stripped to leave "AB".
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) return {};
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// The serial number of the volume that holds the Windows directory, or 0 on any failure. This
// includes a directory path longer than MAX_PATH.
uint32_t SystemVolumeSerial() {
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return 0;
    // The root is built from the first character, so "C:\Windows" gives "C:\".
    const wchar_t root[4] = {windows[0], L':', L'\\', L'\0'};
    DWORD serial = 0;
    if (!::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

std::optional<std::wstring> UserName() {
    std::wstring name(UNLEN + 1, L'\0');
    // After ERROR_INSUFFICIENT_BUFFER, `size` holds the needed count. The buffer is rebuilt to
    // that count and the call is tried again, up to four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(name.size());
        if (::GetUserNameW(name.data(), &size)) {
            name.resize(size > 0 ? size - 1 : 0);  // the count includes the terminator
            return name;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        name.assign(size, L'\0');
    }
    return std::nullopt;
}

std::optional<std::wstring> SidTextOf(const std::wstring& user) {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, user.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return std::nullopt;
    std::vector<BYTE> sid(sidSize);
    std::wstring domain(domainSize + 1, L'\0');
    domainSize = static_cast<DWORD>(domain.size());
    if (!::LookupAccountNameW(nullptr, user.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
        return std::nullopt;
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text) || text == nullptr) return std::nullopt;
    // The text is copied before the system's buffer is released with LocalFree.
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

std::wstring ComputerName() {
    std::wstring name(MAX_COMPUTERNAME_LENGTH + 1, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(name.size());
        // On success `size` excludes the terminator. On ERROR_BUFFER_OVERFLOW it holds the needed
        // count. The buffer then grows to the larger of that count plus one and double its size,
        // so a 16-unit buffer needing 20 becomes 32.
        if (::GetComputerNameW(name.data(), &size)) {
            name.resize(size);
            return name;
        }
        if (::GetLastError() != ERROR_BUFFER_OVERFLOW) return {};
        name.assign(std::max<size_t>(size + 1, name.size() * 2), L'\0');
    }
    return {};
}

void ReadAdapters(WindowsIdentityFacts& facts) {
    ULONG size = 0;
    ::GetAdaptersInfo(nullptr, &size);
    if (size == 0) {
        facts.adapterState = WindowsIdentityFacts::Adapters::NotSized;
        return;
    }
    // FetchFailed is set first, so an error or four overflows in a row leave that state.
    facts.adapterState = WindowsIdentityFacts::Adapters::FetchFailed;
    // The list may grow between the two calls: ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<unsigned char> buffer(size);
        auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
        const ULONG rc = ::GetAdaptersInfo(list, &size);
        // The overflowing call has stored the new size in `size`, and the next pass allocates that
        // much.
        if (rc == ERROR_BUFFER_OVERFLOW) continue;
        if (rc != ERROR_SUCCESS) return;
        for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
            std::array<uint8_t, 6> address{};
            // At most 6 bytes are copied; a shorter address is padded with zeros.
            for (size_t i = 0; i < address.size() && i < a->AddressLength; ++i) address[i] = a->Address[i];
            facts.adapterAddresses.push_back(address);
        }
        facts.adapterState = WindowsIdentityFacts::Adapters::Fetched;
        return;
    }
}

}  // namespace

WindowsIdentityFacts ReadWindowsIdentityFacts() {
    WindowsIdentityFacts facts;
    RTL_OSVERSIONINFOEXW version{};
    // If the version cannot be read, the version fields keep their defaults, and the registry key
    // is chosen from that default platformId.
    if (ReadVersion(version)) {
        facts.platformId = version.dwPlatformId;
        facts.majorVersion = version.dwMajorVersion;
        facts.minorVersion = version.dwMinorVersion;
        facts.buildNumber = version.dwBuildNumber;
        facts.productType = version.wProductType;
        facts.servicePack = Ansi(version.szCSDVersion);
    }
    const wchar_t* key = facts.platformId == VER_PLATFORM_WIN32_WINDOWS
                             ? L"Software\\Microsoft\\Windows\\CurrentVersion"
                             : L"Software\\Microsoft\\Windows NT\\CurrentVersion";
    facts.productId = Ansi(RegistryText(HKEY_LOCAL_MACHINE, key, L"ProductId"));
    facts.systemVolumeSerial = SystemVolumeSerial();
    // The SID is looked up only when the user name was read, by that same wide name.
    if (const auto user = UserName()) {
        facts.userName = Ansi(*user);
        if (const auto sid = SidTextOf(*user)) facts.sidText = Ansi(*sid);
    }
    facts.computerName = Ansi(ComputerName());
    ReadAdapters(facts);
    return facts;
}

std::string OsDisplayName() {
    RTL_OSVERSIONINFOEXW version{};
    // For example, 10, 0 and build 19045 give "Windows 10.0 (build 19045)".
    if (!ReadVersion(version)) return "Windows";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
           " (build " + std::to_string(version.dwBuildNumber) + ")";
}

// Converted with Narrow, unlike computerName in the facts, which uses the ANSI code page.
std::string HostName() { return Narrow(ComputerName()); }

}  // namespace kova::platform
