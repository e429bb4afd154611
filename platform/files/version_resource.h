// File version information (GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW).
//
// The version block is the RT_VERSION resource of a PE file (first name, first language), read
// from the machine's file. The program file itself is this Linux executable, not a PE file, so
// machine.ini [Process] FileVersion (major.minor.build.revision) gives the program file's
// version block; without that key the program file is read like any other file, and a file
// that is not a PE file or has no version resource has no version block.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;     // major << 16 | minor
  DWORD dwFileVersionLS;     // build << 16 | revision
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the version block, 0 when there is none (last error ERROR_RESOURCE_TYPE_NOT_FOUND
// or ERROR_FILE_NOT_FOUND). *handle is set to 0.
DWORD GetFileVersionInfoSizeW(const std::wstring& path, DWORD* handle);
// Copies the version block (at most `size` bytes) into `data`. FALSE when there is none.
BOOL GetFileVersionInfoW(const std::wstring& path, DWORD handle, DWORD size, void* data);
// Only the root block "\" is supported: *buffer points at the VS_FIXEDFILEINFO inside `block`
// and *length is its size. FALSE for other sub-blocks or a block without valid fixed info.
BOOL VerQueryValueW(const void* block, const std::wstring& sub_block, const void** buffer, UINT* length);

namespace platform {
// The version block of a PE image in memory; empty when it has none (also the fuzzing surface).
std::string VersionBlockOfPeImage(const std::string& image);
// A version block holding only the fixed information of a.b.c.d (file and product version).
std::string MakeVersionBlock(WORD major, WORD minor, WORD build, WORD revision);
}  // namespace platform
