// WinINet over libcurl's multi interface: one easy handle per request, driven on the calling
// thread, so every call stays synchronous as the program expects while the body streams
// through a bounded window instead of being read whole into memory.
#include "platform/net/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/net/net.h"
#include "platform/text/text.h"

namespace {

// Copied into every new Session; NewRequest copies it from the session into the Request, where
// Prepare hands it to CURLOPT_CONNECTTIMEOUT_MS.
constexpr DWORD kDefaultConnectTimeoutMs = 60000;
// Body bytes held in memory ahead of the reader; the connection waits beyond this.
constexpr size_t kBodyWindow = 1 << 20;
// Passed as CURLOPT_MAXREDIRS; going past it ends the transfer with CURLE_TOO_MANY_REDIRECTS,
// which MapCurlError reports as ERROR_HTTP_REDIRECT_FAILED.
constexpr long kMaxRedirects = 10;

// The tag lets Lookup and InternetSetOptionW check a handle's type before they static-cast the
// shared Object to its derived type.
enum class Kind { kSession, kConnection, kRequest };

// Base of every handle-table entry; kind is fixed at construction and must match the derived type,
// since the casts in Lookup and InternetSetOptionW trust it.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

// What ends a request before the network does (INTERNET_OPTION_END_TICK, _CANCEL_FLAG).
struct CutOff {
  ULONGLONG end_tick = 0;                    // 0: none
  // Not owned: only read with load() in EndIfCutOff, so the atomic must outlive every request that
  // carries the pointer.
  const std::atomic<bool>* cancel = nullptr;
};

// Holds defaults only; NewRequest copies them by value, so an option set on the session later does
// not reach requests that are already open.
struct Session : Object {
  Session() : Object(Kind::kSession) {}
  std::string agent;
  std::string proxy;  // host:port, empty for a direct connection
  DWORD connect_timeout_ms = kDefaultConnectTimeoutMs;
  CutOff cut_off;
};

// Makes no network traffic; the shared_ptr keeps the session alive for HttpOpenRequestW even if
// the session handle is closed first.
struct Connection : Object {
  Connection() : Object(Kind::kConnection) {}
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
};

struct Request : Object {
  Request() : Object(Kind::kRequest) {}
  // The easy handle leaves the multi before either is cleaned up, and the header list is freed
  // last because libcurl uses it until the easy handle is gone.
  ~Request() override {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::string url, verb, agent, proxy;
  DWORD flags = 0;
  DWORD connect_timeout_ms = kDefaultConnectTimeoutMs;
  CutOff cut_off;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // Start sets started; OnHeader sets headers_done when a final block ends; Drive or EndIfCutOff
  // sets finished.
  bool started = false, headers_done = false, finished = false;
  bool cut = false;  // finished by its cancel flag or end tick
  // Stays CURLE_OK until Drive copies the DONE message's code or EndIfCutOff writes its own.
  CURLcode result = CURLE_OK;

  // The response in progress (the last header block wins).
  long status = 0;
  std::string status_text, raw_headers;
  std::vector<std::pair<std::string, std::string>> headers;
  // Lets OnHeader tell a 3xx block that libcurl will follow (it has a Location) from a final one.
  bool block_has_location = false;

  // Body window.
  std::string body;
  // Count of bytes already handed to InternetReadFile; the unread part is body.size() - body_pos.
  size_t body_pos = 0;
  // Raises the window above kBodyWindow for a large read: a 4 MiB read makes the limit in OnBody
  // and Resume 4 MiB, so the read can fill.
  size_t want = 0;  // bytes the current read waits for
  // Set when OnBody returns CURL_WRITEFUNC_PAUSE; only Resume clears it.
  bool write_paused = false;

  // Streamed request body (HttpSendRequestExW).
  std::string upload;
  // Count of upload bytes already given to libcurl; it drops back to 0 whenever OnUpload drains
  // the buffer.
  size_t upload_pos = 0;
  // upload_ended is set by HttpEndRequestW and makes OnUpload report the end of the body (0)
  // instead of pausing.
  bool upload_ended = false, read_paused = false;
};

// Maps opaque handle values to objects. Only the map is guarded by mu_; the objects it returns are
// not.
class HandleTable {
 public:
  // next_ grows by 8 before each insert, so the first handle is 0x10008 and the next 0x10010.
  HINTERNET Add(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(mu_);
    next_ += 8;
    objects_[next_] = std::move(object);
    return reinterpret_cast<HINTERNET>(next_);
  }
  // Returns a shared_ptr copy, so the object stays alive for the current call even if another
  // thread closes the handle meanwhile.
  std::shared_ptr<Object> Get(HINTERNET h) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(h));
    return it == objects_.end() ? nullptr : it->second;
  }
  // Gives the object back so the caller drops the table's reference; the object is destroyed when
  // the last reference, possibly held by a call in progress, goes away.
  std::shared_ptr<Object> Remove(HINTERNET h) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mu_;
  std::uintptr_t next_ = 0x10000;
  std::map<std::uintptr_t, std::shared_ptr<Object>> objects_;
};

