// The manual repairs against the outside DLL site, the CDN store (uploads) and the maker's service
// (failure reports), on an emulated 64-bit machine whose program runs under WOW64.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/app_identity.h"
#include "core/request_signing.h"
#include "engine/dll_scanner.h"
#include "engine/repair_job.h"
#include "engine/web_source.h"
#include "platform/files/win_file.h"
#include "platform/text/text.h"
#include "services/repair_services.h"
#include "services/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DllPayload;
using testsupport::ZipBytes;

// Every package is downloaded to this folder as `<dll>.zip` and unpacked beside it, so the tests
// look here to see that both files are gone.
constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
// Keeps its trailing backslash because `RepairManual` joins the target folder and the DLL name
// with no separator, giving `C:\Windows\SysWOW64\foo.dll`.
constexpr wchar_t kSysWow64[] = L"C:\\Windows\\SysWOW64\\";

// Packages served by the site: host files named in the site description.
class ManualRepairTest : public ::testing::Test {
 protected:
  // Each test starts from these global identity values; `IsWow64` set to true is what makes the
  // program count as 32-bit on 64-bit Windows.
  ManualRepairTest() {
    AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
    AppInfo().AppDataFolder = kAppData;
    AppInfo().IsWow64 = true;
    machine_.WriteFile(std::wstring(kAppData) + L"\\run.dat", "");
  }

  // Writes a zip of the given entries into the host temp folder and returns its host path, which
  // the site description then names as the file it serves.
  std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path p = files_.path() / name;
    std::ofstream(p, std::ios::binary) << ZipBytes(entries);
    return p.string();
  }

  // Starts the services with the site's description.
  void Start(const std::string& site_json) {
    // Must run after the packages are written and before `UrlOf`, since `UrlOf` queries the site
    // these services serve.
    services_ = std::make_unique<testsupport::RepairServices>(machine_, site_json);
    ASSERT_TRUE(services_->ok()) << services_->Output();
  }

  // The first candidate the site offers for a DLL.
  std::wstring UrlOf(const std::wstring& dll) {
    DllCandidateList list;
    EXPECT_TRUE(QueryDllWebSource(dll, websource::kAnyBitness, &list));
    // An empty URL is returned when the site offers nothing; the `EXPECT` above has then already
    // failed the test.
    return list.first ? list.first->downloadUrl : L"";
  }

  std::shared_ptr<CRepairJob> SingleJob(const std::wstring& folder, const std::wstring& dll, const std::wstring& url) {
    auto job = std::make_shared<CRepairJob>(kScanManual, folder, dll, url, L"1.0.0.1", L"32");
    job->SetWindow(sink_.hwnd());
    return job;
  }

  // The stage messages (all but the libcurl download's progress): the first message, and what
  // follows the last libcurl progress.
  std::vector<std::vector<long long>> Messages() { return sink_.Of({WM_REPAIR_PROGRESS, WM_REPAIR_COMPLETE, WM_DOWNLOAD_FAILURE}); }

  testsupport::TestMachine machine_;
  testsupport::TempDir files_;
  std::unique_ptr<testsupport::RepairServices> services_;
  testsupport::MessageSink sink_;
};

// For example, `Site("foo.dll", f)` gives `{"dlls": {"foo.dll": {"files": [f]}}}`.
std::string Site(const std::string& dll, const std::string& files_json) {
  return R"({"dlls": {")" + dll + R"(": {"files": [)" + files_json + "]}}}";
}

std::string File(const std::string& version, const std::string& bitness, const std::string& host_path) {
  return R"({"version": ")" + version + R"(", "bitness": ")" + bitness + R"(", "size": "9 KB", "file": ")" + host_path +
         R"("})";
}

