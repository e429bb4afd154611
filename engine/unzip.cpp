#include "engine/unzip.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/path_map.h"
#include "platform/text.h"
#include "platform/win_file.h"

namespace unzip {

namespace {

constexpr unsigned kNameBuffer = 260;

struct ArchiveCloser {
  void operator()(void* z) const { unzClose(static_cast<unzFile>(z)); }
};

// True for names that stay inside the target folder.
bool IsContainedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find_first_of(std::string(":\0", 2)) != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// minizip never finds an end-of-central-directory record at offset 0, so it refuses the
// archive that holds nothing else: a valid archive without entries.
bool IsEmptyArchive(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  unsigned char rec[22];
  if (!in.read(reinterpret_cast<char*>(rec), sizeof rec)) return false;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  auto u16 = [&](int at) { return static_cast<unsigned>(rec[at] | (rec[at + 1] << 8)); };
  return rec[0] == 'P' && rec[1] == 'K' && rec[2] == 5 && rec[3] == 6 && u16(8) == 0 && u16(10) == 0 &&
         size == 22u + u16(20);
}

// Writes the bytes to a new or replaced file; a file that could not be written whole is removed.
bool WriteWhole(const std::wstring& path, const std::vector<char>& bytes) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() ||
                  (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written) && written == bytes.size());
  CloseHandle(h);
  if (!ok) DeleteFileW(path);
  return ok;
}

}  // namespace

Outcome UnzipArchive(const std::wstring& zip_path, const std::wstring& target_prefix, const std::wstring& wanted_name) {
  Outcome out;
  const std::string prefix = text::FromWide(target_prefix, CP_ACP);
  const std::string wanted = text::FromWide(wanted_name, CP_ACP);
  const std::string host = platform::MapPath(zip_path).string();
  if (host.empty()) return out;

  std::unique_ptr<void, ArchiveCloser> zip(unzOpen64(host.c_str()));
  if (!zip) {
    out.walked = IsEmptyArchive(host);
    return out;
  }
  unzFile z = static_cast<unzFile>(zip.get());
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return out;
  if (unzGoToFirstFile(z) != UNZ_OK) {
    out.walked = true;
    return out;
  }
  for (;;) {
    unz_file_info64 info{};
    char name_buf[kNameBuffer] = {};
    if (unzGetCurrentFileInfo64(z, &info, name_buf, kNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) return out;
    const bool name_fits = info.size_filename < kNameBuffer;
    // minizip terminates the name only when it fits the buffer.
    const std::string name(name_buf, name_fits ? info.size_filename : kNameBuffer);
    if (!name.empty() && name.back() == '/') {
      // A folder entry.
    } else {
      if (info.uncompressed_size > kMaxEntryBytes || unzOpenCurrentFile(z) != UNZ_OK) return out;
      std::vector<char> bytes(static_cast<size_t>(info.uncompressed_size));
      size_t got = 0;
      while (got < bytes.size()) {
        int n = unzReadCurrentFile(z, bytes.data() + got, static_cast<unsigned>(std::min<size_t>(bytes.size() - got, 1u << 30)));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Whatever the entry holds beyond its declared size makes it unreadable, as does a bad CRC.
      char extra = 0;
      const bool complete = got == bytes.size() && unzReadCurrentFile(z, &extra, 1) == 0;
      if (unzCloseCurrentFile(z) != UNZ_OK || !complete) return out;

      const std::string target = prefix + name;
      const std::wstring target_w = text::ToWide(target, CP_ACP);
      bool written = false;
      if (name_fits && IsContainedName(name) && target.size() < MAX_PATH) written = WriteWhole(target_w, bytes);
      if (!wanted.empty() && text::EqualsNoCase(text::ToWide(name, CP_ACP), text::ToWide(wanted, CP_ACP))) {
        if (written) out.match = target_w;
        return out;
      }
    }
    const int next = unzGoToNextFile(z);
    if (next != UNZ_OK) {
      out.walked = true;
      return out;
    }
  }
}

}  // namespace unzip
