#include "engine/unzip.h"

#include <libdeflate.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file_replace.h"
#include "platform/files/path_map.h"
#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/text/text.h"

namespace unzip {

namespace {

constexpr unsigned kNameBuffer = 260;
// The piece of stored bytes read, and of unpacked bytes written, at a time: small enough to stay
// in the processor's cache between the inflater and the write.
constexpr std::size_t kChunk = 64 * 1024;
// Most replacement files the check holds open for the writing step.
constexpr std::size_t kMaxKeptFiles = 64;

struct ArchiveCloser {
  void operator()(void* z) const { unzClose(static_cast<unzFile>(z)); }
};

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Device names Windows opens instead of a file, whatever the extension. The superscript digits
// are their ANSI (1252) bytes.
bool IsDeviceName(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsAsciiNoCase(base, device)) return true;
  }
  if (base.size() == 4 && (EqualsAsciiNoCase(base.substr(0, 3), "COM") || EqualsAsciiNoCase(base.substr(0, 3), "LPT"))) {
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// One part of a name between separators, as Windows would create it.
bool IsWritablePart(std::string_view part) {
  if (part == "..") return false;
  for (unsigned char c : part) {
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return false;
  return part.empty() || !IsDeviceName(part);
}

// Which file a name lands on, for telling duplicates apart: no case, one separator.
std::wstring NameKey(const std::string& name) {
  std::wstring key = text::ToLower(text::ToWide(name, CP_ACP));
  std::replace(key.begin(), key.end(), L'\\', L'/');
  return key;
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

// Reads exactly `size` bytes at `offset` of the archive file.
bool ReadAt(HANDLE file, std::uint64_t offset, unsigned char* to, std::size_t size) {
  LONG high = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return false;
  }
  DWORD read = 0;
  return size == 0 || (ReadFile(file, to, static_cast<DWORD>(size), &read) && read == size);
}

// Reads the current entry's stored bytes as they lie in the archive, piece by piece, and unpacks
// them ourselves: minizip stops at the declared size and checks the CRC of what it gave, so a
// longer stream would be cut short and pass. True only when the stream ends exactly at the
// declared size and its last stored byte, and the bytes carry the declared CRC. With a valid
// `out` the bytes are written to it as they come (never more than the declared size);
// *written tells whether all of them were.
bool ReadEntry(unzFile z, HANDLE file, const unz_file_info64& info, HANDLE out, bool* written) {
  *written = false;
  int method = 0, level = 0;
  if ((info.flag & 1) != 0) return false;  // encrypted: packages never are
  if (unzOpenCurrentFile2(z, &method, &level, 1) != UNZ_OK) return false;
  std::uint64_t at = unzGetCurrentFileZStreamPos64(z), left = info.compressed_size;
  const std::uint64_t declared = info.uncompressed_size;
  std::vector<unsigned char> in(kChunk), unpacked(kChunk);
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool writing = out != INVALID_HANDLE_VALUE && out != nullptr;
  // The next piece of stored bytes; false at the end of the entry's bytes or on a read error.
  auto read = [&](std::size_t* n) {
    *n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    if (*n == 0 || !ReadAt(file, at, in.data(), *n)) return false;
    at += *n;
    left -= *n;
    return true;
  };
  auto took = [&](const unsigned char* data, std::size_t n) {
    produced += n;
    if (produced > declared) return false;
    crc = libdeflate_crc32(crc, data, n);
    DWORD done = 0;
    if (writing && n > 0) writing = WriteFile(out, data, static_cast<DWORD>(n), &done) && done == n;
    return true;
  };

  bool ok = false;
  if (method == 0) {
    ok = info.compressed_size == declared;
    std::size_t n = 0;
    while (ok && left > 0) ok = read(&n) && took(in.data(), n);
  } else if (method == Z_DEFLATED) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) == Z_OK) {
      bool ended = false, broken = false, pending = false;
      while (!ended && !broken) {
        // An inflater that filled the last piece may hold more output without new input.
        if (stream.avail_in == 0 && !pending) {
          std::size_t n = 0;
          // A stream that wants more than the entry's stored bytes is cut short.
          if (!read(&n)) {
            broken = true;
            break;
          }
          stream.next_in = in.data();
          stream.avail_in = static_cast<uInt>(n);
        }
        stream.next_out = unpacked.data();
        stream.avail_out = static_cast<uInt>(unpacked.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
          ended = true;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream.avail_in == 0)) {
          broken = true;
        }
        if (!took(unpacked.data(), unpacked.size() - stream.avail_out)) broken = true;
        pending = stream.avail_out == 0;
      }
      inflateEnd(&stream);
      // Bytes after the end of the stream are more than the entry declares.
      ok = ended && !broken && stream.avail_in == 0 && left == 0;
    }
  }
  // In raw mode minizip checks no CRC; ours was taken over the bytes handed on.
  const bool closed = unzCloseCurrentFile(z) == UNZ_OK;
  *written = writing;
  return ok && closed && produced == declared && crc == info.crc;
}

