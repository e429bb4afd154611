/*
 * Text conversion, version comparison and file helpers, some of which must see the real System32
 * on 64-bit Windows. Those file helpers hold a RedirectionOff guard while they work; it switches
 * the thread's WOW64 file-system redirection off and restores it when it goes out of scope.
 * Version strings are split at dots, and each part is read with ReadPart before a part-by-part
 * comparison. ResolveShortcutTarget uses FileExistsNoRedirect and ReplaceAll to pick whichever
 * Program Files folder really holds a shortcut's target.
 */
#include "core/utils.h"

#include <cstring>
#include <cwchar>
#include <ctime>
#include <new>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/process/process.h"
#include "platform/shell/shell_link.h"

namespace {

bool ProcessIsWow64() {
  BOOL wow64 = FALSE;
  // A failing IsWow64Process counts as not WOW64.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Switches the thread's WOW64 redirection off for its lifetime when the process is WOW64.
class RedirectionOff {
 public:
  RedirectionOff() {
    if (!ProcessIsWow64()) return;
    active_ = Wow64DisableWow64FsRedirection(&old_) != FALSE;
    // failed_ is set only in a WOW64 process whose switch-off failed; elsewhere there is nothing
    // to switch, and callers go on.
    failed_ = !active_;
  }
  ~RedirectionOff() {
    if (active_) Wow64RevertWow64FsRedirection(old_);
  }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;
  bool failed() const { return failed_; }

 private:
  void* old_ = nullptr;
  bool active_ = false;
  bool failed_ = false;
};

// One dotted part read as _wtoi reads it (at most 15 characters of it), clamped to int.
long long ReadPart(std::wstring_view part) {
  // Only the first 15 characters count: in "0000000000000009" the 9 is the 16th, so the part reads
  // 0.
  part = part.substr(0, 15);
  std::size_t i = 0;
  while (i < part.size() && (part[i] == L' ' || part[i] == L'\t')) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == L'+' || part[i] == L'-')) negative = part[i++] == L'-';
  long long v = 0;
  for (; i < part.size() && part[i] >= L'0' && part[i] <= L'9'; ++i) {
    v = v * 10 + (part[i] - L'0');
    // Capping at 2^31 keeps the sum from overflowing and still lets "-2147483648" come out exact;
    // the positive side is cut to 2147483647 below.
    if (v > 2147483648ll) v = 2147483648ll;
  }
  v = negative ? -v : v;
  if (v > 2147483647ll) v = 2147483647ll;
  return v;
}

// Each dot starts a part, even an empty one: "1.10" gives {1, 10}, "" gives {0} and "1." gives {1,
// 0}.
std::vector<long long> SplitVersion(const std::wstring& s) {
  std::vector<long long> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find(L'.', start);
    parts.push_back(ReadPart(std::wstring_view(s).substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start)));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::wstring ReplaceAll(std::wstring s, std::wstring_view from, std::wstring_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::wstring::npos) {
    s.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps a replacement from being matched again.
    pos += to.size();
  }
  return s;
}

}  // namespace

std::wstring Utf8BufferToCString(const char* bytes, std::size_t length) {
  if (!bytes) return {};
  std::string_view s(bytes, length);
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return text::ToWide(s, CP_UTF8);
}

std::wstring Utf8TextToCString(const char* t) {
  if (!t) return {};
  return text::ToWide(t, CP_UTF8);
}

MallocBuffer CStringToUtf8Malloc(const std::wstring& t) {
  std::string utf8 = text::FromWide(t, CP_UTF8);
  char* buf = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (!buf) return nullptr;
  std::memcpy(buf, utf8.c_str(), utf8.size() + 1);
  return MallocBuffer(buf);
}

std::string WideToMultiByte(const std::wstring& t, UINT code_page) { return text::FromWide(t, code_page); }

