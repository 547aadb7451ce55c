#include "workflows/Recovery.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/NameMapping.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"

namespace KOVA {

namespace fs = kova::platform;

namespace {

constexpr uint32_t kHiddenSystem = Path::kAttributeHidden | Path::kAttributeSystem;

MessageArgument Text(std::string text) { return MessageArgument{0, std::move(text)}; }

bool IsUpperAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool IsRandomName(const std::string& name, size_t length) {
    return name.size() == length && std::all_of(name.begin(), name.end(), IsUpperAlnum);
}

// "KOVA" + 4 random characters.
bool IsTempFolderName(const std::string& name) {
    return name.size() == 8 && name.compare(0, 4, "KOVA") == 0 &&
           std::all_of(name.begin() + 4, name.end(), IsUpperAlnum);
}

// The names an overwrite-and-delete gives an entry before deleting it: capital
// letters, the dots of the old name, and "+" first for a long name.
bool IsWipeName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z') || c == '.' || (c == '+' && i == 0)) continue;
        return false;
    }
    return name.find_first_not_of('.') != std::string::npos;
}

// A regular file holding nothing but zero bytes (or nothing at all).
bool HoldsOnlyZeros(const std::string& path) {
    fs::FileStatus st;
    if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular) return false;
    fs::NativeHandle h = fs::kInvalidHandle;
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow, 0, h) != 0) return false;
    uint8_t buffer[65536];
    bool zeros = true;
    for (;;) {
        size_t got = 0;
        if (fs::Read(h, buffer, sizeof buffer, got) != 0) {
            zeros = false;
            break;
        }
        if (got == 0) break;
        if (!std::all_of(buffer, buffer + got, [](uint8_t b) { return b == 0; })) {
            zeros = false;
            break;
        }
    }
    fs::Close(h);
    return zeros;
}

struct Entry {
    std::string name;
    std::string path;
    fs::FileType type = fs::FileType::Other;
};

