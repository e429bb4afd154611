// The object-store client against the local S3 store (signatures checked with botocore), on an
// emulated machine whose hosts file names the store.
#include "engine/r2_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/s3_peer.h"
#include "services/test_machine.h"
#include "tests/support/required_tool.h"
#include "tests/support/small_disk.h"

namespace {

using testsupport::S3Peer;

// One recorded callback. The fields a and b hold, in order: status and context, size and context,
// received and total, or the context for "finished".
struct Call {
  std::string what;
  std::int64_t a = 0, b = 0;
  std::wstring key = {};
};

class RecordingCallback : public IR2DownloadCallBack {
 public:
  int OnStatus(std::int32_t status, DWORD context) override {
    calls.push_back({"status", status, context});
    return 0;
  }
  int OnFileSize(const std::wstring& key, std::uint32_t size, DWORD context) override {
    calls.push_back({"size", size, context, key});
    return 0;
  }
  int OnProgress(const void* data, std::uint32_t length, std::uint32_t received, std::uint32_t total,
                 DWORD) override {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    calls.push_back({"progress", received, total});
    // The counter starts from 1, so the default cancelAt of -1 never matches. A cancelAt of 1
    // stops the transfer at the first progress report.
    return ++progressCalls == cancelAt ? 1 : 0;
  }
  int OnFinished(DWORD context) override {
    calls.push_back({"finished", context});
    return 0;
  }
  // Returns the recorded calls of one kind, in the order they were made.
  std::vector<Call> Of(const std::string& what) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.what == what) out.push_back(c);
    }
    return out;
  }

  std::vector<Call> calls;
  int progressCalls = 0;
  int cancelAt = -1;
};

class R2ClientTest : public ::testing::Test {
 protected:
  // The hosts file sends the peer's name to 127.0.0.1. The settings point at the peer's port and
  // CA bundle, and the debug output is cleared so that each test sees only its own lines.
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.Output();
    machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       "127.0.0.1 " + peer_.host() + "\r\n");
    platform::DeploymentSettings s;
    // Written without its leading dot, as the example settings do.
    s.object_store_host = text::Utf8ToWide(std::string(S3Peer::kSuffix + 1) + ":" + std::to_string(peer_.port()));
    s.ca_bundle = peer_.ca().string();
    platform::SetSettingsForTest(s);
    platform::ClearDebugOutput();
  }

  void Configure(CR2Client& client, const std::string& secret = S3Peer::kSecretKey) {
    client.SetConfig(S3Peer::kAccount, S3Peer::kAccessKey, secret, S3Peer::kBucket);
  }

  std::vector<std::string> DebugLines() const {
    std::vector<std::string> out;
    for (const auto& w : platform::DebugOutputLines()) out.push_back(text::WideToUtf8(w));
    return out;
  }

  testsupport::TestMachine machine_;
  S3Peer peer_;
};

TEST_F(R2ClientTest, NotConfigured) {
  RecordingCallback cb;
  CR2Client client(&cb, 7);
  EXPECT_EQ(client.DownloadFile(L"foo.dll.zip", L"C:\\out.zip"), E_FAIL);
  // Without SetConfig the download stops before any request, and no callback is called.
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"ERROR: S3 client not initialized. Call SetConfig first.\n"});
  EXPECT_TRUE(cb.calls.empty());
}

TEST_F(R2ClientTest, MissingKeyReports404AndCreatesNoFile) {
  RecordingCallback cb;
  CR2Client client(&cb, 7);
  Configure(client);
  EXPECT_EQ(client.DownloadFile(L"absent.dll.zip", L"C:\\out.zip"), E_FAIL);
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].what, "status");
  EXPECT_EQ(cb.calls[0].a, 404);
  EXPECT_EQ(cb.calls[0].b, 7);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(L"C:\\out.zip")));
  auto lines = DebugLines();
  // Three debug lines appear, in order: "configured", "Downloading" and "HeadObject failed". The
  // bucket shows up as "packages".
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Downloading: packages/absent.dll.zip\n");
  EXPECT_EQ(lines[2].rfind("HeadObject failed: ", 0), 0u);
}

