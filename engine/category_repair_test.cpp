// The category repair against the local stores: the S3 test store with the packages, the CDN
// test store with the bare files, the maker's service; on an emulated 64-bit machine whose
// program runs under WOW64.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/app_identity.h"
#include "engine/dll_scanner.h"
#include "engine/handled_events.h"
#include "engine/repair_job.h"
#include "platform/files/win_file.h"
#include "platform/kernel/thread.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "tests/support/required_tool.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DllPayload;
using testsupport::ZipBytes;

constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
constexpr wchar_t kSystem32[] = L"C:\\Windows\\System32\\";
constexpr wchar_t kEvtx[] = L"C:\\users\\user\\AppData\\Local\\Temp\\Quenlix\\evtx";

class CategoryRepairTest : public ::testing::Test {
 protected:
  CategoryRepairTest() : services_(machine_), engine_(nullptr) {
    AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
    AppInfo().AppDataFolder = kAppData;
    AppInfo().IsWow64 = true;
    machine_.WriteFile(std::wstring(kAppData) + L"\\run.dat", "");
    job_ = std::make_shared<CRepairJob>(&engine_, kScanDirectX, 0, L"", L"");
    job_->SetWindow(sink_.hwnd());
  }

  void SetUp() override { ASSERT_TRUE(services_.ok()) << services_.Output(); }

  // A plain library entry of category `c` with a result row (checked unless said otherwise).
  ScanEntry* Entry(const std::wstring& folder, const std::wstring& name, const std::wstring& key) {
    auto* entry = new ScanEntry;
    entry->name = name;
    entry->folder = folder;
    entry->fullPath = folder + name;
    entry->downloadKey = key;
    return entry;
  }
  ScanResultItem* Row(ScanCategory c, ScanEntry* entry, bool checked = true) {
    engine_.EntriesOf(c).Append(entry);
    auto* row = new ScanResultItem;
    row->category = c;
    row->subject = entry;
    row->checked = checked;
    // Rows are walked in list order; append so that the walk follows the order rows are made.
    engine_.ResultsOf(c).Append(row);
    return row;
  }

  testsupport::TestMachine machine_;
  testsupport::RepairServices services_;
  CDllScanner engine_;
  testsupport::MessageSink sink_;
  std::shared_ptr<CRepairJob> job_;
};

