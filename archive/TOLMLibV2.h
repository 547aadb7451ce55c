// The public interface of the archive library: job entry, job state and
// progress events. Include this header to drive the library.
#pragma once

#include "archive/CommandParser.h"
#include "archive/JobFailures.h"
#include "archive/JobEntry.h"
#include "archive/JobState.h"
#include "archive/Notify.h"