// A download key is an object name: its "." and ".." parts reach the store as signed.
TEST_F(R2ClientTest, KeyWithDotPartsIsDownloaded) {
  peer_.Put("sub/../dot.dll.zip", "package");
  RecordingCallback cb;
  CR2Client client(&cb, 1);
  Configure(client);
  EXPECT_EQ(client.DownloadFile(L"sub/../dot.dll.zip", L"C:\\out.zip"), S_OK);
  ASSERT_FALSE(cb.calls.empty());
  EXPECT_EQ(cb.calls[0].a, 200);
  EXPECT_EQ(cb.calls.back().what, "finished");
  EXPECT_EQ(machine_.ReadFile(L"C:\\out.zip"), "package");
  // The request log shows the ".." part unchanged, so the key is not normalised anywhere on its
  // way to the store.
  EXPECT_NE(peer_.RequestLog().find("/packages/sub/../dot.dll.zip"), std::string::npos);
}

TEST_F(R2ClientTest, EmptyObject) {
  peer_.Put("empty.dll.zip", "");
  machine_.WriteFile(L"C:\\out.zip", "old content");
  RecordingCallback cb;
  CR2Client client(&cb, 3);
  Configure(client);
  EXPECT_EQ(client.DownloadFile(L"empty.dll.zip", L"C:\\out.zip"), S_OK);
  // Exactly three calls are made and none of them is progress. OnDataReceived ignores zero bytes,
  // and the copy loop breaks on its first read.
  ASSERT_EQ(cb.calls.size(), 3u);
  EXPECT_EQ(cb.calls[0].what, "status");
  EXPECT_EQ(cb.calls[0].a, 200);
  EXPECT_EQ(cb.calls[1].what, "size");
  EXPECT_EQ(cb.calls[1].a, 0);
  EXPECT_EQ(cb.calls[1].key, L"empty.dll.zip");
  EXPECT_EQ(cb.calls[2].what, "finished");
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(L"C:\\out.zip")));
  // The commit replaced the old content with an empty file.
  EXPECT_EQ(machine_.ReadFile(L"C:\\out.zip"), "");
}

TEST_F(R2ClientTest, LargeObjectProgressAndExactDebugLines) {
  const std::uint32_t size = 25u << 20;
  std::string bytes(size, '\0');
  // Every byte depends on its position, so a misplaced or repeated block would make the file
  // comparison fail.
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  peer_.Put("dir with space/big+one.dll.zip", bytes);
  RecordingCallback cb;
  CR2Client client(&cb, 0);
  Configure(client);
  ASSERT_EQ(client.DownloadFile(L"dir with space/big+one.dll.zip", L"C:\\big.zip"), S_OK);
  EXPECT_EQ(machine_.ReadFile(L"C:\\big.zip"), bytes);

  auto progress = cb.Of("progress");
  // At least one transfer report plus the two copy reports.
  ASSERT_GE(progress.size(), 3u);
  // Transfer progress climbs to the whole size; the copy then reports at 10 and 20 MiB.
  std::int64_t last = 0;
  // All reports except the last two come from OnDataReceived. They never decrease, and each
  // carries the full size as its total.
  for (size_t i = 0; i + 2 < progress.size(); ++i) {
    EXPECT_GE(progress[i].a, last);
    EXPECT_EQ(progress[i].b, size);
    last = progress[i].a;
  }
  EXPECT_EQ(last, size);
  // 25 MiB crosses 10 MiB and 20 MiB but not 30 MiB, so the copy reports exactly twice.
  EXPECT_EQ(progress[progress.size() - 2].a, 10485760);
  EXPECT_EQ(progress[progress.size() - 1].a, 20971520);
  EXPECT_EQ(cb.calls.back().what, "finished");

  const std::vector<std::string> expected = {
      "R2 Client configured: https://acct7.store.example.test:" + std::to_string(peer_.port()) + "\n",
      "Downloading: packages/dir with space/big+one.dll.zip\n", "File size: 26214400 bytes\n",
      "Download completed!\n"};
  // The debug output is exactly these four lines. Note that the URL-style key is logged as passed,
  // with its space and "+".
  EXPECT_EQ(DebugLines(), expected);
}