TEST_F(CategoryRepairTest, EachRowByItsOutcome) {
  // present again: counted as repaired, nothing fetched, row left as it is
  machine_.WriteFile(L"C:\\Windows\\System32\\present.dll", "already here");
  auto* present = Row(kScanDirectX, Entry(kSystem32, L"present.dll", L"dx/present.dll"));
  // unchecked: untouched
  auto* unchecked = Row(kScanDirectX, Entry(kSystem32, L"unchecked.dll", L"dx/unchecked.dll"), false);
  // from the object store, the package naming the file in other letters; into the real System32
  services_.s3.Put("dx/d3dx9_43.dll.zip", ZipBytes({{"readme.txt", "x"}, {"D3DX9_43.DLL", DllPayload("d3dx")}}));
  auto* from_store = Row(kScanDirectX, Entry(kSystem32, L"d3dx9_43.dll", L"dx/d3dx9_43.dll"));
  // a 32-bit library for SysWOW64
  services_.s3.Put("dx/x3daudio1_7.dll.zip", ZipBytes({{"x3daudio1_7.dll", DllPayload("x3d")}}));
  auto* wow = Row(kScanDirectX, Entry(L"C:\\Windows\\SysWOW64\\", L"x3daudio1_7.dll", L"dx/x3daudio1_7.dll"));
  // a package without the file: no CDN attempt, the package stays
  services_.s3.Put("dx/nofile.dll.zip", ZipBytes({{"x64/nofile.dll", "inner"}}));
  services_.cdn->Put("dx/nofile.dll", "never fetched");
  auto* no_file = Row(kScanDirectX, Entry(kSystem32, L"nofile.dll", L"dx/nofile.dll"));
  // not in the object store: the bare file from the CDN store
  services_.cdn->Put("dx/xinput1_3.dll", DllPayload("xinput"));
  auto* from_cdn = Row(kScanDirectX, Entry(kSystem32, L"xinput1_3.dll", L"dx/xinput1_3.dll"));
  // a list entry naming a place outside the system's folders: not attempted
  services_.s3.Put("dx/evil.dll.zip", ZipBytes({{"evil.dll", "evil"}}));
  auto* outside = Row(kScanDirectX, Entry(L"C:\\Users\\user\\", L"evil.dll", L"dx/evil.dll"));
  // a row without an entry: passed over like an unchecked one
  auto* bare_row = new ScanResultItem;
  bare_row->category = kScanDirectX;
  bare_row->checked = true;
  engine_.ResultsOf(kScanDirectX).Append(bare_row);

  job_->RepairCategory(kScanDirectX);

  EXPECT_EQ(job_->processedCount, 6);
  EXPECT_EQ(job_->repairedCount, 4);
  EXPECT_TRUE(present->entry()->present);
  EXPECT_FALSE(present->handled);
  EXPECT_FALSE(unchecked->handled);
  EXPECT_FALSE(unchecked->entry()->present);
  EXPECT_FALSE(bare_row->handled);
  for (auto* row : {from_store, wow, no_file, from_cdn, outside}) EXPECT_TRUE(row->handled);
  EXPECT_TRUE(from_store->entry()->present);
  EXPECT_TRUE(from_cdn->entry()->present);
  EXPECT_FALSE(no_file->entry()->present);
  EXPECT_FALSE(outside->entry()->present);

  // Right bytes in the right folders (System32 is the native one; no redirection).
  EXPECT_EQ(testsupport::ReadHostFile(machine_.Host(L"C:\\Windows\\System32\\d3dx9_43.dll")), DllPayload("d3dx"));
  EXPECT_EQ(testsupport::ReadHostFile(machine_.Host(L"C:\\Windows\\SysWOW64\\x3daudio1_7.dll")), DllPayload("x3d"));
  EXPECT_EQ(testsupport::ReadHostFile(machine_.Host(L"C:\\Windows\\System32\\xinput1_3.dll")), DllPayload("xinput"));
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\SysWOW64\\d3dx9_43.dll")));
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Users\\user\\evil.dll")));
  // Packages that gave their file are gone, the one that did not stays; the sources stay.
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\d3dx9_43.dll.zip")));
  EXPECT_TRUE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\nofile.dll.zip")));
  EXPECT_TRUE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\d3dx9_43.dll")));
  EXPECT_TRUE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\xinput1_3.dll")));

  EXPECT_EQ(services_.S3Requests("present.dll"), 0);
  EXPECT_EQ(services_.S3Requests("unchecked.dll"), 0);
  EXPECT_EQ(services_.S3Requests("evil.dll"), 0);
  EXPECT_EQ(services_.CdnRequests("nofile.dll"), 0);
  EXPECT_EQ(services_.CdnRequests("xinput1_3.dll"), 1);
  // Progress came from the object store's callback and from libcurl; the repair itself posts
  // nothing else.
  auto msgs = sink_.Of({WM_REPAIR_PROGRESS, WM_REPAIR_COMPLETE, WM_DOWNLOAD_FAILURE});
  ASSERT_FALSE(msgs.empty());
  for (const auto& m : msgs) EXPECT_EQ(m[0], WM_REPAIR_PROGRESS);
}

