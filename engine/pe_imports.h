// The DLL names a program imports, read from its PE import table.
//
// Only the import directory is read: no delay-load or bound imports, and imports of the
// imported DLLs are not followed. The reader trusts nothing in the file: every field is
// checked against the file's size before it is used, and a hostile file yields at most
// kMaxPeImportNames names of at most kMaxPeImportNameBytes bytes in all. Reading takes time
// linear in the file's size: the section table is prepared once for its look-ups, and the
// descriptors and names read lie in the file. A reader given a stop flag ends soon after the flag
// is set, with the names read so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineX64 = 0x8664;

// Bounds on what one file can make the reader keep. Real programs import a few hundred names
// at most; past these the walk stops with the names read so far.
constexpr std::size_t kMaxPeImportNames = 4096;
constexpr std::size_t kMaxPeImportNameBytes = 1 << 20;

// Random access to the bytes of one file. The reader asks only for the few ranges it needs
// (headers, section table, import descriptors, names), so a source need not hold the file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies `length` bytes at `offset` to `out`; false when they cannot be had. The reader
  // never asks for bytes past Size().
  virtual bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) = 0;
};

// The imported DLL names of the file behind `source`; see ImportsFromImage.
std::vector<std::wstring> ImportsFromSource(ByteSource& source, bool* is_64bit,
                                            const std::atomic<bool>* stop = nullptr);

// The imported DLL names of the PE image in `data` (a whole file of `size` bytes), in import
// order with duplicates kept, each converted from UTF-8 (a leading U+FEFF dropped).
// `*is_64bit` becomes false for an x86 image and true for an x64 image and is left as it was
// for anything else (not PE, another machine). A file that is not a PE file of those two
// machines, or has no import directory, gives an empty list; a damaged import table gives the
// names read before the damage.
std::vector<std::wstring> ImportsFromImage(const void* data, std::size_t size, bool* is_64bit,
                                           const std::atomic<bool>* stop = nullptr);

// The same for the file at a Windows path: opened for reading (shared for reading, existing
// files only) and mapped whole. A file that cannot be opened, sized or mapped gives an empty
// list and leaves `*is_64bit` unchanged.
std::vector<std::wstring> ImportsFromFile(const std::wstring& path, bool* is_64bit,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace pe
