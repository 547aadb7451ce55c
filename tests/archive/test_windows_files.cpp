// What the file layer must get right on Windows only: attributes another
// process sees, drive roots, names that differ in letter case only, device
// names, paths over 260 characters, junctions, and the system's path and
// error forms.
#include <gtest/gtest.h>

#ifdef _WIN32

#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/win32/WindowsApi.h"

#include <winioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/ScratchDir.h"

namespace pf = kova::platform;
namespace win = kova::platform::win32;

namespace {

// Set in a child started by RunChildTest: the path it works on.
constexpr wchar_t kChildPathVariable[] = L"KOVA_WINDOWS_FILES_CHILD_PATH";

// This test program started again with only the disabled test `test` run
// and `path` in its environment; its exit code.
int RunChildTest(const std::string& test, const std::string& path) {
    // 32768 wide characters is the longest path Windows allows; a result equal to the buffer size
    // means the name was cut, so the call gives up.
    wchar_t self[32768] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self)) return -1;
    // The path is quoted in case it holds spaces; the filter picks the one disabled test and the
    // flag lets it run.
    std::wstring command =
        L"\"" + std::wstring(self, length) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + win::Widen(test);
    // The path goes through the environment, which the child inherits because null is passed for
    // the environment block.
    if (!::SetEnvironmentVariableW(kChildPathVariable, win::Widen(path).c_str())) return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildPathVariable, nullptr);
    if (!started) return -1;
    // Both handles are owned from here, so every return below closes them.
    win::UniqueHandle child(process.hProcess);
    win::UniqueHandle thread(process.hThread);
    // Waits without limit; the child's exit code is the result.
    if (::WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(child.Get(), &code)) return -1;
    // The child reports through its exit code, so the code is returned as it is.
    return static_cast<int>(code);
}

// The path a child was started for (empty when run on its own).
std::string ChildPath() {
    // The same 32768-character limit as above; missing or too long gives an empty path.
    wchar_t value[32768] = {};
    const DWORD length = ::GetEnvironmentVariableW(kChildPathVariable, value, static_cast<DWORD>(std::size(value)));
    if (length == 0 || length >= std::size(value)) return std::string();
    return win::Narrow(std::wstring_view(value, length));
}

// Each test gets its own scratch folder, its path in the program's form, and an open handle to it
// for the calls that take a folder handle.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.str();
        // The *At calls in the tests below need this handle, so a failure here stops the test.
        ASSERT_EQ(0, pf::OpenDirectory(root_, rootDir_));
    }

    // Creates the file exclusively, so it fails when the name, in any spelling the system treats
    // as the same, already exists.
    void MakeFile(const std::string& path, const std::string& content) {
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(0, pf::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0644, h));
        ASSERT_EQ(0, pf::Write(h, content.data(), content.size()));
        ASSERT_EQ(0, pf::Close(h));
    }
    // One read of up to 1024 bytes; enough for the short contents these tests write.
    std::string ReadAll(const std::string& path) {
        pf::NativeHandle h = pf::kInvalidHandle;
        EXPECT_EQ(0, pf::Open(path, pf::kOpenRead | pf::kOpenRegularOnly, 0, h));
        std::string data(1024, '\0');
        size_t got = 0;
        EXPECT_EQ(0, pf::Read(h, data.data(), data.size(), got));
        pf::Close(h);
        data.resize(got);
        return data;
    }
    // Name and type of each entry; reading stops at the end or at the first error.
    std::set<std::pair<std::string, pf::FileType>> List(const std::string& path) {
        std::set<std::pair<std::string, pf::FileType>> seen;
        pf::DirectoryStream stream;
        EXPECT_EQ(0, stream.Open(path));
        pf::DirEntry entry;
        bool end = false;
        while (stream.Next(entry, end) == 0 && !end) seen.emplace(entry.name, entry.type);
        return seen;
    }

    kova::test::ScratchDir dir_;
    std::string root_;  // in the program's form: "C:/..."
    pf::Directory rootDir_;
};

