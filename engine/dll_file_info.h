// The per-DLL record of a repair and the operations the repairs share around it: unpacking a
// downloaded package (UnzipToWorkFolder) or the data-list archive (UnzipToDataFolder), the
// failure report to the maker's service (dll_file_info.cpp), the CDN store's signed download
// URL and upload (cdn_store.cpp) and the outside web source's query (web_source*).
//
// A record belongs to the object that holds it and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/web_source.h"
#include "platform/kernel/win_types.h"

class CDllFileInfo {
 public:
  CDllFileInfo() = default;
  CDllFileInfo(const CDllFileInfo&) = delete;
  CDllFileInfo& operator=(const CDllFileInfo&) = delete;

  // Stores the folder; on 64-bit Windows a folder containing "\Program Files\" sets
  // is64BitTarget (never cleared again; "Program Files (x86)" does not set it).
  void SetTargetFolder(const std::wstring& folder);

  // Unpacks every entry of the archive into the data folder (existing files replaced). True
  // when the walk reached the archive's end; false when the archive or an entry is unreadable.
  bool UnzipToDataFolder(const std::wstring& zip_path);

  // Tells the maker's service that the library could not be downloaded. True only when the
  // service answered with result 1. Silent.
  bool ReportFailure(std::int32_t code);

  // The CDN store's signed, expiring download URL of an object key (cannot fail; with empty
  // settings the store refuses the URL).
  std::string MakeCdnUrl(const std::wstring& object_key);

  // Uploads a library file with its description for the maker's callback service. True when
  // the store answered 200.
  bool UploadToCdn(const std::wstring& local_path, const std::wstring& version, const std::wstring& bitness);

  // The outside web source's candidates of a DLL (web_source.cpp): empties `list`, fills it in
  // page order with the files that pass the bitness filter (-1 any, 0 "32", 1 "64"), the first
  // selected. True when the list holds a candidate. The record's own fields are not used.
  bool QueryWebSource(const std::wstring& dll_name, int filter, DllCandidateList* list);

  std::wstring dllName;       // the DLL's file name, or the manual target text
  std::wstring targetFolder;  // where the library is installed
  BYTE is64BitTarget = 0;     // reported as os_bit
  DllCandidateList candidates;
};

// Unpacks from the package the entry whose whole stored name equals `wanted_name` (no case)
// into the AppData folder, and nothing else (the entries before it are only checked); returns
// that entry's written file, or empty (no match, the match not written, or the archive or an
// entry before it unreadable).
std::wstring UnzipToWorkFolder(const std::wstring& zip_path, const std::wstring& wanted_name);
