#include "workflows/Recovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/NameMapping.h"
#include "archive/WideText.h"
#include "core/Path.h"
#include "core/ProfileIni.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "workflows/Journal.h"
#include "platform/PathText.h"
#include "platform/FileNames.h"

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

// Whether the regular file at `path` is empty or begins with zeros: an
// archive whose creation stopped before its header and index (written last
// in one piece) reached the file.
bool HasZeroHead(const std::string& path) {
    fs::NativeHandle h = fs::kInvalidHandle;
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
    fs::FileStatus st;
    bool result = false;
    if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular) {
        if (st.size == 0) {
            result = true;
        } else {
            uint8_t head[64];
            size_t got = 0;
            if (fs::Read(h, head, std::min<uint64_t>(sizeof head, st.size), got) == 0 && got > 0)
                result = std::all_of(head, head + got, [](uint8_t b) { return b == 0; });
        }
    }
    fs::Close(h);
    return result;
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

// "name" or "name.<digits>": the archive `name` or one of its numbered parts.
bool IsPartOf(const std::string& file, const std::string& name) {
    if (file == name) return true;
    if (file.size() <= name.size() + 1 || file.compare(0, name.size(), name) != 0 || file[name.size()] != '.')
        return false;
    return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1, file.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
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

enum class Match { Same, Unfinished, Different };

// Compares the open file `h` (read from its start) with bytes delivered in
// pieces by `feed`: Same when equal, Unfinished when the file is no longer
// and each of its bytes is 0 or the source's byte at that position (an
// extraction, copy or overwrite that stopped), else Different.
Match CompareWith(fs::NativeHandle h, uint64_t sourceSize,
                  const std::function<bool(const std::function<void(const uint8_t*, size_t)>&)>& feed) {
    fs::FileStatus st;
    if (fs::StatHandle(h, st) != 0 || st.type != fs::FileType::Regular || st.size > sourceSize) return Match::Different;
    bool same = st.size == sourceSize;
    bool covered = true;
    uint64_t left = st.size;
    std::vector<uint8_t> buffer;
    try {
        const bool done = feed([&](const uint8_t* data, size_t length) {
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
        });
        if (!done) covered = false;
    } catch (...) {
        covered = false;
    }
    if (!covered || left != 0) return Match::Different;
    return same ? Match::Same : Match::Unfinished;
}

// What a plain copy is compared with: the items of checked archives, or the
// files of another folder.
class CSource {
public:
    enum class Kind { None, File, Folder };
    virtual ~CSource() = default;
    virtual Kind Lookup(const std::string& rel) const = 0;
    // `file` is the open copy (read from its start), `display` its path.
    virtual Match Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const = 0;
};

class CArchiveItems : public CSource {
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
    Kind Lookup(const std::string& rel) const override {
        auto it = m_Items.find(rel);
        if (it == m_Items.end()) return Kind::None;
        return it->second->general.IsFolder() ? Kind::Folder : Kind::File;
    }
    Match Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const override {
        auto it = m_Items.find(rel);
        if (it == m_Items.end() || it->second->general.IsFolder()) return Match::Different;
        const TOLMLibV2::CItemRecord& item = *it->second;
        if (item.posix && item.posix->IsSymlink()) return Match::Different;
        return CompareWith(file, item.general.size, [&](const std::function<void(const uint8_t*, size_t)>& sink) {
            return DecodeWith(*m_Reader, item, sink, TOLMLibV2::FromUtf8(display));
        });
    }

private:
    std::unique_ptr<TOLMLibV2::CArchiveReaderW> m_Reader;
    std::map<std::string, const TOLMLibV2::CItemRecord*> m_Items;
};

// The entries below another folder (the other copy of a copy or relocation),
// reached from its open handle without following a link in any component.
class CFolderSource : public CSource {
public:
    explicit CFolderSource(fs::Directory root) : m_Root(std::move(root)) {}
    Kind Lookup(const std::string& rel) const override {
        fs::NativeHandle h = fs::kInvalidHandle;
        if (!m_Root.IsOpen() || fs::OpenBeneath(m_Root, rel, fs::kOpenRead, 0, h) != 0) return Kind::None;
        fs::FileStatus st;
        const int rc = fs::StatHandle(h, st);
        fs::Close(h);
        if (rc != 0) return Kind::None;
        if (st.type == fs::FileType::Directory) return Kind::Folder;
        return st.type == fs::FileType::Regular ? Kind::File : Kind::None;
    }
    Match Compare(const std::string& rel, fs::NativeHandle file, const std::string&) const override {
        fs::NativeHandle h = fs::kInvalidHandle;
        if (!m_Root.IsOpen() || fs::OpenBeneath(m_Root, rel, fs::kOpenRead, 0, h) != 0) return Match::Different;
        fs::FileStatus st;
        Match match = Match::Different;
        if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular) {
            match = CompareWith(file, st.size, [&](const std::function<void(const uint8_t*, size_t)>& sink) {
                std::vector<uint8_t> buffer(1 << 16);
                for (;;) {
                    size_t got = 0;
                    if (fs::Read(h, buffer.data(), buffer.size(), got) != 0) return false;
                    if (got == 0) return true;
                    sink(buffer.data(), got);
                }
            });
        }
        fs::Close(h);
        return match;
    }

private:
    fs::Directory m_Root;
};

// The first source that holds an entry answers.
class CSources : public CSource {
public:
    void Add(const CSource* source) { m_Sources.push_back(source); }
    Kind Lookup(const std::string& rel) const override {
        for (const auto* s : m_Sources)
            if (const Kind k = s->Lookup(rel); k != Kind::None) return k;
        return Kind::None;
    }
    Match Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const override {
        for (const auto* s : m_Sources) {
            if (s->Lookup(rel) == Kind::None) continue;
            uint64_t position = 0;
            if (fs::Seek(file, 0, 0, position) != 0) return Match::Different;
            if (const Match m = s->Compare(rel, file, display); m != Match::Different) return m;
        }
        return Match::Different;
    }

private:
    std::vector<const CSource*> m_Sources;
};

