#include "platform/files/folder_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/files/folder_list_internal.h"
#include "platform/files/win_file_internal.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace platform {
namespace internal {

bool HasWildcard(std::wstring_view path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) path.remove_prefix(4);
  return path.find_first_of(L"*?") != std::wstring_view::npos;
}

// "*.*" is "*"; a "?" is DOS_QM (">": one character, or none before a dot or at the end); a "*"
// before a dot is DOS_STAR ("<": any characters up to the name's last dot); a dot before "?",
// "*" or the end is DOS_DOT ("\"": a dot, or nothing at the end). Letters are upper-cased, as
// names are compared in upper case. So "*." finds names without an extension and "name.*" finds
// "name" too, as on Windows.
std::wstring DosMask(std::wstring_view mask) {
  if (mask == L"*.*") return L"*";
  std::wstring out;
  out.reserve(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    wchar_t c = mask[i];
    wchar_t next = i + 1 < mask.size() ? mask[i + 1] : L'\0';
    if (c == L'?') out.push_back(L'>');
    else if (c == L'*' && next == L'.') out.push_back(L'<');
    else if (c == L'.' && (next == L'?' || next == L'*' || next == L'\0')) out.push_back(L'"');
    else out.push_back(text::ToUpperChar(c));
  }
  return out;
}

bool DosMatch(std::wstring_view mask, std::wstring_view name) {
  if (mask == L"*") return true;
  const std::size_t p = mask.size(), n = name.size();
  const std::size_t last_dot = name.rfind(L'.');
  // ok[i * (n + 1) + j]: mask[i..] matches name[j..]; filled from the ends.
  std::vector<char> ok((p + 1) * (n + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return ok[i * (n + 1) + j]; };
  at(p, n) = 1;
  for (std::size_t i = p; i-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool more = j < n;
      bool r;
      switch (mask[i]) {
        case L'*': r = at(i + 1, j) || (more && at(i, j + 1)); break;
        case L'<': r = at(i + 1, j) || (more && (last_dot == std::wstring_view::npos || j < last_dot) && at(i, j + 1)); break;
        case L'>': r = more && name[j] != L'.' ? at(i + 1, j + 1) : at(i + 1, j); break;
        case L'"': r = more ? name[j] == L'.' && at(i + 1, j + 1) : at(i + 1, j); break;
        default: r = more && name[j] == mask[i] && at(i + 1, j + 1); break;
      }
      at(i, j) = r;
    }
  }
  return at(0, 0);
}

bool StartFolderQuery(const std::wstring& pattern, FolderQuery* q) {
  std::size_t sep = pattern.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return Fail(ERROR_PATH_NOT_FOUND);
  q->folder = pattern.substr(0, sep);
  q->mask = pattern.substr(sep + 1);
  if (q->folder.size() == 2) q->folder += L'\\';  // "C:" + "\*"
  if (q->mask.empty()) return Fail(ERROR_FILE_NOT_FOUND);  // "folder\" names no entry
  if (HasWildcard(q->folder)) return Fail(ERROR_INVALID_NAME);
  q->wild = q->mask.find_first_of(L"*?") != std::wstring::npos;
  // A folder to be read comes open from the look-up: its open stands for its stat.
  q->dir = q->wild ? ResolveFolderForThread(q->folder) : ResolveForThread(q->folder);
  if (!q->dir.exists || !S_ISDIR(q->dir.st.st_mode))
    return Fail(q->dir.exists ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);  // a file is no folder
  if (q->wild) q->dos_mask = DosMask(q->mask);
  q->drive_root = q->dir.host.rfind('/') == RootForThread().size();
  return true;
}

int ReadFolderEntries(const FolderQuery& q, std::vector<RawFolderEntry>* out) {
  const int dfd = q.dir.folder.get();
  if (dfd < 0) {  // the folder is there but could not be opened
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Large reads: a folder of a few thousand entries comes in one or two calls.
  constexpr std::size_t kBuffer = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    ssize_t n = ::getdents64(dfd, buffer.get(), kBuffer);
    if (n <= 0) break;  // an error ends the pass with what was read, as readdir does
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      RawFolderEntry raw;
      raw.name = text::Utf8ToWide(name);
      raw.upper = text::ToUpper(raw.name);
      if (!DosMatch(q.dos_mask, raw.upper)) continue;
      raw.host_name = name;
      raw.type = e->d_type;
      out->push_back(std::move(raw));
    }
  }
  // NTFS lists a folder by upper-cased name, whatever the host disk's order.
  std::stable_sort(out->begin(), out->end(),
                   [](const RawFolderEntry& a, const RawFolderEntry& b) { return a.upper < b.upper; });
  return dfd;
}

}  // namespace internal

bool ListFolder(const std::wstring& folder, const std::wstring& mask, std::vector<FolderEntry>* entries) {
  entries->clear();
  internal::FolderQuery q;
  if (!internal::StartFolderQuery(folder + L"\\" + mask, &q)) return false;
  if (!q.wild) {
    internal::Resolved one = internal::ResolveForThread(q.folder + L"\\" + q.mask);
    if (one.exists) {
      FolderEntry e;
      e.name = text::Utf8ToWide(one.host.substr(one.host.rfind('/') + 1));
      if (S_ISDIR(one.st.st_mode)) e.attributes = internal::AttributesOfHost(&one.host, one.st);
      entries->push_back(std::move(e));
    }
  } else {
    std::vector<internal::RawFolderEntry> raw;
    int dfd = internal::ReadFolderEntries(q, &raw);
    if (dfd < 0) return false;
    if (!q.drive_root) {
      for (const wchar_t* dot : {L".", L".."})
        if (internal::DosMatch(q.dos_mask, dot)) entries->push_back(FolderEntry{dot, FILE_ATTRIBUTE_DIRECTORY});
    }
    const bool stored_bits = internal::StoredAttributesInUse();
    entries->reserve(entries->size() + raw.size());
    for (auto& r : raw) {
      FolderEntry e;
      // The directory entry tells a file from a folder; a folder's own bits (read-only, stored
      // ones) and what a link points at need its stat, as does a file system without kinds.
      if (r.type == DT_DIR || r.type == DT_LNK || r.type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, r.host_name.c_str(), &st, 0) != 0) continue;  // a dangling link is not listed
        if (S_ISDIR(st.st_mode)) {
          if (stored_bits) {
            std::string host = q.dir.host + '/' + r.host_name;
            e.attributes = internal::AttributesOfHost(&host, st);
          } else {
            e.attributes = internal::AttributesOfHost(nullptr, st);
          }
        }
      }
      e.name = std::move(r.name);
      entries->push_back(std::move(e));
    }
  }
  if (entries->empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace platform
