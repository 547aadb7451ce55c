// Whether a file is private to its user: the check behind kova-cli's
// settings key file.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/ScratchDir.h"

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/WindowsApi.h"
#include "support/SystemQuirks.h"
#else
#include <sys/stat.h>
#endif

namespace pf = kova::platform;

namespace {

// An open handle that closes itself.
class OpenFile {
public:
    // The constructor keeps Open's error code, so a caller checks Error() before it uses Get().
    explicit OpenFile(const std::string& path) { m_error = pf::Open(path, pf::kOpenRead, 0, m_handle); }
    // Close's result is discarded because a destructor has no way to report it.
    ~OpenFile() {
        if (m_handle != pf::kInvalidHandle) (void)pf::Close(m_handle);
    }
    // Copying is deleted so that two objects never close the same handle.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Error() const { return m_error; }
    pf::NativeHandle Get() const { return m_handle; }

private:
    // Starts as kInvalidHandle, so the destructor has nothing to close when Open never stored a
    // handle.
    pf::NativeHandle m_handle = pf::kInvalidHandle;
    int m_error = 0;
};

// Creates a new file with mode 0600 and 32 bytes of text; a fatal assertion here returns only from
// this helper, so the calling test keeps running after it.
void MakeFile(const std::string& path) {
    pf::NativeHandle handle = pf::kInvalidHandle;
    // kOpenExclusive turns a file left over under the same name into a failure instead of a silent
    // reuse; each case below uses a distinct name.
    ASSERT_EQ(pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0600, handle), 0) << path;
    ASSERT_EQ(pf::Write(handle, "00112233445566778899AABBCCDDEEFF", 32), 0);
    ASSERT_EQ(pf::Close(handle), 0);
}

// Judges the file at `path`; fails the test when the check itself fails.
bool Judge(const std::string& path) {
    OpenFile file(path);
    EXPECT_EQ(file.Error(), 0) << path;
    // The EXPECT above has already marked the test failed, so the false returned here only lets
    // the caller go on.
    if (file.Error() != 0) return false;
    // Starting at true means a check that never writes the flag reads as owner-only, so an
    // expected false proves the check set it.
    bool ownerOnly = true;
    EXPECT_EQ(pf::CheckOwnerOnly(file.Get(), ownerOnly), 0) << path;
    return ownerOnly;
}

#ifndef _WIN32

// Judges files whose exact mode is set by chmod, one file per case.
TEST(OwnerOnly, OnlyFilesWithoutGroupOrOtherBitsAreTheUsersAlone) {
    kova::test::ScratchDir dir;
    // Any group or other bit (0070 or 0007) must make a file not owner-only; owner bits alone,
    // 0000 included, keep it owner-only.
    const struct {
        mode_t mode;
        bool ownerOnly;
    } cases[] = {
        {0600, true},  {0400, true},  {0700, true},  {0200, true},  {0000, true},  {0640, false},
        {0620, false}, {0604, false}, {0602, false}, {0644, false}, {0610, false}, {0601, false},
    };
    for (const auto& c : cases) {
        // std::to_string prints decimal, so mode 0600 gives the file name "key-384".
        const std::string path = dir / ("key-" + std::to_string(c.mode));
        MakeFile(path);
        // chmod sets the exact mode, since the mode passed to Open is reduced by the umask and
        // would not reach the group or other bits.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Judge has to open the file for reading, which needs the owner read bit 0400 unless
        // running as root; 0200 & 0400 is 0, so 0200 and 0000 are judged only under euid 0.
        if (::geteuid() == 0 || (c.mode & 0400) != 0) {
            // std::oct prints the failing mode in octal, as in the table.
            EXPECT_EQ(Judge(path), c.ownerOnly) << std::oct << c.mode;
        }
    }
}

TEST(OwnerOnly, AFolderIsNotAKeyFile) {
    kova::test::ScratchDir dir;
    // Mode 0700 gives the folder owner-only bits, so the expected false can only come from its
    // being a folder.
    ASSERT_EQ(::chmod(dir.str().c_str(), 0700), 0);
    pf::NativeHandle handle = pf::kInvalidHandle;
    // kOpenDirectory lets a folder be opened so its handle can be given to the check.
    ASSERT_EQ(pf::Open(dir.str(), pf::kOpenRead | pf::kOpenDirectory, 0, handle), 0);
    bool ownerOnly = true;
    EXPECT_EQ(pf::CheckOwnerOnly(handle, ownerOnly), 0);
    EXPECT_FALSE(ownerOnly);
    (void)pf::Close(handle);
}

#else