TEST_F(CategoryRepairTest, StoreDownFallsBackToTheCdnWithOneRetry) {
  // The CDN domain answers 503 once, then the file.
  testsupport::HttpPeer cdn(R"({"routes": {"/dx/d3dx9_43.dll": {"sequence": [{"status": 503, "body": "busy"},
                                                                             {"body": "cdn bytes"}]}}})",
                            {testsupport::CdnPeer::kDownloadHost});
  ASSERT_TRUE(cdn.ok());
  services_.AddCa(cdn.ca_path());
  CdnStoreSettings c = AppConfig().GetCdnSettings();
  c.CdnDomain = text::Utf8ToWide("https://" + std::string(testsupport::CdnPeer::kDownloadHost) + ":" +
                                 std::to_string(cdn.https_port()));
  AppConfig().SetCdnSettings(c);
  services_.s3.Put("dx/d3dx9_43.dll.zip", ZipBytes({{"d3dx9_43.dll", "store bytes"}}));
  services_.BreakObjectStore();
  auto* row = Row(kScanDirectX, Entry(kSystem32, L"d3dx9_43.dll", L"dx/d3dx9_43.dll"));

  job_->RepairCategory(kScanDirectX);

  EXPECT_EQ(cdn.Requests().size(), 2u);
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\System32\\d3dx9_43.dll"), "cdn bytes");
  EXPECT_EQ(job_->repairedCount, 1);
  EXPECT_TRUE(row->handled);
}

TEST_F(CategoryRepairTest, BothStoresDownInstallNothingAndMarkTheRow) {
  services_.BreakObjectStore();
  services_.BreakCdn();
  auto* row = Row(kScanDirectX, Entry(kSystem32, L"d3dx9_43.dll", L"dx/d3dx9_43.dll"));
  job_->RepairCategory(kScanDirectX);
  EXPECT_EQ(job_->processedCount, 1);
  EXPECT_EQ(job_->repairedCount, 0);
  EXPECT_TRUE(row->handled);
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\System32\\d3dx9_43.dll")));
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\d3dx9_43.dll")));
}

TEST_F(CategoryRepairTest, CancelDuringTheStoreDownloadEndsTheWalkWithoutFallback) {
  services_.s3.Put("dx/big.dll.zip", std::string(1 << 20, 'z'));
  services_.s3.SetBehaviour("dx/big.dll.zip", R"({"mode": "drip", "chunk": 16384, "delay": 0.05})");
  services_.cdn->Put("dx/big.dll", "never fetched");
  auto* first = Row(kScanDirectX, Entry(kSystem32, L"big.dll", L"dx/big.dll"));
  auto* second = Row(kScanDirectX, Entry(kSystem32, L"second.dll", L"dx/second.dll"));

  platform::ThreadHandle worker([job = job_] { job->RepairCategory(kScanDirectX); });
  MSG msg;
  while (GetMessageW(&msg, sink_.hwnd(), 0, 0)) {
    if (msg.message == WM_REPAIR_PROGRESS) break;
  }
  job_->cancelFlag = true;
  ASSERT_EQ(worker.Wait(INFINITE), WAIT_OBJECT_0);

  EXPECT_EQ(job_->processedCount, 1);
  EXPECT_EQ(job_->repairedCount, 0);
  EXPECT_FALSE(first->handled);
  EXPECT_FALSE(second->handled);
  EXPECT_EQ(services_.CdnRequests("big.dll"), 0);
  EXPECT_EQ(services_.S3Requests("second.dll"), 0);
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\System32\\big.dll")));
}