HandleTable& Handles() {
  // Process lifetime: a worker may still be inside a request while the program exits.
  static HandleTable* table = new HandleTable;
  return *table;
}

// Unknown handles fail with ERROR_INVALID_HANDLE and the wrong kind with
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE; the static cast is valid only because kind matched.
template <typename T>
std::shared_ptr<T> Lookup(HINTERNET h, Kind kind) {
  auto object = Handles().Get(h);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// ASCII-only lowering; the cast to unsigned char keeps bytes at or above 0x80 valid input for
// tolower.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Maps each byte to one wchar_t rather than decoding UTF-8: header byte 0xE9 becomes U+00E9, and a
// two-byte UTF-8 sequence becomes two characters.
std::wstring Widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// URL text for libcurl: UTF-8 with bytes outside printable ASCII percent-escaped.
std::string UrlBytes(std::wstring_view wide) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text::WideToUtf8(wide)) {
    // Space, control bytes and every byte of a multibyte UTF-8 character are escaped: "é" (C3 A9)
    // becomes "%C3%A9" and a space becomes "%20". '%' is printable and passes unchanged, so text
    // that is already escaped is not escaped twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Any code not listed falls through to ERROR_INTERNET_CONNECTION_ABORTED.
DWORD MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// libcurl calls this once per header line of every response block, interim and redirect blocks
// included; returning n accepts the line.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts a new block and wipes the last one, so only the final block survives.
  // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/1.1 200" gives 200 and empty text.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->headers.clear();
    r->raw_headers = line + "\r\n";
    r->block_has_location = false;
    r->status = 0;
    r->status_text.clear();
    auto sp = line.find(' ');
    if (sp != std::string::npos) {
      r->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
      auto sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) r->status_text = line.substr(sp2 + 1);
    }
    return n;
  }
  // A blank line ends the block. It is final unless it is 1xx or a redirect libcurl will follow: a
  // 302 with Location is interim by default but final under INTERNET_FLAG_NO_AUTO_REDIRECT, and a
  // 304 is always final.
  if (line.empty()) {
    r->raw_headers += "\r\n";
    bool following = (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    bool interim = r->status / 100 == 1 ||
                   (following && r->status / 100 == 3 && r->status != 304 && r->block_has_location);
    if (!interim) r->headers_done = true;
    return n;
  }
  // Every line goes into raw_headers; only lines with a colon become name/value pairs. The value
  // loses its leading spaces and tabs, and the CR/LF was removed above.
  r->raw_headers += line + "\r\n";
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    if (Lower(name) == "location") r->block_has_location = true;
    r->headers.emplace_back(std::move(name), line.substr(v));
  }
  return n;
}

