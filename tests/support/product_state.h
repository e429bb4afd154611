// What tests of the daily checks read back: local noon of a day for the fake clock, and the
// values the program keeps under its HKEY_CURRENT_USER key.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/registry/registry.h"

namespace testsupport {

// Local noon of the given day (the machine's time zone is the host's).
inline std::int64_t Noon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// A DWORD under HKCU\Software\Quenlix; 0xFFFFFFFF when it is missing.
inline DWORD RegistryDword(const wchar_t* name) {
  DWORD v = 0;
  return SHGetValueDword(HKEY_CURRENT_USER, L"Software\\Quenlix", name, &v) == ERROR_SUCCESS ? v : 0xFFFFFFFFu;
}

// A text under HKCU\Software\Quenlix; "<none>" when it is missing.
inline std::wstring RegistryText(const wchar_t* name) {
  std::wstring v;
  return SHGetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", name, &v) == ERROR_SUCCESS ? v : L"<none>";
}

}  // namespace testsupport
