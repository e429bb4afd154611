#include "platform/files/path_map.h"

#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/files/path_map_internal.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace platform {
namespace {

using internal::HostFd;
using internal::RootForThread;

// ASCII-only comparison: enough against the ASCII names of the redirection rules, because
// Windows' case table never maps another character into ASCII.
bool IEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Appends the key under which a name (UTF-8) is found without regard to case: its Windows
// upper case.
void AppendFolded(std::string* out, std::string_view name) {
  const std::size_t start = out->size();
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out->resize(start);
      *out += text::WideToUtf8(text::ToUpper(text::Utf8ToWide(name)));
      return;
    }
    out->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
}

std::string FoldedName(std::string_view name) {
  std::string out;
  AppendFolded(&out, name);
  return out;
}

// A folder's names by their Windows upper case, in an open-addressing table of a power-of-two
// size: a look-up is a hash, a mask and, as a rule, one slot and one entry.
class NameTable {
 public:
  struct Entry {
    std::string folded, name;  // FoldedName, the name on disk
    bool shared = false;       // more than one entry on disk has this folded name
  };

  // Adds a name on disk under its folded name. A second name under the same folded name
  // ("a.dll" beside "A.DLL") marks the first shared; the first keeps its place.
  void Add(std::string folded, std::string name) {
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    const std::uint64_t hash = Hash(folded);
    std::size_t at = Probe(folded, hash);
    if (slots_[at] != 0) {
      entries_[Index(slots_[at])].shared = true;
      return;
    }
    entries_.push_back(Entry{std::move(folded), std::move(name)});
    slots_[at] = Slot(hash, entries_.size());
  }

  // The entry of a folded name; null when none.
  const Entry* Find(std::string_view folded) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t slot = slots_[Probe(folded, Hash(folded))];
    return slot ? &entries_[Index(slot)] : nullptr;
  }

 private:
  // A slot holds the hash's upper half and the entry's index + 1; 0 is an empty slot.
  static std::uint64_t Slot(std::uint64_t hash, std::size_t index_plus_one) {
    return (hash & 0xFFFFFFFF00000000ull) | index_plus_one;
  }
  static std::size_t Index(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1; }
  static std::uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // The slot of `key`, or the empty slot where it would go.
  std::size_t Probe(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return at;
      if ((slot ^ hash) >> 32 == 0 && entries_[Index(slot)].folded == key) return at;
    }
  }

  void Grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
    for (std::uint64_t slot : old)
      if (slot) slots_[Probe(entries_[Index(slot)].folded, Hash(entries_[Index(slot)].folded))] = slot;
  }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;
};

// Case-insensitive listings of folders, re-read when the folder's modification time moves.
struct Listing {
  bool valid = true;  // false once the file stand-ins changed the folder
  struct timespec mtime {};
  ino_t ino = 0;
  // Folded names that more than one entry on disk has are marked shared: for these the
  // spelling the program wrote decides, so they never take the short way (below).
  NameTable names;
};

struct ListingCache {
  std::shared_mutex mu;
  // A folder's listing stays at its place in the map until the cache is cleared (a change
  // marks it invalid), so the cache of folders can point at it.
  std::unordered_map<std::string, Listing> dirs;
  // The short way to a folder found before: drive and the folded components of a Windows
  // folder -> the host folder the case-insensitive walk found for them and its listing. Only
  // folders reached without a shared name on the way are kept. An entry can go stale (the
  // folder renamed or removed); the look-up then sees the host folder missing or changed and
  // walks.
  struct Folder {
    std::string host;
    const Listing* listing = nullptr;
  };
  std::unordered_map<std::string, Folder> folders;
  // Moves whenever an entry of `folders` is replaced or the cache is cleared: a thread's memory
  // of the last folder it went through (see Resolve) holds only while this stays.
  std::uint64_t generation = 1;
};

