// The category side of the main window: choosing a category, the scan with its progress, pause,
// resume and rescan, the count badges, the repair offer and the repair, and the tidying of the
// lists after a repair.
#include <algorithm>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "platform/kernel/clock.h"
#include "platform/text/format.h"
#include "ui/main_frame.h"
#include "uilib/controls.h"

#include "ui/prev_evtx_dlg.h"
#include "ui/repair_tip_dlg.h"

namespace {

// The category side of CMainFrame: choosing a category, scanning, showing progress, drawing the
// count badges and repairing. StartScan clears the view through ResetScanView and then calls
// scanner.StartScan. The scanner's progress records then come back through OnScanProgress, which
// sets the list totals, problemCounts, scannedFlags and the buttons. After a scan, OnScanFinished
// can offer a repair, StartRepair opens it, and OnRepairFinished removes the rows that were
// handled and lowers the counts. problemCounts and scannedFlags are indexed by ScanCategory 0 to
// 5, and index 0 holds the totals for all categories; kCategories gives the control names for each
// index.
struct CategoryControls {
  const wchar_t* cat;  // Run, DirectX, Sys, Crash, SysErr
  // The category's radio option on the left; UpdateCategoryTotals places the badge inside this
  // option's rectangle.
  const wchar_t* option;
  const wchar_t* badge;
};

// Index: ScanCategory 0-5.
const CategoryControls kCategories[] = {
    {L"", L"optAll", L"txtLeftTotalAll"},
    {L"Run", L"optRun", L"txtLeftTotalRun"},
    {L"DirectX", L"optDirectX", L"txtLeftTotalDirectX"},
    {L"Sys", L"optSys", L"txtLeftTotalSys"},
    {L"Crash", L"optCrash", L"txtLeftTotalCrash"},
    {L"SysErr", L"optSysErr", L"txtLeftTotalSysErr"},
};

// Indexes kCategories without a range check, so callers must pass a category from 0 to 5; here it
// is only given kScanRuntime to kScanSystemErrors.
std::wstring Cat(ScanCategory c) { return kCategories[c].cat; }
// The digit in list control names such as "txtTotal_list3"; CheckAllListItems reads that last
// character back, so this only works while categories stay single digits.
std::wstring ListNumber(ScanCategory c) { return std::to_wstring(c); }

std::wstring ListTotalText(std::int32_t count) {
  return FormatW(LoadLanguageString(L"ListTotal", L"UI"), count);
}

// The same total in the scan's progress, on the result page and after a repair alike.
std::wstring ProgressTotal3Text(std::int32_t scanned, std::int32_t found) {
  return CheckedAndFoundText(LoadLanguageString(L"ProgressTotal3", L"UI"), scanned, found);
}

}  // namespace

// Blocks the window's thread for 501 ms just before StartRepair opens the repair.
void CMainFrame::PauseBeforeRepair() { Sleep(501); }

// Tells the user and returns true while a repair worker still runs; callers then drop what they
// were about to do.
bool CMainFrame::RepairStillRunning() {
  if (!scanner.IsRepairWorkerRunning()) return false;
  ShowLanguageMessageBox(L"RepairStillRunning", GetHWND(), MB_ICONINFORMATION);
  return true;
}

// mainPage and manualSubMode are recorded here, and SelectCategory later reads mainPage to see
// whether the result page is showing. Crash and system-error categories show only the found count;
// the others show scanned and found.
bool CMainFrame::SelectTabPage(const std::wstring& tab_name, int page) {
  auto* tab = dynamic_cast<CTabLayoutUI*>(Control(tab_name));
  if (!tab) return false;
  if (uilib::EqualsNoCase(tab_name, L"tabMain")) {
    mainPage = page;
    if (page == 1) {
      const ScanCategory c = currentCategory;
      SetText(L"txtProgress", c == kScanCrashes || c == kScanSystemErrors
                                  ? FormatW(LoadLanguageString(L"ProgressTotal2", L"UI"), scanner.GetProblemCount(c))
                                  : ProgressTotal3Text(scanner.GetScannedCount(c), scanner.GetProblemCount(c)));
    }
  } else if (uilib::EqualsNoCase(tab_name, L"tabManual")) {
    manualSubMode = page;
  }
  tab->SelectItem(page);
  return true;
}

