/*
 * Wraps the platform layer's file handles, folder listings and CP932 conversion in framework-style
 * classes. CMFile maps open flags onto the platform's open bits, then turns each nonzero platform
 * return code into a CMFileException that carries the code, the path kept by Open and an operation
 * name. Open alone reports failure by returning false and keeping the code. CMFileFind keeps the
 * folder path and one current entry, which each FindNextFile replaces. The conversion functions
 * describe the first character the converter rejected, and EscapeControls rewrites
 * terminal-affecting characters as visible escapes.
 */
#include "core/MultiCharCode.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "platform/TextCodec.h"

namespace MultiCharCode {

namespace kp = kova::platform;

// A zero code gives "unknown error" instead of a system text. For example, operation "read" and
// path "/m/KOVA.dat" give "read /m/KOVA.dat: " followed by the system's message.
std::string CMFileException::Message() const {
    std::string text = m_strOperation;
    text += ' ';
    text += m_strFileName;
    text += ": ";
    text += m_lOsError != 0 ? kp::ErrorText(m_lOsError) : std::string("unknown error");
    return text;
}

CMFile::~CMFile() { Abort(); }

void CMFile::Throw(int osError, const char* operation) const {
    throw CMFileException(osError, m_strFileName, operation);
}

bool CMFile::Open(const CMString& path, unsigned flags, unsigned createMode) {
    // Any handle from an earlier Open is dropped silently first. The path is stored before
    // validation, so both a rejected flag value and a failed open leave the new path in
    // GetFilePath.
    Abort();
    m_strFileName = path;
    m_nOpenError = 0;
    unsigned native = 0;
    // Only the two low bits pick the access mode, and the value 3 is rejected with EINVAL. The
    // share and no-inherit flags are never inspected. For example, modeReadWrite|modeCreate =
    // 0x1002 has low bits 2 and the 0x1000 bit set, so it opens read-write, creates the file and
    // truncates it.
    switch (flags & 0x3) {
    case modeWrite:
        native |= kp::kOpenWrite;
        break;
    case modeReadWrite:
        native |= kp::kOpenReadWrite;
        break;
    case modeRead:
        native |= kp::kOpenRead;
        break;
    default:
        m_nOpenError = EINVAL;
        return false;
    }
    // modeCreateNew takes precedence over truncation. modeNoTruncate has no effect unless
    // modeCreate is also given.
    if ((flags & modeCreate) != 0) {
        native |= kp::kOpenCreate;
        if ((flags & modeCreateNew) != 0) {
            native |= kp::kOpenExclusive;
        } else if ((flags & modeNoTruncate) == 0) {
            native |= kp::kOpenTruncate;
        }
    }
    // The files of these wrappers lie on the drive: never through a link,
    // never a FIFO or device node that would hold the program up.
    native |= kp::kOpenNoFollow | kp::kOpenRegularOnly;
    kp::NativeHandle handle = kp::kInvalidHandle;
    // The handle is stored only on success, so after a failed Open IsOpen stays false and
    // LastOpenError holds the platform code.
    const int rc = kp::Open(path, native, createMode, handle);
    if (rc != 0) {
        m_nOpenError = rc;
        return false;
    }
    m_hFile = handle;
    return true;
}

uint64_t CMFile::Seek(int64_t offset, SeekPosition origin) {
    uint64_t position = 0;
    // Throw never returns, so position is returned only when the platform call succeeded.
    if (const int rc = kp::Seek(m_hFile, offset, origin, position); rc != 0) Throw(rc, "seek in");
    return position;
}

uint64_t CMFile::GetPosition() const {
    uint64_t position = 0;
    // Asks for the position by seeking zero bytes from the current position, so the position
    // itself does not change.
    if (const int rc = kp::Seek(m_hFile, 0, current, position); rc != 0) Throw(rc, "seek in");
    return position;
}

void CMFile::SetLength(uint64_t length) {
    if (const int rc = kp::SetLength(m_hFile, length); rc != 0) Throw(rc, "set the length of");
}

uint64_t CMFile::GetLength() const {
    kp::FileStatus status;
    if (const int rc = kp::StatHandle(m_hFile, status); rc != 0) Throw(rc, "get the length of");
    return status.size;
}

size_t CMFile::Read(void* buffer, size_t count) {
    size_t got = 0;
    if (const int rc = kp::Read(m_hFile, buffer, count, got); rc != 0) Throw(rc, "read");
    return got;
}

void CMFile::Write(const void* buffer, size_t count) {
    if (const int rc = kp::Write(m_hFile, buffer, count); rc != 0) Throw(rc, "write");
}

void CMFile::Flush() {
    if (const int rc = kp::Sync(m_hFile); rc != 0) Throw(rc, "flush");
}

// The handle is cleared before closing, so the object counts as closed even if Close throws, and
// the destructor's Abort will not close it a second time.
void CMFile::Close() {
    if (!IsOpen()) return;
    const kp::NativeHandle handle = m_hFile;
    m_hFile = kp::kInvalidHandle;
    if (const int rc = kp::Close(handle); rc != 0) Throw(rc, "close");
}

// Errors are ignored here because the destructor calls this method and must not throw.
void CMFile::Abort() {
    if (!IsOpen()) return;
    (void)kp::Close(m_hFile);
    m_hFile = kp::kInvalidHandle;
}

bool CMFileFind::FindFile(const CMString& folder) {
    Close();
    m_strRoot = folder;
    // Any earlier listing is closed first. LastError keeps the platform's open code, and FindFile
    // returns true only when that code is 0.
    m_nLastError = m_stream.Open(folder);
    return m_nLastError == 0;
}

bool CMFileFind::FindNextFile() {
    // The entry is cleared first, so after a false return the name accessors see an empty entry.
    // If the folder was never opened, LastError keeps its previous value.
    m_entry = {};
    if (!m_stream.IsOpen()) return false;
    bool end = false;
    m_nLastError = m_stream.Next(m_entry, end);
    // End of listing and failure both return false; only LastError tells them apart (0 at the
    // end).
    if (m_nLastError != 0 || end) {
        m_entry = {};
        return false;
    }
    return true;
}

void CMFileFind::Close() {
    m_stream.Close();
    m_entry = {};
}

CMString CMFileFind::GetFilePath() const {
    CMString path = m_strRoot;
    // A "/" is added only when the root lacks one. For example, root "/media/usb" with entry "a"
    // gives "/media/usb/a", and root "/" gives "/a".
    if (path.empty() || path.back() != '/') path += '/';
    path += m_entry.name;
    return path;
}

namespace {

// The character that starts at `offset`: its UTF-8 text when `text` is
// UTF-8 there, else the bytes in hexadecimal.
std::string DescribeAt(std::string_view text, size_t offset, bool utf8) {
    if (offset >= text.size()) return "(end of text)";
    const auto lead = static_cast<unsigned char>(text[offset]);
    size_t length = 1;
    if (utf8) {
        // The length comes from the lead byte alone. In UTF-8, 0xF0 and above means 4 bytes, 0xE0
        // and above means 3, and 0xC0 and above means 2. In CP932, a lead byte in 0x81–0x9F or
        // 0xE0–0xFC means 2. Every other lead is one byte.
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
    } else if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) {
        length = 2;
    }
    // The length is clipped to the bytes that remain, so a sequence cut off at the end of the text
    // never reads past it.
    length = std::min(length, text.size() - offset);
    std::string_view piece = text.substr(offset, length);
    if (utf8) {
        // A well-formed sequence reads as itself; anything else as bytes.
        bool wellFormed = length > 1 || lead < 0x80;
        for (size_t i = 1; i < piece.size(); ++i) {
            if ((static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80) wellFormed = false;
        }
        if (wellFormed) return "\"" + std::string(piece) + "\"";
    }
    std::string hex = "bytes";
    for (char c : piece) {
        char buffer[4];
        // The buffer of 4 fits the space, two hex digits and the terminator, so each byte appends,
        // for example, " 82".
        std::snprintf(buffer, sizeof buffer, " %02X", static_cast<unsigned char>(c));
        hex += buffer;
    }
    return hex;
}

}  // namespace

int ToStoredText(std::string_view utf8, std::string& cp932, std::string* badCharacter) {
    size_t failedAt = 0;
    const int rc = kp::ConvertUtf8ToCp932(utf8, cp932, &failedAt);
    // The offset the converter reports is described within the UTF-8 input. badCharacter is
    // written only on failure.
    if (rc != 0 && badCharacter != nullptr) *badCharacter = DescribeAt(utf8, failedAt, true);
    return rc;
}

int FromStoredText(std::string_view cp932, std::string& utf8, std::string* badCharacter) {
    size_t failedAt = 0;
    const int rc = kp::ConvertCp932ToUtf8(cp932, utf8, &failedAt);
    // Here the offset is described in the CP932 input, which never counts as UTF-8, so the text
    // comes out in hexadecimal form.
    if (rc != 0 && badCharacter != nullptr) *badCharacter = DescribeAt(cp932, failedAt, false);
    return rc;
}

namespace {

bool IsFormatControl(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    for (size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const size_t length = kova::platform::DecodeUtf8At(text, i, code);
        // Undecodable input, reported as length 0, advances by a single byte, so decoding resumes
        // at the next byte. Each byte that is not UTF-8 gets its own \xNN, and a C0 control is its
        // own byte, so text[i] is the character. For example, "a\tb" becomes "a\x09b".
        if (length == 0 || code < 0x20 || code == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += buffer;
            ++i;
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else if (IsFormatControl(code)) {
            std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(code));
            out += buffer;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace MultiCharCode
