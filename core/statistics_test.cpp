/*
 * Drives CStatistics against a peer that plays the services on a test machine and logs each
 * request as JSON, with its service, host, form, decrypted body or uploaded file. Each test sets
 * the peer's answers with SetConfig, makes a send, and reads the log back through Of. The tests
 * cover the request order, the SendUaa switch, and how the result follows each answer. They also
 * cover the outside values in the form, the single sender (with a peer that holds a request until
 * a release file appears), the bounded destructor, the upload and the encryption.
 */
#include "core/statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/endpoint_table.h"
#include "services/stats_peers.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;
using testsupport::UpdateServicesPeer;

// Must match the machine's spelling of AppData, because cd.dat is read through GetAppDataFilePath
// and WriteCdDat writes under this path.
constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";

StatisticsIdentity SampleIdentity() {
  StatisticsIdentity id;
  id.app_id = 28;
  id.os_bit = 64;
  id.channel_code = "p01";
  id.version = "1.0.5.7";
  id.machine_code = "74BE16979710D4C4";
  id.os = "Windows10";
  // With "123abc", kActionBody3 carries AdId 123 while the install form carries "123abc" as it
  // stands.
  id.ad_id = "123abc";
  id.app_api_id = 161;
  return id;
}

// The styled body the action service must receive for SampleIdentity and type 3.
const char kActionBody3[] =
    "{\n"
    "   \"AdId\" : 123,\n"
    "   \"AppApiId\" : 161,\n"
    "   \"AppId\" : 28,\n"
    "   \"ChannelCode\" : \"p01\",\n"
    "   \"MachineCode\" : \"74BE16979710D4C4\",\n"
    "   \"Os\" : \"Windows10\",\n"
    "   \"OsBit\" : 64,\n"
    "   \"TypeId\" : 3,\n"
    "   \"Version\" : \"1.0.5.7\"\n"
    "}\n";

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.Output();
    AppInfo().AppDataFolder = kAppData;
    // Fills the endpoint table, which MakeRequest reads for the API URL of every request.
    SetupEndpoints();
    stats_.statistics_host = L"stats.example.test";
    stats_.identity = SampleIdentity();
  }
  void WriteCdDat(const std::string& text) { machine_.WriteFile(std::wstring(kAppData) + L"\\cd.dat", text); }
  // Keeps the log entries of one service in their order; each call reads the whole log anew.
  std::vector<Json::Value> Of(const std::string& service) {
    std::vector<Json::Value> out;
    for (const Json::Value& r : peer_.Log()) {
      if (r["service"].asString() == service) out.push_back(r);
    }
    return out;
  }

  TestMachine machine_;
  UpdateServicesPeer peer_{machine_};
  CStatistics stats_;
};

TEST_F(StatisticsTest, ActionSendsSignedInstallDataThenTheEncryptedBody) {
  EXPECT_TRUE(stats_.SendAction(3, false));
  // The GET for the server time, then the signed form, then the encrypted action body.
  EXPECT_EQ(peer_.Requests(),
            (std::vector<std::string>{"GET /api", "POST /api/qrtsoft/softInstallData",
                                      "POST /action.ashx"}));
  auto install = Of("install");
  ASSERT_EQ(install.size(), 1u);
  EXPECT_EQ(install[0]["problems"].size(), 0u) << install[0].toStyledString();
  EXPECT_EQ(install[0]["host"].asString().rfind("api.example.test", 0), 0u);
  const Json::Value& form = install[0]["form"];
  // The form is logged as [name, value] pairs in sending order: index 1 is "type" and index 7 is
  // "adid".
  EXPECT_EQ(form[1][1].asString(), "3");
  EXPECT_EQ(form[7][1].asString(), "123abc");  // the ad id text, unchanged
  auto action = Of("action");
  ASSERT_EQ(action.size(), 1u);
  EXPECT_EQ(action[0]["host"].asString().rfind("stats.example.test", 0), 0u);
  EXPECT_EQ(action[0]["plain"].asString(), kActionBody3);
}

