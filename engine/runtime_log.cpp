/*
 * Logs the version and lower-cased display name of each Visual C++ run-time listed under the
 * machine's Uninstall key, followed by a separator line.
 */
#include "engine/runtime_log.h"

#include <string>

#include "core/run_log.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr DWORD kNameChars = 256;          // 255 characters and the zero
constexpr DWORD kValueBufferChars = 256;   // 512 bytes

}  // namespace

void LogInstalledVcRuntimes() {
  CRegKey uninstall;
  if (uninstall.Open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ) == ERROR_SUCCESS) {
    std::wstring subkey_name;
    // The first failure of EnumKey ends the loop, so a subkey name it cannot return also hides
    // every subkey after it.
    for (DWORD index = 0; uninstall.EnumKey(index, &subkey_name, kNameChars) == ERROR_SUCCESS; ++index) {
      CRegKey subkey;
      // A subkey that cannot be opened or has no readable DisplayName is skipped rather than
      // ending the walk.
      if (subkey.Open(uninstall, subkey_name, KEY_READ) != ERROR_SUCCESS) continue;
      std::wstring display_name;
      if (subkey.QueryStringValue(L"DisplayName", &display_name, kValueBufferChars) != ERROR_SUCCESS)
        continue;
      // Lowering before the search makes the match case-insensitive; the lowered text is also what
      // gets logged.
      display_name = text::ToLower(display_name);
      if (display_name.find(L"microsoft visual c++") == std::wstring::npos) continue;
      std::wstring version;
      if (subkey.QueryStringValue(L"DisplayVersion", &version, kValueBufferChars) == ERROR_SUCCESS)
        WriteLog(L"[%s] %s", version, display_name);
    }
  }
  // This line is outside the if, so the separator is written even when the key cannot be opened.
  WriteLog(L"---------------------------------------------------------------");
}
