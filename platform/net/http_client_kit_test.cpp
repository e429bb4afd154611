/*
 * Tests the multipart upload against a loopback site that answers for a test host name and records
 * each request. They check the exact body bytes and Content-Length a file upload sends, field-name
 * escaping and UTF-8 values over https, and how failures are reported.
 */
#include "platform/net/http_client_kit.h"

#include <gtest/gtest.h>

#include "services/peer_server.h"

namespace {

using testsupport::LoopbackSite;

constexpr char kStats[] = "stats.example.test";
const wchar_t kDump[] = L"C:\\Program Files (x86)\\Ravendel\\Error.tmp";

// Drives an upload to its end in steps of 1024 bytes, counting the steps.
std::unique_ptr<CHttpResponse> UploadAll(CHttpClient& client, int* steps) {
  std::unique_ptr<CHttpResponse> response;
  *steps = 0;
  while (!client.Failed() && !(response = client.Proceed(1024))) ++*steps;
  return response;
}

TEST(CHttpClient, UploadsFileAsMultipartPartAndReadsTheResponse) {
  LoopbackSite site(R"({"routes": {"/errorfile.ashx": {"body": "1", "headers": [["Content-Type", "text/html"]]}}})", {kStats});
  ASSERT_TRUE(site.ok());
  const std::string dump = testsupport::PatternBytes(3, 5000);
  // The file is placed in the machine's drive at the path the upload will open.
  site.machine.WriteFile(kDump, dump);

  CHttpClient client;
  client.AddParam(L"file", kDump, CHttpClient::ParamFile);
  ASSERT_TRUE(client.BeginUpload(site.WHttpUrl("/errorfile.ashx?aid=28&v=1.0.0.1&os=Windows10")));
  int steps = 0;
  auto response = UploadAll(client, &steps);
  ASSERT_TRUE(response) << client.LastError();
  // A body over 5000 bytes needs at least five 1024-byte calls, and the last returns the response,
  // so at least four steps return null.
  EXPECT_GE(steps, 4);  // 5000 bytes and the part headers, 1024 at a time
  EXPECT_EQ(response->GetStatus(), 200u);
  std::wstring type;
  // The lower-case name still finds Content-Type, since header names are compared without case.
  ASSERT_TRUE(response->GetHeader(L"content-type", &type));
  EXPECT_EQ(type, L"text/html");
  EXPECT_FALSE(response->GetHeader(L"X-Absent", &type));
  char body[1024] = {};
  DWORD got = 0;
  ASSERT_TRUE(response->ReadContent(body, 1023, &got));
  EXPECT_EQ(std::string(body, got), "1");

  auto requests = site.peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.query, "aid=28&v=1.0.0.1&os=Windows10");
  std::string content_type = r.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  // The boundary is random, so it is read back from the request's header to rebuild the expected
  // body.
  ASSERT_EQ(content_type.compare(0, prefix.size(), prefix), 0) << content_type;
  std::string boundary = content_type.substr(prefix.size());
  std::string expected = "--" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Error.tmp\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" +
                         dump + "\r\n--" + boundary + "--\r\n";
  EXPECT_TRUE(r.body == expected);
  // Content-Length shows that the total declared in BeginUpload matches the bytes sent.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(expected.size()));
}

TEST(CHttpClient, FieldsAndHttpsUploads) {
  LoopbackSite site(R"({"routes": {"/up": {"status": 500, "body": "no"}}})", {kStats});
  ASSERT_TRUE(site.ok());
  CHttpClient client;
  client.AddParam(L"na\"me", L"v\u00e9");
  ASSERT_TRUE(client.BeginUpload(site.WHttpsUrl("/up")));
  int steps = 0;
  auto response = UploadAll(client, &steps);
  ASSERT_TRUE(response);
  // An error status still yields a response; only transport failures return null.
  EXPECT_EQ(response->GetStatus(), 500u);
  auto r = site.peer.Requests().at(0);
  EXPECT_TRUE(r.tls);
  // The quote in the name arrives as %22, and é arrives as its UTF-8 bytes C3 A9.
  EXPECT_NE(r.body.find("Content-Disposition: form-data; name=\"na%22me\"\r\n\r\nv\xc3\xa9\r\n"), std::string::npos) << r.body;
}

TEST(CHttpClient, FailuresAreReportedNotThrown) {
  LoopbackSite site(R"({"routes": {}})", {kStats});
  ASSERT_TRUE(site.ok());
  CHttpClient missing;
  missing.AddParam(L"file", L"C:\\nowhere\\Error.tmp", CHttpClient::ParamFile);
  EXPECT_FALSE(missing.BeginUpload(site.WHttpUrl("/x")));
  EXPECT_TRUE(missing.Failed());
  // After a failed BeginUpload, Proceed returns null instead of sending.
  EXPECT_EQ(missing.Proceed(1024), nullptr);

  CHttpClient refused;
  refused.AddParam(L"a", L"b");
  std::wstring url = L"http://stats.example.test:" + std::to_wstring(site.peer.refused_port()) + L"/x";
  EXPECT_FALSE(refused.BeginUpload(url));
  EXPECT_EQ(refused.LastError(), ERROR_INTERNET_CANNOT_CONNECT);

  CHttpClient not_started;
  // Proceed before BeginUpload marks the client failed.
  EXPECT_EQ(not_started.Proceed(1024), nullptr);
  EXPECT_TRUE(not_started.Failed());
  // None of the three clients reached the site.
  EXPECT_TRUE(site.peer.Requests().empty());
}

}  // namespace