// Stopped while one record of a group downloads: no later record of the group (nor a later
// group) is counted, tested, repaired or written as handled, and neither group is marked.
TEST_F(CategoryRepairTest, CancelDuringARecordsDownloadEndsItsGroupsWalk) {
  for (ScanCategory c : {kScanCrashes, kScanSystemErrors}) {
    SCOPED_TRACE(c);
    const std::wstring tag = std::to_wstring(c);
    machine_.WriteFile(L"C:\\Windows\\System32\\present" + tag + L".dll", "here");
    services_.s3.Put("sys/big.dll.zip", std::string(1 << 20, 'z'));
    services_.s3.SetBehaviour("sys/big.dll.zip", R"({"mode": "drip", "chunk": 16384, "delay": 0.05})");
    services_.s3.Put("sys/later" + text::WideToUtf8(tag) + ".dll.zip",
                     ZipBytes({{"later" + text::WideToUtf8(tag) + ".dll", DllPayload("later")}}));
    auto group_of = [&](std::initializer_list<std::pair<std::uint32_t, ScanEntry*>> oldest_first) {
      auto* group = new EventGroup;
      for (const auto& [time, entry] : oldest_first) {
        auto* rec = new EventErrorRecord;
        rec->timeWritten = time;
        rec->entry = entry;
        group->AddNewest(rec);
      }
      (c == kScanCrashes ? engine_.crashGroups : engine_.systemErrorGroups).Append(group);
      auto* row = new ScanResultItem;
      row->category = c;
      row->subject = group;
      engine_.ResultsOf(c).Append(row);
      return row;
    };
    ScanEntry* later = Entry(kSystem32, L"later" + tag + L".dll", L"sys/later" + tag + L".dll");
    ScanEntry* present = Entry(kSystem32, L"present" + tag + L".dll", L"sys/present" + tag + L".dll");
    ScanResultItem* first = group_of({{100, later}, {200, present}, {300, Entry(kSystem32, L"big.dll", L"sys/big.dll")}});
    ScanEntry* next_present = Entry(kSystem32, L"present" + tag + L".dll", L"sys/present" + tag + L".dll");
    ScanResultItem* second = group_of({{400, next_present}});
    auto job = std::make_shared<CRepairJob>(&engine_, c, 0, L"", L"");
    job->SetWindow(sink_.hwnd());

    platform::ThreadHandle worker([job, c] { job->RepairCategory(c); });
    MSG msg;
    while (GetMessageW(&msg, sink_.hwnd(), 0, 0)) {
      if (msg.message == WM_REPAIR_PROGRESS) break;
    }
    job->cancelFlag = true;
    ASSERT_EQ(worker.Wait(INFINITE), WAIT_OBJECT_0);
    while (PeekMessageW(&msg, sink_.hwnd(), 0, 0, PM_REMOVE)) {
    }

    EXPECT_EQ(job->processedCount, 1);
    EXPECT_EQ(job->repairedCount, 0);
    EXPECT_FALSE(present->present);  // never tested again
    EXPECT_FALSE(next_present->present);
    EXPECT_EQ(services_.S3Requests("later" + text::WideToUtf8(tag)), 0);
    EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\System32\\later" + tag + L".dll")));
    EXPECT_EQ(machine_.ReadFile(kEvtx), "");
    for (ScanResultItem* row : {first, second}) {
      EXPECT_FALSE(row->handled);
      EXPECT_FALSE(row->group()->handled);
    }
  }
}

