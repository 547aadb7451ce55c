// Item names between the file system and the archive.
//
// On Windows a name is stored and restored unchanged: the system's own names
// are already what the archive holds, and a stored name with a private-use
// character keeps it. The rest of this note is the Linux mapping.
//
// Stored names are in composed Unicode form (NFC), and every character that
// a Windows file name cannot hold is carried by a private-use character, so
// an archive written here extracts on Windows:
//
//   U+0001..U+001F -> U+F001..U+F01F     "  -> U+F020     *  -> U+F021
//   / and :        -> U+F022             <  -> U+F023     >  -> U+F024
//   ?              -> U+F025             \  -> U+F026     |  -> U+F027
//   a space as the last character -> U+F028
//   a dot as the last character   -> U+F029
//
// A name byte that is not valid UTF-8 arrives as a lone surrogate
// U+DC80..U+DCFF (archive/WideText.h); it is stored as it is, and only the
// valid stretches around it are normalised, so such a name comes back to the
// same bytes.
#pragma once

#include <string>

namespace TOLMLibV2 {

// The stored form of one name (no folder part) read from the file system.
std::wstring StoredNameFromSystem(std::wstring name);

// The file-system name of a stored name: U+F001..U+F029 go back through the
// inverse table (U+F022 becomes ':'). A '/' or NUL, which no Linux name can
// hold, becomes U+F022 or U+F000, so the result is always a single name;
// rejecting "." and ".." is up to the caller.
std::wstring SystemNameFromStored(std::wstring stored);

}  // namespace TOLMLibV2
