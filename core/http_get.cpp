/*
 * Fetches text over HTTP through a chain of fallbacks. HttpGetString tries CCurlClient first, then
 * WinInet (preconfigured proxy, then direct), then, for http URLs only, a hand-written GET over a
 * raw socket to port 80. One FetchRun is fixed at the start, and each stage receives only the time
 * that is left. The stop flag and the deadline are checked between stages, so a later stage never
 * starts once the fetch is over. HttpPostForm sends a form through CCurlClient and falls back to a
 * WinInet POST on the URL scheme's default port.
 */
#include "core/http_get.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "core/curl_client.h"
#include "core/run_log.h"
#include "platform/net/wininet.h"
#include "platform/net/winsock.h"
#include "platform/text/text.h"

namespace {

// Caps the WinInet connect timeout and the raw socket timeouts, even when the fetch itself has
// more time.
constexpr unsigned kHttpGetTimeoutMs = 20000;
// Read buffers hold one byte more than a read asks for, so a full block still ends in a zero byte
// for BlockText.
constexpr DWORD kReadBlock = 4096;

// The text of a block up to its first zero byte, decoded as the caller asked.
std::wstring BlockText(const char* block, bool utf8) {
  // The text stops at the first zero byte, so a zero inside a block also ends that block's text.
  return text::ToWide(std::string_view(block, std::strlen(block)), utf8 ? CP_UTF8 : CP_ACP);
}

// A session whose requests end with the fetch: at its end tick, or once its stop is set.
HINTERNET OpenSession(DWORD access, unsigned connect_timeout_ms, const FetchRun& run) {
  HINTERNET session = InternetOpenW(L"", access, L"", L"", 0);
  if (!session) return session;
  // 0 leaves WinInet's own connect timeout in place.
  if (connect_timeout_ms != 0) {
    DWORD ms = connect_timeout_ms;
    InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
  }
  if (const ULONGLONG end_tick = run.EndTick()) {
    InternetSetOptionW(session, INTERNET_OPTION_END_TICK, &end_tick, sizeof end_tick);
  }
  if (const std::atomic<bool>* stop = run.limits().stop) {
    // The option receives the flag's address, so the flag must stay alive for as long as the
    // session exists.
    InternetSetOptionW(session, INTERNET_OPTION_CANCEL_FLAG, &stop, sizeof stop);
  }
  return session;
}

bool IsHttpScheme(const std::wstring& url) {
  URL_COMPONENTSW parts;
  // Only plain http passes. https and anything unparsable skip the raw socket stage.
  return InternetCrackUrlW(url, 0, &parts) && parts.nScheme == INTERNET_SCHEME_HTTP;
}

// Windows Sockets started for one call, stopped when the call ends.
class WinsockSession {
 public:
  WinsockSession() {
    ws2::WSADATA data;
    // Asks for Windows Sockets 2.2. WSACleanup is called only when the start succeeded, keeping
    // the calls paired.
    started_ = ws2::WSAStartup(ws2::MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) ws2::WSACleanup();
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

class ScopedSocket {
 public:
  explicit ScopedSocket(ws2::SOCKET s) : s_(s) {}
  ~ScopedSocket() {
    if (s_ != ws2::INVALID_SOCKET) ws2::closesocket(s_);
  }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  ws2::SOCKET get() const { return s_; }

 private:
  ws2::SOCKET s_;
};

bool HasRequestBreakingCharacters(const std::wstring& s) {
  for (wchar_t c : s) {
    // A space, a control character or DEL in the host or the path could split the hand-written
    // request line or start a new header line. For example, "/a b" is refused before any
    // connection is made.
    if (c <= L' ' || c == 0x7F) return true;
  }
  return false;
}

// The JSON object of a raw answer block: from the first "{" after the headers to the last "}".
std::string JsonObjectOfBlock(const std::string& block) {
  // For example, "HTTP/1.1 200 OK\r\nX: y\r\n\r\nok {\"a\":1}\n" gives "{\"a\":1}". A block with
  // no header end, or without a "{" followed by a "}", gives an empty string.
  auto end_of_headers = block.find("\r\n\r\n");
  if (end_of_headers == std::string::npos) return {};
  std::string body = block.substr(end_of_headers + 4);
  auto open = body.find('{');
  if (open == std::string::npos) return {};
  auto close = body.rfind('}');
  if (close == std::string::npos || close < open) return {};
  return body.substr(open, close - open + 1);
}

}  // namespace

std::wstring WinInetGetString(const std::wstring& url, bool utf8, unsigned connect_timeout_ms,
                              const FetchLimits& limits) {
  // Both WinInet attempts below share this deadline, so the direct attempt only gets what the
  // proxy attempt left.
  const FetchRun run(limits);
  if (run.Over()) return {};
  try {
    std::wstring answer;
    std::vector<char> block(kReadBlock + 1);
    {
      ScopedInternetHandle session(OpenSession(INTERNET_OPEN_TYPE_PRECONFIG, connect_timeout_ms, run));
      if (session) {
        ScopedInternetHandle request(InternetOpenUrlW(session.get(), url, L"", 0, 0));
        if (request) {
          std::size_t taken = 0;
          for (;;) {
            // Zeroed before each read, so bytes left over from a longer earlier read cannot run
            // past the new data into BlockText.
            std::fill(block.begin(), block.end(), 0);
            DWORD got = 0;
            if (!InternetReadFile(request.get(), block.data(), kReadBlock, &got) || got == 0) break;
            // Past the cap the body counts as broken off: what came before it is the answer.
            if (got > limits.max_answer_bytes - taken) break;
            taken += got;
            answer += BlockText(block.data(), utf8);
          }
        }
      }
    }
    // An empty answer from the preconfigured route leads to one direct try, provided time and the
    // stop flag allow it.
    if (!answer.empty() || run.Over()) return answer;

    ScopedInternetHandle session(OpenSession(INTERNET_OPEN_TYPE_DIRECT, connect_timeout_ms, run));
    if (!session) return answer;
    ScopedInternetHandle request(InternetOpenUrlW(session.get(), url, L"", 0, 0));
    if (!request) return answer;
    std::fill(block.begin(), block.end(), 0);
    DWORD got = 0;
    // The direct try reads a single block, at most 4,096 bytes or the cap if that is smaller, and
    // takes it as the whole answer.
    if (InternetReadFile(request.get(), block.data(), std::min<DWORD>(kReadBlock, limits.max_answer_bytes), &got))
      answer = BlockText(block.data(), utf8);
    return answer;
  } catch (const std::bad_alloc&) {
    return {};  // memory that cannot be had fails the fetch, as the network would
  }
}

std::wstring GetStringFromUrl(const std::wstring& url, unsigned timeout_ms) {
  URL_COMPONENTSW parts;
  parts.dwHostNameLength = 2048;
  parts.dwUrlPathLength = 2048;
  if (!InternetCrackUrlW(url, 0, &parts)) return {};
  if (parts.nScheme != INTERNET_SCHEME_HTTP) return {};
  if (HasRequestBreakingCharacters(parts.host_name) || HasRequestBreakingCharacters(parts.url_path)) return {};

  WinsockSession winsock;
  if (!winsock.started()) return {};
  std::wstring answer;
  try {
    ScopedSocket sock(ws2::socket(ws2::AF_INET, ws2::SOCK_STREAM, ws2::IPPROTO_TCP));
    if (sock.get() == ws2::INVALID_SOCKET) return {};
    // A timeout of 0 sets no send or receive limit, so these calls may block for as long as the
    // system allows.
    if (timeout_ms != 0) {
      DWORD ms = timeout_ms;
      ws2::setsockopt(sock.get(), ws2::SOL_SOCKET, ws2::SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      ws2::setsockopt(sock.get(), ws2::SOL_SOCKET, ws2::SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    }
    std::string host = text::FromWide(parts.host_name, CP_ACP);
    ws2::sockaddr_in address;
    address.sin_family = ws2::AF_INET;
    address.sin_port = ws2::htons(80);
    // A dotted address is used as it stands. Otherwise the name is looked up, and the four bytes
    // of its first IPv4 address are copied in.
    address.sin_addr.s_addr = ws2::inet_addr(host.c_str());
    if (address.sin_addr.s_addr == ws2::INADDR_NONE) {
      ws2::hostent* found = ws2::gethostbyname(host.c_str());
      if (found && found->h_addr_list && found->h_addr_list[0]) {
        std::memcpy(&address.sin_addr.s_addr, found->h_addr_list[0], 4);
      }
    }
    if (ws2::connect(sock.get(), reinterpret_cast<const ws2::sockaddr*>(&address), sizeof address) != 0) return {};

    std::string request = text::FromWide(
        FormatW(L"GET %s HTTP/1.1\r\nHOST:%s\r\nConnection: Close\r\n\r\n", parts.url_path, parts.host_name), CP_ACP);
    if (ws2::send(sock.get(), request.data(), static_cast<int>(request.size()), 0) == ws2::SOCKET_ERROR) return {};
    std::vector<char> block(4096, 0);
    // Only one recv is made. The answer is whatever that single read delivers, at most 4,095
    // bytes, which leaves room for the terminating zero.
    int got = ws2::recv(sock.get(), block.data(), 4095, 0);
    if (got >= 1 && got <= 4095) {
      block[got] = 0;
      std::string received(block.data(), std::strlen(block.data()));
      answer = text::ToWide(JsonObjectOfBlock(received), CP_ACP);
    }
  } catch (...) {
    // Any exception is logged, and the call returns whatever answer had been set by then.
    WriteLog(L"GetStringFromUrl except.");
  }
  return answer;
}

std::wstring HttpGetString(const std::wstring& url, bool utf8, const FetchLimits& limits) {
  const FetchRun run(limits);
  try {
    // The curl client is built with the time left at that moment, and each later stage gets a
    // fresh Left() or LeftMs().
    CCurlClient client(utf8, run.Left());
    std::wstring answer = client.Get(url);
    if (answer.empty() && !run.Over()) answer = WinInetGetString(url, utf8, kHttpGetTimeoutMs, run.Left());
    if (answer.empty() && !run.Over() && IsHttpScheme(url))
      answer = GetStringFromUrl(url, std::min<std::uint32_t>(kHttpGetTimeoutMs, run.LeftMs()));
    return answer;
  } catch (const std::bad_alloc&) {
    return {};  // memory that cannot be had fails the fetch, as the network would
  }
}

int HttpPostForm(const std::wstring& url, const char* body, int length, std::wstring* answer) {
  {
    CCurlClient client(true);
    // The body is decoded as ANSI text for curl. A null body or a length of 0 or less sends empty
    // fields.
    std::wstring fields = length > 0 && body ? text::ToWide(std::string_view(body, length), CP_ACP) : std::wstring();
    // The inner scope ends the curl client before the WinInet fallback starts. A curl success
    // returns 1 straight away.
    if (client.PostFields(url, L"", L"", fields, answer)) return 1;
  }
  URL_COMPONENTSW parts;
  parts.dwHostNameLength = 260;
  parts.dwUrlPathLength = 260;
  if (!InternetCrackUrlW(url, 0, &parts)) return 0;
  // The form goes to the default port of the URL's scheme; an https URL stays on TLS.
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  bool sent = false;
  try {
    ScopedInternetHandle session(InternetOpenW(L"", INTERNET_OPEN_TYPE_PRECONFIG, L"", L"", 0));
    if (!session) return 0;
    ScopedInternetHandle connection(InternetConnectW(session.get(), parts.host_name,
                                                     secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT,
                                                     L"", L"", INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return 0;
    ScopedInternetHandle request(HttpOpenRequestW(connection.get(), L"POST", parts.url_path, L"", L"",
                                                  INTERNET_FLAG_KEEP_CONNECTION | (secure ? INTERNET_FLAG_SECURE : 0), 0));
    if (!request) return 0;
    sent = HttpSendRequestW(request.get(), L"Content-Type: application/x-www-form-urlencoded", body,
                            length > 0 ? static_cast<DWORD>(length) : 0) != FALSE;
    if (sent && answer) {
      wchar_t value[260 / sizeof(wchar_t)] = {};
      DWORD size = sizeof(value);
      // The answer is read only when the reply states its length. Without that header, `answer` is
      // left as it was.
      if (HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH, value, &size, nullptr)) {
        long long n = std::wcstoll(value, nullptr, 10);
        // An announced length sizes the buffer only up to the answer cap.
        if (n > 0 && static_cast<unsigned long long>(n) <= kMaxAnswerBytes) {
          std::vector<char> buffer(static_cast<size_t>(n) + 1, 0);
          DWORD got = 0;
          // A single read of the announced length. The bytes actually received, which may be
          // fewer, are decoded as UTF-8.
          if (InternetReadFile(request.get(), buffer.data(), static_cast<DWORD>(n), &got)) {
            *answer = text::Utf8ToWide(std::string_view(buffer.data(), got));
          }
        }
      }
    }
  } catch (...) {
    // An exception after the request was sent still reports the send as a success.
    return sent ? 1 : 0;
  }
  return sent ? 1 : 0;
}
