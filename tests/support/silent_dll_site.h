// Outside DLL sites for tests of work that must not wait on them: TLS peers named
// dlls.example.test in the machine's hosts file, with the deployment settings pointing the web
// source at them.
//
// ScriptedDllSite answers from a script of the scripted server (services/peers/http_server.py),
// so a test can make any page slow; the machine's limit for one outside-site transfer is the
// one the test gives, and the stall limit is raised so that it is the only one in play.
// SilentDllSite takes every request and never answers (until it goes), with both limits
// raised so that only the peer's end ends a request.
//
// Header-only, like the other site peers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

class ScriptedDllSite {
 public:
  static constexpr char kHost[] = "dlls.example.test";

  ScriptedDllSite(const TestMachine& machine, const std::string& script_json, int outside_site_seconds) {
    peer_ = std::make_unique<HttpPeer>(script_json, std::vector<std::string>{kHost}, 600);
    if (!peer_->ok()) return;
    const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + kHost + "\r\n");
    machine.SetIni("Network", "StallSeconds", "600");
    machine.SetIni("Network", "OutsideSiteSeconds", std::to_string(outside_site_seconds));
    platform::DeploymentSettings settings = platform::Settings();
    settings.outside_dll_host = text::Utf8ToWide(std::string(kHost) + ":" + std::to_string(peer_->https_port()));
    settings.ca_bundle = peer_->ca_path();
    platform::SetSettingsForTest(settings);
  }

  bool ok() const { return peer_ && peer_->ok(); }
  // The request targets in the order the site got them.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    if (peer_) {
      for (const RecordedRequest& r : peer_->Requests()) targets.push_back(r.target);
    }
    return targets;
  }
  bool Asked() const { return !Targets().empty(); }
  // The site goes: requests still waiting on it fail.
  void Stop() { peer_.reset(); }

 private:
  std::unique_ptr<HttpPeer> peer_;
};

class SilentDllSite : public ScriptedDllSite {
 public:
  explicit SilentDllSite(const TestMachine& machine)
      : ScriptedDllSite(machine, R"({"routes": {"*": {"stall_headers": true, "stall_ms": 600000}}})", 600) {}
};

}  // namespace testsupport