// The entries of a folder (links and other entries as they are, never followed).
std::vector<Entry> List(const std::string& folder) {
    std::vector<Entry> out;
    fs::DirectoryStream stream;
    if (stream.Open(folder) != 0) return out;
    fs::DirEntry e;
    bool end = false;
    while (stream.Next(e, end) == 0 && !end) {
        Entry entry{e.name, Path::Combine(folder, e.name), e.type};
        if (entry.type != fs::FileType::Directory && entry.type != fs::FileType::Regular &&
            entry.type != fs::FileType::Symlink) {
            fs::FileStatus st;
            if (fs::Stat(entry.path, st) == 0) entry.type = st.type;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

bool IsDesktopIni(const std::string& name) {
    if (name.size() != Path::kDesktopIniName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != Path::kDesktopIniName[i]) return false;
    }
    return true;
}

// 1 when the file reads as an archive (part 0), 2 for a numbered part, else 0.
int ArchiveKind(const std::string& path) {
    int part = -1;
    if (TOLMLibV2::FindArchivePartW(TOLMLibV2::FromUtf8(path).c_str(), &part) != 1) return 0;
    return part == 0 ? 1 : 2;
}

// Decodes one item into `sink` with a cipher state of its own.
bool DecodeWith(const TOLMLibV2::CArchiveReaderW& reader, const TOLMLibV2::CItemRecord& item,
                const std::function<void(const uint8_t*, size_t)>& sink, const std::wstring& display) {
    auto crypto = reader.MakeCrypto();
    return reader.DecodeItem(item, *crypto, sink, nullptr, nullptr, display);
}

class CRecovery {
public:
    CRecovery(std::string drive, std::string desktop, const CKOVASettingDataV2& settings)
        : m_strDrive(std::move(drive)), m_strDesktop(std::move(desktop)), m_Settings(settings) {}

    RecoveryResult Run() {
        if (!Path::FindDataFolder(m_strDrive, m_strDataFolder)) m_strDataFolder.clear();
        // Temporary and work folders first: a work folder may still carry a
        // KOVA marker and must not be taken for a visible KOVA folder.
        for (const std::string& place : {m_strDrive, m_strDesktop}) {
            if (place.empty()) continue;
            for (const auto& e : List(place)) {
                if (e.type == fs::FileType::Directory && IsTempFolderName(e.name)) TempFolder(e.path, place);
            }
        }
        for (const auto& e : List(m_strDrive)) {
            if (e.type == fs::FileType::Directory && Path::IsKovaFolder(e.path, false)) VisibleFolder(e.path);
            // A temporary folder renamed by its overwrite-and-delete: "+" and 7 capitals.
            if (e.type == fs::FileType::Directory && e.name.size() == 8 && e.name[0] == '+' && IsWipeName(e.name) &&
                e.name.find('.') == std::string::npos)
                RemoveWipeResidue(e);
        }
        if (!m_strDesktop.empty()) {
            for (const auto& e : List(m_strDesktop)) {
                if (e.type == fs::FileType::Directory && Path::IsKovaFolder(e.path, false)) RemoveStaleIniTemps(e.path);
            }
        }
        Container();
        return std::move(m_Result);
    }

private:
    void Add(int32_t id, std::vector<MessageArgument> args, bool failure = false) {
        m_Result.actions.push_back(RecoveryAction{id, std::move(args), failure});
    }
    void Failed(const std::string& path, int code) {
        Add(IDS_RECOVERY_FAILED, {Text(path), Text(fs::ErrorText(code))}, true);
    }

    // Temporary files of a "desktop.ini" write that stopped before its
    // rename (".desktop.ini." + 8 characters + ".tmp") hold nothing of the
    // user's and go without a report.
    static void RemoveStaleIniTemps(const std::string& folder) {
        constexpr std::string_view kHead = ".desktop.ini.";
        constexpr std::string_view kTail = ".tmp";
        for (const auto& e : List(folder)) {
            const std::string& n = e.name;
            if (e.type != fs::FileType::Regular || n.size() != kHead.size() + 8 + kTail.size()) continue;
            if (n.compare(0, kHead.size(), kHead) != 0 || n.compare(n.size() - kTail.size(), kTail.size(), kTail) != 0)
                continue;
            if (!IsRandomName(n.substr(kHead.size(), 8), 8)) continue;
            (void)fs::RemoveFile(e.path);
        }
    }

    // What an interrupted overwrite-and-delete left: a file under a wipe
    // name holding only zeros, an empty folder under a wipe name. Nothing of
    // the user's content is in them.
    bool RemoveWipeResidue(const Entry& e) {
        if (!IsWipeName(e.name)) return false;
        if (e.type == fs::FileType::Regular) {
            if (ArchiveKind(e.path) != 0 || !HoldsOnlyZeros(e.path)) return false;
            if (const int code = fs::RemoveFile(e.path); code != 0) {
                Failed(e.path, code);
                return false;
            }
        } else if (e.type == fs::FileType::Directory) {
            if (!List(e.path).empty()) return false;
            if (const int code = fs::RemoveDirectory(e.path); code != 0) {
                Failed(e.path, code);
                return false;
            }
        } else {
            return false;
        }
        Add(IDS_RECOVERY_REMOVED_WIPE_RESIDUE, {Text(e.path)});
        return true;
    }

    void RemoveTopLevelResidues(const std::string& folder) {
        for (const auto& e : List(folder)) {
            if (e.type == fs::FileType::Regular) RemoveWipeResidue(e);
        }
    }

    // ---- archives -----------------------------------------------------------------

    // The full check of an archive with the settings' password (cached).
    bool Verified(const std::string& archive) {
        auto it = m_Verified.find(archive);
        if (it != m_Verified.end()) return it->second;
        const std::wstring path = TOLMLibV2::FromUtf8(archive);
        const std::wstring password = TOLMLibV2::FromUtf8(m_Settings.m_strPasswordHash);
        TOLMLibV2::ResetNotifyWindow();
        const int result = TOLMLibV2::TestArchiveW(path.c_str(), password.c_str(), false);
        const bool ok = result == 0 && TOLMLibV2::GetErrorData().nKind == TOLMLibV2::ERRORKIND_NONE;
        m_Verified[archive] = ok;
        return ok;
    }

    // Makes sure the archive (every part) and its folder are on the device
    // before any plain copy goes.
    bool Secure(const std::string& archive) {
        const std::string folder = archive.substr(0, archive.rfind('/'));
        std::vector<std::string> files{archive};
        for (int part = 1;; ++part) {
            const std::string p = archive + "." + std::to_string(part);
            if (!fs::Exists(p)) break;
            files.push_back(p);
        }
        for (const auto& file : files) {
            fs::NativeHandle h = fs::kInvalidHandle;
            int code = fs::Open(file, fs::kOpenRead | fs::kOpenNoFollow, 0, h);
            if (code == 0) {
                code = fs::Sync(h);
                fs::Close(h);
            }
            if (code != 0) {
                Failed(file, code);
                return false;
            }
        }
        fs::NativeHandle h = fs::kInvalidHandle;
        if (fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory, 0, h) == 0) {
            (void)fs::Sync(h);
            fs::Close(h);
        }
        return true;
    }

    // The unfinished archives directly in `folder` are deleted.
    void RemoveUnfinished(const std::string& folder) {
        for (const auto& e : List(folder)) {
            if (e.type != fs::FileType::Regular || !IsUnfinishedArchive(e.path)) continue;
            if (const int code = fs::RemoveFile(e.path); code != 0) {
                Failed(e.path, code);
            } else {
                Add(IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE, {Text(e.path)});
            }
        }
    }

    // ---- plain copies -------------------------------------------------------------

    struct Copies {
        uint64_t deleted = 0;
        bool leftovers = false;
    };

    class CArchiveItems {
    public:
        bool Open(const std::string& archive, const std::string& password) {
            try {
                m_Reader = std::make_unique<TOLMLibV2::CArchiveReaderW>(TOLMLibV2::GetArchiveJobSettings().partSize);
                m_Reader->Open(TOLMLibV2::FromUtf8(archive), TOLMLibV2::FromUtf8(password), false);
                const auto& dir = m_Reader->Directory();
                for (const auto& item : dir.Items()) {
                    std::string rel;
                    for (const auto& component : dir.PathComponents(item)) {
                        if (!rel.empty()) rel += '/';
                        rel += TOLMLibV2::ToUtf8(TOLMLibV2::SystemNameFromStored(component));
                    }
                    m_Items[rel] = &item;
                }
                return true;
            } catch (...) {
                m_Items.clear();
                return false;
            }
        }
        const TOLMLibV2::CItemRecord* Find(const std::string& rel) const {
            auto it = m_Items.find(rel);
            return it == m_Items.end() ? nullptr : it->second;
        }
        enum class Match { Same, Unfinished, Different };
        // Same: the item decodes (digest checked) to exactly the bytes of
        // `path`. Unfinished: the file is no longer than the item and each of
        // its bytes is 0 or the item's byte at that position -- an
        // extraction that stopped (outputs are preallocated, then filled).
        Match Compare(const TOLMLibV2::CItemRecord& item, const std::string& path) const {
            fs::FileStatus st;
            if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular || st.size > item.general.size)
                return Match::Different;
            if (item.posix && item.posix->IsSymlink()) return Match::Different;
            fs::NativeHandle h = fs::kInvalidHandle;
            if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow, 0, h) != 0) return Match::Different;
            bool same = st.size == item.general.size;
            bool covered = true;
            uint64_t left = st.size;
            std::vector<uint8_t> buffer;
            try {
                const bool done = DecodeWith(
                    *m_Reader, item,
                    [&](const uint8_t* data, size_t length) {
                        if (!covered) return;
                        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, left));
                        buffer.resize(want);
                        size_t got = 0;
                        if (want > 0 && (fs::Read(h, buffer.data(), want, got) != 0 || got != want)) {
                            covered = false;
                            return;
                        }
                        left -= want;
                        if (want < length) same = false;
                        for (size_t i = 0; i < want; ++i) {
                            if (buffer[i] == data[i]) continue;
                            same = false;
                            if (buffer[i] != 0) {
                                covered = false;
                                return;
                            }
                        }
                    },
                    TOLMLibV2::FromUtf8(path));
                if (!done) covered = false;
            } catch (...) {
                covered = false;
            }
            fs::Close(h);
            if (!covered || left != 0) return Match::Different;
            return same ? Match::Same : Match::Unfinished;
        }

    private:
        std::unique_ptr<TOLMLibV2::CArchiveReaderW> m_Reader;
        std::map<std::string, const TOLMLibV2::CItemRecord*> m_Items;
    };

    // Deletes the plain files below `folder` that the archive holds with the
    // same bytes, and the folders that become empty and are in the archive.
    // A differing file of an archived path is renamed aside when `renameAside`.
    void RemoveCopies(const std::string& folder, const std::string& rel, const CArchiveItems& items,
                      bool renameAside, Copies& copies) {
        for (const auto& e : List(folder)) {
            const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
            if (rel.empty() && (IsDesktopIni(e.name) || (e.type == fs::FileType::Regular &&
                                                         (ArchiveKind(e.path) != 0 || IsUnfinishedArchive(e.path))))) {
                continue;  // the marker and the archives themselves
            }
            const TOLMLibV2::CItemRecord* item = items.Find(childRel);
            if (e.type == fs::FileType::Directory) {
                Copies inner;
                RemoveCopies(e.path, childRel, items, renameAside, inner);
                copies.deleted += inner.deleted;
                if (item != nullptr && item->general.IsFolder() && List(e.path).empty()) {
                    if (fs::RemoveDirectory(e.path) != 0) copies.leftovers = true;
                } else if (item == nullptr && RemoveWipeResidue(e)) {
                } else {
                    copies.leftovers = true;
                }
                continue;
            }
            const auto match = e.type == fs::FileType::Regular && item != nullptr && !item->general.IsFolder()
                                   ? items.Compare(*item, e.path)
                                   : CArchiveItems::Match::Different;
            if (match != CArchiveItems::Match::Different) {
                if (const int code = fs::RemoveFile(e.path); code != 0) {
                    Failed(e.path, code);
                    copies.leftovers = true;
                } else if (match == CArchiveItems::Match::Same) {
                    ++copies.deleted;
                } else {
                    Add(IDS_RECOVERY_REMOVED_UNFINISHED_COPY, {Text(e.path)});
                }
                continue;
            }
            if (item == nullptr && RemoveWipeResidue(e)) continue;
            copies.leftovers = true;
            if (item != nullptr && renameAside) {
                // The unlock will write the archive's item here; keep this one beside it.
                const std::string aside = Path::MakeUniqueName(folder, e.name);
                if (const int code = fs::Rename(e.path, aside, true); code != 0) {
                    Failed(e.path, code);
                } else {
                    Add(IDS_RECOVERY_RENAMED_DIFFERENT, {Text(e.path), Text(Path::FileName(aside))});
                }
            }
        }
    }

    Copies RemoveCopiesOf(const std::vector<std::string>& archives, const std::string& folder, bool renameAside) {
        Copies total;
        for (const auto& archive : archives) {
            CArchiveItems items;
            if (!items.Open(archive, m_Settings.m_strPasswordHash)) {
                total.leftovers = true;
                continue;
            }
            Copies copies;
            RemoveCopies(folder, "", items, renameAside, copies);
            total.deleted += copies.deleted;
            total.leftovers = copies.leftovers;  // what the last pass still found
        }
        if (total.deleted > 0) {
            Add(IDS_RECOVERY_REMOVED_PLAIN_COPIES, {Text(std::to_string(total.deleted)), Text(folder)});
        }
        return total;
    }

    // The verified, secured archives (part 0) directly in `folder`; false
    // (reported) when one does not pass.
    bool GoodArchives(const std::string& folder, std::vector<std::string>& archives) {
        for (const auto& e : List(folder)) {
            if (e.type == fs::FileType::Regular && ArchiveKind(e.path) == 1) archives.push_back(e.path);
        }
        for (const auto& archive : archives) {
            if (!Verified(archive)) {
                Add(IDS_RECOVERY_UNVERIFIED, {Text(archive)}, true);
                return false;
            }
            if (!Secure(archive)) return false;
        }
        return true;
    }

    bool OnlyMarkerLeft(const std::string& folder) {
        for (const auto& e : List(folder))
            if (!IsDesktopIni(e.name)) return false;
        return true;
    }

    // Removes a folder that holds nothing but its "desktop.ini".
    void RemoveEmptyFolder(const std::string& folder) {
        if (!OnlyMarkerLeft(folder)) return;
        const std::string ini = Path::DesktopIniPath(folder);
        if (fs::Exists(ini)) (void)fs::RemoveFile(ini);
        if (const int code = fs::RemoveDirectory(folder); code != 0) {
            Failed(folder, code);
        } else {
            Add(IDS_RECOVERY_REMOVED_EMPTY_FOLDER, {Text(folder)});
        }
    }

    // ---- the states ---------------------------------------------------------------

    void TempFolder(const std::string& temp, const std::string& place) {
        RemoveStaleIniTemps(temp);
        RemoveTopLevelResidues(temp);
        std::vector<std::string> kovaFolders;
        bool hasArchive = false;
        for (const auto& e : List(temp)) {
            if (e.type == fs::FileType::Directory && Path::IsKovaFolder(e.path, false)) kovaFolders.push_back(e.path);
            if (e.type == fs::FileType::Regular && ArchiveKind(e.path) != 0) hasArchive = true;
        }
        if (hasArchive) {
            WorkFolder(temp);
            return;
        }
        // The in-use test moved the KOVA folder here and did not move it back.
        for (const auto& folder : kovaFolders) {
            const std::string target = Path::MakeUniqueName(place, Path::FileName(folder));
            if (const int code = fs::Rename(folder, target, true); code != 0) {
                Failed(folder, code);
            } else {
                Add(IDS_RECOVERY_MOVED_BACK, {Text(target)});
            }
        }
        RemoveUnfinished(temp);
        RemoveEmptyFolder(temp);
    }

    void WorkFolder(const std::string& work) {
        std::vector<std::string> archives;
        if (!GoodArchives(work, archives)) return;
        RemoveUnfinished(work);
        // The plain copies in the desktop's KOVA folders (the folder being
        // locked, or the one an unlock was filling).
        std::string name;
        if (!m_strDesktop.empty()) {
            for (const auto& e : List(m_strDesktop)) {
                if (e.type != fs::FileType::Directory || !Path::IsKovaFolder(e.path, false)) continue;
                const Copies copies = RemoveCopiesOf(archives, e.path, false);
                if (copies.leftovers) {
                    // Files the archive does not hold stay in an ordinary folder.
                    Path::RemoveKovaMarker(e.path);
                    Add(IDS_RECOVERY_KEPT_PLAIN_FILES, {Text(e.path)});
                } else {
                    RemoveEmptyFolder(e.path);
                }
                if (name.empty()) name = Path::FileName(e.path);
            }
        }
        if (name.empty()) name = std::string(Path::kKovaFolderName);
        ReturnToContainer(work, name, IDS_RECOVERY_RETURNED_WORK_FOLDER);
    }

    void VisibleFolder(const std::string& folder) {
        RemoveStaleIniTemps(folder);
        RemoveTopLevelResidues(folder);
        RemoveUnfinished(folder);
        std::vector<std::string> archives;
        for (const auto& e : List(folder)) {
            if (e.type == fs::FileType::Regular && ArchiveKind(e.path) == 1) archives.push_back(e.path);
        }
        if (archives.empty()) {
            // A lock that stopped before its archive leaves the folder system
            // and hidden with the shell class identifier.
            uint32_t attributes = 0;
            if (fs::GetDosAttributes(folder, attributes) == 0 && (attributes & kHiddenSystem) != 0) {
                Path::RemoveShellClsid(folder);
                (void)fs::SetDosAttributes(folder, 0);
                Add(IDS_RECOVERY_RESET_FOLDER, {Text(folder)});
            }
            return;
        }
        archives.clear();
        if (!GoodArchives(folder, archives)) return;
        RemoveCopiesOf(archives, folder, true);
        if (m_strDataFolder.empty()) return;  // the unlock on the USB memory adopts it as it is
        Path::RemoveShellClsid(folder);
        (void)fs::SetDosAttributes(folder, 0);
        ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
    }

    void ReturnToContainer(const std::string& folder, const std::string& name, int32_t id) {
        if (m_strDataFolder.empty()) {
            Failed(folder, kErrorNotFound);
            return;
        }
        std::string hidden;
        Path::RemoveShellClsid(folder);
        const int code = name.empty() ? Path::HideKovaFolder(folder, m_strDataFolder, "", hidden)
                                      : Path::HideAndMarkKovaFolder(folder, m_strDataFolder, name, hidden);
        if (code != 0) {
            Failed(folder, code);
            return;
        }
        Add(id, {Text(folder)});
    }

    void Container() {
        if (m_strDataFolder.empty()) return;
        RemoveStaleIniTemps(m_strDataFolder);
        std::string container;
        if (!Path::FindContainer(m_strDataFolder, container)) return;
        RemoveStaleIniTemps(container);
        for (const auto& e : List(container)) {
            if (e.type != fs::FileType::Directory) continue;
            RemoveStaleIniTemps(e.path);
            if (Path::IsKovaFolder(e.path, false)) continue;
            bool hasArchive = false;
            for (const auto& f : List(e.path))
                if (f.type == fs::FileType::Regular && ArchiveKind(f.path) == 1) hasArchive = true;
            if (!hasArchive) continue;
            if (Path::MarkKovaFolder(e.path)) {
                Add(IDS_RECOVERY_MARKED_HIDDEN, {Text(Path::VisibleName(e.path))});
            } else {
                Failed(e.path, Path::LastFailure().code);
            }
        }
    }

    std::string m_strDrive;
    std::string m_strDesktop;
    const CKOVASettingDataV2& m_Settings;
    std::string m_strDataFolder;
    std::map<std::string, bool> m_Verified;
    RecoveryResult m_Result;
};

}  // namespace

