// A whole demo machine for the program's main job, and a small headless host that runs it
// through the engine: missing libraries in every category (scan lists, event records, a program
// with missing imports, a DLL on the outside site), the local services holding the packages,
// a stand-in main window (rows and messages) that opens the program's repair dialog on the
// headless UI library, and a user at that dialog who waits and then clicks Complete (or
// does what a test tells it).
//
// Used by the end-to-end tests and by the demo program. Header-only: it uses the user interface,
// the engine and the core, which the services library does not link.
#pragma once

#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/run_log.h"
#include "engine/dll_scanner.h"
#include "engine/handled_events.h"
#include "engine/repair_job.h"
#include "platform/kernel/thread.h"
#include "platform/machine/event_log.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"
#include "services/fake_scan_host.h"
#include "services/fixtures/pe/pe_fixtures.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "ui/download_file_dlg.h"
#include "uilib/paint_manager.h"
#include "uilib/test_driver.h"

namespace testsupport {

// ---- the user at the repair dialog --------------------------------------------------------

// What a repair dialog showed, kept after the engine has deleted the dialog.
struct RepairDialogRecord {
  ScanCategory mode = 0;
  bool singleDll = false;
  std::wstring finalText;           // the result text the user read before closing
  bool stopHidden = false;          // Stop hidden and Complete shown at the end
  std::shared_ptr<CRepairJob> job;  // the repair's state, for the counts
};

// Takes the calling thread's queued messages until `done` (bounded, so that a fault ends a run
// instead of hanging it).
inline bool PumpUntilUi(const std::function<bool()>& done) {
  for (int i = 0; i < 120000; ++i) {
    uilib::UiDriver::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The user of a repair dialog: runs in the dialog's modal loop once it is shown.
using RepairUser = std::function<void(uilib::UiDriver&, RepairDialogRecord&)>;

// Waits for the result, reads it, clicks Complete (a dialog that closes by itself, after a
// failure box, needs no click).
inline void CompleteWhenDone(uilib::UiDriver& d, RepairDialogRecord& record) {
  PumpUntilUi([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
  if (!IsWindow(d.window())) return;
  record.finalText = d.Text(L"downloadTitle");
  record.stopHidden = !d.Visible(L"btnStop");
  d.Click(L"btnComplete");
}

// The stand-in main window: rows and messages (FakeScanHost) and the program's repair dialogs
// (CDownloadFileDlg on the headless UI library), each met by the user `nextUser` (reset to
// CompleteWhenDone after use). Failure boxes are counted and answered at once.
class HeadlessHost : public FakeScanHost, public IRepairDialogFactory {
 public:
  HeadlessHost() {
    SetMessageDialogRunner([this](const MessageDialogRequest& request) {
      boxes.push_back(request.text);
      return IDOK;
    });
    // The dialog's modal loop dispatches what is posted to the main window meanwhile: keep it,
    // as the main window's own procedure would handle it.
    SetWindowLongPtrW(GetHWND(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(GetHWND(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HeadlessHost::Proc)));
  }
  ~HeadlessHost() override {
    SetMessageDialogRunner(nullptr);
    if (IsWindow(GetHWND())) {
      SetWindowLongPtrW(GetHWND(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
      SetWindowLongPtrW(GetHWND(), GWLP_USERDATA, 0);
    }
  }

  IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single_dll,
                                      const std::wstring& folder, const std::wstring& name) override {
    return Prepare(factory_.CreateCategoryRepair(engine, mode, single_dll, folder, name));
  }
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder, const std::wstring& dll_name,
                                       const std::wstring& download_url, const std::wstring& version,
                                       const std::wstring& bitness) override {
    return Prepare(factory_.CreateSingleDllRepair(mode, folder, dll_name, download_url, version, bitness));
  }

  // What the main window does with WM_REPAIR_FINISHED: drop the rows of present entries and
  // handled groups.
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
  std::vector<std::wstring> boxes;  // texts of the message boxes shown

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HeadlessHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_REPAIR_FINISHED) {
      MSG m;
      m.hwnd = hwnd;
      m.message = msg;
      m.wParam = wparam;
      m.lParam = lparam;
      self->posted.push_back(m);
      return 0;
    }
    return self && self->previous_ ? CallWindowProcW(self->previous_, hwnd, msg, wparam, lparam)
                                   : DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  IRepairDialog* Prepare(IRepairDialog* dialog) {
    auto* dlg = dynamic_cast<CDownloadFileDlg*>(dialog);
    if (!dlg) return dialog;
    auto record = std::make_shared<RepairDialogRecord>();
    record->job = dlg->job();
    record->mode = record->job->repairMode;
    record->singleDll = record->job->IsSingleDll();
    dialogs.push_back(record);
    RepairUser user = nextUser;
    nextUser = CompleteWhenDone;
    uilib::RunWhenReady(L"QuenlixDlg", [user, record](uilib::UiDriver& d) { user(d, *record); });
    return dialog;
  }

  CRepairDialogFactory factory_;
  WNDPROC previous_ = nullptr;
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
  // machine.ini when there is one; `runner_prefix`: its prefix folder when it is to be kept;
  // `runner_log`: the file for Wine's output (see WindowsRunner).
  explicit RepairWorld(const TestMachine& machine, bool with_runner = true,
                       const std::filesystem::path& runner_prefix = {}, const std::filesystem::path& runner_log = {})
      : machine_(machine) {
    std::string error;
    platform::LoadSettingsFile((SourceDir() / "res" / "settings.example.ini").string(), &error);
    constant_ = platform::Settings().scramble_constant;
    if (with_runner) runner_ = std::make_unique<WindowsRunner>(machine, runner_prefix, runner_log);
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
  const WindowsRunner* runner() const { return hasRunner() ? runner_.get() : nullptr; }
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
    // The English skin archive of the build, for the repair dialog.
    const auto skin = BuildDir() / "skin" / "skin_en.skin";
    if (std::filesystem::exists(skin)) {
      machine_.WriteFile(std::wstring(kProgramFolder) + L"\\skin\\skin_en.skin", ReadHostFile(skin));
    }
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_en.skin", platform::Settings().skin_archive_password);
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
