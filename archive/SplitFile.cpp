/*
 * CSplitFile shows one byte stream stored across numbered part files (the base path, then ".1",
 * ".2" and so on). m_parts and m_lengths run in parallel with one entry per part, and the position
 * is a current part index plus an offset in that part; m_current is -1 while no part is open.
 * Create makes and preallocates every part from the total length, while Open finds parts by trying
 * successive names until one is missing. Read and Write move the position across part boundaries.
 * ReadAt and WriteAt map an absolute range through Locate and ForEachRange and leave the position
 * alone. DeleteSplitFileParts removes parts in order and stops after the first part whose size
 * differs from the part size.
 */
#include "archive/SplitFile.h"

#include <functional>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "archive/JobFailures.h"
#include "archive/WideText.h"

namespace pf = kova::platform;

namespace TOLMLibV2 {

using MFCEx::CFileExceptionW;
using MFCEx::CFileW;

std::wstring SplitPartPath(const std::wstring& path, size_t index) {
    // Part 0 is the base path itself; part 2 of "a.bin" is "a.bin.2".
    if (index == 0) return path;
    return path + L"." + std::to_wstring(index);
}

CSplitFile::CSplitFile(uint32_t partSize) : m_partSize(partSize == 0 ? kDefaultPartSize : partSize) {}

CSplitFile::~CSplitFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; Close() does for callers that ask.
    }
}

void CSplitFile::Close() {
    std::optional<CFileExceptionW> first;
    // Every part is closed even when one fails. The state is reset before the first failure is
    // rethrown, so the object ends up empty either way.
    for (auto& part : m_parts) {
        try {
            part->Close();
        } catch (const CFileExceptionW& e) {
            if (!first) first = e;
        }
    }
    m_parts.clear();
    m_lengths.clear();
    m_current = -1;
    m_offsetInPart = 0;
    if (first) throw *first;
}

void CSplitFile::Create(const std::wstring& path, uint64_t totalLength, unsigned mode) {
    // A total length of 0 creates no part and leaves m_current at -1, so later reads and writes
    // throw.
    Close();
    m_strBasePath = path;
    m_mode = mode;
    uint64_t remaining = totalLength;
    size_t index = 0;
    try {
        while (remaining > 0) {
            // A part size of 100 and a total of 250 give parts of 100, 100 and 50 bytes.
            const uint64_t length = std::min<uint64_t>(remaining, m_partSize);
            const std::wstring partPath = SplitPartPath(path, index);
            auto part = std::make_unique<CFileW>();
            part->Open(partPath, mode);
            // From here the file is ours: it is removed with the others on failure.
            m_parts.push_back(std::move(part));
            m_lengths.push_back(length);
            // The part is preallocated only after the push, so a failing preallocation still
            // removes this part.
            m_parts.back()->Preallocate(length);
            remaining -= length;
            ++index;
        }
    } catch (...) {
        // The count is taken before Close empties m_parts. Only the parts this call opened are
        // removed, and removal errors are ignored.
        const size_t created = m_parts.size();
        try {
            Close();
        } catch (...) {
            // The creation failure is the one to report.
        }
        for (size_t i = 0; i < created; ++i) (void)pf::RemoveFile(ToUtf8(SplitPartPath(path, i)));
        throw;
    }
    if (!m_parts.empty()) m_current = 0;
}

void CSplitFile::Open(const std::wstring& path, unsigned mode) {
    Close();
    m_strBasePath = path;
    m_mode = mode;
    for (size_t index = 0;; ++index) {
        const std::wstring partPath = SplitPartPath(path, index);
        pf::FileStatus status;
        // The entry itself: a link or FIFO in place of a part is refused by
        // the open below, never followed or waited on.
        const int code = pf::Stat(ToUtf8(partPath), status);
        const bool usable = code == 0 && status.type != pf::FileType::Directory;
        if (!usable) {
            // A missing or directory entry after the base ends the set. For the base path it is an
            // error, and a directory is reported as EISDIR.
            if (index > 0) break;
            Close();
            throw CFileExceptionW(code != 0 ? code : EISDIR, partPath);
        }
        auto part = std::make_unique<CFileW>();
        try {
            part->Open(partPath, mode);
            // Lengths come from the files on disk, so a part need not match the part size.
            m_lengths.push_back(part->GetLength());
        } catch (...) {
            try {
                Close();
            } catch (...) {
            }
            throw;
        }
        m_parts.push_back(std::move(part));
    }
    m_current = 0;
    m_offsetInPart = 0;
}

