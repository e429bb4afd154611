/*
 * Implements the registry functions over two hive files of the emulated machine, system.reg and
 * user.reg under the machine root. One process-wide Registry holds a mutex, a cache of each parsed
 * hive and the set of open handles. Each public call takes the mutex, turns its handle into a
 * logical path with Lookup, maps it into the hive with Resolve, follows link keys with WalkPath,
 * changes the parsed tree and writes the whole hive back with Save. A handle is the address of a
 * heap OpenKey, accepted only while it is in the open set; the SH helpers and CRegKey combine
 * open, query or set, and close.
 */
#include "platform/registry/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry_hive.h"
#include "platform/text/text.h"

namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryValue;

constexpr std::uintptr_t kCurrentUser = 0x80000001u;
constexpr std::uintptr_t kLocalMachine = 0x80000002u;
constexpr int kMachineHive = 0;
constexpr int kUserHive = 1;

// What a handle stands for: hive, logical path as named, view and access; links are not resolved
// here but walked again on each use.
struct OpenKey {
  int hive = kMachineHive;
  std::wstring path;  // logical path below the hive root, as the program named it
  bool view32 = false;
  REGSAM access = 0;
};

// Cache state of one hive file: the host path read, whether it existed, and its modification time
// and size then, compared on each call to decide on a re-read.
struct HiveFile {
  std::filesystem::path host;
  bool loaded = false;
  bool existed = false;
  std::int64_t mtime_ns = 0;
  std::int64_t size = -1;
  RegistryHive hive;
};

struct Registry {
  std::mutex mu;
  HiveFile hives[2];
  // Addresses of live OpenKey records; Lookup and RegCloseKey accept a handle only when it is in
  // this set.
  std::set<OpenKey*> open;
};

Registry& State() {
  static Registry* registry = new Registry;  // lives for the whole process
  return *registry;
}

// Modification time in nanoseconds, so a change within the same second is still seen; false when
// the file cannot be stat'ed.
bool StatFile(const std::filesystem::path& p, std::int64_t* mtime_ns, std::int64_t* size) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  *mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  *size = static_cast<std::int64_t>(st.st_size);
  return true;
}

// The hive in force, re-read when the machine or the file changed. Called with the lock held.
RegistryHive& Hive(int which) {
  HiveFile& h = State().hives[which];
  const auto& root = platform::MachineRoot();
  // Without a machine root there is no file: the hive stays empty and Save fails with
  // ERROR_PATH_NOT_FOUND.
  std::filesystem::path host = root.empty() ? std::filesystem::path()
                                            : root / (which == kMachineHive ? "system.reg" : "user.reg");
  std::int64_t mtime = 0, size = -1;
  bool exists = !host.empty() && StatFile(host, &mtime, &size);
  // The cache is reused only when path and existence match and, for an existing file, both time
  // and size; any other change to the file causes a re-read.
  if (h.loaded && h.host == host && h.existed == exists && (!exists || (h.mtime_ns == mtime && h.size == size))) {
    return h.hive;
  }
  h.host = host;
  h.existed = exists;
  h.mtime_ns = mtime;
  h.size = size;
  h.loaded = true;
  // The parse replaces the cached tree, so every pointer into the old one becomes invalid.
  if (exists) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    h.hive = RegistryHive::Parse(ss.str());
  } else {
    h.hive = RegistryHive();
    // A missing file gives an empty hive, written only once a change is saved.
    h.hive.SetDefaultHeader(which == kMachineHive);
  }
  return h.hive;
}

// The hive as Hive() last read it (lock held). Pointers into a hive stay valid only while it is
// not read again, so an operation reads each hive at most once (WalkPath) and then uses this.
RegistryHive& Loaded(int which) { return State().hives[which].hive; }

