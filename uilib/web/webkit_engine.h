// The live web engine: WebKitGTK views placed over live windows (live_window.h).
//
// Pages see the script bridge as window.wkeCall(command, argument), and their alert boxes and
// new-window requests go to the view's sink, as every engine of the web-view control reports
// them. Only the top frame's document has the bridge: a frame, of whatever site, has no
// wkeCall and cannot reach the bridge's message handler, which lives in a script world no page
// script enters. A call is passed on only while the view's address is of the calling
// document's origin, so a page that runs on while the next one loads cannot speak for it.
// Only the top frame's alert reaches the sink, and only while the view shows the origin of the
// document that raised it: every other frame, of whatever site, has alert, confirm and prompt
// that show nothing and answer no (confirm false, prompt null) and a print that does nothing,
// given it by the engine's module in the page's process, which WebKit loads from
// web-extensions/ of the build folder (RAVENDEL_BUILD_DIR, else the folder this was built in);
// the same module names the document of each top-frame dialog, which WebKit does not. A
// confirm or prompt of the top frame is answered no as well, with nothing shown (the sink has
// no box for them), and no page opens the engine's print dialog.
// Alerts and bridge calls reach the sink from the window's own message loop (the view's
// wake-up message), one at a time and in the page's order, never from inside the engine's
// signals: a message box shown for one needs the display served. Addresses "file:///C:\..." of the machine are opened at their host path and reported
// back in the machine's form, so a window compares them as it would on Windows. TLS is verified
// by the engine with the host's certificate store; nothing turns that off.
//
// The engine can run only in a process whose live face runs (Initialize fails otherwise) and
// only on the UI thread.
#pragma once

#include "uilib/web/web_view_engine.h"

namespace uilib {

class WebKitEngine : public IWebEngine {
 public:
  bool Initialize() override;
  std::unique_ptr<IWebView> CreateView(HWND window, IWebViewSink* sink) override;
  // Changes the engine's proxy mode only when it differs from the mode set last: the change
  // reaches the engine's network process, which cancels the loads it has in flight.
  void SetProxy(int type) override;

 private:
  int proxy_type_ = -1;  // none set yet: the system's settings
};

// The process's WebKit engine (made on first use, never destroyed: views may outlive any owner).
WebKitEngine& LiveWebKitEngine();

}  // namespace uilib
