/*
 * Checks the AES, Base64 and MD5 routines of core/cipher.h against known test vectors, and checks
 * AES against OpenSSL's own AES-128 ECB with PKCS#7 padding as an independent reference. AES is
 * tested at two levels: one-shot buffer functions that take a 16-byte key, and a context layer. In
 * the context layer, AesInitContext picks the mode and padding, a key is set for one direction,
 * and blocks are then handled singly or streamed through Reset, Update and Final. The tests also
 * check the result code of each failing case, that streaming in pieces of any size gives the
 * one-shot result, and that eight threads can make their first use at once.
 */
#include "core/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parses pairs of hex digits into bytes. A lone trailing digit is skipped because the loop needs
// two characters left, and a pair that is not hex makes std::stoi throw.
std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Writes lower-case output, two digits per byte with the high nibble first, so it compares
// directly with the lower-case vectors below; for example 0x5a gives "5a".
std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// Independent reference: OpenSSL's own ECB mode with its PKCS#7 padding.
std::vector<std::uint8_t> EvpEncrypt(const std::vector<std::uint8_t>& plain, const std::uint8_t* key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Room for the input plus two blocks, which is more than the one padding block the final step
  // can add.
  std::vector<std::uint8_t> out(plain.size() + 32);
  int a = 0, b = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &a, plain.data(), static_cast<int>(plain.size()));
  // The final step writes the padding block after the a bytes the update produced, so a plus b is
  // the whole ciphertext length.
  EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(a + b);
  return out;
}

// The 16-byte key shared by the buffer-level tests and the OpenSSL reference.
const std::uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