TEST_F(StatisticsTest, SendUaaOffLeavesOnlyTheInstallData) {
  WriteCdDat("[Config]\r\nSendUaa=0\r\n");
  // Still true, because the install data alone succeeded; both error-file calls below return false
  // before any request, so the log stays at two.
  EXPECT_TRUE(stats_.SendAction(3, false));
  EXPECT_EQ(peer_.Requests(),
            (std::vector<std::string>{"GET /api", "POST /api/qrtsoft/softInstallData"}));
  machine_.WriteFile(L"C:\\dump\\Error.tmp", "dump");
  EXPECT_FALSE(stats_.SendErrorFile(L"C:\\dump\\Error.tmp", false));
  EXPECT_FALSE(stats_.SendErrorFile(L"C:\\dump\\Error.tmp", true));
  EXPECT_EQ(peer_.Requests().size(), 2u);
}

TEST_F(StatisticsTest, ResultFollowsEitherReport) {
  struct Case {
    const char* config;
    bool install_sent;
    bool result;
  } cases[] = {
      // The server time is not JSON, or its code is not 1: no install data; the action decides.
      {R"({"time": {"body": "busy"}})", false, true},
      {R"({"time": {"body": "{\"code\":0,\"msg\":\"later\"}"}})", false, true},
      {R"({"time": {"body": "{\"code\":0}"}, "action": {"body": "0"}})", false, false},
      {R"({"time": {"body": "{\"code\":0}"}, "action": {"body": "ok"}})", false, false},
      {R"({"time": {"body": "{\"code\":0}"}, "action": {"body": "2"}})", false, true},
      // Install data accepted, action refused: still true.
      {R"({"action": {"body": "0"}})", true, true},
      {R"({"install": {"body": "0"}, "action": {"body": "0"}})", true, false},
  };
  for (const Case& c : cases) {
    peer_.SetConfig(c.config);
    const std::size_t before = peer_.Log().size();
    // Only the requests logged from "before" on belong to this send. An action request is expected
    // in every case, because a failed install report never stops the action report.
    EXPECT_EQ(stats_.SendAction(2, false), c.result) << c.config;
    const auto log = peer_.Log();
    bool install_sent = false, action_sent = false;
    for (std::size_t i = before; i < log.size(); ++i) {
      install_sent |= log[i]["service"].asString() == "install";
      action_sent |= log[i]["service"].asString() == "action";
    }
    EXPECT_EQ(install_sent, c.install_sent) << c.config;
    EXPECT_TRUE(action_sent) << c.config;
  }
}

TEST_F(StatisticsTest, ServerTimeReportsTheServiceMessage) {
  peer_.SetConfig(R"({"time": {"body": "{\"code\":1,\"time\":\"20240102030405\"}"}})");
  std::wstring message = L"unchanged";
  EXPECT_EQ(GetServerTime(&message), L"20240102030405");
  EXPECT_EQ(message, L"unchanged");
  peer_.SetConfig(R"({"time": {"body": "{\"code\":3,\"msg\":\"d\u00e9j\u00e0\"}"}})");
  EXPECT_EQ(GetServerTime(&message), L"");
  EXPECT_EQ(message, L"d\u00e9j\u00e0");
  peer_.SetConfig(R"({"time": {"body": "{\"code\":1,"}})");
  EXPECT_EQ(GetServerTime(nullptr), L"");
}

TEST_F(StatisticsTest, ServerTimeNestedPastTheReadersDepthIsRefused) {
  // An answer nested deeper than the JSON reader goes is no time, and the send goes on.
  const std::string deep = "{\"code\":1,\"time\":\"1\",\"x\":" + std::string(5000, '[') +
                           std::string(5000, ']') + "}";
  peer_.SetConfig("{\"time\": {\"body\": " + testsupport::JsonText(deep) + "}}");
  EXPECT_EQ(GetServerTime(nullptr), L"");
  // True, because the action report alone succeeds even without a server time.
  EXPECT_TRUE(stats_.SendAction(3, false));
  EXPECT_TRUE(Of("install").empty());
  EXPECT_EQ(Of("action").size(), 1u);
}

