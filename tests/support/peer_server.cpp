#include "tests/support/peer_server.h"

#include <json/json.h>

#include "platform/deployment_settings.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

// Binary mode keeps the bytes as they are; a missing file gives an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parser's error text is dropped; callers only see success or failure.
bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Characters outside the alphabet, such as '=' padding and line breaks, are skipped; each time 8
// bits are pending the top byte is emitted, so "TWE=" gives "Ma".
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
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;
    // Fewer than 14 bits are ever pending, so masking to 24 bits loses nothing and keeps acc from
    // overflowing on long input.
    acc = ((acc << 6) | v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Lines that are not JSON objects are skipped; missing fields come back empty, 0 or false, and
// headers keep their logged order as name and value pairs.
std::vector<RecordedRequest> ReadLog(const std::filesystem::path& log) {
  std::vector<RecordedRequest> out;
  std::istringstream lines(ReadAll(log));
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value v;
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
    for (const auto& h : v["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Matches without regard to case and returns the first match; an empty result does not tell an
// absent header from an empty one, which HasHeader does.
std::string RecordedRequest::Header(std::string_view name) const {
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

HttpPeer::HttpPeer(std::string_view script_json, const std::vector<std::string>& tls_hosts,
                   double idle_timeout_seconds) {
  auto script = dir_.path() / "script.json";
  std::ofstream(script, std::ios::binary) << script_json;
  std::vector<std::string> args = {"--script", script.string(),
                                   "--log", (dir_.path() / "requests.jsonl").string(),
                                   "--ready", (dir_.path() / "ready.json").string(),
                                   "--idle-timeout", std::to_string(idle_timeout_seconds)};
  // Certificates are made only when hosts are given, before the script starts, so the paths passed
  // as --cert and --key exist.
  if (!tls_hosts.empty()) {
    certs_ = MakeTestCertificates(dir_.path(), tls_hosts);
    args.insert(args.end(), {"--cert", certs_.cert.string(), "--key", certs_.key.string()});
  }
  peer_ = std::make_unique<PythonPeer>("http_server.py", args);
}

// Gives 0 when the ready file is missing or unreadable, or when the key is absent or not an
// integer.
int HttpPeer::Ready(const char* key) const {
  Json::Value v;
  if (!ParseJson(ReadAll(dir_.path() / "ready.json"), &v) || !v.isObject()) return 0;
  return v[key].isInt() ? v[key].asInt() : 0;
}

std::vector<RecordedRequest> HttpPeer::Requests() const {
  return ReadLog(dir_.path() / "requests.jsonl");
}

namespace {
std::vector<std::string> ProxyArgs(const std::filesystem::path& dir, const std::vector<std::string>& routes) {
  std::vector<std::string> args = {"--log", (dir / "requests.jsonl").string()};
  // Each route becomes its own --route argument, in the given order.
  for (const auto& r : routes) args.insert(args.end(), {"--route", r});
  return args;
}
}  // namespace

ProxyPeer::ProxyPeer(const std::vector<std::string>& routes)
    : peer_("proxy.py", ProxyArgs(dir_.path(), routes)) {}

std::vector<RecordedRequest> ProxyPeer::Requests() const {
  return ReadLog(dir_.path() / "requests.jsonl");
}

void UseLoopbackNames(const TestMachine& machine, const std::vector<std::string>& names,
                      const std::string& ca_path) {
  const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
  std::string text = machine.ReadFile(hosts);
  // Ending an unterminated last line first keeps the new entry from being glued onto it.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  for (const auto& n : names) text += "127.0.0.1 " + n + "\r\n";
  machine.WriteFile(hosts, text);
  platform::DeploymentSettings s = platform::Settings();
  s.ca_bundle = ca_path;
  platform::SetSettingsForTest(s);
}

// Byte i is PatternByte(offset + i), so a slice taken at any offset equals the same bytes of a
// longer pattern.
std::string PatternBytes(std::size_t offset, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
  return out;
}

}  // namespace testsupport
