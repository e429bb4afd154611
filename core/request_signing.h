// The "s" signature of the web-service requests and the percent-encoding of query values.
//
// Signed-query convention: build the query text exactly as it will stand in the URL between "?"
// and "&s=" (keys in the template's order, values in the form they are put into the URL), take
// s = SignQuery(that text), then fill the template with the same values and s. Parameters
// appended after "s" are not covered by the signature. Free functions, callable from any thread.
#pragma once

#include <string>

// MD5 of (query text + SignQueryKey of the deployment settings), converted with the machine's
// ANSI code page, as 32 lower-case hex digits. The key is never logged or returned.
std::wstring SignQuery(const std::wstring& query);

// The UTF-8 bytes of the text, percent-encoded: A-Z a-z 0-9 and ! ' ( ) * - . / : _ ~ % are
// copied, every other byte becomes "%" and two lower-case hex digits. The result is at most 1023
// characters: encoding stops before the first character or escape that would not fit.
std::wstring UrlEncode(const std::wstring& text);

// MD5 of the text converted with the machine's ANSI code page (not UTF-8), 32 lower-case hex
// digits; characters the code page lacks are hashed as its replacement character.
std::wstring Md5HexOfWide(const std::wstring& text);