void CMainFrame::SelectCategory(ScanCategory c) {
  // A hidden repair button on page 1 means the scan there has not finished. On No, the previous
  // option is checked again because the click already moved the check; the range test keeps the
  // kCategories index valid.
  if (currentCategory != kScanManual && mainPage == 1 && !IsShown(L"btnRepair")) {
    if (ShowLanguageMessageBox(L"SureGoHome2", GetHWND(), MB_YESNO) == IDNO) {
      if (currentCategory >= 0 && currentCategory <= kScanSystemErrors)
        CheckDlgButton(kCategories[currentCategory].option, true, false);
      return;
    }
  }
  currentCategory = c;
  // This only asks the scan to stop; StartRepair is what waits for the scan's end.
  scanner.RequestStop();
  // A finished category shows its results again. Page 6 of tabRepairRes is used when nothing was
  // found; otherwise the page number is the category.
  if (c != kScanManual && scannedFlags[c]) {
    SelectTabPage(L"tabMain", 1);
    SetText(L"txtProgressTitle", LoadLanguageString(L"ProgressTitle3", L"UI"));
    Show(L"layProgress", false);
    Show(L"picComplete", true);
    Show(L"anim", false);
    Show(L"btnRepair", true);
    Show(L"btnPause", false);
    Show(L"btnResume", false);
    Show(L"btnRescan", true);
    SelectTabPage(L"tabRepairRes", problemCounts[c] == 0 ? 6 : c);
  } else {
    SelectTabPage(L"tabMain", 0);
    SelectTabPage(L"tabHome", c);
  }
}

void CMainFrame::StartScan(bool switch_pages) {
  // A repair worker that outlived its dialog still changes the lists a new scan would clear.
  if (RepairStillRunning()) return;
  if (switch_pages) {
    SelectTabPage(L"tabMain", 1);
    SelectTabPage(L"tabRepairRes", currentCategory);
  }
  SetText(L"txtProgressTitle", LoadLanguageString(L"ProgressTitle1", L"UI"));
  SetText(L"txtProgress", L"");
  if (auto* bar = dynamic_cast<CProgressUI*>(Control(L"progress"))) bar->SetValue(0);
  Show(L"btnRepair", false);
  Show(L"btnPause", true);
  Show(L"btnResume", false);
  Show(L"btnRescan", false);
  Show(L"layProgress", true);
  Show(L"picComplete", false);
  Show(L"anim", true);
  if (auto* anim = dynamic_cast<CApngAnimUI*>(Control(L"anim"))) anim->Play();
  // Runs before scanner.StartScan, so old rows and counts are gone before the new scan's first
  // progress record arrives.
  ResetScanView(currentCategory);
  scanner.StartScan(currentCategory);
}

// Resetting one list category also clears the all-category flag and badge. For kScanAll, each
// category from Runtime to SysErr is reset in turn, and each of those calls resets index 0 again.
// The all page's animations and previews for each category are then hidden.
void CMainFrame::ResetScanView(ScanCategory c) {
  if (c < kScanAll || c > kScanSystemErrors) return;
  scannedFlags[c] = false;
  problemCounts[c] = 0;
  UpdateCategoryTotals(c, false);
  scannedFlags[0] = false;
  UpdateCategoryTotals(0, false);
  if (c >= kScanRuntime) {
    CheckDlgButton(L"optCheckAll_list" + ListNumber(c), true, false);
    SetText(L"txtTotal_list" + ListNumber(c), ListTotalText(0));
    ClearList(ListOf(c));
    scanner.ClearResults(c);
    return;
  }
  for (ScanCategory k = kScanRuntime; k <= kScanSystemErrors; ++k) ResetScanView(k);
  for (ScanCategory k = kScanRuntime; k <= kScanSystemErrors; ++k) {
    SetText(L"txtTotal" + Cat(k), ListTotalText(0));
    Show(L"anim" + Cat(k), false);
    Enable(L"btnPreview" + Cat(k), false);
    Show(L"btnPreview" + Cat(k), false);
  }
}

