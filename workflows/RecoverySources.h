// What the recovery compares a plain copy with before it deletes the copy:
// the items of checked archives, or the files of another folder. A copy goes
// only when a source holds the same bytes at the same relative path (or, for
// a write that stopped, a prefix of them with zeros after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileSystem.h"

namespace TOLMLibV2 {
class CArchiveReaderW;
struct CItemRecord;
}  // namespace TOLMLibV2

namespace KOVA::recovery {

enum class Match { Same, Unfinished, Different };

using ByteSink = std::function<void(const uint8_t*, size_t)>;
// Delivers a source's bytes in pieces to the sink; false when reading failed.
using ByteFeed = std::function<bool(const ByteSink&)>;

// Compares the open file `h` (read from its start) with the `sourceSize`
// bytes `feed` delivers: Same when equal, Unfinished when the file is no
// longer and each of its bytes is 0 or the source's byte at that position
// (an extraction, copy or overwrite that stopped), else Different.
Match CompareWith(kova::platform::NativeHandle h, uint64_t sourceSize, const ByteFeed& feed);

class CSource {
public:
    enum class Kind { None, File, Folder };
    virtual ~CSource() = default;
    // What the source holds at `rel` ("a/b.txt").
    virtual Kind Lookup(const std::string& rel) const = 0;
    // `file` is the open copy (read from its start), `display` its path.
    virtual Match Compare(const std::string& rel, kova::platform::NativeHandle file,
                          const std::string& display) const = 0;
};

// The items of one archive, opened with the password.
class CArchiveItems : public CSource {
public:
    CArchiveItems();
    ~CArchiveItems() override;
    bool Open(const std::string& archive, const std::string& password);
    Kind Lookup(const std::string& rel) const override;
    Match Compare(const std::string& rel, kova::platform::NativeHandle file, const std::string& display) const override;

private:
    std::unique_ptr<TOLMLibV2::CArchiveReaderW> m_Reader;
    std::map<std::string, const TOLMLibV2::CItemRecord*> m_Items;
};

// The entries below another folder (the other copy of a copy or relocation),
// reached from its open handle without following a link in any component.
class CFolderSource : public CSource {
public:
    explicit CFolderSource(kova::platform::Directory root) : m_Root(std::move(root)) {}
    Kind Lookup(const std::string& rel) const override;
    Match Compare(const std::string& rel, kova::platform::NativeHandle file, const std::string& display) const override;

private:
    kova::platform::Directory m_Root;
};

// The first source that holds an entry answers.
class CSources : public CSource {
public:
    void Add(const CSource* source) { m_Sources.push_back(source); }
    Kind Lookup(const std::string& rel) const override;
    Match Compare(const std::string& rel, kova::platform::NativeHandle file, const std::string& display) const override;

private:
    std::vector<const CSource*> m_Sources;
};

}  // namespace KOVA::recovery
