// Window classes of the library: CWindowWnd (a window object over a window handle, with modal
// loops and centring) and WindowImplBase (a skinned window: builds its skin on creation, sends
// "windowinit" once it is centred and shown, routes input to its controls, handles the default
// keys and offers control helpers by name).
#pragma once

#include <atomic>
#include <string>

#include "uilib/builder.h"
#include "uilib/paint_manager.h"

// AnimateWindow flags used by FadeInOut.
constexpr DWORD AW_HIDE = 0x00010000;
constexpr DWORD AW_BLEND = 0x00080000;

namespace uilib {
// The library's private message that delivers "windowinit" (posted at creation, so it arrives
// once the creator has centred and shown the window and runs its loop).
constexpr UINT kMsgWindowInit = WM_APP + 0x3FFD;

// Called on a window's thread each time a window there has had "windowinit" (how the test driver
// learns that a window it waits for is ready). One listener; nullptr removes it.
void SetWindowInitListener(void (*listener)());
}  // namespace uilib

class CWindowWnd {
 public:
  CWindowWnd() = default;
  // A window that still exists is destroyed without reaching this object any more.
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd.load(); }
  operator HWND() const { return m_hWnd.load(); }

  // Registers the window class (GetWndClassName, GetClassStyle) once; true when it exists.
  bool RegisterWindowClass();
  HWND Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style, const RECT& rc,
              HMENU menu = nullptr);
  HWND Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
              int cy = CW_USEDEFAULT, HMENU menu = nullptr);
  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window and runs a message loop on the calling thread until the window is
  // destroyed, with the owner disabled meanwhile. Modal windows over one owner (nested loops,
  // or loops of other threads) share it: it takes input again once the last of them is gone
  // (already when that one's loop takes its WM_CLOSE, so the owner can take the focus back),
  // and only if it took input before the first came. Returns the code of the WM_CLOSE that ended
  // it (0 when it ended otherwise). A WM_QUIT taken by the loop ends it and is posted again
  // for the outer loop. The object may be gone when this returns (windows that delete
  // themselves): the caller must not touch it then. In a test program a loop that nothing can
  // end any more reports its dialog and cancels it (IDCANCEL; see modal_guard.h).
  UINT ShowModal();
  // Posts WM_CLOSE with `ret` (safe from any thread).
  void Close(UINT ret = IDOK);
  // Centres over the owner (when shown and not minimised), else over the work area, and keeps
  // the window inside the work area.
  void CenterWindow();
  void SetIcon(UINT resource) { icon_ = resource; }
  UINT GetIcon() const { return icon_; }
  LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  BOOL PostMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);

 protected:
  virtual std::wstring GetWndClassName() const = 0;
  virtual UINT GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // After the window's last message (WM_NCDESTROY); the handle is gone by then. When the window
  // is destroyed from inside one of its own handlers (a modal loop run by a handler, a close
  // handled in a click), the call waits until the outermost handler of this object has
  // returned, so an object that deletes itself here is never used after its deletion.
  virtual void OnFinalMessage(HWND hwnd);

  static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  std::atomic<HWND> m_hWnd{nullptr};

 private:
  UINT icon_ = 0;
  int message_depth_ = 0;        // handlers of this object now running on its thread
  bool final_message_due_ = false;  // OnFinalMessage waits for them to return
};

// Routes notifications to registered virtual windows (kept for skins that use them).
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(const std::wstring& name, CNotifyPump* pump);
  bool RemoveVirtualWnd(const std::wstring& name);
  void NotifyPump(TNotifyUI& msg);

 private:
  std::map<std::wstring, CNotifyPump*> virtual_wnds_;
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IReloadControlText {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  // Called once the skin is built, from WM_CREATE (before "windowinit").
  virtual void Init() {}
  void OnFinalMessage(HWND hwnd) override;
  // The library's handling: "click" goes to OnClick; other notifications to the pump.
  void Notify(TNotifyUI& msg) override;
  virtual void OnClick(TNotifyUI& msg);
  // The skin: GetSkinFolder() + GetSkinXmlName(), read through the resource archive.
  virtual std::wstring GetSkinFolder() { return L""; }
  virtual std::wstring GetSkinXmlName() = 0;
  CControlUI* CreateControl(const std::wstring& class_name) override;
  // Escape and Return reach ResponseDefaultKeyEvent before any control; a nonzero result
  // takes the key. The library's own answer: Escape closes the window (IDCANCEL) and is taken,
  // Return is left to the controls.
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  virtual LRESULT ResponseDefaultKeyEvent(WPARAM key);
  void ReloadControlText(const std::wstring&, const std::wstring&, int) override {}

  virtual LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnSize(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnKeyDown(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnKillFocus(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnSetFocus(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnTimer(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  // The drop shadow around the window (drawn by the live backend).
  void EnableShadow(bool enable) { shadow_ = enable; }
  bool IsShadowEnabled() const { return shadow_; }
  // Fades the window in or out; AW_HIDE hides it at the end.
  void FadeInOut(DWORD ms, DWORD flags);
  // Option helpers by control name (false when there is no such option).
  bool CheckDlgButton(const std::wstring& name, bool check, bool notify = true);
  bool IsDlgButtonChecked(const std::wstring& name);
  std::wstring GetDlgItemTextW(const std::wstring& name);
  bool GetControlRect(const std::wstring& name, RECT* rc);
  // Places a control at a rectangle of the client area, outside its parent's layout.
  bool SetControlRect(const std::wstring& name, const RECT& rc);
  // Whether the skin was built (a window whose skin failed stays empty, without windowinit).
  bool IsSkinBuilt() const { return skin_built_; }

  CPaintManagerUI m_pm;

 private:
  bool shadow_ = false;
  bool skin_built_ = false;
  bool maximized_ = false;
  RECT restore_rect_{};  // where SC_RESTORE puts a maximised window back
};

// Shows the busy cursor while it lives (the live backend reads the depth).
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  static int Depth();
};

// The skin and language text manager: where language texts are applied.
class CSkinManager {
 public:
  static CSkinManager* GetSkinManager();
  void SetTextReloadInterface(IReloadControlText* target) { reload_ = target; }
  IReloadControlText* GetTextReloadInterface() const { return reload_; }

 private:
  IReloadControlText* reload_ = nullptr;
};
