#include "core/ProfileIni.h"

#include <cerrno>
#include <utility>

#include "archive/WideText.h"
#include "core/Path.h"
#include "platform/FileSystem.h"

namespace fs = kova::platform;

namespace KOVA {

namespace {

constexpr size_t kMaxProfileSize = 1u << 20;
constexpr uint32_t kDosHiddenSystem = 0x02 | 0x04;
constexpr unsigned kNewFileMode = 0644;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = FoldAscii(c);
    return folded;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

std::string Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Closes a handle on every path.
class HandleGuard {
public:
    explicit HandleGuard(fs::NativeHandle handle) : m_handle(handle) {}
    ~HandleGuard() {
        if (m_handle != fs::kInvalidHandle) fs::Close(m_handle);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    int Close() {
        const int rc = fs::Close(m_handle);
        m_handle = fs::kInvalidHandle;
        return rc;
    }

private:
    fs::NativeHandle m_handle;
};

// Removes a temporary file unless it was handed over.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
    ~TempFileGuard() {
        if (!m_path.empty()) fs::RemoveFile(m_path);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Release() { m_path.clear(); }

private:
    std::string m_path;
};

}  // namespace

CProfileIni::Line CProfileIni::Classify(std::string text) {
    Line line;
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';') {
        line.kind = Kind::Other;
    } else if (t.front() == '[') {
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = Kind::Section;
            line.name = std::string(Trim(t.substr(1, close - 1)));
        }
    } else {
        const size_t eq = t.find('=');
        line.kind = Kind::Key;
        if (eq == std::string_view::npos) {
            line.name = std::string(t);
        } else {
            line.name = std::string(Trim(t.substr(0, eq)));
            line.value = std::string(Trim(t.substr(eq + 1)));
        }
    }
    line.text = std::move(text);
    return line;
}

void CProfileIni::Parse(std::string_view content) {
    m_lines.clear();
    Invalidate();
    m_bChanged = false;
    m_encoding = Encoding::Bytes;

    std::string decoded;
    if (content.size() >= 2 && static_cast<uint8_t>(content[0]) == 0xFF && static_cast<uint8_t>(content[1]) == 0xFE) {
        m_encoding = Encoding::Utf16Le;
        const size_t units = (content.size() - 2) & ~size_t{1};
        decoded =
            TOLMLibV2::ToUtf8(TOLMLibV2::FromUtf16Le(reinterpret_cast<const uint8_t*>(content.data() + 2), units));
    } else if (content.size() >= 3 && static_cast<uint8_t>(content[0]) == 0xEF &&
               static_cast<uint8_t>(content[1]) == 0xBB && static_cast<uint8_t>(content[2]) == 0xBF) {
        m_encoding = Encoding::Utf8Bom;
        decoded.assign(content.substr(3));
    } else {
        decoded.assign(content);
    }

    std::string current;
    bool pending = false;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
            m_lines.push_back(Classify(std::move(current)));
            current.clear();
            pending = false;
        } else {
            current.push_back(c);
            pending = true;
        }
    }
    if (pending) m_lines.push_back(Classify(std::move(current)));
}

int CProfileIni::Load(const std::string& path) {
    m_lines.clear();
    Invalidate();
    m_bChanged = false;
    m_encoding = Encoding::Bytes;

    fs::NativeHandle handle = fs::kInvalidHandle;
    const int rc = fs::Open(path, fs::kOpenRead | fs::kOpenRegularOnly, 0, handle);
    if (rc == ENOENT) return 0;
    if (rc != 0) return rc;
    HandleGuard guard(handle);

    fs::FileStatus status;
    if (const int st = fs::StatHandle(handle, status); st != 0) return st;
    if (status.size > kMaxProfileSize) return EFBIG;

    std::string content(static_cast<size_t>(status.size), '\0');
    size_t got = 0;
    if (const int rd = fs::Read(handle, content.data(), content.size(), got); rd != 0) return rd;
    content.resize(got);
    Parse(content);
    return 0;
}

void CProfileIni::Index() const {
    if (m_bIndexed) return;
    m_sectionIndex.clear();
    m_keyIndex.clear();
    std::string section;
    Ranges* ranges = nullptr;  // those of the current section; none before the first
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Section) {
            section = Folded(line.name);
            ranges = &m_sectionIndex[section];
            ranges->emplace_back(i, i + 1);
            continue;
        }
        if (ranges == nullptr) continue;
        ranges->back().second = i + 1;
        if (line.kind == Kind::Key) m_keyIndex.try_emplace(section + '\0' + Folded(line.name), i);
    }
    m_bIndexed = true;
}

const CProfileIni::Ranges& CProfileIni::Sections(std::string_view section) const {
    static const Ranges kNone;
    Index();
    const auto it = m_sectionIndex.find(Folded(section));
    return it == m_sectionIndex.end() ? kNone : it->second;
}

bool CProfileIni::HasSection(std::string_view section) const { return !Sections(section).empty(); }

std::optional<std::string> CProfileIni::GetString(std::string_view section, std::string_view key) const {
    Index();
    std::string name = Folded(section);
    name += '\0';
    name += Folded(key);
    const auto it = m_keyIndex.find(name);
    if (it == m_keyIndex.end()) return std::nullopt;
    return Unquote(m_lines[it->second].value);
}

