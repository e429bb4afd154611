/*
 * Fills a StartupWiring with the callbacks that start-up calls: registering the shadow window
 * class, installing the message dialog, reading the main monitor's DPI, applying a DPI choice,
 * pointing the paint manager at the skin folder and archive, and creating the main window before
 * running its message loop.
 */
#include "ui/startup_wiring.h"

#include <optional>
#include <utility>

#include "ui/message_dlg.h"
#include "ui/wnd_shadow.h"
#include "uilib/paint_manager.h"
#include "uilib/window_impl.h"

StartupWiring UiStartupWiring(MainWindowMaker make_main_window) {
  StartupWiring wiring;
  wiring.register_shadow_class = [](HINSTANCE instance) { return CWndShadow::Initialize(instance); };
  wiring.install_message_dialog = [] { InstallMessageDialog(); };
  wiring.monitor_dpi = []() -> std::optional<int> {
    // A paint manager is made only to reach its DPI object.
    CPaintManagerUI manager;
    if (!manager.GetDPIObj()) return std::nullopt;
    return CDPI::GetMainMonitorDPI(true);
  };
  wiring.apply_dpi = [](const DpiChoice& choice) {
    CDPI::SetDPIAwareness(choice.awareness);
    CPaintManagerUI::SetAllDPI(choice.level);
  };
  wiring.set_up_ui_library = [](const std::wstring& skin_folder, const std::wstring& skin_archive,
                                const std::string& password) {
    CPaintManagerUI::SetInstance(nullptr);
    CPaintManagerUI::SetSkinExt(L".skin");
    CPaintManagerUI::SetSkinPath(skin_folder);
    CPaintManagerUI::SetResourceZip(skin_archive, password, false);
  };
  wiring.run_main_window = [make = std::move(make_main_window)](const std::wstring& title, DWORD style,
                                                                DWORD ex_style, UINT icon) {
    // An empty maker or a null object ends the run at once, and a failed Create returns before any
    // message loop, so control goes straight back to the caller.
    CWindowWnd* frame = make ? make() : nullptr;
    if (!frame) return;
    if (!frame->Create(nullptr, title.c_str(), style, ex_style, 0, 0, 800, 600)) return;
    frame->CenterWindow();
    frame->SetIcon(icon);
    CPaintManagerUI::MessageLoop();
  };
  return wiring;
}
