/*
 * Starts the Python peers under services/peers as background shell commands and reads back what
 * they report. PeerProcess builds the command line, adding the ready file, this process's id to
 * watch and the shared idle time-out. It then polls for the ready file, whose JSON gives the
 * peer's pid and ports. HttpPeer and ProxyPeer pass their arguments to a PeerProcess and parse the
 * JSON-lines request log the peer writes, with bodies decoded from base64. LoopbackSite combines a
 * TestMachine, an HttpPeer with certificates for its names, and hosts-file entries that send those
 * names to 127.0.0.1.
 */
#include "services/peer_server.h"

#include <json/json.h>

#include "platform/registry/deployment_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

// Wraps s in single quotes for /bin/sh; an embedded quote closes the literal, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The test process's id, for the peer to watch (read without any process API).
std::string OwnPid() {
  std::error_code ec;
  // /proc/self is a link named after the reading process's id; if it cannot be read, the peer is
  // told to watch "0".
  auto target = std::filesystem::read_symlink("/proc/self", ec);
  return ec ? std::string("0") : target.filename().string();
}

constexpr char kPython[] = "/usr/bin/python3";

std::string Base64Decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  // Characters outside the alphabet, such as '=' padding and line breaks, are skipped. Each
  // character adds six bits, and a byte is emitted once eight are held, so "TWE=" gives 'M' then
  // 'a'. Leftover bits of a partial group are dropped, and the 24-bit mask keeps acc from growing.
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;
    acc = ((acc << 6) | v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The idle time-out SetPeerIdleTimeout gives; negative: none given.
double& PeerIdleTimeout() {
  // Initialised once, on first use. A positive number in the environment wins; anything else
  // (unset, zero, negative, or text that atof reads as 0) gives -1. SetPeerIdleTimeout overwrites
  // this same static.
  static double seconds = [] {
    const char* text = std::getenv("RAVENDEL_PEER_IDLE_TIMEOUT");
    const double value = text ? std::atof(text) : 0;
    return value > 0 ? value : -1.0;
  }();
  return seconds;
}

}  // namespace

void SetPeerIdleTimeout(double seconds) { PeerIdleTimeout() = seconds; }

std::filesystem::path PeersDir() { return SourceDir() / "services" / "peers"; }

std::string RecordedRequest::Header(std::string_view name) const {
  // Both sides are lowered byte by byte, so only ASCII letters compare without case; the first
  // matching header wins.
  std::string wanted = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == wanted) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  std::string wanted = Lower(name);
  for (const auto& h : headers) {
    if (Lower(h.first) == wanted) return true;
  }
  return false;
}

bool MakeTestCertificates(const std::filesystem::path& dir, const std::vector<std::string>& hosts,
                          const std::string& prefix) {
  std::string cmd = std::string(kPython) + " " + Quote((PeersDir() / "testca.py").string()) + " " +
                    Quote(dir.string());
  for (const auto& h : hosts) cmd += " " + Quote(h);
  // The tool's output is discarded, so the exit status is the only sign of failure.
  cmd += " --prefix " + Quote(prefix) + " >/dev/null 2>&1";
  return RunCommand(cmd) == 0;
}

PeerProcess::PeerProcess(std::string_view script, const std::vector<std::string>& args) {
  auto ready = dir_.path() / "ready.json";
  std::string cmd = std::string(kPython) + " " + Quote((PeersDir() / std::string(script)).string());
  for (const auto& a : args) cmd += " " + Quote(a);
  // Added only when a time-out was set (0 included, meaning none) and the caller passed no
  // --idle-timeout of its own.
  if (PeerIdleTimeout() >= 0 && std::find(args.begin(), args.end(), "--idle-timeout") == args.end()) {
    std::ostringstream seconds;
    seconds << PeerIdleTimeout();
    cmd += " --idle-timeout " + seconds.str();
  }
  cmd += " --ready " + Quote(ready.string()) + " --watch-pid " + OwnPid();
  // The trailing & backgrounds the peer, so RunCommand returns once the shell has launched it, not
  // when the peer ends.
  cmd += " >" + Quote((dir_.path() / "output.txt").string()) + " 2>&1 </dev/null &";
  if (RunCommand(cmd) != 0) return;
  // A bounded wait for start-up, not a timing assertion: the peer writes the file when ready.
  for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ready_ = ReadAll(ready);
  Json::Value v;
  // A ready file without "pid" leaves pid_ at 0.
  if (ParseJson(ready_, &v) && v.isObject()) pid_ = v.get("pid", 0).asInt();
}

PeerProcess::~PeerProcess() { Stop(); }

void PeerProcess::Stop() {
  // pid_ is reset afterwards, so a second Stop, such as the destructor's after an explicit call,
  // sends nothing.
  if (pid_ > 0) RunCommand("kill " + std::to_string(pid_) + " 2>/dev/null");
  pid_ = 0;
}

int PeerProcess::Port(std::string_view key) const {
  Json::Value v;
  // Reparses the ready text on each call; a missing key or a non-integer value gives 0.
  if (!ParseJson(ready_, &v) || !v.isObject()) return 0;
  const Json::Value& p = v[std::string(key)];
  return p.isInt() ? p.asInt() : 0;
}

