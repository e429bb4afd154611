#include "engine/manual_scan.h"

#include "core/utils.h"
#include "engine/bare_name.h"

bool IsImportMissing(const std::wstring& name, const std::wstring& program_folder,
                     const std::wstring& windows_folder, bool exe_is_64bit, bool is_wow64) {
  // A name from the file becomes part of a path only when it cannot leave the folder.
  if (!IsBareFileName(name)) return false;
  if (FileExistsNoRedirect(program_folder + name)) return false;
  if (FileExistsNoRedirect(windows_folder + L"\\WinSxS\\" + name)) return false;
  const wchar_t* system = exe_is_64bit || !is_wow64 ? L"\\System32\\" : L"\\SysWOW64\\";
  return !FileExistsNoRedirect(windows_folder + system + name);
}
