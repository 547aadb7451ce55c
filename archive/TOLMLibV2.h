// The public interface of the archive library: the typed jobs and their
// progress sink, the reader for listing an archive, and the command entry
// points with their process-wide job state. Include this header to drive
// the library.
#pragma once

#include "archive/ArchiveJob.h"
#include "archive/ArchiveReader.h"
#include "archive/CommandParser.h"
#include "archive/JobFailures.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
