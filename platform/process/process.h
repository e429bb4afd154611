// Processes and waitable objects: CreateProcessW, events, WaitForSingleObject and
// WaitForMultipleObjects.
//
// A process is started for real. The program path is a Windows path inside the machine (mapped
// through path_map.h, with the thread's WOW64 redirection). A Windows program (a PE file)
// runs through the runner that machine.ini [Runner] Windows names (Wine where it is installed);
// without a runner it cannot start (ERROR_BAD_EXE_FORMAT). Native programs and scripts (ELF
// files, "#!" scripts) run directly, so tests can stand a small script in for an installer.
// The child's arguments are the Windows command line split by the Windows rules (after the
// program name); it also gets the whole command line in RAVENDEL_COMMAND_LINE and the machine
// in RAVENDEL_MACHINE. Every start attempt is recorded (LaunchedProcesses) for tests.
//
// Handles come from the platform's handle table; CloseHandle (handle_table.h) closes them. A
// closed process handle does not end the process.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/thread.h"        // INFINITE, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_FAILED
#include "platform/kernel/win_types.h"
#include "platform/process/library_load.h"  // ERROR_BAD_EXE_FORMAT

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
  const wchar_t* lpDesktop = nullptr;
  const wchar_t* lpTitle = nullptr;
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts a program. `application` may be null, in which case the program is the first token of
// `command_line` (quoted or up to the first blank). `current_directory` null keeps the caller's
// (the program folder). Returns FALSE with ERROR_FILE_NOT_FOUND (no such program),
// ERROR_BAD_EXE_FORMAT (a Windows program and no runner, or not a program at all),
// ERROR_ACCESS_DENIED (not executable) or ERROR_INVALID_PARAMETER (nothing to start).
BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line, void* process_attributes,
                    void* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const wchar_t* current_directory,
                    STARTUPINFOW* startup_info, PROCESS_INFORMATION* info);

// STILL_ACTIVE while the process runs, else its exit code (128 + signal for a signalled end).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

// The pseudo-handle of the calling process (never closed).
HANDLE GetCurrentProcess();
// Whether the process runs under WOW64: the machine's answer for the current process.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

// Manual- or auto-reset events (names are not supported: a name is refused).
HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits up to `ms` real milliseconds (INFINITE: no limit) for a process to end or an event to
// be set. WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
// The first signalled object (WAIT_OBJECT_0 + index), or with `wait_all` WAIT_OBJECT_0 once all
// are; WAIT_TIMEOUT; WAIT_FAILED for a bad handle or more than MAXIMUM_WAIT_OBJECTS.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms);

namespace platform {

struct ProcessLaunch {
  std::wstring application;      // the Windows path of the program
  std::wstring command_line;     // as given (or as built from `application`)
  std::wstring current_directory;
  bool started = false;
};

// Every CreateProcessW call of this process, in order.
std::vector<ProcessLaunch> LaunchedProcesses();
void ClearLaunchedProcesses();

// Splits a Windows command line into arguments by the Windows rules (quotes, backslashes).
std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line);

}  // namespace platform
