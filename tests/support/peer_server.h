// The scripted HTTP/HTTPS server and the forwarding proxy (tests/peers/http_server.py and
// proxy.py) for one test, on the life cycle of every Python peer (python_peer.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/python_peer.h"
#include "tests/support/test_machine.h"

namespace testsupport {

// One request as a peer recorded it.
struct RecordedRequest {
  std::string method, target, path, query, body, version;
  std::vector<std::pair<std::string, std::string>> headers;
  bool tls = false;
  int port = 0;
  // First header of that name (no case), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// The scripted server (see http_server.py for the script's form). With `tls_hosts`, a fresh
// test CA issues the server's certificate for those names and ca_path() names the CA file to
// put into the CA-bundle setting.
class HttpPeer {
 public:
  explicit HttpPeer(std::string_view script_json, const std::vector<std::string>& tls_hosts = {},
                    double idle_timeout_seconds = 120);
  bool ok() const { return peer_ && peer_->port() != 0; }
  int http_port() const { return Ready("http"); }
  int https_port() const { return Ready("https"); }
  // A loopback port on which nothing listens.
  int refused_port() const { return Ready("refused"); }
  std::string ca_path() const { return certs_.ca.string(); }
  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  std::string Output() const { return peer_ ? peer_->log() : std::string(); }

 private:
  int Ready(const char* key) const;
  TempDir dir_;
  TestCertificates certs_;
  std::unique_ptr<PythonPeer> peer_;
};

// The forwarding proxy: `routes` are "host:port=127.0.0.1:port" entries; destinations without
// a route get 502.
class ProxyPeer {
 public:
  explicit ProxyPeer(const std::vector<std::string>& routes);
  bool ok() const { return peer_.port() != 0; }
  int port() const { return peer_.port(); }
  std::vector<RecordedRequest> Requests() const;

 private:
  TempDir dir_;
  PythonPeer peer_;
};

// Points `names` at 127.0.0.1 in the machine's hosts file and makes `ca_path` (a test CA,
// empty for none) the CA-bundle setting, keeping the other settings in force.
void UseLoopbackNames(const TestMachine& machine, const std::vector<std::string>& names,
                      const std::string& ca_path);

// Byte `offset` of the scripted server's generated bodies ("body_size").
inline char PatternByte(std::size_t offset) {
  return static_cast<char>(((offset % 65536) * 7 + 13) % 251);
}
std::string PatternBytes(std::size_t offset, std::size_t count);

}  // namespace testsupport
