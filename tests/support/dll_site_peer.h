// The outside DLL download site (tests/peers/dll_site.py) for one test: a TLS peer with a fresh
// test CA, named dlls.example.test in the machine's hosts file, and the deployment settings
// pointing the web source at it (other settings kept).
//
// Header-only: it uses jsoncpp, which the shared test library does not link.
#pragma once

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/deployment_settings.h"
#include "platform/text.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_machine.h"

namespace testsupport {

class DllSitePeer {
 public:
  static constexpr char kHost[] = "dlls.example.test";

  // `site_json`: the site description of tests/peers/dll_site.py.
  DllSitePeer(const TestMachine& machine, const std::string& site_json) {
    const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + kHost + "\r\n");
    EXPECT_TRUE(MakeTestCertificates(dir_.path(), {kHost}));
    const auto site = dir_.path() / "site.json";
    std::ofstream(site) << site_json;
    log_ = dir_.path() / "requests.jsonl";
    peer_ = std::make_unique<PeerProcess>(
        "dll_site.py", std::vector<std::string>{"--site", site.string(), "--cert", (dir_.path() / "server.pem").string(),
                                                 "--key", (dir_.path() / "server.key").string(), "--log", log_.string()});
    EXPECT_TRUE(peer_->ok()) << peer_->Output();
    platform::DeploymentSettings settings = platform::Settings();
    settings.outside_dll_host = text::Utf8ToWide(std::string(kHost) + ":" + std::to_string(peer_->Port("https")));
    settings.ca_bundle = (dir_.path() / "ca.pem").string();
    platform::SetSettingsForTest(settings);
  }

  // The request targets in the order the site got them.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      Json::Value v;
      std::istringstream s(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), s, &v, nullptr)) targets.push_back(v["target"].asString());
    }
    return targets;
  }

 private:
  TempDir dir_;
  std::filesystem::path log_;
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace testsupport