// The check comes before the append. The window can therefore overshoot by one chunk: at 1 MiB
// minus 1 unread, a whole chunk is still taken. A paused chunk is not stored, and libcurl delivers
// it again after the unpause.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  if (r->body.size() - r->body_pos >= std::max(kBodyWindow, r->want)) {
    r->write_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  r->body.append(data, n);
  return n;
}

// With nothing buffered this pauses the send until InternetWriteFile adds data, or returns 0 (end
// of body) once HttpEndRequestW has set upload_ended.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t avail = r->upload.size() - r->upload_pos;
  if (avail == 0) {
    if (r->upload_ended) return 0;
    r->read_paused = true;
    return CURL_READFUNC_PAUSE;
  }
  size_t n = std::min(avail, size * count);
  std::memcpy(buffer, r->upload.data() + r->upload_pos, n);
  r->upload_pos += n;
  // A drained buffer is reset so repeated writes do not let upload grow without bound.
  if (r->upload_pos == r->upload.size()) {
    r->upload.clear();
    r->upload_pos = 0;
  }
  return n;
}

// Lifts only a pause whose reason has gone: room in the body window for the receive side, new data
// or the end of the body for the send side. curl_easy_pause takes the whole state, so the mask
// keeps the other side paused, e.g. CURLPAUSE_RECV when only the send side resumes.
void Resume(Request& r) {
  if (!r.write_paused && !r.read_paused) return;
  bool need_body = r.write_paused && r.body.size() - r.body_pos < std::max(kBodyWindow, r.want);
  bool need_upload = r.read_paused && (r.upload.size() > r.upload_pos || r.upload_ended);
  if (!need_body && !need_upload) return;
  if (need_body) r.write_paused = false;
  if (need_upload) r.read_paused = false;
  int mask = (r.write_paused ? CURLPAUSE_RECV : 0) | (r.read_paused ? CURLPAUSE_SEND : 0);
  curl_easy_pause(r.easy, mask);
}

// Ends the request when its cancel flag is set or its end tick has passed; true when it has
// been ended so (now or before).
bool EndIfCutOff(Request& r) {
  // Latched: once cut it stays cut. A transfer that finished on its own returns false, so buffered
  // data can still be read.
  if (r.cut || r.finished) return r.cut;
  const bool cancelled = r.cut_off.cancel && r.cut_off.cancel->load();
  // An end_tick of 0 disables the deadline. The cancel flag is tested first, so when both apply
  // the result is CURLE_ABORTED_BY_CALLBACK, later reported as ERROR_INTERNET_OPERATION_CANCELLED.
  if (!cancelled && (r.cut_off.end_tick == 0 || GetTickCount64() < r.cut_off.end_tick)) return false;
  r.finished = r.cut = true;
  r.result = cancelled ? CURLE_ABORTED_BY_CALLBACK : CURLE_OPERATION_TIMEDOUT;
  return true;
}

// One round of the transfer: move what can move, then wait briefly for the sockets — unless
// the transfer is paused, which means its waiting side has what it waits for.
void Drive(Request& r) {
  if (EndIfCutOff(r)) return;
  int running = 0;
  // A failure of the multi handle itself is recorded as CURLE_FAILED_INIT, which MapCurlError
  // reports as ERROR_INTERNET_CONNECTION_ABORTED.
  if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
    r.finished = true;
    r.result = CURLE_FAILED_INIT;
    return;
  }
  // The multi holds only this easy handle, so 0 running means it is done; its DONE message carries
  // the transfer's code.
  if (running == 0) {
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(r.multi, &queued)) {
      if (m->msg == CURLMSG_DONE) r.result = m->data.result;
    }
    r.finished = true;
    return;
  }
  if (r.write_paused || r.read_paused) return;
  // The 100 ms limit bounds how long a set cancel flag or a passed end tick can go unnoticed.
  curl_multi_poll(r.multi, nullptr, 0, 100, nullptr);
}

