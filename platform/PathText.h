// The program's path text (UTF-8, '/' between folders on every system) and
// its roots: "/" on Linux; "E:/" or "//server/share/" on Windows. A root
// keeps its final '/' ("E:" alone is a drive-relative path on Windows).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kova::platform {

enum class PathForm { Posix, Windows };
#ifdef _WIN32
inline constexpr PathForm kThisPathForm = PathForm::Windows;
#else
inline constexpr PathForm kThisPathForm = PathForm::Posix;
#endif

namespace detail {
constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace detail

// The length of the root at the start of `path`, 0 when it is relative:
// "/" (1); on Windows "E:/" (3), "E:" (2, drive-relative), "//server/share/"
// (up to and including the '/' after the share, or the whole text), "/" (1).
constexpr size_t RootLength(std::string_view path, PathForm form = kThisPathForm) {
    if (form == PathForm::Windows) {
        if (path.size() >= 2 && detail::IsAsciiLetter(path[0]) && path[1] == ':') {
            return path.size() >= 3 && path[2] == '/' ? 3 : 2;
        }
        if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
            const size_t server = path.find('/', 2);
            if (server == std::string_view::npos) return path.size();
            const size_t share = path.find('/', server + 1);
            return share == std::string_view::npos ? path.size() : share + 1;
        }
    }
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

// Whether `path` is a root and nothing more ("/", "E:/").
constexpr bool IsRoot(std::string_view path, PathForm form = kThisPathForm) {
    const size_t root = RootLength(path, form);
    return root != 0 && root == path.size() && path.back() == '/';
}

// `path` without the '/' at its end; a root keeps its own.
inline std::string WithoutTrailingSlashes(std::string_view path, PathForm form = kThisPathForm) {
    const size_t root = RootLength(path, form);
    while (path.size() > root && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// `folder` and `name` with one '/' between them ("E:/" + "x" = "E:/x").
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// The folder that holds `path`: "E:/" for "E:/x", "/" for "/x", "." for a
// bare name; a root is its own parent.
inline std::string ParentPath(std::string_view path, PathForm form = kThisPathForm) {
    const std::string trimmed = WithoutTrailingSlashes(path, form);
    const size_t root = RootLength(trimmed, form);
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return root != 0 ? trimmed.substr(0, root) : ".";
    if (slash + 1 < root) return trimmed;  // inside "//server/share"
    if (slash + 1 <= root) {
        std::string top = trimmed.substr(0, root);
        if (top.back() != '/') top += '/';
        return top;
    }
    return trimmed.substr(0, slash);
}

// Whether `path` lies strictly below the folder `base` ("E:/x" below "E:/",
// "/a/b" below "/a" or "/a/"); `relative` then receives the rest ("x", "b").
inline bool IsBelow(std::string_view path, std::string_view base, std::string* relative = nullptr) {
    if (base.empty()) return false;
    std::string prefix(base);
    if (prefix.back() != '/') prefix += '/';
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    if (relative != nullptr) relative->assign(path.substr(prefix.size()));
    return true;
}

// A std::filesystem path of path text, and back (std::string would be read
// and written in the ANSI code page on Windows).
inline std::filesystem::path FsPath(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// A text as this system's users read it: an absolute path with backslashes
// between folders on Windows (E:/a/b is shown as E:\a\b); any other text,
// and every text elsewhere, unchanged.
inline std::string ShownPath(std::string_view text, PathForm form = kThisPathForm) {
    std::string shown(text);
    if (form == PathForm::Windows && RootLength(text, form) > 1) {
        for (char& c : shown) {
            if (c == '/') c = '\\';
        }
    }
    return shown;
}

}  // namespace kova::platform