TEST(AesTest, Fips197VectorsForAllKeyLengths) {
  struct Case {
    std::string key, cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  // One plaintext block is encrypted under 128-, 192- and 256-bit keys, each a prefix of the same
  // byte run.
  auto plain = Hex("00112233445566778899aabbccddeeff");
  for (const auto& c : cases) {
    auto key = Hex(c.key);
    AesContext enc, dec;
    ASSERT_EQ(AesInitContext(&enc, AES_MODE_ECB, AES_PADDING_NONE), AES_OK);
    ASSERT_EQ(AesSetEncryptKey(key.data(), key.size(), &enc), AES_OK);
    // The context records the key length in 32-bit words: 16 bytes give 4, 24 give 6 and 32 give
    // 8.
    EXPECT_EQ(enc.key_words, key.size() / 4);
    std::vector<std::uint8_t> out(16), back(16);
    ASSERT_EQ(AesEncryptBlock(enc, plain.data(), out.data()), AES_OK);
    EXPECT_EQ(ToHex(out), c.cipher);
    // Decryption gets its own context with a decrypt key; the encrypt context is not reused for
    // it.
    ASSERT_EQ(AesInitContext(&dec, AES_MODE_ECB, AES_PADDING_NONE), AES_OK);
    ASSERT_EQ(AesSetDecryptKey(key.data(), key.size(), &dec), AES_OK);
    ASSERT_EQ(AesDecryptBlock(dec, out.data(), back.data()), AES_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST(AesTest, BufferFunctionsAgreeWithEvpForLengths0To100) {
  // A fixed seed keeps the random plaintexts the same on every run, so a failing length can be
  // reproduced.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 100; ++len) {
    std::vector<std::uint8_t> plain(len);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> enc;
    ASSERT_EQ(AesEncryptBuffer(plain.data(), plain.size(), &enc, kKey), 0) << len;
    // PKCS#7 always adds padding: length 15 gives 16 bytes, length 0 gives 16, and length 16 gives
    // 32, because input ending on a block boundary gets a whole block of padding.
    EXPECT_EQ(enc.size(), (len / 16 + 1) * 16) << len;
    EXPECT_EQ(enc, EvpEncrypt(plain, kKey)) << len;
    std::vector<std::uint8_t> dec;
    ASSERT_EQ(AesDecryptBuffer(enc.data(), enc.size(), &dec, kKey), 0) << len;
    EXPECT_EQ(dec, plain) << len;
  }
}

TEST(AesTest, DecryptBufferFailures) {
  // Starts non-empty so that each check below shows the call cleared it.
  std::vector<std::uint8_t> out{1, 2, 3};
  // Empty input decrypts to empty output.
  EXPECT_EQ(AesDecryptBuffer("", 0, &out, kKey), 0);
  EXPECT_TRUE(out.empty());
  // Not a whole number of blocks.
  std::vector<std::uint8_t> odd(15, 0x41);
  // 15 bytes are not a whole block, and the failure still leaves the output empty.
  EXPECT_EQ(AesDecryptBuffer(odd.data(), odd.size(), &out, kKey), -1);
  EXPECT_TRUE(out.empty());
  std::vector<std::uint8_t> odd2(33, 0x41);
  // 33 bytes, two whole blocks plus one stray byte, also fail.
  EXPECT_EQ(AesDecryptBuffer(odd2.data(), odd2.size(), &out, kKey), -1);
  // Null key.
  EXPECT_EQ(AesDecryptBuffer(odd.data(), 16, &out, nullptr), -1);
  EXPECT_EQ(AesEncryptBuffer(odd.data(), 15, &out, nullptr), -1);

  // A block whose last byte is 0, greater than 16, or whose padding bytes disagree.
  AesContext enc;
  // The crafted blocks are encrypted without padding, so their last bytes reach the decrypt
  // padding check exactly as written.
  AesInitContext(&enc, AES_MODE_ECB, AES_PADDING_NONE);
  AesSetEncryptKey(kKey, 16, &enc);
  for (auto last : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{17},
                    std::vector<std::uint8_t>{3, 3, 2}}) {
    std::uint8_t block[16] = {};
    // Places the listed bytes at the end of a zero block. For {3, 3, 2}, the last byte claims two
    // padding bytes but byte 14 holds 3, so they disagree.
    std::memcpy(block + 16 - last.size(), last.data(), last.size());
    block[15] = last.back();
    std::uint8_t cipher[16];
    AesEncryptBlock(enc, block, cipher);
    EXPECT_EQ(AesDecryptBuffer(cipher, 16, &out, kKey), -1);
  }
}

TEST(AesTest, ModeLayerResultCodes) {
  AesContext c;
  // Mode 2 and padding 3 lie outside the accepted values.
  EXPECT_EQ(AesInitContext(&c, 2, AES_PADDING_PKCS7), AES_ERR_BAD_ARGUMENT);
  EXPECT_EQ(AesInitContext(&c, AES_MODE_ECB, 3), AES_ERR_BAD_ARGUMENT);
  EXPECT_EQ(AesInitContext(&c, AES_MODE_ECB, AES_PADDING_NONE), AES_OK);
  for (std::size_t bad : {0u, 8u, 15u, 17u, 31u, 33u}) {
    // The buffer is one byte longer than the stated length, so data() points at real memory even
    // when the length is 0.
    std::vector<std::uint8_t> key(bad + 1, 1);
    EXPECT_EQ(AesSetEncryptKey(key.data(), bad, &c), AES_ERR_KEY_LENGTH) << bad;
    EXPECT_EQ(AesSetDecryptKey(key.data(), bad, &c), AES_ERR_KEY_LENGTH) << bad;
  }
  std::uint8_t block[16] = {}, out[48] = {};
  // 99 is a sentinel: the check below shows the update really wrote 0 rather than leaving the
  // value untouched.
  std::size_t written = 99;
  EXPECT_EQ(AesEncryptBlock(c, block, out), AES_ERR_BAD_ARGUMENT);  // no key yet

  // Unpadded encryption finishing with bytes pending.
  ASSERT_EQ(AesSetEncryptKey(kKey, 16, &c), AES_OK);
  AesEncryptReset(&c);
  // 5 bytes are less than a block, so they stay pending and nothing is written.
  ASSERT_EQ(AesEncryptUpdate(&c, block, 5, out, &written), AES_OK);
  EXPECT_EQ(written, 0u);
  // Without padding, the 5 pending bytes can never make a block, so finishing reports them.
  EXPECT_EQ(AesEncryptFinal(&c, out, &written), AES_ERR_PENDING_INPUT);

  // Decryption finishing with a partial block.
  AesContext d;
  AesInitContext(&d, AES_MODE_ECB, AES_PADDING_PKCS7);
  AesSetDecryptKey(kKey, 16, &d);
  AesDecryptReset(&d);
  // The update accepts 7 bytes of ciphertext; they are rejected only when finishing.
  ASSERT_EQ(AesDecryptUpdate(&d, block, 7, out, &written), AES_OK);
  EXPECT_EQ(AesDecryptFinal(&d, out, &written), AES_ERR_SHORT_BLOCK);

  // Bad padding code from the final step.
  AesDecryptReset(&d);
  std::uint8_t zero_cipher[16];
  AesContext e;
  AesInitContext(&e, AES_MODE_ECB, AES_PADDING_NONE);
  AesSetEncryptKey(kKey, 16, &e);
  AesEncryptBlock(e, block, zero_cipher);  // plain block of zeros: last byte 0
  ASSERT_EQ(AesDecryptUpdate(&d, zero_cipher, 16, out, &written), AES_OK);
  EXPECT_EQ(written, 0u);  // the last whole block stays pending for the padding check
  EXPECT_EQ(AesDecryptFinal(&d, out, &written), AES_ERR_BAD_PADDING);
}

TEST(AesTest, IncrementalUpdatesMatchOneShot) {
  // 77 bytes are four whole blocks and 13 bytes over, so the ciphertext is 80 bytes, with 3 bytes
  // of padding.
  std::vector<std::uint8_t> plain(77);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  auto expected = EvpEncrypt(plain, kKey);
  // Feed in uneven pieces through the mode layer, both directions.
  for (std::size_t piece : {1u, 3u, 16u, 17u, 40u}) {
    AesContext enc;
    AesInitContext(&enc, AES_MODE_ECB, AES_PADDING_PKCS7);
    AesSetEncryptKey(kKey, 16, &enc);
    // 64 bytes of headroom cover the padding block and whatever a piece releases.
    std::vector<std::uint8_t> out(plain.size() + 64);
    std::size_t total = 0, w = 0;
    for (std::size_t i = 0; i < plain.size(); i += piece) {
      std::size_t n = std::min(piece, plain.size() - i);
      ASSERT_EQ(AesEncryptUpdate(&enc, plain.data() + i, n, out.data() + total, &w), AES_OK);
      // After every update, less than one whole block may stay buffered, whatever the piece size.
      EXPECT_LE(enc.pending_count, 15u);
      total += w;
    }
    ASSERT_EQ(AesEncryptFinal(&enc, out.data() + total, &w), AES_OK);
    out.resize(total + w);
    EXPECT_EQ(out, expected) << piece;

    AesContext dec;
    AesInitContext(&dec, AES_MODE_ECB, AES_PADDING_PKCS7);
    AesSetDecryptKey(kKey, 16, &dec);
    std::vector<std::uint8_t> back(expected.size() + 32);
    total = 0;
    // Decryption is cut into the same piece sizes, so pieces of 17 and 40 bytes split blocks
    // across calls.
    for (std::size_t i = 0; i < expected.size(); i += piece) {
      std::size_t n = std::min(piece, expected.size() - i);
      ASSERT_EQ(AesDecryptUpdate(&dec, expected.data() + i, n, back.data() + total, &w), AES_OK);
      total += w;
    }
    ASSERT_EQ(AesDecryptFinal(&dec, back.data() + total, &w), AES_OK);
    back.resize(total + w);
    EXPECT_EQ(back, plain) << piece;
  }
}

TEST(AesTest, FirstUseFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Uses int elements rather than vector<bool>, whose elements share bytes, so each thread writes
  // its own object without a data race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      // 33 bytes of the thread's index, which encrypt to three blocks after padding.
      std::vector<std::uint8_t> plain(33, static_cast<std::uint8_t>(t)), enc, dec;
      ok[t] = AesEncryptBuffer(plain.data(), plain.size(), &enc, kKey) == 0 &&
              AesDecryptBuffer(enc.data(), enc.size(), &dec, kKey) == 0 && dec == plain;
    });
  }
  // Joining before reading ok makes each thread's write visible here.
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_TRUE(v);
}

