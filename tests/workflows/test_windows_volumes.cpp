// The file systems that real USB memories carry, on loop images mounted the
// way Linux mounts them: NTFS through ntfs-3g, exFAT through the kernel's
// driver or exfat-fuse. kova-cli locks and unlocks on them, and the hidden and
// system attributes are read back from the image itself. Needs root, the
// tools of exfatprogs, exfat-fuse and ntfs-3g, and loop devices; skips
// otherwise.
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Path.h"
#include "platform/FileSystem.h"
#include "support/ScratchDir.h"

#ifndef KOVA_CLI_TOOL
#define KOVA_CLI_TOOL ""
#endif

namespace {

namespace fsys = std::filesystem;
namespace pf = kova::platform;

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command; its output goes to `log`, or its standard output to
// `out` when given. True on exit status 0.
bool Shell(const std::string& command, const std::string& log, const std::string& out = "") {
    const std::string target = out.empty() ? " >>" + Quoted(log) + " 2>&1" : " >" + Quoted(out) + " 2>>" + Quoted(log);
    return std::system(("{ " + command + "; }" + target).c_str()) == 0;
}

class WindowsVolume : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
        if (std::string(KOVA_CLI_TOOL).empty()) GTEST_SKIP() << "kova-cli is not built";
        image_ = scratch_ / "drive.img";
        mount_ = scratch_ / "mnt";
        desktop_ = scratch_ / "desktop";
        run_ = scratch_ / "run";
        log_ = scratch_ / "log";
        for (const std::string& folder : {mount_, desktop_, run_}) fsys::create_directories(folder);
    }
    void TearDown() override {
        if (mounted_) Unmount();
        if (!loop_.empty()) Shell("losetup -d " + loop_, log_);
    }

    void Unmount() {
        // FUSE file systems finish writing when their daemon ends; umount waits for that.
        EXPECT_TRUE(Shell("umount " + Quoted(mount_), log_)) << ReadText(log_);
        mounted_ = false;
    }

    // kova-cli on the mounted image; standard error in err_.
    int Cli(const std::string& args, const std::string& input = "") {
        const std::string err = scratch_ / "cli.err";
        const std::string command = "printf '%s' " + Quoted(input) + " | " + Quoted(KOVA_CLI_TOOL) + " --drive " +
                                    Quoted(mount_) + " --desktop " + Quoted(desktop_) + " --lang en --runtime-dir " +
                                    Quoted(run_) + " " + args + " >/dev/null 2>" + Quoted(err);
        const int status = std::system(command.c_str());
        err_ = ReadText(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // First run, a file in the folder, close; then the folder is locked.
    void Lock() {
        ASSERT_EQ(Cli("--password-stdin open --place usb --hint h", "pw\n"), 0) << err_;
        firstErr_ = err_;
        const std::string folder = mount_ + "/KOVAフォルダ";
        ASSERT_TRUE(fsys::is_directory(folder)) << err_;
        std::ofstream(folder + "/note.txt") << "private words";
        // A hidden file, marked where the file system keeps the mark (none on exFAT through FUSE).
        std::ofstream(folder + "/hidden.txt") << "hidden words";
        (void)pf::SetDosAttributes(folder + "/hidden.txt", 0x02);
        ASSERT_EQ(Cli("close"), 0) << err_;
        closeErr_ = err_;
        ASSERT_FALSE(fsys::exists(folder));
    }
    void UnlockAndCheck() {
        ASSERT_EQ(Cli("--password-stdin open", "pw\n"), 0) << err_;
        EXPECT_EQ(ReadText(mount_ + "/KOVAフォルダ/note.txt"), "private words");
    }

    // Paths below the mount point of the data folder, its container and the
    // hidden KOVA folder.
    std::vector<std::string> HiddenFolders() {
        std::vector<std::string> folders;
        std::string data;
        EXPECT_TRUE(Path::FindDataFolder(mount_, data));
        if (data.empty()) return folders;
        folders.push_back(data);
        std::string container;
        EXPECT_TRUE(Path::FindContainer(data, container));
        if (container.empty()) return folders;
        folders.push_back(container);
        std::string hidden;
        EXPECT_TRUE(Path::FindKovaFolder(container, false, hidden));
        if (!hidden.empty()) folders.push_back(hidden);
        return folders;
    }

    kova::test::ScratchDir scratch_;
    std::string image_, mount_, desktop_, run_, log_;
    std::string loop_;
    bool mounted_ = false;
    std::string err_, firstErr_, closeErr_;
};

constexpr const char* kNotice = "cannot keep the hidden and system attributes";

TEST_F(WindowsVolume, NtfsThroughNtfs3gKeepsTheRealHiddenAndSystemAttributes) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "ntfsinfo"}) {
        if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing (Debian package ntfs-3g)";
    }
    ASSERT_TRUE(Shell("truncate -s 32M " + Quoted(image_) + " && mkntfs -F -q -f " + Quoted(image_), log_))
        << ReadText(log_);
    if (!Shell("ntfs-3g " + Quoted(image_) + " " + Quoted(mount_), log_)) {
        GTEST_SKIP() << "ntfs-3g cannot mount here: " << ReadText(log_);
    }
    mounted_ = true;

    pf::DosAttributeStore store;
    ASSERT_EQ(pf::DosAttributeStoreOf(mount_, store), 0);
    EXPECT_TRUE(store.windowsVolume);
    EXPECT_EQ(store.keeping, pf::DosAttributeKeeping::Native);

    Lock();
    EXPECT_EQ(firstErr_.find(kNotice), std::string::npos) << firstErr_;
    const std::vector<std::string> folders = HiddenFolders();
    ASSERT_EQ(folders.size(), 3u);
    for (const std::string& folder : folders) {
        uint32_t attributes = 0;
        ASSERT_EQ(pf::GetDosAttributes(folder, attributes), 0) << folder;
        EXPECT_EQ(attributes & 0x16u, 0x16u) << folder;
        // Nothing is left in the attribute only Samba reads.
        std::string ignored(64, '\0');
        EXPECT_LT(lgetxattr(folder.c_str(), "user.DOSATTRIB", ignored.data(), ignored.size()), 0) << folder;
    }
    Unmount();

    // The NTFS standard information of each folder, read from the image.
    for (const std::string& folder : folders) {
        const std::string inImage = folder.substr(mount_.size());
        const std::string out = scratch_ / "ntfsinfo.out";
        ASSERT_TRUE(Shell("LC_ALL=C.UTF-8 ntfsinfo -F " + Quoted(inImage) + " " + Quoted(image_), log_, out))
            << ReadText(log_);
        std::smatch match;
        const std::string info = ReadText(out);
        ASSERT_TRUE(std::regex_search(info, match, std::regex("File attributes:[^(]*\\(0x([0-9a-fA-F]+)\\)"))) << info;
        const unsigned long attributes = std::stoul(match[1].str(), nullptr, 16);
        EXPECT_EQ(attributes & 0x06u, 0x06u) << inImage << ": " << info;
    }

    ASSERT_TRUE(Shell("ntfs-3g " + Quoted(image_) + " " + Quoted(mount_), log_)) << ReadText(log_);
    mounted_ = true;
    UnlockAndCheck();
    // The hidden mark went into the archive and came back as the NTFS attribute itself.
    const std::string hidden = mount_ + "/KOVAフォルダ/hidden.txt";
    uint32_t attributes = 0;
    ASSERT_EQ(pf::GetDosAttributes(hidden, attributes), 0);
    EXPECT_EQ(attributes & 0x02u, 0x02u);
    std::string ignored(64, '\0');
    EXPECT_LT(lgetxattr(hidden.c_str(), "user.DOSATTRIB", ignored.data(), ignored.size()), 0);
}

