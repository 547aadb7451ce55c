// Which USB memory is which. A mount point, a drive letter or the device and
// inode of a drive's root say only where a volume sits: two sticks put in
// one slot one after the other look the same there (FAT, exFAT and tmpfs
// roots all have inode 1). A stick is therefore known by what it carries:
//
//   * a random 128-bit drive ID in a file of its own in the data folder,
//     "KOVA.id", made when the stick is set up or first opened by this
//     program (the settings file is shared with the other editions and
//     keeps its exact content). Its text:
//       KOVA drive ID 1
//       <32 lower-case hexadecimal digits>
//   * what the system knows of the volume: the file-system UUID on Linux,
//     the volume serial number on Windows (empty where there is none).
//
// A byte-for-byte copy of a stick carries both and counts as the same stick.
#pragma once

#include <string>
#include <string_view>

namespace KOVA {

inline constexpr std::string_view kDriveIdFileName = "KOVA.id";

struct DriveIdentity {
    std::string id;      // 32 lower-case hexadecimal digits; empty when the stick carries none
    std::string volume;  // the volume's UUID or serial; empty when unknown
    bool Known() const { return !id.empty(); }
    // "ID 0123abcd… (volume 1234-ABCD)" to name a stick to the user.
    std::string Text() const;
};

// Whether `current` is the stick `recorded` names: the same drive ID, and
// the same volume serial when one was recorded.
bool SameDrive(const DriveIdentity& recorded, const DriveIdentity& current);

// The text of an ID file, and its strict reading (false for anything else).
std::string FormatDriveId(const std::string& id);
bool ParseDriveId(std::string_view text, std::string& id);

// Reads the identity of the stick mounted at `drive`: 0; ENOENT when it has
// no data folder or no ID file (`out.volume` is filled all the same); EINVAL
// for an ID file that is not one (a link, too large, another text); or the
// system error.
int ReadDriveIdentity(const std::string& drive, DriveIdentity& out);

// ReadDriveIdentity, and a new ID written into the data folder when the
// stick has none (`created` then true). A data folder must exist. 0 or the
// error of the read or the write.
int EnsureDriveIdentity(const std::string& drive, DriveIdentity& out, bool& created);

}  // namespace KOVA