TEST_F(CategoryRepairTest, EventGroupRecordsArePairedRepairedAndWrittenAsHandled) {
  auto job = std::make_shared<CRepairJob>(&engine_, kScanCrashes, 0, L"", L"");
  job->SetWindow(sink_.hwnd());
  machine_.WriteFile(L"C:\\Windows\\System32\\present.dll", "here");
  services_.s3.Put("sys/repaired.dll.zip", ZipBytes({{"repaired.dll", DllPayload("r")}}));
  auto* group = new EventGroup;
  group->sourceName = L"Application Error";
  const struct {
    std::uint32_t time;
    ScanEntry* entry;
  } records[] = {
      {100, Entry(kSystem32, L"present.dll", L"sys/present.dll")},
      {200, Entry(kSystem32, L"failing.dll", L"sys/failing.dll")},
      {300, nullptr},                // a record that was never paired
      {400, new ScanEntry},          // paired with an empty entry (no list entry was missing)
      {0x80000001u, Entry(kSystem32, L"repaired.dll", L"sys/repaired.dll")},
  };
  for (const auto& r : records) {
    auto* rec = new EventErrorRecord;
    rec->timeWritten = r.time;
    rec->entry = r.entry;
    group->AddNewest(rec);
  }
  engine_.crashGroups.PushFront(group);
  auto* row = new ScanResultItem;
  row->category = kScanCrashes;
  row->subject = group;
  engine_.ResultsOf(kScanCrashes).PushFront(row);
  // An unchecked group is passed over.
  auto* other = new EventGroup;
  auto* other_rec = new EventErrorRecord;
  other_rec->timeWritten = 500;
  other_rec->entry = Entry(kSystem32, L"other.dll", L"sys/other.dll");
  other->AddNewest(other_rec);
  engine_.crashGroups.PushFront(other);
  auto* other_row = new ScanResultItem;
  other_row->category = kScanCrashes;
  other_row->subject = other;
  other_row->checked = false;
  engine_.ResultsOf(kScanCrashes).PushFront(other_row);
  // A checked group without records is dealt with all the same.
  auto* empty = new EventGroup;
  engine_.crashGroups.PushFront(empty);
  auto* empty_row = new ScanResultItem;
  empty_row->category = kScanCrashes;
  empty_row->subject = empty;
  engine_.ResultsOf(kScanCrashes).PushFront(empty_row);

  job->RepairCategory(kScanCrashes);

  EXPECT_EQ(job->processedCount, 4);
  EXPECT_EQ(job->repairedCount, 2);
  EXPECT_TRUE(row->handled);
  EXPECT_TRUE(group->handled);
  EXPECT_FALSE(other_row->handled);
  EXPECT_FALSE(other->handled);
  EXPECT_TRUE(empty_row->handled);
  EXPECT_TRUE(empty->handled);
  // Newest first: the repaired one (written as a negative 32-bit number), then the present one.
  EXPECT_EQ(machine_.ReadFile(kEvtx), "-2147483647\r\n100\r\n");
  EXPECT_EQ(GetFileAttributesW(L"C:\\users\\user\\AppData\\Local\\Temp\\Quenlix") &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\System32\\repaired.dll"), DllPayload("r"));
  // The empty entry fetched nothing.
  EXPECT_EQ(services_.S3Requests("/packages/.zip"), 0);
  EXPECT_EQ(services_.CdnRequests("other.dll"), 0);
  EXPECT_EQ(services_.S3Requests("other.dll"), 0);
}

TEST_F(CategoryRepairTest, WithoutTempFolderTheHandledEventsGoToAppData) {
  platform::SetHook(L"FailTempPath", true);
  auto job = std::make_shared<CRepairJob>(&engine_, kScanSystemErrors, 0, L"", L"");
  machine_.WriteFile(L"C:\\Windows\\System32\\present.dll", "here");
  auto* group = new EventGroup;
  auto* rec = new EventErrorRecord;
  rec->timeWritten = 1234;
  rec->entry = Entry(kSystem32, L"present.dll", L"sys/present.dll");
  group->AddNewest(rec);
  engine_.systemErrorGroups.PushFront(group);
  auto* row = new ScanResultItem;
  row->category = kScanSystemErrors;
  row->subject = group;
  engine_.ResultsOf(kScanSystemErrors).PushFront(row);
  job->RepairCategory(kScanSystemErrors);
  platform::SetHook(L"FailTempPath", false);
  EXPECT_EQ(machine_.ReadFile(std::wstring(kAppData) + L"\\evtx"), "1234\r\n");
  EXPECT_FALSE(fs::exists(machine_.Host(kEvtx)));
}

// A job at each of whose downloads `appear` runs with the object's key: a library may turn up at
// its place, read-only, as another installer could put it there, so the copy over it fails.
class JobWhoseTargetAppears : public CRepairJob {
 public:
  JobWhoseTargetAppears(CDllScanner* engine, std::function<void(const std::wstring&)> appear)
      : CRepairJob(engine, kScanDirectX, 0, L"", L""), appear_(std::move(appear)) {}
  int OnFileSize(const std::wstring& key, std::uint32_t size, DWORD context) override {
    appear_(key);
    return CRepairJob::OnFileSize(key, size, context);
  }

 private:
  std::function<void(const std::wstring&)> appear_;
};

TEST_F(CategoryRepairTest, AFailedCopyCountsOnlyWhenTheLibraryIsInPlace) {
  struct Case {
    const char* name;
    std::string appears;  // what turns up at the place; empty: nothing, as a file stands where
                          // the target's folder would be
    bool repaired;
  };
  const Case cases[] = {
      {"same.dll", DllPayload("same.dll"), true},
      {"older.dll", DllPayload("older version"), false},
      {"blocked.dll", "", false},
  };
  const std::wstring place = L"C:\\Windows\\SysWOW64\\";
  machine_.WriteFile(L"C:\\Windows\\Blocked", "not a folder");
  std::vector<ScanResultItem*> rows;
  for (const Case& c : cases) {
    services_.s3.Put(std::string("dx/") + c.name + ".zip", ZipBytes({{c.name, DllPayload(c.name)}}));
    const std::wstring name = text::Utf8ToWide(c.name);
    rows.push_back(Row(kScanDirectX, Entry(c.appears.empty() ? L"C:\\Windows\\Blocked\\" : place, name, L"dx/" + name)));
  }
  auto job = std::make_shared<JobWhoseTargetAppears>(&engine_, [&](const std::wstring& key) {
    for (const Case& c : cases) {
      const std::wstring name = text::Utf8ToWide(c.name);
      if (c.appears.empty() || key != L"dx/" + name + L".zip") continue;
      HANDLE file = CreateFileW(place + name, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, c.appears.data(), static_cast<DWORD>(c.appears.size()), &written);
      CloseHandle(file);
      ASSERT_TRUE(SetFileAttributesW(place + name, FILE_ATTRIBUTE_READONLY));
    }
  });

  job->RepairCategory(kScanDirectX);

  EXPECT_EQ(job->processedCount, 3);
  EXPECT_EQ(job->repairedCount, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i]->entry()->present, cases[i].repaired);
    EXPECT_TRUE(rows[i]->handled);
    // Whatever turned up stays as it was.
    if (!cases[i].appears.empty()) {
      EXPECT_TRUE(machine_.ReadFile(place + text::Utf8ToWide(cases[i].name)) == cases[i].appears);
    }
  }
}

