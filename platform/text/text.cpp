/*
 * Converts text between bytes and wide characters. ToWide and FromWide first turn CP_ACP into the
 * machine's ANSI code page. They then take one of three routes: a hand-written UTF-8 decoder and
 * encoder, the built-in single-byte tables, or iconv for any other code page, with iconv
 * descriptors cached per thread, code page and direction. Bad input decodes to U+FFFD, and
 * characters a code page lacks encode as '?', which *used_default reports outside UTF-8.
 * Utf16LeToWide and WideToUtf16Le pair and split surrogates for UTF-16LE data.
 */
#include "platform/text/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "platform/machine/machine.h"
#include "platform/text/code_page.h"

// Reads the machine setting on every call, so a changed AnsiCodePage takes effect at once.
UINT GetACP() { return platform::Machine().ansi_code_page; }

namespace text {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

UINT Resolve(UINT cp) { return cp == CP_ACP ? GetACP() : cp; }

std::string IconvName(UINT cp) {
  switch (cp) {
    case 936: return "GBK";
    case 950: return "BIG5";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(cp);
  }
}

// iconv descriptors are not shareable between threads; each thread keeps its own, per
// direction and code page.
struct IconvCache {
  // Failed opens are stored as (iconv_t)-1 too, so an unsupported code page is not retried; the
  // destructor skips them.
  std::map<std::pair<UINT, bool>, iconv_t> open;
  ~IconvCache() {
    for (auto& [key, cd] : open)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t Get(UINT cp, bool to_wide) {
    auto key = std::make_pair(cp, to_wide);
    auto it = open.find(key);
    if (it != open.end()) return it->second;
    iconv_t cd = to_wide ? iconv_open("WCHAR_T", IconvName(cp).c_str())
                         : iconv_open(IconvName(cp).c_str(), "WCHAR_T");
    open[key] = cd;
    return cd;
  }
};

iconv_t Descriptor(UINT cp, bool to_wide) {
  // thread_local gives each thread its own cache, closed when the thread ends.
  thread_local IconvCache cache;
  return cache.Get(cp, to_wide);
}

std::wstring DecodeUtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A bad sequence is replaced by one U+FFFD for its lead byte and the continuation bytes
    // read up to the one that made it bad, that one included when it is a continuation byte
    // out of the lead's range (overlong, surrogate or past U+10FFFF), as Windows decodes.
    int extra;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // Bytes C0, C1 and F5 to FF, and stray continuation bytes, lead nothing and become one U+FFFD
    // each, so "\xC0\xAF" gives two.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else { out.push_back(kReplacement); ++i; continue; }
    // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and
    // values past U+10FFFF (F4).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    std::size_t j = 1;
    bool bad = false;
    for (; j <= static_cast<std::size_t>(extra); ++j) {
      // A sequence cut off by the end consumes what is left: "a\xE2\x82" gives "a" and one U+FFFD.
      if (i + j >= s.size()) { bad = true; break; }
      unsigned char cc = static_cast<unsigned char>(s[i + j]);
      // j is not advanced, so the non-continuation byte is read again as the next lead.
      if ((cc & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (cc & 0x3F);
      // An out-of-range second byte is consumed with the lead: "\xE0\x80\x80" gives one U+FFFD for
      // E0 80 and another for the lone 80.
      if (j == 1 && (cc < low || cc > high)) { bad = true; ++j; break; }
    }
    if (bad) {
      out.push_back(kReplacement);
      i += j;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += j;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF cannot be encoded and become U+FFFD.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  if (cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring ToWide(std::string_view bytes, UINT cp) {
  cp = Resolve(cp);
  if (cp == CP_UTF8) return DecodeUtf8(bytes);
  if (const sbcs::Table* table = sbcs::Find(cp)) {
    std::wstring out(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = sbcs::Decode(*table, static_cast<unsigned char>(bytes[i]));
    return out;
  }
  if (bytes.empty()) return {};
  iconv_t cd = Descriptor(cp, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Resets any shift state a cached descriptor may keep from an earlier call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::wstring out(bytes.size() + 4, L'\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dst_left = out.size() * sizeof(wchar_t);
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: one byte gives at most one character
    // An invalid or incomplete sequence: one replacement character per bad byte.
    if (dst_left < sizeof(wchar_t)) break;
    wchar_t r = kReplacement;
    std::memcpy(dst, &r, sizeof r);
    dst += sizeof r;
    dst_left -= sizeof r;
    // Skips exactly one bad byte and resets the state before iconv resumes after it.
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize((dst - reinterpret_cast<char*>(out.data())) / sizeof(wchar_t));
  return out;
}

std::string FromWide(std::wstring_view wide, UINT cp, bool* used_default) {
  cp = Resolve(cp);
  if (used_default) *used_default = false;
  std::string out;
  if (cp == CP_UTF8) {
    out.reserve(wide.size());
    // UTF-8 never sets *used_default, because every character gets an encoding, invalid ones as
    // U+FFFD.
    for (wchar_t c : wide) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
  }
  if (const sbcs::Table* table = sbcs::Find(cp)) {
    out.reserve(wide.size());
    for (wchar_t c : wide) {
      int b = sbcs::Encode(*table, static_cast<char32_t>(c));
      if (b < 0 && used_default) *used_default = true;
      out.push_back(b < 0 ? '?' : static_cast<char>(b));
      if (b < 0 && static_cast<char32_t>(c) > 0xFFFF) out.push_back('?');  // both UTF-16 halves
    }
    return out;
  }
  if (wide.empty()) return out;
  iconv_t cd = Descriptor(cp, false);
  // A code page iconv cannot open yields empty bytes, with *used_default still false.
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Four bytes per character, plus slack for the shift-state flush below.
  out.resize(wide.size() * 4 + 8);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wide.data()));
  std::size_t in_left = wide.size() * sizeof(wchar_t);
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;
    // The code page lacks this character: its default character, as Windows writes.
    if (dst_left < 1) break;
    if (used_default) *used_default = true;
    *dst++ = '?';
    --dst_left;
    // iconv stops with `in` on the character it could not convert, so that character is checked
    // here.
    if (static_cast<char32_t>(*reinterpret_cast<const wchar_t*>(in)) > 0xFFFF && dst_left > 0) {
      *dst++ = '?';  // both UTF-16 halves
      --dst_left;
    }
    in += sizeof(wchar_t);
    // Clamps so that a partial trailing unit cannot make in_left wrap below zero.
    in_left -= in_left >= sizeof(wchar_t) ? sizeof(wchar_t) : in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.resize(dst - out.data());
  return out;
}

std::wstring Utf16LeToWide(const void* bytes, std::size_t byte_count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t n = byte_count / 2;
  std::wstring out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = p[2 * i] | (p[2 * i + 1] << 8);
    // A high surrogate pairs only with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::string WideToUtf16Le(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  auto put = [&out](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (wchar_t wc : wide) {
    char32_t c = static_cast<char32_t>(wc);
    // 0x1F600 - 0x10000 = 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      put(kReplacement);
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace text
