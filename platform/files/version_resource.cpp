/*
 * Answers the version-information calls by finding a file's version block and reading its fixed
 * information back. BlockOf picks the source. For the machine's program file it uses a block built
 * by MakeVersionBlock from the machine.ini FileVersion key when that key parses. Otherwise it
 * walks the file's PE headers and resource tree through VersionBlockOfPeImage.
 * GetFileVersionInfoSizeW and GetFileVersionInfoW each build the block anew, and VerQueryValueW
 * then finds the VS_FIXEDFILEINFO inside the copy the caller holds.
 */
#include "platform/files/version_resource.h"

#include <cstring>
#include <cwchar>

#include "platform/files/file_bytes.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace {

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

DWORD U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
DWORD U32(const std::string& b, std::size_t at) {
  return U16(b, at) | (U16(b, at + 2) << 16);
}
// Compares n against the remaining length rather than computing at + n, so a huge offset read from
// the file cannot wrap around and pass.
bool Has(const std::string& b, std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; }

bool ParseVersion(const std::wstring& text, WORD parts[4]) {
  unsigned v[4] = {};
  int n = 0;
  std::size_t i = 0;
  while (n < 4) {
    if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
    unsigned value = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
      value = value * 10 + (text[i++] - L'0');
      if (value > 0xFFFF) return false;
    }
    v[n++] = value;
    if (n < 4) {
      if (i >= text.size() || text[i] != L'.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  for (int k = 0; k < 4; ++k) parts[k] = static_cast<WORD>(v[k]);
  return true;
}

std::string BlockOf(const std::wstring& path) {
  const auto& m = platform::Machine();
  // The program path is matched case-insensitively. A missing or unparsable FileVersion falls
  // through to reading the program file like any other file.
  if (text::EqualsNoCase(path, m.program_path)) {
    std::wstring v = platform::MachineIniValue(L"Process", L"FileVersion");
    WORD parts[4];
    if (!v.empty() && ParseVersion(v, parts)) return platform::MakeVersionBlock(parts[0], parts[1], parts[2], parts[3]);
  }
  // Version resources of the files read here are small; the cap keeps a huge file from being
  // read whole.
  std::string image;
  // An unreadable or too large file gives an empty block, which callers report as having no
  // version resource.
  if (!ReadWholeFileW(path, &image, 64u << 20)) return {};
  return platform::VersionBlockOfPeImage(image);
}

}  // namespace

namespace platform {

std::string VersionBlockOfPeImage(const std::string& b) {
  if (!Has(b, 0, 64) || b[0] != 'M' || b[1] != 'Z') return {};
  // Offset 0x3C of the DOS header holds the file offset of the PE signature.
  std::size_t pe = U32(b, 0x3C);
  if (!Has(b, pe, 24) || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return {};
  std::size_t file_header = pe + 4;
  std::size_t sections = U16(b, file_header + 2);
  std::size_t optional_size = U16(b, file_header + 16);
  std::size_t optional = file_header + 20;
  if (!Has(b, optional, 2)) return {};
  DWORD magic = U16(b, optional);
  // The PE32 (0x10b) and PE32+ (0x20b) optional headers put their data directories at different
  // offsets, and any other magic is rejected. The check on the next line requires the directory
  // table to reach at least the resource entry, index 2 at 8 bytes each.
  std::size_t dirs = magic == 0x10b ? optional + 96 : magic == 0x20b ? optional + 112 : 0;
  if (!dirs || !Has(b, optional, optional_size) || dirs + 3 * 8 > optional + optional_size) return {};
  DWORD resource_rva = U32(b, dirs + 2 * 8);
  if (!resource_rva) return {};
  std::size_t section_table = optional + optional_size;
  auto to_offset = [&](DWORD rva, std::size_t* offset) {
    for (std::size_t s = 0; s < sections; ++s) {
      std::size_t at = section_table + s * 40;
      if (!Has(b, at, 40)) return false;
      DWORD vsize = U32(b, at + 8), vaddr = U32(b, at + 12), raw_size = U32(b, at + 16), raw = U32(b, at + 20);
      // A section covers the larger of its virtual and raw sizes. An RVA past the raw data but
      // inside the virtual size has no bytes in the file, so it is refused.
      DWORD span = vsize > raw_size ? vsize : raw_size;
      if (rva >= vaddr && rva - vaddr < span) {
        if (rva - vaddr >= raw_size) return false;
        *offset = static_cast<std::size_t>(raw) + (rva - vaddr);
        return true;
      }
    }
    return false;
  };
  std::size_t root = 0;
  if (!to_offset(resource_rva, &root)) return {};
  // Walks one directory level: the entry with `id` (or the first entry when id is 0).
  auto find_entry = [&](std::size_t dir, DWORD id, DWORD* target) {
    if (!Has(b, dir, 16)) return false;
    std::size_t named = U16(b, dir + 12), ids = U16(b, dir + 14);
    // A set high bit on the name marks a named entry, which never matches a numeric id. The 4096
    // cap bounds the walk when the entry counts are corrupt.
    for (std::size_t e = 0; e < named + ids && e < 4096; ++e) {
      std::size_t at = dir + 16 + e * 8;
      if (!Has(b, at, 8)) return false;
      DWORD name = U32(b, at);
      if (id == 0 || (!(name & 0x80000000u) && name == id)) {
        *target = U32(b, at + 4);
        return true;
      }
    }
    return false;
  };
  DWORD t = 0;
  // Three levels follow: type, then name, then language. The first two must point at
  // subdirectories (high bit set), with offsets relative to the resource root. The last must point
  // at a data entry.
  if (!find_entry(root, 16 /* RT_VERSION */, &t) || !(t & 0x80000000u)) return {};
  std::size_t level2 = root + (t & 0x7FFFFFFFu);
  if (!find_entry(level2, 0, &t) || !(t & 0x80000000u)) return {};
  std::size_t level3 = root + (t & 0x7FFFFFFFu);
  if (!find_entry(level3, 0, &t) || (t & 0x80000000u)) return {};
  std::size_t data_entry = root + t;
  if (!Has(b, data_entry, 16)) return {};
  // The data entry holds an RVA and a size, so it needs the section mapping again before the bytes
  // can be sliced out.
  DWORD data_rva = U32(b, data_entry), data_size = U32(b, data_entry + 4);
  std::size_t data = 0;
  if (!to_offset(data_rva, &data) || !Has(b, data, data_size)) return {};
  return b.substr(data, data_size);
}

std::string MakeVersionBlock(WORD major, WORD minor, WORD build, WORD revision) {
  std::string key = text::WideToUtf16Le(L"VS_VERSION_INFO");
  key.append(2, '\0');
  std::string block(6, '\0');
  block += key;
  while (block.size() % 4) block.push_back('\0');
  VS_FIXEDFILEINFO info{};
  info.dwSignature = VS_FFI_SIGNATURE;
  info.dwStrucVersion = 0x00010000;
  info.dwFileVersionMS = info.dwProductVersionMS = (static_cast<DWORD>(major) << 16) | minor;
  info.dwFileVersionLS = info.dwProductVersionLS = (static_cast<DWORD>(build) << 16) | revision;
  info.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32
  info.dwFileType = 1;      // VFT_APP
  block.append(reinterpret_cast<const char*>(&info), sizeof info);
  WORD length = static_cast<WORD>(block.size()), value_length = sizeof info;
  std::memcpy(&block[0], &length, 2);
  std::memcpy(&block[2], &value_length, 2);
  return block;
}

}  // namespace platform

DWORD GetFileVersionInfoSizeW(const std::wstring& path, DWORD* handle) {
  if (handle) *handle = 0;
  if (!PathFileExistsW(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string block = BlockOf(path);
  if (block.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(const std::wstring& path, DWORD, DWORD size, void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string block = BlockOf(path);
  if (block.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // Copies at most size bytes and still returns TRUE when the block is longer.
  std::memcpy(data, block.data(), block.size() < size ? block.size() : size);
  return TRUE;
}

BOOL VerQueryValueW(const void* block, const std::wstring& sub_block, const void** buffer, UINT* length) {
  // Only the root query is answered, and the block's own leading length bounds every read that
  // follows.
  if (!block || !buffer || sub_block != L"\\") return FALSE;
  const auto* p = static_cast<const unsigned char*>(block);
  WORD total = static_cast<WORD>(p[0] | (p[1] << 8));
  WORD value_length = static_cast<WORD>(p[2] | (p[3] << 8));
  if (total < 6 || value_length < sizeof(VS_FIXEDFILEINFO)) return FALSE;
  // Skip the key (UTF-16, zero-terminated) and align to 32 bits.
  std::size_t at = 6;
  while (at + 1 < total && (p[at] || p[at + 1])) at += 2;
  // Steps past the terminator before rounding up. In a MakeVersionBlock block this gives 38, which
  // rounds to 40, where the fixed info starts.
  at += 2;
  at = (at + 3) & ~static_cast<std::size_t>(3);
  if (at + sizeof(VS_FIXEDFILEINFO) > total) return FALSE;
  DWORD signature;
  std::memcpy(&signature, p + at, 4);
  if (signature != VS_FFI_SIGNATURE) return FALSE;
  *buffer = p + at;
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