TEST_F(CategoryRepairTest, RunTimePackageIsNamedAfterItsInstaller) {
  // The package of a run-time entry X is X.exe.zip, under the download key and ".zip"; it must
  // hold X.exe. One that holds another installer installs nothing, falls back to nothing and
  // stays for a look.
  const std::wstring show = L"Microsoft Visual C++ 2010 x86";
  services_.s3.Put("vc/2010x86.exe.zip", ZipBytes({{"vcredist_x86.exe", "another installer"},
                                                   {"Microsoft Visual C++ 2010 x86.dll", "not it"}}));
  services_.cdn->Put("vc/2010x86.exe", "never fetched");
  auto* entry = Entry(kSystem32, L"", L"vc/2010x86.exe");
  entry->name = show;
  entry->vcPackage = true;
  entry->fullPath = L"C:\\Windows\\System32\\msvcr100.dll";
  auto* row = Row(kScanRuntime, entry);

  auto job = std::make_shared<CRepairJob>(&engine_, kScanRuntime, 0, L"", L"");
  job->RepairCategory(kScanRuntime);

  EXPECT_EQ(job->processedCount, 1);
  EXPECT_EQ(job->repairedCount, 0);
  EXPECT_TRUE(row->handled);
  EXPECT_FALSE(entry->present);
  EXPECT_GE(services_.S3Requests("vc/2010x86.exe.zip"), 1);
  EXPECT_EQ(services_.CdnRequests("2010x86"), 0);
  EXPECT_TRUE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\" + show + L".exe.zip")));
  EXPECT_TRUE(testsupport::InstallerRuns(machine_).empty());
}