TEST_F(WindowsVolume, ExfatKeepsTheAttributesWhereTheDriverCanOrTheUserIsToldOnce) {
    for (const char* tool : {"mkfs.exfat", "losetup"}) {
        if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing (Debian package exfatprogs)";
    }
    ASSERT_TRUE(Shell("truncate -s 32M " + Quoted(image_) + " && mkfs.exfat " + Quoted(image_), log_))
        << ReadText(log_);
    const std::string loopFile = scratch_ / "loop";
    if (!Shell("losetup -f --show " + Quoted(image_), log_, loopFile)) {
        GTEST_SKIP() << "no loop device: " << ReadText(log_);
    }
    loop_ = ReadText(loopFile);
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
    bool kernelDriver = Shell("mount -t exfat " + loop_ + " " + Quoted(mount_), log_);
    if (!kernelDriver) {
        if (!HasTool("mount.exfat-fuse")) GTEST_SKIP() << "neither the exfat driver nor exfat-fuse is here";
        if (!Shell("mount.exfat-fuse " + loop_ + " " + Quoted(mount_), log_)) {
            GTEST_SKIP() << "exfat-fuse cannot mount here: " << ReadText(log_);
        }
    }
    mounted_ = true;

    pf::DosAttributeStore store;
    ASSERT_EQ(pf::DosAttributeStoreOf(mount_, store), 0);
    EXPECT_TRUE(store.windowsVolume);
    Lock();
    const std::vector<std::string> folders = HiddenFolders();
    ASSERT_EQ(folders.size(), 3u);
    if (store.keeping == pf::DosAttributeKeeping::Native) {
        // The kernel driver answers the FAT attribute ioctl: a remount reads
        // the directory entries from the image.
        EXPECT_EQ(firstErr_.find(kNotice), std::string::npos) << firstErr_;
        Unmount();
        ASSERT_TRUE(Shell("mount -t exfat " + loop_ + " " + Quoted(mount_), log_)) << ReadText(log_);
        mounted_ = true;
        for (const std::string& folder : folders) {
            uint32_t attributes = 0;
            ASSERT_EQ(pf::GetDosAttributes(folder, attributes), 0) << folder;
            EXPECT_EQ(attributes & 0x16u, 0x16u) << folder;
        }
    } else {
        // exfat-fuse has no way to set them: the user is told, once per drive.
        EXPECT_FALSE(kernelDriver);
        EXPECT_NE(firstErr_.find(std::string("kova-cli: warning: the file system of this USB memory ") + kNotice),
                  std::string::npos)
            << firstErr_;
        EXPECT_EQ(closeErr_.find(kNotice), std::string::npos) << closeErr_;
        for (const std::string& folder : folders) {
            uint32_t attributes = 0;
            ASSERT_EQ(pf::GetDosAttributes(folder, attributes), 0) << folder;
            EXPECT_EQ(attributes & 0x06u, 0u) << folder << ": nothing may claim what the drive does not hold";
        }
    }
    UnlockAndCheck();
}

}  // namespace
