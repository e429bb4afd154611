// The Windows version as RtlGetVersion reports it (ntdll.dll, looked up at run time).
//
// Answered from machine.ini [Windows]. Hooks: "NtdllMissing" (the library does not load),
// "RtlGetVersionMissing" (the export is absent), "RtlGetVersionFails" (it returns a failure
// status).
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);

// The OSVERSIONINFOEXW record (284 bytes on Windows; the size field is checked).
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize = 0;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  wchar_t szCSDVersion[128] = {};
  WORD wServicePackMajor = 0;
  WORD wServicePackMinor = 0;
  WORD wSuiteMask = 0;
  BYTE wProductType = 0;
  BYTE wReserved = 0;
};
// The record's size as Windows declares it (the size field callers set).
constexpr DWORD kOsVersionInfoExWSize = 284;

namespace platform {

enum class RtlGetVersionLookup { kNoLibrary, kNoFunction, kFound };

// Whether ntdll.dll loads and exports RtlGetVersion on this machine.
RtlGetVersionLookup LookUpRtlGetVersion();

}  // namespace platform

// Fills the record (dwOSVersionInfoSize must be kOsVersionInfoExWSize). Fails with
// STATUS_UNSUCCESSFUL when the "RtlGetVersionFails" hook is set or the size is wrong.
NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info);
