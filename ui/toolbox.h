// The toolbox: the popup below the main window's toolbox button that lists the maker's other
// tools (learn more, open, or get: download the installer and run it), and the daily update of
// its archive "toolbox.dat" (skin files and the list of tools) from the toolbox server.
//
// The main window makes one CToolbox after its own skin is built, calls StartUpdate(L"ravendel",
// its window, WM_TOOLBOX_READY) once, tests IsToolboxAvailable() to show its toolbox button,
// calls ShowAt(button, left, bottom) on a click, and deletes the object in its destructor.
//
// The popup builds its skin from its own in-memory archive, held by its own paint manager, so
// the main window's resource archive is never touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/startup_objects.h"
#include "core/url_downloader.h"
#include "platform/kernel/thread.h"
#include "uilib/window_impl.h"

// Posted to the update's notify window when a first archive has arrived.
constexpr UINT WM_TOOLBOX_READY = 1028;
// Install reports to the popup (lParam the list item index).
constexpr UINT WM_TOOLBOX_ITEM_PROGRESS = 1025;
constexpr UINT WM_TOOLBOX_ITEM_DOWNLOADED = 1026;
constexpr UINT WM_TOOLBOX_ITEM_FAILED = 1027;
constexpr UINT WM_TOOLBOX_ITEM_INSTALLED = 1028;

// The toolbox shows when the distributor allows it, cd.dat's switch is 1 and an archive is there.
bool IsToolboxAvailable();
// HKCU\Software\Quenlix ToolboxVersion (empty when missing).
std::wstring GetToolboxVersion();

// The check outlives the toolbox's bounded wait for it and asks the update checker for cd.dat's
// switch, so it holds the startup objects for the program's end.
struct ToolboxUpdateJob {
  std::wstring key;
  HWND notifyWindow = nullptr;
  UINT notifyMessage = 0;
  StartupObjectsHold startupObjects{};
};
// The update check (runs on the update thread; public for tests that drive it directly).
void ToolboxUpdateThreadProc(ToolboxUpdateJob* job);

class CToolbox : public CWindowWnd, public INotifyUI, public IDownLoadCallBack {
 public:
  CToolbox();
  ~CToolbox() override;

  // Shows the popup with its top-left corner at the screen point (x, y), owned by the anchor's
  // window. Nothing shows without a readable archive.
  void ShowAt(CControlUI* anchor, int x, int y);
  void Hide();
  // Starts the update check unless one already ran on today's day of the month.
  void StartUpdate(const std::wstring& key, HWND notify_window, UINT notify_message);
  // The installed folder of an item (registry value Path of HKLM\Software\<regedit>).
  static std::wstring GetInstalledPath(const std::wstring& item_text);
  // The value of `key` in a "key=value;key=value" text (key without regard to case).
  static std::wstring GetItemValue(const std::wstring& text, const std::wstring& key);
  // The skin file of the language in force.
  static std::wstring SelectSkinFile();

  // INotifyUI
  void Notify(TNotifyUI& msg) override;
  // IDownLoadCallBack (on the install threads)
  int OnStatus(int status, std::uint32_t context) override;
  int OnStart(const std::wstring& path, int length, std::uint32_t context) override;
  int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                 std::uint32_t context) override;
  int OnFinished(std::uint32_t context) override;

  CPaintManagerUI& PaintManager() { return m_pm; }
  CListUI* List() const { return m_pList; }
  // Whether the update thread was started (tests).
  bool UpdateStarted() const { return m_updateThread.Valid(); }
  // Waits for the update thread (tests); true when it has ended.
  bool WaitUpdate(DWORD ms) { return !m_updateThread.Valid() || m_updateThread.Wait(ms) == WAIT_OBJECT_0; }
  // The number of install threads still running.
  int RunningInstalls();

  struct Shared;

 protected:
  std::wstring GetWndClassName() const override { return L"QRTToolbox"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnFinalMessage(HWND) override {}

 private:
  void CreatePopup(CControlUI* anchor, int x, int y);
  void UseToolboxResources();
  void PlacePopup();
  void RefreshButtons();
  void OnItemClick(CControlUI* button);
  void StartInstall(const std::wstring& url, const std::wstring& command_line, CControlUI* item);
  void OnCreate();
  void DestructionWaits();
  void SetItemState(UINT msg, WPARAM wparam, LPARAM lparam);

  std::wstring m_open, m_get, m_learn, m_installing;
  CPaintManagerUI m_pm;
  CListUI* m_pList = nullptr;
  int m_x = 0, m_y = 0;
  HWND m_rootWindow = nullptr;
  platform::ThreadHandle m_updateThread;
  // Shared with the install threads, so one that outlives the destruction wait touches nothing
  // of this object (stop event, cancel flag, popup handle).
  std::shared_ptr<Shared> m_shared;
  // The bytes of "toolbox.dat" as read at the first show, shared with the paint manager.
  std::shared_ptr<const std::string> m_archive;
  std::vector<int> m_installIndexes;
  std::vector<platform::ThreadHandle> m_installThreads;
};
