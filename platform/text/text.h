// Text conversions at the byte boundaries.
//
// Wide text is std::wstring (UTF-32 on this platform, UTF-16 on Windows). Conversions follow
// MultiByteToWideChar / WideCharToMultiByte without flags: an ANSI code page maps an
// unmappable character to its best-fit character or '?', and invalid UTF-8 becomes U+FFFD.
// The single-byte code pages (1252, 1250-1258, 874) are built in with Windows' own tables
// (platform/text/code_page.h: 1252's five unassigned bytes map to the C1 controls of the same number
// and back); other code pages go through iconv ("CP936", ...).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/kernel/win_types.h"

constexpr UINT CP_ACP = 0;       // the machine's ANSI code page (machine.ini AnsiCodePage)
constexpr UINT CP_UTF8 = 65001;

// The machine's ANSI code page number (1252 unless machine.ini says otherwise).
UINT GetACP();

namespace text {

// Bytes in code page `cp` (CP_ACP, CP_UTF8 or a number such as 936) to wide text.
std::wstring ToWide(std::string_view bytes, UINT cp);

// Wide text to bytes in code page `cp`. Characters the code page lacks take their best-fit
// character where Windows has one (code page 1252: U+0100 becomes "A") and '?' otherwise;
// *used_default (when given, for code pages other than UTF-8) tells whether '?' was used.
std::string FromWide(std::wstring_view wide, UINT cp, bool* used_default = nullptr);

inline std::wstring Utf8ToWide(std::string_view utf8) { return ToWide(utf8, CP_UTF8); }
inline std::string WideToUtf8(std::wstring_view wide) { return FromWide(wide, CP_UTF8); }

// UTF-16LE bytes (as stored in Windows files and registry data) to wide text and back. An
// odd trailing byte is ignored; unpaired surrogates become U+FFFD.
std::wstring Utf16LeToWide(const void* bytes, std::size_t byte_count);
std::string WideToUtf16Le(std::wstring_view wide);

// Case as Windows treats names without regard to locale (file names, registry keys and values,
// INI keys; RtlUpcaseUnicodeChar and the NTFS upper-case table): one character at a time, so a
// text never changes length ("ß" stays "ß"), for every script the table covers ("ü" and "Ü",
// "я" and "Я", "σ" and "Σ"), variant forms keep their own case ("ς", "µ", "ǅ"), nothing folds
// into ASCII ("ı" is not "I", "ſ" is not "S"), and characters outside the Basic Multilingual
// Plane are unchanged. Two texts are EqualsNoCase exactly
// when their ToUpper forms are equal, and exactly when their ToLower forms are equal, so either
// form serves as the key of a map that ignores case.
wchar_t ToUpperChar(wchar_t c);
wchar_t ToLowerChar(wchar_t c);
std::wstring ToLower(std::wstring_view s);
std::wstring ToUpper(std::wstring_view s);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace text
