// Start-up and shutdown (see startup.h for the contract).
#include "core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/curl_downloader.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/oem_settings.h"
#include "core/restart_flag.h"
#include "core/run_log.h"
#include "core/shell_helpers.h"
#include "core/startup_objects.h"
#include "core/statistics.h"
#include "core/update.h"
#include "platform/files/win_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/shell/special_folders.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Quenlix";
constexpr wchar_t kMainWindowClass[] = L"QuenlixWndClass";
// WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX.
constexpr DWORD kMainWindowStyle = 0x10CB0000;
constexpr UINT kMainIconResource = 128;

std::mutex g_wiring_mu;
// Set by the entry before wWinMain; never destroyed (read again by late callers at exit).
StartupWiring& Wiring() {
  static auto* wiring = new StartupWiring;
  return *wiring;
}

// The process-wide objects of this run: made by StartProgram, ended by ShutdownProgram. A raw
// pointer on purpose: the process ends without static destructors, and a test process that
// ends normally must not end them a second time behind the program's back.
StartupObjects* g_objects = nullptr;

std::string Narrow(const std::wstring& wide) { return text::FromWide(wide, CP_ACP); }

// Copied out under the lock, so a hook runs without holding it.
StartupWiring CurrentWiring() {
  std::lock_guard<std::mutex> lock(g_wiring_mu);
  return Wiring();
}

void ChooseDpi(const StartupWiring& wiring) {
  if (!wiring.monitor_dpi) return;
  const std::optional<int> monitor_dpi = wiring.monitor_dpi();
  if (!monitor_dpi) return;
  DebugTrace(L"sys DPI is %d\n", *monitor_dpi);
  const DpiChoice choice = ChooseDpiLevel(*monitor_dpi);
  if (wiring.apply_dpi) wiring.apply_dpi(choice);
}

}  // namespace

void SetStartupWiring(StartupWiring wiring) {
  std::lock_guard<std::mutex> lock(g_wiring_mu);
  Wiring() = std::move(wiring);
}

StartSwitch FindStartSwitch(const std::wstring& command_line) {
  if (command_line.find(L"/uninstall") != std::wstring::npos) return StartSwitch::kUninstall;
  if (command_line.find(L"/tjuninstall") != std::wstring::npos) return StartSwitch::kTjUninstall;
  return StartSwitch::kNone;
}

bool HasRestartSwitch(const std::wstring& command_line) {
  return command_line.find(L"/Restart") != std::wstring::npos;
}

DpiChoice ChooseDpiLevel(int monitor_dpi) {
  if (monitor_dpi >= 192) return {192, 1};
  if (monitor_dpi >= 168) return {168, 1};
  if (monitor_dpi >= 144) return {144, 1};
  if (monitor_dpi >= 97) return {120, 1};
  return {96, 0};
}

void InitStatisticsFields() {
  CStatistics& statistics = TheStatistics();
  const AppInfoValues& info = AppInfo();
  statistics.statistics_host = Endpoints().StatisticsHost;
  statistics.identity.app_id = static_cast<std::uint32_t>(info.AppId);
  statistics.identity.app_api_id = static_cast<std::uint32_t>(info.ProductId);
  statistics.identity.ad_id = Narrow(info.AdId);
  statistics.identity.channel_code = Narrow(OemSettings().PartnerId);
  statistics.identity.version = Narrow(TheUpdate().GetVersionText(false));
  statistics.identity.machine_code = Narrow(info.Uid);
  statistics.identity.os = Narrow(info.OsName);
  statistics.identity.os_bit = IsWow64() ? 64 : 32;
}

