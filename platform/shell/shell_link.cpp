/*
 * Extracts the local target path from shell-link (.lnk) bytes. ParseShortcutTarget checks the
 * header, skips the optional item-id list and reads the LinkInfo block through Reader. Each Reader
 * accessor checks its offset against the buffer, or against a given end, before touching any
 * bytes. ReadShortcutTarget loads a file of at most 1 MiB into memory and passes the bytes to
 * ParseShortcutTarget. Most failures set the last error: ERROR_INVALID_PARAMETER for damaged or
 * unreadable data, ERROR_FILE_NOT_FOUND when the link holds no local base path.
 */
#include "platform/shell/shell_link.h"

#include <cstring>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/text/text.h"

namespace platform {
namespace {

// kHasLinkTargetIdList and kHasLinkInfo test the header's link flags (offset 20);
// kVolumeIdAndLocalBasePath tests the LinkInfo flags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Reader does little-endian reads from one byte span; each read returns false rather than reading
// outside it.
struct Reader {
  const unsigned char* p;
  std::size_t size;
  bool U16(std::size_t at, std::uint32_t* v) const {
    // It compares the remaining length instead of computing at + 2, so a huge offset cannot wrap
    // around and pass the check.
    if (at > size || size - at < 2) return false;
    *v = p[at] | (p[at + 1] << 8);
    return true;
  }
  bool U32(std::size_t at, std::uint32_t* v) const {
    if (at > size || size - at < 4) return false;
    *v = p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
    return true;
  }
  // A zero-terminated ANSI string inside [begin, end).
  bool Ansi(std::size_t at, std::size_t end, std::string* out) const {
    // Ansi succeeds only if a zero byte lies before end. End must not exceed size; callers ensure
    // this through the LinkInfo bounds check.
    if (at >= end) return false;
    const void* z = std::memchr(p + at, 0, end - at);
    if (!z) return false;
    out->assign(reinterpret_cast<const char*>(p + at), static_cast<const unsigned char*>(z) - (p + at));
    return true;
  }
  bool Unicode(std::size_t at, std::size_t end, std::wstring* out) const {
    // Unicode scans two-byte units from at for a 0x0000 unit before end and converts the text in
    // front of it. With no terminator, or only an odd tail byte, it returns false.
    for (std::size_t i = at; i + 1 < end; i += 2) {
      if (p[i] == 0 && p[i + 1] == 0) {
        *out = text::Utf16LeToWide(p + at, i - at);
        return true;
      }
    }
    return false;
  }
};

}  // namespace

bool ParseShortcutTarget(const void* bytes, std::size_t size, std::wstring* target) {
  Reader r{static_cast<const unsigned char*>(bytes), size};
  std::uint32_t header_size, flags;
  // The order matters: size >= 0x4C is checked before memcmp reads bytes 4..19. The header must
  // declare exactly 0x4C bytes, and bytes 4..19 must equal kLinkClsid.
  if (!r.U32(0, &header_size) || header_size != 0x4C || size < 0x4C ||
      std::memcmp(r.p + 4, kLinkClsid, 16) != 0 || !r.U32(20, &flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::size_t at = 0x4C;
  if (flags & kHasLinkTargetIdList) {
    std::uint32_t id_list_size;
    if (!r.U16(at, &id_list_size)) return false;
    // The item-id list is a 16-bit size followed by that many bytes, and it is skipped unread. An
    // oversized size only moves at past the end, so the next U32 fails.
    at += 2 + id_list_size;
  }
  if (!(flags & kHasLinkInfo)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::uint32_t info_size, info_header, info_flags, base_off, suffix_off;
  // LinkInfo must be at least 0x1C bytes and lie wholly inside the buffer. From its start, offset
  // 4 holds its header size, 8 its flags, 16 the ANSI base offset and 24 the ANSI suffix offset.
  if (!r.U32(at, &info_size) || info_size < 0x1C || at + info_size > size || !r.U32(at + 4, &info_header) ||
      !r.U32(at + 8, &info_flags) || !r.U32(at + 16, &base_off) || !r.U32(at + 24, &suffix_off)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!(info_flags & kVolumeIdAndLocalBasePath)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const std::size_t end = at + info_size;
  std::wstring base, suffix;
  std::uint32_t base_off_u = 0, suffix_off_u = 0;
  // A header size of 0x24 or more adds Unicode offsets at 28 and 32. These are used when the
  // Unicode base offset is nonzero; otherwise the ANSI strings are read in the machine's code
  // page.
  if (info_header >= 0x24 && r.U32(at + 28, &base_off_u) && r.U32(at + 32, &suffix_off_u) && base_off_u) {
    if (!r.Unicode(at + base_off_u, end, &base)) return false;
    // A missing or unreadable suffix is not an error; the base alone becomes the target.
    if (suffix_off_u) r.Unicode(at + suffix_off_u, end, &suffix);
  } else {
    std::string a;
    if (!r.Ansi(at + base_off, end, &a)) return false;
    base = text::ToWide(a, CP_ACP);
    std::string s;
    if (suffix_off && r.Ansi(at + suffix_off, end, &s)) suffix = text::ToWide(s, CP_ACP);
  }
  if (base.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Base "C:\Games" and suffix "x.exe" join as "C:\Games\x.exe". A base that already ends in "\"
  // gets no second one.
  if (!suffix.empty() && base.back() != L'\\') base += L'\\';
  *target = base + suffix;
  return true;
}

bool ReadShortcutTarget(const std::wstring& shortcut_path, std::wstring* target) {
  HANDLE f = CreateFileW(shortcut_path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (f == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  std::vector<unsigned char> bytes;
  // Empty files and files over 1 MiB are refused before any allocation.
  bool ok = GetFileSizeEx(f, &size) && size > 0 && size <= (1 << 20);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    DWORD read = 0;
    // A short read also fails, so parsing never sees a partly filled buffer.
    ok = ReadFile(f, bytes.data(), static_cast<DWORD>(size), &read) && read == size;
  }
  CloseHandle(f);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ParseShortcutTarget(bytes.data(), bytes.size(), target);
}

}  // namespace platform
