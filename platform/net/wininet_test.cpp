/*
 * Tests the WinInet layer against a local scripted HTTP and HTTPS peer, plus URL splitting that
 * needs no network. The WinInetTest fixture's Serve starts a peer from a JSON route script, maps
 * the test names to loopback and trusts the peer's CA. Open then makes the session kept in
 * session_, and each later Open replaces it. Each test opens a URL or a connection, reads with
 * ReadAll, queries headers with QueryText, then checks what the peer or proxy recorded. The URL
 * helpers dereference peer_, so Serve must run before them.
 */
#include "platform/net/wininet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/machine/machine.h"
#include "services/peer_server.h"
#include "services/test_machine.h"

namespace {

using testsupport::HttpPeer;
using testsupport::TestMachine;

// The one name the peer serves and Serve maps to loopback; tests also expect it back in the Host
// header.
constexpr char kHost[] = "files.example.test";

// Copies each byte into one wide character, which is enough for the ASCII URLs and names built
// here.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring HttpsUrl(const HttpPeer& peer, const std::string& path) {
  return W("https://" + std::string(kHost) + ":" + std::to_string(peer.https_port()) + path);
}
std::wstring HttpUrl(const HttpPeer& peer, const std::string& path) {
  return W("http://" + std::string(kHost) + ":" + std::to_string(peer.http_port()) + path);
}

// Reads a whole body with reads of `block` bytes; the sizes of the reads go to *sizes.
bool ReadAll(HINTERNET request, DWORD block, std::string* body, std::vector<DWORD>* sizes = nullptr) {
  // One buffer of `block` bytes is reused for every read.
  std::string buf(block, '\0');
  for (;;) {
    DWORD got = 0;
    // On failure, body keeps what had arrived so far; the stall test counts on this to see 5000
    // bytes.
    if (!InternetReadFile(request, buf.data(), block, &got)) return false;
    // A successful read of zero bytes ends the body, whether it is complete or cut short.
    if (got == 0) return true;
    if (sizes) sizes->push_back(got);
    body->append(buf.data(), got);
  }
}

std::wstring QueryText(HINTERNET request, DWORD level) {
  wchar_t buf[128] = {};
  DWORD len = sizeof(buf);
  if (!HttpQueryInfoW(request, level, buf, &len, nullptr)) return L"<none>";
  // len comes back in bytes and is halved into characters, so 6 bytes for "200" give 3 characters.
  return std::wstring(buf, len / sizeof(wchar_t));
}

class WinInetTest : public ::testing::Test {
 protected:
  // Builds a fresh peer for the script; assigning it to peer_ drops any earlier peer.
  void Serve(const std::string& script) {
    peer_ = std::make_unique<HttpPeer>(script, std::vector<std::string>{kHost});
    ASSERT_TRUE(peer_->ok()) << peer_->Output();
    // Also trusts the peer's CA file; calling it again with empty lists, as the CA test does,
    // removes both the name mapping and that trust.
    testsupport::UseLoopbackNames(machine_, {kHost, "other.example.test"}, peer_->ca_path());
  }
  // Each call resets session_, which gives up the previous session before the new one is kept.
  HINTERNET Open(DWORD access = INTERNET_OPEN_TYPE_PRECONFIG) {
    // An empty agent string means no User-Agent header is sent.
    session_.reset(InternetOpenW(L"", access, L"", L"", 0));
    return session_.get();
  }
  // The fake machine whose ini values (Proxy, StallSeconds, HttpPortOverride) the tests set before
  // opening a session.
  TestMachine machine_;
  std::unique_ptr<HttpPeer> peer_;
  ScopedInternetHandle session_;
};

// One URL and its expected parts; when ok is false, the remaining fields keep their defaults and
// are not checked.
struct CrackCase {
  const wchar_t* url;
  bool ok;
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  const wchar_t* host = nullptr;
  INTERNET_PORT port = 0;
  const wchar_t* path = nullptr;  // path with query (no extra-info buffer)
};

