// A whole demo machine for the program's main job, and a small headless host that runs it
// through the engine: missing libraries in every category (scan lists, event records, a program
// with missing imports, a DLL on the outside site), the local services holding the packages,
// a stand-in main window (rows and messages) and a stand-in repair dialog that runs the
// repair worker as the real dialog does and answers like a user who waits and then clicks
// Complete (or clicks Stop when told to).
//
// Used by the end-to-end tests and by the demo program. Header-only: it uses the engine and the
// core, which the shared test library does not link.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/run_log.h"
#include "engine/dll_scanner.h"
#include "engine/handled_events.h"
#include "engine/repair_job.h"
#include "platform/deployment_settings.h"
#include "platform/event_log.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/fixtures/pe/pe_fixtures.h"
#include "tests/support/fake_scan_host.h"
#include "tests/support/repair_services.h"
#include "tests/support/test_machine.h"

namespace testsupport {

// ---- the stand-in repair dialog -----------------------------------------------------------

// What a repair dialog showed, kept after the engine has deleted the dialog.
struct RepairDialogRecord {
  ScanCategory mode = 0;
  bool singleDll = false;
  std::vector<std::wstring> texts;  // every text shown, in order
  std::vector<int> bar;             // every progress-bar value set, in order
  std::wstring finalText;           // the text when the dialog closed
  int failureBoxes = 0;             // "DownloadFailure" boxes shown
  bool stopHidden = false;          // Stop hidden and Complete shown
  std::shared_ptr<CRepairJob> job;  // the repair's state, for the counts
};

// The user of a dialog: called after the dialog handled each message of the repair; it may
// click a button (Stop, Complete and Close all stop the worker and close the dialog).
class HeadlessRepairDialog;
using RepairUser = std::function<void(HeadlessRepairDialog&, UINT message, WPARAM wparam)>;

// Clicks Complete once the repair has ended (the default user).
inline void CompleteWhenDone(HeadlessRepairDialog& dialog, UINT message, WPARAM wparam);

class HeadlessRepairDialog : public IRepairDialog {
 public:
  static constexpr wchar_t kClass[] = L"RavendelRepairDialogStandIn";

  HeadlessRepairDialog(std::shared_ptr<CRepairJob> job, RepairUser user, std::shared_ptr<RepairDialogRecord> record)
      : job_(std::move(job)), user_(std::move(user)), record_(std::move(record)) {
    record_->mode = job_->repairMode;
    record_->singleDll = job_->IsSingleDll();
    record_->job = job_;
  }
  ~HeadlessRepairDialog() override {
    if (worker_.Valid()) worker_.Close();
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }

  bool Create(HWND parent, DWORD style, DWORD ex_style) override {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &HeadlessRepairDialog::Proc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(ex_style, kClass, L"", style, 0, 0, 0, 0, parent, nullptr, nullptr, this);
    return hwnd_ != nullptr;
  }
  void CenterWindow() override {}

  // The skin is built ("windowinit"): the worker starts; then the modal loop runs until the
  // window is gone.
  UINT ShowModal() override {
    job_->cancelFlag = false;
    job_->SetWindow(hwnd_);
    worker_ = platform::ThreadHandle([job = job_] { CRepairJob::RepairThreadProc(job); });
    MSG msg;
    while (IsWindow(hwnd_) && GetMessageW(&msg, hwnd_, 0, 0)) DispatchMessageW(&msg);
    return 1;
  }

  // Stop, Complete and Close: cancel, wait at most 30000 ms for the worker (serving sent
  // messages), let it go, close.
  void Click(const std::wstring& button) {
    if (button != L"btnStop" && button != L"btnComplete" && button != L"btnClose") return;
    if (worker_.Valid()) {
      job_->cancelFlag = true;
      platform::MsgWaitForThread(worker_, 30000);
      worker_.Close();
    }
    record_->finalText = text_;
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }

  const std::wstring& Text() const { return text_; }
  CRepairJob& job() { return *job_; }

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<HeadlessRepairDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->Handle(msg, wparam, lparam)) return 0;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  bool Handle(UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
      case WM_REPAIR_PROGRESS:
        Show(job_->ProgressText(), static_cast<int>(wparam) - 5);
        break;
      case WM_REPAIR_COMPLETE:
        if (worker_.Valid()) worker_.Close();
        Show(job_->CompleteText(), 100);
        record_->stopHidden = true;
        if (!job_->IsSingleDll()) PostMessageW(GetParent(hwnd_), WM_REPAIR_FINISHED, job_->repairMode, 0);
        break;
      case WM_DOWNLOAD_FAILURE:
        ++record_->failureBoxes;
        record_->finalText = text_;
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        break;
      default:
        return false;
    }
    if (user_) user_(*this, msg, wparam);
    return true;
  }

  void Show(const std::wstring& text, int bar) {
    text_ = text;
    record_->texts.push_back(text);
    record_->bar.push_back(bar);
    record_->finalText = text;
  }

  std::shared_ptr<CRepairJob> job_;
  RepairUser user_;
  std::shared_ptr<RepairDialogRecord> record_;
  platform::ThreadHandle worker_;
  HWND hwnd_ = nullptr;
  std::wstring text_;
};

