/*
 * Builds a new encrypted archive from command-line paths. Items are collected depth first into a
 * table in identifier order, and each item's record is serialised into the directory as soon as it
 * is found. Measure then lays out the data area. Item data is either encrypted in parallel at
 * fixed offsets, or deflated and encrypted one item after another. The encrypted directory, its
 * digest, the header and the index are written last, at the front. Run fixes this order:
 * BuildBlocks comes before collecting because the cipher and compression flag shape the records,
 * and Measure comes before Open because the length to reserve comes from it. Records are later
 * patched in place through byte offsets that FindRecordSlots locates, and progress events always
 * follow identifier order.
 */
#include "archive/CreateJob.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "archive/ContentDigest.h"
#include "archive/DirectoryDigest.h"
#include "archive/JobFailures.h"
#include "archive/JobSupport.h"
#include "archive/FileAttributes.h"
#include "archive/Format.h"
#include "archive/ItemCrypto.h"
#include "archive/ItemRecord.h"
#include "archive/JobState.h"
#include "archive/KeyMaterial.h"
#include "archive/MFCEx/FileW.h"
#include "archive/NameMapping.h"
#include "archive/Notify.h"
#include "archive/OrderedWorkers.h"
#include "archive/WideText.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"

namespace TOLMLibV2 {

namespace fs = kova::platform;
using detail::CHandle;
using detail::ErrorCode;
using detail::ThrowFileError;

namespace {

// Because a full chunk needs no padding, the chunks of one file land back to back at its data
// offset, and only the final chunk is padded.
constexpr size_t kChunkLength = 1024 * 1024;  // a multiple of every block length
// Files smaller than 256 KiB count as small in WriteItemsInParallel, where a run of them is waited
// for together.
constexpr uint64_t kSmallItem = 256 * 1024;   // reported in batches, see COrderedWorkers::BatchEnd

// A source that changed between measuring and writing would make the
// directory lie about the data.
[[noreturn]] void ThrowSourceChanged(const std::string& path) {
    // The source path goes with the busy-device code, so the failure names the file that changed.
    ThrowFileError(ErrorCode(std::errc::device_or_resource_busy), path);
}

std::string StripTrailingSlashes(const std::string& path) { return kova::platform::WithoutTrailingSlashes(path); }

// Returns the text after the last slash, or the whole path when there is none; for "a/b/" it would
// return an empty string, which is why callers strip trailing slashes first.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A command-line path whose own name is "." or ".." (or the root) is named
// by its absolute, lexically normal form.
std::string NamedSourcePath(const std::wstring& item) {
    // Trailing slashes are removed first so that "dir/" yields the name "dir" and not an empty
    // one.
    std::string path = StripTrailingSlashes(ToUtf8(item));
    const std::string name = LastComponent(path);
    // Example: "../" is stripped to "..", whose name is "..", so the path is replaced by the
    // absolute, normalised parent folder without a trailing slash.
    if (name.empty() || name == "." || name == "..") {
        namespace pf = kova::platform;
        path = StripTrailingSlashes(pf::PathText(std::filesystem::absolute(pf::FsPath(path)).lexically_normal()));
    }
    return path;
}

// Offsets inside a serialised item record that are filled in after its data
// has been written.
struct RecordSlots {
    // The scan starts at byte 4, so a found payload is never at 0, and 0 can safely mean absent.
    size_t dataOffset = 0;        // general payload + 16
    size_t compressedLength = 0;  // compression payload, 0 when absent
    size_t digest = 0;            // digest payload, 0 when absent
};

// Walks the sub-blocks from byte 4 onward. Each header holds the sub-block's total size in its
// first four bytes and its type in the next two, and the payload offsets found are relative to the
// record start.
RecordSlots FindRecordSlots(const uint8_t* record, size_t recordSize) {
    RecordSlots slots;
    size_t pos = 4;
    while (pos + kSubBlockHeaderLength <= recordSize) {
        const uint32_t size = LoadU32(record + pos);
        const uint16_t type = LoadU16(record + pos + 4);
        const size_t payload = pos + kSubBlockHeaderLength;
        if (type == SUBBLOCK_GENERAL) slots.dataOffset = payload + 16;
        if (type == SUBBLOCK_COMPRESSION) slots.compressedLength = payload;
        if (type == SUBBLOCK_DIGEST) slots.digest = payload;
        // Stopping at a size smaller than a header prevents an endless loop on size 0; a size that
        // runs past the record ends the loop through the while condition.
        if (type == SUBBLOCK_END || size < kSubBlockHeaderLength) break;
        pos += size;
    }
    return slots;
}

// The most a zlib stream of `n` input bytes can take (zlib's own bound,
// with room to spare).
uint64_t DeflateBound(uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 64; }

// Stores little-endian: 0x0102 becomes the bytes 02 01 00 00 00 00 00 00.
void StoreU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Owns one deflate stream at the default level. Construction throws ERROR_COMPRESSION on failure,
// and the destructor releases zlib's state even when an exception leaves WriteCompressedItem.
class CDeflater {
public:
    CDeflater() {
        if (deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw ERROR_COMPRESSION;
    }
    ~CDeflater() { deflateEnd(&m_stream); }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;
    z_stream& Stream() { return m_stream; }

private:
    // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream m_stream{};
};

}  // namespace

// ------------------------------------------------------------------ item table

uint64_t CQVFileArchiveItemDataW::Add(std::string pathOrName, ItemKind kind, uint64_t parent) {
    // Identifiers are 1-based positions, so a valid parent is at most the current count and must
    // be a folder; this also guarantees that a parent precedes its children. Example: with three
    // items in the table, parent 4 gets 0.
    if (parent != 0 && (parent > m_items.size() || m_items[parent - 1].kind != ItemKind::Folder)) return 0;
    m_items.push_back(Item{parent, kind, std::move(pathOrName)});
    // The new identifier is the size after the push, so the first item gets 1.
    return m_items.size();
}

// Recurses up to the top-level item, whose stored text is already a full path, and joins the parts
// with one slash; a parent that already ends in "/" gets no second slash.
std::string CQVFileArchiveItemDataW::FullPath(uint64_t id) const {
    const Item& item = Get(id);
    if (item.parent == 0) return item.pathOrName;
    std::string parent = FullPath(item.parent);
    if (parent.empty() || parent.back() != '/') parent.push_back('/');
    return parent + item.pathOrName;
}

std::string CQVFileArchiveItemDataW::Name(uint64_t id) const {
    const Item& item = Get(id);
    // A top-level item stores a whole path, so its name is the last component; nested items
    // already store only their name.
    return item.parent == 0 ? LastComponent(item.pathOrName) : item.pathOrName;
}

namespace {

// Anything other than a folder, regular file or link falls out of the switch and throws
// not_supported with the path.
ItemKind KindOf(const fs::FileStatus& status, const std::string& path) {
    switch (status.type) {
    case fs::FileType::Directory:
        return ItemKind::Folder;
    case fs::FileType::Regular:
        return ItemKind::File;
    case fs::FileType::Symlink:
        return ItemKind::Symlink;
    case fs::FileType::Other:
        break;
    }
    // FIFOs, sockets and device nodes have no content an archive could keep.
    ThrowFileError(ErrorCode(std::errc::not_supported), path);
}

// Called for every item as it is added, with the status just read.
using ItemVisitor = std::function<void(uint64_t id, const std::string& path, const fs::FileStatus& status)>;

// Depth-first walk: stats the path, adds it under `parent`, visits it, and for a folder recurses
// into each listed entry by its bare name. Identifiers therefore come out in pre-order, each
// folder directly before its contents.
int AddTree(CQVFileArchiveItemDataW& table, const std::string& path, std::string pathOrName, uint64_t parent,
            const ItemVisitor* visit) {
    fs::FileStatus status;
    if (const int error = fs::Stat(path, status); error != 0) ThrowFileError(error, path);
    const ItemKind kind = KindOf(status, path);
    const uint64_t id = table.Add(std::move(pathOrName), kind, parent);
    // A refused add returns 0 before the visitor runs; a caller listing siblings then stops
    // listing that folder.
    if (id == 0) return 0;
    if (visit != nullptr) (*visit)(id, path, status);
    // Only folders are opened and listed, so a link item is never descended into.
    if (kind != ItemKind::Folder) return 1;

    fs::DirectoryStream folder;
    if (const int error = folder.Open(path); error != 0) ThrowFileError(error, path);
    for (;;) {
        fs::DirEntry entry;
        bool end = false;
        if (const int error = folder.Next(entry, end); error != 0) ThrowFileError(error, path);
        if (end) break;
        const std::string child = path + "/" + entry.name;
        // A refused child ends this folder's listing early, whereas Stat, open and listing errors
        // throw out of the whole walk.
        if (AddTree(table, child, entry.name, id, visit) == 0) break;
    }
    return 1;
}

}  // namespace

namespace {

int AddItemTreeVisiting(CQVFileArchiveItemDataW& table, const std::wstring& path, uint64_t parent,
                        const ItemVisitor* visit) {
    const std::string source = NamedSourcePath(path);
    // Top-level items store the full normalised source path and nested ones only their last
    // component, matching the FullPath and Name rules.
    return AddTree(table, source, parent == 0 ? source : LastComponent(source), parent, visit);
}

}  // namespace

int AddItemTree(CQVFileArchiveItemDataW& table, const std::wstring& path, uint64_t parent) {
    return AddItemTreeVisiting(table, path, parent, nullptr);
}

// ------------------------------------------------------------------ the job

namespace {

// What the job keeps per item after measuring.
struct MeasuredItem {
    // The plain byte count the item's data must have; the writers throw through ThrowSourceChanged
    // when the source differs, and it is 0 for a folder.
    uint64_t size = 0;
    // Absolute archive offset of the item's encrypted data: predicted by Measure, and replaced by
    // the actual position when compressing.
    uint64_t dataOffset = 0;
    // Position of the item's record inside m_directory; the slot offsets are relative to it.
    size_t recordOffset = 0;
    RecordSlots slots;
};

class CTOLMEncFileW {
public:
    // Only the part size is passed to m_writer here; the archive file itself is created later, in
    // Open.
    CTOLMEncFileW(const CreateRequest& request, CNotifySender& sender, CreateProgressInfo& info)
        : m_request(request), m_sender(sender), m_info(info), m_writer(request.settings.partSize) {}