TEST(WinInetCrackUrl, SplitsUrlsIntoBoundedParts) {
  // The failing cases cover a zero port, a port over 65535, non-digits in the port, an empty port,
  // an empty host, a missing scheme and an empty string.
  const CrackCase cases[] = {
      {L"http://a.example.test/x/y?q=1", true, INTERNET_SCHEME_HTTP, L"a.example.test", 80, L"/x/y?q=1"},
      {L"HTTPS://A.example.test:8443", true, INTERNET_SCHEME_HTTPS, L"A.example.test", 8443, L""},
      {L"https://u:p@h.test/p", true, INTERNET_SCHEME_HTTPS, L"h.test", 443, L"/p"},
      {L"http://[::1]:81/v6", true, INTERNET_SCHEME_HTTP, L"::1", 81, L"/v6"},
      {L"ftp://h.test/f", true, INTERNET_SCHEME_UNKNOWN, L"h.test", 0, L"/f"},
      {L"http://h.test:0/", false},
      {L"http://h.test:65536/", false},
      {L"http://h.test:8x/", false},
      {L"http://h.test:/", false},
      {L"http:///path", false},
      {L"no-scheme.test/path", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    URL_COMPONENTSW parts;
    // Nonzero lengths ask for the scheme, host and path, with room counted in characters. The
    // extra-info length stays 0, so the query stays part of the path.
    parts.dwSchemeLength = 32;
    parts.dwHostNameLength = 260;
    parts.dwUrlPathLength = 520;
    // Clearing the error first keeps a stale code from satisfying the failure check.
    SetLastError(0);
    BOOL ok = InternetCrackUrlW(c.url, 0, &parts);
    EXPECT_EQ(ok != FALSE, c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL) << c.url;
      continue;
    }
    EXPECT_EQ(parts.nScheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host_name, c.host) << c.url;
    // On success the field is rewritten to the part's length without its terminator, for example
    // 14 for "a.example.test".
    EXPECT_EQ(parts.dwHostNameLength, std::wcslen(c.host)) << c.url;
    // A missing port becomes 80 or 443 for the scheme; the ftp case gives scheme unknown and port
    // 0.
    EXPECT_EQ(parts.nPort, c.port) << c.url;
    EXPECT_EQ(parts.url_path, c.path) << c.url;
  }
}

TEST(WinInetCrackUrl, PartThatDoesNotFitFailsAndExtraInfoSplitsOnlyWhenWanted) {
  URL_COMPONENTSW small;
  small.dwHostNameLength = 6;  // "h.test" needs 7 with its terminator
  EXPECT_FALSE(InternetCrackUrlW(L"http://h.test/x", 0, &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  small.dwHostNameLength = 7;
  EXPECT_TRUE(InternetCrackUrlW(L"http://h.test/x", 0, &small));

  URL_COMPONENTSW split;
  // Asking for extra info splits the path at '?', and the fragment stays with the extra info.
  split.dwUrlPathLength = 100;
  split.dwExtraInfoLength = 100;
  ASSERT_TRUE(InternetCrackUrlW(L"http://h.test/a/b?c=d#e", 0, &split));
  EXPECT_EQ(split.url_path, L"/a/b");
  EXPECT_EQ(split.extra_info, L"?c=d#e");
  EXPECT_TRUE(split.host_name.empty());  // not asked for
}

// A 404 still returns a request handle with a readable body; only transport failures return null.
TEST_F(WinInetTest, OpenUrlReadsHttpsBodyAndErrorStatusesAreAnswers) {
  Serve(R"({"routes": {"/ok": {"body": "hello"}, "/missing": {"status": 404, "body": "<html>gone</html>"}}})");
  ASSERT_TRUE(Open());
  for (auto [path, status, body] : {std::tuple{"/ok", L"200", "hello"}, {"/missing", L"404", "<html>gone</html>"}}) {
    ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpsUrl(*peer_, path), L"", 0, 0));
    ASSERT_TRUE(req) << path << " error " << GetLastError();
    EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_STATUS_CODE), status);
    std::string got;
    ASSERT_TRUE(ReadAll(req.get(), 4096, &got));
    EXPECT_EQ(got, body);
  }
  auto requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request, to /ok, arrived over TLS.
  EXPECT_TRUE(requests[0].tls);
  // The certificate was checked against the name from the URL, which the hosts file resolved.
  EXPECT_EQ(requests[0].Header("Host"), kHost + std::string(":") + std::to_string(peer_->https_port()));
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));  // an empty agent text sends none
}

