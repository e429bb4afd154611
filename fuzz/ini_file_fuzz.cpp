// INI files come from the disk and from downloads (cd.dat, oem.ini from a distributor): any bytes
// must read, take a write, and read back the written key, as text and from the file's new bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::IniDocument doc = platform::IniDocument::FromBytes(bytes);
  doc.Get(L"Setting", L"LCID");
  doc.Get(L"Config", L"Net");
  doc.Set(L"Setting", L"LCID", L"1031");
  platform::IniDocument back = platform::IniDocument::FromText(doc.Text(), doc.encoding());
  auto value = back.Get(L"setting", L"lcid");
  if (!value || *value != L"1031") std::abort();
  // The bytes a write puts in the file read back the written key, too.
  value = platform::IniDocument::FromBytes(doc.Bytes()).Get(L"setting", L"lcid");
  if (!value || *value != L"1031") std::abort();
  return 0;
}