int32_t CProfileIni::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
    const auto text = GetString(section, key);
    if (!text || text->empty()) return fallback;
    std::string_view s = *text;
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint32_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

void CProfileIni::SetString(std::string_view section, std::string_view key, std::string_view value) {
    std::string text(key);
    text += '=';
    text += value;

    Index();
    std::string name = Folded(section);
    name += '\0';
    name += Folded(key);
    if (const auto it = m_keyIndex.find(name); it != m_keyIndex.end()) {
        Line& line = m_lines[it->second];
        if (line.text != text) {
            line = Classify(std::move(text));
            m_bChanged = true;
            Invalidate();
        }
        return;
    }
    const auto ranges = Sections(section);
    if (ranges.empty()) {
        m_lines.push_back(Classify("[" + std::string(section) + "]"));
        m_lines.push_back(Classify(std::move(text)));
    } else {
        // After the last line with content, so that blank lines stay between sections.
        size_t at = ranges.front().first;
        for (size_t i = ranges.front().first + 1; i < ranges.front().second; ++i) {
            if (!Trim(m_lines[i].text).empty()) at = i;
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at + 1), Classify(std::move(text)));
    }
    m_bChanged = true;
    Invalidate();
}

bool CProfileIni::DeleteKey(std::string_view section, std::string_view key) {
    const auto ranges = Sections(section);
    bool removed = false;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        for (size_t i = it->second; i-- > it->first + 1;) {
            if (m_lines[i].kind == Kind::Key && EqualNoCase(m_lines[i].name, key)) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    }
    if (removed) {
        m_bChanged = true;
        Invalidate();
    }
    return removed;
}

bool CProfileIni::DeleteSection(std::string_view section) {
    const auto ranges = Sections(section);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(it->first),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    }
    if (ranges.empty()) return false;
    m_bChanged = true;
    Invalidate();
    return true;
}

std::string CProfileIni::Format() const {
    std::string text;
    for (const Line& line : m_lines) {
        text += line.text;
        text += "\r\n";
    }
    switch (m_encoding) {
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text;
    case Encoding::Utf16Le: {
        const auto units = TOLMLibV2::ToUtf16Le(TOLMLibV2::FromUtf8(text));
        std::string bytes = "\xFF\xFE";
        bytes.append(reinterpret_cast<const char*>(units.data()), units.size());
        return bytes;
    }
    case Encoding::Bytes:
        break;
    }
    return text;
}

int CProfileIni::Save(const std::string& path) const {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    unsigned mode = kNewFileMode;
    uint32_t dosAttributes = 0;
    fs::FileStatus old;
    if (const int st = fs::Stat(path, old); st == 0) {
        if (old.type == fs::FileType::Symlink) return ELOOP;
        if (old.type == fs::FileType::Directory) return EISDIR;
        if (old.type != fs::FileType::Regular) return EINVAL;
        mode = old.mode & 07777;
        if (const int rc = fs::GetDosAttributes(path, dosAttributes); rc != 0) return rc;
    } else if (st != ENOENT) {
        return st;
    }

    // The new text goes into an owner-only file beside the old one.
    std::string temp;
    fs::NativeHandle handle = fs::kInvalidHandle;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        temp = folder + "/." + name + "." + Path::RandomCharacters(8) + ".tmp";
        rc = fs::Open(temp, fs::kOpenWrite | fs::kOpenCreate | fs::kOpenExclusive | fs::kOpenNoFollow, 0600, handle);
    }
    if (rc != 0) return rc;
    TempFileGuard tempGuard(temp);
    HandleGuard handleGuard(handle);

    const std::string bytes = Format();
    if ((rc = fs::Write(handle, bytes.data(), bytes.size())) != 0) return rc;
    if ((rc = fs::SetHandleMode(handle, mode)) != 0) return rc;
    if ((rc = fs::Sync(handle)) != 0) return rc;
    if ((rc = handleGuard.Close()) != 0) return rc;
    if ((dosAttributes & kDosHiddenSystem) != 0) {
        if ((rc = fs::SetDosAttributes(temp, dosAttributes)) != 0) return rc;
    }
    if ((rc = fs::Rename(temp, path, false)) != 0) return rc;
    tempGuard.Release();

    // Make the new name durable too. The file itself is already on the disk
    // and in place, so a folder that cannot be synced does not undo the write.
    fs::NativeHandle dir = fs::kInvalidHandle;
    if (fs::Open(folder, fs::kOpenRead | fs::kOpenDirectory, 0, dir) == 0) {
        fs::Sync(dir);
        fs::Close(dir);
    }
    return 0;
}

int32_t ProfileGetInt(const std::string& path, std::string_view section, std::string_view key, int32_t fallback) {
    CProfileIni ini;
    if (ini.Load(path) != 0) return fallback;
    return ini.GetInt(section, key, fallback);
}

int ProfileSetString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
    CProfileIni ini;
    if (const int rc = ini.Load(path); rc != 0) return rc;
    ini.SetString(section, key, value);
    if (!ini.Changed() && fs::Exists(path)) return 0;
    return ini.Save(path);
}

int ProfileDeleteSection(const std::string& path, std::string_view section) {
    CProfileIni ini;
    if (const int rc = ini.Load(path); rc != 0) return rc;
    if (!ini.DeleteSection(section)) return 0;
    return ini.Save(path);
}

}  // namespace KOVA
