// The maker's services (services/peers/config_service.py) over HTTPS with a fresh test CA: the
// server configuration, the DLL failure report and the CDN upload callback, on loopback for the
// primary service host name below; on request also over plain HTTP for the standby host, with
// the same answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

class ConfigServicePeer {
 public:
  static constexpr const char* kHost = "service.maker.example.test";
  static constexpr const char* kStandbyHost = "standby.maker.example.test";
  static constexpr const char* kSignKey = "SignKey-0123-abc";  // SignQueryKey of the tests

  ConfigServicePeer();

  bool ok() const { return process_ && process_->ok(); }
  int port() const { return process_->Port("port"); }
  // "<host>:<port>", the primary service host setting.
  std::string HostSetting() const { return std::string(kHost) + ":" + std::to_string(port()); }
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  // Starts the plain-HTTP copy for the standby host (its answers and log are this one's);
  // false when it did not start.
  bool ServeStandby();
  // "<standby host>:<port>", the standby host setting; empty before ServeStandby.
  std::string StandbyHostSetting() const;
  std::string Output() const { return process_->Output(); }

  // The raw answer of a route ("config", "error" or "callback").
  void SetAnswer(const std::string& route, const std::string& body, int status = 200, double delay = 0) const;
  // The request log: one JSON object per line.
  std::string RequestLog() const;
  // Base64 of AES-128-ECB/PKCS#7 of the text under the base64 key, by python3-cryptography
  // ("\\0" in the text is a zero byte).
  static std::string Encrypt(const std::string& key_b64, const std::string& text);

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_, standby_;
};

}  // namespace testsupport
