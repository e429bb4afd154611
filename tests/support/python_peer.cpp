#include "tests/support/python_peer.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

fs::path PeersDir() { return fs::path(RAVENDEL_SOURCE_DIR) / "tests" / "peers"; }

fs::path FreshDir(const std::string& prefix) {
  std::random_device rd;
  for (;;) {
    fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string OwnPid() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self", ec);
  return ec ? std::string("0") : self.filename().string();
}

std::string CommandLine(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = std::string(kPython) + " " + ShellQuote((PeersDir() / script).string());
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return cmd;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args)
    : dir_(FreshDir("peer-")) {
  const fs::path port_file = dir_ / "port";
  std::string cmd = CommandLine(script, args) + " --port-file " + ShellQuote(port_file.string()) +
                    " --stop-file " + ShellQuote((dir_ / "stop").string()) + " --parent-pid " + OwnPid() +
                    " >" + ShellQuote((dir_ / "log").string()) + " 2>&1 </dev/null &";
  if (std::system(cmd.c_str()) != 0) return;
  // Readiness wait for the peer's start, not a timing assertion: a peer that fails to start
  // leaves port 0 and its output in log().
  for (int i = 0; i < 1500 && port_ == 0; ++i) {
    if (fs::exists(port_file)) {
      port_ = std::atoi(ReadAll(port_file).c_str());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

PythonPeer::~PythonPeer() {
  std::ofstream(dir_ / "stop").put('1');
  for (int i = 0; i < 500 && fs::exists(dir_ / "port"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PythonPeer::log() const { return ReadAll(dir_ / "log"); }

int RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                    const std::string& input, std::string* out) {
  const fs::path dir = FreshDir("peer-run-");
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::string cmd = CommandLine(script, args) + " <" + ShellQuote((dir / "in").string()) + " >" +
                    ShellQuote((dir / "out").string());
  int status = std::system(cmd.c_str());
  if (out) *out = ReadAll(dir / "out");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

TestCertificates MakeTestCertificates(const fs::path& dir, const std::vector<std::string>& hosts) {
  TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  std::string san = "subjectAltName=IP:127.0.0.1";
  for (const auto& h : hosts) san += ",DNS:" + h;
  std::ofstream(dir / "ext.cnf") << san << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                 << "extendedKeyUsage=serverAuth\n";
  const std::string d = ShellQuote(dir.string());
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::string cmd = "cd " + d + " && openssl req -x509" + ec +
                    "-keyout ca.key -out ca.pem -subj '/CN=Ravendel Test CA' -days 2 "
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                    " && openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=test server'"
                    " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                    " -out server.pem -days 2 -extfile ext.cnf) >/dev/null 2>&1";
  cmd = "(" + cmd;
  std::system(cmd.c_str());
  return c;
}

}  // namespace testsupport
