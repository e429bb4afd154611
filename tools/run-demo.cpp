// run-demo: the program on a demo machine with its services on loopback.
//
// Lays out the demo machine of tools/demo.cpp (missing libraries in every category, error
// records in the event logs, a program with missing imports, a DLL on the outside site), starts
// the local services (object store with the packages, CDN store, the maker's configuration and
// failure-report service, the outside DLL site, the update host and the statistics services),
// installs the built program with deployment settings that name them, makes the Windows
// runner's prefix (Wine) ready for the installers a repair runs, starts the program and waits
// for it to end (and for the copy it starts when it restarts itself); then the services stop and
// the machine goes (the prefix stays for the next run). Nothing of Wine's is stopped: the prefix
// may be the user's, with programs of the user's or of another run there, and its server ends by
// itself with its last program; its folder in the temporary folder goes once it has. Wine's
// messages go to run/wine.log in the build folder, never beside a prefix it is given. Ctrl-C or a
// TERM signal at any moment ends the run with everything it made gone.
// The services have no idle time-out here: they answer as long as the program runs, however long
// its user pauses. With --seconds N the program is asked to close after N seconds.
//
// usage: run-demo --build DIR [--seconds N] [--keep] [--wine-prefix DIR]
// Run it through scripts/run, which builds what it needs and provides a display.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"
#include "services/peer_server.h"
#include "services/repair_world.h"
#include "services/stats_peers.h"

namespace {

using testsupport::RepairWorld;

constexpr wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

std::string U8(const std::wstring& w) { return text::WideToUtf8(w); }

// Set by Ctrl-C or a TERM signal (its number): the set-up stops at its next step and the
// program is asked to close like at the time limit.
volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int signal) { g_stop = signal; }

// The deployment settings in force, as the program's settings.ini.
std::string SettingsIni(const platform::DeploymentSettings& s) {
  std::ostringstream out;
  out << "; Written by run-demo: the test values, with the hosts of the local services.\n[Settings]\n"
      << "SkinArchivePassword=" << s.skin_archive_password << "\nConfigValueKey=" << s.config_value_key_b64
      << "\nSignQueryKey=" << s.sign_query_key << "\nStatisticsBodyKey=" << s.statistics_body_key
      << "\nHttpBasicCredential=" << s.http_basic_credential << "\nScrambleConstant=" << s.scramble_constant
      << "\nUpdateHost=" << U8(s.update_host) << "\nStatisticsHost=" << U8(s.statistics_host)
      << "\nInstallStatisticsHost=" << U8(s.install_statistics_host)
      << "\nPrimaryServiceHost=" << U8(s.primary_service_host) << "\nStandbyHost=" << U8(s.standby_host)
      << "\nCompanyHost=" << U8(s.company_host) << "\nCdnDownloadHost=" << U8(s.cdn_download_host)
      << "\nObjectStoreHost=" << U8(s.object_store_host) << "\nOutsideDllHost=" << U8(s.outside_dll_host)
      << "\nToolboxHost=" << U8(s.toolbox_host) << "\nFeedbackHost=" << U8(s.feedback_host)
      << "\nTutorialHost=" << U8(s.tutorial_host) << "\nLiveChatHost=" << U8(s.live_chat_host)
      << "\nCaBundle=" << s.ca_bundle << "\n";
  return out.str();
}

// The server configuration the maker's service answers: the two stores' access settings,
// encrypted with the deployment's value key as the real service does.
std::string ServerConfigAnswer(testsupport::RepairServices& services) {
  const std::string key = platform::Settings().config_value_key_b64;
  auto enc = [&](const std::string& plain) { return testsupport::ConfigServicePeer::Encrypt(key, plain); };
  Json::Value root;
  root["result"] = 1;
  Json::Value qn;
  qn["domin"] = "https://" + services.cdn->Download();
  qn["expires"] = 1200;
  qn["scope"] = testsupport::CdnPeer::kBucket;
  qn["callback"] = "https://" + services.service.HostSetting() + "/v1.0/analysis/dll/callback.php";
  qn["ak"] = enc(testsupport::CdnPeer::kAccessKey);
  qn["sk"] = enc(testsupport::CdnPeer::kSecretKey);
  root["qn_config"] = qn;
  Json::Value cf;
  cf["aid"] = enc(testsupport::S3Peer::kAccount);
  cf["ak"] = enc(testsupport::S3Peer::kAccessKey);
  cf["sk"] = enc(testsupport::S3Peer::kSecretKey);
  cf["bucket"] = enc(testsupport::S3Peer::kBucket);
  root["cf_config"] = cf;
  return Json::FastWriter().write(root);
}