TEST_F(WinInetTest, CertificateFromUnknownCaIsRefused) {
  Serve(R"({"routes": {"/ok": {"body": "hello"}}})");
  testsupport::UseLoopbackNames(machine_, {}, "");  // the test CA is no longer trusted
  ASSERT_TRUE(Open());
  EXPECT_EQ(InternetOpenUrlW(session_.get(), HttpsUrl(*peer_, "/ok"), L"", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
  // The handshake failed before any request was sent, so the peer recorded nothing.
  EXPECT_TRUE(peer_->Requests().empty());
}

TEST_F(WinInetTest, HttpsRedirectsOnlyToHttps) {
  Serve(R"({"routes": {"/a": {"redirect": "/b"}, "/b": {"body": "secure"}}})");
  ASSERT_TRUE(Open());
  // https -> https is followed.
  ScopedInternetHandle ok(InternetOpenUrlW(session_.get(), HttpsUrl(*peer_, "/a"), L"", 0, 0));
  ASSERT_TRUE(ok);
  std::string body;
  ASSERT_TRUE(ReadAll(ok.get(), 100, &body));
  EXPECT_EQ(body, "secure");

  // https -> http is refused before anything is asked of the plain server.
  std::string to_http = R"({"routes": {"/down": {"redirect": "http://files.example.test:)" +
                        std::to_string(peer_->http_port()) + R"(/b"}, "/b": {"body": "plain"}}})";
  // Replaces peer_ with a new peer whose /down redirects to a plain http URL.
  Serve(to_http);
  // A fresh session, so nothing from the first part carries over.
  ASSERT_TRUE(Open());
  EXPECT_EQ(InternetOpenUrlW(session_.get(), HttpsUrl(*peer_, "/down"), L"", 0, 0), nullptr);
  // Any request the peer did record came over TLS.
  for (const auto& r : peer_->Requests()) EXPECT_TRUE(r.tls) << r.path;
}

