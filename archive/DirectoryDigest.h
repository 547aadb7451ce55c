// The digest of an archive's item directory. The content digests cover each
// item's data only; this one covers every name, size, time, attribute and
// parent link as well, so a changed directory is refused before any item is
// released. It is an HMAC-SHA-256 under a key derived from the data key,
// over the archive block entry and the directory bytes exactly as they are
// stored (encrypted and padded), and it travels in an index entry of its own
// type, which readers of other editions skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "archive/ContentDigest.h"
#include "archive/IndexEntry.h"
#include "archive/ItemRecord.h"
#include "archive/KeyMaterial.h"

namespace TOLMLibV2 {

// Payload of an INDEX_DIRECTORY_DIGEST entry (entry size 42):
//   offset 0, 4 bytes: scheme, 1
//   offset 4, 32 bytes: the HMAC-SHA-256 tag
// The message of scheme 1, all integers little-endian: the archive block
// entry's type (u16), its payload length (u32) and payload, the stored
// directory length (u64, the directory size padded to the block length) and
// the stored directory bytes.
inline constexpr uint32_t kDirectoryDigestScheme = 1;
inline constexpr size_t kDirectoryDigestPayloadLength = 4 + 32;

// SHA-256 of the ASCII text "KOVA directory digest" followed by the data key.
SecretBytes DeriveDirectoryDigestKey(std::span<const uint8_t> dataKey);

class CDirectoryDigest {
public:
    // `archiveBlock` is the archive block entry as it stands in the index.
    CDirectoryDigest(std::span<const uint8_t> dataKey, const IndexEntry& archiveBlock, uint64_t storedDirectoryLength);
    // The stored directory bytes, in order; exactly storedDirectoryLength in all.
    void Update(const uint8_t* stored, size_t length);
    // May be called once.
    ContentDigestValue Final();

private:
    SecretBytes m_key;
    CContentDigest m_hmac;
};

IndexEntry BuildDirectoryDigestEntry(const ContentDigestValue& tag);
// Throws ERROR_FORMAT unless the payload has the length and scheme above.
ContentDigestValue ParseDirectoryDigestEntry(std::span<const uint8_t> payload);

// The directory digest entry of an index, or nullptr; more than one throws
// ERROR_FORMAT.
const IndexEntry* FindDirectoryDigestEntry(std::span<const IndexEntry> entries);

// A directory written by this library must carry its digest: every record it
// writes holds a POSIX sub-block (and every file a content digest), which
// other editions never write. Archives of other editions have neither.
bool DirectoryNeedsDigest(const CItemDirectory& directory);

// True when both tags are equal; the time taken does not depend on where
// they differ.
bool SameDigest(const ContentDigestValue& a, const ContentDigestValue& b);

// Checks a directory read from an archive against its index: the digest must
// match when the index has one, and must be there when the directory needs
// one. `computed` is the digest of the stored bytes (only used when
// `entry` is not null). Throws ERROR_FORMAT otherwise.
void CheckDirectoryDigest(const IndexEntry* entry, const ContentDigestValue* computed, const CItemDirectory& directory);

}  // namespace TOLMLibV2
