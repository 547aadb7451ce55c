// What the recovery recognises by name or by a look at a file's first bytes:
// the names the workflows give their temporary folders, archives and
// overwritten entries, and the state a stopped write leaves a file in. Each
// of them decides whether something may be deleted, so each is strict.
#pragma once

#include <cstddef>
#include <string>

namespace KOVA::recovery {

// `length` characters, each "0"-"9" or "A"-"Z".
bool IsRandomName(const std::string& name, size_t length);
// "KOVA" + 4 random characters: a lock's or an in-use test's temporary folder.
bool IsTempFolderName(const std::string& name);
// The names an overwrite-and-delete gives an entry before deleting it:
// capital letters, the dots of the old name, and "+" first for a long name.
bool IsWipeName(const std::string& name);
// "desktop.ini" in any letter case.
bool IsDesktopIni(const std::string& name);
// "name" or "name.<digits>": the archive `name` or one of its numbered parts.
bool IsPartOf(const std::string& file, const std::string& name);
// ".desktop.ini." + 8 random characters + ".tmp": a marker write's temporary file.
bool IsMarkerTempName(const std::string& name);

// Whether the regular file at `path` is empty or begins with zeros: an
// archive whose creation stopped before its header and index (written last
// in one piece) reached the file.
bool HasZeroHead(const std::string& path);
// A small file, empty or of INI text (a section first): what the marker
// writer puts under its temporary name, written or not.
bool IsMarkerText(const std::string& path);
// 1 when the file reads as an archive (part 0), 2 for a numbered part, else 0.
int ArchiveKind(const std::string& path);

}  // namespace KOVA::recovery
