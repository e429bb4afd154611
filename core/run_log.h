// The run log and the debug trace.
//
// WriteLog appends one line per call to the log file: the local time "%Y-%m-%d %H:%M:%S", "-",
// the message (at most 511 wide characters), "\r\n", in the machine's ANSI code page. The file is
// opened without sharing, appended and closed for every line, so every line is on disk when the
// call returns. Writers of this process take turns and lose no line; a call that finds the file
// held open elsewhere loses its line silently.
//
// DebugTrace sends the formatted text to the debugger output (OutputDebugStringW) while the
// process-wide switch is on (off at start; RAVENDEL_DEBUG_TRACE=1 in the environment turns it on
// at start-up). No secret may be passed to either.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/format.h"

// The log path: "c:\ftlog.log" until start-up points it at the AppData folder's "run.dat".
void SetLogFilePath(const std::wstring& path);  // keeps at most the first 259 characters
std::wstring GetLogFilePath();
// Points the log back at "c:\ftlog.log", where it is before start-up (tests).
void ResetLogFilePath();

// Appends an already formatted message (cut to 511 characters).
void WriteLogText(std::wstring_view message);

template <typename... Args>
void WriteLog(std::wstring_view format, const Args&... args) {
  WriteLogText(FormatW(format, args...));
}

bool DebugTraceEnabled();
void SetDebugTraceEnabled(bool on);
void DebugTraceText(std::wstring_view message);

template <typename... Args>
void DebugTrace(std::wstring_view format, const Args&... args) {
  if (DebugTraceEnabled()) DebugTraceText(FormatW(format, args...));
}
