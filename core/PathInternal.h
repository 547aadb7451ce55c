// Helpers shared by the path manager's source files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Path::detail {

// Records a failure for LastFailure() and returns false.
bool Fail(int code, std::string_view path);
// The code of the last recorded failure, or EIO when none carries one.
int LastFailureCode();

// Sets or clears DOS attribute bits, keeping the others. 0 or the error code.
int AddAttributes(const std::string& path, uint32_t bits);
int RemoveAttributes(const std::string& path, uint32_t bits);

// Opens an existing file for writing and makes it reach the disk.
int FlushFile(const std::string& path);

// The folder that holds `path` ("/" for a path directly under the root).
std::string ParentFolder(std::string_view path);

}  // namespace Path::detail
