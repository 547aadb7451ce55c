// The path manager: the names of the program's folders on the USB memory,
// the "desktop.ini" markers by which it recognises them, and the moves that
// hide the KOVA folder in the data folder and show it again.
//
// The USB memory is named by its mount path, which takes the place of a drive
// letter: every operation that works "on the drive" takes that path (with or
// without a final "/"), and DriveRoot gives it in the form the other
// operations build on. Paths are UTF-8 with "/" as separator. The folder
// names and the "desktop.ini" contents are those the Windows and macOS
// editions use, so that every edition finds the same folders.
//
// No operation raises. Operations that answer with a truth value record the
// system error code and the path of a failure in LastFailure() of the calling
// thread; the others return the error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Path {

// The Recycle Bin's class identifier; the hidden folders' names end in it and
// their "desktop.ini" names it as the folder class.
inline constexpr std::string_view kRecycleBinClsid = "{645FF040-5081-101B-9F08-00AA002F954E}";
// "." + the identifier: the end of every hidden folder name.
inline constexpr std::string_view kHiddenSuffix = ".{645FF040-5081-101B-9F08-00AA002F954E}";
// The data folder, in the drive root (made unique).
inline constexpr std::string_view kDataFolderName = ".ごみ箱.{645FF040-5081-101B-9F08-00AA002F954E}";
// A new KOVA folder shown in the drive root (made unique).
inline constexpr std::string_view kKovaFolderName = "KOVAフォルダ";
inline constexpr std::string_view kSettingsFileName = "KOVA.dat";
inline constexpr std::string_view kDesktopIniName = "desktop.ini";
// The list of names the Linux file managers hide in a folder (one name a
// line); the KOVA folder a Linux program shows lists "desktop.ini" in it
// (ListDesktopIniAsHidden). The other marked folders have names that begin
// with "." and are hidden as a whole.
inline constexpr std::string_view kHiddenListName = ".hidden";
// The text of a ".hidden" that only we wrote: a marker file like "desktop.ini".
inline constexpr std::string_view kOwnHiddenList = "desktop.ini\n";
// Prefix of the temporary folders in the drive root.
inline constexpr std::string_view kTempFolderPrefix = "KOVA";

// "desktop.ini" vocabulary.
inline constexpr std::string_view kKovaSection = "KOVA";
inline constexpr std::string_view kTypeKey = "Type";
inline constexpr std::string_view kIdKey = "ID";
inline constexpr std::string_view kShellSection = ".ShellClassInfo";
inline constexpr std::string_view kClsidKey = "CLSID";

// "Type" values.
enum FolderType : int32_t {
    TYPE_KOVAFOLDER = 1,
    TYPE_DATAFOLDER = 2,
    TYPE_CONTAINER = 3,
    TYPE_NONE = 1000,  // read when "Type" is absent; matches nothing
};

// DOS attribute bits.
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;

inline constexpr char kSeparator = '/';

// The last failure of a truth-valued operation on this thread.
struct Failure {
    int code = 0;      // system error code
    std::string path;  // the path it concerns
};
const Failure& LastFailure();
void ClearLastFailure();

// ---- path functions --------------------------------------------------------

// The root of the USB memory mounted at `mountPath`: the mount path with one
// final "/". Empty for an empty mount path.
std::string DriveRoot(std::string_view mountPath);

// The user's desktop folder: the override when one is set, else the XDG
// desktop folder (user-dirs.dirs, then $HOME/Desktop); empty when unknown.
std::string DesktopPath();
// Sets (or with nullopt removes) the folder DesktopPath reports; for the
// programs' options and for tests.
void SetDesktopPathOverride(std::optional<std::string> path);

// folder + "/desktop.ini" and folder + "/KOVA.dat"; empty for an empty folder.
std::string DesktopIniPath(std::string_view folder);
std::string SettingsFilePath(std::string_view folder);

// The part after the last "/".
std::string FileName(std::string_view path);
// The path without one final "/".
std::string RemoveTrailingSeparator(std::string_view path);
// folder + "/" + name, without doubling a "/" that ends the folder.
std::string Combine(std::string_view folder, std::string_view name);

