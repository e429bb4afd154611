// The repair progress dialog on the UI library, headless: the build's packed English skin and
// language file, real repair workers.
#include "ui/download_file_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "engine/dll_scanner.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "tests/support/silent_dll_site.h"
#include "ui/message_dlg.h"
#include "uilib/controls.h"
#include "uilib/test_driver.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

// Takes the queued messages until `done` (bounded, so a fault ends the test instead of hanging it).
bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    uilib::UiDriver::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class DownloadFileDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(),
                                           &error))
        << error;
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
    AppInfo().LanguageId = 0;
    machine_.WriteFile(AppInfo().AppDataFolder + L"\\run.dat", "");
    const auto build = testsupport::BuildDir();
    ASSERT_TRUE(std::filesystem::exists(build / "skin" / "skin_en.skin")) << "build the skins target";
    ASSERT_TRUE(std::filesystem::exists(build / "program" / "language" / "en.dat")) << "build the language files";
    const auto skins = machine_.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::create_directories(skins);
    std::filesystem::copy_file(build / "skin" / "skin_en.skin", skins / "skin_en.skin");
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat",
                       testsupport::ReadHostFile(build / "program" / "language" / "en.dat"));
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_en.skin", platform::Settings().skin_archive_password);
  }
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    CPaintManagerUI::SetResourceZip(L"", "");
  }

  // Creates the dialog over the sink window as the engine does, runs `step` once it is shown,
  // and returns when its modal loop has ended (the dialog then deleted).
  void Run(CDownloadFileDlg* dlg, std::function<void(uilib::UiDriver&)> step) {
    ASSERT_TRUE(dlg->Create(parent_.hwnd(), kDialogStyle, 0));
    dlg->CenterWindow();
    uilib::RunWhenReady(L"QuenlixDlg", std::move(step));
    dlg->ShowModal();
    delete dlg;
  }

  std::vector<WPARAM> RepairFinished() {
    std::vector<WPARAM> out;
    for (const auto& m : parent_.Of({WM_REPAIR_FINISHED})) out.push_back(static_cast<WPARAM>(m[1]));
    return out;
  }

  testsupport::TestMachine machine_;
  testsupport::MessageSink parent_;
};

TEST_F(DownloadFileDlgTest, RepairOfAllWithNothingToDoShowsTheResultAndTellsTheMainWindow) {
  CDllScanner engine(nullptr);
  auto* dlg = new CDownloadFileDlg(&engine, kScanAll, 0, L"", L"");
  std::shared_ptr<CRepairJob> job = dlg->job();
  std::wstring title, progress_text;
  bool stop_visible = true;
  int bar = -1;
  Run(dlg, [&](uilib::UiDriver& d) {
    ASSERT_TRUE(PumpUntil([&] { return d.Visible(L"btnComplete"); }));
    title = d.Text(L"downloadTitle");
    stop_visible = d.Visible(L"btnStop");
    bar = static_cast<CProgressUI*>(d.Find(L"progress"))->GetValue();
    std::filesystem::create_directories(testsupport::BuildDir() / "artifacts");
    d.Snapshot((testsupport::BuildDir() / "artifacts" / "dlg_downloadfile_en.png").string());
    // A progress message shows the counts, the bar five below the percent (a start of 0 %
    // at the bar's floor).
    for (const auto& [percent, value] : {std::pair{50, 45}, std::pair{0, 0}, std::pair{100, 95}}) {
      SendMessageW(d.window(), WM_REPAIR_PROGRESS, percent, 0);
      EXPECT_EQ(static_cast<CProgressUI*>(d.Find(L"progress"))->GetValue(), value) << percent << " %";
    }
    progress_text = d.Text(L"downloadTitle");
    EXPECT_TRUE(d.Click(L"btnComplete"));
  });
  EXPECT_EQ(title, L"Repair complete: 0 repaired, 0 not repaired");
  EXPECT_FALSE(stop_visible);
  EXPECT_EQ(bar, 100);
  EXPECT_EQ(progress_text, L"Repairing: 0 selected, 0 processed");
  EXPECT_EQ(RepairFinished(), std::vector<WPARAM>{kScanAll});
  EXPECT_EQ(job.use_count(), 1);  // the worker has let go of it
}

