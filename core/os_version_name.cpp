/*
 * Reads the running version through RtlGetVersion and logs its raw fields. It then maps the major
 * and minor numbers, and for some releases the service pack or build number, to a short name. The
 * name is copied into the caller's buffer.
 */
#include "core/os_version_name.h"

#include <cwchar>

#include "core/run_log.h"
#include "platform/machine/os_version.h"

namespace {

const wchar_t* NameFor(const OSVERSIONINFOEXW& v) {
  // Server editions share their client twin's name: the product type is not consulted.
  switch (v.dwMajorVersion) {
    case 5:
      if (v.dwMinorVersion == 0) return L"Windows2000";
      if (v.dwMinorVersion == 1) return L"WindowsXP";
      if (v.dwMinorVersion == 2) return L"Windows2003";
      return nullptr;
    case 6:
      if (v.dwMinorVersion == 0) return L"Vista";
      // 6.1 with any service pack gives Windows7.1, and 6.1 without one gives Windows7.
      if (v.dwMinorVersion == 1) return v.wServicePackMajor == 0 ? L"Windows7" : L"Windows7.1";
      if (v.dwMinorVersion == 2) return L"Windows8";
      if (v.dwMinorVersion == 3) return L"Windows8.1";
      return nullptr;
    case 10:
      // Build 21999 gives Windows10; builds 22000 and above give Windows11.
      if (v.dwMinorVersion == 0) return v.dwBuildNumber < 22000 ? L"Windows10" : L"Windows11";
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

bool GetOsVersionName(wchar_t* buffer, std::size_t capacity) {
  if (platform::LookUpRtlGetVersion() != platform::RtlGetVersionLookup::kFound) return false;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = kOsVersionInfoExWSize;
  if (RtlGetVersion(&info) != STATUS_SUCCESS) return false;
  // The fields are logged before naming, so a version without a name is still recorded; the early
  // returns above write no log line.
  WriteLog(L"[System Param] %d %d %d %s", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
           static_cast<int>(info.wSuiteMask), static_cast<const wchar_t*>(info.szCSDVersion));
  const wchar_t* name = NameFor(info);
  if (!name || !buffer || capacity == 0) return false;
  std::size_t n = std::wcslen(name);
  // The copy is cut to leave room for the terminating zero: capacity 5 gives 4 characters, "Wind".
  if (n >= capacity) n = capacity - 1;
  std::wmemcpy(buffer, name, n);
  buffer[n] = L'\0';
  return true;
}
