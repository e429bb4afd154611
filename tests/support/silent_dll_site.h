// An outside DLL site that takes every request and never answers (until it goes), for tests of
// work that must not wait on it: a TLS peer named dlls.example.test in the machine's hosts file,
// the deployment settings pointing the web source at it, and the machine's transport time
// limits raised so that only the peer's end ends a request.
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

class SilentDllSite {
 public:
  explicit SilentDllSite(const TestMachine& machine) {
    const std::string host = "dlls.example.test";
    peer_ = std::make_unique<HttpPeer>(R"({"routes": {"*": {"stall_headers": true, "stall_ms": 600000}}})",
                                       std::vector<std::string>{host}, 600);
    if (!peer_->ok()) return;
    const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
    machine.WriteFile(hosts, machine.ReadFile(hosts) + "127.0.0.1 " + host + "\r\n");
    machine.SetIni("Network", "StallSeconds", "600");
    machine.SetIni("Network", "OutsideSiteSeconds", "600");
    platform::DeploymentSettings settings = platform::Settings();
    settings.outside_dll_host = text::Utf8ToWide(host + ":" + std::to_string(peer_->https_port()));
    settings.ca_bundle = peer_->ca_path();
    platform::SetSettingsForTest(settings);
  }

  bool ok() const { return peer_ && peer_->ok(); }
  bool Asked() const { return peer_ && !peer_->Requests().empty(); }
  // The site goes: requests still waiting on it fail.
  void Stop() { peer_.reset(); }

 private:
  std::unique_ptr<HttpPeer> peer_;
};

}  // namespace testsupport
