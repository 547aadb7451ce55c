/*
 * Maps a system errno value onto the nearest CFileExceptionW cause, so a file exception keeps both
 * the raw code and a portable category.
 */
#include "archive/MFCEx/Exceptions.h"

#include <cerrno>

#include "platform/Errors.h"

namespace TOLMLibV2::MFCEx {

CFileExceptionW::Cause CFileExceptionW::CauseFromSystemError(int systemError) {
    switch (systemError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ENOTEMPTY:
        return removeCurrentDir;
    case EMLINK:
        return directoryFull;
    case ESPIPE:
    case EOVERFLOW:
        return badSeek;
    case EIO:
        return hardIO;
    case EBUSY:
    case ETXTBSY:
        return sharingViolation;
    case EDEADLK:
    case ENOLCK:
        return lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    // Any code not listed, including negative ones, falls back to genericException; endOfFile is
    // never produced here.
    default:
        return genericException;
    }
}

}  // namespace TOLMLibV2::MFCEx
