// Wide-text views of JSON values (jsoncpp keeps UTF-8 byte strings; the program works in wide
// text wherever a JSON text becomes a file name, a path, a URL or a label).
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

// UTF-8 bytes (all of them, not up to a zero byte) to wide text. A leading U+FEFF is dropped and
// the result ends at the first zero character. Empty input or no characters give "".
std::wstring Utf8ToWString(const std::string& utf8);

// The value's text as wide text. A null or absent member gives ""; numbers and booleans give
// their text form; arrays and objects give "" (never an exception).
std::wstring JsonAsWString(const Json::Value& value);

// Parses JSON text that came from outside (a service's answer) into *root. False for a syntax
// error and for nesting deeper than the reader allows, which jsoncpp reports by throwing: no
// answer, however built, ends the program. The reader's default features apply (comments
// allowed).
bool ParseJsonText(std::string_view text, Json::Value* root);
