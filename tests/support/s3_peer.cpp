#include "tests/support/s3_peer.h"

#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

S3Peer::S3Peer() {
  std::random_device rd;
  dir_ = fs::temp_directory_path() / ("s3peer-" + std::to_string(rd()) + std::to_string(rd()));
  root_ = dir_ / "root";
  fs::create_directories(root_ / kBucket);
  certs_ = MakeTestCertificates(dir_, {host(), std::string("*") + kSuffix});
  peer_ = std::make_unique<PythonPeer>(
      "s3_server.py",
      std::vector<std::string>{"serve", "--root", root_.string(), "--access-key", kAccessKey, "--secret-key",
                               kSecretKey, "--region", "auto", "--cert", certs_.cert.string(), "--key",
                               certs_.key.string(), "--log", (dir_ / "requests.log").string()});
}

S3Peer::~S3Peer() {
  peer_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string S3Peer::endpoint() const { return "https://" + host() + ":" + std::to_string(port()); }

fs::path S3Peer::ObjectPath(const std::string& key, const std::string& bucket) const {
  return root_ / bucket / fs::path(key);
}

void S3Peer::Put(const std::string& key, const std::string& bytes, const std::string& bucket) const {
  fs::path p = ObjectPath(key, bucket);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void S3Peer::SetBehaviour(const std::string& key, const std::string& behaviour_json) const {
  std::ofstream(root_ / ".behaviour.json") << "{\"" << kBucket << "/" << key << "\": " << behaviour_json << "}";
}

std::string S3Peer::RequestLog() const {
  std::ifstream in(dir_ / "requests.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
