// A names-only folder listing, as the native directory query gives it: the entries of one
// folder in one pass, for callers that need the names and which of them are folders, not the
// sizes and times FindFirstFileW/FindNextFileW report for every entry.
#pragma once

#include <string>
#include <vector>

#include "platform/files/win_file.h"

namespace platform {

struct FolderEntry {
  std::wstring name;  // as stored on disk
  // A folder's attributes exactly as FindFirstFileW reports them (FILE_ATTRIBUTE_DIRECTORY plus
  // its read-only and stored bits). 0 for a file: a file's bits are not read.
  DWORD attributes = 0;
  bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Lists what FindFirstFileW(folder + "\" + mask) and FindNextFileW would: the same names in the
// same order ("." and ".." first, then by upper-cased name), the same mask matching, and on
// failure FALSE with the same last error (ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND for a missing folder). The folder is read with one directory pass; only
// a folder entry, or one the directory entry leaves open (a link), is stat'd.
bool ListFolder(const std::wstring& folder, const std::wstring& mask, std::vector<FolderEntry>* entries);

}  // namespace platform
