/*
 * Maps Windows drive paths onto host paths under the machine root, and maps such host paths back.
 * Resolve splits a path into a "drive_x" folder and components, applies WOW64 System32
 * redirection, then tries the exact spelling with a single stat. Only if that misses does it walk
 * component by component, matching names without regard to case through cached folder listings.
 * The listings are shared process-wide under a shared_mutex and reused while a folder's
 * modification time is unchanged; InvalidateListing and ClearPathCache drop them.
 */
#include "platform/path_map.h"

#include <sys/stat.h>

#include <dirent.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/machine.h"
#include "platform/path_map_internal.h"
#include "platform/text.h"
#include "platform/win_file.h"

namespace platform {
namespace {

// Only ASCII A–Z are folded; UTF-8 bytes of 0x80 and above pass unchanged, so non-ASCII names
// match only when their case is the same.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Applies the same folding as LowerAscii but compares in place, without allocating.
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

// Case-insensitive listings of folders, re-read when the folder's modification time moves.
struct Listing {
  struct timespec mtime {};
  // If two names on disk differ only by case, emplace keeps whichever one readdir returned first.
  std::unordered_map<std::string, std::string> by_lower;  // lower-case name -> name on disk
};

struct ListingCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, Listing> dirs;
};

ListingCache& Cache() {
  // Created once on first use and never freed.
  static ListingCache* cache = new ListingCache;  // process lifetime
  return *cache;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The on-disk name in `dir` matching `name` without regard to case; empty when none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  struct stat st;
  // A missing path or a non-folder gives an empty result, which callers treat as "no such name".
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  auto& cache = Cache();
  const std::string lower = LowerAscii(name);
  {
    std::shared_lock<std::shared_mutex> lock(cache.mu);
    auto it = cache.dirs.find(dir);
    // If the cached modification time differs, the entry is stale and the folder is read again
    // below.
    if (it != cache.dirs.end() && SameTime(it->second.mtime, st.st_mtim)) {
      auto hit = it->second.by_lower.find(lower);
      return hit == it->second.by_lower.end() ? std::string() : hit->second;
    }
  }
  // The folder is read without holding the lock. Two threads may both read it; the later store
  // wins, and both listings are equivalent.
  Listing listing;
  listing.mtime = st.st_mtim;
  // If opendir fails, an empty listing is still cached under this modification time, so look-ups
  // keep missing until the time moves or the entry is invalidated.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      listing.by_lower.emplace(LowerAscii(n), n);
    }
    closedir(d);
  }
  auto hit = listing.by_lower.find(lower);
  std::string found = hit == listing.by_lower.end() ? std::string() : hit->second;
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  cache.dirs[dir] = std::move(listing);
  return found;
}

// Splits a Windows path into the drive folder name and its components (UTF-8), resolving "."
// and ".." textually. False for paths that are not absolute drive paths.
bool Split(std::wstring_view path, std::string* drive, std::vector<std::string>* parts) {
  // Strips the "\\?\" long-path prefix so that such paths split like ordinary ones.
  if (path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
  // "\\server\share" fails here because path[1] is a backslash; "C:" alone passes and yields no
  // components.
  if (path.size() < 2 || path[1] != L':') return false;
  wchar_t letter = path[0];
  if (letter >= L'A' && letter <= L'Z') letter = letter - L'A' + L'a';
  if (letter < L'a' || letter > L'z') return false;
  // "C:x.dll" is relative to the drive's current folder, which cannot be mapped, so it is refused.
  if (path.size() > 2 && path[2] != L'\\' && path[2] != L'/') return false;  // drive-relative
  *drive = std::string("drive_") + static_cast<char>(letter);
  std::wstring_view rest = path.substr(2);
  std::size_t i = 0;
  std::string comp;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == L'\\' || rest[i] == L'/')) ++i;
    std::size_t j = i;
    bool ascii = true;
    while (j < rest.size() && rest[j] != L'\\' && rest[j] != L'/') {
      if (rest[j] >= 0x80) ascii = false;
      ++j;
    }
    if (j > i) {
      std::wstring_view w = rest.substr(i, j - i);
      if (w == L".") {
      } else if (w == L"..") {
        // A ".." at the drive root is dropped, so "C:\..\..\etc" stays inside drive_c.
        if (!parts->empty()) parts->pop_back();
      } else if (ascii) {
        // ASCII components are narrowed character by character, skipping the UTF-8 conversion.
        comp.assign(w.begin(), w.end());
        parts->push_back(comp);
      } else {
        parts->push_back(text::WideToUtf8(w));
      }
    }
    i = j;
  }
  return true;
}

