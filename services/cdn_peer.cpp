/*
 * Runs the CDN test store as a child process inside a private temporary folder and gives tests
 * direct access to the files behind it. The constructor makes certificates for the three store
 * names and loopback, writes a trust file and a hosts file, and starts cdn_server.py with paths
 * into that folder. If certificate creation fails, no process is started and ok() stays false.
 * Put, Object and HasObject work on files under root/<bucket>/<key>, the same tree the server gets
 * with --root.
 */
#include "services/cdn_peer.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
// Reads the file as raw bytes; a missing or unreadable file gives an empty string, which Object
// and RequestLog pass on.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

CdnPeer::CdnPeer(const fs::path& hosts_file, const fs::path& extra_ca) {
  // Returning here leaves process_ null, and ok() reports that.
  if (!MakeTestCertificates(dir_.path(), {kDownloadHost, kQueryHost, kUploadHost, "127.0.0.1"})) return;
  fs::path trust = dir_.path() / "ca.pem";
  // With an extra CA, trusted.pem is ca.pem followed by that file, so the store trusts both its
  // own CA and the caller's.
  if (!extra_ca.empty()) {
    trust = dir_.path() / "trusted.pem";
    std::ofstream(trust) << ReadText(dir_.path() / "ca.pem") << ReadText(extra_ca);
  }
  std::vector<std::string> args = {"--root", (dir_.path() / "root").string(), "--access-key", kAccessKey,
                                   "--secret-key", kSecretKey, "--bucket", kBucket, "--upload-host", kUploadHost,
                                   "--cafile", trust.string(), "--log", (dir_.path() / "requests.log").string(),
                                   "--cert", (dir_.path() / "server.pem").string(), "--key",
                                   (dir_.path() / "server.key").string()};
  // The store's own names resolve to itself, then those of the machine's hosts file.
  std::ofstream(dir_.path() / "hosts") << "127.0.0.1 " << kDownloadHost << " " << kQueryHost << " " << kUploadHost
                                       << "\n" << (hosts_file.empty() ? std::string() : ReadText(hosts_file));
  args.push_back("--hosts-file");
  args.push_back((dir_.path() / "hosts").string());
  process_ = std::make_unique<PeerProcess>("cdn_server.py", args);
}

// All three roles share one port and differ only in host name, e.g. "up.cdn.example.test:<port>".
std::string CdnPeer::Download() const { return std::string(kDownloadHost) + ":" + std::to_string(port()); }
std::string CdnPeer::Query() const { return std::string(kQueryHost) + ":" + std::to_string(port()); }
std::string CdnPeer::Upload() const { return std::string(kUploadHost) + ":" + std::to_string(port()); }

void CdnPeer::Put(const std::string& key, const std::string& bytes) const {
  fs::path p = dir_.path() / "root" / kBucket / key;
  // Slashes in a key become folders, so "a/b.bin" is stored as root/<bucket>/a/b.bin.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string CdnPeer::Object(const std::string& key) const {
  return ReadText(dir_.path() / "root" / kBucket / key);
}

bool CdnPeer::HasObject(const std::string& key) const { return fs::exists(dir_.path() / "root" / kBucket / key); }

std::string CdnPeer::RequestLog() const { return ReadText(dir_.path() / "requests.log"); }

}  // namespace testsupport
