// The platform layer's one vocabulary of error codes: the POSIX errno names.
// Each system's own codes are mapped into it by its implementation folder
// (on Windows, GetLastError() codes: ERROR_DISK_FULL becomes ENOSPC,
// ERROR_SHARING_VIOLATION EBUSY, and so on), so the code above the platform
// layer tests one set of names everywhere.
#pragma once

#include <cerrno>

// Names the Windows C runtime lacks, with values of our own.
#ifndef ESTALE
#define ESTALE 0x4B60
#endif
#ifndef EDQUOT
#define EDQUOT 0x4B61
#endif
