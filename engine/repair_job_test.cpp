// The repair job's callbacks, its percent rules and stall watch (in fake time), the worker's
// dispatch and the target and file-name rules.
#include "engine/repair_job.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "services/repair_services.h"
#include "services/test_machine.h"

namespace {

using testsupport::MessageSink;

// Each case is received, total and the expected percent: 2 of 3 is 66.7 and rounds to 67, a total
// of 0 counts as complete (5 of 0 gives 100), and two equal maximal values still give 100.
TEST(RepairJobPercent, ObjectStoreRoundsTheSinglePrecisionRatio) {
  const struct {
    std::uint32_t received, total, percent;
  } cases[] = {
      {1u << 20, 3u << 20, 33}, {199, 200, 100}, {0, 200, 0}, {200, 200, 100},
      {1, 3, 33},               {2, 3, 67},      {5, 0, 100}, {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRepairJob::ObjectStorePercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

class RepairJobTest : public ::testing::Test {
 protected:
  // The job has no engine and mode 1; the record points back at it and at its cancel flag, which
  // is how the static CurlProgressCallback finds the job to post through and the flag it tests.
  RepairJobTest() : job_(std::make_shared<CRepairJob>(nullptr, 1, 0, L"", L"")) {
    // Installs the fake clock so the stall watch sees time pass only when a test advances it; the
    // destructor removes it again.
    platform::SetClock(&clock_);
    job_->SetWindow(sink_.hwnd());
    record_.owner = job_.get();
    record_.cancel = &job_->cancelFlag;
  }
  ~RepairJobTest() override { platform::SetClock(nullptr); }

  int Curl(double total, double now) { return CRepairJob::CurlProgressCallback(&record_, total, now, 0, 0); }
  // Collects the percent of each WM_REPAIR_PROGRESS posted so far and empties the sink, so each
  // call sees only what was posted since the previous call.
  std::vector<long long> Percents() {
    std::vector<long long> out;
    for (const auto& m : sink_.Of({WM_REPAIR_PROGRESS})) out.push_back(m[1]);
    sink_.messages.clear();
    return out;
  }

  testsupport::TestMachine machine_;
  platform::FakeClock clock_;
  MessageSink sink_;
  std::shared_ptr<CRepairJob> job_;
  CurlProgressRecord record_;
};

TEST_F(RepairJobTest, ObjectStoreProgressPostsUntilCancelled) {
  EXPECT_EQ(job_->OnProgress(nullptr, 0, 1u << 20, 3u << 20, 0), 0);
  EXPECT_EQ(job_->OnProgress(nullptr, 0, 3u << 20, 3u << 20, 0), 0);
  EXPECT_EQ(Percents(), (std::vector<long long>{33, 100}));
  job_->cancelFlag = true;
  // Once cancelled, OnProgress returns 1 and posts nothing; the other three callbacks return 0
  // whatever they are given.
  EXPECT_EQ(job_->OnProgress(nullptr, 0, 1, 2, 0), 1);
  EXPECT_TRUE(Percents().empty());
  EXPECT_EQ(job_->OnStatus(404, 0), 0);
  EXPECT_EQ(job_->OnFileSize(L"k", 5, 0), 0);
  EXPECT_EQ(job_->OnFinished(0), 0);
}

TEST_F(RepairJobTest, CurlProgressRoundsAndCancelAborts) {
  job_->ResetStallWatch();
  EXPECT_EQ(Curl(200, 0), 0);
  // 99 of 200 is 49.5 and rounds to 50; 199 of 200 rounds to 100.
  EXPECT_EQ(Curl(200, 99), 0);
  EXPECT_EQ(Curl(200, 199), 0);
  EXPECT_EQ(Percents(), (std::vector<long long>{0, 50, 100}));
  job_->cancelFlag = true;
  EXPECT_NE(Curl(200, 199), 0);
  // The cancel flag is tested before the size, so even a transfer with an unknown total is
  // aborted.
  EXPECT_NE(Curl(0, 0), 0);  // also before the size is known
  EXPECT_TRUE(Percents().empty());
}

TEST_F(RepairJobTest, AnnouncedSizeWithoutDataIsAbortedAfterTwentySeconds) {
  job_->ResetStallWatch();
  EXPECT_EQ(Curl(1000, 0), 0);
  clock_.AdvanceMs(20000);
  // The limit must be exceeded strictly: 20000 ms still waits, 20001 ms aborts.
  EXPECT_EQ(Curl(1000, 0), 0);  // exactly 20000 ms: still waiting
  clock_.AdvanceMs(1);
  EXPECT_NE(Curl(1000, 0), 0);
  // The retry starts a new watch.
  job_->ResetStallWatch();
  EXPECT_EQ(Curl(1000, 0), 0);
}

TEST_F(RepairJobTest, MovingDataRestartsTheWatch) {
  job_->ResetStallWatch();
  clock_.AdvanceMs(15000);
  // Each change of the received count restarts the watch, so 30000 ms pass here without an abort;
  // from the last change at 20 bytes the limit counts afresh.
  EXPECT_EQ(Curl(1000, 10), 0);
  clock_.AdvanceMs(15000);
  EXPECT_EQ(Curl(1000, 20), 0);
  clock_.AdvanceMs(20000);
  EXPECT_EQ(Curl(1000, 20), 0);
  clock_.AdvanceMs(1);
  EXPECT_NE(Curl(1000, 20), 0);
}

TEST_F(RepairJobTest, UnknownSizeIsNeverAbortedAndShowsNoProgress) {
  job_->ResetStallWatch();
  for (int i = 0; i < 5; ++i) {
    clock_.AdvanceMs(60000);
    // With a total of 0 neither stalling nor progress is considered, even after 300 s in all and
    // with data arriving.
    EXPECT_EQ(Curl(0, 0), 0);
    EXPECT_EQ(Curl(0, 500), 0);
  }
  EXPECT_TRUE(Percents().empty());
}

TEST_F(RepairJobTest, WorkerWithoutEngineEndsAtOnceWithOneCompletion) {
  for (ScanCategory mode : {kScanAll, kScanRuntime, kScanCrashes, 7}) {
    auto job = std::make_shared<CRepairJob>(nullptr, mode, 0, L"", L"");
    job->SetWindow(sink_.hwnd());
    // Without an engine every mode, including 7, returns 0 with both counters untouched; the four
    // runs yield four repair messages in all.
    EXPECT_EQ(CRepairJob::RepairThreadProc(job), 0u);
    EXPECT_EQ(job->processedCount, 0);
    EXPECT_EQ(job->repairedCount, 0);
  }
  EXPECT_EQ(sink_.Of({WM_REPAIR_PROGRESS, WM_REPAIR_COMPLETE, WM_DOWNLOAD_FAILURE}).size(), 4u);
  // A null job returns 0 as well.
  EXPECT_EQ(CRepairJob::RepairThreadProc(nullptr), 0u);
}

TEST_F(RepairJobTest, WorkerOutlivesItsOwnerAndPostsIntoTheVoid) {
  // The dialog's reference goes first; the worker's keeps the job alive and its posts to a
  // window that is gone fail quietly.
  auto job = std::make_shared<CRepairJob>(nullptr, kScanRuntime, 0, L"", L"");
  std::weak_ptr<CRepairJob> watch = job;
  HWND dead = nullptr;
  {
    MessageSink gone;
    dead = gone.hwnd();
  }
  job->SetWindow(dead);
  // The lambda holds its own copy of the pointer and moves it into the worker, which `mutable`
  // permits; after the reset below, that copy is the only owner.
  platform::ThreadHandle worker([job]() mutable { CRepairJob::RepairThreadProc(std::move(job)); });
  job.reset();
  EXPECT_EQ(worker.Wait(INFINITE), WAIT_OBJECT_0);
  // The expired weak pointer shows the job was destroyed once the worker's reference ended, even
  // though every post failed.
  EXPECT_TRUE(watch.expired());
}

TEST(RepairTargetRule, OnlyPlainPathsBelowTheSystemFolders) {
  // A root matches only as a whole component, so C:\WindowsApps is refused, and the root itself,
  // with or without a trailing backslash, is not a file below it.
  const std::vector<std::wstring> roots = {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)"};
  const struct {
    const wchar_t* path;
    bool allowed;
  } cases[] = {
      {L"C:\\Windows\\System32\\d3dx9_43.dll", true},
      {L"c:\\WINDOWS\\SysWOW64\\x.dll", true},
      {L"C:\\Program Files (x86)\\App\\lib\\x.dll", true},
      {L"C:\\Program Files\\Common Files\\x.dll", true},
      {L"C:\\Windows", false},
      {L"C:\\Windows\\", false},
      {L"C:\\WindowsApps\\x.dll", false},
      {L"C:\\Users\\user\\x.dll", false},
      {L"D:\\Windows\\System32\\x.dll", false},
      {L"C:\\Windows\\System32\\..\\..\\Users\\x.dll", false},
      {L"C:\\Windows\\System32\\.\\x.dll", false},
      {L"C:\\Windows\\System32\\\\x.dll", false},
      {L"C:\\Windows\\System32/../../x.dll", false},
      {L"C:\\Windows\\System32\\x.dll:stream", false},
      {L"", false},
  };
  // Also refused: other drives, "." and ".." and empty components (also after a forward slash), a
  // stream suffix after the file name, and the empty path.
  for (const auto& c : cases) EXPECT_EQ(IsAllowedRepairTarget(c.path, roots), c.allowed) << c.path;
  // An empty root list admits no path at all.
  EXPECT_FALSE(IsAllowedRepairTarget(L"C:\\Windows\\x.dll", {}));
}

// Only the two installer flags add ".exe"; otherwise the name comes back unchanged, spaces and
// parentheses included.
TEST(RepairFileNameRule, InstallersGetExe) {
  ScanEntry e;
  e.name = L"Microsoft Visual C++ 2015 (x86)";
  EXPECT_EQ(RepairFileName(e), L"Microsoft Visual C++ 2015 (x86)");
  e.vcPackage = true;
  EXPECT_EQ(RepairFileName(e), L"Microsoft Visual C++ 2015 (x86).exe");
  e.vcPackage = false;
  e.dotNet = true;
  EXPECT_EQ(RepairFileName(e), L"Microsoft Visual C++ 2015 (x86).exe");
}

}  // namespace
