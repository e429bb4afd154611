// The main window as the engine's host: the row builders of its lists, the manual mode's
// controls the engine reads or fills, and the repair dialogs it hands the engine.
#include <algorithm>

#include "core/language.h"
#include "core/utils.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "ui/main_frame.h"
#include "uilib/controls.h"

namespace {

// The room a column's text leaves before the next column.
constexpr int kColumnAir = 8;

// PathRemoveBackslashW: one trailing backslash goes, except that of a drive's root.
std::wstring RemoveBackslash(std::wstring path) {
  // Example: "C:\" stays as it is, "C:\Apps\" becomes "C:\Apps", and an empty path comes back
  // empty.
  if (!path.empty() && path.back() == L'\\' && !(path.size() == 3 && path[1] == L':')) path.pop_back();
  return path;
}

// A skin without the named control leaves the row unchanged instead of failing.
void SetSubText(CPaintManagerUI& pm, CControlUI* row, const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = pm.FindSubControlByName(row, name)) c->SetText(text);
}

}  // namespace

// Only the first call loads the named skin file. Once the builder holds valid markup, each later
// row is built from it. A null result is passed on by every caller.
CControlUI* CMainFrame::BuildRow(CDialogBuilder& builder, const wchar_t* markup) {
  if (builder.GetMarkup()->IsValid()) return builder.Create(nullptr, &m_pm, nullptr);
  return builder.Create(markup, nullptr, nullptr, &m_pm, nullptr);
}

// Adds a row for a missing file at the top of its category's list and returns it. An entry that is
// present, and a null entry, get no row.
ScanRow CMainFrame::AddRepairFileItem(ScanEntry* entry, ScanCategory category) {
  if (!entry || entry->present) return nullptr;
  // A package already shown in the first result list under the same name, ignoring case, is not
  // added a second time.
  if (entry->vcPackage && resultLists[0]) {
    CListUI* list = resultLists[0];
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* name = m_pm.FindSubControlByName(list->GetItemAt(i), L"labFileName_FileItem");
      if (name && text::EqualsNoCase(name->GetText(), entry->name)) return nullptr;
    }
  }
  CControlUI* row = BuildRow(repairRowBuilder, L"repair_filelistitem.xml");
  if (!row) return nullptr;
  SetSubText(m_pm, row, L"labFileName_FileItem", entry->name);
  // Package and .NET rows leave the folder column as the skin has it.
  if (!entry->vcPackage && !entry->dotNet)
    SetSubText(m_pm, row, L"labFilePath_FileItem", RemoveBackslash(entry->folder));
  if (auto* status = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(row, L"labStatus_FileItem"))) {
    status->SetText(LoadLanguageString(L"Status2", L"UI"));
    status->SetTextColor(kStatusRed);
  }
  // Only categories kScanRuntime through kScanSystem have a list, at index category - 1. For any
  // other category the row is built, placed in no list and still returned.
  CListUI* list = category >= kScanRuntime && category <= kScanSystem ? resultLists[category - 1] : nullptr;
  // A row the list refuses has no other owner, so it is deleted here and the caller gets null.
  if (list && !list->AddAt(row, 0)) {
    delete row;
    return nullptr;
  }
  if (list) FitColumns(list, row);
  return row;
}

// A fixed column is only as wide as its widest text needs: a folder path, a version or a state
// is short beside the room the skin keeps for it, and a long name cut beside an empty column hides
// what the user needs to read. Its header follows it, so that the cells stay under it.
void CMainFrame::FitColumn(CListUI* list, const wchar_t* cell, const std::wstring& header) {
  auto* label = dynamic_cast<CLabelUI*>(Control(header));
  if (!list || !label) return;
  // The header's fixed width at this moment becomes the widest the column may grow, with nothing
  // measured yet. Registering after fitting has narrowed the header would make that narrower width
  // the cap.
  fittedColumns.push_back({list, cell, label, label->GetFixedWidth(), 0});
}

void CMainFrame::FitColumns(CListUI* list, CControlUI* row) {
  // What a label needs for its text beside the next column (a text not measured: all there is).
  auto need = [this](CLabelUI* label, int all) {
    SIZE extent{};
    const RECT padding = label->GetTextPadding();
    if (!m_pm.GetTextExtent(label->GetFont(), label->GetText(), &extent)) return all;
    return static_cast<int>(extent.cx) + static_cast<int>(padding.left) + std::max<int>(padding.right, kColumnAir);
  };
  for (FittedColumn& column : fittedColumns) {
    if (column.list != list) continue;
    auto* cell = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(row, column.cell));
    if (!cell) continue;
    // need only grows, over every row added and the header's own text, until ClearList resets it.
    // With a skin width of 200 and needs of 132 and 90, the column stays at 132.
    column.need = std::max({column.need, need(cell, column.skinWidth), need(column.header, column.skinWidth)});
    const int width = std::min(column.skinWidth, column.need);
    // When the width changes, the header and that cell of every row already listed follow it, so
    // all the cells stay under the header.
    if (width != column.header->GetFixedWidth()) {
      column.header->SetFixedWidth(width);
      for (int i = 0; i < list->GetCount(); ++i)
        if (CControlUI* c = m_pm.FindSubControlByName(list->GetItemAt(i), column.cell)) c->SetFixedWidth(width);
    }
    // The new row's cell is always set, because it was built from markup and not at the fitted
    // width.
    cell->SetFixedWidth(width);
  }
}