    void Run();

private:
    void BuildBlocks();
    void CollectItems();
    void MeasureItem(uint64_t id, const std::string& path, const fs::FileStatus& status);
    // Lays out the data area once every item is measured.
    void Measure();
    void Open();
    void WriteItemsInParallel();
    void WriteItemsCompressed();
    void WriteDirectoryAndIndex();

    // Encrypts one file item's data at its data offset and fills in its digest.
    void WriteFileItem(uint64_t id, CItemCrypto& crypto, std::atomic<uint64_t>& progress,
                       const std::atomic<bool>& stop);
    // Compresses one file item at `offset`; returns the stream length.
    uint64_t WriteCompressedItem(uint64_t id, CItemCrypto& crypto, uint64_t offset,
                                 const std::function<void(uint64_t)>& onRead);

    void SendItemBegin(uint64_t id);

    const CreateRequest& m_request;
    CNotifySender& m_sender;
    CreateProgressInfo& m_info;

    CQVFileArchiveItemDataW m_table;
    std::vector<MeasuredItem> m_measured;      // index id - 1
    std::vector<uint8_t> m_directory;          // serialised records, later padded and encrypted
    std::vector<IndexEntry> m_leadingEntries;  // info and key blocks
    CreatedKeyBlocks m_keys;
    SecretBytes m_digestKey;
    ArchiveCipher m_cipher;
    bool m_compressed = false;
    // Archive offset where the encrypted directory starts, directly after the header and index
    // entries sized in Measure.
    uint64_t m_blockDataOffset = 0;
    uint64_t m_dataCursorEnd = 0;  // predicted end of the data area
    // The file length passed to the writer; after compression it becomes the real end of the data.
    uint64_t m_totalLength = 0;
    // The sum of plain item sizes, reported as the job total.
    uint64_t m_totalItemBytes = 0;
    // The data area's start, its length including the directory, and the plain directory length,
    // later serialised into the archive block entry.
    CArchiveBlockRecord m_record;
    // Held as a member because m_info.pszItemPath points into it between events.
    std::wstring m_currentPath;
    CQVFileSplitWriter m_writer;
};

void CTOLMEncFileW::Run() {
    BuildBlocks();
    CollectItems();
    Measure();
    Open();
    if (m_compressed) {
        WriteItemsCompressed();
    } else {
        WriteItemsInParallel();
    }
    WriteDirectoryAndIndex();
    m_writer.Close();
}

void CTOLMEncFileW::BuildBlocks() {
    // An empty comment produces no info entry, and Measure sizes the index from the entries that
    // actually exist.
    if (!m_request.comment.empty()) {
        m_leadingEntries.push_back(IndexEntry{INDEX_INFO_BLOCK, ToUtf16Le(m_request.comment)});
    }
    const CipherChoice& cipher = m_request.cipher;
    CEncodeInfoData parameters;
    parameters.m_nBlockLength = static_cast<uint32_t>(cipher.blockLength);
    parameters.m_nKeyLength = static_cast<uint32_t>(cipher.keyLength);
    parameters.m_nAlgorithm = static_cast<uint32_t>(cipher.algorithm);
    parameters.m_nChainMode = static_cast<uint32_t>(cipher.chainMode);
    // Returns the data key and one key block per way of opening; every block becomes an index
    // entry placed ahead of the archive block.
    m_keys = CreateKeyBlocks(m_request.password.view(), m_request.passwordLessHolders, parameters);
    for (const KeyBlock& block : m_keys.blocks) m_leadingEntries.push_back(block.ToIndexEntry());
    m_cipher =
        ArchiveCipher{m_keys.dataKey, cipher.algorithm, cipher.chainMode, static_cast<uint32_t>(cipher.blockLength)};
    // Derived from the data key, so anyone who can recover the data key can also check content
    // digests.
    m_digestKey = DeriveContentDigestKey(m_keys.dataKey);
    m_compressed = m_request.compress;
}

void CTOLMEncFileW::CollectItems() {
    // Each item is measured as it is collected, from the status just read.
    const ItemVisitor measure = [this](uint64_t id, const std::string& path, const fs::FileStatus& status) {
        MeasureItem(id, path, status);
    };
    // Each source becomes a top-level item, and MeasureItem runs as each item is added, so records
    // are appended in identifier order.
    for (const std::wstring& item : m_request.sources) AddItemTreeVisiting(m_table, item, 0, &measure);
}

void CTOLMEncFileW::MeasureItem(uint64_t id, const std::string& path, const fs::FileStatus& status) {
    const bool folder = m_table.Get(id).kind == ItemKind::Folder;
    CItemAttributes attributes = ReadItemAttributes(FromUtf8(path), status);
    // Zeroing a folder's size makes its record claim no data, so Measure reserves no room for it.
    if (folder) {
        attributes.win.sizeHigh = 0;
        attributes.win.sizeLow = 0;
    }
    CItemRecord record;
    record.id = id;
    record.parentId = m_table.Get(id).parent;
    record.general = GeneralAttributesFromWin(StoredNameFromSystem(FromUtf8(m_table.Name(id))), attributes.win);
    record.win = attributes.win;
    // A placeholder 0 reserves the compressed-length sub-block, and an empty digest reserves a
    // digest sub-block for every non-folder; both are overwritten in place later, so the record
    // length is already final here.
    record.compressedLength = m_compressed ? std::optional<uint64_t>(0) : std::nullopt;
    record.posix = attributes.posix;
    record.digest = folder ? std::nullopt : std::optional<ContentDigest>(ContentDigest{});

    MeasuredItem m;
    m.size = record.general.size;
    // The offset is taken before appending, so the slots can be located relative to this record's
    // start.
    m.recordOffset = m_directory.size();
    AppendItemRecord(m_directory, record);
    // Only this record's bytes are scanned; the offsets stay valid even if m_directory
    // reallocates, because they are relative.
    m.slots = FindRecordSlots(m_directory.data() + m.recordOffset, m_directory.size() - m.recordOffset);
    m_totalItemBytes += m.size;
    m_measured.push_back(m);
}

void CTOLMEncFileW::Measure() {
    const uint32_t b = m_cipher.blockLength;
    // Adds up everything before the directory: the header, the info and key entries, the archive
    // block entry, the directory digest entry and the end entry's bare header.
    // WriteDirectoryAndIndex must append exactly these entries so that the header ends at
    // m_blockDataOffset.
    uint64_t entries = kArchiveHeaderLength;
    for (const IndexEntry& e : m_leadingEntries) entries += IndexEntrySize(e.payload.size());
    entries += ArchiveBlockEntrySize(b) + IndexEntrySize(kDirectoryDigestPayloadLength) + kEntryHeaderLength;
    m_blockDataOffset = entries;

    // Data offsets: the directory first, then every item padded to the block length.
    uint64_t cursor = m_blockDataOffset + PadToBlock(m_directory.size(), b);
    for (MeasuredItem& m : m_measured) {
        m.dataOffset = cursor;
        // A compressed stream may outgrow its source; reserve the deflate bound.
        const uint64_t stored = m_compressed && m.size != 0 ? DeflateBound(m.size) : m.size;
        cursor += PadToBlock(stored, b);
    }
    // Every compressed write is checked against this end.
    m_dataCursorEnd = cursor;
    m_totalLength = cursor;
    // The data size includes the directory; WriteItemsCompressed lowers it once the real stream
    // lengths are known.
    m_record = CArchiveBlockRecord{m_blockDataOffset, cursor - m_blockDataOffset, m_directory.size()};
}

void CTOLMEncFileW::Open() {
    // The begin event carries the total plain bytes and no current item.
    m_info.nTotalBytes = m_totalItemBytes;
    m_info.pszItemPath = nullptr;
    m_sender.Send(NOTIFY_CREATE_BEGIN, &m_info);

    const std::string archive = ToUtf8(m_request.archivePath);
    const size_t slash = archive.rfind('/');
    // Picks the folder for the free-space check: "." for a bare file name, "/" for a file at the
    // root, otherwise the text before the last slash.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : archive.substr(0, slash));
    uint64_t available = 0;
    if (const int error = fs::FreeSpace(folder, available); error != 0) throw MFCEx::CFileExceptionW(error, L"");
    // With compression this compares against the worst case from DeflateBound, which can be more
    // than the finished file needs.
    if (available < m_totalLength) throw MFCEx::CFileExceptionW(ErrorCode(std::errc::no_space_on_device), L"");
    // The predicted total length is passed on before any item data is written at its fixed
    // offsets.
    m_writer.Create(m_request.archivePath, m_totalLength);
}

void CTOLMEncFileW::SendItemBegin(uint64_t id) {
    m_currentPath = FromUtf8(m_table.FullPath(id));
    m_info.pszItemPath = m_currentPath.c_str();
    m_info.nItemBytes = m_measured[id - 1].size;
    // Only the per-item counters are reset; nDoneBytes keeps the running total up to the previous
    // item.
    m_info.nItemDoneBytes = 0;
    m_sender.Send(NOTIFY_CREATE_ITEM_BEGIN, &m_info);
}

void CTOLMEncFileW::WriteFileItem(uint64_t id, CItemCrypto& crypto, std::atomic<uint64_t>& progress,
                                  const std::atomic<bool>& stop) {
    const MeasuredItem& m = m_measured[id - 1];
    const std::string path = m_table.FullPath(id);
    const uint32_t b = m_cipher.blockLength;
    // Begin is called with the identifier before any Digest or Encrypt for this item.
    crypto.Begin(id);

    if (m_table.Get(id).kind == ItemKind::Symlink) {
        std::string target;
        if (const int error = fs::ReadLink(path, target); error != 0) ThrowFileError(error, path);
        // The link text must still have the measured length, or the directory would record the
        // wrong size.
        if (target.size() != m.size) ThrowSourceChanged(path);
        crypto.Digest(target.data(), target.size());
        // The link text is zero-padded to whole blocks; an empty target gives an empty buffer, and
        // nothing is written.
        std::vector<uint8_t> buffer(PadToBlock(target.size(), b), 0);
        std::copy(target.begin(), target.end(), buffer.begin());
        crypto.Encrypt(buffer.data(), buffer.size());
        if (!buffer.empty()) m_writer.GetSplitFile().WriteAt(buffer.data(), buffer.size(), m.dataOffset);
        progress.store(m.size, std::memory_order_relaxed);
    } else {
        CHandle source;
        if (const int error = fs::Open(path, fs::kOpenRead | fs::kOpenRegularOnly, 0, source.Ref()); error != 0) {
            ThrowFileError(error, path);
        }
        // One spare byte beyond the data tells whether the file has grown.
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(m.size, kChunkLength)) + b + 1);
        uint64_t remaining = m.size;
        uint64_t offset = m.dataOffset;
        uint64_t done = 0;
        for (;;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kChunkLength));
            // On the last chunk one byte more is requested. Getting exactly `want` proves the file
            // ended where it was measured, and any other count means it grew or shrank. For an
            // empty file want is 0 and ask is 1, and a read of zero ends the loop with nothing
            // written.
            const size_t ask = want == remaining ? want + 1 : want;
            size_t got = 0;
            if (const int error = fs::Read(source.Get(), buffer.data(), ask, got); error != 0) {
                ThrowFileError(error, path);
            }
            if (got != want) ThrowSourceChanged(path);
            if (want == 0) break;
            crypto.Digest(buffer.data(), want);
            const size_t padded = static_cast<size_t>(PadToBlock(want, b));
            // Clears the padding area, which may still hold bytes from an earlier chunk.
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(want),
                      buffer.begin() + static_cast<std::ptrdiff_t>(padded), 0);
            crypto.Encrypt(buffer.data(), padded);
            m_writer.GetSplitFile().WriteAt(buffer.data(), padded, offset);
            offset += padded;
            remaining -= want;
            done += want;
            progress.store(done, std::memory_order_relaxed);
            if (m_request.afterChunk) m_request.afterChunk(done);
            // A stop request is seen only between chunks, so a stopped item is left partly
            // written.
            if (remaining == 0 || stop.load(std::memory_order_relaxed)) break;
        }
        // A stopped item keeps the empty placeholder in its digest slot.
        if (remaining != 0) return;  // stopped
    }
    // Each worker writes only its own item's 32 slot bytes in the plain directory, which is
    // encrypted only after all workers are done.
    const ContentDigestValue tag = crypto.DigestValue();
    std::copy(tag.begin(), tag.end(),
              m_directory.begin() + static_cast<std::ptrdiff_t>(m.recordOffset + m.slots.digest));
}