// Writes the hive back. On failure the cache is dropped so the next call re-reads the file.
LSTATUS Save(int which) {
  HiveFile& h = State().hives[which];
  if (h.host.empty()) {
    h.loaded = false;
    return ERROR_PATH_NOT_FOUND;
  }
  // The text goes to a ".tmp" file that is then renamed over the hive, so a failed write leaves
  // the old file in place.
  std::filesystem::path tmp = h.host;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    std::string text = h.hive.Serialize();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The in-memory tree already holds the change the file lacks, so dropping the cache makes the
    // next call discard it by re-reading.
    if (!out) {
      h.loaded = false;
      return ERROR_ACCESS_DENIED;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, h.host, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    h.loaded = false;
    return ERROR_ACCESS_DENIED;
  }
  // Records the new time and size so the next Hive() call takes its own write as current and does
  // not re-read.
  h.existed = StatFile(h.host, &h.mtime_ns, &h.size);
  return ERROR_SUCCESS;
}

std::string NowStamp() { return std::to_string(UnixTimeNow()); }

// Sets the key's stamp to Unix seconds and its "#time=" meta entry to the same moment as a
// FILETIME in hex, replacing that entry where present and else putting it first.
void Touch(RegistryKey* key) {
  std::int64_t now = UnixTimeNow();
  key->stamp = std::to_string(now);
  FILETIME ft = UnixSecondsToFileTime(now);
  // 40 bytes hold "#time=", at most 16 hex digits and the zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "#time=%llx",
                static_cast<unsigned long long>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                ft.dwLowDateTime));
  for (auto& m : key->meta) {
    if (m.rfind("#time=", 0) == 0) {
      m = buf;
      return;
    }
  }
  key->meta.insert(key->meta.begin(), buf);
}

// Empty parts are skipped: Join(L"", L"Software") gives "Software".
std::wstring Join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + L"\\" + b;
}

// The path inside the hive file, with the 32-bit view applied.
std::wstring Resolve(const OpenKey& k) {
  // Only machine-hive paths starting with Software get Wow6432Node inserted, and not when it is
  // already second: Software\App becomes Software\Wow6432Node\App.
  auto parts = platform::SplitRegistryPath(k.path);
  if (k.hive == kMachineHive && k.view32 && !parts.empty() && text::EqualsNoCase(parts[0], L"Software") &&
      !(parts.size() > 1 && text::EqualsNoCase(parts[1], L"Wow6432Node"))) {
    parts.insert(parts.begin() + 1, L"Wow6432Node");
  }
  std::wstring out;
  for (const auto& p : parts) out = Join(out, p);
  return out;
}

// Windows gives up on a chain of more links than this.
constexpr int kMaxLinkHops = 16;

// Where a path leads once every link key on it is followed (lock held).
struct Walk {
  bool ok = false;                 // false: a link loops or leads out of the machine's hives
  int hive = kMachineHive;         // the hive that holds `node`
  RegistryKey* node = nullptr;     // the deepest key reached
  RegistryKey* parent = nullptr;   // the key `node` was found in (null for a hive root)
  std::vector<std::wstring> rest;  // the components missing below `node` (empty: found)
};

// The hive and path a link's target names ("\Registry\Machine\Software\..."). False when it
// names neither hive of the machine.
bool LinkDestination(const std::wstring& target, int* hive, std::wstring* path) {
  // Leading backslashes are dropped and "Registry\" removed without regard to case; the rest must
  // then start with one hive's root path as a whole component, followed by the end or a backslash,
  // and what follows is the path.
  std::wstring t = target;
  while (!t.empty() && t.front() == L'\\') t.erase(0, 1);
  const std::wstring lead = L"Registry\\";
  if (t.size() < lead.size() || !text::EqualsNoCase(t.substr(0, lead.size()), lead)) return false;
  t.erase(0, lead.size());
  for (int which : {kMachineHive, kUserHive}) {
    // Loaded, not Hive, so the trees WalkPath holds pointers into are not read again.
    std::wstring root = Loaded(which).RootPath();
    if (root.empty() || t.size() < root.size() || !text::EqualsNoCase(t.substr(0, root.size()), root)) continue;
    if (t.size() > root.size() && t[root.size()] != L'\\') continue;
    *hive = which;
    *path = t.substr(root.size());
    return true;
  }
  return false;
}

