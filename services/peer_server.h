// Test peers in Python (services/peers/*.py) started for one test.
//
// A peer listens on loopback on ports it picks itself, reports them in a ready file, and stops
// by itself when the test process is gone or after its idle time-out; the destructor also
// stops it (by its process id). Start-up waits at most 30 s for the ready file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/test_machine.h"

namespace testsupport {

// One request as the scripted server recorded it.
struct RecordedRequest {
  std::string method, target, path, query, body, version;
  std::vector<std::pair<std::string, std::string>> headers;
  bool tls = false;
  int port = 0;
  // First header of that name (no case), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Makes a test CA and a server certificate for `hosts` in `dir` (services/peers/testca.py).
// Returns false when the tool failed. Paths: dir/ca.pem, dir/<prefix>.pem, dir/<prefix>.key.
bool MakeTestCertificates(const std::filesystem::path& dir, const std::vector<std::string>& hosts,
                          const std::string& prefix = "server");

// The idle time-out, in seconds, that every peer started from now on is given unless its
// arguments name one: 0 for none, so the peer lives as long as this process (the services of a
// demo session, which must answer however long its user pauses); a negative value leaves each
// peer its own default. It starts as RAVENDEL_PEER_IDLE_TIMEOUT when the environment sets a
// positive number there (a test of a whole session shortens it so), else negative.
void SetPeerIdleTimeout(double seconds);

// A Python peer process: `script` is the file under services/peers, `args` its arguments
// (without --ready and --watch-pid, which are added, nor --idle-timeout unless it differs from
// the one SetPeerIdleTimeout gives).
class PeerProcess {
 public:
  PeerProcess(std::string_view script, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ok() const { return pid_ > 0; }
  // A number from the ready line ("http", "https", "refused", "port", ...); 0 when missing.
  int Port(std::string_view key) const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The peer's own output (stdout and stderr), for failure messages.
  std::string Output() const;
  void Stop();

 private:
  TempDir dir_;
  int pid_ = 0;
  std::string ready_;
};

// The scripted HTTP/HTTPS server (services/peers/http_server.py). With `tls_hosts`, a fresh
// test CA issues the server's certificate for those names and ca_path() names the CA file to
// put into the CA-bundle setting.
class HttpPeer {
 public:
  explicit HttpPeer(std::string_view script_json, const std::vector<std::string>& tls_hosts = {},
                    double idle_timeout_seconds = 120);
  bool ok() const { return process_ && process_->ok(); }
  int http_port() const { return process_->Port("http"); }
  int https_port() const { return process_->Port("https"); }
  // A loopback port on which nothing listens.
  int refused_port() const { return process_->Port("refused"); }
  std::string ca_path() const { return (certs_.path() / "ca.pem").string(); }
  std::vector<RecordedRequest> Requests() const;
  std::string Output() const { return process_->Output(); }

 private:
  TempDir certs_;
  std::filesystem::path log_;
  std::unique_ptr<PeerProcess> process_;
};

// The forwarding proxy (services/peers/proxy.py): `routes` are "host:port=127.0.0.1:port"
// entries; destinations without a route get 502.
class ProxyPeer {
 public:
  explicit ProxyPeer(const std::vector<std::string>& routes);
  bool ok() const { return process_ && process_->ok(); }
  int port() const { return process_->Port("port"); }
  // Every request so far (method, target, headers).
  std::vector<RecordedRequest> Requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
};

// Points `names` at 127.0.0.1 in the machine's hosts file and makes `ca_path` (a test CA,
// empty for none) the CA-bundle setting, keeping the other settings in force.
void UseLoopbackNames(const TestMachine& machine, const std::vector<std::string>& names,
                      const std::string& ca_path);

// A fresh machine whose hosts file points `names` at 127.0.0.1, and the scripted server with a
// certificate for those names, trusted through the CA-bundle setting.
class LoopbackSite {
 public:
  LoopbackSite(std::string_view script_json, const std::vector<std::string>& names,
               std::string_view machine_ini = "");
  bool ok() const { return peer.ok(); }
  // "http://<name>:<port><path>" and "https://..." for the first name (or `name`).
  std::string HttpUrl(const std::string& path, const std::string& name = "") const;
  std::string HttpsUrl(const std::string& path, const std::string& name = "") const;
  std::wstring WHttpUrl(const std::string& path, const std::string& name = "") const;
  std::wstring WHttpsUrl(const std::string& path, const std::string& name = "") const;

  TestMachine machine;
  HttpPeer peer;
  std::vector<std::string> names;
};

// `text` as a JSON string literal (quotes included), for building server scripts.
std::string JsonText(const std::string& text);

// Bytes of the scripted server's generated bodies ("body_size") from `offset` on.
std::string PatternBytes(std::size_t offset, std::size_t count);

// The host path of the services/peers folder.
std::filesystem::path PeersDir();

}  // namespace testsupport
