// run-demo: the program on a demo machine with its services on loopback.
//
// Lays out the demo machine of tools/demo.cpp (missing libraries in every category, error
// records in the event logs, a program with missing imports, a DLL on the outside site), starts
// the local services (object store with the packages, CDN store, the maker's configuration and
// failure-report service, the outside DLL site, the update host and the statistics services),
// installs the built program with deployment settings that name them, starts the program and
// waits for it to end (and for the copy it starts when it restarts itself); then the services
// stop and the machine goes. With --seconds N the program is asked to close after N seconds.
//
// usage: run-demo --build DIR [--seconds N] [--keep]
// Run it through scripts/run, which builds what it needs and provides a display.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "platform/deployment_settings.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_file.h"
#include "platform/window.h"
#include "tests/support/repair_world.h"
#include "tests/support/stats_peers.h"

namespace {

using testsupport::RepairWorld;

constexpr wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

std::string U8(const std::wstring& w) { return text::WideToUtf8(w); }

// Set by Ctrl-C or a TERM signal: the program is then asked to close like at the time limit.
volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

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
  std::cout << "usage: run-demo --build DIR [--seconds N] [--keep]\n"
               "  --build DIR   the build folder that holds the program (ravendel, language files, skins)\n"
               "  --seconds N   ask the program to close after N seconds\n"
               "  --keep        print the machine folder and keep it after the end\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string build;
  int seconds = 0;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--build" && i + 1 < argc) {
      build = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else {
      return Usage(arg == "--help" ? 0 : 2);
    }
  }
  if (build.empty()) return Usage(2);

  testsupport::TestMachine machine;
  RepairWorld world(machine);
  // The roots that the TLS services (the maker's service, the stores, the outside site) are
  // trusted through; the update host's set-up empties the setting, as it speaks plain HTTP.
  const std::string tls_roots = platform::Settings().ca_bundle;
  testsupport::UpdateServicesPeer updates(machine);
  if (!world.ok() || !updates.ok()) {
    std::cout << "run-demo: the local services did not start:\n" << world.services().Output() << "\n"
              << updates.Output() << "\n";
    return 1;
  }
  world.services().service.SetAnswer("config", ServerConfigAnswer(world.services()));
  // The maker's service checks the request signature with its key.
  platform::DeploymentSettings deployment = platform::Settings();
  deployment.sign_query_key = testsupport::ConfigServicePeer::kSignKey;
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
  platform::ReloadMachine();

  std::cout << "Demo machine: " << machine.root().string() << " (Windows 10, 64-bit; the program runs under WOW64)\n"
            << "Services on loopback: object store " << world.services().s3.endpoint()
            << ", CDN store, the maker's service, the outside DLL site, the update host, the statistics services\n"
            << "Program: " << U8(kProgram) << " -> " << build << "/ravendel\n"
            << std::flush;

  std::wstring line = L"\"" + std::wstring(kProgram) + L"\"";
  PROCESS_INFORMATION info;
  if (!CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kProgramFolder, nullptr, &info)) {
    std::cout << "run-demo: the program did not start (error " << GetLastError() << ")\n";
    return 1;
  }
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  const auto started = std::chrono::steady_clock::now();
  auto stop_asked = [&] {
    return g_stop || (seconds > 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds));
  };
  auto program_window = [] { return FindWindowW(L"QuenlixWndClass", nullptr); };
  // Asks the program's window to close and waits until it is gone; false when it stays.
  auto close_program = [&](const std::function<bool()>& ended) {
    if (!g_stop) std::cout << "run-demo: " << seconds << " seconds are up; closing the program\n" << std::flush;
    HWND window = program_window();
    if (window && PostMessageW(window, WM_CLOSE, 0, 0)) {
      for (int i = 0; i < 150 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  // A language change restarts the program: the copy that ends starts a new one, whose window
  // the demo waits for, and then follows until that window is gone.
  if (!stop_asked() && code == 0) {
    for (int i = 0; i < 200 && !program_window() && !stop_asked(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (program_window()) std::cout << "run-demo: the program restarted\n" << std::flush;
    while (program_window()) {
      if (stop_asked()) {
        if (!close_program([&] { return !program_window(); })) return 1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  std::cout << "run-demo: the program ended (exit code " << code << "); the services stop\n";
  if (keep) {
    std::cout << "run-demo: the machine stays at " << machine.root().string() << "\n";
    std::cout.flush();
    std::_Exit(static_cast<int>(code));  // skips the machine's removal
  }
  return static_cast<int>(code);
}