TEST_F(StatisticsTest, OutsideServerTimeCannotAddFormFields) {
  // The time carries '&' and '='; the peer finds no problems, and the adid and t values arrive as
  // the raw texts.
  peer_.SetConfig(R"({"time": {"body": "{\"code\":1,\"time\":\"1&type=9&x=y\"}"}})");
  stats_.identity.ad_id = "5&os_bit=1";
  EXPECT_TRUE(stats_.SendInstallData(1));
  auto install = Of("install");
  ASSERT_EQ(install.size(), 1u);
  EXPECT_EQ(install[0]["problems"].size(), 0u) << install[0].toStyledString();
  EXPECT_EQ(install[0]["form"][7][1].asString(), "5&os_bit=1");
  EXPECT_EQ(install[0]["form"][8][1].asString(), "1&type=9&x=y");
}

TEST_F(StatisticsTest, SecondAsynchronousSendIsRefusedWhileTheSenderRuns) {
  const std::filesystem::path release = peer_.dir() / "release";
  peer_.SetConfig("{\"hold_file\": " + testsupport::JsonText(release.string()) + "}");
  ASSERT_TRUE(stats_.SendAction(3, true));
  EXPECT_EQ(stats_.pending_kind(), 3);
  const std::string body = stats_.pending_body();
  EXPECT_FALSE(body.empty());
  // The peer holds the sender's first request; wait (bounded) until it has it.
  for (int i = 0; i < 3000 && !std::filesystem::exists(release.string() + ".held"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(release.string() + ".held"));
  // Both refusals come while the first request is held, so the pending fields must stay exactly as
  // the first send left them.
  EXPECT_FALSE(stats_.SendAction(4, true));
  EXPECT_FALSE(stats_.SendErrorFile(L"C:\\x.tmp", true));
  EXPECT_EQ(stats_.pending_kind(), 3);
  EXPECT_EQ(stats_.pending_body(), body);
  EXPECT_EQ(stats_.pending_path(), L"");
  // Writing the release file lets the peer answer the held request, so the sender can finish.
  std::ofstream(release).put('x');
  ASSERT_TRUE(stats_.WaitForSender(60000));
  auto action = Of("action");
  ASSERT_EQ(action.size(), 1u);
  EXPECT_EQ(action[0]["plain"].asString(), kActionBody3);
  // Once the sender has ended, the next asynchronous send is taken.
  EXPECT_TRUE(stats_.SendAction(4, true));
  EXPECT_EQ(stats_.pending_kind(), 4);
  ASSERT_TRUE(stats_.WaitForSender(60000));
}

TEST_F(StatisticsTest, ObjectGoesWithinItsBoundWhileTheSenderRuns) {
  const std::filesystem::path release = peer_.dir() / "release";
  peer_.SetConfig("{\"hold_file\": " + testsupport::JsonText(release.string()) + "}");
  auto stats = std::make_unique<CStatistics>();
  stats->statistics_host = L"stats.example.test";
  stats->identity = SampleIdentity();
  ASSERT_TRUE(stats->SendAction(3, true));
  for (int i = 0; i < 3000 && !std::filesystem::exists(release.string() + ".held"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(release.string() + ".held"));
  // The destructor waits a bounded time and lets the sender run on with what it took along.
  auto destroyed = std::async(std::launch::async, [&stats] { stats.reset(); });
  const bool returned = destroyed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::ofstream(release).put('x');
  destroyed.wait();
  EXPECT_TRUE(returned);
  // The sender still delivers the report it was given.
  std::vector<Json::Value> action;
  // Polls up to 60 seconds, since the sender, no longer tied to any object, posts on its own
  // schedule.
  for (int i = 0; i < 6000 && (action = Of("action")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(action.size(), 1u);
  EXPECT_EQ(action[0]["plain"].asString(), kActionBody3);
}

TEST_F(StatisticsTest, ErrorFileIsUploadedAsThePartFile) {
  std::string dump;
  // Since 31 is odd, i*31 taken as a char runs through every byte value, zero included, so the
  // upload must carry binary content whole.
  for (int i = 0; i < 5000; ++i) dump.push_back(static_cast<char>(i * 31));
  machine_.WriteFile(L"C:\\Program Files (x86)\\Ravendel\\Error.tmp", dump);
  EXPECT_TRUE(stats_.SendErrorFile(L"C:\\Program Files (x86)\\Ravendel\\Error.tmp", false));
  auto uploads = Of("errorfile");
  ASSERT_EQ(uploads.size(), 1u);
  // The query holds only the app id, version and OS name, as UploadErrorFileTo formats them.
  EXPECT_EQ(uploads[0]["query"].asString(), "aid=28&v=1.0.5.7&os=Windows10");
  EXPECT_EQ(uploads[0]["problems"].size(), 0u);
  EXPECT_EQ(Base64Decode(uploads[0]["file_b64"].asString()), dump);
  EXPECT_EQ(uploads[0]["host"].asString().rfind("stats.example.test", 0), 0u);

  struct Case {
    const char* answer;
    bool accepted;
  } cases[] = {
      {R"({"status": 200, "content_type": "text/html", "body": "1"})", true},
      {R"({"status": 200, "content_type": "text/html", "body": "1 "})", false},
      {R"({"status": 200, "content_type": "text/html", "body": "01"})", false},
      {R"({"status": 200, "content_type": "application/json", "body": "1"})", false},
      {R"({"status": 500, "content_type": "text/html", "body": "1"})", false},
  };
  for (const Case& c : cases) {
    peer_.SetConfig(std::string("{\"errorfile\": ") + c.answer + "}");
    EXPECT_EQ(stats_.UploadErrorFile(L"C:\\Program Files (x86)\\Ravendel\\Error.tmp"), c.accepted)
        << c.answer;
  }
  // A path with no file behind it gives false.
  EXPECT_FALSE(stats_.UploadErrorFile(L"C:\\missing\\Error.tmp"));
}

TEST_F(StatisticsTest, AsynchronousErrorFileUploadRunsOnTheSender) {
  machine_.WriteFile(L"C:\\dump\\Error.tmp", "crash");
  ASSERT_TRUE(stats_.SendErrorFile(L"C:\\dump\\Error.tmp", true));
  EXPECT_EQ(stats_.pending_kind(), 7);
  EXPECT_EQ(stats_.pending_path(), L"C:\\dump\\Error.tmp");
  ASSERT_TRUE(stats_.WaitForSender(60000));
  auto uploads = Of("errorfile");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(Base64Decode(uploads[0]["file_b64"].asString()), "crash");
}

TEST_F(StatisticsTest, EncryptedBodyDecryptsToTheJson) {
  const std::string body = stats_.EncryptBody(kActionBody3);
  const std::string cipher = Base64Decode(body);
  std::vector<std::uint8_t> plain;
  ASSERT_EQ(AesDecryptBuffer(cipher.data(), cipher.size(), &plain,
                             reinterpret_cast<const std::uint8_t*>(testsupport::kStatisticsBodyKey)),
            0);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kActionBody3);
  // PKCS#7 always adds 1 to 16 bytes of padding, so the cipher is the body length rounded down to
  // a multiple of 16, plus one block: a 200-byte body gives 192 + 16 = 208.
  EXPECT_EQ(cipher.size(), (sizeof(kActionBody3) - 1) / 16 * 16 + 16);
}

}  // namespace
