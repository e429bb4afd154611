// Unpacking of downloaded zip packages and of the data-list archive: minizip reads the archive's
// records, zlib unpacks an entry's bytes piece by piece, and libdeflate checks their CRC.
//
// The walk takes entries in archive order; folder entries (names ending in "/") are passed
// over; every file entry is read whole and, in a walk for every entry, written to the target
// folder under its stored name (an inner folder part included; folders are not created). A walk
// for a wanted entry writes that entry alone: the entries before it are read and checked but
// never written, and the walk ends at it, so no other file of a package (say a settings file or
// a list named like the program's own) ever lands in the target folder. Entry names are ANSI
// bytes as stored.
//
// Names that could land outside the target folder, or that Windows itself refuses, are never
// written: absolute names, names with a drive or stream colon ("C:x"), ".." parts with either
// separator, names of 260 bytes or more, targets longer than the system's path limit, and any
// part holding a control character or one of <>:"|?*, ending in a dot or a blank, or naming a
// device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$; with or without an extension).
// Of several entries with the same name (compared without case, "/" and "\" alike) the first is
// the one unpacked; the later ones are passed over, in the work folder and the data folder alike.
//
// An entry is read only when its stream ends exactly at its declared size with its declared CRC
// (stored entries: the stored size equals the declared size). The archive as a whole is bounded:
// an entry may declare at most Limits::entry bytes, the entries the walk reads at most
// Limits::total bytes together and Limits::entries in number, and no entry's data may overlap
// another's. The walk is checked whole before anything is put in place, so a refused archive
// leaves nothing in the target folder. Each file is put in place whole (a replacement beside it,
// renamed over it).
//
// Nothing is logged; failure is an empty path or false.
#pragma once

#include <cstdint>
#include <string>

namespace unzip {

// Largest entry the walk reads into memory.
constexpr unsigned long kMaxEntryBytes = 256ul << 20;
// Most the file entries of one walk may hold together, and how many there may be.
constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;
constexpr std::uint64_t kMaxArchiveEntries = 65535;

struct Limits {
  std::uint64_t entry = kMaxEntryBytes;
  std::uint64_t total = kMaxArchiveBytes;
  std::uint64_t entries = kMaxArchiveEntries;
  // The check keeps the bytes of the entries it accepts for writing, up to this many together
  // (and 64 files), in replacement files beside their targets that the writing step renames over
  // them; the entries past it are read a second time when they are written.
  std::uint64_t keep = kMaxEntryBytes;
};

struct Outcome {
  bool walked = false;   // the walk ended at the archive's end (or its first entry was missing)
  std::wstring match;    // the written file of the wanted entry, empty when none
};

// The walk behind both unpack functions: every target is `target_prefix` followed by the
// entry's name (the caller supplies the separator). An empty `wanted_name` walks and writes every
// entry; otherwise only the entry whose whole stored name equals it (no case) is written.
Outcome UnzipArchive(const std::wstring& zip_path, const std::wstring& target_prefix, const std::wstring& wanted_name,
                     const Limits& limits = {});

// Whether Windows would create a file of this stored entry name inside the target folder (see
// above); exposed for the tests of the rule.
bool IsWritableEntryName(const std::string& name);

}  // namespace unzip