TEST_F(ManualRepairTest, SingleDllIsUnpackedCopiedUploadedAndCleanedUp) {
  const std::string pkg = Package("foo.zip", {{"FOO.DLL", DllPayload("foo")}});
  Start(Site("foo.dll", File("1.0.0.1", "32", pkg)));
  auto job = SingleJob(kSysWow64, L"foo.dll", UrlOf(L"foo.dll"));

  CRepairJob::RepairThreadProc(job);

  // In SysWOW64, under the name the user gave.
  EXPECT_TRUE(testsupport::ReadHostFile(machine_.Host(L"C:\\Windows\\SysWOW64\\foo.dll")) == DllPayload("foo"));
  // The zip entry is `FOO.DLL`, but the target name comes from the job's DLL name, so the
  // installed file is `foo.dll`.
  EXPECT_EQ(fs::path(machine_.Host(L"C:\\Windows\\SysWOW64\\foo.dll")).filename(), "foo.dll");
  // The install runs with redirection off and takes the path literally, so nothing may reach
  // System32.
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\System32\\foo.dll")));
  EXPECT_EQ(job->processedCount, kStageCopied);
  // Uploaded for the maker under the digest key of the unpacked file's name; the package and
  // the unpacked file are gone.
  const std::string key = "up/" + text::WideToUtf8(Md5HexOfWide(L"32_1.0.0.1_FOO.DLL"));
  EXPECT_TRUE(services_->cdn->Object(key) == DllPayload("foo")) << services_->cdn->RequestLog();
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\foo.dll.zip")));
  // The unpacked file keeps the zip entry's name, `FOO.DLL`, not the name the user typed.
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\FOO.DLL")));

  const auto msgs = Messages();
  // Only the first message and the last five are compared, because the number of download progress
  // messages between them varies.
  ASSERT_GE(msgs.size(), 6u);
  EXPECT_EQ(msgs.front(), (std::vector<long long>{WM_REPAIR_PROGRESS, 30, 0}));
  // The two completions at the end come from `RepairManual` itself and then from
  // `RepairThreadProc` when the worker ends.
  const std::vector<std::vector<long long>> tail(msgs.end() - 5, msgs.end());
  EXPECT_EQ(tail, (std::vector<std::vector<long long>>{{WM_REPAIR_PROGRESS, 60, 0},
                                                       {WM_REPAIR_PROGRESS, 80, 0},
                                                       {WM_REPAIR_PROGRESS, 100, 0},
                                                       {WM_REPAIR_COMPLETE, 0, 0},
                                                       {WM_REPAIR_COMPLETE, 0, 0}}));
  // A successful repair sends no failure report to the service.
  EXPECT_EQ(services_->ServiceRequests("\"error\""), 0);
}