void CMainFrame::PauseScan() {
  Show(L"btnPause", false);
  Show(L"btnResume", true);
  if (auto* anim = dynamic_cast<CApngAnimUI*>(Control(L"anim"))) anim->Pause();
  SetText(L"txtProgressTitle", LoadLanguageString(L"ProgressTitle2", L"UI"));
  // OnScanProgress also reads this flag and leaves the title, text and bar as they are while it is
  // set.
  scanner.pauseFlag = true;
}

void CMainFrame::ResumeScan() {
  Show(L"btnPause", true);
  Show(L"btnResume", false);
  if (auto* anim = dynamic_cast<CApngAnimUI*>(Control(L"anim"))) anim->Play();
  SetText(L"txtProgressTitle", LoadLanguageString(L"ProgressTitle1", L"UI"));
  scanner.pauseFlag = false;
}

void CMainFrame::Rescan() {
  // Asks only when the scan has finished, which is when the repair button shows.
  if (IsShown(L"btnRepair") && ShowLanguageMessageBox(L"SureGoHome", GetHWND(), MB_YESNO) == IDNO) return;
  scanner.RequestStop();
  StartScan(false);
}

void CMainFrame::OnScanProgress(ScanProgressMsg* m) {
  if (!m) return;
  // Owning the record here frees it on every return, the out-of-range one included.
  std::unique_ptr<ScanProgressMsg> owned(m);
  const ScanCategory c = m->category;
  const bool d = m->finished;
  if (c < kScanAll || c > kScanSystemErrors) return;
  // At the end of the all scan, index 0 becomes the sum of the categories: counts 2, 0, 5, 1 and 3
  // give 11.
  if (c == kScanAll && d) {
    for (ScanCategory k = kScanRuntime; k <= kScanSystemErrors; ++k) {
      Enable(L"btnPreview" + Cat(k), true);
      Show(L"btnPreview" + Cat(k), true);
    }
    problemCounts[0] = 0;
    for (ScanCategory k = kScanRuntime; k <= kScanSystemErrors; ++k) problemCounts[0] += problemCounts[k];
    UpdateCategoryTotals(0, true);
  }
  if (c >= kScanRuntime) {
    const std::wstring t = ListTotalText(m->found);
    SetText(L"txtTotal_list" + ListNumber(c), t);
    if (currentCategory == kScanAll) SetText(L"txtTotal" + Cat(c), t);
    Show(L"anim" + Cat(c), !d);
    Show(L"btnPreview" + Cat(c), d);
    if (d) {
      problemCounts[c] = m->found;
      UpdateCategoryTotals(c, true);
      // The category on view finished with nothing found, so the "nothing found" page 6 is shown.
      if (c == currentCategory && problemCounts[c] == 0) SelectTabPage(L"tabRepairRes", 6);
    }
  }
  scannedFlags[c] = d;
  // f is true when the category on view has finished; it hides the progress layout and shows the
  // repair and rescan buttons.
  const bool f = currentCategory >= 0 && currentCategory <= kScanSystemErrors && scannedFlags[currentCategory];
  Show(L"layProgress", !f);
  // While paused, counts and flags still update, but the visible text and bar stay as they were.
  if (!scanner.pauseFlag) {
    SetText(L"txtProgressTitle", m->title);
    SetText(L"txtProgress", m->text);
    // The library's bar grows from the leading edge, from the right in a right-to-left window:
    // the plain per-mille value already runs the right way there (1000 minus it would run the
    // bar backwards).
    if (auto* bar = dynamic_cast<CProgressUI*>(Control(L"progress"))) bar->SetValue(m->perMille);
    Show(L"picComplete", f);
    Show(L"anim", !f);
  }
  Show(L"btnRepair", f);
  if (f) {
    Show(L"btnPause", false);
    Show(L"btnResume", false);
    Show(L"btnRescan", true);
  }
}

// For example, 9999 gives "9999", 12345 gives "1w+" and 25000 gives "2w+".
std::wstring CMainFrame::BadgeText(std::int32_t n) {
  return n < 10000 ? FormatW(L"%d", n) : FormatW(L"%dw+", n / 10000);
}