ListingCache& Cache() {
  static ListingCache* cache = new ListingCache;  // process lifetime
  return *cache;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The on-disk name in `dir` matching `name` without regard to case; empty when none. *shared
// tells whether more than one entry matches.
std::string FindNoCase(const std::string& dir, const std::string& name, bool* shared) {
  *shared = false;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  auto& cache = Cache();
  const std::string folded = FoldedName(name);
  {
    std::shared_lock<std::shared_mutex> lock(cache.mu);
    auto it = cache.dirs.find(dir);
    if (it != cache.dirs.end() && it->second.valid && SameTime(it->second.mtime, st.st_mtim) &&
        it->second.ino == st.st_ino) {
      const NameTable::Entry* hit = it->second.names.Find(folded);
      *shared = hit && hit->shared;
      return hit ? hit->name : std::string();
    }
  }
  Listing listing;
  listing.mtime = st.st_mtim;
  listing.ino = st.st_ino;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string key = FoldedName(n);
      listing.names.Add(std::move(key), std::move(n));
    }
    closedir(d);
  }
  const NameTable::Entry* hit = listing.names.Find(folded);
  std::string found = hit ? hit->name : std::string();
  *shared = hit && hit->shared;
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  cache.dirs[dir] = std::move(listing);
  return found;
}

// The system call that confirms where a look-up ends: a stat; or, for a folder about to be
// listed (`folder` given), its open, which the caller reads from, and a stat of the open folder,
// which walks no path again. A file, or a folder that cannot be opened, is stat'd.
bool ProbeHost(const std::string& host, struct stat* st, HostFd* folder) {
  if (!folder) return stat(host.c_str(), st) == 0;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && stat(host.c_str(), st) == 0;
  HostFd open_folder(fd);
  if (fstat(fd, st) != 0) return false;
  *folder = std::move(open_folder);
  return true;
}

// The short way for a path whose folder the walk found before: the folder's host path from the
// cache of folders, the name's spelling from that folder's listing, and one system call: the
// stat of the file found, or, for a name the listing lacks, the stat that shows the listing is
// still the folder's. False when it cannot tell (nothing cached, a shared name, a changed or
// missing folder): the caller then walks.
struct ShortWay {
  std::string host;  // of the name
  bool listed = false;
  struct timespec mtime {};
  ino_t ino = 0;
};

// With the cache's lock held: where the short way leads in `folder`.
bool LookUpIn(const ListingCache::Folder& folder, const std::string& name, ShortWay* way) {
  thread_local std::string folded;
  folded.clear();
  AppendFolded(&folded, name);
  const Listing& listing = *folder.listing;
  if (!listing.valid) return false;
  const NameTable::Entry* hit = listing.names.Find(folded);
  if (hit && hit->shared) return false;
  way->listed = hit != nullptr;
  way->mtime = listing.mtime;
  way->ino = listing.ino;
  way->host.reserve(folder.host.size() + 1 + (hit ? hit->name.size() : name.size()));
  way->host = folder.host;
  way->host += '/';
  way->host += hit ? hit->name : name;
  return true;
}

