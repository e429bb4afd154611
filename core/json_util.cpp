/*
 * Turns jsoncpp's UTF-8 strings into wide text and parses JSON that comes from outside, catching
 * every exception jsoncpp throws so that a bad value or text gives "" or false.
 */
#include "core/json_util.h"

#include <json/reader.h>

#include <memory>

#include "platform/text/text.h"

std::wstring Utf8ToWString(const std::string& utf8) {
  if (utf8.empty()) return {};
  std::wstring wide = text::Utf8ToWide(utf8);
  // Only a mark at the very start is dropped; one later in the text is kept.
  if (!wide.empty() && wide.front() == L'\xFEFF') wide.erase(0, 1);
  std::size_t zero = wide.find(L'\0');
  if (zero != std::wstring::npos) wide.resize(zero);
  return wide;
}

std::wstring JsonAsWString(const Json::Value& value) {
  // asString() throws for arrays and objects; the callers expect text members and anything
  // else must not end the program.
  if (value.isArray() || value.isObject() || value.isNull()) return {};
  try {
    return Utf8ToWString(value.asString());
  } catch (...) {
    return {};
  }
}

bool ParseJsonText(std::string_view text, Json::Value* root) {
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (...) {
    return false;
  }
}
