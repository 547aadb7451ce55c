/*
 * Computes and checks an HMAC-SHA-256 tag that ties an archive's stored directory to its archive
 * block index entry, under a key derived from the data key. A writer builds CDirectoryDigest from
 * the archive block entry and the stored directory length, feeds it the stored directory bytes,
 * and saves the tag through BuildDirectoryDigestEntry. A reader locates the single digest entry,
 * parses it and compares tags in CheckDirectoryDigest.
 */
#include "archive/DirectoryDigest.h"

#include <string_view>

#include "archive/BlockCore.h"
#include "archive/Format.h"

namespace TOLMLibV2 {

// The key is SHA-256 of the label's ASCII bytes followed by the data key, so it differs from the
// content digest key derived from the same data key.
SecretBytes DeriveDirectoryDigestKey(std::span<const uint8_t> dataKey) {
    constexpr std::string_view kLabel = "KOVA directory digest";
    SecretBytes input(kLabel.begin(), kLabel.end());
    input.insert(input.end(), dataKey.begin(), dataKey.end());
    SecretBytes key(detail::kSha256Length);
    detail::Sha256(input.data(), input.size(), key.data());
    return key;
}

// The block's type, payload length, payload and the stored directory length are hashed first, so a
// change to any of them, or a truncated directory, changes the tag.
CDirectoryDigest::CDirectoryDigest(std::span<const uint8_t> dataKey, const IndexEntry& archiveBlock,
                                   uint64_t storedDirectoryLength)
    : m_key(DeriveDirectoryDigestKey(dataKey)), m_hmac(m_key) {
    std::vector<uint8_t> head;
    CByteWriter w(head);
    w.U16(archiveBlock.type);
    w.U32(static_cast<uint32_t>(archiveBlock.payload.size()));
    w.Bytes(archiveBlock.payload);
    w.U64(storedDirectoryLength);
    m_hmac.Update(head.data(), head.size());
}

void CDirectoryDigest::Update(const uint8_t* stored, size_t length) { m_hmac.Update(stored, length); }

ContentDigestValue CDirectoryDigest::Final() { return m_hmac.Final(); }

IndexEntry BuildDirectoryDigestEntry(const ContentDigestValue& tag) {
    IndexEntry entry{INDEX_DIRECTORY_DIGEST, {}};
    CByteWriter w(entry.payload);
    w.U32(kDirectoryDigestScheme);
    w.Bytes(tag.data(), tag.size());
    return entry;
}

ContentDigestValue ParseDirectoryDigestEntry(std::span<const uint8_t> payload) {
    if (payload.size() != kDirectoryDigestPayloadLength) ThrowFormatError();
    CByteReader r(payload);
    if (r.U32() != kDirectoryDigestScheme) ThrowFormatError();
    const auto bytes = r.Bytes(32);
    ContentDigestValue tag{};
    std::copy(bytes.begin(), bytes.end(), tag.begin());
    return tag;
}

const IndexEntry* FindDirectoryDigestEntry(std::span<const IndexEntry> entries) {
    const IndexEntry* found = nullptr;
    for (const IndexEntry& e : entries) {
        if (e.type != INDEX_DIRECTORY_DIGEST) continue;
        // A second digest entry is a format error; when there is none, null is returned.
        if (found != nullptr) ThrowFormatError();
        found = &e;
    }
    return found;
}

bool DirectoryNeedsDigest(const CItemDirectory& directory) {
    for (const CItemRecord& item : directory.Items()) {
        // A directory holding POSIX attributes or content digests must carry a directory digest;
        // only a directory with neither may lack one.
        if (item.posix || item.digest) return true;
    }
    return false;
}

bool SameDigest(const ContentDigestValue& a, const ContentDigestValue& b) {
    uint8_t difference = 0;
    // Every byte difference is ORed together instead of stopping at the first mismatch, so the
    // running time does not depend on where the tags differ.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

void CheckDirectoryDigest(const IndexEntry* entry, const ContentDigestValue* computed,
                          const CItemDirectory& directory) {
    if (entry == nullptr) {
        if (DirectoryNeedsDigest(directory)) ThrowFormatError();
        return;
    }
    // An entry that is present without a computed tag is also rejected.
    if (computed == nullptr || !SameDigest(*computed, ParseDirectoryDigestEntry(entry->payload))) ThrowFormatError();
}

}  // namespace TOLMLibV2
