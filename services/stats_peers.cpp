/*
 * Runs one update/statistics peer process per test and lets the test drive it through files in a
 * per-machine folder. The constructor lays out the served files folder, config and log paths, then
 * starts the peer. It then redirects the machine's host names and HTTP port to the peer and
 * installs matching deployment settings. Later calls rewrite served files or config, or read back
 * the JSON-lines request log.
 */
#include "services/stats_peers.h"

#include <fstream>
#include <sstream>

#include "platform/registry/deployment_settings.h"

namespace testsupport {

namespace {

// Widens each byte to one wide character, so only ASCII text keeps its meaning; the host constants
// passed here are ASCII.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary file sits beside the target, so the rename below replaces the file in one step.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(tmp, path);  // the peer never sees half a file
}

}  // namespace

UpdateServicesPeer::UpdateServicesPeer(const TestMachine& machine) {
  const std::filesystem::path base = machine.root() / "update-services";
  files_ = base / "files";
  config_ = base / "config.json";
  log_ = base / "requests.jsonl";
  std::filesystem::create_directories(files_);
  // The config file exists with an empty object before the peer starts reading it.
  WriteAll(config_, "{}");
  process_ = std::make_unique<PeerProcess>(
      "update_host.py", std::vector<std::string>{"--files", files_.string(), "--body-key",
                                                 kStatisticsBodyKey, "--config", config_.string(),
                                                 "--log", log_.string()});
  // If the peer failed to start, the machine and the settings are left untouched and ok() reports
  // false.
  if (!process_->ok()) return;
  UseLoopbackNames(machine, {kUpdateHost, kStatisticsHost, kInstallStatisticsHost}, "");
  machine.SetIni("Network", "HttpPortOverride", std::to_string(process_->Port("port")));
  // Starts from the current settings so only the three hosts and the body key change.
  platform::DeploymentSettings s = platform::Settings();
  s.update_host = W(kUpdateHost);
  s.statistics_host = W(kStatisticsHost);
  s.install_statistics_host = W(kInstallStatisticsHost);
  s.statistics_body_key = kStatisticsBodyKey;
  platform::SetSettingsForTest(s);
}

void UpdateServicesPeer::Put(const std::string& path, const std::string& bytes) const {
  WriteAll(files_ / path, bytes);
}

void UpdateServicesPeer::Remove(const std::string& path) const {
  std::filesystem::remove(files_ / path);
}

void UpdateServicesPeer::SetConfig(const std::string& json) const { WriteAll(config_, json); }

std::vector<Json::Value> UpdateServicesPeer::Log() const {
  std::vector<Json::Value> records;
  std::ifstream in(log_);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::istringstream stream(line);
    // A line that does not parse is skipped rather than ending the read.
    if (Json::parseFromStream(builder, stream, &v, &errors)) records.push_back(v);
  }
  return records;
}

std::vector<std::string> UpdateServicesPeer::Requests() const {
  std::vector<std::string> out;
  for (const Json::Value& r : Log()) out.push_back(r["method"].asString() + " " + r["path"].asString());
  return out;
}

int UpdateServicesPeer::RequestsFor(const std::string& path) const {
  int n = 0;
  // Counts exact matches only, so "/a" does not count a request for "/a/b".
  for (const Json::Value& r : Log()) n += r["path"].asString() == path;
  return n;
}

}  // namespace testsupport
