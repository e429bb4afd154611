/*
 * Runs CCurlClient against a loopback site that serves scripted routes under the given host names
 * and records every request it receives. Each test checks the text a request returns, what reached
 * the site, or both. The cases cover bodies returned whatever the status, redirects left alone,
 * and an untrusted certificate or an unconvertible URL sending nothing. They also cover the basic
 * credential going only to https requests for the update host, POST fields and credentials, and
 * the time, stall and size limits. UseCredential replaces the deployment settings before the tests
 * that need a credential, and the last tests call the write callback directly and count libcurl
 * clean-ups.
 */
#include "core/curl_client.h"

#include <gtest/gtest.h>

#include "core/curl_downloader.h"
#include "platform/registry/deployment_settings.h"
#include "services/peer_server.h"

namespace {

using testsupport::LoopbackSite;

constexpr char kUpdate[] = "update.example.test";
constexpr char kOutside[] = "dlls.example.test";
constexpr char kChat[] = "chat.example.test";

// Copies the current settings, sets a credential and three host names, and installs them. The
// outside DLL and live-chat hosts are not among the hosts MayCarryBasicCredential accepts.
void UseCredential() {
  platform::DeploymentSettings s = platform::Settings();
  s.http_basic_credential = "ravuser:pw";
  s.update_host = L"update.example.test";
  s.outside_dll_host = L"dlls.example.test";
  s.live_chat_host = L"chat.example.test";
  platform::SetSettingsForTest(s);
}

TEST(CCurlClient, GetReturnsTheBodyWhateverTheStatus) {
  LoopbackSite site(R"({"routes": {
      "/500": {"status": 500, "body": "server broke"},
      "/404": {"status": 404, "body": "<html>404</html>"},
      "/moved": {"redirect": "/target", "body": "see other"},
      "/target": {"body": "never fetched"},
      "/half": {"body_size": 4000, "close_after": 2000}}})",
                    {kUpdate});
  ASSERT_TRUE(site.ok());
  CCurlClient client(true);
  EXPECT_EQ(client.Get(site.WHttpsUrl("/500")), L"server broke");
  EXPECT_EQ(client.Get(site.WHttpsUrl("/404")), L"<html>404</html>");
  // Redirects are not followed, so the redirect response's own body comes back and /target is
  // never requested.
  EXPECT_EQ(client.Get(site.WHttpsUrl("/moved")), L"see other");
  CCurlClient ansi(false);
  // The site closes the connection after 2000 of 4000 bytes, and what arrived before the break is
  // still returned.
  std::wstring half = ansi.Get(site.WHttpUrl("/half"));
  EXPECT_EQ(half.size(), 2000u);
  for (const auto& r : site.peer.Requests()) EXPECT_NE(r.path, "/target");
}

TEST(CCurlClient, UnverifiedCertificateGivesNothing) {
  LoopbackSite site(R"({"routes": {"/x": {"body": "secret"}}})", {kUpdate});
  ASSERT_TRUE(site.ok());
  // Empty CA settings leave the test CA untrusted, so the handshake fails before the site reads
  // any request.
  testsupport::UseLoopbackNames(site.machine, {}, "");  // the test CA is not trusted
  CCurlClient client(true);
  EXPECT_EQ(client.Get(site.WHttpsUrl("/x")), L"");
  std::wstring answer = L"old";
  // answer starts as "old" to show that a failed POST still overwrites it, here with empty text.
  EXPECT_FALSE(client.PostFields(site.WHttpsUrl("/x"), L"", L"", L"a=1", &answer));
  EXPECT_EQ(answer, L"");
  EXPECT_TRUE(site.peer.Requests().empty());
}

TEST(CCurlClient, BasicCredentialGoesOnlyToTheMakersHostsOverHttps) {
  LoopbackSite site(R"({"routes": {"*": {"body": "ok"}}})", {kUpdate, kOutside, kChat});
  ASSERT_TRUE(site.ok());
  UseCredential();
  CCurlClient client(true);
  EXPECT_EQ(client.Get(site.WHttpsUrl("/a")), L"ok");
  // The same update host over plain http, so no credential is sent.
  EXPECT_EQ(client.Get(site.WHttpUrl("/b")), L"ok");
  EXPECT_EQ(client.Get(site.WHttpsUrl("/c", kOutside)), L"ok");
  EXPECT_EQ(client.Get(site.WHttpsUrl("/d", kChat)), L"ok");  // the outside live-chat service
  auto requests = site.peer.Requests();
  // Requests are recorded in order, so index 0 is the https request to the update host, and the
  // other three must lack the header.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic cmF2dXNlcjpwdw==");  // ravuser:pw
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_FALSE(requests[i].HasHeader("Authorization")) << i;
}

TEST(CCurlClient, PostFieldsSendsFormWithGivenCredentials) {
  LoopbackSite site(R"({"routes": {"/f": {"body": "done"}}})", {kUpdate});
  ASSERT_TRUE(site.ok());
  CCurlClient client(true);
  std::wstring answer;
  EXPECT_TRUE(client.PostFields(site.WHttpUrl("/f"), L"", L"", L"x=1&y=2", &answer));
  EXPECT_EQ(answer, L"done");
  // A null answer pointer is allowed, and the POST still succeeds.
  EXPECT_TRUE(client.PostFields(site.WHttpUrl("/f"), L"u", L"p", L"z=3", nullptr));
  auto requests = site.peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "x=1&y=2");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic Og==");  // ":"
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dTpw");  // "u:p"
}