int Usage(int code) {
  std::cout << "usage: run-demo --build DIR [--seconds N] [--keep] [--wine-prefix DIR]\n"
               "  --build DIR        the build folder that holds the program (ravendel, language files, skins)\n"
               "  --seconds N        ask the program to close after N seconds\n"
               "  --keep             print the machine folder and keep it after the end\n"
               "  --wine-prefix DIR  the Windows runner's prefix, kept for the next run (default: run/wine-prefix\n"
               "                     in the build folder)\n";
  return code;
}

// What a copy of the program on the demo machine runs: the program's file, or for an instant at
// its start the shell of the machine's start script for it.
struct ProgramFiles {
  std::filesystem::path binary;  // absolute, as the process's executable link names it
  std::string script;            // the host path of the installed program's start script
};

// Whether the process `pid` is a copy of the program on the machine at `root`. Every program
// the platform starts carries its machine and its Windows command line in its environment (a
// process that has ended shows none); so do the processes the program starts of its own (its
// web view's, which outlive it for a moment), which inherit that environment: a copy's
// executable is also the program's.
bool IsProgramCopy(const std::string& pid, const std::filesystem::path& root, const ProgramFiles& files) {
  const std::string proc = "/proc/" + pid;
  std::ifstream in(proc + "/environ", std::ios::binary);
  bool on_machine = false, program = false;
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry == "RAVENDEL_MACHINE=" + root.string()) on_machine = true;
    constexpr char kLine[] = "RAVENDEL_COMMAND_LINE=";
    if (entry.rfind(kLine, 0) == 0) {
      const auto args = platform::SplitCommandLine(text::Utf8ToWide(entry.substr(sizeof kLine - 1)));
      std::wstring name = args.empty() ? L"" : args[0].substr(args[0].find_last_of(L"\\/") + 1);
      for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
      program = name == L"ravendel.exe";
    }
  }
  if (!on_machine || !program) return false;
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) == files.binary && !ec) return true;
  // The start script's shell runs as "sh SCRIPT ARGUMENTS...".
  std::ifstream command(proc + "/cmdline", std::ios::binary);
  std::string shell, script;
  return std::getline(command, shell, '\0') && std::getline(command, script, '\0') && script == files.script;
}