// Started by HiddenAndSystemAreKeptForOtherProcesses: exits with the
// attributes the system reports for the path it was given.
TEST(WindowsFilesChild, DISABLED_ReportAttributes) {
    const std::string path = ChildPath();
    ASSERT_FALSE(path.empty()) << "runs as the child of WindowsFiles.HiddenAndSystemAreKeptForOtherProcesses";
    std::wstring native;
    if (win::NativePath(path, native) != 0) std::_Exit(255);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    // The attributes are read by a separate process, so any value kept only inside the first
    // process would not show here.
    std::_Exit(attributes == INVALID_FILE_ATTRIBUTES ? 255 : static_cast<int>(attributes & 0x37));
}

// Sets hidden and system on a folder by path and hidden on a file through a folder handle, then
// has another process read them.
TEST_F(WindowsFiles, HiddenAndSystemAreKeptForOtherProcesses) {
    const std::string folder = root_ + "/data";
    const std::string file = folder + "/KOVA.dat";
    ASSERT_EQ(0, pf::MakeDirectory(folder));
    MakeFile(file, "settings");
    // 0x06 is hidden (0x02) plus system (0x04).
    ASSERT_EQ(0, pf::SetDosAttributes(folder, 0x06));
    pf::Directory data;
    ASSERT_EQ(0, pf::OpenDirectoryAt(rootDir_, "data", data));
    ASSERT_EQ(0, pf::SetDosAttributesAt(data, "KOVA.dat", 0x02));

    // The folder also reports the directory bit 0x10.
    EXPECT_EQ(0x10 | 0x06, RunChildTest("WindowsFilesChild.DISABLED_ReportAttributes", folder));
    const int fileBits = RunChildTest("WindowsFilesChild.DISABLED_ReportAttributes", file);
    // Mask 0x17 leaves out the archive bit 0x20.
    EXPECT_EQ(0x02, fileBits & 0x17);  // hidden only (archive may be set by the system)

    // And back: cleared for others as well, the other bits kept.
    ASSERT_EQ(0, pf::SetDosAttributes(folder, 0));
    // With 0 only the directory bit is left on the folder.
    EXPECT_EQ(0x10, RunChildTest("WindowsFilesChild.DISABLED_ReportAttributes", folder));
    uint32_t attributes = 0;
    // Clearing the folder does not touch the file inside it, read through the same folder handle.
    ASSERT_EQ(0, pf::GetDosAttributesAt(data, "KOVA.dat", attributes));
    EXPECT_EQ(0x02u, attributes & 0x17);

    // On a Windows volume the attributes are kept natively.
    pf::DosAttributeStore store;
    ASSERT_EQ(0, pf::DosAttributeStoreOf(folder, store));
    EXPECT_EQ(pf::DosAttributeKeeping::Native, store.keeping);
    EXPECT_TRUE(store.windowsVolume);
}

TEST_F(WindowsFiles, TruncatingAHiddenSystemFileKeepsItsAttributes) {
    // Windows refuses to overwrite a hidden or system file by open
    // (CREATE_ALWAYS); the layer truncates after opening, as Linux does.
    const std::string file = root_ + "/desktop.ini";
    // desktop.ini is only a name here; what matters is the hidden and system bits set next.
    MakeFile(file, "[.ShellClassInfo]\r\n");
    ASSERT_EQ(0, pf::SetDosAttributes(file, 0x06));
    pf::NativeHandle h = pf::kInvalidHandle;
    // Truncation is asked for by flag, not by opening a new file in place of the old.
    ASSERT_EQ(0, pf::Open(file, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, 0644, h));
    ASSERT_EQ(0, pf::Write(h, "x", 1));
    ASSERT_EQ(0, pf::Close(h));
    EXPECT_EQ("x", ReadAll(file));
    uint32_t attributes = 0;
    ASSERT_EQ(0, pf::GetDosAttributes(file, attributes));
    // Hidden and system are both still set after the rewrite.
    EXPECT_EQ(0x06u, attributes & 0x06);
}