struct CopyOptions {
    bool renameAside = false;       // a differing file of an archived path moves aside
    bool unfinished = false;        // a file the source holds in part (and zeros elsewhere) goes
    bool wipeResidue = false;       // zero-filled files and empty folders under wipe names go
    std::set<std::string> skipTop;  // NameKey of the top-level names left alone (the marker, the archives)
};

class CRecovery {
public:
    CRecovery(std::string drive, std::string desktop, std::string local, const CKOVASettingDataV2& settings)
        : m_strDrive(std::move(drive)),
          m_strDesktop(std::move(desktop)),
          m_strLocal(std::move(local)),
          m_Settings(settings) {}

    RecoveryResult Run() {
        if (!Path::FindDataFolder(m_strDrive, m_strDataFolder)) m_strDataFolder.clear();
        if (!m_strDataFolder.empty()) Journal();
        ReportLeftovers();
        return std::move(m_Result);
    }

private:
    void Add(int32_t id, std::vector<MessageArgument> args, bool failure = false) {
        m_Result.actions.push_back(RecoveryAction{id, std::move(args), failure});
    }
    void Failed(const std::string& path, int code) {
        m_bFailed = true;
        Add(IDS_RECOVERY_FAILED, {Text(path), Text(fs::ErrorText(code))}, true);
    }

    // ---- acting on the drive through folder handles ----------------------------------

    // Opens `path`, the drive root, the desktop or a folder below one of
    // them, from that root down without following a link in any component.
    int OpenFolder(const std::string& path, fs::Directory& out) const {
        const std::string target = Path::RemoveTrailingBackslash(path);
        std::string best;
        for (const std::string& root : {m_strDrive, m_strDesktop}) {
            if (root.empty()) continue;
            if ((target == root || fs::IsBelow(target, root)) && root.size() > best.size()) best = root;
        }
        if (best.empty()) return EINVAL;
        fs::Directory root;
        if (const int rc = fs::OpenDirectory(best, root); rc != 0) return rc;
        if (target == best) {
            out = std::move(root);
            return 0;
        }
        std::string below;
        fs::IsBelow(target, best, &below);
        return fs::OpenDirectoryBeneath(root, below, out);
    }

    // The parent folder of `path` opened as above, and the entry's name.
    int OpenParent(const std::string& path, fs::Directory& parent, std::string& name) const {
        const std::string target = Path::RemoveTrailingBackslash(path);
        const size_t slash = target.rfind('/');
        if (slash == std::string::npos || slash + 1 >= target.size()) return EINVAL;
        name = target.substr(slash + 1);
        return OpenFolder(fs::ParentPath(target), parent);
    }

    // The status of `name` in `dir` when it is of `type` (and, when given,
    // the file `expected` names); else an error.
    static int Expect(const fs::Directory& dir, const std::string& name, fs::FileType type,
                      const fs::FileStatus* expected, fs::FileStatus& st) {
        if (const int rc = fs::StatAt(dir, name, st); rc != 0) return rc;
        if (st.type != type) return type == fs::FileType::Directory ? ENOTDIR : EISDIR;
        if (expected != nullptr && !fs::SameFile(st, *expected)) return ESTALE;
        return 0;
    }

    // Removes the file (or, with `folder`, the empty folder) `name` of `dir`,
    // checked to be of that kind and, when given, the file `expected` names.
    static int RemoveAt(const fs::Directory& dir, const std::string& name, bool folder,
                        const fs::FileStatus* expected = nullptr) {
        fs::FileStatus st;
        if (const int rc = Expect(dir, name, folder ? fs::FileType::Directory : fs::FileType::Regular, expected, st);
            rc != 0)
            return rc;
        return folder ? fs::RemoveDirectoryAt(dir, name) : fs::RemoveFileAt(dir, name);
    }

    int RemoveEntry(const std::string& path, bool folder, const fs::FileStatus* expected = nullptr) const {
        fs::Directory parent;
        std::string name;
        if (const int rc = OpenParent(path, parent, name); rc != 0) return rc;
        return RemoveAt(parent, name, folder, expected);
    }

    // Moves the folder `from` (checked against `id` when known) to `to`, never replacing.
    int MoveFolder(const std::string& from, const std::string& to, const JournalId& id) const {
        fs::Directory fromParent;
        fs::Directory toParent;
        std::string fromName;
        std::string toName;
        if (const int rc = OpenParent(from, fromParent, fromName); rc != 0) return rc;
        if (const int rc = OpenParent(to, toParent, toName); rc != 0) return rc;
        fs::FileStatus expected;
        expected.device = id.device;
        expected.inode = id.inode;
        fs::FileStatus st;
        if (const int rc = Expect(fromParent, fromName, fs::FileType::Directory, id.known ? &expected : nullptr, st);
            rc != 0)
            return rc;
        return fs::RenameAt(fromParent, fromName, toParent, toName, true);
    }

    // `path` opened as a folder (not open when that fails: then it holds nothing).
    fs::Directory OpenedFolder(const std::string& path) const {
        fs::Directory dir;
        if (OpenFolder(path, dir) != 0) dir.Close();
        return dir;
    }

    // The names in an open folder.
    static std::vector<std::string> Names(const fs::Directory& dir) {
        std::vector<std::string> names;
        fs::DirectoryStream stream;
        if (stream.Open(dir) != 0) return names;
        fs::DirEntry e;
        bool end = false;
        while (stream.Next(e, end) == 0 && !end) names.push_back(e.name);
        return names;
    }

    // ---- the journal ------------------------------------------------------------------

    // The folder holding the journal: the data folder, or (when its settings
    // file was lost and a new data folder made) another folder of the drive
    // root marked as data folder that holds one.
    std::string JournalFolder() const {
        if (JournalPresent(m_strDataFolder)) return m_strDataFolder;
        for (const auto& e : List(m_strDrive)) {
            if (e.type != fs::FileType::Directory || e.path == m_strDataFolder) continue;
            if (Path::IsFolderOfType(e.path, Path::TYPE_DATAFOLDER) && JournalPresent(e.path)) return e.path;
        }
        return m_strDataFolder;
    }

