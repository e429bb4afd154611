#include "engine/pe_imports.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <queue>
#include <string_view>

#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/text/text.h"

namespace pe {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kMzMagic = 0x5A4D;          // "MZ"
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kDescriptorSize = 20;
constexpr std::uint64_t kNameProbe = 256;
constexpr std::uint64_t kDescriptorBatch = 256;

std::uint32_t Le32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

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
    return Le32(b);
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
//
// A file may declare 65 535 sections and as many descriptors as fit in it, so the table is
// prepared once into pieces of the address space, each with the section that owns it, and every
// look-up is a binary search.
class SectionIndex {
 public:
  explicit SectionIndex(std::vector<Section> sections) : sections_(std::move(sections)) {
    struct Span {
      std::uint64_t start, end;
      std::uint32_t index;
    };
    std::vector<Span> spans;
    std::vector<std::uint64_t> bounds;
    for (std::uint32_t i = 0; i < sections_.size(); ++i) {
      const Section& s = sections_[i];
      const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
      if (span == 0) continue;
      spans.push_back({s.virtual_address, s.virtual_address + span, i});
      bounds.push_back(s.virtual_address);
      bounds.push_back(s.virtual_address + span);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    // Sweep the bounds with the spans that cover them; the owner of a piece is the covering
    // span first in table order. Spans that have ended are dropped when they come to the top.
    auto later = [](const Span& a, const Span& b) { return a.index > b.index; };
    std::priority_queue<Span, std::vector<Span>, decltype(later)> open(later);
    std::size_t next = 0;
    for (const std::uint64_t at : bounds) {
      while (next < spans.size() && spans[next].start <= at) open.push(spans[next++]);
      while (!open.empty() && open.top().end <= at) open.pop();
      const std::int64_t owner = open.empty() ? -1 : static_cast<std::int64_t>(open.top().index);
      if (owner_.empty() || owner_.back() != owner) {
        starts_.push_back(at);
        owner_.push_back(owner);
      }
    }
  }

  std::optional<std::uint64_t> Offset(std::uint32_t rva) const {
    auto piece = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint64_t>(rva));
    if (piece == starts_.begin()) return std::nullopt;
    const std::int64_t owner = owner_[static_cast<std::size_t>(piece - starts_.begin()) - 1];
    if (owner < 0) return std::nullopt;
    const Section& s = sections_[static_cast<std::size_t>(owner)];
    return static_cast<std::uint64_t>(rva) - s.virtual_address + s.raw_pointer;
  }

 private:
  std::vector<Section> sections_;
  std::vector<std::uint64_t> starts_;  // where each piece begins; it ends where the next begins
  std::vector<std::int64_t> owner_;    // the section owning each piece, -1 for none
};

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

std::vector<std::wstring> ImportsFromSource(ByteSource& source, bool* is_64bit, const std::atomic<bool>* stop) {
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

  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  if (stopped()) return names;
  std::vector<Section> sections(*section_count);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint8_t* h = table.data() + i * kSectionHeaderSize;
    sections[i] = {Le32(h + 8), Le32(h + 12), Le32(h + 16), Le32(h + 20)};
  }
  table.clear();
  const SectionIndex index(std::move(sections));

  const auto directory_offset = index.Offset(*directory_rva);
  if (!directory_offset) return names;

  std::size_t name_bytes = 0;
  // Descriptors are fetched a batch at a time: a table may hold as many as fit in the file.
  std::vector<std::uint8_t> batch;
  std::uint64_t batch_at = 0;
  for (std::uint64_t descriptor = *directory_offset; image.Fits(descriptor, kDescriptorSize);
       descriptor += kDescriptorSize) {
    if (stopped()) break;
    if (descriptor < batch_at || descriptor + kDescriptorSize > batch_at + batch.size()) {
      const std::uint64_t whole = (image.size() - descriptor) / kDescriptorSize;
      batch.resize(static_cast<std::size_t>(std::min<std::uint64_t>(whole, kDescriptorBatch) * kDescriptorSize));
      batch_at = descriptor;
      if (!image.Read(descriptor, batch.size(), batch.data())) break;
    }
    const std::uint32_t name_rva = Le32(batch.data() + (descriptor - batch_at) + 12);
    if (name_rva == 0) break;
    const auto name_offset = index.Offset(name_rva);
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

std::vector<std::wstring> ImportsFromImage(const void* data, std::size_t size, bool* is_64bit,
                                           const std::atomic<bool>* stop) {
  MemorySource source(data, size);
  return ImportsFromSource(source, is_64bit, stop);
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

std::vector<std::wstring> ImportsFromFile(const std::wstring& path, bool* is_64bit, const std::atomic<bool>* stop) {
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
  return ImportsFromImage(view.get(), size < mapped ? size : mapped, is_64bit, stop);
}

}  // namespace pe
