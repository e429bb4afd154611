// Whole-file reads through the Windows file calls (so path mapping and share modes apply), for
// the stand-ins that parse a file in memory (INI files, compound files, version resources).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/win_types.h"

// Appends everything from the handle's position to the end, stopping once `limit` bytes are
// held. False on a read error (last error set).
bool ReadRemainingBytes(HANDLE file, std::string* bytes, std::size_t limit = SIZE_MAX);

// Opens the file for reading (others may read and write it) and reads it whole. False when it
// cannot be opened or read (last error set).
bool ReadWholeFileW(const std::wstring& path, std::string* bytes, std::size_t limit = SIZE_MAX);