TEST_F(DownloadFileDlgTest, SingleDllFailureShowsTheErrorBoxClosesAndTellsNobody) {
  std::vector<MessageDialogRequest> boxes;
  SetMessageDialogRunner([&](const MessageDialogRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  const int refused = testsupport::RepairServices::RefusedPort();
  auto* dlg = new CDownloadFileDlg(kScanManual, L"C:\\Windows\\SysWOW64\\", L"foo.dll",
                                   text::Utf8ToWide("http://127.0.0.1:" + std::to_string(refused) + "/foo.zip"),
                                   L"1.0", L"32");
  std::shared_ptr<CRepairJob> job = dlg->job();
  std::vector<std::wstring> texts;
  Run(dlg, [&](uilib::UiDriver& d) { texts.push_back(d.Text(L"downloadTitle")); });
  // The dialog closed itself after the box; no click was needed.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(boxes[0].text, LoadLanguageString(L"DownloadFailure", L"Message"));
  EXPECT_FALSE(boxes[0].text.empty());
  EXPECT_EQ(job->processedCount, kStageDownload);
  EXPECT_TRUE(RepairFinished().empty());
}

TEST_F(DownloadFileDlgTest, StopEndsAStalledDownloadAndClosesTheDialog) {
  testsupport::HttpPeer stalled(R"({"routes": {"/bar.zip": {"body_size": 5000, "stall_after": 0, "stall_ms": 60000}}})");
  ASSERT_TRUE(stalled.ok());
  CDllScanner engine(nullptr);
  auto* item = new ManualItem;
  item->dllName = L"bar.dll";
  item->candidatesFound = true;
  auto* candidate = new DllDownloadCandidate;
  candidate->selected = true;
  candidate->downloadUrl = text::Utf8ToWide("http://127.0.0.1:" + std::to_string(stalled.http_port()) + "/bar.zip");
  item->candidates.Append(candidate);
  engine.manualDependencies.Append(item);

  auto* dlg = new CDownloadFileDlg(&engine, kScanManual, 0, L"C:\\Tool\\", L"C:\\Tool\\tool.exe");
  std::shared_ptr<CRepairJob> job = dlg->job();
  Run(dlg, [&](uilib::UiDriver& d) {
    // The download is under way once the server has the request.
    ASSERT_TRUE(PumpUntil([&] { return !stalled.Requests().empty(); }));
    EXPECT_TRUE(d.Click(L"btnStop"));
  });
  EXPECT_TRUE(job->cancelFlag);
  EXPECT_EQ(job->processedCount, 1);
  EXPECT_EQ(job->repairedCount, 0);
  EXPECT_FALSE(item->repaired);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(L"C:\\Tool\\bar.dll")));
  EXPECT_EQ(stalled.Requests().size(), 1u);  // no retry after a stop
}

TEST_F(DownloadFileDlgTest, SingleDllSuccessShowsItsTextsTwiceAndTellsNobody) {
  testsupport::TempDir files;
  const auto zip = files.path() / "foo.zip";
  std::ofstream(zip, std::ios::binary) << testsupport::ZipBytes({{"FOO.DLL", testsupport::DllPayload("foo")}});
  testsupport::HttpPeer site(R"({"routes": {"/foo.zip": {"file": ")" + zip.string() + R"("}}})");
  ASSERT_TRUE(site.ok());
  testsupport::RepairServices services(machine_);  // the CDN store takes the upload
  ASSERT_TRUE(services.ok()) << services.Output();
  auto* dlg = new CDownloadFileDlg(kScanManual, L"C:\\Windows\\SysWOW64\\", L"foo.dll",
                                   text::Utf8ToWide("http://127.0.0.1:" + std::to_string(site.http_port()) + "/foo.zip"),
                                   L"1.0", L"32");
  std::shared_ptr<CRepairJob> job = dlg->job();
  std::wstring first_text, second_text;
  bool complete_shown = false;
  Run(dlg, [&](uilib::UiDriver& d) {
    ASSERT_TRUE(PumpUntil([&] { return d.Visible(L"btnComplete"); }));
    first_text = d.Text(L"downloadTitle");
    // The worker's own completion follows the repair's; the dialog takes it as well.
    ASSERT_TRUE(PumpUntil([&] { return job.use_count() == 2; }));
    uilib::UiDriver::Pump();
    second_text = d.Text(L"downloadTitle");
    complete_shown = d.Visible(L"btnComplete") && !d.Visible(L"btnStop");
    EXPECT_EQ(static_cast<CProgressUI*>(d.Find(L"progress"))->GetValue(), 100);
    EXPECT_TRUE(d.Click(L"btnComplete"));
  });
  EXPECT_EQ(first_text, LoadLanguageString(L"RepairComplete2", L"UI"));
  EXPECT_FALSE(first_text.empty());
  EXPECT_EQ(second_text, first_text);
  EXPECT_TRUE(complete_shown);
  EXPECT_EQ(job->processedCount, kStageCopied);
  EXPECT_TRUE(machine_.ReadFile(L"C:\\Windows\\SysWOW64\\foo.dll") == testsupport::DllPayload("foo"));
  EXPECT_TRUE(RepairFinished().empty());
}

