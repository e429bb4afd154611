// The process's table of Windows-style handles.
//
// Every HANDLE the platform hands out (files, find handles, mappings, devices, event logs,
// threads, events, ...) points to a HandleObject registered here, so CloseHandle can close any
// of them and a stale or foreign handle value is refused (ERROR_INVALID_HANDLE) instead of
// being dereferenced.
#pragma once

#include <memory>
#include <string_view>

#include "platform/kernel/win_types.h"

namespace platform {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Takes ownership; returns the new handle (never null or INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);

// The live object of a handle as type T, or null (last error ERROR_INVALID_HANDLE) when the
// handle is not live or not a T. The object stays alive at least until `hold` is released.
template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle);

// Removes and destroys the object (once no lookup holds it). False for unknown handles.
bool CloseRegisteredHandle(HANDLE handle);

// Device names ("\\.\PhysicalDrive0", "\\.\Scsi0:") that CreateFileW hands to the device layer.
// Returns the device object, or null with the last error set when no such device exists.
std::unique_ptr<HandleObject> OpenDevice(std::wstring_view device_name, DWORD access);

namespace internal {
std::shared_ptr<HandleObject> LookupAny(HANDLE handle);
}  // namespace internal

template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle) {
  auto any = internal::LookupAny(handle);
  auto typed = std::dynamic_pointer_cast<T>(any);
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

}  // namespace platform

// Closes any handle of the platform (files, finds, mappings, threads, events, ...).
BOOL CloseHandle(HANDLE handle);
