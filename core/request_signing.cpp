/*
 * Builds request signatures and query values. SignQuery appends the deployment key and hashes the
 * ANSI bytes, and Md5HexOfWide hashes ANSI text the same way without a key. UrlEncode escapes
 * UTF-8 bytes under a fixed length cap.
 */
#include "core/request_signing.h"

#include "core/cipher.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

namespace {
constexpr std::size_t kMaxEncodedLength = 1023;

bool CopiedUnencoded(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '\'': case '(': case ')': case '*': case '-': case '.': case '/':
    case ':': case '_': case '~': case '%':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::wstring SignQuery(const std::wstring& query) {
  const std::string& key = platform::Settings().sign_query_key;
  // Query and key are joined as wide text, then converted together to ANSI bytes before hashing.
  std::wstring signed_text = query + text::ToWide(key, CP_ACP);
  std::string bytes = text::FromWide(signed_text, CP_ACP);
  return text::Utf8ToWide(Md5HexOfString(std::string_view(bytes)));
}

std::wstring UrlEncode(const std::wstring& input) {
  static const char kHex[] = "0123456789abcdef";
  std::string utf8 = text::WideToUtf8(input);
  std::string out;
  out.reserve(utf8.size() < kMaxEncodedLength ? utf8.size() * 3 : kMaxEncodedLength);
  for (unsigned char c : utf8) {
    if (CopiedUnencoded(c)) {
      if (out.size() + 1 > kMaxEncodedLength) break;
      out.push_back(static_cast<char>(c));
    } else {
      // This is a break, not a skip: the output ends at the first piece that does not fit. So 1021
      // letters followed by " b" stay 1021 letters, since the 3-character escape would need 1024.
      if (out.size() + 3 > kMaxEncodedLength) break;
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return text::Utf8ToWide(out);
}

std::wstring Md5HexOfWide(const std::wstring& input) {
  return text::Utf8ToWide(Md5HexOfString(std::string_view(text::FromWide(input, CP_ACP))));
}