// Records [start, end); false when it overlaps a range recorded before.
bool AddRange(std::map<std::uint64_t, std::uint64_t>* ranges, std::uint64_t start, std::uint64_t end) {
  auto next = ranges->lower_bound(start);
  if (next != ranges->end() && next->first < end) return false;
  if (next != ranges->begin() && std::prev(next)->second > start) return false;
  ranges->emplace(start, end);
  return true;
}

// The bounds of the whole archive, taken from its directory before anything is read: the
// number of entries, each entry's declared size, and no two entries over the same bytes (a small
// archive naming one large record many times). An entry whose record cannot be found is left to
// the walk, which fails on it only if it gets there.
bool LayoutWithinLimits(unzFile z, const unz_global_info64& global, const Limits& limits) {
  if (global.number_entry > limits.entries) return false;
  std::map<std::uint64_t, std::uint64_t> ranges;  // data start -> end
  for (int step = unzGoToFirstFile(z); step == UNZ_OK; step = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (info.uncompressed_size > limits.entry) return false;
    if (info.compressed_size == 0 || unzOpenCurrentFile2(z, nullptr, nullptr, 1) != UNZ_OK) continue;
    const std::uint64_t start = unzGetCurrentFileZStreamPos64(z);
    unzCloseCurrentFile(z);
    if (!AddRange(&ranges, start, start + info.compressed_size)) return false;
  }
  return true;
}

// One file entry the walk takes, as the check found it.
struct Step {
  unz64_file_pos pos{};  // where the entry's record is, to read it again
  unz_file_info64 info{};
  std::string name;
  std::wstring target;
  // Kept from the check: its bytes, written to a replacement file beside the target that the
  // writing step renames over it. Without one the entry is read again for writing.
  std::unique_ptr<platform::ScopedHandle> replacement;
};

// What the check found: the entries to write in archive order, and where the walk ended.
struct Plan {
  std::vector<Step> steps;
  bool walked = false;
  bool wanted_taken = false;  // the walk stopped at the wanted entry, which is the last step
};