TEST_F(ManualRepairTest, SingleDllCopyFailingOverAnExistingTargetSucceedsOnlyWhenItHoldsTheSameLibrary) {
  // The target is read-only, so the copy over it fails.
  struct Case {
    const char* name;
    std::string target_bytes;
    bool repaired;
  };
  // The copy fails in both cases; the test expects success only where the read-only target already
  // holds the downloaded bytes.
  const Case cases[] = {
      {"the same library", DllPayload("new"), true},
      {"an older version", DllPayload("old"), false},
  };
  const std::string pkg = Package("foo.zip", {{"foo.dll", DllPayload("new")}});
  const std::wstring target = L"C:\\Program Files (x86)\\App\\foo.dll";
  Start(Site("foo.dll", File("1.0.0.1", "32", pkg)));
  // The CDN log is shared by every case, so uploads are counted before and after each run and the
  // difference is compared.
  auto uploads = [this] {
    const std::string log = services_->cdn->RequestLog();
    int n = 0;
    for (auto at = log.find("\"upload\""); at != std::string::npos; at = log.find("\"upload\"", at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int uploads_before = uploads();
    machine_.WriteFile(target, c.target_bytes);
    ASSERT_TRUE(SetFileAttributesW(target, FILE_ATTRIBUTE_READONLY));
    auto job = SingleJob(L"C:\\Program Files (x86)\\App\\", L"foo.dll", UrlOf(L"foo.dll"));
    job->RepairManual();
    // Whatever the outcome, the read-only target keeps its bytes.
    EXPECT_TRUE(machine_.ReadFile(target) == c.target_bytes);
    const auto msgs = Messages();
    ASSERT_FALSE(msgs.empty());
    if (c.repaired) {
      EXPECT_EQ(job->processedCount, kStageCopied);
      EXPECT_EQ(msgs.back(), (std::vector<long long>{WM_REPAIR_COMPLETE, 0, 0}));
    } else {
      EXPECT_EQ(msgs.back(), (std::vector<long long>{WM_DOWNLOAD_FAILURE, 0, kFailureCopy}));
    }
    EXPECT_EQ(uploads() - uploads_before, c.repaired ? 1 : 0);
    // The read-only flag is cleared so the next case's `WriteFile` can replace the target.
    ASSERT_TRUE(SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL));
  }
}

TEST_F(ManualRepairTest, SingleDllFailuresAreReportedByStage) {
  const std::string good = Package("good.zip", {{"foo.dll", DllPayload("foo")}});
  const std::string wrong = Package("wrong.zip", {{"other.dll", "x"}});
  // `bar.dll`'s package holds only `other.dll`, so unpacking finds no entry under the requested
  // name and the job fails at the unzip stage.
  Start(R"({"dlls": {"foo.dll": {"files": [)" + File("1", "32", good) + "]}, " + R"("bar.dll": {"files": [)" +
        File("1", "32", wrong) + "]}}}");
  const std::wstring foo_url = UrlOf(L"foo.dll");
  const std::wstring bar_url = UrlOf(L"bar.dll");
  std::wstring missing_url = foo_url;
  // Replacing the 7 characters of `/files/` with `/gone/` points at nothing the site serves, so
  // the first attempt and the retry both fail.
  missing_url.replace(missing_url.find(L"/files/"), 7, L"/gone/");
  // A plain file where the target folder should be makes the copy fail while the download and
  // unzip still succeed.
  machine_.WriteFile(L"C:\\Blocked", "a file where the target folder would be");
  // Only the download failures report to the service, through `ReportFailure(1)`; a name that is
  // not a bare file name is rejected before any download.
  const struct {
    const char* what;
    std::wstring folder, dll, url;
    bool cancel;
    LPARAM failure;
    int reports;
    bool package_kept;
  } cases[] = {
      {"download fails twice", kSysWow64, L"foo.dll", missing_url, false, kFailureDownload, 1, false},
      {"cancelled download", kSysWow64, L"foo.dll", foo_url, true, kFailureDownload, 1, false},
      {"package without the file", kSysWow64, L"bar.dll", bar_url, false, kFailureUnzip, 0, true},
      {"copy fails, target missing", L"C:\\Blocked\\", L"foo.dll", foo_url, false, kFailureCopy, 0, false},
      {"name that is not a file name", kSysWow64, L"..\\foo.dll", foo_url, false, kFailureDownload, 0, false},
  };
  // The service log is shared by every case, so the expected number of reports adds up from case
  // to case.
  int reports = 0;
  for (const auto& c : cases) {
    // Cleared so that each case's messages are its own.
    sink_.messages.clear();
    auto job = SingleJob(c.folder, c.dll, c.url);
    job->cancelFlag = c.cancel;
    job->RepairManual();
    const auto msgs = Messages();
    ASSERT_FALSE(msgs.empty()) << c.what;
    EXPECT_EQ(msgs.back(), (std::vector<long long>{WM_DOWNLOAD_FAILURE, 0, c.failure})) << c.what;
    int failures = 0;
    for (const auto& m : msgs) failures += m[0] == WM_DOWNLOAD_FAILURE;
    // Each failure path posts exactly one failure message and then returns.
    EXPECT_EQ(failures, 1) << c.what;
    reports += c.reports;
    EXPECT_EQ(services_->ServiceRequests("\"error\""), reports) << c.what;
    const std::wstring package = std::wstring(kAppData) + L"\\" + c.dll + L".zip";
    // Only the unzip failure leaves the package behind, because the package is deleted only after
    // a successful unpack.
    if (c.package_kept) { EXPECT_TRUE(fs::exists(machine_.Host(package))) << c.what; }
    // The unpacked file of a failed copy is removed.
    EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(kAppData) + L"\\foo.dll"))) << c.what;
  }
  // The report carries code 1 from `ReportFailure(1)`, along with the DLL name.
  EXPECT_NE(services_->service.RequestLog().find("code=1&filename=foo.dll&os_bit=32"), std::string::npos);
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\SysWOW64\\foo.dll")));
}

class ExeDependencyRepairTest : public ManualRepairTest {
 protected:
  // The engine has no scan host; `RepairManual` only walks its `manualDependencies` list.
  ExeDependencyRepairTest() : engine_(nullptr) {}

  ManualItem* Item(const std::wstring& name, bool checked = true) {
    auto* item = new ManualItem;
    item->dllName = name;
    item->checked = checked;
    engine_.manualDependencies.Append(item);
    return item;
  }
  std::shared_ptr<CRepairJob> Job(const std::wstring& exe_folder) {
    // The program's folder, with its trailing backslash, is the target folder each repaired DLL is
    // copied into.
    auto job = std::make_shared<CRepairJob>(&engine_, kScanManual, 0, exe_folder, exe_folder + L"app.exe");
    job->SetWindow(sink_.hwnd());
    return job;
  }

  CDllScanner engine_;
};

