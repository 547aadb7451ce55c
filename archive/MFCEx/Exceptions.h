// Exceptions of the file layer. They are thrown by value.
#pragma once

#include <string>

namespace TOLMLibV2::MFCEx {

class CExceptionW {
public:
    virtual ~CExceptionW() = default;
};

class CFileExceptionW : public CExceptionW {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    CFileExceptionW() = default;
    CFileExceptionW(int systemError, std::wstring fileName)
        : m_cause(CauseFromSystemError(systemError)), m_lOsError(systemError), m_strFileName(std::move(fileName)) {}

    static Cause CauseFromSystemError(int systemError);

    Cause m_cause = none;
    int m_lOsError = -1;  // the system error code; -1 when no system call failed
    std::wstring m_strFileName;
};

}  // namespace TOLMLibV2::MFCEx
