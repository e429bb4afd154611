/*
 * Tests the HTTP text and form transports against a loopback site that serves the given routes for
 * the test host name. Each test works out which stage of the fallback chain answered by counting
 * the requests the peer server saw and the sockets created. Several tests point URLs at the peer's
 * refused port so that libcurl and WinINet fail, and send the socket stage's port 80 to the peer
 * through an ini override, which isolates the last resort. Others set a system proxy in the
 * machine's ini, run eight clients in parallel, or feed an endless answer to check the answer cap
 * on each path.
 */
#include "core/http_get.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/curl_client.h"
#include "core/curl_downloader.h"
#include "platform/kernel/thread.h"
#include "platform/net/winsock.h"
#include "services/peer_server.h"

namespace {

using testsupport::LoopbackSite;

// The host name every URL here uses; each site is built with it, so requests to this name reach
// the site's peer server.
constexpr char kApi[] = "api.example.test";

// Widens byte by byte, so only ASCII text comes through unchanged; that is enough for the host
// names, ports and paths built here.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A URL on the site's name whose explicit port refuses connections, so libcurl and WinINet
// fail while the socket stage (always port 80, sent to the server by the override) answers.
std::wstring RefusedPortUrl(const LoopbackSite& site, const std::string& path) {
  return W("http://" + std::string(kApi) + ":" + std::to_string(site.peer.refused_port()) + path);
}

void SendPortEightyToServer(const LoopbackSite& site) {
  // The socket stage always dials port 80; this key makes that connection reach the peer's real
  // HTTP port, so the last resort can be tested without a listener on port 80.
  site.machine.SetIni("Network", "HttpPortOverride", std::to_string(site.peer.http_port()));
}

// A 404 with a body still ends the chain because libcurl returned text: the peer sees exactly one
// request, and no later stage asks again.
TEST(HttpGetString, ErrorPageComesFromLibcurlAlone) {
  LoopbackSite site(R"({"routes": {"/missing": {"status": 404, "body": "<html>not here</html>"}}})", {kApi});
  ASSERT_TRUE(site.ok());
  EXPECT_EQ(HttpGetString(site.WHttpsUrl("/missing"), true), L"<html>not here</html>");
  EXPECT_EQ(site.peer.Requests().size(), 1u);
}

// With the port-80 override in place, an https URL still gets no socket stage: the socket count is
// unchanged and the peer sees nothing, so the empty answer comes from libcurl and WinINet failing
// alone.
TEST(HttpGetString, UnreachableHttpsNeverReachesTheSocketStage) {
  LoopbackSite site(R"({"routes": {}})", {kApi});
  ASSERT_TRUE(site.ok());
  SendPortEightyToServer(site);
  auto sockets_before = ws2::SocketsCreatedForTest();
  std::wstring url = W("https://" + std::string(kApi) + ":" + std::to_string(site.peer.refused_port()) + "/x");
  EXPECT_EQ(HttpGetString(url, true), L"");
  EXPECT_EQ(ws2::SocketsCreatedForTest(), sockets_before);
  EXPECT_TRUE(site.peer.Requests().empty());
}

TEST(HttpGetString, HttpThatOnlyTheSystemProxyReachesComesFromWinInet) {
  LoopbackSite site(R"({"routes": {"/cfg": {"body": "{\"ok\":1}"}}})", {kApi});
  ASSERT_TRUE(site.ok());
  std::string refused = std::to_string(site.peer.refused_port());
  // The proxy maps the refused host:port to the peer's HTTP port, so only a stage that uses the
  // system proxy can reach the route.
  testsupport::ProxyPeer proxy({std::string(kApi) + ":" + refused + "=127.0.0.1:" + std::to_string(site.peer.http_port())});
  ASSERT_TRUE(proxy.ok());
  site.machine.SetIni("Network", "Proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  auto sockets_before = ws2::SocketsCreatedForTest();
  EXPECT_EQ(HttpGetString(RefusedPortUrl(site, "/cfg"), true), L"{\"ok\":1}");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  // One proxy request and no new sockets show that WinINet's pre-configured attempt answered and
  // that the socket stage never ran.
  EXPECT_EQ(ws2::SocketsCreatedForTest(), sockets_before);
}

