// The version chooser on the UI library, headless, with the build's skins and language files,
// against the outside DLL site peer.
#include "ui/repair_dlg.h"

#include <gtest/gtest.h>

#include "core/endpoint_table.h"
#include "core/language.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/shell/shell.h"
#include "services/dll_site_peer.h"
#include "tests/support/silent_dll_site.h"
#include "ui/dialog_exit_ways.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using dialog_test::PumpUntil;
using dialog_test::ScreenPath;

constexpr char kSite[] = R"({"dlls": {"foo.dll": {"files": [
    {"version": "1.0.0.1", "bitness": "32", "size": "12 KB"},
    {"version": "2.0.0.0", "bitness": "64", "size": "20 KB"},
    {"version": "3.0", "bitness": "", "size": "9 KB"},
    {"version": "4.0", "bitness": "32", "size": "13 KB"}]}}})";

struct Row {
  std::wstring version, bitness, size;
  bool checked = false;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(uilib::UiDriver& d) {
  std::vector<Row> rows;
  auto* list = static_cast<CListUI*>(d.Find(L"listFile"));
  for (int i = 0; list && i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    auto text = [&](const wchar_t* name) {
      CControlUI* c = d.manager()->FindSubControlByName(row, name);
      return c ? c->GetText() : L"(none)";
    };
    auto* option = static_cast<COptionUI*>(d.manager()->FindSubControlByName(row, L"optCheck_FileItem"));
    rows.push_back({text(L"labVersion_FileItem"), text(L"labOS_FileItem"), text(L"labSize_FileItem"),
                    option && option->IsSelected()});
  }
  return rows;
}

CControlUI* RowOption(uilib::UiDriver& d, int index) {
  auto* list = static_cast<CListUI*>(d.Find(L"listFile"));
  return d.manager()->FindSubControlByName(list->GetItemAt(index), L"optCheck_FileItem");
}

std::vector<std::wstring> SelectedVersions(const ManualItem& item) {
  std::vector<std::wstring> out;
  for (const DllDownloadCandidate* c = item.candidates.first; c; c = c->next)
    if (c->selected) out.push_back(c->version);
  return out;
}

class InlineSkinChooser : public CRepairDlg {
 public:
  InlineSkinChooser(ManualItem* item, std::wstring xml) : CRepairDlg(item, false), xml_(std::move(xml)) {}
  std::wstring GetSkinXmlName() override { return xml_; }

 private:
  std::wstring xml_;
};

class RepairDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    item_.dllName = L"foo.dll";
  }
  // Shows the chooser as the main window does; `step` runs once it is up. Returns versionChosen.
  bool Run(CRepairDlg* dlg, std::function<void(uilib::UiDriver&, CRepairDlg*)> step) {
    EXPECT_TRUE(dlg->Create(nullptr, L"", kDialogStyle, DialogExStyle(false), 0, 0, 0, 0));
    dlg->CenterWindow();
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) { step(d, dlg); });
    dlg->ShowModal();
    const bool chosen = dlg->versionChosen;
    delete dlg;
    return chosen;
  }
  // Waits for the list page (the query's end) and reads the rows.
  static std::vector<Row> ListedRows(uilib::UiDriver& d) {
    EXPECT_TRUE(PumpUntil([&] { return static_cast<CTabLayoutUI*>(d.Find(L"tabMain"))->GetCurSel() == 1; }));
    return Rows(d);
  }

  ManualItem item_;
};

TEST_F(RepairDlgTest, TheProgramsBitnessPicksTheVersionsListedAndTheFirstIsChecked) {
  testsupport::DllSitePeer site(machine_, kSite);
  struct Case {
    bool is64;
    std::vector<Row> rows;
  } cases[] = {
      {true, {{L"2.0.0.0", L"64", L"20 KB", true}, {L"3.0", L"", L"9 KB", false}}},
      {false, {{L"1.0.0.1", L"32", L"12 KB", true}, {L"3.0", L"", L"9 KB", false}, {L"4.0", L"32", L"13 KB", false}}},
  };
  for (const auto& c : cases) {
    ManualItem item;
    item.dllName = L"foo.dll";
    std::vector<Row> rows;
    int page_at_start = -1;
    std::wstring title;
    auto* dlg = new CRepairDlg(&item, c.is64);
    EXPECT_EQ(dlg->bitnessFilter(), c.is64 ? 1 : 0);
    Run(dlg, [&](uilib::UiDriver& d, CRepairDlg*) {
      page_at_start = static_cast<CTabLayoutUI*>(d.Find(L"tabMain"))->GetCurSel();
      title = d.Text(L"layTitle");
      rows = ListedRows(d);
      EXPECT_TRUE(d.Click(L"btnClose"));
    });
    EXPECT_EQ(page_at_start, 0);
    EXPECT_EQ(title, L"Choose a version of foo.dll");
    EXPECT_EQ(rows, c.rows) << c.is64;
    // The answer is the dependency's now, whatever the dialog's close.
    EXPECT_TRUE(item.candidatesFound);
    EXPECT_EQ(item.candidates.count, static_cast<std::int32_t>(c.rows.size()));
  }
  // Each query reads the DLL's page and the download page of each of its four files.
  EXPECT_EQ(site.Targets().size(), 2u * (1u + 4u));
}