TEST(CCurlClient, PostFieldsGivesUpAfterTenSeconds) {
  // An 11 s delay outlasts the 10 s total limit of a POST.
  LoopbackSite site(R"({"routes": {"/slow": {"delay_ms": 11000, "body": "late"}}})", {kUpdate});
  ASSERT_TRUE(site.ok());
  CCurlClient client(true);
  std::wstring answer;
  EXPECT_FALSE(client.PostFields(site.WHttpUrl("/slow"), L"", L"", L"a=1", &answer));
  EXPECT_EQ(answer, L"");
}

TEST(CCurlClient, StalledGetEndsWithWhatArrived) {
  // The body stops after 4 bytes, and StallSeconds=1 then ends the transfer while keeping those 4
  // bytes.
  LoopbackSite site(R"({"routes": {"/stall": {"body": "abcdefghij", "stall_after": 4}}})", {kUpdate},
                    "[Network]\nStallSeconds=1\n");
  ASSERT_TRUE(site.ok());
  CCurlClient client(true);
  EXPECT_EQ(client.Get(site.WHttpUrl("/stall")), L"abcd");
}

TEST(CCurlClient, OutsideSitePagesAreBoundedInTimeEvenWhileBytesTrickle) {
  // A byte every 300 ms never trips the stall limit; only the outside site gets a total limit.
  const std::string script = R"({"routes": {"/slow.html": {"body_size": 12, "piece_bytes": 1, "piece_delay_ms": 300}}})";
  // 12 bytes at 300 ms each take about 3.6 s. That is more than the outside site's 1 s limit,
  // while each gap stays well under the 2 s stall limit.
  LoopbackSite site(script, {kOutside, kUpdate}, "[Network]\nOutsideSiteSeconds=1\nStallSeconds=2\n");
  ASSERT_TRUE(site.ok());
  UseCredential();
  CCurlClient client(false);
  EXPECT_LT(client.Get(site.WHttpsUrl("/slow.html", kOutside)).size(), 12u);
  EXPECT_EQ(client.Get(site.WHttpsUrl("/slow.html", kUpdate)).size(), 12u);
}

TEST(CCurlClient, AnswerIsCapped) {
  const size_t kOver = CCurlClient::kMaxAnswerBytes + 100000;
  LoopbackSite site(R"({"routes": {"/huge": {"body_size": )" + std::to_string(kOver) + "}}}", {kUpdate});
  ASSERT_TRUE(site.ok());
  CCurlClient client(false);
  std::wstring answer = client.Get(site.WHttpUrl("/huge"));
  EXPECT_LE(answer.size(), CCurlClient::kMaxAnswerBytes);
  // The lower bound shows the answer filled most of the cap before the transfer ended, rather than
  // stopping early.
  EXPECT_GT(answer.size(), CCurlClient::kMaxAnswerBytes - 600000);
}

TEST(CCurlClient, UrlTheCodePageCannotHoldIsNotRequested) {
  // Sent with "?" for the character, the URL would ask for /list with the query ".txt".
  LoopbackSite site(R"({"routes": {"*": {"body": "another resource"}}})", {kUpdate});
  ASSERT_TRUE(site.ok());
  const std::wstring url = site.WHttpUrl("/list") + L"\x4E2D.txt";  // not in code page 1252
  CCurlClient client(true);
  EXPECT_EQ(client.Get(url), L"");
  std::wstring answer = L"old";
  EXPECT_FALSE(client.PostFields(url, L"", L"", L"a=1", &answer));
  EXPECT_EQ(answer, L"");
  EXPECT_TRUE(site.peer.Requests().empty());
}

// The program's one count of libcurl clean-ups (which shows the program's end leaves libcurl
// alone) must see the clean-up every client makes when it ends.
TEST(CCurlClient, ItsEndIsCountedAmongTheProgramsCleanUps) {
  const int before = CurlGlobalCleanupCalls();
  { CCurlClient client(true); }
  // The client's destructor makes the only clean-up in this test, raising the count by exactly 1.
  EXPECT_EQ(CurlGlobalCleanupCalls(), before + 1);
}

TEST(CurlWriteToResponse, ConvertsExactlyTheBlockGiven) {
  const char bytes[] = "abc\xc3\xa9 after";
  for (bool utf8 : {true, false}) {
    CCurlClient client(utf8);
    // Size 1 and count 3 make three bytes, appended as "abc".
    EXPECT_EQ(CurlWriteToResponse(const_cast<char*>(bytes), 1, 3, &client), 3u);
    EXPECT_EQ(client.Answer(), L"abc") << utf8;
    // Size 2 and count 1 pass the bytes C3 A9, which become one character as UTF-8 and two in the
    // ANSI code page.
    EXPECT_EQ(CurlWriteToResponse(const_cast<char*>(bytes + 3), 2, 1, &client), 2u);
    EXPECT_EQ(client.Answer(), utf8 ? L"abc\u00e9" : L"abc\u00c3\u00a9") << utf8;
  }
  // Without a client the callback returns 0, which would end a transfer.
  EXPECT_EQ(CurlWriteToResponse(const_cast<char*>(bytes), 1, 3, nullptr), 0u);
}

}  // namespace