inline void CompleteWhenDone(HeadlessRepairDialog& dialog, UINT message, WPARAM) {
  if (message == WM_REPAIR_COMPLETE) dialog.Click(L"btnComplete");
}

// The stand-in main window: rows and messages (FakeScanHost), and the repair dialogs it
// supplies to the engine, each with the user `nextUser` (reset to CompleteWhenDone after use).
class HeadlessHost : public FakeScanHost, public IRepairDialogFactory {
 public:
  IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single_dll,
                                      const std::wstring& folder, const std::wstring& name) override {
    return Make(std::make_shared<CRepairJob>(engine, mode, single_dll ? 1 : 0, folder, name));
  }
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder, const std::wstring& dll_name,
                                       const std::wstring& download_url, const std::wstring& version,
                                       const std::wstring& bitness) override {
    return Make(std::make_shared<CRepairJob>(mode, folder, dll_name, download_url, version, bitness));
  }

  // What the main window does with WM_REPAIR_FINISHED: drop the rows of present entries and
  // handled groups (and, for the manual mode, nothing but the repaired marks).
  void DropRepairedRows(CDllScanner& engine, ScanCategory mode) {
    for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) {
      if (mode != kScanAll && mode != c) continue;
      for (ScanResultItem* item = engine.ResultsOf(c).first; item;) {
        ScanResultItem* next = item->next;
        const bool done = c <= kScanSystem ? item->entry()->present : item->group()->handled;
        if (done) engine.RemoveResult(c, item);
        item = next;
      }
    }
  }

  RepairUser nextUser = CompleteWhenDone;
  std::vector<std::shared_ptr<RepairDialogRecord>> dialogs;

 private:
  IRepairDialog* Make(std::shared_ptr<CRepairJob> job) {
    auto record = std::make_shared<RepairDialogRecord>();
    dialogs.push_back(record);
    RepairUser user = nextUser;
    nextUser = CompleteWhenDone;
    return new HeadlessRepairDialog(std::move(job), std::move(user), std::move(record));
  }
};

// ---- the demo machine ----------------------------------------------------------------------

// Where a library of the world can be had.
enum class Source { kStore, kCdn, kNowhere, kPresent };

struct WorldLibrary {
  std::string list;           // "dx", "downlevel", "win10"
  std::wstring folder;        // with its trailing backslash
  std::wstring name;
  Source source;
  std::string key() const {   // the list's "url" + name
    return list + (folder.find(L"SysWOW64") != std::wstring::npos ? "/x86/" : "/x64/") + text::WideToUtf8(name);
  }
};

struct WorldInstaller {
  std::string list;                   // "vc" or "net"
  std::wstring show;                  // the package's display text
  std::string key;                    // its object key (without ".zip")
  std::vector<std::wstring> files;    // full paths of the files it puts in place
};

class RepairWorld {
 public:
  static constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
  static constexpr wchar_t kDataFolder[] = L"C:\\Program Files (x86)\\Ravendel\\data\\";
  static constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
  static constexpr wchar_t kHandledEvents[] = L"C:\\users\\user\\AppData\\Local\\Temp\\Quenlix\\evtx";
  static constexpr wchar_t kToolFolder[] = L"C:\\Program Files\\Tool\\";
  static constexpr wchar_t kToolExe[] = L"C:\\Program Files\\Tool\\tool.exe";
  static constexpr char kToolMissing[] = "ravendel_missing_64.dll";  // on the site
  static constexpr char kToolApiSet[] = "api-ms-win-ravendel-fixture-l1-1-0.dll";  // nowhere
  static constexpr char kSingleDll[] = "msvcr71.dll";                 // on the site, 32-bit