TEST_F(WinInetTest, PreconfiguredAccessUsesTheSystemProxyAndDirectDoesNot) {
  Serve(R"({"routes": {"/only": {"body": "via proxy"}}})");
  // The name leads to a refused port; only the proxy knows the way.
  std::string refused = std::to_string(peer_->refused_port());
  // The proxy maps the refused address kHost:refused to the peer's plain port, so the body can
  // only arrive through the proxy.
  testsupport::ProxyPeer proxy({std::string(kHost) + ":" + refused + "=127.0.0.1:" + std::to_string(peer_->http_port())});
  ASSERT_TRUE(proxy.ok());
  // PRECONFIG access reads this machine setting to find its proxy.
  machine_.SetIni("Network", "Proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  std::wstring url = W("http://" + std::string(kHost) + ":" + refused + "/only");

  ASSERT_TRUE(Open(INTERNET_OPEN_TYPE_PRECONFIG));
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), url, L"", 0, 0));
  ASSERT_TRUE(req) << GetLastError();
  std::string body;
  ASSERT_TRUE(ReadAll(req.get(), 4096, &body));
  EXPECT_EQ(body, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The proxy received the absolute URL as its request target.
  EXPECT_EQ(proxy.Requests()[0].target, "http://" + std::string(kHost) + ":" + refused + "/only");

  // DIRECT ignores the proxy setting and dials the refused port itself.
  ASSERT_TRUE(Open(INTERNET_OPEN_TYPE_DIRECT));
  EXPECT_EQ(InternetOpenUrlW(session_.get(), url, L"", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  // The count is unchanged, so the direct attempt never reached the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(WinInetTest, PostThroughConnectionSendsBodyAndHeaders) {
  Serve(R"({"routes": {"/form": {"body": "42", "headers": [["Content-Type", "text/plain"]]}}})");
  ASSERT_TRUE(Open());
  ScopedInternetHandle conn(InternetConnectW(session_.get(), W(kHost), static_cast<INTERNET_PORT>(peer_->http_port()),
                                             L"", L"", INTERNET_SERVICE_HTTP, 0, 0));
  ASSERT_TRUE(conn);
  ScopedInternetHandle req(HttpOpenRequestW(conn.get(), L"POST", L"/form?x=1", L"", L"", INTERNET_FLAG_KEEP_CONNECTION, 0));
  ASSERT_TRUE(req);
  const char body[] = "a=1&b=2";
  // 7 is the length of "a=1&b=2", sent without its terminator.
  ASSERT_TRUE(HttpSendRequestW(req.get(), L"Content-Type: application/x-www-form-urlencoded", body, 7));
  // The route's body "42" is 2 bytes long.
  EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_CONTENT_LENGTH), L"2");
  EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_CONTENT_TYPE), L"text/plain");
  DWORD status = 0, len = sizeof(status);
  // With HTTP_QUERY_FLAG_NUMBER the status comes back as a DWORD instead of text.
  ASSERT_TRUE(HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
  EXPECT_EQ(status, 200u);
  // A buffer too small says how much is needed.
  wchar_t tiny[1];
  // The buffer length is given in bytes: 2 here, one wide character.
  len = sizeof(tiny);
  EXPECT_FALSE(HttpQueryInfoW(req.get(), HTTP_QUERY_CONTENT_TYPE, tiny, &len, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // "text/plain" is 10 characters plus a terminator, so 11 wide characters or 22 bytes are needed.
  EXPECT_EQ(len, 11 * sizeof(wchar_t));

  auto requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/form?x=1");
  EXPECT_EQ(requests[0].body, "a=1&b=2");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(WinInetTest, ChunkedAnswerHasNoContentLength) {
  // 10000 bytes sent as ten chunks of 999 bytes and one of 10.
  Serve(R"({"routes": {"/c": {"chunked": true, "body_size": 10000, "chunk_bytes": 999}}})");
  ASSERT_TRUE(Open());
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpUrl(*peer_, "/c"), L"", 0, 0));
  ASSERT_TRUE(req);
  EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_CONTENT_LENGTH), L"<none>");
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  std::string body;
  ASSERT_TRUE(ReadAll(req.get(), 4096, &body));
  EXPECT_EQ(body, testsupport::PatternBytes(0, 10000));
}

TEST_F(WinInetTest, ReadFillsTheBufferWhateverPiecesTheServerSends) {
  // The server sends 700-byte pieces 2 ms apart.
  Serve(R"({"routes": {"/p": {"body_size": 20000, "piece_bytes": 700, "piece_delay_ms": 2}}})");
  ASSERT_TRUE(Open());
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpUrl(*peer_, "/p"), L"", 0, 0));
  ASSERT_TRUE(req);
  std::string body;
  std::vector<DWORD> sizes;
  ASSERT_TRUE(ReadAll(req.get(), 8192, &body, &sizes));
  // Each read waits until its 8192-byte buffer is full or the body ends: 8192 + 8192 + 3616 =
  // 20000, whatever the piece boundaries.
  EXPECT_EQ(sizes, (std::vector<DWORD>{8192, 8192, 3616}));
  EXPECT_EQ(body, testsupport::PatternBytes(0, 20000));
}

TEST_F(WinInetTest, LargeBodyStreamsIntact) {
  // 6291456 + 123 = 6291579 bytes; the extra 123 make the last read a partial one.
  constexpr int kSize = 6 * 1024 * 1024 + 123;
  Serve(R"({"routes": {"/big": {"body_size": )" + std::to_string(kSize) + "}}}");
  ASSERT_TRUE(Open());
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpsUrl(*peer_, "/big"), L"", 0, 0));
  ASSERT_TRUE(req);
  std::string body;
  ASSERT_TRUE(ReadAll(req.get(), 8192, &body));
  ASSERT_EQ(body.size(), static_cast<size_t>(kSize));
  // Comparing inside EXPECT_TRUE keeps gtest from printing megabytes when the bodies differ.
  EXPECT_TRUE(body == testsupport::PatternBytes(0, kSize));
}