// folder/name when nothing of that name exists, else the first of
// name(1), name(2), ... that does not exist.
std::string MakeUniqueName(std::string_view folder, std::string_view name);
// folder/prefix + `count` random characters + suffix, drawn again while
// something of that name exists. Empty when no free name turned up after
// many draws (every name of a short random part may be taken).
std::string MakeRandomName(std::string_view folder, std::string_view prefix, size_t count, std::string_view suffix);
// `count` characters, each "0"-"9" or "A"-"Z".
std::string RandomCharacters(size_t count);
// The name a hidden KOVA folder is shown under again: the leading ".", the
// random part and the class identifier removed; a dot of the name itself stays.
std::string VisibleName(std::string_view hiddenPath);

// ---- run ID ----------------------------------------------------------------

// The process-wide run ID: the seconds since 1970-01-01 00:00 UTC (low 32
// bits) when it was first asked for; the programs ask for it at start.
int32_t GetRunID();
void SetRunID(int32_t id);

// ---- markers ---------------------------------------------------------------

// "Type" of section "KOVA" of the folder's "desktop.ini" (TYPE_NONE when
// absent) equals `type`.
bool IsFolderOfType(std::string_view folder, int32_t type);
// Type 1; with checkID also "ID" (0 when absent) equal to the run ID.
bool IsKovaFolder(std::string_view folder, bool checkID);
// The folder holds "KOVA.dat" and is of type 2.
bool IsDataFolder(std::string_view folder);
// Writes "Type" = 1 and "ID" = run ID; then hides "desktop.ini".
bool MarkKovaFolder(std::string_view folder);
// AddShellClsid, "Type" = 2, hidden "desktop.ini".
bool MarkDataFolder(std::string_view folder);
// AddShellClsid, "Type" = 3, hidden "desktop.ini".
bool MarkContainer(std::string_view folder);
// Adds the line "desktop.ini" to the folder's ".hidden" unless a line says
// so already; other lines stay. The file is replaced by a rename, never
// written through a second link; a ".hidden" that is no regular file fails.
bool ListDesktopIniAsHidden(std::string_view folder);
// The folder's ".hidden" holds exactly kOwnHiddenList (a marker of ours,
// kept and left out of the archive like "desktop.ini").
bool IsOwnHiddenList(std::string_view folder);
// Section ".ShellClassInfo", "CLSID" = the Recycle Bin's identifier.
bool AddShellClsid(std::string_view folder);
// Removes section ".ShellClassInfo".
bool RemoveShellClsid(std::string_view folder);
// When "desktop.ini" exists: "ID" = the current time, which becomes the run ID.
bool RenewFolderID(std::string_view folder);
// When "desktop.ini" exists: removes section "KOVA".
bool RemoveKovaMarker(std::string_view folder);

// ---- finding (the first matching folder entry, in listing order) ------------

bool FindDataFolder(std::string_view drive, std::string& dataFolder);
bool FindKovaFolder(std::string_view folder, bool checkID, std::string& kovaFolder);
bool FindContainer(std::string_view dataFolder, std::string& container);
// A KOVA folder of this run in the drive root, else one of an earlier run,
// which is then marked with the current run ID.
bool AdoptKovaFolder(std::string_view drive, std::string& kovaFolder);

// ---- creating (a folder made here is removed again when a later step fails) --

bool CreateKovaFolder(std::string_view drive, std::string& kovaFolder);
bool CreateDataFolder(std::string_view drive, std::string& dataFolder);
bool CreateContainer(std::string_view dataFolder, std::string& container);
// A free name "KOVA" + 4 random characters in the drive root; nothing is created.
std::string NewTempFolderPath(std::string_view drive);

// ---- moving ----------------------------------------------------------------

// Moves the KOVA folder into the data folder's container (renamed, or created
// when missing) under "." + name + "." + 8 random characters + the class
// identifier; `name` empty means the KOVA folder's own name. A move never
// replaces anything. 0 or the system error code.
int HideKovaFolder(std::string_view kovaFolder, std::string_view dataFolder, std::string_view name,
                   std::string& hiddenPath);
// HideKovaFolder, then MarkKovaFolder on the hidden folder.
int HideAndMarkKovaFolder(std::string_view kovaFolder, std::string_view dataFolder, std::string_view name,
                          std::string& hiddenPath);
// Moves the hidden KOVA folder to `target`; an empty target becomes the
// visible name made unique in the drive root. True when the folder moved;
// on failure after the retries `target` is emptied.
bool ShowKovaFolder(std::string_view dataFolder, std::string& target, std::string& visibleName);
// Writes out everything cached for the volume. 0 or the system error code.
int FlushVolume(std::string_view drive);

}  // namespace Path