uint64_t CSplitFile::GetTotalLength() const {
    uint64_t total = 0;
    for (const uint64_t length : m_lengths) total += length;
    return total;
}

uint64_t CSplitFile::GetPosition() const {
    if (m_current < 0) return 0;
    uint64_t position = m_offsetInPart;
    // Lengths 100, 100 and 50, with part 2 current at offset 10, give position 210.
    for (int i = 0; i < m_current; ++i) position += m_lengths[static_cast<size_t>(i)];
    return position;
}

// With lengths 100, 100 and 50: position 100 gives part 1 offset 0, position 150 gives part 1
// offset 50, and the end, 250, gives part 2 offset 50. Position 251 gives false.
bool CSplitFile::Locate(uint64_t position, Place& place) const {
    if (m_parts.empty()) return false;
    uint64_t rest = position;
    for (size_t i = 0; i < m_lengths.size(); ++i) {
        if (rest < m_lengths[i]) {
            place = Place{i, rest};
            return true;
        }
        rest -= m_lengths[i];
    }
    if (rest == 0) {
        place = Place{m_lengths.size() - 1, m_lengths.back()};
        return true;
    }
    return false;
}

size_t CSplitFile::Read(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        if (m_current < 0) throw CNoErrorNumberFailure{};
        auto index = static_cast<size_t>(m_current);
        // An offset at a part's end moves to the start of the next part. At the end of the last
        // part the read throws instead of returning a short count.
        if (m_offsetInPart >= m_lengths[index]) {
            if (index + 1 >= m_parts.size()) throw CNoErrorNumberFailure{};
            m_current = static_cast<int>(index + 1);
            m_offsetInPart = 0;
            continue;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, m_lengths[index] - m_offsetInPart));
        const size_t got = m_parts[index]->ReadAt(out + done, chunk, m_offsetInPart);
        m_offsetInPart += got;
        done += got;
        if (got < chunk) {
            // The part is shorter on disk than when it was opened.
            m_lengths[index] = m_offsetInPart;
            throw CNoErrorNumberFailure{};
        }
    }
    return done;
}

void CSplitFile::Write(const void* buffer, size_t length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        if (m_current < 0) throw CNoErrorNumberFailure{};
        auto index = static_cast<size_t>(m_current);
        // Writes never grow a part: writing past the last part's recorded length throws, and
        // SetLength is what grows the stream.
        if (m_offsetInPart >= m_lengths[index]) {
            if (index + 1 >= m_parts.size()) throw CNoErrorNumberFailure{};
            m_current = static_cast<int>(index + 1);
            m_offsetInPart = 0;
            continue;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, m_lengths[index] - m_offsetInPart));
        m_parts[index]->WriteAt(in + done, chunk, m_offsetInPart);
        m_offsetInPart += chunk;
        done += chunk;
    }
}

void CSplitFile::Seek(int64_t offset, int origin) {
    if (m_parts.empty()) throw CNoErrorNumberFailure{};
    uint64_t target;
    // Origin 0 counts from the start and 1 from the current position; any other origin is refused
    // with EINVAL.
    if (origin == 0) {
        if (offset < 0) throw CFileExceptionW(EINVAL, m_strBasePath);
        target = static_cast<uint64_t>(offset);
    } else if (origin == 1) {
        const int64_t result = static_cast<int64_t>(GetPosition()) + offset;
        if (result < 0) throw CFileExceptionW(EINVAL, m_strBasePath);
        target = static_cast<uint64_t>(result);
    } else {
        throw CFileExceptionW(EINVAL, m_strBasePath);
    }
    // At the same position the current part and offset are kept, so a position at a part's end is
    // not moved to the next part's start.
    if (target == GetPosition()) return;
    Place place{};
    if (!Locate(target, place)) throw CNoErrorNumberFailure{};
    m_current = static_cast<int>(place.part);
    m_offsetInPart = place.offset;
}