TEST_F(WinInetTest, BodyCutShortEndsWithAZeroRead) {
  // The server closes after 10000 bytes of a body announced as 20000.
  Serve(R"({"routes": {"/half": {"body_size": 20000, "close_after": 10000}}})");
  ASSERT_TRUE(Open());
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpUrl(*peer_, "/half"), L"", 0, 0));
  ASSERT_TRUE(req);
  // The announced length still reads 20000 although only half will come.
  EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_CONTENT_LENGTH), L"20000");
  std::string body;
  EXPECT_TRUE(ReadAll(req.get(), 8192, &body));
  EXPECT_EQ(body.size(), 10000u);
}

TEST_F(WinInetTest, StalledTransferEndsAfterTheStallLimit) {
  Serve(R"({"routes": {"/stall": {"body_size": 20000, "stall_after": 5000}}})");
  // A one-second stall limit lets the stalled read fail quickly.
  machine_.SetIni("Network", "StallSeconds", "1");
  ASSERT_TRUE(Open());
  ScopedInternetHandle req(InternetOpenUrlW(session_.get(), HttpUrl(*peer_, "/stall"), L"", 0, 0));
  ASSERT_TRUE(req);
  std::string body;
  // The read fails with a time-out instead of ending like a short body, and the 5000 bytes already
  // read are kept.
  EXPECT_FALSE(ReadAll(req.get(), 8192, &body));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(body.size(), 5000u);
}

TEST_F(WinInetTest, PortEightyGoesToTheOverridePort) {
  Serve(R"({"routes": {"/p80": {"body": "eighty"}}})");
  // Sends connects to port 80 to the peer's plain port on loopback.
  machine_.SetIni("Network", "HttpPortOverride", std::to_string(peer_->http_port()));
  ASSERT_TRUE(Open());
  // The connection names port 80; the socket layer swaps in the override port.
  ScopedInternetHandle conn(InternetConnectW(session_.get(), W(kHost), INTERNET_DEFAULT_HTTP_PORT, L"", L"",
                                             INTERNET_SERVICE_HTTP, 0, 0));
  ScopedInternetHandle req(HttpOpenRequestW(conn.get(), L"", L"/p80", L"", L"", 0, 0));
  ASSERT_TRUE(HttpSendRequestW(req.get(), L"", nullptr, 0));
  std::string body;
  ASSERT_TRUE(ReadAll(req.get(), 100, &body));
  EXPECT_EQ(body, "eighty");
  // Port 80 is the default, so the Host header carries the bare name.
  EXPECT_EQ(peer_->Requests().at(0).Header("Host"), kHost);  // the URL's own name and port
}

TEST_F(WinInetTest, StreamedUploadArrivesWhole) {
  Serve(R"({"routes": {"/up": {"echo": true}}})");
  ASSERT_TRUE(Open());
  ScopedInternetHandle conn(InternetConnectW(session_.get(), W(kHost), static_cast<INTERNET_PORT>(peer_->https_port()),
                                             L"", L"", INTERNET_SERVICE_HTTP, 0, 0));
  ScopedInternetHandle req(HttpOpenRequestW(conn.get(), L"POST", L"/up", L"", L"", INTERNET_FLAG_SECURE, 0));
  std::string data = testsupport::PatternBytes(5, 5000);
  // Announces all 5000 bytes before any are written.
  ASSERT_TRUE(HttpSendRequestExW(req.get(), L"Content-Type: application/octet-stream", 5000));
  // Writes 1024-byte blocks: four full ones and a last of 904.
  for (size_t off = 0; off < data.size(); off += 1024) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(1024, data.size() - off)), written = 0;
    ASSERT_TRUE(InternetWriteFile(req.get(), data.data() + off, n, &written));
    EXPECT_EQ(written, n);
  }
  // The status can be queried only after the request is ended.
  ASSERT_TRUE(HttpEndRequestW(req.get()));
  EXPECT_EQ(QueryText(req.get(), HTTP_QUERY_STATUS_CODE), L"200");
  auto requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, data);
}