TEST_F(RepairDlgTest, ASecondCheckClearsTheFirstAndYesKeepsExactlyIt) {
  testsupport::DllSitePeer site(machine_, kSite);
  std::vector<Row> after_click;
  const bool chosen = Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg*) {
    ASSERT_EQ(ListedRows(d).size(), 3u);
    EXPECT_TRUE(d.ClickControl(RowOption(d, 2)));
    after_click = Rows(d);
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_TRUE(chosen);
  ASSERT_EQ(after_click.size(), 3u);
  EXPECT_FALSE(after_click[0].checked);
  EXPECT_FALSE(after_click[1].checked);
  EXPECT_TRUE(after_click[2].checked);
  EXPECT_EQ(SelectedVersions(item_), std::vector<std::wstring>{L"4.0"});
}

TEST_F(RepairDlgTest, ASecondOpenShowsTheEarlierChoiceWithoutAQuery) {
  testsupport::DllSitePeer site(machine_, kSite);
  Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg*) {
    ListedRows(d);
    EXPECT_TRUE(d.ClickControl(RowOption(d, 1)));
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  const std::size_t asked = site.Targets().size();
  std::vector<Row> rows;
  const bool chosen = Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg* dlg) {
    rows = ListedRows(d);
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsFilling(); }));
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  EXPECT_FALSE(chosen);
  EXPECT_EQ(site.Targets().size(), asked);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (Row{L"3.0", L"", L"9 KB", true}));
  EXPECT_FALSE(rows[0].checked);
  EXPECT_EQ(SelectedVersions(item_), std::vector<std::wstring>{L"3.0"});
}

TEST_F(RepairDlgTest, YesWithNothingCheckedClosesWithoutAChoice) {
  testsupport::DllSitePeer site(machine_, kSite);
  const bool chosen = Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg*) {
    ListedRows(d);
    EXPECT_TRUE(d.ClickControl(RowOption(d, 0)));  // the checked first version, cleared again
    EXPECT_FALSE(Rows(d)[0].checked);
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_FALSE(chosen);
  // The candidates stay as the query left them.
  EXPECT_EQ(SelectedVersions(item_), std::vector<std::wstring>{L"1.0.0.1"});
}

TEST_F(RepairDlgTest, ACheckLeftWithoutYesChangesNoChoice) {
  testsupport::DllSitePeer site(machine_, kSite);
  for (const auto& way : dialog_test::WaysOutWithoutAnswer()) {
    const bool chosen = Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg*) {
      ListedRows(d);
      EXPECT_TRUE(d.ClickControl(RowOption(d, 1)));
      way.leave(d);
    });
    EXPECT_FALSE(chosen) << way.name;
    EXPECT_EQ(SelectedVersions(item_), std::vector<std::wstring>{L"1.0.0.1"}) << way.name;
  }
}

