/*
 * Reads texts from the language files. A language number is mapped to its file and skin codes, the
 * section stream is read from the compound file, a copy of at most 128 KiB is unscrambled, and its
 * zero-ended UTF-16LE "key=value" strings are walked for the first exact key. Values and defaults
 * are cut to the caller's buffer size in UTF-16 units without splitting a surrogate pair.
 * BuildLanguageSection writes the same stored form, with ScrambleWords serving both directions.
 */
#include "core/language.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/app_identity.h"
#include "platform/files/compound_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

struct LanguageRow {
  std::int32_t id;
  const wchar_t* code;
  const wchar_t* skin;
};

constexpr LanguageRow kLanguages[] = {
    {0, L"en", L"en"},        {860, L"pt", L"pt"},     {863, L"fr", L"fr"},
    {864, L"ar", L"ar"},      {866, L"ru", L"ru"},     {932, L"jp", L"jp"},
    {936, L"cn", L"en"},      {950, L"tr", L"tr"},     {1053, L"se", L"se"},
    {1057, L"id", L"id"},     {1093, L"th", L"th"},    {1141, L"de", L"de"},
    {1145, L"es", L"es"},     {1251, L"uk", L"uk"},    {1253, L"cy", L"cy"},
    {1254, L"tk", L"tk"},     {1255, L"il", L"il"},    {1361, L"ko", L"ko"},
    {10521, L"it", L"it"},    {10522, L"nl", L"nl"},   {12501, L"pl", L"pl"},
    {12502, L"cz", L"cz"},    {12503, L"md", L"md"},   {12504, L"hu", L"hu"},
    {12524, L"dk", L"dk"},
};

// A linear search for the first row with the number; any number not in the table gets the first
// row (English), so the codes are never null.
const LanguageRow& Row(std::int32_t id) {
  for (const auto& row : kLanguages) {
    if (row.id == id) return row;
  }
  return kLanguages[0];
}

// UTF-16 units of the text, cut to `units` (never leaving half of a surrogate pair).
std::string Utf16Cut(std::string utf16, std::size_t units) {
  // The size is counted in 2-byte units; for example, 300 units cut to 259 leaves 518 bytes.
  if (utf16.size() / 2 > units) utf16.resize(units * 2);
  if (utf16.size() >= 2) {
    unsigned last = static_cast<unsigned char>(utf16[utf16.size() - 2]) |
                    (static_cast<unsigned char>(utf16[utf16.size() - 1]) << 8);
    // If the last kept unit is a high surrogate, it is dropped too: "中文 😀" is 5 units, and a cut
    // to 4 leaves the emoji's first half last, so only 3 units remain.
    if (last >= 0xD800 && last <= 0xDBFF) utf16.resize(utf16.size() - 2);
  }
  return utf16;
}

std::wstring CutDefault(const std::wstring& text, DWORD out_size) {
  // A size of 0 leaves no room even for a terminator, so the default becomes empty; otherwise
  // out_size - 1 units leave room for one, as in a C buffer.
  if (out_size == 0) return {};
  std::string units = Utf16Cut(text::WideToUtf16Le(text), out_size - 1);
  return text::Utf16LeToWide(units.data(), units.size());
}

}  // namespace

void ScrambleWords(void* bytes, std::size_t length, std::uint32_t constant) {
  auto* p = static_cast<unsigned char*>(bytes);
  // `k + 4 < length` skips the word that ends exactly at `length`: for length 8 only k = 0 is
  // scrambled, and for length 9 both k = 0 and k = 4 are.
  for (std::size_t k = 0; k + 4 < length; k += 4) {
    p[k] ^= static_cast<unsigned char>(constant & 0xFF);
    p[k + 1] ^= static_cast<unsigned char>((constant >> 8) & 0xFF);
    p[k + 2] ^= static_cast<unsigned char>((constant >> 16) & 0xFF);
    p[k + 3] ^= static_cast<unsigned char>(constant >> 24);
  }
}

const wchar_t* LanguageCode(std::int32_t language_id) { return Row(language_id).code; }
const wchar_t* SkinCode(std::int32_t language_id) { return Row(language_id).skin; }

std::wstring GetLanguageFilePath() {
  return AppInfo().ProgramFolder + L"\\language\\" + LanguageCode(AppInfo().LanguageId) + L".dat";
}

