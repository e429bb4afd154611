/*
 * Implements the scan engine's host interface over a real popup window that is created on the
 * constructing thread. Each row builder goes through NewRow, which runs the beforeRow hook,
 * honours refuseRows and stores the row with the calling thread's id; the ScanRow it returns is
 * the Row's address. The pumps pass messages for other windows to DispatchMessageW and send this
 * window's own messages to Take. Take records each message and turns each WM_SCAN_PROGRESS record
 * into a Progress entry, deleting the record. Destruction drains queued progress messages first,
 * so their records are freed.
 */
#include "services/fake_scan_host.h"

#include "engine/scan_records.h"
#include "engine/web_source.h"
#include "platform/kernel/thread.h"
#include "platform/text/text.h"

namespace testsupport {

namespace {

constexpr wchar_t kClass[] = L"FakeScanHostWindow";

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

FakeScanHost::FakeScanHost() {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // a second host in one process finds it registered
  hwnd_ = CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                          nullptr);
}

FakeScanHost::~FakeScanHost() { DestroyWindowNow(); }

void FakeScanHost::DestroyWindowNow() {
  // A null or already destroyed window makes this a no-op, so the destructor does nothing more
  // after an explicit call.
  if (!hwnd_ || !IsWindow(hwnd_)) return;
  // Messages still queued for the window die with it; the progress records they carry are
  // the window's to free, as the real window does before it goes.
  MSG msg;
  while (PeekMessageW(&msg, hwnd_, WM_SCAN_PROGRESS, WM_SCAN_PROGRESS, PM_REMOVE)) Take(msg);
  DestroyWindow(hwnd_);
}

ScanRow FakeScanHost::NewRow(RowKind kind, ScanCategory category, const std::wstring& name) {
  // The hook runs even when rows are refused, so a test sees every request.
  if (beforeRow) beforeRow();
  if (refuseRows) return nullptr;
  // Rows live behind unique_ptr, so the address handed out stays valid as the vector grows.
  auto row = std::make_unique<Row>();
  row->kind = kind;
  row->category = category;
  row->name = name;
  row->thread = GetCurrentThreadId();
  rows.push_back(std::move(row));
  return rows.back().get();
}

ScanRow FakeScanHost::AddRepairFileItem(ScanEntry* entry, ScanCategory category) {
  // A null or present entry returns before NewRow, so beforeRow is not run for it.
  if (!entry || entry->present) return nullptr;
  if (entry->vcPackage) {
    // A run-time package is checked against repair-file rows of kScanRuntime, whatever category is
    // passed: after "A.dll" has a row, "a.DLL" gets none.
    for (const Row* row : RowsOf(RowKind::kRepairFile, kScanRuntime))
      if (text::EqualsNoCase(row->name, entry->name)) return nullptr;
  }
  return NewRow(RowKind::kRepairFile, category, entry->name);
}

ScanRow FakeScanHost::AddEventGroupItem(EventGroup* group, ScanCategory category) {
  return NewRow(RowKind::kEventGroup, category, group ? group->sourceName : L"");
}

ScanRow FakeScanHost::AddManualExeItem(const std::wstring& dll_name) {
  return NewRow(RowKind::kManualExe, kScanManual, dll_name);
}

ScanRow FakeScanHost::AddManualDllItem(DllDownloadCandidate* candidate) {
  return NewRow(RowKind::kManualDll, kScanManual, candidate ? candidate->version : L"");
}

void FakeScanHost::SetRowTag(ScanRow row, void* tag) { static_cast<Row*>(row)->tag = tag; }

std::vector<const FakeScanHost::Row*> FakeScanHost::RowsOf(RowKind kind, ScanCategory category) const {
  std::vector<const Row*> out;
  for (const auto& row : rows)
    if (row->kind == kind && (category == 0 || row->category == category)) out.push_back(row.get());
  return out;
}

void FakeScanHost::Take(const MSG& msg) {
  posted.push_back(msg);
  if (msg.message == WM_SCAN_PROGRESS) {
    // The record travels as a heap pointer in wParam; the unique_ptr deletes it once its fields
    // are copied.
    std::unique_ptr<ScanProgressMsg> record(reinterpret_cast<ScanProgressMsg*>(msg.wParam));
    progress.push_back({record->category, record->current, record->total, record->found,
                        record->perMille, record->title, record->text, record->finished});
  }
}

bool FakeScanHost::PumpUntil(UINT message) {
  MSG msg;
  // GetMessageW returns 0 on WM_QUIT, which ends the loop with false.
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.hwnd == hwnd_) {
      Take(msg);
      if (msg.message == message) return true;
    } else {
      DispatchMessageW(&msg);
    }
  }
  return false;
}

void FakeScanHost::PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.hwnd == hwnd_) Take(msg);
    else DispatchMessageW(&msg);
  }
}

}  // namespace testsupport