TEST(Base64Test, EncodeMatchesRfc4648Vectors) {
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    // Encoding calls the string_view overload explicitly, and the decode of each expected text
    // must give back the original.
    EXPECT_EQ(Base64Encode(std::string_view(c[0])), c[1]);
    EXPECT_EQ(Base64Decode(c[1]), c[0]);
  }
  std::string all;
  // Every byte value from 0 to 255 once, so the round trip covers the whole byte range.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // 256 bytes encode to 344 characters (86 groups of four), and all of them must stay on one line.
  EXPECT_EQ(Base64Encode(all).find('\n'), std::string::npos);
}

TEST(Base64Test, DecodeStopsAtTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Zm9v\nYmFy", "foo"},          // a line break ends the decoding
      {"Zm9v YmFy", "foo"},           // so does a blank
      {"=Zm9v", ""},                  // a leading "=" gives nothing
      {"Zm9vYg==Zm9v", "foob"},       // nothing after the padding is read
      {"Zm9vY", "foo"},               // a single leftover character gives nothing
      {"Zm9vYmE", "fooba"},           // three characters give two bytes
      {"Zm9-YmFy", "fo"},             // URL-safe characters are outside the alphabet
      {"RXJyTmV0d29ya0xvc3Q=", "ErrNetworkLost"},
      {"SGFzVXBkYXRl", "HasUpdate"},
      {"RG93bmxvYWRFcnI=", "DownloadErr"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

TEST(Md5Test, Rfc1321SuiteAndBufferBound) {
  const char* cases[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& c : cases) {
    // 260 bytes is far more than the 32 hex digits and the terminator need.
    char out[260];
    Md5HexOfString(c[0], out, sizeof out);
    EXPECT_STREQ(out, c[1]);
  }
  char small[20];
  std::memset(small, 'x', sizeof small);
  Md5HexOfString("abc", small, sizeof small);
  // A 20-byte buffer holds 19 digits and the terminator, so the digest is cut to its first 19
  // characters.
  EXPECT_EQ(std::string(small), std::string("900150983cd24fb0d69"));
  Md5HexOfString("abc", nullptr, 10);  // nothing written, no crash

  // The class reinitialises after Final and takes input in pieces.
  MD5_CTX ctx;
  std::uint8_t d1[16], d2[16];
  // "mess" and "age digest" together are the 14 bytes of "message digest". After Final, the same
  // context hashes the whole string in one update and must give the same digest.
  ctx.Update("mess", 4);
  ctx.Update("age digest", 10);
  ctx.Final(d1);
  ctx.Update("message digest", 14);
  ctx.Final(d2);
  EXPECT_EQ(0, std::memcmp(d1, d2, 16));
}

}  // namespace
