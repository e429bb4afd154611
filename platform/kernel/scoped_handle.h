// Ownership of one platform handle (files, devices, processes, mappings, ...): closed with
// CloseHandle when the owner goes. Both null and INVALID_HANDLE_VALUE mean "no handle", since
// Windows calls disagree on which one they return for failure.
#pragma once

#include "platform/kernel/handle_table.h"

namespace platform {

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes the handle now (the owner then holds none).
  void Reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

}  // namespace platform