  // Lays the world out on `machine` (a 64-bit Windows 10 machine whose program runs under
  // WOW64) and starts the services. `with_runner`: name the host's Windows runner (Wine) in
  // machine.ini when there is one.
  explicit RepairWorld(const TestMachine& machine, bool with_runner = true) : machine_(machine) {
    std::string error;
    platform::LoadSettingsFile((SourceDir() / "res" / "settings.example.ini").string(), &error);
    constant_ = platform::Settings().scramble_constant;
    if (with_runner) runner_ = std::make_unique<WindowsRunner>(machine);
    InitIdentity();
    libraries_ = {
        {"dx", L"C:\\Windows\\System32\\", L"d3dx9_43.dll", Source::kStore},
        {"dx", L"C:\\Windows\\SysWOW64\\", L"d3dx9_43.dll", Source::kStore},
        {"dx", L"C:\\Windows\\System32\\", L"xinput1_3.dll", Source::kCdn},
        {"dx", L"C:\\Windows\\System32\\", L"x3daudio1_7.dll", Source::kPresent},
        {"downlevel", L"C:\\Windows\\System32\\", L"api-ms-win-crt-runtime-l1-1-0.dll", Source::kStore},
        {"downlevel", L"C:\\Windows\\SysWOW64\\", L"ucrtbase.dll", Source::kCdn},
        {"win10", L"C:\\Windows\\System32\\", L"d3dcompiler_47.dll", Source::kStore},
        {"win10", L"C:\\Windows\\SysWOW64\\", L"msxml4.dll", Source::kNowhere},
    };
    installers_ = {
        {"vc", L"Microsoft Visual C++ 2015-2022 Redistributable (x64)", "vc/vc_redist.x64",
         {L"C:\\Windows\\System32\\msvcp140.dll", L"C:\\Windows\\System32\\vcruntime140.dll"}},
        {"net", L"Microsoft .NET Framework 4.8", "net/ndp48-x86-x64",
         {L"C:\\Windows\\System32\\mscoree.dll"}},
    };
    site_json_ = SiteJson();
    services_ = std::make_unique<RepairServices>(machine, site_json_);
    WriteLists();
    WriteEventLogs();
    InstallTool();
    PutPackages();
  }

  bool ok() const { return services_ && services_->ok(); }
  RepairServices& services() { return *services_; }
  bool hasRunner() const { return runner_ && !runner_->runner().empty(); }
  const std::vector<WorldLibrary>& libraries() const { return libraries_; }
  const std::vector<WorldInstaller>& installers() const { return installers_; }
  std::vector<std::string> InstallerArgumentsSeen() const { return InstallerRuns(machine_); }

  // The bytes a library of the world must have once repaired.
  static std::string Payload(const WorldLibrary& lib) {
    return DllPayload(text::WideToUtf8(lib.folder + lib.name));
  }
  static std::string InstallerArguments(const WorldInstaller& inst) {
    std::string args = "/install /quiet /norestart";
    for (const auto& f : inst.files) args += " /place:" + text::WideToUtf8(f);
    return args;
  }
  // The error records of the event logs (TimeWritten values).
  static std::set<std::uint32_t> ErrorRecordTimes() { return {1700000100, 1700000200, 1700000300, 1700000400}; }

 private:
  void InitIdentity() {
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().DataFolder = kDataFolder;
    AppInfo().AppDataFolder = kAppData;
    AppInfo().OsName = L"Windows10";
    AppInfo().LanguageId = 0;
    AppInfo().IsWow64 = IsWow64();
    const std::wstring log = std::wstring(kAppData) + L"\\run.dat";
    machine_.WriteFile(log, "");
    SetLogFilePath(log);
    // The English language file of the build, for the dialog's texts.
    const auto built = BuildDir() / "program" / "language" / "en.dat";
    if (std::filesystem::exists(built)) {
      machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat", ReadHostFile(built));
    }
  }

  void WriteList(const std::string& list, std::string json) const {
    ScrambleWords(json.data(), json.size(), constant_);
    machine_.WriteFile(std::wstring(kDataFolder) + text::Utf8ToWide(list) + L"_64.dat", json);
  }

