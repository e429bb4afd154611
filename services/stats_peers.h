// The update host and the statistics services (services/peers/update_host.py) for one test.
//
// One peer serves both on one loopback port: the machine's hosts file points the update,
// statistics and install-statistics host names at 127.0.0.1, its port-80 traffic goes to the
// peer, and the deployment settings name those hosts and the statistics body key. The peer's
// request log then shows every request of a check in the order it was made.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/peer_server.h"
#include "services/test_machine.h"

namespace testsupport {

constexpr char kUpdateHost[] = "update.example.test";
constexpr char kStatisticsHost[] = "stats.example.test";
constexpr char kInstallStatisticsHost[] = "api.example.test";
constexpr char kStatisticsBodyKey[] = "Kq3#vR8!pZ2@mW5&";

class UpdateServicesPeer {
 public:
  explicit UpdateServicesPeer(const TestMachine& machine);
  bool ok() const { return process_ && process_->ok(); }
  std::string Output() const { return process_->Output(); }

  // Puts an update file under the served folder, e.g. Put("ravendel/cd.cab", bytes).
  void Put(const std::string& path, const std::string& bytes) const;
  void Remove(const std::string& path) const;
  // Replaces the statistics answers (stats_service.py --config).
  void SetConfig(const std::string& json) const;
  // The recorded requests, oldest first.
  std::vector<Json::Value> Log() const;
  // "METHOD path" of every request, oldest first.
  std::vector<std::string> Requests() const;
  // How many requests asked for `path` ("/ravendel/cd.cab").
  int RequestsFor(const std::string& path) const;
  // The folder the peer shares with the test (hold files, ...).
  std::filesystem::path dir() const { return process_->dir(); }

 private:
  std::filesystem::path files_, config_, log_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace testsupport
