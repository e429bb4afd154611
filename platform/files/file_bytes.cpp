/*
 * Reads files whole through the Windows file calls. ReadWholeFileW opens the file so others may
 * still read and write it, then reads in 64 KiB pieces until end of file or the limit.
 */
#include "platform/files/file_bytes.h"

#include "platform/files/win_file.h"

bool ReadRemainingBytes(HANDLE file, std::string* bytes, std::size_t limit) {
  char buf[65536];
  DWORD got = 0;
  // The limit is checked between reads, so up to one buffer's worth past it can be appended.
  while (bytes->size() < limit) {
    if (!ReadFile(file, buf, sizeof buf, &got)) return false;
    if (got == 0) break;
    bytes->append(buf, got);
  }
  return true;
}

bool ReadWholeFileW(const std::wstring& path, std::string* bytes, std::size_t limit) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  bool ok = ReadRemainingBytes(h, bytes, limit);
  // Captured before CloseHandle, which may change it, and restored on failure.
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error);
  return ok;
}