// Walks `path` from the root of `hive`. A link key met on the way, the last one included, is
// followed as Windows follows it when a key is opened. Brings both hives up to date first.
Walk WalkPath(int hive, const std::wstring& path) {
  // Both hives are brought up to date before any pointer is taken, since a link may cross into the
  // other hive.
  Hive(kMachineHive);
  Hive(kUserHive);
  Walk w;
  w.hive = hive;
  w.node = &Loaded(hive).root();
  auto parts = platform::SplitRegistryPath(path);
  int hops = 0;
  for (std::size_t i = 0; i < parts.size();) {
    RegistryKey* sub = w.node->FindSubkey(parts[i]);
    if (!sub) {
      w.rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
      break;
    }
    std::wstring target;
    if (sub->LinkTarget(&target)) {
      std::wstring dest;
      // Every followed link counts; the 17th gives a failed Walk, which also stops a link loop.
      if (++hops > kMaxLinkHops || !LinkDestination(target, &w.hive, &dest)) return Walk{};
      auto rest = platform::SplitRegistryPath(dest);
      // The target's components replace the walked prefix and the link, the unwalked components
      // are appended and the walk restarts at the target hive's root: A\L\B, with L leading to
      // X\Y, continues as X\Y\B.
      rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      parts = std::move(rest);
      i = 0;
      w.node = &Loaded(w.hive).root();
      w.parent = nullptr;
      continue;
    }
    w.parent = w.node;
    w.node = sub;
    ++i;
  }
  w.ok = true;
  return w;
}

// The key behind a handle or predefined key (lock held). Null with *status set on failure.
bool Lookup(HKEY handle, OpenKey* out) {
  // The predefined handles are compared by value before any address is treated as an OpenKey; they
  // give full access and an empty path.
  auto v = reinterpret_cast<std::uintptr_t>(handle);
  if (v == kCurrentUser || v == kLocalMachine) {
    out->hive = v == kLocalMachine ? kMachineHive : kUserHive;
    out->path.clear();
    out->view32 = false;
    out->access = KEY_ALL_ACCESS;
    return true;
  }
  auto* k = reinterpret_cast<OpenKey*>(handle);
  // The pointer is dereferenced only after it is found in the open set.
  if (!State().open.count(k)) return false;
  *out = *k;
  return true;
}

// The 32-bit view exists only on a 64-bit system; KEY_WOW64_64KEY wins when both flags are set,
// otherwise the view comes from the parent or the process.
bool View32(REGSAM sam, const OpenKey& parent) {
  const auto& m = platform::Machine();
  if (!m.is_64bit_os) return false;
  if (sam & KEY_WOW64_64KEY) return false;
  if (sam & KEY_WOW64_32KEY) return true;
  return parent.view32 || m.wow64_process;
}

// The record is owned by the open set until RegCloseKey deletes it.
HKEY NewHandle(const OpenKey& k) {
  auto* fresh = new OpenKey(k);
  State().open.insert(fresh);
  return reinterpret_cast<HKEY>(fresh);
}

// While the machine's FailRegistryWrite hook is on, each change is refused with
// ERROR_ACCESS_DENIED.
bool WriteRefused() { return platform::HookEnabled(L"FailRegistryWrite"); }

// The node behind an open key, for reading or (with `write`) changing its values. Lock held.
// On success k->hive names the hive that holds the node (a link may lead into the other one).
LSTATUS KeyNode(HKEY key, bool write, OpenKey* k, RegistryKey** node) {
  if (!Lookup(key, k)) return ERROR_INVALID_HANDLE;
  // Rights and hook are checked before the walk, so a refused write reads no hive.
  if (write && (!(k->access & KEY_SET_VALUE) || WriteRefused())) return ERROR_ACCESS_DENIED;
  Walk w = WalkPath(k->hive, Resolve(*k));
  // A broken link and a missing key both give ERROR_FILE_NOT_FOUND.
  if (!w.ok || !w.rest.empty()) return ERROR_FILE_NOT_FOUND;
  k->hive = w.hive;
  *node = w.node;
  return ERROR_SUCCESS;
}