// Creates the curl handles and sets every option from the Request; on failure the Request
// destructor frees whichever handle was created.
bool Prepare(Request& r, const std::string& extra_headers) {
  r.easy = curl_easy_init();
  r.multi = curl_multi_init();
  if (!r.easy || !r.multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  CURL* h = r.easy;
  platform::ApplyMachineNetwork(h, r.url);
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout_ms));
  if (!r.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, r.agent.c_str());
  platform::UseProxy(h, r.proxy);
  // Keeps a proxy's CONNECT reply out of OnHeader, so it cannot be taken for a response block.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  bool follow = (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  // Must agree with OnHeader's "following" test; otherwise headers_done would be set on a redirect
  // block, or never on a final 3xx.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);

  // An empty verb means GET; POST and HEAD use their own options, and any other verb is sent as
  // custom method text.
  std::string verb = r.verb.empty() ? "GET" : r.verb;
  if (verb == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (verb == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (verb != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  // Header lines as the program wrote them; libcurl's own "Expect" is not WinINet's way.
  std::string lines = extra_headers;
  // Splits on LF, trims trailing CR/LF and skips blank lines: "A: 1\r\nB: 2\r\n" yields "A: 1" and
  // "B: 2".
  size_t start = 0;
  auto add = [&](const std::string& line) {
    // curl_slist_append returns null on failure without freeing the list, so the old list is kept
    // and only this line is lost.
    if (curl_slist* grown = curl_slist_append(r.header_list, line.c_str())) r.header_list = grown;
  };
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    std::string line = lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) add(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An "Expect:" line with no value removes libcurl's default "Expect: 100-continue" from POSTs.
  if (verb == "POST") add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.header_list);
  return true;
}

// Adding the easy handle to the multi lets the next curl_multi_perform begin the transfer. started
// then blocks option changes and a second send.
bool Start(Request& r) {
  if (curl_multi_add_handle(r.multi, r.easy) != CURLM_OK) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return false;
  }
  r.started = true;
  return true;
}

// Resume runs before each Drive; for HttpEndRequestW this lifts the send pause so OnUpload can
// report the end of the body. A transfer that finishes without a final block with a CURLE_OK
// result is reported as ERROR_HTTP_INVALID_SERVER_RESPONSE.
bool WaitForHeaders(Request& r) {
  while (!r.headers_done && !r.finished) {
    Resume(r);
    Drive(r);
  }
  if (!r.headers_done) {
    SetLastError(MapCurlError(r.result == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : r.result));
    return false;
  }
  return true;
}

// Session settings are copied by value at open time.
std::shared_ptr<Request> NewRequest(const Session& s, std::string url, std::string verb, DWORD flags) {
  auto r = std::make_shared<Request>();
  r->url = std::move(url);
  r->verb = std::move(verb);
  r->flags = flags;
  r->agent = s.agent;
  r->proxy = s.proxy;
  r->connect_timeout_ms = s.connect_timeout_ms;
  r->cut_off = s.cut_off;
  return r;
}

// Searches only the final block, ignores case and returns the first match when a header repeats.
bool HeaderValue(const Request& r, const std::string& name, std::string* value) {
  std::string wanted = Lower(name);
  for (const auto& [k, v] : r.headers) {
    if (Lower(k) == wanted) {
      *value = v;
      return true;
    }
  }
  return false;
}

// *length is a capacity that counts the terminator: a 5-character value needs 6. A part whose
// length is 0 is skipped, and its text keeps whatever the caller had.
bool FitPart(const std::wstring& value, std::wstring* out, DWORD* length) {
  if (*length == 0) return true;  // not wanted
  if (value.size() + 1 > *length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  *out = value;
  *length = static_cast<DWORD>(value.size());
  return true;
}

}  // namespace