void CSplitFile::SetLength(uint64_t length) {
    if (m_parts.empty()) throw CNoErrorNumberFailure{};
    uint64_t rest = length;
    size_t index = 0;
    // With lengths 100, 100 and 50 and a part size of 100: a length of 150 cuts part 1 to 50 and
    // removes part 2. A length of 260 grows part 2 to 60. A length of 100 keeps part 0 and removes
    // parts 1 and 2. A length of 400 throws.
    while (index + 1 < m_parts.size() && rest > m_lengths[index]) {
        rest -= m_lengths[index];
        ++index;
    }
    // `index` is the part in which the new end falls (the last part when the
    // stream grows); it may grow up to the part size.
    if (rest > m_partSize) throw CNoErrorNumberFailure{};
    if (rest != m_lengths[index]) {
        m_parts[index]->SetLength(rest);
        m_lengths[index] = rest;
    }
    // Parts after the new end would otherwise be read back as part of the stream.
    while (m_parts.size() > index + 1) {
        // The path is named before the pop, while the count still includes this part.
        const std::wstring partPath = SplitPartPath(m_strBasePath, m_parts.size() - 1);
        m_parts.back()->Close();
        m_parts.pop_back();
        m_lengths.pop_back();
        // A part that is already gone counts as removed.
        if (const int code = pf::RemoveFile(ToUtf8(partPath)); code != 0 && code != ENOENT) {
            throw CFileExceptionW(code, partPath);
        }
    }
    m_current = static_cast<int>(index);
    m_offsetInPart = rest;
}

void CSplitFile::ForEachRange(
    uint64_t offset, size_t length,
    const std::function<void(size_t part, uint64_t inPart, size_t chunk, size_t done)>& f) const {
    Place place{};
    // An empty range returns before Locate, so any offset is accepted for it.
    if (length == 0) return;
    if (!Locate(offset, place)) throw CNoErrorNumberFailure{};
    size_t done = 0;
    size_t index = place.part;
    uint64_t inPart = place.offset;
    while (done < length) {
        if (inPart >= m_lengths[index]) {
            if (index + 1 >= m_parts.size()) throw CNoErrorNumberFailure{};
            ++index;
            inPart = 0;
            continue;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, m_lengths[index] - inPart));
        f(index, inPart, chunk, done);
        inPart += chunk;
        done += chunk;
    }
}

void CSplitFile::ReadAt(void* buffer, size_t length, uint64_t offset) const {
    auto* out = static_cast<uint8_t*>(buffer);
    ForEachRange(offset, length, [&](size_t part, uint64_t inPart, size_t chunk, size_t done) {
        // A short read throws, and the recorded length stays as it is because this method is
        // const.
        if (m_parts[part]->ReadAt(out + done, chunk, inPart) < chunk) throw CNoErrorNumberFailure{};
    });
}

void CSplitFile::WriteAt(const void* buffer, size_t length, uint64_t offset) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    ForEachRange(offset, length, [&](size_t part, uint64_t inPart, size_t chunk, size_t done) {
        m_parts[part]->WriteAt(in + done, chunk, inPart);
    });
}

int DeleteSplitFileParts(const std::wstring& path, uint32_t partSize, size_t* deleted) {
    if (deleted != nullptr) *deleted = 0;
    const std::string native = ToUtf8(path);
    const size_t slash = native.rfind('/');
    // "a/b" gives folder "a" and name "b", "/b" gives folder "/", and a bare "b" gives ".".
    const std::string folderPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    pf::Directory folder;
    if (const int code = pf::OpenDirectory(folderPath, folder); code != 0) return code;
    return DeleteSplitFilePartsAt(folder, name, partSize, deleted);
}

int DeleteSplitFilePartsAt(const pf::Directory& folder, const std::string& name, uint32_t partSize, size_t* deleted) {
    if (deleted != nullptr) *deleted = 0;
    for (size_t index = 0;; ++index) {
        const std::string partName = index == 0 ? name : name + "." + std::to_string(index);
        pf::FileStatus status;
        const int code = pf::StatAt(folder, partName, status);
        // A missing part ends the set with success, even when the base itself is missing.
        if (code == ENOENT) return 0;
        if (code != 0) return code;
        // After the base, anything but a regular file ends the set. At the base it is refused with
        // EISDIR, with ELOOP for a link, or with EINVAL.
        if (status.type != pf::FileType::Regular) {
            if (index > 0) return 0;
            if (status.type == pf::FileType::Directory) return EISDIR;
            return status.type == pf::FileType::Symlink ? ELOOP : EINVAL;
        }
        if (const int removeCode = pf::RemoveFileAt(folder, partName); removeCode != 0) return removeCode;
        if (deleted != nullptr) ++*deleted;
        // A part whose size differs from partSize is taken as the last: sizes 100, 100 and 50 with
        // a part size of 100 delete three parts and never look for ".3".
        if (status.size != partSize) return 0;
    }
}

}  // namespace TOLMLibV2