int CompareVersions(const std::wstring& a, const std::wstring& b) {
  std::vector<long long> pa = SplitVersion(a), pb = SplitVersion(b);
  std::size_t i = 0;
  for (; i < pa.size() && i < pb.size(); ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  for (std::size_t j = i; j < pa.size(); ++j)
    if (pa[j] > 0) return 1;
  for (std::size_t j = i; j < pb.size(); ++j)
    if (pb[j] > 0) return -1;
  return 0;
}

bool FileExistsNoRedirect(const std::wstring& path) {
  RedirectionOff off;
  if (off.failed()) return false;
  return PathFileExistsW(path) != FALSE;
}

bool CopyFileNoRedirect(const std::wstring& source, const std::wstring& target, bool delete_source) {
  if (target.size() >= MAX_PATH) return false;
  RedirectionOff off;
  if (off.failed()) return false;
  std::size_t sep = target.find_last_of(L"\\/");
  // The sep > 2 test skips a separator at or before "C:\", so a file in a drive's root needs no
  // folder.
  if (sep != std::wstring::npos && sep > 2) SHCreateDirectoryExW(target.substr(0, sep));
  const bool copied = CopyFileW(source, target, FALSE) != FALSE;
  // Only a source that reached its target may go.
  if (delete_source && copied) DeleteFileW(source);
  return copied;
}

namespace {

// Whether both files can be read and hold the same bytes.
bool SameBytes(const std::wstring& a, const std::wstring& b) {
  // Sharing read and write lets files that others hold open still be compared.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  platform::ScopedHandle fa(CreateFileW(a, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  platform::ScopedHandle fb(CreateFileW(b, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  LONGLONG size_a = 0, size_b = 0;
  if (!fa.valid() || !fb.valid() || !GetFileSizeEx(fa.get(), &size_a) || !GetFileSizeEx(fb.get(), &size_b) ||
      size_a != size_b) {
    return false;
  }
  std::vector<char> block_a(1 << 16), block_b(1 << 16);
  for (;;) {
    DWORD got_a = 0, got_b = 0;
    if (!ReadFile(fa.get(), block_a.data(), static_cast<DWORD>(block_a.size()), &got_a) ||
        !ReadFile(fb.get(), block_b.data(), static_cast<DWORD>(block_b.size()), &got_b) || got_a != got_b) {
      return false;
    }
    // Both files reached their end together, with every block equal.
    if (got_a == 0) return true;
    if (std::memcmp(block_a.data(), block_b.data(), got_a) != 0) return false;
  }
}

}  // namespace

bool InstallFileNoRedirect(const std::wstring& source, const std::wstring& target) {
  if (CopyFileNoRedirect(source, target, false)) return true;
  // The guard inside CopyFileNoRedirect has ended, so the comparison needs its own guard to see
  // the same files.
  RedirectionOff off;
  return !off.failed() && SameBytes(source, target);
}

std::uint64_t GetFileSize64(const std::wstring& path, bool share) {
  HANDLE f = CreateFileW(path, GENERIC_READ, share ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
  // An open failure, including a sharing conflict when share is false, cannot be told apart from
  // an empty file.
  if (f == INVALID_HANDLE_VALUE) return 0;
  LONGLONG size = 0;
  if (!GetFileSizeEx(f, &size)) size = 0;
  CloseHandle(f);
  return static_cast<std::uint64_t>(size);
}

std::wstring ResolveShortcutTarget(const std::wstring& shortcut_path) {
  std::wstring target;
  if (!platform::ReadShortcutTarget(shortcut_path, &target)) return {};
  // The target is cut to 259 characters, the longest a MAX_PATH buffer holds with its terminator.
  if (target.size() >= MAX_PATH) target.resize(MAX_PATH - 1);
  // For example, a missing target "C:\Program Files\Tool\tool.exe" becomes "C:\Program Files
  // (x86)\Tool\tool.exe" when that file exists; otherwise the original stays.
  if (ProcessIsWow64() && !FileExistsNoRedirect(target)) {
    static const std::wstring kPf = L"\\Program Files\\";
    static const std::wstring kPf86 = L"\\Program Files (x86)\\";
    if (target.find(kPf) != std::wstring::npos) {
      std::wstring other = ReplaceAll(target, kPf, kPf86);
      if (FileExistsNoRedirect(other)) target = other;
    } else if (target.find(kPf86) != std::wstring::npos) {
      std::wstring other = ReplaceAll(target, kPf86, kPf);
      if (FileExistsNoRedirect(other)) target = other;
    }
  }
  return target;
}

std::wstring FormatTimeText(std::int64_t time, const std::wstring& format) {
  if (time < 0) return {};
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  wchar_t buf[260];
  // wcsftime returns 0 when the text and its terminator do not fit in 260 characters, so longer
  // results give an empty string.
  std::size_t n = std::wcsftime(buf, 260, format.c_str(), &tm);
  if (n == 0) return {};
  return std::wstring(buf, n);
}
