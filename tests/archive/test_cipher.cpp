/*
 * Checks the block cipher engine and the MD5 hash against fixed known answers and against each
 * other. Each test builds a CEnDecrypt with CreateCipher, keys it with SetKey and starts its chain
 * with SetIV. Encrypt and Decrypt then carry the CBC chain from one call to the next until Reset
 * or a new SetIV starts it again. The tests also call the single-block methods of m_pCipher and
 * read the vectors of m_pChainMode directly, so that bulk results can be compared with hand-built
 * ones. The engine reports errors by throwing _tagENDECRYPTERROR values, which ErrorOf turns into
 * plain integers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/Cipher.h"
#include "archive/Hash.h"
#include "support/Hex.h"

using namespace TOLMLibV2;
using kova::test::FromHex;
using kova::test::ToHex;

namespace {

using Bytes = std::vector<uint8_t>;

// Published Blowfish vectors give each 32-bit half big-endian; this format
// stores the halves little-endian, so every 4-byte group is reversed.
Bytes SwapWords(Bytes bytes) {
    // Reverses each full 4-byte group in place: 4E F9 97 45 becomes 45 97 F9 4E. A trailing group
    // shorter than four bytes is left alone, since the loop needs i + 4 <= size.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// Uses an 8-byte block for Blowfish and 16 otherwise, the only block lengths SetKey accepts per
// algorithm. SetIV(nullptr, 0) leaves an all-zero vector, which the IV test checks right after
// MakeKeyed.
CEnDecrypt MakeKeyed(int algorithm, int chainMode, const Bytes& key) {
    CEnDecrypt engine;
    CreateCipher(algorithm, chainMode, engine);
    const int block = algorithm == ALGORITHM_BLOWFISH ? 8 : 16;
    EXPECT_EQ(engine.SetKey(key.data(), static_cast<int>(key.size()), block), 0);
    engine.SetIV(nullptr, 0);
    return engine;
}

// The output has the input's size because neither chain mode pads. A nonzero return is recorded as
// a test failure, but the output is still returned.
Bytes Encrypt(CEnDecrypt& engine, const Bytes& in) {
    Bytes out(in.size());
    EXPECT_EQ(engine.Encrypt(in.data(), out.data(), in.size()), 0);
    return out;
}

Bytes Decrypt(CEnDecrypt& engine, const Bytes& in) {
    Bytes out(in.size());
    EXPECT_EQ(engine.Decrypt(in.data(), out.data(), in.size()), 0);
    return out;
}

// Byte i is seed + 31i + 7(i >> 8), kept to its low 8 bits. With seed 3: i = 2 gives 65 and i =
// 256 gives 10, not 3, because the second term shifts each 256-byte stretch so the bytes do not
// repeat every 256 bytes.
Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8) * 7);
    }
    return bytes;
}

// Returns the thrown error value as an int, or 0 if the action threw nothing. Other exception
// types are not caught and pass through.
int ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (_tagENDECRYPTERROR error) {
        return error;
    }
    return 0;
}

// 48 hex digits, or 24 bytes. The set_key N vectors take its first 2N digits, so set_key 9 uses
// substr(0, 18), the first 9 bytes.
const std::string kEyKeyPrefix = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";

struct BlockVector {
    const char* name;
    int algorithm;
    std::string key;
    std::string plain;
    std::string cipher;
    bool publishedBigEndianHalves;  // Blowfish vectors as published
};

// Each entry is one block: 16 bytes for AES and Camellia, 8 for Blowfish. The two zero-key
// Blowfish entries show the swap at work: 4EF99745 6198DD78 goes through SwapWords and becomes
// 4597F94E 78DD9861, the value written out by hand in format order.
const BlockVector kBlockVectors[] = {
    // FIPS-197 appendix C
    {"AES-128 C.1", ALGORITHM_AES, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a", false},
    {"AES-192 C.2", ALGORITHM_AES, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", false},
    {"AES-256 C.3", ALGORITHM_AES, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", false},
    // RFC 3713 appendix A
    {"Camellia-128", ALGORITHM_CAMELLIA, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
     "67673138549669730857065648eabe43", false},
    {"Camellia-192", ALGORITHM_CAMELLIA, "0123456789abcdeffedcba98765432100011223344556677",
     "0123456789abcdeffedcba9876543210", "b4993401b3e996f84ee5cee7d79b09b9", false},
    {"Camellia-256", ALGORITHM_CAMELLIA, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "0123456789abcdeffedcba9876543210", "9acc237dff16d76c20ef7c919e3a7509", false},
    // Blowfish, this format's word order written out by hand for one vector
    {"Blowfish zero key, format order", ALGORITHM_BLOWFISH, "0000000000000000", "0000000000000000", "4597F94E78DD9861",
     false},
    // Eric Young's ECB set (8-byte keys)
    {"Blowfish EY ecb 1", ALGORITHM_BLOWFISH, "0000000000000000", "0000000000000000", "4EF997456198DD78", true},
    {"Blowfish EY ecb 2", ALGORITHM_BLOWFISH, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A", true},
    {"Blowfish EY ecb 3", ALGORITHM_BLOWFISH, "3000000000000000", "1000000000000001", "7D856F9A613063F2", true},
    {"Blowfish EY ecb 5", ALGORITHM_BLOWFISH, "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096", true},
    {"Blowfish EY ecb 7", ALGORITHM_BLOWFISH, "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D", true},
    {"Blowfish EY ecb 8", ALGORITHM_BLOWFISH, "7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B", true},
    {"Blowfish EY ecb 28", ALGORITHM_BLOWFISH, "0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2", true},
    // Eric Young's variable key length set: the first N bytes of one key
    {"Blowfish EY set_key 8", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 16), "FEDCBA9876543210", "E87A244E2CC85E82",
     true},
    {"Blowfish EY set_key 9", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 18), "FEDCBA9876543210", "15750E7A4F4EC577",
     true},
    {"Blowfish EY set_key 10", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 20), "FEDCBA9876543210", "122BA70B3AB64AE0",
     true},
    {"Blowfish EY set_key 11", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 22), "FEDCBA9876543210", "3A833C9AFFC537F6",
     true},
    {"Blowfish EY set_key 13", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 26), "FEDCBA9876543210", "884F80625060B8B4",
     true},
    {"Blowfish EY set_key 15", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 30), "FEDCBA9876543210", "79D9373A714CA34F",
     true},
    {"Blowfish EY set_key 16", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 32), "FEDCBA9876543210", "93142887EE3BE15C",
     true},
    {"Blowfish EY set_key 21", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 42), "FEDCBA9876543210", "E6F51ED79B9DB21F",
     true},
    {"Blowfish EY set_key 23", ALGORITHM_BLOWFISH, kEyKeyPrefix.substr(0, 46), "FEDCBA9876543210", "80C7D7D45A5479AD",
     true},
    {"Blowfish EY set_key 24", ALGORITHM_BLOWFISH, kEyKeyPrefix, "FEDCBA9876543210", "05044B62FA52D080", true},
    // the widely used 448-bit vector
    {"Blowfish 56-byte key", ALGORITHM_BLOWFISH,
     "F0E1D2C3B4A5968778695A4B3C2D1E0F001122334455667704689104C2FD3B2F584023641ABA61761F1F1F1F0E0E0E0EFFFFFFFFFFFFFFFF",
     "FEDCBA9876543210", "C04504012E4E1F53", true},
};

}  // namespace

TEST(CipherKnownAnswers, SingleBlockEcbEncryptAndDecrypt) {
    for (const auto& v : kBlockVectors) {
        SCOPED_TRACE(v.name);
        const Bytes key = FromHex(v.key);
        Bytes plain = FromHex(v.plain);
        Bytes cipher = FromHex(v.cipher);
        // Only the data blocks are reordered. The key goes to SetKey as a byte string just as it
        // is given.
        if (v.publishedBigEndianHalves) {
            plain = SwapWords(plain);
            cipher = SwapWords(cipher);
        }
        CEnDecrypt engine = MakeKeyed(v.algorithm, CHAIN_ECB, key);
        EXPECT_EQ(ToHex(Encrypt(engine, plain)), ToHex(cipher));
        EXPECT_EQ(ToHex(Decrypt(engine, cipher)), ToHex(plain));

        // The single-block entry points give the same answer.
        Bytes one(plain.size());
        // The single-block methods bypass the chain mode and must give the same block as the ECB
        // bulk path.
        ASSERT_EQ(engine.m_pCipher->EncryptBlock(plain.data(), one.data()), 0);
        EXPECT_EQ(ToHex(one), ToHex(cipher));
        ASSERT_EQ(engine.m_pCipher->DecryptBlock(cipher.data(), one.data()), 0);
        EXPECT_EQ(ToHex(one), ToHex(plain));
    }
}

struct CbcVector {
    const char* name;
    int algorithm;
    std::string key;
    std::string iv;
    std::string plain;
    std::string cipher;
    bool publishedBigEndianHalves;
};

const CbcVector kCbcVectors[] = {
    // NIST SP 800-38A F.2.1 and F.2.5
    {"CBC-AES128", ALGORITHM_AES, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     false},
    {"CBC-AES256", ALGORITHM_AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     false},
    // Eric Young's CBC vector ("7654321 Now is the time for " and its NUL, zero-padded)
    {"CBC-Blowfish", ALGORITHM_BLOWFISH, "0123456789ABCDEFF0E1D2C3B4A59687", "FEDCBA9876543210",
     "37363534333231204E6F77206973207468652074696D6520666F722000000000",
     "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC", true},
};

TEST(CipherKnownAnswers, CbcStreams) {
    for (const auto& v : kCbcVectors) {
        SCOPED_TRACE(v.name);
        const Bytes key = FromHex(v.key);
        Bytes iv = FromHex(v.iv), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
        if (v.publishedBigEndianHalves) {
            // For the Blowfish vector the IV is reordered as well, since it is combined word for
            // word with the data blocks.
            iv = SwapWords(iv);
            plain = SwapWords(plain);
            cipher = SwapWords(cipher);
        }
        CEnDecrypt engine = MakeKeyed(v.algorithm, CHAIN_CBC, key);
        // Replaces the all-zero vector that MakeKeyed set with the vector's IV.
        engine.SetIV(iv.data(), static_cast<int>(iv.size()));
        EXPECT_EQ(ToHex(Encrypt(engine, plain)), ToHex(cipher));
        // The working vector now holds the last ciphertext block.
        const size_t block = static_cast<size_t>(engine.BlockLength());
        EXPECT_EQ(ToHex(engine.m_pChainMode->WorkingVector()), ToHex(Bytes(cipher.end() - block, cipher.end())));
        // Without Reset the decryption would start from the last ciphertext block that was just
        // checked, not from the IV, and the first block would come out wrong.
        engine.Reset();
        EXPECT_EQ(ToHex(Decrypt(engine, cipher)), ToHex(plain));
    }
}

// For every cipher: CBC through the engine equals CBC built by hand from
// single-block ECB encryptions, for a buffer long enough to take the bulk path.
TEST(CipherChaining, CbcEqualsHandChainOverEcb) {
    struct Case {
        int algorithm;
        size_t keyLength;
    } cases[] = {{ALGORITHM_AES, 16},      {ALGORITHM_AES, 24},     {ALGORITHM_AES, 32},      {ALGORITHM_CAMELLIA, 16},
                 {ALGORITHM_CAMELLIA, 32}, {ALGORITHM_BLOWFISH, 8}, {ALGORITHM_BLOWFISH, 13}, {ALGORITHM_BLOWFISH, 56}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " key " << c.keyLength);
        const Bytes key = Pattern(c.keyLength, 3);
        CEnDecrypt ecb = MakeKeyed(c.algorithm, CHAIN_ECB, key);
        CEnDecrypt cbc = MakeKeyed(c.algorithm, CHAIN_CBC, key);
        const size_t block = static_cast<size_t>(cbc.BlockLength());
        const Bytes iv = Pattern(block, 99);
        cbc.SetIV(iv.data(), static_cast<int>(block));
        const Bytes plain = Pattern(64 * 1024, 7);

        Bytes expected(plain.size());
        Bytes chain = iv;
        // Builds CBC by hand: each block of plaintext is XORed with the previous ciphertext block
        // (the IV for the first block), encrypted as one ECB block, and that output becomes the
        // next chain value. The 64 KiB buffer is 4096 AES blocks or 8192 Blowfish blocks.
        for (size_t i = 0; i < plain.size(); i += block) {
            Bytes x(block);
            for (size_t j = 0; j < block; ++j) x[j] = static_cast<uint8_t>(plain[i + j] ^ chain[j]);
            ASSERT_EQ(ecb.m_pCipher->EncryptBlock(x.data(), expected.data() + i), 0);
            chain.assign(expected.begin() + static_cast<std::ptrdiff_t>(i),
                         expected.begin() + static_cast<std::ptrdiff_t>(i + block));
        }
        const Bytes actual = Encrypt(cbc, plain);
        ASSERT_EQ(actual, expected);
        // The CBC engine's chain now holds the last ciphertext block, so it must restart from the
        // IV before decrypting.
        cbc.Reset();
        EXPECT_EQ(Decrypt(cbc, actual), plain);
        // ECB over the whole buffer equals block-by-block ECB.
        const Bytes bulk = Encrypt(ecb, plain);
        Bytes single(block);
        // Block 5 starts at byte 80 for AES and at byte 40 for Blowfish.
        ASSERT_EQ(ecb.m_pCipher->EncryptBlock(plain.data() + block * 5, single.data()), 0);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), bulk.begin() + static_cast<std::ptrdiff_t>(block * 5)));
        EXPECT_EQ(Decrypt(ecb, bulk), plain);
    }
}

TEST(CipherChaining, ConsecutiveCallsContinueOneStream) {
    for (int algorithm : {ALGORITHM_AES, ALGORITHM_BLOWFISH, ALGORITHM_CAMELLIA}) {
        SCOPED_TRACE(algorithm);
        const Bytes key = Pattern(16, 1);
        const Bytes plain = Pattern(32 * 7, 5);
        CEnDecrypt whole = MakeKeyed(algorithm, CHAIN_CBC, key);
        const Bytes expected = Encrypt(whole, plain);

        CEnDecrypt pieces = MakeKeyed(algorithm, CHAIN_CBC, key);
        const size_t block = static_cast<size_t>(pieces.BlockLength());
        Bytes joined;
        // Piece sizes cycle through 1 to 5 blocks, and the last piece is cut to what is left. For
        // AES, with 14 blocks in 224 bytes, the pieces are 1, 2, 3, 4 blocks and then 64 bytes.
        // For Blowfish, with 28 blocks, the pieces are 1 to 5, 1 to 4, and then 24 bytes.
        for (size_t offset = 0, n = 1; offset < plain.size(); n = n % 5 + 1) {
            const size_t take = std::min(n * block, plain.size() - offset);
            Bytes part(plain.begin() + static_cast<std::ptrdiff_t>(offset),
                       plain.begin() + static_cast<std::ptrdiff_t>(offset + take));
            const Bytes out = Encrypt(pieces, part);
            joined.insert(joined.end(), out.begin(), out.end());
            offset += take;
        }
        EXPECT_EQ(joined, expected);

        // Decryption in pieces continues likewise.
        CEnDecrypt reader = MakeKeyed(algorithm, CHAIN_CBC, key);
        // Rounded down to a whole number of blocks so that both halves can be decrypted. 224 / 2 =
        // 112, which is already a multiple of both 16 and 8.
        const size_t half = expected.size() / 2 / block * block;
        Bytes first = Decrypt(reader, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(half)));
        Bytes second = Decrypt(reader, Bytes(expected.begin() + static_cast<std::ptrdiff_t>(half), expected.end()));
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(first, plain);

        // Reset restarts the chain: the same input gives the same output again.
        whole.Reset();
        EXPECT_EQ(Encrypt(whole, plain), expected);
        // Without Reset the chain goes on and the output differs.
        EXPECT_NE(Encrypt(whole, plain), expected);
    }
}

TEST(CipherChaining, ThirtyTwoBytesInOneCallEqualTwoSixteenByteCalls) {
    const Bytes key = Pattern(32, 9);
    const Bytes plain = Pattern(32, 4);
    // The 32-byte AES key, so the chain carries over across the 16-byte split with the longest AES
    // key schedule.
    CEnDecrypt a = MakeKeyed(ALGORITHM_AES, CHAIN_CBC, key);
    const Bytes once = Encrypt(a, plain);
    CEnDecrypt b = MakeKeyed(ALGORITHM_AES, CHAIN_CBC, key);
    Bytes twice = Encrypt(b, Bytes(plain.begin(), plain.begin() + 16));
    const Bytes tail = Encrypt(b, Bytes(plain.begin() + 16, plain.end()));
    twice.insert(twice.end(), tail.begin(), tail.end());
    EXPECT_EQ(once, twice);
}

TEST(CipherChaining, InPlaceEqualsSeparateBuffers) {
    for (int algorithm : {ALGORITHM_AES, ALGORITHM_BLOWFISH, ALGORITHM_CAMELLIA}) {
        for (int mode : {CHAIN_ECB, CHAIN_CBC}) {
            SCOPED_TRACE(testing::Message() << algorithm << "/" << mode);
            const Bytes key = Pattern(32, 2);
            const Bytes plain = Pattern(4096, 8);
            CEnDecrypt separate = MakeKeyed(algorithm, mode, key);
            const Bytes cipher = Encrypt(separate, plain);

            CEnDecrypt inPlace = MakeKeyed(algorithm, mode, key);
            Bytes buffer = plain;
            // Input and output are the same pointer, so every block is overwritten with its own
            // ciphertext.
            ASSERT_EQ(inPlace.Encrypt(buffer.data(), buffer.data(), buffer.size()), 0);
            EXPECT_EQ(buffer, cipher);
            inPlace.Reset();
            ASSERT_EQ(inPlace.Decrypt(buffer.data(), buffer.data(), buffer.size()), 0);
            EXPECT_EQ(buffer, plain);

            // Overlapping but shifted buffers work as if through a copy.
            const size_t block = static_cast<size_t>(inPlace.BlockLength());
            Bytes shifted(plain.size() + block);
            std::copy(plain.begin(), plain.end(), shifted.begin());
            inPlace.Reset();
            // The output starts one block after the input, so writing block i overwrites input
            // block i + 1 before it is read. The result must still match the ciphertext from
            // separate buffers.
            ASSERT_EQ(inPlace.Encrypt(shifted.data(), shifted.data() + block, plain.size()), 0);
            EXPECT_TRUE(std::equal(cipher.begin(), cipher.end(), shifted.begin() + static_cast<std::ptrdiff_t>(block)));
        }
    }
}

TEST(CipherVectors, SetIvZeroExtendsAndChecksLength) {
    CEnDecrypt engine = MakeKeyed(ALGORITHM_AES, CHAIN_CBC, Pattern(16, 1));
    // MakeKeyed's SetIV(nullptr, 0) gives an all-zero vector as long as the block.
    EXPECT_EQ(engine.m_pChainMode->InitialVector(), Bytes(16, 0));

    const Bytes eight = FromHex("0102030405060708");
    engine.SetIV(eight.data(), 8);
    const Bytes expected = FromHex("01020304050607080000000000000000");
    EXPECT_EQ(engine.m_pChainMode->InitialVector(), expected);
    // SetIV sets the working vector too, so the next Encrypt starts from the new IV.
    EXPECT_EQ(engine.m_pChainMode->WorkingVector(), expected);

    // The short vector chains exactly like the zero-extended full one.
    const Bytes plain = Pattern(48, 3);
    const Bytes viaShort = Encrypt(engine, plain);
    // Setting the full zero-extended vector restarts the chain, so the same plaintext must give
    // the same ciphertext that the short vector gave.
    engine.SetIV(expected.data(), 16);
    EXPECT_EQ(Encrypt(engine, plain), viaShort);

    const Bytes seventeen(17, 0xAA);
    EXPECT_EQ(ErrorOf([&] { engine.SetIV(seventeen.data(), 17); }), ENDEC_BAD_IV_LENGTH);
    // Blowfish blocks are 8 bytes: 9 is too long there.
    CEnDecrypt bf = MakeKeyed(ALGORITHM_BLOWFISH, CHAIN_CBC, Pattern(16, 1));
    // Lengths up to the block length are accepted. The failed 9-byte call leaves no trace, because
    // the vector checked afterwards comes from the 8-byte call that follows it.
    EXPECT_EQ(ErrorOf([&] { bf.SetIV(seventeen.data(), 9); }), ENDEC_BAD_IV_LENGTH);
    EXPECT_EQ(ErrorOf([&] { bf.SetIV(seventeen.data(), 8); }), 0);
    EXPECT_EQ(bf.m_pChainMode->InitialVector(), Bytes(8, 0xAA));
}

TEST(CipherErrors, KeyAndBlockLengthsPerAlgorithm) {
    struct Case {
        int algorithm;
        int keyLength;
        int blockLength;
        int error;
    } cases[] = {
        {ALGORITHM_AES, 16, 16, 0},
        {ALGORITHM_AES, 24, 16, 0},  // the engine takes 24 even where commands do not
        {ALGORITHM_AES, 32, 16, 0},
        {ALGORITHM_AES, 15, 16, ENDEC_BAD_KEY_LENGTH},
        {ALGORITHM_AES, 56, 16, ENDEC_BAD_KEY_LENGTH},
        {ALGORITHM_AES, 32, 8, ENDEC_BAD_BLOCK_LENGTH},
        {ALGORITHM_AES, 7, 8, ENDEC_BAD_KEY_LENGTH},  // the key length is checked first
        {ALGORITHM_CAMELLIA, 16, 16, 0},
        {ALGORITHM_CAMELLIA, 24, 16, 0},
        {ALGORITHM_CAMELLIA, 32, 16, 0},
        {ALGORITHM_CAMELLIA, 20, 16, ENDEC_BAD_KEY_LENGTH},
        {ALGORITHM_CAMELLIA, 16, 8, ENDEC_BAD_BLOCK_LENGTH},
        {ALGORITHM_BLOWFISH, 8, 8, 0},
        {ALGORITHM_BLOWFISH, 9, 8, 0},
        {ALGORITHM_BLOWFISH, 56, 8, 0},
        {ALGORITHM_BLOWFISH, 7, 8, ENDEC_BAD_KEY_LENGTH},
        {ALGORITHM_BLOWFISH, 57, 8, ENDEC_BAD_KEY_LENGTH},
        {ALGORITHM_BLOWFISH, 16, 16, ENDEC_BAD_BLOCK_LENGTH},
        {ALGORITHM_BLOWFISH, 0, 16, ENDEC_BAD_KEY_LENGTH},
    };
    // 64 bytes is enough for every key length in the table, including the too-long 57.
    const Bytes key = Pattern(64, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << " key " << c.keyLength << " block " << c.blockLength);
        CEnDecrypt engine;
        CreateCipher(c.algorithm, CHAIN_CBC, engine);
        // Stays -1 when SetKey throws, so its return value is compared only in the cases expected
        // to succeed.
        int result = -1;
        const int error = ErrorOf([&] { result = engine.SetKey(key.data(), c.keyLength, c.blockLength); });
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(result, 0);
        }
        // Both lengths are stored whatever the outcome.
        EXPECT_EQ(engine.m_pCipher->KeyLength(), c.keyLength);
        EXPECT_EQ(engine.m_pCipher->BlockLength(), c.blockLength);
    }
}

TEST(CipherErrors, CreateCipherRejectsUnknownIdentifiersAndLeavesTargetEmpty) {
    struct Case {
        int algorithm;
        int chainMode;
        int error;
    } cases[] = {
        {0, CHAIN_CBC, ENDEC_BAD_ALGORITHM},
        {1, CHAIN_CBC, ENDEC_BAD_ALGORITHM},
        {3, CHAIN_CBC, ENDEC_BAD_ALGORITHM},
        {5, CHAIN_ECB, ENDEC_BAD_ALGORITHM},
        {7, CHAIN_ECB, ENDEC_BAD_ALGORITHM},
        {-2, 99, ENDEC_BAD_ALGORITHM},
        {ALGORITHM_AES, 0, ENDEC_BAD_CHAIN_MODE},
        {ALGORITHM_BLOWFISH, 3, ENDEC_BAD_CHAIN_MODE},
        {ALGORITHM_CAMELLIA, -1, ENDEC_BAD_CHAIN_MODE},
        {ALGORITHM_AES, CHAIN_ECB, 0},
        {ALGORITHM_CAMELLIA, CHAIN_CBC, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << "/" << c.chainMode);
        CEnDecrypt target;
        // The target is filled first, so the null checks show that a failing CreateCipher clears
        // the parts it held instead of leaving them in place.
        CreateCipher(ALGORITHM_AES, CHAIN_CBC, target);  // something to be replaced
        EXPECT_EQ(ErrorOf([&] { CreateCipher(c.algorithm, c.chainMode, target); }), c.error);
        if (c.error != 0) {
            EXPECT_EQ(target.m_pCipher, nullptr);
            EXPECT_EQ(target.m_pChainMode, nullptr);
        } else {
            EXPECT_NE(target.m_pCipher, nullptr);
            EXPECT_NE(target.m_pChainMode, nullptr);
        }
    }
}

TEST(CipherErrors, PartialBlocksAreRefusedBeforeAnyWork) {
    for (int algorithm : {ALGORITHM_AES, ALGORITHM_BLOWFISH}) {
        CEnDecrypt engine = MakeKeyed(algorithm, CHAIN_CBC, Pattern(16, 1));
        const size_t block = static_cast<size_t>(engine.BlockLength());
        Bytes buffer = Pattern(block * 3, 1);
        const Bytes before = buffer;
        // Lengths short of one block, just over one, and just over two must all be refused before
        // any byte of the buffer or of the chain changes.
        for (size_t length : {size_t{1}, block - 1, block + 1, block * 2 + 3}) {
            EXPECT_EQ(ErrorOf([&] { engine.Encrypt(buffer.data(), buffer.data(), length); }), ENDEC_BAD_BLOCK_LENGTH);
            EXPECT_EQ(ErrorOf([&] { engine.Decrypt(buffer.data(), buffer.data(), length); }), ENDEC_BAD_BLOCK_LENGTH);
        }
        EXPECT_EQ(buffer, before);
        // Still the all-zero vector from MakeKeyed, so no refused call advanced the chain.
        EXPECT_EQ(engine.m_pChainMode->WorkingVector(), Bytes(block, 0));  // chain untouched
        // Zero bytes is a whole number of blocks.
        EXPECT_EQ(engine.Encrypt(buffer.data(), buffer.data(), 0), 0);
    }
    // No key set yet: there is no block length to work with.
    CEnDecrypt unkeyed;
    CreateCipher(ALGORITHM_AES, CHAIN_ECB, unkeyed);
    Bytes buffer(16);
    // With no SetKey call there is no block length, so even a 16-byte buffer is refused.
    EXPECT_EQ(ErrorOf([&] { unkeyed.Encrypt(buffer.data(), buffer.data(), 16); }), ENDEC_BAD_BLOCK_LENGTH);
}

TEST(CipherBlowfish, KeyWithRepeatedSBoxEntryIsAccepted) {
    // This key's schedule repeats an S-box entry, which some libraries refuse
    // as "weak"; it is a valid key and must encrypt and decrypt.
    const Bytes key = FromHex("0000000000002E8F");
    CEnDecrypt engine;
    CreateCipher(ALGORITHM_BLOWFISH, CHAIN_CBC, engine);
    ASSERT_EQ(ErrorOf([&] { engine.SetKey(key.data(), 8, 8); }), 0);
    engine.SetIV(nullptr, 0);
    const Bytes plain = Pattern(64, 1);
    const Bytes cipher = Encrypt(engine, plain);
    EXPECT_NE(cipher, plain);
    // Reset returns the chain to the IV from SetIV(nullptr, 0) before decrypting.
    engine.Reset();
    EXPECT_EQ(Decrypt(engine, cipher), plain);
    // A neighbouring key gives another ciphertext: the key really took effect.
    CEnDecrypt other = MakeKeyed(ALGORITHM_BLOWFISH, CHAIN_CBC, FromHex("0000000000002E8E"));
    EXPECT_NE(Encrypt(other, plain), cipher);
}

TEST(CipherBlowfish, ShortKeysAreNotPaddedVersions) {
    // A key is not the same as itself followed by zeros, nor as itself repeated
    // to a longer length unless that is a whole cycle of the schedule.
    const Bytes plain = Pattern(8, 0);
    const Bytes key8 = FromHex("0123456789ABCDEF");
    Bytes key9 = key8;
    // key9 is key8 with one zero byte added, a 9-byte key that must key the cipher differently.
    key9.push_back(0);
    CEnDecrypt a = MakeKeyed(ALGORITHM_BLOWFISH, CHAIN_ECB, key8);
    CEnDecrypt b = MakeKeyed(ALGORITHM_BLOWFISH, CHAIN_ECB, key9);
    EXPECT_NE(Encrypt(a, plain), Encrypt(b, plain));
}

TEST(Md5, Rfc1321Vectors) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        // The one-call digest and the incremental CMd5 fed one byte at a time must give the same
        // result, including for the empty string, where Update is never called.
        const auto digest = Md5::Compute(c.text);
        EXPECT_EQ(ToHexUpper(digest.data(), digest.size()), c.digest) << c.text;
        // Fed in pieces the result is the same.
        CMd5 md5;
        for (char ch : c.text) md5.Update(&ch, 1);
        const auto pieces = md5.Final();
        EXPECT_EQ(pieces, digest) << c.text;
    }
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    // Uppercase hex with two digits per byte, with leading zeros kept. A length of 0 gives an
    // empty string.
    EXPECT_EQ(ToHexUpper(bytes, 4), "000FA0FF");
    EXPECT_EQ(ToHexUpper(bytes, 0), "");
}
