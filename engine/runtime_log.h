// The installed Microsoft run-times, written to the run log before every scan.
#pragma once

// One run-log line "[version] display name" (the name in lower case) for every subkey of
// HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall" (the process's own registry view)
// whose DisplayName contains "microsoft visual c++" in any case and whose DisplayVersion can
// be read; then a line of 63 dashes, also when the key cannot be opened. Names and values are
// read into the buffers of the Windows caller: a subkey name over 255 characters ends the walk,
// a value over 512 bytes is not read.
void LogInstalledVcRuntimes();