TEST_F(R2ClientTest, CancelAtFirstBlockStopsThisAndEveryLaterDownload) {
  peer_.Put("a.zip", std::string(4 << 20, 'a'));
  // A slow, chunked body makes sure the transfer calls OnDataReceived while it is still running.
  peer_.SetBehaviour("a.zip", R"({"mode":"drip","chunk":65536,"delay":0.01})");
  RecordingCallback cb;
  cb.cancelAt = 1;
  CR2Client client(&cb, 0);
  Configure(client);
  EXPECT_EQ(client.DownloadFile(L"a.zip", L"C:\\a.zip"), E_FAIL);
  EXPECT_EQ(cb.Of("progress").size(), 1u);
  // A cancelled GetObject fails before the replacement file is made, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(L"C:\\a.zip")));

  peer_.SetBehaviour("a.zip", "{}");
  // Even with normal behaviour restored, the same client fails again because its cancel flag stays
  // set. HeadObject still succeeds, but GetObject is stopped.
  EXPECT_EQ(client.DownloadFile(L"a.zip", L"C:\\a.zip"), E_FAIL);
  EXPECT_EQ(cb.Of("progress").size(), 1u);
  EXPECT_TRUE(cb.Of("finished").empty());
  auto lines = DebugLines();
  EXPECT_EQ(lines.back().rfind("GetObject failed: ", 0), 0u);
  // The second download never asked for the body.
  const std::string log = peer_.RequestLog();
  size_t gets = 0;
  // Counts the GET entries in the peer's request log.
  for (size_t p = log.find("\"GET\""); p != std::string::npos; p = log.find("\"GET\"", p + 1)) ++gets;
  EXPECT_EQ(gets, 1u);
}

TEST_F(R2ClientTest, LocalFileFailures) {
  peer_.Put("p.zip", std::string(3 << 20, 'p'));
  RecordingCallback cb;
  CR2Client client(&cb, 0);
  Configure(client);
  // A missing parent folder makes file creation fail, and the final debug line names the path.
  EXPECT_EQ(client.DownloadFile(L"p.zip", L"C:\\no such folder\\p.zip"), E_FAIL);
  EXPECT_EQ(DebugLines().back(), "Failed to create file: C:\\no such folder\\p.zip\n");
  EXPECT_EQ(cb.Of("finished").size(), 0u);

  // A disk that fills up (a 1 MiB file system for a 3 MiB package): the download fails and
  // leaves no partial file.
  const auto small_disk = machine_.Host(L"C:\\small");
  testsupport::SmallDisk disk(small_disk, "1m");
  // The rest of the test is skipped when the small file system cannot be mounted.
  REQUIRE_TOOL(disk.mounted(), "mounting a small file system needs root");
  EXPECT_EQ(client.DownloadFile(L"p.zip", L"C:\\small\\p.zip"), E_FAIL);
  // The failed write closes the replacement file without a commit, so the folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(small_disk));
  EXPECT_EQ(DebugLines().back(), "Failed to write file: C:\\small\\p.zip\n");
  EXPECT_EQ(cb.Of("finished").size(), 0u);
}

TEST_F(R2ClientTest, NoSecretReachesTheDebugOutput) {
  peer_.Put("s.zip", "s");
  RecordingCallback cb;
  {
    CR2Client client(&cb, 0);
    Configure(client);
    EXPECT_EQ(client.DownloadFile(L"s.zip", L"C:\\s.zip"), S_OK);
    Configure(client, "wrong-secret-value");
    EXPECT_EQ(client.DownloadFile(L"s.zip", L"C:\\s.zip"), E_FAIL);
  }
  const auto lines = DebugLines();
  // Seven lines are expected: four from the good run, then "configured", "Downloading" and
  // "HeadObject failed" after the wrong secret.
  ASSERT_GE(lines.size(), 6u);
  for (const auto& line : lines) {
    // Checks every line for both keys, the wrong secret, and any trace of a signed request header.
    for (const std::string& secret : {std::string(S3Peer::kSecretKey), std::string(S3Peer::kAccessKey),
                                     std::string("wrong-secret-value"), std::string("AWS4-HMAC"),
                                     std::string("Authorization"), std::string("Signature=")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
