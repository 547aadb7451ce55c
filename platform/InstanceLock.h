// One running program per USB memory: an advisory lock on a file in the
// user's runtime folder, named after the identity of the drive's folder. The
// system drops the lock when the holder ends, also when it crashes. On
// Windows the lock file is held open without sharing, the drive letter's
// named mutex comes first (CInstanceMutex), the runtime folder is
// "<local application data>/kova/run" and the channel a named pipe of the
// user's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/NoticeTarget.h"

namespace kova::platform {

// The user's runtime folder: $XDG_RUNTIME_DIR when it names a folder owned by
// the user that neither the group nor others may write, else /tmp/kova-<uid>
// (created owner-only; refused when it exists and is not an owner-only
// folder of the user). A $XDG_RUNTIME_DIR that was set but passed over for
// being another's or writable by others (where anyone could plant the lock
// file and the socket) goes into `passedOver` when given, else it is left
// empty. 0 or a system error code.
int RuntimeDirectory(std::string& out, std::string* passedOver = nullptr);

// A name for the folder at `path` that stays the same however the path is
// spelt: the device and inode numbers in hexadecimal ("803-1a2b").
// 0 or a system error code.
int FolderIdentity(const std::string& path, std::string& out);

// An exclusive lock on a file, held until Release or destruction.
class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Creates the file when missing (owner-only, never through a symbolic
    // link) and takes the lock without waiting. 0; EWOULDBLOCK when another
    // holder has it; or a system error code.
    int Acquire(const std::string& path);
    void Release();
    bool Held() const { return m_fd != kInvalidHandle; }

private:
    NativeHandle m_fd = kInvalidHandle;
};

// The name of the kernel mutex that lets one program run per drive letter
// on Windows: the drive letter (the first character of `drive`, "E:/" or
// "E") followed by "{7094F44E-E990-4924-8F22-84BB234A575D}", in upper case,
// every backslash replaced by '#'. Empty when `drive` begins with no letter.
std::string InstanceMutexName(const std::string& drive);

// The named mutex of a drive letter, held from Acquire until Release or
// destruction (by the thread that acquired it). Windows only: elsewhere
// Acquire returns ENOSYS and the instance lock file alone serves.
class CInstanceMutex {
public:
    CInstanceMutex() = default;
    ~CInstanceMutex();
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // Creates or opens the mutex of the drive of `drive` and waits at most
    // 10 ms for it. 0; EWOULDBLOCK when another program holds it; EINVAL for
    // a path without a drive letter; or a system error code.
    int Acquire(const std::string& drive);
    void Release();
    bool Held() const { return m_mutex != kInvalidHandle; }

private:
    NativeHandle m_mutex = kInvalidHandle;
};

// The running instance's ear for later starts: a local socket of the user's
// own (in the runtime folder), on which a second start asks the first one to
// show its main window. Only connections of processes of the same user count.
class CInstanceChannel {
public:
    CInstanceChannel() = default;
    ~CInstanceChannel();
    CInstanceChannel(const CInstanceChannel&) = delete;
    CInstanceChannel& operator=(const CInstanceChannel&) = delete;

    // Listens at `path` (a stale socket there is replaced; call it only
    // while holding the drive's instance lock); every "open" request posts
    // (message, first, 0) to `target`. 0 or a system error code.
    int Listen(const std::string& path, std::weak_ptr<INoticeTarget> target, uint32_t message, intptr_t first);
    // Stops listening and removes the socket.
    void Close();

private:
    void Serve();

    std::string m_path;
    NativeHandle m_listenFd = kInvalidHandle;
    NativeHandle m_stopFd = kInvalidHandle;
    std::weak_ptr<INoticeTarget> m_target;
    uint32_t m_message = 0;
    intptr_t m_first = 0;
    std::thread m_thread;
};

// Asks the instance listening at `path` to show its main window. 0 once it
// took the request; ENOENT or ECONNREFUSED when none listens.
int SignalRunningInstance(const std::string& path);

}  // namespace kova::platform
