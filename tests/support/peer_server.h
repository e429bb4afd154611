// Test peers in Python (tests/peers/*.py) started for one test.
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

#include "tests/support/test_machine.h"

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

// Makes a test CA and a server certificate for `hosts` in `dir` (tests/peers/testca.py).
// Returns false when the tool failed. Paths: dir/ca.pem, dir/<prefix>.pem, dir/<prefix>.key.
bool MakeTestCertificates(const std::filesystem::path& dir, const std::vector<std::string>& hosts,
                          const std::string& prefix = "server");

// A Python peer process: `script` is the file under tests/peers, `args` its arguments
// (without --ready and --watch-pid, which are added).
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

// The scripted HTTP/HTTPS server (tests/peers/http_server.py). With `tls_hosts`, a fresh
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

// The host path of the tests/peers folder.
std::filesystem::path PeersDir();

}  // namespace testsupport