// The process id of a running copy of the program on the machine, empty when there is none. A
// process in the middle of starting its program file shows no environment for an instant: the
// processes are looked at twice, a moment apart.
std::string ProgramCopy(const std::filesystem::path& root, const ProgramFiles& files) {
  for (int look = 0; look < 2; ++look) {
    if (look) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") == std::string::npos && IsProgramCopy(pid, root, files)) return pid;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // From the first moment: a stop during the set-up still ends through the removal of what the
  // run made so far (the machine, the services and their folders).
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  auto stopped = [] {
    if (!g_stop) return false;
    std::cout << "run-demo: stopped; the services stop\n" << std::flush;
    return true;
  };
  std::string build;
  int seconds = 0;
  bool keep = false;
  std::string wine_prefix;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--build" && i + 1 < argc) {
      build = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--wine-prefix" && i + 1 < argc) {
      wine_prefix = argv[++i];
    } else {
      return Usage(arg == "--help" ? 0 : 2);
    }
  }
  if (build.empty()) return Usage(2);
  // Only the first run makes the prefix (seconds, and hundreds of megabytes): later runs find it
  // ready, and no run waits for its removal at the end.
  if (wine_prefix.empty()) wine_prefix = (std::filesystem::path(build) / "run" / "wine-prefix").string();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(wine_prefix).parent_path(), ec);

  // Wine's messages, and the output of the installers it runs, are no lines of the demo's: they
  // go to a log of the build folder's, whatever prefix the run was given.
  const std::filesystem::path wine_log = std::filesystem::path(build) / "run" / "wine.log";
  std::filesystem::create_directories(wine_log.parent_path(), ec);
  if (stopped()) return 128 + g_stop;

  // The services answer as long as this process lives, and end with it.
  testsupport::SetPeerIdleTimeout(0);
  testsupport::TestMachine machine;
  if (stopped()) return 128 + g_stop;
  RepairWorld world(machine, true, wine_prefix, wine_log);
  if (stopped()) return 128 + g_stop;
  // The standby host and the web pages the program's buttons open are the demo's too.
  if (world.ok() && !world.services().ServeDemoPages(machine)) {
    const auto& services = world.services();
    std::cout << "run-demo: the demo's pages did not start:\n"
              << (services.pages ? services.pages->Output() : services.service.Output()) << "\n";
    return 1;
  }
  if (stopped()) return 128 + g_stop;
  // The roots that the TLS services (the maker's service, the stores, the outside site, the
  // pages) are trusted through; the update host's set-up empties the setting, as it speaks
  // plain HTTP.
  const std::string tls_roots = platform::Settings().ca_bundle;
  testsupport::UpdateServicesPeer updates(machine);
  if (!world.ok() || !updates.ok()) {
    std::cout << "run-demo: the local services did not start:\n" << world.services().Output() << "\n"
              << updates.Output() << "\n";
    return 1;
  }
  if (stopped()) return 128 + g_stop;
  world.services().service.SetAnswer("config", ServerConfigAnswer(world.services()));
  // The maker's service checks the request signature with its key.
  platform::DeploymentSettings deployment = platform::Settings();
  deployment.sign_query_key = testsupport::ConfigServicePeer::kSignKey;
  // The program takes the configuration's CDN base only on the deployment's CDN host.
  deployment.cdn_download_host = text::Utf8ToWide(world.services().cdn->Download());
  deployment.ca_bundle = tls_roots;
  platform::SetSettingsForTest(deployment);
  const auto settings = machine.root() / "program-settings.ini";
  std::ofstream(settings) << SettingsIni(platform::Settings());
  std::string out;
  if (testsupport::RunCommand("'" + (testsupport::SourceDir() / "tools" / "make-machine").string() + "' '" +
                                  machine.root().string() + "' --install-program '" + build + "' --settings '" +
                                  settings.string() + "' 2>&1",
                              &out) != 0) {
    std::cout << "run-demo: the program could not be installed:\n" << out;
    return 1;
  }
  if (stopped()) return 128 + g_stop;
  platform::ReloadMachine();
  // GTK keeps its settings (the file chooser's) in memory and looks for no accessibility bus:
  // the demo's program is no part of a desktop session, whose bus it would try to start.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  std::cout << "Demo machine: " << machine.root().string() << " (Windows 10, 64-bit; the program runs under WOW64)\n"
            << "Services on loopback: object store " << world.services().s3.endpoint()
            << ", CDN store, the maker's service, the outside DLL site, the update host, the statistics services\n"
            << "Program: " << U8(kProgram) << " -> " << build << "/ravendel\n"
            << std::flush;
  // Wine would otherwise make its prefix during the first repair that runs an installer, with a
  // window of its own over the repair dialog and its set-up messages in this output.
  if (const testsupport::WindowsRunner* runner = world.runner()) {
    std::cout << "Windows runner (Wine): preparing its prefix " << runner->prefix().string() << " ..." << std::flush;
    const auto begun = std::chrono::steady_clock::now();
    constexpr int kSetupSeconds = 300;
    using Setup = testsupport::WindowsRunner::Setup;
    const Setup setup = runner->Prepare([] { return g_stop != 0; }, kSetupSeconds);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    if (setup == Setup::kStopped) {
      std::cout << " stopped\n";
      stopped();
      return 128 + g_stop;
    }
    if (setup == Setup::kTimedOut) {
      std::cout << " not done within " << kSetupSeconds << " s, so it was ended; Wine's messages are in "
                << runner->log().string() << "\n";
    } else {
      std::cout << (setup == Setup::kReady ? " ready in " : " failed after ") << std::fixed << std::setprecision(1)
                << took.count() << " s; Wine's messages go to " << runner->log().string() << "\n";
    }
    if (setup != Setup::kReady) std::cout << "run-demo: repairs that run an installer may fail\n";
    std::cout.flush();
  }
  if (stopped()) return 128 + g_stop;

  // The web view verifies TLS with the host's certificate store, which the demo leaves alone: in
  // the program's processes alone, the TLS library's system trust also holds the demo's roots.
  testsupport::TempDir trust_dir;
  const auto trust = trust_dir.path() / "demo-trust.so";
  const auto fixtures = testsupport::SourceDir() / "services" / "fixtures";
  out.clear();
  if (testsupport::RunCommand("cc -shared -fPIC -Wl,--version-script=" +
                                  testsupport::ShellQuote((fixtures / "demo_trust.map").string()) + " -o " +
                                  testsupport::ShellQuote(trust.string()) + " " +
                                  testsupport::ShellQuote((fixtures / "demo_trust.c").string()) + " -ldl 2>&1",
                              &out) == 0) {
    setenv("RAVENDEL_DEMO_TRUST", tls_roots.c_str(), 1);
  } else {
    std::cout << "run-demo: the web view will not trust the demo's pages:\n" << out;
  }
  if (stopped()) return 128 + g_stop;

  std::wstring line = L"\"" + std::wstring(kProgram) + L"\"";
  PROCESS_INFORMATION info;
  // The program and what it starts itself (its web view's processes, a copy a language switch
  // starts) preload the trust before whatever the user preloads; this process's own later
  // commands get the user's preload alone, as before.
  const char* users_preload = std::getenv("LD_PRELOAD");
  const std::string kept_preload = users_preload ? users_preload : "";
  if (std::getenv("RAVENDEL_DEMO_TRUST"))
    setenv("LD_PRELOAD", (trust.string() + (kept_preload.empty() ? "" : " " + kept_preload)).c_str(), 1);
  const BOOL started_program =
      CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kProgramFolder, nullptr, &info);
  if (users_preload)
    setenv("LD_PRELOAD", kept_preload.c_str(), 1);
  else
    unsetenv("LD_PRELOAD");
  if (!started_program) {
    std::cout << "run-demo: the program did not start (error " << GetLastError() << ")\n";
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  auto stop_asked = [&] {
    return g_stop || (seconds > 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds));
  };
  auto program_window = [] { return FindWindowW(L"QuenlixWndClass", nullptr); };
  // Asks the program's window to close (once it has one) and waits until the program has ended;
  // false when it stays.
  auto close_program = [&](const std::function<bool()>& ended) {
    if (!g_stop) std::cout << "run-demo: " << seconds << " seconds are up; closing the program\n" << std::flush;
    bool asked = false;
    for (int i = 0; i < 150 && !ended(); ++i) {
      if (HWND window = asked ? nullptr : program_window()) asked = PostMessageW(window, WM_CLOSE, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended()) return true;
    std::cout << "run-demo: the program did not close\n";
    return false;
  };
  while (WaitForSingleObject(info.hProcess, 100) == WAIT_TIMEOUT) {
    if (stop_asked()) {
      if (!close_program([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; })) {
        CloseHandle(info.hProcess);
        return 1;
      }
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  // A language change restarts the program: the copy that ends has started the new one before
  // its end. The demo follows that copy (and the one it may start in turn) until none is left;
  // without a restart it ends at once. A copy read just while its shell becomes the program
  // shows no environment for an instant, and is found again then: one line for each copy.
  const ProgramFiles files{std::filesystem::canonical(std::filesystem::path(build) / "ravendel", ec),
                           machine.Host(kProgram).string()};
  std::set<std::string> followed;
  for (std::string copy; !(copy = ProgramCopy(machine.root(), files)).empty();) {
    if (followed.insert(copy).second) std::cout << "run-demo: the program restarted\n" << std::flush;
    auto ended = [&] { return !IsProgramCopy(copy, machine.root(), files); };
    while (!ended()) {
      if (stop_asked()) {
        if (!close_program(ended)) return 1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::cout << "run-demo: the program ended (exit code " << code << "); the services stop\n";
  if (keep) {
    std::cout << "run-demo: the machine stays at " << machine.root().string() << "\n";
    std::cout.flush();
    machine.Keep();
  }
  return static_cast<int>(code);
}