void CTOLMEncFileW::WriteItemsInParallel() {
    // Data offsets are known, so files are encrypted on every core at once and
    // written at their places; events still follow the identifier order.
    std::vector<uint64_t> files;
    // Maps each identifier to its worker slot; SIZE_MAX marks folders, which have no data to
    // write.
    std::vector<size_t> slotOf(m_table.Count() + 1, SIZE_MAX);
    for (uint64_t id = 1; id <= m_table.Count(); ++id) {
        if (m_table.Get(id).kind != ItemKind::Folder) {
            slotOf[id] = files.size();
            files.push_back(id);
        }
        // Every record, folders included, gets its predicted data offset before the workers start;
        // without compression these offsets are final.
        StoreU64(m_directory.data() + m_measured[id - 1].recordOffset + m_measured[id - 1].slots.dataOffset,
                 m_measured[id - 1].dataOffset);
    }
    // A thread count of 0 in the settings means COrderedWorkers::DefaultThreads.
    const unsigned threads =
        m_request.settings.threads != 0 ? m_request.settings.threads : COrderedWorkers::DefaultThreads();
    // One CItemCrypto per worker, created on its first item and reused for later items through
    // Begin.
    std::vector<std::unique_ptr<CItemCrypto>> crypto(threads);
    COrderedWorkers workers(
        files.size(), threads,
        [&](unsigned worker, size_t slot, std::atomic<uint64_t>& progress, const std::atomic<bool>& stop) {
            auto& context = crypto[worker];
            if (!context) context = std::make_unique<CItemCrypto>(m_cipher, m_digestKey);
            WriteFileItem(files[slot], *context, progress, stop);
        });
    // Small files are waited for in batches: one sleep for many of them.
    const auto isSmall = [&](size_t slot) { return m_measured[files[slot] - 1].size < kSmallItem; };
    uint64_t doneBefore = 0;
    // Every wait wakes at least every 100 ms to report the current item and
    // to hear a cancel in the reply, also in the middle of a large file or
    // while a worker waits for the disk; the sender throttles the events.
    const auto sendProgress = [&](uint64_t itemDone) {
        m_info.nItemDoneBytes = itemDone;
        m_info.nDoneBytes = doneBefore + itemDone;
        m_sender.Send(NOTIFY_CREATE_PROGRESS, &m_info);
    };
    for (uint64_t id = 1; id <= m_table.Count(); ++id) {
        SendItemBegin(id);
        if (slotOf[id] != SIZE_MAX) {
            const size_t slot = slotOf[id];
            // When BatchEnd returns a later slot and this item is not yet done, the loop first
            // waits for that later slot while reporting this item's progress, and then waits for
            // this slot itself.
            const size_t batchEnd = workers.BatchEnd(slot, isSmall);
            if (batchEnd != slot && !workers.IsDone(slot)) {
                workers.WaitFor(batchEnd, [&](uint64_t) { sendProgress(workers.Progress(slot)); });
            }
            workers.WaitFor(slot, sendProgress);
        }
        // Folders add 0 here, because their size was zeroed when measured.
        doneBefore += m_measured[id - 1].size;
        m_info.nDoneBytes = doneBefore;
        m_sender.Send(NOTIFY_CREATE_ITEM_END, &m_info);
    }
    workers.StopAndJoin();
}