// A security identifier made from its text form ("S-1-5-18") or a well-known alias ("BA").
class Sid {
public:
    // When conversion fails m_sid stays nullptr, which SetAccess tests for before using it.
    explicit Sid(const wchar_t* text) {
        PSID sid = nullptr;
        if (::ConvertStringSidToSidW(text, &sid)) m_sid = sid;
    }
    ~Sid() {
        // Memory returned by ConvertStringSidToSidW is released with LocalFree.
        if (m_sid != nullptr) ::LocalFree(m_sid);
    }
    // Copying is deleted so the same SID memory is never freed twice.
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    PSID Get() const { return m_sid; }

private:
    PSID m_sid = nullptr;
};

// The SID of this process's user, as text.
std::wstring UserSidText() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    kova::platform::win32::UniqueHandle owner(token);
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    // A zero size means the query gave nothing usable, and the function returns empty text.
    if (needed == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return {};
    wchar_t* text = nullptr;
    // The SID pointer inside TOKEN_USER points into the same buffer, so the buffer has to stay
    // alive through this conversion.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    // The text is copied into a std::wstring so the system's buffer can be freed at once.
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

// One access entry for SetAccess: who it names, which rights, and whether it allows or denies
// them.
struct Grant {
    const wchar_t* who;  // SID text or alias; "ME" = this user
    DWORD rights;
    // Entries allow by default; DENY_ACCESS makes a deny entry instead.
    ACCESS_MODE mode = GRANT_ACCESS;
};

// Gives the file exactly these entries (nothing inherited), or no access
// list at all when `nullDacl`. Returns the Win32 error.
DWORD SetAccess(const std::string& path, const std::vector<Grant>& grants, bool nullDacl = false) {
    std::wstring native;
    // A path that cannot be made native is reported as ERROR_INVALID_NAME.
    if (kova::platform::win32::NativePath(path, native) != 0) return ERROR_INVALID_NAME;
    // The user's SID text is looked up once and used for every "ME" entry.
    const std::wstring me = UserSidText();
    // Each Sid sits behind a unique_ptr, so its address stays fixed while the vector grows; the
    // entries keep raw PSIDs that SetEntriesInAclW reads after the loop.
    std::vector<std::unique_ptr<Sid>> sids;
    std::vector<EXPLICIT_ACCESSW> entries;
    for (const Grant& g : grants) {
        sids.push_back(std::make_unique<Sid>(std::wstring(g.who) == L"ME" ? me.c_str() : g.who));
        // A SID that fails to convert ends the call before the file's access list is touched.
        if (sids.back()->Get() == nullptr) return ERROR_INVALID_SID;
        EXPLICIT_ACCESSW e{};
        e.grfAccessPermissions = g.rights;
        e.grfAccessMode = g.mode;
        // NO_INHERITANCE keeps each entry on this file only.
        e.grfInheritance = NO_INHERITANCE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        // With TRUSTEE_IS_SID the name field holds a PSID, which is why it is cast to the string
        // pointer type.
        e.Trustee.ptstrName = static_cast<LPWSTR>(sids.back()->Get());
        entries.push_back(e);
    }
    PACL acl = nullptr;
    // With nullDacl the acl stays nullptr, and the file gets no access list, which Windows treats
    // as granting everyone full access.
    if (!nullDacl) {
        // Passing nullptr as the old list builds a list that holds only these entries.
        const DWORD rc = ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
        if (rc != ERROR_SUCCESS) return rc;
    }
    // PROTECTED_DACL_SECURITY_INFORMATION stops the folder's inheritable entries from being merged
    // in, so the file ends up with exactly the given entries.
    const DWORD rc = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
    // The list built by SetEntriesInAclW is freed whether or not the set succeeded.
    if (acl != nullptr) ::LocalFree(acl);
    return rc;
}

// The owner and access list in the system's text form, for failure messages.
std::string DescribeAccess(const std::string& path) {
    std::wstring native;
    // "?" stands in for the description so the failure message is still printed.
    if (kova::platform::win32::NativePath(path, native) != 0) return "?";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "?";
    }
    wchar_t* text = nullptr;
    // The result stays "?" when the descriptor cannot be turned into text.
    std::string result = "?";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = kova::platform::win32::Narrow(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    // The current user's SID is appended so the owner and entries in the text can be matched
    // against whoever "ME" was.
    return result + " user " + kova::platform::win32::Narrow(UserSidText());
}

TEST(OwnerOnly, TheAccessListDecides) {
    if (kova::test::RunningUnderWine()) {
        // Checked by hand with Wine 8: SetNamedSecurityInfoW succeeds, but the list read back is
        // always the one Wine makes from the Unix mode (owner and SYSTEM full, Everyone read).
        GTEST_SKIP() << "Wine keeps no access list set on a file; the inherited case runs instead";
    }
    // Without this user's SID, every "ME" entry would fail with ERROR_INVALID_SID.
    ASSERT_FALSE(UserSidText().empty());
    kova::test::ScratchDir dir;
    // Deny entries and entries for this user, SYSTEM, Administrators or the owner-rights alias are
    // expected to leave a file owner-only; any allow entry for another user or group, even
    // read-only, makes it not.
    const struct {
        const char* name;
        std::vector<Grant> grants;
        bool ownerOnly;
    } cases[] = {
        {"me alone", {{L"ME", GENERIC_ALL}}, true},
        {"me reading", {{L"ME", GENERIC_READ}}, true},
        {"me, system and administrators", {{L"ME", GENERIC_ALL}, {L"SY", GENERIC_ALL}, {L"BA", GENERIC_ALL}}, true},
        {"owner rights", {{L"ME", GENERIC_READ}, {L"OW", GENERIC_ALL}}, true},
        {"everyone denied", {{L"ME", GENERIC_ALL}, {L"WD", GENERIC_ALL, DENY_ACCESS}}, true},
        {"everyone reads", {{L"ME", GENERIC_ALL}, {L"WD", GENERIC_READ}}, false},
        {"users read", {{L"ME", GENERIC_ALL}, {L"BU", FILE_READ_DATA}}, false},
        {"authenticated users write", {{L"ME", GENERIC_ALL}, {L"AU", FILE_WRITE_DATA}}, false},
        {"another user", {{L"ME", GENERIC_ALL}, {L"S-1-5-21-1-2-3-1001", GENERIC_READ}}, false},
        {"guests", {{L"ME", GENERIC_ALL}, {L"BG", GENERIC_READ}}, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside this iteration.
        SCOPED_TRACE(c.name);
        // The case names are used as file names, spaces included.
        const std::string path = dir / c.name;
        MakeFile(path);
        ASSERT_EQ(SetAccess(path, c.grants), static_cast<DWORD>(ERROR_SUCCESS));
        // On a mismatch, DescribeAccess shows the list actually stored on the file.
        EXPECT_EQ(Judge(path), c.ownerOnly) << DescribeAccess(path);
    }
}

TEST(OwnerOnly, NoAccessListAtAllAllowsEveryone) {
    kova::test::ScratchDir dir;
    const std::string path = dir / "open to all";
    MakeFile(path);
    // No grants and nullDacl true: the file ends up with no access list at all.
    ASSERT_EQ(SetAccess(path, {}, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Judge(path));
}

// A new file takes the access list its folder hands down; the check judges
// exactly that list, whatever the system gives.
TEST(OwnerOnly, AnInheritedAccessListIsJudgedAsItReads) {
    kova::test::ScratchDir dir;
    const std::string path = dir / "inherited";
    MakeFile(path);
    std::wstring native;
    ASSERT_EQ(kova::platform::win32::NativePath(path, native), 0);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The dacl pointer points into `descriptor`, so every read of it happens before the descriptor
    // is freed.
    ASSERT_EQ(::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Independently of the check: does any entry grant someone other than
    // this user, SYSTEM or Administrators?
    const std::wstring me = UserSidText();
    // A missing list allows everyone, so it counts as others allowed, and the loop below does not
    // run.
    bool othersAllowed = dacl == nullptr;
    std::wstring seen;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Only allow entries that apply to the file itself count: deny entries, and inherit-only
        // entries that affect only children, are passed over.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        wchar_t* text = nullptr;
        // SidStart is where the SID stored inside the entry begins, so its address serves as the
        // SID.
        ASSERT_TRUE(::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text));
        const std::wstring sid(text);
        ::LocalFree(text);
        seen += sid + L" ";
        // Any SID outside these three in an allow entry makes the file open to others.
        if (sid != me && sid != L"S-1-5-18" && sid != L"S-1-5-32-544") othersAllowed = true;
    }
    ::LocalFree(descriptor);
    // The check must agree with this separate reading; `seen` lists the allowed SIDs for the
    // failure message.
    EXPECT_EQ(Judge(path), !othersAllowed) << kova::platform::win32::Narrow(seen);
}

// No mode is set here, so the folder keeps the list it inherited; the expected false has to come
// from its being a folder.
TEST(OwnerOnly, AFolderIsNotAKeyFile) {
    kova::test::ScratchDir dir;
    pf::NativeHandle handle = pf::kInvalidHandle;
    ASSERT_EQ(pf::Open(dir.str(), pf::kOpenRead | pf::kOpenDirectory, 0, handle), 0);
    bool ownerOnly = true;
    EXPECT_EQ(pf::CheckOwnerOnly(handle, ownerOnly), 0);
    EXPECT_FALSE(ownerOnly);
    (void)pf::Close(handle);
}

#endif

}  // namespace