// Without the lock: the one system call that confirms the short way.
bool Confirm(ShortWay&& way, const std::string& name, internal::Resolved* r, bool open_folder) {
  if (way.listed) {
    if (!ProbeHost(way.host, &r->st, open_folder ? &r->folder : nullptr)) return false;
    r->exists = true;
  } else {
    struct stat st;
    way.host.resize(way.host.size() - name.size() - 1);
    if (stat(way.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !SameTime(st.st_mtim, way.mtime) ||
        st.st_ino != way.ino) {
      return false;
    }
    way.host += '/';
    way.host += name;
    r->exists = false;
  }
  r->host = std::move(way.host);
  return true;
}

// The last folder a thread's short way went through: the folder's Windows text (up to and with
// the last separator), the redirection it was read with, and where it led. Paths of one folder
// follow one another in a scan; for them the folder's components need no splitting, folding or
// finding again.
struct LastFolder {
  std::wstring text;
  bool redirect = false;
  std::uint64_t generation = 0;  // the cache's when it was taken; 0 matches none
  ListingCache::Folder folder{};
};

// The short way through the cache of folders; when `last` is given it remembers the folder.
bool ResolveCached(const std::string& root, const std::string& folder_key, const std::string& name,
                   bool open_folder, internal::Resolved* r, LastFolder* last) {
  auto& cache = Cache();
  ShortWay way;
  ListingCache::Folder taken;
  std::uint64_t generation = 0;
  {
    std::shared_lock<std::shared_mutex> lock(cache.mu);
    auto folder = cache.folders.find(folder_key);
    if (folder == cache.folders.end() || folder->second.host.compare(0, root.size(), root) != 0) return false;
    if (!LookUpIn(folder->second, name, &way)) return false;
    if (last) {
      taken = folder->second;
      generation = cache.generation;
    }
  }
  if (!Confirm(std::move(way), name, r, open_folder)) return false;
  if (last) {
    last->folder = std::move(taken);
    last->generation = generation;
  }
  return true;
}

// The short way through the thread's last folder, for a path in it.
bool ResolveInLast(const LastFolder& last, const std::string& name, bool open_folder, internal::Resolved* r) {
  auto& cache = Cache();
  ShortWay way;
  {
    std::shared_lock<std::shared_mutex> lock(cache.mu);
    if (last.generation != cache.generation || !LookUpIn(last.folder, name, &way)) return false;
  }
  return Confirm(std::move(way), name, r, open_folder);
}

// Whether the last component names a DOS device (CON, PRN, AUX, NUL, COM1-9, LPT1-9), as it
// does on Windows whatever the folder, with any extension and trailing spaces before it
// ("nul.txt", "COM1 .log").
bool IsDosDeviceName(std::wstring_view name) {
  // Asked on every look-up: a name whose fifth character belongs to its base and is not a space
  // is no device, and needs no search.
  std::size_t end = 0;
  while (end < name.size() && end < 5 && name[end] != L'.' && name[end] != L':') ++end;
  if (end == 5 && name[4] != L' ') return false;
  name = name.substr(0, name.find_first_of(L".:"));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  if (name.size() == 3) {
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"})
      if (text::EqualsNoCase(name, device)) return true;
    return false;
  }
  if (name.size() != 4 || name[3] < L'1' || name[3] > L'9') return false;
  return text::EqualsNoCase(name.substr(0, 3), L"COM") || text::EqualsNoCase(name.substr(0, 3), L"LPT");
}

// A component in UTF-8, into a string whose buffer is kept (look-ups are a scan's hot path).
void AssignUtf8(std::string* out, std::wstring_view w) {
  if (std::all_of(w.begin(), w.end(), [](wchar_t c) { return c < 0x80; }))
    out->assign(w.begin(), w.end());
  else
    *out = text::WideToUtf8(w);
}

// A path's last component as it names a file: Win32 drops its trailing dots and spaces.
std::wstring_view TrimmedLastName(std::wstring_view w) {
  while (!w.empty() && (w.back() == L'.' || w.back() == L' ')) w.remove_suffix(1);
  return w;
}

enum class SplitResult { kDrivePath, kNotDrivePath, kRefused };

// Splits a Windows path into the drive folder name and its components (UTF-8), normalised as
// path_map.h describes; on success *parts holds exactly the components. *refused gets the error
// of a refused path.
SplitResult Split(std::wstring_view path, std::string* drive, std::vector<std::string>* parts, DWORD* refused) {
  const bool verbatim = path.substr(0, 4) == L"\\\\?\\";
  if (verbatim) path.remove_prefix(4);
  if (path.size() < 2 || path[1] != L':') return SplitResult::kNotDrivePath;
  wchar_t letter = path[0];
  if (letter >= L'A' && letter <= L'Z') letter = letter - L'A' + L'a';
  if (letter < L'a' || letter > L'z') return SplitResult::kNotDrivePath;
  auto is_separator = [verbatim](wchar_t c) { return c == L'\\' || (!verbatim && c == L'/'); };
  if (path.size() > 2 && !is_separator(path[2])) return SplitResult::kNotDrivePath;  // drive-relative
  *drive = std::string("drive_") + static_cast<char>(letter);
  std::wstring_view rest = path.substr(2);
  auto refuse = [refused](DWORD error) {
    *refused = error;
    return SplitResult::kRefused;
  };
  // "." and ".." first, on the components as written (so "a\...\.." is "a"); then trimming.
  thread_local std::vector<std::wstring_view> comps;  // reused: look-ups are the scan's hot path
  comps.clear();
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::size_t start = i;
    while (i < rest.size() && is_separator(rest[i])) ++i;
    if (verbatim && i - start > 1) return refuse(ERROR_INVALID_NAME);  // an empty component
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    if (j == i) break;
    const std::wstring_view w = rest.substr(i, j - i);
    if (verbatim && (w == L"." || w == L".." || w.find(L'/') != std::wstring_view::npos))
      return refuse(ERROR_INVALID_NAME);
    if (w == L"..") {
      if (!comps.empty()) comps.pop_back();
    } else if (w != L".") {
      comps.push_back(w);
    }
    i = j;
  }
  const bool ends_in_separator = !rest.empty() && is_separator(rest.back());
  // The strings of *parts are reused as they stand (a scan looks up many paths of one depth),
  // so a look-up allocates nothing for its components.
  std::size_t used = 0;
  auto next_part = [parts, &used]() -> std::string& {
    if (used == parts->size()) parts->emplace_back();
    return (*parts)[used++];
  };
  for (std::size_t k = 0; k < comps.size(); ++k) {
    std::wstring_view w = comps[k];
    if (!verbatim && k + 1 == comps.size() && !ends_in_separator) {
      w = TrimmedLastName(w);
      if (w.empty()) continue;  // "C:\dir\..." names the folder
      if (IsDosDeviceName(w)) return refuse(ERROR_NOT_SUPPORTED);
    } else if (!verbatim && w.back() == L'.') {
      w.remove_suffix(1);
      if (w == L"..") return refuse(ERROR_INVALID_NAME);  // a folder written "..."
    }
    AssignUtf8(&next_part(), w);
  }
  parts->resize(used);
  return SplitResult::kDrivePath;
}

