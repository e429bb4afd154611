// Modules of the emulated machine: built-in system modules and recorded library files.
#include "platform/process/library_load.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/path_map.h"
#include "platform/machine/disk_io.h"
#include "platform/machine/machine.h"
#include "platform/process/host_file_internal.h"
#include "platform/text/text.h"

namespace {

// The HMODULE handed out is the address of this object, which Modules() owns under its key.
struct Module {
  std::wstring key;  // lower-case identity: system module name or host path
  // System modules answer GetProcAddress from NtdllExports; file modules export nothing.
  bool system = false;
  // Raised by each load and lowered by FreeLibrary; the entry is erased when it reaches zero.
  int references = 0;
};

// g_mu guards Modules() and LoadRecord(); the export table is immutable and is read without it.
std::mutex g_mu;
std::map<std::wstring, std::unique_ptr<Module>>& Modules() {
  static std::map<std::wstring, std::unique_ptr<Module>> modules;
  return modules;
}
// Each successful file load appends the Windows name as given, repeats included; ntdll loads are
// not recorded.
std::vector<std::wstring>& LoadRecord() {
  static std::vector<std::wstring> record;
  return record;
}

struct Export {
  const char* name;
  FARPROC address;
};

template <typename F>
FARPROC Address(F f) {
  return reinterpret_cast<FARPROC>(f);
}

const Export* NtdllExports(std::size_t* count) {
  static const Export exports[] = {
      {"ZwOpenSection", Address(&platform::StandInZwOpenSection)},
      {"ZwMapViewOfSection", Address(&platform::StandInZwMapViewOfSection)},
      {"ZwUnmapViewOfSection", Address(&platform::StandInZwUnmapViewOfSection)},
      {"RtlInitUnicodeString", Address(&platform::StandInRtlInitUnicodeString)},
  };
  *count = sizeof(exports) / sizeof(exports[0]);
  return exports;
}

std::wstring FileNamePart(const std::wstring& name) {
  const std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// "ntdll", "NTDLL.DLL" or "C:\Windows\System32\ntdll.dll" name the built-in module.
bool IsNtdll(const std::wstring& name) {
  // "NTDLL" and "C:\Windows\System32\ntdll.dll" qualify, while "C:\App\ntdll.dll" does not and
  // loads as an ordinary file.
  std::wstring file = text::ToLower(FileNamePart(name));
  if (file != L"ntdll" && file != L"ntdll.dll") return false;
  if (file.size() == name.size()) return true;
  std::wstring folder = text::ToLower(name.substr(0, name.size() - file.size()));
  return folder.size() >= 10 && (folder.ends_with(L"\\system32\\") ||
                                 folder.ends_with(L"\\syswow64\\"));
}

// A 32-bit (i386) PE image: "MZ", then "PE\0\0" at e_lfanew with machine 0x14C.
DWORD CheckImage(const std::filesystem::path& host) {
  std::ifstream in(host, std::ios::binary);
  // A file that cannot be opened reports ERROR_MOD_NOT_FOUND, just like a missing one.
  if (!in) return ERROR_MOD_NOT_FOUND;
  char dos[64] = {};
  // A file shorter than the 64-byte DOS header is a bad format.
  if (!in.read(dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
  std::uint32_t pe_offset;
  // e_lfanew at offset 0x3C gives where the PE signature starts.
  std::memcpy(&pe_offset, dos + 0x3C, 4);
  char nt[6] = {};
  // An offset past the end makes the read fail, which reports a bad format.
  in.seekg(pe_offset);
  if (!in.read(nt, sizeof(nt)) || std::memcmp(nt, "PE\0\0", 4) != 0) return ERROR_BAD_EXE_FORMAT;
  // The machine field is the little-endian word after the signature. Only 0x14C passes, so x64
  // images are refused.
  const unsigned machine = static_cast<unsigned char>(nt[4]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(nt[5])) << 8);
  return machine == 0x14C ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// Callers must hold g_mu. A second load of the same key returns the same pointer with two
// references.
HMODULE Reference(const std::wstring& key, bool system) {
  auto& slot = Modules()[key];
  if (!slot) {
    slot = std::make_unique<Module>();
    slot->key = key;
    slot->system = system;
  }
  ++slot->references;
  return slot.get();
}

// The linear scan compares addresses, so an unknown or freed handle gives null instead of being
// dereferenced.
Module* Find(HMODULE handle) {
  for (auto& [key, module] : Modules()) {
    if (module.get() == handle) return module.get();
  }
  return nullptr;
}

}  // namespace

namespace {

// Loads the library file at `host` as the module `key`, recorded as `name`.
HMODULE LoadLibraryFile(const std::filesystem::path& host, const std::wstring& name, const std::wstring& key) {
  // MapPath returns empty for a path it cannot map.
  if (host.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The image is checked before locking, and a failed load is never recorded.
  const DWORD error = CheckImage(host);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  LoadRecord().push_back(name);
  SetLastError(ERROR_SUCCESS);
  return Reference(key, false);
}

}  // namespace

HMODULE LoadLibraryW(const std::wstring& name) {
  const std::wstring file = text::ToLower(FileNamePart(name));
  const bool ntdll = IsNtdll(name);
  // The hook name uses the lower-cased file part, for example "FailLoad:patch.dll".
  if (platform::HookEnabled(L"FailLoad:" + file) ||
      (ntdll && (platform::HookEnabled(L"FailLoad:ntdll.dll") ||
                 platform::HookEnabled(L"NtdllMissing")))) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (ntdll) {
    std::lock_guard<std::mutex> lock(g_mu);
    SetLastError(ERROR_SUCCESS);
    return Reference(L"ntdll.dll", true);
  }
  const std::filesystem::path host = platform::MapPath(name);
  // The key is the lower-cased host path, so "C:\app\PATCH.dll" and "C:\App\patch.dll" share one
  // module when they resolve to the same file.
  return LoadLibraryFile(host, name, text::ToLower(host.wstring()));
}

namespace platform {

HMODULE LoadHostLibrary(const std::filesystem::path& host, const std::wstring& name) {
  // The host path of a private copy names its holder's descriptor, which a later copy may
  // reuse: the module is known by the Windows name it was loaded as.
  return LoadLibraryFile(host, name, L"copy:" + text::ToLower(name));
}

}  // namespace platform

FARPROC GetProcAddress(HMODULE module, const char* name) {
  bool system;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    Module* m = Find(module);
    if (!m) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Only the flag is copied, so the lock is released before the hook is queried.
    system = m->system;
  }
  // A null name, or a name hidden by its MissingExport hook, falls through to
  // ERROR_PROC_NOT_FOUND.
  if (system && name && !platform::HookEnabled(L"MissingExport:" + text::Utf8ToWide(name))) {
    std::size_t count = 0;
    const Export* exports = NtdllExports(&count);
    for (std::size_t i = 0; i < count; ++i) {
      if (std::strcmp(exports[i].name, name) == 0) return exports[i].address;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_mu);
  Module* m = Find(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Erasing the entry destroys the Module, so the same handle is unknown afterwards.
  if (--m->references == 0) Modules().erase(m->key);
  return TRUE;
}

namespace platform {

std::vector<std::wstring> LoadedLibraryPaths() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Returns a copy taken under the lock.
  return LoadRecord();
}

bool IsModuleLoaded(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_mu);
  return Find(module) != nullptr;
}

}  // namespace platform