    void Journal() {
        CJournal journal;
        bool present = false;
        std::string reason;
        const std::string folder = JournalFolder();
        const std::string path = Path::Combine(folder, kJournalFileName);
        const int rc = ReadJournal(folder, journal, present, reason);
        if (!present) {
            // A journal whose first write stopped before its rename: the
            // stage it announced had not begun.
            const std::string temp = Path::Combine(folder, kJournalTempName);
            fs::FileStatus st;
            if (fs::Stat(temp, st) == 0 && st.type == fs::FileType::Regular) (void)RemoveEntry(temp, false, &st);
            // A local copy without the drive's journal tells of nothing (a run
            // stopped before its drive write, or after its journal went).
            RemoveLocalCopy();
            return;
        }
        if (rc == EINVAL) {
            // Not one this program writes: set aside, so that it is told once.
            const std::string aside = Path::MakeUniqueName(
                folder, std::string(kJournalFileName) + ".invalid-" + std::to_string(std::time(nullptr)));
            fs::Directory data;
            int moved = OpenFolder(folder, data);
            if (moved == 0)
                moved = fs::RenameAt(data, std::string(kJournalFileName), data, Path::FileName(aside), true);
            if (moved != 0) {
                Failed(path, moved);
            } else {
                Add(IDS_RECOVERY_JOURNAL_INVALID, {Text(path), Text(reason), Text(Path::FileName(aside))}, true);
            }
            return;
        }
        if (rc != 0) {
            Failed(path, rc);
            return;
        }
        if (HasDesktopPlace(journal) && !Confirmed(journal)) {
            Unconfirmed(journal, path);
            return;  // the journal stays for the PC that ran the work
        }
        m_Journal = journal;
        // The data folder and the container are the program's own; a marker
        // write of the run may have stopped in them.
        RemoveStaleIniTemps(m_strDataFolder);
        if (std::string container; Path::FindContainer(m_strDataFolder, container)) RemoveStaleIniTemps(container);
        Act();
        if (m_bFailed) return;  // the journal stays for the next start
        if (const int removed = RemoveJournal(folder); removed != 0) {
            Failed(path, removed);
            return;
        }
        RemoveLocalCopy();
    }

    void RemoveLocalCopy() {
        if (m_strLocal.empty()) return;
        if (const int rc = RemoveLocalJournal(m_strLocal); rc != 0) Failed(m_strLocal, rc);
    }

    // ---- the desktop only with this PC's own record of the run -----------------------

    // The run ID in the marker of a KOVA folder; nullopt when it is no KOVA
    // folder or its marker has no readable ID (a marker write that stopped).
    static std::optional<int32_t> MarkerRunId(const std::string& folder) {
        CProfileIni ini;
        if (ini.Load(Path::DesktopIniPath(folder)) != 0) return std::nullopt;
        if (ini.GetInt(Path::kKovaSection, Path::kTypeKey, Path::TYPE_NONE) != Path::TYPE_KOVAFOLDER)
            return std::nullopt;
        // Two fallbacks: an absent or empty ID gives back each.
        const int32_t id = ini.GetInt(Path::kKovaSection, Path::kIdKey, 0);
        if (id != ini.GetInt(Path::kKovaSection, Path::kIdKey, 1)) return std::nullopt;
        return id;
    }

    // Whether this PC's local copy of the journal confirms the drive's
    // journal, and the desktop KOVA folder the run worked on still carries
    // the run's marker.
    bool Confirmed(const CJournal& journal) const {
        if (m_strLocal.empty() || m_strDesktop.empty()) return false;
        CJournal local;
        bool present = false;
        std::string reason;
        if (ReadLocalJournal(m_strLocal, local, present, reason) != 0 || !present) return false;
        if (!LocalJournalAgrees(journal, local)) return false;
        return CarriesRunMarker(journal, local.runId);
    }

    // The KOVA folder a desktop lock or relocation started from carries the
    // marker with the run ID until the run deletes from it (from then on the
    // marker may be gone, but none of another run may be there); a desktop
    // folder the run made carries no marker of another run (the run's own
    // may be half written).
    bool CarriesRunMarker(const CJournal& j, int32_t runId) const {
        const auto ofRun = [runId](const std::string& folder, bool required) {
            const std::optional<int32_t> id = MarkerRunId(folder);
            return id ? *id == runId : !required;
        };
        if ((j.kind == JournalKind::LockDesktop || j.kind == JournalKind::Relocate) &&
            j.folder.base == JournalPlace::Base::Desktop) {
            const int order = JournalStageOrder(j.kind, j.stage);
            const bool deleting = j.kind == JournalKind::LockDesktop
                                      ? order >= JournalStageOrder(j.kind, JournalStage::Delete)
                                      : order >= JournalStageOrder(j.kind, JournalStage::Save);
            std::vector<std::string> places{Resolve(j.folder)};
            if (j.stage == JournalStage::InUse && j.temp.Given()) {
                places.push_back(j.kind == JournalKind::Relocate
                                     ? Resolve(j.temp)
                                     : Path::Combine(Resolve(j.temp), Path::FileName(Resolve(j.folder))));
            }
            for (const std::string& place : places) {
                if (IsFolder(place, j.folderId) && !ofRun(place, !deleting)) return false;
            }
        }
        if (j.target.base == JournalPlace::Base::Desktop) {
            const std::string target = Resolve(j.target);
            fs::FileStatus st;
            if (fs::Stat(target, st) == 0 && st.type == fs::FileType::Directory && !ofRun(target, false)) return false;
        }
        return true;
    }

    // A journal naming desktop places without this PC's record of its run:
    // what it names there is reported, nothing is changed.
    void Unconfirmed(const CJournal& j, const std::string& path) {
        m_bFailed = true;
        Add(IDS_RECOVERY_DESKTOP_UNCONFIRMED, {Text(path)}, true);
        for (const JournalPlace* place : {&j.folder, &j.temp, &j.work, &j.hidden, &j.target}) {
            if (!place->Given() || place->base != JournalPlace::Base::Desktop) continue;
            const std::string resolved = Resolve(*place);
            fs::FileStatus st;
            if (!resolved.empty() && fs::Stat(resolved, st) == 0) Add(IDS_RECOVERY_LEFT_OVER, {Text(resolved)});
        }
    }