void ApplyRedirection(std::vector<std::string>& parts, bool redirect) {
  // Redirection applies only below a top-level Windows folder, in any case; "C:\Other\System32" is
  // left alone.
  if (parts.size() < 2 || !IEq(parts[0], "windows")) return;
  // A process that is not WOW64 gets no redirection at all, not even the Sysnative alias.
  if (!Machine().wow64_process) return;
  // Sysnative names the real System32 whatever `redirect` says.
  if (IEq(parts[1], "sysnative")) {
    parts[1] = "System32";
    return;
  }
  if (!redirect || !IEq(parts[1], "system32")) return;
  if (parts.size() >= 3) {
    // These System32 subfolders, and drivers\etc below, are exempt. Other paths under drivers,
    // such as drivers\x.sys, are redirected.
    static const char* const kExempt[] = {"catroot", "catroot2", "driverstore", "logfiles", "spool"};
    for (const char* e : kExempt)
      if (IEq(parts[2], e)) return;
    if (parts.size() >= 4 && IEq(parts[2], "drivers") && IEq(parts[3], "etc")) return;
  }
  // For example, Windows\system32\a.dll becomes Windows\SysWOW64\a.dll, and Windows\system32 alone
  // becomes Windows\SysWOW64.
  parts[1] = "SysWOW64";
}

}  // namespace

namespace internal {

Resolved Resolve(std::wstring_view windows_path, bool redirect) {
  Resolved r;
  const std::filesystem::path& root = MachineRoot();
  // With no machine root, the result is an empty host path with exists false.
  if (root.empty()) return r;
  std::string drive;
  // The thread_local vector keeps its capacity between calls; it is cleared first so no components
  // leak over from the previous path.
  thread_local std::vector<std::string> parts;  // reused: look-ups are the scan's hot path
  parts.clear();
  if (!Split(windows_path, &drive, &parts)) return r;
  ApplyRedirection(parts, redirect);

  std::string exact = root.string();
  exact += '/';
  exact += drive;
  for (const auto& p : parts) {
    exact += '/';
    exact += p;
  }
  // A hit on the exact spelling costs one stat and fills r.st.
  if (stat(exact.c_str(), &r.st) == 0) {
    r.host = std::move(exact);
    r.exists = true;
    return r;
  }
  // Walk component by component, matching each without regard to case.
  std::string host = root.string();
  host += '/';
  // The drive folder itself is also matched without regard to case inside the root.
  std::string d = FindNoCase(root.string(), drive);
  host += d.empty() ? drive : d;
  // Once a component is missing, later ones are not searched and keep the program's spelling:
  // C:\windows\NewDir\File.Txt gives Windows/NewDir/File.Txt.
  bool missing = d.empty();
  for (const auto& p : parts) {
    std::string actual = missing ? std::string() : FindNoCase(host, p);
    if (actual.empty()) missing = true;
    host += '/';
    host += actual.empty() ? p : actual;
  }
  // The result exists only if every component matched and the final stat succeeds.
  r.exists = !missing && stat(host.c_str(), &r.st) == 0;
  r.host = std::move(host);
  return r;
}

Resolved ResolveForThread(std::wstring_view windows_path) {
  return Resolve(windows_path, Wow64RedirectionOnForThisThread());
}

void InvalidateListing(const std::string& host_dir) {
  auto& cache = Cache();
  std::unique_lock<std::shared_mutex> lock(cache.mu);
  // The next look-up in this folder reads it again, even if its modification time has not changed.
  cache.dirs.erase(host_dir);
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
  // Both paths are normalized so that "." and ".." do not defeat the prefix comparison.
  std::string r = root.lexically_normal().string();
  std::string h = host_path.lexically_normal().string();
  if (!r.empty() && r.back() == '/') r.pop_back();
  // At least 8 characters ('/', "drive_" and the letter) must follow the root, and the root must
  // end at a separator, so "/rootX" does not match "/root".
  if (h.size() < r.size() + 8 || h.compare(0, r.size(), r) != 0 || h[r.size()] != '/') return {};
  std::string rest = h.substr(r.size() + 1);
  if (rest.compare(0, 6, "drive_") != 0 || rest.size() < 7) return {};
  // A name such as "drive_cd" is refused; exactly "drive_c" gives "C:\".
  if (rest.size() > 7 && rest[7] != '/') return {};
  std::wstring out;
  // drive_c/Windows/x.dll gives C:\Windows\x.dll, with the letter upper-cased and slashes turned
  // into backslashes.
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
}

}  // namespace platform
