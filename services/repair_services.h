// Everything a repair talks to, for one test: the S3 test store with the packages, the CDN test
// store, the maker's service (configuration, failure report, upload callback) and, when asked,
// the outside DLL site — all over TLS on loopback, named in the machine's hosts file, trusted
// through one CA bundle, with the deployment settings and the cloud-store settings of the
// configuration object pointing at them. Also: zip packages, real PE payloads, a signed
// installer program, the Windows runner (Wine) when the host has one, and a window that
// collects the messages a repair posts.
//
// Header-only: it uses the engine and the core, which the services library does not link.
// Throws std::runtime_error where a fixture cannot be made.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"
#include "services/cdn_peer.h"
#include "services/code_signing.h"
#include "services/config_service_peer.h"
#include "services/dll_site_peer.h"
#include "services/s3_peer.h"
#include "services/test_machine.h"

namespace testsupport {

// Zip bytes holding `entries` (name, bytes) in order, written by Python's zipfile.
inline std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir tmp;
  std::ofstream names(tmp.path() / "names");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::ofstream(tmp.path() / std::to_string(i), std::ios::binary) << entries[i].second;
    names << entries[i].first << '\n';
  }
  names.close();
  const std::string script =
      "import sys, zipfile\n"
      "d = sys.argv[1]\n"
      "names = open(d + '/names', encoding='utf-8').read().split('\\n')[:-1]\n"
      "with zipfile.ZipFile(d + '/out.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i, n in enumerate(names):\n"
      "        z.write(d + '/' + str(i), n)\n";
  std::ofstream(tmp.path() / "zip.py") << script;
  std::string out;
  if (RunCommand("/usr/bin/python3 " + (tmp.path() / "zip.py").string() + " " + tmp.path().string() + " 2>&1", &out) != 0)
    throw std::runtime_error("zip failed: " + out);
  return ReadHostFile(tmp.path() / "out.zip");
}

// A real PE library whose bytes differ per `tag` (the tag rides in the overlay behind the image).
inline std::string DllPayload(const std::string& tag) { return UnsignedDllBytes() + "\n" + tag; }

// The host's runner for Windows programs (Wine), or empty when it has none.
inline std::string FindWindowsRunner() {
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return "";
}

// The Wine prefix for the programs this process starts, and the runner named in the machine's
// machine.ini (Wine, started without a display). Without a runner on the host nothing is set and
// runner() is empty.
//
// Wine makes a missing prefix (or brings an old one up to date) when it starts its first
// program: that takes seconds, shows Wine's own "configuration is being updated" window and
// writes its set-up messages into that program's output. Prepare does it beforehand.
//
// A kept prefix may be the user's own, with programs of the user's running there, or one that
// another run shares: nothing of Wine's is stopped there but what this object started, and the
// prefix's server ends by itself once its last program has ended.
//
// Debian's wine64 without its 32-bit half (wine32, an i386 package) makes a prefix whose
// 32-bit system folder cannot start a program: wineboot's set-up of that folder says
// "failed to open ...\syswow64\rundll32.exe: c0000135" and 32-bit Windows programs do not
// run. The installers the demo and the tests run are 64-bit programs, which run.
class WindowsRunner {
 public:
  // How a set-up ended.
  enum class Setup { kReady, kFailed, kTimedOut, kStopped };

