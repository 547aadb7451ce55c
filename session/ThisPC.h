// This PC as the password-less list knows it: its KOVA ID, and the entry
// that registers it (the ID, the OS text and the PC's name). Every edition
// registers this PC with the same entry.
#pragma once

#include <string>

#include "core/SettingData.h"

namespace KOVA {

// This PC's KOVA ID.
std::string ThisKovaID();

// The entry that registers this PC: its KOVA ID, the OS display name and,
// as the name the user may change, the computer's name (on Windows the
// computer name, elsewhere the host name).
CKOVASettingPasswordLessData ThisPCEntry();

// Whether `entry` is the PC of `kovaId`, as the start-up recognises it.
bool IsEntryOf(const CKOVASettingPasswordLessData& entry, const std::string& kovaId);

}  // namespace KOVA