// One file is made read-only by path and one through the folder handle; both must still be
// removable.
TEST_F(WindowsFiles, ReadOnlyFilesAreRemovedAsOnLinux) {
    MakeFile(root_ + "/a.txt", "a");
    MakeFile(root_ + "/b.txt", "b");
    ASSERT_EQ(0, pf::SetPathMode(root_ + "/a.txt", 0444));
    ASSERT_EQ(0, pf::SetModeAt(rootDir_, "b.txt", 0444));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::Stat(root_ + "/a.txt", st));
    // The read-only state reads back as mode 0444.
    EXPECT_EQ(0444u, st.mode & 0777);
    EXPECT_EQ(0, pf::RemoveFile(root_ + "/a.txt"));
    EXPECT_EQ(0, pf::RemoveFileAt(rootDir_, "b.txt"));
    // An empty listing shows that both removals really took the files away.
    EXPECT_TRUE(List(root_).empty());
}

// Free space and status must work on a drive root, the one path that has no parent folder.
TEST_F(WindowsFiles, FreeSpaceOfADriveRoot) {
    ASSERT_GE(root_.size(), 3u);
    // The scratch folder must start with a drive letter for the root to be cut from it.
    ASSERT_EQ(':', root_[1]);
    const std::string drive = root_.substr(0, 3);  // "C:/"
    uint64_t space = 0;
    ASSERT_EQ(0, pf::FreeSpace(drive, space));
    EXPECT_GT(space, 0u);
    uint64_t fromFolder = 0;
    ASSERT_EQ(0, pf::FreeSpace(root_, fromFolder));
    EXPECT_GT(fromFolder, 0u);
    // The form a user types, brought to the program's form first.
    ASSERT_EQ(0, pf::FreeSpace(pf::PathFromUser(root_.substr(0, 2) + "\\"), space));
    EXPECT_GT(space, 0u);
    pf::FileStatus st;
    // A drive root is reported as a folder.
    ASSERT_EQ(0, pf::Stat(drive, st));
    EXPECT_EQ(pf::FileType::Directory, st.type);
    EXPECT_EQ(0, pf::SyncFileSystem(drive));
}

// Windows matches names without regard to case; every create, make or rename under another
// spelling must see the existing entry.
TEST_F(WindowsFiles, NamesDifferingOnlyInCaseAreOneEntry) {
    MakeFile(root_ + "/Readme.txt", "first");
    pf::NativeHandle h = pf::kInvalidHandle;
    EXPECT_EQ(EEXIST, pf::Open(root_ + "/README.TXT", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0644, h));
    EXPECT_EQ(EEXIST,
              pf::OpenAt(rootDir_, "readme.TXT", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0644, h));
    EXPECT_EQ(EEXIST, pf::MakeDirectoryAt(rootDir_, "README.txt", 0700));
    EXPECT_EQ(EEXIST, pf::MakeDirectory(root_ + "/readme.txt"));
    ASSERT_EQ(0, pf::MakeDirectory(root_ + "/Folder"));
    // Rename onto a folder that only differs in case fails with EEXIST, even with the last
    // argument true.
    EXPECT_EQ(EEXIST, pf::RenameAt(rootDir_, "Readme.txt", rootDir_, "FOLDER", true));
    // The other spelling reaches the same file.
    pf::FileStatus a;
    pf::FileStatus b;
    ASSERT_EQ(0, pf::Stat(root_ + "/Readme.txt", a));
    ASSERT_EQ(0, pf::StatAt(rootDir_, "rEADME.TXT", b));
    // Both spellings lead to the same file, checked by identity and not by name.
    EXPECT_TRUE(pf::SameFile(a, b));
    EXPECT_EQ("first", ReadAll(root_ + "/README.txt"));
    const std::set<std::pair<std::string, pf::FileType>> expected{{"Readme.txt", pf::FileType::Regular},
                                                                  {"Folder", pf::FileType::Directory}};
    // The listing keeps the spelling used when the entries were made.
    EXPECT_EQ(expected, List(root_));
}