uint64_t CTOLMEncFileW::WriteCompressedItem(uint64_t id, CItemCrypto& crypto, uint64_t offset,
                                            const std::function<void(uint64_t)>& onRead) {
    const MeasuredItem& m = m_measured[id - 1];
    const std::string path = m_table.FullPath(id);
    const uint32_t b = m_cipher.blockLength;
    crypto.Begin(id);
    // Both buffers are a multiple of the block length (16 × 16384 = 256 KiB for 16-byte blocks),
    // so a completely full output buffer is encrypted without padding and the next one follows it
    // directly.
    const size_t bufferLength = static_cast<size_t>(b) * 512 * 32;  // 256 KiB for 16-byte blocks

    // The plain bytes come from the file, or from the link text for a link.
    std::string linkTarget;
    CHandle source;
    if (m_table.Get(id).kind == ItemKind::Symlink) {
        if (const int error = fs::ReadLink(path, linkTarget); error != 0) ThrowFileError(error, path);
        if (linkTarget.size() != m.size) ThrowSourceChanged(path);
    } else if (const int error = fs::Open(path, fs::kOpenRead | fs::kOpenRegularOnly, 0, source.Ref()); error != 0) {
        ThrowFileError(error, path);
    }
    uint64_t linkPos = 0;
    // Reads from the link text when no file was opened. Asking past the end returns only what
    // remains, so the probe read of a link returns the exact remainder.
    auto readChunk = [&](uint8_t* buffer, size_t want) -> size_t {
        if (source.Get() == fs::kInvalidHandle) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(want, linkTarget.size() - linkPos));
            std::copy_n(linkTarget.data() + linkPos, n, buffer);
            linkPos += n;
            return n;
        }
        size_t got = 0;
        if (const int error = fs::Read(source.Get(), buffer, want, got); error != 0) ThrowFileError(error, path);
        return got;
    };

    uint64_t written = 0;
    uint64_t streamLength = 0;
    if (m.size != 0) {
        // The extra input byte takes the probe byte of the final read.
        std::vector<uint8_t> in(bufferLength + 1);
        std::vector<uint8_t> out(bufferLength);
        CDeflater deflater;
        z_stream& z = deflater.Stream();
        uint64_t remaining = m.size;
        uint64_t done = 0;
        // Switches to Z_FINISH once the last source bytes are handed over; no more input is read
        // after that.
        int flush = Z_NO_FLUSH;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Pads `length` with zeros to a block boundary, encrypts it and writes it after this
        // item's earlier output. written counts the padded bytes, while streamLength counts only
        // real deflate bytes.
        auto emit = [&](size_t length) {
            const size_t padded = static_cast<size_t>(PadToBlock(length, b));
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(length),
                      out.begin() + static_cast<std::ptrdiff_t>(padded), 0);
            crypto.Encrypt(out.data(), padded);
            // Output that would pass the end reserved in Measure throws ERROR_COMPRESSION instead
            // of being written.
            if (offset + written + padded > m_dataCursorEnd) throw ERROR_COMPRESSION;
            m_writer.GetSplitFile().WriteAt(out.data(), padded, offset + written);
            written += padded;
            streamLength += length;
        };
        for (;;) {
            if (z.avail_in == 0 && flush != Z_FINISH) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, bufferLength));
                const size_t got = readChunk(in.data(), want == remaining ? want + 1 : want);
                // The same one-byte probe as in WriteFileItem: a source that grew or shrank since
                // measuring throws.
                if (got != want) ThrowSourceChanged(path);
                // The digest covers the plain source bytes, not the compressed stream.
                crypto.Digest(in.data(), got);
                remaining -= got;
                done += got;
                onRead(done);
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(got);
                if (remaining == 0) flush = Z_FINISH;
            }
            const int result = deflate(&z, flush);
            // At stream end, whatever sits in the output buffer, possibly a partial block, is
            // emitted with padding.
            if (result == Z_STREAM_END) {
                emit(out.size() - z.avail_out);
                break;
            }
            // Z_BUF_ERROR only means no progress was possible in this call, and it is not treated
            // as an error.
            if (result != Z_OK && result != Z_BUF_ERROR) throw ERROR_COMPRESSION;
            if (z.avail_out == 0) {
                emit(out.size());
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
            }
        }
    } else if (source.Get() != fs::kInvalidHandle) {
        uint8_t probe = 0;
        if (readChunk(&probe, 1) != 0) ThrowSourceChanged(path);
    }
    const ContentDigestValue tag = crypto.DigestValue();
    std::copy(tag.begin(), tag.end(),
              m_directory.begin() + static_cast<std::ptrdiff_t>(m.recordOffset + m.slots.digest));
    // Returns the unpadded stream length, which is 0 for an empty item.
    return streamLength;
}

