// What the scan engine needs of the window that owns it, of the repair dialog and of the update
// checker. The engine owns these interfaces so that it never includes the user interface: the
// main window implements IScanHost and the UI layer supplies the repair dialogs through
// IRepairDialogFactory. INetSwitchSource stands in for the update checker's switch.
#pragma once

#include <string>

#include "engine/scan_records.h"
#include "platform/windows/window.h"

struct DllDownloadCandidate;
class CDllScanner;

// The main window as the engine sees it. Every call is made on the window's (UI) thread, except
// GetHWND, which any thread may call.
class IScanHost {
 public:
  virtual ~IScanHost() = default;

  // The window the engine posts its messages to (null while there is none).
  virtual HWND GetHWND() = 0;
  // The manual sub-mode: 0 a program's imports, 1 one DLL name.
  virtual int GetManualSubMode() = 0;
  // Whether "optCheckAll_ManualExe" is checked.
  virtual bool IsManualCheckAllChecked() = 0;
  // Shows a program path in "editRepairPath_ManualExe".
  virtual void SetManualRepairPathText(const std::wstring& text) = 0;
  virtual void ClearManualList() = 0;

  // The row builders: each builds one list row, inserts it into its list and returns it, or
  // returns null. AddRepairFileItem gives none for a present entry, and for a vcPackage entry
  // whose name category 1's list already shows (ignoring case).
  virtual ScanRow AddRepairFileItem(ScanEntry* entry, ScanCategory category) = 0;
  virtual ScanRow AddEventGroupItem(EventGroup* group, ScanCategory category) = 0;
  virtual ScanRow AddManualExeItem(const std::wstring& dll_name) = 0;
  virtual ScanRow AddManualDllItem(DllDownloadCandidate* candidate) = 0;
  // Points a row's tag at the engine's item the row stands for.
  virtual void SetRowTag(ScanRow row, void* tag) = 0;
};

// A repair progress dialog, created by the factory and deleted by its opener.
class IRepairDialog {
 public:
  virtual ~IRepairDialog() = default;
  // Creates the dialog's window over `parent` with the given styles; false when it cannot.
  virtual bool Create(HWND parent, DWORD style, DWORD ex_style) = 0;
  virtual void CenterWindow() = 0;
  // Runs the modal loop; returns the dialog's result.
  virtual UINT ShowModal() = 0;
};

class IRepairDialogFactory {
 public:
  virtual ~IRepairDialogFactory() = default;
  // A category repair (modes 0-5) or the repair of a program's missing dependencies (6).
  virtual IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode,
                                              bool single_dll, const std::wstring& folder,
                                              const std::wstring& name) = 0;
  // The repair of one DLL version chosen in the manual DLL sub-mode.
  virtual IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder,
                                               const std::wstring& dll_name,
                                               const std::wstring& download_url,
                                               const std::wstring& version,
                                               const std::wstring& bitness) = 0;
};

// The Net switch of cd.dat (0 leaves the .NET Framework entries out of the net list), as the
// update checker reads it. Read on the scan thread.
class INetSwitchSource {
 public:
  virtual ~INetSwitchSource() = default;
  virtual int GetNetSwitch() = 0;
};
