/*
 * Checks the desktop markers that a journal's run must have left. MarkerRunId reads a folder's
 * desktop.ini and returns its ID only when the type is the KOVA folder type and the ID reads the
 * same under two different defaults. CarriesRunMarker applies that check to the folders a desktop
 * lock or relocation worked on, and to a desktop target. JournalConfirmed also requires the local
 * journal copy to be present and to agree.
 */
#include "workflows/RecoveryTrust.h"

#include <vector>

#include "core/Path.h"
#include "core/ProfileIni.h"
#include "platform/FileSystem.h"
#include "workflows/RecoveryPlaces.h"

namespace KOVA::recovery {

namespace fs = kova::platform;

std::optional<int32_t> MarkerRunId(const std::string& folder) {
    CProfileIni ini;
    if (ini.Load(Path::DesktopIniPath(folder)) != 0) return std::nullopt;
    // A marker of another type, or no type key, means no KOVA folder.
    if (ini.GetInt(Path::kKovaSection, Path::kTypeKey, Path::TYPE_NONE) != Path::TYPE_KOVAFOLDER) return std::nullopt;
    // Two fallbacks: an absent or empty ID gives back each.
    const int32_t id = ini.GetInt(Path::kKovaSection, Path::kIdKey, 0);
    // The defaults 0 and 1 differ, so equal results prove the key holds a value; a stored 0 still
    // returns 0.
    if (id != ini.GetInt(Path::kKovaSection, Path::kIdKey, 1)) return std::nullopt;
    return id;
}

bool CarriesRunMarker(const CJournal& j, int32_t runId, const RecoveryPlaces& places) {
    const auto ofRun = [runId](const std::string& folder, bool required) {
        const std::optional<int32_t> id = MarkerRunId(folder);
        // With no readable ID, a required marker fails and an optional one passes; a readable ID
        // must equal `runId`.
        return id ? *id == runId : !required;
    };
    if ((j.kind == JournalKind::LockDesktop || j.kind == JournalKind::Relocate) &&
        j.folder.base == JournalPlace::Base::Desktop) {
        const int order = JournalStageOrder(j.kind, j.stage);
        // From the Delete stage of a lock, or the Save stage of a relocation, the marker may be
        // gone.
        const bool deleting = j.kind == JournalKind::LockDesktop
                                  ? order >= JournalStageOrder(j.kind, JournalStage::Delete)
                                  : order >= JournalStageOrder(j.kind, JournalStage::Save);
        std::vector<std::string> folders{places.Resolve(j.folder)};
        // During the InUse stage the folder may sit at its temporary name: a relocation moves the
        // folder itself there, while a lock keeps it by its own name inside the temporary folder.
        if (j.stage == JournalStage::InUse && j.temp.Given()) {
            folders.push_back(j.kind == JournalKind::Relocate
                                  ? places.Resolve(j.temp)
                                  : Path::Combine(places.Resolve(j.temp), Path::FileName(places.Resolve(j.folder))));
        }
        for (const std::string& folder : folders) {
            // Only a folder that still carries the recorded device and inode is checked; others
            // are skipped.
            if (IsFolder(folder, j.folderId) && !ofRun(folder, !deleting)) return false;
        }
    }
    if (j.target.base == JournalPlace::Base::Desktop) {
        const std::string target = places.Resolve(j.target);
        fs::FileStatus st;
        // The target need not carry a marker, but one of another run fails the check.
        if (fs::Stat(target, st) == 0 && st.type == fs::FileType::Directory && !ofRun(target, false)) return false;
    }
    return true;
}

bool JournalConfirmed(const CJournal& journal, const std::string& localJournal, const RecoveryPlaces& places) {
    // Without a local journal path or a desktop, nothing is confirmed.
    if (localJournal.empty() || places.Desktop().empty()) return false;
    CJournal local;
    bool present = false;
    std::string reason;
    // A read error or an absent local copy means no confirmation.
    if (ReadLocalJournal(localJournal, local, present, reason) != 0 || !present) return false;
    if (!LocalJournalAgrees(journal, local)) return false;
    return CarriesRunMarker(journal, local.runId, places);
}

}  // namespace KOVA::recovery