void CTOLMEncFileW::WriteItemsCompressed() {
    // Offsets follow the compressed lengths, so items are written one after
    // the other and the directory is completed afterwards.
    const uint32_t b = m_cipher.blockLength;
    // Starts after the padded directory, as Measure does, but advances by the actual padded stream
    // lengths, so items are packed tighter than predicted.
    uint64_t cursor = m_blockDataOffset + PadToBlock(m_directory.size(), b);
    uint64_t doneBefore = 0;
    CItemCrypto crypto(m_cipher, m_digestKey);
    for (uint64_t id = 1; id <= m_table.Count(); ++id) {
        MeasuredItem& m = m_measured[id - 1];
        SendItemBegin(id);
        uint64_t stream = 0;
        if (m_table.Get(id).kind != ItemKind::Folder) {
            stream = WriteCompressedItem(id, crypto, cursor, [&](uint64_t itemDone) {
                m_info.nItemDoneBytes = itemDone;
                m_info.nDoneBytes = doneBefore + itemDone;
                m_sender.Send(NOTIFY_CREATE_PROGRESS, &m_info);
            });
        }
        // Patches the real data offset and stream length into each record; folders get 0 and leave
        // the cursor where it was.
        uint8_t* record = m_directory.data() + m.recordOffset;
        StoreU64(record + m.slots.dataOffset, cursor);
        StoreU64(record + m.slots.compressedLength, stream);
        m.dataOffset = cursor;
        cursor += PadToBlock(stream, b);
        doneBefore += m.size;
        m_info.nDoneBytes = doneBefore;
        m_sender.Send(NOTIFY_CREATE_ITEM_END, &m_info);
    }
    // The archive block now describes only the data actually written, and m_totalLength marks the
    // real end used to trim the file.
    m_record.dataSize = cursor - m_blockDataOffset;
    m_totalLength = cursor;
}

