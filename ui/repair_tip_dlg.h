// The repair tip: after a scan that found problems, tells the user how many and asks whether
// to repair them now.
#pragma once

#include <cstdint>
#include <string>

#include "ui/my_base_window.h"

class CRepairTipDlg : public MyBaseWindow {
 public:
  explicit CRepairTipDlg(std::int32_t problem_count);
  ~CRepairTipDlg() override;

  // IDYES when "btnYes" closed the dialog; IDNO otherwise (also for the frame and Escape).
  std::int32_t result = IDNO;
  std::int32_t problemCount = 0;

  // "btnClose": IDNO and close; "btnYes": IDYES and close; other controls nothing.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_repair_tip") + L".xml"; }
  // "txtContext" = the "RepairTip" text with the problem count.
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;
};

// Shows the repair tip modally over `parent` (never right to left) and deletes it. True when
// the user chose to repair.
bool ShowRepairTip(std::int32_t problem_count, HWND parent);
