// The outside DLL download site (services/peers/dll_site.py) for one test: a TLS peer with a fresh
// test CA, named dlls.example.test in the machine's hosts file, and the deployment settings
// pointing the web source at it (other settings kept).
//
// Header-only, like the other site peers. Throws std::runtime_error when the site does not start.
#pragma once

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

class DllSitePeer {
 public:
  static constexpr char kHost[] = "dlls.example.test";

  // `site_json`: the site description of services/peers/dll_site.py.
  DllSitePeer(const TestMachine& machine, const std::string& site_json) {
    const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + kHost + "\r\n");
    if (!MakeTestCertificates(dir_.path(), {kHost})) throw std::runtime_error("dll site: no test certificates");
    const auto site = dir_.path() / "site.json";
    std::ofstream(site) << site_json;
    log_ = dir_.path() / "requests.jsonl";
    peer_ = std::make_unique<PeerProcess>(
        "dll_site.py", std::vector<std::string>{"--site", site.string(), "--cert", (dir_.path() / "server.pem").string(),
                                                 "--key", (dir_.path() / "server.key").string(), "--log", log_.string()});
    if (!peer_->ok()) throw std::runtime_error("dll site did not start: " + peer_->Output());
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
