// One running program per USB memory: an advisory lock on a file in the
// user's runtime folder, named after the identity of the drive's folder. The
// system drops the lock when the holder ends, also when it crashes.
#pragma once

#include <string>

namespace kova::platform {

// The user's runtime folder: $XDG_RUNTIME_DIR when it names a folder owned by
// the user, else /tmp/kova-<uid> (created owner-only; refused when it exists
// and is not an owner-only folder of the user). 0 or a system error code.
int RuntimeDirectory(std::string& out);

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
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace kova::platform