  // `kept_prefix`: a prefix folder that outlives this object (made on first use, reused after);
  // empty: a private one that goes with it. `log`: the file that Wine's messages and the
  // output of the Windows programs it runs go to (emptied here), so that they do not mix with
  // the caller's own output; empty: the caller's output (Prepare's: none).
  explicit WindowsRunner(const TestMachine& machine, const std::filesystem::path& kept_prefix = {},
                         const std::filesystem::path& log = {})
      : runner_(FindWindowsRunner()), prefix_(kept_prefix), log_(log) {
    if (runner_.empty()) return;
    if (prefix_.empty()) {
      private_dir_ = std::make_unique<TempDir>();
      prefix_ = private_dir_->path() / "prefix";
    }
    // A server that runs now is another's (the user's, another run's): this object leaves it
    // and its folder alone at its end.
    server_was_running_ = WineServerRuns(prefix_);
    roots_before_ = WineServerRoots();
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // Should Wine still set the prefix up in a program's time, it asks for no .NET or HTML
    // engine downloads, each a dialog of its own.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    if (!log_.empty()) std::ofstream(log_, std::ios::trunc);
    // Windows programs run off the display: the installers here run quietly, and Wine could
    // otherwise show windows of its own (its wait window, while a prefix's new server sets up
    // its session on a busy machine).
    const auto wrapper = wrapper_dir_.path() / "run-windows-program";
    std::ofstream(wrapper) << "#!/bin/sh\nexec env " << kOffDisplay << " " << ShellQuote(runner_) << " \"$@\"" << ToLog()
                           << "\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    machine.SetIni("Runner", "Windows", wrapper.string());
  }
  // A private prefix's server goes at once (nothing but this object's programs ran there); a
  // kept prefix's server ends by itself, and its folder in the temporary folder goes once it
  // has: a server this object may have started (none ran before it) is waited for a while, as
  // one whose set-up was cut short takes seconds to end its system processes.
  ~WindowsRunner() {
    if (runner_.empty()) return;
    if (private_dir_) {
      RunCommand(Environment() + ShellQuote(Server()) + " -k 2>/dev/null");
    } else if (!server_was_running_) {
      for (int i = 0; i < 600 && WineServerRuns(prefix_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    RemoveWineServerFolder(prefix_);
    // A root folder that a Wine process of this object's made, left empty by a start cut short.
    std::error_code ec;
    for (const auto& root : WineServerRoots())
      if (!roots_before_.count(root)) std::filesystem::remove(root, ec);  // only while empty
  }
  WindowsRunner(const WindowsRunner&) = delete;
  WindowsRunner& operator=(const WindowsRunner&) = delete;
  const std::string& runner() const { return runner_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  const std::filesystem::path& log() const { return log_; }

  // Makes the prefix, or brings it up to date, away from any display (no window of Wine's
  // shows), with Wine's output in the log. The set-up is wineboot alone, in a process group
  // of its own: it ends when wineboot ends, whatever background processes of Wine's (which
  // keep any pipe they were given) stay; a new prefix's hives are on disk once its server,
  // which nobody else can use yet, has ended. Asked to stop (`stop` true) or past `seconds`,
  // the set-up's processes are ended.
  Setup Prepare(const std::function<bool()>& stop, int seconds = 300) const {
    if (runner_.empty()) return Setup::kFailed;
    // A prefix whose server runs is in use: the program that started that server set it up
    // (or brought it up to date). A wineboot there would only start a second set of the
    // prefix's system processes in the user's session.
    if (server_was_running_) return Setup::kReady;
    std::error_code ec;
    const bool fresh = !std::filesystem::exists(prefix_ / "system.reg", ec);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const std::string out = log_.empty() ? "/dev/null" : log_.string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> words = {"/usr/bin/env"};
    for (std::istringstream in(kOffDisplay); in;) {
      std::string w;
      if (in >> w) words.push_back(w);
    }
    words.insert(words.end(), {runner_, "wineboot", "-i"});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return Setup::kFailed;
    auto halted = [&] {
      if (stop && stop()) return Setup::kStopped;
      if (std::chrono::steady_clock::now() >= deadline) return Setup::kTimedOut;
      return Setup::kReady;
    };
    // Wine starts the prefix's system processes (services.exe and those it starts) in sessions
    // of their own, out of the set-up's group: cut short, they would keep a server that this
    // set-up started running for good. Such a server holds nothing but what the set-up started.
    auto end_own_server = [&] { RunCommand(Environment() + ShellQuote(Server()) + " -k 2>/dev/null"); };
    int status = 0;
    Setup end = Setup::kReady;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if ((end = halted()) != Setup::kReady) {
        // What the set-up started, in its group; a server of another's is in none of it.
        kill(-pid, SIGTERM);
        for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        end_own_server();
        return end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (fresh && WineServerRuns(prefix_)) {
      if ((end = halted()) != Setup::kReady) {
        end_own_server();
        return end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool made = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                      std::filesystem::exists(prefix_ / "system.reg", ec);
    return made ? Setup::kReady : Setup::kFailed;
  }

 private:
  // The environment of a Windows program of the runner's: off the display, and without what a
  // caller preloads into its own programs.
  static constexpr const char* kOffDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u LD_PRELOAD";

  std::string Environment() const {
    return "WINEPREFIX=" + ShellQuote(prefix_.string()) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  }
  std::string Server() const { return (std::filesystem::path(runner_).parent_path() / "wineserver").string(); }
  // The shell redirection of Wine's output to the log.
  std::string ToLog() const {
    return log_.empty() ? std::string() : " >>" + ShellQuote(log_.string()) + " 2>&1";
  }

  std::string runner_;
  TempDir wrapper_dir_;
  std::unique_ptr<TempDir> private_dir_;
  std::filesystem::path prefix_;
  std::filesystem::path log_;
  bool server_was_running_ = false;
  std::set<std::filesystem::path> roots_before_;
};

// The stand-in installer program (services/fixtures/installer.c), built for x64 and signed by
// `signer`. It appends its command line to <machine>/installer-runs.txt and places a file for
// every "/place:C:\path" argument.
inline std::string SignedInstallerBytes(const CodeSigner& signer) {
  TempDir tmp;
  const auto exe = tmp.path() / "installer.exe";
  const auto signed_exe = tmp.path() / "signed.exe";
  const std::string source = (SourceDir() / "services" / "fixtures" / "installer.c").string();
  std::string out;
  if (RunCommand("x86_64-w64-mingw32-gcc -O2 -o " + ShellQuote(exe.string()) + " " + ShellQuote(source) + " 2>&1", &out) != 0)
    throw std::runtime_error("installer build failed: " + out);
  SignFile(signer, exe, signed_exe);
  return ReadHostFile(signed_exe);
}

// The lines the stand-in installer recorded.
inline std::vector<std::string> InstallerRuns(const TestMachine& machine) {
  std::vector<std::string> lines;
  std::istringstream in(ReadHostFile(machine.root() / "installer-runs.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RepairServices {
 public:
  static constexpr const char* kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";

  // `site_json`: the outside DLL site's description (services/peers/dll_site.py); empty for no site.
  explicit RepairServices(const TestMachine& machine, const std::string& site_json = "") {
    if (!service.ok()) return;
    const std::wstring hosts = text::Utf8ToWide(kHostsFile);
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + ConfigServicePeer::kHost + " " + s3.host() +
                                 " " + CdnPeer::kDownloadHost + " " + CdnPeer::kQueryHost + " " +
                                 CdnPeer::kUploadHost + "\r\n");
    cdn = std::make_unique<CdnPeer>(machine.Host(hosts), service.ca());
    std::string bundle = ReadHostFile(s3.ca()) + ReadHostFile(service.ca()) + ReadHostFile(cdn->ca());
    if (!site_json.empty()) {
      site = std::make_unique<DllSitePeer>(machine, site_json);
      bundle += ReadHostFile(platform::Settings().ca_bundle);
    }
    bundle_ = machine.root() / "repair-ca-bundle.pem";
    std::ofstream(bundle_) << bundle;

    platform::DeploymentSettings s = platform::Settings();
    s.ca_bundle = bundle_.string();
    s.sign_query_key = ConfigServicePeer::kSignKey;
    s.primary_service_host = text::Utf8ToWide(service.HostSetting());
    s.object_store_host = text::Utf8ToWide(std::string(S3Peer::kSuffix + 1) + ":" + std::to_string(s3.port()));
    platform::SetSettingsForTest(s);
    machine.SetIni("Cloud", "CdnRegionQueryHost", cdn->Query());
    SetupEndpoints();

    AppInfo().VersionNumber = 105;
    AppInfo().ProductId = 161;
    ObjectStoreSettings store;
    store.StoreAccountId = S3Peer::kAccount;
    store.StoreAccessKey = S3Peer::kAccessKey;
    store.StoreSecretKey = S3Peer::kSecretKey;
    store.StoreBucket = S3Peer::kBucket;
    AppConfig().SetObjectStoreSettings(store);
    CdnStoreSettings cdn_settings;
    cdn_settings.CdnDomain = text::Utf8ToWide("https://" + cdn->Download());
    cdn_settings.CdnExpires = 0;
    cdn_settings.CdnAccessKey = CdnPeer::kAccessKey;
    cdn_settings.CdnSecretKey = CdnPeer::kSecretKey;
    cdn_settings.CdnScope = CdnPeer::kBucket;
    cdn_settings.CdnCallbackUrl = "https://" + service.HostSetting() + "/v1.0/analysis/dll/callback.php";
    AppConfig().SetCdnSettings(cdn_settings);
  }

  bool ok() const { return service.ok() && s3.ok() && cdn && cdn->ok(); }
  std::string Output() const {
    return "s3: " + s3.Output() + "\ncdn: " + (cdn ? cdn->Output() : "") + "\nservice: " + service.Output();
  }
  // The object store down: its host name now leads to a loopback port where nothing listens.
  void BreakObjectStore() const {
    platform::DeploymentSettings s = platform::Settings();
    s.object_store_host = text::Utf8ToWide(std::string(S3Peer::kSuffix + 1) + ":" + std::to_string(RefusedPort()));
    platform::SetSettingsForTest(s);
  }
  // The CDN store down the same way.
  void BreakCdn() const {
    CdnStoreSettings c = AppConfig().GetCdnSettings();
    c.CdnDomain = text::Utf8ToWide("https://" + std::string(CdnPeer::kDownloadHost) + ":" + std::to_string(RefusedPort()));
    AppConfig().SetCdnSettings(c);
  }
  // A loopback port that was free a moment ago.
  static int RefusedPort() {
    std::string out;
    RunCommand("/usr/bin/python3 -c \"import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
               "print(s.getsockname()[1])\"", &out);
    return std::atoi(out.c_str());
  }
  // Trusts one more test CA (a scripted peer standing in for a store).
  void AddCa(const std::filesystem::path& ca) const {
    std::ofstream(bundle_, std::ios::app) << ReadHostFile(ca);
  }
  // What the demo's buttons reach besides the services: the maker's service at the standby
  // host too (plain HTTP, the same answers), and a plain page of the demo's own for the
  // feedback, tutorial and live-chat hosts, over HTTPS at 127.0.0.1 (a name any resolver knows)
  // with a certificate of a test CA that bundle() then holds. The deployment settings name
  // them. False when one did not start.
  bool ServeDemoPages(const TestMachine& machine) {
    if (!service.ServeStandby()) return false;
    const std::wstring hosts = text::Utf8ToWide(kHostsFile);
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + ConfigServicePeer::kStandbyHost + "\r\n");
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ravendel demo</title></head><body>"
        "<h1>Ravendel demo</h1><p>This page stands in for the maker's web pages (feedback, tutorials, "
        "live chat) in the demo. Nothing sent from here goes anywhere.</p></body></html>";
    Json::Value answer;
    answer["body"] = page;
    answer["headers"].append(Json::Value(Json::arrayValue));
    answer["headers"][0].append("Content-Type");
    answer["headers"][0].append("text/html; charset=utf-8");
    Json::Value script;
    script["routes"]["*"] = answer;
    pages = std::make_unique<HttpPeer>(Json::FastWriter().write(script), std::vector<std::string>{"127.0.0.1"}, 0);
    if (!pages->ok()) return false;
    AddCa(pages->ca_path());
    platform::DeploymentSettings s = platform::Settings();
    s.standby_host = text::Utf8ToWide(service.StandbyHostSetting());
    const std::wstring at = L"127.0.0.1:" + std::to_wstring(pages->https_port());
    s.feedback_host = at;
    s.tutorial_host = at;
    s.live_chat_host = at + L"/support";
    platform::SetSettingsForTest(s);
    SetupEndpoints();
    return true;
  }
  // The CA bundle the TLS services are trusted through.
  const std::filesystem::path& bundle() const { return bundle_; }
  // How many requests of the service's log went to `route_part` (a path fragment).
  int ServiceRequests(const std::string& route_part) const { return CountLines(service.RequestLog(), route_part); }
  int CdnRequests(const std::string& part) const { return CountLines(cdn->RequestLog(), part); }
  int S3Requests(const std::string& part) const { return CountLines(s3.RequestLog(), part); }

  static int CountLines(const std::string& log, const std::string& part) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  ConfigServicePeer service;
  S3Peer s3;
  std::unique_ptr<CdnPeer> cdn;
  std::unique_ptr<DllSitePeer> site;
  std::unique_ptr<HttpPeer> pages;  // after ServeDemoPages

 private:
  std::filesystem::path bundle_;
};

// A window on the calling thread that keeps every message posted to it, whether a test takes
// it from the queue or a modal loop dispatches it.
class MessageSink {
 public:
  MessageSink() {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &MessageSink::Proc;
    wc.lpszClassName = L"RepairTestSink";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, L"RepairTestSink", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
  }
  ~MessageSink() {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Takes what is queued for the window.
  const std::vector<MSG>& Drain() {
    MSG msg;
    while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return messages;
  }
  // (message, wParam, lParam) of every taken message of the given numbers.
  std::vector<std::vector<long long>> Of(std::initializer_list<UINT> numbers) {
    Drain();
    std::vector<std::vector<long long>> out;
    for (const MSG& m : messages) {
      for (UINT n : numbers) {
        if (m.message == n) out.push_back({m.message, static_cast<long long>(m.wParam), static_cast<long long>(m.lParam)});
      }
    }
    return out;
  }

  std::vector<MSG> messages;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    if (msg >= WM_USER && msg < WM_APP) {
      if (auto* self = reinterpret_cast<MessageSink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        MSG m;
        m.hwnd = hwnd;
        m.message = msg;
        m.wParam = wparam;
        m.lParam = lparam;
        self->messages.push_back(m);
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
};

}  // namespace testsupport