// Traced through the brace rule: in "framed" the first "{" after the headers opens the object and
// the last "}" of the block is the one before " end", so " tail }" is kept. 5000 'x' push the only
// closing brace past the 4095-byte receive, giving ""; with 'y' filler, the only "}" inside the
// block closes {"a":1}.
TEST(HttpGetString, SocketStageKeepsTheJsonObjectOfTheFirstBlock) {
  struct Case {
    const char* name;
    std::string body;
    std::wstring expect;
  };
  const Case cases[] = {
      {"framed", "note {\"a\":{\"b\":2}} tail } end", L"{\"a\":{\"b\":2}} tail }"},
      {"no brace", "plain text only", L""},
      {"open only", "text { never closed", L""},
      {"no close within the first block", "{\"a\":\"" + std::string(5000, 'x') + "\"}", L""},
      {"cut at the block's last close", "{\"a\":1}" + std::string(5000, 'y') + "}", L"{\"a\":1}"},
  };
  for (const auto& c : cases) {
    // The route serves these exact bytes, status line and headers included, so the test controls
    // everything the single receive sees.
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + c.body;
    LoopbackSite site("{\"routes\": {\"/raw\": {\"raw\": " + testsupport::JsonText(raw) + "}}}", {kApi});
    ASSERT_TRUE(site.ok());
    SendPortEightyToServer(site);
    EXPECT_EQ(HttpGetString(RefusedPortUrl(site, "/raw?q=1"), true), c.expect) << c.name;
    // libcurl and WinINet knocked on the refused port; only the socket stage got through, to
    // port 80, with the request text of the last resort.
    auto requests = site.peer.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // The request target keeps the query, and the Host header carries the bare name without the
    // refused port.
    EXPECT_EQ(requests[0].target, "/raw?q=1");
    EXPECT_EQ(requests[0].Header("HOST"), kApi);
    EXPECT_EQ(requests[0].Header("Connection"), "Close");
    // No Winsock startup of the socket stage is left open once the call returns.
    EXPECT_EQ(ws2::StartupCountForTest(), 0);
  }
}

// Only the first call may reach the peer (one request in all): https, a URL carrying CR LF and a
// header, and a non-URL are each refused before any connection.
TEST(GetStringFromUrl, RefusesHttpsAndRequestBreakingUrls) {
  LoopbackSite site(R"({"routes": {"*": {"raw": "HTTP/1.1 200 OK\r\n\r\n{\"x\":1}"}}})", {kApi});
  ASSERT_TRUE(site.ok());
  SendPortEightyToServer(site);
  EXPECT_EQ(GetStringFromUrl(L"http://api.example.test/ok", 20000), L"{\"x\":1}");
  EXPECT_EQ(GetStringFromUrl(L"https://api.example.test/ok", 20000), L"");
  EXPECT_EQ(GetStringFromUrl(L"http://api.example.test/a\r\nX-Injected: 1", 20000), L"");
  EXPECT_EQ(GetStringFromUrl(L"not a url", 20000), L"");
  EXPECT_EQ(site.peer.Requests().size(), 1u);
}

// WinINet's direct attempt keeps only the first 4096-byte block, so a 10000-byte body comes back
// cut; a connect time-out of 0 keeps the platform's.
TEST(WinInetGetString, DirectAttemptReturnsOnlyTheFirstBlock) {
  LoopbackSite site(R"({"routes": {"/big": {"body": ")" + std::string(10000, 'z') + R"("}}})", {kApi});
  ASSERT_TRUE(site.ok());
  // The system proxy refuses, so the pre-configured attempt gets nothing.
  site.machine.SetIni("Network", "Proxy", "127.0.0.1:" + std::to_string(site.peer.refused_port()));
  EXPECT_EQ(WinInetGetString(site.WHttpsUrl("/big"), true, 20000), std::wstring(4096, L'z'));
  // Without a proxy the first attempt reads the whole body.
  site.machine.SetIni("Network", "Proxy", "");
  // With no proxy set, the pre-configured attempt succeeds and reads the whole body, so the direct
  // attempt never runs.
  EXPECT_EQ(WinInetGetString(site.WHttpsUrl("/big"), true, 0), std::wstring(10000, L'z'));
}