TEST_F(ExeDependencyRepairTest, CheckedItemsAreLookedUpFetchedAndCopiedBesideTheProgram) {
  const std::string bar1 = Package("bar1.zip", {{"bar.dll", DllPayload("bar v1")}});
  const std::string bar2 = Package("bar2.zip", {{"BAR.dll", DllPayload("bar v2")}});
  const std::string baz32 = Package("baz32.zip", {{"baz.dll", DllPayload("baz 32")}});
  const std::string baz64 = Package("baz64.zip", {{"baz.dll", DllPayload("baz 64")}});
  // `bar.dll` has two 64-bit files, `baz.dll` has one 32-bit and one 64-bit file, and `skip.dll`
  // belongs to an item that will be left unchecked.
  Start(R"({"dlls": {"bar.dll": {"files": [)" + File("1", "64", bar1) + ", " + File("2", "64", bar2) + "]}, " +
        R"("baz.dll": {"files": [)" + File("1", "32", baz32) + ", " + File("2", "64", baz64) + "]}, " +
        R"("skip.dll": {"files": [)" + File("1", "64", bar1) + "]}}}");
  const std::wstring exe_folder = L"C:\\Program Files\\Tool\\";
  // A 64-bit program makes the job query with bitness 1, so `baz.dll` gets only its 64-bit
  // candidate.
  engine_.manualExeIs64Bit = true;

  // This item is checked and counted as processed, but the site's lookup finds nothing, so it is
  // skipped.
  Item(L"nocandidate.dll");  // the site has no page for it
  // Two selected candidates (as the version chooser can leave them): both, in list order.
  ManualItem* bar = Item(L"bar.dll");
  // Because this item is already looked up, `RepairManual` does not query again; both of its
  // candidates are selected.
  bar->candidatesFound = QueryDllWebSource(L"bar.dll", websource::kAnyBitness, &bar->candidates);
  ASSERT_EQ(bar->candidates.count, 2);
  bar->candidates.last->selected = true;
  ManualItem* skip = Item(L"skip.dll", false);
  ManualItem* baz = Item(L"baz.dll");  // looked up now, with the program's bitness

  auto job = Job(exe_folder);
  job->RepairManual();

  // Processed items are `nocandidate`, `bar` and `baz`, which gives 3; the unchecked `skip` is not
  // counted. Repairs are `bar` twice and `baz` once, which also gives 3.
  EXPECT_EQ(job->processedCount, 3);
  EXPECT_EQ(job->repairedCount, 3);
  EXPECT_TRUE(bar->repaired);
  EXPECT_TRUE(baz->repaired);
  EXPECT_FALSE(skip->repaired);
  EXPECT_TRUE(baz->candidatesFound);
  ASSERT_EQ(baz->candidates.count, 1);
  EXPECT_EQ(baz->candidates.first->bitness, L"64");
  // Both `bar` candidates are installed in list order, so the second, v2, is the one left in
  // place.
  EXPECT_TRUE(machine_.ReadFile(exe_folder + L"bar.dll") == DllPayload("bar v2"));
  EXPECT_TRUE(machine_.ReadFile(exe_folder + L"baz.dll") == DllPayload("baz 64"));
  // The unchecked item is never fetched, and neither is `baz.dll`'s 32-bit file at index 0.
  for (const auto& target : services_->site->Targets()) {
    EXPECT_EQ(target.find("skip.dll"), std::string::npos) << target;
    EXPECT_EQ(target.find("/files/baz.dll/0/"), std::string::npos) << target;
  }
  // Only download progress is posted; the worker's completion comes from the thread.
  for (const auto& m : Messages()) EXPECT_EQ(m[0], WM_REPAIR_PROGRESS);
}

TEST_F(ExeDependencyRepairTest, AFailedCopyIsNotARepair) {
  const std::string bar = Package("bar.zip", {{"bar.dll", DllPayload("bar")}});
  Start(Site("bar.dll", File("1", "32", bar)));
  // A file where the folder should be makes the install fail after a successful download.
  machine_.WriteFile(L"C:\\Apps\\Blocked", "a file where the program's folder would be");
  ManualItem* item = Item(L"bar.dll");
  auto job = Job(L"C:\\Apps\\Blocked\\");
  job->RepairManual();
  EXPECT_EQ(job->processedCount, 1);
  EXPECT_EQ(job->repairedCount, 0);
  EXPECT_FALSE(item->repaired);
}

// The walk checks the cancel flag before its first item, so nothing is counted and the site is
// never asked.
TEST_F(ExeDependencyRepairTest, CancelBeforeTheWalkTouchesNothing) {
  Start(Site("bar.dll", File("1", "32", Package("bar.zip", {{"bar.dll", "x"}}))));
  Item(L"bar.dll");
  auto job = Job(L"C:\\Program Files\\Tool\\");
  job->cancelFlag = true;
  job->RepairManual();
  EXPECT_EQ(job->processedCount, 0);
  EXPECT_TRUE(services_->site->Targets().empty());
}

}  // namespace