bool UploadCrashDump() {
  DWORD last = 0;
  if (SHGetValueDword(HKEY_CURRENT_USER, kProductKey, L"UpDumpDay", &last) != ERROR_SUCCESS) last = 0;
  const std::wstring path = AppInfo().ProgramFolder + L"/" + L"Error.tmp";
  if (!PathFileExistsW(path)) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(path, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  const auto time = static_cast<DWORD>(FileTimeToUnixSeconds(found.ftLastWriteTime) & 0xFFFFFFFF);
  const std::int64_t size = (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  if (time == last) return false;
  // Taken whatever the size, so an empty or oversized file is not looked at again.
  SHSetValueDword(HKEY_CURRENT_USER, kProductKey, L"UpDumpDay", time);
  if (size <= 0 || size > kCrashDumpLimit) return false;
  return TheStatistics().SendErrorFile(path, true);
}

void StartProgram(HINSTANCE instance) {
  // The deployment settings come first: the objects below take their defaults from them.
  (void)platform::Settings();
  if (!g_objects) g_objects = new StartupObjects;
  const StartupWiring wiring = CurrentWiring();
  // 1-5: the exception translator, COM, the first DefWindowProcW call, the common controls and
  // the application module. Only the window call has anything to do here.
  DefWindowProcW(nullptr, 0, 0, 0);
  // 6: the drop-shadow class; and the message dialog before any box can be asked for.
  if (wiring.register_shadow_class) (void)wiring.register_shadow_class(instance);
  if (wiring.install_message_dialog) wiring.install_message_dialog();
  InitAppInfo();                    // 7
  (void)OemSettings().LoadLanguage();  // 8
  InitAppDataFolder();              // 9
  AppConfig().LoadLanguage();       // 10
  // The saved standby option is read before the endpoints exist and applied over the primary
  // templates once they do, so a restart keeps the endpoints the settings dialog chose.
  AppConfig().LoadStandbyServer();
  SetupEndpoints();                 // 11
  if (AppConfig().StandbyServer != 0) ApplyStandbyServer();
  AppConfig().Load();               // 12
  OemSettings().Load();             // 13
  InitAppIdentity();                // 14
  AppConfig().StartServerConfigThread();  // 15
  LoadProductName();                // 16
  const std::wstring log = GetAppDataFilePath(L"run.dat");
  if (!log.empty()) SetLogFilePath(log);  // 17
  InitStatisticsFields();           // 18
  if (AppConfig().SendAction != 0) (void)UploadCrashDump();  // 19
  ChooseDpi(wiring);                // 20
  WriteLog(L"[System Ver] %s (%s)", AppInfo().OsName, AppInfo().IsWow64 ? L"x64" : L"x86");  // 21
  WriteLog(L"[Software Ver] %s", AppInfo().VersionText);
}

int RunApp(const std::wstring& command_line, int /*show*/) {
  const AppInfoValues& info = AppInfo();
  const StartupWiring wiring = CurrentWiring();
  // 1: the skin archive of the language.
  if (!OemSettings().SelectSkinFile()) {
    MessageBoxW(nullptr, LoadLanguageString(L"SkinLost", L"UI").c_str(), L"Error", MB_ICONINFORMATION);
    return 0;
  }
  // 2: the UI library's resources.
  if (wiring.set_up_ui_library) {
    wiring.set_up_ui_library(info.ProgramFolder + L"\\skin\\", OemSettings().SkinFile,
                             platform::Settings().skin_archive_password);
  }

  switch (FindStartSwitch(command_line)) {
    case StartSwitch::kUninstall: {  // 3
      if (HWND running = FindWindowW(kMainWindowClass, nullptr)) PostMessageW(running, WM_CLOSE, 0, 0);
      ShellExecuteW(nullptr, L"open", info.ProgramFolder + L"\\uninst.exe", L"", info.ProgramFolder, SW_SHOW);
      return 0;
    }
    case StartSwitch::kTjUninstall: {  // 4
      (void)TheStatistics().SendAction(2, false);
      if (TheUpdate().GetOpenUninstallFeedbackSwitch() == 1) {
        OpenUrlInBrowser(FormatW(Endpoints().UninstallFeedbackUrl, info.ProductId), nullptr);
      }
      return 0;
    }
    case StartSwitch::kNone:
      break;
  }
  // 5: one copy per machine.
  if (!HasRestartSwitch(command_line)) {
    if (HWND running = FindWindowW(kMainWindowClass, nullptr)) {
      SetForegroundWindow(running);
      if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
      return 0;
    }
  }
  // 6: a setup downloaded earlier, accepted by the user.
  if (IsAutoUpdateOn() && TheUpdate().HasPendingInstaller() && TheUpdate().RunPendingInstaller()) return 0;
  // 7 (GDI+ has nothing to start here), 8.
  CurlGlobalInit();
  // 9-11: the main window and its loop.
  if (wiring.run_main_window) {
    const DWORD ex_style = IsRightToLeftLanguage() ? WS_EX_RTLREADING : 0;
    wiring.run_main_window(info.ProductName, kMainWindowStyle, ex_style, kMainIconResource);
  }
  // 12: libcurl is not cleaned up: a worker may still be inside a transfer, and the process
  // ends without exit handlers (curl_downloader.h). GDI+ has nothing to end here.
  return 0;
}

void ShutdownProgram() {
  // 1-2: the application module and COM have nothing to end here.
  // 3: the restart the language switch asked for; the new copy passes the single-instance test
  // with "/Restart" while this one still ends.
  if (RestartFlag) {
    std::wstring module;
    GetModuleFileNameW(nullptr, &module, MAX_PATH);
    (void)CreateProcessAndWait(module, L"/Restart", false);
  }
  // The process-wide objects in reverse order; the update checker's end starts the setup the
  // main window took for the end, when its signature verifies.
  if (g_objects) {
    (void)g_objects->End(kWorkerStopBoundMs);
    delete g_objects;
    g_objects = nullptr;
  }
  // Run-log lines are on disk when WriteLog returns; what the C library buffers goes now.
  std::fflush(nullptr);
}

void EndProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, const wchar_t* command_line, int show) {
  StartProgram(instance);
  const int result = RunApp(command_line ? command_line : L"", show);
  ShutdownProgram();
  return result;
}