TEST(WinInetGetString, ZeroByteEndsTheBlocksText) {
  LoopbackSite site(R"({"routes": {"/z": {"body_b64": "YWJjAGRlZg=="}}})", {kApi});  // "abc\0def"
  ASSERT_TRUE(site.ok());
  // Each block is decoded as zero-terminated text, so the zero byte in the body ends the answer
  // even though the bytes behind it were received.
  EXPECT_EQ(WinInetGetString(site.WHttpUrl("/z"), false, 0), L"abc");
}

TEST(HttpGetString, DecodesUtf8OrTheAnsiCodePage) {
  LoopbackSite site(R"({"routes": {"/t": {"body_b64": "w6k="}}})", {kApi});  // UTF-8 of U+00E9
  ASSERT_TRUE(site.ok());
  EXPECT_EQ(HttpGetString(site.WHttpsUrl("/t"), true), L"\u00e9");
  // Without `utf8`, each of the two bytes becomes its own character of the ANSI code page.
  EXPECT_EQ(HttpGetString(site.WHttpsUrl("/t"), false), L"\u00c3\u00a9");  // code page 1252
}

TEST(HttpPostForm, LibcurlSendsTheFormAndReadsTheAnswer) {
  LoopbackSite site(R"({"routes": {"/action.ashx": {"body": "1"}}})", {kApi});
  ASSERT_TRUE(site.ok());
  std::wstring answer = L"old";
  const char body[] = "a=1&b=x%20y";
  // The length 11 counts the form's bytes without the array's terminating zero; 1 means libcurl
  // sent the form, and its answer replaces "old".
  EXPECT_EQ(HttpPostForm(site.WHttpUrl("/action.ashx"), body, 11, &answer), 1);
  EXPECT_EQ(answer, L"1");
  auto requests = site.peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1&b=x%20y");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic Og==");  // empty user and password
}

TEST(HttpPostForm, WinInetStageReadsOnlyAnAnswerOfAnnouncedLength) {
  LoopbackSite site(R"({"routes": {"/len": {"body": "42"}, "/chunked": {"chunked": true, "body": "7"}}})", {kApi});
  ASSERT_TRUE(site.ok());
  SendPortEightyToServer(site);
  const char body[] = "k=v";
  std::wstring answer = L"old";
  // libcurl cannot reach the refused port, so these answers come from the WinINet stage: an answer
  // with Content-Length replaces "old".
  EXPECT_EQ(HttpPostForm(RefusedPortUrl(site, "/len"), body, 3, &answer), 1);
  EXPECT_EQ(answer, L"42");
  answer = L"old";
  // A chunked answer has no announced length, so the WinINet stage still reports the form as sent
  // but leaves *answer alone.
  EXPECT_EQ(HttpPostForm(RefusedPortUrl(site, "/chunked"), body, 3, &answer), 1);
  EXPECT_EQ(answer, L"");  // what the failed libcurl stage left
  // A null answer pointer is accepted; the form is still sent and counted.
  EXPECT_EQ(HttpPostForm(RefusedPortUrl(site, "/len"), body, 3, nullptr), 1);
  auto requests = site.peer.Requests();
  // Each of the three posts reached the peer once, each with the same body and form content type.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, "k=v");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

TEST(HttpPostForm, NothingReachableGivesZero) {
  LoopbackSite site(R"({"routes": {}})", {kApi});
  ASSERT_TRUE(site.ok());
  std::wstring answer;
  // Neither stage reaches a host here, and an unparsable URL fails both as well: 0 in both cases.
  EXPECT_EQ(HttpPostForm(RefusedPortUrl(site, "/x"), "a=1", 3, &answer), 0);
  EXPECT_EQ(HttpPostForm(L"no url", "a=1", 3, &answer), 0);
}

// Many callers at once (the UI thread and the workers) share only libcurl's global state.
TEST(HttpTransports, ConcurrentClientsAndDownloadsStayIndependent) {
  // Every thread fetches the same short text and downloads its own 300000-byte file, so a mix-up
  // between threads shows as wrong text or wrong file bytes.
  LoopbackSite site(R"({"routes": {"/t": {"body": "same"}, "/f": {"body_size": 300000}}})", {kApi});
  ASSERT_TRUE(site.ok());
  testsupport::TestMachine& m = site.machine;
  m.WriteFile(L"C:\\dl\\keep.txt", "x");
  std::vector<std::wstring> answers(8);
  std::vector<int> downloads(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads use https and even threads use http, so both schemes run at once. Each thread
      // writes only its own slot of `answers` and `downloads`, so the vectors need no lock; they
      // are read only after every join.
      answers[i] = HttpGetString(i % 2 ? site.WHttpsUrl("/t") : site.WHttpUrl("/t"), true);
      CCurlDownloader d(0);
      downloads[i] = d.DownloadFile(site.HttpsUrl("/f"), L"C:\\dl\\f" + std::to_wstring(i) + L".bin", nullptr, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i], L"same") << i;
    EXPECT_TRUE(downloads[i]) << i;
    // Each file must match the whole pattern, so no download wrote into another thread's file or
    // cut it short.
    EXPECT_EQ(m.ReadFile(L"C:\\dl\\f" + std::to_wstring(i) + L".bin"), testsupport::PatternBytes(0, 300000)) << i;
  }
}