    std::string Resolve(const JournalPlace& place) const {
        return ResolveJournalPlace(place, m_strDrive, m_strDesktop);
    }

    // A folder (not a link) at `path` with the recorded device and inode.
    static bool IsFolder(const std::string& path, const JournalId& id) {
        if (path.empty() || !id.known) return false;
        fs::FileStatus st;
        return fs::Stat(path, st) == 0 && st.type == fs::FileType::Directory && st.device == id.device &&
               st.inode == id.inode;
    }

    // A folder the overwrite-and-delete renamed before removing it: found
    // beside its old path by its device and inode, removed when empty.
    void RemoveRenamedFolder(const std::string& oldPath, const JournalId& id) {
        if (!m_Journal.wipe || !id.known || oldPath.empty()) return;
        const std::string parent = fs::ParentPath(oldPath);
        for (const auto& e : List(parent)) {
            if (e.type != fs::FileType::Directory || !IsWipeName(e.name) || !IsFolder(e.path, id)) continue;
            RemoveMarkedIfEmpty(e.path);
            return;
        }
    }

    // The folder of the container with the recorded device and inode, or "".
    std::string InContainer(const JournalId& id) const {
        std::string container;
        if (!id.known || !Path::FindContainer(m_strDataFolder, container)) return {};
        for (const auto& e : List(container)) {
            if (e.type == fs::FileType::Directory && IsFolder(e.path, id)) return e.path;
        }
        return {};
    }

    void Act() {
        const CJournal& j = m_Journal;
        switch (j.stage) {
        case JournalStage::InUse:
            InUse();
            break;
        case JournalStage::Prepare:
        case JournalStage::Encrypt:
            LockBeforeDeletion();
            break;
        case JournalStage::Delete:
            LockDeletion();
            break;
        case JournalStage::BringOut:
            BringBack();
            break;
        case JournalStage::MakeFolder:
            RemoveIfEmpty(Resolve(j.target));
            if (j.kind == JournalKind::UnlockDesktop) BringBack();
            break;
        case JournalStage::Extract:
            Extraction();
            break;
        case JournalStage::DeleteArchive:
            ArchiveDeletion();
            break;
        case JournalStage::Copy:
            UndoCopy();
            break;
        case JournalStage::Save: {
            // The saved settings tell which copy counts.
            const bool toDesktop = j.target.base == JournalPlace::Base::Desktop;
            const bool saved = m_Settings.m_pfl == (toDesktop ? PFL_DESKTOP : PFL_USBMEMORY);
            if (saved) {
                FinishRelocation();
            } else {
                UndoCopy();
            }
            break;
        }
        case JournalStage::DeleteOld:
            FinishRelocation();
            break;
        }
    }

