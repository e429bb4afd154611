// The manual mode of the main window: the missing imports of one program (picked with the file
// dialog or dropped on the window) and the versions of one DLL named by the user.
//
// Each page keeps its own target (the program path, the DLL name) and hands it to the engine
// before it scans or repairs, so the engine's single target never carries one page's choice
// into the other's scan.
#include "core/language.h"
#include "core/message_box.h"
#include "core/shell_helpers.h"
#include "core/utils.h"
#include "engine/bare_name.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_path.h"
#include "platform/text/text.h"
#include "ui/main_frame.h"
#include "uilib/controls.h"

#include "ui/add_file_dlg.h"
#include "ui/repair_dlg.h"

namespace {

constexpr int kWaitOffsetX = 130;
constexpr int kWaitOffsetY = 85;

bool HasExtension(const std::wstring& path, const wchar_t* ext) {
  return text::EqualsNoCase(PathFindExtensionW(path), ext);
}

// The folder of a program path with its trailing backslash.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L'\\');
  return sep == std::wstring::npos ? L"\\" : path.substr(0, sep + 1);
}

}  // namespace

void CMainFrame::SwitchManualPage(TNotifyUI& msg) {
  const bool exe = msg.pSender && msg.pSender->GetName() == L"optManualExe";
  SelectTabPage(L"tabManual", exe ? 0 : 1);
}

void CMainFrame::ChooseManualExe() {
  const std::wstring path = ShowOpenExeDialog(GetHWND());
  if (path.empty()) return;
  std::wstring taken;
  if (HasExtension(path, L".lnk")) {
    const std::wstring target = ResolveShortcutTarget(path);
    if (!target.empty() && HasExtension(target, L".exe")) taken = target;
  } else if (HasExtension(path, L".exe")) {
    taken = path;
  }
  if (taken.empty()) {
    ShowLanguageErrorBox(L"NoSupportFormat", GetHWND());
    return;
  }
  scanner.SetManualExePath(taken);
  manualExeTarget = taken;
}

void CMainFrame::OnDropFiles(WPARAM wparam) {
  HDROP drop = reinterpret_cast<HDROP>(wparam);
  if (currentCategory == kScanManual && manualSubMode == 0) {
    std::wstring candidate;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t buffer[260] = {};
      if (!DragQueryFileW(drop, i, buffer, 260)) continue;
      const std::wstring file = buffer;
      if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) continue;
      if (HasExtension(file, L".lnk")) {
        // A dropped shortcut stands for whatever it starts (unlike the file dialog, which takes
        // programs only); a target that is no program simply has no imports to list.
        candidate = ResolveShortcutTarget(file);
      } else if (HasExtension(file, L".exe")) {
        candidate = file;
      }
    }
    if (!candidate.empty()) {
      scanner.SetManualExePath(candidate);
      manualExeTarget = candidate;
    } else {
      ShowLanguageErrorBox(L"NoSupportFormat", GetHWND());
    }
  }
  DragFinish(drop);
}

void CMainFrame::OnManualDllEdit(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender->GetName() != L"editRepairPath_ManualDll") return;
  std::wstring t = msg.pSender->GetText();
  if (t.empty()) return;
  if (t.size() < 5 || !text::EqualsNoCase(t.substr(t.size() - 4), L".dll")) t += L".dll";
  // The name becomes part of a path and a web address: only a bare file name is taken.
  manualDllTarget = IsBareFileName(t) ? t : L"";
  if (manualSubMode == 1) scanner.manualTarget = manualDllTarget;
}

void CMainFrame::StartManualScan() {
  const bool dll_page = manualSubMode != 0;
  if (dll_page && GetDlgItemTextW(L"editRepairPath_ManualDll").empty()) {
    ShowLanguageErrorBox(L"EmptyRepairDll", GetHWND());
    return;
  }
  if (!dll_page && GetDlgItemTextW(L"editRepairPath_ManualExe").empty()) {
    ShowLanguageErrorBox(L"EmptyRepairFile", GetHWND());
    return;
  }
  if (dll_page && manualDllTarget.empty()) {
    ShowLanguageErrorBox(L"BadDllName", GetHWND());
    return;
  }
  if (RepairStillRunning()) return;
  ClearManualList();
  if (dll_page) {
    scanner.manualTarget = manualDllTarget;
  } else {
    scanner.manualTarget = manualExeTarget;
    scanner.manualFolder = FolderOf(manualExeTarget);
  }
  scanner.StartScan(kScanManual);
  // No scan thread, no end to wait for: the page stays empty.
  if (!scanner.scanThread.Valid()) {
    scanner.manualScanDone = true;
    return;
  }
  ShowWaitDialog(GetHWND(), this, &scanner, IsRightToLeftLanguage() ? 0 : kWaitOffsetX, kWaitOffsetY);
}

