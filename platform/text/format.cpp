/*
 * Expands a wide printf-style format against a checked argument list. Walk copies literal text,
 * turns %% into %, and hands each conversion to ParseSpec. The parsed Spec is paired with the
 * argument at the same position. When Fits accepts that argument's kind, FormatOne renders it;
 * otherwise the conversion text is copied as it stands. FormatArgs collects the output, while
 * FormatMatches runs the same walk with no output and keeps only whether every conversion fit.
 */
#include "platform/text/format.h"

#include <cstdio>

#include "platform/text/text.h"

namespace fmtw {
namespace {

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  // Only kLongLong and kShort change how FormatOne reads integers; kNone, kLong and kWide all read
  // 32 bits.
  enum Length { kNone, kShort, kLong, kLongLong, kWide } length = kNone;
  wchar_t type = 0;
  std::size_t end = 0;  // index just past the conversion
};

// Parses the conversion starting at format[pos] == '%'. False when it is not a conversion
// this formatter understands (printed literally).
bool ParseSpec(std::wstring_view f, std::size_t pos, Spec* spec) {
  std::size_t i = pos + 1;
  while (i < f.size() && std::wstring_view(L"-+ #0").find(f[i]) != std::wstring_view::npos) {
    if (spec->flags.find(static_cast<char>(f[i])) == std::string::npos)
      spec->flags.push_back(static_cast<char>(f[i]));
    ++i;
  }
  auto digits = [&](int* out) {
    int v = 0;
    bool any = false;
    while (i < f.size() && f[i] >= L'0' && f[i] <= L'9') {
      // Growth stops once v reaches 100000, so a long digit run cannot overflow: "999999999" stops
      // at 999999 and is then clamped to 4096.
      if (v < 100000) v = v * 10 + (f[i] - L'0');
      any = true;
      ++i;
    }
    if (any) *out = v > 4096 ? 4096 : v;  // a width from a file must not allocate without bound
    return any;
  };
  digits(&spec->width);
  if (i < f.size() && f[i] == L'.') {
    ++i;
    spec->precision = 0;
    digits(&spec->precision);
  }
  if (i < f.size()) {
    // Longer prefixes are tried first, so "I64" is not read as "I" and "ll" is not read as "l";
    // "I" and "z" count as 32 bits.
    if (f.compare(i, 3, L"I64") == 0) { spec->length = Spec::kLongLong; i += 3; }
    else if (f.compare(i, 3, L"I32") == 0) { spec->length = Spec::kNone; i += 3; }
    else if (f.compare(i, 2, L"ll") == 0) { spec->length = Spec::kLongLong; i += 2; }
    else if (f.compare(i, 2, L"hh") == 0) { spec->length = Spec::kShort; i += 2; }
    else if (f[i] == L'I' || f[i] == L'z') { spec->length = Spec::kNone; ++i; }  // 32-bit process
    else if (f[i] == L'l') { spec->length = Spec::kLong; ++i; }
    else if (f[i] == L'h') { spec->length = Spec::kShort; ++i; }
    else if (f[i] == L'w') { spec->length = Spec::kWide; ++i; }
    else if (f[i] == L'L') { ++i; }
  }
  // A format that ends inside a conversion, such as a lone trailing '%', is not a conversion.
  if (i >= f.size()) return false;
  spec->type = f[i];
  spec->end = i + 1;
  // %n is absent from this list, so it is always printed literally.
  return std::wstring_view(L"diuxXocCsSpfFeEgGaA").find(spec->type) != std::wstring_view::npos;
}

bool Fits(const Spec& s, const Arg* a) {
  if (!a) return false;
  switch (s.type) {
    case L'd': case L'i': case L'u': case L'x': case L'X': case L'o': case L'c': case L'C':
      return a->kind == Arg::kInt || a->kind == Arg::kUInt;
    case L's': case L'S':
      return a->kind == Arg::kWide || a->kind == Arg::kNarrow;
    case L'p':
      return a->kind == Arg::kPointer || a->kind == Arg::kInt || a->kind == Arg::kUInt;
    default:
      // Floating conversions need a double: an integer given to %f is not converted.
      return a->kind == Arg::kDouble;
  }
}

// Pads text to its width; the "0" flag pads text with zeros too, as the Windows C run-time does.
std::wstring Pad(std::wstring body, const Spec& s) {
  if (s.width > 0 && static_cast<int>(body.size()) < s.width) {
    const bool left = s.flags.find('-') != std::string::npos;
    std::wstring pad(s.width - body.size(), !left && s.flags.find('0') != std::string::npos ? L'0' : L' ');
    if (left) body += pad;
    else body = pad + body;
  }
  return body;
}

std::wstring Widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

std::wstring FormatOne(const Spec& s, const Arg& a) {
  char spec[64];
  // Rebuilds the snprintf directive from flags, width and precision only, so "%05.1f" gives
  // "%05.1"; the length is applied below by casting and adding "ll".
  std::string prefix = "%" + s.flags;
  if (s.width >= 0) prefix += std::to_string(s.width);
  if (s.precision >= 0) prefix += "." + std::to_string(s.precision);
  // ParseSpec caps width and precision at 4096; snprintf truncates anything longer than this
  // buffer.
  char buf[8192];
  switch (s.type) {
    case L's': case L'S': {
      std::wstring body = a.kind == Arg::kWide ? std::wstring(a.w) : text::ToWide(a.n, CP_ACP);
      if (s.precision >= 0 && body.size() > static_cast<std::size_t>(s.precision))
        body.resize(s.precision);
      return Pad(std::move(body), s);
    }
    case L'c': case L'C': {
      // %hc and %C keep only the low 8 bits; other %c keep the bits masked by 0x10FFFF.
      std::wstring body(1, static_cast<wchar_t>(s.length == Spec::kShort || s.type == L'C'
                                                    ? (a.u & 0xFF) : (a.u & 0x10FFFF)));
      // A NUL character prints nothing, so "%c|%c" with 0 and L'é' gives "|é".
      if (body[0] == 0) body.clear();
      return Pad(std::move(body), s);
    }
    case L'p': {
      const unsigned long long v = a.kind == Arg::kPointer
                                       ? reinterpret_cast<std::uintptr_t>(a.p) : a.u;
      std::snprintf(buf, sizeof buf, "%08llX", v);
      return Pad(Widen(buf), s);
    }
    case L'd': case L'i': {
      long long v;
      // Without ll the value is cut to 32 or 16 bits, so 4294967295u under %d reads as -1.
      if (s.length == Spec::kLongLong) v = a.i;
      else if (s.length == Spec::kShort) v = static_cast<short>(a.u);
      else v = static_cast<std::int32_t>(a.u);
      std::snprintf(spec, sizeof spec, "%slld", prefix.c_str());
      std::snprintf(buf, sizeof buf, spec, v);
      return Widen(buf);
    }
    case L'u': case L'x': case L'X': case L'o': {
      unsigned long long v;
      // %u, %x, %X and %o cut the value the same way; %lu of 4294967295u stays whole because it
      // fits in 32 bits.
      if (s.length == Spec::kLongLong) v = a.u;
      else if (s.length == Spec::kShort) v = static_cast<unsigned short>(a.u);
      else v = static_cast<std::uint32_t>(a.u);
      std::snprintf(spec, sizeof spec, "%sll%c", prefix.c_str(), static_cast<char>(s.type));
      std::snprintf(buf, sizeof buf, spec, v);
      return Widen(buf);
    }
    default: {
      std::snprintf(spec, sizeof spec, "%s%c", prefix.c_str(), static_cast<char>(s.type));
      std::snprintf(buf, sizeof buf, spec, a.d);
      return Widen(buf);
    }
  }
}

// Walks the format; `out` may be null (matching only). Returns whether every conversion
// found a fitting argument.
bool Walk(std::wstring_view f, const std::vector<Arg>& args, std::wstring* out) {
  bool all_fit = true;
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find(L'%', i);
    if (pct == std::wstring_view::npos) {
      if (out) out->append(f.substr(i));
      break;
    }
    if (out) out->append(f.substr(i, pct - i));
    if (pct + 1 < f.size() && f[pct + 1] == L'%') {
      if (out) out->push_back(L'%');
      i = pct + 2;
      continue;
    }
    Spec spec;
    if (!ParseSpec(f, pct, &spec)) {
      // Not a conversion we know: the '%' stands for itself.
      all_fit = false;
      if (out) out->push_back(L'%');
      // Scanning resumes just after the '%', so the rest of it, as in "%y", is copied as literal
      // text.
      i = pct + 1;
      continue;
    }
    const Arg* arg = next_arg < args.size() ? &args[next_arg] : nullptr;
    // The argument index moves on even for a conversion that does not fit, which keeps later
    // conversions on their own arguments: "%s %d %s" with "a", "b", "c" gives "a %d c".
    ++next_arg;
    if (Fits(spec, arg)) {
      if (out) out->append(FormatOne(spec, *arg));
    } else {
      all_fit = false;
      if (out) out->append(f.substr(pct, spec.end - pct));
    }
    i = spec.end;
  }
  return all_fit;
}

}  // namespace

std::wstring FormatArgs(std::wstring_view format, const std::vector<Arg>& args) {
  std::wstring out;
  out.reserve(format.size() + 16);
  Walk(format, args, &out);
  return out;
}

bool FormatMatches(std::wstring_view format, const std::vector<Arg>& args) {
  return Walk(format, args, nullptr);
}

}  // namespace fmtw
