// A stand-in for the main window as the scan engine sees it (IScanHost).
//
// It owns a real window on the thread that makes it (the test's UI thread), builds its rows
// there (recording which thread asked, so tests catch a row built elsewhere), follows the row
// rules of the real window (no row for a present entry; one row per run-time package in
// category 1), and collects the messages the engine posts while the test pumps its queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scan_host.h"
#include "platform/windows/window.h"

namespace testsupport {

class FakeScanHost : public IScanHost {
 public:
  enum class RowKind { kRepairFile, kEventGroup, kManualExe, kManualDll };
  struct Row {
    RowKind kind;
    ScanCategory category = 0;
    std::wstring name;  // file or package name, source name, DLL name or candidate version
    void* tag = nullptr;
    DWORD thread = 0;   // the thread that built it
  };
  struct Progress {
    ScanCategory category;
    std::int32_t current, total, found, perMille;
    std::wstring title, text;
    bool finished;
  };

  FakeScanHost();
  ~FakeScanHost() override;
  FakeScanHost(const FakeScanHost&) = delete;
  FakeScanHost& operator=(const FakeScanHost&) = delete;

  // IScanHost
  HWND GetHWND() override { return hwnd_; }
  int GetManualSubMode() override { return manualSubMode; }
  bool IsManualCheckAllChecked() override { return manualCheckAll; }
  void SetManualRepairPathText(const std::wstring& text) override { manualPathText = text; }
  void ClearManualList() override { ++clearManualListCalls; }
  ScanRow AddRepairFileItem(ScanEntry* entry, ScanCategory category) override;
  ScanRow AddEventGroupItem(EventGroup* group, ScanCategory category) override;
  ScanRow AddManualExeItem(const std::wstring& dll_name) override;
  ScanRow AddManualDllItem(DllDownloadCandidate* candidate) override;
  void SetRowTag(ScanRow row, void* tag) override;

  // Runs the message loop (serving the engine's row requests) until `message` has been
  // posted; keeps the progress records (deleting them as the real window does) and every
  // posted message. False when the loop ended otherwise (the window went).
  bool PumpUntil(UINT message);
  // Takes what is already queued, without waiting.
  void PumpPending();
  // Destroys the window now (GetHWND then names a dead window), taking the progress records
  // still queued for it.
  void DestroyWindowNow();

  // The rows of one kind and category (0 = any) in the order they were built.
  std::vector<const Row*> RowsOf(RowKind kind, ScanCategory category = 0) const;

  int manualSubMode = 0;
  bool manualCheckAll = true;
  std::wstring manualPathText;
  int clearManualListCalls = 0;
  bool refuseRows = false;             // every builder gives none
  std::function<void()> beforeRow;     // called inside every builder, on the UI thread

  std::vector<std::unique_ptr<Row>> rows;
  std::vector<Progress> progress;
  std::vector<MSG> posted;  // every message taken by the pumps, in order

 private:
  ScanRow NewRow(RowKind kind, ScanCategory category, const std::wstring& name);
  void Take(const MSG& msg);

  HWND hwnd_ = nullptr;
};

}  // namespace testsupport
