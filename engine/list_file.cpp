/*
 * Turns scrambled list files into ScanEntry records. ReadListFile loads a file's bytes,
 * ListTextFromBytes unscrambles them and cuts the text at the first NUL, and AppendListEntries
 * parses the JSON. AppendListEntries hands each object element to one builder chosen by list kind:
 * net, vc, or the plain form for every other kind. The builders read members as text, move default
 * Windows and Program Files paths to the machine's folders, and release each heap entry to the
 * ScanEntryList's Append. ListFileName and SystemListForOs pick which files to read.
 */
#include "engine/list_file.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstring>
#include <memory>
#include <utility>

#include "core/json_util.h"
#include "core/language.h"
#include "core/utils.h"
#include "platform/files/win_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

namespace {

constexpr wchar_t kDefaultWindowsFolder[] = L"C:\\Windows";
constexpr wchar_t kDefaultProgramFilesFolder[] = L"C:\\Program Files";
constexpr wchar_t kDotNetFramework[] = L"Microsoft .NET Framework";
constexpr wchar_t kDotNet48[] = L"Microsoft .NET Framework 4.8";
constexpr wchar_t kDotNet45[] = L"Microsoft .NET Framework 4.5";

void ReplaceAll(std::wstring* s, std::wstring_view from, std::wstring_view to) {
  // The search resumes after the inserted text, so text inside the replacement is not replaced
  // again. Each occurrence of the default is replaced: "C:\Windows\x\C:\Windows\" changes twice.
  for (std::size_t pos = 0; (pos = s->find(from, pos)) != std::wstring::npos; pos += to.size())
    s->replace(pos, from.size(), to);
}

// The lists are written for a machine whose folders are the defaults; the exact-case test is
// what the lists' producer relies on (a path spelt otherwise is left alone).
std::wstring SubstituteFolders(std::wstring folder, const ListRules& rules, bool program_files) {
  // A machine folder equal to the default but for case replaces nothing. The search itself is
  // case-sensitive, so "c:\windows\System32\" in a list stays as written.
  if (!text::EqualsNoCase(rules.windowsFolder, kDefaultWindowsFolder))
    ReplaceAll(&folder, kDefaultWindowsFolder, rules.windowsFolder);
  if (program_files && !text::EqualsNoCase(rules.programFilesFolder, kDefaultProgramFilesFolder))
    ReplaceAll(&folder, kDefaultProgramFilesFolder, rules.programFilesFolder);
  return folder;
}

std::wstring Member(const Json::Value& object, const char* key) {
  // A missing key gives empty text. A present value of any JSON type goes through JsonAsWString.
  const Json::Value* value = object.find(key, key + std::strlen(key));
  return value ? JsonAsWString(*value) : std::wstring();
}

// A null stop pointer means the scan cannot be stopped.
bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

void AppendPlainEntry(const Json::Value& element, const ListRules& rules, ScanEntryList* target) {
  auto entry = std::make_unique<ScanEntry>();
  entry->name = Member(element, "name");
  entry->folder = SubstituteFolders(Member(element, "path"), rules, false);
  entry->fullPath = entry->folder + entry->name;
  // The download key is the url member followed by the file name, for example "dx/x64/" plus
  // "d3dx9_43.dll". Without a url, the key is the name alone.
  entry->downloadKey = Member(element, "url") + entry->name;
  target->Append(entry.release());
}

void AppendNetEntry(const Json::Value& element, const ListRules& rules, ScanEntryList* target) {
  std::wstring show = Member(element, "show");
  // This test looks only at the show member and is case-sensitive. Other net entries are kept when
  // netSwitch is 0.
  if (rules.netSwitch == 0 && show.find(kDotNetFramework) != std::wstring::npos) return;
  auto entry = std::make_unique<ScanEntry>();
  entry->dotNet = true;
  entry->name = show;
  entry->arguments = Member(element, "cmd");
  entry->folder = SubstituteFolders(Member(element, "path"), rules, true);
  // The entry's name is the show text, and the "name" member goes only into fullPath. Net entries
  // are the only ones that get the Program Files substitution.
  entry->fullPath = entry->folder + Member(element, "name");
  entry->downloadKey = Member(element, "url");
  // Only Windows 10 and 11 take the 4.8 installer; older systems get 4.5 under its own key.
  if (rules.osName.find(L"Windows10") == std::wstring::npos &&
      rules.osName.find(L"Windows11") == std::wstring::npos) {
    // For example, on "Windows8.1" the name "Microsoft .NET Framework 4.8" becomes "Microsoft .NET
    // Framework 4.5", and every occurrence in the download key changes too.
    ReplaceAll(&entry->name, kDotNet48, kDotNet45);
    ReplaceAll(&entry->downloadKey, kDotNet48, kDotNet45);
  }
  target->Append(entry.release());
}

void AppendVcEntries(const Json::Value& element, const ListRules& rules, ScanEntryList* target) {
  static constexpr char kFile[] = "file";
  // 4 is the length of "file" without its terminating NUL.
  const Json::Value* files = element.find(kFile, kFile + 4);
  if (!files || !files->isArray()) return;
  std::wstring show = Member(element, "show");
  std::wstring cmd = Member(element, "cmd");
  std::wstring url = Member(element, "url");
  for (const Json::Value& file : *files) {
    // Each object in "file" gives one entry sharing the element's show, cmd and url. Its folder
    // and file name come from the object's "p" and "f".
    if (!file.isObject()) continue;
    auto entry = std::make_unique<ScanEntry>();
    entry->vcPackage = true;
    entry->name = show;
    entry->arguments = cmd;
    entry->downloadKey = url;
    entry->folder = SubstituteFolders(Member(file, "p"), rules, false);
    entry->fullPath = entry->folder + Member(file, "f");
    target->Append(entry.release());
  }
}

}  // namespace