LSTATUS OpenOrCreate(HKEY root, const std::wstring& subkey, REGSAM sam, HKEY* result,
                     DWORD* disposition, bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey parent;
  if (!Lookup(root, &parent)) return ERROR_INVALID_HANDLE;
  OpenKey k;
  k.hive = parent.hive;
  // The new path is the parent's logical path plus subkey; the view is chosen afresh from sam and
  // the parent.
  k.path = Join(parent.path, subkey);
  k.view32 = View32(sam, parent);
  k.access = sam;
  Walk w = WalkPath(k.hive, Resolve(k));
  if (!w.ok) return ERROR_FILE_NOT_FOUND;
  if (!w.rest.empty()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (WriteRefused()) return ERROR_ACCESS_DENIED;
    // As Wine does, the key that gains a subkey gets a new modification time.
    if (w.parent) Touch(w.node);
    RegistryKey* node = w.node;
    for (auto& part : w.rest) {
      // Each missing component is created in order below the previous one.
      node = node->AddSubkey(std::move(part), NowStamp());
      Touch(node);
    }
    node->listed = true;
    // A failed save returns before any handle is made; the dropped cache makes the next call
    // re-read the file, so the added keys vanish.
    LSTATUS rc = Save(w.hive);
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
  } else if (disposition) {
    *disposition = REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(k);
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY root, const std::wstring& subkey, DWORD, REGSAM sam, HKEY* result) {
  return OpenOrCreate(root, subkey, sam, result, nullptr, false);
}

LSTATUS RegCreateKeyExW(HKEY root, const std::wstring& subkey, DWORD, REGSAM sam, HKEY* result,
                        DWORD* disposition) {
  return OpenOrCreate(root, subkey, sam, result, disposition, true);
}

LSTATUS RegCloseKey(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  // Predefined handles are never freed.
  if (v == kCurrentUser || v == kLocalMachine) return ERROR_SUCCESS;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  auto* k = reinterpret_cast<OpenKey*>(key);
  if (!s.open.erase(k)) return ERROR_INVALID_HANDLE;
  delete k;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY root, const std::wstring& subkey) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey parent;
  if (!Lookup(root, &parent)) return ERROR_INVALID_HANDLE;
  // A predefined root itself cannot be deleted.
  if (subkey.empty() && parent.path.empty()) return ERROR_ACCESS_DENIED;
  OpenKey k = parent;
  k.path = Join(parent.path, subkey);
  k.view32 = View32(0, parent);
  Walk w = WalkPath(k.hive, Resolve(k));
  if (!w.ok || !w.rest.empty()) return ERROR_FILE_NOT_FOUND;
  // Only a key below a root with no subkeys can go: a hive root or a key with subkeys gives
  // ERROR_ACCESS_DENIED.
  if (!w.parent || !w.node->subkeys.empty() || WriteRefused()) return ERROR_ACCESS_DENIED;
  auto& siblings = w.parent->subkeys;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& sub) { return sub.get() == w.node; }));
  // The parent gets a new time unless it is the hive root.
  if (w.parent != &Loaded(w.hive).root()) Touch(w.parent);
  return Save(w.hive);
}