// The badge width is the text's width plus 10 scaled pixels, or 45 scaled pixels if measuring
// fails. The badge sits 10 scaled pixels inside the option, at its left edge for LanguageId 864 or
// 1255 and at its right edge otherwise.
void CMainFrame::UpdateCategoryTotals(ScanCategory c, bool show) {
  if (c < kScanAll || c > kScanSystemErrors) return;
  const std::wstring badge = kCategories[c].badge;
  if (!show) {
    Show(badge, false);
    return;
  }
  Show(badge, true);
  const std::wstring text = BadgeText(problemCounts[c]);
  SetText(badge, text);
  if (CControlUI* control = Control(badge)) control->SetBkColor(problemCounts[c] > 0 ? kBadgeProblems : kBadgeClean);
  CDPI* dpi = m_pm.GetDPIObj();
  SIZE extent;
  const int w = m_pm.GetTextExtent(0, text, &extent) ? static_cast<int>(extent.cx) + dpi->Scale(10) : dpi->Scale(45);
  RECT option;
  // Without the option's rectangle, the badge keeps its text and colour but does not move.
  if (!GetControlRect(kCategories[c].option, &option)) return;
  RECT rc;
  const std::int32_t language = AppInfo().LanguageId;
  if (language == 864 || language == 1255) {
    rc.left = option.left + dpi->Scale(10);
    rc.right = rc.left + w;
  } else {
    rc.right = option.right - dpi->Scale(10);
    rc.left = rc.right - w;
  }
  rc.top = option.top + dpi->Scale(10);
  rc.bottom = option.bottom - dpi->Scale(10);
  SetControlRect(badge, rc);
}

void CMainFrame::OnScanFinished(ScanCategory c) {
  if (c < kScanAll || c > kScanSystemErrors || problemCounts[c] <= 0) return;
  // An accepted tip repairs with every event group selected.
  if (ShowRepairTip(problemCounts[c], GetHWND())) StartRepair(true);
}

void CMainFrame::StartRepair(bool select_all_event_groups) {
  if (RepairStillRunning()) return;
  // A category chosen while a scan ran only asked that scan to stop: its thread may still be
  // changing the lists the repair is about to walk.
  scanner.WaitForScanEnd();
  // Event groups are selected only in the crash and system-error categories that the current
  // choice covers.
  if (select_all_event_groups) {
    if (currentCategory == kScanAll || currentCategory == kScanCrashes)
      scanner.SetEventGroupsChecked(kScanCrashes, true);
    if (currentCategory == kScanAll || currentCategory == kScanSystemErrors)
      scanner.SetEventGroupsChecked(kScanSystemErrors, true);
  }
  if (scanner.GetSelectedCount(currentCategory) == 0) {
    ShowLanguageMessageBox(L"NoRepairFile", GetHWND(), MB_ICONINFORMATION);
    return;
  }
  PauseBeforeRepair();
  scanner.OpenRepairForCategory(currentCategory);
}

void CMainFrame::PreviewEventGroup(TNotifyUI& msg) {
  CControlUI* row = RowOf(msg.pSender);
  if (!row || !row->GetTag()) return;
  auto* item = reinterpret_cast<ScanResultItem*>(row->GetTag());
  if (!item->group()) return;
  // repairRequested is read before the dialog is deleted.
  auto* dlg = new CPrevEvtxDlg(item->group());
  bool repair = false;
  if (dlg->Create(GetHWND(), L"", kDialogStyle, DialogExStyle(true), 0, 0, 0, 0)) {
    dlg->CenterWindow();
    dlg->ShowModal();
    repair = dlg->repairRequested;
  }
  delete dlg;
  if (!repair) return;
  // In an event category, every group is unchecked so the repair covers only this item. The repair
  // is posted, so it starts after this notification handler returns.
  if (currentCategory == kScanCrashes || currentCategory == kScanSystemErrors)
    scanner.SetEventGroupsChecked(currentCategory, false);
  item->checked = true;
  PostMessage(WM_START_REPAIR, 0, 0);
}