// Each refused name is tried through a folder handle and, when it holds no backslash, through a
// whole path as well.
TEST_F(WindowsFiles, DeviceStreamAndAlteredNamesAreRefused) {
    // Names Windows would read as a device, an alternate data stream or
    // another name (trailing dot or space): refused before any open.
    const std::vector<std::string> refused{
        "CON",        "con",    "NUL",         "nul.txt", "PRN",
        "AUX.tar.gz", "COM1",   "com9",        "LPT1",    "LPT9.log",
        "CON .txt",   "CONIN$", "COM\xc2\xb9", "a:b",     "a::$DATA",
        "name.",      "name ",  "a\\b",        "a*",      "a?",
        "a|b",        "a<b",    "a>b",         "a\"b",    std::string("a\x01") + "b"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        pf::NativeHandle h = pf::kInvalidHandle;
        EXPECT_EQ(EINVAL, pf::OpenAt(rootDir_, name, pf::kOpenWrite | pf::kOpenCreate, 0644, h));
        EXPECT_EQ(EINVAL, pf::MakeDirectoryAt(rootDir_, name, 0700));
        // In a whole path a backslash would split the name into two parts, so these checks are
        // skipped for such names.
        if (name.find('\\') == std::string::npos) {  // in a path, '\' separates folders
            EXPECT_EQ(EINVAL, pf::Open(root_ + "/" + name, pf::kOpenWrite | pf::kOpenCreate, 0644, h));
            // The bad name as a middle part of a path is refused just as a last part is.
            EXPECT_EQ(EINVAL, pf::MakeDirectory(root_ + "/" + name + "/sub"));
            pf::FileStatus st;
            EXPECT_EQ(EINVAL, pf::Stat(root_ + "/" + name, st));
        }
        // No refused open may hand back a handle.
        EXPECT_EQ(pf::kInvalidHandle, h);
    }
    // Nothing was created by any of the refused calls.
    EXPECT_TRUE(List(root_).empty());
    // Names that only look like them are ordinary names.
    for (const std::string name : {"CONSOLE", "NULL.txt", "COM10", "xCON", "LPT", ".hidden", "a.b.c"}) {
        SCOPED_TRACE(name);
        pf::NativeHandle h = pf::kInvalidHandle;
        ASSERT_EQ(0, pf::OpenAt(rootDir_, name, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, 0644, h));
        ASSERT_EQ(0, pf::Close(h));
        EXPECT_TRUE(pf::Exists(root_ + "/" + name));
    }
    // The seven names above, and nothing from the refused list.
    EXPECT_EQ(7u, List(root_).size());
    // A regular file is never taken from a device path.
    pf::NativeHandle h = pf::kInvalidHandle;
    // "//./NUL" names the null device; a regular-only open refuses it.
    EXPECT_EQ(pf::kErrorNotRegularFile, pf::Open("//./NUL", pf::kOpenRead | pf::kOpenRegularOnly, 0, h));
}