LSTATUS RegQueryValueExW(HKEY key, const std::wstring& name, DWORD*, DWORD* type, void* data,
                         DWORD* size) {
  // Data without a size is refused; a size without data asks for the size alone.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey k;
  RegistryKey* node = nullptr;
  if (LSTATUS rc = KeyNode(key, false, &k, &node); rc != ERROR_SUCCESS) return rc;
  const RegistryValue* v = node->FindValue(name);
  if (!v) {
    if (size && !data) *size = 0;  // a size query of a missing value reads 0, as on Windows
    return ERROR_FILE_NOT_FOUND;
  }
  if (type) *type = v->type;
  DWORD needed = static_cast<DWORD>(v->data.size());
  if (data) {
    // A buffer too small gets nothing; *size is set to the bytes needed so the caller can retry.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, v->data.data(), needed);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, const std::wstring& name, DWORD, DWORD type, const void* data,
                       DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey k;
  RegistryKey* node = nullptr;
  if (LSTATUS rc = KeyNode(key, true, &k, &node); rc != ERROR_SUCCESS) return rc;
  RegistryValue* v = node->FindValue(name);
  if (!v) v = node->AddValue(name);
  v->type = type;
  v->data.assign(static_cast<const char*>(data), size);
  Touch(node);
  // k.hive is the hive KeyNode found, which after a link may be the other one.
  return Save(k.hive);
}

LSTATUS RegDeleteValueW(HKEY key, const std::wstring& name) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey k;
  RegistryKey* node = nullptr;
  if (LSTATUS rc = KeyNode(key, true, &k, &node); rc != ERROR_SUCCESS) return rc;
  if (!node->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
  Touch(node);
  return Save(k.hive);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, std::wstring* name, DWORD name_chars) {
  if (!name) return ERROR_INVALID_PARAMETER;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey k;
  RegistryKey* node = nullptr;
  if (LSTATUS rc = KeyNode(key, false, &k, &node); rc != ERROR_SUCCESS) return rc;
  if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::wstring& sub = node->subkeys[index]->name;
  // name_chars must leave room for a terminator: a 5-character name needs 6.
  if (sub.size() + 1 > name_chars) return ERROR_MORE_DATA;
  *name = sub;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::string* data) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  OpenKey k;
  RegistryKey* node = nullptr;
  if (LSTATUS rc = KeyNode(key, false, &k, &node); rc != ERROR_SUCCESS) return rc;
  const RegistryValue* found = node->Value(index);
  if (!found) return ERROR_NO_MORE_ITEMS;
  const RegistryValue& v = *found;
  if (name) *name = v.name;
  if (type) *type = v.type;
  if (data) *data = v.data;
  return ERROR_SUCCESS;
}

LSTATUS SHGetValueW(HKEY root, const std::wstring& subkey, const std::wstring& value, DWORD* type,
                    void* data, DWORD* size) {
  HKEY key = nullptr;
  // Each helper opens a fresh handle and closes it whatever the result.
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegQueryValueExW(key, value, nullptr, type, data, size);
  RegCloseKey(key);
  return rc;
}

LSTATUS SHSetValueW(HKEY root, const std::wstring& subkey, const std::wstring& value, DWORD type,
                    const void* data, DWORD size) {
  HKEY key = nullptr;
  // Missing keys on the path are created.
  LSTATUS rc = RegCreateKeyExW(root, subkey, 0, KEY_SET_VALUE, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, value, 0, type, data, size);
  RegCloseKey(key);
  return rc;
}

LSTATUS SHDeleteValueW(HKEY root, const std::wstring& subkey, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteValueW(key, value);
  RegCloseKey(key);
  return rc;
}

