// `kova-cli run` as a person meets it: the real program started on a drive
// folder, then the folder and the drive changed under it, and the signals
// that end it. Each case waits for what the program prints.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devices/FakeSystem.h"
#include "platform/Process.h"
#include "session/LockedArchives.h"
#include "support/ScratchDir.h"

namespace {

namespace fsys = std::filesystem;

constexpr char kPassword[] = "run-secret";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices_.Plug("empty");
        devices_.Mount("none");
        for (const std::string& folder : {drive_, desktop_, runtime_}) fsys::create_directories(folder);
        // What kova-cli remembers of the drives lives in the test's own folder.
        ::setenv("XDG_STATE_HOME", (scratch_ / "state").c_str(), 1);
    }
    void TearDown() override {
        if (pid_ > 0 && !ended_) {
            kova::platform::KillProcess(pid_);
            int status = 0;
            kova::platform::WaitProcess(pid_, status);
        }
    }

    std::vector<std::string> Base() const {
        return {KOVA_CLI_TOOL,
                "--lang",
                "en",
                "--drive",
                drive_,
                "--desktop",
                desktop_,
                "--runtime-dir",
                runtime_,
                "--password-stdin",
                "--sysfs-root",
                devices_.Sources().sysfsRoot,
                "--mount-table",
                devices_.Sources().mountTable};
    }
    // Starts `run` (a first run with the folder on the USB memory, or at `place`).
    void StartRun(const char* place = "usb") {
        std::vector<std::string> args = Base();
        for (const char* arg : {"run", "--place", place, "--hint", ""}) args.push_back(arg);
        std::ofstream(scratch_ / "stdin") << kPassword << '\n';
        ASSERT_EQ(
            kova::platform::SpawnProcess(args, scratch_ / "stdin", scratch_ / "stdout", scratch_ / "stderr", pid_), 0);
        ASSERT_TRUE(WaitForError("Ctrl-C hides it and exits")) << Error();
    }
    // Runs one command of kova-cli on `drive` to its end; its exit status.
    int Once(const std::string& drive, const std::vector<std::string>& command, const std::string& password) {
        std::vector<std::string> args = Base();
        args[4] = drive;  // after --drive
        args.insert(args.end(), command.begin(), command.end());
        std::ofstream(scratch_ / "stdin-once") << password << '\n';
        int pid = -1;
        int status = -1;
        EXPECT_EQ(kova::platform::SpawnProcess(args, scratch_ / "stdin-once", scratch_ / "stdout-once",
                                               scratch_ / "stderr-once", pid),
                  0);
        EXPECT_EQ(kova::platform::WaitProcess(pid, status), 0);
        return status;
    }
    // `run` on a fake USB memory, a file put into the folder, then the stick
    // pulled (and the pull reported); the folder's path.
    std::string RunOnStickAndPullIt() {
        devices_.Plug("stick");
        devices_.Mount("stick");
        drive_ = devices_.At("media/STICK");
        StartRun();
        const std::string folder = drive_ + "/KOVAフォルダ";
        EXPECT_TRUE(WaitForOutput("KOVA folder: " + folder)) << Output();
        std::ofstream(folder + "/note.txt") << "private";
        devices_.Plug("empty");
        devices_.Mount("none");
        EXPECT_TRUE(WaitForError("error: The USB memory was removed.")) << Error();
        return folder;
    }
    std::string Output() const { return ReadAll(scratch_ / "stdout"); }
    std::string Error() const { return ReadAll(scratch_ / "stderr"); }

    // Waits until `text` appears on standard error (or output), at most 20 s.
    bool WaitFor(const std::string& text, bool onError) {
        for (int i = 0; i < 2000; ++i) {
            if ((onError ? Error() : Output()).find(text) != std::string::npos) return true;
            if (!ended_ && kova::platform::ProcessEnded(pid_, status_)) ended_ = true;
            if (ended_) return (onError ? Error() : Output()).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitForError(const std::string& text) { return WaitFor(text, true); }
    bool WaitForOutput(const std::string& text) { return WaitFor(text, false); }
    // The program's exit status; one that does not end within a minute is
    // killed and fails the test.
    int Finish() {
        for (int i = 0; i < 6000 && !ended_; ++i) {
            if (kova::platform::ProcessEnded(pid_, status_)) ended_ = true;
            if (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended_) {
            ADD_FAILURE() << "kova-cli run did not end";
            kova::platform::KillProcess(pid_);
            EXPECT_EQ(kova::platform::WaitProcess(pid_, status_), 0);
            ended_ = true;
        }
        return status_;
    }

    kova::test::ScratchDir scratch_;
    // No USB memory attached: the drive folder stands for itself.
    kova::test::FakeSystem devices_;
    std::string drive_ = scratch_ / "usb";
    std::string desktop_ = scratch_ / "desktop";
    std::string runtime_ = scratch_ / "run";
    int pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

TEST_F(RunTest, TheEndOfTheUsersSessionHidesTheFolder) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        fsys::remove_all(drive_);
        fsys::create_directories(drive_);
        ended_ = false;
        StartRun();
        const std::string folder = drive_ + "/KOVAフォルダ";
        EXPECT_TRUE(WaitForOutput("KOVA folder: " + folder)) << Output();
        std::ofstream(folder + "/note.txt") << "private";
        ASSERT_EQ(::kill(pid_, signal), 0);
        EXPECT_EQ(Finish(), 0) << Error();
        EXPECT_NE(Output().find("the KOVA folder is locked"), std::string::npos) << Output();
        EXPECT_FALSE(fsys::exists(folder));
        EXPECT_EQ(KOVA::FindLockedArchives(drive_).size(), 1u);
    }
}

TEST_F(RunTest, ASecondStartMakesTheRunningOneShowItsState) {
    StartRun();
    std::vector<std::string> args = Base();
    args.push_back("open");
    int second = -1;
    std::ofstream(scratch_ / "stdin2") << kPassword << '\n';
    ASSERT_EQ(
        kova::platform::SpawnProcess(args, scratch_ / "stdin2", scratch_ / "stdout2", scratch_ / "stderr2", second), 0);
    int status = -1;
    ASSERT_EQ(kova::platform::WaitProcess(second, status), 0);
    EXPECT_EQ(status, 3) << ReadAll(scratch_ / "stderr2");
    EXPECT_NE(ReadAll(scratch_ / "stderr2").find("already runs for this USB memory"), std::string::npos);
    // The state printed at start and once more on the request.
    for (int i = 0; i < 2000; ++i) {
        const std::string out = Output();
        size_t count = 0;
        for (size_t at = out.find("State: "); at != std::string::npos; at = out.find("State: ", at + 1)) ++count;
        if (count >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string out = Output();
    EXPECT_NE(out.find("State: "), out.rfind("State: ")) << out;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << Error();
}

TEST_F(RunTest, TheFolderIsFollowedWhenRenamedAndTheRunEndsWhenItIsDeleted) {
    StartRun();
    const std::string folder = drive_ + "/KOVAフォルダ";
    ASSERT_TRUE(WaitForOutput("KOVA folder: " + folder)) << Output();
    const std::string renamed = drive_ + "/private";
    fsys::rename(folder, renamed);
    EXPECT_TRUE(WaitForOutput("KOVA folder: " + renamed)) << Output();
    fsys::remove_all(renamed);
    EXPECT_TRUE(WaitForError("deleted or moved away")) << Error();
    EXPECT_EQ(Finish(), 1);
    EXPECT_NE(Error().find("nothing was locked"), std::string::npos) << Error();
}

// The USB memory is a fake device: pulled, another one pulled meanwhile, and
// put back under another mount point, as a desktop's automounter does.
TEST_F(RunTest, APulledUSBMemoryIsReportedAndFollowedToItsNewMountPoint) {
    const std::string folder = RunOnStickAndPullIt();
    EXPECT_TRUE(WaitForOutput("State: the USB memory was removed without hiding the folder.")) << Output();

    // The volume comes back at another place, with the files the folder holds.
    const std::string moved = devices_.At("media/STICK1");
    fsys::remove_all(moved);
    fsys::rename(drive_, moved);
    devices_.Plug("moved");
    devices_.Mount("moved");
    EXPECT_TRUE(WaitForOutput("KOVA folder: " + moved + "/KOVAフォルダ\nUSB memory: " + moved + "\nState: visible."))
        << Output();

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Finish(), 0) << Error();
    EXPECT_FALSE(fsys::exists(moved + "/KOVAフォルダ"));
    EXPECT_EQ(KOVA::FindLockedArchives(moved).size(), 1u);
}

// Stick pulled, then the end of the user's session with no terminal to ask
// whether to end without hiding: the run ends at once, naming what stays plain.
TEST_F(RunTest, ASignalWithTheStickAwayAndNoTerminalEndsTheRunWith4NamingThePlainFolder) {
    const std::string folder = RunOnStickAndPullIt();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Finish(), 4) << Error();
    EXPECT_NE(Error().find("the KOVA folder stays unencrypted at " + folder), std::string::npos) << Error();
    EXPECT_NE(Error().find("attach the USB memory and lock it with: "), std::string::npos) << Error();
    EXPECT_TRUE(fsys::exists(folder + "/note.txt"));
}

// Two sticks in one slot: the drive folder stays the same folder, its
// contents change. A signal then must not lock the desktop folder into the
// stick that now sits there.
TEST_F(RunTest, AnotherStickInTheSlotIsNoPlaceToHideTheFolderIn) {
    const std::string stickB = scratch_ / "stickB";
    fsys::create_directories(stickB);
    ASSERT_EQ(Once(stickB, {"open", "--place", "desktop", "--hint", ""}, "b-password"), 0)
        << ReadAll(scratch_ / "stderr-once");
    std::ofstream(desktop_ + "/KOVAフォルダ/b.txt") << "stick B's own";
    ASSERT_EQ(Once(stickB, {"close"}, "b-password"), 0) << ReadAll(scratch_ / "stderr-once");
    const std::vector<std::string> archivesB = KOVA::FindLockedArchives(stickB);
    ASSERT_EQ(archivesB.size(), 1u);
    const std::string archiveB = ReadAll(archivesB.front());

    StartRun("desktop");
    const std::string folder = desktop_ + "/KOVAフォルダ";
    ASSERT_TRUE(WaitForOutput("KOVA folder: " + folder)) << Output();
    std::ofstream(folder + "/tax.txt") << "victim tax return 2024";
    const std::string pulledA = scratch_ / "pulledA";
    fsys::create_directories(pulledA);
    for (const auto& entry : fsys::directory_iterator(drive_)) {
        fsys::rename(entry.path(), fsys::path(pulledA) / entry.path().filename());
    }
    for (const auto& entry : fsys::directory_iterator(stickB)) {
        fsys::rename(entry.path(), fsys::path(drive_) / entry.path().filename());
    }

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Finish(), 4) << Error();
    EXPECT_NE(Error().find("is not the one the KOVA folder was opened from"), std::string::npos) << Error();
    EXPECT_EQ(ReadAll(folder + "/tax.txt"), "victim tax return 2024");
    const std::vector<std::string> archives = KOVA::FindLockedArchives(drive_);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(ReadAll(archives.front()), archiveB);
}

}  // namespace
