// Language files and texts.
//
// A language file ("<program folder>\language\<code>.dat") is a compound file with one stream
// per section ("UI", "Message"). A stream holds UTF-16LE strings "key=value", each ended by a
// zero character, the list ended by an empty string, with its 32-bit words scrambled by the
// deployment's scramble constant (the same rule as the scan list files). Lookups read the file
// anew every time; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/win_types.h"

// Only the first 131072 bytes of a section stream are read. A longer section is cut there: the
// reader keeps room for the terminating zero behind the bytes it read, so nothing is written
// past its buffer.
constexpr std::size_t kLanguageStreamLimit = 131072;

// Message keys held base64-encoded in the program and decoded at every use.
namespace StoredMessageKeys {
inline constexpr char ErrNetworkLost[] = "RXJyTmV0d29ya0xvc3Q=";
inline constexpr char HasUpdate[] = "SGFzVXBkYXRl";
inline constexpr char DownloadErr[] = "RG93bmxvYWRFcnI=";
}  // namespace StoredMessageKeys

// XORs every little-endian 32-bit word that starts at k = 0, 4, 8, ... with k + 4 < length with
// `constant`; the last whole word ending exactly at `length` and any bytes behind the last
// whole word stay as they are. The same call unscrambles.
void ScrambleWords(void* bytes, std::size_t length, std::uint32_t constant);

// The language code ("en", "de", ...) and skin code of a language number; English for any
// number not in the table. Simplified Chinese (936) has code "cn" but the English skin.
const wchar_t* LanguageCode(std::int32_t language_id);
const wchar_t* SkinCode(std::int32_t language_id);

// ProgramFolder + "\language\" + code + ".dat" for the language in force.
std::wstring GetLanguageFilePath();

// Looks `key` up in `section` of the language file at `file_path`. True when found: *out then
// holds the value, otherwise the default; either is cut to out_size - 1 UTF-16 units. Keys
// compare exactly (case-sensitive, full length); the first string with the key wins; strings
// without "=" are skipped.
bool ReadLanguageValue(const std::wstring& section, const std::wstring& key,
                       const std::wstring& default_value, std::wstring* out, DWORD out_size,
                       const std::wstring& file_path);

// The same lookup over one unscrambled-on-the-fly section stream already in memory (the bytes
// as stored, at most kLanguageStreamLimit of them are used).
bool FindLanguageValue(std::string_view stream, std::uint32_t constant, const std::wstring& key,
                       std::wstring* value, DWORD out_size);

// ReadLanguageValue on the file of GetLanguageFilePath, default "", buffer of 260: a text is at
// most 259 characters; empty when the key, section or file is missing.
std::wstring LoadLanguageString(const std::wstring& key, const std::wstring& section);

// The stored form of one section (the writer side, for the language-file tool and tests):
// "key=value" strings in UTF-16LE, each ended by a zero character, then the closing empty
// string, scrambled with `constant`.
std::string BuildLanguageSection(const std::vector<std::pair<std::wstring, std::wstring>>& entries,
                                 std::uint32_t constant);

// True for Arabic (864) and Hebrew (1255): windows then get WS_EX_RTLREADING.
bool IsRightToLeftLanguage();

// The scan's total ("ProgressTotal3") filled with its two counts. A right-to-left language's
// text takes the found count first, so that the sentence can start where its reader starts:
// with what was found.
std::wstring CheckedAndFoundText(const std::wstring& format, std::int32_t checked, std::int32_t found);