// The check: every entry the walk would take is read and its bounds and data range tested,
// before anything is put in place. The bytes of the entries to write are kept for the writing
// step in replacement files beside their targets while they fit the budget, so a package is
// unpacked once; a refused walk closes them, which removes them.
bool CheckWalk(unzFile z, HANDLE file, const std::string& prefix, const std::string& wanted, const Limits& limits, Plan* plan) {
  if (unzGoToFirstFile(z) != UNZ_OK) {
    plan->walked = true;
    return true;
  }
  const std::wstring wanted_w = text::ToWide(wanted, CP_ACP);
  std::set<std::wstring> names;  // names taken by an earlier entry
  std::uint64_t total = 0, kept = 0, kept_files = 0;
  for (;;) {
    Step step;
    char name_buf[kNameBuffer] = {};
    if (unzGetCurrentFileInfo64(z, &step.info, name_buf, kNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    const bool name_fits = step.info.size_filename < kNameBuffer;
    // minizip terminates the name only when it fits the buffer.
    step.name.assign(name_buf, name_fits ? step.info.size_filename : kNameBuffer);
    if (step.name.empty() || step.name.back() != '/') {
      const std::uint64_t size = step.info.uncompressed_size;
      total += size;
      if (total > limits.total) return false;
      if (unzGetFilePos64(z, &step.pos) != UNZ_OK) return false;
      const std::string target = prefix + step.name;
      const bool first_of_name = names.insert(NameKey(step.name)).second;
      const bool is_wanted = !wanted.empty() && text::EqualsNoCase(text::ToWide(step.name, CP_ACP), wanted_w);
      // A package is read for its one file: whatever else it holds (settings, lists, files in
      // folders) is checked like the rest of the walk but never lands beside the program's own.
      bool take = (wanted.empty() || is_wanted) && name_fits && first_of_name && IsWritableEntryName(step.name) &&
                  target.size() < MAX_PATH;
      if (take) step.target = text::ToWide(target, CP_ACP);
      if (take && kept + size <= limits.keep && kept_files < kMaxKeptFiles) {
        step.replacement = std::make_unique<platform::ScopedHandle>(CreateReplacementFileW(step.target));
        // A target that cannot be created is passed over.
        take = step.replacement->valid();
      }
      bool written = false;
      if (!ReadEntry(z, file, step.info, take && step.replacement ? step.replacement->get() : INVALID_HANDLE_VALUE,
                     &written)) {
        return false;
      }
      if (take && step.replacement) {
        take = written;  // nor is one whose bytes could not be written whole
        kept += size;
        ++kept_files;
      }
      if (take) plan->steps.push_back(std::move(step));
      if (is_wanted) {
        plan->wanted_taken = take;
        return true;
      }
    }
    if (unzGoToNextFile(z) != UNZ_OK) {
      plan->walked = true;
      return true;
    }
  }
}

// Puts in place what the check accepted. False when an entry that was not kept reads differently
// now (the archive changed since the check).
bool WritePlan(unzFile z, HANDLE file, Plan* plan, std::vector<std::wstring>* written, Outcome* out) {
  for (std::size_t i = 0; i < plan->steps.size(); ++i) {
    Step& step = plan->steps[i];
    bool whole = step.replacement != nullptr;
    if (!step.replacement) {
      step.replacement = std::make_unique<platform::ScopedHandle>(CreateReplacementFileW(step.target));
      unz_file_info64 now{};
      char name_buf[kNameBuffer] = {};
      if (unzGoToFilePos64(z, &step.pos) != UNZ_OK ||
          unzGetCurrentFileInfo64(z, &now, name_buf, kNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK ||
          step.name != std::string(name_buf, std::min<uLong>(now.size_filename, kNameBuffer)) ||
          now.uncompressed_size != step.info.uncompressed_size || now.crc != step.info.crc ||
          !ReadEntry(z, file, now, step.replacement->get(), &whole)) {
        return false;
      }
    }
    const bool stored = whole && CommitReplacementFile(step.replacement->get(), FALSE);
    step.replacement.reset();
    if (stored) written->push_back(step.target);
    if (stored && plan->wanted_taken && i + 1 == plan->steps.size()) out->match = step.target;
  }
  out->walked = plan->walked;
  return true;
}

}  // namespace

bool IsWritableEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (!IsWritablePart(std::string_view(name).substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

Outcome UnzipArchive(const std::wstring& zip_path, const std::wstring& target_prefix, const std::wstring& wanted_name,
                     const Limits& limits) {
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
  // The same file again, for reading the entries' stored bytes.
  platform::ScopedHandle file(CreateFileW(zip_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  if (!file.valid()) return out;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return out;

  if (!LayoutWithinLimits(z, global, limits)) return out;
  // A walk that fails anywhere fails before its first file is put in place.
  Plan plan;
  if (!CheckWalk(z, file.get(), prefix, wanted, limits, &plan)) return out;
  std::vector<std::wstring> written;
  if (!WritePlan(z, file.get(), &plan, &written, &out)) {
    // The archive changed between the passes: take back what this walk wrote.
    for (const std::wstring& path : written) DeleteFileW(path);
    return Outcome();
  }
  return out;
}

}  // namespace unzip
