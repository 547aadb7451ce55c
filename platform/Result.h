// How the library floors below workflows/ (platform/, core/) report failure.
//
//   * A function that can fail returns a Result<T> (Result<> when it has no
//     value): the value, or an Error holding the system error as a
//     std::error_code and the path the failure concerns. Nothing is kept
//     aside for a later question (no thread-local "last failure"), and no
//     result is dropped unread ([[nodiscard]]).
//   * Codes are the platform layer's POSIX names (platform/Errors.h) in
//     std::generic_category(); each system's own codes are mapped into them
//     by its implementation folder, so callers test one set everywhere.
//   * Exceptions only where an interface needs them (a callback that must
//     stop a library job, the archive library's job bodies); they are turned
//     into a Result at that one boundary and never cross a floor.
//   * The platform layer's descriptor functions keep their plain int returns
//     (0 or the code): they are the system calls' own shape, and their
//     callers wrap them with FromCode where a path belongs to the failure.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/Errors.h"

namespace kova::platform {

struct Error {
    std::error_code code;
    std::string path;  // the file or folder the failure concerns; may be empty

    // "path: system text", or the system text alone.
    std::string Text() const { return path.empty() ? code.message() : path + ": " + code.message(); }
    int Code() const { return code.value(); }
};

// An error from a code of platform/Errors.h (0 is not a failure: EIO stands in).
inline Error MakeError(int code, std::string path = {}) {
    return Error{std::error_code(code != 0 ? code : EIO, std::generic_category()), std::move(path)};
}

template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    // Only when !ok().
    const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

// 0 becomes success, any other code an Error for `path`.
inline Result<> FromCode(int code, std::string path = {}) {
    if (code == 0) return {};
    return MakeError(code, std::move(path));
}

}  // namespace kova::platform
