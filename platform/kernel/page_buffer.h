// A growable byte buffer in whole pages of its own mapping, for bodies of tens or hundreds of
// megabytes: past 2 MiB it asks for huge pages, so filling it costs a few dozen page faults
// instead of one per 4 KiB, and it grows by moving the mapping rather than copying the bytes.
#pragma once

#include <cstddef>

namespace platform {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&&) = delete;
  PageBuffer(const PageBuffer&) = delete;
  ~PageBuffer();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Room for at least `bytes` in all; false (and the buffer as it was) when the memory cannot be had.
  bool Reserve(std::size_t bytes);
  // Adds `n` bytes at the end, doubling the room when it runs out; false when the memory cannot be had.
  bool Append(const char* bytes, std::size_t n);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace platform
