// What this user's kova-cli remembers of each USB memory between commands,
// kept on the PC (never on the drive): the run ID of the unlock that showed
// the KOVA folder, and which folder that was (path, device and inode). Each
// command is a process of its own, so without it the lock could only go by
// the markers on the drive, which anyone who can write the drive can plant.
//
// One file per drive in the user's state folder ($XDG_STATE_HOME/kova,
// default ~/.local/state/kova, owner-only), named "drive-" + the drive ID the
// stick carries (core/DriveIdentity.h), mode 0600, replaced atomically (a
// new file and one rename). Records of earlier versions are named after the
// device and inode of the drive's root folder and carry no DriveID line.
// Its text, UTF-8 lines:
//
//   KOVA drive record 1
//   RunID=<decimal>          the run ID written into the folder's marker
//   Place=<1|2>              1 USB memory, 2 desktop
//   Folder=<path>            '%', control characters and bytes >= 0x7F as %HH
//   Device=<decimal>
//   Inode=<decimal>
//   DriveID=<hex>            the drive ID of the stick that showed the folder
//   Volume=<text>            its volume UUID or serial (absent when unknown)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KOVA {

struct DriveRecord {
    int32_t runId = 0;
    int32_t place = 0;
    std::string folder;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string driveId;
    std::string volume;
    friend bool operator==(const DriveRecord&, const DriveRecord&) = default;
};

std::string FormatDriveRecord(const DriveRecord& record);
// False for a text that is not a record (the first line, a missing or bad value).
bool ParseDriveRecord(std::string_view text, DriveRecord& record);

class CDriveRecords {
public:
    // `folder`: the state folder (platform StateDirectory); created on the first save.
    explicit CDriveRecords(std::string folder) : m_strFolder(std::move(folder)) {}

    // The record of the drive whose identity is `driveId`: 0, ENOENT when
    // there is none, EINVAL for an unreadable one, or the system error.
    int Load(const std::string& driveId, DriveRecord& record) const;
    int Save(const std::string& driveId, const DriveRecord& record) const;
    // 0 also when there was none.
    int Remove(const std::string& driveId) const;
    // Every readable record with its drive identity.
    std::vector<std::pair<std::string, DriveRecord>> All() const;

    const std::string& Folder() const { return m_strFolder; }
    std::string PathOf(const std::string& driveId) const;

private:
    std::string m_strFolder;
};

}  // namespace KOVA
