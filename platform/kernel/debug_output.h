// The debugger output (OutputDebugStringW).
//
// Text goes to an in-process sink that tests read and clear, and to stderr when the
// environment variable RAVENDEL_DEBUG_OUTPUT is set to 1. It is never written to a file.
#pragma once

#include <string>
#include <vector>

void OutputDebugStringW(const std::wstring& text);

namespace platform {
// Everything written since the last clear, one entry per call (thread-safe).
std::vector<std::wstring> DebugOutputLines();
void ClearDebugOutput();
}  // namespace platform
