// Cipher, hash and encoding helpers: AES (with the program's block-mode layer), base64, MD5.
//
// The block transform and the digest come from OpenSSL; the mode layer (pending block, PKCS#7
// padding, result codes) is ours, because the services agree with exactly this behaviour. All
// functions are free of shared state except the cipher algorithms, which are fetched once,
// thread-safely, on first use (the server-configuration and update threads may make their first
// AES call at the same time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// --- AES mode layer ---

constexpr int AES_MODE_ECB = 1;
constexpr int AES_PADDING_NONE = 1;
constexpr int AES_PADDING_PKCS7 = 2;

// Result codes of the mode layer.
constexpr int AES_OK = 0;
constexpr int AES_ERR_BAD_ARGUMENT = 4097;  // mode or padding number not known
constexpr int AES_ERR_KEY_LENGTH = 4098;    // key not 16, 24 or 32 bytes
constexpr int AES_ERR_BAD_PADDING = 4099;   // wrong PKCS#7 padding in the last block
constexpr int AES_ERR_PENDING_INPUT = 4100; // encryption finished unpadded with bytes pending
constexpr int AES_ERR_SHORT_BLOCK = 4101;   // decryption finished with a partial last block

constexpr std::size_t AES_BLOCK_SIZE = 16;

// The expanded key (the cipher library's context); opaque to callers.
struct AesKeySchedule;
struct AesKeyScheduleDeleter {
  void operator()(AesKeySchedule* schedule) const;
};

// One encryption or decryption. Not copyable (it owns the expanded key).
struct AesContext {
  std::uint32_t mode = 0;
  std::uint32_t padding = 0;
  std::uint8_t pending[AES_BLOCK_SIZE] = {};
  std::uint32_t pending_count = 0;
  std::uint32_t key_words = 0;  // 4, 6 or 8 once a key is set
  std::unique_ptr<AesKeySchedule, AesKeyScheduleDeleter> schedule;
};

// Sets mode and padding and clears the pending block. AES_ERR_BAD_ARGUMENT for an unknown mode
// or padding (the context is then unusable).
int AesInitContext(AesContext* context, int mode, int padding);

// Expands `key` (16, 24 or 32 bytes) for encryption or decryption. AES_ERR_KEY_LENGTH otherwise.
int AesSetEncryptKey(const std::uint8_t* key, std::size_t key_length, AesContext* context);
int AesSetDecryptKey(const std::uint8_t* key, std::size_t key_length, AesContext* context);

// Empty the pending block.
void AesEncryptReset(AesContext* context);
void AesDecryptReset(AesContext* context);

// Process as many whole blocks as possible. `output` must have room for length + 16 bytes;
// *written receives the bytes written. Encryption keeps at most 15 bytes pending; decryption
// with PKCS#7 always keeps the last whole block pending so that the final step can strip the
// padding.
int AesEncryptUpdate(AesContext* context, const std::uint8_t* input, std::size_t length,
                     std::uint8_t* output, std::size_t* written);
int AesDecryptUpdate(AesContext* context, const std::uint8_t* input, std::size_t length,
                     std::uint8_t* output, std::size_t* written);

// Finish. Encryption pads (PKCS#7) and writes one block, or fails with AES_ERR_PENDING_INPUT when
// unpadded bytes are pending. Decryption of nothing pending succeeds with 0 bytes; a partial
// block gives AES_ERR_SHORT_BLOCK; bad padding AES_ERR_BAD_PADDING. `output` needs 16 bytes.
int AesEncryptFinal(AesContext* context, std::uint8_t* output, std::size_t* written);
int AesDecryptFinal(AesContext* context, std::uint8_t* output, std::size_t* written);

// One 16-byte block with the context's expanded key. AES_ERR_BAD_ARGUMENT without a key.
int AesEncryptBlock(const AesContext& context, const std::uint8_t* in, std::uint8_t* out);
int AesDecryptBlock(const AesContext& context, const std::uint8_t* in, std::uint8_t* out);

// AES-128 ECB with PKCS#7 over a whole buffer with a 16-byte key. 0 on success with *out holding
// the result; -1 on any failure (null key, input not whole blocks, bad padding), *out then empty.
int AesDecryptBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>* out,
                     const std::uint8_t* key);
// Output length is (length / 16 + 1) * 16.
int AesEncryptBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>* out,
                     const std::uint8_t* key);

// --- base64 (RFC 4648 standard alphabet) ---

// Decodes until the first "=" or the first character outside A-Z a-z 0-9 + / (white space and
// line ends stop it too). A last group of 2 or 3 characters gives 1 or 2 bytes; a single
// leftover character gives nothing.
std::string Base64Decode(std::string_view text);
// Standard encoding with "=" padding and no line breaks.
std::string Base64Encode(const void* bytes, std::size_t length);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

// --- MD5 (RFC 1321) ---

struct Md5State;
struct Md5StateDeleter {
  void operator()(Md5State* state) const;
};

class MD5_CTX {
 public:
  MD5_CTX();
  virtual ~MD5_CTX();
  MD5_CTX(const MD5_CTX&) = delete;
  MD5_CTX& operator=(const MD5_CTX&) = delete;

  void Init();
  void Update(const void* bytes, std::size_t length);
  // Writes the 16-byte digest and starts over.
  void Final(std::uint8_t digest[16]);

 private:
  std::unique_ptr<Md5State, Md5StateDeleter> state_;
};

// MD5 of the text's bytes (up to its terminating zero) as 32 lower-case hex digits and a zero,
// cut to out_size - 1 characters. Nothing is written when `out` is null or out_size is 0.
void Md5HexOfString(const char* text, char* out, std::size_t out_size);
// MD5 of all the bytes given, as 32 lower-case hex digits.
std::string Md5HexOfString(std::string_view bytes);