void CMainFrame::Wait(void* context) {
  auto* engine = static_cast<CDllScanner*>(context);
  if (!engine) return;
  // The engine sets the flag as its scan ends; a thread that ended without it (or never ran)
  // must not leave the wait dialog open for good.
  while (!engine->manualScanDone && engine->scanThread.Running()) Sleep(1);
}

void CMainFrame::OnManualScanFinished(int sub_mode) {
  if (sub_mode != 0) return;
  Show(L"btnAddDllFile_ManualExe", true);
  if (!scanner.manualDependencies.first) AddDllByName();
}

void CMainFrame::AddDllByName() {
  const std::wstring name = ShowAddFileDialog(GetHWND());
  if (!name.empty()) scanner.AddManualDependency(name);
}

void CMainFrame::ChooseDllVersion(TNotifyUI& msg) {
  CControlUI* row = RowOf(msg.pSender);
  if (!row || !row->GetTag() || !manualExeList || manualExeList->GetItemIndex(row) < 0) return;
  auto* item = reinterpret_cast<ManualItem*>(row->GetTag());
  auto first_selected = [item]() -> DllDownloadCandidate* {
    for (DllDownloadCandidate* c = item->candidates.first; c; c = c->next)
      if (c->selected) return c;
    return nullptr;
  };
  DllDownloadCandidate* before = first_selected();
  auto* dlg = new CRepairDlg(item, scanner.manualExeIs64Bit);
  bool chosen_any = false;
  if (dlg->Create(GetHWND(), L"", kDialogStyle, 0, 0, 0, 0, 0)) {
    dlg->CenterWindow();
    dlg->ShowModal();
    chosen_any = dlg->versionChosen;
  }
  delete dlg;
  if (!chosen_any) return;
  DllDownloadCandidate* chosen = first_selected();
  if (!chosen) return;
  if (CControlUI* version = m_pm.FindSubControlByName(row, L"labVersion_FileItem")) version->SetText(chosen->version);
  if (chosen != before && item->repaired) {
    if (auto* status = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(row, L"labStatus_FileItem"))) {
      status->SetText(LoadLanguageString(L"Status4", L"UI"));
      status->SetTextColor(kStatusRed);
    }
  }
  FitColumns(manualExeList, row);
  if (chosen == before) return;
  if (IsDlgButtonChecked(L"optCheckAll_ManualExe")) {
    if (auto* check = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(row, L"optCheckManual_FileItem")))
      check->Selected(true, true);
  }
}

void CMainFrame::RepairManualItems() {
  int checked = 0;
  for (int i = 0; manualExeList && i < manualExeList->GetCount(); ++i) {
    CControlUI* row = manualExeList->GetItemAt(i);
    if (row && row->GetTag() && reinterpret_cast<ManualItem*>(row->GetTag())->checked) ++checked;
  }
  if (checked == 0) {
    ShowLanguageMessageBox(L"NoRepairFile", GetHWND(), MB_ICONINFORMATION);
    return;
  }
  if (RepairStillRunning()) return;
  scanner.manualTarget = manualExeTarget;
  scanner.manualFolder = FolderOf(manualExeTarget);
  PauseBeforeRepair();
  scanner.OpenRepairForExe();
}

void CMainFrame::RepairSingleItem(TNotifyUI& msg) {
  CControlUI* row = RowOf(msg.pSender);
  if (!row || !row->GetTag() || !manualDllList || manualDllList->GetItemIndex(row) < 0) return;
  if (RepairStillRunning()) return;
  scanner.manualTarget = manualDllTarget;
  PauseBeforeRepair();
  scanner.OpenRepairForDll(reinterpret_cast<DllDownloadCandidate*>(row->GetTag()));
}
