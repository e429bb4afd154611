// The one printf-style wide formatter of the program (Windows meanings).
//
// Formats follow the Windows wide printf rules: %s and %ls take wide text, %hs and %S take
// narrow text, %d %i %u %x %X %o %c %lu %ld %I64d %lld %llu %f %g %e %p and %% are
// understood, with flags, width and precision (no "*").
//
// Arguments are checked, never trusted: FormatW is a variadic template that records the type
// of every argument. The n-th conversion takes the n-th argument. A conversion without an
// argument of a fitting kind (a %s given a number, a %d given text, more conversions than
// arguments), an unknown conversion and %n are printed literally in place, so formats that
// come from language or skin files can never read a wrong argument. Text conversions take wide
// or narrow text alike (narrow text is read in the ANSI code page). Surplus arguments are
// ignored, as printf would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fmtw {

struct Arg {
  enum Kind { kInt, kUInt, kDouble, kWide, kNarrow, kPointer } kind;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::wstring_view w{};
  std::string_view n{};
  const void* p = nullptr;
};

inline Arg MakeArg(const std::wstring& s) { Arg a{Arg::kWide}; a.w = s; return a; }
inline Arg MakeArg(std::wstring_view s) { Arg a{Arg::kWide}; a.w = s; return a; }
inline Arg MakeArg(const wchar_t* s) { Arg a{Arg::kWide}; a.w = s ? std::wstring_view(s) : std::wstring_view(L"(null)"); return a; }
inline Arg MakeArg(wchar_t* s) { return MakeArg(static_cast<const wchar_t*>(s)); }
inline Arg MakeArg(const std::string& s) { Arg a{Arg::kNarrow}; a.n = s; return a; }
inline Arg MakeArg(std::string_view s) { Arg a{Arg::kNarrow}; a.n = s; return a; }
inline Arg MakeArg(const char* s) { Arg a{Arg::kNarrow}; a.n = s ? std::string_view(s) : std::string_view("(null)"); return a; }
inline Arg MakeArg(char* s) { return MakeArg(static_cast<const char*>(s)); }
inline Arg MakeArg(double v) { Arg a{Arg::kDouble}; a.d = v; return a; }
inline Arg MakeArg(float v) { return MakeArg(static_cast<double>(v)); }
inline Arg MakeArg(wchar_t c) { Arg a{Arg::kUInt}; a.u = static_cast<std::uint32_t>(c); return a; }
inline Arg MakeArg(bool v) { Arg a{Arg::kInt}; a.i = v ? 1 : 0; a.u = a.i; return a; }
template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
inline Arg MakeArg(T v) {
  if constexpr (std::is_enum_v<T>) {
    return MakeArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_signed_v<T>) {
    Arg a{Arg::kInt}; a.i = v; a.u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); return a;
  } else {
    Arg a{Arg::kUInt}; a.u = v; a.i = static_cast<std::int64_t>(v); return a;
  }
}
template <typename T>
inline Arg MakeArg(T* p) { Arg a{Arg::kPointer}; a.p = p; return a; }

// Formats with an explicit argument list (the checked core of FormatW).
std::wstring FormatArgs(std::wstring_view format, const std::vector<Arg>& args);

// True when `format` can be expanded with `args` (every conversion has an argument of a
// fitting kind).
bool FormatMatches(std::wstring_view format, const std::vector<Arg>& args);

}  // namespace fmtw

// FormatW(L"%s has %d files", name, count).
template <typename... Args>
std::wstring FormatW(std::wstring_view format, const Args&... args) {
  return fmtw::FormatArgs(format, std::vector<fmtw::Arg>{fmtw::MakeArg(args)...});
}
