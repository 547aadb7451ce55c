// Anyone who can write the USB memory can write a journal: a journal that
// names a place on the desktop is acted on only when this PC's local copy of
// it agrees and the desktop KOVA folders concerned carry the marker with the
// run ID the copy records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "workflows/Journal.h"

namespace KOVA::recovery {

class RecoveryPlaces;

// The run ID in the marker of a KOVA folder; nullopt when it is no KOVA
// folder or its marker has no readable ID (a marker write that stopped).
std::optional<int32_t> MarkerRunId(const std::string& folder);

// Whether the KOVA folders the run `j` worked on carry no marker of another
// run: the folder a desktop lock or relocation started from carries the
// marker with `runId` until the run deletes from it (from then on the marker
// may be gone, but none of another run may be there); a desktop folder the
// run made carries no marker of another run (the run's own may be half
// written).
bool CarriesRunMarker(const CJournal& j, int32_t runId, const RecoveryPlaces& places);

// Whether this PC's local copy of the journal (at `localJournal`; empty:
// none) confirms the drive's journal, and the desktop KOVA folders the run
// worked on carry the run's marker.
bool JournalConfirmed(const CJournal& journal, const std::string& localJournal, const RecoveryPlaces& places);

}  // namespace KOVA::recovery