TEST_F(CategoryRepairTest, AHandledEventsFileThatCannotOpenStopsNoRepair) {
  // A folder stands where the file would be.
  fs::create_directories(machine_.Host(kEvtx));
  services_.s3.Put("sys/repaired.dll.zip", ZipBytes({{"repaired.dll", DllPayload("r")}}));
  auto* group = new EventGroup;
  auto* rec = new EventErrorRecord;
  rec->timeWritten = 1234;
  rec->entry = Entry(kSystem32, L"repaired.dll", L"sys/repaired.dll");
  group->AddNewest(rec);
  engine_.systemErrorGroups.PushFront(group);
  auto* row = new ScanResultItem;
  row->category = kScanSystemErrors;
  row->subject = group;
  engine_.ResultsOf(kScanSystemErrors).PushFront(row);
  auto job = std::make_shared<CRepairJob>(&engine_, kScanSystemErrors, 0, L"", L"");
  job->RepairCategory(kScanSystemErrors);
  EXPECT_EQ(job->processedCount, 1);
  EXPECT_EQ(job->repairedCount, 1);
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\System32\\repaired.dll"), DllPayload("r"));
  EXPECT_TRUE(row->handled);
  EXPECT_TRUE(group->handled);
  EXPECT_TRUE(fs::is_directory(machine_.Host(kEvtx)));
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\evtx")));
}

TEST_F(CategoryRepairTest, OtherCategoriesWalkNothing) {
  services_.s3.Put("dx/d3dx9_43.dll.zip", ZipBytes({{"d3dx9_43.dll", "x"}}));
  Row(kScanDirectX, Entry(kSystem32, L"d3dx9_43.dll", L"dx/d3dx9_43.dll"));
  for (ScanCategory c : {kScanAll, kScanManual, 9, -1}) job_->RepairCategory(c);
  EXPECT_EQ(job_->processedCount, 0);
  EXPECT_EQ(services_.S3Requests("d3dx9_43"), 0);
}

TEST_F(CategoryRepairTest, RunTimePackageRunsItsInstaller) {
  testsupport::WindowsRunner runner(machine_);
  REQUIRE_TOOL(!runner.runner().empty(), testsupport::kNoWindowsRunner);
  testsupport::TempDir dir;
  const auto signer = testsupport::MakeCodeSigner(dir.path(), "Runtime");
  testsupport::TrustRoot(machine_, signer);
  // One vc package with two files; the package is named after the display text.
  const std::wstring show = L"Microsoft Visual C++ 2015 x64";
  services_.s3.Put("vc/2015x64.exe.zip",
                   ZipBytes({{"Microsoft Visual C++ 2015 X64.EXE", testsupport::SignedInstallerBytes(signer)}}));
  auto* e1 = Entry(kSystem32, L"", L"vc/2015x64.exe");
  e1->name = show;
  e1->vcPackage = true;
  e1->fullPath = L"C:\\Windows\\System32\\msvcp140.dll";
  e1->arguments = L"/install /quiet /place:C:\\Windows\\System32\\msvcp140.dll";
  auto* row = Row(kScanRuntime, e1);

  auto job = std::make_shared<CRepairJob>(&engine_, kScanRuntime, 0, L"", L"");
  job->RepairCategory(kScanRuntime);

  EXPECT_EQ(job->repairedCount, 1);
  EXPECT_TRUE(e1->present);
  EXPECT_TRUE(row->handled);
  const auto runs = testsupport::InstallerRuns(machine_);
  ASSERT_EQ(runs.size(), 1u);
  // The installer runs from its private copy, which it sees by the descriptor it inherited.
  EXPECT_NE(runs[0].find("\" /install /quiet /place:"), std::string::npos) << runs[0];
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\System32\\msvcp140.dll"), "placed by the installer\n");
  // Package and installer are gone once it has run.
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\" + show + L".exe.zip")));
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\Microsoft Visual C++ 2015 X64.EXE")));
}

}  // namespace
