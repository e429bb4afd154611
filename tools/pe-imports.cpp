// pe-imports FILE... : prints the DLL names each PE file imports, one per line, in import
// order, through the engine's import reader. With more than one file, each file's names follow
// a line "FILE:". Files are host paths. Exit status 1 when a file cannot be read, else 0.
//
// The file is read piecewise, as the reader asks for ranges, so a large file costs only the
// pages that hold its headers and import table.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/pe_imports.h"
#include "platform/text/text.h"

namespace {

class FileSource : public pe::ByteSource {
 public:
  explicit FileSource(const char* path) : file_(std::fopen(path, "rb")) {
    if (file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0) {
      const long end = std::ftell(file_);
      size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
  }
  ~FileSource() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool ok() const { return file_ != nullptr; }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) override {
    return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, length, file_) == length;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: pe-imports FILE...\n");
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    FileSource source(argv[i]);
    if (!source.ok()) {
      std::fprintf(stderr, "pe-imports: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    bool is_64bit = false;
    const std::vector<std::wstring> names = pe::ImportsFromSource(source, &is_64bit);
    if (argc > 2) out.append(argv[i]).append(":\n");
    for (const std::wstring& name : names) out.append(text::WideToUtf8(name)).push_back('\n');
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}
