#include "platform/kernel/handle_table.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> live;
  std::uintptr_t next = 0x1000;
};

Table& TheTable() {
  static Table* table = new Table;  // process lifetime: handles may be closed at exit
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  // Handle values are multiples of 4, as on Windows, and never reused while the process runs.
  t.next += 4;
  t.live.emplace(t.next, std::shared_ptr<HandleObject>(std::move(object)));
  return reinterpret_cast<HANDLE>(t.next);
}

namespace internal {
std::shared_ptr<HandleObject> LookupAny(HANDLE handle) {
  auto& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.live.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.live.end()) return nullptr;
  return it->second;
}
}  // namespace internal

bool CloseRegisteredHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> doomed;
  {
    auto& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.live.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.live.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    doomed = std::move(it->second);
    t.live.erase(it);
  }
  return true;  // destroyed here or when the last lookup lets go
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return platform::CloseRegisteredHandle(handle) ? TRUE : FALSE;
}
