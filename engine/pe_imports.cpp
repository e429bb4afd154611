#include "engine/pe_imports.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/text.h"
#include "platform/win_file.h"
#include "platform/scoped_handle.h"

namespace pe {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kMzMagic = 0x5A4D;          // "MZ"
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kDescriptorSize = 20;
constexpr std::uint64_t kNameProbe = 256;

// Little-endian reads from the source, each checked against the end of the file.
class Image {
 public:
  explicit Image(ByteSource& source) : source_(source), size_(source.Size()) {}

  std::uint64_t size() const { return size_; }

  bool Fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
    return Fits(offset, length) && source_.Read(offset, length, out);
  }

  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    std::uint8_t b[2];
    if (!Read(offset, 2, b)) return std::nullopt;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }

  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    std::uint8_t b[4];
    if (!Read(offset, 4, b)) return std::nullopt;
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

 private:
  ByteSource& source_;
  std::uint64_t size_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : bytes_(static_cast<const std::uint8_t*>(data)), size_(data != nullptr ? size : 0) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) override {
    if (offset > size_ || length > size_ - offset) return false;
    if (length > 0) std::memcpy(out, bytes_ + offset, length);
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::uint64_t size_;
};

struct Section {
  std::uint32_t virtual_size, virtual_address, raw_size, raw_pointer;
};

// The file offset of an RVA: the first section, in table order, whose span (the larger of its
// virtual and raw sizes) holds it. The offset may lie past the end of the file; callers check.
std::optional<std::uint64_t> RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections) {
    const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (s.virtual_address <= rva && rva < static_cast<std::uint64_t>(s.virtual_address) + span) {
      return static_cast<std::uint64_t>(rva) - s.virtual_address + s.raw_pointer;
    }
  }
  return std::nullopt;
}

std::wstring NameToWide(std::string_view utf8) {
  std::wstring wide = text::Utf8ToWide(utf8);
  if (!wide.empty() && wide.front() == 0xFEFF) wide.erase(0, 1);
  return wide;
}

// The name at `offset`: the bytes before its NUL. A NUL must come within the first 256 bytes or
// the name runs on to its NUL or to the end of the file; a file that ends within those first
// 256 bytes without a NUL gives no name. Names longer than `budget` give no name either.
std::optional<std::string> ReadName(const Image& image, std::uint64_t offset, std::size_t budget) {
  std::string name;
  std::uint8_t chunk[kNameProbe];
  std::uint64_t at = offset;
  while (at < image.size()) {
    const std::uint64_t left = image.size() - at;
    const std::size_t want = static_cast<std::size_t>(left < kNameProbe ? left : kNameProbe);
    if (!image.Read(at, want, chunk)) return std::nullopt;
    const void* nul = std::memchr(chunk, 0, want);
    const std::size_t used = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - chunk : want;
    if (used > budget - name.size()) return std::nullopt;
    name.append(reinterpret_cast<const char*>(chunk), used);
    if (nul != nullptr) return name;
    at += want;
  }
  // The end of the file came first: only a name past the first 256 bytes is kept.
  if (name.size() < kNameProbe) return std::nullopt;
  return name;
}

}  // namespace

std::vector<std::wstring> ImportsFromSource(ByteSource& source, bool* is_64bit) {
  std::vector<std::wstring> names;
  const Image image(source);

  if (image.U16(0) != kMzMagic) return names;
  const auto nt = image.U32(0x3C);
  if (!nt || image.U32(*nt) != kPeSignature) return names;
  const auto machine = image.U16(*nt + 4);
  const auto section_count = image.U16(*nt + 6);
  const auto optional_size = image.U16(*nt + 0x14);
  if (!machine || !section_count || !optional_size) return names;
  if (*machine != kMachineX86 && *machine != kMachineX64) return names;
  const bool wide_layout = *machine == kMachineX64;

  const std::uint64_t directory_at = *nt + (wide_layout ? 0x90 : 0x80);
  const auto directory_rva = image.U32(directory_at);
  const auto directory_size = image.U32(directory_at + 4);
  const std::uint64_t table_at = *nt + 0x18 + *optional_size;
  const std::uint64_t table_size = *section_count * kSectionHeaderSize;
  std::vector<std::uint8_t> table(table_size);
  if (!directory_rva || !directory_size || !image.Read(table_at, table.size(), table.data())) {
    return names;
  }
  if (is_64bit != nullptr) *is_64bit = wide_layout;
  if (*directory_rva == 0 || *directory_size == 0) return names;

  std::vector<Section> sections(*section_count);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint8_t* h = table.data() + i * kSectionHeaderSize;
    auto u32 = [h](int at) {
      return static_cast<std::uint32_t>(h[at]) | (static_cast<std::uint32_t>(h[at + 1]) << 8) |
             (static_cast<std::uint32_t>(h[at + 2]) << 16) | (static_cast<std::uint32_t>(h[at + 3]) << 24);
    };
    sections[i] = {u32(8), u32(12), u32(16), u32(20)};
  }

  const auto directory_offset = RvaToOffset(sections, *directory_rva);
  if (!directory_offset) return names;

  std::size_t name_bytes = 0;
  for (std::uint64_t descriptor = *directory_offset; image.Fits(descriptor, kDescriptorSize);
       descriptor += kDescriptorSize) {
    const auto name_rva = image.U32(descriptor + 12);
    if (!name_rva || *name_rva == 0) break;
    const auto name_offset = RvaToOffset(sections, *name_rva);
    if (!name_offset || *name_offset == 0 || *name_offset >= image.size()) continue;
    if (names.size() >= kMaxPeImportNames) break;
    const std::size_t budget = kMaxPeImportNameBytes - name_bytes;
    const auto name = ReadName(image, *name_offset, budget);
    if (!name) {
      // Without its NUL near the end of the file the name is skipped; past the budget the walk
      // ends.
      if (image.size() - *name_offset > budget) break;
      continue;
    }
    name_bytes += name->size();
    names.push_back(NameToWide(*name));
  }
  return names;
}

std::vector<std::wstring> ImportsFromImage(const void* data, std::size_t size, bool* is_64bit) {
  MemorySource source(data, size);
  return ImportsFromSource(source, is_64bit);
}

namespace {


class ScopedView {
 public:
  explicit ScopedView(const void* view) : view_(view) {}
  ~ScopedView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;
  const void* get() const { return view_; }

 private:
  const void* view_;
};

}  // namespace

std::vector<std::wstring> ImportsFromFile(const std::wstring& path, bool* is_64bit) {
  platform::ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (!file.valid()) return {};
  LONGLONG full_size = 0;
  if (!GetFileSizeEx(file.get(), &full_size)) return {};
  // The size is taken as a 32-bit value, as GetFileSize's low word gives it.
  const std::uint32_t size = static_cast<std::uint32_t>(full_size);
  if (size == 0) return {};
  platform::ScopedHandle mapping(CreateFileMappingReadOnly(file.get()));
  if (!mapping.valid()) return {};
  std::uint64_t mapped = 0;
  ScopedView view(MapViewOfFileReadOnly(mapping.get(), &mapped));
  if (view.get() == nullptr) return {};
  return ImportsFromImage(view.get(), size < mapped ? size : mapped, is_64bit);
}

}  // namespace pe
