/*
 * Tests the archive key material: password material hashed from UTF-16LE text, wrapping a data key
 * with AES-ECB under a material and unwrapping it with an MD5 check, random data key generation,
 * the key block payload format, and the table of allowed cipher combinations. CreateKeyBlocks
 * wraps one data key once for a password, as a type 16 block, and once per holder identity, as
 * type 21 blocks. OpenKeyBlocks walks the index entries in order, takes the first block that
 * opens, and keeps the last archive block it meets. Failures in creating, parsing and opening
 * surface as a thrown JobError, which FormatErrorOf turns into a value. UnwrapDataKey instead
 * reports failure by returning an empty key. Archives from an independent implementation are read
 * by hand, and their decrypted archive record confirms the opened key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "archive/JobFailures.h"
#include "archive/Hash.h"
#include "archive/KeyMaterial.h"
#include "support/Hex.h"

using namespace TOLMLibV2;
using kova::test::FromHex;
using kova::test::ToHex;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies a SecretBytes into an ordinary vector so it can be compared with Bytes values. Secret
// does the reverse.
Bytes Plain(const SecretBytes& s) { return Bytes(s.begin(), s.end()); }
SecretBytes Secret(const Bytes& b) { return SecretBytes(b.begin(), b.end()); }

// Runs action and returns the JobError it throws, or 0 if it returns normally. Any other exception
// propagates to the test.
int FormatErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (JobError error) {
        return error;
    }
    return 0;
}

// chainMode defaults to 2, which is the only chain mode the combination table accepts.
CEncodeInfoData Parameters(uint32_t algorithm, uint32_t keyLength, uint32_t blockLength, uint32_t chainMode = 2) {
    CEncodeInfoData p;
    p.m_nAlgorithm = algorithm;
    p.m_nKeyLength = keyLength;
    p.m_nBlockLength = blockLength;
    p.m_nChainMode = chainMode;
    return p;
}

// AES-ECB decryption through the engine, independent of the unwrap code.
Bytes AesEcbDecrypt(const Bytes& key, const Bytes& data) {
    CEnDecrypt engine;
    CreateCipher(ALGORITHM_AES, CHAIN_ECB, engine);
    engine.SetKey(key.data(), static_cast<int>(key.size()), 16);
    // ECB takes no IV, so none is given.
    engine.SetIV(nullptr, 0);
    Bytes out(data.size());
    EXPECT_EQ(engine.Decrypt(data.data(), out.data(), data.size()), 0);
    return out;
}

// Serialises the parameters directly, so a block with any combination, even an invalid one, can be
// placed in an index.
IndexEntry KeyEntry(uint16_t type, const CEncodeInfoData& info) { return IndexEntry{type, info.Serialize()}; }

// This payload is only compared as the chosen archive block and is never decrypted.
const IndexEntry kArchiveEntry{0x12, Bytes(48, 0x5A)};
const IndexEntry kEndEntry{0xFFFF, {}};

}  // namespace

TEST(PasswordMaterial, IsMd5OfUtf16LittleEndianText) {
    // Each password is paired with its expected UTF-16LE bytes. A character beyond the 16-bit
    // range becomes two units even where wchar_t is 4 bytes wide, and the empty password hashes
    // zero bytes.
    struct Case {
        std::wstring password;
        Bytes utf16le;
    } cases[] = {
        {L"abc", {0x61, 0x00, 0x62, 0x00, 0x63, 0x00}},
        {L"\u65E5\u672C", {0xE5, 0x65, 0x2C, 0x67}},
        {L"\U0001F600", {0x3D, 0xD8, 0x00, 0xDE}},  // a surrogate pair
        {L"", {}},
    };
    for (const auto& c : cases) {
        const auto expected = Md5::Compute(c.utf16le.data(), c.utf16le.size());
        EXPECT_EQ(Plain(PasswordMaterial(c.password)), Bytes(expected.begin(), expected.end()));
    }
    // The material differs from the MD5 of the narrow text.
    const auto narrow = Md5::Compute("abc");
    // The inequality shows the text is hashed in its 16-bit form, not as narrow bytes.
    EXPECT_NE(Plain(PasswordMaterial(L"abc")), Bytes(narrow.begin(), narrow.end()));
}

TEST(WrapDataKey, RoundTripAndWrappedLayout) {
    // The wrapped length is the key plus its 16-byte MD5, rounded up to a multiple of 16: 56 + 16
    // = 72 becomes 80, and 8 + 16 = 24 becomes 32. Materials of 16, 24 and 32 bytes all work as
    // AES keys.
    struct Case {
        size_t keyLength;
        size_t materialLength;
        size_t wrappedLength;
    } cases[] = {{32, 16, 48}, {16, 16, 32}, {56, 16, 80}, {32, 24, 48}, {32, 32, 48}, {8, 16, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.keyLength << " material " << c.materialLength);
        Bytes material(c.materialLength);
        for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint8_t>(i * 13 + 1);
        Bytes key(c.keyLength);
        // Key and material use different byte patterns, so swapping them would fail the checks.
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(200 - i);

        CEncodeInfoData info = Parameters(2, static_cast<uint32_t>(c.keyLength), 16);
        const SecretBytes secret = Secret(key);
        ASSERT_TRUE(WrapDataKey(material, info, &secret));
        const Bytes& wrapped = info.m_encKeyData.m_wrappedKey;
        ASSERT_EQ(wrapped.size(), c.wrappedLength);

        // Decrypted by hand: the key, its MD5, then zeros.
        const Bytes plain = AesEcbDecrypt(material, wrapped);
        const auto check = Md5::Compute(key.data(), key.size());
        Bytes expected = key;
        expected.insert(expected.end(), check.begin(), check.end());
        expected.resize(c.wrappedLength, 0);
        EXPECT_EQ(ToHex(plain), ToHex(expected));

        EXPECT_EQ(Plain(UnwrapDataKey(wrapped, material, c.keyLength)), key);
        // One bit of the material changed: the check fails quietly.
        for (size_t bit : {size_t{0}, c.materialLength * 8 - 1, size_t{37}}) {
            Bytes other = material;
            other[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            SecretBytes result;
            EXPECT_NO_THROW(result = UnwrapDataKey(wrapped, other, c.keyLength));
            EXPECT_TRUE(result.empty());
        }
    }
}

// With no key passed, WrapDataKey makes a new one. Two calls with the same material and parameters
// wrap different keys, each m_nKeyLength bytes long.
TEST(WrapDataKey, GeneratesAKeyWhenNoneIsGiven) {
    const Bytes material(16, 0x42);
    CEncodeInfoData a = Parameters(2, 32, 16);
    CEncodeInfoData b = Parameters(2, 32, 16);
    ASSERT_TRUE(WrapDataKey(material, a));
    ASSERT_TRUE(WrapDataKey(material, b));
    const SecretBytes keyA = UnwrapDataKey(a.m_encKeyData.m_wrappedKey, material, 32);
    const SecretBytes keyB = UnwrapDataKey(b.m_encKeyData.m_wrappedKey, material, 32);
    ASSERT_EQ(keyA.size(), 32u);
    ASSERT_EQ(keyB.size(), 32u);
    EXPECT_NE(Plain(keyA), Plain(keyB));
}

TEST(UnwrapDataKey, FailsQuietlyOnMalformedInput) {
    const Bytes material(16, 7);
    CEncodeInfoData info = Parameters(2, 32, 16);
    ASSERT_TRUE(WrapDataKey(material, info));
    const Bytes wrapped = info.m_encKeyData.m_wrappedKey;

    // Each case breaks one input: a wrapped size that is empty or not a multiple of 16, a wrapped
    // key too short for key plus check (32 < 32 + 16; 48 < 40 + 16), a material that is no AES key
    // size, or a key length of 0.
    struct Case {
        const char* name;
        Bytes wrapped;
        Bytes material;
        size_t keyLength;
    } cases[] = {
        {"empty wrapped key", {}, material, 32},
        {"not a multiple of 16", Bytes(wrapped.begin(), wrapped.end() - 1), material, 32},
        {"too short for key and check", Bytes(wrapped.begin(), wrapped.begin() + 32), material, 32},
        {"longer key than wrapped", wrapped, material, 40},
        {"material of 5 bytes", wrapped, Bytes(5, 7), 32},
        {"no material", wrapped, {}, 32},
        {"key length 0", wrapped, material, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretBytes result;
        EXPECT_NO_THROW(result = UnwrapDataKey(c.wrapped, c.material, c.keyLength));
        EXPECT_TRUE(result.empty());
    }
    // A material that is no AES key length cannot wrap either.
    CEncodeInfoData bad = Parameters(2, 32, 16);
    // WrapDataKey applies the same material check, returns false and leaves the wrapped key empty.
    EXPECT_FALSE(WrapDataKey(Bytes(5, 1), bad));
    EXPECT_TRUE(bad.m_encKeyData.m_wrappedKey.empty());
}

TEST(GenerateDataKey, BytesCoverZeroTo254AndNever255) {
    // 120000 bytes: a uniform byte source would give about 470 bytes of 255.
    std::array<size_t, 256> counts{};
    // Each key must differ from the key generated just before it.
    Bytes previous;
    for (int i = 0; i < 2000; ++i) {
        const SecretBytes key = GenerateDataKey(60);
        ASSERT_EQ(key.size(), 60u);
        for (uint8_t b : key) ++counts[b];
        EXPECT_NE(Plain(key), previous);
        previous = Plain(key);
    }
    // 2000 keys of 60 bytes give 120000 bytes, about 470.6 per value over 255 values. Folding 255
    // onto 0 would put about 940 on 0, above the 680 limit below.
    EXPECT_EQ(counts[255], 0u);
    // Every other value occurs, and none is favoured the way a fold of 255
    // onto 0 (or any modulo) would favour it: expected about 470 each.
    for (int v = 0; v < 255; ++v) {
        EXPECT_GT(counts[v], 300u) << v;
        EXPECT_LT(counts[v], 680u) << v;
    }
    // A zero length gives an empty key.
    EXPECT_TRUE(GenerateDataKey(0).empty());
}

TEST(KeyBlockPayload, SerializeAndStrictParse) {
    CEncodeInfoData info = Parameters(4, 56, 8);
    info.m_encKeyData.m_wrappedKey = Bytes(80, 0xC3);
    const Bytes payload = info.Serialize();
    // The 96 bytes are a 16-byte header followed by the 80-byte wrapped key.
    ASSERT_EQ(payload.size(), 96u);
    EXPECT_EQ(ToHex(Bytes(payload.begin(), payload.begin() + 16)), "38000000080000000400000002000000");
    const CEncodeInfoData back = CEncodeInfoData::Parse(payload);
    EXPECT_EQ(back.m_nKeyLength, 56u);
    EXPECT_EQ(back.m_nBlockLength, 8u);
    EXPECT_EQ(back.m_nAlgorithm, 4u);
    EXPECT_EQ(back.m_nChainMode, 2u);
    EXPECT_EQ(back.m_encKeyData.m_wrappedKey, Bytes(80, 0xC3));

    // Only lengths that are a multiple of 16 and at least 32 parse. A bare 16-byte header fails,
    // and so do 40 and 47, whose tails are not whole 16-byte blocks.
    for (size_t length : {0, 15, 16, 17, 31, 40, 47}) {
        EXPECT_EQ(FormatErrorOf([&] { CEncodeInfoData::Parse(Bytes(length, 1)); }), ERROR_FORMAT) << length;
    }
    for (size_t length : {32, 48, 64}) {
        // Parse checks only the length. A header filled with byte 1 is accepted even though it is
        // no valid combination.
        EXPECT_EQ(FormatErrorOf([&] { CEncodeInfoData::Parse(Bytes(length, 1)); }), 0) << length;
    }
}

TEST(CipherCombination, ValidTable) {
    struct Case {
        int algorithm, chainMode, keyLength, blockLength;
        bool valid;
    } cases[] = {
        {2, 2, 16, 16, true},  {2, 2, 32, 16, true}, {2, 2, 24, 16, false}, {2, 2, 32, 8, false},
        {2, 1, 32, 16, false}, {6, 2, 16, 16, true}, {6, 2, 32, 16, true},  {6, 2, 24, 16, false},
        {4, 2, 16, 8, true},   {4, 2, 32, 8, true},  {4, 2, 56, 8, true},   {4, 2, 8, 8, false},
        {4, 2, 16, 16, false}, {4, 1, 16, 8, false}, {3, 2, 16, 16, false}, {0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidCipherCombination(c.algorithm, c.chainMode, c.keyLength, c.blockLength), c.valid)
            << c.algorithm << "/" << c.chainMode << "/" << c.keyLength << "/" << c.blockLength;
    }
    EXPECT_TRUE(Parameters(4, 56, 8).IsValidCombination());
    // A stored value that reads as negative is no valid length.
    CEncodeInfoData negative = Parameters(2, 0xFFFFFFF0u, 16);
    EXPECT_FALSE(negative.IsValidCombination());
}

TEST(CreateKeyBlocks, PasswordThenHoldersAllWrapOneKey) {
    const Bytes holderA = FromHex("00112233445566778899AABBCCDDEEFF");
    const Bytes holderB = FromHex("FFEEDDCCBBAA99887766554433221100");
    const CEncodeInfoData params = Parameters(2, 32, 16);
    const CreatedKeyBlocks created = CreateKeyBlocks(L"secret", {holderA, holderB}, params);
    ASSERT_EQ(created.dataKey.size(), 32u);
    // One type 16 block for the password comes first, then one type 21 block per holder, in the
    // order given.
    ASSERT_EQ(created.blocks.size(), 3u);
    EXPECT_EQ(created.blocks[0].type, 16);
    EXPECT_EQ(created.blocks[1].type, 21);
    EXPECT_EQ(created.blocks[2].type, 21);
    // Each block's unwrap material, in block order. The password block uses PasswordMaterial, the
    // holder blocks use the holder bytes themselves.
    const std::vector<Bytes> materials = {Plain(PasswordMaterial(L"secret")), holderA, holderB};
    for (size_t i = 0; i < 3; ++i) {
        const auto& info = created.blocks[i].info;
        EXPECT_EQ(info.m_nKeyLength, 32u);
        EXPECT_EQ(info.m_nBlockLength, 16u);
        EXPECT_EQ(info.m_nAlgorithm, 2u);
        EXPECT_EQ(info.m_nChainMode, 2u);
        EXPECT_EQ(info.m_encKeyData.m_wrappedKey.size(), 48u);
        EXPECT_EQ(Plain(UnwrapDataKey(info.m_encKeyData.m_wrappedKey, materials[i], 32)), Plain(created.dataKey));
        const IndexEntry entry = created.blocks[i].ToIndexEntry();
        EXPECT_EQ(entry.type, created.blocks[i].type);
        // 64 payload bytes: the 16-byte header plus the 48-byte wrapped key.
        EXPECT_EQ(entry.payload.size(), 64u);
    }
}

TEST(CreateKeyBlocks, HoldersOnlyAndFailures) {
    const Bytes holder(16, 0x11);
    // An empty password produces no password block. The 56-byte key wraps to 80 bytes, 56 + 16 =
    // 72 rounded up.
    const CreatedKeyBlocks created = CreateKeyBlocks(L"", {holder}, Parameters(4, 56, 8));
    ASSERT_EQ(created.blocks.size(), 1u);
    EXPECT_EQ(created.blocks[0].type, 21);
    EXPECT_EQ(created.dataKey.size(), 56u);
    EXPECT_EQ(created.blocks[0].info.m_encKeyData.m_wrappedKey.size(), 80u);
    EXPECT_EQ(Plain(UnwrapDataKey(created.blocks[0].info.m_encKeyData.m_wrappedKey, holder, 56)),
              Plain(created.dataKey));

    // Each case throws ERROR_FORMAT: no password and no holder, or any holder whose length is no
    // AES key size, even after a valid password or holder.
    struct Case {
        const char* name;
        std::wstring password;
        std::vector<Bytes> holders;
    } failures[] = {
        {"no password, no holder", L"", {}},
        {"holder of 5 bytes alone", L"", {Bytes(5, 1)}},
        {"holder of 5 bytes after a password", L"pw", {Bytes(5, 1)}},
        {"good holder then a bad one", L"", {holder, Bytes(15, 1)}},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(FormatErrorOf([&] { CreateKeyBlocks(c.password, c.holders, Parameters(2, 32, 16)); }), ERROR_FORMAT)
            << c.name;
    }
}

TEST(OpenKeyBlocks, ChoosesTheFirstBlockThatOpens) {
    const Bytes pcA(16, 0xA1), pcB(16, 0xB2);
    const CreatedKeyBlocks created = CreateKeyBlocks(L"pw", {pcA, pcB}, Parameters(2, 32, 16));
    std::vector<IndexEntry> entries;
    // The leading 0x13 entry makes keyBlockIndex count from it: the password block is at 1, holder
    // A at 2 and holder B at 3.
    entries.push_back(IndexEntry{0x13, {0x61, 0}});  // an info block is passed over
    for (const auto& b : created.blocks) entries.push_back(b.ToIndexEntry());
    entries.push_back(kArchiveEntry);
    entries.push_back(kEndEntry);

    struct Case {
        const char* name;
        std::wstring password;
        bool useIdentity;
        Bytes material;
        int error;
        size_t index;
    } cases[] = {
        {"password", L"pw", false, {}, 0, 1},
        {"password wins before identity", L"pw", true, pcB, 0, 1},
        {"wrong password", L"PW", false, {}, ERROR_FORMAT, 0},
        {"wrong password, identity B", L"PW", true, pcB, 0, 3},
        {"no password, identity A", L"", true, pcA, 0, 2},
        {"identity without U", L"", false, pcA, ERROR_FORMAT, 0},
        {"U on a foreign PC", L"", true, Bytes(16, 0xC3), ERROR_FORMAT, 0},
        {"U with no identity", L"", true, {}, ERROR_FORMAT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedArchiveKey opened;
        EXPECT_EQ(FormatErrorOf([&] { opened = OpenKeyBlocks(entries, c.password, c.useIdentity, c.material); }),
                  c.error);
        if (c.error == 0) {
            EXPECT_EQ(Plain(opened.dataKey), Plain(created.dataKey));
            EXPECT_EQ(opened.keyBlockIndex, c.index);
            EXPECT_EQ(opened.parameters.m_nKeyLength, 32u);
            EXPECT_EQ(opened.archiveBlock, kArchiveEntry);
            // Only the 0x12 archive entry is present. The LastArchiveBlockWins test shows that a
            // 0x14 entry sets compressed.
            EXPECT_FALSE(opened.compressed);
        }
    }
}

TEST(OpenKeyBlocks, HolderOnlyArchiveOpensWithIdentityNotWithPassword) {
    const Bytes pc(16, 0x5C);
    const CreatedKeyBlocks created = CreateKeyBlocks(L"", {pc}, Parameters(2, 32, 16));
    const std::vector<IndexEntry> entries = {created.blocks[0].ToIndexEntry(), kArchiveEntry, kEndEntry};
    // The single type 21 block opens only with useIdentity true and the matching material.
    EXPECT_EQ(Plain(OpenKeyBlocks(entries, L"", true, pc).dataKey), Plain(created.dataKey));
    // Even a password equal to the PC's bytes as text does not open it.
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(entries, L"5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C", false, pc); }),
              ERROR_FORMAT);
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(entries, L"anything", false, {}); }), ERROR_FORMAT);
}

TEST(OpenKeyBlocks, InvalidCombinationIsSkipped) {
    // A correct password, but the block lists Blowfish with 16-byte blocks.
    CEncodeInfoData blowfish16 = Parameters(4, 32, 16);
    // Wrapping succeeds for this invalid combination, so the opener must reject the block on its
    // combination check.
    ASSERT_TRUE(WrapDataKey(PasswordMaterial(L"pw"), blowfish16));
    std::vector<IndexEntry> entries = {KeyEntry(16, blowfish16), kArchiveEntry, kEndEntry};
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(entries, L"pw", false, {}); }), ERROR_FORMAT);

    // A valid block after it still opens.
    CEncodeInfoData good = Parameters(4, 32, 8);
    ASSERT_TRUE(WrapDataKey(PasswordMaterial(L"pw"), good));
    // The good block at index 1 opens, so the invalid block at index 0 was skipped rather than
    // ending the search.
    entries.insert(entries.begin() + 1, KeyEntry(16, good));
    const OpenedArchiveKey opened = OpenKeyBlocks(entries, L"pw", false, {});
    EXPECT_EQ(opened.keyBlockIndex, 1u);
    EXPECT_EQ(opened.parameters.m_nAlgorithm, 4u);
    EXPECT_EQ(opened.parameters.m_nBlockLength, 8u);
}

TEST(OpenKeyBlocks, MalformedBlocksFailOnlyWhenRead) {
    const Bytes pc(16, 0x77);
    const CreatedKeyBlocks created = CreateKeyBlocks(L"pw", {pc}, Parameters(2, 32, 16));
    const IndexEntry good16 = created.blocks[0].ToIndexEntry();
    const IndexEntry good21 = created.blocks[1].ToIndexEntry();
    // short16 is a bare 16-byte header, and ragged21 holds a 47-byte wrapped key.
    const IndexEntry short16{16, Bytes(16, 0)};        // no wrapped key at all
    const IndexEntry ragged21{21, Bytes(16 + 47, 0)};  // wrapped key of 47 bytes
    struct Case {
        const char* name;
        std::vector<IndexEntry> entries;
        std::wstring password;
        bool useIdentity;
        int error;
    } cases[] = {
        {"malformed before a good block", {short16, good16, kArchiveEntry}, L"pw", false, ERROR_FORMAT},
        {"malformed after the opening block", {good16, short16, kArchiveEntry}, L"pw", false, 0},
        {"malformed password-less block without U", {ragged21, good16, kArchiveEntry}, L"pw", false, 0},
        {"malformed password-less block with U", {ragged21, good21, kArchiveEntry}, L"", true, ERROR_FORMAT},
        {"malformed password block without password", {short16, good21, kArchiveEntry}, L"", true, 0},
        {"no archive block", {good16, kEndEntry}, L"pw", false, ERROR_FORMAT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(c.entries, c.password, c.useIdentity, pc); }), c.error) << c.name;
    }
}

TEST(OpenKeyBlocks, LastArchiveBlockWins) {
    const CreatedKeyBlocks created = CreateKeyBlocks(L"pw", {}, Parameters(2, 32, 16));
    const IndexEntry plainBlock{0x12, Bytes(48, 1)};
    const IndexEntry comprBlock{0x14, Bytes(48, 2)};
    // Archive blocks of type 0x12 or 0x14 may sit on either side of the key block. The last one in
    // the list is chosen, and only 0x14 sets compressed.
    OpenedArchiveKey opened = OpenKeyBlocks(
        std::vector<IndexEntry>{plainBlock, created.blocks[0].ToIndexEntry(), comprBlock, kEndEntry}, L"pw", false, {});
    EXPECT_EQ(opened.archiveBlock, comprBlock);
    EXPECT_TRUE(opened.compressed);
    // This list has no end entry, so OpenKeyBlocks does not require one.
    opened = OpenKeyBlocks(std::vector<IndexEntry>{comprBlock, created.blocks[0].ToIndexEntry(), plainBlock}, L"pw",
                           false, {});
    EXPECT_EQ(opened.archiveBlock, plainBlock);
    EXPECT_FALSE(opened.compressed);
    // The plain (type 17) block is not an archive block this library opens.
    EXPECT_EQ(FormatErrorOf([&] {
                  OpenKeyBlocks(std::vector<IndexEntry>{created.blocks[0].ToIndexEntry(), IndexEntry{0x11, Bytes(24)}},
                                L"pw", false, {});
              }),
              ERROR_FORMAT);
}

// Archives written by an independent implementation: the key block must open
// and the data key must decrypt the archive block record, whose MD5 check and
// values are then compared with the published description.
namespace {

// Skips the first 20 bytes, then reads records made of a little-endian 32-bit size (which counts
// the 6-byte record header), a little-endian 16-bit type and size minus 6 payload bytes. Reading
// stops at a size under 6, at a record that runs past the file, or after the 0xFFFF entry.
std::vector<IndexEntry> ReadFixtureIndex(const std::string& name) {
    std::ifstream in(std::string(KOVA_FIXTURE_DIR) + "/reference/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<IndexEntry> entries;
    size_t pos = 20;
    while (pos + 6 <= file.size()) {
        // The top byte is widened to uint32_t first. Shifting a promoted int byte of 0x80 or more
        // left by 24 would overflow int.
        const uint32_t size = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | uint32_t{file[pos + 3]} << 24;
        const uint16_t type = static_cast<uint16_t>(file[pos + 4] | file[pos + 5] << 8);
        if (size < 6 || pos + size > file.size()) break;
        entries.push_back(IndexEntry{type, Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos + 6),
                                                 file.begin() + static_cast<std::ptrdiff_t>(pos + size))});
        pos += size;
        if (type == 0xFFFF) break;
    }
    return entries;
}

// Assembles 8 bytes at `at` as a little-endian value, starting from the highest byte.
uint64_t Le64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

}  // namespace

TEST(OpenKeyBlocks, ReferenceArchives) {
    const Bytes pcA = FromHex("00112233445566778899AABBCCDDEEFF");
    const Bytes pcB = FromHex("FFEEDDCCBBAA99887766554433221100");
    struct Case {
        const char* file;
        std::wstring password;
        Bytes identity;  // empty: no "U"
        uint32_t algorithm, keyLength, blockLength;
        bool compressed;
        uint64_t dataOffset, dataSize, directorySize;
    } cases[] = {
        {"worked-example.arc", L"SECRET", {}, 2, 32, 16, false, 150, 352, 240},
        {"aes256.arc", L"pa\"ss w", {}, 2, 32, 16, false, 150, 6032, 992},
        {"aes128.arc", L"pa\"ss w", {}, 2, 16, 16, false, 134, 6032, 992},
        {"blowfish56.arc", L"pa\"ss w", {}, 4, 56, 8, false, 174, 6016, 992},
        {"camellia256.arc", L"pa\"ss w", {}, 6, 32, 16, false, 150, 6032, 992},
        {"compressed.arc", L"pa\"ss w", {}, 2, 32, 16, true, 150, 6176, 1104},
        {"holders.arc", L"pa\"ss w", {}, 2, 32, 16, false, 290, 6032, 992},
        {"holders.arc", L"", pcA, 2, 32, 16, false, 290, 6032, 992},
        {"holders.arc", L"", pcB, 2, 32, 16, false, 290, 6032, 992},
        {"holders.arc", L"wrong", pcB, 2, 32, 16, false, 290, 6032, 992},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto entries = ReadFixtureIndex(c.file);
        OpenedArchiveKey opened;
        // The identity is used exactly when the case gives one.
        ASSERT_NO_THROW(opened = OpenKeyBlocks(entries, c.password, !c.identity.empty(), c.identity));
        EXPECT_EQ(opened.parameters.m_nAlgorithm, c.algorithm);
        EXPECT_EQ(opened.parameters.m_nKeyLength, c.keyLength);
        EXPECT_EQ(opened.parameters.m_nBlockLength, c.blockLength);
        EXPECT_EQ(opened.dataKey.size(), c.keyLength);
        EXPECT_EQ(opened.compressed, c.compressed);

        CEnDecrypt engine;
        CreateCipher(static_cast<int>(c.algorithm), CHAIN_CBC, engine);
        engine.SetKey(opened.dataKey.data(), static_cast<int>(c.keyLength), static_cast<int>(c.blockLength));
        engine.SetIV(nullptr, 0);
        // The decrypted record holds three 64-bit little-endian values in bytes 0 to 23, followed
        // by the MD5 of those 24 bytes.
        Bytes record = opened.archiveBlock.payload;
        // Decrypts in CBC mode in place, with no IV given.
        ASSERT_EQ(engine.Decrypt(record.data(), record.data(), record.size()), 0);
        const auto check = Md5::Compute(record.data(), 24);
        EXPECT_TRUE(std::equal(check.begin(), check.end(), record.begin() + 24));
        EXPECT_EQ(Le64(record, 0), c.dataOffset);
        EXPECT_EQ(Le64(record, 8), c.dataSize);
        EXPECT_EQ(Le64(record, 16), c.directorySize);
    }

    // The holder-only archive opens with its PC's identity and with nothing else.
    const auto holderOnly = ReadFixtureIndex("holder-only.arc");
    EXPECT_NO_THROW(OpenKeyBlocks(holderOnly, L"", true, pcA));
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(holderOnly, L"pa\"ss w", false, {}); }), ERROR_FORMAT);
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(holderOnly, L"", true, pcB); }), ERROR_FORMAT);
    // A wrong password does not open the password archives.
    EXPECT_EQ(FormatErrorOf([&] { OpenKeyBlocks(ReadFixtureIndex("aes256.arc"), L"pa\"ss W", false, {}); }),
              ERROR_FORMAT);
}
