// The about box, headless: the build's packed skins, the real branding reader and shell.
#include "ui/about_dlg.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/oem_settings.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using dialog_test::kProgramFolder;

// Each test runs the real about box on the fixture's installed-program machine, with a known
// product name and version and no branding, so what shows comes from the skin unless the test sets
// branding.
class AboutDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    AppInfo().ProductName = L"Ravendel DLL Repair";
    // The version label is expected to show this registry value unchanged, as 1.0.5.7.
    SHSetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"SoftwareVersion", L"1.0.5.7");
    ResetBranding();
  }
  void ResetBranding() {
    COemSettings& oem = OemSettings();
    oem.AboutLogo.clear();
    oem.OfficialSite.clear();
    oem.CompanyName.clear();
    oem.DlgBgImage.clear();
    oem.ShowOfficial = true;
    // Cleared so that each test counts only the browser openings it causes itself.
    platform::ClearShellExecuteCalls();
  }

  // What the box shows once it is up.
  struct Seen {
    std::wstring product, version, site, company, logo, frame;
    bool company_info = false;
  };

  // Opens the box over no owner as the main window does, looks, then runs `act` in it (which
  // must close it).
  Seen ShowAndLook(std::function<void(uilib::UiDriver&)> act, const std::string& screen = "") {
    Seen seen;
    // The controls are read before `act` runs, because `act` closes the box and ShowAboutDialog
    // below only returns once the box is gone.
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      seen.product = d.Text(L"ProductName");
      seen.version = d.Text(L"LabelVersion");
      seen.site = d.Text(L"buttonSite");
      seen.company = d.Text(L"CompanyName");
      seen.logo = d.Find(L"AboutLogo")->GetBkImage();
      seen.frame = d.Find(L"DlgFrame")->GetBkImage();
      seen.company_info = d.Visible(L"LayCompanyInfo");
      if (!screen.empty()) { EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath(screen))); }
      act(d);
    });
    ShowAboutDialog(nullptr);  // returns once the box is gone; it deleted itself
    return seen;
  }
};

// With no branding the skin's own values show: its site text, company name and logo, no frame
// image, and the company layout visible; after btnClose no dialog window of the thread is left.
TEST_F(AboutDlgTest, ShowsProductVersionAndTheSkinsOwnBrandingAndClosesByItsButton) {
  const Seen seen = ShowAndLook([](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnClose")); },
                                "dlg_about_en");
  EXPECT_EQ(seen.product, L"Ravendel DLL Repair");
  EXPECT_EQ(seen.version, L"1.0.5.7");
  EXPECT_EQ(seen.site, L"https://www.ravendel.test");
  EXPECT_EQ(seen.company, L"Quenlix");
  EXPECT_EQ(seen.logo, L"img/about_logo.png");
  EXPECT_EQ(seen.frame, L"");
  EXPECT_TRUE(seen.company_info);
  EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
}

TEST_F(AboutDlgTest, BrandingOfOemIniReplacesOnlyWhatItGives) {
  struct Case {
    std::string ui_section;  // oem.ini [UI] lines
    Seen expected;
  };
  // The last case shows that empty values fall back to the skin's own, and that ShowOfficial=7
  // still shows the company layout; here only ShowOfficial=0 hides it.
  const Case cases[] = {
      {"", {L"", L"", L"https://www.ravendel.test", L"Quenlix", L"img/about_logo.png", L"", true}},
      {"AboutLogo=oem/logo.png\r\nCompanyName=Partner Ltd\r\n",
       {L"", L"", L"https://www.ravendel.test", L"Partner Ltd", L"oem/logo.png", L"", true}},
      {"OfficialSite=https://partner.example.test/\r\nDlgBgImage=oem/bg.png\r\n",
       {L"", L"", L"https://partner.example.test/", L"Quenlix", L"img/about_logo.png", L"oem/bg.png", true}},
      {"ShowOfficial=0\r\nCompanyName=Hidden Ltd\r\n",
       {L"", L"", L"https://www.ravendel.test", L"Hidden Ltd", L"img/about_logo.png", L"", false}},
      {"AboutLogo=\r\nCompanyName=\r\nShowOfficial=7\r\n",
       {L"", L"", L"https://www.ravendel.test", L"Quenlix", L"img/about_logo.png", L"", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ui_section);
    ResetBranding();
    // Each case writes a fresh oem.ini over the previous one and loads it after ResetBranding, so
    // every case starts from the skin's own values.
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\oem.ini", "[UI]\r\n" + c.ui_section);
    OemSettings().Load();
    const Seen seen = ShowAndLook([](uilib::UiDriver& d) { d.CloseFromFrame(); });
    // Only the branding is compared; the product and version, left empty in the cases, are not
    // checked.
    EXPECT_EQ(seen.site, c.expected.site);
    EXPECT_EQ(seen.company, c.expected.company);
    EXPECT_EQ(seen.logo, c.expected.logo);
    EXPECT_EQ(seen.frame, c.expected.frame);
    EXPECT_EQ(seen.company_info, c.expected.company_info);
  }
}

TEST_F(AboutDlgTest, SiteButtonOpensItsOwnTextAndTheBoxStays) {
  // An empty OfficialSite leaves the skin's own text on the button, and that text is what gets
  // opened.
  for (const std::wstring& site : {std::wstring(L""), std::wstring(L"https://partner.example.test/about")}) {
    ResetBranding();
    OemSettings().OfficialSite = site;
    bool still_open = false;
    HWND box = nullptr;
    ShowAndLook([&](uilib::UiDriver& d) {
      box = d.window();
      EXPECT_TRUE(d.Click(L"buttonSite"));
      still_open = IsWindow(d.window()) != FALSE;
      EXPECT_TRUE(d.Click(L"btnClose"));
    });
    EXPECT_TRUE(still_open);
    const auto calls = platform::ShellExecuteCalls();
    // Exactly one shell call per click, with the "open" verb and the box's own window as its
    // owner.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].file, site.empty() ? L"https://www.ravendel.test" : site);
    EXPECT_EQ(calls[0].verb, L"open");
    EXPECT_EQ(calls[0].owner, box);
  }
}

TEST_F(AboutDlgTest, EscapeClosesTheBoxAndOtherClicksDoNothing) {
  bool open_after_click = false;
  ShowAndLook([&](uilib::UiDriver& d) {
    (void)d.Click(L"CompanyName");
    // A click on a control that OnClick does not handle leaves the box open and opens nothing;
    // Escape still closes it.
    open_after_click = IsWindow(d.window()) != FALSE;
    d.PressKey(VK_ESCAPE);
  });
  EXPECT_TRUE(open_after_click);
  EXPECT_TRUE(platform::ShellExecuteCalls().empty());
  EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
}

TEST_F(AboutDlgTest, HebrewBoxIsRightToLeft) {
  UseLanguage(1255);
  DWORD ex_style = 0;
  ShowAndLook(
      [&](uilib::UiDriver& d) {
        ex_style = static_cast<DWORD>(GetWindowLongPtrW(d.window(), GWL_EXSTYLE));
        d.CloseFromFrame();
      },
      "dlg_about_il");
  // Only the right-to-left reading bit is checked, masked out of the extended style.
  EXPECT_EQ(ex_style & WS_EX_RTLREADING, static_cast<DWORD>(WS_EX_RTLREADING));
}

}  // namespace