std::wstring ListFileName(ScanListKind kind, bool is_64bit_windows) {
  // The initial stem gives "dx" for a value outside the listed cases.
  const wchar_t* stem = L"dx";
  switch (kind) {
    case ScanListKind::kDx: stem = L"dx"; break;
    case ScanListKind::kDownlevel: stem = L"downlevel"; break;
    case ScanListKind::kNet: stem = L"net"; break;
    case ScanListKind::kVc: stem = L"vc"; break;
    case ScanListKind::kWin7: stem = L"win7"; break;
    case ScanListKind::kWin8: stem = L"win8"; break;
    case ScanListKind::kWin10: stem = L"win10"; break;
    case ScanListKind::kWin11: stem = L"win11"; break;
  }
  return std::wstring(stem) + (is_64bit_windows ? L"_64.dat" : L"_32.dat");
}

// The first match wins, and *kind is left unchanged when false is returned.
bool SystemListForOs(const std::wstring& os_name, ScanListKind* kind) {
  // "Windows7.1" and "Windows8.1" take the list of their base version.
  if (os_name.find(L"Windows7") != std::wstring::npos) *kind = ScanListKind::kWin7;
  else if (os_name.find(L"Windows8") != std::wstring::npos) *kind = ScanListKind::kWin8;
  else if (os_name.find(L"Windows10") != std::wstring::npos) *kind = ScanListKind::kWin10;
  else if (os_name.find(L"Windows11") != std::wstring::npos) *kind = ScanListKind::kWin11;
  else return false;
  return true;
}

std::string ListTextFromBytes(std::string bytes, std::uint32_t constant) {
  // By the header's rule the scrambling is an XOR with the constant, so applying it again restores
  // the text.
  ScrambleWords(bytes.data(), bytes.size(), constant);
  std::size_t nul = bytes.find('\0');
  // Everything after the first NUL, such as padding or further bytes, is dropped.
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

std::string ReadListFile(const std::wstring& path) {
  std::uint64_t size = GetFileSize64(path, true);
  // Refusing sizes above 0x7FFFFFFF keeps every ReadFile count below within a DWORD.
  if (size == 0 || size > 0x7FFFFFFFu) return {};
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string buffer;
  try {
    // The zero-filled buffer is allocated inside try, so a failed allocation closes the handle and
    // gives empty text.
    buffer.assign(size, '\0');
  } catch (...) {
    CloseHandle(file);
    return {};
  }
  // A file that shrank since it was sized leaves the rest of the zeroed buffer as it is.
  for (std::size_t filled = 0; filled < size;) {
    DWORD read = 0;
    // A failed read or end of file ends the loop, and the bytes read so far are kept.
    if (!ReadFile(file, buffer.data() + filled, static_cast<DWORD>(size - filled), &read) || read == 0)
      break;
    filled += read;
  }
  CloseHandle(file);
  return ListTextFromBytes(std::move(buffer), platform::Settings().scramble_constant);
}

bool AppendListEntries(ScanListKind kind, std::string_view text, const ListRules& rules,
                       const std::atomic<bool>* stop, ScanEntryList* target) {
  try {
    Json::CharReaderBuilder builder;
    // Comments are accepted in the text but not kept in the parsed values.
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
    // A root of null parses but holds no elements, so it counts as success with no entries.
    if (root.isNull()) return true;
    if (!root.isArray()) return false;
    for (const Json::Value& element : root) {
      // The stop flag is checked before each element. A stop still returns true, and the entries
      // already appended remain.
      if (Stopped(stop)) break;
      if (!element.isObject()) continue;
      switch (kind) {
        case ScanListKind::kNet: AppendNetEntry(element, rules, target); break;
        case ScanListKind::kVc: AppendVcEntries(element, rules, target); break;
        // dx, downlevel and the four Windows lists all use the plain form.
        default: AppendPlainEntry(element, rules, target); break;
      }
    }
    return true;
  } catch (...) {
    // jsoncpp throws for nesting beyond its stack limit; memory may run out on a huge list.
    // Entries appended before that stay, as after a stop.
    return false;
  }
}
