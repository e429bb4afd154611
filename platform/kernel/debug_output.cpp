/*
 * Collects each OutputDebugStringW call as one entry in a mutex-guarded, never-freed sink that
 * tests read and clear, optionally echoing it to stderr as UTF-8.
 */
#include "platform/kernel/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text/text.h"

namespace platform {
namespace {
struct Sink {
  std::mutex mu;
  std::vector<std::wstring> lines;
};
Sink& TheSink() {
  static Sink* sink = new Sink;
  return *sink;
}
}  // namespace

std::vector<std::wstring> DebugOutputLines() {
  auto& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.lines;
}

void ClearDebugOutput() {
  auto& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lines.clear();
}

}  // namespace platform

void OutputDebugStringW(const std::wstring& text) {
  // Read once on the first call; setting the variable later changes nothing.
  static const bool to_stderr = [] {
    const char* v = std::getenv("RAVENDEL_DEBUG_OUTPUT");
    return v && std::strcmp(v, "1") == 0;
  }();
  auto& s = platform::TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  // Bounded: the object-store client writes here in every run, and nobody may be reading.
  if (s.lines.size() >= 10000) s.lines.erase(s.lines.begin(), s.lines.begin() + 5000);
  s.lines.push_back(text);
  if (to_stderr) std::fputs(text::WideToUtf8(text).c_str(), stderr);
}