void CTOLMEncFileW::WriteDirectoryAndIndex() {
    const uint32_t b = m_cipher.blockLength;
    CSplitFile& file = m_writer.GetSplitFile();

    // The directory, one CBC stream with the zero vector.
    const size_t directoryLength = m_directory.size();
    // Zero-padded to whole blocks; the digest and the stored layout use the padded length, while
    // m_record keeps the plain length.
    m_directory.resize(static_cast<size_t>(PadToBlock(directoryLength, b)), 0);
    if (!m_directory.empty()) {
        CEnDecrypt engine;
        SetUpCipher(engine, m_cipher, nullptr, 0);
        engine.Encrypt(m_directory.data(), m_directory.data(), m_directory.size());
        file.WriteAt(m_directory.data(), m_directory.size(), m_blockDataOffset);
    }

    // Header and index last: until then the file does not read as an archive.
    // The directory digest covers the archive block entry and the directory
    // exactly as they are stored.
    const IndexEntry block{
        static_cast<uint16_t>(m_compressed ? INDEX_ENC_COMPR_ARCHIVE_BLOCK : INDEX_ENC_ARCHIVE_BLOCK),
        BuildArchiveBlockPayload(m_record, m_cipher)};
    // Computed over the encrypted bytes, so it has to come after the encryption above.
    CDirectoryDigest digest(m_keys.dataKey, block, m_directory.size());
    digest.Update(m_directory.data(), m_directory.size());
    const IndexEntry digestEntry = BuildDirectoryDigestEntry(digest.Final());

    std::vector<uint8_t> head;
    const auto header = BuildHeader();
    head.insert(head.end(), header.begin(), header.end());
    // Entries are appended in the same order and with the same sizes Measure assumed, so the
    // header ends exactly at m_blockDataOffset.
    for (const IndexEntry& e : m_leadingEntries) AppendIndexEntry(head, e.type, e.payload);
    AppendIndexEntry(head, block.type, block.payload);
    AppendIndexEntry(head, digestEntry.type, digestEntry.payload);
    AppendIndexEntry(head, INDEX_END, {});
    // Written at offset 0 only after all data and the directory are in place.
    file.WriteAt(head.data(), head.size(), 0);

    // Trims the unused room that the deflate bounds reserved; the uncompressed layout already has
    // its exact length.
    if (m_compressed && m_totalLength < file.GetTotalLength()) file.SetLength(m_totalLength);
}

}  // namespace

JobOutcome RunCreation(const CreateRequest& request, CNotifySender& sender, const OutcomeHook& beforeEnd) {
    // info lives outside the job because the job holds a reference to it; its archive path points
    // into the request's string.
    CreateProgressInfo info;
    info.pszArchivePath = request.archivePath.c_str();
    return detail::RunJobWithEndEvent(sender, NOTIFY_CREATE_END, request.archivePath, beforeEnd, [&] {
        CTOLMEncFileW job(request, sender, info);
        job.Run();
    });
}

}  // namespace TOLMLibV2
