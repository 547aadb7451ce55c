// The small INI files that mark folders ("desktop.ini"), read and written
// the way the Windows profile functions treat them, so that a file written by
// Windows reads correctly here and a file written here reads correctly there:
//
// - section and key names are compared without regard to the letter case of
//   ASCII letters; blanks around names, keys and values do not count;
// - a value enclosed in one pair of matching quotes is read without them;
// - lines end in CR LF when written; CR LF, LF or CR are accepted when read;
// - a file that starts with the UTF-16LE or UTF-8 byte-order mark is read in
//   that encoding and written back in it; any other file is taken byte for
//   byte (the markers this program writes are ASCII);
// - lines the program does not change (comments, other sections, other
//   keys) are kept as they were.
//
// A file is replaced as a whole: the new text goes into a file beside it,
// reaches the disk, takes over the old file's permission bits and DOS
// attributes, and is renamed over the old one. A symbolic link in place of
// the file is never followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KOVA {

class CProfileIni {
public:
    enum class Encoding { Bytes, Utf8Bom, Utf16Le };

    // Reads the file. A missing file gives an empty document and 0; any other
    // failure returns the system error code and leaves the document empty.
    int Load(const std::string& path);
    // Replaces the document by the given file content.
    void Parse(std::string_view content);

    // The value of the first matching key of the first matching section.
    std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
    // The value as a signed decimal number (leading blanks and a sign
    // allowed, reading stops at the first non-digit, no digits give 0, the
    // result wraps to 32 bits); `fallback` when the key is absent or empty.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;
    bool HasSection(std::string_view section) const;

    // Sets a key: an existing key gets the value in place; a new key goes
    // after the last entry of the section; a new section goes at the end.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the section; true when one was there.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines; true when one was there.
    bool DeleteSection(std::string_view section);

    // True when the document differs from what Load or Parse read.
    bool Changed() const { return m_bChanged; }
    Encoding GetEncoding() const { return m_encoding; }

    // The file content in the document's encoding, lines ending in CR LF.
    std::string Format() const;
    // Writes the file as described at the top. Returns 0 or the error code.
    int Save(const std::string& path) const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string text;  // the line as read or written, UTF-8 for a UTF-16 file
        Kind kind = Kind::Other;
        std::string name;   // section name or key, trimmed
        std::string value;  // key value, trimmed (quotes kept)
    };
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    static Line Classify(std::string text);
    // [begin, end) of the lines of each section called `section`
    const Ranges& Sections(std::string_view section) const;
    // Builds the look-up index of the lines when a change made it stale.
    void Index() const;
    void Invalidate() { m_bIndexed = false; }

    std::vector<Line> m_lines;
    // Look-ups by name without a pass over the lines: section name (ASCII
    // letters folded) -> its line ranges; section, NUL, key -> the line of
    // the first matching key. Rebuilt after a change of the lines.
    mutable std::unordered_map<std::string, Ranges> m_sectionIndex;
    mutable std::unordered_map<std::string, size_t> m_keyIndex;
    mutable bool m_bIndexed = false;
    Encoding m_encoding = Encoding::Bytes;
    bool m_bChanged = false;
};

// Windows-style one-call access to a profile file. Failures are returned as
// system error codes and never raised.
//
// Reads a number; `fallback` when the file, section or key is missing or the
// file cannot be read.
int32_t ProfileGetInt(const std::string& path, std::string_view section, std::string_view key, int32_t fallback);
// Writes a key (creating the file when missing); 0 or the error code.
int ProfileSetString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);
// Removes a whole section. A missing file or section is success and nothing is written.
int ProfileDeleteSection(const std::string& path, std::string_view section);

}  // namespace KOVA
