// The main window as the program shows it, headless: the installed skins and language files of
// the dialog tests, a fake clock, scan lists in the data folder, the message boxes answered from
// a script (a question it does not answer fails the test) and recorded, and the window itself
// created, shown and driven by control name.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/run_log.h"
#include "platform/kernel/clock.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/windows/window.h"
#include "ui/installed_program_test_fixture.h"
#include "ui/main_frame.h"
#include "uilib/controls.h"
#include "uilib/test_driver.h"

namespace main_frame_test {

constexpr wchar_t kDataFolder[] = L"C:\\Program Files (x86)\\Ravendel\\data\\";
// The style start-up gives the main window (visible, caption, system menu, minimise box).
constexpr DWORD kMainStyle = 0x10CB0000;

class MainFrameTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    if (HasFatalFailure()) return;
    platform::SetClock(&clock_);
    AppInfo().DataFolder = kDataFolder;
    AppInfo().OsName = L"Windows10";
    AppInfo().IsWow64 = IsWow64();
    SetLogFilePath(std::wstring(dialog_test::kAppDataFolder) + L"\\run.dat");
    AppConfig().AutoScan = false;
    // Today's update check and toolbox check have run: the window starts none.
    for (const wchar_t* day : {L"UpdateDay", L"ToolboxDay"})
      SHSetValueDword(HKEY_CURRENT_USER, L"Software\\Quenlix", day, static_cast<DWORD>(GetLocalTimeNow().day));
    // A box with one button is only read; a question with no answer queued is one the test
    // did not expect, and fails it there, named, instead of taking a way the test never chose.
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes.push_back(r);
      if (answers.empty()) {
        constexpr UINT kButtons = 0xF;  // MB_TYPEMASK
        if ((r.type & kButtons) == MB_OK) return IDOK;
        ADD_FAILURE() << "A question that no queued answer expects: \"" << uilib::ToUtf8(r.text) << "\" ("
                      << uilib::ToUtf8(r.caption) << ", type " << r.type << "); it is cancelled.";
        return IDCANCEL;
      }
      int a = answers.front();
      answers.pop_front();
      return a;
    });
  }

  void TearDown() override {
    CloseFrame();
    platform::SetClock(nullptr);
    InstalledProgramTest::TearDown();
  }

  // Creates and shows the main window as start-up does and waits for its "windowinit".
  CMainFrame* OpenFrame() {
    frame = new CMainFrame();
    const DWORD ex_style = IsRightToLeftLanguage() ? WS_EX_RTLREADING : 0;
    if (!frame->Create(nullptr, L"", kMainStyle, ex_style, 0, 0, 800, 600)) {
      ADD_FAILURE() << "the main window was not created";
      return frame = nullptr;
    }
    hwnd = frame->GetHWND();
    frame->CenterWindow();
    frame->ShowWindow(true);
    EXPECT_TRUE(dialog_test::PumpUntil([&] { return frame->m_pm.WindowInitSent(); }));
    driver = std::make_unique<uilib::UiDriver>(hwnd);
    return frame;
  }

  // Destroys the window (which deletes the object) and takes the quit message its end posts.
  void CloseFrame() {
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    hwnd = nullptr;
    frame = nullptr;
    driver.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  // Writes a scan list (JSON) scrambled as the update host delivers it, e.g. "dx_64.dat".
  void WriteList(const std::wstring& file_name, std::string json) const {
    ScrambleWords(json.data(), json.size(), platform::Settings().scramble_constant);
    machine_.WriteFile(std::wstring(kDataFolder) + file_name, json);
  }

  // Takes queued messages until `done` (bounded).
  static bool PumpUntil(const std::function<bool()>& done) { return dialog_test::PumpUntil(done, 30000); }

  // Pumps until the scan thread has ended and every message it posted has been handled.
  bool WaitForScan() {
    bool ok = PumpUntil([&] { return !frame->scanner.scanThread.Running(); });
    uilib::UiDriver::Pump();
    uilib::UiDriver::Pump();
    return ok;
  }

  // Texts of "labFileName_FileItem" in the rows of a list, top first.
  std::vector<std::wstring> RowNames(CListUI* list, const wchar_t* label = L"labFileName_FileItem") const {
    std::vector<std::wstring> out;
    for (int i = 0; list && i < list->GetCount(); ++i) {
      CControlUI* c = frame->m_pm.FindSubControlByName(list->GetItemAt(i), label);
      out.push_back(c ? c->GetText() : L"?");
    }
    return out;
  }
  CControlUI* Sub(CControlUI* row, const wchar_t* name) const { return frame->m_pm.FindSubControlByName(row, name); }

  // Whether a label of the window, as last laid out, shows its text whole.
  bool ShowsWhole(CLabelUI* label) const {
    SIZE need{};
    EXPECT_TRUE(frame->m_pm.GetTextExtent(label->GetFont(), label->GetText(), &need));
    const RECT r = label->GetPos(), padding = label->GetTextPadding();
    return r.right - r.left - padding.left - padding.right >= need.cx;
  }
  // Lays the window out and checks that a row's cell `cell` shows whole under its header label.
  void ExpectWholeUnderHeader(CControlUI* row, const wchar_t* cell, const wchar_t* header) const {
    SCOPED_TRACE(uilib::ToUtf8(cell));
    frame->m_pm.UpdateLayout(true);
    auto* c = static_cast<CLabelUI*>(Sub(row, cell));
    auto* h = static_cast<CLabelUI*>(driver->Find(header));
    ASSERT_TRUE(c && h);
    EXPECT_TRUE(ShowsWhole(c));
    EXPECT_TRUE(ShowsWhole(h));
    EXPECT_EQ(c->GetPos().left, h->GetPos().left);
    EXPECT_EQ(c->GetPos().right, h->GetPos().right);
  }

  // Message keys and texts of the boxes shown, in order.
  std::vector<std::wstring> BoxTexts() const {
    std::vector<std::wstring> out;
    for (const auto& b : boxes) out.push_back(b.text);
    return out;
  }
  static std::wstring Msg(const wchar_t* key) { return LoadLanguageString(key, L"Message"); }
  static std::wstring Ui(const wchar_t* key) { return LoadLanguageString(key, L"UI"); }

  platform::FakeClock clock_;
  CMainFrame* frame = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<uilib::UiDriver> driver;
  std::vector<MessageDialogRequest> boxes;
  std::deque<int> answers;  // a box with one button needs none
};

}  // namespace main_frame_test