namespace {
// Takes UTF-16LE units up to the first zero unit or the last whole pair: bytes 'a',0,0,0 give "a";
// an odd last byte is ignored.
std::wstring TextOfBuffer(const std::string& buffer) {
  std::size_t n = 0;
  while (n + 1 < buffer.size() && (buffer[n] || buffer[n + 1])) n += 2;
  return text::Utf16LeToWide(buffer.data(), n);
}

LSTATUS ReadString(HKEY key, const std::wstring& subkey, const std::wstring& value, bool open_key,
                   std::wstring* out, DWORD buffer_chars) {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->clear();
  // buffer_chars characters are two bytes each.
  std::string buffer(static_cast<std::size_t>(buffer_chars) * 2, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  LSTATUS rc = open_key ? SHGetValueW(key, subkey, value, &type, buffer.data(), &size)
                        : RegQueryValueExW(key, value, nullptr, &type, buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // size now holds the bytes returned; the buffer is cut to them.
  buffer.resize(size);
  *out = TextOfBuffer(buffer);
  return ERROR_SUCCESS;
}
}  // namespace

LSTATUS SHGetValueString(HKEY root, const std::wstring& subkey, const std::wstring& value,
                         std::wstring* out, DWORD buffer_chars) {
  return ReadString(root, subkey, value, true, out, buffer_chars);
}

LSTATUS SHSetValueString(HKEY root, const std::wstring& subkey, const std::wstring& value,
                         const std::wstring& text_value, bool with_terminator) {
  std::string bytes = text::WideToUtf16Le(text_value);
  // with_terminator adds one zero UTF-16 unit.
  if (with_terminator) bytes.append(2, '\0');
  return SHSetValueW(root, subkey, value, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS SHGetValueDword(HKEY root, const std::wstring& subkey, const std::wstring& value, DWORD* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  // The type is not checked: a value of up to 4 bytes fills data from its start and leaves the
  // rest 0, a longer one gives ERROR_MORE_DATA and *out is left as it was.
  DWORD data = 0, size = sizeof data, type = 0;
  LSTATUS rc = SHGetValueW(root, subkey, value, &type, &data, &size);
  if (rc == ERROR_SUCCESS) *out = data;
  return rc;
}

LSTATUS SHSetValueDword(HKEY root, const std::wstring& subkey, const std::wstring& value, DWORD data) {
  return SHSetValueW(root, subkey, value, REG_DWORD, &data, sizeof data);
}

// --- CRegKey ---

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept {
  // Self-move does nothing; otherwise the own key is closed before taking the other's.
  if (this != &other) {
    Close();
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

// The old key is replaced only once the new one is open, so a failed Open keeps it.
LSTATUS CRegKey::Open(HKEY root, const std::wstring& subkey, REGSAM sam) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, sam, &key);
  if (rc == ERROR_SUCCESS) {
    Close();
    key_ = key;
  }
  return rc;
}

LSTATUS CRegKey::Create(HKEY root, const std::wstring& subkey, REGSAM sam) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(root, subkey, 0, sam, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    Close();
    key_ = key;
  }
  return rc;
}

LSTATUS CRegKey::Close() {
  LSTATUS rc = ERROR_SUCCESS;
  // key_ is cleared even when RegCloseKey fails.
  if (key_) rc = RegCloseKey(key_);
  key_ = nullptr;
  return rc;
}

LSTATUS CRegKey::QueryStringValue(const std::wstring& name, std::wstring* out, DWORD max_chars) const {
  // Queries key_ itself, without opening a subkey.
  return ReadString(key_, L"", name, false, out, max_chars);
}

LSTATUS CRegKey::QueryDWORDValue(const std::wstring& name, DWORD* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  DWORD data = 0, size = sizeof data, type = 0;
  LSTATUS rc = RegQueryValueExW(key_, name, nullptr, &type, &data, &size);
  if (rc == ERROR_SUCCESS) *out = data;
  return rc;
}

LSTATUS CRegKey::SetStringValue(const std::wstring& name, const std::wstring& text_value, DWORD type) {
  std::string bytes = text::WideToUtf16Le(text_value);
  // Unlike SHSetValueString, the terminator is always stored.
  bytes.append(2, '\0');
  return RegSetValueExW(key_, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS CRegKey::SetDWORDValue(const std::wstring& name, DWORD value) {
  return RegSetValueExW(key_, name, 0, REG_DWORD, &value, sizeof value);
}

LSTATUS CRegKey::DeleteValue(const std::wstring& name) { return RegDeleteValueW(key_, name); }

LSTATUS CRegKey::EnumKey(DWORD index, std::wstring* name, DWORD name_chars) const {
  return RegEnumKeyExW(key_, index, name, name_chars);
}
