/*
 * Answers the Windows version query from the machine's [Windows] facts. Hooks let tests make
 * ntdll.dll or its RtlGetVersion export look absent, or make the call fail.
 */
#include "platform/machine/os_version.h"

#include "platform/machine/machine.h"

namespace platform {

RtlGetVersionLookup LookUpRtlGetVersion() {
  // The missing-library hook is checked first, so it wins when both hooks are set.
  if (HookEnabled(L"NtdllMissing")) return RtlGetVersionLookup::kNoLibrary;
  if (HookEnabled(L"RtlGetVersionMissing")) return RtlGetVersionLookup::kNoFunction;
  return RtlGetVersionLookup::kFound;
}

}  // namespace platform

NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info) {
  if (!info || info->dwOSVersionInfoSize != kOsVersionInfoExWSize || platform::HookEnabled(L"RtlGetVersionFails"))
    return STATUS_UNSUCCESSFUL;
  const auto& m = platform::Machine();
  info->dwMajorVersion = m.major;
  info->dwMinorVersion = m.minor;
  info->dwBuildNumber = m.build;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  // The CSD text is clipped to 127 characters, leaving room for the terminator in the
  // 128-character array.
  std::size_t n = m.service_pack.size() < 127 ? m.service_pack.size() : 127;
  m.service_pack.copy(info->szCSDVersion, n);
  info->szCSDVersion[n] = L'\0';
  // These casts keep only the low bits, so a suite mask of 65792 arrives as 256.
  info->wServicePackMajor = static_cast<WORD>(m.service_pack_major);
  info->wServicePackMinor = static_cast<WORD>(m.service_pack_minor);
  info->wSuiteMask = static_cast<WORD>(m.suite_mask);
  info->wProductType = static_cast<BYTE>(m.product_type);
  return STATUS_SUCCESS;
}
