// The paint manager: binds a control tree to one window, routes the window's input to the
// controls, sends notifications, keeps the window's fonts and DPI, and paints.
//
// Process-wide settings of the library also live here as statics: the instance, the skin
// folder and extension, the resource archive (a password-protected zip file in the skin
// folder, or zip bytes in memory), and the DPI every new window starts with. They are meant to
// be set on the UI thread before windows are built; the resource archive may be swapped and
// restored around a window that brings its own (the toolbox).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uilib/controls.h"
#include "uilib/ui_base.h"

// DPI of one window: scale in percent of 96 DPI, with the Windows MulDiv rounding.
class CDPI {
 public:
  CDPI();
  int GetDPI() const { return dpi_; }
  void SetDPI(int dpi);
  int GetScale() const { return scale_; }  // MulDiv(dpi, 100, 96)
  void SetScale(int dpi) { SetDPI(dpi); }
  int Scale(int value) const;  // MulDiv(value, scale, 100)
  RECT Scale(RECT rc) const;
  SIZE Scale(SIZE sz) const;
  // The main monitor's DPI: the machine's ([Display] Dpi); 96 when `awareness` is false.
  static int GetMainMonitorDPI(bool awareness = true);
  static bool SetDPIAwareness(int awareness);

 private:
  int dpi_ = 96, scale_ = 100;
};

struct TFontInfo {
  std::wstring name = L"DejaVu Sans";
  int size = 12;  // pixels at 96 DPI
  bool bold = false, underline = false, italic = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  void Init(HWND hwnd, const wchar_t* name = nullptr);
  HWND GetPaintWindow() const { return hwnd_; }
  bool IsRtl() const;  // the window has WS_EX_RTLREADING or WS_EX_LAYOUTRTL

