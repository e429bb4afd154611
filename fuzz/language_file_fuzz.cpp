// Language files lie in the program folder where anyone with write access may replace them: any
// bytes must open (or fail to open) as a compound file, and any stream must read as a section.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/language.h"
#include "platform/files/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::wstring value;
  // The bytes as one section stream.
  FindLanguageValue(bytes, 0x5A3C96E1, L"ProductName", &value, 260);
  FindLanguageValue(bytes, 0, L"k", &value, 4);
  // The bytes as a whole language file.
  std::unique_ptr<CompoundStorage> storage;
  if (OpenCompoundStorageFromBytes(bytes, &storage) != S_OK) return 0;
  for (const std::wstring& name : storage->Names()) {
    std::unique_ptr<CompoundStream> stream;
    if (storage->OpenStream(name, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream) != S_OK) continue;
    std::string section(kLanguageStreamLimit, '\0');
    ULONG read = 0;
    if (stream->Read(section.data(), static_cast<ULONG>(section.size()), &read) != S_OK) continue;
    section.resize(read);
    FindLanguageValue(section, 0x5A3C96E1, L"Title", &value, 260);
  }
  return 0;
}
