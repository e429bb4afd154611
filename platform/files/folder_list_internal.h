// The folder-listing steps FindFirstFileW and ListFolder share (not part of the platform's
// contract).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/path_map_internal.h"
#include "platform/kernel/win_types.h"

namespace platform::internal {

// A "*" or "?" outside the "\\?\" prefix of a verbatim path.
bool HasWildcard(std::wstring_view path);

// A FindFirstFileW mask in the form the file system matches it; see folder_list.cpp.
std::wstring DosMask(std::wstring_view mask);
// Matches an upper-cased name against a DosMask, as the file system does.
bool DosMatch(std::wstring_view mask, std::wstring_view upper_name);

// A listing request taken apart as FindFirstFileW takes its pattern: the folder looked up and
// the mask. False, with the last error FindFirstFileW reports, when it can list nothing.
struct FolderQuery {
  std::wstring folder, mask;
  Resolved dir;
  bool wild = false;  // the mask has a wildcard: a folder pass, not a look-up of one name
  std::wstring dos_mask;  // with `wild`: the mask as DosMatch takes it
  bool drive_root = false;  // no "." and ".." entries
};
bool StartFolderQuery(const std::wstring& pattern, FolderQuery* query);

struct RawFolderEntry {
  std::string host_name;  // as on disk
  std::wstring name, upper;
  unsigned char type;  // the directory entry's DT_ kind
};

// Reads the entries of the query's folder whose names match its mask ("." and ".." left out)
// in one directory pass, ordered by upper-cased name as NTFS lists them. Returns the open folder
// descriptor for stat'ing entries (the query keeps it), or -1 with ERROR_ACCESS_DENIED set.
int ReadFolderEntries(const FolderQuery& query, std::vector<RawFolderEntry>* out);

}  // namespace platform::internal