// A host that streams without end, paced so that a transport without a cap grows slowly while
// the test waits for it: every text transport stops at the answer cap (small here) and returns
// what it read so far, as after a broken connection. The WinINet path is the one HttpGetString
// takes when libcurl's answer is an empty error page.
TEST(HttpTransports, AnEndlessAnswerIsCutAtTheAnswerCapOnEveryPath) {
  // About 10^12 bytes with no length, in 4096-byte pieces every 1 ms: at most about 4 MB a second,
  // roughly 80 MB in the 20-second wait, so a fetch without a cap is still reading when the wait
  // ends.
  const std::string endless = R"({"body_size": 1000000000000, "length": "none", "piece_bytes": 4096, "piece_delay_ms": 1})";
  // The site lives on the heap so that a case that hangs can destroy it mid-test. On
  // "/empty-then-endless" the first request gets an empty 500 and the next one the endless stream,
  // so HttpGetString's libcurl stage ends with nothing and WinINet meets the stream.
  auto site = std::make_unique<LoopbackSite>(
      R"({"routes": {"/endless": )" + endless + R"(, "/empty-then-endless": {"sequence": [{"status": 500, "body": ""}, )" +
          endless + "]}}}",
      std::vector<std::string>{kApi});
  ASSERT_TRUE(site->ok());
  FetchLimits limits;
  limits.max_answer_bytes = 64 * 1024;
  const std::wstring endless_url = site->WHttpUrl("/endless");
  const std::wstring error_first_url = site->WHttpUrl("/empty-then-endless");
  const struct {
    const char* path;
    std::function<std::wstring()> fetch;
  } cases[] = {
      {"libcurl", [&] { return CCurlClient(false, limits).Get(endless_url); }},
      {"WinINet", [&] { return WinInetGetString(endless_url, false, 0, limits); }},
      {"HttpGetString after an empty error page", [&] { return HttpGetString(error_first_url, false, limits); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::wstring answer;
    // Each fetch runs on its own thread so that the wait below bounds it to 20 seconds instead of
    // hanging the test runner.
    platform::ThreadHandle fetch([&] { answer = c.fetch(); });
    ASSERT_TRUE(fetch.Valid());
    if (fetch.Wait(20000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the fetch is still reading the endless answer";
      // The fetch captures `answer` and `site` by reference, so it must return before this scope
      // ends: destroying the site breaks the connection, the wait joins the thread, and the
      // remaining cases are skipped.
      site.reset();  // the host goes: the read fails and the fetch returns
      fetch.Wait(INFINITE);
      return;
    }
    // Not empty: a capped fetch keeps what it read instead of discarding it.
    EXPECT_FALSE(answer.empty());
    EXPECT_LE(answer.size(), limits.max_answer_bytes);
  }
}

}  // namespace