std::string PeerProcess::Output() const { return ReadAll(dir_.path() / "output.txt"); }

HttpPeer::HttpPeer(std::string_view script_json, const std::vector<std::string>& tls_hosts,
                   double idle_timeout_seconds) {
  auto script = certs_.path() / "script.json";
  {
    std::ofstream out(script, std::ios::binary);
    out << script_json;
  }
  log_ = certs_.path() / "requests.jsonl";
  std::vector<std::string> args = {"--script", script.string(), "--log", log_.string(),
                                   "--idle-timeout", std::to_string(idle_timeout_seconds)};
  if (!tls_hosts.empty()) {
    // If the certificates cannot be made, no process is started and ok() reports false.
    if (!MakeTestCertificates(certs_.path(), tls_hosts)) return;
    args.insert(args.end(), {"--cert", (certs_.path() / "server.pem").string(), "--key",
                             (certs_.path() / "server.key").string()});
  }
  process_ = std::make_unique<PeerProcess>("http_server.py", args);
}

namespace {
std::vector<RecordedRequest> ReadRequestLog(const std::filesystem::path& log) {
  std::vector<RecordedRequest> out;
  std::istringstream lines(ReadAll(log));
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value v;
    // Lines that are not JSON objects, such as a line the peer is still writing, are skipped.
    if (!ParseJson(line, &v) || !v.isObject()) continue;
    RecordedRequest r;
    r.method = v["method"].asString();
    r.target = v["target"].asString();
    r.path = v["path"].asString();
    r.query = v["query"].asString();
    r.version = v["version"].asString();
    r.body = Base64Decode(v["body_b64"].asString());
    r.tls = v["tls"].asBool();
    r.port = v["port"].asInt();
    // Each header is logged as a [name, value] pair; order and duplicates are kept.
    for (const auto& h : v["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
    out.push_back(std::move(r));
  }
  return out;
}
}  // namespace

std::vector<RecordedRequest> HttpPeer::Requests() const { return ReadRequestLog(log_); }

ProxyPeer::ProxyPeer(const std::vector<std::string>& routes) {
  std::vector<std::string> args = {"--log", (dir_.path() / "requests.jsonl").string()};
  for (const auto& r : routes) args.insert(args.end(), {"--route", r});
  process_ = std::make_unique<PeerProcess>("proxy.py", args);
}

std::vector<RecordedRequest> ProxyPeer::Requests() const {
  return ReadRequestLog(dir_.path() / "requests.jsonl");
}

void UseLoopbackNames(const TestMachine& machine, const std::vector<std::string>& names,
                      const std::string& ca_path) {
  const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
  std::string text = machine.ReadFile(hosts);
  // A last line without a newline is ended before appending, and an empty file gets no separator.
  // Each name gets its own CRLF-terminated line.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  for (const auto& n : names) text += "127.0.0.1 " + n + "\r\n";
  machine.WriteFile(hosts, text);
  // The current settings are copied, so only the CA bundle changes.
  platform::DeploymentSettings s = platform::Settings();
  s.ca_bundle = ca_path;
  platform::SetSettingsForTest(s);
}

std::string PatternBytes(std::size_t offset, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // Byte i is (((offset + i) mod 65536) × 7 + 13) mod 251: offset 0 gives 13, 20, 27, …, and
    // offset 65536 repeats offset 0.
    out[i] = static_cast<char>((((offset + i) % 65536) * 7 + 13) % 251);
  }
  return out;
}

LoopbackSite::LoopbackSite(std::string_view script_json, const std::vector<std::string>& site_names,
                           std::string_view machine_ini)
    : machine(machine_ini), peer(script_json, site_names), names(site_names) {
  UseLoopbackNames(machine, names, peer.ca_path());
}

std::string LoopbackSite::HttpUrl(const std::string& path, const std::string& name) const {
  // An empty name selects the first site name; with no names at all, at() throws
  // std::out_of_range.
  return "http://" + (name.empty() ? names.at(0) : name) + ":" + std::to_string(peer.http_port()) + path;
}

std::string LoopbackSite::HttpsUrl(const std::string& path, const std::string& name) const {
  return "https://" + (name.empty() ? names.at(0) : name) + ":" + std::to_string(peer.https_port()) + path;
}

std::wstring LoopbackSite::WHttpUrl(const std::string& path, const std::string& name) const {
  std::string s = HttpUrl(path, name);
  // Each byte is widened to one wide character, which leaves ASCII URLs unchanged.
  return std::wstring(s.begin(), s.end());
}

std::wstring LoopbackSite::WHttpsUrl(const std::string& path, const std::string& name) const {
  std::string s = HttpsUrl(path, name);
  return std::wstring(s.begin(), s.end());
}

std::string JsonText(const std::string& text) {
  // Adds the surrounding quotes and escapes quotes, backslashes and control characters.
  return Json::valueToQuotedString(text.c_str());
}

}  // namespace testsupport
