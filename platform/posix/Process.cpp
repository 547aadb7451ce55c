/*
 * Starts, signals and reaps child processes with posix_spawn and waitpid. SpawnProcess connects
 * the child's standard input to a file or /dev/null and its output and error streams to freshly
 * truncated files, then hands back the pid. WaitProcess blocks until the child ends and
 * ProcessEnded checks without blocking; both turn the raw status into one number through StatusOf.
 * Only one of them may reap a given pid, since a reaped pid cannot be waited for again.
 */
#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kova::platform {

namespace {

// Gives the exit code for a normal exit, 128 plus the signal number for a kill (SIGKILL, 9, gives
// 137), and -1 otherwise.
int StatusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

int SpawnProcess(const std::vector<std::string>& argv, const std::string& inputPath, const std::string& outputPath,
                 const std::string& errorPath, int& pid) {
    pid = -1;
    if (argv.empty()) return EINVAL;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    const std::string input = inputPath.empty() ? std::string("/dev/null") : inputPath;
    // Each later step runs only while rc is 0, so the first failure skips the rest and its code is
    // returned. Both spawn objects are destroyed on every path once initialised.
    int rc = posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // SIGINT must reach the child's own handlers: start it with the default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. The child
    // inherits this process's environment, and pid stays -1 on failure.
    if (rc == 0) rc = posix_spawn(&child, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) pid = child;
    return rc;
}

int InterruptProcess(int pid) { return ::kill(pid, SIGINT) == 0 ? 0 : errno; }

int KillProcess(int pid) { return ::kill(pid, SIGKILL) == 0 ? 0 : errno; }

int WaitProcess(int pid, int& status) {
    int raw = 0;
    for (;;) {
        if (::waitpid(pid, &raw, 0) == pid) break;
        // Only EINTR is retried. Any other failure, such as a pid that is not an unreaped child,
        // returns its errno.
        if (errno != EINTR) return errno;
    }
    status = StatusOf(raw);
    return 0;
}

bool ProcessEnded(int pid, int& status) {
    int raw = 0;
    // Returns false both while the child runs and when waitpid fails. On true the child has been
    // reaped.
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = StatusOf(raw);
    return true;
}

}  // namespace kova::platform
