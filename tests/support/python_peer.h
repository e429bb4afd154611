// Test peers: Python services from tests/peers run on loopback for one test.
//
// A PythonPeer starts /usr/bin/python3 (Debian's, never another on PATH) with a peer script and
// its arguments, waits until the peer has bound its port (port 0: the system picks) and stops it
// when the object goes. The peer also stops by itself when this process ends or after its
// lifetime, so a crashed test leaves nothing running.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

class PythonPeer {
 public:
  // `script` is relative to tests/peers (e.g. "s3_server.py"); `args` follow it unchanged
  // (subcommand first). The port, stop and parent arguments are added.
  PythonPeer(const std::string& script, const std::vector<std::string>& args);
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // The bound port, 0 when the peer did not start (its output is then in log()).
  int port() const { return port_; }
  std::string log() const;
  // Folder private to this peer (logs, files the test shares with it).
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
};

// Runs a peer script to its end (a one-shot command such as a signer oracle); its standard
// input is `input`. Returns the exit status; standard output in *out.
int RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                    const std::string& input, std::string* out);

// A test CA and one server certificate for the given host names (DNS names; "127.0.0.1" as an
// IP entry), written by the openssl tool into `dir`: ca.pem, server.pem, server.key.
struct TestCertificates {
  std::filesystem::path ca, cert, key;
};
TestCertificates MakeTestCertificates(const std::filesystem::path& dir,
                                      const std::vector<std::string>& hosts);

}  // namespace testsupport