  // The control tree. AttachDialog takes ownership of the root.
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_; }
  // Lays the tree out over the client area when something changed.
  void UpdateLayout(bool force = false);
  void NeedUpdate() { need_update_ = true; }

  CControlUI* FindControl(const std::wstring& name) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;
  CControlUI* FindSubControlByClass(CControlUI* parent, const std::wstring& class_name,
                                    int index = 0) const;
  // Every control with the given option group.
  std::vector<COptionUI*> GetOptionGroup(const std::wstring& group) const;
  // Called by the tree when controls come and go (name look-up, focus and hover safety).
  void ControlAdded(CControlUI* control);
  void ControlRemoved(CControlUI* control);

  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* sender, const std::wstring& type, WPARAM wparam = 0,
                  LPARAM lparam = 0, bool async = false);

  // The window's messages: filters first, then the controls. True when the message was
  // taken (`result` then holds the answer).
  bool MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result);

  CControlUI* GetFocus() const { return focus_; }
  void SetFocus(CControlUI* control);
  CControlUI* GetHot() const { return hot_; }

  // Timers of controls (UIEVENT_TIMER), on the window's timer.
  bool SetTimer(CControlUI* control, UINT id, UINT elapse_ms);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimers(CControlUI* control);

  // Window attributes from the skin.
  SIZE GetInitSize() const { return init_size_; }
  void SetInitSize(int cx, int cy);  // already scaled
  SIZE GetRoundCorner() const { return round_corner_; }
  void SetRoundCorner(int cx, int cy) { round_corner_ = SIZE{cx, cy}; }
  RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(RECT rc) { caption_ = rc; }
  SIZE GetMinInfo() const { return min_info_; }
  void SetMinInfo(int cx, int cy) { min_info_ = SIZE{cx, cy}; }
  bool IsShadowAttribute() const { return shadow_; }
  void SetShadowAttribute(bool on) { shadow_ = on; }
  DWORD GetDefaultBkColor() const { return default_bk_; }
  void SetDefaultBkColor(DWORD c) { default_bk_ = c; }

  // Fonts by index; the default font is the one marked default (else index 0, else built in).
  void AddFont(int id, const TFontInfo& font, bool is_default = false);
  const TFontInfo& GetFontInfo(int id) const;
  // Size in pixels of a text in a font (single line); false when it cannot be measured.
  bool GetTextExtent(int font, const std::wstring& text, SIZE* size) const;

  // Images of the window, by skin reference; decoded on first use, cached per window.
  // Returns an opaque cairo surface pointer or nullptr.
  void* GetImage(const std::wstring& name);

  // This manager's own resource archive: a zip file name in the skin folder, or zip bytes in
  // memory that the caller keeps alive while set. Until one is set (and after Clear) the
  // process-wide archive below serves this manager, so windows that bring their own archive
  // (the toolbox) never change what other windows read.
  void SetOwnResourceZip(const std::wstring& zip_name, const std::string& password);
  // The archive's bytes are shared: the manager keeps them for as long as it may read them,
  // whatever the caller does with its own reference.
  void SetOwnResourceZip(std::shared_ptr<const std::string> bytes, const std::string& password);
  void ClearOwnResourceZip();
  bool HasOwnResourceZip() const { return own_zip_.set; }

  CDPI* GetDPIObj() { return &dpi_; }
  void SetDPI(int dpi);

  // Paints the whole window into a new ARGB image of the client size (opaque pointer to a
  // cairo surface owned by the caller; free with uilib::FreeSurface) — the headless face and
  // the live backend both draw through it.
  void* RenderToSurface();
  bool RenderToPng(const std::string& host_path);
  void Invalidate() { ++paint_generation_; }
  // Whether "windowinit" has been sent for this window.
  bool WindowInitSent() const { return window_init_sent_; }
  void SetWindowInitSent() { window_init_sent_ = true; }
  std::uint64_t PaintGeneration() const { return paint_generation_; }

  // ---- process-wide settings ----
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  static void SetSkinExt(const std::wstring& ext);
  // The skin folder (a Windows path, e.g. program folder + "\skin\").
  static void SetSkinPath(const std::wstring& path);
  // The resource archive: a zip file in the skin folder, opened with `password`. An empty
  // name removes it. `cached` keeps the archive's bytes in memory.
  static void SetResourceZip(const std::wstring& zip_name, const std::string& password,
                             bool cached = false);
  // Zip bytes in memory (the caller keeps them alive while installed); nullptr removes them.
  static void SetResourceZip(const void* data, std::size_t size, const std::string& password);
  static std::wstring GetResourceZip();
  static const void* GetResourceZipData(std::size_t* size);
  static void SetAllDPI(int dpi);
  static int GetAllDPI();
  // The message loop of the UI thread: runs until WM_QUIT.
  static void MessageLoop();
  static bool TranslateMessage(const MSG* msg);
  // The Shift and Ctrl keys as the last key message found them (the live face sets them from
  // the display; edits select with Shift).
  static void SetModifierKeys(bool shift, bool ctrl);
  static bool IsShiftDown();
  // Moves the focus to the next (or previous) control that takes it, in tree order, wrapping
  // round; false when no control takes the focus.
  bool MoveFocus(bool forward);
  // Frees records the library allocated for its callers (menu click records).
  static void DeletePtr(void* ptr);
  // Every live manager of the calling process (the test driver finds windows' trees here).
  static CPaintManagerUI* FromWindow(HWND hwnd);

 private:
  void HandleMouse(UINT msg, POINT pt, WPARAM wparam);
  void DispatchAsyncNotifies();
  void RebuildNameMap();

  HWND hwnd_ = nullptr;
  std::wstring name_;
  CControlUI* root_ = nullptr;
  std::map<std::wstring, CControlUI*> names_;
  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> filters_;
  std::vector<TNotifyUI> async_notifies_;
  CControlUI* focus_ = nullptr;
  CControlUI* hot_ = nullptr;
  CControlUI* pressed_ = nullptr;
  struct TimerInfo {
    CControlUI* control;
    UINT id;
    UINT_PTR window_id;
  };
  std::vector<TimerInfo> timers_;
  UINT_PTR next_timer_ = 0x1000;
  SIZE init_size_{}, round_corner_{}, min_info_{};
  RECT caption_{};
  bool shadow_ = false;
  DWORD default_bk_ = 0xFFFFFFFF;
  std::map<int, TFontInfo> fonts_;
  int default_font_ = -1;
  struct ImageEntry;
  std::map<std::wstring, std::shared_ptr<ImageEntry>> images_;
  CDPI dpi_;
  bool need_update_ = true;
  bool window_init_sent_ = false;
  RECT last_layout_{};
  std::uint64_t paint_generation_ = 0;
  struct OwnZip {
    bool set = false;
    std::wstring name;
    std::string password;
    std::shared_ptr<const std::string> bytes;
  };
  OwnZip own_zip_;
  friend struct CPaintManagerArchiveAccess;
};

namespace uilib {
void FreeSurface(void* surface);
// Key messages from the live face carry the Shift and Ctrl state of their moment in bits of
// the key data Windows leaves reserved, so the state read while handling them is theirs (the
// keys may be up again by the time the message is taken).
constexpr LPARAM kKeyFromDisplay = LPARAM{1} << 28;
constexpr LPARAM kKeyShiftDown = LPARAM{1} << 26;
constexpr LPARAM kKeyCtrlDown = LPARAM{1} << 27;
}  // namespace uilib
