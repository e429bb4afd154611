/*
 * Provides AES-ECB with the program's own pending-block and PKCS#7 layer over OpenSSL's EVP
 * cipher, plus base64 and an MD5 wrapper over an EVP digest. A context is used in order:
 * AesInitContext, AesSetEncryptKey or AesSetDecryptKey, any number of Update calls, then one
 * Final. The EVP context runs with its own padding off, so each 16-byte block goes in and comes
 * out at once and this layer decides which block to hold back. AesEncryptBuffer and
 * AesDecryptBuffer run that whole sequence with a 16-byte key over one buffer.
 */
#include "core/cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

// Holds the EVP context that carries the expanded key and the direction; it is freed through
// AesKeyScheduleDeleter.
struct AesKeySchedule {
  EVP_CIPHER_CTX* ctx = nullptr;
};

void AesKeyScheduleDeleter::operator()(AesKeySchedule* schedule) const {
  if (!schedule) return;
  // EVP_CIPHER_CTX_free does nothing on null, so a schedule whose context creation failed is freed
  // the same way.
  EVP_CIPHER_CTX_free(schedule->ctx);
  delete schedule;
}

namespace {

// The algorithms are fetched once per process; function-local statics are initialised
// thread-safely, so two threads making their first AES call together share one fetch.
const EVP_CIPHER* EcbCipher(std::size_t key_length) {
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  static const EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  // Any other length, and a failed fetch, give null, which SetKey reports as AES_ERR_KEY_LENGTH.
  switch (key_length) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

bool KnownSetup(const AesContext& c) {
  // Every Update and Final checks this, so a context whose AesInitContext failed is refused there
  // too.
  return c.mode == AES_MODE_ECB && (c.padding == AES_PADDING_NONE || c.padding == AES_PADDING_PKCS7);
}

int SetKey(const std::uint8_t* key, std::size_t key_length, AesContext* context, bool encrypt) {
  if (!context) return AES_ERR_BAD_ARGUMENT;
  const EVP_CIPHER* cipher = EcbCipher(key_length);
  if (!key || !cipher) return AES_ERR_KEY_LENGTH;
  // Built apart and moved into the context only after every step succeeded, so a failed call
  // leaves an earlier key in place and the unique_ptr frees a half-built schedule.
  std::unique_ptr<AesKeySchedule, AesKeyScheduleDeleter> schedule(new (std::nothrow) AesKeySchedule);
  if (!schedule) return AES_ERR_BAD_ARGUMENT;
  schedule->ctx = EVP_CIPHER_CTX_new();
  if (!schedule->ctx ||
      EVP_CipherInit_ex(schedule->ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(schedule->ctx, 0) != 1) {
    return AES_ERR_KEY_LENGTH;
  }
  context->schedule = std::move(schedule);
  context->key_words = static_cast<std::uint32_t>(key_length / 4);
  return AES_OK;
}

int TransformBlock(const AesContext& context, const std::uint8_t* in, std::uint8_t* out) {
  if (!context.schedule || !context.schedule->ctx) return AES_ERR_BAD_ARGUMENT;
  int len = 0;
  // With ECB and padding off one full block yields exactly one block; any other count is treated
  // as failure. The direction was fixed by SetKey.
  if (EVP_CipherUpdate(context.schedule->ctx, out, &len, in, static_cast<int>(AES_BLOCK_SIZE)) != 1 ||
      len != static_cast<int>(AES_BLOCK_SIZE)) {
    return AES_ERR_BAD_ARGUMENT;
  }
  return AES_OK;
}

// Feeds input through the pending block; whole blocks are transformed while more than
// `keep_back` bytes would remain pending after them.
int Update(AesContext* c, const std::uint8_t* input, std::size_t length, std::uint8_t* output,
           std::size_t* written, std::size_t keep_back) {
  // Cleared first so *written reads 0 after any error, even though whole blocks may already be in
  // output.
  if (written) *written = 0;
  if (!c || !KnownSetup(*c) || (length && !input) || !output) return AES_ERR_BAD_ARGUMENT;
  std::size_t out = 0;
  // Example with keep_back 16 and nothing pending: 40 bytes transform two blocks, as more input
  // follows each, and leave 8 pending; 32 bytes transform the first block and keep the second,
  // since no input follows it.
  while (length > 0) {
    std::size_t take = AES_BLOCK_SIZE - c->pending_count;
    if (take > length) take = length;
    std::memcpy(c->pending + c->pending_count, input, take);
    c->pending_count += static_cast<std::uint32_t>(take);
    input += take;
    length -= take;
    // A full pending block is kept back only while it may be the last one.
    if (c->pending_count == AES_BLOCK_SIZE && (keep_back == 0 || length > 0)) {
      int rc = TransformBlock(*c, c->pending, output + out);
      if (rc != AES_OK) return rc;
      out += AES_BLOCK_SIZE;
      c->pending_count = 0;
    }
  }
  if (written) *written = out;
  return AES_OK;
}

}  // namespace

int AesInitContext(AesContext* context, int mode, int padding) {
  if (!context) return AES_ERR_BAD_ARGUMENT;
  // Stored even when unknown so that KnownSetup rejects the context later; an existing key
  // schedule is not touched.
  context->mode = static_cast<std::uint32_t>(mode);
  context->padding = static_cast<std::uint32_t>(padding);
  context->pending_count = 0;
  std::memset(context->pending, 0, sizeof context->pending);
  return KnownSetup(*context) ? AES_OK : AES_ERR_BAD_ARGUMENT;
}

int AesSetEncryptKey(const std::uint8_t* key, std::size_t key_length, AesContext* context) {
  return SetKey(key, key_length, context, true);
}

int AesSetDecryptKey(const std::uint8_t* key, std::size_t key_length, AesContext* context) {
  return SetKey(key, key_length, context, false);
}

// Only the pending bytes are dropped; mode, padding and key stay, so the context can start a new
// message with the same key.
void AesEncryptReset(AesContext* context) {
  if (context) context->pending_count = 0;
}

void AesDecryptReset(AesContext* context) {
  if (context) context->pending_count = 0;
}

int AesEncryptUpdate(AesContext* context, const std::uint8_t* input, std::size_t length,
                     std::uint8_t* output, std::size_t* written) {
  return Update(context, input, length, output, written, 0);
}

int AesDecryptUpdate(AesContext* context, const std::uint8_t* input, std::size_t length,
                     std::uint8_t* output, std::size_t* written) {
  std::size_t keep = context && context->padding == AES_PADDING_PKCS7 ? AES_BLOCK_SIZE : 0;
  return Update(context, input, length, output, written, keep);
}

int AesEncryptFinal(AesContext* context, std::uint8_t* output, std::size_t* written) {
  if (written) *written = 0;
  if (!context || !KnownSetup(*context) || !output) return AES_ERR_BAD_ARGUMENT;
  if (context->padding == AES_PADDING_NONE) {
    // Update has already flushed every full block, so only a partial block is an error here.
    return context->pending_count ? AES_ERR_PENDING_INPUT : AES_OK;
  }
  // The pad byte is the number of missing bytes: 5 pending gives 11 bytes of 11, and 0 pending
  // gives a whole block of 16s, so the output is always one block.
  std::uint8_t pad = static_cast<std::uint8_t>(AES_BLOCK_SIZE - context->pending_count);
  std::memset(context->pending + context->pending_count, pad, pad);
  int rc = TransformBlock(*context, context->pending, output);
  // Cleared before the result is checked so a failed transform does not leave the padded block for
  // another Final.
  context->pending_count = 0;
  if (rc != AES_OK) return rc;
  if (written) *written = AES_BLOCK_SIZE;
  return AES_OK;
}

int AesDecryptFinal(AesContext* context, std::uint8_t* output, std::size_t* written) {
  if (written) *written = 0;
  if (!context || !KnownSetup(*context) || !output) return AES_ERR_BAD_ARGUMENT;
  // With PKCS#7, Update always keeps the last whole block, so nothing pending here means the input
  // was empty.
  if (context->pending_count == 0) return AES_OK;
  if (context->pending_count != AES_BLOCK_SIZE) return AES_ERR_SHORT_BLOCK;
  std::uint8_t block[AES_BLOCK_SIZE];
  int rc = TransformBlock(*context, context->pending, block);
  context->pending_count = 0;
  if (rc != AES_OK) return rc;
  std::size_t keep = AES_BLOCK_SIZE;
  if (context->padding == AES_PADDING_PKCS7) {
    // Example: a last byte of 3 needs the last three bytes all to be 3 and keeps 13 bytes; 0 or a
    // value above 16 is bad padding.
    std::uint8_t n = block[AES_BLOCK_SIZE - 1];
    if (n < 1 || n > AES_BLOCK_SIZE) return AES_ERR_BAD_PADDING;
    for (std::size_t i = AES_BLOCK_SIZE - n; i < AES_BLOCK_SIZE; ++i) {
      if (block[i] != n) return AES_ERR_BAD_PADDING;
    }
    keep = AES_BLOCK_SIZE - n;
  }
  std::memcpy(output, block, keep);
  if (written) *written = keep;
  return AES_OK;
}

// Mode, padding and the pending block are not used; the key's direction alone decides the result,
// so both entries make the same call.
int AesEncryptBlock(const AesContext& context, const std::uint8_t* in, std::uint8_t* out) {
  return TransformBlock(context, in, out);
}

int AesDecryptBlock(const AesContext& context, const std::uint8_t* in, std::uint8_t* out) {
  return TransformBlock(context, in, out);
}

namespace {

// AES-128 ECB with PKCS#7 over a whole buffer, one direction.
int TransformBuffer(bool encrypt, const void* input, std::size_t length, std::vector<std::uint8_t>* out,
                    const std::uint8_t* key) {
  if (!out) return -1;
  out->clear();
  if (!key || (length && !input)) return -1;
  std::vector<std::uint8_t> buffer;
  try {
    // Update writes at most length bytes and Final one block, so this leaves room; the zero fill
    // never reaches the result because of the resize below.
    buffer.assign(length + 2 * AES_BLOCK_SIZE, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  AesContext context;
  if (AesInitContext(&context, AES_MODE_ECB, AES_PADDING_PKCS7) != AES_OK ||
      (encrypt ? AesSetEncryptKey(key, 16, &context) : AesSetDecryptKey(key, 16, &context)) != AES_OK) {
    return -1;
  }
  const auto* in = static_cast<const std::uint8_t*>(input);
  std::size_t updated = 0, finished = 0;
  int rc = encrypt ? AesEncryptUpdate(&context, in, length, buffer.data(), &updated)
                   : AesDecryptUpdate(&context, in, length, buffer.data(), &updated);
  if (rc == AES_OK) {
    rc = encrypt ? AesEncryptFinal(&context, buffer.data() + updated, &finished)
                 : AesDecryptFinal(&context, buffer.data() + updated, &finished);
  }
  if (rc != AES_OK) return -1;
  // Example: encrypting 20 bytes writes 16 in Update and 16 in Final; decrypting those 32 writes
  // 16, then the 4 left after stripping 12 bytes of padding.
  buffer.resize(updated + finished);
  *out = std::move(buffer);
  return 0;
}

}  // namespace

int AesDecryptBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>* out,
                     const std::uint8_t* key) {
  return TransformBuffer(false, input, length, out, key);
}

int AesEncryptBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>* out,
                     const std::uint8_t* key) {
  return TransformBuffer(true, input, length, out, key);
}

// --- base64 ---

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Decode(std::string_view text) {
  std::string out;
  std::uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    int v = Base64Value(c);
    if (v < 0) break;  // "=", white space, line ends and anything else stop the decoding
    group = (group << 6) | static_cast<std::uint32_t>(v);
    // Four characters give 24 bits, written as three bytes, high byte first.
    if (++count == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // Example: "TWE=" stops at "=" with three characters, 18 bits; shifts of 10 and 2 give bytes 77
  // and 97, "Ma". Two characters hold 12 bits, whose top 8 make one byte.
  if (count == 2) {
    out.push_back(static_cast<char>((group >> 4) & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xFF));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

std::string Base64Encode(const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  // A null pointer gives an empty result whatever the length.
  if (!p) return out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    std::uint32_t g = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out.push_back(kAlphabet[(g >> 6) & 63]);
    out.push_back(kAlphabet[g & 63]);
  }
  std::size_t rest = length - i;
  if (rest == 1) {
    // Example: the single byte "M" (77) gives indexes 19 and 16, so "TQ==".
    std::uint32_t g = p[i] << 16;
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    std::uint32_t g = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out.push_back(kAlphabet[(g >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// --- MD5 ---

struct Md5State {
  EVP_MD_CTX* ctx = nullptr;
};

void Md5StateDeleter::operator()(Md5State* state) const {
  if (!state) return;
  EVP_MD_CTX_free(state->ctx);
  delete state;
}

namespace {
const EVP_MD* Md5() {
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}
}  // namespace

// If EVP_MD_CTX_new fails, ctx stays null; every method then does nothing and Final writes 16 zero
// bytes.
MD5_CTX::MD5_CTX() : state_(new Md5State) {
  state_->ctx = EVP_MD_CTX_new();
  Init();
}

MD5_CTX::~MD5_CTX() = default;

void MD5_CTX::Init() {
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx, Md5(), nullptr);
}

void MD5_CTX::Update(const void* bytes, std::size_t length) {
  // A null pointer with a nonzero length is ignored rather than hashed.
  if (state_->ctx && (bytes || length == 0)) EVP_DigestUpdate(state_->ctx, bytes, length);
}

void MD5_CTX::Final(std::uint8_t digest[16]) {
  unsigned int len = 0;
  // Zeroed so a failed finalisation still gives defined bytes; only the first 16 of the
  // EVP_MAX_MD_SIZE buffer are copied.
  std::uint8_t full[EVP_MAX_MD_SIZE] = {};
  if (state_->ctx) EVP_DigestFinal_ex(state_->ctx, full, &len);
  std::memcpy(digest, full, 16);
  Init();
}

std::string Md5HexOfString(std::string_view bytes) {
  MD5_CTX md5;
  md5.Update(bytes.data(), bytes.size());
  std::uint8_t digest[16];
  md5.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (std::uint8_t b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

void Md5HexOfString(const char* text, char* out, std::size_t out_size) {
  if (!out || out_size == 0) return;
  // A null text is hashed as the empty string.
  std::string hex = Md5HexOfString(std::string_view(text ? text : ""));
  // Example: out_size 9 gives the first 8 hex digits and a terminating zero.
  std::size_t n = hex.size() < out_size - 1 ? hex.size() : out_size - 1;
  std::memcpy(out, hex.data(), n);
  out[n] = '\0';
}