// Four folders of 102 characters each, then a 105-character file name, so the path passes 400
// characters and far exceeds 260.
TEST_F(WindowsFiles, PathsLongerThan260Characters) {
    const std::string part(100, 'x');
    std::string path = root_;
    std::vector<std::string> folders;
    for (int i = 0; i < 4; ++i) {
        path += "/" + part + std::to_string(i);
        ASSERT_EQ(0, pf::MakeDirectory(path)) << path.size();
        folders.push_back(path);
    }
    const std::string file = path + "/" + part + ".txt";
    // Checks that the path really is that long, so the test cannot pass on short paths by mistake.
    ASSERT_GT(file.size(), 400u);
    MakeFile(file, "deep");
    EXPECT_EQ("deep", ReadAll(file));
    EXPECT_EQ((std::set<std::pair<std::string, pf::FileType>>{{part + ".txt", pf::FileType::Regular}}), List(path));
    pf::FileStatus st;
    ASSERT_EQ(0, pf::Stat(file, st));
    // "deep" is 4 bytes.
    EXPECT_EQ(4u, st.size);
    // Rename with the last argument true, within the same deep folder.
    ASSERT_EQ(0, pf::Rename(file, path + "/" + part + "-moved.txt", true));
    EXPECT_EQ(0, pf::SyncFileSystem(path));  // its volume found from a name longer than MAX_PATH

    // The same depth through folder handles.
    pf::Directory deep;
    // The deepest folder's path relative to the scratch root, without the separating slash.
    const std::string relative = folders.back().substr(root_.size() + 1);
    ASSERT_EQ(0, pf::OpenDirectoryBeneath(rootDir_, relative, deep));
    ASSERT_EQ(0, pf::StatAt(deep, part + "-moved.txt", st));
    EXPECT_EQ(4u, st.size);
    ASSERT_EQ(0, pf::RemoveFileAt(deep, part + "-moved.txt"));
    // Closed before removal, so no handle from this test stays on the deepest folder.
    deep.Close();
    // Deepest first, since each folder must be empty before it can go.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ASSERT_EQ(0, pf::RemoveDirectory(*it));
    EXPECT_TRUE(List(root_).empty());
}

TEST_F(WindowsFiles, NamesOutsideTheBasicPlaneRoundTrip) {
    // Holds a character outside the BMP, which Windows stores as a surrogate pair.
    const std::string name = "\xF0\x9F\x98\x80 \xE3\x82\xB4\xE3\x83\x9F\xE7\xAE\xB1.txt";  // U+1F600, "ゴミ箱"
    MakeFile(root_ + "/" + name, "smile");
    EXPECT_EQ((std::set<std::pair<std::string, pf::FileType>>{{name, pf::FileType::Regular}}), List(root_));
    pf::FileStatus st;
    EXPECT_EQ(0, pf::StatAt(rootDir_, name, st));
    // The first two bytes of a 4-byte sequence are not valid UTF-8 and are refused, not replaced.
    EXPECT_EQ(EILSEQ, pf::StatAt(rootDir_, "\xF0\x9F", st));  // cut in the middle of the character
}