// proxy_bypass and flags are not used; an unknown access type fails with ERROR_INVALID_PARAMETER.
HINTERNET InternetOpenW(const std::wstring& agent, DWORD access_type, const std::wstring& proxy,
                        const std::wstring& /*proxy_bypass*/, DWORD /*flags*/) {
  auto s = std::make_shared<Session>();
  s->agent = text::WideToUtf8(agent);
  switch (access_type) {
    case INTERNET_OPEN_TYPE_PRECONFIG: s->proxy = platform::SystemProxy(); break;
    case INTERNET_OPEN_TYPE_DIRECT: break;
    case INTERNET_OPEN_TYPE_PROXY: s->proxy = text::WideToUtf8(proxy); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  return Handles().Add(std::move(s));
}

// Uses Get rather than Lookup because both sessions and requests are accepted; connections fail
// with ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  auto object = Handles().Get(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD ms = 0;
  ULONGLONG end_tick = 0;
  const std::atomic<bool>* cancel = nullptr;
  void* value = nullptr;
  DWORD needed = 0;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: value = &ms; needed = sizeof ms; break;
    case INTERNET_OPTION_END_TICK: value = &end_tick; needed = sizeof end_tick; break;
    case INTERNET_OPTION_CANCEL_FLAG: value = &cancel; needed = sizeof cancel; break;
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
  if (!buffer || length < needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Exactly the option's size is copied; extra length is ignored.
  std::memcpy(value, buffer, needed);
  // Writes only the field of the option being set; the other settings stay as they were.
  auto apply = [&](DWORD* timeout, CutOff* cut_off) {
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT) *timeout = ms;
    if (option == INTERNET_OPTION_END_TICK) cut_off->end_tick = end_tick;
    if (option == INTERNET_OPTION_CANCEL_FLAG) cut_off->cancel = cancel;
  };
  if (object->kind == Kind::kSession) {
    auto& session = static_cast<Session&>(*object);
    apply(&session.connect_timeout_ms, &session.cut_off);
  } else if (object->kind == Kind::kRequest) {
    auto& r = static_cast<Request&>(*object);
    // After Start the easy handle already carries its options, so changes are refused from then
    // on.
    if (r.started) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    apply(&r.connect_timeout_ms, &r.cut_off);
  } else {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  return TRUE;
}

HINTERNET InternetOpenUrlW(HINTERNET session, const std::wstring& url, const std::wstring& headers,
                           DWORD flags, DWORD_PTR /*context*/) {
  auto s = Lookup<Session>(session, Kind::kSession);
  if (!s) return nullptr;
  URL_COMPONENTSW parts;
  // Every part length is 0, so nothing is copied; the call only checks the URL's form and sets
  // nScheme.
  if (!InternetCrackUrlW(url, 0, &parts)) return nullptr;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  auto r = NewRequest(*s, UrlBytes(url), "GET", flags);
  // A handle is added only after the response headers have arrived; on failure r is destroyed here
  // and nothing enters the table.
  if (!Prepare(*r, text::WideToUtf8(headers)) || !Start(*r) || !WaitForHeaders(*r)) return nullptr;
  return Handles().Add(std::move(r));
}

HINTERNET InternetConnectW(HINTERNET session, const std::wstring& server, INTERNET_PORT port,
                           const std::wstring& user, const std::wstring& password, DWORD service,
                           DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto s = Lookup<Session>(session, Kind::kSession);
  if (!s) return nullptr;
  // Only the HTTP service without credentials is accepted.
  if (service != INTERNET_SERVICE_HTTP || !user.empty() || !password.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (server.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->host = text::WideToUtf8(server);
  c->port = port;
  return Handles().Add(std::move(c));
}

HINTERNET HttpOpenRequestW(HINTERNET connection, const std::wstring& verb, const std::wstring& object,
                           const std::wstring& /*version*/, const std::wstring& /*referrer*/,
                           DWORD flags, DWORD_PTR /*context*/) {
  auto c = Lookup<Connection>(connection, Kind::kConnection);
  if (!c) return nullptr;
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  INTERNET_PORT port = c->port != INTERNET_INVALID_PORT_NUMBER
                           ? c->port
                           : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  // Any colon marks an IPv6 literal, which is bracketed for the URL: "::1" becomes "[::1]".
  std::string host = c->host.find(':') != std::string::npos ? "[" + c->host + "]" : c->host;
  std::string path = UrlBytes(object);
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
  // An empty verb is passed through as it is; Prepare turns it into GET.
  auto r = NewRequest(*c->session, url, text::WideToUtf8(verb), flags);
  return Handles().Add(std::move(r));
}

BOOL HttpSendRequestW(HINTERNET request, const std::wstring& headers, const void* optional,
                      DWORD optional_length) {
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (r->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (!Prepare(*r, text::WideToUtf8(headers))) return FALSE;
  if (optional && optional_length > 0) {
    // The size is set before CURLOPT_COPYPOSTFIELDS so libcurl copies exactly that many bytes,
    // zero bytes included; the caller's buffer is free once the call returns.
    curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(optional_length));
    curl_easy_setopt(r->easy, CURLOPT_COPYPOSTFIELDS, static_cast<const char*>(optional));
  } else if (r->verb == "POST") {
    // An empty POST body is given explicitly so libcurl does not fall back to its default read
    // callback.
    curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(r->easy, CURLOPT_COPYPOSTFIELDS, "");
  }
  return Start(*r) && WaitForHeaders(*r) ? TRUE : FALSE;
}

// The body comes from Request::upload through OnUpload, and total_length is sent as the body's
// size. A verb other than POST stays the method name because Prepare set it as a custom request.
BOOL HttpSendRequestExW(HINTERNET request, const std::wstring& headers, DWORD total_length) {
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (r->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (!Prepare(*r, text::WideToUtf8(headers))) return FALSE;
  curl_easy_setopt(r->easy, CURLOPT_POST, 1L);
  curl_easy_setopt(r->easy, CURLOPT_READFUNCTION, OnUpload);
  curl_easy_setopt(r->easy, CURLOPT_READDATA, r.get());
  curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total_length));
  if (!Start(*r)) return FALSE;
  // Connect now, as Windows does, so an unreachable server fails here.
  while (!r->read_paused && !r->finished && !r->headers_done) Drive(*r);
  if (r->finished && !r->headers_done) {
    SetLastError(MapCurlError(r->result == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : r->result));
    return FALSE;
  }
  return TRUE;
}

// Returns only after libcurl has taken every appended byte through OnUpload, so the buffer is
// empty between writes; *written is set only on success.
BOOL InternetWriteFile(HINTERNET request, const void* buffer, DWORD length, DWORD* written) {
  if (written) *written = 0;
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (!r->started || r->upload_ended) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  r->upload.append(static_cast<const char*>(buffer), length);
  // The new data lets Resume lift a send pause on the first round.
  while (r->upload.size() > r->upload_pos && !r->finished) {
    Resume(*r);
    Drive(*r);
  }
  if (r->upload.size() > r->upload_pos) {
    // A transfer that ended with data unsent and a CURLE_OK result is reported through
    // CURLE_SEND_ERROR, which maps to ERROR_INTERNET_CONNECTION_ABORTED.
    SetLastError(MapCurlError(r->result == CURLE_OK ? CURLE_SEND_ERROR : r->result));
    return FALSE;
  }
  if (written) *written = length;
  return TRUE;
}

BOOL HttpEndRequestW(HINTERNET request) {
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (!r->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // After this, Resume lifts the send pause and OnUpload returns 0, ending the body, before the
  // response is awaited.
  r->upload_ended = true;
  return WaitForHeaders(*r) ? TRUE : FALSE;
}

// index is ignored, and only the final header block is searched. The level is the low 16 bits;
// among the modifier bits only HTTP_QUERY_FLAG_NUMBER is honoured.
BOOL HttpQueryInfoW(HINTERNET request, DWORD info_level, void* buffer, DWORD* length, DWORD* /*index*/) {
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  // A null buffer is accepted only with *length 0, as a size query.
  if (!length || (!buffer && *length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!r->headers_done) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  bool as_number = (info_level & HTTP_QUERY_FLAG_NUMBER) != 0;
  DWORD level = info_level & 0xFFFF;
  std::string value;
  bool found = true;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(r->status); break;
    case HTTP_QUERY_STATUS_TEXT: value = r->status_text; break;
    case HTTP_QUERY_CONTENT_LENGTH: found = HeaderValue(*r, "Content-Length", &value); break;
    case HTTP_QUERY_CONTENT_TYPE: found = HeaderValue(*r, "Content-Type", &value); break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: value = r->raw_headers; break;
    case HTTP_QUERY_CUSTOM: {
      // The header name is read from the buffer up to its terminator or its capacity. The value is
      // found before anything is written, so the buffer can then take the value.
      const auto* name = static_cast<const wchar_t*>(buffer);
      size_t max = *length / sizeof(wchar_t);
      size_t n = 0;
      while (n < max && name[n] != 0) ++n;
      found = HeaderValue(*r, text::WideToUtf8(std::wstring_view(name, n)), &value);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (as_number) {
    if (*length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // Parsed in base 10; text that is not a number yields 0. Content-Length "1234" gives 1234.
    DWORD n = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    std::memcpy(buffer, &n, sizeof n);
    *length = sizeof(DWORD);
    return TRUE;
  }
  std::wstring wide = Widen(value);
  // The size counts the terminator: "200" needs (3 + 1) * sizeof(wchar_t) bytes, while on success
  // *length excludes it.
  DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  if (*length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, wide.c_str(), needed);
  *length = needed - sizeof(wchar_t);
  return TRUE;
}

// Waits until to_read bytes are buffered or the transfer ends, then copies. A read of 0 bytes
// returns at once.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) {
  if (!read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  auto r = Lookup<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  if (!r->headers_done) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // Checked before waiting, so a request already cut fails without touching the network.
  if (EndIfCutOff(*r)) {
    SetLastError(MapCurlError(r->result));
    return FALSE;
  }
  r->want = to_read;
  while (r->body.size() - r->body_pos < to_read && !r->finished) {
    // Once the consumed part reaches half the buffer it is erased: with 1.5 MiB held and 1 MiB
    // read, 1 MiB goes and body_pos drops to 0.
    if (r->body_pos > 0 && r->body_pos >= r->body.size() / 2) {
      r->body.erase(0, r->body_pos);
      r->body_pos = 0;
    }
    // Resume first, so a receive pause from an earlier full window is lifted now that there is
    // room.
    Resume(*r);
    Drive(*r);
  }
  // A read that waited when the request was cut fails, as a cancelled call does on Windows.
  if (EndIfCutOff(*r)) {
    SetLastError(MapCurlError(r->result));
    return FALSE;
  }
  // Fewer than to_read bytes are returned only after the transfer has finished.
  size_t n = std::min<size_t>(to_read, r->body.size() - r->body_pos);
  if (n > 0) std::memcpy(buffer, r->body.data() + r->body_pos, n);
  r->body_pos += n;
  *read = static_cast<DWORD>(n);
  // An error that ended the transfer is reported only once the buffered bytes have all been read.
  if (n == 0 && r->finished) {
    // A body cut short by the server just ends; a stalled or broken transfer is an error.
    switch (r->result) {
      case CURLE_OK:
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
        return TRUE;
      default:
        SetLastError(MapCurlError(r->result));
        return FALSE;
    }
  }
  return TRUE;
}

// Removing drops the table's reference; a Request's curl handles are freed by its destructor when
// the last reference goes. Connections and requests keep their own handles when a session is
// closed.
BOOL InternetCloseHandle(HINTERNET handle) {
  if (!Handles().Remove(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// flags are ignored. Any scheme made of letters, digits, '+', '-' or '.' is accepted; only http
// and https get a scheme kind and a default port.
BOOL InternetCrackUrlW(const std::wstring& url, DWORD /*flags*/, URL_COMPONENTSW* c) {
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto invalid = [] {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return FALSE;
  };
  size_t sep = url.find(L"://");
  // "://" must be present with a scheme before it, so "mailto:x" and "://h" both fail.
  if (sep == std::wstring::npos || sep == 0) return invalid();
  std::wstring scheme = url.substr(0, sep);
  for (wchar_t ch : scheme) {
    if (!std::iswalnum(ch) && ch != L'+' && ch != L'-' && ch != L'.') return invalid();
  }
  size_t auth_start = sep + 3;
  // The authority ends at the first '/', '?' or '#'; that character starts the path.
  size_t auth_end = url.find_first_of(L"/?#", auth_start);
  if (auth_end == std::wstring::npos) auth_end = url.size();
  std::wstring authority = url.substr(auth_start, auth_end - auth_start);
  std::wstring rest = url.substr(auth_end);

  std::wstring user, password;
  // The last '@' ends the user info, and the first colon in it splits user from password:
  // "a:b:c@h" gives user "a" and password "b:c".
  size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) {
    std::wstring info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = info.find(L':');
    user = info.substr(0, colon);
    if (colon != std::wstring::npos) password = info.substr(colon + 1);
  }
  std::wstring host, port_text;
  // For a bracketed IPv6 host the brackets are removed, and only ":port" may follow the closing
  // bracket.
  if (!authority.empty() && authority[0] == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring::npos) return invalid();
    host = authority.substr(1, close - 1);
    std::wstring after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != L':') return invalid();
      port_text = after.substr(1);
      if (port_text.empty()) return invalid();
    }
  } else {
    // Otherwise the last colon splits off the port: "h:8080" gives host "h" and port 8080, while
    // "h:" fails.
    size_t colon = authority.rfind(L':');
    host = authority.substr(0, colon);
    if (colon != std::wstring::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return invalid();
    }
  }
  if (host.empty()) return invalid();

  std::wstring lower_scheme = text::ToLower(scheme);
  INTERNET_SCHEME kind = lower_scheme == L"http"    ? INTERNET_SCHEME_HTTP
                         : lower_scheme == L"https" ? INTERNET_SCHEME_HTTPS
                                                    : INTERNET_SCHEME_UNKNOWN;
  DWORD port = kind == INTERNET_SCHEME_HTTP ? 80 : kind == INTERNET_SCHEME_HTTPS ? 443 : 0;
  if (!port_text.empty()) {
    // At most five digits in the range 1 to 65535; "00080" is read as 80.
    if (port_text.size() > 5) return invalid();
    port = 0;
    for (wchar_t ch : port_text) {
      if (ch < L'0' || ch > L'9') return invalid();
      port = port * 10 + static_cast<DWORD>(ch - L'0');
    }
    if (port == 0 || port > 65535) return invalid();
  }

  std::wstring path = rest, extra;
  // The query and fragment are split off only when extra info is wanted; otherwise they stay in
  // the path.
  if (c->dwExtraInfoLength > 0) {
    size_t q = rest.find_first_of(L"?#");
    if (q != std::wstring::npos) {
      path = rest.substr(0, q);
      extra = rest.substr(q);
    }
  }
  // The parts are filled into a copy, so a part that does not fit leaves *c unchanged.
  URL_COMPONENTSW out = *c;
  if (!FitPart(scheme, &out.scheme, &out.dwSchemeLength) ||
      !FitPart(host, &out.host_name, &out.dwHostNameLength) ||
      !FitPart(user, &out.user_name, &out.dwUserNameLength) ||
      !FitPart(password, &out.password, &out.dwPasswordLength) ||
      !FitPart(path, &out.url_path, &out.dwUrlPathLength) ||
      !FitPart(extra, &out.extra_info, &out.dwExtraInfoLength)) {
    return FALSE;
  }
  out.nScheme = kind;
  out.nPort = static_cast<INTERNET_PORT>(port);
  *c = std::move(out);
  return TRUE;
}
