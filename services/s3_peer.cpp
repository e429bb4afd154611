/*
 * Stands up a local S3-like peer: a Python script serving a temporary root over TLS, with each
 * object stored as a plain file under root/bucket/key. Put writes those files directly, so tests
 * seed objects without a request. RequestLog reads the server's log file back, and RunPeerScript
 * runs other peer scripts once with stdin fed from a file.
 */
#include "services/s3_peer.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
std::string ReadFileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

int RunPeerScript(const std::string& script, const std::vector<std::string>& args,
                  const std::string& input, std::string* out) {
  TempDir dir;
  std::ofstream(dir.path() / "in", std::ios::binary) << input;
  std::string cmd = "/usr/bin/python3 " + ShellQuote((PeersDir() / script).string());
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  // The input reaches the script by a shell redirect from a file in dir, which lasts until this
  // function returns after the command.
  cmd += " <" + ShellQuote((dir.path() / "in").string());
  return RunCommand(cmd, out);
}

S3Peer::S3Peer() : root_(dir_.path() / "root") {
  fs::create_directories(root_ / kBucket);
  // If the certificates cannot be made, no process is started and process_ stays empty.
  if (!MakeTestCertificates(dir_.path(), {host(), std::string("*") + kSuffix, "127.0.0.1"})) return;
  process_ = std::make_unique<PeerProcess>(
      "s3_server.py",
      std::vector<std::string>{"serve", "--root", root_.string(), "--access-key", kAccessKey, "--secret-key",
                               kSecretKey, "--region", "auto", "--cert", (dir_.path() / "server.pem").string(),
                               "--key", (dir_.path() / "server.key").string(), "--log",
                               (dir_.path() / "requests.log").string()});
}

std::string S3Peer::endpoint() const { return "https://" + host() + ":" + std::to_string(port()); }

fs::path S3Peer::ObjectPath(const std::string& key, const std::string& bucket) const {
  // A key holding slashes becomes nested folders, which Put creates before writing.
  return root_ / bucket / fs::path(key);
}

void S3Peer::Put(const std::string& key, const std::string& bytes, const std::string& bucket) const {
  fs::path p = ObjectPath(key, bucket);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void S3Peer::SetBehaviour(const std::string& key, const std::string& behaviour_json) const {
  // Each call rewrites the whole file, so only the last key's behaviour is kept.
  std::ofstream(root_ / ".behaviour.json") << "{\"" << kBucket << "/" << key << "\": " << behaviour_json << "}";
}

std::string S3Peer::RequestLog() const { return ReadFileText(dir_.path() / "requests.log"); }

}  // namespace testsupport
