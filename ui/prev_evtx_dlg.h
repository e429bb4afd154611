// The event preview: the error records of one event source that a scan of program crashes or
// system errors grouped into one result row — the source name, the record count and one row per
// record with its time, newest first. The user may start the repair of just this group from it.
//
// The rows are listed by a filler thread so that the dialog opens at once for large groups. The
// filler works only on shared, reference-counted state (a copy of the record times taken when
// the dialog opens, the cancel flag and the window handle): it never touches the dialog, the
// group or a control, and hands each time to the UI thread with a posted message, where the
// row is built. The dialog can therefore be deleted whatever the filler is doing; its times
// that arrive after the cancel are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scan_records.h"
#include "platform/kernel/thread.h"
#include "ui/my_base_window.h"

class CPrevEvtxDlg : public MyBaseWindow {
 public:
  // What the filler shares with the dialog.
  struct FillState {
    std::atomic<bool> cancelFill{false};
    HWND window = nullptr;              // the dialog's window, where the times are posted
    std::vector<std::uint32_t> times;   // the group's record times, newest first
    // Times posted and not yet taken: the filler keeps at most kMaxTimesInFlight in the queue,
    // so a close (posted behind them) is served at once even for thousands of records.
    std::atomic<int> inFlight{0};
  };
  static constexpr int kMaxTimesInFlight = 32;

  // `group` is shown, not owned; it must live while the dialog's window does.
  explicit CPrevEvtxDlg(EventGroup* group);
  // Cancels the filler, waits at most 30000 ms for it under a wait cursor and lets it go, then
  // empties the list.
  ~CPrevEvtxDlg() override;

  // Set when "btnRepair" closed the dialog.
  bool repairRequested = false;

  void OnFinalMessage(HWND hwnd) override;
  // "btnClose": close; "btnRepair": repairRequested and close.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_previewlog") + L".xml"; }
  // The totals and the source name; starts the filler.
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;
  // Builds the row of a time the filler handed over.
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // The filler's body: hands every time to the window while the cancel flag is clear.
  static void FillThreadProc(std::shared_ptr<FillState> state);

  // The rows shown so far, and whether the filler still runs (tests, the main window).
  int RowCount() const;
  bool IsFilling() const { return fillerThread.Running(); }
  const std::shared_ptr<FillState>& fill_state() const { return fill_; }

 private:
  // One row for a record time at the end of the list; false when the row cannot be built.
  bool AddRow(std::uint32_t time_written);

  EventGroup* group = nullptr;
  platform::ThreadHandle fillerThread;
  std::shared_ptr<FillState> fill_;
  CListUI* list = nullptr;
  CDialogBuilder rowBuilder;
  bool rowMarkupLoaded_ = false;
  std::wstring itemFormat_;
};

// The private message that carries one record time (wParam) from the filler to the dialog.
constexpr UINT WM_PREVIEW_ROW = WM_USER + 0x200;
