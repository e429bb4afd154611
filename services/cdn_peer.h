// The CDN test store (services/peers/cdn_server.py) over HTTPS with a fresh test CA.
//
// One server answers as the download domain, the region-query host and the upload host (the
// names below, all on loopback at port()). It also stands in for a callback receiver at
// "/_callback" (200) and "/_callback_fail" (500).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

class CdnPeer {
 public:
  static constexpr const char* kDownloadHost = "dl.cdn.example.test";
  static constexpr const char* kQueryHost = "uc.cdn.example.test";
  static constexpr const char* kUploadHost = "up.cdn.example.test";
  static constexpr const char* kAccessKey = "CDNACCESSKEY";
  static constexpr const char* kSecretKey = "cdn-secret/key+1";
  static constexpr const char* kBucket = "kelbrin-en";

  // `hosts_file`: the machine's hosts file that resolves callback hosts besides the store's own
  // names (empty: none);
  // `extra_ca`: a CA file the store trusts for callbacks besides its own (empty: none).
  explicit CdnPeer(const std::filesystem::path& hosts_file = {}, const std::filesystem::path& extra_ca = {});

  bool ok() const { return process_ && process_->ok(); }
  int port() const { return process_->Port("port"); }
  // "<name>:<port>" of the three roles.
  std::string Download() const;
  std::string Query() const;
  std::string Upload() const;
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  std::string Output() const { return process_->Output(); }

  // Stores an object for download.
  void Put(const std::string& key, const std::string& bytes) const;
  // Bytes of a stored object (empty when missing), and whether it exists.
  std::string Object(const std::string& key) const;
  bool HasObject(const std::string& key) const;
  // The request log: one JSON object per line.
  std::string RequestLog() const;

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace testsupport
