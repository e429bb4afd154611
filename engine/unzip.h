// Unpacking of downloaded zip packages and of the data-list archive (minizip over zlib).
//
// The walk takes entries in archive order; folder entries (names ending in "/") are passed
// over; every file entry is read whole and written to the target folder under its stored name
// (an inner folder part included; folders are not created). Entry names are ANSI bytes as
// stored. Names that could land outside the target folder are never written: absolute names,
// names with a drive or stream colon ("C:x"), ".." parts with either separator, names of 260
// bytes or more, and targets longer than the system's path limit. An entry's declared size is
// capped and must equal the bytes read (with a matching CRC), or the entry counts as unreadable.
//
// Nothing is logged; failure is an empty path or false.
#pragma once

#include <string>

namespace unzip {

// Largest entry the walk reads into memory.
constexpr unsigned long kMaxEntryBytes = 256ul << 20;

struct Outcome {
  bool walked = false;   // the walk ended at the archive's end (or its first entry was missing)
  std::wstring match;    // the written file of the wanted entry, empty when none
};

// The walk behind both unpack functions: every target is `target_prefix` followed by the
// entry's name (the caller supplies the separator). An empty `wanted_name` walks every entry.
Outcome UnzipArchive(const std::wstring& zip_path, const std::wstring& target_prefix, const std::wstring& wanted_name);

}  // namespace unzip
