#include "core/run_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "platform/text/text.h"

namespace {

constexpr std::size_t kMaxPath = 259;
constexpr std::size_t kMaxMessage = 511;
constexpr wchar_t kPathBeforeStartUp[] = L"c:\\ftlog.log";

struct LogPath {
  std::mutex mu;
  std::wstring path = kPathBeforeStartUp;
  // Writers of this process take turns, so none of them finds the file held by another and
  // loses its line; a holder outside (another process) still costs the line.
  std::mutex write_mu;
};

LogPath& ThePath() {
  static LogPath* p = new LogPath;  // process lifetime: workers may log during exit
  return *p;
}

std::atomic<bool>& TraceSwitch() {
  static std::atomic<bool> on{[] {
    const char* v = std::getenv("RAVENDEL_DEBUG_TRACE");
    return v && std::strcmp(v, "1") == 0;
  }()};
  return on;
}

std::string TimeStamp() {
  platform::LocalTime t = GetLocalTimeNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

void SetLogFilePath(const std::wstring& path) {
  auto& p = ThePath();
  std::lock_guard<std::mutex> lock(p.mu);
  p.path = path.substr(0, kMaxPath);
}

void ResetLogFilePath() { SetLogFilePath(kPathBeforeStartUp); }

std::wstring GetLogFilePath() {
  auto& p = ThePath();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.path;
}

void WriteLogText(std::wstring_view message) {
  if (message.size() > kMaxMessage) message = message.substr(0, kMaxMessage);
  std::lock_guard<std::mutex> turn(ThePath().write_mu);
  // No sharing: a line is either written whole or lost, never interleaved with another.
  HANDLE file = CreateFileW(GetLogFilePath(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string line = TimeStamp();
  line += '-';
  line += text::FromWide(message, CP_ACP);
  line += "\r\n";
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written);
  CloseHandle(file);
}

bool DebugTraceEnabled() { return TraceSwitch().load(std::memory_order_relaxed); }
void SetDebugTraceEnabled(bool on) { TraceSwitch().store(on, std::memory_order_relaxed); }
void DebugTraceText(std::wstring_view message) { OutputDebugStringW(std::wstring(message)); }
