// The S3-compatible test store (services/peers/s3_server.py) over HTTPS with a fresh test CA.
//
// Objects live in a folder (<root>/<bucket>/<key>); the server verifies every request's
// Signature V4 with botocore. The store's host name is "<account><suffix>"; clients reach it
// on loopback at port().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

// Runs a one-shot command of a peer script (services/peers/<script>) with `input` on its
// standard input. Returns the exit status; standard output in *out.
int RunPeerScript(const std::string& script, const std::vector<std::string>& args,
                  const std::string& input, std::string* out);

class S3Peer {
 public:
  static constexpr const char* kAccount = "acct7";
  static constexpr const char* kSuffix = ".store.example.test";
  static constexpr const char* kAccessKey = "AKIDTESTSTORE";
  static constexpr const char* kSecretKey = "store/secret+key=42";
  static constexpr const char* kBucket = "packages";

  S3Peer();

  bool ok() const { return process_ && process_->ok(); }
  int port() const { return process_->Port("port"); }
  std::string host() const { return std::string(kAccount) + kSuffix; }
  // "https://<host>:<port>"
  std::string endpoint() const;
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& root() const { return root_; }
  std::string Output() const { return process_->Output(); }

  // Stores an object (bucket created as needed).
  void Put(const std::string& key, const std::string& bytes, const std::string& bucket = kBucket) const;
  // Host path of an object, for tests that write large objects themselves.
  std::filesystem::path ObjectPath(const std::string& key, const std::string& bucket = kBucket) const;
  // Delivery behaviour of one object: JSON object text such as {"mode":"cut","cut_at":1000}.
  void SetBehaviour(const std::string& key, const std::string& behaviour_json) const;
  // The request log: one JSON object per line.
  std::string RequestLog() const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace testsupport