  static std::string Json(const std::wstring& w) {
    std::string out = "\"";
    for (char c : text::WideToUtf8(w)) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  void WriteLists() const {
    std::map<std::string, std::string> lists;
    for (const auto& lib : libraries_) {
      const std::string key = lib.key();
      const std::string url = key.substr(0, key.size() - text::WideToUtf8(lib.name).size());
      std::string& json = lists[lib.list];
      json += std::string(json.empty() ? "" : ",") + "{\"name\":" + Json(lib.name) + ",\"path\":" + Json(lib.folder) +
              ",\"url\":\"" + url + "\"}";
      if (lib.source == Source::kPresent) machine_.WriteFile(lib.folder + lib.name, Payload(lib));
    }
    for (const auto& inst : installers_) {
      const std::string cmd = InstallerArguments(inst);
      std::string& json = lists[inst.list];
      std::wstring first = inst.files[0];
      const auto cut = first.find_last_of(L'\\') + 1;
      if (inst.list == "net") {
        json += "{\"show\":" + Json(inst.show) + ",\"cmd\":" + Json(text::Utf8ToWide(cmd)) + ",\"path\":" +
                Json(first.substr(0, cut)) + ",\"name\":" + Json(first.substr(cut)) + ",\"url\":\"" + inst.key + "\"}";
      } else {
        std::string files;
        for (const auto& f : inst.files) {
          const auto c = f.find_last_of(L'\\') + 1;
          files += std::string(files.empty() ? "" : ",") + "{\"p\":" + Json(f.substr(0, c)) + ",\"f\":" +
                   Json(f.substr(c)) + "}";
        }
        json += "{\"show\":" + Json(inst.show) + ",\"cmd\":" + Json(text::Utf8ToWide(cmd)) + ",\"url\":\"" +
                inst.key + "\",\"file\":[" + files + "]}";
      }
    }
    for (const auto& [list, json] : lists) WriteList(list, "[" + json + "]");
  }

  void WriteEventLogs() const {
    using platform::EventRecordSpec;
    platform::WriteEventLog(L"Application",
                            {EventRecordSpec(EVENTLOG_ERROR_TYPE, 1700000100, L"Application Error"),
                             EventRecordSpec(EVENTLOG_WARNING_TYPE, 1700000150, L"Application Error"),
                             EventRecordSpec(EVENTLOG_ERROR_TYPE, 1700000200, L"application error"),
                             EventRecordSpec(EVENTLOG_ERROR_TYPE, 1700000300, L"Application Hang")},
                            true);
    platform::WriteEventLog(L"System", {EventRecordSpec(EVENTLOG_ERROR_TYPE, 1700000400, L"Service Control Manager")},
                            true);
  }

  // A 64-bit program whose imports are known: system DLLs (present), one DLL the site offers and
  // one nobody has.
  void InstallTool() const {
    const auto fixtures = pefixture::MingwFixtureDir();
    if (fixtures.empty()) return;
    machine_.WriteFile(kToolExe, ReadHostFile(fixtures / "program64.exe"));
    for (const wchar_t* dll : {L"kernel32.dll", L"user32.dll", L"msvcrt.dll"}) {
      machine_.WriteFile(std::wstring(L"C:\\Windows\\System32\\") + dll, UnsignedDllBytes());
    }
  }

  std::string SiteFile(const std::string& name, const std::string& payload) {
    const auto p = files_.path() / (name + ".zip");
    std::ofstream(p, std::ios::binary) << ZipBytes({{name, payload}});
    return p.string();
  }

  std::string SiteJson() {
    const std::string tool = SiteFile(kToolMissing, DllPayload(kToolMissing));
    const std::string single = SiteFile(kSingleDll, DllPayload(kSingleDll));
    return std::string(R"({"dlls": {")") + kToolMissing + R"(": {"files": [{"version": "1.0.0.1", "bitness": "64",
             "size": "6 KB", "file": ")" + tool + R"("}]}, ")" + kSingleDll +
           R"(": {"files": [{"version": "7.10.3052.4", "bitness": "32", "size": "340 KB", "file": ")" + single +
           R"("}, {"version": "7.10.3052.4", "bitness": "64", "size": "390 KB", "file": ")" + single + R"("}]}}})";
  }

  void PutPackages() {
    for (const auto& lib : libraries_) {
      const std::string name = text::WideToUtf8(lib.name);
      if (lib.source == Source::kStore) {
        services_->s3.Put(lib.key() + ".zip", ZipBytes({{name, Payload(lib)}}));
      }
      // Every library the store has is also in the CDN store, as the maker keeps them.
      if (lib.source == Source::kStore || lib.source == Source::kCdn) services_->cdn->Put(lib.key(), Payload(lib));
    }
    if (installers_.empty()) return;
    signer_dir_ = std::make_unique<TempDir>();
    const auto signer = MakeCodeSigner(signer_dir_->path(), "Runtime Publisher");
    TrustRoot(machine_, signer);
    const std::string installer = SignedInstallerBytes(signer);
    for (const auto& inst : installers_) {
      const std::string exe = text::WideToUtf8(inst.show) + ".exe";
      services_->s3.Put(inst.key + ".zip", ZipBytes({{exe, installer}}));
      services_->cdn->Put(inst.key, installer);
    }
  }

  const TestMachine& machine_;
  std::uint32_t constant_ = 0;
  std::unique_ptr<WindowsRunner> runner_;
  TempDir files_;
  std::unique_ptr<TempDir> signer_dir_;
  std::string site_json_;
  std::unique_ptr<RepairServices> services_;
  std::vector<WorldLibrary> libraries_;
  std::vector<WorldInstaller> installers_;
};

}  // namespace testsupport
