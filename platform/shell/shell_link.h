// Shell shortcuts (.lnk): the target path, as IShellLinkW::GetPath reports it.
//
// Reads the shell-link binary format: the header, the optional item-id list (skipped), and the
// LinkInfo block's local base path (Unicode when present, else ANSI in the machine's code
// page) joined with its common path suffix. Every read is bounded by the file.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

namespace platform {

// The target path of the shortcut file at a Windows path. False (last error set) when the file
// cannot be read or holds no local target path.
bool ReadShortcutTarget(const std::wstring& shortcut_path, std::wstring* target);

// The same for shortcut bytes already in memory.
bool ParseShortcutTarget(const void* bytes, std::size_t size, std::wstring* target);

}  // namespace platform