// Empties the list and puts its fitted columns back to the skin widths with nothing measured.
// Without this, the next rows would be fitted against texts that are no longer shown.
void CMainFrame::ClearList(CListUI* list) {
  if (!list) return;
  list->RemoveAll();
  for (FittedColumn& column : fittedColumns) {
    if (column.list != list) continue;
    column.need = 0;
    column.header->SetFixedWidth(column.skinWidth);
  }
}

// Appends a row for a group of event records to the crash list (resultLists[3]) or the system
// error list (resultLists[4]). For any other category the row goes into no list.
ScanRow CMainFrame::AddEventGroupItem(EventGroup* group, ScanCategory category) {
  if (!group) return nullptr;
  CControlUI* row = BuildRow(eventRowBuilder, L"repair_filelistitem2.xml");
  if (!row) return nullptr;
  SetSubText(m_pm, row, L"labFileName_FileItem", group->sourceName);
  // A group with no newest record gets no time text.
  if (group->newest) {
    SetSubText(m_pm, row, L"labTime_FileItem",
               FormatW(LoadLanguageString(L"FileItemTimeText", L"UI"),
                       FormatTimeText(group->newest->timeWritten, L"%Y-%m-%d %H:%M:%S")));
  }
  SetSubText(m_pm, row, L"labTotal_FileItem",
             FormatW(LoadLanguageString(L"FileItemTotalText", L"UI"), group->recordCount));
  CListUI* list = category == kScanCrashes ? resultLists[3] : category == kScanSystemErrors ? resultLists[4] : nullptr;
  if (list && !list->Add(row)) {
    delete row;
    return nullptr;
  }
  if (list) FitColumns(list, row);
  return row;
}

// The empty placeholder is hidden before building, so it stays hidden even when the row can't be
// built. The row starts checked when the check-all option is.
ScanRow CMainFrame::AddManualExeItem(const std::wstring& dll_name) {
  Show(L"layEmpty_ManualExe", false);
  CControlUI* row = BuildRow(manualExeRowBuilder, L"manual_filelistitem.xml");
  if (!row) return nullptr;
  SetSubText(m_pm, row, L"labFileName_FileItem", dll_name);
  SetSubText(m_pm, row, L"labIsWow64_FileItem", scanner.manualExeIs64Bit ? L"64" : L"32");
  if (auto* check = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(row, L"optCheckManual_FileItem")))
    check->Selected(IsManualCheckAllChecked(), false);
  if (manualExeList && !manualExeList->Add(row)) {
    delete row;
    return nullptr;
  }
  if (manualExeList) FitColumns(manualExeList, row);
  return row;
}

// Appends a download candidate row. Its columns are not fitted.
ScanRow CMainFrame::AddManualDllItem(DllDownloadCandidate* candidate) {
  if (!candidate) return nullptr;
  Show(L"layEmpty_ManualDll", false);
  CControlUI* row = BuildRow(manualDllRowBuilder, L"manual_filelistitem2.xml");
  if (!row) return nullptr;
  SetSubText(m_pm, row, L"labVersion_FileItem", candidate->version);
  SetSubText(m_pm, row, L"labOS_FileItem", candidate->bitness);
  SetSubText(m_pm, row, L"labSize_FileItem", candidate->size);
  if (manualDllList && !manualDllList->Add(row)) {
    delete row;
    return nullptr;
  }
  return row;
}

void CMainFrame::SetRowTag(ScanRow row, void* tag) {
  // The pointer is kept as the row's integer tag; a null row is ignored.
  if (row) static_cast<CControlUI*>(row)->SetTag(reinterpret_cast<UINT_PTR>(tag));
}

void CMainFrame::ClearManualList() {
  // Sub-mode 0 is the executable list, which also hides its add button. Any other value clears the
  // DLL list. Either way the empty placeholder comes back.
  if (manualSubMode != 0) {
    Show(L"layEmpty_ManualDll", true);
    ClearList(manualDllList);
  } else {
    Show(L"btnAddDllFile_ManualExe", false);
    Show(L"layEmpty_ManualExe", true);
    ClearList(manualExeList);
  }
}

bool CMainFrame::IsManualCheckAllChecked() { return IsDlgButtonChecked(L"optCheckAll_ManualExe"); }

void CMainFrame::SetManualRepairPathText(const std::wstring& path) { SetText(L"editRepairPath_ManualExe", path); }

// ---- the repair dialogs ----------------------------------------------------------------------

IRepairDialog* CMainFrame::RepairDialogs::Track(IRepairDialog* dialog) {
  // Only download dialogs carry a job for the engine to track. Other dialogs, and null, pass
  // through unchanged.
  if (auto* dlg = dynamic_cast<CDownloadFileDlg*>(dialog)) engine_->TrackRepairJob(dlg->job());
  return dialog;
}

IRepairDialog* CMainFrame::RepairDialogs::CreateCategoryRepair(CDllScanner* engine, ScanCategory mode,
                                                               bool single_dll, const std::wstring& folder,
                                                               const std::wstring& name) {
  return Track(factory_.CreateCategoryRepair(engine, mode, single_dll, folder, name));
}

IRepairDialog* CMainFrame::RepairDialogs::CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder,
                                                                const std::wstring& dll_name,
                                                                const std::wstring& download_url,
                                                                const std::wstring& version,
                                                                const std::wstring& bitness) {
  return Track(factory_.CreateSingleDllRepair(mode, folder, dll_name, download_url, version, bitness));
}
