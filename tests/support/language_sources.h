// The texts of the program as they stand in the source tree: the language sources
// (res/lang/<code>.txt), the skin texts (res/skin/text/) and the skin templates that name them,
// and the language keys the program's code asks for. Read by the tests that hold every
// language to the English one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/test_machine.h"

namespace testsupport {

// The language numbers of the program's language table.
inline constexpr std::int32_t kLanguageIds[] = {0,    860,  863,  864,  866,  932,   936,   950,   1053,
                                                1057, 1093, 1141, 1145, 1251, 1253,  1254,  1255,  1361,
                                                10521, 10522, 12501, 12502, 12503, 12504, 12524};

// One text of a language source: section, key, and the value as the reader gets it (escapes
// "\n" and "\\" resolved), in UTF-16 units as the program holds it.
struct LanguageText {
  std::wstring section, key, value;
};

// A language source in the order of its lines; `error` names the first line that is not a
// section header, a comment, a blank line or key=value inside a section.
std::vector<LanguageText> ReadLanguageSource(const std::filesystem::path& file, std::string* error);

// Skin texts "key=value" (UTF-8) of every *.ini file of a folder or of one file; lines that
// start with '#', ';' or '[' are comments. A key given twice is reported in `duplicates`.
std::map<std::string, std::string> ReadSkinTexts(const std::filesystem::path& file_or_folder,
                                                 std::vector<std::string>* duplicates = nullptr);

// The printf conversions of a text in order ("%d", "%s", "%ls", "%5.2f", ...); "%%" counts as
// one too, since dropping or adding it changes what the format prints.
std::vector<std::string> FormatConversions(const std::wstring& text);
std::vector<std::string> FormatConversions(const std::string& utf8);

// Every "%{Key}" of a skin template.
std::set<std::string> SkinTemplateKeys(const std::string& xml);

// A language key the code asks for, with the first place that asks for it.
struct CodeLanguageKey {
  std::wstring section, key;
  std::string where;
};

// Scans the C++ sources (not tests) under the given folders for the language keys they pass as
// literals: LoadLanguageString(L"Key", L"Section"), ReadLanguageValue(L"Section", L"Key", ...),
// ShowLanguageMessageBox / ShowLanguageErrorBox(L"Key", ...) (section "Message"), and
// StoredMessageKeys::<Name> (section "Message"; `stored_keys` maps each name to its decoded key,
// and a name it does not hold is reported with an empty key).
std::vector<CodeLanguageKey> ScanCodeLanguageKeys(
    const std::vector<std::filesystem::path>& folders,
    const std::map<std::string, std::string>& stored_keys);

}  // namespace testsupport
