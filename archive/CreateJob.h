// The creation job: packs files and folders into a new archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveJob.h"
#include "archive/SplitFile.h"

namespace TOLMLibV2 {

struct CommandOptions;

enum class ItemKind : uint8_t { Folder, File, Symlink };

// The items of a new archive, identifiers 1, 2, 3 ... in the order they were
// collected (each folder before its contents). Top-level items keep their
// full path, the others their own name; paths are the system's UTF-8 bytes.
class CQVFileArchiveItemDataW {
public:
    struct Item {
        uint64_t parent = 0;
        ItemKind kind = ItemKind::File;
        std::string pathOrName;
    };
    // Adds an item and returns its identifier, or 0 when `parent` is neither
    // 0 nor a folder of the table.
    uint64_t Add(std::string pathOrName, ItemKind kind, uint64_t parent);
    size_t Count() const { return m_items.size(); }
    const Item& Get(uint64_t id) const { return m_items.at(id - 1); }
    std::string FullPath(uint64_t id) const;
    std::string Name(uint64_t id) const;

private:
    std::vector<Item> m_items;
};

// Collects one command-line item and, for a folder, everything below it, in
// the order the file system lists the entries. Symbolic links are recorded
// as links, never followed. A FIFO, socket or device fails with
// CFileExceptionW naming its path. Returns 1, or 0 when the table refused
// the item.
int AddItemTree(CQVFileArchiveItemDataW& table, const std::wstring& path, uint64_t parent);

// Runs the creation job for a checked request (see CreateArchive), its
// events going through `sender`.
JobOutcome RunCreation(const CreateRequest& request, CNotifySender& sender, const OutcomeHook& beforeEnd = {});

struct CreateJobSettings {
    uint32_t partSize = kDefaultPartSize;
    unsigned threads = 0;  // 0: one per core
    // Called by a worker after each chunk of a file's data with the file's
    // bytes done. Tests use it to hold a worker in the middle of an item.
    std::function<void(uint64_t itemDone)> afterChunk = {};
};

// Runs the whole creation job for parsed options of the create command and
// returns the job result; the outcome is stored in the job state.
int RunCreateJob(const CommandOptions& options, const CreateJobSettings& settings = {});

}  // namespace TOLMLibV2