TEST_F(WinInetTest, RefusedConnectionAndBadHandlesFail) {
  Serve(R"({"routes": {}})");
  ASSERT_TRUE(Open());
  std::wstring url = W("http://127.0.0.1:" + std::to_string(peer_->refused_port()) + "/");
  EXPECT_EQ(InternetOpenUrlW(session_.get(), url, L"", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  // A file URL is refused; only http and https are fetched.
  EXPECT_EQ(InternetOpenUrlW(session_.get(), L"file:///etc/passwd", L"", 0, 0), nullptr);
  // A session is not a request; a closed handle is no handle.
  DWORD got = 0;
  char buf[4];
  // A session handle passed where a request is expected is refused with a type error.
  EXPECT_FALSE(InternetReadFile(session_.get(), buf, 4, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  HINTERNET h = InternetOpenW(L"", INTERNET_OPEN_TYPE_DIRECT, L"", L"", 0);
  EXPECT_TRUE(InternetCloseHandle(h));
  // Closing the same handle a second time fails.
  EXPECT_FALSE(InternetCloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A read that waits on a body trickling a byte every half second ends as soon as the session's
// cancel flag is set, or the session's end tick passes on the program's clock (a fake one here,
// moved by the test), and so does every later call of that session.
TEST_F(WinInetTest, CancelFlagAndEndTickEndAWaitingRead) {
  Serve(R"({"routes": {"/trickle": {"body_size": 1000, "piece_bytes": 1, "piece_delay_ms": 500}}})");
  // Installs the fake clock for the whole program; every way out of this test must set it back to
  // nullptr.
  platform::FakeClock clock;
  platform::SetClock(&clock);
  for (bool by_flag : {true, false}) {
    SCOPED_TRACE(by_flag ? "cancel flag" : "end tick");
    std::atomic<bool> cancel{false};
    // The option takes the address of a pointer to the flag, so the flag must outlive the session.
    const std::atomic<bool>* flag = &cancel;
    // Set 60000 ms ahead on the fake clock; AdvanceMs(60000) brings the clock to exactly this
    // tick.
    const ULONGLONG end_tick = GetTickCount64() + 60000;
    ScopedInternetHandle session(InternetOpenW(L"", INTERNET_OPEN_TYPE_DIRECT, L"", L"", 0));
    ASSERT_TRUE(by_flag ? InternetSetOptionW(session.get(), INTERNET_OPTION_CANCEL_FLAG, &flag, sizeof flag)
                        : InternetSetOptionW(session.get(), INTERNET_OPTION_END_TICK, &end_tick, sizeof end_tick));
    ScopedInternetHandle request(InternetOpenUrlW(session.get(), HttpUrl(*peer_, "/trickle"), L"", 0, 0));
    ASSERT_TRUE(request);
    BOOL read_ok = TRUE;
    DWORD error = 0;
    // Raised just before the reader calls InternetReadFile, so cancelling waits until the read is
    // starting.
    std::atomic<bool> reading{false};
    platform::ThreadHandle reader([&] {
      char block[4096];
      DWORD got = 0;
      reading = true;
      read_ok = InternetReadFile(request.get(), block, sizeof block, &got);
      error = GetLastError();
    });
    while (!reading) std::this_thread::yield();
    if (by_flag) {
      cancel = true;
    } else {
      clock.AdvanceMs(60000);
    }
    // Allows 10 s for the read to notice; on a hang, the clock is restored and the peer is dropped
    // so the reader can finish.
    if (reader.Wait(10000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the read still waits for the trickle";
      platform::SetClock(nullptr);
      peer_.reset();  // the server goes: the read fails
      reader.Wait(INFINITE);
      return;
    }
    EXPECT_FALSE(read_ok);
    EXPECT_EQ(error, by_flag ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_TIMEOUT);
    // Once cancelled or timed out, the session refuses new requests with the same error.
    EXPECT_FALSE(InternetOpenUrlW(session.get(), HttpUrl(*peer_, "/trickle"), L"", 0, 0));
    EXPECT_EQ(GetLastError(), by_flag ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_TIMEOUT);
  }
  platform::SetClock(nullptr);
}

}  // namespace
