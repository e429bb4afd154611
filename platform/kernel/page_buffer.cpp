/*
 * Keeps the bytes in one anonymous private mapping that Reserve grows with mremap, so existing
 * contents move with it, while Append doubles the capacity as needed.
 */
#include "platform/kernel/page_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer::~PageBuffer() {
  if (data_) munmap(data_, capacity_);
}

bool PageBuffer::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  constexpr std::size_t kPage = 4096, kHugePage = 2u << 20;
  const std::size_t step = bytes >= kHugePage ? kHugePage : kPage;
  // Rounds up to the step: 10000 bytes become 12288, and 3 MiB plus one byte becomes 4 MiB.
  bytes = (bytes + step - 1) / step * step;
  void* p = data_ ? mremap(data_, capacity_, bytes, MREMAP_MAYMOVE)
                  : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  if (bytes >= kHugePage) madvise(p, bytes, MADV_HUGEPAGE);
  data_ = static_cast<char*>(p);
  capacity_ = bytes;
  return true;
}

bool PageBuffer::Append(const char* bytes, std::size_t n) {
  // With 8192 reserved and 8000 used, appending 500 reserves 16384 rather than 8500.
  if (size_ + n > capacity_ && !Reserve(std::max(size_ + n, capacity_ * 2))) return false;
  if (n) std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return true;
}

}  // namespace platform