void ApplyRedirection(std::vector<std::string>& parts, bool redirect) {
  if (parts.size() < 2 || !IEq(parts[0], "windows")) return;
  if (!Machine().wow64_process) return;
  if (IEq(parts[1], "sysnative")) {
    parts[1] = "System32";
    return;
  }
  if (!redirect || !IEq(parts[1], "system32")) return;
  if (parts.size() >= 3) {
    static const char* const kExempt[] = {"catroot", "catroot2", "driverstore", "logfiles", "spool"};
    for (const char* e : kExempt)
      if (IEq(parts[2], e)) return;
    if (parts.size() >= 4 && IEq(parts[2], "drivers") && IEq(parts[3], "etc")) return;
  }
  parts[1] = "SysWOW64";
}

// Whether a path's redirection depends on its last component (see ApplyRedirection): in
// C:\Windows the names Sysnative and System32, under System32 the exempt folders.
bool LastNameSteersRedirection(const std::vector<std::string>& parts, bool redirect) {
  if (parts.empty() || !IEq(parts[0], "windows") || !Machine().wow64_process) return false;
  const std::size_t folders = parts.size() - 1;
  return folders == 1 || (redirect && folders >= 2 && folders <= 3 && IEq(parts[1], "system32"));
}

// A path as its folder's text (up to and with the last separator) and its last name as it
// names a file there (trailing dots and spaces gone). False for paths whose last component
// takes the splitting's rules ("." and "..", a folder named by trailing dots, a device name, a
// verbatim path) and for a name that is only a folder's.
bool FolderAndName(std::wstring_view path, std::wstring_view* folder, std::wstring_view* name) {
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') return false;
  std::size_t sep = path.size();
  while (sep > 0 && path[sep - 1] != L'\\' && path[sep - 1] != L'/') --sep;
  if (sep-- == 0) return false;
  const std::wstring_view w = TrimmedLastName(path.substr(sep + 1));
  if (w.empty() || IsDosDeviceName(w)) return false;
  *folder = path.substr(0, sep + 1);
  *name = w;
  return true;
}

}  // namespace

