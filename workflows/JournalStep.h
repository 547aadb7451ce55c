// A workflow's writes of its run's journal: a write that fails fails the run
// with the system error and the path concerned.
#pragma once

#include <cerrno>
#include <string>

#include "workflows/Journal.h"
#include "workflows/WorkflowRunner.h"

namespace KOVA {

inline void PlaceInJournal(WorkflowRunner& runner, CJournalWriter& journal, const std::string& path,
                           JournalPlace& place) {
    if (!journal.Place(path, place)) runner.FailWith(EINVAL, path);
}

inline void WriteJournalStage(WorkflowRunner& runner, CJournalWriter& journal, JournalStage stage) {
    if (const int rc = journal.Write(stage); rc != 0) runner.FailWith(rc, journal.FailedPath());
}

}  // namespace KOVA