void CMainFrame::OnRepairFinished(ScanCategory mode) {
  if (mode == kScanManual) {
    // The manual dependencies: marked, never removed.
    const std::wstring repaired = LoadLanguageString(L"Status3", L"UI");
    // Manual rows are updated in place: their check is cleared, and they get the repaired status
    // and the version of the first selected candidate.
    if (!manualExeList) return;
    for (int i = 0; i < manualExeList->GetCount(); ++i) {
      CControlUI* row = manualExeList->GetItemAt(i);
      if (!row || !row->GetTag()) continue;
      auto* item = reinterpret_cast<ManualItem*>(row->GetTag());
      if (!item->repaired) continue;
      if (auto* check = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(row, L"optCheckManual_FileItem")))
        check->Selected(false, false);
      item->checked = false;
      if (auto* status = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(row, L"labStatus_FileItem"))) {
        status->SetText(repaired);
        status->SetTextColor(kStatusGreen);
      }
      for (DllDownloadCandidate* c = item->candidates.first; c; c = c->next) {
        if (!c->selected) continue;
        if (CControlUI* version = m_pm.FindSubControlByName(row, L"labVersion_FileItem")) version->SetText(c->version);
        break;
      }
      FitColumns(manualExeList, row);
    }
    return;
  }
  if (mode < kScanAll || mode > kScanSystemErrors) return;
  for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) {
    if (mode != kScanAll && mode != c) continue;
    if (CListUI* list = ListOf(c)) {
      // The index moves on only for rows that stay, because RemoveAt shifts the later rows down.
      for (int i = 0; i < list->GetCount();) {
        CControlUI* row = list->GetItemAt(i);
        auto* item = row ? reinterpret_cast<ScanResultItem*>(row->GetTag()) : nullptr;
        if (!item || !item->subject) {
          ++i;
          continue;
        }
        // Categories up to kScanSystem count each entry once; later ones count a group's records.
        // A handled group of 4 records lowers both problemCounts[c] and problemCounts[0] by 4.
        const bool done = c <= kScanSystem ? item->entry()->present : item->group()->handled;
        if (!done) {
          ++i;
          continue;
        }
        // The group goes with its item: take its record count first.
        const std::int32_t weight = c <= kScanSystem ? 1 : item->group()->recordCount;
        scanner.RemoveResult(c, item);
        list->RemoveAt(i);
        problemCounts[c] -= weight;
        problemCounts[0] -= weight;
      }
    }
    // The list total comes from the scanner's count, while the badge uses problemCounts.
    SetText(L"txtTotal_list" + ListNumber(c), ListTotalText(scanner.GetProblemCount(c)));
    UpdateCategoryTotals(c, true);
  }
  // The all page's totals are refreshed only when the all scan had finished.
  if (scannedFlags[0]) {
    for (ScanCategory k = kScanRuntime; k <= kScanSystemErrors; ++k)
      SetText(L"txtTotal" + Cat(k), ListTotalText(problemCounts[k]));
    UpdateCategoryTotals(0, true);
  }
  SetText(L"txtProgress",
          ProgressTotal3Text(scanner.GetScannedCount(currentCategory), scanner.GetProblemCount(currentCategory)));
}

void CMainFrame::CheckAllListItems(TNotifyUI& msg) {
  auto* option = dynamic_cast<COptionUI*>(msg.pSender);
  if (!option) return;
  const std::wstring name = option->GetName();
  // The category comes from the option name's last character, so "optCheckAll_list3" gives 3; an
  // empty name gives 0.
  const ScanCategory c = name.empty() ? 0 : name.back() - L'0';
  CListUI* list = ListOf(c);
  if (!list || list->GetCount() == 0) return;
  const bool s = option->IsSelected();
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (!row || !row->GetTag()) continue;
    // The item's flag and its row's checkbox are set together; the checkbox is changed without
    // sending a notification.
    reinterpret_cast<ScanResultItem*>(row->GetTag())->checked = s;
    if (auto* check = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(row, L"optCheck_FileItem")))
      check->Selected(s, false);
  }
}
