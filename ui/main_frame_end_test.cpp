// The end of the program while a repair worker outlives the main window: the worker waits for an
// installer that the test holds, the window gives up on it, the process-wide objects end, and
// then the installer returns and the worker goes on.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app_config.h"
#include "core/startup.h"
#include "core/startup_objects.h"
#include "core/statistics.h"
#include "core/update.h"
#include "engine/repair_job.h"
#include "platform/kernel/thread.h"
#include "services/code_signing.h"
#include "services/repair_services.h"
#include "ui/main_frame_test_fixture.h"

namespace main_frame_test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kTempFolder[] = L"C:\\users\\user\\AppData\\Local\\Temp\\Quenlix";

class MainFrameEndTest : public MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    if (HasFatalFailure()) return;
    // The object store takes only requests signed at about its own time; today's checks stay
    // done on that day.
    clock_.SetUnixNow(std::time(nullptr));
    for (const wchar_t* day : {L"UpdateDay", L"ToolboxDay"})
      SHSetValueDword(HKEY_CURRENT_USER, L"Software\\Quenlix", day, static_cast<DWORD>(GetLocalTimeNow().day));
    // Start-up's objects, which the stores' settings then go into.
    objects_ = std::make_unique<StartupObjects>();
    AppConfig().AutoScan = false;
    services_ = std::make_unique<testsupport::RepairServices>(machine_);
    ASSERT_TRUE(services_->ok()) << services_->Output();
    // Every Windows program runs through a runner that says it started and then waits until the
    // test lets it end.
    started_ = installer_dir_.path() / "started";
    release_ = installer_dir_.path() / "release";
    const fs::path runner = installer_dir_.path() / "runner";
    std::ofstream(runner) << "#!/bin/sh\n: > '" << started_.string() << "'\ni=0\nwhile [ ! -e '"
                          << release_.string() << "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n";
    fs::permissions(runner, fs::perms::owner_all);
    machine_.SetIni("Runner", "Windows", runner.string());
  }

  void TearDown() override {
    std::ofstream(release_).flush();
    if (worker_.Valid()) {
      EXPECT_EQ(worker_.Wait(60000), WAIT_OBJECT_0);
    }
    // What the end left installed is not the next test's.
    InstallUpdate(nullptr);
    InstallStatistics(nullptr);
    InstallAppConfig(nullptr);
    objects_.reset();
    MainFrameTest::TearDown();
  }

  std::unique_ptr<StartupObjects> objects_;
  std::unique_ptr<testsupport::RepairServices> services_;
  testsupport::TempDir installer_dir_;
  fs::path started_, release_;
  platform::ThreadHandle worker_;
};

TEST_F(MainFrameEndTest, AWorkerInsideAnInstallersWaitOutlivesTheEndOfTheProgramsObjects) {
  OpenFrame();
  ASSERT_NE(frame, nullptr);
  // A repair of all whose first row is a run-time package: its installer is what the worker
  // waits for when the window goes.
  const std::wstring name = L"Microsoft Visual C++ 2015 x64";
  services_->s3.Put("vc/2015x64.exe.zip", testsupport::ZipBytes({{"Microsoft Visual C++ 2015 x64.exe",
                                                                   testsupport::SignedDllBytes(machine_)}}));
  auto* entry = new ScanEntry;
  entry->name = name;
  entry->vcPackage = true;
  entry->folder = L"C:\\Windows\\System32\\";
  entry->fullPath = L"C:\\Windows\\System32\\msvcp140.dll";
  entry->downloadKey = L"vc/2015x64.exe";
  entry->arguments = L"/quiet";
  CDllScanner& engine = frame->scanner;
  engine.EntriesOf(kScanRuntime).Append(entry);
  auto* row = new ScanResultItem;
  row->category = kScanRuntime;
  row->subject = entry;
  row->checked = true;
  engine.ResultsOf(kScanRuntime).Append(row);

  // Started as the repair dialog starts it; the thread holds the job's last reference.
  auto job = std::make_shared<CRepairJob>(&engine, kScanAll, 0, L"", L"");
  engine.TrackRepairJob(job);
  worker_ = platform::ThreadHandle([held = std::move(job)] { CRepairJob::RepairThreadProc(held); });
  ASSERT_TRUE(worker_.Valid());
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(started_); })) << "the installer never started";

  CAppConfig* config = &AppConfig();
  CStatistics* statistics = &TheStatistics();
  CUpdate* update = &TheUpdate();
  TheStatistics().statistics_host = L"left.example.test";
  CloseFrame();  // gives the worker up after its bound on the program's clock
  EXPECT_FALSE(objects_->End(kWorkerStopBoundMs));
  // The worker may reach every one of them at its next step: they are still the ones start-up
  // made, with what was loaded into them.
  EXPECT_EQ(&AppConfig(), config);
  EXPECT_EQ(&TheStatistics(), statistics);
  EXPECT_EQ(&TheUpdate(), update);
  EXPECT_EQ(AppConfig().GetObjectStoreSettings().StoreBucket, testsupport::S3Peer::kBucket);
  EXPECT_EQ(TheStatistics().statistics_host, L"left.example.test");
  EXPECT_FALSE(fs::exists(machine_.Host(kTempFolder)));

  // The installer returns: the worker counts its entry and, cancelled by the window's end, walks
  // no further category (the event categories would make the handled-events folder).
  std::ofstream(release_).flush();
  ASSERT_EQ(worker_.Wait(60000), WAIT_OBJECT_0);
  EXPECT_TRUE(entry->present);
  EXPECT_TRUE(row->handled);
  EXPECT_FALSE(fs::exists(machine_.Host(kTempFolder)));
  EXPECT_EQ(AppConfig().GetObjectStoreSettings().StoreBucket, testsupport::S3Peer::kBucket);
}

}  // namespace
}  // namespace main_frame_test
