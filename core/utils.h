// Small text, version and file helpers that every part of the program uses. None keeps state.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/text.h"

// UTF-8 bytes of a given length to wide text; a leading byte-order mark is dropped.
std::wstring Utf8BufferToCString(const char* bytes, std::size_t length);
// Zero-terminated UTF-8 text to wide text; a byte-order mark is kept.
std::wstring Utf8TextToCString(const char* text);

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;
// Wide text to a new zero-terminated UTF-8 buffer; null when no memory is left.
MallocBuffer CStringToUtf8Malloc(const std::wstring& text);

// Wide text to narrow text in a code page (CP_UTF8 or CP_ACP); characters the code page lacks
// become its default character. Empty when nothing converts.
std::string WideToMultiByte(const std::wstring& text, UINT code_page);

// 1 when `a` is the newer dotted version, -1 when `b` is, 0 when they are equal. Parts read as
// decimal integers (leading blanks and a sign allowed; anything else reads 0); missing parts
// count as 0.
int CompareVersions(const std::wstring& a, const std::wstring& b);

// Whether the file or folder exists, seen with the WOW64 redirection off (the real System32
// on 64-bit Windows). False when the redirection cannot be switched off.
bool FileExistsNoRedirect(const std::wstring& path);

// Copies a file, overwriting the target, after creating the target's folder; the redirection
// is off throughout on 64-bit Windows. With delete_source, the source is deleted once the copy
// succeeded (a failed copy keeps it). False when the copy failed or the redirection could not
// be switched off.
bool CopyFileNoRedirect(const std::wstring& source, const std::wstring& target, bool delete_source);

// Puts a file in place with CopyFileNoRedirect (the source kept) and tells whether the target
// holds the source's bytes now: copied, or already there when the copy failed (a library in
// use that already is this version). A copy that failed over another file installed nothing,
// and that file stays as it was.
bool InstallFileNoRedirect(const std::wstring& source, const std::wstring& target);

// Size of a file, 0 when it is empty or cannot be opened (`share`: let others read and write
// while it is open).
std::uint64_t GetFileSize64(const std::wstring& path, bool share);

// The target of a ".lnk" shortcut; on 64-bit Windows a target under one Program Files folder
// that only exists under the other is mapped there. Empty when the shortcut cannot be read.
std::wstring ResolveShortcutTarget(const std::wstring& shortcut_path);

// A time (seconds since 1970) as local time, formatted with strftime rules into at most 259
// characters. Empty for times before 1970 or that cannot be converted.
std::wstring FormatTimeText(std::int64_t time, const std::wstring& format);
