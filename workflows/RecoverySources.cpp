/*
 * Decides whether a copy on disk matches a source. CompareWith pulls the source's bytes through a
 * ByteFeed and reads the copy in step, tracking whether every byte matched and whether every
 * differing byte is zero. CArchiveItems opens an archive once, maps each item's slash-joined
 * relative path to its record, and feeds the decoded bytes. CFolderSource feeds the raw bytes of a
 * file opened beneath its root handle. CSources asks each source in the order added and rewinds
 * the copy before each comparison. CArchiveItems finds nothing until Open has succeeded.
 */
#include "workflows/RecoverySources.h"

#include <algorithm>

#include "archive/ArchiveReader.h"
#include "archive/JobEntry.h"
#include "archive/NameMapping.h"
#include "archive/WideText.h"

namespace KOVA::recovery {

namespace fs = kova::platform;

namespace {

// Decodes one item into `sink` with a cipher state of its own.
bool DecodeWith(const TOLMLibV2::CArchiveReaderW& reader, const TOLMLibV2::CItemRecord& item, const ByteSink& sink,
                const std::wstring& display) {
    // Each call gets a fresh crypto state, so separate decodes share no cipher position.
    auto crypto = reader.MakeCrypto();
    return reader.DecodeItem(item, *crypto, sink, nullptr, nullptr, display);
}

}  // namespace

Match CompareWith(fs::NativeHandle h, uint64_t sourceSize, const ByteFeed& feed) {
    fs::FileStatus st;
    // A copy longer than the source cannot be a prefix of it, so it is Different at once.
    if (fs::StatHandle(h, st) != 0 || st.type != fs::FileType::Regular || st.size > sourceSize) return Match::Different;
    // Same is possible only when both sizes are equal; a single differing byte clears it.
    bool same = st.size == sourceSize;
    bool covered = true;
    // The copy's bytes still to compare.
    uint64_t left = st.size;
    std::vector<uint8_t> buffer;
    try {
        const bool done = feed([&](const uint8_t* data, size_t length) {
            // Once the copy is known to differ, later pieces are ignored while the feed runs to
            // its end.
            if (!covered) return;
            // At most what is left of the copy is read: with a 100-byte piece and 40 bytes left,
            // 40 are read and Same is ruled out.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length, left));
            buffer.resize(want);
            size_t got = 0;
            // A short or failed read makes the copy Different.
            if (want > 0 && (fs::Read(h, buffer.data(), want, got) != 0 || got != want)) {
                covered = false;
                return;
            }
            left -= want;
            if (want < length) same = false;
            for (size_t i = 0; i < want; ++i) {
                if (buffer[i] == data[i]) continue;
                same = false;
                // A zero where the source has another byte still fits a write that stopped; any
                // other differing byte makes it Different.
                if (buffer[i] != 0) {
                    covered = false;
                    return;
                }
            }
        });
        // A feed that reports a read failure makes the result Different.
        if (!done) covered = false;
    } catch (...) {
        covered = false;
    }
    // Worked case for source "ABCD" of size 4: copy "ABCD" is Same, copy "AB\0" is Unfinished,
    // copy "AX" is Different. A source that delivers fewer bytes than the copy holds leaves `left`
    // above zero and gives Different.
    if (!covered || left != 0) return Match::Different;
    return same ? Match::Same : Match::Unfinished;
}

CArchiveItems::CArchiveItems() = default;
CArchiveItems::~CArchiveItems() = default;

bool CArchiveItems::Open(const std::string& archive, const std::string& password) {
    try {
        m_Reader = std::make_unique<TOLMLibV2::CArchiveReaderW>(TOLMLibV2::GetArchiveJobSettings().partSize);
        // Any exception while opening or indexing makes Open return false with an empty map.
        m_Reader->Open(TOLMLibV2::FromUtf8(archive), TOLMLibV2::FromUtf8(password), false);
        const auto& dir = m_Reader->Directory();
        for (const auto& item : dir.Items()) {
            std::string rel;
            for (const auto& component : dir.PathComponents(item)) {
                // Stored components are turned into system names and joined with '/', to match
                // keys such as "a/b.txt".
                if (!rel.empty()) rel += '/';
                rel += TOLMLibV2::ToUtf8(TOLMLibV2::SystemNameFromStored(component));
            }
            // The pointers point into the reader's directory and stay valid while m_Reader lives;
            // for a repeated path, the later item replaces the earlier.
            m_Items[rel] = &item;
        }
        return true;
    } catch (...) {
        m_Items.clear();
        return false;
    }
}
CSource::Kind CArchiveItems::Lookup(const std::string& rel) const {
    auto it = m_Items.find(rel);
    if (it == m_Items.end()) return Kind::None;
    return it->second->general.IsFolder() ? Kind::Folder : Kind::File;
}
Match CArchiveItems::Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const {
    auto it = m_Items.find(rel);
    // A missing path or a folder item never matches a file.
    if (it == m_Items.end() || it->second->general.IsFolder()) return Match::Different;
    const TOLMLibV2::CItemRecord& item = *it->second;
    // Link items are never compared, so a copy is not deleted on account of one.
    if (item.posix && item.posix->IsSymlink()) return Match::Different;
    return CompareWith(file, item.general.size, [&](const ByteSink& sink) {
        return DecodeWith(*m_Reader, item, sink, TOLMLibV2::FromUtf8(display));
    });
}

CSource::Kind CFolderSource::Lookup(const std::string& rel) const {
    fs::NativeHandle h = fs::kInvalidHandle;
    // Opened beneath the root handle; a closed root or a failed open gives None.
    if (!m_Root.IsOpen() || fs::OpenBeneath(m_Root, rel, fs::kOpenRead, 0, h) != 0) return Kind::None;
    fs::FileStatus st;
    const int rc = fs::StatHandle(h, st);
    fs::Close(h);
    if (rc != 0) return Kind::None;
    if (st.type == fs::FileType::Directory) return Kind::Folder;
    // Anything other than a folder or a regular file counts as None.
    return st.type == fs::FileType::Regular ? Kind::File : Kind::None;
}
Match CFolderSource::Compare(const std::string& rel, fs::NativeHandle file, const std::string&) const {
    fs::NativeHandle h = fs::kInvalidHandle;
    if (!m_Root.IsOpen() || fs::OpenBeneath(m_Root, rel, fs::kOpenRead, 0, h) != 0) return Match::Different;
    fs::FileStatus st;
    Match match = Match::Different;
    if (fs::StatHandle(h, st) == 0 && st.type == fs::FileType::Regular) {
        match = CompareWith(file, st.size, [&](const ByteSink& sink) {
            // Fed in 64 KiB pieces until a zero-byte read, which ends the feed with success.
            std::vector<uint8_t> buffer(1 << 16);
            for (;;) {
                size_t got = 0;
                // A read error ends the feed with false, which makes the comparison Different.
                if (fs::Read(h, buffer.data(), buffer.size(), got) != 0) return false;
                if (got == 0) return true;
                sink(buffer.data(), got);
            }
        });
    }
    fs::Close(h);
    return match;
}

CSource::Kind CSources::Lookup(const std::string& rel) const {
    // The first source that holds anything at `rel` decides the kind.
    for (const auto* s : m_Sources)
        if (const Kind k = s->Lookup(rel); k != Kind::None) return k;
    return Kind::None;
}
Match CSources::Compare(const std::string& rel, fs::NativeHandle file, const std::string& display) const {
    for (const auto* s : m_Sources) {
        // Sources that hold nothing at `rel` are skipped.
        if (s->Lookup(rel) == Kind::None) continue;
        uint64_t position = 0;
        // The copy is rewound before each source, since an earlier comparison moved its position;
        // a failed seek gives Different.
        if (fs::Seek(file, 0, 0, position) != 0) return Match::Different;
        // Different from one source lets the next one try; Same or Unfinished is returned at once.
        if (const Match m = s->Compare(rel, file, display); m != Match::Different) return m;
    }
    return Match::Different;
}

}  // namespace KOVA::recovery
