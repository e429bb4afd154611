// Device namespace of CreateFileW. Devices answer from what the machine folder describes.
#include "platform/handle_table.h"

namespace platform {

std::unique_ptr<HandleObject> OpenDevice(std::wstring_view, DWORD) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace platform