    // The in-use test moved the KOVA folder into the temporary folder (or, for
    // the relocation, renamed it to the temporary name) and did not move it back.
    void InUse() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        const std::string temp = Resolve(j.temp);
        if (folder.empty()) return;
        if (!fs::Exists(folder) && !temp.empty()) {
            const std::string moved =
                j.kind == JournalKind::Relocate ? temp : Path::Combine(temp, Path::FileName(folder));
            if (!IsFolder(moved, j.folderId)) {
                Failed(folder, ENOENT);
                return;
            }
            if (const int rc = MoveFolder(moved, folder, j.folderId); rc != 0) {
                Failed(moved, rc);
                return;
            }
            Add(IDS_RECOVERY_MOVED_BACK, {Text(folder)});
        }
        if (j.kind != JournalKind::Relocate) RemoveIfEmpty(temp);
    }

    // Removes `folder` when it is an empty folder (nothing is lost).
    void RemoveIfEmpty(const std::string& folder) {
        fs::FileStatus st;
        if (folder.empty() || fs::Stat(folder, st) != 0 || st.type != fs::FileType::Directory) return;
        if (!List(folder).empty()) return;
        if (const int rc = RemoveEntry(folder, true, &st); rc != 0) {
            Failed(folder, rc);
        } else {
            Add(IDS_RECOVERY_REMOVED_EMPTY_FOLDER, {Text(folder)});
        }
    }

    // Removes a folder that holds nothing but its "desktop.ini" (and the
    // temporary files of a "desktop.ini" write); true when it is gone.
    bool RemoveMarkedIfEmpty(const std::string& folder) {
        RemoveStaleIniTemps(folder);
        for (const auto& e : List(folder))
            if (!IsDesktopIni(e.name)) return false;
        const std::string ini = Path::DesktopIniPath(folder);
        if (fs::Exists(ini)) {
            if (const int rc = RemoveEntry(ini, false); rc != 0) {
                Failed(ini, rc);
                return false;
            }
        }
        if (const int rc = RemoveEntry(folder, true); rc != 0) {
            Failed(folder, rc);
            return false;
        }
        Add(IDS_RECOVERY_REMOVED_EMPTY_FOLDER, {Text(folder)});
        return true;
    }

    // Temporary files of a "desktop.ini" write that stopped before its
    // rename (".desktop.ini." + 8 characters + ".tmp"), in a folder the
    // journal names.
    // Outside the folders a journal names (`named` false) only a file that is
    // empty or holds INI text goes.
    void RemoveStaleIniTemps(const std::string& folder, bool named = true) const {
        constexpr std::string_view kHead = ".desktop.ini.";
        constexpr std::string_view kTail = ".tmp";
        for (const auto& e : List(folder)) {
            const std::string& n = e.name;
            if (e.type != fs::FileType::Regular || n.size() != kHead.size() + 8 + kTail.size()) continue;
            if (n.compare(0, kHead.size(), kHead) != 0 || n.compare(n.size() - kTail.size(), kTail.size(), kTail) != 0)
                continue;
            if (!IsRandomName(n.substr(kHead.size(), 8), 8) || (!named && !IsMarkerText(e.path))) continue;
            (void)RemoveEntry(e.path, false);
        }
    }

    // A small file, empty or of INI text (a section first): what the marker
    // writer puts under its temporary name, written or not.
    static bool IsMarkerText(const std::string& path) {
        fs::NativeHandle h = fs::kInvalidHandle;
        if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
        fs::FileStatus st;
        bool marker = false;
        if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular && st.size <= 4096) {
            char first = 0;
            size_t got = 0;
            marker = st.size == 0 || (fs::Read(h, &first, 1, got) == 0 && got == 1 && first == '[');
        }
        fs::Close(h);
        return marker;
    }

    // ---- archives ---------------------------------------------------------------------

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

    // The archive file and its numbered parts directly in `folder`.
    static std::vector<std::string> ArchiveFiles(const std::string& folder, const std::string& name) {
        std::vector<std::string> files;
        for (const auto& e : List(folder)) {
            if (e.type == fs::FileType::Regular && IsPartOf(e.name, name)) files.push_back(e.path);
        }
        return files;
    }

    // Makes sure the archive (every part) and its folder are on the device
    // before any plain copy goes.
    bool Secure(const std::string& folder, const std::string& name) {
        for (const auto& file : ArchiveFiles(folder, name)) {
            fs::NativeHandle h = fs::kInvalidHandle;
            int code = fs::Open(file, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h);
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
        if (fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory | fs::kOpenNoFollow, 0, h) == 0) {
            (void)fs::Sync(h);
            fs::Close(h);
        }
        return true;
    }

    // The archive the journal identified, as it is in `folder`.
    static bool SameIdentity(const std::string& folder, const JournalArchive& recorded) {
        if (!recorded.identified) return false;
        JournalArchive found;
        int error = 0;
        return IdentifyArchive(Path::Combine(folder, recorded.name), found, error) && found.size == recorded.size &&
               found.headMd5 == recorded.headMd5;
    }

    // The journal's archives in `folder`, each identical to the journal's
    // record, passing the full check and flushed; false (reported) otherwise.
    bool CheckedArchives(const std::string& folder, std::vector<std::unique_ptr<CArchiveItems>>& items) {
        for (const auto& recorded : m_Journal.archives) {
            const std::string path = Path::Combine(folder, recorded.name);
            if (!SameIdentity(folder, recorded) || !Verified(path)) {
                Add(IDS_RECOVERY_UNVERIFIED, {Text(path)}, true);
                m_bFailed = true;
                return false;
            }
            if (!Secure(folder, recorded.name)) return false;
            auto archive = std::make_unique<CArchiveItems>();
            if (!archive->Open(path, m_Settings.m_strPasswordHash)) {
                Add(IDS_RECOVERY_UNVERIFIED, {Text(path)}, true);
                m_bFailed = true;
                return false;
            }
            items.push_back(std::move(archive));
        }
        return true;
    }

    void RemoveFiles(const std::vector<std::string>& files) {
        for (const auto& file : files) {
            if (const int rc = RemoveEntry(file, false); rc != 0) {
                Failed(file, rc);
            } else {
                Add(IDS_RECOVERY_REMOVED_ARCHIVE, {Text(file)});
            }
        }
    }

    // The archive the lock was making when it stopped (the deletion had not
    // begun): it goes when its creation had not finished (its head still
    // zeros) or when it is complete and passes the full check.
    void RemoveArchiveInTheMaking(const std::string& folder) {
        for (const auto& recorded : m_Journal.archives) {
            const std::string path = Path::Combine(folder, recorded.name);
            const std::vector<std::string> files = ArchiveFiles(folder, recorded.name);
            if (files.empty()) continue;
            const bool hasMain = fs::Exists(path);
            if (!hasMain || HasZeroHead(path)) {
                for (const auto& file : files) {
                    if (const int rc = RemoveEntry(file, false); rc != 0) {
                        Failed(file, rc);
                    } else {
                        Add(IDS_RECOVERY_REMOVED_PARTIAL_ARCHIVE, {Text(file)});
                    }
                }
            } else if (Verified(path)) {
                RemoveFiles(files);
            } else {
                Add(IDS_RECOVERY_UNVERIFIED, {Text(path)}, true);
                m_bFailed = true;
            }
        }
    }

    // ---- plain copies -------------------------------------------------------------

    struct Copies {
        uint64_t deleted = 0;
        bool leftovers = false;
    };

    // What an interrupted overwrite-and-delete left in `dir`: a file under a
    // wipe name holding only zeros, an empty folder under a wipe name.
    bool RemoveWipeResidue(const fs::Directory& dir, const std::string& name, const fs::FileStatus& st,
                           const std::string& path) {
        if (!IsWipeName(name)) return false;
        if (st.type == fs::FileType::Regular) {
            fs::NativeHandle h = fs::kInvalidHandle;
            if (fs::OpenAt(dir, name, fs::kOpenRead, 0, h) != 0) return false;
            fs::FileStatus opened;
            bool zeros = fs::StatHandle(h, opened) == 0 && fs::SameFile(opened, st);
            uint8_t buffer[65536];
            while (zeros) {
                size_t got = 0;
                if (fs::Read(h, buffer, sizeof buffer, got) != 0) zeros = false;
                if (got == 0) break;
                if (!std::all_of(buffer, buffer + got, [](uint8_t b) { return b == 0; })) zeros = false;
            }
            fs::Close(h);
            if (!zeros) return false;
        } else if (st.type == fs::FileType::Directory) {
            fs::Directory sub;
            if (fs::OpenDirectoryAtChecked(dir, name, st, sub) != 0 || !Names(sub).empty()) return false;
        } else {
            return false;
        }
        if (const int code = RemoveAt(dir, name, st.type == fs::FileType::Directory, &st); code != 0) {
            Failed(path, code);
            return false;
        }
        Add(IDS_RECOVERY_REMOVED_WIPE_RESIDUE, {Text(path)});
        return true;
    }

    // Deletes the plain files below the open folder `dir` (at `folder`) that
    // `source` holds at the same relative path with the same bytes (or in
    // part, with options.unfinished), and the folders that become empty and
    // are in the source. Every entry is reached through its parent's handle
    // and checked to be the one that was compared before it goes.
    void RemoveCopies(const fs::Directory& dir, const std::string& folder, const std::string& rel,
                      const CSource& source, const CopyOptions& options, Copies& copies) {
        for (const std::string& name : Names(dir)) {
            const std::string childRel = rel.empty() ? name : rel + "/" + name;
            const std::string path = Path::Combine(folder, name);
            if (rel.empty() && options.skipTop.count(fs::NameKey(name)) != 0) continue;
            fs::FileStatus st;
            if (fs::StatAt(dir, name, st) != 0) {
                copies.leftovers = true;
                continue;
            }
            const CSource::Kind kind = source.Lookup(childRel);
            if (st.type == fs::FileType::Directory) {
                fs::Directory sub;
                if (const int rc = fs::OpenDirectoryAtChecked(dir, name, st, sub); rc != 0) {
                    Failed(path, rc);
                    copies.leftovers = true;
                    continue;
                }
                Copies inner;
                RemoveCopies(sub, path, childRel, source, options, inner);
                copies.deleted += inner.deleted;
                const bool empty = Names(sub).empty();
                sub.Close();
                if (kind == CSource::Kind::Folder && !inner.leftovers && empty) {
                    if (const int rc = RemoveAt(dir, name, true, &st); rc != 0) {
                        Failed(path, rc);
                        copies.leftovers = true;
                    }
                } else if (!(kind == CSource::Kind::None && options.wipeResidue &&
                             RemoveWipeResidue(dir, name, st, path))) {
                    copies.leftovers = true;
                }
                continue;
            }
            Match match = Match::Different;
            if (st.type == fs::FileType::Regular && kind == CSource::Kind::File) {
                fs::NativeHandle h = fs::kInvalidHandle;
                if (fs::OpenAt(dir, name, fs::kOpenRead, 0, h) == 0) {
                    fs::FileStatus opened;
                    if (fs::StatHandle(h, opened) == 0 && fs::SameFile(opened, st))
                        match = source.Compare(childRel, h, path);
                    fs::Close(h);
                }
            }
            if (match == Match::Same || (match == Match::Unfinished && options.unfinished)) {
                if (const int code = RemoveAt(dir, name, false, &st); code != 0) {
                    Failed(path, code);
                    copies.leftovers = true;
                } else if (match == Match::Same) {
                    ++copies.deleted;
                } else {
                    Add(IDS_RECOVERY_REMOVED_UNFINISHED_COPY, {Text(path)});
                }
                continue;
            }
            if (kind == CSource::Kind::None && options.wipeResidue && RemoveWipeResidue(dir, name, st, path)) continue;
            copies.leftovers = true;
            if (kind != CSource::Kind::None && options.renameAside) {
                // The unlock will write the archive's item here; keep this one beside it.
                std::string aside;
                for (int n = 1; n < 10000 && aside.empty(); ++n) {
                    const std::string candidate = name + "(" + std::to_string(n) + ")";
                    fs::FileStatus taken;
                    if (fs::StatAt(dir, candidate, taken) == ENOENT) aside = candidate;
                }
                const int code = aside.empty() ? EEXIST : fs::RenameAt(dir, name, dir, aside, true);
                if (code != 0) {
                    Failed(path, code);
                } else {
                    Add(IDS_RECOVERY_RENAMED_DIFFERENT, {Text(path), Text(aside)});
                }
            }
        }
    }

    Copies RemoveCopiesIn(const std::string& folder, const CSource& source, const CopyOptions& options) {
        Copies copies;
        fs::Directory dir;
        if (const int rc = OpenFolder(folder, dir); rc != 0) {
            Failed(folder, rc);
            copies.leftovers = true;
            return copies;
        }
        RemoveCopies(dir, folder, "", source, options, copies);
        if (copies.deleted > 0) {
            Add(IDS_RECOVERY_REMOVED_PLAIN_COPIES, {Text(std::to_string(copies.deleted)), Text(folder)});
        }
        return copies;
    }

    CopyOptions SkipOurs(CopyOptions options) const {
        options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
        for (const auto& a : m_Journal.archives) options.skipTop.insert(fs::NameKey(a.name));
        return options;
    }

    // A copy that is no longer needed: emptied of what `source` holds, then
    // removed when nothing else is left, else kept as an ordinary folder.
    void RetireFolder(const std::string& folder, const CSource& source, CopyOptions options) {
        options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
        RemoveStaleIniTemps(folder);
        const Copies copies = RemoveCopiesIn(folder, source, options);
        if (copies.leftovers || !RemoveMarkedIfEmpty(folder)) {
            if (fs::Exists(folder)) {
                // Files the source does not hold stay in an ordinary folder.
                Path::RemoveKovaMarker(folder);
                Add(IDS_RECOVERY_KEPT_PLAIN_FILES, {Text(folder)});
            }
        }
    }

    void ReturnToContainer(const std::string& folder, const std::string& name, int32_t id) {
        RemoveStaleIniTemps(folder);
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

    // A folder that reached the container but may lack its marker.
    void MarkInContainer(const std::string& hidden) {
        RemoveStaleIniTemps(hidden);
        if (Path::IsKovaFolder(hidden, false)) return;
        if (Path::MarkKovaFolder(hidden)) {
            Add(IDS_RECOVERY_MARKED_HIDDEN, {Text(Path::VisibleName(hidden))});
        } else {
            Failed(hidden, Path::LastFailure().code);
        }
    }

    // ---- the stages ---------------------------------------------------------------

    // A lock that stopped before its deletion: the plain files are all there;
    // the archive in the making and the work folder go, the folder is reset.
    void LockBeforeDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        if (j.kind == JournalKind::LockUsb) {
            if (!IsFolder(folder, j.folderId)) {
                Failed(folder, ENOENT);
                return;
            }
            RemoveArchiveInTheMaking(folder);
            RemoveStaleIniTemps(folder);
            uint32_t attributes = 0;
            if (fs::GetDosAttributes(folder, attributes) == 0 && (attributes & kHiddenSystem) != 0) {
                Path::RemoveShellClsid(folder);
                (void)fs::SetDosAttributes(folder, 0);
                Add(IDS_RECOVERY_RESET_FOLDER, {Text(folder)});
            }
            return;
        }
        if (j.kind != JournalKind::LockDesktop) return;
        const std::string work = Resolve(j.work);
        if (work.empty() || !fs::Exists(work)) return;
        // The work folder was made after the journal named it; before its
        // identity was written only an empty one is taken.
        if (!j.workId.known) {
            RemoveMarkedIfEmpty(work);
            return;
        }
        if (!IsFolder(work, j.workId)) {
            Add(IDS_RECOVERY_LEFT_OVER, {Text(work)});
            return;
        }
        RemoveArchiveInTheMaking(work);
        if (!m_bFailed && !RemoveMarkedIfEmpty(work)) Add(IDS_RECOVERY_LEFT_OVER, {Text(work)});
    }

    // A lock that stopped while deleting the plain files (or moving the
    // folder into the container): finished.
    void LockDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.folder);
        if (j.kind == JournalKind::LockUsb) {
            if (!IsFolder(folder, j.folderId)) {
                const std::string hidden = InContainer(j.folderId);
                if (hidden.empty()) {
                    Failed(folder, ENOENT);
                } else {
                    MarkInContainer(hidden);
                }
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(folder, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.renameAside = true;
            options.unfinished = true;
            options.wipeResidue = j.wipe;
            RemoveStaleIniTemps(folder);
            RemoveCopiesIn(folder, sources, SkipOurs(options));
            if (m_bFailed) return;
            (void)fs::SetDosAttributes(folder, 0);
            ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            return;
        }
        if (j.kind != JournalKind::LockDesktop) return;
        const std::string work = Resolve(j.work);
        if (!IsFolder(work, j.workId)) {
            const std::string hidden = InContainer(j.workId);
            if (hidden.empty()) {
                Failed(work, ENOENT);
            } else {
                MarkInContainer(hidden);
            }
            return;
        }
        std::vector<std::unique_ptr<CArchiveItems>> items;
        if (!CheckedArchives(work, items)) return;
        if (IsFolder(folder, j.folderId)) {
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.unfinished = true;
            options.wipeResidue = j.wipe;
            RetireFolder(folder, sources, options);
        } else {
            RemoveRenamedFolder(folder, j.folderId);
        }
        if (m_bFailed) return;
        RemoveStaleIniTemps(work);
        ReturnToContainer(work, j.name.empty() ? std::string(Path::kKovaFolderName) : j.name,
                          IDS_RECOVERY_RETURNED_WORK_FOLDER);
    }

    // An unlock that stopped before its decryption: the folder goes back.
    void BringBack() {
        const CJournal& j = m_Journal;
        if (j.kind == JournalKind::UnlockUsb) {
            const std::string folder = Resolve(j.folder);
            if (IsFolder(folder, j.hiddenId)) {
                (void)fs::SetDosAttributes(folder, 0);
                ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            } else if (const std::string hidden = InContainer(j.hiddenId); !hidden.empty()) {
                MarkInContainer(hidden);
            } else {
                Failed(folder, ENOENT);
            }
            return;
        }
        if (j.kind != JournalKind::UnlockDesktop) return;
        const std::string work = Resolve(j.work);
        if (IsFolder(work, j.workId)) {
            ReturnToContainer(work, j.name.empty() ? std::string(Path::kKovaFolderName) : j.name,
                              IDS_RECOVERY_RETURNED_WORK_FOLDER);
        } else {
            const std::string hidden = InContainer(j.workId);
            if (hidden.empty()) {
                Failed(work, ENOENT);
            } else {
                MarkInContainer(hidden);
            }
        }
    }

    // An unlock that stopped while decrypting: what it wrote goes (only what
    // the checked archives hold), and the folder goes back.
    void Extraction() {
        const CJournal& j = m_Journal;
        if (j.kind == JournalKind::UnlockUsb) {
            const std::string folder = Resolve(j.folder);
            if (!IsFolder(folder, j.folderId)) {
                if (const std::string hidden = InContainer(j.folderId); !hidden.empty()) {
                    MarkInContainer(hidden);
                } else {
                    Failed(folder, ENOENT);
                }
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(folder, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CopyOptions options;
            options.renameAside = true;
            options.unfinished = true;
            RemoveStaleIniTemps(folder);
            RemoveCopiesIn(folder, sources, SkipOurs(options));
            // A folder that this run brought out goes back; an adopted one
            // stays visible with its archive for the next unlock.
            if (m_bFailed || !j.hidden.Given()) return;
            (void)fs::SetDosAttributes(folder, 0);
            ReturnToContainer(folder, "", IDS_RECOVERY_RETURNED_KOVA_FOLDER);
            return;
        }
        if (j.kind != JournalKind::UnlockDesktop) return;
        const std::string work = Resolve(j.work);
        const std::string target = Resolve(j.target);
        if (IsFolder(target, j.targetId)) {
            if (!IsFolder(work, j.workId)) {
                Failed(work, ENOENT);
                return;
            }
            std::vector<std::unique_ptr<CArchiveItems>> items;
            if (!CheckedArchives(work, items)) return;
            CSources sources;
            for (const auto& a : items) sources.Add(a.get());
            CFolderSource copied(OpenedFolder(work));  // the entries the copy step took from the work folder
            sources.Add(&copied);
            CopyOptions options;
            options.unfinished = true;
            RetireFolder(target, sources, options);
        }
        if (!m_bFailed) BringBack();
    }

    // The journal's archive file as the overwrite-and-delete leaves it on its
    // way: cut to length 0, or of its recorded size with zeros in front.
    bool BeingWiped(const std::string& path, const JournalArchive& recorded) const {
        if (!m_Journal.wipe) return false;
        fs::FileStatus st;
        if (fs::Stat(path, st) != 0 || st.type != fs::FileType::Regular) return false;
        return st.size == 0 || (recorded.identified && st.size == recorded.size && HasZeroHead(path));
    }

    // An archive file the overwrite-and-delete had cut to length 0 and renamed
    // (capitals, the length of the name it had) when it stopped: an empty
    // file directly in the archive's folder.
    void RemoveRenamedArchiveResidue(const std::string& folder) {
        std::set<size_t> lengths;
        for (const auto& e : List(folder)) {
            for (const auto& a : m_Journal.archives)
                if (IsPartOf(e.name, a.name)) lengths.insert(e.name.size());
        }
        for (const auto& a : m_Journal.archives) lengths.insert(a.name.size());
        for (const auto& e : List(folder)) {
            if (e.type != fs::FileType::Regular || !IsWipeName(e.name) || lengths.count(e.name.size()) == 0) continue;
            fs::FileStatus st;
            if (fs::Stat(e.path, st) != 0 || st.size != 0) continue;
            if (const int rc = RemoveEntry(e.path, false, &st); rc != 0) {
                Failed(e.path, rc);
            } else {
                Add(IDS_RECOVERY_REMOVED_WIPE_RESIDUE, {Text(e.path)});
            }
        }
    }

    // An unlock that stopped while deleting its archive: the plain files are
    // complete, the rest of the archive goes.
    void ArchiveDeletion() {
        const CJournal& j = m_Journal;
        const std::string folder = Resolve(j.kind == JournalKind::UnlockDesktop ? j.work : j.folder);
        const JournalId& id = j.kind == JournalKind::UnlockDesktop ? j.workId : j.folderId;
        if (!IsFolder(folder, id)) {
            if (j.kind != JournalKind::UnlockDesktop) Failed(folder, ENOENT);
            RemoveRenamedFolder(folder, id);
            return;  // the work folder is gone already
        }
        for (const auto& recorded : j.archives) {
            std::vector<std::string> files = ArchiveFiles(folder, recorded.name);
            const std::string main = Path::Combine(folder, recorded.name);
            if (fs::Exists(main) && !SameIdentity(folder, recorded) && !BeingWiped(main, recorded)) {
                Add(IDS_RECOVERY_LEFT_OVER, {Text(main)});
                continue;
            }
            RemoveFiles(files);
        }
        if (j.wipe) RemoveRenamedArchiveResidue(folder);
        if (j.kind != JournalKind::UnlockDesktop || m_bFailed) return;
        // The rest of the work folder: what the copy step copied to the new folder.
        const std::string target = Resolve(j.target);
        if (IsFolder(target, j.targetId)) {
            CFolderSource copies(OpenedFolder(target));
            CopyOptions options;
            options.skipTop.insert(fs::NameKey(Path::kDesktopIniName));
            options.wipeResidue = j.wipe;
            RemoveCopiesIn(folder, copies, options);
        }
        if (!RemoveMarkedIfEmpty(folder)) Add(IDS_RECOVERY_LEFT_OVER, {Text(folder)});
    }

    // A relocation that stopped before the settings named the new place: the
    // copy goes.
    void UndoCopy() {
        const CJournal& j = m_Journal;
        const std::string target = Resolve(j.target);
        const std::string folder = Resolve(j.folder);
        if (!IsFolder(target, j.targetId)) return;
        if (!IsFolder(folder, j.folderId)) {
            Failed(folder, ENOENT);
            return;
        }
        CFolderSource source(OpenedFolder(folder));
        CopyOptions options;
        options.unfinished = true;  // a file whose copy stopped
        RetireFolder(target, source, options);
    }

    // A relocation that stopped after the settings named the new place: the
    // old folder goes (only what the new one holds).
    void FinishRelocation() {
        const CJournal& j = m_Journal;
        const std::string target = Resolve(j.target);
        const std::string folder = Resolve(j.folder);
        if (!IsFolder(folder, j.folderId)) {
            RemoveRenamedFolder(folder, j.folderId);
            return;  // gone already
        }
        if (!IsFolder(target, j.targetId)) {
            Failed(target, ENOENT);
            return;
        }
        CFolderSource source(OpenedFolder(target));
        CopyOptions options;
        options.unfinished = j.wipe;  // a file whose overwrite stopped
        options.wipeResidue = j.wipe;
        RetireFolder(folder, source, options);
    }

    // ---- without a journal: reported, never changed ------------------------------------

    void ReportLeftovers() {
        for (const std::string& place : {m_strDrive, m_strDesktop}) {
            if (place.empty()) continue;
            for (const auto& e : List(place)) {
                // A marker write that stopped before its rename (the re-marking
                // of a KOVA folder of an earlier run comes before any journal)
                // leaves its temporary copy of the folder's own "desktop.ini".
                if (e.type == fs::FileType::Directory && Path::IsKovaFolder(e.path, false))
                    RemoveStaleIniTemps(e.path, false);
                if (e.type != fs::FileType::Directory || !IsTempFolderName(e.name)) continue;
                bool ours = false;
                for (const auto& inner : List(e.path)) {
                    if ((inner.type == fs::FileType::Directory && Path::IsKovaFolder(inner.path, false)) ||
                        (inner.type == fs::FileType::Regular &&
                         (ArchiveKind(inner.path) != 0 || IsUnfinishedArchive(inner.path))))
                        ours = true;
                }
                if (ours) Add(IDS_RECOVERY_LEFT_OVER, {Text(e.path)});
            }
        }
        if (m_strDataFolder.empty()) return;
        std::string container;
        if (!Path::FindContainer(m_strDataFolder, container)) return;
        for (const auto& e : List(container)) {
            if (e.type != fs::FileType::Directory || Path::IsKovaFolder(e.path, false)) continue;
            for (const auto& f : List(e.path)) {
                if (f.type == fs::FileType::Regular && ArchiveKind(f.path) == 1) {
                    Add(IDS_RECOVERY_LEFT_OVER, {Text(e.path)});
                    break;
                }
            }
        }
    }

    std::string m_strDrive;
    std::string m_strDesktop;
    std::string m_strLocal;
    const CKOVASettingDataV2& m_Settings;
    std::string m_strDataFolder;
    CJournal m_Journal;
    bool m_bFailed = false;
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
    if (fs::Open(path, fs::kOpenRead | fs::kOpenNoFollow | fs::kOpenNonBlock, 0, h) != 0) return false;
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
                                      const std::string& localJournal, const CKOVASettingDataV2& settings) {
    try {
        CRecovery recovery(Path::RemoveTrailingBackslash(driveRoot),
                           desktop.empty() ? desktop : Path::RemoveTrailingBackslash(desktop), localJournal, settings);
        return recovery.Run();
    } catch (...) {
        RecoveryResult result;
        result.actions.push_back(RecoveryAction{IDS_RECOVERY_FAILED, {Text(driveRoot), Text("")}, true});
        return result;
    }
}

}  // namespace KOVA