TEST_F(DownloadFileDlgTest, SingleDllProgressShowsItsStageOfFive) {
  CRepairJob job(kScanManual, L"C:\\Windows\\SysWOW64\\", L"foo.dll", L"https://x/foo.zip", L"1.0", L"32");
  for (std::int32_t stage : {kStageStart, kStageDownload, kStageUnpack, kStageCopied}) {
    job.processedCount = stage;
    EXPECT_EQ(job.ProgressText(), L"Step " + std::to_wstring(stage) + L" of 5");
  }
}

TEST_F(DownloadFileDlgTest, DialogGoneAfterItsBoundedWaitWhileTheWorkerStillRuns) {
  // The bounded wait runs on the program's clock: here a fake one, so the test does not sit
  // out its 30 s.
  platform::FakeClock clock;
  platform::SetClock(&clock);
  // The outside site takes the look-up of a dependency and never answers: the worker is stuck
  // there, deaf to the stop, until the site goes.
  testsupport::SilentDllSite site(machine_);
  ASSERT_TRUE(site.ok());

  CDllScanner engine(nullptr);
  auto* item = new ManualItem;
  item->dllName = L"bar.dll";  // no candidates yet: looked up during the repair
  engine.manualDependencies.Append(item);
  auto* dlg = new CDownloadFileDlg(&engine, kScanManual, 0, L"C:\\Tool\\", L"C:\\Tool\\tool.exe");
  std::shared_ptr<CRepairJob> job = dlg->job();
  Run(dlg, [&](uilib::UiDriver& d) {
    ASSERT_TRUE(PumpUntil([&] { return site.Asked(); }));
    const std::uint64_t before = clock.MonotonicMs();
    EXPECT_TRUE(d.Click(L"btnStop"));  // returns after the 30 s wait
    EXPECT_GE(clock.MonotonicMs() - before, 30000u);
  });
  // The dialog is deleted; the worker still holds the repair's state.
  EXPECT_TRUE(job->cancelFlag);
  EXPECT_GT(job.use_count(), 1);
  std::weak_ptr<CRepairJob> watch = job;
  job.reset();
  site.Stop();  // the site goes: the worker ends, its completion goes nowhere
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
  EXPECT_FALSE(item->repaired);
  EXPECT_FALSE(item->candidatesFound);
  EXPECT_TRUE(RepairFinished().empty());
  platform::SetClock(nullptr);
}

TEST_F(DownloadFileDlgTest, WithoutAWorkerCloseStillEndsTheDialog) {
  platform::SetHook(L"ThreadStartFails", true);
  CDllScanner engine(nullptr);
  auto* dlg = new CDownloadFileDlg(&engine, kScanDirectX, 0, L"", L"");
  std::shared_ptr<CRepairJob> job = dlg->job();
  Run(dlg, [&](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnClose")); });
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_FALSE(job->cancelFlag);  // no worker to stop
  EXPECT_EQ(job.use_count(), 1);
  EXPECT_TRUE(RepairFinished().empty());
}

TEST_F(DownloadFileDlgTest, FactoryMakesBothKinds) {
  CRepairDialogFactory factory;
  CDllScanner engine(nullptr);
  std::unique_ptr<IRepairDialog> category(factory.CreateCategoryRepair(&engine, kScanDirectX, false, L"", L""));
  std::unique_ptr<IRepairDialog> single(
      factory.CreateSingleDllRepair(kScanManual, L"C:\\Windows\\System32\\", L"a.dll", L"https://x/a.zip", L"1", L"64"));
  auto* c = dynamic_cast<CDownloadFileDlg*>(category.get());
  auto* s = dynamic_cast<CDownloadFileDlg*>(single.get());
  ASSERT_TRUE(c && s);
  EXPECT_EQ(c->job()->engine, &engine);
  EXPECT_EQ(c->job()->repairMode, kScanDirectX);
  EXPECT_FALSE(c->job()->IsSingleDll());
  EXPECT_TRUE(s->job()->IsSingleDll());
  EXPECT_EQ(s->job()->dllRecord.dllName, L"a.dll");
  EXPECT_EQ(s->job()->dllRecord.targetFolder, L"C:\\Windows\\System32\\");
  EXPECT_EQ(s->job()->dllBitness, L"64");
  EXPECT_EQ(c->GetSkinXmlName(), L"dlg_downloadfile.xml");
}

}  // namespace