// Makes `link` a junction to `target` (both existing folders' paths); false
// when the system makes none (Wine 8 answers ERROR_NOT_SUPPORTED).
bool MakeJunction(const std::string& link, const std::string& target) {
    // The reparse point is written by hand because the platform layer makes no junctions.
    std::wstring nativeLink;
    std::wstring nativeTarget;
    if (win::NativePath(link, nativeLink) != 0 || win::NativePath(target, nativeTarget) != 0) return false;
    // The native path starts with the four-character extended prefix; the print name is the plain
    // path after it.
    const std::wstring print = nativeTarget.substr(4);  // without "\\?\"
    // The substitute name uses the NT object prefix in place of the extended prefix.
    const std::wstring substitute = L"\\??\\" + print;
    // Backup semantics are needed to open a folder, and the reparse flag opens the folder itself.
    win::UniqueHandle folder(::CreateFileW(nativeLink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid()) return false;
    // Tag, data length, reserved; substitute name offset and length, print
    // name offset and length; the two names, each ending in a null.
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    // 8 bytes of header plus 8 of offsets and lengths come before the names; zero filling supplies
    // both terminating nulls.
    std::vector<unsigned char> data(16 + names, 0);
    auto put16 = [&](size_t at, size_t value) {
        data[at] = static_cast<unsigned char>(value & 0xFF);
        data[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, 4);
    // The length field counts everything after the 8-byte header: 36 in the example above.
    put16(4, data.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    // The print name starts right after the substitute name and its null: 18 in the example.
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(data.data() + 16, substitute.data(), substitute.size() * sizeof(wchar_t));
    std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.data(),
                print.size() * sizeof(wchar_t));
    DWORD got = 0;
    if (!::DeviceIoControl(folder.Get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                           0, &got, nullptr)) {
        return false;
    }
    // The attribute check confirms the folder is now a reparse point; a call that succeeded
    // without making one still counts as no junction.
    const DWORD attributes = ::GetFileAttributesW(nativeLink.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction inside the tree points at a sibling folder; no call on the tree may reach through it.
TEST_F(WindowsFiles, JunctionsAreNeverFollowed) {
    ASSERT_EQ(0, pf::MakeDirectory(root_ + "/outside"));
    MakeFile(root_ + "/outside/secret.txt", "secret");
    ASSERT_EQ(0, pf::MakeDirectory(root_ + "/tree"));
    ASSERT_EQ(0, pf::MakeDirectory(root_ + "/tree/junction"));
    // Not every system can make junctions, so the test is skipped instead of failed there.
    if (!MakeJunction(root_ + "/tree/junction", root_ + "/outside")) {
        GTEST_SKIP() << "this system makes no junctions (Wine 8 has no reparse points)";
    }
    pf::Directory tree;
    ASSERT_EQ(0, pf::OpenDirectory(root_ + "/tree", tree));
    pf::Directory d;
    // Opening the junction itself as a folder, by handle or by path, gives ELOOP.
    EXPECT_EQ(ELOOP, pf::OpenDirectoryAt(tree, "junction", d));
    EXPECT_EQ(ELOOP, pf::OpenDirectory(root_ + "/tree/junction", d));
    pf::NativeHandle h = pf::kInvalidHandle;
    // A read or a create through the junction must fail, whatever the error code.
    EXPECT_NE(0, pf::OpenBeneath(tree, "junction/secret.txt", pf::kOpenRead, 0, h));
    EXPECT_NE(0, pf::OpenBeneath(tree, "junction/planted.txt", pf::kOpenWrite | pf::kOpenCreate, 0644, h));
    EXPECT_EQ(ELOOP, pf::OpenAt(tree, "junction", pf::kOpenRead, 0, h));
    EXPECT_EQ(ELOOP, pf::Open(root_ + "/tree/junction", pf::kOpenRead | pf::kOpenNoFollow, 0, h));
    EXPECT_NE(0, pf::OpenDirectoryBeneath(tree, "junction", d));
    pf::FileStatus st;
    // The entry is reported as a symlink, without following it.
    ASSERT_EQ(0, pf::StatAt(tree, "junction", st));
    EXPECT_EQ(pf::FileType::Symlink, st.type);
    EXPECT_EQ((std::set<std::pair<std::string, pf::FileType>>{{"junction", pf::FileType::Symlink}}),
              List(root_ + "/tree"));
    std::string target;
    ASSERT_EQ(0, pf::ReadLinkAt(tree, "junction", target));
    // The target comes back in the program's form, without the native prefixes.
    EXPECT_EQ(root_ + "/outside", target);
    // The junction cannot be removed as a folder but can be removed as a link.
    EXPECT_EQ(ENOTDIR, pf::RemoveDirectoryAt(tree, "junction"));
    EXPECT_EQ(0, pf::RemoveFileAt(tree, "junction"));
    // Removing the junction left the target and its file as they were.
    EXPECT_EQ("secret", ReadAll(root_ + "/outside/secret.txt"));
    EXPECT_EQ((std::set<std::pair<std::string, pf::FileType>>{{"secret.txt", pf::FileType::Regular}}),
              List(root_ + "/outside"));
}

// Each program-form path maps to one extended-length native path; "//", "." and ".." are resolved
// first, except in a path already in the extended form, which is taken literally.
TEST(WindowsPaths, SystemFormsAndBack) {
    struct Case {
        const char* path;
        const wchar_t* native;
    };
    const Case cases[] = {
        {"C:/KOVA/a.txt", L"\\\\?\\C:\\KOVA\\a.txt"},
        {"C:\\KOVA\\a.txt", L"\\\\?\\C:\\KOVA\\a.txt"},
        {"C:/KOVA//x/../a.txt", L"\\\\?\\C:\\KOVA\\a.txt"},
        {"E:/", L"\\\\?\\E:\\"},
        {"//server/share/dir", L"\\\\?\\UNC\\server\\share\\dir"},
        {"\\\\?\\C:\\literal\\.", L"\\\\?\\C:\\literal\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::wstring native;
        ASSERT_EQ(0, win::NativePath(c.path, native));
        EXPECT_EQ(std::wstring(c.native), native);
    }
    std::wstring native;
    // An empty path is refused rather than taken as the current folder.
    EXPECT_EQ(EINVAL, win::NativePath("", native));
    EXPECT_EQ(EILSEQ, win::NativePath("C:/\xff", native));
    EXPECT_EQ("C:/KOVA/a.txt", win::PortablePath(L"\\\\?\\C:\\KOVA\\a.txt"));
    EXPECT_EQ("//server/share/dir", win::PortablePath(L"\\\\?\\UNC\\server\\share\\dir"));
    // A native path without the extended prefix comes back in program form too.
    EXPECT_EQ("E:/", win::PortablePath(L"E:\\"));
    EXPECT_EQ("C:/Users/x", pf::PathFromUser("C:\\Users\\x"));

    std::wstring wide;
    EXPECT_EQ(0, win::Widen("\xF0\x9F\x98\x80", wide));
    EXPECT_EQ(std::wstring(L"\xD83D\xDE00"), wide);
    // Widen refuses an encoded surrogate, while Narrow below replaces a lone surrogate with U+FFFD
    // and goes on.
    EXPECT_EQ(EILSEQ, win::Widen("\xED\xA0\x80", wide));  // an encoded surrogate is not UTF-8
    EXPECT_EQ(
        "\xEF\xBF\xBD"
        "a",
        win::Narrow(std::wstring(L"\xD800"
                                 L"a")));
    EXPECT_EQ("\xF0\x9F\x98\x80", win::Narrow(L"\xD83D\xDE00"));
}

// Each Win32 error maps to one errno value; several system codes can share one.
TEST(WindowsPaths, SystemErrorsInThePlatformNames) {
    const std::pair<DWORD, int> cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_LOCK_VIOLATION, EBUSY},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
        {ERROR_NOT_SAME_DEVICE, EXDEV},
        {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_INVALID_NAME, EINVAL},
        {ERROR_NOT_READY, ENXIO},
        {ERROR_DEVICE_NOT_CONNECTED, ENXIO},
        {ERROR_CRC, EIO},
        {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
        {ERROR_INVALID_HANDLE, EBADF},
        {ERROR_SUCCESS, 0},
    };
    // The code is printed on failure to show which case broke.
    for (const auto& [code, expected] : cases) EXPECT_EQ(expected, win::ErrnoFromWin32(code)) << code;
    // Every name the layer returns has an English text of its own.
    std::set<std::string> texts;
    for (const int code : {ENOENT, EACCES,    EBUSY,        ENOSPC,  EEXIST,  ENOTEMPTY,
                           EXDEV,  EROFS,     ENAMETOOLONG, ENOTDIR, EINVAL,  ENXIO,
                           EIO,    EILSEQ,    EBADF,        ELOOP,   ENOTSUP, ESTALE,
                           EDQUOT, ECANCELED, ETIMEDOUT,    ENOSYS,  EPERM,   EMFILE,
                           ENOMEM, EFBIG,     EMLINK,       EPIPE,   ERANGE,  pf::kErrorNotRegularFile}) {
        const std::string text = pf::ErrorText(code);
        EXPECT_EQ(std::string::npos, text.find("Unknown")) << code;
        // No text may begin with "error "; a text that does not hold it at all also passes.
        EXPECT_NE(0u, text.find("error ")) << code;
        texts.insert(text);
    }
    // 30 codes gave 30 texts, so no two codes share a text.
    EXPECT_EQ(30u, texts.size());
}

}  // namespace

#else

// Outside Windows the whole suite is one skipped test, so the run reports it instead of showing
// nothing.
TEST(WindowsFiles, OnlyOnWindows) { GTEST_SKIP() << "Windows file-system behaviour"; }

#endif
