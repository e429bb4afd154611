/*
 * Runs config_service.py as an HTTPS server for the primary host and, on request, as a second
 * plain-HTTP instance. Both instances share one answers folder and one request log in a private
 * temporary folder. SetAnswer writes a route's answer there as a JSON file. Encrypt runs the same
 * script once in encrypt mode.
 */
#include "services/config_service_peer.h"

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "services/s3_peer.h"

namespace testsupport {

namespace fs = std::filesystem;

ConfigServicePeer::ConfigServicePeer() {
  // The answers folder exists before either server starts or any SetAnswer call.
  fs::create_directories(dir_.path() / "answers");
  if (!MakeTestCertificates(dir_.path(), {kHost, "127.0.0.1"})) return;
  process_ = std::make_unique<PeerProcess>(
      "config_service.py",
      std::vector<std::string>{"serve", "--sign-key", kSignKey, "--answers", (dir_.path() / "answers").string(),
                               "--log", (dir_.path() / "requests.log").string(), "--cert",
                               (dir_.path() / "server.pem").string(), "--key", (dir_.path() / "server.key").string()});
}

bool ConfigServicePeer::ServeStandby() {
  // Without certificate arguments this instance serves plain HTTP; a second call replaces the
  // earlier standby object.
  standby_ = std::make_unique<PeerProcess>(
      "config_service.py",
      std::vector<std::string>{"serve", "--sign-key", kSignKey, "--answers", (dir_.path() / "answers").string(),
                               "--log", (dir_.path() / "requests.log").string()});
  return standby_->ok();
}

std::string ConfigServicePeer::StandbyHostSetting() const {
  if (!standby_ || !standby_->ok()) return "";
  return std::string(kStandbyHost) + ":" + std::to_string(standby_->Port("port"));
}

void ConfigServicePeer::SetAnswer(const std::string& route, const std::string& body, int status, double delay) const {
  Json::Value v;
  v["delay"] = delay;
  v["status"] = status;
  v["body"] = body;
  // Each route has one file, e.g. "config" gives answers/config.json holding body, status 200 and
  // delay 0, and a new call overwrites it.
  std::ofstream(dir_.path() / "answers" / (route + ".json")) << Json::FastWriter().write(v);
}

std::string ConfigServicePeer::RequestLog() const {
  std::ifstream in(dir_.path() / "requests.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ConfigServicePeer::Encrypt(const std::string& key_b64, const std::string& text) {
  std::string out;
  // The exit status is ignored; trailing CR/LF are stripped, so "abc=\n" becomes "abc=".
  RunPeerScript("config_service.py", {"encrypt", key_b64, text}, "", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace testsupport