TEST_F(RepairDlgTest, AnUnreachableSiteGivesAnEmptyListAndALaterOpenAsksAgain) {
  platform::DeploymentSettings settings = platform::Settings();
  settings.outside_dll_host = L"127.0.0.1:1";  // nothing listens
  platform::SetSettingsForTest(settings);
  std::vector<Row> rows{{L"x", L"", L"", false}};
  const bool chosen = Run(new CRepairDlg(&item_, true), [&](uilib::UiDriver& d, CRepairDlg*) {
    rows = ListedRows(d);
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(item_.candidatesFound);
  EXPECT_EQ(item_.candidates.count, 0);
}

TEST_F(RepairDlgTest, WithoutAListThereIsNoQueryAndOnlyCloseCloses) {
  testsupport::DllSitePeer site(machine_, kSite);
  const std::wstring no_list =
      L"<Window size=\"300,200\"><VerticalLayout><Button name=\"btnYes\" height=\"30\"/>"
      L"<Button name=\"btnClose\" height=\"30\"/></VerticalLayout></Window>";
  bool open_after_yes = false, filling = true;
  const bool chosen = Run(new InlineSkinChooser(&item_, no_list), [&](uilib::UiDriver& d, CRepairDlg* dlg) {
    EXPECT_TRUE(d.Click(L"btnYes"));
    uilib::UiDriver::Pump();
    open_after_yes = IsWindow(d.window());
    filling = dlg->IsFilling();
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(open_after_yes);
  EXPECT_FALSE(filling);
  EXPECT_TRUE(site.Targets().empty());
  EXPECT_FALSE(item_.candidatesFound);
}

TEST_F(RepairDlgTest, AFillerThatCannotStartLeavesTheSearchPageAndTheButtonsWork) {
  testsupport::DllSitePeer site(machine_, kSite);
  platform::SetHook(L"ThreadStartFails", true);
  int page = -1;
  const bool chosen = Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg* dlg) {
    uilib::UiDriver::Pump();
    page = static_cast<CTabLayoutUI*>(d.Find(L"tabMain"))->GetCurSel();
    EXPECT_FALSE(dlg->IsFilling());
    EXPECT_TRUE(d.Click(L"btnYes"));  // nothing listed: closes without a choice
  });
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(page, 0);
  EXPECT_TRUE(site.Targets().empty());
  EXPECT_FALSE(item_.candidatesFound);
}

TEST_F(RepairDlgTest, OnlineHelpOpensTheSupportChatOverTheDialog) {
  Endpoints().SupportChatUrl = L"https://chat.example.test/ravendel";
  platform::ClearShellExecuteCalls();
  item_.candidatesFound = true;  // no query needed
  HWND dialog = nullptr;
  Run(new CRepairDlg(&item_, false), [&](uilib::UiDriver& d, CRepairDlg*) {
    dialog = d.window();
    EXPECT_TRUE(d.Click(L"btnOnlineKF"));
    EXPECT_TRUE(IsWindow(d.window()));
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  const auto calls = platform::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, L"https://chat.example.test/ravendel");
  EXPECT_EQ(calls[0].owner, dialog);
}

// The site takes the query and never answers: the dialog closes after its bounded wait (on the
// program's clock, faked here) and is deleted while the query still runs. The late answer touches
// neither the dialog nor the dependency.
TEST_F(RepairDlgTest, ClosingDuringTheQueryLeavesTheDependencyUntouched) {
  testsupport::SilentDllSite site(machine_);
  ASSERT_TRUE(site.ok());
  platform::FakeClock clock;
  platform::SetClock(&clock);

  auto* dlg = new CRepairDlg(&item_, false);
  std::weak_ptr<CRepairDlg::FillState> watch = dlg->fill_state();
  int page = -1;
  Run(dlg, [&](uilib::UiDriver& d, CRepairDlg*) {
    ASSERT_TRUE(PumpUntil([&] { return site.Asked(); }));
    page = static_cast<CTabLayoutUI*>(d.Find(L"tabMain"))->GetCurSel();
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  // The dialog is gone; the query still holds its state.
  EXPECT_EQ(page, 0);
  ASSERT_FALSE(watch.expired());
  EXPECT_TRUE(watch.lock()->cancelFill);
  site.Stop();  // the site goes: the query ends, its answer is dropped
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }, 60000));
  platform::SetClock(nullptr);
  EXPECT_FALSE(item_.candidatesFound);
  EXPECT_EQ(item_.candidates.count, 0);
}

TEST_F(RepairDlgTest, SnapshotsInEnglishAndHebrew) {
  testsupport::DllSitePeer site(machine_, kSite);
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    ManualItem item;
    item.dllName = L"foo.dll";
    const std::string code = language ? "il" : "en";
    Run(new CRepairDlg(&item, false), [&](uilib::UiDriver& d, CRepairDlg*) {
      EXPECT_TRUE(d.Snapshot(ScreenPath("dlg_repair_search_" + code)));
      ListedRows(d);
      uilib::UiDriver::Pump();
      EXPECT_TRUE(d.Snapshot(ScreenPath("dlg_repair_" + code)));
      d.Click(L"btnClose");
    });
    EXPECT_GT(std::filesystem::file_size(ScreenPath("dlg_repair_" + code)), 2000u);
  }
}

}  // namespace
