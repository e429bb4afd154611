// The readers of disk answers: serial numbers from identify data and storage descriptors.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/machine_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size copies, so that a read past what the device returned is caught.
  std::vector<unsigned char> descriptor(data, data + size);
  (void)SerialFromStorageDescriptor(descriptor.data(), descriptor.size());
  std::vector<unsigned char> identify(size);
  if (size) std::memcpy(identify.data(), data, size);
  (void)SerialFromIdentifyData(identify.data(), identify.size());
  return 0;
}