bool FindLanguageValue(std::string_view stream, std::uint32_t constant, const std::wstring& key,
                       std::wstring* value, DWORD out_size) {
  std::size_t n = stream.size() < kLanguageStreamLimit ? stream.size() : kLanguageStreamLimit;
  if (n == 0) return false;
  // Room for the zero character behind the last byte read, even for a full 128 KiB.
  std::vector<unsigned char> buffer(kLanguageStreamLimit + 2, 0);
  std::memcpy(buffer.data(), stream.data(), n);
  ScrambleWords(buffer.data(), n, constant);
  // An odd last byte is dropped: for n = 9, end is 8 and byte 8 becomes part of the zero unit.
  std::size_t end = n & ~static_cast<std::size_t>(1);
  buffer[end] = 0;
  buffer[end + 1] = 0;

  auto unit = [&](std::size_t i) -> unsigned { return buffer[2 * i] | (buffer[2 * i + 1] << 8); };
  // The key is compared as UTF-16LE bytes, so the match is exact and case-sensitive.
  const std::string want = text::WideToUtf16Le(key);
  const std::size_t want_units = want.size() / 2;
  const std::size_t end_units = end / 2;
  std::size_t pos = 0;
  while (pos < end_units) {
    std::size_t stop = pos;
    while (unit(stop) != 0) ++stop;  // the zero at end_units ends every string
    if (stop == pos) break;          // the empty string ends the list
    std::size_t eq = pos;
    while (eq < stop && unit(eq) != u'=') ++eq;
    // The key part must be exactly as long as the wanted key, which rules out prefix matches.
    // Strings without '=' (eq == stop) never match and are skipped.
    if (eq < stop && eq - pos == want_units &&
        std::memcmp(buffer.data() + 2 * pos, want.data(), want.size()) == 0) {
      if (value) {
        std::string raw(reinterpret_cast<const char*>(buffer.data()) + 2 * (eq + 1), 2 * (stop - eq - 1));
        // An out_size of 0 still reports the key as found, with an empty value.
        std::string cut = out_size ? Utf16Cut(std::move(raw), out_size - 1) : std::string();
        *value = text::Utf16LeToWide(cut.data(), cut.size());
      }
      return true;
    }
    pos = stop + 1;
  }
  return false;
}

bool ReadLanguageValue(const std::wstring& section, const std::wstring& key,
                       const std::wstring& default_value, std::wstring* out, DWORD out_size,
                       const std::wstring& file_path) {
  std::unique_ptr<CompoundStorage> storage;
  std::unique_ptr<CompoundStream> stream;
  std::string bytes;
  // The file is opened with writing denied to others, so a file held open by a writer fails to
  // open here and the default is used.
  if (StgOpenStorage(file_path, STGM_READ | STGM_SHARE_DENY_WRITE, &storage) == S_OK &&
      storage->OpenStream(section, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream) == S_OK) {
    // A single Read of at most the limit; any bytes behind it are never looked at.
    bytes.resize(kLanguageStreamLimit);
    ULONG read = 0;
    if (stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) == S_OK) {
      bytes.resize(read);
    } else {
      // A failed read counts as an empty section, which leads to the default.
      bytes.clear();
    }
  }
  std::wstring found;
  if (!bytes.empty() &&
      FindLanguageValue(bytes, platform::Settings().scramble_constant, key, &found, out_size)) {
    if (out) *out = std::move(found);
    return true;
  }
  // The default is cut by the same rule as a found value.
  if (out) *out = CutDefault(default_value, out_size);
  return false;
}

std::wstring LoadLanguageString(const std::wstring& key, const std::wstring& section) {
  std::wstring value;
  // MAX_PATH is 260, so a text is at most 259 UTF-16 units.
  ReadLanguageValue(section, key, L"", &value, MAX_PATH, GetLanguageFilePath());
  return value;
}

std::string BuildLanguageSection(const std::vector<std::pair<std::wstring, std::wstring>>& entries,
                                 std::uint32_t constant) {
  std::string bytes;
  for (const auto& [key, value] : entries) {
    bytes += text::WideToUtf16Le(key + L"=" + value);
    // Two zero bytes end each string, and the two appended after the loop form the empty string
    // that closes the list.
    bytes.append(2, '\0');
  }
  bytes.append(2, '\0');
  // The whole section is scrambled as one block, so a word ending exactly at its end stays plain,
  // matching the reader's rule.
  ScrambleWords(bytes.data(), bytes.size(), constant);
  return bytes;
}

bool IsRightToLeftLanguage() { return AppInfo().LanguageId == 864 || AppInfo().LanguageId == 1255; }

std::wstring CheckedAndFoundText(const std::wstring& format, std::int32_t checked, std::int32_t found) {
  // The format is filled with the found count first for a right-to-left language, so the same
  // format text takes its values in reverse order.
  return IsRightToLeftLanguage() ? FormatW(format, found, checked) : FormatW(format, checked, found);
}