namespace internal {

const std::string& RootForThread() {
  // Asked on every look-up and listing: kept per thread until the machine's generation moves.
  thread_local std::uint64_t generation = 0;
  thread_local std::string root;
  const std::uint64_t now = MachineGeneration();
  if (generation != now) {
    root = MachineRoot().native();
    generation = now;
  }
  return root;
}

HostFd& HostFd::operator=(HostFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

HostFd::~HostFd() {
  if (fd_ >= 0) ::close(fd_);
}

Resolved Resolve(std::wstring_view windows_path, bool redirect, bool open_folder) {
  Resolved r;
  const std::string& root = RootForThread();
  if (root.empty()) return r;
  HostFd* const folder = open_folder ? &r.folder : nullptr;
  thread_local LastFolder last;
  thread_local std::string last_name;
  std::wstring_view folder_text, name_text;
  const bool in_a_folder = FolderAndName(windows_path, &folder_text, &name_text);
  if (in_a_folder && last.generation != 0 && last.redirect == redirect && folder_text == last.text) {
    AssignUtf8(&last_name, name_text);
    if (ResolveInLast(last, last_name, open_folder, &r)) return r;
  }

  std::string drive;
  thread_local std::vector<std::string> parts;  // reused: look-ups are the scan's hot path
  if (Split(windows_path, &drive, &parts, &r.refused) != SplitResult::kDrivePath) return r;
  const bool remember = in_a_folder && !parts.empty() && !LastNameSteersRedirection(parts, redirect);
  ApplyRedirection(parts, redirect);

  // The key of the path's folder in the cache of folders.
  thread_local std::string folder_key;
  folder_key = drive;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder_key += '/';
    AppendFolded(&folder_key, parts[i]);
  }
  if (!parts.empty() &&
      ResolveCached(root, folder_key, parts.back(), open_folder, &r, remember ? &last : nullptr)) {
    if (remember) {
      last.text.assign(folder_text.begin(), folder_text.end());
      last.redirect = redirect;
    }
    return r;
  }

  std::string exact = root;
  exact += '/';
  exact += drive;
  for (const auto& p : parts) {
    exact += '/';
    exact += p;
  }
  if (ProbeHost(exact, &r.st, folder)) {
    r.host = std::move(exact);
    r.exists = true;
    return r;
  }
  // Walk component by component, matching each without regard to case.
  std::string host = root;
  host += '/';
  bool shared = false;
  std::string d = FindNoCase(root, drive, &shared);
  host += d.empty() ? drive : d;
  bool missing = d.empty();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    bool shared_here = false;
    std::string actual = missing ? std::string() : FindNoCase(host, p, &shared_here);
    if (i + 1 == parts.size() && !missing && !shared) {
      // The folder of the last component, now listed: the next look-up in it takes the short way.
      auto& cache = Cache();
      std::unique_lock<std::shared_mutex> lock(cache.mu);
      auto listing = cache.dirs.find(host);
      if (listing != cache.dirs.end()) {
        cache.folders[folder_key] = {host, &listing->second};
        ++cache.generation;
      }
    }
    shared = shared || shared_here;
    if (actual.empty()) missing = true;
    host += '/';
    host += actual.empty() ? p : actual;
  }
  r.exists = !missing && ProbeHost(host, &r.st, folder);
  r.host = std::move(host);
  return r;
}

Resolved ResolveForThread(std::wstring_view windows_path) {
  return Resolve(windows_path, Wow64RedirectionOnForThisThread());
}

Resolved ResolveFolderForThread(std::wstring_view windows_path) {
  return Resolve(windows_path, Wow64RedirectionOnForThisThread(), true);
}

void InvalidateListing(const std::string& host_dir) {
  auto& cache = Cache();
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  auto it = cache.dirs.find(host_dir);
  if (it != cache.dirs.end()) it->second.valid = false;
}

}  // namespace internal

std::filesystem::path MapPath(std::wstring_view windows_path) {
  return internal::ResolveForThread(windows_path).host;
}

std::filesystem::path MapPathRedirect(std::wstring_view windows_path, bool redirect) {
  return internal::Resolve(windows_path, redirect).host;
}

std::wstring UnmapPath(const std::filesystem::path& host_path) {
  const std::filesystem::path& root = MachineRoot();
  if (root.empty()) return {};
  std::string r = root.lexically_normal().string();
  std::string h = host_path.lexically_normal().string();
  if (!r.empty() && r.back() == '/') r.pop_back();
  if (h.size() < r.size() + 8 || h.compare(0, r.size(), r) != 0 || h[r.size()] != '/') return {};
  std::string rest = h.substr(r.size() + 1);
  if (rest.compare(0, 6, "drive_") != 0 || rest.size() < 7) return {};
  if (rest.size() > 7 && rest[7] != '/') return {};
  std::wstring out;
  out.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(rest[6]))));
  out += L":\\";
  if (rest.size() > 8) {
    std::wstring tail = text::Utf8ToWide(rest.substr(8));
    for (auto& c : tail)
      if (c == L'/') c = L'\\';
    out += tail;
  }
  return out;
}

void ClearPathCache() {
  auto& cache = Cache();
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  cache.dirs.clear();
  cache.folders.clear();
  ++cache.generation;
}

}  // namespace platform
