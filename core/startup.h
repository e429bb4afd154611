// Start-up and shutdown of the program: wWinMain brings the program up in a fixed order, RunApp
// handles the command line and runs the main window's message loop, and the end takes the
// program down again.
//
// Neither the user interface nor the skinned library may be included here. What start-up needs
// from them — the drop-shadow class registration, the message dialog, the DPI, the library's
// resources, the main window and its loop — the program's entry (app/) hands over before it
// calls wWinMain, as the wiring below.
//
// Processor faults (structured exceptions) are not translated into exceptions on this system:
// the sanitizer build catches them. COM, common controls, the application module and GDI+ have
// nothing to set up here; their steps are kept in place, empty, so the order reads as it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/windows/window.h"

// The DPI level of a monitor DPI and the DPI awareness it sets (0 unaware, 1 system aware).
struct DpiChoice {
  int level = 96;
  int awareness = 0;
};

// What the user interface hands start-up; each part may be empty (tests), and start-up skips
// an empty part.
struct StartupWiring {
  // Step 6: the drop-shadow window class (CWndShadow::Initialize).
  std::function<bool(HINSTANCE)> register_shadow_class;
  // Before any message box can be asked for: the program's message dialog.
  std::function<void()> install_message_dialog;
  // Step 20: the main monitor's DPI; nothing when the library has no DPI object to ask.
  std::function<std::optional<int>()> monitor_dpi;
  // Step 20: the awareness and the level for every window (ChooseDpiLevel's choice).
  std::function<void(const DpiChoice&)> apply_dpi;
  // RunApp step 2: the library's skin folder and the skin archive with its password.
  std::function<void(const std::wstring& skin_folder, const std::wstring& skin_archive,
                     const std::string& password)>
      set_up_ui_library;
  // RunApp steps 9-11: makes the main window (its class "QuenlixWndClass", which the
  // single-instance test and "/uninstall" find), creates it with the title and styles at 800 x
  // 600, centres it, gives it the icon resource and runs the message loop until it ends. Does
  // nothing more when the window cannot be made or created.
  std::function<void(const std::wstring& title, DWORD style, DWORD ex_style, UINT icon)> run_main_window;
};
void SetStartupWiring(StartupWiring wiring);

// The GUI entry: the whole start-up, RunApp, the whole shutdown. `command_line` is the text
// after the program name. Returns RunApp's result (0). The process is meant to end right after
// (without exit handlers: see EndProcess).
int wWinMain(HINSTANCE instance, HINSTANCE previous, const wchar_t* command_line, int show);

// Steps 1-21 of the start-up (everything before RunApp), for the entry and for tests.
void StartProgram(HINSTANCE instance);
// The skin, the switches, the single-instance test, the pending setup, then the main window and
// its message loop. Always 0.
int RunApp(const std::wstring& command_line, int show);
// Stops the workers within their bounds, restarts the program with "/Restart" when the language
// switch asked for it, ends the process-wide objects in reverse order (the update checker starts
// a setup taken for the end only when it verifies) and flushes what is buffered.
void ShutdownProgram();
// Ends the process with `code` without running exit handlers or static destructors, so that a
// worker still inside a transfer cannot meet a library that its clean-up has torn down.
[[noreturn]] void EndProcess(int code);

// Copies the identity values into the statistics client (statistics host, app and product id,
// ad id, partner id, four-part version, machine code, OS name, 32/64 bits).
void InitStatisticsFields();

// The switch that decides RunApp's way: each found as a case-sensitive substring, the first of
// "/uninstall", "/tjuninstall" in this order wins.
enum class StartSwitch { kNone, kUninstall, kTjUninstall };
StartSwitch FindStartSwitch(const std::wstring& command_line);
// "/Restart" (case-sensitive) anywhere in the command line.
bool HasRestartSwitch(const std::wstring& command_line);

// The level and awareness for a monitor DPI.
DpiChoice ChooseDpiLevel(int monitor_dpi);

// The largest crash-dump file that is uploaded (2 MiB).
constexpr std::int64_t kCrashDumpLimit = 2097152;
// The crash-dump step: "Error.tmp" in the program folder is uploaded asynchronously when its
// modification time differs from HKCU "Software\Quenlix" "UpDumpDay" (which then takes it,
// whatever the size) and its size is above 0 and at most kCrashDumpLimit. Reports nothing;
// true when an upload was handed to the statistics sender.
bool UploadCrashDump();

// The bound within which the end waits for each worker (the update check, the
// server-configuration fetch, the statistics sender).
constexpr DWORD kWorkerStopBoundMs = 3000;