bool IsUnfinishedArchive(const std::string& path) {
    const std::string name = Path::FileName(path);
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        if (!IsRandomName(name, 8)) return false;
    } else {
        const std::string part = name.substr(dot + 1);
        if (!IsRandomName(name.substr(0, dot), 8) || part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    fs::FileStatus st;
    if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular) return false;
    if (dot == std::string::npos && TOLMLibV2::IsArchiveFileW(TOLMLibV2::FromUtf8(path).c_str()) == 1) return false;
    if (st.size == 0) return true;
    fs::NativeHandle h = fs::kInvalidHandle;
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow, 0, h) != 0) return false;
    // The header and the index, written last in one piece, take more than
    // these bytes; while they are zero the creation has not finished.
    uint8_t head[64];
    size_t got = 0;
    const int code = fs::Read(h, head, std::min<uint64_t>(sizeof head, st.size), got);
    fs::Close(h);
    if (code != 0 || got == 0) return false;
    return std::all_of(head, head + got, [](uint8_t b) { return b == 0; });
}

bool RecoveryResult::AnyFailure() const {
    return std::any_of(actions.begin(), actions.end(), [](const RecoveryAction& a) { return a.failure; });
}

std::string RecoveryActionText(const RecoveryAction& action, Language language) {
    std::vector<std::string> values;
    for (const auto& arg : action.arguments) {
        if (arg.stringId != 0) {
            const char* text = MessageText(arg.stringId, language);
            values.emplace_back(text != nullptr ? text : "");
        } else {
            values.push_back(arg.text);
        }
    }
    // The recovery texts take texts only (numbers come as decimal text).
    std::string out = MessageText(action.stringId, language) != nullptr ? MessageText(action.stringId, language) : "";
    std::string result;
    size_t next = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '%' && i + 1 < out.size() && (out[i + 1] == 's' || out[i + 1] == 'd')) {
            result += next < values.size() ? values[next] : std::string("%") + out[i + 1];
            ++next;
            ++i;
        } else {
            result += out[i];
        }
    }
    return result;
}

std::vector<std::string> RecoveryResult::Lines(Language language) const {
    std::vector<std::string> lines;
    if (actions.empty()) return lines;
    lines.emplace_back(MessageText(IDS_RECOVERY_DONE, language));
    for (const auto& action : actions) lines.push_back(RecoveryActionText(action, language));
    return lines;
}

RecoveryResult RecoverInterruptedWork(const std::string& driveRoot, const std::string& desktop,
                                      const CKOVASettingDataV2& settings) {
    try {
        CRecovery recovery(Path::RemoveTrailingBackslash(driveRoot), desktop.empty() ? desktop : Path::RemoveTrailingBackslash(desktop), settings);
        return recovery.Run();
    } catch (...) {
        RecoveryResult result;
        result.actions.push_back(RecoveryAction{IDS_RECOVERY_FAILED, {Text(driveRoot), Text("")}, true});
        return result;
    }
}

}  // namespace KOVA
